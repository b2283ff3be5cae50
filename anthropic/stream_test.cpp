// Index of this file:
// [SECTION] Helpers
// [SECTION] Events
// [SECTION] The accumulator
// [SECTION] The message stream
// [SECTION] Recorded and damaged streams

#include "anthropic/stream.h"

#include <random>

#include <gtest/gtest.h>

#include "anthropic/recordings_test_support.h"
#include "base/json.h"
#include "testing/small_stack.h"

namespace anthropic::stream {
namespace {

using namespace std::chrono_literals;
using types::ContentBlock;

//-----------------------------------------------------------------------------------------------
// [SECTION] Helpers
//-----------------------------------------------------------------------------------------------

Json parse(std::string_view text) {
  // Repeated keys keep their last value, the same rule the tests below expect of the stream's own
  // tool inputs.
  return velmo::json::parse(text, velmo::json::Repeated::LastWins).value();
}

// Every event is named x, so a test passes only if the event kind is taken from the data's type
// field rather than from the event name.
std::string sse(std::string_view data) { return "event: x\ndata: " + std::string(data) + "\n\n"; }

// The start carries 25 input and 1 output tokens; the accumulator tests check that 25 survives and
// that a message_delta's output count replaces the 1.
const char* kStart =
    R"({"type":"message_start","message":{"id":"msg_1","type":"message","role":"assistant","model":"m","content":[],"stop_reason":null,"stop_sequence":null,"usage":{"input_tokens":25,"output_tokens":1}}})";
const char* kStop = R"({"type":"message_stop"})";

// Builds the event by concatenation, so the index is written as plain decimal and the block text
// is inserted unchecked.
std::string start_block(int index, std::string_view block) {
  return R"({"type":"content_block_start","index":)" + std::to_string(index) +
         R"(,"content_block":)" + std::string(block) + "}";
}
std::string delta(int index, std::string_view d) {
  return R"({"type":"content_block_delta","index":)" + std::to_string(index) + R"(,"delta":)" +
         std::string(d) + "}";
}
std::string stop_block(int index) {
  return R"({"type":"content_block_stop","index":)" + std::to_string(index) + "}";
}

// Events as one body, each chunk one event.
std::unique_ptr<MemoryBody> body_of(const std::vector<std::string>& datas) {
  auto body = std::make_unique<MemoryBody>();
  for (const auto& d : datas) body->push(MemoryBody::chunk(sse(d)));
  return body;
}

MessageStream stream_of(const std::vector<std::string>& datas) {
  // Request id req_1 and no idle limit: errors carry "[request-id req_1]" and reads get no
  // deadline, as IdleLimit shows for a missing limit.
  return MessageStream(body_of(datas), std::string("req_1"), std::nullopt);
}

// Applies the events to a fresh accumulator; the first error, or "" when all applied.
std::string accumulate(const std::vector<std::string>& datas, Accumulator& acc) {
  for (const auto& d : datas) {
    auto e = StreamEvent::from_json(d);
    // Read failures get a "read: " prefix so an expected string tells a parsing failure apart from
    // an accumulator rejection.
    if (!e) return "read: " + e.error();
    // Stops at the first rejection; later events are never applied, so the accumulator holds only
    // what came before it.
    if (auto r = acc.apply(*e); !r) return r.error();
  }
  return "";
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Events
//-----------------------------------------------------------------------------------------------

TEST(StreamEvent, Reading) {
  // Kind indices used below: 0 message_start, 1 content_block_start, 2 content_block_delta, 3
  // content_block_stop, 4 message_delta, 5 message_stop, 6 ping, 7 error, 8 anything else.
  struct Case {
    std::string data;
    std::size_t kind;    // index in StreamEvent::Kind, when read
    std::string error;   // when it fails
  };
  // An unknown or missing type, a non-string type and data that is not an object all read as kind
  // 8 instead of failing; only a known type with a malformed field fails. The reader does not
  // check indexes against anything, so a stop for block 3 reads, and usage may be null. Error text
  // names the field first; delta errors show the delta re-serialized with its keys sorted.
  const Case cases[] = {
      {kStart, 0, ""},
      {start_block(0, R"({"type":"text","text":""})"), 1, ""},
      {delta(0, R"({"type":"text_delta","text":"a"})"), 2, ""},
      {stop_block(3), 3, ""},
      {R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":null})", 4, ""},
      {kStop, 5, ""},
      {R"({"type":"ping","extra":1})", 6, ""},
      {R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})", 7, ""},
      {R"({"type":"brand_new","x":1})", 8, ""},
      {R"({"no_type":1})", 8, ""},
      {R"({"type":7})", 8, ""},
      {R"([1,2])", 8, ""},
      {R"("text")", 8, ""},
      {R"({"type":"content_block_stop"})", 0,
       "index: invalid type: null, expected an unsigned integer"},
      {R"({"type":"content_block_stop","index":-1})", 0,
       "index: invalid type: an integer, expected an unsigned integer"},
      {R"({"type":"content_block_delta","index":1.0,"delta":{}})", 0,
       "index: invalid type: a number, expected an unsigned integer"},
      {R"({"type":"message_start"})", 0, "message: invalid type: null, expected an object"},
      {R"({"type":"message_start","message":{"model":"m","role":"assistant","content":[]}})", 0,
       "message: missing field `id`"},
      {R"({"type":"message_delta"})", 0, "delta: invalid type: null, expected an object"},
      {R"({"type":"error","error":{"message":"x"}})", 0, "error: missing field `type`"},
      {R"({"type":"error"})", 0, "error: invalid type: null, expected an object"},
      {delta(0, R"({"type":"text_delta","text":5})"), 0,
       R"(delta without text: {"text":5,"type":"text_delta"})"},
      {delta(0, R"({"type":"input_json_delta"})"), 0,
       R"(delta without partial_json: {"type":"input_json_delta"})"},
      {delta(0, R"({"thinking":null,"type":"thinking_delta"})"), 0,
       R"(delta without thinking: {"thinking":null,"type":"thinking_delta"})"},
      {delta(0, R"({"type":"signature_delta","signature":[]})"), 0,
       R"(delta without signature: {"signature":[],"type":"signature_delta"})"},
  };
  for (const auto& c : cases) {
    auto e = StreamEvent::from_json(c.data);
    if (c.error.empty()) {
      ASSERT_TRUE(e.has_value()) << c.data << ": " << e.error();
      EXPECT_EQ(e->value.index(), c.kind) << c.data;
    } else {
      ASSERT_FALSE(e.has_value()) << c.data;
      EXPECT_EQ(e.error(), c.error);
    }
  }
  // Data that is not JSON fails with the parser's message followed by a colon and the raw data;
  // the size check proves some message precedes the 11-character suffix.
  auto bad = StreamEvent::from_json("{not json");
  ASSERT_FALSE(bad.has_value());
  EXPECT_GT(bad.error().size(), std::string(": {not json").size());
  EXPECT_EQ(bad.error().substr(bad.error().size() - 11), ": {not json");
}

// The delta events that make up most of a stream, in all the shapes they may come in.
TEST(StreamEvent, DeltaShapes) {
  struct Case {
    std::string data;
    std::string debug;  // the delta read, or "error"
    std::uint64_t index = 0;
  };
  const Case cases[] = {
      {R"({"type":"content_block_delta","index":2,"delta":{"type":"text_delta","text":"hi"}})",
       R"(Text("hi"))", 2},
      {R"( { "delta" : { "text" : "a\"b\\c\/d\n\u00e9\t" , "type" : "text_delta" } , "index" : 0 , "type" : "content_block_delta" } )",
       "Text(\"a\\\"b\\\\c/d\\n\xc3\xa9\\t\")", 0},
      {R"({"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"\ud83d\udcf7"}})",
       "Text(\"\xf0\x9f\x93\xb7\")", 1},
      {R"({"type":"content_block_delta","index":18446744073709551615,"delta":{"type":"thinking_delta","thinking":"x"}})",
       R"(Thinking("x"))", 18446744073709551615ull},
      {R"({"type":"content_block_delta","index":3,"delta":{"type":"input_json_delta","partial_json":"{\"a\":"}})",
       R"(InputJson("{\"a\":"))", 3},
      {R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"s"}})",
       R"(Signature("s"))", 0},
      {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"x","more":1},"other":[]})",
       R"(Text("x"))", 0},
      {R"({"type":"content_block_delta","index":0,"delta":{"type":"citations_delta"}})",
       "Citation(null)", 0},
      {R"({"type":"content_block_delta","index":0,"delta":{"type":"new_delta","text":"x"}})",
       R"(Unknown({"text":"x","type":"new_delta"}))", 0},
      {R"({"type":"content_block_delta","index":0,"delta":[1]})", "Unknown([1])", 0},
      {R"({"type":"content_block_delta","index":0})", "Unknown(null)", 0},
      {R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","text":"x"}})",
       "error"},
      {R"({"type":"content_block_delta","index":01,"delta":{"type":"text_delta","text":"x"}})",
       "error"},
      {R"({"type":"content_block_delta","index":18446744073709551616,"delta":{"type":"text_delta","text":"x"}})",
       "error"},
      // A key given twice: the last one counts.
      {R"({"type":"content_block_delta","index":0,"index":1,"delta":{"type":"text_delta","text":"x"}})",
       R"(Text("x"))", 1},
      {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"x","text":"y"}})",
       R"(Text("y"))", 0},
      {"{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"a\tb\"}}",
       "error"},
      {"{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"\xff\"}}",
       "error"},
      {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"\ud83d"}})",
       "error"},
      {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"x"}} x)",
       "error"},
      {R"({"type":"content_block_delta","index":7,"delta":{"type":"input_json_delta","partial_json":"{\"a\u00e9\":1}"}} )",
       "InputJson(\"{\\\"a\xc3\xa9\\\":1}\")", 7},
  };
  for (const auto& c : cases) {
    auto e = StreamEvent::from_json(c.data);
    if (c.debug == "error") {
      EXPECT_FALSE(e.has_value()) << c.data;
      continue;
    }
    ASSERT_TRUE(e.has_value()) << c.data << ": " << e.error();
    // get yields null when the event is of another kind, so the assertion catches a delta read as
    // some other event.
    auto* d = e->get<StreamEvent::ContentBlockDelta>();
    ASSERT_NE(d, nullptr) << c.data;
    EXPECT_EQ(d->delta.debug(), c.debug) << c.data;
    EXPECT_EQ(d->index, c.index) << c.data;
  }

  // Mangled events never break the reader; what it reads, it reads whole.
  std::mt19937 rng(3);
  for (int round = 0; round < 3000; ++round) {
    std::string data = cases[round % std::size(cases)].data;
    // Round r replaces 1 + r % 3 bytes; index 13 of the literal is its terminating NUL, so NUL
    // bytes are injected too.
    for (int k = 0; k < 1 + round % 3; ++k)
      data[rng() % data.size()] = "\"\\{}[],:0 \xc3\xff\n"[rng() % 14];
    auto e = StreamEvent::from_json(data);
    // Only failures are checked, for a non-empty message; the loop finishing at all shows the
    // reader survives every mangled input.
    if (!e) {
      EXPECT_FALSE(e.error().empty());
    }
  }
}

