// The chat's items: what each event of a running turn adds, the text that ends every kind of
// turn, a chat rebuilt from a written log, and chats rebuilt from the logs of real turns on the
// fake Lightroom with the scripted model, compared with what the same turns showed live.
//
// Index of this file:
// [SECTION] A running turn's events
// [SECTION] How a turn ends
// [SECTION] A chat rebuilt from a written log
// [SECTION] Chats rebuilt from the logs of real turns

#include "velmo_core/agent/transcript.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "base/text.h"
#include "testing/temp_dir.h"
#include "velmo_core/agent/session_test_support.h"

namespace velmo_core::agent::transcript {
namespace {

namespace fs = std::filesystem;
namespace types = anthropic::types;
using session::AgentEvent;
using session::TurnEnd;
using velmo::testing::FakeModel;

// An item as one short line.
std::string describe(const Item& item) {
  // Line is a visitor with one overload per alternative of Item::Kind. std::visit fails to compile
  // unless every alternative has an overload, so a new kind of item needs a new line here before
  // any test builds.
  struct Line {
    std::string operator()(const Item::Photographer& i) const { return "you: " + i.text; }
    std::string operator()(const Item::Assistant& i) const { return "velmo: " + i.text; }
    // The prefix comes only from ok; the text after it is the item's own text, which the expected
    // strings show already rewritten: "Name: step (…)" results come back as "Applied step (…)",
    // and failures gain "Not applied: " or "Not measured: ".
    std::string operator()(const Item::ToolLine& i) const { return (i.ok ? "tool ok: " : "tool failed: ") + i.text; }
    std::string operator()(const Item::Image& i) const {
      // Prints the size as "WxH", so an image whose log entry recorded no size reads "0x0", as
      // "After the undo 0x0" does below.
      return "image " + i.file + " " + i.label + " " + std::to_string(i.width) + "x" + std::to_string(i.height);
    }
    std::string operator()(const Item::Shown& i) const {
      // Every field shows: an empty caption leaves two spaces between the bars ("|  |"), a missing
      // file prints "-", and " | whole" is added only for the uncropped view. An expected string
      // therefore pins down all four fields at once.
      return "shown: " + i.text + " | " + i.caption + " | " + i.file.value_or("-") + (i.whole_image ? " | whole" : "");
    }
    std::string operator()(const Item::Measurements& i) const {
      // Reuses measure_line, so the line starts with "Your" when the photographer pointed and
      // "Measured" otherwise; a missing render prints "-".
      return measure_line(i.readings, i.pointed) + " | " + i.render.value_or("-");
    }
    std::string operator()(const Item::Notice& i) const { return "notice: " + i.text; }
    std::string operator()(const Item::End& i) const { return "end: " + i.text; }
  };
  // Dispatches on whichever alternative the item holds.
  return std::visit(Line{}, item.value);
}

// Keeps the items' order, so a single EXPECT_EQ compares whole chats and the gtest output shows
// which line differs.
std::vector<std::string> describe(const std::vector<Item>& items) {
  std::vector<std::string> out;
  for (const Item& item : items) out.push_back(describe(item));
  return out;
}

// Only the label and the closeup vary; lab and srgb are fixed so short_text is predictable.
// MeasureLine shows it gives "sky: L 52 a -4 b 10, sRGB 120 130 110", with -3.6 rounded to -4. The
// closeup does not reach short_text: `point` is built with an empty closeup, yet it matches the
// logged spot whose closeup is images/0002.jpg.
log::Measurement reading(std::string label, std::string closeup) {
  log::Measurement m;
  m.reading.label = std::move(label);
  m.reading.lab = {52.4, -3.6, 10.2};
  m.reading.srgb = {120, 130, 110};
  m.closeup = std::move(closeup);
  return m;
}

//-----------------------------------------------------------------------------------------------
// [SECTION] A running turn's events
//-----------------------------------------------------------------------------------------------

TEST(TranscriptEvents, SequencesOfEventsMakeTheirItems) {
  // One spot whose short text the expectations reuse; its closeup file never shows in the
  // Measurements line, which prints only the render.
  const std::vector<log::Measurement> spots{reading("sky", "images/0003.jpg")};
  const std::string sky = spots[0].reading.short_text();
  // The lambdas keep the case table short; call(n) starts model call n, which is where a later
  // Resending cuts back to.
  auto text = [](std::string t) { return AgentEvent{AgentEvent::TextDelta{std::move(t)}}; };
  auto call = [](std::uint32_t n) { return AgentEvent{AgentEvent::CallStarted{n}}; };
  auto result = [](std::string name, std::string t, bool ok) {
    return AgentEvent{AgentEvent::ToolResult{std::move(name), std::move(t), ok}};
  };
  // Each case runs its events on a fresh Transcript (call_start 0, text closed) and compares the
  // described items.
  struct Case {
    std::string name;
    std::vector<AgentEvent> events;
    std::vector<std::string> items;
  };
  // Text deltas join into one assistant item until something closes it. The first case shows that
  // StreamOpened, Status, ThinkingDelta, ToolStarted, ImagesDropped and CallFinished add no item
  // and leave the text open, so "Warmer " and "it is." become one item. A tool result, a notice or
  // a new CallStarted closes the text. Resending removes the items from call_start on: "Before."
  // and the failed measure come before call(2) and stay, "Half an " and its tool line go, and
  // "Whole." follows call(3).
  const std::vector<Case> cases{
      {"deltas join; events that add nothing keep the text open",
       {call(1), AgentEvent{AgentEvent::StreamOpened{1}}, text("Warmer "), AgentEvent{AgentEvent::Status{"x"}},
        AgentEvent{AgentEvent::ThinkingDelta{"hm"}}, AgentEvent{AgentEvent::ToolStarted{"measure", "m"}},
        AgentEvent{AgentEvent::ImagesDropped{"the cache has expired", 12}}, text("it is."),
        AgentEvent{AgentEvent::CallFinished{}}},
       {"velmo: Warmer it is."}},
      {"text after a tool line or a notice starts a new item",
       {call(1), text("Let me "), text("try."), result("apply_develop_settings", "Velmo: Warmer (Temperature 5200 \u2192 5600)", true),
        text("Better."), AgentEvent{AgentEvent::Notice{"Heads up."}}, text("Done.")},
       {"velmo: Let me try.", "tool ok: Applied Warmer (Temperature 5200 \u2192 5600)", "velmo: Better.",
        "notice: Heads up.", "velmo: Done."}},
      {"a new call starts a new item",
       {call(1), text("One."), call(2), text("Two.")},
       {"velmo: One.", "velmo: Two."}},
      {"a resend removes what the broken call added and nothing before it",
       {text("Before."), result("measure", "give at least one spot", false), call(2), text("Half an "),
        result("apply_develop_settings", "Velmo: x ()", true), AgentEvent{AgentEvent::Resending{"reset; resending"}},
        call(3), text("Whole.")},
       {"velmo: Before.", "tool failed: Not measured: give at least one spot", "velmo: Whole."}},
      {"tool results by tool",
       {result("measure", "Measured sky", true), result("measure", "no render", false),
        result("apply_develop_settings", "rejected: Exposure is out of range", false),
        result("local_adjustment", "Tarnell: Sky (Exposure 0.00 \u2192 -0.30)", true),
        result("crop", "showed the whole image", true),
        result("crop", "Velmo: crop 3:2 (Crop 6000x4000 px (3:2) \u2192 4800x3200 px (3:2))", true),
        result("propose_crop", "Shown to the photographer", true),
        result("crop", "failed: Lightroom is busy", false), result("nosuch", "there is no tool named", false),
        result("other", "no prefix", true)},
       {"tool failed: Not measured: no render", "tool failed: Not applied: rejected: Exposure is out of range",
        "tool ok: Applied Sky (Exposure 0.00 \u2192 -0.30)",
        "tool ok: Applied crop 3:2 (Crop 6000x4000 px (3:2) \u2192 4800x3200 px (3:2))",
        "tool failed: Not applied: failed: Lightroom is busy", "tool failed: Not applied: there is no tool named",
        "tool ok: Applied no prefix"}},
      {"images, proposals, measurements",
       {AgentEvent{AgentEvent::ImageStored{"images/0001.jpg", "With your message", nullptr, 96, 64}},
        AgentEvent{AgentEvent::ImageShown{"2400x1600 px (3:2)", "Tighter", "/s/crops/p1.jpg", false}},
        AgentEvent{AgentEvent::ImageShown{"6000x4000 px; the current crop outlined in cyan", "", std::nullopt, true}},
        AgentEvent{AgentEvent::Measured{spots, "images/0002.jpg", true}},
        AgentEvent{AgentEvent::Measured{spots, std::nullopt, false}}},
       {"image images/0001.jpg With your message 96x64", "shown: 2400x1600 px (3:2) | Tighter | /s/crops/p1.jpg",
        "shown: 6000x4000 px; the current crop outlined in cyan |  | - | whole", "Your " + sky + " | images/0002.jpg",
        "Measured " + sky + " | -"}},
  };
  // In the tool-result case, successful measure, whole-image crop and propose_crop results add no
  // line, because their own events show them. Failures read "Not measured: " for measure and "Not
  // applied: " for every other tool. Successes read "Applied " followed by the text with any
  // leading "Name: " removed; text without such a prefix is kept as it is ("Applied no prefix").
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Transcript t;
    for (const AgentEvent& e : c.events) t.event(e);
    EXPECT_EQ(describe(t.items), c.items);
  }

