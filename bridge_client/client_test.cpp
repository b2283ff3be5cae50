/*
 * Exercises Connection against FakePlugin, whose scripts fix, per method name, what comes back: a
 * plain response, raw bytes, events sent first, a null id or a socket closed before the answer.
 * Each test opens its own connection from the fake's port file, so request ids start again at r-1
 * on each connection. The checks cover error texts, the line-length limit, id matching, CRLF
 * endings, UTF-8 checking and the bounds on the events kept.
 */
#include "bridge_client/client.h"

#include <gtest/gtest.h>

#include "testing/fake_plugin.h"

namespace bridge_client::client {
namespace {

using velmo::testing::FakePlugin;
using namespace std::chrono_literals;

// EXPECT rather than ASSERT, because gtest's fatal assertions only work in functions returning
// void; a failed connect still shows its error text.
Connection open(const FakePlugin& plugin) {
  auto pf = portfile::read(plugin.port_file());
  EXPECT_TRUE(pf);
  auto c = Connection::connect(*pf, 2s);
  EXPECT_TRUE(c) << c.error().to_string();
  return std::move(*c);
}

// A response line of exactly n bytes before its line feed.
std::string line_of(std::size_t n, const std::string& id) {
  // The run of 'x' is n minus the head and tail, so n must be at least their sum; the result is
  // exactly n bytes with no line feed.
  std::string head = "{\"type\":\"response\",\"id\":\"" + id + "\",\"ok\":true,\"result\":{\"p\":\"";
  std::string tail = "\"}}";
  return head + std::string(n - head.size() - tail.size(), 'x') + tail;
}

TEST(Client, ErrorTexts) {
  EXPECT_EQ(ClientError::timed_out("develop.get", 5s).to_string(), "no response to develop.get within 5.0 s");
  EXPECT_EQ(ClientError::timed_out("develop.apply", 20s).to_string(),
            "no response to develop.apply within 20.0 s");
  EXPECT_EQ(ClientError::closed("photo.current").to_string(),
            "the bridge closed the connection before answering photo.current");
  EXPECT_EQ(ClientError::connect("reply", 5001, "Connection refused").to_string(),
            "cannot connect to the bridge's reply socket on localhost:5001: Connection refused");
}

TEST(Client, LinesUpToTheLimit) {
  FakePlugin plugin;
  FakePlugin::Script exact;
  // Exactly kMaxLine bytes before the line feed must still be accepted; the next script's line,
  // one byte longer, must be refused.
  exact.raw_line = line_of(kMaxLine, "r-1") + "\n";
  plugin.script("a", exact);
  FakePlugin::Script over;
  over.raw_line = line_of(kMaxLine + 1, "r-2") + "\n";
  plugin.script("b", over);
  Connection c = open(plugin);
  // Reading 16 MiB lines takes seconds under the sanitizers on a busy machine; the waits end as
  // soon as the lines are in, so a generous limit costs nothing.
  const auto limit = 240s;
  auto ok = c.call("a", wire::Object::object(), limit);
  // The text of a bad response can carry the whole line, as the develop.get check below shows, so
  // only its start is printed.
  if (!ok) FAIL() << ok.error().to_string().substr(0, 300);
  auto long_line = c.call("b", wire::Object::object(), limit);
  ASSERT_FALSE(long_line);
  EXPECT_EQ(long_line.error().to_string(), "bad response to b: line longer than 16777216 bytes");
}

TEST(Client, EventsIdsAndClosing) {
  FakePlugin plugin;
  FakePlugin::Script chatty;
  chatty.events_before = 2;
  plugin.script("photo.current", chatty);
  FakePlugin::Script no_id;
  no_id.no_id = true;
  no_id.error = wire::ErrorBody{"E", "m", std::nullopt};
  plugin.script("develop.get", no_id);
  Connection c = open(plugin);
  auto r = c.call("photo.current", wire::Object::object(), 2s);
  ASSERT_TRUE(r);
  ASSERT_EQ(c.events().size(), 2u);
  // Events sent before the response are kept in the order they arrived.
  EXPECT_EQ(c.events()[0].data["index"], 0);
  EXPECT_EQ(c.events()[1].data["index"], 1);
  // Ids count up per connection from 1, so this second call expects r-2; a response with a null id
  // is refused, the line quoted and its id shown as None.
  auto bad = c.call("develop.get", wire::Object::object(), 2s);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(),
            "bad response to develop.get: expected id r-2, got None: "
            "{\"type\":\"response\",\"id\":null,\"ok\":false,\"error\":{\"code\":\"E\",\"message\":\"m\"}}");