//-----------------------------------------------------------------------------------------------
// [SECTION] The accumulator
//-----------------------------------------------------------------------------------------------

TEST(Accumulator, TextAnswer) {
  MessageStream s = stream_of({
      kStart,
      start_block(0, R"({"type":"text","text":""})"),
      delta(0, R"({"type":"text_delta","text":"Hello"})"),
      delta(0, R"({"type":"text_delta","text":", world"})"),
      stop_block(0),
      R"({"type":"message_delta","delta":{"stop_reason":"end_turn","stop_sequence":null},"usage":{"output_tokens":12}})",
      kStop,
  });
  std::vector<std::size_t> kinds;
  for (;;) {
    auto next = s.next_event();
    ASSERT_TRUE(next.has_value()) << next.error().to_string();
    if (!*next) break;
    kinds.push_back((*next)->value.index());
  }
  // Seven events in order; the end is signalled by an empty optional after message_stop, not by an
  // error.
  EXPECT_EQ(kinds, (std::vector<std::size_t>{0, 1, 2, 2, 3, 4, 5}));
  auto m = s.finish();
  ASSERT_TRUE(m.has_value()) << m.error().to_string();
  ASSERT_EQ(m->content.size(), 1u);
  // The two text deltas are appended to the start's empty text.
  EXPECT_EQ(m->content[0].to_json(), R"({"type":"text","text":"Hello, world"})");
  EXPECT_EQ(m->stop_reason->kind(), types::StopReason::EndTurn);
  EXPECT_EQ(m->usage.input_tokens, 25u);
  // output_tokens comes from message_delta (12) and replaces the start's 1, while input_tokens 25
  // from the start stays.
  EXPECT_EQ(m->usage.output_tokens, 12u);
  EXPECT_EQ(m->id, "msg_1");
}

