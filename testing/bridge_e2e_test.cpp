// The live bridge against the fake plug-in, end to end over loopback.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <gtest/gtest.h>

#include "bridge_client/portfile.h"
#include "testing/fake_clock.h"
#include "testing/fake_plugin.h"
#include "testing/test_images.h"
#include "velmo_core/live_bridge.h"

namespace {

namespace fs = std::filesystem;
namespace img = velmo::testing::images;
using velmo::testing::FakePlugin;
using velmo_core::bridge::LiveBridge;
using velmo_core::bridge::Object;
using namespace std::chrono_literals;

// Keeps an environment variable as it was.
class EnvGuard {
 public:
  // Only the pointer to the name is kept, so the name must outlive the guard; every use here
  // passes a string literal. A value that is set is copied, so later setenv calls cannot change
  // it.
  explicit EnvGuard(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
  }
  // A variable that was absent at construction is removed again, rather than left with the test's
  // value.
  ~EnvGuard() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Each test gets a fresh fake plug-in and clock. TMPDIR points at the plug-in's render folder
// during the test and is put back afterwards.
class BridgeE2E : public ::testing::Test {
 protected:
  // The body runs only after every member is built, so tmpdir_ has already saved the old TMPDIR
  // and the plug-in already has its render folder.
  BridgeE2E() {
    // Renders are only taken from the temporary folder: here the plug-in's render folder.
    ::setenv("TMPDIR", plugin.render_dir().c_str(), 1);
  }
  // Each call builds a new bridge over the same port file and clock. The 300 ms apply wait is what
  // the timeout message later reports as "0.3 s".
  LiveBridge bridge(velmo_core::bridge::Timeouts t = {}) {
    t.apply = 300ms;  // kept short: these are real socket waits
    auto b = LiveBridge::create(plugin.port_file(), {&clock, t, {}});
    EXPECT_TRUE(b);
    return std::move(*b);
  }
  // The function-local static builds the 2048x1365 wide-gamut JPEG once, and every caller gets the
  // same bytes.
  static std::string preview_jpeg() {
    static const std::string bytes = img::jpeg(img::picture(2048, 1365), img::wide_gamut_profile("Wide Gamut Test RGB"));
    return bytes;
  }

  // It is declared before plugin, so it is built first and destroyed last; TMPDIR is restored only
  // after the plug-in is gone.
  EnvGuard tmpdir_{"TMPDIR"};
  FakePlugin plugin;
  velmo::testing::FakeClock clock;
};

// The first request on a connection is system.hello with the app and protocol versions. Request
// ids count up per bridge as r-1, r-2 and so on.
TEST_F(BridgeE2E, HelloThenTheCommand) {
  auto b = bridge();
  auto info = b.current_photo();
  ASSERT_TRUE(info) << info.error().to_string();
  EXPECT_EQ(info->photo_id, 42);
  auto reqs = plugin.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].id, "r-1");
  EXPECT_EQ(reqs[0].method, "system.hello");
  EXPECT_EQ(reqs[0].params, (Object{{"appVersion", "0.9.2"}, {"protocolVersion", 1}}));
  EXPECT_EQ(reqs[1].id, "r-2");
  EXPECT_EQ(reqs[1].method, "photo.current");
  EXPECT_EQ(reqs[1].params, Object::object());

  // The connection stays open, so no second hello is sent and the next id is r-3.
  auto again = b.photo(42);
  ASSERT_TRUE(again);
  EXPECT_EQ(plugin.requests().back().id, "r-3");
  EXPECT_EQ(plugin.requests().back().params, (Object{{"photoId", 42}}));
}

