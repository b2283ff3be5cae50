#include "anthropic/sse.h"

#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "anthropic/recordings_test_support.h"
#include "base/json.h"
#include "base/text.h"

namespace anthropic::sse {
namespace {

SseEvent named(const char* name, std::string data) { return SseEvent{std::string(name), data}; }
SseEvent unnamed(std::string data) { return SseEvent{std::nullopt, data}; }

std::vector<SseEvent> feed(const std::vector<std::string_view>& chunks) {
  SseParser p;
  std::vector<SseEvent> all;
  for (const auto& c : chunks) EXPECT_TRUE(p.push(c, all).has_value());
  return all;
}

std::vector<SseEvent> feed_sized(std::string_view body, std::size_t size) {
  SseParser p;
  std::vector<SseEvent> all;
  for (std::size_t i = 0; i < body.size(); i += size)
    EXPECT_TRUE(p.push(body.substr(i, size), all).has_value());
  return all;
}

TEST(SseParser, EventsAsTheyComplete) {
  SseParser p;
  EXPECT_TRUE(p.push("event: ping").value().empty());
  // An empty chunk changes nothing, even one with no storage behind it while a line is held.
  EXPECT_TRUE(p.push(std::string_view()).value().empty());
  EXPECT_TRUE(p.push("\n").value().empty());
  EXPECT_TRUE(p.push("data: {}\n").value().empty());
  EXPECT_TRUE(p.push("").value().empty());
  EXPECT_EQ(p.push("\n").value(), std::vector<SseEvent>{named("ping", "{}")});
  // Nothing is left behind: the next event starts clean.
  EXPECT_EQ(p.push("data: x\n\n").value(), std::vector<SseEvent>{unnamed("x")});
}

TEST(SseParser, FieldRules) {
  struct Case {
    const char* body;
    std::vector<SseEvent> events;
  };
  const Case cases[] = {
      {"data: a\ndata: b\n\n", {unnamed("a\nb")}},
      {"data:x\n\ndata: x\n\ndata:  x\n\n", {unnamed("x"), unnamed("x"), unnamed(" x")}},
      {"data\n\n", {unnamed("")}},
      {"data:\n\n", {unnamed("")}},
      {"event: a\n\ndata: x\n\n", {unnamed("x")}},
      {"event: a\nevent: b\ndata: x\n\n", {named("b", "x")}},
      {"event\ndata: x\n\n", {named("", "x")}},
      {": comment\ndata: x\n:\n\n", {unnamed("x")}},
      {"id: 7\nretry: 10\ndata: x\nData: y\nfoo: z\n\n", {unnamed("x")}},
      {"data: a:b: c\n\n", {unnamed("a:b: c")}},
      {"data: x\r\n\r\n", {unnamed("x")}},
      {"data: x\r\r\n\r\n", {unnamed("x\r")}},
      {"data: x\rdata: y\n\n", {unnamed("x\rdata: y")}},
      {"\n\n\ndata: x\n\n\n", {unnamed("x")}},
      {"data: x\n", {}},
      {"data: x", {}},
      {"data: caf\xc3\xa9 \xff!\n\n", {unnamed("caf\xc3\xa9 \xef\xbf\xbd!")}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(feed({c.body}), c.events) << c.body;
    EXPECT_EQ(feed_sized(c.body, 1), c.events) << c.body;
  }
}

TEST(SseParser, CharacterSplitAcrossChunks) {
  // "é" and a four-byte emoji cut inside.
  EXPECT_EQ(feed({"data: caf\xc3", "\xa9 \xf0\x9f", "\x93", "\xb7\n\n"}),
            std::vector<SseEvent>{unnamed("caf\xc3\xa9 \xf0\x9f\x93\xb7")});
  // A cut sequence at the end of a line stays one replacement character.
  EXPECT_EQ(feed({"data: a\xf0\x9f", "\n\n"}), std::vector<SseEvent>{unnamed("a\xef\xbf\xbd")});
}

// The recorded stream gives the same events however its bytes are cut: at every single offset,
// byte by byte, in random pieces, and with its lines ended by CR LF (the pair cut apart too).
TEST(SseParser, RecordedStreamCutAnywhere) {
  std::string body = testing::read_recording("answer-small.sse");
  ASSERT_FALSE(body.empty()) << testing::recording_path("answer-small.sse");
  std::vector<SseEvent> whole = feed({body});
  ASSERT_EQ(whole.size(), 34u);
  for (const auto& e : whole) {
    ASSERT_TRUE(e.event.has_value());
    EXPECT_TRUE(velmo::json::parse(e.data, velmo::json::Repeated::Refuse).has_value()) << e.data;
  }

  std::string crlf;
  for (char c : body) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  EXPECT_EQ(feed({crlf}), whole);
  // Each event, cut at every single offset, reads the same on its own; the whole stream byte by
  // byte and the large one below in random pieces carry what is held from one event to the next.
  for (std::string_view stream : {std::string_view(body), std::string_view(crlf)}) {
    const std::string_view blank = stream.size() == body.size() ? "\n\n" : "\r\n\r\n";
    std::size_t start = 0;
    for (const auto& event : whole) {
      const std::size_t end = stream.find(blank, start);
      ASSERT_NE(end, std::string_view::npos);
      const std::string_view block = stream.substr(start, end + blank.size() - start);
      for (std::size_t cut = 0; cut <= block.size(); ++cut) {
        ASSERT_EQ(feed({block.substr(0, cut), block.substr(cut)}), std::vector<SseEvent>{event})
            << blank.size() << "-byte line ends, cut at " << start + cut;
      }
      start += block.size();
    }
    EXPECT_EQ(start, stream.size());
  }
  EXPECT_EQ(feed_sized(body, 1), whole);
  EXPECT_EQ(feed_sized(crlf, 1), whole);

  std::string big = testing::read_recording("answer-330k.sse");
  ASSERT_FALSE(big.empty());
  std::vector<SseEvent> big_whole = feed({big});
  EXPECT_EQ(big_whole.size(), 2400u);
  std::mt19937 rng(5);
  for (int round = 0; round < 3; ++round) {
    SseParser p;
    std::vector<SseEvent> all;
    for (std::size_t i = 0; i < big.size();) {
      std::size_t n = std::uniform_int_distribution<std::size_t>(0, 700)(rng);
      ASSERT_TRUE(p.push(std::string_view(big).substr(i, n), all).has_value());
      i += n;
    }
    EXPECT_EQ(all, big_whole);
  }
}

TEST(SseParser, RandomBytesNeverBreakIt) {
  std::mt19937 rng(20240611);
  const std::string alphabet = "data:event: \r\n\n\xc3\xa9\xff\xf0\x9f";
  for (int round = 0; round < 200; ++round) {
    SseParser p;
    std::vector<SseEvent> all;
    for (int chunk = 0; chunk < 20; ++chunk) {
      std::string bytes(std::uniform_int_distribution<int>(0, 64)(rng), '\0');
      for (auto& b : bytes) {
        b = rng() % 2 ? static_cast<char>(rng() % 256) : alphabet[rng() % alphabet.size()];
      }
      ASSERT_TRUE(p.push(bytes, all).has_value());
    }
    for (const auto& e : all) {
      EXPECT_TRUE(velmo::text::is_valid_utf8(e.data));
      if (e.event) {
        EXPECT_TRUE(velmo::text::is_valid_utf8(*e.event));
      }
    }
  }
}

// A line longer than 16 MiB breaks the stream, whether it comes piece by piece or whole; a line
// of exactly that length is read.
TEST(SseParser, LinesUpToTheLimit) {
  const std::string head = "data: ";
  const std::string piece(std::size_t(1) << 20, 'x');
  {
    SseParser p;
    std::vector<SseEvent> all;
    std::string line = head + std::string(max_line - head.size(), 'x');
    for (std::size_t i = 0; i < line.size(); i += piece.size())
      ASSERT_TRUE(p.push(std::string_view(line).substr(i, piece.size()), all).has_value());
    ASSERT_TRUE(p.push("\n\n", all).has_value());
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].data.size(), max_line - head.size());
  }
  {
    SseParser p;
    std::vector<SseEvent> all;
    ASSERT_TRUE(p.push("data: a\n\n", all).has_value());
    std::string line = head + std::string(max_line - head.size(), 'x');
    for (std::size_t i = 0; i < line.size(); i += piece.size())
      ASSERT_TRUE(p.push(std::string_view(line).substr(i, piece.size()), all).has_value());
    auto over = p.push("x", all);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error(), "a line of the event stream is longer than 16 MiB");
    EXPECT_FALSE(p.push("\n\ndata: b\n\n", all).has_value());  // it stays broken
    EXPECT_EQ(all, std::vector<SseEvent>{unnamed("a")});
  }
  {
    SseParser p;
    auto whole = p.push("data: a\n\n" + head + std::string(max_line, 'x') + "\n\n");
    ASSERT_FALSE(whole.has_value());
    EXPECT_EQ(whole.error(), "a line of the event stream is longer than 16 MiB");
  }
}

}  // namespace
}  // namespace anthropic::sse