  // The photographer's message closes the text; a resend whose call start lies past the items
  // (they were replaced meanwhile) removes nothing.
  Transcript t;
  // Text into an empty transcript opens an assistant item.
  t.event(text("Earlier."));
  // push closes the text, so "Later." starts a third item instead of joining "Earlier.".
  t.push(Item{Item::Photographer{"Again."}});
  t.event(text("Later."));
  // call_start lies beyond the three items, so Resending has to leave all of them in place rather
  // than erase past the end.
  t.call_start = 7;
  t.event(AgentEvent{AgentEvent::Resending{"x"}});
  EXPECT_EQ(describe(t.items), (std::vector<std::string>{"velmo: Earlier.", "you: Again.", "velmo: Later."}));
  // Resending leaves the text closed, so whatever text comes next starts a fresh item.
  EXPECT_TRUE(t.text_closed);
}

//-----------------------------------------------------------------------------------------------
// [SECTION] How a turn ends
//-----------------------------------------------------------------------------------------------

TEST(TranscriptEnd, TheTextOfEveryTurnEnd) {
  // Answered gives no text, which is why Live pushes no End item for it. A refusal uses its
  // explanation when there is one and a fixed sentence when there is none, and running out of
  // credits appends the plan link. Failures whose text looks technical (an HTTP status in any
  // case, overloaded_error, a broken response, a connection error, an unexpected or missing
  // response, an unreachable server) become one generic sentence. Any other failure text follows
  // "Stopped: " as it is, so an empty one gives just "Stopped: ".
  const std::vector<std::pair<TurnEnd, std::optional<std::string>>> cases{
      {{TurnEnd::Answered{}}, std::nullopt},
      {{TurnEnd::CallCap{}}, "Stopped here: one message can take only so many steps. Send another to go on."},
      {{TurnEnd::Cancelled{}}, "Stopped."},
      {{TurnEnd::Refused{"cyber", "It asked for something harmful."}},
       "Velmo can\u2019t help with that: It asked for something harmful."},
      {{TurnEnd::Refused{"cyber", std::nullopt}}, "Velmo can\u2019t help with that one."},
      {{TurnEnd::Truncated{"max_tokens"}}, "The answer was cut off before it finished. Try again, or ask for less at once."},
      {{TurnEnd::OutOfCredits{{-5, "https://velmo.app/pricing", {}}}},
       "Stopped: you\u2019re out of credits. Choose a plan or upgrade at https://velmo.app/pricing"},
      // Failures: technical ones by their text, in any case; the others as they are.
      {TurnEnd::failed("HTTP 503 overloaded_error: busy"), "Stopped: something went wrong."},
      {TurnEnd::failed("http 500 api_error: oops"), "Stopped: something went wrong."},
      {TurnEnd::failed("overloaded_error (Mid-Stream): busy"), "Stopped: something went wrong."},
      {TurnEnd::failed("The response broke off: stream reset"), "Stopped: something went wrong."},
      {TurnEnd::failed("Connection error: reset by peer"), "Stopped: something went wrong."},
      {TurnEnd::failed("an unexpected response from the server"), "Stopped: something went wrong."},
      {TurnEnd::failed("No response from the service in 60 s"), "Stopped: something went wrong."},
      {TurnEnd::failed("the Velmo server could not be reached"), "Stopped: something went wrong."},
      {TurnEnd::failed("could not write the log: Is a directory (os error 21)"),
       "Stopped: could not write the log: Is a directory (os error 21)"},
      {TurnEnd::failed("HTTPS is required"), "Stopped: HTTPS is required"},
      {TurnEnd::failed(""), "Stopped: "},
  };
  // label() names the failing TurnEnd in the gtest output.
  for (const auto& [end, text] : cases) EXPECT_EQ(end_text(end), text) << end.label();
}

// Pointed readings start with "Your", others with "Measured"; both are the readings' short texts
// joined with "; ".
TEST(TranscriptEnd, MeasureLine) {
  const std::vector<log::Measurement> spots{reading("sky", "a"), reading("grass", "b")};
  const std::string joined = spots[0].reading.short_text() + "; " + spots[1].reading.short_text();
  EXPECT_EQ(spots[0].reading.short_text(), "sky: L 52 a -4 b 10, sRGB 120 130 110");
  EXPECT_EQ(measure_line(spots, true), "Your " + joined);
  EXPECT_EQ(measure_line(spots, false), "Measured " + joined);
}

//-----------------------------------------------------------------------------------------------
// [SECTION] A chat rebuilt from a written log
//-----------------------------------------------------------------------------------------------

std::vector<log::Entry> read_log(const std::vector<std::string>& lines) {
  // Each line goes through Entry::from_json. A line that fails to parse records a failure with its
  // error and is skipped, so the later size check catches the drop.
  std::vector<log::Entry> out;
  for (const std::string& line : lines) {
    auto entry = log::Entry::from_json(line);
    EXPECT_TRUE(entry) << line << ": " << (entry ? "" : entry.error());
    if (entry) out.push_back(std::move(*entry));
  }
  return out;
}

// turn_start true marks the photographer's message that opens a turn; the tool results go back
// with false.
std::string user(bool start, const std::string& content) {
  return R"({"kind":"message","role":"user","turn_start":)" + std::string(start ? "true" : "false") +
         R"(,"content":)" + content + "}";
}
std::string assistant(const std::string& content) {
  return R"({"kind":"message","role":"assistant","turn_start":false,"content":)" + content + "}";
}
// The outcome is written as a TurnEnd label such as "refused" or "failed (…)"; from_log turns
// those labels back into end text.
std::string turn_end(const std::string& outcome) {
  return R"({"kind":"turn_end","outcome":")" + outcome + R"(","calls":1,"elapsed_ms":0,"cost":0})";
}
// A logged spot with the same label, lab and srgb as reading("point 1", …), so its short text
// equals `point`.
const std::string kSpot =
    R"({"reading":{"label":"point 1","x":0.5,"y":0.5,"patch":8,"lab":[52.4,-3.6,10.2],"srgb":[120,130,110],)"
    R"("lightroom":[40,42,38],"spread":0,"clipped":0,"gamut_edge":0},"closeup":"images/0002.jpg"})";

TEST(TranscriptFromLog, AWrittenLogRebuildsItsItems) {
  // The folder holds crops/p1.jpg, the file the rebuilt proposal is expected to point to; the last
  // check deletes it.
  velmo::testing::TempDir dir{"transcript"};
  fs::create_directories(dir.path() + "/crops");
  std::ofstream(dir.path() + "/crops/p1.jpg") << "jpeg";

  // A measured entry with pointed true is logged before its message and shown after it, behind the
  // message's image. Note, call and discarded entries make no items, so "never shown" stays
  // hidden. Of the message's images, only the one noted "with your message" shows, with its note
  // capitalised as the label. The message text is what follows the last "The photographer says:\n"
  // in the last text block, trimmed, so "not this one" is dropped. The whitespace-only assistant
  // block adds nothing.
  const auto entries = read_log({
      R"({"kind":"session","version":1,"started":"2025-01-14T09:30:12Z","model":"","photo":{"photoId":42,"uuid":"U","fileName":"a.jpg","fileFormat":"JPEG","dimensions":null,"croppedDimensions":null,"isVirtualCopy":false,"availableForEditing":true}})",
      // The photographer's points are logged before their message and shown after it.
      R"({"kind":"measured","render":"images/0001.jpg","spots":[)" + kSpot + R"(],"pointed":true})",
      R"({"kind":"note","text":"a note for the model"})",
      user(true,
           R"([{"type":"image_ref","file":"images/0001.jpg","width":96,"height":64,"note":"with your message","media_type":"image/jpeg"},)"
           R"({"type":"image_ref","file":"images/0009.jpg","width":9,"height":9,"note":"sent again","media_type":"image/jpeg"},)"
           R"({"type":"text","text":"The photographer says:\nnot this one"},)"
           R"({"type":"text","text":"Photo: a.jpg\n\nThe photographer says:\nquoted The photographer says:\n  Warmer, please. \n"}])"),
      assistant(R"([{"type":"text","text":"  "},{"type":"text","text":"On it."},)"
                R"({"type":"tool_use","id":"a1","name":"apply_develop_settings","input":{}},)"
                R"({"type":"tool_use","id":"a2","name":"apply_develop_settings","input":{}},)"
                R"({"type":"tool_use","id":"m1","name":"measure","input":{}},)"
                R"({"type":"tool_use","id":"m2","name":"measure","input":{}},)"
                R"({"type":"tool_use","id":"p1","name":"propose_crop","input":{"reason":"Tighter"}},)"
                R"({"type":"tool_use","id":"p2","name":"crop","input":{"reason":7}},)"
                R"({"type":"tool_use","id":"f1","name":"crop","input":{"action":"full_image"}},)"
                R"({"type":"tool_use","id":"f2","name":"crop","input":{"action":"full_image"}},)"
                R"({"type":"tool_use","id":"c1","name":"crop","input":{"action":"apply"}},)"
                R"({"type":"tool_use","id":"l1","name":"local_adjustment","input":{}},)"
                R"({"type":"tool_use","id":"l2","name":"local_adjustment","input":{}}])"),
      R"({"kind":"shown","text":"While computing this mask, Lightroom also updated other AI results."})",
      user(false,
           R"([{"type":"tool_result","tool_use_id":"a1","content":[{"type":"text","text":"Applied as the History step \"Velmo: warmer\".\nChanged: Temperature 5200 \u2192 5600; Tint 0 \u2192 4.\n\nThe photo now (render below):"},)"
           R"({"type":"image_ref","file":"images/0003.jpg","width":96,"height":64,"note":"after an apply","media_type":"image/jpeg"}]},)"
           R"({"type":"tool_result","tool_use_id":"a2","content":"Not run: identical to an earlier call in this response, which ran."},)"
           R"({"type":"tool_result","tool_use_id":"m1","content":"Nothing was measured: give at least one spot.","is_error":true},)"
           R"({"type":"tool_result","tool_use_id":"m2","content":[{"type":"text","text":"Colour readings"}]},)"
           R"({"type":"tool_result","tool_use_id":"p1","content":"Shown to the photographer as a proposal, not applied: 2400x1600 px (3:2), left 0.000. They can see it drawn on the photo."},)"
           R"({"type":"tool_result","tool_use_id":"p2","content":"Shown: no end"},)"
           R"({"type":"tool_result","tool_use_id":"f1","content":[{"type":"text","text":"The whole image, uncropped (6000x4000 px, 3:2), below."},{"type":"image_ref","file":"images/0004.jpg","width":96,"height":64,"note":"x","media_type":"image/jpeg"}]},)"
           R"({"type":"tool_result","tool_use_id":"f2","content":"nothing to read"},)"
           R"({"type":"tool_result","tool_use_id":"c1","content":"Cropped: 4800x3200 px.\nApplied as the History step \"Tarnell: crop 3:2 (tight)\".\nChanged: Crop 6000x4000 px \u2192 4800x3200 px."},)"
           R"({"type":"tool_result","tool_use_id":"l1","content":"Nothing was applied: Lightroom found nothing\nfor sky.\nThe step was undone.\nTell the photographer.","is_error":true},)"
           R"({"type":"tool_result","tool_use_id":"l2","content":"Applied as the History step \"Velmo: sky\"\nno changes line"},)"
           R"({"type":"tool_result","tool_use_id":"zz","content":"an id no call had","is_error":true},)"
           R"({"type":"tool_result","tool_use_id":"zz2"}])"),
      R"({"kind":"call","n":1,"model":"m","usage":{"input_tokens":1,"output_tokens":1},"stop_reason":"end_turn","elapsed_ms":0,"first_text_ms":null,"request_id":null,"cost":null})",
      R"({"kind":"discarded","reason":"refusal","partial_text":"never shown"})",
      turn_end("answered"),
      R"({"kind":"shown","text":"After the undo","image":"images/0005.jpg"})",
      R"({"kind":"measured","spots":[)" + kSpot + R"(],"pointed":false})",
      // A message without the marker makes no item of its own.
      user(true, R"([{"type":"text","text":"no marker here"}])"),
      turn_end("refused"),
      turn_end("out of credits"),
      turn_end("failed ()"),
      turn_end("failed (HTTP 503 overloaded_error: busy)"),
      turn_end("truncated (max_tokens)"),
      turn_end("call cap"),
      turn_end("cancelled"),
      turn_end("something new"),
      turn_end("failed (unclosed"),
      // Points that no later message takes up are dropped.
      R"({"kind":"measured","spots":[)" + kSpot + R"(],"pointed":true})",
  });
  // Results are matched to calls by tool_use_id. a1 becomes "Applied warmer (…, …)": the step name
  // loses its prefix, the changes are joined with ", ", and its image is labelled After "warmer".
  // a2 ("Not run") and the successful m2 add nothing. A result without a changes line, or without
  // any content (zz2), reads "Applied an edit". An error result keeps at most its first three
  // lines, joined with spaces.
  ASSERT_EQ(entries.size(), 23u);
  // The closeup is left empty because short_text does not print it.
  const std::string point = reading("point 1", "").reading.short_text();

  // p1 takes its text from after "not applied: " and its caption from the reason; p2's non-string
  // reason gives an empty caption. f1 rebuilds the whole-image text from the size in its result,
  // and unreadable f2 still shows as the whole image with empty text. After the turn, a shown
  // entry with an image becomes an Image of size 0x0, and an unpointed measurement shows at once.
  // The message without the marker adds nothing. Refusals lose their explanation and credits lose
  // the link; labels that are unknown or malformed show verbatim. The trailing pointed measurement
  // has no message and is dropped.
  EXPECT_EQ(describe(from_log(entries, dir.path())),
            (std::vector<std::string>{
                "you: Warmer, please.",
                "image images/0001.jpg With your message 96x64",
                "Your " + point + " | images/0001.jpg",
                "velmo: On it.",
                "notice: While computing this mask, Lightroom also updated other AI results.",
                "tool ok: Applied warmer (Temperature 5200 \u2192 5600, Tint 0 \u2192 4)",
                "image images/0003.jpg After \"warmer\" 96x64",
                "tool failed: Not measured: give at least one spot",
                "shown: 2400x1600 px (3:2), left 0.000 | Tighter | " + dir.path() + "/crops/p1.jpg",
                "shown: no end |  | -",
                "shown: 6000x4000 px; the current crop outlined in cyan |  | - | whole",
                "shown:  |  | - | whole",
                "tool ok: Applied crop 3:2 (tight) (Crop 6000x4000 px \u2192 4800x3200 px)",
                "tool failed: Not applied: Nothing was applied: Lightroom found nothing for sky. The step was undone.",
                "tool ok: Applied an edit",
                "tool failed: Not applied: an id no call had",
                "tool ok: Applied an edit",
                "image images/0005.jpg After the undo 0x0",
                "Measured " + point + " | -",
                "end: Velmo can\u2019t help with that one.",
                "end: Stopped: you\u2019re out of credits.",
                "end: Stopped: ",
                "end: Stopped: something went wrong.",
                "end: The answer was cut off before it finished. Try again, or ask for less at once.",
                "end: Stopped here: one message can take only so many steps. Send another to go on.",
                "end: Stopped.",
                "end: something new",
                "end: failed (unclosed",
            }));

  // Without a folder, or once the overlay was deleted, a proposal comes back without its file.
  const auto without = from_log(entries, std::nullopt);
  // Removing the overlay after `without` was built leaves `without` unchanged; only `deleted` sees
  // the missing file.
  fs::remove(dir.path() + "/crops/p1.jpg");
  const auto deleted = from_log(entries, dir.path());
  // Both rebuilds keep all 28 items; index 8 is the proposal, which keeps its text and caption and
  // prints "-" for its file.
  for (const auto* items : {&without, &deleted}) {
    ASSERT_EQ(items->size(), 28u);
    EXPECT_EQ(describe((*items)[8]), "shown: 2400x1600 px (3:2), left 0.000 | Tighter | -");
  }
}