TEST_F(BridgeE2E, DevelopRoundTrips) {
  auto b = bridge();
  auto settings = b.develop_get(42);
  ASSERT_TRUE(settings) << settings.error().to_string();
  // develop_get returns the plug-in's settings dump unchanged.
  EXPECT_EQ(*settings, FakePlugin::default_settings());  // the dump as delivered

  // The History name is passed on as historyName, and the reply's values come back as the applied
  // values.
  auto applied = b.develop_apply(42, Object{{"Exposure2012", 0.5}}, "Velmo: brighter");
  ASSERT_TRUE(applied) << applied.error().to_string();
  EXPECT_EQ(applied->values, (Object{{"Exposure2012", 0.5}}));
  EXPECT_TRUE(applied->missing.empty());
  EXPECT_EQ(plugin.requests().back().params,
            (Object{{"photoId", 42}, {"settings", {{"Exposure2012", 0.5}}}, {"historyName", "Velmo: brighter"}}));
  EXPECT_EQ((*b.develop_get(42))["Exposure2012"], 0.5);

  // The missing list mixes a name with a number, and only the string is kept. A reply without
  // values gives an empty object.
  FakePlugin::Script odd;
  odd.result = Object{{"missing", {"Texture", 3}}};
  plugin.script("develop.apply", odd);
  auto partly = b.develop_apply(42, Object{{"Texture", 10}}, "Velmo: texture");
  ASSERT_TRUE(partly);
  EXPECT_EQ(partly->missing, std::vector<std::string>{"Texture"});
  EXPECT_EQ(partly->values, Object::object());

  // A develop.get reply without a settings field becomes an error, not an empty dump.
  FakePlugin::Script none;
  none.result = Object{{"other", 1}};
  plugin.script("develop.get", none);
  auto missing = b.develop_get(42);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "develop.get returned no settings");

  // A raw field that is a list instead of an object is read as empty, while formatted is still
  // used.
  FakePlugin::Script listy;
  listy.result = Object{{"raw", {1, 2}}, {"formatted", {{"lens", "50mm"}}}};
  plugin.script("photo.metadata", listy);
  auto meta = b.metadata(42);
  ASSERT_TRUE(meta);
  EXPECT_TRUE(meta->raw.empty());
  EXPECT_EQ(meta->formatted.at("lens"), "50mm");
}

// A plug-in error keeps its code and reads as "code: method: message". The next call reuses the
// connection, as the method list shows with no second hello.
TEST_F(BridgeE2E, PluginErrorsKeepTheConnection) {
  auto b = bridge();
  FakePlugin::Script failing;
  failing.error = bridge_client::wire::ErrorBody{"C", "M", Object{{"x", 1}}};
  plugin.script("photo.metadata", failing);
  auto meta = b.metadata(42);
  ASSERT_FALSE(meta);
  EXPECT_EQ(meta.error().code, std::optional<std::string>("C"));
  EXPECT_EQ(meta.error().to_string(), "C: photo.metadata: M");
  ASSERT_TRUE(b.current_photo());
  EXPECT_EQ(plugin.methods(), (std::vector<std::string>{"system.hello", "photo.metadata", "photo.current"}));

  // A result that lacks the expected fields fails with "unexpected result" followed by the reply.
  FakePlugin::Script bad_info;
  bad_info.result = Object{{"uuid", "x"}};
  plugin.script("photo.current", bad_info);
  auto info = b.current_photo();
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().to_string().rfind("photo.current: unexpected result: ", 0), 0u);
}

// Asked for 1024 px, the 2048x1365 preview is scaled to 1024 wide: 1365 x 1024 / 2048 is 682.5,
// reported as 683. The pixels are converted from the named wide-gamut profile, and the output JPEG
// carries no profile of its own.
TEST_F(BridgeE2E, WideGamutPreviewBecomesAnSrgbRender) {
  plugin.set_preview(preview_jpeg());
  auto b = bridge();
  auto r = b.render(42, 1024);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->width, 1024u);
  EXPECT_EQ(r->height, 683u);
  EXPECT_EQ(r->source.label(), "preview (2048x1365)");
  EXPECT_FALSE(r->source.retried);
  EXPECT_EQ(r->colour, velmo_core::colour::Colour::converted("Wide Gamut Test RGB"));
  auto back = velmo_core::colour::decode(r->jpeg);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 1024u);
  EXPECT_FALSE(velmo_core::colour::embedded_profile(r->jpeg)->has_value());
  auto files = plugin.written_files();
  ASSERT_EQ(files.size(), 1u);
  // The file the plug-in wrote is deleted once it has been read.
  EXPECT_FALSE(fs::exists(files[0]));
  // The request asks for at least 1024 px each way from the preview, with a timeout of 25.
  EXPECT_EQ(plugin.requests().back().params,
            (Object{{"photoId", 42}, {"minWidth", 1024}, {"minHeight", 1024}, {"source", "preview"}, {"timeout", 25}}));
}

