// The agent's tools run in a turn on the fake Lightroom: every tool in one reply with its result
// texts, events and files; repeats and a stopped turn; which render a measurement names.
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "bridge_client/jpeg.h"
#include "testing/failing_writer.h"
#include "testing/test_images.h"
#include "velmo_core/agent/session_test_support.h"
#include "velmo_core/agent/transcript.h"

namespace velmo_core::agent::session {
namespace {

namespace fs = std::filesystem;
namespace types = anthropic::types;
using velmo::testing::FakeModel;

// A render of two flat halves: red on the left, blue on the right.
bridge::Render two_halves(std::uint32_t width, std::uint32_t height) {
  // The image is row-major with three bytes per pixel (red, green, blue), so each pixel's bytes
  // are filled in place through a pointer below.
  RgbImage image(width, height);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      // The row index is widened to size_t before multiplying, so the product is computed in
      // size_t. Example: width 96, x 10, y 1 gives (96 + 10) * 3 = byte 318.
      std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * width + x) * 3];
      // With width 96, columns 0 to 47 are red and 48 to 95 are blue. For an odd width, the middle
      // column falls in the right half.
      const bool left = x < width / 2;
      // These flat values are what the measurement reads back. The left patch returns sRGB 200 40
      // 40, and the right patch returns 41 60 199 after JPEG encoding, as the first test expects.
      p[0] = left ? 200 : 40;
      p[1] = left ? 40 : 60;
      p[2] = left ? 40 : 200;
    }
  bridge::Render r;
  r.jpeg = velmo::testing::images::jpeg(image);
  r.width = width;
  r.height = height;
  // Marked as a preview of the same size, so the events report it as "from the preview (96x64)".
  r.source = bridge::RenderSource::preview(width, height);
  return r;
}

// The tool results of the last message that holds any, by the id of the call they answer.
std::map<std::string, const types::ToolResultBlock*> results(const Agent& agent) {
  // Maps each result's tool_use_id to a pointer into the agent's log entries. A repeated id keeps
  // only the last block seen.
  std::map<std::string, const types::ToolResultBlock*> out;
  const auto& entries = agent.log().entries();
  // Walks from the newest entry backwards and stops at the first message that yields any result.
  // Older messages never mix in, and an empty map means no message held a tool result.
  for (auto it = entries.rbegin(); it != entries.rend() && out.empty(); ++it)
    if (const auto* m = it->get<log::Entry::Message>())
      for (const ContentBlock& b : m->content)
        if (const auto* r = b.get<types::ToolResultBlock>()) out[r->tool_use_id] = r;
  return out;
}

// A result's content: its one text, or each block as its text or "[image file]".
std::vector<std::string> content(const types::ToolResultBlock& r) {
  // An absent content gives an empty list. A plain-string content gives a list of one.
  if (!r.content) return {};
  if (const auto* text = std::get_if<std::string>(&r.content->value)) return {*text};
  std::vector<std::string> out;
  // Each non-text block is shown by the log's file name for it, e.g. "[images/0002.jpg]". The call
  // to .at(0) throws if the log names no file for that block.
  for (const ContentBlock& b : std::get<std::vector<ContentBlock>>(r.content->value)) {
    if (const auto* t = b.get<types::TextBlock>())
      out.push_back(t->text);
    else
      out.push_back("[" + log::image_files({b}).at(0) + "]");
  }
  return out;
}

// rfind from position 0 can only match at the start, so this is a prefix test; an empty head is
// always a prefix.
bool starts_with(const std::string& text, std::string_view head) { return text.rfind(head, 0) == 0; }

std::pair<std::uint16_t, std::uint16_t> jpeg_size(const std::string& path) {
  // A file whose JPEG header yields no dimensions reads as 0x0, so a size check fails rather than
  // the test stopping.
  return bridge_client::jpeg::dimensions(velmo::testing::images::read_file(path)).value_or(std::pair{0, 0});
}

