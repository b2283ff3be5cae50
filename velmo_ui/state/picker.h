// The point picker: up to six points marked on an image of the chat, each read at once so the
// photographer sees its colour, and how the marked points wait for the next message.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmo_core/measure.h"
#include "velmo_core/rgb.h"

namespace velmo_ui::state {

// Points as fractions 0..1 of their image's width and height, from the left and the top.
using PointList = std::vector<std::pair<double, double>>;

// At most this many points are marked on one image.
inline constexpr std::size_t kMaxPoints = 6;

// The picker open on one image.
struct Picker {
  std::string path;   // the image file the points are marked on
  PointList points;   // at most kMaxPoints
  // One reading per point, labelled "point 1", "point 2", …; exactly as many as the points, or
  // none when the image could not be read or a reading failed.
  std::vector<velmo_core::measure::Reading> marks;
  std::shared_ptr<const velmo_core::RgbImage> image;  // none: the file could not be decoded

  // Marks a point (0 ≤ x, y ≤ 1) and reads it; a seventh point is ignored.
  void add(double x, double y);
};

// The chat state's picker fields and the operations on them. The chat state holds it (its fields
// are the chat state's own). `images` is always the list of image files the transcript shows,
// oldest first: the renders of its images and of its measurements.
struct PickerSide {
  std::optional<Picker> picker;           // the open picker
  std::optional<std::string> viewer;      // the image shown large in the image viewer
  PointList points;                       // points waiting for the next message
  std::optional<std::string> points_image;  // the image the waiting points belong to
  bool picker_requested = false;          // the picker opens on the photo once it arrives

  // "Mark points": opens the picker on the waiting points' image, else on the newest image of
  // the chat. With neither, and only when may_fetch (a chat is open and nothing runs), the photo
  // is asked for: returns true, and the picker opens once it arrives.
  bool mark_points(const std::vector<std::string>& images, bool may_fetch);
  // Opens the picker and the viewer on an image the transcript shows; any other path does
  // nothing. Points waiting on that image are marked again, with fresh readings.
  void open_picker(const std::string& path, const std::vector<std::string>& images);
  // Removes point i of the open picker; the readings after it are numbered again.
  void unmark(std::size_t i);
  // Closes the picker and the viewer, keeping the points for the next message.
  void done();
};

}  // namespace velmo_ui::state
