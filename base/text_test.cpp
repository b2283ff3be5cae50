/*
 * Table-driven tests for the UTF-8 helpers, number formatting and parsing, and the quoting
 * helpers.
 */
#include "base/text.h"

#include <cmath>

#include <gtest/gtest.h>

#include "base/numbers.h"
#include "base/quote.h"

namespace velmo {
namespace {

// Cases trace the subpart rule: a cut-short E2 82 gives one replacement, while ED A0 80 fails at
// its second byte and so gives three.
TEST(Text, LossyDecodingReplacesMaximalSubparts) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"abc", "abc"},
      {"a\xff" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82" "A", "\xEF\xBF\xBD" "A"},         // cut-short sequence: one replacement
      {"\xE2\x82", "\xEF\xBF\xBD"},                  // cut at the end
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: byte by byte
      {"\xC3\xA9", "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::from_utf8_lossy(c.in), c.out);
    // Input is valid exactly when lossy repair leaves it unchanged, so each case checks both
    // functions at once.
    EXPECT_EQ(text::is_valid_utf8(c.in), c.in == c.out);
  }
}

TEST(Text, CodePointsCountAndCut) {
  std::string s = "h\xC3\xA9llo \xF0\x9F\x93\xB7";  // "héllo 📷"
  // The cut counts code points, not bytes: two code points take three bytes here, and 7 or more
  // returns the whole string.
  EXPECT_EQ(text::char_count(s), 7u);
  EXPECT_EQ(text::take_chars(s, 2), "h\xC3\xA9");
  EXPECT_EQ(text::take_chars(s, 7), s);
  EXPECT_EQ(text::take_chars(s, 100), s);
  EXPECT_EQ(text::take_chars(s, 0), "");
}

TEST(Text, WhiteSpaceAndLowerCase) {
  std::string s = "\xE2\x80\x83 Blue\xC2\xA0Sky\tTONE \xE3\x80\x80";  // em space, nbsp, ideographic
  // Leading and trailing runs give no empty pieces, and the no-break space and tab split the
  // middle, leaving Blue, Sky and TONE.
  auto pieces = text::split_white_space(s);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0], "Blue");
  EXPECT_EQ(pieces[2], "TONE");
  // Trimming only touches the ends, so the inner no-break space and tab survive.
  EXPECT_EQ(text::trim(s), "Blue\xC2\xA0Sky\tTONE");
  EXPECT_TRUE(text::is_blank(" \xE2\x80\xA8\n"));
  EXPECT_FALSE(text::is_white_space(U'\u200B'));  // zero-width space is not White_Space

  // Non-ASCII capitals are lowered too, and the two sigma cases check both outcomes of the
  // final-sigma rule.
  EXPECT_EQ(text::to_lower("\xC3\x89" "CLAIRAGE"), "\xC3\xA9" "clairage");
  EXPECT_EQ(text::to_lower("\xC4\xB0"), "i\xCC\x87");                       // İ -> i + dot
  EXPECT_EQ(text::to_lower("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"),             // ΟΔΟΣ -> οδος
            "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");
  EXPECT_EQ(text::to_lower("\xCE\xA3"), "\xCF\x83");                        // lone Σ -> σ
}

// The cases require the shortest form to avoid exponents and drop .0, while the debug form keeps
// .0 on whole numbers and uses exponents at 1e21 and 1e-7.
TEST(Numbers, ShortestAndDebugForms) {
  struct Case {
    double v;
    const char* shortest;
    const char* debug;
  } cases[] = {
      {0.1, "0.1", "0.1"},       {2.0, "2", "2.0"},         {-0.0, "-0", "-0.0"},
      {1e21, "1000000000000000000000", "1e21"},            {1e-7, "0.0000001", "1e-7"},
      {0.0001, "0.0001", "0.0001"},                        {123.456, "123.456", "123.456"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(numbers::shortest(c.v), c.shortest);
    EXPECT_EQ(numbers::debug(c.v), c.debug);
  }
  // The two roundings differ on ties: 2.5 gives 2 from fixed and 3 from round_half_away.
  EXPECT_EQ(numbers::fixed(2.5, 0), "2");  // printf rounds exact ties to even
  EXPECT_EQ(numbers::round_half_away(2.5), 3);
  EXPECT_EQ(numbers::round_half_away(-2.5), -3);
  EXPECT_EQ(numbers::round_to(0.125, 2), 0.13);
}

TEST(Numbers, ParseDouble) {
  struct Case {
    const char* in;
    std::optional<double> out;
  } cases[] = {
      {"+1", 1},   {".5", 0.5}, {"1e1", 10},  {"-2.", -2}, {"5", 5},         {"", {}},
      {"+", {}},   {".", {}},   {"1e", {}},   {"1 ", {}},  {"0x10", {}},     {"1,5", {}},
      {"-inf", -HUGE_VAL},
  };
  // A leading plus, a bare leading or trailing dot and -inf are accepted; a trailing space, hex
  // prefix or comma rejects the whole input.
  for (const auto& c : cases) EXPECT_EQ(numbers::parse_double(c.in), c.out) << c.in;
  EXPECT_TRUE(std::isnan(*numbers::parse_double("NaN")));
}

TEST(Quote, DebugForm) {
  EXPECT_EQ(quote::debug("say \"hi\"\\\n\x01"), R"("say \"hi\"\\\n\u{1}")");
  EXPECT_EQ(quote::debug_option(std::optional<std::string>("x")), R"(Some("x"))");
  EXPECT_EQ(quote::debug_option(std::optional<std::string>()), "None");
  EXPECT_EQ(quote::debug("it's \xC3\xA9"), "\"it's \xC3\xA9\"");
}

}  // namespace
}  // namespace velmo
