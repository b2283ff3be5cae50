/*
 * Checks parse_version on accepted forms, the 64-bit limit, rejected shapes, and that versions
 * compare part by part as numbers.
 */
#include "velmo_protocol/version.h"

#include <gtest/gtest.h>

namespace velmo_protocol {
namespace {

TEST(VersionTest, ParseVersion) {
  for (const char* ok : {" 1.2.3 ", "1.2.3-rc.1", "1.2.3+build.7", "01.02.03"})
    EXPECT_EQ(parse_version(ok), (Version{1, 2, 3})) << ok;
  EXPECT_EQ(parse_version("18446744073709551615.0.0"), (Version{UINT64_MAX, 0, 0}));
  for (const char* bad : {"1.2", "1.2.3.4", "1..3", "v1.2.3", "18446744073709551616.0.0", "",
                          "1.2.3 beta", "-1.2.3", "1.2.+3", ".1.2"})
    EXPECT_FALSE(parse_version(bad)) << bad;
  // 0.10.0 is greater than 0.9.2 because the parts compare as numbers, not as text.
  EXPECT_LT(*parse_version("0.9.2"), *parse_version("0.10.0"));
}

}  // namespace
}  // namespace velmo_protocol