  FakePlugin::Script crlf;
  // The third call on this connection expects r-3; a carriage return before the line feed does not
  // make the line bad.
  crlf.raw_line = "{\"type\":\"response\",\"id\":\"r-3\",\"ok\":true,\"result\":{}}\r\n";
  plugin.script("crlf", crlf);
  EXPECT_TRUE(c.call("crlf", wire::Object::object(), 2s));

  FakePlugin::Script close;
  close.close_before_answer = true;
  plugin.script("photo.current", close);
  // A fresh connection, so the scripted close comes before any response on it and the error kind
  // is Closed.
  Connection d = open(plugin);
  auto closed = d.call("photo.current", wire::Object::object(), 2s);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind, ClientError::Kind::Closed);

  FakePlugin::Script binary;
  binary.raw_line = std::string("{\"type\":\"response\",\"id\":\"r-1\",\"ok\":true,\"result\":{\"a\":\"\xFF\"}}\n");
  plugin.script("x", binary);
  Connection e = open(plugin);
  auto not_utf8 = e.call("x", wire::Object::object(), 2s);
  ASSERT_FALSE(not_utf8);
  // rfind at position 0 checks only that the text starts with the prefix; what follows quotes the
  // line.
  EXPECT_EQ(not_utf8.error().to_string().rfind("bad response to x: not UTF-8: ", 0), 0u);
}

// Events kept are bounded by their count and by the bytes of their lines; the oldest go first.
TEST(Client, EventsKeptAreBounded) {
  FakePlugin plugin;
  auto event = [](int index, std::size_t pad) {
    wire::Event ev;
    ev.event = "e";
    ev.data = wire::Object{{"index", index}, {"pad", std::string(pad, 'x')}};
    ev.ts = 1.5;
    return wire::encode_line(ev);
  };
  const std::string reply = "{\"type\":\"response\",\"id\":\"r-1\",\"ok\":true,\"result\":{}}\n";
  FakePlugin::Script big;
  // raw_line starts unset, so value_or("") gives the first event an empty string to follow.
  for (int i = 0; i < 12; ++i) big.raw_line = big.raw_line.value_or("") + event(i, 100000);
  big.raw_line = *big.raw_line + reply;
  plugin.script("big", big);
  FakePlugin::Script many;
  for (int i = 0; i < 300; ++i) many.raw_line = many.raw_line.value_or("") + event(i, 10);
  // The second call on this connection expects r-2, so that id is spliced in place of r-1 in the
  // reply.
  many.raw_line = *many.raw_line + reply.substr(0, reply.find("r-1")) + "r-2" +
                  reply.substr(reply.find("r-1") + 3);
  plugin.script("many", many);

  Connection c = open(plugin);
  // A megabyte and more of events takes seconds under the sanitizers on a busy machine; the
  // waits end as soon as the answer is in.
  const auto limit = 240s;
  ASSERT_TRUE(c.call("big", wire::Object::object(), limit));
  // Lines of about 100 KB: ten fit in 1 MiB.
  ASSERT_EQ(c.events().size(), 10u);
  EXPECT_EQ(c.events().front().data["index"], 2);
  EXPECT_EQ(c.events().back().data["index"], 11);
  ASSERT_TRUE(c.call("many", wire::Object::object(), limit));
  ASSERT_EQ(c.events().size(), kMaxEvents);
  // 300 events against a count of 256 leave indexes 44 to 299.
  EXPECT_EQ(c.events().front().data["index"], 300 - static_cast<int>(kMaxEvents));
  EXPECT_EQ(c.events().back().data["index"], 299);
}

TEST(Client, NothingListeningOnTheReplyPort) {
  FakePlugin plugin;
  auto pf = *portfile::read(plugin.port_file());
  // Nothing listens on port 1, so the reply socket's connect fails; only the prefix is checked,
  // since the system's text after it varies.
  pf.reply_port = 1;
  auto c = Connection::connect(pf, 1s);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().to_string().rfind("cannot connect to the bridge's reply socket on localhost:1: ", 0), 0u);
}

}  // namespace
}  // namespace bridge_client::client
