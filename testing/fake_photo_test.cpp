// The fake plug-in's photo as the window receives it through the live bridge: renders that follow
// the develop settings, the crop's shape and angle, masks once Lightroom has computed them, and
// the photo kept in a file across restarts.
#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "testing/fake_clock.h"
#include "testing/fake_photo.h"
#include "testing/fake_plugin.h"
#include "testing/temp_dir.h"
#include "velmo_core/crop.h"
#include "velmo_core/editor.h"
#include "velmo_core/live_bridge.h"
#include "velmo_core/masks.h"
#include "velmo_core/regions.h"
#include "velmo_core/stats.h"

namespace {

using velmo::testing::FakePlugin;
using velmo_core::stats::ImageStats;
using Json = nlohmann::json;

class FakePhoto : public ::testing::Test {
 protected:
  FakePhoto() {
    ::setenv("TMPDIR", plugin.render_dir().c_str(), 1);  // renders are taken from the temporary folder
    bridge.emplace(std::move(*velmo_core::bridge::LiveBridge::create(plugin.port_file(), {&clock, {}, {}})));
  }

  // The photo at Lightroom's defaults with these settings changed.
  void set(const Json& changes) {
    Json s = FakePlugin::default_settings();
    s.update(changes);
    plugin.set_settings(s);
  }
  // The photo's preview as the window takes it.
  velmo_core::bridge::Render render(std::uint32_t size = 480) {
    auto r = bridge->preview(42, size);
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? *r : velmo_core::bridge::Render{};
  }
  velmo_core::RgbImage pixels(const velmo_core::bridge::Render& r) {
    auto image = velmo_core::regions::decode(r.jpeg);
    EXPECT_TRUE(image) << image.error();
    return image ? *image : velmo_core::RgbImage{};
  }

  velmo::testing::TmpdirGuard tmpdir;
  FakePlugin plugin;
  velmo::testing::FakeClock clock;
  std::optional<velmo_core::bridge::LiveBridge> bridge;
};

// The mean luminance (0 to 1) of the rows from `top` to `bottom` (fractions of the height).
double band(const velmo_core::RgbImage& image, double top, double bottom) {
  double sum = 0;
  std::size_t n = 0;
  for (auto y = std::uint32_t(top * image.height); y < std::uint32_t(bottom * image.height); ++y)
    for (std::uint32_t x = 0; x < image.width; ++x, ++n) {
      const std::uint8_t* p = image.at(x, y);
      sum += 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
    }
  return n == 0 ? 0 : sum / double(n) / 255;
}

// The first row, from the top, where the meadow begins in that column (a fraction of the width).
int horizon_at(const velmo_core::RgbImage& image, double column) {
  const auto x = std::uint32_t(column * image.width);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* p = image.at(x, y);
    if (p[1] > 1.4 * p[2] && p[0] > p[2]) return int(y);
  }
  return -1;
}