// One model reply carries seven calls covering every tool, plus a duplicate, a failing mask and a
// measurement after a hand change. A second reply ends the turn.
TEST(AgentTools, EveryToolInOneReply) {
  World w;
  // Setting an overlay folder makes each drawn crop also go to this folder, besides the session's
  // crops folder.
  const std::string overlays = w.data.path() + "/overlays";
  w.config.overlay_folder = overlays;
  // Every AI selection finds nothing, so the sky mask below selects nothing and its step is taken
  // back.
  w.lr->ai_selects = [](const nlohmann::json&) { return false; };  // the sky is not found
  // a2 differs from a1 only in key order, yet it is answered as a repeat, so calls are compared by
  // their parsed input. The id "call-7.x/y_2" holds characters that its crop file name drops.
  w.model
      ->then(FakeModel::tool_calls({
          FakeModel::call("a1", "apply_develop_settings",
                          R"({"description": "Brighter", "adjustments": [{"name": "Exposure", "value": 0.5}]})"),
          // the same call with its keys in another order
          FakeModel::call("a2", "apply_develop_settings",
                          R"({"adjustments": [{"value": 0.5, "name": "Exposure"}], "description": "Brighter"})"),
          FakeModel::call("c1", "crop", R"({"action": "apply", "left": 0.1, "top": 0.1, "right": 0.9, "bottom": 0.9})"),
          FakeModel::call("call-7.x/y_2", "propose_crop",
                          R"({"left": 0, "top": 0, "right": 0.5, "bottom": 0.5, "reason": "Tighter"})"),
          FakeModel::call("c3", "crop", R"({"action": "full_image"})"),
          FakeModel::call("l1", "local_adjustment",
                          R"({"description": "Darker sky", "action": "create", "components": [{"kind": "sky"}],
                              "adjustments": [{"name": "Exposure", "value": -0.3}]})"),
          FakeModel::call("m1", "measure",
                          R"({"spots": [{"label": "left", "x": 0.25, "y": 0.5}, {"label": "right", "x": 0.75, "y": 0.5}]})"),
      }))
      .then(FakeModel::answer("Done."));
  Agent agent = w.start();
  // Before the measurement the photographer moves a slider: a fresh render (of known colours) is measured.
  w.on_event = [&](const AgentEvent& e) {
    if (auto* s = e.get<AgentEvent::ToolStarted>(); s && s->name == "measure") {
      w.lr->settings["Saturation"] = 10;
      w.lr->scripted_renders.push_back(two_halves(96, 64));
    }
  };
  // Exactly two steps count: the apply and the applied crop. The repeat ran nothing, the proposal
  // and the whole-image view change nothing, and the mask step was undone.
  const TurnReport report = w.send(agent, "Everything.");
  EXPECT_EQ(report.end.label(), "answered");
  EXPECT_EQ(report.steps, 2u);  // the apply and the crop; the mask step was taken back

  // Overlays in the extra folder are named by the photo and the time they were drawn.
  const std::string overlay = "<extra>";
  // Paths in the extra folder carry a drawing time. Each one found in an event is collected and
  // then replaced by "<extra>", so the expected events below do not depend on the clock.
  std::set<std::string> extra_files;
  for (std::string& e : w.events)
    if (auto at = e.find(overlays + "/crop-42-"); at != std::string::npos) {
      const std::size_t end = e.find(".jpg", at);
      ASSERT_NE(end, std::string::npos);
      // end + 4 takes in ".jpg" itself. Only the first such path in an event is replaced.
      const std::string path = e.substr(at, end + 4 - at);
      extra_files.insert(path);
      e.replace(at, path.size(), overlay);
    }
  // The proposal is relative to the 4800x3200 render already cropped to 0.1–0.9. Half of it is
  // 2400x1600, and Lightroom's right edge is 0.1 + 0.5 × 0.8 = 0.5.
  const std::string proposal =
      "2400x1600 px (3:2), left 0.000 top 0.000 right 0.500 bottom 0.500 of the render; compared with the crop "
      "before, it cuts away 50 % of the width on the right and 50 % of the height at the bottom; in Lightroom's "
      "Crop: left 0.1000 top 0.1000 right 0.5000 bottom 0.5000 angle 0.00";
  // Drops the seven events before the first tool starts and the four after the measurement's
  // result, leaving only the tools' own events.
  const std::vector<std::string> tool_events(w.events.begin() + 7, w.events.end() - 4);
  // The repeat a2 emits no events, and the proposal makes no render. The whole-image view renders
  // from the preview. The 0.1–0.9 crop keeps 80 % of each side: 6000 × 0.8 = 4800 and 4000 × 0.8 =
  // 3200.
  EXPECT_EQ(tool_events,
            (std::vector<std::string>{
                "tool apply_develop_settings: \"Brighter\": Exposure 0.5",
                "status: rendered 96x64 from the export in 0.0 s",
                "result apply_develop_settings ok: Velmo: Brighter (Exposure 0.00 \u2192 +0.50)",
                "stored: images/0002.jpg After \"Brighter\" 96x64",
                "tool crop: left 0.10 top 0.10 right 0.90 bottom 0.90",
                "status: crop drawn on the image before it: " + overlay,
                "status: rendered 96x64 from the export in 0.0 s",
                "result crop ok: Velmo: crop 3:2 (Crop 6000x4000 px (3:2) \u2192 4800x3200 px (3:2))",
                "stored: images/0003.jpg After \"crop 3:2\" 96x64",
                "tool propose_crop: proposal: left 0.00 top 0.00 right 0.50 bottom 0.50",
                "shown: " + proposal + " | Tighter | " + overlay,
                "tool crop: looking at the whole image",
                "status: rendered 96x64 from the preview (96x64) in 0.0 s",
                "result crop ok: showed the whole image",
                "shown: 6000x4000 px; the current crop outlined in cyan |  | " + overlay + " | whole",
                "tool local_adjustment: \"Darker sky\": new mask: sky, Exposure -0.3",
                "status: Lightroom is computing the AI selection",
                "result local_adjustment failed: Lightroom found no Sky 1 in this photo; the mask step was undone",
                "tool measure: measuring left (0.25, 0.50), right (0.75, 0.50)",
                "status: rendering the photo to measure it",
                "status: rendered 96x64 from the preview (96x64) in 0.0 s",
                "measured images/0005.jpg 2",
                "result measure ok: Measured left: L 45 a 62 b 43, sRGB 200 40 40; right: L 32 a 34 b -76, sRGB 41 60 199",
            }));

  const auto r = results(agent);
  // All seven calls, the repeat included, are answered in the same message.
  ASSERT_EQ(r.size(), 7u);
  // The apply: its report and the render after it.
  auto apply = content(*r.at("a1"));
  ASSERT_EQ(apply.size(), 2u);
  EXPECT_TRUE(starts_with(apply[0],
                          "Applied as the History step \"Velmo: Brighter\".\nChanged: Exposure 0.00 \u2192 +0.50.\n\n"
                          "The photo now (render below):\nPhoto: IMG_0042.CR3, raw (RAW), 6000x4000 px, not cropped."))
      << apply[0];
  // The apply's render is stored and attached as an image block after the report text.
  EXPECT_EQ(apply[1], "[images/0002.jpg]");
  EXPECT_FALSE(r.at("a1")->is_error);
  // Its repeat ran nothing and is no error.
  EXPECT_EQ(content(*r.at("a2")),
            std::vector<std::string>{"Not run: identical to an earlier call in this response, which ran."});
  // A repeat is answered as a success, so it does not read to the model as a failed call.
  EXPECT_FALSE(r.at("a2")->is_error);
  // The applied crop: the lead, then the report.
  auto cropped = content(*r.at("c1"));
  ASSERT_EQ(cropped.size(), 2u);
  EXPECT_TRUE(starts_with(cropped[0],
                          "Cropped: 4800x3200 px (3:2), left 0.100 top 0.100 right 0.900 bottom 0.900 of the render; "
                          "compared with the crop before, it cuts away 10 % of the width on the left, 10 % of the "
                          "height at the top, 10 % of the width on the right and 10 % of the height at the bottom; in "
                          "Lightroom's Crop: left 0.1000 top 0.1000 right 0.9000 bottom 0.9000 angle 0.00.\n"
                          "Applied as the History step \"Velmo: crop 3:2\".\nChanged: Crop 6000x4000 px (3:2) \u2192 "
                          "4800x3200 px (3:2).\n\nThe photo now (render below):\n"))
      << cropped[0];
  // The crop's report leads with the frame description, followed by the same apply report that a1
  // gives.
  EXPECT_EQ(cropped[1], "[images/0003.jpg]");
  // A proposal is answered with text only; its drawing goes to the photographer, not to the model.
  EXPECT_EQ(content(*r.at("call-7.x/y_2")),
            std::vector<std::string>{"Shown to the photographer as a proposal, not applied: " + proposal +
                                     ". They can see it drawn on the photo."});
  // The whole-image view changes nothing but still stores a render, images/0004.jpg, with the
  // current crop outlined on it.
  EXPECT_EQ(content(*r.at("c3")),
            (std::vector<std::string>{
                "The whole image, uncropped (6000x4000 px, 3:2), below. Nothing changed: the crop was set aside only "
                "to make this render. The current crop (4800x3200 px, 3:2) is outlined in cyan: left 0.100 top 0.100 "
                "right 0.900 bottom 0.900 of the whole image. To choose a frame on this image, crop with frame "
                "\"full\" in fractions of it; there the angle is absolute.",
                "[images/0004.jpg]"}));
  EXPECT_EQ(content(*r.at("l1")),
            std::vector<std::string>{
                "Nothing was applied: Lightroom found nothing for Sky 1 in this photo, so the mask would have "
                "selected nothing. The step was undone; the photo is as it was. Tell the photographer plainly that "
                "Lightroom found no Sky 1 here."});
  // The undone mask is the one result flagged as an error, and its text asks the model to tell the
  // photographer.
  EXPECT_EQ(r.at("l1")->is_error, true);
  // The intro names the changed setting. The readings are finer than the event's rounded ones,
  // e.g. L 44.9 against 45. The fresh render and one close-up per spot follow as images 0005 to
  // 0007.
  EXPECT_EQ(content(*r.at("m1")),
            (std::vector<std::string>{
                "The photo changed since the latest render you were given (Saturation), so this measured a fresh "
                "render of it, attached below.\nColour readings on the 96x64 render, each patch averaged in linear "
                "light. Lab is D50 (as Lightroom's Lab readout), sRGB is the render's 8-bit values, Lightroom R G B % "
                "is Lightroom's default readout in its working space:\n"
                "1. \"left\" at x 0.250, y 0.500 (5 px patch): Lab 44.9 61.6 42.5; sRGB 200 40 40; Lightroom R 59.8 "
                "G 30.5 B 19.2 %; even (spread \u0394E 0.0).\n"
                "2. \"right\" at x 0.750, y 0.500 (5 px patch): Lab 32.2 33.6 -75.6; sRGB 41 60 199; Lightroom R "
                "36.1 G 26.7 B 73.5 %; even (spread \u0394E 0.0).\n"
                "Close-ups follow, numbered as above, the patch outlined in white and black.",
                "The fresh render:", "[images/0005.jpg]", "Close-up 1, \"left\":", "[images/0006.jpg]",
                "Close-up 2, \"right\":", "[images/0007.jpg]"}));

  // Lightroom holds the apply and the crop, and no mask.
  EXPECT_EQ(w.lr->settings["Exposure2012"], 0.5);
  // The settings are read back from the fake Lightroom, so the apply and the crop both reached it.
  EXPECT_EQ(w.lr->settings["CropLeft"], 0.1);
  // A missing mask list counts as empty through the default given to value().
  EXPECT_TRUE(w.lr->settings.value("MaskGroupBasedCorrections", nlohmann::json::array()).empty());

  // On disk: an overlay per drawn crop call in the session and in the extra folder,
  // the close-ups at 160x160, and the measurement naming the render it read.
  const std::string folder = agent.log().folder();
  // Each drawn crop call gets a file named by its call id with characters dropped, e.g.
  // call-7.x/y_2 becomes call-7xy_2. Each file has the render's 96x64 size.
  for (const char* file : {"crops/c1.jpg", "crops/call-7xy_2.jpg", "crops/c3.jpg"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(jpeg_size(folder + "/" + file), (std::pair<std::uint16_t, std::uint16_t>{96, 64}));
  }
  // Three overlays drawn within one second keep three files in the extra folder.
  EXPECT_EQ(extra_files, (std::set<std::string>{overlays + "/crop-42-20231114T221320Z.jpg",
                                                 overlays + "/crop-42-20231114T221320Z-2.jpg",
                                                 overlays + "/crop-42-20231114T221320Z-3.jpg"}));
  // The copies in the extra folder are also drawn at the render's size.
  for (const std::string& file : extra_files) EXPECT_EQ(jpeg_size(file), (std::pair<std::uint16_t, std::uint16_t>{96, 64}));
  // Close-ups have a fixed 160x160 size, independent of the 96x64 render.
  for (const char* file : {"images/0006.jpg", "images/0007.jpg"})
    EXPECT_EQ(jpeg_size(folder + "/" + file), (std::pair<std::uint16_t, std::uint16_t>{160, 160}));
  const auto lines = w.log(agent);
  // The log line matches the live event, naming the fresh render and a count of 2 spots.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "measured images/0005.jpg 2"), lines.end());
}

