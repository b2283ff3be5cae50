// The chat's items: fed by a running turn's events, and rebuilt from a session log by reading back
// the texts that the agent wrote into it (texts.h holds them for both sides).
#include "velmo_core/agent/transcript.h"

#include <array>
#include <filesystem>
#include <map>
#include <utility>

#include "base/text.h"
#include "velmo_core/agent/texts.h"
#include "velmo_core/agent/tools.h"
#include "velmo_core/editor.h"

namespace velmo_core::agent::transcript {

namespace types = anthropic::types;
using log::Entry;
using session::AgentEvent;
using session::TurnEnd;

namespace {

// These prefixes are shared by the live path and the log path so that a rebuilt chat reads like
// the live one; from_log also slices kApplied's length back off its own line to find the step.
constexpr std::string_view kNotMeasured = "Not measured: ";
constexpr std::string_view kNotApplied = "Not applied: ";
constexpr std::string_view kApplied = "Applied ";
constexpr std::string_view kOutOfCreditsText = "Stopped: you\u2019re out of credits.";
// The end of a turn whose log stops before its turn-end entry: the program closed mid-turn.
constexpr std::string_view kClosedMidTurn = "Stopped: Velmo closed before this answer finished.";

// Failure texts that say something broke underneath rather than what went wrong for the
// photographer; a failure that begins with "http " is one too.
constexpr std::array<std::string_view, 6> kTechnical{"(mid-stream)",     "the response broke off", "connection error",
                                                     "unexpected response", "no response from",      "could not be reached"};

// substr clamps to the string's length, so a prefix longer than s simply compares unequal.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
// The size check comes first because a suffix longer than s would make the start position wrap
// around.
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The check ignores case because the text is lowercased once: "Connection Error" matches the
// fragment "connection error" anywhere in the text, but "http " counts only at the very start.
bool is_technical(std::string_view text) {
  const std::string lower = velmo::text::to_lower(text);
  if (starts_with(lower, "http ")) return true;
  for (std::string_view part : kTechnical)
    if (lower.find(part) != std::string::npos) return true;
  return false;
}

// The lines of a text: split at line feeds, a carriage return before one dropped, no empty line
// after a final line feed.
std::vector<std::string_view> lines_of(std::string_view text) {
  // For "a\r\nb\n" the result is "a" and "b"; for "\n\n" it is two empty lines; for empty text it
  // is no lines.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    // A last line with no line feed after it is pushed before the loop stops, so it is never lost.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// Removes every trailing full stop, so "Done..." becomes "Done"; a text of only dots becomes
// empty.
std::string_view trim_full_stops(std::string_view s) {
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return s;
}

// The scan resumes just past each match, so inserted text is never scanned again: "a; b; c" with
// "; " replaced by ", " gives "a, b, c".
std::string replace_all(const std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
    out.append(text, start, at - start);
    out.append(to);
    start = at + from.size();
  }
  out.append(text, start);
  return out;
}

// The text of a tool result: a plain text, or its text blocks joined by line feeds.
std::string result_text(const types::ToolResultBlock& result) {
  // A result with no content yields an empty string, which later matches none of the prefixes.
  if (!result.content) return {};
  if (const auto* plain = std::get_if<std::string>(&result.content->value)) return *plain;
  std::vector<std::string> texts;
  // Blocks that are not text, such as images, are skipped, so they add neither text nor an empty
  // line.
  for (const auto& block : std::get<std::vector<types::ContentBlock>>(result.content->value))
    if (const auto* t = block.get<types::TextBlock>()) texts.push_back(t->text);
  return velmo::text::join(texts, "\n");
}

// "Applied {step}" or "Applied {step} ({changes})" from the report of an applied step.
std::string applied_line(std::string_view text) {
  // A step line is kAppliedAs followed by a space and an opening quote; the step name runs from
  // there to a closing quote and full stop.
  static const std::string opening = std::string(texts::kAppliedAs) + " \"";
  // Stays "an edit" when no line opens with the step marker or that line lacks the closing quote
  // and full stop.
  std::string step = "an edit";
  std::optional<std::string> changes;
  bool step_found = false;
  bool unsaved = false;
  // The first step line and the first changes line win; a not-saved line anywhere sets the flag.
  for (std::string_view line : lines_of(text)) {
    if (starts_with(line, texts::kNotSaved)) unsaved = true;
    if (!step_found && starts_with(line, opening)) {
      step_found = true;
      const std::string_view rest = line.substr(opening.size());
      // The two characters of the closing quote and full stop are cut off; without that ending the
      // default step is kept.
      if (ends_with(rest, "\".")) step = std::string(rest.substr(0, rest.size() - 2));
    }
    if (!changes && starts_with(line, texts::kChanged))
      changes = replace_all(std::string(trim_full_stops(line.substr(texts::kChanged.size()))), "; ", ", ");
  }
  // The history prefix is removed only after extraction, so it never shows in the chat line.
  step = editor::strip_history_prefix(step);
  std::string out = std::string(kApplied) + step;
  if (changes) out += " (" + *changes + ")";
  // The undo warning goes after the changes in parentheses, at the very end of the line.
  if (unsaved) out += texts::kUndoMayNot;
  return out;
}

// The text of a crop proposal or of the whole-image view, as the live turn showed it.
std::string shown_text(std::string_view text, bool whole_image) {
  // For the whole-image view, the part after kUncropped up to the first ", " is kept and
  // kCropOutlined is added; without kUncropped the text is empty.
  if (whole_image) {
    const std::size_t at = text.find(texts::kUncropped);
    if (at == std::string_view::npos) return {};
    std::string_view size = text.substr(at + texts::kUncropped.size());
    size = size.substr(0, size.find(", "));
    return std::string(size) + std::string(texts::kCropOutlined);
  }
  // For a proposal, the part after the first ": " is kept up to kTheyCan, or to the end when
  // kTheyCan is absent, because substr with npos takes the rest.
  const std::size_t at = text.find(": ");
  if (at == std::string_view::npos) return {};
  std::string_view description = text.substr(at + 2);
  return std::string(description.substr(0, description.find(texts::kTheyCan)));
}

// The turn end that a logged outcome names; none for a label it does not know.
std::optional<TurnEnd> outcome_end(std::string_view label) {
  // The fixed labels must match exactly; only the truncated and failed forms carry text.
  if (label == texts::kAnswered) return TurnEnd{TurnEnd::Answered{}};
  if (label == texts::kCallCap) return TurnEnd{TurnEnd::CallCap{}};
  if (label == texts::kCancelled) return TurnEnd{TurnEnd::Cancelled{}};
  if (label == texts::kRefused) return TurnEnd{TurnEnd::Refused{}};
  // The label must start with open, end in ')' and be longer than open; with open "X(", the label
  // "X(abc)" gives "abc" and "X()" gives an empty string.
  const auto between = [&](std::string_view open) -> std::optional<std::string> {
    if (label.size() < open.size() + 1 || !starts_with(label, open) || label.back() != ')') return std::nullopt;
    return std::string(label.substr(open.size(), label.size() - open.size() - 1));
  };
  if (auto reason = between(texts::kTruncatedOpen)) return TurnEnd{TurnEnd::Truncated{std::move(*reason)}};
  if (auto text = between(texts::kFailedOpen)) return TurnEnd::failed(std::move(*text));
  // from_log shows an unknown label unchanged as the end text.
  return std::nullopt;
}

}  // namespace

//-----------------------------------------------------------------------------------------------
// [SECTION] A running turn
//-----------------------------------------------------------------------------------------------

void Transcript::push(Item item) {
  // Any pushed item closes the running text, so a text delta after a tool line starts a new
  // assistant item instead of extending the older one.
  items.push_back(std::move(item));
  text_closed = true;
}

void Transcript::event(const AgentEvent& event) {
  if (event.get<AgentEvent::CallStarted>()) {
    // Marks where this model call's items begin, so a Resending event can drop what the failed
    // attempt already showed.
    call_start = items.size();
    text_closed = true;
  } else if (const auto* delta = event.get<AgentEvent::TextDelta>()) {
    // A delta is appended only when text is still open and the last item is assistant text;
    // otherwise it opens a new item, which stays open for the deltas after it.
    if (!text_closed && !items.empty())
      if (auto* last = std::get_if<Item::Assistant>(&items.back().value)) {
        last->text += delta->text;
        return;
      }
    items.push_back(Item{Item::Assistant{delta->text}});
    text_closed = false;
  } else if (event.get<AgentEvent::Resending>()) {
    // The size check keeps resize from ever growing the list with empty items, in case items were
    // already shorter than call_start.
    if (items.size() >= call_start) items.resize(call_start);
    text_closed = true;
  } else if (const auto* result = event.get<AgentEvent::ToolResult>()) {
    // A successful measure adds no line, because its readings come through the Measured event.
    if (result->name == tools::kMeasureTool) {
      if (!result->ok) push(Item{Item::ToolLine{std::string(kNotMeasured) + result->text, false}});
    } else if (!result->ok) {
      push(Item{Item::ToolLine{std::string(kNotApplied) + result->text, false}});
    } else if (!tools::is_crop(result->name) || editor::has_history_prefix(result->text)) {
      push(Item{Item::ToolLine{std::string(kApplied) + editor::strip_history_prefix(result->text), true}});
    }
  } else if (const auto* shown = event.get<AgentEvent::ImageShown>()) {
    push(Item{Item::Shown{shown->text, shown->caption, shown->file, shown->whole_image}});
  } else if (const auto* notice = event.get<AgentEvent::Notice>()) {
    push(Item{Item::Notice{notice->text}});
  } else if (const auto* measured = event.get<AgentEvent::Measured>()) {
    push(Item{Item::Measurements{measured->spots, measured->render, measured->pointed}});
  } else if (const auto* stored = event.get<AgentEvent::ImageStored>()) {
    push(Item{Item::Image{stored->file, stored->label, stored->width, stored->height}});
  }
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Texts
//-----------------------------------------------------------------------------------------------

std::optional<std::string> end_text(const TurnEnd& end) {
  // Answered yields no text, so a normal end adds no closing line.
  struct Text {
    std::optional<std::string> operator()(const TurnEnd::Answered&) const { return std::nullopt; }
    std::optional<std::string> operator()(const TurnEnd::CallCap&) const {
      return "Stopped here: one message can take only so many steps. Send another to go on.";
    }
    std::optional<std::string> operator()(const TurnEnd::Cancelled&) const { return "Stopped."; }
    std::optional<std::string> operator()(const TurnEnd::Refused& r) const {
      if (r.explanation) return "Velmo can\u2019t help with that: " + *r.explanation;
      return "Velmo can\u2019t help with that one.";
    }
    std::optional<std::string> operator()(const TurnEnd::Truncated&) const {
      return "The answer was cut off before it finished. Try again, or ask for less at once.";
    }
    std::optional<std::string> operator()(const TurnEnd::Failed& f) const {
      // A technical failure text is replaced by a generic line instead of being shown to the
      // photographer.
      if (is_technical(f.text)) return "Stopped: something went wrong.";
      return "Stopped: " + f.text;
    }
    std::optional<std::string> operator()(const TurnEnd::OutOfCredits& o) const {
      return std::string(kOutOfCreditsText) + " Choose a plan or upgrade at " + o.credits.top_up_url;
    }
  };
  return std::visit(Text{}, end.value);
}

// "Your" marks points the photographer chose and "Measured" marks the agent's; readings are joined
// with "; ", and an empty list leaves "Measured " with a trailing space.
std::string measure_line(const std::vector<log::Measurement>& measurements, bool pointed) {
  std::vector<std::string> parts;
  for (const log::Measurement& m : measurements) parts.push_back(m.reading.short_text());
  return std::string(pointed ? "Your" : "Measured") + " " + velmo::text::join(parts, "; ");
}

//-----------------------------------------------------------------------------------------------
// [SECTION] A chat rebuilt from its log
//-----------------------------------------------------------------------------------------------

std::vector<Item> from_log(const std::vector<Entry>& entries, const std::optional<std::string>& folder) {
  std::vector<Item> items;
  // std::less<> allows lookup straight from a result's id; a later tool use with the same id
  // replaces the earlier entry.
  std::map<std::string, std::pair<std::string, nlohmann::json>, std::less<>> calls;  // tool-use id -> name, input
  std::optional<Item> pending;  // the photographer's measured points, shown after their message
  bool turn_open = false;       // a photographer's message began a turn whose end is not logged yet
  // Ends an open turn with the closed-mid-turn line. It runs when the next turn starts and once
  // after the last entry.
  const auto cut_off = [&] {
    if (turn_open) items.push_back(Item{Item::End{std::string(kClosedMidTurn)}});
    turn_open = false;
  };

  const auto tool_result = [&](const types::ToolResultBlock& result) {
    const std::string text = result_text(result);
    // Results that begin with kDuplicateStart are dropped entirely.
    if (starts_with(text, texts::kDuplicateStart)) return;
    std::string name;
    nlohmann::json input;
    // For an id that no tool use matched, the name stays empty and the input null, so the result
    // takes the applied path below.
    if (auto it = calls.find(result.tool_use_id); it != calls.end()) std::tie(name, input) = it->second;

    // A failed measure drops the kNothingMeasured opening and trailing full stops. Any other
    // failure keeps at most its first three lines, joined by spaces.
    if (result.is_error.value_or(false)) {
      if (name == tools::kMeasureTool) {
        std::string_view reason = text;
        if (starts_with(reason, texts::kNothingMeasured)) reason.remove_prefix(texts::kNothingMeasured.size());
        items.push_back(Item{Item::ToolLine{std::string(kNotMeasured) + std::string(trim_full_stops(reason)), false}});
      } else {
        auto lines = lines_of(text);
        if (lines.size() > 3) lines.resize(3);
        std::vector<std::string> first(lines.begin(), lines.end());
        items.push_back(Item{Item::ToolLine{std::string(kNotApplied) + velmo::text::join(first, " "), false}});
      }
      return;
    }
    // A successful measure shows nothing here, because its readings come from the Measured log
    // entry.
    if (name == tools::kMeasureTool) return;

    // A crop result without kAppliedAs is a proposal or the whole-image view; one with it falls
    // through and becomes an applied line.
    if (tools::is_crop(name) && text.find(texts::kAppliedAs) == std::string::npos) {
      // Only the object form is searched, so a list-form full_image call is shown as a proposal
      // and its reason is not used as the caption.
      const auto action = input.is_object() ? input.find("action") : input.end();
      const bool whole_image = action != input.end() && action->is_string() && *action == "full_image";
      std::optional<std::string> file;
      if (folder) {
        // The overlay is used only if its file exists; the error_code overload turns a filesystem
        // error into "absent" instead of throwing.
        std::string path = *folder + "/" + texts::crop_overlay_file(result.tool_use_id);
        std::error_code ec;
        if (std::filesystem::exists(path, ec)) file = std::move(path);
      }
      const auto reason = input.is_object() ? input.find("reason") : input.end();
      std::string caption = reason != input.end() && reason->is_string() ? reason->get<std::string>() : "";
      items.push_back(Item{Item::Shown{shown_text(text, whole_image), std::move(caption), std::move(file), whole_image}});
      return;
    }

    std::string line = applied_line(text);
    // The step is the line minus "Applied "; the label is the step up to " (" and is given to each
    // image the result carries.
    std::string_view step = std::string_view(line).substr(kApplied.size());
    const std::string label = texts::after_label(step.substr(0, step.find(" (")));
    items.push_back(Item{Item::ToolLine{line, true}});
    if (result.content)
      if (const auto* blocks = std::get_if<std::vector<types::ContentBlock>>(&result.content->value))
        for (const auto& block : *blocks)
          if (auto ref = log::as_image_ref(block))
            items.push_back(Item{Item::Image{ref->file, label, ref->width, ref->height}});
  };

  for (const Entry& entry : entries) {
    if (const auto* message = entry.get<Entry::Message>()) {
      if (message->role == types::Role::Assistant) {
        for (const auto& block : message->content) {
          if (const auto* t = block.get<types::TextBlock>()) {
            // Assistant text that is blank after trimming adds no item.
            if (!velmo::text::trim(t->text).empty()) items.push_back(Item{Item::Assistant{t->text}});
          } else if (const auto* use = block.get<types::ToolUseBlock>()) {
            calls[use->id] = {use->name, use->input};
          }
        }
      } else if (message->role == types::Role::User && message->turn_start) {
        // A new turn first closes the previous one if its turn-end entry never came.
        cut_off();
        turn_open = true;
        // Blocks are searched from the last one back, and rfind takes the last kPhotographerSays
        // in a block; at most one photographer item is added per message.
        for (auto it = message->content.rbegin(); it != message->content.rend(); ++it) {
          const auto* t = it->get<types::TextBlock>();
          if (!t) continue;
          const std::size_t at = t->text.rfind(texts::kPhotographerSays);
          if (at == std::string::npos) continue;
          const std::string_view words = std::string_view(t->text).substr(at + texts::kPhotographerSays.size());
          items.push_back(Item{Item::Photographer{std::string(velmo::text::trim(words))}});
          break;
        }
        for (const auto& block : message->content)
          if (auto ref = log::as_image_ref(block); ref && ref->note == texts::kWithYourMessageNote)
            items.push_back(
                Item{Item::Image{ref->file, std::string(texts::kWithYourMessageLabel), ref->width, ref->height}});
        // Points the photographer chose are logged before their message, so they are held and
        // shown right after it.
        if (pending) {
          items.push_back(std::move(*pending));
          pending.reset();
        }
      } else if (message->role == types::Role::User) {
        for (const auto& block : message->content)
          if (const auto* result = block.get<types::ToolResultBlock>()) tool_result(*result);
      }
    } else if (const auto* shown = entry.get<Entry::Shown>()) {
      // Logged images have no known size, so width and height are 0.
      if (shown->image)
        items.push_back(Item{Item::Image{*shown->image, shown->text, 0, 0}});
      else
        items.push_back(Item{Item::Notice{shown->text}});
    } else if (const auto* measured = entry.get<Entry::Measured>()) {
      Item item{Item::Measurements{measured->spots, measured->render, measured->pointed}};
      if (measured->pointed)
        pending = std::move(item);
      else
        items.push_back(std::move(item));
    } else if (const auto* end = entry.get<Entry::TurnEnd>()) {
      turn_open = false;
      // The out-of-credits label gets the fixed stop text, without the plan link that end_text
      // adds on the live path.
      if (end->outcome == texts::kOutOfCredits) {
        items.push_back(Item{Item::End{std::string(kOutOfCreditsText)}});
      } else if (auto known = outcome_end(end->outcome)) {
        if (auto text = end_text(*known)) items.push_back(Item{Item::End{std::move(*text)}});
      } else {
        items.push_back(Item{Item::End{end->outcome}});
      }
    }
  }
  // A log that ends inside a turn gets the closed-mid-turn line.
  cut_off();
  return items;
}

}  // namespace velmo_core::agent::transcript
