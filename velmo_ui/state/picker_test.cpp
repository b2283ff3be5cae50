#include "velmo_ui/state/picker.h"

#include <fstream>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"
#include "testing/test_images.h"

namespace velmo_ui::state {
namespace {

using velmo_core::measure::Reading;

// The colours of the fixture's four upright bands, left to right, and a point in each.
constexpr std::uint8_t kBands[4][3] = {{200, 40, 40}, {40, 180, 60}, {50, 60, 200}, {128, 128, 128}};
const std::pair<double, double> kInBand[4] = {{0.125, 0.5}, {0.375, 0.5}, {0.625, 0.5}, {0.875, 0.5}};

void write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A chat folder with two renders the transcript shows (a 200 x 100 JPEG of four flat bands, and
// a copy of it) and a file that is no image.
class PickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    velmo_core::RgbImage bands(200, 100);
    for (std::uint32_t y = 0; y < bands.height; ++y) {
      for (std::uint32_t x = 0; x < bands.width; ++x) {
        const auto* c = kBands[x / 50];
        std::copy(c, c + 3, bands.at(x, y));
      }
    }
    const std::string jpeg = velmo::testing::images::jpeg(bands);
    write(render, jpeg);
    write(older, jpeg);
    write(broken, "not a JPEG at all");
    shown = {older, broken, render};
  }

  // Opens the picker on the render and marks the points, band after band.
  Picker& marked(std::size_t count) {
    side.open_picker(render, shown);
    EXPECT_TRUE(side.picker);
    for (std::size_t i = 0; i < count; ++i) side.picker->add(kInBand[i % 4].first, kInBand[i % 4].second);
    return *side.picker;
  }

  velmo::testing::TempDir chat{"velmo-chat"};
  const std::string render = chat / "render-2.jpg";
  const std::string older = chat / "render-1.jpg";
  const std::string broken = chat / "render-0.jpg";
  std::vector<std::string> shown;
  PickerSide side;
};

// The reading shows the band's colour.
void expect_band(const Reading& r, std::size_t band, const std::string& label) {
  EXPECT_EQ(r.label, label);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(r.srgb[c], kBands[band][c], 6) << label << " channel " << c;
}

TEST_F(PickerTest, OpensOnlyOnAnImageTheChatShows) {
  side.open_picker(chat / "elsewhere.jpg", shown);
  side.open_picker(chat / "./render-2.jpg", shown);  // the same file, written otherwise
  EXPECT_FALSE(side.picker);
  EXPECT_FALSE(side.viewer);

  side.open_picker(render, shown);
  ASSERT_TRUE(side.picker);
  EXPECT_EQ(side.picker->path, render);
  EXPECT_EQ(side.viewer, render);
  ASSERT_TRUE(side.picker->image);
  EXPECT_EQ(side.picker->image->width, 200u);
  EXPECT_TRUE(side.picker->points.empty());

  // Another image replaces the open picker.
  side.picker->add(0.5, 0.5);
  side.open_picker(older, shown);
  EXPECT_EQ(side.picker->path, older);
  EXPECT_TRUE(side.picker->points.empty());
}

TEST_F(PickerTest, ReadsEachPointAndRefusesASeventh) {
  Picker& picker = marked(7);
  ASSERT_EQ(picker.points.size(), kMaxPoints);
  ASSERT_EQ(picker.marks.size(), kMaxPoints);
  for (std::size_t i = 0; i < kMaxPoints; ++i) {
    EXPECT_EQ(picker.points[i], kInBand[i % 4]);
    expect_band(picker.marks[i], i % 4, "point " + std::to_string(i + 1));
  }
}

TEST_F(PickerTest, UnmarkRenumbersTheRest) {
  Picker& picker = marked(6);
  side.unmark(1);  // point 2, in the green band
  ASSERT_EQ(picker.points.size(), 5u);
  ASSERT_EQ(picker.marks.size(), 5u);
  const std::size_t bands_left[] = {0, 2, 3, 0, 1};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(picker.points[i], kInBand[bands_left[i]]);
    expect_band(picker.marks[i], bands_left[i], "point " + std::to_string(i + 1));
  }

  side.unmark(5);  // past the end: nothing
  EXPECT_EQ(picker.points.size(), 5u);

