#include "bridge_client/jpeg.h"

#include <gtest/gtest.h>

namespace bridge_client::jpeg {
namespace {

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

TEST(JpegDimensions, WalksMarkers) {
  // SOI, a DHT segment (skipped), fill bytes, then a progressive frame header 640x480.
  auto progressive = bytes({0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x04, 0x01, 0x02, 0xFF, 0xFF, 0xC2, 0x00,
                            0x11, 0x08, 0x01, 0xE0, 0x02, 0x80, 0x03, 0x00});
  auto dims = dimensions(progressive);
  ASSERT_TRUE(dims);
  EXPECT_EQ(dims->first, 640);
  EXPECT_EQ(dims->second, 480);

  EXPECT_FALSE(dimensions(bytes({0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0x00, 0x00})));  // scan first
  EXPECT_FALSE(dimensions(bytes({0xFF, 0xD8, 0xFF})));
  EXPECT_FALSE(dimensions(bytes({0x89, 'P', 'N', 'G', 0, 0})));
  EXPECT_FALSE(dimensions(bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x40, 0x00, 0x00, 0x00})));  // runs past the end
  EXPECT_FALSE(dimensions(bytes({0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01})));  // frame cut short
  EXPECT_FALSE(dimensions(bytes({0xFF, 0xD8, 0x00, 0xC0, 0x00, 0x11, 0x08, 0x01})));  // no marker
}

}  // namespace
}  // namespace bridge_client::jpeg
