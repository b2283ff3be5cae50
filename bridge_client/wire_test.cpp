#include "bridge_client/wire.h"

#include <gtest/gtest.h>

namespace bridge_client::wire {
namespace {

TEST(Wire, EncodesRequestsWithSortedParams) {
  Request r{"r-1", "photo.current", Object::object()};
  EXPECT_EQ(encode_line(r), "{\"type\":\"request\",\"id\":\"r-1\",\"method\":\"photo.current\",\"params\":{}}\n");
  Object p = Object::object();
  p["photoId"] = 5;
  p["historyName"] = "x";
  EXPECT_EQ(encode_line(Request{"r-2", "m", p}),
            "{\"type\":\"request\",\"id\":\"r-2\",\"method\":\"m\",\"params\":{\"historyName\":\"x\",\"photoId\":5}}\n");
}

TEST(Wire, EncodesResponsesAndEvents) {
  Response ok{std::string("r-2"), Object{{"a", 1}}};
  EXPECT_EQ(encode_line(ok), "{\"type\":\"response\",\"id\":\"r-2\",\"ok\":true,\"result\":{\"a\":1}}\n");
  Response failed{std::nullopt, ErrorBody{"X", "m", std::nullopt}};
  EXPECT_EQ(encode_line(failed),
            "{\"type\":\"response\",\"id\":null,\"ok\":false,\"error\":{\"code\":\"X\",\"message\":\"m\"}}\n");
  Event ev{"selection.changed", Object{{"photoId", 1}}, 1.5};
  EXPECT_EQ(encode_line(ev),
            "{\"type\":\"event\",\"event\":\"selection.changed\",\"data\":{\"photoId\":1},\"ts\":1.5}\n");
}

TEST(Wire, ReadsLines) {
  auto ok = read_line(R"({"ok":true,"id":"r-2","result":{},"type":"response"})");
  ASSERT_TRUE(ok) << ok.error();
  const auto& resp = std::get<Response>(*ok);
  EXPECT_EQ(resp.id, std::optional<std::string>("r-2"));
  EXPECT_TRUE(resp.ok());
  EXPECT_EQ(resp.result(), Object::object());

  auto failed = read_line(R"({"type":"response","ok":false,"error":{"code":"X","message":"m"}})");
  ASSERT_TRUE(failed);
  EXPECT_FALSE(std::get<Response>(*failed).id);
  EXPECT_EQ(std::get<Response>(*failed).error().code, "X");

  auto req = read_line(R"({"type":"request","id":"r-1","method":"m"})");
  ASSERT_TRUE(req);
  EXPECT_EQ(std::get<Request>(*req).params, Object::object());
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
    if (*c.error) {
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace bridge_client::wire
