// The crop tool: a crop applied or proposed on the latest render or on the whole image, a reset
// to the whole image, and the view of the whole image with the current crop outlined; the overlay
// images drawn for the photographer.
#include <cmath>
#include <filesystem>
#include <utility>

#include "base/files.h"
#include "base/numbers.h"
#include "base/text.h"
#include "velmo_core/agent/blocks.h"
#include "velmo_core/agent/session_internal.h"
#include "velmo_core/revert.h"
#include "velmo_core/util.h"

namespace velmo_core::agent::session {

namespace types = anthropic::types;
using velmo::numbers::fixed;

namespace {

// Answers the crop tool in three ways: a view of the whole image with the current crop outlined, a
// reset to the whole image, and a crop applied or only proposed on the latest render or on the
// whole image. run_crop picks the picture to draw on, asks the editor for the view, the reset or
// the crop, and words the model's answer. Applied steps go on to report_applied, while a proposal
// ends with plain text. The whole-image render is kept in whole_view_ together with the settings
// it was made under, so that later crops on the whole image can reuse it. write_overlay stores
// each drawn JPEG and returns one path to announce; size_text writes sizes as e.g. 96x64.
std::string size_text(std::uint32_t width, std::uint32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// Writes the file, making its folder first; false on any failure.
bool write_file(const std::string& path, std::string_view bytes) {
  // An empty parent means a bare file name, so no folder has to be made first.
  const std::string dir = std::filesystem::path(path).parent_path().string();
  if (!dir.empty() && !velmo::files::create_dirs(dir, 0777)) return false;
  // The result of write_atomic is reduced to a bool, so the reason for any failure is dropped
  // here.
  return static_cast<bool>(velmo::files::write_atomic(path, bytes));
}

}  // namespace

// Both copies are attempted independently of each other. The extra folder's path wins when that
// write succeeds; otherwise the session folder's path is returned if that write succeeded, else
// nothing.
std::optional<std::string> Agent::Internal::write_overlay(std::string_view id, std::string_view jpeg) {
  std::optional<std::string> in_session;
  // An empty log folder means there is no session folder, so the session copy is skipped and
  // in_session stays empty.
  if (!self.log_.folder().empty()) {
    std::string path = self.log_.folder() + "/" + crop_overlay_file(id);
    if (write_file(path, jpeg)) in_session = std::move(path);
  }
  if (self.config_.overlay_folder) {
    // Named by the photo and the second it was drawn; a second overlay in the same second gets
    // "-2", "-3", ... so that an earlier one is never replaced under the chat that shows it.
    const std::string stem = *self.config_.overlay_folder + "/crop-" + std::to_string(self.editor_.photo().photo_id) + "-" +
                             util::now_compact(self.clock());
    std::string path = stem + ".jpg";
    std::error_code ec;
    // Tries the names -2 through -999 in turn and stops at the first one that does not exist, or
    // once -999 has been tried. Because the error_code overload is used, a failed check counts as
    // "does not exist" rather than throwing.
    for (int n = 2; std::filesystem::exists(path, ec) && n < 1000; ++n) path = stem + "-" + std::to_string(n) + ".jpg";
    if (write_file(path, jpeg)) return path;
  }
  // Only reached when no extra folder is configured or its write failed.
  return in_session;
}

// FullImage returns early with its own view. For every other action a picture is chosen first and
// the editor is asked next. Reset, Crop and Propose all share the failure answers below.
ToolOutcome Agent::Internal::run_crop(std::string_view id, tools::CropAction action, crop::Relative frame,
                                      const crop::Frame& requested, const crop::Aspect& aspect, const std::string& reason,
                                      const EventSink& on_event, Turn& turn) {
  // The answers to a crop the editor refused or could not make.
  auto failure = [&](const editor::EditorError& e, std::string_view label) {
    // Rejected means the editor refused the crop and gave its problems, so the photo is unchanged
    // and the model may retry. Any other kind leaves the photo's state unknown, so the model is
    // told to report the failure instead.
    if (e.kind == editor::EditorError::Kind::Rejected) {
      std::vector<std::string> messages;
      for (const edit::Problem& p : e.problems) messages.push_back(p.message);
      const std::string problems = velmo::text::join(messages, "; ");
      emit(on_event, AgentEvent::ToolResult{std::string(tools::kCropTool), problems, false});
      return ToolOutcome::text("The crop was not " + std::string(label) + ": " + problems +
                                   ". Nothing changed. Correct it and try again.",
                               true);
    }
    const std::string error = e.to_string();
    emit(on_event, AgentEvent::ToolResult{std::string(tools::kCropTool), "failed: " + error, false});
    return ToolOutcome::text("The crop failed: " + error +
                                 ". It was probably not applied; the photographer's next message will show the "
                                 "photo's actual state. Tell the photographer it failed.",
                             true);
  };
  if (action == tools::CropAction::FullImage) {
    // The whole image with the current crop outlined.
    auto model = self.editor_.model();
    // full_frame is only asked for once the model has been read. A failed read is turned into the
    // view's own error, so that a single branch reports both failures.
    editor::Result<editor::FullFrame> view =
        model ? self.editor_.full_frame() : editor::Result<editor::FullFrame>(velmo::Err(model.error()));
    if (!view) {
      const std::string error = view.error().to_string();
      emit(on_event, AgentEvent::ToolResult{std::string(tools::kCropTool), "no view of the whole image: " + error, false});
      return ToolOutcome::text("The whole image could not be shown: " + error +
                                   ". Nothing changed; the photographer's next message shows the photo's actual state.",
                               true);
    }
    // The settings are stored with the view so that the reuse check further down can tell whether
    // this uncropped render still matches the photo.
    self.whole_view_ = std::pair{model->settings, *view};
    const editor::FullFrame& full = *view;
    rendered(on_event, turn, full.render);
    // With no second frame, only the current crop is outlined. If drawing fails, the plain render
    // is sent without an outline.
    auto outlined = crop::outline(full.render.jpeg, full.crop_on_full, std::nullopt);
    const std::string picture = outlined ? std::move(*outlined) : full.render.jpeg;

    const std::string crop_size = size_text(full.crop_size.first, full.crop_size.second);
    const std::string crop_label = crop::aspect_label(full.crop_size.first, full.crop_size.second);
    const auto& c = full.crop_on_full;
    std::string sentence;
    if (full.crop.is_full()) {
      sentence = "The photo is not cropped, so this is the picture as the latest render shows it.";
    } else if (std::abs(full.crop.angle) < 1e-6) {
      sentence = "The current crop (" + crop_size + " px, " + crop_label + ") is outlined in cyan: left " +
                 fixed(c[0].first, 3) + " top " + fixed(c[0].second, 3) + " right " + fixed(c[2].first, 3) +
                 " bottom " + fixed(c[2].second, 3) + " of the whole image.";
    } else {
      std::vector<std::string> corners;
      for (const crop::Point& p : c) corners.push_back("(" + fixed(p.first, 3) + ", " + fixed(p.second, 3) + ")");
      sentence = "The current crop (" + crop_size + " px, " + crop_label + ", at an angle of " +
                 fixed(full.crop.angle, 1) +
                 "\u00b0) is outlined in cyan; its corners, clockwise from its top-left, are at " +
                 velmo::text::join(corners, ", ") + " of the whole image.";
    }
    const std::string whole = size_text(full.whole_size.first, full.whole_size.second);
    std::string text = std::string(texts::kWholeImage) + whole + " px, " +
                       crop::aspect_label(full.whole_size.first, full.whole_size.second) +
                       "), below. Nothing changed: the crop was set aside only to make this render. " + sentence +
                       " To choose a frame on this image, crop with frame \"full\" in fractions of it; there the "
                       "angle is absolute.";
    if (full.note) text += " Note: " + *full.note + ".";

    std::vector<ContentBlock> blocks{text_block(std::move(text))};
    // If storing the image fails, the model gets a short note in its place, and the tool still
    // reports success.
    if (auto block = self.log_.add_image(picture, full.render.width, full.render.height,
                                    "the whole image, current crop outlined"))
      blocks.push_back(std::move(*block));
    else
      blocks.push_back(text_block("(The image could not be stored: " + block.error().text() + ".)"));
    auto path = write_overlay(id, picture);
    emit(on_event, AgentEvent::ToolResult{std::string(tools::kCropTool), "showed the whole image", true});
    emit(on_event, AgentEvent::ImageShown{whole + " px" + std::string(texts::kCropOutlined), "", path, true});
    return ToolOutcome::blocks(std::move(blocks));
  }

  const bool propose = action == tools::CropAction::Propose;
  const std::string_view label = propose ? "shown" : "applied";

  // The picture the new frame is drawn on.
  std::optional<std::string> picture;
  // A crop on the render needs the render the model last saw. The check comes before the Reset
  // branch, so even a reset fails without a render.
  if (frame == crop::Relative::Render) {
    if (!self.last_render_) return ToolOutcome::text("There is no render to place the crop on.", true);
    picture = self.last_render_->jpeg;
  } else if (auto model = self.editor_.model()) {
    bool reuse = false;
    if (self.whole_view_) {
      reuse = true;
      // The cached whole view is reused only when every setting that changed since it was made
      // begins with "Crop". For example, a moved CropLeft still leaves the uncropped render the
      // same, but an Exposure change does not.
      for (const std::string& key : revert::changed_keys(self.whole_view_->first, model->settings))
        if (key.rfind("Crop", 0) != 0) reuse = false;
    }
    if (reuse) {
      picture = self.whole_view_->second.render.jpeg;
    } else if (propose) {
      if (auto view = self.editor_.full_frame()) {
        self.whole_view_ = std::pair{model->settings, std::move(*view)};
        picture = self.whole_view_->second.render.jpeg;
      }
    }
  }

  // A reset ignores the requested frame and aspect. Its lead names the size the photo shows once
  // the crop is removed.
  if (action == tools::CropAction::Reset) {
    auto reset = self.editor_.reset_crop();
    if (!reset) return failure(reset.error(), label);
    const auto& placed = reset->placed;
    const std::string lead = "Removed the crop: the photo shows the whole image again, " +
                             size_text(placed.width, placed.height) + " px (" +
                             crop::aspect_label(placed.width, placed.height) + ").";
    // The empty notes and the monostate after-step ("none yet") leave the render after the step to
    // report_applied.
    return report_applied(tools::kCropTool, *reset->applied, lead, {}, std::monostate{}, on_event, turn);
  }

  const bool whole = frame == crop::Relative::Full;
  // The two flags passed are whether the frame is given in fractions of the whole image and
  // whether the crop is a real application rather than a proposal.
  auto cropped = self.editor_.crop(requested, aspect, whole, !propose);
  if (!cropped) return failure(cropped.error(), label);
  const editor::CropOutcome& out = *cropped;

  // The description uses the frame as the editor fitted it, but takes the angle from the request.
  // The placed values appended at the end are the crop in the editor's own develop terms.
  const crop::Frame& fitted = out.requested;
  std::string description = size_text(out.placed.width, out.placed.height) + " px (" +
                            crop::aspect_label(out.placed.width, out.placed.height) + "), left " +
                            fixed(fitted.left, 3) + " top " + fixed(fitted.top, 3) + " right " + fixed(fitted.right, 3) +
                            " bottom " + fixed(fitted.bottom, 3) + " of the " + (whole ? "whole image" : "render");
  if (std::abs(requested.angle) > 1e-6)
    description += (whole ? ", at an angle of " : ", turned ") + fixed(requested.angle, 1) + "\u00b0";
  // reaches_out together with lost() means the frame extends past the old crop on some sides while
  // cutting into it on others. reaches_out on its own means the frame only got wider.
  if (out.change.reaches_out)
    description += out.change.lost() ? "; it reaches outside the crop before on some sides" : "; wider than the crop before";
  if (out.change.lost()) description += "; compared with the crop before, it cuts away " + out.change.sides();
  description += "; in Lightroom's Crop: left " + fixed(out.placed.left, 4) + " top " + fixed(out.placed.top, 4) +
                 " right " + fixed(out.placed.right, 4) + " bottom " + fixed(out.placed.bottom, 4) + " angle " +
                 fixed(out.placed.angle, 2);

  std::optional<std::string> overlay_path;
  if (picture) {
    velmo::Result<std::string, std::string> drawn = velmo::Err(std::string());
    // On the render, the new frame is drawn on its own. On the whole image with a cached view, the
    // crop before (out.before mapped onto the whole image) is outlined together with the new
    // frame.
    if (!whole || !self.whole_view_) {
      drawn = crop::overlay(*picture, fitted);
    } else {
      const crop::Geometry before = self.whole_view_->second.whole.with_crop(out.before);
      drawn = crop::outline(*picture, before.crop_on_full(), fitted);
    }
    // A drawing or writing failure leaves no path; the crop itself is not affected by it.
    if (drawn) overlay_path = write_overlay(id, *drawn);
  }

  // A proposal changes nothing in the photo, so it answers with text instead of going through
  // report_applied.
  if (propose) {
    emit(on_event, AgentEvent::ImageShown{description, reason, overlay_path, false});
    return ToolOutcome::text(std::string(texts::kProposalShown) + description + std::string(texts::kTheyCanSee) +
                                 (overlay_path ? "" : " (the overlay image could not be written)") + ".",
                             false);
  }
  // The status line is sent only when an overlay file was actually written.
  if (overlay_path) emit(on_event, AgentEvent::Status{"crop drawn on the image before it: " + *overlay_path});
  return report_applied(tools::kCropTool, *out.applied, "Cropped: " + description + ".", {}, std::monostate{}, on_event,
                        turn);
}

}  // namespace velmo_core::agent::session
