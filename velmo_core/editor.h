// The photo being edited: everything the agent does to a photo in Lightroom Classic goes through
// the Editor. It reads the develop settings with the text that describes them, renders, writes
// develop batches, mask steps and crops as named History steps journalled for undo, waits for
// Lightroom's own reactions to settle, explains them, and undoes or reverts its steps.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/result.h"
#include "velmo_core/bridge.h"
#include "velmo_core/capture.h"
#include "velmo_core/crop.h"
#include "velmo_core/edit.h"
#include "velmo_core/masks.h"
#include "velmo_core/photo.h"
#include "velmo_core/profiles.h"
#include "velmo_core/regions.h"
#include "velmo_core/revert.h"
#include "velmo_core/stats.h"

namespace velmo_core::editor {

using Duration = std::chrono::steady_clock::duration;
using Json = nlohmann::json;

// Every History step Velmo writes begins with this, except a batch without description.
inline constexpr std::string_view HISTORY_PREFIX = "Velmo: ";
// The prefix of the product's earlier name, still recognised on old steps.
inline constexpr std::string_view EARLIER_HISTORY_PREFIX = "Tarnell: ";
// The name of a step written without description.
inline constexpr std::string_view UNNAMED_STEP = "Velmo edit";

// The failure of every editor operation.
struct EditorError {
  enum class Kind { Bridge, Rejected, NoEdits, ChangedSince, Io, Message };
  Kind kind = Kind::Message;
  bridge::BridgeError bridge;           // Bridge
  std::vector<edit::Problem> problems;  // Rejected
  std::vector<std::string> keys;        // ChangedSince: develop keys changed by hand
  std::string text;                     // Io, Message

  static EditorError of_bridge(bridge::BridgeError e);
  static EditorError rejected(std::vector<edit::Problem> problems);
  static EditorError no_edits();
  static EditorError changed_since(std::vector<std::string> keys);
  static EditorError io(std::string text);
  static EditorError message(std::string text);

  // "bridge: …", the problems, "Velmo has made no edits to this photo", "the photo was changed
  // since Velmo's last step (…); undoing would discard that", or the text.
  std::string to_string() const;
};

template <class T>
using Result = velmo::Result<T, EditorError>;

// A render with its statistics.
using Rendered = std::pair<bridge::Render, stats::ImageStats>;

// Lightroom's update of a step's AI masks.
struct AiUpdate {
  std::vector<std::string> changes;  // other AI results that changed meanwhile
  Duration took{};
};

// A step written to Lightroom.
struct ApplyOutcome {
  std::string step;  // the History step's name, prefix included
  edit::ValidEdit edit;
  std::vector<std::string> missing;  // names Lightroom did not apply
  std::optional<AiUpdate> ai;
  Duration apply_time{};
  photo::PhotoModel after;  // the settings after the step and its waits
  // The step is in Lightroom but the undo journal could not record all of it: the journal's
  // error. Undo may then not be able to take the step back.
  std::optional<std::string> unsaved;
};

// The result of an undo or revert.
struct RestoreOutcome {
  std::vector<std::string> undone;  // step names, newest first, as recorded
  std::vector<std::string> notes;   // what a restore cannot undo
  std::vector<std::string> differ;  // keys still different from the restored settings (sorted)
  std::vector<std::string> kept;    // analysis keys Lightroom kept, the picture checked unchanged
  std::size_t stages = 0;           // develop-apply calls made (1 or 2)
  std::vector<std::string> left;    // keys added since that the restore left as they are

  // The sentence on analysis data Lightroom kept; nothing when none was kept.
  std::optional<std::string> kept_sentence() const;
};

// The result of a mask step.
struct LocalOutcome {
  std::optional<regions::ChangeMap> change;
  std::optional<Rendered> render;
  ApplyOutcome applied;
  std::vector<std::string> found_nothing;  // additive AI results that selected nothing
  std::optional<std::string> render_error;
  std::optional<RestoreOutcome> undone;    // the step was taken back
};

// The result of the crop operations.
struct CropOutcome {
  std::optional<ApplyOutcome> applied;  // absent when only worked out
  crop::Reframe change;                 // the crop before against the placed frame
  crop::Frame requested;                // after aspect fitting, in fractions of the reference
  crop::Placement placed;
  photo::Crop before;
  bool whole = false;                   // relative to the whole image
};

// A render of the whole, uncropped image, made without changing the photo.
struct FullFrame {
  bridge::Render render;
  crop::Geometry whole;
  photo::Crop crop;
  std::array<crop::Point, 4> crop_on_full{};
  std::pair<std::uint32_t, std::uint32_t> whole_size;
  std::pair<std::uint32_t, std::uint32_t> crop_size;
  std::optional<std::string> note;  // a temporary change that had to be put back
};

class Editor {
 public:
  // The long edge asked for in renders and previews.
  static constexpr std::uint32_t RENDER_SIZE = 1568;

  // An editor for the photo selected in Lightroom, or for the photo with the id; its journal
  // lives under data_dir.
  static Result<Editor> pin_current(std::shared_ptr<bridge::Bridge> bridge, const std::string& data_dir);
  static Result<Editor> pin_photo(std::shared_ptr<bridge::Bridge> bridge, std::int64_t photo_id,
                                  const std::string& data_dir);

