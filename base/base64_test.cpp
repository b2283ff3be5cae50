/*
 * Checks Base64 against known encodings, including the "+" and "/" characters, and checks that
 * short or misplaced padding is refused.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

TEST(Base64, RoundTripAndRefusals) {
  EXPECT_EQ(base64::encode(""), "");
  EXPECT_EQ(base64::encode("f"), "Zg==");
  EXPECT_EQ(base64::encode("fo"), "Zm8=");
  EXPECT_EQ(base64::encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64::encode("\xfb\xff"), "+/8=");
  EXPECT_EQ(base64::decode("+/8="), "\xfb\xff");
  EXPECT_EQ(base64::decode("Zg"), std::nullopt);
  // An "=" in the second place of a group is refused.
  EXPECT_EQ(base64::decode("Z=g="), std::nullopt);
}

}  // namespace
}  // namespace velmo