// Cutting 100 bytes removes the JPEG's end-of-image marker. The preview then fails at the asked
// size and again at 512 px.
TEST_F(BridgeE2E, CutOffPreviewsFallBackToAnExport) {
  std::string whole = img::jpeg(img::picture(1600, 1000));
  plugin.set_preview(whole.substr(0, whole.size() - 100));
  plugin.set_export(img::jpeg(img::picture(300, 200), img::srgb_profile("sRGB IEC61966-2.1")));
  auto b = bridge();
  auto p = b.preview(42, 1600);
  ASSERT_FALSE(p);
  const std::string text = p.error().to_string();
  EXPECT_EQ(text.rfind("no preview: 1600 px: 1600x1000 is cut off (no end-of-image marker); 512 px: ", 0), 0u)
      << text;

  // render falls back to an export, and its source label keeps both preview failures. The 300 px
  // export is used even though 1600 was asked.
  auto r = b.render(42, 1600);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->source.label(),
            "export (preview: 1600 px: 1600x1000 is cut off (no end-of-image marker); 512 px: 1600x1000 "
            "is cut off (no end-of-image marker))");
  EXPECT_EQ(r->width, 300u);
  // The export embeds an sRGB profile, so the colour is recorded as sRGB under that name rather
  // than converted.
  EXPECT_EQ(r->colour, velmo_core::colour::Colour::srgb("sRGB IEC61966-2.1"));
  for (const auto& f : plugin.written_files()) EXPECT_FALSE(fs::exists(f)) << f;

  // A whole preview narrower than asked is still refused, with its size in the message.
  plugin.set_preview(img::jpeg(img::picture(400, 300)));
  auto small = b.preview(42, 512);
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().to_string(), "no preview: 512 px: 400x300, smaller than 512 px");
}

// preview_with checks the settings the plug-in reports it rendered with against the settings sent.
TEST_F(BridgeE2E, PreviewWithChecksWhatLightroomUsed) {
  plugin.set_preview(img::jpeg(img::picture(1024, 768)));
  auto b = bridge();
  const Object sent{{"Exposure2012", 0.5}, {"CameraProfile", "Adobe Standard"}};
  // Only Exposure2012 is reported. CameraProfile being absent from the report does not count as a
  // mismatch, while 0.45 against 0.5 below does.
  plugin.set_while_rendering(Object{{"Exposure2012", 0.5}});
  auto ok = b.preview_with(42, sent, "Velmo: look", 1024);
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(ok->width, 1024u);

  plugin.set_while_rendering(Object{{"Exposure2012", 0.45}});
  plugin.clear_requests();
  // A mismatched render is refused after one develop.preview, with no retry at a smaller size, and
  // its file is still deleted.
  auto refused = b.preview_with(42, sent, "Velmo: look", 1024);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, std::optional<std::string>("PREVIEW_NOT_APPLIED"));
  EXPECT_EQ(refused.error().message,
            "Lightroom rendered without the settings sent (Exposure2012); the render is not used");
  EXPECT_EQ(plugin.methods(), std::vector<std::string>{"develop.preview"});
  for (const auto& f : plugin.written_files()) EXPECT_FALSE(fs::exists(f)) << f;

  // PREVIEW_FAILED is scripted twice because it is retried once at 512 px, and the message
  // collects both attempts.
  FakePlugin::Script failed;
  failed.error = bridge_client::wire::ErrorBody{"PREVIEW_FAILED", "busy", std::nullopt};
  plugin.script("develop.preview", failed);
  plugin.script("develop.preview", failed);
  auto twice = b.preview_with(42, sent, "Velmo: look", 1024);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().to_string(),
            "PREVIEW_FAILED: no render with those settings: 1024 px: PREVIEW_FAILED: develop.preview: busy; "
            "512 px: PREVIEW_FAILED: develop.preview: busy");

  // NO_ANSWER is not retried: there is one request, and the error's code is passed through.
  FakePlugin::Script gone;
  gone.error = bridge_client::wire::ErrorBody{"NO_ANSWER", "x", std::nullopt};
  plugin.script("develop.preview", gone);
  plugin.clear_requests();
  auto at_once = b.preview_with(42, sent, "Velmo: look", 1024);
  ASSERT_FALSE(at_once);
  EXPECT_EQ(at_once.error().code, std::optional<std::string>("NO_ANSWER"));
  EXPECT_EQ(plugin.methods(), std::vector<std::string>{"develop.preview"});
}

