// The editor's crop operations: placing a requested frame, resetting the crop, a render of the
// whole image that leaves the photo's crop alone, and renders checked to have the crop's shape.
#include <cmath>
#include <cstdlib>

#include "base/numbers.h"
#include "base/text.h"
#include "velmo_core/editor.h"

namespace velmo_core::editor {
namespace {

using namespace std::chrono_literals;
using velmo::numbers::fixed;

// Renders of render_framed: at most this many, with this pause between two.
constexpr int kFramedRenders = 6;
// Six renders leave five pauses between them, so render_framed sleeps at most 2 s in all, on top
// of the time the renders themselves take.
constexpr auto kFramedPause = 400ms;
// How far a kept crop may lie from the one sent before it is reported.
constexpr double kKeptTolerance = 1e-4;

// Attached to the step's notes each time place_crop switches CropConstrainToWarp off in the same
// step as the new frame.
constexpr const char* kConstrainNote =
    "Constrain Crop was turned off so that Lightroom keeps this frame instead of cropping again by itself; if "
    "the frame reaches into blank edges left by a transform, they now show";

// "{w}x{h} px ({aspect})", with ", angle {a}°" for a turned crop.
std::string crop_text(std::uint32_t width, std::uint32_t height, double angle) {
  // For example, a 1600x1067 frame at angle 2.5 gets ", angle 2.50°" after its aspect label; an
  // angle within 1e-6 of zero is treated as straight and gets nothing.
  std::string text = std::to_string(width) + "x" + std::to_string(height) + " px (" +
                     crop::aspect_label(width, height) + ")";
  if (std::fabs(angle) > 1e-6) text += ", angle " + fixed(angle, 2) + "\u00b0";
  return text;
}

// Constrain Crop counts as on only when the setting is present and exactly 1; an absent key or any
// other value reads as off.
bool constrained(const photo::PhotoModel& model) {
  const auto constrain = model.number("CropConstrainToWarp");
  return constrain && *constrain == 1;
}

// Only the four edge fractions and the angle carry over; the placement's pixel size is dropped.
photo::Crop crop_of(const crop::Placement& placed) {
  return photo::Crop{placed.left, placed.top, placed.right, placed.bottom, placed.angle};
}

// Negative values clamp to 0 before rounding half away from zero, so -0.4 gives 0 and 1599.5 gives
// 1600.
std::uint32_t rounded(double v) { return static_cast<std::uint32_t>(velmo::numbers::round_half_away(std::max(v, 0.0))); }

}  // namespace

// Crop refusals are reported as a Rejected error holding a single problem filed under "crop".
EditorError crop_problem(std::string message) {
  return EditorError::rejected({edit::Problem{"crop", std::move(message)}});
}

// A retried preview is judged by the pixel size its source reports, within 2 px either way: a
// 1601x1066 source matches a 1600x1067 frame. Every other render is judged only by its aspect,
// within 1%: 1568x1045 against 1600x1067 is 1.5005 against 1.4995, well inside. The max with 1
// keeps a zero height from dividing by zero.
bool shows_frame(const bridge::Render& render, std::uint32_t width, std::uint32_t height) {
  const bridge::RenderSource& source = render.source;
  if (source.kind == bridge::RenderSource::Kind::Preview && source.retried)
    return std::abs(static_cast<std::int64_t>(source.width) - width) <= 2 &&
           std::abs(static_cast<std::int64_t>(source.height) - height) <= 2;
  const double shown = static_cast<double>(render.width) / std::max<std::uint32_t>(render.height, 1);
  const double wanted = static_cast<double>(width) / std::max<std::uint32_t>(height, 1);
  return std::fabs(shown / wanted - 1) < 0.01;
}

// Goes through read(), whose photo-state text is dropped here, and needs the photo's pixel size
// from pinning; a geometry the model cannot produce comes back as a crop problem.
Result<std::pair<photo::PhotoModel, crop::Geometry>> Editor::crop_geometry() {
  auto read_back = read();
  if (!read_back) return velmo::Err(std::move(read_back).error());
  if (!photo_.dimensions) return velmo::Err(EditorError::message("Lightroom did not report the photo's size"));
  auto geometry = read_back->first.geometry(photo_.dimensions->width, photo_.dimensions->height);
  if (!geometry) return velmo::Err(crop_problem(std::move(geometry).error()));
  return std::pair{std::move(read_back->first), *geometry};
}

Result<CropOutcome> Editor::crop(const crop::Frame& frame, const crop::Aspect& aspect, bool whole, bool apply) {
  auto photo = crop_geometry();
  if (!photo) return velmo::Err(std::move(photo).error());
  const auto& [model, geometry] = *photo;
  // With whole, the frame's fractions refer to the uncropped, unturned image; otherwise they refer
  // to what the current crop shows.
  const crop::Geometry reference = whole ? geometry.with_crop(0, 0, 1, 1, 0) : geometry;
  // The order is validate, fit the aspect against the reference, then place, so the aspect is
  // fitted before place can reject the frame.
  if (auto fault = crop::validate(frame)) return velmo::Err(crop_problem(std::move(*fault)));
  const crop::Frame fitted = crop::fit_aspect(frame, aspect, reference);
  auto placed = crop::place(fitted, reference);
  if (!placed) return velmo::Err(crop_problem(std::move(placed).error()));
  std::string description = "crop " + crop::aspect_label(placed->width, placed->height);
  // The angle is named only when it differs from the current crop's angle, so a pure reframe keeps
  // a short description.
  if (std::fabs(placed->angle - model.crop().angle) > 1e-6)
    description += ", angle " + fixed(placed->angle, 1) + "\u00b0";
  return place_crop(model, reference, fitted, whole, *placed, apply, description);
}

Result<CropOutcome> Editor::place_crop(const photo::PhotoModel& model, const crop::Geometry& reference,
                                       const crop::Frame& requested, bool whole, const crop::Placement& placed,
                                       bool apply, const std::string& description) {
  const photo::Crop before = model.crop();
  const photo::Crop sent = crop_of(placed);
  // The reframe is worked out before the early return, so a dry run still reports the change while
  // applied stays empty.
  CropOutcome out{std::nullopt, crop::reframe(before, sent, reference), requested, placed, before, whole};
  if (!apply) return out;

  edit::ValidEdit edit;
  edit.settings = Json{{"CropLeft", placed.left}, {"CropTop", placed.top}, {"CropRight", placed.right},
                       {"CropBottom", placed.bottom}, {"CropAngle", placed.angle}};
  // The old crop is measured against the same reference as the placement, so both sides of the
  // "Crop" change use one pixel scale.
  const auto [before_width, before_height] = crop::cropped_size(before, reference);
  edit.changes.push_back({"Crop", crop_text(before_width, before_height, before.angle),
                          crop_text(placed.width, placed.height, placed.angle)});
  if (constrained(model)) {
    edit.settings["CropConstrainToWarp"] = 0;
    edit.changes.push_back({"Constrain Crop", "on", "off"});
    edit.notes.emplace_back(kConstrainNote);
  }

  // The model's full settings go to commit as the state before the step.
  auto applied = commit(model.settings, std::move(edit), description, std::nullopt);
  if (!applied) return velmo::Err(std::move(applied).error());
  // Each of the five values is checked against what was sent: a left edge sent as 0.1 and kept as
  // 0.10015 is off by 1.5e-4 and gets reported. The step stays in place and only gains a note.
  const photo::Crop kept = applied->after.crop();
  if (std::fabs(kept.left - sent.left) > kKeptTolerance || std::fabs(kept.top - sent.top) > kKeptTolerance ||
      std::fabs(kept.right - sent.right) > kKeptTolerance || std::fabs(kept.bottom - sent.bottom) > kKeptTolerance ||
      std::fabs(kept.angle - sent.angle) > kKeptTolerance) {
    const crop::Reframe moved = crop::reframe(sent, kept, reference);
    applied->edit.notes.push_back("Lightroom did not keep the frame as sent: it moved it to left " +
                                  fixed(kept.left, 4) + " top " + fixed(kept.top, 4) + " right " +
                                  fixed(kept.right, 4) + " bottom " + fixed(kept.bottom, 4) + " angle " +
                                  fixed(kept.angle, 2) + " (" + std::to_string(moved.after_width) + "x" +
                                  std::to_string(moved.after_height) + " px" +
                                  (moved.lost() ? ", cutting away " + moved.sides() : std::string()) + ")");
  }
  // out.change still compares the old crop with the frame as sent, not with the frame Lightroom
  // kept.
  out.applied = std::move(*applied);
  return out;
}

Result<CropOutcome> Editor::reset_crop() {
  auto photo = crop_geometry();
  if (!photo) return velmo::Err(std::move(photo).error());
  const auto& [model, geometry] = *photo;
  // A full crop with Constrain Crop on still goes through, so that Constrain Crop gets switched
  // off.
  if (model.crop().is_full() && !constrained(model))
    return velmo::Err(crop_problem("the photo is not cropped: it already shows the whole image"));
  const crop::Frame frame{0, 0, 1, 1, 0};
  const auto [width, height] = crop::cropped_size(photo::Crop{0, 0, 1, 1, 0}, geometry);
  // The placement carries the whole image's pixel size and is measured against the uncropped
  // reference, with whole set.
  const crop::Placement placed{0, 0, 1, 1, 0, width, height};
  return place_crop(model, geometry.with_crop(0, 0, 1, 1, 0), frame, true, placed, true,
                    "crop reset to the whole image");
}

Result<FullFrame> Editor::full_frame() {
  auto photo = crop_geometry();
  if (!photo) return velmo::Err(std::move(photo).error());
  const auto& [model, geometry] = *photo;
  // The photo is checked before the preview, because the preview writes temporary settings to it.
  if (auto same = ensure_same_photo(); !same) return velmo::Err(std::move(same).error());

  Json temporary{{"CropLeft", 0}, {"CropTop", 0}, {"CropRight", 1}, {"CropBottom", 1}, {"CropAngle", 0}};
  if (constrained(model)) temporary["CropConstrainToWarp"] = 0;
  auto preview = bridge_->preview_with(id(), temporary,
                                       std::string(HISTORY_PREFIX) + "view of the whole image (no change)",
                                       render_size_);

  // What Lightroom kept of the temporary change goes back as it was. When the settings cannot be
  // read, every temporary key goes back.
  auto fresh = bridge_->develop_get(id());
  // Only keys that existed in the settings read before are put back; a key absent then has nothing
  // to return to and is skipped.
  Json restore = Json::object();
  for (auto it = temporary.begin(); it != temporary.end(); ++it) {
    auto was = model.settings.find(it.key());
    if (was == model.settings.end()) continue;
    const Json* now = nullptr;
    if (fresh)
      if (auto found = fresh->find(it.key()); found != fresh->end()) now = &*found;
    // If the fresh read failed, every temporary key that existed before goes back, whether or not
    // Lightroom kept it.
    if (!fresh || !revert::same(&*was, now)) restore[it.key()] = *was;
  }
  std::optional<std::string> note;
  if (!restore.empty()) {
    // The preview took a while: the put-back goes only to the chat's photo.
    if (auto same = ensure_same_photo(); !same) return velmo::Err(std::move(same).error());
    if (auto put_back = bridge_->develop_apply(id(), restore, std::string(HISTORY_PREFIX) + "put the crop back");
        !put_back)
      return velmo::Err(EditorError::of_bridge(std::move(put_back).error()));
    std::vector<std::string> keys;
    for (auto it = restore.begin(); it != restore.end(); ++it) keys.push_back(it.key());
    note = "Lightroom kept the temporary change (" + velmo::text::join(keys, ", ") +
           "), so it was put back as a step of its own";
  }
  // The put-back is attempted before these errors are returned, so a failed read or preview still
  // leaves the crop restored where possible; a read failure is reported ahead of a preview
  // failure.
  if (!fresh) return velmo::Err(EditorError::of_bridge(std::move(fresh).error()));
  if (!preview) return velmo::Err(EditorError::of_bridge(std::move(preview).error()));

  FullFrame out;
  out.render = std::move(*preview);
  out.whole = geometry.with_crop(0, 0, 1, 1, 0);
  out.crop = model.crop();
  out.crop_on_full = geometry.crop_on_full();
  const auto [whole_width, whole_height] = out.whole.shown_size();
  out.whole_size = {rounded(whole_width), rounded(whole_height)};
  out.crop_size = crop::cropped_size(out.crop, geometry);
  out.note = std::move(note);
  return out;
}

Result<Rendered> Editor::render_framed(const photo::PhotoModel& model) {
  const auto geometry = geometry_of(model);
  // A model without geometry gets a plain render with no shape check.
  if (!geometry) return render();
  const auto [width, height] = crop::cropped_size(model.crop(), *geometry);
  for (int attempt = 1;; ++attempt) {
    // A render error ends the loop at once, without retrying.
    auto rendered = render();
    if (!rendered) return velmo::Err(std::move(rendered).error());
    if (shows_frame(rendered->first, width, height)) {
      // late_redraws_ counts the calls whose matching render came only after the first attempt.
      if (attempt > 1) ++late_redraws_;
      return std::move(*rendered);
    }
    if (attempt == kFramedRenders)
      return velmo::Err(EditorError::message(
          "Lightroom's render is still " + std::to_string(rendered->first.width) + "x" +
          std::to_string(rendered->first.height) + ", not the shape of the photo's crop (" + std::to_string(width) +
          "x" + std::to_string(height) + " px); it has not redrawn the photo yet"));
    clock().sleep(kFramedPause);
  }
}

}  // namespace velmo_core::editor
