// The crop tools' input as the model writes it: any JSON value reads as a crop call or a reason
// for the model; a usable frame is fitted and placed on a few photos, the placement stays inside
// the photo, and the proposal is drawn into a small picture without writing outside it.
#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "fuzz/fuzz.h"
#include "velmo_core/agent/tools.h"
#include "velmo_core/crop.h"
#include "velmo_core/photo.h"

namespace velmo::fuzz {

namespace {

namespace crop = velmo_core::crop;
namespace tools = velmo_core::agent::tools;

bool unit(double v) { return v >= 0 && v <= 1; }

void place_on(const tools::ToolCall::Crop& call, const crop::Geometry& photo) {
  const crop::Geometry reference = call.frame == crop::Relative::Full ? photo.with_crop(0, 0, 1, 1, 0) : photo;
  const crop::Frame frame{call.left, call.top, call.right, call.bottom, call.angle};
  if (crop::validate(frame)) return;
  const crop::Frame fitted = crop::fit_aspect(frame, call.aspect, reference);
  auto placed = crop::place(fitted, reference);
  if (!placed) {
    check(!placed.error().empty(), "a refused frame says why");
    return;
  }
  check(unit(placed->left) && unit(placed->top) && unit(placed->right) && unit(placed->bottom),
        "a placed crop lies within the photo");
  check(std::fabs(placed->angle) <= 45, "a placed crop turns at most 45 degrees");
  (void)crop::aspect_label(placed->width, placed->height);
  const velmo_core::photo::Crop before{photo.left, photo.top, photo.right, photo.bottom, photo.angle};
  const velmo_core::photo::Crop sent{placed->left, placed->top, placed->right, placed->bottom, placed->angle};
  const crop::Reframe change = crop::reframe(before, sent, reference);
  (void)change.by_lightroom("fuzz");
  (void)crop::cropped_size(sent, reference);

  // The proposal drawn on a render (the ASan build sees any write outside the pixels).
  velmo_core::RgbImage picture(37, 23);
  crop::draw_proposal(picture, fitted);
  crop::draw_outline(picture, reference.crop_on_full());
}

}  // namespace

void one(std::string_view data) {
  auto input = json::parse(data, json::Repeated::LastWins);
  if (!input) return;
  for (std::string_view tool : {tools::kCropTool, tools::kProposeCropTool}) {
    auto call = tools::parse(tool, *input);
    if (!call) {
      check(!call.error().empty(), "a refused call says why");
      continue;
    }
    check(!tools::summary(*call).empty(), "a call has a label");
    const auto* crop_call = call->get<tools::ToolCall::Crop>();
    check(crop_call != nullptr, "a crop tool gives a crop call");
    const crop::Geometry upright{0, 0, 1, 1, 0, 6000, 4000, 0};
    place_on(*crop_call, upright);
    place_on(*crop_call, upright.with_crop(0.1, 0.05, 0.8, 0.9, 12.5));
    place_on(*crop_call, crop::Geometry{0.2, 0.1, 0.9, 0.7, -30, 3000, 4500, 3});
    place_on(*crop_call, crop::Geometry{0, 0, 1, 1, 0, 1, 1, 1});
  }
}

}  // namespace velmo::fuzz
