/*
 * Tests the wire codec. It checks the exact encoded text for each message kind, including params
 * keys in byte order, a null id and omitted error data. It checks decoding of lines with keys in
 * any order, absent optional members and trailing spaces. It checks refusal of inconsistent
 * responses, missing or mistyped fields, unknown types, trailing text, repeated keys and
 * non-objects, and it checks deep nesting on a small stack.
 */
#include "bridge_client/wire.h"

#include <gtest/gtest.h>

#include "testing/small_stack.h"

namespace bridge_client::wire {
namespace {

TEST(Wire, EncodesRequestsWithSortedParams) {
  Request r{"r-1", "photo.current", Object::object()};
  EXPECT_EQ(encode_line(r), "{\"type\":\"request\",\"id\":\"r-1\",\"method\":\"photo.current\",\"params\":{}}\n");
  Object p = Object::object();
  // photoId is set before historyName, yet it is written after it, because Object keeps keys in
  // byte order.
  p["photoId"] = 5;
  p["historyName"] = "x";
  EXPECT_EQ(encode_line(Request{"r-2", "m", p}),
            "{\"type\":\"request\",\"id\":\"r-2\",\"method\":\"m\",\"params\":{\"historyName\":\"x\",\"photoId\":5}}\n");
}

TEST(Wire, EncodesResponsesAndEvents) {
  // Building the outcome from an Object selects the success alternative.
  Response ok{std::string("r-2"), Object{{"a", 1}}};
  EXPECT_EQ(encode_line(ok), "{\"type\":\"response\",\"id\":\"r-2\",\"ok\":true,\"result\":{\"a\":1}}\n");
  // An error without data gets no "data" key at all.
  Response failed{std::nullopt, ErrorBody{"X", "m", std::nullopt}};
  EXPECT_EQ(encode_line(failed),
            "{\"type\":\"response\",\"id\":null,\"ok\":false,\"error\":{\"code\":\"X\",\"message\":\"m\"}}\n");
  Event ev{"selection.changed", Object{{"photoId", 1}}, 1.5};
  EXPECT_EQ(encode_line(ev),
            "{\"type\":\"event\",\"event\":\"selection.changed\",\"data\":{\"photoId\":1},\"ts\":1.5}\n");
}

TEST(Wire, ReadsLines) {
  // Keys may arrive in any order; here "type" comes last.
  auto ok = read_line(R"({"ok":true,"id":"r-2","result":{},"type":"response"})");
  ASSERT_TRUE(ok) << ok.error();
  const auto& resp = std::get<Response>(*ok);
  EXPECT_EQ(resp.id, std::optional<std::string>("r-2"));
  EXPECT_TRUE(resp.ok());
  EXPECT_EQ(resp.result(), Object::object());

  // A failed response may have no id, which is read as nullopt.
  auto failed = read_line(R"({"type":"response","ok":false,"error":{"code":"X","message":"m"}})");
  ASSERT_TRUE(failed);
  EXPECT_FALSE(std::get<Response>(*failed).id);
  EXPECT_EQ(std::get<Response>(*failed).error().code, "X");

  // Without params, the request keeps an empty object.
  auto req = read_line(R"({"type":"request","id":"r-1","method":"m"})");
  ASSERT_TRUE(req);
  EXPECT_EQ(std::get<Request>(*req).params, Object::object());
  // Trailing whitespace is accepted, while trailing text (" x" below) is refused.
  EXPECT_TRUE(read_line(R"({"type":"event","event":"e","data":{},"ts":1}   )"));
}

TEST(Wire, RefusesBadLines) {
  struct Case {
    const char* line;
    const char* error;  // exact text, or empty when only the failure matters
  } cases[] = {
      {R"({"type":"response","ok":true,"id":"r-1"})", "ok response without a result object"},
      {R"({"type":"response","ok":false,"id":"r-1"})", "error response without an error object"},
      {R"({"type":"response","ok":true,"result":{"a":1}})", "ok response without an id"},
      {R"({"type":"event","event":"e","data":{}})", ""},
      {R"({"type":"notice"})", ""},
      {R"({"type":"request","id":"r-1","method":"m"} x)", ""},
      {R"({"type":"request","id":"r-1","id":"r-2","method":"m"})", ""},
      {R"({"type":"request","id":7,"method":"m"})", ""},
      {R"([1,2])", ""},
      {R"({"id":"r-1"})", ""},
  };
  for (const auto& c : cases) {
    auto r = read_line(c.line);
    ASSERT_FALSE(r) << c.line;
    // An empty expected text means only the failure is checked.
    if (*c.error) {
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

// A plug-in line nested 100,000 deep is refused on a 512 KiB stack; the deepest line read is
// written back whole.
TEST(Wire, DeepNestingOnASmallStack) {
  velmo::testing::on_small_stack([] {
    auto event = [](std::size_t depth) {
      return R"({"type":"event","event":"e","data":{"a":)" + std::string(depth, '[') +
             std::string(depth, ']') + R"(},"ts":1.5})";
    };
    // The parser refuses this depth with a recursion-limit message instead of overflowing the
    // stack.
    auto deep = read_line(event(100000));
    ASSERT_FALSE(deep);
    EXPECT_NE(deep.error().find("recursion limit exceeded"), std::string::npos) << deep.error();
    // The line, its data and 126 arrays: 128 levels.
    auto deepest = read_line(event(126));
    ASSERT_TRUE(deepest) << deepest.error();
    // The round trip must give back the exact text, which holds because the input is already
    // compact, in write order and with ts 1.5.
    EXPECT_EQ(encode_line(*deepest), event(126) + "\n");
  });
}

}  // namespace
}  // namespace bridge_client::wire
