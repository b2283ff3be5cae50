#include "velmo_core/photo.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json.h"

namespace velmo_core::photo {
namespace {

PhotoInfo read(const char* text) {
  auto r = PhotoInfo::from_json(velmo::json::parse(text).value());
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
  return r ? *r : PhotoInfo{};
}

TEST(PhotoInfo, ReadsDefaultsAndWritesEveryKeyInOrder) {
  auto info = read(R"({"uuid":"U","photoId":7,"extra":1,"dimensions":null})");
  EXPECT_EQ(info.photo_id, 7);
  EXPECT_TRUE(info.available_for_editing);
  EXPECT_FALSE(info.dimensions);
  EXPECT_EQ(info.to_json(),
            R"({"photoId":7,"uuid":"U","fileName":"","fileFormat":"","dimensions":null,)"
            R"("croppedDimensions":null,"isVirtualCopy":false,"availableForEditing":true})");
  auto full = read(R"({"photoId":-2,"uuid":"u","fileName":"a.dng","fileFormat":"DNG",
    "dimensions":{"width":6000,"height":4000},"croppedDimensions":{"width":10,"height":20},
    "isVirtualCopy":true,"availableForEditing":false})");
  EXPECT_EQ(full.dimensions, (Size{6000, 4000}));
  EXPECT_EQ(read(full.to_json().c_str()), full);
}

TEST(PhotoInfo, RefusesMissingAndMistypedKeys) {
  for (const char* bad : {R"({"uuid":"u"})", R"({"photoId":1})", R"({"photoId":1.5,"uuid":"u"})",
                          R"({"photoId":1,"uuid":"u","fileName":null})",
                          R"({"photoId":1,"uuid":"u","dimensions":{"width":1}})",
                          R"({"photoId":1,"uuid":"u","dimensions":{"width":-1,"height":1}})",
                          R"({"photoId":1,"uuid":"u","isVirtualCopy":"no"})", "[]"}) {
    auto r = PhotoInfo::from_json(velmo::json::parse(bad).value());
    EXPECT_FALSE(r.has_value()) << bad;
  }
}

}  // namespace
}  // namespace velmo_core::photo