// After a restart the plug-in listens on new ports. The next call reads the port file again, says
// hello and succeeds without any error.
TEST_F(BridgeE2E, RestartOnNewPortsIsInvisible) {
  auto b = bridge();
  ASSERT_TRUE(b.current_photo());
  const auto old_port = plugin.command_port();
  plugin.restart();
  EXPECT_NE(plugin.command_port(), old_port);
  plugin.clear_requests();
  auto info = b.current_photo();
  ASSERT_TRUE(info) << info.error().to_string();
  EXPECT_EQ(plugin.methods(), (std::vector<std::string>{"system.hello", "photo.current"}));
}

// A connection closed before the answer is reopened with a new hello, and the request is sent once
// more.
TEST_F(BridgeE2E, OneResendAfterClosedNoneAfterTimeout) {
  auto b = bridge();
  FakePlugin::Script close;
  close.close_before_answer = true;
  plugin.script("photo.current", close);
  auto info = b.current_photo();
  ASSERT_TRUE(info) << info.error().to_string();
  EXPECT_EQ(plugin.methods(),
            (std::vector<std::string>{"system.hello", "photo.current", "system.hello", "photo.current"}));

  // Closed twice: the resend is used up and the failure is returned.
  FakePlugin::Script mid;
  mid.close_mid_line = true;
  plugin.script("develop.get", mid);
  // A second close uses up the one resend, so the failure is returned, without a code.
  plugin.script("develop.get", mid);
  auto twice = b.develop_get(42);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().to_string(), "the bridge closed the connection before answering develop.get");
  EXPECT_FALSE(twice.error().code);

  // A 1500 ms delay outlasts the 300 ms apply wait. The apply is not resent, the connection is
  // dropped, and the next call reconnects with a fresh hello.
  FakePlugin::Script slow;
  slow.delay = 1500ms;
  plugin.script("develop.apply", slow);
  plugin.clear_requests();
  auto late = b.develop_apply(42, Object{{"Exposure2012", 1}}, "Velmo: x");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().to_string(), "no response to develop.apply within 0.3 s");
  EXPECT_FALSE(late.error().code);
  EXPECT_FALSE(b.connected());
  ASSERT_TRUE(b.current_photo());
  EXPECT_EQ(plugin.methods(),
            (std::vector<std::string>{"system.hello", "develop.apply", "system.hello", "photo.current"}));
}

// Three event lines before the answer are skipped, not taken for the answer.
TEST_F(BridgeE2E, WrongIdsAndEvents) {
  auto b = bridge();
  FakePlugin::Script chatty;
  chatty.events_before = 3;
  plugin.script("photo.current", chatty);
  ASSERT_TRUE(b.current_photo());

  // After hello r-1 and the previous call r-2, the expected id is r-3; an answer under any other
  // id is an error.
  FakePlugin::Script wrong;
  wrong.wrong_id = true;
  plugin.script("photo.current", wrong);
  auto info = b.current_photo();
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().to_string().rfind("bad response to photo.current: expected id r-3, got Some(\"r-999\"): {", 0), 0u)
      << info.error().to_string();

  // A line of an unknown type fails to parse as a response.
  FakePlugin::Script junk;
  junk.raw_line = "{\"type\":\"notice\"}\r\n";
  plugin.script("photo.current", junk);
  auto bad = b.current_photo();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string().rfind("bad response to photo.current: unknown variant", 0), 0u)
      << bad.error().to_string();
}

// With the plug-in stopped there is no port file, and the error asks once whether the host is
// running with the plug-in.
TEST_F(BridgeE2E, NoPortFileAndNothingListening) {
  auto b = bridge();
  plugin.stop();
  auto none = b.current_photo();
  ASSERT_FALSE(none);
  // The question is asked once.
  EXPECT_EQ(none.error().to_string(),
            "NO_BRIDGE: no port file at " + plugin.port_file() +
                ": is Lightroom Classic running with the Velmo plug-in enabled?");
  // Other port-file faults get the question on a line of its own.
  std::ofstream(plugin.port_file()) << "{";
  // A port file that does not parse gets the same question, but on its own indented line after the
  // parse error.
  auto invalid = b.current_photo();
  ASSERT_FALSE(invalid);
  const std::string text = invalid.error().to_string();
  EXPECT_EQ(text.rfind("NO_BRIDGE: the port file " + plugin.port_file() + " is invalid: ", 0), 0u)
      << text;
  EXPECT_EQ(text.substr(text.find('\n')),
            "\n  is Lightroom Classic running with the Velmo plug-in enabled?");

  // A port file whose ports nobody listens on: retried every 100 ms for 5 s of virtual time.
  std::ofstream(plugin.port_file())
      << R"({"commandPort":1,"replyPort":2,"pluginVersion":"x","protocolVersion":1,"instanceId":"i","startedAt":"s"})";
  // The elapsed time is measured on the fake clock the bridge was given, so the check costs no
  // real seconds; it must land between 5 and 6.
  auto start = clock.now();
  auto refused = b.current_photo();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string().rfind("NO_ANSWER: cannot connect to the bridge's command socket on localhost:1", 0), 0u)
      << refused.error().to_string();
  EXPECT_GE(clock.now() - start, 5s);
  EXPECT_LT(clock.now() - start, 6s);
}

