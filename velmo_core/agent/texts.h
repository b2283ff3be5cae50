// The texts that the agent writes into the session log and that the transcript reads back from it
// when a chat is reopened: one place for both sides, so that writer and reader cannot drift.
#pragma once

#include <string>
#include <string_view>

namespace velmo_core::agent::texts {

//-----------------------------------------------------------------------------------------------
// [SECTION] The photographer's message
//-----------------------------------------------------------------------------------------------
// The line after which the photographer's own words stand in the message's text.
inline constexpr std::string_view kPhotographerSays = "The photographer says:\n";
// The note of the render stored with a message, and its label in the chat.
inline constexpr std::string_view kWithYourMessageNote = "with your message";
inline constexpr std::string_view kWithYourMessageLabel = "With your message";

//-----------------------------------------------------------------------------------------------
// [SECTION] Tool results
//-----------------------------------------------------------------------------------------------
// The answer to a repeat of an earlier call of the same reply; the reader looks for its start.
inline constexpr std::string_view kDuplicate =
    "Not run: identical to an earlier call in this response, which ran.";
inline constexpr std::string_view kDuplicateStart = "Not run: identical";
// The head of a failed measurement.
inline constexpr std::string_view kNothingMeasured = "Nothing was measured: ";
// The report of an applied step: its first line is kAppliedAs, the step's name in double quotes
// and a full stop; the next begins with kChanged.
inline constexpr std::string_view kAppliedAs = "Applied as the History step";
inline constexpr std::string_view kChanged = "Changed: ";
// The line of the report that names the step.
inline std::string applied_as(std::string_view step) {
  return std::string(kAppliedAs) + " \"" + std::string(step) + "\".";
}
// A step that is in Lightroom although the undo journal could not record it: the report's line
// begins with kNotSaved (the reader looks for it), and the chat's tool line ends with kUndoMayNot.
inline constexpr std::string_view kNotSaved = "The undo journal could not save this step (";
inline std::string not_saved(std::string_view why) {
  return std::string(kNotSaved) + std::string(why) +
         "), so Undo may not be able to take it back. Tell the photographer.";
}
inline constexpr std::string_view kUndoMayNot = ". Undo may not be able to take it back: the step could not be saved.";
// The label of the render after a step: "After " and the step's name in double quotes.
inline constexpr std::string_view kAfter = "After ";
inline std::string after_label(std::string_view step) { return std::string(kAfter) + "\"" + std::string(step) + "\""; }
// A crop proposal: kProposalShown, the description, kTheyCanSee. The reader takes the text
// between the first ": " and the next kTheyCan.
inline constexpr std::string_view kProposalShown = "Shown to the photographer as a proposal, not applied: ";
inline constexpr std::string_view kTheyCanSee = ". They can see it drawn on the photo";
inline constexpr std::string_view kTheyCan = kTheyCanSee.substr(0, 10);
static_assert(kTheyCan == ". They can");
// The whole-image view: "The whole image, uncropped (" + "{W}x{H} px" + ", " + ...; the reader
// takes the picture's size after kUncropped.
inline constexpr std::string_view kWholeImage = "The whole image, uncropped (";
inline constexpr std::string_view kUncropped = kWholeImage.substr(17);
static_assert(kUncropped == "uncropped (");
inline constexpr std::string_view kCropOutlined = "; the current crop outlined in cyan";

//-----------------------------------------------------------------------------------------------
// [SECTION] How a turn ended (TurnEnd::label)
//-----------------------------------------------------------------------------------------------
inline constexpr std::string_view kAnswered = "answered";
inline constexpr std::string_view kCallCap = "call cap";
inline constexpr std::string_view kCancelled = "cancelled";
inline constexpr std::string_view kRefused = "refused";
inline constexpr std::string_view kTruncatedOpen = "truncated (";
inline constexpr std::string_view kFailedOpen = "failed (";
inline constexpr std::string_view kOutOfCredits = "out of credits";

//-----------------------------------------------------------------------------------------------
// [SECTION] Files
//-----------------------------------------------------------------------------------------------
// The crop overlay of a tool call in the session folder: "crops/" + the call's id with every
// character dropped that is not an ASCII letter, digit, "-" or "_" + ".jpg".
inline std::string crop_overlay_file(std::string_view call_id) {
  std::string name = "crops/";
  for (char c : call_id)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
      name += c;
  return name + ".jpg";
}

}  // namespace velmo_core::agent::texts