TEST(Accumulator, ToolInputs) {
  const std::string tool = R"({"type":"tool_use","id":"t","name":"apply","input":{"keep":1}})";
  {
    Accumulator acc;
    // Input fragments, the empty one included, are joined and parsed only at the block stop; the
    // result replaces the start's input wholly, so keep is gone, and comes out as
    // {"a":1.0,"b":[1,2]} with keys reordered and 1.0 written as received.
    EXPECT_EQ(accumulate({kStart, start_block(0, tool),
                          delta(0, R"({"type":"input_json_delta","partial_json":"{\"b\": [1,"})"),
                          delta(0, R"({"type":"input_json_delta","partial_json":""})"),
                          delta(0, R"({"type":"input_json_delta","partial_json":" 2], \"a\": 1.0}"})"),
                          stop_block(0), kStop},
                         acc),
              "");
    EXPECT_EQ(acc.finish()->content[0].to_json(),
              R"({"type":"tool_use","id":"t","name":"apply","input":{"a":1.0,"b":[1,2]}})");
  }
  {
    Accumulator acc;  // generic values take the last of a repeated key
    // Both the block's id and the input's key a are given twice; the last value wins in each,
    // giving id t and a 2.
    const std::string twice = R"({"type":"tool_use","id":"s","id":"t","name":"apply","input":{}})";
    EXPECT_EQ(accumulate({kStart, start_block(0, twice),
                          delta(0, R"({"type":"input_json_delta","partial_json":"{\"a\":1,\"a\":2}"})"),
                          stop_block(0), kStop},
                         acc),
              "");
    EXPECT_EQ(acc.finish()->content[0].to_json(),
              R"({"type":"tool_use","id":"t","name":"apply","input":{"a":2}})");
  }
  {
    Accumulator acc;  // no input deltas: the start's input stays
    EXPECT_EQ(accumulate({kStart, start_block(0, tool), stop_block(0), kStop}, acc), "");
    EXPECT_EQ(acc.finish()->content[0].to_json(), tool);
  }
  {
    Accumulator acc;
    // Without message_stop the failure comes from the block stop: the parser's own message in
    // parentheses, then the joined input text after the colon.
    EXPECT_EQ(accumulate({kStart, start_block(0, tool),
                          delta(0, R"({"type":"input_json_delta","partial_json":"{\"a\":"})"),
                          stop_block(0)},
                         acc),
              R"(tool input of block 0 is not JSON ()" +
                  velmo::json::parse(R"({"a":)", velmo::json::Repeated::LastWins).error() +
                  R"(): {"a":)");
  }
  {
    Accumulator acc;  // a restart forgets the partial input
    EXPECT_EQ(accumulate({kStart, start_block(0, tool),
                          delta(0, R"({"type":"input_json_delta","partial_json":"{\"a\":"})"),
                          start_block(0, tool), stop_block(0), kStop},
                         acc),
              "");
    // The second start replaces the block, so the dangling {"a": never reaches the parser and the
    // stop succeeds.
    EXPECT_EQ(acc.finish()->content[0].to_json(), tool);
  }
  {
    Accumulator acc;  // unknown blocks: input into an object; none into other values
    // The unknown block's start object gets the parsed input merged in, with keys sorted. Block 1
    // starts as the number 7, which has no type, so the error's type name is empty, leaving two
    // spaces. message() exposes what was accumulated without needing message_stop.
    EXPECT_EQ(accumulate({kStart, start_block(0, R"({"type":"server_tool_use","id":"s"})"),
                          delta(0, R"({"type":"input_json_delta","partial_json":"{\"q\":1}"})"),
                          stop_block(0), start_block(1, "7"),
                          delta(1, R"({"type":"input_json_delta","partial_json":"{}"})"),
                          stop_block(1)},
                         acc),
              "input JSON for a  block");
    EXPECT_EQ(acc.message()->content[0].to_json(),
              R"({"id":"s","input":{"q":1},"type":"server_tool_use"})");
  }
}