  // The first of three: the old second and third, now 1 and 2.
  Picker& three = marked(3);
  const Reading second = three.marks[1], third = three.marks[2];
  side.unmark(0);
  ASSERT_EQ(three.marks.size(), 2u);
  EXPECT_EQ(three.marks[0].lab, second.lab);
  EXPECT_EQ(three.marks[1].lab, third.lab);
  EXPECT_EQ(three.marks[0].label, "point 1");
  EXPECT_EQ(three.marks[1].label, "point 2");
  // With no picker open, unmark does nothing.
  side.done();
  side.unmark(0);
  EXPECT_EQ(side.points.size(), 2u);
}

TEST_F(PickerTest, ReadingsAreAllThereOrNone) {
  // An image that does not decode still takes points, without readings.
  side.open_picker(broken, shown);
  ASSERT_TRUE(side.picker);
  EXPECT_FALSE(side.picker->image);
  side.picker->add(0.1, 0.1);
  side.picker->add(0.2, 0.2);
  EXPECT_EQ(side.picker->points.size(), 2u);
  EXPECT_TRUE(side.picker->marks.empty());

  // A file of the chat that has gone: the same.
  std::remove(older.c_str());
  side.open_picker(older, shown);
  side.picker->add(0.5, 0.5);
  EXPECT_EQ(side.picker->points.size(), 1u);
  EXPECT_TRUE(side.picker->marks.empty());

  // A reading that fails empties the readings, and later points stay without.
  Picker& picker = marked(2);
  picker.add(1.5, 0.5);
  EXPECT_EQ(picker.points.size(), 3u);
  EXPECT_TRUE(picker.marks.empty());
  picker.add(0.5, 0.5);
  EXPECT_EQ(picker.points.size(), 4u);
  EXPECT_TRUE(picker.marks.empty());
}

TEST_F(PickerTest, DoneKeepsThePointsAndReopeningReadsThemAgain) {
  Picker& picker = marked(2);
  const auto readings = picker.marks;
  side.done();
  EXPECT_FALSE(side.picker);
  EXPECT_FALSE(side.viewer);
  EXPECT_EQ(side.points, (PointList{kInBand[0], kInBand[1]}));
  EXPECT_EQ(side.points_image, render);

  // Reopened on that image: the waiting points are marked again, with fresh readings.
  side.open_picker(render, shown);
  ASSERT_TRUE(side.picker);
  EXPECT_EQ(side.picker->points, side.points);
  EXPECT_EQ(side.picker->marks, readings);

  // Done with none on another image leaves the waiting points.
  side.open_picker(older, shown);
  EXPECT_TRUE(side.picker->points.empty());
  side.done();
  EXPECT_EQ(side.points.size(), 2u);
  EXPECT_EQ(side.points_image, render);

  // Done with none on their own image (all cleared) removes them.
  side.open_picker(render, shown);
  side.picker->points.clear();
  side.picker->marks.clear();
  side.done();
  EXPECT_TRUE(side.points.empty());
  EXPECT_EQ(side.points_image, std::nullopt);

  // Done with no picker open only closes the viewer.
  side.viewer = older;
  side.done();
  EXPECT_FALSE(side.viewer);
}

TEST_F(PickerTest, MarkPointsChoosesTheImage) {
  // Waiting points come first, even with a newer image in the chat.
  side.points = {{0.3, 0.3}};
  side.points_image = older;
  EXPECT_FALSE(side.mark_points(shown, true));
  ASSERT_TRUE(side.picker);
  EXPECT_EQ(side.picker->path, older);
  EXPECT_EQ(side.picker->points, side.points);

  // Else the newest image of the chat.
  PickerSide fresh;
  EXPECT_FALSE(fresh.mark_points(shown, true));
  ASSERT_TRUE(fresh.picker);
  EXPECT_EQ(fresh.picker->path, render);

  // No image: the photo is asked for only when that may be done.
  PickerSide empty;
  EXPECT_FALSE(empty.mark_points({}, false));
  EXPECT_FALSE(empty.picker_requested);
  EXPECT_FALSE(empty.picker);
  EXPECT_TRUE(empty.mark_points({}, true));
  EXPECT_TRUE(empty.picker_requested);
  EXPECT_FALSE(empty.picker);
}

}  // namespace
}  // namespace velmo_ui::state
