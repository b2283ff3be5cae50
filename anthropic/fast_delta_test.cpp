#include "anthropic/fast_delta.h"

#include <random>

#include <gtest/gtest.h>

#include "anthropic/sse.h"
#include "anthropic/recordings_test_support.h"
#include "base/text.h"

namespace anthropic::stream {
namespace {

// An event as both readers must agree on it: a delta's index and content, or the event's kind.
std::string describe(const StreamEvent& e) {
  if (const auto* d = e.get<StreamEvent::ContentBlockDelta>())
    return "delta " + std::to_string(d->index) + " " + d->delta.debug();
  return "event of kind " + std::to_string(e.value.index());
}

// Whenever the fast reader takes the data, the general reader reads the very same event from
// it. Whether the fast reader took it.
bool agree(const std::string& data) {
  auto fast = read_fast_delta(data);
  if (!fast) return false;
  auto general = StreamEvent::read_any(data);
  EXPECT_TRUE(general) << data;
  if (general) {
    EXPECT_EQ(describe(*fast), describe(*general)) << data;
  }
  return true;
}

std::vector<std::string> recorded_datas(const std::string& name) {
  const std::string body = testing::read_recording(name);
  EXPECT_FALSE(body.empty()) << name;
  std::vector<std::string> datas;
  auto events = sse::SseParser().push(body);
  for (const auto& e : events.value())
    if (!e.data.empty()) datas.push_back(e.data);
  return datas;
}

TEST(FastDelta, AgreesWithTheGeneralReaderOnTheRecordedStreams) {
  for (const char* name : {"answer-small.sse", "answer-300k.sse", "answer-330k.sse"}) {
    std::size_t deltas = 0, taken = 0;
    for (const auto& data : recorded_datas(name)) {
      if (data.find("content_block_delta") != std::string::npos) ++deltas;
      if (agree(data)) ++taken;
    }
    // The service's own layout is the fast reader's whole point: it takes every delta.
    EXPECT_GT(deltas, 0u) << name;
    EXPECT_EQ(taken, deltas) << name;
  }
}

// Deltas built from random pieces (member order, white space, escapes, numbers, kinds) and
// recorded ones with random bytes changed: the fast reader takes many of them and never reads
// one otherwise than the general reader.
TEST(FastDelta, AgreesWithTheGeneralReaderOnRandomInputs) {
  std::mt19937 rng(20240305);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  auto one_of = [&](std::initializer_list<const char*> items) {
    return std::string(items.begin()[pick(items.size())]);
  };
  const auto space = [&] { return one_of({"", "", "", " ", "\n", "\t ", "\r\n"}); };
  auto text = [&] {
    std::string s;
    for (std::size_t n = pick(8); n > 0; --n)
      s += one_of({"a", "Z", " ", "\\\"", "\\\\", "\\/", "\\n", "\\t", "\\b", "\\f", "\\r", "\\u0041",
                   "\\u00e9", "\\u20AC", "\\uD83D\\uDE00", "\\ud800", "\xc3\xa9", "\xe2\x82\xac", "{",
                   "}", ":", ",", "\\x", "\\u12"});
    return s;
  };
  auto number = [&] {
    return one_of({"0", "7", "12", "007", "-1", "1.0", "1e2", "18446744073709551615",
                   "18446744073709551616", "9999999999999999999", "\"3\"", "null"});
  };
  auto member = [&](const std::string& key, const std::string& value) {
    return space() + "\"" + key + "\"" + space() + ":" + space() + value + space();
  };
  auto object = [&](std::vector<std::string> members) {
    std::shuffle(members.begin(), members.end(), rng);
    std::string out = "{";
    for (std::size_t i = 0; i < members.size(); ++i) out += (i ? "," : "") + members[i];
    return out + "}";
  };
  auto random_delta = [&] {
    static const std::pair<const char*, const char*> kinds[] = {
        {"text_delta", "text"}, {"input_json_delta", "partial_json"}, {"thinking_delta", "thinking"},
        {"signature_delta", "signature"}, {"text_delta", "thinking"}, {"citations_delta", "citation"},
        {"other_delta", "text"}};
    const auto& [type, key] = kinds[pick(std::size(kinds))];
    std::vector<std::string> inner{member("type", "\"" + std::string(type) + "\""),
                                   member(key, "\"" + text() + "\"")};
    if (pick(8) == 0) inner.push_back(member("extra", number()));
    if (pick(10) == 0) inner.push_back(member(key, "\"again\""));
    std::vector<std::string> outer{member("type", pick(12) ? "\"content_block_delta\"" : "\"ping\""),
                                   member("index", number()), member("delta", object(inner))};
    if (pick(10) == 0) outer.push_back(member("index", "1"));
    if (pick(10) == 0) outer.pop_back();
    return space() + object(outer) + space();
  };

  std::vector<std::string> corpus = recorded_datas("answer-small.sse");
  std::size_t tried = 0, taken = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string data = random_delta();
    if (round % 2 == 1) {
      // A recorded event with one to three bytes changed, inserted or removed.
      data = corpus[pick(corpus.size())];
      static const char bytes[] = "{}[]\":,\\ u0123456789aeE.-+tn\x80\xc3";
      for (std::size_t edits = 1 + pick(3); edits > 0 && !data.empty(); --edits) {
        const std::size_t at = pick(data.size());
        const char c = bytes[pick(sizeof bytes - 1)];
        switch (pick(3)) {
          case 0: data[at] = c; break;
          case 1: data.insert(data.begin() + static_cast<std::ptrdiff_t>(at), c); break;
          default: data.erase(at, 1); break;
        }
      }
    }
    if (!velmo::text::is_valid_utf8(data)) continue;  // the fast reader is given valid text only
    ++tried;
    if (agree(data)) ++taken;
  }
  EXPECT_GT(tried, 15000u);
  EXPECT_GT(taken, tried / 20);  // the paths that accept are exercised too
}

}  // namespace
}  // namespace anthropic::stream