TEST(Accumulator, OrderAndPairingFailures) {
  const std::string text = start_block(0, R"({"type":"text","text":""})");
  // The tool block sits at index 1, so it is valid only right after the text block at index 0.
  const std::string tool = start_block(1, R"({"type":"tool_use","id":"t","name":"n","input":{}})");
  struct Case {
    std::vector<std::string> events;
    std::string error;
  };
  // A ping before message_start is accepted, while a block start or message_stop fails. Block
  // starts must use the next index, so 2 after 0 fails. A delta of the wrong kind is named in its
  // debug form, followed by the block's type. The last case shows unknown deltas, unknown events
  // and error events passing through the accumulator without failing; turning an error event into
  // a failure is left to MessageStream.
  const Case cases[] = {
      {{R"({"type":"ping"})", kStart, kStop}, ""},
      {{text}, "event before message_start"},
      {{kStop}, "event before message_start"},
      {{kStart, kStart}, "second message_start"},
      {{kStart, text, start_block(2, R"({"type":"text","text":""})")},
       "content_block_start for index 2 out of order"},
      {{kStart, text, tool, delta(5, R"({"type":"text_delta","text":"x"})")},
       "delta for unknown block 5"},
      {{kStart, text, tool, stop_block(5)}, "stop for unknown block 5"},
      {{kStart, text, tool, delta(1, R"({"type":"text_delta","text":"a\"b"})")},
       R"(Text("a\"b") for a tool_use block)"},
      {{kStart, text, delta(0, R"({"type":"signature_delta","signature":"s"})")},
       R"(Signature("s") for a text block)"},
      {{kStart, text, delta(0, R"({"type":"input_json_delta","partial_json":"1"})")},
       R"(InputJson("1") for a text block)"},
      {{kStart, tool.substr(0, 0) + start_block(0, R"({"type":"thinking","thinking":"","signature":""})"),
        delta(0, R"({"type":"citations_delta","citation":{"n":1}})")},
       R"(Citation({"n":1}) for a thinking block)"},
      {{kStart, text, delta(0, R"({"type":"brand_new"})"), R"({"type":"whatever"})",
        R"({"type":"error","error":{"type":"x"}})", kStop},
       ""},
  };
  for (const auto& c : cases) {
    Accumulator acc;
    // The failing case is identified by its last event.
    EXPECT_EQ(accumulate(c.events, acc), c.error) << c.events.back();
  }
  Accumulator none;
  // finish names what is missing: message_start when nothing arrived, message_stop when only the
  // start did.
  EXPECT_EQ(none.finish().error(), "stream ended before message_start");
  Accumulator open;
  EXPECT_EQ(accumulate({kStart}, open), "");
  EXPECT_EQ(open.finish().error(), "stream ended before message_stop");
}

