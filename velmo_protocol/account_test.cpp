/*
 * Tests the account records against their stated JSON rules: MeResponse is read and written back,
 * WebLinkResponse is read strictly, WebLinkRequest is written in its fixed order, and the
 * page-path and host helpers are checked on exact text. Each reading case first checks the parsed
 * fields and then the to_json text, where extra's members follow the known ones in ascending key
 * order. Failure cases check only that the error contains a fragment of the reader's message, not
 * the whole text.
 */
#include "velmo_protocol/account.h"

#include <gtest/gtest.h>

namespace velmo_protocol {
namespace {

TEST(MeResponseTest, ReadsAndWritesBack) {
  auto me = MeResponse::read(
      R"({"team": {"b": 1, "a": 2}, "balance_micro_credits": -250000, "principal": "user_1",)"
      R"( "device": {"id": "d1", "name": "Studio Mac", "os": "mac"}, "plan": "pro", "email": null})");
  ASSERT_TRUE(me) << me.error();
  EXPECT_EQ(me->principal, "user_1");
  EXPECT_FALSE(me->email);
  EXPECT_EQ(me->balance_micro_credits, -250000);
  ASSERT_TRUE(me->device);
  EXPECT_EQ(me->device->name, "Studio Mac");
  EXPECT_EQ(me->device->extra, nlohmann::json({{"os", "mac"}}));
  // The written form drops the null email and puts the known members in field order with "team"
  // last. Its nested keys come out sorted, so b,a becomes a,b, and the device's own extra member
  // follows its id and name.
  EXPECT_EQ(me->to_json(),
            R"({"principal":"user_1","device":{"id":"d1","name":"Studio Mac","os":"mac"},)"
            R"("plan":"pro","balance_micro_credits":-250000,"team":{"a":2,"b":1}})");
  // Reading the written text must give an equal record, extra included, so to_json and read
  // round-trip.
  auto again = MeResponse::read(me->to_json());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *me);

  // Unknown keys may repeat (the last one is kept), also where a known name stands in them.
  auto repeats = MeResponse::read(
      R"({"principal": "p", "x": 1, "x": 2, "id": 1, "id": 2, "team": {"plan": 1, "plan": 2}})");
  ASSERT_TRUE(repeats) << repeats.error();
  // Only known keys at their own level are checked for duplicates. "id" is unknown at the top and
  // "plan" inside "team" is plain JSON, so both keep their last value, and the unknown keys come
  // out sorted: id, team, x.
  EXPECT_EQ(repeats->to_json(), R"({"principal":"p","id":2,"team":{"plan":2},"x":2})");

  // A null value for an optional member reads as absent, the same as a missing key.
  auto no_balance = MeResponse::read(R"({"principal": "anonymous", "balance_micro_credits": null})");
  ASSERT_TRUE(no_balance);
  EXPECT_FALSE(no_balance->balance_micro_credits);

  // Each bad text pairs with a fragment the error must contain. They cover a missing required key
  // at both levels, a fraction and a value above the i64 range, a wrong type, a duplicate known
  // key at both levels, and a top-level value that is not an object.
  struct {
    const char* text;
    const char* error;
  } bad[] = {
      {R"({"email": "a@b"})", "missing field `principal`"},
      {R"({"principal": "p", "device": {"id": "d"}})", "missing field `name`"},
      {R"({"principal": "p", "balance_micro_credits": 2.5})", "expected i64"},
      {R"({"principal": "p", "balance_micro_credits": 10000000000000000000})", "expected i64"},
      {R"({"principal": "p", "plan": 3})", "expected a string for `plan`"},
      {R"({"principal": "p", "principal": "q"})", "duplicate key \"principal\""},
      {R"({"principal": "p", "device": {"id": "d", "name": "n", "id": "e"}})",
       "duplicate key \"id\""},
      {R"([])", "expected struct MeResponse"},
  };
  for (const auto& b : bad) {
    auto r = MeResponse::read(b.text);
    ASSERT_FALSE(r) << b.text;
    // Matching with find lets the reader add position or context around the fragment.
    EXPECT_NE(r.error().find(b.error), std::string::npos) << r.error();
  }
}

TEST(WebLinkResponseTest, Reads) {
  // The unknown "z" keeps its value and is written back after the known members.
  auto link = WebLinkResponse::read(R"({"url": "https://w/link/x", "expires_in": 60, "z": true})");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->url, "https://w/link/x");
  EXPECT_EQ(link->expires_in, 60u);
  EXPECT_EQ(link->to_json(), R"({"url":"https://w/link/x","expires_in":60,"z":true})");
  // expires_in is unsigned and required, so a negative value, a missing one or a fraction fails. A
  // repeated known key such as url fails, while a repeated unknown key is accepted.
  EXPECT_FALSE(WebLinkResponse::read(R"({"url": "u", "expires_in": -1})"));
  EXPECT_FALSE(WebLinkResponse::read(R"({"url": "u"})"));
  EXPECT_FALSE(WebLinkResponse::read(R"({"url": "u", "expires_in": 1.5})"));
  EXPECT_FALSE(WebLinkResponse::read(R"({"url": "u", "expires_in": 1, "url": "v"})"));
  EXPECT_TRUE(WebLinkResponse::read(R"({"url": "u", "expires_in": 1, "z": 1, "z": 2})"));
}

TEST(WebLinkRequestTest, Writes) {
  WebLinkRequest r;
  // ClientInfo's extra members are written after its name and version.
  r.client = ClientInfo{"velmo-window", "0.9.2", {{"os", "linux"}}};
  r.path = "/account";
  // Extra's keys come out sorted, a before z, and a null value is written rather than dropped.
  r.extra = {{"z", 1}, {"a", nullptr}};
  velmo::json::Writer w;
  write_json(w, r);
  EXPECT_EQ(w.text(),
            R"({"protocol":1,"client":{"name":"velmo-window","version":"0.9.2","os":"linux"},)"
            R"("path":"/account","a":null,"z":1})");
  WebLinkRequest bare;
  // With protocol 0 and no client, only path is left, since the default extra is empty.
  bare.protocol = 0;
  bare.path = "/pricing";
  velmo::json::Writer w2;
  write_json(w2, bare);
  EXPECT_EQ(w2.text(), R"({"path":"/pricing"})");
}

TEST(WebPagesTest, LinkPathsAndHosts) {
  for (const char* yes : {"/account", "/account/devices", "/pricing"}) EXPECT_TRUE(is_web_link_path(yes));
  // Matching is on exact text: a trailing slash, a capital letter, a query, a missing leading
  // slash or an empty path all fail.
  for (const char* no : {"/account/", "/Account", "/pricing?x=1", "/sign-up", "account", ""})
    EXPECT_FALSE(is_web_link_path(no)) << no;

  struct {
    const char* url;
    const char* host;
  } hosts[] = {{"https://www.velmo.app/account", "velmo.app"},
               {"https://user@velmo.app:8443?x#y", "user@velmo.app:8443"},
               {"velmo.app/pricing", "velmo.app"},
               {"www.velmo.app", "velmo.app"},
               {"https://www.", ""},
               {"https://www", "www"},
               {"a://b://c/d", "b:"}};
  for (const auto& h : hosts) EXPECT_EQ(web_host(h.url), h.host) << h.url;
}

}  // namespace
}  // namespace velmo_protocol