// A turn that the program's end cut off has no turn-end entry: it ends where the next message
// begins, or where the log ends, with a line that says so.
TEST(TranscriptFromLog, ATurnCutOffWhenVelmoClosedSaysSo) {
  // `says` is the marker prefix, left unclosed so each message can append its own text and close
  // the JSON.
  const std::string says = R"([{"type":"text","text":"The photographer says:\n)";
  const auto entries = read_log({
      user(true, says + R"(First"}])"),
      assistant(R"([{"type":"text","text":"Half an answer"}])"),
      // the next message's points, measured before it is logged
      R"({"kind":"measured","render":"images/0001.jpg","spots":[)" + kSpot + R"(],"pointed":true})",
      user(true, says + R"(Second"}])"),
      turn_end("answered"),
      user(true, says + R"(Third"}])"),
      R"({"kind":"shown","text":"A notice of the third turn."})",
  });
  // This line appears twice in the expected chat: after "Half an answer", because "First" has no
  // turn end when "Second" begins, and at the end of the log, after the third turn's notice.
  const std::string cut = "end: Stopped: Velmo closed before this answer finished.";
  // The measured entry before "Second" belongs to that message, so it shows after "you: Second"
  // and not inside the cut-off first turn.
  const std::string point = reading("point 1", "").reading.short_text();
  EXPECT_EQ(describe(from_log(entries, std::nullopt)),
            (std::vector<std::string>{"you: First", "velmo: Half an answer", cut, "you: Second",
                                      "Your " + point + " | images/0001.jpg", "you: Third",
                                      "notice: A notice of the third turn.", cut}));
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Chats rebuilt from the logs of real turns
//-----------------------------------------------------------------------------------------------