TEST_F(BridgeE2E, RenderFilesAreTakenOnlyFromSafePlaces) {
  // The window's data folder, here inside the temporary folder, is its own all the same.
  const std::string data = plugin.render_dir() + "/data";
  // The data folder lies inside the temporary folder but is listed as the window's own, so files
  // under it are refused too.
  auto made = LiveBridge::create(plugin.port_file(), {&clock, {}, {data}});
  ASSERT_TRUE(made);
  auto& b = *made;
  // The victim file sits in the plug-in's home, outside the temporary folder, and is the target of
  // the symbolic link below.
  const std::string victim = plugin.home() + "/victim.jpg";
  std::ofstream(victim) << "precious";
  const std::string link = plugin.render_dir() + "/link.jpg";
  fs::create_symlink(victim, link);
  const std::string text_file = plugin.render_dir() + "/notes.txt";
  std::ofstream(text_file) << "notes";
  const std::string folder = plugin.render_dir() + "/folder.jpg";
  fs::create_directory(folder);
  // A chat's images beside the port file (the default data folder), and in the given one.
  auto chat_image = [](const std::string& data_folder) {
    // Builds a session images folder holding one JPEG and returns that file's path.
    const std::string images = data_folder + "/sessions/20250101T000000Z-42/images";
    fs::create_directories(images);
    std::ofstream(images + "/render-1.jpg") << "precious";
    return images + "/render-1.jpg";
  };
  // The default data folder is an agent folder beside the port file, which lies outside the
  // temporary folder.
  const std::string support_image = chat_image(fs::path(plugin.port_file()).parent_path().string() + "/agent");
  const std::string data_image = chat_image(data);

  // Each case gives the path the plug-in answers with and the reason expected. The "../" case
  // reaches the victim through the render folder, so the check must hold after the path is
  // resolved.
  struct Case {
    std::string path;
    std::string reason;
  } cases[] = {
      {victim, "refused: not inside the temporary folder"},
      {link, "refused: a symbolic link"},
      {text_file, "refused: not a .jpg or .jpeg file"},
      {folder, "refused: not a regular file"},
      {plugin.render_dir() + "/../" + fs::path(plugin.home()).filename().string() + "/victim.jpg",
       "refused: not inside the temporary folder"},
      {support_image, "refused: not inside the temporary folder"},
      {data_image, "refused: inside the window's own folders"},
  };
  for (const auto& c : cases) {
    FakePlugin::Script s;
    s.result = Object{{"path", c.path}};
    plugin.script("photo.thumbnail", s);
    auto r = b.thumbnail(42, 100, "preview", true, 5s);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().to_string(), "cannot read the render " + c.path + ": " + c.reason);
  }
  // Refused paths are left untouched: the protected files keep their contents, and the link and
  // the text file still exist.
  for (const auto& kept : {victim, support_image, data_image}) EXPECT_EQ(img::read_file(kept), "precious");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::exists(text_file));

  // An unreadable render is still deleted.
  const std::string locked = plugin.render_dir() + "/locked.jpg";
  std::ofstream(locked) << "x";
  // With no permissions the file cannot be opened except by root, so the error is checked only for
  // other users. The file is deleted either way.
  fs::permissions(locked, fs::perms::none);
  FakePlugin::Script s;
  s.result = Object{{"path", locked}};
  plugin.script("photo.thumbnail", s);
  auto r = b.thumbnail(42, 100, "preview", true, 5s);
  if (::geteuid() != 0) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "cannot read the render " + locked + ": Permission denied");
  }
  EXPECT_FALSE(fs::exists(locked));

  // A reply with no path field is its own error.
  FakePlugin::Script no_path;
  no_path.result = Object{{"file", "x"}};
  plugin.script("photo.thumbnail", no_path);
  EXPECT_EQ(b.thumbnail(42, 100, "preview", true, 5s).error().to_string(), "photo.thumbnail returned no path");
}

