/*
 * Tests UUID parsing and printing and both generators, checking the version digit each time.
 */
#include "base/uuid.h"

#include <gtest/gtest.h>

namespace velmo::uuid {
namespace {

TEST(Uuid, ReadsTheHyphenatedFormAndWritesItLowerCase) {
  struct Case {
    const char* text;
    const char* written;  // nullptr: not a UUID
  } cases[] = {
      {"0f8fad5b-d9cb-469f-a165-70867728950e", "0f8fad5b-d9cb-469f-a165-70867728950e"},
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", "0f8fad5b-d9cb-469f-a165-70867728950e"},
      {"0f8fad5bd9cb469fa16570867728950e", nullptr},      // no hyphens
      {"0f8fad5b-d9cb-469f-a165-70867728950", nullptr},   // one digit short
      {"0f8fad5b-d9cb-469f-a165-70867728950e0", nullptr},
      {"0f8fad5b-d9cb-469f-a165+70867728950e", nullptr},  // a hyphen out of place
      {"0f8fad5b-d9cb-469f-a165-70867728950g", nullptr},
      {"{0f8fad5b-d9cb-469f-a165-70867728950}", nullptr},
  };
  // Upper-case input parses but prints lower-case; any other length, a missing or misplaced
  // hyphen, or a non-hex digit gives nothing.
  for (const auto& c : cases) {
    auto u = Uuid::parse(c.text);
    if (c.written) {
      ASSERT_TRUE(u) << c.text;
      EXPECT_EQ(u->to_string(), c.written);
    } else {
      EXPECT_FALSE(u) << c.text;
    }
  }
  const Uuid a = Uuid::random(), b = Uuid::random();
  EXPECT_NE(a, b);
  EXPECT_EQ(Uuid::parse(a.to_string()), a);
  // The high nibble of byte 6 holds the version that set_version stamps.
  EXPECT_EQ(a.bytes()[6] >> 4, 4);  // version 4
}

TEST(Uuid, SeededSourceIsDeterministicVersion4) {
  SeededSource a(7), b(7);
  auto s = format(a.next());
  EXPECT_EQ(s, format(b.next()));
  EXPECT_EQ(s.size(), 36u);
  // Offset 14 is the first digit of the third group: 8 digits, a hyphen, 4 digits, a hyphen.
  EXPECT_EQ(s[14], '4');
  EXPECT_NE(new_v4(), new_v4());
}

}  // namespace
}  // namespace velmo::uuid