// The chat as the window keeps it while the turns run: the photographer's message, the turn's
// events, and the text that ends the turn.
struct Live {
  // Both references must outlive Live; send installs an on_event lambda that captures this.
  session::World& world;
  session::Agent& agent;
  Transcript transcript;

  // The order copies the window: the photographer's item first, then the turn's events, then the
  // end text when end_text gives one. Pushing first also closes any open text.
  TurnEnd send(const std::string& message, const std::optional<session::Points>& points = std::nullopt) {
    transcript.push(Item{Item::Photographer{message}});
    world.on_event = [this](const AgentEvent& e) { transcript.event(e); };
    TurnEnd end = world.send(agent, message, points).end;
    if (auto text = end_text(end)) transcript.push(Item{Item::End{*text}});
    return end;
  }
  // The chat rebuilt from the log as it stands on disk.
  std::vector<Item> rebuilt() const {
    // Reopens the log from the agent's folder, so the rebuilt chat reflects what reached disk and
    // not the agent's memory.
    auto log = log::SessionLog::open(agent.log().folder());
    EXPECT_TRUE(log);
    return from_log(log->entries(), agent.log().folder());
  }
};

// Builds a scripted reply with any content blocks and stop reason, for a response that mixes text
// with tool calls or a refusal that carries stop_details.
FakeModel::Message reply(std::vector<types::ContentBlock> content, types::StopReason stop) {
  FakeModel::Message m;
  m.model = "fake-model";
  m.content = std::move(content);
  m.stop_reason = stop;
  return m;
}
types::ContentBlock text_block(std::string t) { return types::TextBlock{std::move(t), std::nullopt, {}}; }

