// Running a reply's tool calls: repeats and a stopped turn, the develop batch and the mask step,
// the measure tool's result, and the report of a step that changed the photo.
#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/json.h"
#include "base/numbers.h"
#include "base/text.h"
#include "velmo_core/agent/blocks.h"
#include "velmo_core/agent/session_internal.h"
#include "velmo_core/masks.h"
#include "velmo_core/state.h"

namespace velmo_core::agent::session {

namespace types = anthropic::types;
using log::Entry;

namespace {

// This is the error answer given to every tool call reached after the turn was cancelled.
constexpr std::string_view kCancelledCall = "Not run: the photographer cancelled.";
// run_local searches for this exact sentence in the develop batch's problem text and swaps it for
// one-call wording, so the two texts must match or no swap happens.
constexpr std::string_view kCorrectedBatch = "Send one corrected batch with every adjustment you still want.";

std::string problems_line(const std::vector<edit::Problem>& problems) {
  std::vector<std::string> parts;
  for (const edit::Problem& p : problems) parts.push_back(p.to_string());
  return velmo::text::join(parts, "; ");
}

std::string change_text(const edit::Change& change) {
  // For example, label "Exposure", before "+0.20" and after "+0.50" give "Exposure +0.20 → +0.50".
  return change.label + " " + change.before + " \u2192 " + change.after;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes past the inserted text, so a replacement that contains `from` is not
  // matched again. For example, "a-b" with "-" to "+" gives "a+b".
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

// Each tool_use block in the reply gets exactly one result block, carrying its id and in reply
// order, whether it ran, repeated, was cancelled or failed to parse. Other blocks are skipped.
std::vector<ContentBlock> Agent::Internal::run_tools(const MessageResponse& reply, const EventSink& on_event,
                                                     const velmo::Cancel& cancel, Turn& turn) {
  std::vector<ContentBlock> results;
  std::vector<std::pair<std::string, Json>> calls_seen;
  for (const ContentBlock& block : reply.content) {
    const auto* use = block.get<types::ToolUseBlock>();
    if (!use) continue;
    auto answer = [&](ToolOutcome outcome) {
      std::optional<bool> is_error;
      // is_error is set only for error outcomes and left unset otherwise.
      if (outcome.error) is_error = true;
      results.push_back(types::ToolResultBlock{use->id, std::move(outcome.content), is_error, std::nullopt, {}});
    };

    // A call with the same name and strictly equal input as an earlier call in this same reply is
    // not run again. It gets the duplicate text, not marked as an error.
    const bool repeat = std::any_of(calls_seen.begin(), calls_seen.end(), [&](const auto& seen) {
      return seen.first == use->name && velmo::json::strict_equal(seen.second, use->input);
    });
    if (repeat) {
      answer(ToolOutcome::text(std::string(texts::kDuplicate), false));
      continue;
    }
    // The call is recorded before the cancel check, so a later copy of a cancelled call is
    // answered as a duplicate.
    calls_seen.emplace_back(use->name, use->input);
    // Cancellation is checked before each call, so calls after a cancel are answered as errors
    // without running.
    if (cancel.is_cancelled()) {
      answer(ToolOutcome::text(std::string(kCancelledCall), true));
      continue;
    }
    auto parsed = tools::parse(use->name, use->input);
    // On a parse failure the same error text goes to the event and back to the model, and no photo
    // time is counted.
    if (!parsed) {
      emit(on_event, AgentEvent::ToolResult{use->name, parsed.error(), false});
      answer(ToolOutcome::text(std::move(parsed).error(), true));
      continue;
    }

    emit(on_event, AgentEvent::ToolStarted{use->name, tools::summary(*parsed)});
    // photo_time adds up the time spent inside the run_* branches, taken from the agent's clock.
    const Instant began = self.clock().now();
    // Every kind of call has its branch: one without fails to compile.
    ToolOutcome outcome = std::visit(
        [&](const auto& call) -> ToolOutcome {
          using Call = std::decay_t<decltype(call)>;
          if constexpr (std::is_same_v<Call, tools::ToolCall::Apply>) {
            return run_apply(call, on_event, turn);
          } else if constexpr (std::is_same_v<Call, tools::ToolCall::Local>) {
            return run_local(call, on_event, turn);
          } else if constexpr (std::is_same_v<Call, tools::ToolCall::Crop>) {
            return run_crop(use->id, call.action, call.frame,
                            crop::Frame{call.left, call.top, call.right, call.bottom, call.angle}, call.aspect,
                            call.reason, on_event, turn);
          } else if constexpr (std::is_same_v<Call, tools::ToolCall::Measure>) {
            return run_measure(call, on_event, turn);
          } else {
            // The condition depends on Call, so it fails only when this branch is actually
            // instantiated for a call kind that has no branch above.
            static_assert(!sizeof(Call), "a tool call that nothing runs");
          }
        },
        parsed->value);
    turn.photo_time += self.clock().now() - began;
    answer(std::move(outcome));
  }
  return results;
}

ToolOutcome Agent::Internal::run_apply(const tools::ToolCall::Apply& call, const EventSink& on_event, Turn& turn) {
  const std::string name(tools::kApplyTool);
  // The render from before the edit is taken first, so render_after_step can tell whether the step
  // visibly changed anything.
  auto before = render_of_now();
  auto applied = self.editor_.apply(call.request, call.description);
  if (!applied) {
    const editor::EditorError& e = applied.error();
    // A rejection sends the model the problem text, which asks for one corrected batch. Any other
    // failure tells it that the photo's state is uncertain.
    if (e.kind == editor::EditorError::Kind::Rejected) {
      emit(on_event, AgentEvent::ToolResult{name, "rejected: " + problems_line(e.problems), false});
      return ToolOutcome::text(edit::describe_problems(e.problems), true);
    }
    emit(on_event, AgentEvent::ToolResult{name, "failed: " + e.to_string(), false});
    return ToolOutcome::text("The apply failed: " + e.to_string() +
                                 ". It was probably not applied; the photographer's next message will show the "
                                 "photo's actual state. Tell the photographer it failed.",
                             true);
  }
  auto after = self.editor_.render_after_step(applied->after, before);
  // When the render fails, the step is still reported, with the render error as its after text, so
  // it counts as a step.
  if (!after) return report_applied(name, *applied, std::nullopt, {}, after.error().to_string(), on_event, turn);
  auto& [rendered, unchanged] = *after;
  std::vector<std::string> notes;
  if (unchanged) notes.emplace_back(kNoVisibleChange);
  ToolOutcome outcome = report_applied(name, *applied, std::nullopt, notes, std::move(rendered), on_event, turn);
  // The render may not show the step: the next turn renders again instead of trusting it.
  if (unchanged) self.seen_.reset();
  return outcome;
}

ToolOutcome Agent::Internal::run_local(const tools::ToolCall::Local& call, const EventSink& on_event, Turn& turn) {
  const std::string name(tools::kLocalTool);
  auto before = render_of_now();
  // The status is emitted at most once, for the first component whose kind parses as AI. Kinds
  // that fail to parse are skipped here.
  for (const masks::Component& component : call.request.components) {
    auto kind = masks::Kind::parse(component.kind, component.part);
    if (kind && kind->is_ai()) {
      emit(on_event, AgentEvent::Status{"Lightroom is computing the AI selection"});
      break;
    }
  }
  auto result = self.editor_.local(call.request, call.description, before);
  if (!result) {
    const editor::EditorError& e = result.error();
    if (e.kind == editor::EditorError::Kind::Rejected) {
      emit(on_event, AgentEvent::ToolResult{name, "rejected: " + problems_line(e.problems), false});
      // The problem text is the same as for apply, but the batch sentence is reworded for a single
      // mask call.
      return ToolOutcome::text(
          replace_all(edit::describe_problems(e.problems), kCorrectedBatch, "Send one corrected call."), true);
    }
    emit(on_event, AgentEvent::ToolResult{name, "failed: " + e.to_string(), false});
    return ToolOutcome::text("The mask step failed: " + e.to_string() +
                                 ". It may not have been applied; the photographer's next message will show the "
                                 "photo's actual state. Tell the photographer it failed.",
                             true);
  }
  editor::LocalOutcome& out = *result;
  // Lightroom found nothing for any requested kind and the step was undone. This returns an error
  // without calling report_applied, so turn.steps is not incremented. For example, found_nothing
  // {"sky", "person"} reads "sky, person".
  if (out.undone) {
    const std::string kinds = velmo::text::join(out.found_nothing, ", ");
    std::string differ;
    if (!out.undone->differ.empty())
      differ = " (but these settings still differ: " + velmo::text::join(out.undone->differ, ", ") + ")";
    emit(on_event,
         AgentEvent::ToolResult{name, "Lightroom found no " + kinds + " in this photo; the mask step was undone", false});
    return ToolOutcome::text("Nothing was applied: Lightroom found nothing for " + kinds +
                                 " in this photo, so the mask would have selected nothing. The step was undone" +
                                 differ + "; the photo is as it was. Tell the photographer plainly that Lightroom found no " +
                                 kinds + " here.",
                             true);
  }

  std::vector<std::string> notes;
  // Notes keep this order: the change summary, the partly empty selection, the AI timing, then any
  // other AI results Lightroom updated.
  if (out.change) notes.push_back(out.change->summary());
  if (!out.found_nothing.empty())
    notes.push_back("Lightroom found nothing for " + velmo::text::join(out.found_nothing, ", ") +
                    "; the rest of the mask was applied.");
  if (const auto& ai = out.applied.ai) {
    const double seconds = std::chrono::duration<double>(ai->took).count();
    // The AI time is shown in seconds with one decimal.
    notes.push_back("Lightroom computed the AI selection in " + velmo::numbers::fixed(seconds, 1) + " s.");
    if (!ai->changes.empty()) {
      const std::string also = "While computing this mask, Lightroom also updated other AI results on the photo: " +
                               velmo::text::join(ai->changes, "; ") + ".";
      notes.push_back(also + " Tell the photographer.");
      (void)self.log_.append(Entry{Entry::Shown{also, std::nullopt}});
      emit(on_event, AgentEvent::Notice{also});
    }
  }
  // When neither a render nor a render error is set, after stays empty, so report_applied renders
  // the framed photo itself.
  AfterStep after;
  if (out.render)
    after = std::move(*out.render);
  else if (out.render_error)
    after = *out.render_error;
  return report_applied(name, out.applied, std::nullopt, notes, std::move(after), on_event, turn);
}

ToolOutcome Agent::Internal::run_measure(const tools::ToolCall::Measure& call, const EventSink& on_event, Turn& turn) {
  const std::string name(tools::kMeasureTool);
  auto measured = measure_now(call.spots, false, on_event, turn);
  if (!measured) {
    emit(on_event, AgentEvent::ToolResult{name, measured.error(), false});
    // The error text is appended to the fixed kNothingMeasured lead and closed with a period.
    return ToolOutcome::text(std::string(texts::kNothingMeasured) + measured.error() + ".", true);
  }
  std::vector<std::string> lines;
  for (const log::Measurement& m : measured->measurements) lines.push_back(m.reading.short_text());
  emit(on_event, AgentEvent::ToolResult{name, "Measured " + velmo::text::join(lines, "; "), true});
  // On success the event lists each reading's short text joined by "; ", and the model gets the
  // measurement's own blocks.
  return ToolOutcome::blocks(measured->blocks());
}

ToolOutcome Agent::Internal::report_applied(std::string_view name, const editor::ApplyOutcome& outcome,
                                            const std::optional<std::string>& lead, const std::vector<std::string>& notes,
                                            AfterStep after, const EventSink& on_event, Turn& turn) {
  // Every reported step counts, including those whose render failed.
  ++turn.steps;
  std::vector<std::string> changes;
  for (const edit::Change& change : outcome.edit.changes) changes.push_back(change_text(change));

  std::string text;
  if (lead) text = *lead + "\n";
  // The text is built in this order: the optional lead line, the step as applied, the changed
  // settings, then notes, keys Lightroom did not store, and any unsaved warning.
  text += texts::applied_as(outcome.step) + "\n" + std::string(texts::kChanged) +
          velmo::text::join(changes, "; ") + ".";
  if (!outcome.edit.notes.empty()) text += "\nNotes: " + velmo::text::join(outcome.edit.notes, "; ") + ".";
  if (!outcome.missing.empty())
    text += "\nLightroom did not store these keys: " + velmo::text::join(outcome.missing, ", ") + ".";
  if (outcome.unsaved) text += "\n" + texts::not_saved(*outcome.unsaved);

  std::optional<crop::Geometry> geometry;
  // Crop geometry is described only when the photo's dimensions are known and the settings yield a
  // geometry for them.
  if (const auto& size = self.editor_.photo().dimensions)
    if (auto g = outcome.after.geometry(size->width, size->height)) geometry = *g;
  const std::string state = state::describe_with_masks(outcome.after, self.editor_.photo(), self.editor_.capture(),
                                                       self.editor_.journal().made_masks(), geometry);

  // Nothing was rendered by the caller, so the framed photo is rendered here; a failure becomes
  // the error text.
  if (std::holds_alternative<std::monostate>(after)) {
    if (auto framed = self.editor_.render_framed(outcome.after))
      after = std::move(*framed);
    else
      after = framed.error().to_string();
  }
  const std::string note_text = notes.empty() ? std::string() : "\n" + velmo::text::join(notes, "\n");

  std::vector<ContentBlock> blocks;
  std::optional<ContentBlock> image;
  std::optional<bridge::Render> shown;
  // With a render, the model gets the text block then the image block. If storing the image fails,
  // a text note takes the image's place and seen_ is left unchanged.
  if (auto* r = std::get_if<editor::Rendered>(&after)) {
    auto& [render, stats] = *r;
    rendered(on_event, turn, render);
    text += "\n\nThe photo now (render below):\n" + state + "\n" + stats.summary() + note_text;
    blocks.push_back(text_block(std::move(text)));
    auto block = self.log_.add_image(render.jpeg, render.width, render.height, "after an apply");
    if (block) {
      remember_framing(*block, outcome.after);
      // seen_ records what the model last saw and its settings, so a later turn can judge whether
      // it needs to render again.
      self.seen_ = Seen{"returned after \"" + outcome.step + "\"", *block, outcome.after.settings};
      blocks.push_back(*block);
      image = std::move(*block);
    } else {
      blocks.push_back(text_block("(The render could not be stored: " + block.error().text() + ".)"));
    }
    shown = std::move(render);
  } else {
    // Without a render the model still gets the full state text, but no image.
    text += "\n\nThe photo now:\n" + state + "\nThe render after the edit failed (" + std::get<std::string>(after) +
            "), so the result cannot be seen this time." + note_text;
    blocks.push_back(text_block(std::move(text)));
  }

  // For example, step "Exposure" with one change gives "Exposure (Exposure +0.20 → +0.50)".
  std::string line = outcome.step + " (" + velmo::text::join(changes, ", ") + ")";
  if (outcome.unsaved) line += texts::kUndoMayNot;
  emit(on_event, AgentEvent::ToolResult{std::string(name), std::move(line), true});
  // shown is set only when there was a render. The stored event needs a stored image, and
  // set_last_render still gets the render, without a file name, when storing failed.
  if (shown) {
    if (image)
      stored(on_event, *image, *shown, texts::after_label(editor::strip_history_prefix(outcome.step)));
    std::optional<std::string> file;
    if (image)
      if (auto files = log::image_files({*image}); !files.empty()) file = files.back();
    set_last_render(std::move(*shown), std::move(file));
  }
  return ToolOutcome::blocks(std::move(blocks));
}

}  // namespace velmo_core::agent::session
