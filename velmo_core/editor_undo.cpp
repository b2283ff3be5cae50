// The editor's undo and revert: the journal's settings from before the oldest undone step are
// written back, and what Lightroom keeps by itself is checked and reported.
#include <algorithm>

#include "velmo_core/editor.h"

namespace velmo_core::editor {
namespace {

// The picture after an undo counts as the one before the step when less than this share of it
// changed and its blocks moved by less than this many levels on average.
constexpr double kSameShare = 0.002;
constexpr double kSameMean = 1.0;

}  // namespace

std::optional<std::string> RestoreOutcome::kept_sentence() const {
  if (kept.empty()) return std::nullopt;
  std::vector<std::string> parts;
  auto any_with = [&](std::string_view prefix) {
    return std::any_of(kept.begin(), kept.end(), [&](const std::string& k) { return k.rfind(prefix, 0) == 0; });
  };
  if (any_with("Upright")) parts.emplace_back("Upright");
  if (any_with("LensProfile")) parts.emplace_back("the lens profile");
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) joined += (i ? " and " : "") + parts[i];
  return "Lightroom kept its analysis data for " + joined +
         " on the photo (it cannot be removed from outside Lightroom); the setting is off again and the picture "
         "is unchanged, checked against a render from before.";
}

Result<RestoreOutcome> Editor::undo(std::optional<std::size_t> count, bool force) {
  if (journal_.steps().empty()) return velmo::Err(EditorError::no_edits());
  if (auto same = ensure_same_photo(); !same) return velmo::Err(std::move(same).error());
  const std::vector<revert::Step> steps = journal_.steps();
  const std::size_t k = count ? std::clamp<std::size_t>(*count, 1, steps.size()) : steps.size();
  const revert::Step& target = steps[steps.size() - k];
  const revert::Step& last = steps.back();

  auto current = bridge_->develop_get(id());
  if (!current) return velmo::Err(EditorError::of_bridge(std::move(current).error()));
  if (!force && last.after) {
    auto recorded = journal_.load_dump(*last.after);
    if (!recorded) return velmo::Err(EditorError::io(std::move(recorded).error()));
    revert::Split split = revert::split_analysis(*recorded, *current);
    if (!split.differ.empty()) return velmo::Err(EditorError::changed_since(std::move(split.differ)));
  }
  auto restore = journal_.load_dump(target.before);
  if (!restore) return velmo::Err(EditorError::io(std::move(restore).error()));
  revert::Plan plan = revert::restore_plan(*restore, *current);

  std::string name(HISTORY_PREFIX);
  if (count && *count == 1)
    name += "undo \"" + strip_history_prefix(last.name) + "\"";
  else
    name += "revert";
  for (const Json& stage : plan.stages)
    if (auto applied = bridge_->develop_apply(id(), stage, name); !applied)
      return velmo::Err(EditorError::of_bridge(std::move(applied).error()));

  auto fresh = bridge_->develop_get(id());
  if (!fresh) return velmo::Err(EditorError::of_bridge(std::move(fresh).error()));
  revert::Split split = revert::split_analysis(*restore, *fresh);
  if (!split.kept.empty()) {
    // Analysis data stands only when the picture is checked to be the one from before.
    bool checked = false;
    if (target.render)
      if (auto stored = journal_.load_render(*target.render))
        if (auto preview = bridge_->preview(id(), render_size_))
          if (auto map = regions::compare(*stored, preview->jpeg))
            checked = map->share < kSameShare && map->mean_abs_change < kSameMean;
    if (!checked) {
      split.differ.insert(split.differ.end(), split.kept.begin(), split.kept.end());
      std::sort(split.differ.begin(), split.differ.end());
      split.kept.clear();
    }
  }

  RestoreOutcome out;
  for (std::size_t i = 0; i < k; ++i) out.undone.push_back(steps[steps.size() - 1 - i].name);
  out.notes = std::move(plan.notes);
  out.differ = std::move(split.differ);
  out.kept = std::move(split.kept);
  out.stages = plan.stages.size();
  out.left = std::move(plan.left);
  // The restore is in Lightroom: a journal that cannot be saved is said, not made a failure that
  // would invite a second undo.
  if (auto popped = journal_.pop(k); !popped)
    out.notes.push_back("the undo journal could not be saved (" + popped.error() +
                        "), so after a restart it may still list the undone steps");
  return out;
}

}  // namespace velmo_core::editor
