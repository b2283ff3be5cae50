#include "base/json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmo::json {
namespace {

TEST(Json, ParseRefusesDuplicateKeysAtAnyDepth) {
  EXPECT_TRUE(parse(R"({"a":1,"b":{"a":2}})").has_value());
  auto top = parse(R"({"a":1,"a":2})");
  ASSERT_FALSE(top.has_value());
  EXPECT_EQ(top.error(), "duplicate key \"a\"");
  EXPECT_FALSE(parse(R"([{"x":{"y":1,"y":1}}])").has_value());
}

TEST(Json, ParseErrorsAreValuesNeverExceptions) {
  for (const char* bad : {"", "{", "[1,]", "{\"a\":1} x", "\"\xff\"", "nul", "1e99999"}) {
    auto r = parse(bad);
    if (!r.has_value()) {
      EXPECT_FALSE(r.error().empty()) << bad;
    }
  }
  EXPECT_FALSE(parse("{\"a\":1} x").has_value());
  EXPECT_TRUE(parse("  [1, 2]\n").has_value());
}

TEST(Json, NumbersKeepTheirForm) {
  auto v = parse(R"([1, -1, 1.0, 18446744073709551615])").value();
  EXPECT_TRUE(v[0].is_number_unsigned());
  EXPECT_TRUE(v[1].is_number_integer() && !v[1].is_number_unsigned());
  EXPECT_TRUE(v[2].is_number_float());
  EXPECT_EQ(v[3].get<std::uint64_t>(), 18446744073709551615ull);
  EXPECT_EQ(dump(v), "[1,-1,1.0,18446744073709551615]");
}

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
  for (const auto& c : cases)
    EXPECT_EQ(strict_equal(parse(c.a).value(), parse(c.b).value()), c.equal) << c.a << " " << c.b;
  EXPECT_TRUE(strict_equal(Json(5), parse("5").value()));  // signed 5 built in code, unsigned 5 read
  EXPECT_FALSE(strict_equal(Json(-5), parse("5").value()));
}

TEST(Json, DumpReplacesInvalidUtf8AndSortsKeys) {
  Json v = Json::object();
  v["b"] = std::string("a\xff");
  v["a"] = "\n";
  EXPECT_EQ(dump(v), "{\"a\":\"\\n\",\"b\":\"a\xEF\xBF\xBD\"}");
}

TEST(Json, WriterKeepsMemberOrder) {
  Writer w;
  w.begin_object().member("z", 1).member("a", "x").key("list").begin_array();
  w.number(1.5).null().boolean(false).begin_object().end_object().end_array();
  w.key("raw").raw("{\"k\":[]}").member("v", parse(R"({"b":2,"a":1})").value());
  w.end_object();
  EXPECT_EQ(w.text(), R"({"z":1,"a":"x","list":[1.5,null,false,{}],"raw":{"k":[]},"v":{"a":1,"b":2}})");
}

TEST(Json, PrettyForm) {
  EXPECT_EQ(pretty(R"({"a":1,"b":[],"c":{"d":"x:,{"},"e":[1,{}]})"),
            "{\n  \"a\": 1,\n  \"b\": [],\n  \"c\": {\n    \"d\": \"x:,{\"\n  },\n"
            "  \"e\": [\n    1,\n    {}\n  ]\n}");
  EXPECT_EQ(pretty(R"({"q":"a\"b"})"), "{\n  \"q\": \"a\\\"b\"\n}");
}

}  // namespace
}  // namespace velmo::json