// One hand-built reply mixes calls with text and thinking blocks. It holds a schema failure and
// its repeat, two runs that differ only in 0 against 0.0, an exact repeat, and an apply cut off by
// Stop.
TEST(AgentTools, RepeatsAndAStoppedTurnAreAnsweredWithoutRunning) {
  World w;
  // m3 reuses this exact text. m2 writes the size as 0.0 and is run rather than treated as a
  // repeat.
  const char* spot = R"({"spots": [{"label": "a", "x": 0.5, "y": 0.5, "size": 0}]})";
  FakeModel::Message reply;
  reply.model = "fake-model";
  // A tool_use stop reason makes the session run the calls and then, unless stopped, ask the model
  // again.
  reply.stop_reason = types::StopReason::ToolUse;
  reply.content = {
      FakeModel::call("x1", "apply_develop_settings", R"({"adjustments": "x"})"),
      FakeModel::call("x2", "apply_develop_settings", R"({"adjustments": "x"})"),
      types::TextBlock{"Now the patches.", std::nullopt, {}},
      FakeModel::call("m1", "measure", spot),
      types::ThinkingBlock{"and once more", "sig", {}},
      FakeModel::call("m2", "measure", R"({"spots": [{"label": "a", "x": 0.5, "y": 0.5, "size": 0.0}]})"),
      FakeModel::call("m3", "measure", spot),
      FakeModel::call("a1", "apply_develop_settings", R"({"adjustments": [{"name": "Exposure", "value": 1}]})"),
  };
  // The second answer is scripted only so that asking again would be visible; sends() == 1 shows
  // it was never requested.
  w.model->then(FakeModel::reply(reply)).then(FakeModel::answer("never asked"));
  Agent agent = w.start();
  // Stop is pressed while the second measurement runs.
  int measured = 0;
  w.on_event = [&](const AgentEvent& e) {
    // The second Measured event belongs to m2. Cancelling there lets m2 finish, while every later
    // call is answered without running.
    if (e.get<AgentEvent::Measured>() && ++measured == 2) w.cancel.cancel();
  };
  const TurnReport report = w.send(agent, "Check it.");
  EXPECT_EQ(report.end.label(), "cancelled");
  // The model was sent the request once, and the cancelled turn did not ask again.
  EXPECT_EQ(w.model->sends(), 1u);

  const std::string refused =
      "the input does not match the tool's schema: invalid type: string \"x\", expected a sequence";
  // The photo's centre patch reads as a neutral grey, sRGB 110 on each channel, at L 46.
  const std::string reading = "a: L 46 a 0 b 0, sRGB 110 110 110";
  // Events from the end of the model's reply onwards hold only the tools' own events.
  const auto finished = std::find(w.events.begin(), w.events.end(), "finished 1 tool_use");
  ASSERT_NE(finished, w.events.end());
  const std::vector<std::string> tool_events(finished + 1, w.events.end());
  // Both measurements read the turn's render: the photo did not change, so nothing is rendered.
  EXPECT_EQ(tool_events, (std::vector<std::string>{
                             "result apply_develop_settings failed: " + refused,
                             "tool measure: measuring a (0.50, 0.50)",
                             "measured images/0001.jpg 1",
                             "result measure ok: Measured " + reading,
                             "tool measure: measuring a (0.50, 0.50)",
                             "measured images/0001.jpg 1",
                             "result measure ok: Measured " + reading,
                         }));

  const auto r = results(agent);
  // Six calls give six results, the skipped and cancelled ones included.
  ASSERT_EQ(r.size(), 6u);
  const std::string duplicate = "Not run: identical to an earlier call in this response, which ran.";
  EXPECT_EQ(content(*r.at("x1")), std::vector<std::string>{refused});
  EXPECT_EQ(r.at("x1")->is_error, true);
  EXPECT_EQ(content(*r.at("x2")), std::vector<std::string>{duplicate});
  EXPECT_FALSE(r.at("x2")->is_error);
  for (const char* id : {"m1", "m2"}) {
    SCOPED_TRACE(id);
    const auto blocks = content(*r.at(id));
    // Three blocks: the readings, the close-up's label and its image.
    ASSERT_EQ(blocks.size(), 3u);  // no intro and no fresh render: the readings, one close-up
    EXPECT_TRUE(starts_with(blocks[0], "Colour readings on the 96x64 render")) << blocks[0];
    EXPECT_EQ(blocks[1], "Close-up 1, \"a\":");
  }
  EXPECT_EQ(content(*r.at("m3")), std::vector<std::string>{duplicate});
  EXPECT_FALSE(r.at("m3")->is_error);
  EXPECT_EQ(content(*r.at("a1")), std::vector<std::string>{"Not run: the photographer cancelled."});
  // The cancelled call is flagged as an error, unlike a repeat.
  EXPECT_EQ(r.at("a1")->is_error, true);
  // No develop write reached Lightroom: x1 failed its schema check and a1 was cancelled.
  EXPECT_TRUE(w.lr->writes().empty());
  // The results are logged in the calls' order before the turn ends.
  const auto lines = w.log(agent);
  EXPECT_EQ(lines.back(), "turn_end cancelled calls=1 ms=0");
  // The second-to-last log line lists the results in call order, with texts only for the errors
  // and the repeats.
  EXPECT_TRUE(starts_with(lines[lines.size() - 2], "message user: result x1 error: " + refused + ", result x2: " +
                                                       duplicate + ", result m1, result m2, result m3: " + duplicate +
                                                       ", result a1 error: Not run: the photographer cancelled."))
      << lines[lines.size() - 2];
}

