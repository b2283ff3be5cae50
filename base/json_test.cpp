/*
 * Exercises the reader's duplicate-key rules, depth limit, refusal of bytes after the value and
 * its error texts, then number forms, strict equality, the compact, pretty and ordered writers,
 * and escape reading. The helpers nested() and read() build deep text and read known-good text.
 * read() goes through Result::value(), so invalid text aborts the test run.
 */
#include "base/json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/small_stack.h"

namespace velmo::json {
namespace {

namespace testing = velmo::testing;

// Under Refuse a repeat is refused at any depth, even inside an array. The same key in two
// different objects, as "a" at the top and under "b", is not a repeat.
TEST(Json, RepeatedKeysByTheCallersRule) {
  EXPECT_TRUE(parse(R"({"a":1,"b":{"a":2}})", Repeated::Refuse).has_value());
  auto top = parse(R"({"a":1,"a":2})", Repeated::Refuse);
  ASSERT_FALSE(top.has_value());
  EXPECT_EQ(top.error(), "duplicate key \"a\"");
  EXPECT_FALSE(parse(R"([{"x":{"y":1,"y":1}}])", Repeated::Refuse).has_value());

  // Under LastWins the later value replaces the earlier one whole: the array [3] takes the place
  // of the number 1.
  EXPECT_EQ(dump(parse(R"({"a":1,"a":2})", Repeated::LastWins).value()), R"({"a":2})");
  EXPECT_EQ(dump(parse(R"([{"x":{"y":1,"y":[3]}}])", Repeated::LastWins).value()),
            R"([{"x":{"y":[3]}}])");
}

// A record guards only its own path. device's keys are checked only in the object under "device",
// so "id" may repeat at the top, under the unknown "extra", under device's unknown "more", or
// inside an array.
TEST(Json, RecordRefusesOnlyItsKnownKeysRepeated) {
  static const Record device{{{"id"}, {"name"}}};
  static const Record me{{{"principal"}, {"device", &device}}};
  struct Case {
    const char* text;
    const char* error;  // nullptr: read
  } cases[] = {
      {R"({"principal":"a","principal":"b"})", "duplicate key \"principal\""},
      {R"({"device":{"id":"1","name":"n","id":"2"}})", "duplicate key \"id\""},
      {R"({"device":null,"device":{"id":"1"}})", "duplicate key \"device\""},
      // Unknown keys, and known names where they are not the record's, may repeat.
      {R"({"x":1,"x":2,"principal":"a"})", nullptr},
      {R"({"id":1,"id":2,"extra":{"principal":1,"principal":2}})", nullptr},
      {R"({"device":{"id":"1","more":{"id":1,"id":2},"more":3}})", nullptr},
      {R"({"list":[{"principal":1,"principal":2}]})", nullptr},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text, me);
    if (c.error) {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    } else {
      // gtest evaluates the streamed message only when the expectation fails, that is when r holds
      // an error, so r.error() does not abort here.
      EXPECT_TRUE(r.has_value()) << c.text << ": " << r.error();
    }
  }
  EXPECT_EQ(dump(parse(R"({"x":1,"x":2})", me).value()), R"({"x":2})");
}

// Builds depth openings, a 0, then as many closings: nested(2) is "[[0]]", and with "{\"a\":" and
// "}" it gives {"a":{"a":0}}.
std::string nested(std::size_t depth, const char* open = "[", const char* close = "]") {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += open;
  s += "0";
  for (std::size_t i = 0; i < depth; ++i) s += close;
  return s;
}

// 128 levels is the most accepted. In nested(129) the 129th bracket, at column 129, is where the
// error points.
TEST(Json, NestingDeeperThanTheLimitIsRefused) {
  // Both rules run inside the small-stack helper, so copying, comparing and dumping the deepest
  // accepted value all run there too. The 100000-level texts must fail at the limit.
  testing::on_small_stack([] {
    for (auto repeated : {Repeated::Refuse, Repeated::LastWins}) {
      auto deepest = parse(nested(128), repeated);
      ASSERT_TRUE(deepest.has_value()) << deepest.error();
      // What follows a read must manage the deepest value on a small stack.
      Json copy = *deepest;
      EXPECT_TRUE(strict_equal(copy, *deepest));
      EXPECT_EQ(dump(copy), nested(128));
      EXPECT_FALSE(dump_pretty(copy).empty());

      auto over = parse(nested(129), repeated);
      ASSERT_FALSE(over.has_value());
      EXPECT_EQ(over.error(),
                "recursion limit exceeded: deeper than 128 levels at line 1, column 129");
      auto objects = parse(nested(100000, "{\"a\":", "}"), repeated);
      ASSERT_FALSE(objects.has_value());
      EXPECT_NE(objects.error().find("recursion limit exceeded"), std::string::npos);
      auto arrays = parse("\n [\"[[\", " + nested(100000), repeated);
      ASSERT_FALSE(arrays.has_value());
      EXPECT_EQ(arrays.error(), "recursion limit exceeded: deeper than 128 levels at line 2, column 136");
    }
  });
}

// The loop does not require every text to fail. It requires only that parse returns rather than
// throws, and that any refusal has a non-empty message.
TEST(Json, ParseErrorsAreValuesNeverExceptions) {
  for (const char* bad : {"", "{", "[1,]", "{\"a\":1} x", "\"\xff\"", "nul", "1e99999"}) {
    auto r = parse(bad, Repeated::Refuse);
    if (!r.has_value()) {
      EXPECT_FALSE(r.error().empty()) << bad;
    }
  }
  EXPECT_FALSE(parse("{\"a\":1} x", Repeated::Refuse).has_value());
  EXPECT_TRUE(parse("  [1, 2]\n", Repeated::Refuse).has_value());
}

// Nothing may follow the value, a NUL byte and whatever comes after it included.
TEST(Json, NothingAfterTheValueNotEvenBehindANulByte) {
  static const Record record{{{"a"}}};
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {std::string("{\"a\":1}\0{\"b\":2}", 15), "syntax error: a NUL byte after the value at line 1, column 8"},
      {std::string("\",os\"\0a\0re", 10), "syntax error: a NUL byte after the value at line 1, column 6"},
      {std::string("[1,\n2] \0", 9), "syntax error: a NUL byte after the value at line 2, column 4"},
      {std::string("1\0", 2), "syntax error: a NUL byte after the value at line 1, column 2"},
  };
  for (const auto& c : cases) {
    for (auto r : {parse(c.text, Repeated::Refuse), parse(c.text, Repeated::LastWins), parse(c.text, record)}) {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error(), c.error);
    }
  }
  // A NUL inside a string or before the value is the reader's own error.
  EXPECT_FALSE(parse(std::string("\"a\0b\"", 5), Repeated::Refuse).has_value());
  EXPECT_FALSE(parse(std::string("\0{}", 3), Repeated::Refuse).has_value());
}

