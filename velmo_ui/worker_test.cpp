// The worker against the fake plug-in on loopback, the scripted model and virtual time: the
// updates of opening chats, turns, undo, open requests and polls, Stop, and dropping the worker
// in the middle of a turn.
//
// Index of this file:
// [SECTION] Helpers and the rig
// [SECTION] Turns, photos and points
// [SECTION] Stopping and dropping
// [SECTION] Opening, polling and undo
// [SECTION] Paths and thumbnails

#include "velmo_ui/worker.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/fake_clock.h"
#include "testing/fake_model.h"
#include "testing/fake_plugin.h"
#include "testing/temp_dir.h"
#include "testing/test_images.h"
#include "velmo_core/live_bridge.h"

namespace velmo_ui::worker {
namespace {

namespace fs = std::filesystem;
namespace img = velmo::testing::images;
using namespace std::chrono_literals;
using velmo::testing::FakeClock;
using velmo::testing::FakeModel;
using velmo::testing::FakePlugin;
using velmo::testing::TempDir;
using velmo::testing::TmpdirGuard;
using velmo_core::agent::session::AgentEvent;
using velmo_core::agent::session::Points;
using velmo_core::agent::session::TurnEnd;
using Json = nlohmann::json;

//-----------------------------------------------------------------------------------------------
// [SECTION] Helpers and the rig
//-----------------------------------------------------------------------------------------------

// Which update, by its variant's name.
std::string kind(const Update& u) {
  static const char* names[] = {"Opened",     "OpenFailed", "Event",  "Thumbnail",      "MeasureThumbnail",
                                "HeaderPreview", "TurnEnded", "Undone", "UndoNeedsConfirm", "UndoFailed",
                                "PhotoNow",   "PhotoNowFailed", "Polled", "OpenRequested"};
  return names[u.value.index()];
}

// The updates' kinds, events by their own variant, polls left out.
std::vector<std::string> kinds(const std::vector<Update>& updates) {
  static const char* events[] = {"Status",     "ImagesDropped", "CallStarted", "StreamOpened", "TextDelta",
                                 "ThinkingDelta", "Resending",  "ToolStarted", "ToolResult",   "ImageShown",
                                 "Notice",     "Measured",      "ImageStored", "CallFinished"};
  std::vector<std::string> out;
  for (const Update& u : updates) {
    if (u.get<Update::Polled>()) continue;
    if (const auto* e = u.get<Update::Event>())
      out.push_back(std::string("Event:") + events[e->event.value.index()]);
    else
      out.push_back(kind(u));
  }
  return out;
}

// A worker over the fake plug-in with a scripted model. The agent's waits jump; the request and
// poll threads wait on a held timer that the test moves; the model's pauses wait on a clock of
// their own (held, so that a turn can be caught mid-call). The worker's threads borrow the rig's
// plug-in, clocks and folders, so the rig ends only once every one of them has ended.
struct Rig {
  TmpdirGuard tmpdir;
  FakePlugin plugin;
  TempDir data{"worker-data"};
  TempDir support{"worker-support"};
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<FakeClock> timer = std::make_shared<FakeClock>(FakeClock::Mode::Held);
  FakeClock bridge_clock;
  FakeClock model_clock{FakeClock::Mode::Held};
  std::shared_ptr<FakeModel> model = std::make_shared<FakeModel>(model_clock);
  std::optional<velmo_core::bridge::Shared> bridge;
  std::shared_ptr<std::atomic<int>> repaints = std::make_shared<std::atomic<int>>(0);
  std::optional<Worker> worker;
  std::weak_ptr<std::atomic<int>> threads;  // the repaint notifier, held by every worker thread
  std::vector<Update> seen;

  explicit Rig(bool with_support = false) {
    ::setenv("TMPDIR", plugin.render_dir().c_str(), 1);  // renders are taken from the temporary folder
    plugin.set_preview(img::jpeg(img::picture(2048, 1365)));
    plugin.set_export(img::jpeg(img::picture(960, 640)));
    auto live = velmo_core::bridge::LiveBridge::create(plugin.port_file(), {&bridge_clock, {}, {data.path()}});
    if (!live) std::abort();
    bridge.emplace(std::make_unique<velmo_core::bridge::LiveBridge>(std::move(*live)));

    WorkerConfig config;
    config.data_dir = data.path();
    config.agent.client = {"velmo-window", "0.9.2", Json::object()};
    if (with_support) config.support_dir = support.path();
    config.clock = clock;
    config.timer = timer;
    config.model = model;
    auto made = velmo_api_client::Client::create("http://127.0.0.1:9", std::nullopt, {});
    if (!made) std::abort();
    worker.emplace(Worker::spawn(*bridge, account::SharedClient(*made), std::move(config),
                                 [r = repaints] { ++*r; }));
    threads = repaints;
  }