// A measurement names the stored file of the render it read, also when the settings could not be
// read and the render seen by the model is an older one.
TEST(AgentTools, AMeasurementNamesTheRenderItRead) {
  // Each case changes the fake Lightroom when the tool starts. It then checks which render file
  // was measured, which render the model is left having seen, and the result's opening sentence.
  struct Case {
    std::string name;
    std::function<void(velmo::testing::FakeLightroom&)> before;  // just before the measurement
    std::string measured;                                       // its event: the render's file
    std::string seen;                                           // the render the model saw last
    // Absent when the readings open the result directly.
    std::optional<std::string> intro;
  };
  // Unchanged: the turn's render 0001 is read. Changed: a fresh 0002 is read and becomes the
  // model's view. Unreadable settings: 0002 is read but the model keeps 0001. No preview: 0001 is
  // read with a caveat.
  const std::vector<Case> cases{
      {"the photo as the model saw it", [](auto&) {}, "measured images/0001.jpg 1", "images/0001.jpg", std::nullopt},
      {"changed by hand", [](auto& lr) { lr.settings["Exposure2012"] = 0.3; }, "measured images/0002.jpg 1",
       "images/0002.jpg",
       "The photo changed since the latest render you were given (Exposure2012), so this measured a fresh render of it, "
       "attached below."},
      {"the settings cannot be read",
       [](auto& lr) { lr.fail("develop_get", bridge::BridgeError::plain("develop_get: Lightroom is busy")); },
       "measured images/0002.jpg 1", "images/0001.jpg", "Measured a fresh render of the photo, attached below."},
      {"no fresh render can be made",
       [](auto& lr) {
         lr.settings["Exposure2012"] = 0.3;
         // The setting changes but no preview can be made, so only the earlier render is left to
         // measure.
         lr.fail("preview", bridge::BridgeError::plain("preview: Lightroom is busy"));
       },
       "measured images/0001.jpg 1", "images/0001.jpg",
       "The photo may have changed since the latest render you were given, and no fresh render could be made "
       "without adding a step to the History (preview: Lightroom is busy); this measured the render you "
       "have."},
  };
  // Each case gets a fresh World, so renders number from 0001 every time.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    // The spot is given as a ["label", x, y] array rather than an object.
    w.model->then(FakeModel::tool_calls({FakeModel::call("m1", "measure", R"({"spots": [["a", 0.5, 0.5]]})")}))
        .then(FakeModel::answer("Done."));
    Agent agent = w.start();
    w.on_event = [&](const AgentEvent& e) {
      // Runs the case's change as soon as the measure tool starts, before it checks the photo.
      if (e.get<AgentEvent::ToolStarted>()) c.before(*w.lr);
    };
    w.send(agent, "Measure.");
    EXPECT_NE(std::find(w.events.begin(), w.events.end(), c.measured), w.events.end());
    const auto lines = w.log(agent);
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.measured), lines.end());
    // The model's last seen render is checked through the file the log stores for its image.
    EXPECT_EQ(log::image_files({agent.seen()->image}), std::vector<std::string>{c.seen});
    const auto blocks = content(*results(agent).at("m1"));
    if (c.intro) {
      EXPECT_TRUE(starts_with(blocks[0], *c.intro + "\nColour readings")) << blocks[0];
    } else {
      EXPECT_TRUE(starts_with(blocks[0], "Colour readings")) << blocks[0];
    }
  }
}