TEST(Accumulator, DeltasOnEachKindOfBlock) {
  Accumulator acc;
  // Thinking deltas append (a then b) while signature deltas replace, so the last, s2, stays. On
  // text a non-array citations value is replaced by an array, and a citations_delta without a
  // citation appends null. On the unknown type novel each delta sets its field, overwriting the
  // number 3 with t, except citations, which are dropped. A non-object block ignores a text delta.
  // No block stops are needed before message_stop.
  ASSERT_EQ(accumulate({
                kStart,
                start_block(0, R"({"type":"thinking","thinking":"a","signature":"old"})"),
                delta(0, R"({"type":"thinking_delta","thinking":"b"})"),
                delta(0, R"({"type":"signature_delta","signature":"s1"})"),
                delta(0, R"({"type":"signature_delta","signature":"s2"})"),
                start_block(1, R"({"type":"text","text":"x","citations":5})"),
                delta(1, R"({"type":"citations_delta","citation":{"url":"u"}})"),
                delta(1, R"({"type":"citations_delta"})"),
                delta(1, R"({"type":"text_delta","text":"y"})"),
                start_block(2, R"({"type":"novel","text":3})"),
                delta(2, R"({"type":"text_delta","text":"t"})"),
                delta(2, R"({"type":"thinking_delta","thinking":"h"})"),
                delta(2, R"({"type":"signature_delta","signature":"g"})"),
                delta(2, R"({"type":"citations_delta","citation":1})"),
                start_block(3, R"("plain")"),
                delta(3, R"({"type":"text_delta","text":"t"})"),
                kStop,
            },
            acc),
            "");
  auto m = acc.finish().value();
  EXPECT_EQ(m.content[0].to_json(), R"({"type":"thinking","thinking":"ab","signature":"s2"})");
  EXPECT_EQ(m.content[1].to_json(), R"({"type":"text","text":"xy","citations":[{"url":"u"},null]})");
  EXPECT_EQ(m.content[2].to_json(), R"({"signature":"g","text":"t","thinking":"h","type":"novel"})");
  EXPECT_EQ(m.content[3].to_json(), R"("plain")");
}

TEST(Accumulator, MessageDeltas) {
  Accumulator acc;
  // The second delta replaces the stop reason and, lacking stop_sequence, clears the first's ##;
  // its absent stop_details leaves t in place, and null usage leaves the first's counts, merged
  // over the start's input_tokens 25.
  ASSERT_EQ(accumulate({
                kStart,
                R"({"type":"message_delta","delta":{"stop_reason":"stop_sequence","stop_sequence":"##","stop_details":{"type":"t"}},"usage":{"output_tokens":5,"cache_read_input_tokens":3}})",
                R"({"type":"message_delta","delta":{"stop_reason":"refusal"},"usage":null})",
                kStop,
            },
            acc),
            "");
  auto m = acc.finish().value();
  EXPECT_EQ(m.stop_reason->kind(), types::StopReason::Refusal);
  EXPECT_FALSE(m.stop_sequence);
  EXPECT_EQ(*m.stop_details->type, "t");
  EXPECT_EQ(m.usage.to_json(),
            R"({"input_tokens":25,"output_tokens":5,"cache_read_input_tokens":3})");
}

//-----------------------------------------------------------------------------------------------
// [SECTION] The message stream
//-----------------------------------------------------------------------------------------------

TEST(MessageStream, FailuresEndTheStream) {
  // An error event: the mid-stream text with the request id, then nothing.
  {
    // A mid-stream error event has no HTTP status, keeps its unknown fields (retry) as details and
    // becomes an API error; the message_stop queued behind it is never delivered.
    MessageStream s = stream_of({kStart, R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded","retry":1}})",
                                 kStop});
    ASSERT_TRUE(s.next_event().has_value());
    auto e = s.next_event();
    ASSERT_FALSE(e.has_value());
    const auto* api = e.error().api();
    ASSERT_NE(api, nullptr);
    EXPECT_FALSE(api->status);
    EXPECT_TRUE(api->is_retryable());
    EXPECT_EQ(velmo::json::dump(api->details), R"({"retry":1})");
    EXPECT_EQ(e.error().to_string(), "overloaded_error (mid-stream): Overloaded [request-id req_1]");
    auto after = s.next_event();
    ASSERT_TRUE(after.has_value());
    EXPECT_FALSE(*after);
  }
  // The body ends before message_stop.
  {
    // The body ends after an empty message_delta; both events read, and the failure comes on the
    // third call, when the body has no more.
    MessageStream s = stream_of({kStart, R"({"type":"message_delta","delta":{}})"});
    EXPECT_TRUE(s.next_event().has_value());
    EXPECT_TRUE(s.next_event().has_value());
    auto e = s.next_event();
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().to_string(),
              "unexpected response: the stream ended before message_stop [request-id req_1]");
  }
  // Data that is not JSON; the events queued behind it are dropped.
  {
    auto body = std::make_unique<MemoryBody>();
    body->push(MemoryBody::chunk(sse(kStart) + sse("oops") + sse(kStop)));
    // Without a request id the error text has no request-id suffix, as the finish message below
    // shows.
    MessageStream s(std::move(body), std::nullopt, std::nullopt);
    EXPECT_TRUE(s.next_event().has_value());
    auto e = s.next_event();
    ASSERT_FALSE(e.has_value());
    EXPECT_TRUE(e.error().is<error::Unexpected>());
    EXPECT_EQ(e.error().to_string().rfind(": oops"), e.error().to_string().size() - 6);
    // After the failure next_event succeeds; the queued message_stop is dropped, so finish reports
    // it as missing.
    EXPECT_TRUE(s.next_event().has_value());
    // finish then goes straight to the accumulator.
    EXPECT_EQ(s.finish().error().to_string(),
              "unexpected response: stream ended before message_stop");
  }
  // A line longer than the parser holds.
  {
    auto body = std::make_unique<MemoryBody>();
    // A data line of sse::max_line spaces plus its prefix passes the parser's line limit, reported
    // as 16 MiB, so finish fails before reaching message_stop.
    body->push(MemoryBody::chunk(sse(kStart) + "data: " + std::string(sse::max_line, ' ')));
    body->push(MemoryBody::chunk(sse(kStop)));
    MessageStream s(std::move(body), std::string("req_1"), std::nullopt);
    EXPECT_EQ(s.finish().error().to_string(),
              "unexpected response: a line of the event stream is longer than 16 MiB "
              "[request-id req_1]");
  }
  // A transport failure passes unchanged; finish reports the first failure.
  {
    auto body = std::make_unique<MemoryBody>();
    body->push(MemoryBody::chunk(sse(kStart)));
    // The transport error keeps its own request id, req_9, instead of the stream's req_1.
    body->push(MemoryBody::failure(error::Error(error::Http{"reset by peer", "req_9"})));
    MessageStream s(std::move(body), std::string("req_1"), std::nullopt);
    EXPECT_EQ(s.finish().error().to_string(), "connection error: reset by peer [request-id req_9]");
  }
  // Events with empty data are skipped; a stop ends cleanly.
  {
    auto body = std::make_unique<MemoryBody>();
    // An event whose data is empty produces nothing, so kind 5 follows kind 0 directly.
    body->push(MemoryBody::chunk(sse(kStart) + "data:\n\n" + sse(kStop)));
    MessageStream s(std::move(body), std::nullopt, std::nullopt);
    EXPECT_EQ(s.next_event().value()->value.index(), 0u);
    EXPECT_EQ(s.next_event().value()->value.index(), 5u);
    EXPECT_FALSE(s.next_event().value());
    EXPECT_TRUE(s.finish().has_value());
  }
}