TEST(Json, NumbersKeepTheirForm) {
  // 18446744073709551615 is the largest uint64, so it stays an exact unsigned integer, and dump
  // writes 1.0 with its ".0".
  auto v = parse(R"([1, -1, 1.0, 18446744073709551615])", Repeated::Refuse).value();
  EXPECT_TRUE(v[0].is_number_unsigned());
  EXPECT_TRUE(v[1].is_number_integer() && !v[1].is_number_unsigned());
  EXPECT_TRUE(v[2].is_number_float());
  EXPECT_EQ(v[3].get<std::uint64_t>(), 18446744073709551615ull);
  EXPECT_EQ(dump(v), "[1,-1,1.0,18446744073709551615]");
}

Json read(const char* text) { return parse(text, Repeated::Refuse).value(); }

TEST(Json, StrictEqual) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"1", "1.0", false},
      {"1", "1", true},
      {R"({"b":1,"a":[1,2]})", R"({"a":[1,2],"b":1})", true},
      {R"({"a":[1,2]})", R"({"a":[1,2.0]})", false},
      {"null", "false", false},
      {"\"x\"", "\"x\"", true},
  };
  // Keys are sorted when read, so member order in the text does not matter. A 2.0 inside an array
  // is enough to make the whole value differ.
  for (const auto& c : cases)
    EXPECT_EQ(strict_equal(read(c.a), read(c.b)), c.equal) << c.a << " " << c.b;
  // Json(5) is signed and read("5") unsigned. Both are integers, so they compare by value; -5 and
  // 5 differ.
  EXPECT_TRUE(strict_equal(Json(5), read("5")));  // signed 5 built in code, unsigned 5 read
  EXPECT_FALSE(strict_equal(Json(-5), read("5")));
}