TEST_F(FakePhoto, RendersFollowTheDevelopSettings) {
  using Shows = std::function<bool(const ImageStats& before, const ImageStats& after)>;
  auto mean = [](const ImageStats& s) { return s.mean_luminance / 255; };
  auto warmth = [](const ImageStats& s) { return s.channel_means[0] - s.channel_means[2]; };
  auto green = [](const ImageStats& s) { return s.channel_means[1] - (s.channel_means[0] + s.channel_means[2]) / 2; };
  auto p = [](const ImageStats& s, int i) { return int(s.percentiles[std::size_t(i)]); };  // p1 p5 p25 p50 p75 p95 p99
  struct Case {
    const char* what;
    Json changes;
    Shows shows;
  };
  const Case cases[] = {
      {"brighter by half a stop", {{"Exposure2012", 0.5}}, [&](auto& a, auto& b) { return mean(b) >= mean(a) + 0.02; }},
      {"darker by a stop", {{"Exposure2012", -1}}, [&](auto& a, auto& b) { return mean(b) <= mean(a) - 0.05; }},
      {"more contrast", {{"Contrast2012", 60}}, [&](auto& a, auto& b) { return p(b, 5) - p(b, 1) > p(a, 5) - p(a, 1) + 10; }},
      {"highlights down", {{"Highlights2012", -80}}, [&](auto& a, auto& b) { return p(b, 5) < p(a, 5) - 5; }},
      {"shadows up", {{"Shadows2012", 80}}, [&](auto& a, auto& b) { return p(b, 1) > p(a, 1) + 5; }},
      {"warmer", {{"Temperature", 6500}}, [&](auto& a, auto& b) { return warmth(b) > warmth(a) + 10; }},
      {"cooler", {{"Temperature", 3200}}, [&](auto& a, auto& b) { return warmth(b) < warmth(a) - 10; }},
      {"tinted magenta", {{"Tint", 50}}, [&](auto& a, auto& b) { return green(b) < green(a) - 5; }},
      {"desaturated", {{"Saturation", -100}}, [&](auto&, auto& b) { return b.saturation < 0.03; }},
      {"more saturated", {{"Saturation", 50}}, [&](auto& a, auto& b) { return b.saturation > a.saturation + 0.05; }},
      {"more vibrant", {{"Vibrance", 60}}, [&](auto& a, auto& b) { return b.saturation > a.saturation + 0.03; }},
      {"black and white", {{"ConvertToGrayscale", true}}, [&](auto&, auto& b) { return b.saturation < 0.03; }},
      {"a point curve lifting the middle",
       {{"ToneCurvePV2012", {0, 0, 128, 170, 255, 255}}},
       [&](auto& a, auto& b) { return mean(b) > mean(a) + 0.05; }},
      {"a red curve", {{"ToneCurvePV2012Red", {0, 0, 128, 170, 255, 255}}},
       [&](auto& a, auto& b) { return b.channel_means[0] > a.channel_means[0] + 10; }},
  };
  const ImageStats before = velmo_core::stats::compute(pixels(render()));
  // The same settings give the same picture.
  EXPECT_EQ(render().jpeg, render().jpeg);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    set(c.changes);
    const ImageStats after = velmo_core::stats::compute(pixels(render()));
    EXPECT_TRUE(c.shows(before, after)) << after.summary() << "\nbefore:\n" << before.summary();
  }
}

TEST_F(FakePhoto, TheCropShapesTheRenderAndItsAngleLevelsTheHorizon) {
  const velmo_core::crop::Geometry whole{0, 0, 1, 1, 0, 6000, 4000, 0};
  auto size_of = [&](const Json& s) {
    const velmo_core::photo::Crop crop{s.value("CropLeft", 0.0), s.value("CropTop", 0.0), s.value("CropRight", 1.0),
                                       s.value("CropBottom", 1.0), s.value("CropAngle", 0.0)};
    return velmo_core::crop::cropped_size(crop, whole);
  };

  // Uncropped, the horizon climbs to the right.
  const auto uncropped = pixels(render(960));
  EXPECT_GT(horizon_at(uncropped, 0.1) - horizon_at(uncropped, 0.85), 15);

  // A crop placed by the window at the horizon's angle: the render has its shape (as the editor
  // checks it) and the horizon is level; the plug-in reports the cropped size.
  auto placed = velmo_core::crop::place({0.05, 0.05, 0.95, 0.95, velmo::testing::fake_photo::kHorizonTilt}, whole);
  ASSERT_TRUE(placed) << placed.error();
  const Json level{{"CropLeft", placed->left}, {"CropTop", placed->top}, {"CropRight", placed->right},
                   {"CropBottom", placed->bottom}, {"CropAngle", placed->angle}};
  const Json narrow{{"CropLeft", 0.1}, {"CropTop", 0.2}, {"CropRight", 0.7}, {"CropBottom", 0.9}};
  for (const Json& crop : {level, narrow}) {
    SCOPED_TRACE(crop.dump());
    set(crop);
    const auto [w, h] = size_of(crop);
    const auto r = render(960);
    EXPECT_TRUE(velmo_core::editor::shows_frame(r, w, h)) << r.width << "x" << r.height << " for " << w << "x" << h;
    const auto info = bridge->current_photo();
    ASSERT_TRUE(info) << info.error().to_string();
    ASSERT_TRUE(info->cropped_dimensions);
    EXPECT_EQ(info->cropped_dimensions->width, w);
    EXPECT_EQ(info->cropped_dimensions->height, h);
  }
  set(level);
  const auto levelled = pixels(render(960));
  EXPECT_LE(std::abs(horizon_at(levelled, 0.1) - horizon_at(levelled, 0.85)), 2);

  // Turned a quarter (Lightroom reports the size as shown): the render stands upright, the sky
  // on its right.
  Json turned = FakePlugin::default_photo();
  turned["dimensions"] = Json{{"width", 4000}, {"height", 6000}};
  plugin.set_photo(turned);
  set({{"orientation", "BC"}});
  const auto upright = render();
  EXPECT_TRUE(velmo_core::editor::shows_frame(upright, 4000, 6000)) << upright.width << "x" << upright.height;
  const auto image = pixels(upright);
  auto blueness = [&](std::uint32_t x) {
    double sum = 0;
    for (std::uint32_t y = 0; y < image.height; ++y) sum += image.at(x, y)[2] - image.at(x, y)[1];
    return sum / image.height;
  };
  EXPECT_GT(blueness(image.width - 5), 20);
  EXPECT_LT(blueness(4), 0);
}

