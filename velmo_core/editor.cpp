// Index of this file:
// [SECTION] Errors
// [SECTION] Free functions
// [SECTION] Pinning and reading
// [SECTION] Writing a develop batch
// [SECTION] Writing a mask step
// [SECTION] Committing a step

#include "velmo_core/editor.h"

#include <algorithm>
#include <filesystem>

#include "base/json.h"
#include "base/text.h"
#include "bridge_client/portfile.h"
#include "velmo_core/state.h"

namespace velmo_core::editor {
namespace {

using namespace std::chrono_literals;

// The waits of a commit.
constexpr auto kPoll = 200ms;
constexpr auto kUprightLimit = 6s;
constexpr auto kSettleAtLeast = 1500ms;
constexpr auto kSettleLimit = 4s;
// The waits between renders after a step.
constexpr auto kRedrawPause = 500ms;
constexpr auto kMaskRenderPause = 1s;
// A render looks like the one before when less than this share of it changed...
constexpr double kUnchangedShare = 0.002;
// ...and its blocks moved by less than this many levels on average.
constexpr double kUnchangedMean = 1.5;
// The longest description kept in a step name, in characters.
constexpr std::size_t kLongestDescription = 80;

// Returns a pointer into `object` that stays valid only while `object` is alive and unchanged. It
// gives nullptr both for a missing key and for a value that is not an object, so callers can chain
// lookups without checking types first.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Folds only the ASCII letters A–Z and compares every other byte as it is. So "ORIGINAL" matches
// "original", but letters outside ASCII that differ only in case do not match.
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Both tests must pass. A map with share 0.001 and mean 1.0 counts as unchanged. A map with share
// 0.001 and mean 2.0 does not, because its few changed blocks moved a lot.
bool looks_unchanged(const regions::ChangeMap& map) {
  return map.share < kUnchangedShare && map.mean_abs_change < kUnchangedMean;
}

// The positive integer of "PerspectiveUpright" in the settings sent; a floating-point number or 0
// does not count.
std::optional<std::uint64_t> upright_mode(const Json& sent) {
  const Json* v = member(sent, "PerspectiveUpright");
  if (!v || !v->is_number_integer()) return std::nullopt;
  // Unsigned values are read as unsigned so that a large value is never read through int64. The
  // signed branch turns negative values and zero into nullopt.
  if (v->is_number_unsigned()) {
    const auto m = v->get<std::uint64_t>();
    return m > 0 ? std::optional(m) : std::nullopt;
  }
  const auto m = v->get<std::int64_t>();
  return m > 0 ? std::optional(static_cast<std::uint64_t>(m)) : std::nullopt;
}

}  // namespace

//-----------------------------------------------------------------------------------------------
// [SECTION] Errors
//-----------------------------------------------------------------------------------------------

EditorError EditorError::of_bridge(bridge::BridgeError e) {
  // Each factory sets `kind` and only the field that this kind's message uses; every other field
  // keeps its default.
  EditorError out;
  out.kind = Kind::Bridge;
  out.bridge = std::move(e);
  return out;
}

EditorError EditorError::rejected(std::vector<edit::Problem> problems) {
  EditorError out;
  out.kind = Kind::Rejected;
  out.problems = std::move(problems);
  return out;
}

EditorError EditorError::no_edits() {
  EditorError out;
  out.kind = Kind::NoEdits;
  return out;
}

EditorError EditorError::changed_since(std::vector<std::string> keys) {
  EditorError out;
  out.kind = Kind::ChangedSince;
  out.keys = std::move(keys);
  return out;
}

EditorError EditorError::io(std::string text) {
  EditorError out;
  out.kind = Kind::Io;
  out.text = std::move(text);
  return out;
}

EditorError EditorError::message(std::string text) {
  EditorError out;
  out.kind = Kind::Message;
  out.text = std::move(text);
  return out;
}

// Io and Message both show `text` as it stands. The return after the switch covers a `kind` value
// outside the listed cases.
std::string EditorError::to_string() const {
  switch (kind) {
    case Kind::Bridge: return "bridge: " + bridge.to_string();
    case Kind::Rejected: return edit::describe_problems(problems);
    case Kind::NoEdits: return "Velmo has made no edits to this photo";
    case Kind::ChangedSince:
      return "the photo was changed since Velmo's last step (" + velmo::text::join(keys, ", ") +
             "); undoing would discard that";
    case Kind::Io:
    case Kind::Message: return text;
  }
  return text;
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Free functions
//-----------------------------------------------------------------------------------------------

std::optional<capture::Capture> read_capture(bridge::Bridge& bridge, std::int64_t photo_id) {
  // A failed metadata call is dropped, not reported. Callers treat capture facts as optional.
  auto metadata = bridge.metadata(photo_id);
  if (!metadata) return std::nullopt;
  return capture::Capture::from_metadata(*metadata);
}

// Returns the name of the sent profile, or "?" when it has no string Name, when Lightroom did not
// keep it. That happens when the Look's UUID differs afterwards or a sent table is gone. Returns
// nullopt when nothing was sent for "Look".
std::optional<std::string> lost_table(const Json& sent, const Json& after) {
  const Json* look = member(sent, "Look");
  if (!look) return std::nullopt;
  const Json* name = member(*look, "Name");
  std::string profile = name && name->is_string() ? name->get<std::string>() : "?";
  const Json* after_look = member(after, "Look");
  const Json* sent_uuid = member(*look, "UUID");
  const Json* after_uuid = after_look ? member(*after_look, "UUID") : nullptr;
  // Two missing UUIDs count as the same identity; a UUID on only one side does not. For example,
  // sent UUID present and no Look afterwards means not the same, so the profile name is returned.
  const bool same_identity = (!sent_uuid && !after_uuid) ||
                             (sent_uuid && after_uuid && velmo::json::strict_equal(*sent_uuid, *after_uuid));
  bool tables_kept = true;
  const Json* sent_parameters = member(*look, "Parameters");
  const Json* after_parameters = after_look ? member(*after_look, "Parameters") : nullptr;
  // Only tables present in what was sent are checked. A table that appears afterwards without
  // having been sent does not matter.
  for (const char* table : {"LookTable", "RGBTable"})
    if (sent_parameters && member(*sent_parameters, table) &&
        !(after_parameters && member(*after_parameters, table)))
      tables_kept = false;
  if (same_identity && tables_kept) return std::nullopt;
  return profile;
}

bool has_history_prefix(std::string_view name) {
  // `rfind(prefix, 0) == 0` is a starts-with test: it looks for the prefix only at position 0.
  return name.rfind(HISTORY_PREFIX, 0) == 0 || name.rfind(EARLIER_HISTORY_PREFIX, 0) == 0;
}

std::string strip_history_prefix(std::string_view name) {
  // HISTORY_PREFIX is tried first, and at most one prefix is removed.
  if (name.rfind(HISTORY_PREFIX, 0) == 0) return std::string(name.substr(HISTORY_PREFIX.size()));
  if (name.rfind(EARLIER_HISTORY_PREFIX, 0) == 0) return std::string(name.substr(EARLIER_HISTORY_PREFIX.size()));
  return std::string(name);
}

std::string step_name(std::string_view description) {
  // A description that is empty after trimming gets UNNAMED_STEP, without HISTORY_PREFIX.
  // Otherwise the first 80 characters are kept. A 100-character description becomes prefix, 80
  // characters and an ellipsis; one of exactly 80 characters gets no ellipsis.
  const std::string_view trimmed = velmo::text::trim(description);
  if (trimmed.empty()) return std::string(UNNAMED_STEP);
  std::string name(HISTORY_PREFIX);
  name += velmo::text::take_chars(trimmed, kLongestDescription);
  if (velmo::text::char_count(trimmed) > kLongestDescription) name += "\u2026";
  return name;
}

bool needs_settle(const Json& sent, const Json& before) {
  // Any of these keys in the batch means Lightroom may keep changing settings after the write.
  for (const char* key : {"Look", "LensProfileEnable", "PerspectiveUpright", "CropConstrainToWarp",
                          "MaskGroupBasedCorrections"})
    if (member(sent, key)) return true;
  const Json* constrain = member(before, "CropConstrainToWarp");
  // Without these keys, settling is needed only when the photo already had CropConstrainToWarp
  // equal to 1 and the batch touches crop, perspective or manual distortion. Sending CropTop with
  // the constraint at 1 settles; with it at 0 it does not.
  if (!(constrain && constrain->is_number() && constrain->get<double>() == 1)) return false;
  if (!sent.is_object()) return false;
  for (auto it = sent.begin(); it != sent.end(); ++it) {
    const std::string& key = it.key();
    if (key.rfind("Crop", 0) == 0 || key.rfind("Perspective", 0) == 0 || key == "LensManualDistortionAmount")
      return true;
  }
  return false;
}

velmo::Result<std::string, std::string> default_data_dir() {
  // The data folder is "agent" beside the bridge's port file. When the port file path has no
  // parent part, it is the relative path "agent". A failed port-file lookup returns its error
  // text.
  auto port_file = bridge_client::portfile::default_path();
  if (!port_file) return velmo::Err(port_file.error().to_string());
  const std::filesystem::path parent = std::filesystem::path(*port_file).parent_path();
  if (parent.empty()) return std::string("agent");
  return (parent / "agent").string();
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Pinning and reading
//-----------------------------------------------------------------------------------------------

Result<Editor> Editor::pin_current(std::shared_ptr<bridge::Bridge> bridge, const std::string& data_dir) {
  auto info = bridge->current_photo();
  return pin(std::move(bridge), std::move(info), data_dir);
}

Result<Editor> Editor::pin_photo(std::shared_ptr<bridge::Bridge> bridge, std::int64_t photo_id,
                                 const std::string& data_dir) {
  auto info = bridge->photo(photo_id);
  return pin(std::move(bridge), std::move(info), data_dir);
}

Result<Editor> Editor::pin(std::shared_ptr<bridge::Bridge> bridge, bridge::Result<photo::PhotoInfo> info,
                           const std::string& data_dir) {
  // A bridge error when the photo was looked up is passed through unchanged. The journal is opened
  // by the photo's uuid, so journaled steps follow the photo even if its numeric id changes.
  if (!info) return velmo::Err(EditorError::of_bridge(std::move(info).error()));
  auto journal = revert::Journal::open(data_dir, info->uuid);
  if (!journal) return velmo::Err(EditorError::io(std::move(journal).error()));
  Editor editor;
  // A failed capture read does not fail pinning; capture_ then stays empty.
  editor.capture_ = read_capture(*bridge, info->photo_id);
  editor.photo_ = std::move(*info);
  editor.data_dir_ = data_dir;
  editor.journal_ = std::move(*journal);
  editor.bridge_ = std::move(bridge);
  // The aliasing constructor with an empty owner points at the process-wide system clock without
  // owning it. Dropping the last copy deletes nothing.
  editor.clock_ = std::shared_ptr<velmo::Clock>(std::shared_ptr<velmo::Clock>(), &velmo::system_clock());
  return editor;
}

Result<void> Editor::ensure_same_photo() {
  // Numeric ids can come to name another photo, so the uuid fetched now is compared with the
  // pinned one before anything is written.
  auto info = bridge_->photo(id());
  if (!info) return velmo::Err(EditorError::of_bridge(std::move(info).error()));
  if (info->uuid != photo_.uuid)
    return velmo::Err(EditorError::message(
        "the photo in Lightroom is no longer the chat's photo: Lightroom now gives its id to " +
        (info->file_name.empty() ? std::string("another photo") : info->file_name) +
        ", so nothing was written"));
  return {};
}

std::optional<crop::Geometry> Editor::geometry_of(const photo::PhotoModel& model) const {
  // Geometry needs the pinned pixel dimensions. Without them, or when the model yields no
  // geometry, callers get nullopt.
  if (!photo_.dimensions) return std::nullopt;
  auto geometry = model.geometry(photo_.dimensions->width, photo_.dimensions->height);
  if (!geometry) return std::nullopt;
  return *geometry;
}

Result<photo::PhotoModel> Editor::read_settings() {
  auto dump = bridge_->develop_get(id());
  if (!dump) return velmo::Err(EditorError::of_bridge(std::move(dump).error()));
  auto model = photo::PhotoModel::from_dump(std::move(*dump));
  if (!model) return velmo::Err(EditorError::message(std::move(model).error()));
  return std::move(*model);
}

Result<std::pair<photo::PhotoModel, std::string>> Editor::read() {
  // photo_ and capture_ are refreshed only while the id still maps to the pinned uuid. On a
  // mismatch or a failed lookup the old info is kept without error, and a failed capture read
  // keeps the previous capture_.
  if (auto info = bridge_->photo(id()); info && info->uuid == photo_.uuid) {
    photo_ = std::move(*info);
    if (auto facts = read_capture(*bridge_, id())) capture_ = std::move(facts);
  }
  auto model = read_settings();
  if (!model) return velmo::Err(std::move(model).error());
  std::string text =
      state::describe_with_masks(*model, photo_, capture_, journal_.made_masks(), geometry_of(*model));
  return std::pair{std::move(*model), std::move(text)};
}

Result<photo::PhotoModel> Editor::model() { return read_settings(); }

Result<Rendered> Editor::render() {
  // Fails if either the render or the statistics of its JPEG fail.
  auto rendered = bridge_->render(id(), render_size_);
  if (!rendered) return velmo::Err(EditorError::of_bridge(std::move(rendered).error()));
  auto figures = stats::compute(rendered->jpeg);
  if (!figures) return velmo::Err(EditorError::message(std::move(figures).error()));
  return Rendered{std::move(*rendered), std::move(*figures)};
}

Result<std::pair<Rendered, bool>> Editor::render_after_step(const photo::PhotoModel& after,
                                                            const std::optional<bridge::Render>& before) {
  // late_redraws_ rises at most once per call. That happens only when the first render looked
  // unchanged and a later one showed change.
  const std::uint32_t noted = late_redraws_;
  auto first = render_framed(after);
  if (!first) return velmo::Err(std::move(first).error());
  Rendered current = std::move(*first);
  // With no earlier render to compare against, the first render is returned and flagged as changed
  // (false).
  if (!before) return std::pair{std::move(current), false};
  auto unchanged = [&](const bridge::Render& r) {
    auto map = regions::compare(before->jpeg, r.jpeg);
    // A failed comparison counts as a change, which ends the waiting.
    return map && looks_unchanged(*map);
  };
  if (!unchanged(current.first)) return std::pair{std::move(current), false};
  for (int i = 0; i < 3; ++i) {
    clock().sleep(kRedrawPause);
    // A failed re-render keeps the previous render and compares it again.
    if (auto again = render_framed(after)) current = std::move(*again);
    if (!unchanged(current.first)) {
      if (late_redraws_ == noted) ++late_redraws_;
      return std::pair{std::move(current), false};
    }
  }
  // `true` means the first render and three more, spaced by kRedrawPause, all looked unchanged
  // from `before`.
  return std::pair{std::move(current), true};
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Writing a develop batch
//-----------------------------------------------------------------------------------------------

Result<ApplyOutcome> Editor::apply(const edit::EditRequest& request, const std::string& description) {
  // The settings read here are the base for the profile choice, validation, the journal's
  // before-state and the notes on what Lightroom changed.
  auto before = read_settings();
  if (!before) return velmo::Err(std::move(before).error());

  edit::Context context;
  // The Look of the newest step whose photo was in colour before it.
  const auto& steps = journal_.steps();
  // Dumps that cannot be loaded are skipped. ConvertToGrayscale must be present as a boolean
  // false; a step whose dump lacks the key does not count.
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
    auto dump = journal_.load_dump(step->before);
    if (!dump) continue;
    const Json* grey = member(*dump, "ConvertToGrayscale");
    const Json* look = member(*dump, "Look");
    if (grey && grey->is_boolean() && !grey->get<bool>() && look) {
      context.colour_look = *look;
      break;
    }
  }

  if (auto name = request.profile_name()) {
    // "original", in any ASCII case, means the Look from before Velmo's first journaled step. The
    // fallback is the photo's current Look, and then an error when neither exists.
    if (ascii_equal_ignoring_case(*name, "original")) {
      std::optional<Json> original;
      if (!steps.empty()) {
        if (auto dump = journal_.load_dump(steps.front().before))
          if (const Json* look = member(*dump, "Look")) original = *look;
      }
      if (!original)
        if (const Json* look = before->look()) original = *look;
      if (original)
        context.profile = velmo::Result<edit::ProfileChoice, std::string>(edit::ProfileChoice::from_look(*original));
      else
        context.profile = velmo::Result<edit::ProfileChoice, std::string>(
            velmo::Err(std::string("this photo has no profile table")));
    } else {
      // profiles_ overrides the installed list when it is set.
      const std::vector<profiles::Profile>& list = profiles_ ? *profiles_ : profiles::installed();
      auto found = profiles::find(list, *name);
      if (!found)
        context.profile = velmo::Result<edit::ProfileChoice, std::string>(velmo::Err(std::move(found).error()));
      else
        context.profile = edit::ProfileChoice::from_profile(**found, before->look());
    }
  }

  auto valid = edit::validate_with(*before, request, context);
  // Validation problems are returned as Rejected, and nothing is written.
  if (!valid) return velmo::Err(EditorError::rejected(std::move(valid).error()));
  auto outcome = commit(before->settings, std::move(*valid), description, std::nullopt);
  if (!outcome) return velmo::Err(std::move(outcome).error());

  // The notes describe settings Lightroom changed on its own compared with what was sent.
  for (std::string& note : edit::changed_by_lightroom(*before, outcome->after, outcome->edit.settings,
                                                      geometry_of(*before)))
    outcome->edit.notes.push_back(std::move(note));

  // By this point the step is committed and journaled, so keeping the photo as it was means
  // undoing that one step. The error is returned after a successful undo as well.
  if (auto lost = lost_table(outcome->edit.settings, outcome->after.settings)) {
    auto undone = undo(1, true);
    if (!undone) return velmo::Err(std::move(undone).error());
    return velmo::Err(EditorError::message("Lightroom did not keep the table of the profile \"" + *lost +
                                           "\" (it may be made for another camera), so the step was undone "
                                           "and the photo is as it was"));
  }
  return outcome;
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Writing a mask step
//-----------------------------------------------------------------------------------------------

Result<LocalOutcome> Editor::local(const masks::LocalRequest& request, const std::string& description,
                                   const std::optional<bridge::Render>& before) {
  // `read` refreshes the photo info, so the plan sees current settings and the masks the journal
  // says Velmo made.
  auto read_back = read();
  if (!read_back) return velmo::Err(std::move(read_back).error());
  const photo::PhotoModel& model = read_back->first;
  auto planned = masks::plan(model.settings, geometry_of(model), request, journal_.made_masks(), description);
  if (!planned) return velmo::Err(EditorError::rejected(std::move(planned).error()));

  // When no earlier render was passed in and rendering now fails, `render_before` stays empty and
  // no change map is made.
  std::optional<bridge::Render> render_before = before;
  if (!render_before)
    if (auto r = render()) render_before = std::move(r->first);

  std::optional<std::string> ai_mask;
  // The mask id is handed to commit only for an AI plan that has an id; commit then asks the
  // bridge to update AI masks.
  if (planned->ai && planned->id) ai_mask = planned->id;

  auto applied = commit(model.settings, planned->edit, description, ai_mask);
  if (!applied) return velmo::Err(std::move(applied).error());
  LocalOutcome out{std::nullopt, std::nullopt, std::move(*applied), {}, std::nullopt, std::nullopt};

  if (planned->made)
    if (auto recorded = journal_.record_mask(*planned->made); !recorded && !out.applied.unsaved)
      out.applied.unsaved = std::move(recorded).error();

  std::size_t additive = 0;
  // Subtracted AI parts are not counted. Every additive part that was not computed is named in
  // found_nothing.
  if (ai_mask)
    for (const masks::AiComponent& result : masks::ai_results(out.applied.after.settings, *ai_mask)) {
      if (result.subtracted) continue;
      ++additive;
      if (!result.computed) out.found_nothing.push_back(result.name);
    }

  // A failed render is reported in the outcome rather than failing the step, which is already
  // written.
  if (auto rendered = render(); !rendered) {
    out.render_error = rendered.error().to_string();
  } else {
    out.render = std::move(*rendered);
    if (render_before)
      if (auto map = regions::compare(render_before->jpeg, out.render->first.jpeg)) out.change = std::move(*map);
    // Lightroom may not have redrawn yet: a step that shows no change is rendered again.
    for (int attempt = 0; attempt < 4; ++attempt) {
      // Retrying stops when there is no change map, when the changed share reaches
      // kUnchangedShare, or, for non-AI steps, when the mean change reaches kUnchangedMean. AI
      // steps are judged by share alone. There are at most 4 retries, 1s apart.
      if (!out.change || !(out.change->share < kUnchangedShare) ||
          !(ai_mask || out.change->mean_abs_change < kUnchangedMean))
        break;
      clock().sleep(kMaskRenderPause);
      auto again = render();
      // A failed re-render keeps the earlier render and change map and tries again.
      if (!again) continue;
      out.render = std::move(*again);
      auto map = regions::compare(render_before->jpeg, out.render->first.jpeg);
      if (!map) {
        out.change.reset();
        break;
      }
      out.change = std::move(*map);
    }
  }

  // Every additive AI part selected nothing: the step did nothing but add an empty mask.
  const bool only_ai = std::all_of(request.components.begin(), request.components.end(),
                                   [](const masks::Component& c) {
                                     // Subtracted components are ignored. A component whose kind
                                     // fails to parse counts as non-AI, which blocks the undo
                                     // below.
                                     if (c.subtract) return true;
                                     auto kind = masks::Kind::parse(c.kind, c.part);
                                     return kind && kind->is_ai();
                                   });
  // For example, two additive AI parts both computed nothing: found_nothing size 2 equals additive
  // 2, so the empty mask step is undone. The settings are re-read and the render, which shows the
  // undone step, is dropped.
  if (ai_mask && additive > 0 && additive == out.found_nothing.size() && only_ai) {
    auto undone = undo(1, true);
    if (!undone) return velmo::Err(std::move(undone).error());
    auto after = read_settings();
    if (!after) return velmo::Err(std::move(after).error());
    out.applied.after = std::move(*after);
    out.render.reset();
    out.undone = std::move(*undone);
  }
  return out;
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Committing a step
//-----------------------------------------------------------------------------------------------

Result<ApplyOutcome> Editor::commit(Json before, edit::ValidEdit edit, const std::string& description,
                                    const std::optional<std::string>& ai_mask) {
  // Order matters. The before-state is journaled before any write, so a partly applied write can
  // still be undone from the journal.
  if (auto same = ensure_same_photo(); !same) return velmo::Err(std::move(same).error());
  const std::string name = step_name(description);
  if (auto n = journal_.record_before(id(), name, before, edit.settings); !n)
    return velmo::Err(EditorError::io(std::move(n).error()));

  // A render from before the step, for the check after an undo.
  if (journal_.steps().size() == 1 || revert::analyses(edit.settings)) {
    if (auto preview = bridge_->preview(id(), render_size_)) {
      if (auto recorded = journal_.record_render(preview->jpeg); !recorded) {
        // Nothing reached Lightroom: no step is left in the journal (or, when even that cannot be
        // saved, the step stays with its files, restoring what the photo already holds).
        (void)journal_.discard_last();
        return velmo::Err(EditorError::io(std::move(recorded).error()));
      }
    }
    // The preview took a while: the id may have come to stand for another photo meanwhile.
    if (auto same = ensure_same_photo(); !same) {
      (void)journal_.discard_last();
      return velmo::Err(std::move(same).error());
    }
  }

  // The name passed here is the step's history name, the same one recorded in the journal.
  auto applied = bridge_->develop_apply(id(), edit.settings, name);
  if (!applied) {
    auto now = bridge_->develop_get(id());
    // The journal step is dropped only when the photo's settings strictly equal the before-state.
    // Otherwise it stays, so the before-state remains available for an undo.
    if (now && velmo::json::strict_equal(*now, before))
      if (auto discarded = journal_.discard_last(); !discarded)
        return velmo::Err(EditorError::io(std::move(discarded).error()));
    return velmo::Err(EditorError::of_bridge(std::move(applied).error()));
  }

  auto after = read_settings();
  if (!after) return velmo::Err(std::move(after).error());

  std::optional<AiUpdate> ai;
  if (ai_mask) {
    // Fingerprints are taken before the update. Afterwards, only components with a label seen
    // before are compared, so parts that newly appear are not reported as changes.
    const std::vector<masks::Fingerprint> prints_before = masks::ai_fingerprints(after->settings, ai_mask);
    auto updated = bridge_->update_ai(id(), name);
    auto again = read_settings();
    if (!again) return velmo::Err(std::move(again).error());
    if (!updated) {
      // The develop write has already landed, so the current settings are journaled as the
      // after-state before the bridge error is returned.
      if (auto recorded = journal_.record_after(again->settings); !recorded)
        return velmo::Err(EditorError::io(std::move(recorded).error()));
      return velmo::Err(EditorError::of_bridge(std::move(updated).error()));
    }
    std::vector<masks::Fingerprint> prints_after;
    for (masks::Fingerprint& print : masks::ai_fingerprints(again->settings, ai_mask))
      if (std::any_of(prints_before.begin(), prints_before.end(),
                      [&](const masks::Fingerprint& b) { return b.label == print.label; }))
        prints_after.push_back(std::move(print));
    ai = AiUpdate{masks::fingerprint_changes(prints_before, prints_after), *updated};
    after = std::move(again);
  }

  // Upright: Lightroom computes the transform of the mode some time after the write.
  if (auto mode = upright_mode(edit.settings)) {
    // PerspectiveUpright 3 waits for "UprightTransform_3", reading every 200ms for up to 6s (about
    // 30 reads). If the key never appears, commit goes on with the last read and no error.
    const std::string key = "UprightTransform_" + std::to_string(*mode);
    const auto start = clock().now();
    while (!member(after->settings, key) && clock().now() - start < kUprightLimit) {
      clock().sleep(kPoll);
      auto again = read_settings();
      if (!again) return velmo::Err(std::move(again).error());
      after = std::move(again);
    }
  }

  // Settling: settings that Lightroom changes in turn, until two quiet reads in a row.
  if (needs_settle(edit.settings, before)) {
    const auto start = clock().now();
    int quiet = 0;
    while (true) {
      const auto elapsed = clock().now() - start;
      // Two quiet reads alone are not enough before 1.5s. When nothing ever changes, quiet reaches
      // 2 at about 400ms, yet reads go on until about 1.6s. Any change resets the count, and 4s
      // ends settling regardless.
      if ((quiet >= 2 && elapsed >= kSettleAtLeast) || elapsed >= kSettleLimit) break;
      clock().sleep(kPoll);
      auto again = read_settings();
      if (!again) return velmo::Err(std::move(again).error());
      quiet = revert::changed_keys(after->settings, again->settings).empty() ? quiet + 1 : 0;
      after = std::move(again);
    }
  }

  // The step is in Lightroom whatever the journal manages: a failure to record it is a warning
  // that goes with the outcome, not a failure of the step.
  std::optional<std::string> unsaved;
  if (auto recorded = journal_.record_after(after->settings); !recorded) unsaved = std::move(recorded).error();
  // The outcome carries the step name, the validated edit, the bridge's missing list, any AI
  // update, the bridge's elapsed time, the final settings read and any journal warning.
  return ApplyOutcome{name,          std::move(edit),   std::move(applied->missing), std::move(ai),
                      applied->elapsed, std::move(*after), std::move(unsaved)};
}

}  // namespace velmo_core::editor