// "a" comes first although "b" was set first. The byte 0xFF becomes EF BF BD, U+FFFD in UTF-8.
TEST(Json, DumpReplacesInvalidUtf8AndSortsKeys) {
  Json v = Json::object();
  v["b"] = std::string("a\xff");
  v["a"] = "\n";
  EXPECT_EQ(dump(v), "{\"a\":\"\\n\",\"b\":\"a\xEF\xBF\xBD\"}");
}

// Members stay in the order written, "z" before "a". But value() writes a read object's keys
// sorted, so {"b":2,"a":1} comes out as {"a":1,"b":2}, and raw() text goes in as given.
TEST(Json, WriterKeepsMemberOrder) {
  Writer w;
  w.begin_object().member("z", 1).member("a", "x").key("list").begin_array();
  w.number(1.5).null().boolean(false).begin_object().end_object().end_array();
  w.key("raw").raw("{\"k\":[]}").member("v", read(R"({"b":2,"a":1})"));
  w.end_object();
  EXPECT_EQ(w.text(), R"({"z":1,"a":"x","list":[1.5,null,false,{}],"raw":{"k":[]},"v":{"a":1,"b":2}})");
}

// Colons, commas and braces inside a string are left alone, empty containers stay {} and [], and
// an escaped quote does not end the string.
TEST(Json, PrettyForm) {
  EXPECT_EQ(pretty(R"({"a":1,"b":[],"c":{"d":"x:,{"},"e":[1,{}]})"),
            "{\n  \"a\": 1,\n  \"b\": [],\n  \"c\": {\n    \"d\": \"x:,{\"\n  },\n"
            "  \"e\": [\n    1,\n    {}\n  ]\n}");
  EXPECT_EQ(pretty(R"({"q":"a\"b"})"), "{\n  \"q\": \"a\\\"b\"\n}");
}

// Each case is the text after a backslash; `at` is where reading stopped (past the escape, or at
// its fault).
TEST(Json, ReadEscapeJoinsOrRefusesSurrogatesAndPointsAtTheFault) {
  using F = EscapeFault;
  struct Case {
    std::string text;
    Surrogates surrogates;
    std::string want;  // when read
    std::optional<EscapeFault> fault;
    std::size_t at;
  };
  const Case cases[] = {
      {"n rest", Surrogates::Join, "\n", std::nullopt, 1},
      {"/", Surrogates::Refuse, "/", std::nullopt, 1},
      {"u00e9x", Surrogates::Refuse, "\u00e9", std::nullopt, 5},
      {"u0000", Surrogates::Join, std::string(1, '\0'), std::nullopt, 5},
      {"ud83D\\uDE00!", Surrogates::Join, "\U0001F600", std::nullopt, 11},
      {"ud83d\\ude00", Surrogates::Refuse, "", F::Surrogate, 5},
      {"ude00", Surrogates::Refuse, "", F::Surrogate, 5},
      {"", Surrogates::Join, "", F::Cut, 0},
      {"x", Surrogates::Join, "", F::Unknown, 0},
      {"u12", Surrogates::Join, "", F::ShortHex, 1},
      {"u12g4", Surrogates::Join, "", F::BadHex, 3},
      {"ude00", Surrogates::Join, "", F::LoneLow, 5},
      {"ud83d", Surrogates::Join, "", F::LoneHigh, 5},
      {"ud83d\\n", Surrogates::Join, "", F::LoneHigh, 5},
      {"ud83d\\u0041", Surrogates::Join, "", F::LoneHigh, 11},
      {"ud83d\\u00", Surrogates::Join, "", F::ShortHex, 7},
  };
  for (const Case& c : cases) {
    std::string out;
    const char* p = c.text.data();
    EXPECT_EQ(read_escape(p, c.text.data() + c.text.size(), out, c.surrogates), c.fault) << c.text;
    EXPECT_EQ(p - c.text.data(), static_cast<std::ptrdiff_t>(c.at)) << c.text;
    if (!c.fault) {
      EXPECT_EQ(out, c.want) << c.text;
    }
  }
}

}  // namespace
}  // namespace velmo::json