// A mask whose AI part finds nothing still stands when another part selects something. A step
// whose render looks unchanged leaves the agent with no trusted render.
TEST(AgentTools, MaskStepsThatStandAndAStepThatShowsNoChange) {
  World w;
  w.lr->ai_selects = [](const nlohmann::json&) { return false; };  // no subject in this photo
  // l1 pairs an AI subject with a linear gradient, and l2 is a gradient alone. otherwise() answers
  // every later request, including the second turn's.
  w.model
      ->then(FakeModel::tool_calls({
          FakeModel::call("l1", "local_adjustment",
                          R"({"description": "Subject", "action": "create", "components": [{"kind": "subject"},
                              {"kind": "linear", "x1": 0.5, "y1": 0, "x2": 0.5, "y2": 0.4}],
                              "adjustments": [{"name": "Exposure", "value": 0.3}]})"),
          FakeModel::call("l2", "local_adjustment",
                          R"({"description": "Sky", "action": "create", "components": [{"kind": "linear", "x1": 0.5,
                              "y1": 0, "x2": 0.5, "y2": 0.4}], "adjustments": [{"name": "Exposure", "value": -0.3}]})"),
          FakeModel::call("a1", "apply_develop_settings", R"({"description": "Warmer",
                              "adjustments": [{"name": "Temperature", "value": 5600}]})"),
      }))
      .otherwise(FakeModel::answer("Done."));
  Agent agent = w.start();
  // Lightroom has not redrawn the photo yet for the third step's renders.
  w.on_event = [&](const AgentEvent& e) {
    // With late redraws pending, the renders taken after the apply still show the photo as before.
    if (auto* s = e.get<AgentEvent::ToolStarted>(); s && s->name == "apply_develop_settings") w.lr->late_redraws = 4;
  };
  const TurnReport report = w.send(agent, "Go.");
  // All three steps stand: l1 keeps its gradient even though the subject part found nothing.
  EXPECT_EQ(report.steps, 3u);
  // Only the step with an AI part waits for Lightroom's AI selection.
  EXPECT_EQ(std::count(w.events.begin(), w.events.end(), "status: Lightroom is computing the AI selection"), 1);
  const auto first = std::find(w.events.begin(), w.events.end(), "status: Lightroom is computing the AI selection");
  ASSERT_NE(first, w.events.end());
  // The one wait belongs to the Subject mask, since the event just before it is that tool's start.
  EXPECT_TRUE(starts_with(*(first - 1), "tool local_adjustment: \"Subject\""));

  const auto r = results(agent);
  auto subject = content(*r.at("l1"));
  ASSERT_EQ(subject.size(), 2u);
  EXPECT_FALSE(r.at("l1")->is_error);
  const std::string notes =
      "\nLightroom found nothing for Subject 1; the rest of the mask was applied.\n"
      "Lightroom computed the AI selection in 1.5 s.";
  // The notes close l1's text: which part found nothing, then how long the AI selection took.
  EXPECT_EQ(subject[0].substr(subject[0].size() - notes.size()), notes) << subject[0];
  auto sky = content(*r.at("l2"));
  ASSERT_EQ(sky.size(), 2u);
  // Without an AI part, no timing note is written.
  EXPECT_EQ(sky[0].find("Lightroom computed"), std::string::npos);

  // The step whose render still looked as before: the sentence ends the text, the image is
  // attached, and the next turn renders the photo again rather than trusting that image.
  auto warmer = content(*r.at("a1"));
  ASSERT_EQ(warmer.size(), 2u);
  // The no-change sentence is the last line of the text, after a newline.
  EXPECT_EQ(warmer[0].substr(warmer[0].size() - kNoVisibleChange.size() - 1), "\n" + std::string(kNoVisibleChange));
  EXPECT_EQ(warmer[1], "[images/0004.jpg]");
  // After a render that showed no change, the agent keeps no seen render.
  EXPECT_FALSE(agent.seen());
  w.events.clear();
  w.send(agent, "And now?");
  // The second turn starts by rendering the photo again rather than trusting that image.
  EXPECT_EQ(w.events[1], "status: rendering the photo");
}

