/*
 * Manages point picking on an image. PickerSide keeps the last confirmed points together with the
 * image they belong to. It opens a Picker on one image and writes the Picker's points back when
 * done. A Picker holds the picked points and, when its image loaded, one spot reading per point in
 * the same order. marks is emptied whenever that pairing breaks, and stays empty for that picker
 * from then on.
 */
#include "velmo_ui/state/picker.h"

#include <algorithm>

#include "base/files.h"

namespace velmo_ui::state {

namespace {

// A picker image larger than this is not read (renders are a few megabytes).
constexpr std::size_t kMaxImageBytes = std::size_t(256) << 20;

std::string point_label(std::size_t n) { return "point " + std::to_string(n); }

std::shared_ptr<const velmo_core::RgbImage> load(const std::string& path) {
  auto bytes = velmo::files::read(path, kMaxImageBytes);
  if (!bytes) return nullptr;
  auto image = velmo_core::measure::decode(*bytes);
  if (!image || image->width == 0 || image->height == 0) return nullptr;
  return std::make_shared<const velmo_core::RgbImage>(std::move(*image));
}

}  // namespace

// Points beyond kMaxPoints are dropped silently. A mark is added only while marks still pairs
// one-to-one with the earlier points.
void Picker::add(double x, double y) {
  if (points.size() >= kMaxPoints) return;
  points.emplace_back(x, y);
  const std::size_t n = points.size();
  if (!image) {
    marks.clear();
    return;
  }
  velmo_core::measure::Spot spot{point_label(n), x, y, 0};
  // One spot is read on its own, without the close-up that a measurement makes.
  if (!velmo_core::measure::validate({spot}) || marks.size() != n - 1) {
    marks.clear();
    return;
  }
  marks.push_back(velmo_core::measure::read(*image, spot, 1));
}

// The image of the saved points is preferred, then the newest image. Only when there is neither,
// and fetching is allowed, does it set picker_requested and return true.
bool PickerSide::mark_points(const std::vector<std::string>& images, bool may_fetch) {
  if (points_image) {
    const std::string path = *points_image;
    open_picker(path, images);
    return false;
  }
  if (!images.empty()) {
    open_picker(images.back(), images);
    return false;
  }
  if (!may_fetch) return false;
  picker_requested = true;
  return true;
}

// Saved points are replayed through add only on their own image, so their marks are read again
// from the freshly loaded image. A path not in images leaves everything unchanged.
void PickerSide::open_picker(const std::string& path, const std::vector<std::string>& images) {
  if (std::find(images.begin(), images.end(), path) == images.end()) return;
  PointList again;
  if (points_image == path) again = points;
  viewer = path;
  Picker fresh{path, {}, {}, load(path)};
  for (const auto& [x, y] : again) fresh.add(x, y);
  picker = std::move(fresh);
}

void PickerSide::unmark(std::size_t i) {
  if (!picker) return;
  if (i < picker->points.size()) picker->points.erase(picker->points.begin() + static_cast<std::ptrdiff_t>(i));
  if (i < picker->marks.size()) {
    picker->marks.erase(picker->marks.begin() + static_cast<std::ptrdiff_t>(i));
    // Labels are renumbered so they stay point 1 to n by position.
    for (std::size_t k = 0; k < picker->marks.size(); ++k) picker->marks[k].label = point_label(k + 1);
  }
}

// Points from a picker on another image replace the saved ones. An emptied picker clears the saved
// points only when it was on their image.
void PickerSide::done() {
  if (picker) {
    Picker closed = std::move(*picker);
    picker.reset();
    if (!closed.points.empty()) {
      points = std::move(closed.points);
      points_image = std::move(closed.path);
    } else if (points_image == closed.path) {
      points.clear();
      points_image.reset();
    }
  }
  viewer.reset();
}

}  // namespace velmo_ui::state