// Copies of a Shared use the same bridge and the same lock.
TEST_F(BridgeE2E, SharedTryWithSkipsWhenBusy) {
  velmo_core::bridge::Shared shared(std::make_unique<LiveBridge>(bridge()));
  auto copy = shared;
  std::optional<bool> inner;
  // The lock is held inside with, so try_with on the copy gives up at once and returns no value
  // instead of waiting.
  auto outer = shared.with([&](velmo_core::bridge::Bridge& b) {
    inner = copy.try_with([](velmo_core::bridge::Bridge&) { return true; }).has_value();
    return b.current_photo();
  });
  ASSERT_TRUE(outer);
  EXPECT_EQ(inner, false);
  // Once with has returned, try_with runs, and its value is the call's own successful result.
  auto free = copy.try_with([](velmo_core::bridge::Bridge& b) { return b.current_photo(); });
  ASSERT_TRUE(free.has_value());
  EXPECT_TRUE(*free);
}

// The old plug-in still answering from the earlier folder keeps this run on that folder. The
// folder in use is kept for the life of the process, so the run is a process of its own: a second
// run in this one would find the first run's folder (gone with its temporary home) already set.
void old_plugin_running_means_in_use() {
  // HOME and VELMO_PORT_FILE are saved and restored. The port file variable is removed so that the
  // default path under HOME is used.
  EnvGuard home_guard("HOME");
  EnvGuard port_guard("VELMO_PORT_FILE");
  ::unsetenv("VELMO_PORT_FILE");
  FakePlugin owner;  // only for its temporary HOME
  const std::string support = owner.home() + "/Library/Application Support";
  // Only the folder from before the rename exists: the new folder is removed and the earlier one
  // is created.
  fs::remove_all(support + "/Velmo");
  fs::create_directories(support + "/Tarnell");
  ::setenv("HOME", owner.home().c_str(), 1);
  FakePlugin old_plugin(support + "/Tarnell/bridge.json");
  FakePlugin::Script refuse;
  // The old plug-in refuses system.ping with an error yet still counts as running, since an answer
  // of any kind means the folder is in use.
  refuse.error = bridge_client::wire::ErrorBody{"NOPE", "no ping here", std::nullopt};
  old_plugin.script("system.ping", refuse);

  velmo::testing::FakeClock clock;
  bridge_client::portfile::LegacyProbe probe{&clock, [] { return false; }};
  auto out = bridge_client::portfile::adopt_legacy_support_dir(probe);
  EXPECT_EQ(out.kind, bridge_client::portfile::LegacyDir::Kind::InUse);
  EXPECT_EQ(out.old_path, support + "/Tarnell");
  EXPECT_EQ(bridge_client::portfile::legacy_line(out, "velmo-window"),
            "velmo-window: the Lightroom plug-in from before the rename is still running; using its "
            "settings folder " + support + "/Tarnell for now (restart Lightroom and its renamed plug-in "
            "moves the folder)\n");
  // The default port file path now points into the earlier folder, and that folder is kept.
  EXPECT_EQ(*bridge_client::portfile::default_path(), support + "/Tarnell/bridge.json");
  EXPECT_TRUE(fs::is_directory(support + "/Tarnell"));
  // Only a ping reached the old plug-in.
  EXPECT_EQ(old_plugin.methods(), std::vector<std::string>{"system.ping"});
}

TEST(LegacyMoveE2E, OldPluginRunningMeansInUse) {
  // The death test style is saved here and restored once the check is done.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, not a copy of this one
  // The threadsafe style runs the test binary again for this test only. The child prints its
  // failures to standard error and exits with 1 if there are any. The parent requires code 0, and
  // the empty pattern accepts any output.
  EXPECT_EXIT(
      {
        old_plugin_running_means_in_use();
        // The child's failures reach the parent as its standard error.
        const ::testing::TestResult& result = *::testing::UnitTest::GetInstance()->current_test_info()->result();
        for (int i = 0; i < result.total_part_count(); ++i) {
          const ::testing::TestPartResult& part = result.GetTestPartResult(i);
          std::cerr << "line " << part.line_number() << ": " << part.message() << "\n";
        }
        std::exit(result.Failed() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