// A step that reached Lightroom while the undo journal could not record it: the model reads that it
// was applied, with its changes, and that Undo may not take it back; the photographer's line says
// so too, live and when the chat is opened again.
TEST(AgentTools, AStepTheJournalCouldNotSaveIsReportedAppliedWithAWarning) {
  World w;
  w.model
      ->then(FakeModel::tool_calls({FakeModel::call(
          "a1", "apply_develop_settings",
          R"({"description": "Brighter", "adjustments": [{"name": "Exposure", "value": 0.5}]})")}))
      .then(FakeModel::answer("Done."));
  Agent agent = w.start();
  // The writer fails the write named in the comment beside it, so the step reaches Lightroom while
  // its journal record does not.
  velmo::testing::FailingWriter writer({5});  // the first step's settings after it
  // Installed after start(), so only writes made during the turn go through the failing writer.
  agent.editor().journal().set_writer(writer);
  transcript::Transcript live;
  // Feeds the live transcript with every event, to compare it later with one rebuilt from the log.
  w.on_event = [&](const AgentEvent& e) { live.event(e); };
  EXPECT_EQ(w.send(agent, "Brighter.").end.label(), "answered");
  // The step was written once, so the journal failure does not keep it from Lightroom.
  ASSERT_EQ(w.lr->writes().size(), 1u);

  const auto r = results(agent);
  EXPECT_FALSE(r.at("a1")->is_error);
  const auto text = content(*r.at("a1"));
  ASSERT_EQ(text.size(), 2u);
  EXPECT_TRUE(starts_with(text[0], "Applied as the History step \"Velmo: Brighter\".\nChanged: Exposure 0.00 "))
      << text[0];
  // The warning names the file that could not be created inside the journal's own folder, together
  // with the system's error text.
  const std::string warning = "\nThe undo journal could not save this step (cannot create " +
                              agent.editor().journal().dir() + "/0001-after.json: No space left on device), so Undo "
                              "may not be able to take it back. Tell the photographer.\n";
  EXPECT_NE(text[0].find(warning), std::string::npos) << text[0];

  // The true flag on the tool line marks it as carrying the warning.
  const std::string line = "Applied Brighter (Exposure 0.00 \u2192 +0.50). Undo may not be able to take it back: the "
                           "step could not be saved.";
  using transcript::Item;
  EXPECT_NE(std::find(live.items.begin(), live.items.end(), Item{Item::ToolLine{line, true}}), live.items.end());
  // Rebuilding from the log entries and folder must give the same warned line as the live
  // transcript, as when the chat is opened again.
  const auto rebuilt = transcript::from_log(agent.log().entries(), agent.log().folder());
  EXPECT_NE(std::find(rebuilt.begin(), rebuilt.end(), Item{Item::ToolLine{line, true}}), rebuilt.end());
}

}  // namespace
}  // namespace velmo_core::agent::session