// One Exposure change described as "Brighter".
constexpr const char* kBrighter = R"({"description": "Brighter", "adjustments": [{"name": "Exposure", "value": 0.5}]})";
// Two spots, labelled left and right, at a quarter and three quarters of the width.
constexpr const char* kTwoSpots =
    R"({"spots": [{"label": "left", "x": 0.25, "y": 0.5}, {"label": "right", "x": 0.75, "y": 0.5}]})";
// A crop proposal over the top-left quarter, with reason "Tighter".
constexpr const char* kProposal = R"({"left": 0, "top": 0, "right": 0.5, "bottom": 0.5, "reason": "Tighter"})";

// The script runs in order across the turns. The first response calls seven tools, including a
// duplicate apply and an unknown tool, and is followed by "Done.". After that come an answer, a
// truncation, a broken stream that is resent and then answered "Fine.", a failed request and a
// refusal. otherwise keeps calling the unknown tool, so the last turn reaches the call cap.
TEST(TranscriptFromLog, RealTurnsRebuildAsTheyWereShown) {
  session::World w;
  const auto nosuch = FakeModel::tool_calls({FakeModel::call("t1", "nosuch", nlohmann::json::object())});
  w.model
      ->then(FakeModel::tool_calls({FakeModel::call("m1", "measure", kTwoSpots),
                                    FakeModel::call("a1", "apply_develop_settings", kBrighter),
                                    FakeModel::call("a2", "apply_develop_settings", kBrighter),
                                    FakeModel::call("p1", "propose_crop", kProposal),
                                    FakeModel::call("f1", "crop", R"({"action": "full_image"})"),
                                    FakeModel::call("c1", "crop",
                                                    R"({"action": "apply", "left": 0.1, "top": 0.1, "right": 0.9, "bottom": 0.9})"),
                                    FakeModel::call("x1", "nosuch", nlohmann::json::object())},
                                   "Let me look."))
      .then(FakeModel::answer("Done."))
      .then(FakeModel::answer("That point is grey."))
      .then(FakeModel::truncated("Half"))
      .then(FakeModel::broken("stream reset", "Hal"))
      .then(FakeModel::answer("Fine."))
      .then(FakeModel::request_failed("HTTP 503 overloaded_error: busy"))
      .then(FakeModel::refusal("No."))
      .otherwise(nosuch);
  session::Agent agent = w.start();
  Live live{w, agent, {}};

  EXPECT_EQ(live.send("Brighter, please.").label(), "answered");
  // The first turn's render is the image the second message's point is placed on.
  const std::string render = agent.last_render_file().value();
  // One point at (0.3, 0.4), which makes the second turn log a pointed measurement.
  EXPECT_EQ(live.send("What is this?", session::Points{render, {{0.3, 0.4}}}).label(), "answered");
  EXPECT_EQ(live.send("More.").label(), "truncated (max_tokens)");
  EXPECT_EQ(live.send("Again.").label(), "answered");
  EXPECT_EQ(live.send("Once more.").label(), "failed (HTTP 503 overloaded_error: busy)");
  EXPECT_EQ(live.send("Why not?").label(), "refused");
  EXPECT_EQ(live.send("Go on.").label(), "call cap");

  // Every kind of turn end, the tools' lines, images, a proposal, the whole image and both kinds
  // of measurement come back as the turns showed them.
  const auto shown = describe(live.transcript.items);
  // A count check, so a change that drops or merges items fails here even when the rebuilt chat
  // changes in the same way.
  EXPECT_EQ(shown.size(), 33u);
  // Here the rebuilt chat must match the live one line for line, including the cut-back of the
  // resent call.
  EXPECT_EQ(describe(live.rebuilt()), shown);
}