// A body whose items arrive after given gaps, judged against the stream's deadline without
// sleeping: an item whose gap would pass the deadline is a stall.
class PacedBody : public Body {
 public:
  // gap is how long after the call the item would arrive; it is only compared with the deadline,
  // never slept.
  struct Paced {
    std::chrono::milliseconds gap;
    std::string chunk;
  };
  explicit PacedBody(std::vector<Paced> items, std::vector<std::chrono::milliseconds>* seen)
      : items_(std::move(items)), seen_(seen) {}
  // Records the time left until the deadline on every call, or -1 ms when there is none, so tests
  // can see how each deadline was set. A stall does not advance next_, so the same item is tried
  // again on the next call.
  velmo::Result<Item, velmo::Cancelled> next(Deadline deadline, const velmo::Cancel&) override {
    auto now = velmo::system_clock().now();
    seen_->push_back(deadline ? std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now)
                              : std::chrono::milliseconds(-1));
    // Once every item is given, a default Item ends the body.
    if (next_ == items_.size()) return Item{};
    if (deadline && now + items_[next_].gap > *deadline) return MemoryBody::stall();
    return MemoryBody::chunk(items_[next_++].chunk);
  }

 private:
  std::vector<Paced> items_;
  std::size_t next_ = 0;
  std::vector<std::chrono::milliseconds>* seen_;
};

TEST(MessageStream, IdleLimit) {
  std::vector<std::chrono::milliseconds> seen;
  std::vector<PacedBody::Paced> items{{10ms, sse(kStart)}};
  for (int i = 0; i < 20; ++i) items.push_back({60ms, ": keep-alive\n"});  // 1.2 s in all
  items.push_back({60ms, sse(kStop)});
  {
    // With a 100 s limit every recorded deadline is just under 100 s away, showing it is renewed
    // per item rather than set once for the 1.2 s stream.
    MessageStream s(std::make_unique<PacedBody>(items, &seen), std::nullopt, 100s);
    EXPECT_TRUE(s.finish().has_value());
    ASSERT_FALSE(seen.empty());
    for (auto d : seen) {
      EXPECT_LE(d, 100s);
      EXPECT_GT(d, 99s);  // set afresh for every item
    }
  }
  // Keep-alives within the limit never time out; a gap beyond it does.
  items.insert(items.end() - 1, PacedBody::Paced{150ms, ": late\n"});
  seen.clear();
  // The 150 ms item goes before the stop; with a 100 ms limit the 60 ms keep-alives pass and it
  // stalls. The limit is shown in whole seconds, so 100 ms reads as 0 s.
  MessageStream s(std::make_unique<PacedBody>(items, &seen), std::string("req_1"), 100ms);
  auto first = s.next_event();
  ASSERT_TRUE(first.has_value());
  auto e = s.next_event();
  ASSERT_FALSE(e.has_value());
  EXPECT_TRUE(e.error().is<error::Timeout>());
  EXPECT_EQ(e.error().to_string(), "no stream data within 0 s [request-id req_1]");
  // The timeout ends the stream: the next call returns the end.
  EXPECT_FALSE(s.next_event().value());

  // The service client's limit, as a stall reports it.
  auto body = std::make_unique<MemoryBody>();
  // A stall from the body itself is reported with the stream's limit, here 100 s, and no request
  // id, since none was given.
  body->push(MemoryBody::stall());
  MessageStream stalled(std::move(body), std::nullopt, 100s);
  EXPECT_EQ(stalled.next_event().error().to_string(), "no stream data within 100 s");

  // Without a limit there is no deadline; one past the clock's range is none either.
  seen.clear();
  MessageStream unlimited(std::make_unique<PacedBody>(items, &seen), std::nullopt, std::nullopt);
  EXPECT_TRUE(unlimited.finish().has_value());
  EXPECT_EQ(seen.front(), -1ms);
  seen.clear();
  // milliseconds::max added to now lies past the clock's range, so it too gives no deadline, seen
  // as -1 ms.
  MessageStream huge(std::make_unique<PacedBody>(items, &seen), std::nullopt,
                     std::chrono::milliseconds::max());
  EXPECT_TRUE(huge.finish().has_value());
  EXPECT_EQ(seen.front(), -1ms);
}