  const photo::PhotoInfo& photo() const { return photo_; }
  const std::optional<capture::Capture>& capture() const { return capture_; }
  const std::string& data_dir() const { return data_dir_; }
  const revert::Journal& journal() const { return journal_; }
  revert::Journal& journal() { return journal_; }
  std::uint32_t render_size() const { return render_size_; }
  std::uint32_t late_redraws() const { return late_redraws_; }
  // The bridge the photo is reached through (for reads and previews that change nothing).
  bridge::Bridge& bridge() { return *bridge_; }
  // The profiles set with set_profiles; none when the installed ones are used.
  const std::optional<std::vector<profiles::Profile>>& profiles() const { return profiles_; }

  // The clock of every wait and every reading of the time, the journal's step times included
  // (the system's until set).
  void set_clock(std::shared_ptr<velmo::Clock> clock) {
    clock_ = std::move(clock);
    journal_.set_clock(*clock_);
  }
  // A list of camera profiles used instead of the installed ones.
  void set_profiles(std::vector<profiles::Profile> profiles) { profiles_ = std::move(profiles); }

  // The settings and the photo-state text for the model.
  Result<std::pair<photo::PhotoModel, std::string>> read();
  // The settings alone.
  Result<photo::PhotoModel> model();
  // An export at render_size with its statistics.
  Result<Rendered> render();
  // The framed render after a step, and whether it still looks like the render before it after
  // waiting for Lightroom to redraw.
  Result<std::pair<Rendered, bool>> render_after_step(const photo::PhotoModel& after,
                                                      const std::optional<bridge::Render>& before);

  // Validates a develop batch and writes it as one step; the notes explain what Lightroom changed
  // by itself.
  Result<ApplyOutcome> apply(const edit::EditRequest& request, const std::string& description);
  // Plans and writes a mask step; a step whose AI masks all selected nothing is taken back.
  Result<LocalOutcome> local(const masks::LocalRequest& request, const std::string& description,
                             const std::optional<bridge::Render>& before);
  // The one path by which a step is written: journalled, written, waited for, journalled again.
  // `ai_mask` is the id of the mask whose AI parts Lightroom is to compute.
  Result<ApplyOutcome> commit(Json before, edit::ValidEdit edit, const std::string& description,
                              const std::optional<std::string>& ai_mask);
  // Undoes the newest `count` steps (all when absent) by restoring the settings from before the
  // oldest of them. Without force it refuses when the photo was changed by hand since.
  Result<RestoreOutcome> undo(std::optional<std::size_t> count, bool force);

  // The photo's settings and crop geometry.
  Result<std::pair<photo::PhotoModel, crop::Geometry>> crop_geometry();
  // Places a requested frame (relative to the current render, or to the whole image) and writes
  // it when `apply` is set.
  Result<CropOutcome> crop(const crop::Frame& frame, const crop::Aspect& aspect, bool whole, bool apply);
  Result<CropOutcome> place_crop(const photo::PhotoModel& model, const crop::Geometry& reference,
                                 const crop::Frame& requested, bool whole, const crop::Placement& placed,
                                 bool apply, const std::string& description);
  // Back to the whole image (Constrain Crop switched off too).
  Result<CropOutcome> reset_crop();
  // A render of the whole image; the photo keeps its crop.
  Result<FullFrame> full_frame();
  // A render that already has the shape of the photo's crop, waiting for Lightroom to redraw.
  Result<Rendered> render_framed(const photo::PhotoModel& model);

 private:
  Editor() = default;
  static Result<Editor> pin(std::shared_ptr<bridge::Bridge> bridge, bridge::Result<photo::PhotoInfo> info,
                            const std::string& data_dir);

  std::int64_t id() const { return photo_.photo_id; }
  velmo::Clock& clock() { return *clock_; }
  // Refuses to write when the photo's id now belongs to another photo in Lightroom. Every write
  // that follows a slow step (a preview, a render) asks again right before it.
  Result<void> ensure_same_photo();
  std::optional<crop::Geometry> geometry_of(const photo::PhotoModel& model) const;
  Result<photo::PhotoModel> read_settings();

  std::optional<capture::Capture> capture_;
  photo::PhotoInfo photo_;
  std::string data_dir_;
  revert::Journal journal_;
  std::optional<std::vector<profiles::Profile>> profiles_;
  std::shared_ptr<bridge::Bridge> bridge_;
  std::shared_ptr<velmo::Clock> clock_;
  std::uint32_t render_size_ = RENDER_SIZE;
  std::uint32_t late_redraws_ = 0;
};

// The photo's capture metadata; nothing when the bridge could not read it.
std::optional<capture::Capture> read_capture(bridge::Bridge& bridge, std::int64_t photo_id);
// The name of a profile whose table Lightroom did not keep in a step, or nothing.
std::optional<std::string> lost_table(const Json& sent, const Json& after);
// Whether a History step's name begins with Velmo's prefix or the earlier one.
bool has_history_prefix(std::string_view name);
// The name without one leading prefix.
std::string strip_history_prefix(std::string_view name);
// The History step's name for a description: the prefix and at most 80 characters, or
// "Velmo edit" for a blank one.
std::string step_name(std::string_view description);
// Whether a step makes Lightroom change further settings by itself, so that the commit waits.
bool needs_settle(const Json& sent, const Json& before);
// The folder "agent" beside the default port file, or the port file's error text.
velmo::Result<std::string, std::string> default_data_dir();
// Whether a render already has the shape of a frame of width x height pixels.
bool shows_frame(const bridge::Render& render, std::uint32_t width, std::uint32_t height);
// A refused crop request.
EditorError crop_problem(std::string message);

}  // namespace velmo_core::editor