// Some items differ between live and rebuilt because the log keeps different details; each
// expected list below spells them out.
TEST(TranscriptFromLog, RealTurnsRebuildWithTheDifferencesOfTheLog) {
  session::World w;
  const std::string extra = w.data.path() + "/overlays";
  // The live proposal's overlay goes to this extra folder, while the rebuilt one is looked for in
  // the session folder's crops/, so the two file paths differ.
  w.config.overlay_folder = extra;
  // Lightroom recomputes the Lens Blur when it computes the sky: a notice, logged as it happens.
  w.lr->settings["LensBlur"] = {{"Active", true}, {"Amount", 10}};
  auto* lr = w.lr.get();
  // Once update_ai has been called, each read reports Amount 50 instead of 10; the change after
  // the sky mask produces the notice.
  w.lr->on_read = [lr](nlohmann::json& s, int) {
    if (lr->count("update_ai") > 0) s["LensBlur"]["Amount"] = 50;
  };
  // One response holds text, five tool calls and more text. Live, both texts stream into one item
  // before the tools run, but the log keeps them as two blocks, which rebuild as two items.
  w.model
      ->then(FakeModel::reply(reply(
          {text_block("Looking."), FakeModel::call("a1", "apply_develop_settings", kBrighter),
           FakeModel::call("m1", "measure", kTwoSpots),
           FakeModel::call("l1", "local_adjustment",
                           R"({"description": "Darker sky", "action": "create", "components": [{"kind": "sky"}],
                              "adjustments": [{"name": "Exposure", "value": -0.3}]})"),
           FakeModel::call("x1", "apply_develop_settings",
                           R"({"description": "Odd", "adjustments": [{"name": "Nonsense", "value": 1}, {"name": "Exposure", "value": 9}]})"),
           FakeModel::call("p1", "propose_crop", kProposal), text_block(" More soon.")},
          types::StopReason::ToolUse)))
      .then(FakeModel::answer("Done."));
  // The refusal carries a category and an explanation, which the live end text shows and the
  // rebuilt one does not.
  anthropic::types::StopDetails details;
  details.category = "cyber";
  details.explanation = "It asked for something harmful.";
  auto refused = reply({text_block("No.")}, types::StopReason::Refusal);
  refused.stop_details = details;
  // The credits end's link appears only live; the rebuilt end stops after "out of credits.".
  w.model->then(FakeModel::reply(refused)).then(FakeModel::out_of_credits({-5, "https://velmo.app/pricing", {}}));
  session::Agent agent = w.start();
  Live live{w, agent, {}};
  live.send("Everything.");
  live.send("And this?");
  live.send("Hello?");

  const std::string proposal =
      "shown: 3000x2000 px (3:2), left 0.000 top 0.000 right 0.500 bottom 0.500 of the render; compared with the "
      "crop before, it cuts away 50 % of the width on the right and 50 % of the height at the bottom; in "
      "Lightroom's Crop: left 0.0000 top 0.0000 right 0.5000 bottom 0.5000 angle 0.00 | Tighter | ";
  const std::string measured =
      "Measured left: L 54 a 0 b 0, sRGB 130 130 130; right: L 54 a 0 b 0, sRGB 130 130 130 | images/0002.jpg";
  const std::string notice =
      "notice: While computing this mask, Lightroom also updated other AI results on the photo: Lens Blur was "
      "recomputed.";
  // The extra folder is expected to hold exactly the one overlay, whose path the live proposal
  // must show.
  std::vector<std::string> extra_files;
  for (const auto& f : fs::directory_iterator(extra)) extra_files.push_back(f.path().string());
  ASSERT_EQ(extra_files.size(), 1u);

  // Live, the measurement and the notice come in the order the tools ran, between the apply and
  // the local adjustment, and the failed apply shows its event's one-line text.
  EXPECT_EQ(describe(live.transcript.items),
            (std::vector<std::string>{
                "you: Everything.",
                "image images/0001.jpg With your message 96x64",
                "velmo: Looking. More soon.",  // one call's text, streamed into one item
                "tool ok: Applied Brighter (Exposure 0.00 \u2192 +0.50)",
                "image images/0002.jpg After \"Brighter\" 96x64",
                measured,
                notice,
                "tool ok: Applied Darker sky (Mask none \u2192 Sky 1, Exposure 0.00 \u2192 -0.30)",
                "image images/0005.jpg After \"Darker sky\" 96x64",
                // the failed tool's event text
                "tool failed: Not applied: rejected: Nonsense: not an adjustment you can change; Exposure: 9 is "
                "outside the allowed range -5.00 to 5.00",
                proposal + extra_files[0],  // the overlay in the extra folder
                "velmo: Done.",
                "you: And this?",
                "velmo: No.",
                "end: Velmo can\u2019t help with that: It asked for something harmful.",
                "you: Hello?",
                "end: Stopped: you\u2019re out of credits. Choose a plan or upgrade at https://velmo.app/pricing",
            }));
  // In the rebuild, the measured and notice entries come before all the tool results, because they
  // were logged while the tools ran and the results were logged after them all.
  EXPECT_EQ(describe(live.rebuilt()),
            (std::vector<std::string>{
                "you: Everything.",
                "image images/0001.jpg With your message 96x64",
                // the two text blocks that a tool call split
                "velmo: Looking.",
                "velmo:  More soon.",
                // the measurement and the notice, logged while the tools ran, before all their results
                measured,
                notice,
                "tool ok: Applied Brighter (Exposure 0.00 \u2192 +0.50)",
                "image images/0002.jpg After \"Brighter\" 96x64",
                "tool ok: Applied Darker sky (Mask none \u2192 Sky 1, Exposure 0.00 \u2192 -0.30)",
                "image images/0005.jpg After \"Darker sky\" 96x64",
                // the first three lines of the failed tool's result
                "tool failed: Not applied: Nothing was applied; the batch was rejected: - Nonsense: not an adjustment "
                "you can change - Exposure: 9 is outside the allowed range -5.00 to 5.00",
                // the overlay in the session's own folder
                proposal + agent.log().folder() + "/crops/p1.jpg",
                "velmo: Done.",
                "you: And this?",
                "velmo: No.",
                // a refusal without its explanation, running out of credits without the link
                "end: Velmo can\u2019t help with that one.",
                "you: Hello?",
                "end: Stopped: you\u2019re out of credits.",
            }));
}

}  // namespace
}  // namespace velmo_core::agent::transcript