  // Dropping the worker cancels its turn and ends its threads: the agent thread once its current
  // command is done (an open may still be fetching the header preview), the others at once.
  // Every thread holds the repaint notifier until it ends.
  ~Rig() {
    worker.reset();
    repaints.reset();
    const auto end = std::chrono::steady_clock::now() + 240s;
    while (!threads.expired()) {
      if (std::chrono::steady_clock::now() >= end) {
        ADD_FAILURE() << "the worker's threads did not end";
        std::abort();  // they would go on with what the rig lent them
      }
      std::this_thread::sleep_for(1ms);
    }
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // Takes updates until one satisfies the predicate (which is kept); all taken are in `seen`.
  // A turn renders and decodes full-size previews: on a busy machine that takes minutes under the
  // sanitizers, so the limit only ends a wait for an update that never comes.
  template <class P>
  std::vector<Update> until(P done, std::chrono::milliseconds limit = 240s) {
    std::vector<Update> taken;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (auto u = worker->try_update()) {
        const bool last = done(*u);
        taken.push_back(*u);
        seen.push_back(std::move(*u));
        if (last) return taken;
      } else {
        std::this_thread::sleep_for(1ms);
      }
    }
    ADD_FAILURE() << "no such update within " << limit.count() << " ms";
    return taken;
  }
  template <class T>
  std::vector<Update> until() {
    return until([](const Update& u) { return u.get<T>() != nullptr; });
  }
  // Waits until every update taken so far has had its repaint: each is asked for after its
  // update is sent, so the last may still be on its way when the update is taken.
  bool repainted_all(std::chrono::milliseconds limit = 240s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (*repaints < static_cast<int>(seen.size())) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  // Everything waiting now.
  std::vector<Update> drain() {
    std::vector<Update> taken;
    while (auto u = worker->try_update()) taken.push_back(std::move(*u));
    return taken;
  }

  const Update::Opened& open(std::optional<std::int64_t> photo = std::nullopt, bool fresh = false) {
    worker->send({Command::Open{photo, fresh}});
    auto got = until([](const Update& u) { return u.get<Update::Opened>() || u.get<Update::OpenFailed>(); });
    const Update::Opened* opened = got.back().get<Update::Opened>();
    if (!opened) std::abort();
    last_opened = *opened;
    return last_opened;
  }
  std::vector<Update> turn(std::string text, std::optional<Points> points = std::nullopt) {
    worker->send({Command::Send{std::move(text), std::move(points)}});
    return until<Update::TurnEnded>();
  }

  Update::Opened last_opened;
};

template <class T>
const T* find(const std::vector<Update>& updates) {
  for (const Update& u : updates)
    if (const T* t = u.get<T>()) return t;
  return nullptr;
}
template <class E>
const E* find_event(const std::vector<Update>& updates) {
  for (const Update& u : updates)
    if (const auto* e = u.get<Update::Event>())
      if (const E* found = e->event.get<E>()) return found;
  return nullptr;
}
template <class E>
std::size_t index_of_event(const std::vector<Update>& updates) {
  for (std::size_t i = 0; i < updates.size(); ++i)
    if (const auto* e = updates[i].get<Update::Event>())
      if (e->event.get<E>()) return i;
  return updates.size();
}

bool inside(const std::string& folder, const std::string& path) {
  return path.rfind(folder + "/", 0) == 0;
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Turns, photos and points
//-----------------------------------------------------------------------------------------------

TEST(Worker, WithoutAnOpenChatEveryCommandSaysNoPhotoIsOpen) {
  Rig rig;
  // A photo the plug-in does not know: the open fails and leaves no chat.
  rig.worker->send({Command::Open{999, false}});
  auto failed = rig.until<Update::OpenFailed>();
  ASSERT_NE(find<Update::OpenFailed>(failed), nullptr);
  EXPECT_EQ(find<Update::OpenFailed>(failed)->photo, 999);
  EXPECT_NE(find<Update::OpenFailed>(failed)->error.find("PHOTO_NOT_FOUND"), std::string::npos);

  auto ended = rig.turn("Warmer, please");
  const auto* end = find<Update::TurnEnded>(ended);
  EXPECT_EQ(end->text, "Warmer, please");
  EXPECT_EQ(end->end, TurnEnd::failed("no photo is open"));
  EXPECT_EQ(end->cost, 0);
  EXPECT_EQ(end->steps, 0u);

  rig.worker->send({Command::Undo{true, false}});
  EXPECT_EQ(find<Update::UndoFailed>(rig.until<Update::UndoFailed>())->text, "no photo is open");
  rig.worker->send({Command::PhotoNow{}});
  EXPECT_EQ(find<Update::PhotoNowFailed>(rig.until<Update::PhotoNowFailed>())->text, "no photo is open");
  EXPECT_EQ(rig.model->sends(), 0u);
}

TEST(Worker, ATurnSendsEachThumbnailBeforeTheEventThatShowsItThenItsEnd) {
  Rig rig;
  rig.model->then(FakeModel::answer("Warmer now."));
  const auto opened = rig.open();
  EXPECT_EQ(opened.photo.photo_id, 42);
  EXPECT_TRUE(opened.items.empty());
  ASSERT_TRUE(opened.folder);
  EXPECT_TRUE(inside(rig.data.path() + "/sessions", *opened.folder));
  // A new chat has no image of its own: the header gets a preview, scaled to 480 px at most.
  const auto preview = rig.until<Update::HeaderPreview>();
  EXPECT_EQ(kinds(preview), (std::vector<std::string>{"HeaderPreview"}));
  EXPECT_EQ(preview.back().get<Update::HeaderPreview>()->image.width, 400u);  // asked for at 400 px

  auto updates = rig.turn("Warmer, please");
  // One repaint per update sent (the polls' included).
  EXPECT_TRUE(rig.repainted_all()) << *rig.repaints << " repaints for " << rig.seen.size() << " updates";

  const auto* stored = find_event<AgentEvent::ImageStored>(updates);
  ASSERT_NE(stored, nullptr);
  EXPECT_TRUE(inside(*opened.folder, stored->file)) << stored->file;
  const auto* thumb = find<Update::Thumbnail>(updates);
  ASSERT_NE(thumb, nullptr);
  EXPECT_EQ(thumb->path, stored->file);
  EXPECT_EQ(thumb->image.width, 480u);
  EXPECT_EQ(thumb->image.height, 320u);

  auto k = kinds(updates);
  auto at = [&](const std::string& name) { return std::find(k.begin(), k.end(), name) - k.begin(); };
  EXPECT_LT(at("Thumbnail"), at("Event:ImageStored"));
  EXPECT_LT(at("Event:ImageStored"), at("Event:CallStarted"));
  EXPECT_LT(at("Event:CallStarted"), at("Event:TextDelta"));
  EXPECT_EQ(k.back(), "TurnEnded");
  const auto* end = find<Update::TurnEnded>(updates);
  EXPECT_EQ(end->text, "Warmer, please");
  EXPECT_EQ(end->end.label(), "answered");
  EXPECT_EQ(end->steps, 0u);
}

TEST(Worker, SwitchingPhotosResumesTheirLatestChatsOrStartsFreshOnes) {
  Rig rig;
  rig.model->then(FakeModel::answer("Done."));
  const auto first = rig.open();
  rig.turn("Brighter");
  rig.drain();

  // The plug-in now shows another photo, opened by its id: a chat of its own.
  Json other = FakePlugin::default_photo();
  other["photoId"] = 7;
  other["uuid"] = "5A1E7C9E-0007-4C8B-9F00-FAKEPLUGIN07";
  other["fileName"] = "IMG_0007.CR3";
  rig.plugin.set_photo(other);
  const auto second = rig.open(7);
  EXPECT_EQ(second.photo.photo_id, 7);
  EXPECT_EQ(second.photo.file_name, "IMG_0007.CR3");
  EXPECT_TRUE(second.items.empty());
  EXPECT_NE(second.folder, first.folder);
  rig.until<Update::HeaderPreview>();

  // Back to the first photo: its chat resumes with its rows, thumbnails follow, no preview.
  rig.plugin.set_photo(FakePlugin::default_photo());
  rig.worker->send({Command::Open{42, false}});
  auto resumed = rig.until<Update::Opened>();
  const auto* opened = resumed.back().get<Update::Opened>();
  EXPECT_EQ(opened->folder, first.folder);
  ASSERT_GE(opened->items.size(), 3u);
  EXPECT_EQ(opened->items[0], (Item{Item::Photographer{"Brighter"}}));
  const auto* image = opened->items[1].get<Item::Image>();
  ASSERT_NE(image, nullptr);
  EXPECT_TRUE(inside(*first.folder, image->file)) << image->file;
  auto thumbs = rig.until<Update::Thumbnail>();
  EXPECT_EQ(thumbs.back().get<Update::Thumbnail>()->path, image->file);
  // The header preview would come right after the thumbnails; a fresh chat's comes at once.
  rig.worker->send({Command::Open{42, true}});
  auto fresh = rig.until<Update::HeaderPreview>();
  auto k = kinds(fresh);
  EXPECT_LT(std::find(k.begin(), k.end(), "Opened"), std::find(k.begin(), k.end(), "HeaderPreview"));
  const auto* fresh_opened = find<Update::Opened>(fresh);
  ASSERT_NE(fresh_opened, nullptr);
  EXPECT_TRUE(fresh_opened->items.empty());
  EXPECT_NE(fresh_opened->folder, first.folder);
  for (const Update& u : fresh) EXPECT_EQ(u.get<Update::Thumbnail>(), nullptr);
}

TEST(Worker, PointsMarkedOnAChatImageReachTheAgentAndComeBackMeasured) {
  Rig rig;
  rig.model->then(FakeModel::answer("Here it is.")).then(FakeModel::answer("That spot is neutral."));
  const auto opened = rig.open();
  auto first = rig.turn("Show me");
  const auto* stored = find_event<AgentEvent::ImageStored>(first);
  ASSERT_NE(stored, nullptr);

  // The view hands back the absolute path it was shown.
  auto updates = rig.turn("Is this grey?", Points{stored->file, {{0.5, 0.5}}});
  EXPECT_EQ(find_event<AgentEvent::Notice>(updates), nullptr);
  const auto* measured = find_event<AgentEvent::Measured>(updates);
  ASSERT_NE(measured, nullptr);
  EXPECT_TRUE(measured->pointed);
  ASSERT_EQ(measured->spots.size(), 1u);
  EXPECT_TRUE(inside(*opened.folder, measured->spots[0].closeup)) << measured->spots[0].closeup;
  // The close-up's thumbnail comes before the event that shows it.
  std::size_t closeup_at = updates.size();
  for (std::size_t i = 0; i < updates.size(); ++i)
    if (const auto* t = updates[i].get<Update::MeasureThumbnail>(); t && t->path == measured->spots[0].closeup)
      closeup_at = i;
  EXPECT_LT(closeup_at, index_of_event<AgentEvent::Measured>(updates));
  const auto requests = rig.model->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1].messages.back().to_json().find("The photographer marked 1 point"), std::string::npos);
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Stopping and dropping
//-----------------------------------------------------------------------------------------------

TEST(Worker, StopEndsTheTurnAsCancelledAndTheNextTurnRunsAgain) {
  Rig rig;
  rig.model->then(FakeModel::answer("Never seen").delay(1h)).then(FakeModel::answer("Second."));
  rig.open();
  rig.worker->send({Command::Send{"Slow one", std::nullopt}});
  ASSERT_TRUE(rig.model_clock.wait_for_sleep(1));
  rig.worker->cancel().cancel();
  auto stopped = rig.until<Update::TurnEnded>();
  EXPECT_EQ(find<Update::TurnEnded>(stopped)->end.label(), "cancelled");
  EXPECT_EQ(find_event<AgentEvent::TextDelta>(stopped), nullptr);

  auto next = rig.turn("Again");
  EXPECT_EQ(find<Update::TurnEnded>(next)->end.label(), "answered");
}

// After an open the agent thread still fetches the header's preview; the photographer sends a
// message and presses Stop meanwhile. The turn ends stopped, with no model call and no write.
TEST(Worker, StopPressedBeforeTheAgentThreadTakesTheTurnStopsIt) {
  Rig rig;
  rig.model
      ->then(FakeModel::tool_calls({FakeModel::call(
          "a1", "apply_develop_settings",
          R"({"description": "Brighter", "adjustments": [{"name": "Exposure", "value": 0.5}]})")}))
      .otherwise(FakeModel::answer("Done."));
  // The plug-in holds the preview's answer back until the test lets it go.
  auto asked = std::make_shared<std::promise<void>>();
  auto release = std::make_shared<std::promise<void>>();
  std::future<void> preview_asked = asked->get_future();
  FakePlugin::Script held;
  held.before_answer = [asked, released = release->get_future().share()] {
    asked->set_value();
    released.wait();
  };
  struct Release {
    std::shared_ptr<std::promise<void>> p;
    void now() {
      if (p) p->set_value();
      p.reset();
    }
    ~Release() { now(); }
  } letting_go{release};
  rig.plugin.script("photo.thumbnail", std::move(held));

  rig.worker->send({Command::Open{std::nullopt, false}});
  ASSERT_EQ(preview_asked.wait_for(120s), std::future_status::ready);
  rig.worker->send({Command::Send{"Brighter", std::nullopt}});
  rig.worker->cancel().cancel();  // Stop
  letting_go.now();

  auto updates = rig.until<Update::TurnEnded>();
  ASSERT_TRUE(find<Update::Opened>(updates));
  EXPECT_EQ(find<Update::TurnEnded>(updates)->end.label(), "cancelled");
  EXPECT_EQ(rig.model->sends(), 0u);
  const auto methods = rig.plugin.methods();
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "develop.apply"), 0);
}

// A chat whose log holds a line that cannot be read: a new chat is started and says so, naming the
// old chat's folder, which is kept as it was.
TEST(Worker, AnUnreadableChatIsReplacedByANewOneThatSaysSo) {
  Rig rig;
  const std::string old_folder = rig.open().folder.value();
  { std::ofstream(old_folder + "/log.jsonl", std::ios::app) << "{\"kind\":\"note\"}\n"; }
  const std::string old_log = img::read_file(old_folder + "/log.jsonl");

  const Update::Opened second = rig.open();
  ASSERT_TRUE(second.folder);
  EXPECT_NE(*second.folder, old_folder);
  EXPECT_EQ(second.items, (std::vector<Item>{Item{Item::Notice{
                              "The last chat could not be read, so a new one was started. Its folder is kept: " +
                              old_folder + "."}}}));
  EXPECT_EQ(img::read_file(old_folder + "/log.jsonl"), old_log);
}

TEST(Worker, DroppingItMidTurnCancelsTheTurnAndEndsEveryThread) {
  std::weak_ptr<std::atomic<int>> repaint_held;
  std::weak_ptr<FakeModel> model_held;
  {
    Rig rig(/*with_support=*/true);
    rig.model->then(FakeModel::answer("Never seen").delay(1h));
    rig.open();
    rig.worker->send({Command::Send{"Slow one", std::nullopt}});
    ASSERT_TRUE(rig.model_clock.wait_for_sleep(1));
    repaint_held = rig.repaints;
    model_held = rig.model;
    rig.worker.reset();
    rig.repaints.reset();
    rig.model.reset();
    // Every thread holds the repaint notifier, and the agent thread the model: once both are
    // gone, every thread has ended (the request and poll threads without the timer moving).
    const auto end = std::chrono::steady_clock::now() + 10s;
    while ((!repaint_held.expired() || !model_held.expired()) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(repaint_held.expired());
    EXPECT_TRUE(model_held.expired());
    EXPECT_EQ(rig.model_clock.sleepers(), 0u);
  }
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Opening, polling and undo
//-----------------------------------------------------------------------------------------------

TEST(Worker, AnOpenRequestReachesTheWindowWithin300Ms) {
  Rig rig(/*with_support=*/true);
  // Both threads have looked once and sleep.
  ASSERT_TRUE(rig.timer->wait_for_sleep(2));
  rig.drain();
  {
    std::ofstream(rig.support / "open-request.json") << R"({"photoId": 7, "requestedAt": 1})";  // however old
  }
  rig.timer->advance(300ms);
  auto got = rig.until<Update::OpenRequested>();
  EXPECT_EQ(got.back().get<Update::OpenRequested>()->photo, 7);
  EXPECT_FALSE(fs::exists(rig.support / "open-request.json"));
}

TEST(Worker, APollFallingDuringABridgeOperationSendsNothing) {
  Rig rig;
  auto first = rig.until<Update::Polled>();  // the first poll comes at once
  const auto& photo = std::get<velmo_core::photo::PhotoInfo>(first.back().get<Update::Polled>()->result);
  EXPECT_EQ(photo.photo_id, 42);
  ASSERT_TRUE(rig.timer->wait_for_sleep(1));

  // Another thread holds the bridge while the next poll comes due.
  std::promise<void> release;
  std::promise<void> holding;
  std::thread holder([&] {
    rig.bridge->with([&](velmo_core::bridge::Bridge&) {
      holding.set_value();
      release.get_future().wait();
      return 0;
    });
  });
  holding.get_future().wait();
  rig.timer->advance(2s);
  ASSERT_TRUE(rig.timer->wait_for_sleep(2));  // the poll came, found the bridge held, and sleeps again
  release.set_value();
  holder.join();
  EXPECT_TRUE(rig.drain().empty());

  // Once the bridge is free the polls report again; a failure comes as the bridge's text.
  rig.plugin.stop();
  rig.timer->advance(2s);
  auto failed = rig.until<Update::Polled>();
  const auto* text = std::get_if<std::string>(&failed.back().get<Update::Polled>()->result);
  ASSERT_NE(text, nullptr);
  EXPECT_FALSE(text->empty());
}

TEST(Worker, UndoAfterAHandChangeAsksFirstThenRevertsAndShowsThePhoto) {
  Rig rig;
  rig.model->then(FakeModel::tool_calls({FakeModel::call(
                      "t1", "apply_develop_settings",
                      R"({"description": "brighter", "adjustments": [{"name": "Exposure", "value": 0.5}]})")}))
      .then(FakeModel::answer("Brighter."));
  rig.open();
  auto turn = rig.turn("Brighter");
  ASSERT_NE(find<Update::TurnEnded>(turn), nullptr);
  EXPECT_EQ(find<Update::TurnEnded>(turn)->steps, 1u);

  Json settings = rig.plugin.settings();
  settings["Contrast2012"] = 30;  // changed by hand in Lightroom
  rig.plugin.set_settings(settings);
  rig.worker->send({Command::Undo{true, false}});
  auto asked = rig.until<Update::UndoNeedsConfirm>();
  const auto* confirm = asked.back().get<Update::UndoNeedsConfirm>();
  EXPECT_TRUE(confirm->all);
  EXPECT_FALSE(confirm->changed.empty());

  rig.worker->send({Command::Undo{true, true}});
  auto undone = rig.until([](const Update& u) { return u.get<Update::Undone>() || u.get<Update::UndoFailed>(); });
  const auto* done = undone.back().get<Update::Undone>();
  ASSERT_NE(done, nullptr) << undone.back().get<Update::UndoFailed>()->text;
  EXPECT_EQ(done->steps, 0u);
  const Item::Image* after = nullptr;
  for (const Item& item : done->items)
    if (const auto* image = item.get<Item::Image>()) after = image;
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->label, "After the revert");
  EXPECT_TRUE(fs::path(after->file).is_absolute());
  EXPECT_NE(find<Update::Thumbnail>(undone), nullptr);

  rig.worker->send({Command::PhotoNow{}});
  auto now = rig.until<Update::PhotoNow>();
  ASSERT_FALSE(now.back().get<Update::PhotoNow>()->items.empty());
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Paths and thumbnails
//-----------------------------------------------------------------------------------------------

TEST(WorkerPaths, AbsoluteJoinsRelativePathsAndKeepsTheRest) {
  const std::optional<std::string> folder = "/chats/one";
  struct Case {
    std::optional<std::string> folder;
    std::string path;
    std::string expected;
  } cases[] = {
      {folder, "images/001.jpg", "/chats/one/images/001.jpg"},
      {folder, "/elsewhere/crop.jpg", "/elsewhere/crop.jpg"},
      {std::nullopt, "images/001.jpg", "images/001.jpg"},
      {std::string("/chats/\xff"), "a.jpg", "/chats/\xEF\xBF\xBD/a.jpg"},
  };
  for (const Case& c : cases) EXPECT_EQ(absolute(c.folder, c.path), c.expected) << c.path;
}

TEST(WorkerPaths, EveryImageOfTheRowsBecomesAbsoluteCropOverlaysIncluded) {
  velmo_core::agent::log::Measurement spot;
  spot.closeup = "images/003.jpg";
  std::vector<Item> items = {
      {Item::Image{"images/001.jpg", "Now", 0, 0}},
      {Item::Shown{"proposal", "tighter", std::string("crops/t1.jpg"), false}},
      {Item::Shown{"no picture", "", std::nullopt, false}},
      {Item::Measurements{{spot}, std::string("images/002.jpg"), true}},
      {Item::Notice{"images/not-a-path.jpg"}},
  };
  const auto out = absolute_items(items, std::string("/c"));
  EXPECT_EQ(out[0].get<Item::Image>()->file, "/c/images/001.jpg");
  EXPECT_EQ(out[1].get<Item::Shown>()->file, "/c/crops/t1.jpg");
  EXPECT_EQ(out[2].get<Item::Shown>()->file, std::nullopt);
  EXPECT_EQ(out[3].get<Item::Measurements>()->render, "/c/images/002.jpg");
  EXPECT_EQ(out[3].get<Item::Measurements>()->readings[0].closeup, "/c/images/003.jpg");
  EXPECT_EQ(out[4], items[4]);
}

TEST(WorkerThumbs, ChatImagesCropOverlaysAndMeasurementsAreDecodedOnceEach) {
  TempDir dir{"worker-thumbs"};
  auto write = [&](const std::string& name, std::uint32_t w, std::uint32_t h) {
    std::ofstream(dir / name, std::ios::binary) << img::jpeg(img::picture(w, h));
    return dir / name;
  };
  const std::string render = write("render.jpg", 960, 640);
  const std::string overlay = write("overlay.jpg", 1000, 3);
  const std::string closeup = write("closeup.jpg", 96, 96);
  velmo_core::agent::log::Measurement spot;
  spot.closeup = closeup;
  const std::vector<Item> items = {
      {Item::Image{render, "Now", 0, 0}},
      {Item::Shown{"proposal", "", overlay, false}},
      {Item::Image{dir / "missing.jpg", "Gone", 0, 0}},
      {Item::Measurements{{spot}, render, false}},  // the render is already shown
  };
  auto [tx, rx] = velmo::Channel<Update>::make();
  int repaints = 0;
  send_thumbs(items, Out{tx, [&] { ++repaints; }});
  std::vector<Update> got;
  while (auto u = rx.try_recv()) got.push_back(std::move(*u));
  ASSERT_EQ(kinds(got), (std::vector<std::string>{"Thumbnail", "Thumbnail", "MeasureThumbnail"}));
  EXPECT_EQ(got[0].get<Update::Thumbnail>()->path, render);
  EXPECT_EQ((std::pair{got[0].get<Update::Thumbnail>()->image.width, got[0].get<Update::Thumbnail>()->image.height}),
            (std::pair{480u, 320u}));
  EXPECT_EQ(got[1].get<Update::Thumbnail>()->path, overlay);
  EXPECT_EQ((std::pair{got[1].get<Update::Thumbnail>()->image.width, got[1].get<Update::Thumbnail>()->image.height}),
            (std::pair{480u, 1u}));
  EXPECT_EQ(got[2].get<Update::MeasureThumbnail>()->path, closeup);
  EXPECT_EQ(got[2].get<Update::MeasureThumbnail>()->image.width, 96u);
  EXPECT_EQ(repaints, 3);
}

TEST(WorkerOut, ASendToAWindowThatHasGoneFailsAndStillAsksForARepaint) {
  auto [tx, rx] = velmo::Channel<Update>::make();
  int repaints = 0;
  Out out{tx, [&] { ++repaints; }};
  EXPECT_TRUE(out.send({Update::OpenRequested{1}}));
  { auto gone = std::move(rx); }
  EXPECT_FALSE(out.send({Update::OpenRequested{2}}));
  EXPECT_EQ(repaints, 2);
}

}  // namespace
}  // namespace velmo_ui::worker