TEST(MessageStream, CancelLosesNothing) {
  auto body = std::make_unique<MemoryBody>();
  // The first chunk holds two events, so after the first read the content_block_start is already
  // queued.
  body->push(MemoryBody::chunk(sse(kStart) + sse(start_block(0, R"({"type":"text","text":""})"))));
  body->push(MemoryBody::chunk(sse(delta(0, R"({"type":"text_delta","text":"a"})"))));
  body->push(MemoryBody::chunk(sse(stop_block(0)) + sse(kStop)));
  MessageStream s(std::move(body), std::nullopt, 100s);
  velmo::Cancel cancel;

  auto first = s.next_event(cancel);
  ASSERT_TRUE(first && first->has_value());
  cancel.cancel();
  auto queued = s.next_event(cancel);  // an event is queued, yet nothing is taken
  ASSERT_FALSE(queued);
  EXPECT_TRUE(queued.error().is_cancelled());
  // finish under the same cancel fails too and leaves the stream unfinished.
  auto finished = s.finish(cancel);
  ASSERT_FALSE(finished);
  EXPECT_TRUE(finished.error().is_cancelled());
  EXPECT_FALSE(s.done());
  cancel.reset();
  // After reset finish resumes from the queued event, so the delta a is still in the message.
  auto m = s.finish(cancel);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->text(), "a");
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Recorded and damaged streams
//-----------------------------------------------------------------------------------------------

std::vector<std::string> event_texts(MessageStream& s) {
  // Each read becomes its kind index or the error text, so two runs can be compared as plain
  // vectors.
  std::vector<std::string> out;
  for (;;) {
    auto next = s.next_event();
    if (!next) {
      out.push_back("error: " + next.error().to_string());
      break;
    }
    if (!*next) break;
    out.push_back(std::to_string((*next)->value.index()));
  }
  return out;
}

void expect_message(const types::MessageResponse& m, const std::string& expected_file) {
  // Compares each block and the usage as JSON values with strict_equal, and the stop reason by its
  // string.
  Json expected = parse(testing::read_recording(expected_file));
  ASSERT_EQ(m.content.size(), expected["content"].size());
  for (std::size_t i = 0; i < m.content.size(); ++i)
    EXPECT_TRUE(velmo::json::strict_equal(m.content[i].to_value(), expected["content"][i]))
        << "block " << i;
  EXPECT_EQ(m.stop_reason->as_str(), expected["stop_reason"].get<std::string>());
  EXPECT_TRUE(velmo::json::strict_equal(m.usage.to_value(), expected["usage"]));
}

TEST(MessageStream, RecordedAnswers) {
  for (const char* name : {"answer-small", "answer-330k"}) {
    SCOPED_TRACE(name);
    std::string body = testing::read_recording(std::string(name) + ".sse");
    ASSERT_FALSE(body.empty());
    auto memory = std::make_unique<MemoryBody>();
    // 1000-byte chunks cut through events and lines at arbitrary points.
    for (std::size_t i = 0; i < body.size(); i += 1000)
      memory->push(MemoryBody::chunk(body.substr(i, 1000)));
    MessageStream s(std::move(memory), std::nullopt, 100s);
    auto m = s.finish();
    ASSERT_TRUE(m.has_value()) << m.error().to_string();
    expect_message(*m, std::string(name) + ".message.json");
  }

  // The small answer cut anywhere gives the same events and the same message (the parser's own
  // test cuts it at every byte; here every 23rd, which still lands inside characters and lines).
  std::string body = testing::read_recording("answer-small.sse");
  auto whole = [&body] {
    auto b = std::make_unique<MemoryBody>();
    b->push(MemoryBody::chunk(body));
    return MessageStream(std::move(b), std::nullopt, std::nullopt);
  }();
  std::vector<std::string> events = event_texts(whole);
  // The whole-body run fixes the reference: 34 entries for the small answer.
  ASSERT_EQ(events.size(), 34u);
  // Cut 0 gives an empty first chunk; every 10th cut (cut % 230 == 0) also checks the full
  // message.
  for (std::size_t cut = 0; cut <= body.size(); cut += 23) {
    auto b = std::make_unique<MemoryBody>();
    b->push(MemoryBody::chunk(body.substr(0, cut)));
    b->push(MemoryBody::chunk(body.substr(cut)));
    MessageStream s(std::move(b), std::nullopt, std::nullopt);
    ASSERT_EQ(event_texts(s), events) << "cut at " << cut;
    auto m = s.finish();
    ASSERT_TRUE(m.has_value());
    if (cut % 230 == 0) expect_message(*m, "answer-small.message.json");
  }
}