TEST_F(FakePhoto, MasksChangeTheirRegionOnceLightroomHasComputedThem) {
  const auto plain = pixels(render());
  const velmo_core::crop::Geometry whole{0, 0, 1, 1, 0, 6000, 4000, 0};
  auto planned = [&](const std::string& kind, const std::string& part) {
    velmo_core::masks::LocalRequest request;
    request.components = {velmo_core::masks::Component{kind, part}};
    request.adjustments = {{"Exposure", -1.5}};
    auto mask = velmo_core::masks::plan(plugin.settings(), whole, request, {}, "a darker " + kind);
    EXPECT_TRUE(mask);
    return mask->edit.settings;
  };
  auto id_of = [](const Json& settings) { return settings["MaskGroupBasedCorrections"].back()["CorrectionID"]; };

  // A sky mask does nothing until Lightroom has computed the sky; then only the sky darkens.
  const Json sky = planned("sky", "");
  ASSERT_TRUE(bridge->develop_apply(42, sky, "Velmo: a darker sky"));
  EXPECT_EQ(velmo_core::regions::compare(plain, pixels(render()))->share, 0);
  ASSERT_TRUE(bridge->update_ai(42, "Velmo: a darker sky"));
  const auto results = velmo_core::masks::ai_results(plugin.settings(), id_of(sky).get<std::string>());
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].computed);
  const auto darker = pixels(render());
  EXPECT_LT(band(darker, 0, 0.2), band(plain, 0, 0.2) - 0.1);
  EXPECT_NEAR(band(darker, 0.8, 1), band(plain, 0.8, 1), 0.005);

  // There are no people in this photo: Lightroom finds nothing for their eyes.
  const Json eyes = planned("people", "eyes");
  ASSERT_TRUE(bridge->develop_apply(42, eyes, "Velmo: darker eyes"));
  ASSERT_TRUE(bridge->update_ai(42, "Velmo: darker eyes"));
  const auto found = velmo_core::masks::ai_results(plugin.settings(), id_of(eyes).get<std::string>());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_FALSE(found[0].computed);
}

TEST(FakePluginPhoto, IsKeptInItsFileAcrossRestartsAsLightroomsCatalogueKeepsIt) {
  velmo::testing::TmpdirGuard tmpdir;
  velmo::testing::TempDir dir{"fake-photo"};
  velmo::testing::FakeClock clock;
  const std::string file = dir / "photo.json";
  {
    FakePlugin plugin;
    plugin.keep_settings_in(file);  // no file yet: the photo at Lightroom's defaults
    EXPECT_EQ(plugin.settings(), FakePlugin::default_settings());
    auto bridge = velmo_core::bridge::LiveBridge::create(plugin.port_file(), {&clock, {}, {}});
    ASSERT_TRUE(bridge->develop_apply(42, Json{{"Exposure2012", 0.5}}, "Velmo: Brighter"));
  }
  FakePlugin again;
  again.keep_settings_in(file);
  Json expected = FakePlugin::default_settings();
  expected["Exposure2012"] = 0.5;
  EXPECT_EQ(again.settings(), expected);
}

}  // namespace