// A stream damaged anywhere in its data, or cut short before its last event closes, fails with a
// protocol error; the whole stream in the same random chunks reads.
TEST(MessageStream, ArbitraryBytesEndInAnError) {
  const std::string body = testing::read_recording("answer-small.sse");
  ASSERT_GT(body.size(), 2u);
  // The body ends with the blank line closing its last event; truncating to at most size - 2 bytes
  // below always removes part of it.
  ASSERT_EQ(body.substr(body.size() - 2), "\n\n");
  std::vector<std::size_t> data_bytes;  // where the events' JSON stands
  // Collects the position of every byte of each data line's value, after the 6-byte "data: "
  // prefix and before its newline.
  for (std::size_t at = body.find("data: "); at != std::string::npos; at = body.find("data: ", at)) {
    for (at += 6; at < body.size() && body[at] != '\n'; ++at) data_bytes.push_back(at);
  }
  std::mt19937 rng(77);
  // Chunks are 1 to 97 bytes; the shared generator keeps advancing, so each run splits its input
  // differently.
  auto run = [&rng](const std::string& bytes) {
    auto b = std::make_unique<MemoryBody>();
    for (std::size_t i = 0; i < bytes.size();) {
      std::size_t n = 1 + rng() % 97;
      b->push(MemoryBody::chunk(bytes.substr(i, n)));
      i += n;
    }
    MessageStream s(std::move(b), std::string("r"), 100s);
    return s.finish();
  };
  ASSERT_TRUE(run(body).has_value());
  for (int round = 0; round < 150; ++round) {
    std::string mangled = body;
    if (round % 3 == 0) {
      // rng() % (size - 1) keeps at most size - 2 bytes, so the final blank line never survives
      // and the last event never closes.
      mangled.resize(rng() % (body.size() - 1));
    } else {
      // Control characters are never JSON, inside a string or out of one.
      for (int k = 0; k < 3; ++k) {
        char c = static_cast<char>(rng() % 0x20);
        // Tab, newline and carriage return become 0x01: each is JSON whitespace outside a string,
        // and a newline also ends the SSE line.
        if (c == '\t' || c == '\n' || c == '\r') c = '\x01';
        mangled[data_bytes[rng() % data_bytes.size()]] = c;
      }
    }
    auto m = run(mangled);
    ASSERT_FALSE(m.has_value()) << "round " << round;
    // Both truncation and damage must surface as an Unexpected error, not as any other kind.
    EXPECT_TRUE(m.error().is<error::Unexpected>()) << m.error().to_string();
  }
}

// 100,000 nested arrays in an event or a tool's input fail the stream on a 512 KiB stack; the
// deepest event the reader accepts goes through every copy and comparison that follows.
TEST(MessageStream, DeepNestingOnASmallStack) {
  velmo::testing::on_small_stack([] {
    auto nested = [](std::size_t depth) {
      return std::string(depth, '[') + std::string(depth, ']');
    };
    const std::string tool = R"({"type":"tool_use","id":"t","name":"n","input":)";
    {
      // 100000 arrays inside the block's start event fail while the event is read, with the
      // parser's recursion-limit message.
      MessageStream s = stream_of({kStart, start_block(0, tool + nested(100000) + "}"), kStop});
      auto e = s.finish();
      ASSERT_FALSE(e.has_value());
      EXPECT_NE(e.error().to_string().find("recursion limit exceeded"), std::string::npos);
    }
    {
      // The same depth inside partial_json is only a string while the event is read, so the
      // failure comes when the joined input is parsed at the block stop.
      MessageStream s = stream_of({kStart, start_block(0, tool + "{}}"),
                                   delta(0, R"({"type":"input_json_delta","partial_json":")" +
                                                nested(100000) + R"("})"),
                                   stop_block(0), kStop});
      auto e = s.finish();
      ASSERT_FALSE(e.has_value());
      EXPECT_NE(e.error().to_string().find("tool input of block 0 is not JSON (recursion limit"),
                std::string::npos)
          << e.error().to_string().substr(0, 200);
    }
    {
      // The event, its block and 126 arrays: 128 levels.
      const std::string block = tool + nested(126) + "}";
      MessageStream s = stream_of({kStart, start_block(0, block), stop_block(0), kStop});
      auto m = s.finish();
      ASSERT_TRUE(m.has_value()) << m.error().to_string();
      // At the accepted depth the block round-trips exactly through to_json and equals its parsed
      // value.
      EXPECT_EQ(m->content[0].to_json(), block);
      EXPECT_TRUE(velmo::json::strict_equal(m->content[0].to_value(), parse(block)));
    }
  });
}

}  // namespace
}  // namespace anthropic::stream
