/*
 * Tests how content blocks, messages, roles, efforts, responses and usage counts are read from
 * JSON and written back. Blocks that match a known record exactly are written in that record's
 * member order, with unknown members after them in key order. Blocks that do not match are kept
 * whole as unknown blocks and written in key order. Each block is checked through both its text
 * form and its value form. The Base64 used for images and the repeated-key rule of the JSON reader
 * are exercised as well.
 */
#include "anthropic/types.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace anthropic::types {
namespace {

// Parses with repeated keys resolved to the last occurrence, the same rule the block reader
// applies. A parse failure is reported as a test failure, and a default Json is returned so the
// test can go on.
Json parse(std::string_view text) {
  auto v = velmo::json::parse(text, velmo::json::Repeated::LastWins);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : Json();
}

// Every well-formed input is expected to become a block. If reading fails, the failure is recorded
// and an empty unknown block stands in, so the remaining checks still run.
ContentBlock block(std::string_view text) {
  auto b = ContentBlock::from_json(text);
  EXPECT_TRUE(b.has_value()) << text;
  return b ? *b : ContentBlock(UnknownBlock{});
}


// Each row gives an input, the variant index it must read into, its exact written form, and the
// text that kind() reports.
TEST(ContentBlock, RoundTripTable) {
  struct Case {
    const char* input;
    std::size_t kind;  // index in ContentBlock::Kind; 6 = Unknown
    const char* written;
    const char* kind_text;
  };
  // Rows with a kind below 6 fit a known record and are rewritten in that record's order. Rows
  // with kind 6 are written in sorted key order because some member is missing, mistyped, null, or
  // unexpected. For example, a cache_control with an extra "x" demotes the whole text block.
  // kind() reports the "type" string whenever it is a string, even for unknown blocks, and an
  // empty string otherwise.
  const Case cases[] = {
      {R"({"type":"text","text":"hi"})", 0, R"({"type":"text","text":"hi"})", "text"},
      // Unknown members after the known ones, in key order; the mark before them.
      {R"({"z":1,"text":"hi","b":[true],"type":"text","cache_control":{"type":"ephemeral"}})", 0,
       R"({"type":"text","text":"hi","cache_control":{"type":"ephemeral"},"b":[true],"z":1})",
       "text"},
      {R"({"type":"text","text":"a","n":1.0,"m":1})", 0,
       R"({"type":"text","text":"a","m":1,"n":1.0})", "text"},
      // A null the record would leave out keeps the block whole, members in key order.
      {R"({"type":"text","text":"hi","cache_control":null})", 6,
       R"({"cache_control":null,"text":"hi","type":"text"})", "text"},
      {R"({"type":"text","text":"hi","cache_control":{"type":"ephemeral","ttl":null}})", 6,
       R"({"cache_control":{"ttl":null,"type":"ephemeral"},"text":"hi","type":"text"})", "text"},
      {R"({"type":"text","text":"hi","cache_control":{"type":"ephemeral","x":1}})", 6,
       R"({"cache_control":{"type":"ephemeral","x":1},"text":"hi","type":"text"})", "text"},
      {R"({"type":"text"})", 6, R"({"type":"text"})", "text"},
      {R"({"type":"text","text":5})", 6, R"({"text":5,"type":"text"})", "text"},
      {R"({"source":{"data":"AA==","media_type":"image/png","type":"base64"},"type":"image"})", 1,
       R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":"AA=="}})",
       "image"},
      {R"({"type":"image","source":{"type":"url","url":"https://x/y.jpg"},
           "cache_control":{"type":"ephemeral","ttl":"1h"}})",
       1,
       R"({"type":"image","source":{"type":"url","url":"https://x/y.jpg"},"cache_control":{"type":"ephemeral","ttl":"1h"}})",
       "image"},
      {R"({"type":"image","source":{"type":"file","file_id":"f1"}})", 1,
       R"({"type":"image","source":{"type":"file","file_id":"f1"}})", "image"},
      {R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":"","x":0}})", 6,
       R"({"source":{"data":"","media_type":"image/png","type":"base64","x":0},"type":"image"})",
       "image"},
      {R"({"type":"image","source":{"type":"path","path":"/x"}})", 6,
       R"({"source":{"path":"/x","type":"path"},"type":"image"})", "image"},
      // Tool input objects are written in key order, nested ones too; null is an input.
      {R"({"type":"tool_use","id":"t1","name":"n","input":{"b":{"y":1,"x":-2},"a":1.5}})", 2,
       R"({"type":"tool_use","id":"t1","name":"n","input":{"a":1.5,"b":{"x":-2,"y":1}}})",
       "tool_use"},
      {R"({"type":"tool_use","id":"t1","name":"n","input":null})", 2,
       R"({"type":"tool_use","id":"t1","name":"n","input":null})", "tool_use"},
      {R"({"type":"tool_use","id":"t1","name":"n"})", 6, R"({"id":"t1","name":"n","type":"tool_use"})",
       "tool_use"},
      {R"({"type":"tool_result","tool_use_id":"t1"})", 3,
       R"({"type":"tool_result","tool_use_id":"t1"})", "tool_result"},
      {R"({"cache_control":{"type":"ephemeral"},"is_error":true,"content":"bad","tool_use_id":"t1","type":"tool_result"})",
       3,
       R"({"type":"tool_result","tool_use_id":"t1","content":"bad","is_error":true,"cache_control":{"type":"ephemeral"}})",
       "tool_result"},
      {R"({"type":"tool_result","tool_use_id":"t1","content":7})", 6,
       R"({"content":7,"tool_use_id":"t1","type":"tool_result"})", "tool_result"},
      {R"({"type":"tool_result","tool_use_id":"t1","content":{"type":"text","text":"x"}})", 6,
       R"({"content":{"text":"x","type":"text"},"tool_use_id":"t1","type":"tool_result"})",
       "tool_result"},
      {R"({"type":"tool_result","tool_use_id":"t1","is_error":null})", 6,
       R"({"is_error":null,"tool_use_id":"t1","type":"tool_result"})", "tool_result"},
      // Array content: elements that are no faithful block stay as they came, inside it.
      {R"({"type":"tool_result","tool_use_id":"t1","content":[5,{"text":"x","type":"text"},{"type":"text","text":"y","cache_control":null}]})",
       3,
       R"({"type":"tool_result","tool_use_id":"t1","content":[5,{"type":"text","text":"x"},{"cache_control":null,"text":"y","type":"text"}]})",
       "tool_result"},
      {R"({"type":"thinking","thinking":"hm","signature":"s","cache_control":{"type":"ephemeral"}})",
       4, R"({"type":"thinking","thinking":"hm","signature":"s","cache_control":{"type":"ephemeral"}})",
       "thinking"},
      {R"({"type":"thinking","thinking":"hm"})", 6, R"({"thinking":"hm","type":"thinking"})",
       "thinking"},
      {R"({"type":"redacted_thinking","data":"xyz","q":null})", 5,
       R"({"type":"redacted_thinking","data":"xyz","q":null})", "redacted_thinking"},
      {R"({"type":"server_tool_use","id":"s","input":{}})", 6,
       R"({"id":"s","input":{},"type":"server_tool_use"})", "server_tool_use"},
      {R"({"type":"","text":"x"})", 6, R"({"text":"x","type":""})", ""},
      {R"({"type":5,"text":"x"})", 6, R"({"text":"x","type":5})", ""},
      {R"({"text":"x"})", 6, R"({"text":"x"})", ""},
      {R"("just text")", 6, R"("just text")", ""},
      {R"(42)", 6, R"(42)", ""},
      {R"([1,{"b":2,"a":1}])", 6, R"([1,{"a":1,"b":2}])", ""},
  };
  // Rows are checked on their own, and SCOPED_TRACE labels each failure with the row's input.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    ContentBlock b = block(c.input);
    // index() of the underlying variant ties each row to a record type by position.
    EXPECT_EQ(b.value().index(), c.kind);
    EXPECT_EQ(b.to_json(), c.written);
    EXPECT_EQ(b.kind(), c.kind_text);
    // The value form says the same, and reads back to the same block.
    EXPECT_TRUE(velmo::json::strict_equal(b.to_value(), parse(c.written)));
    // Reading the value form back must give the same text, so a second round trip changes nothing.
    EXPECT_EQ(ContentBlock::from_value(b.to_value()).to_json(), c.written);
  }
}

// Reading fails only on text that is not JSON, whether truncated or empty. Any JSON value, even a
// bare number, yields some block.
TEST(ContentBlock, OnlyNotWellFormedTextFails) {
  EXPECT_FALSE(ContentBlock::from_json(R"({"type":"text",)").has_value());
  EXPECT_FALSE(ContentBlock::from_json("").has_value());
  // A key given twice is well-formed: the last one counts.
  EXPECT_EQ(block(R"({"type":"text","text":"a","text":"b"})").to_json(), R"({"type":"text","text":"b"})");
}

// set_cache_control replaces an existing mark outright, so the old "1h" ttl is gone afterwards.
TEST(ContentBlock, CacheMarks) {
  ContentBlock text = block(R"({"type":"text","text":"x","cache_control":{"type":"ephemeral","ttl":"1h"}})");
  EXPECT_TRUE(text.set_cache_control(CacheControl::ephemeral()));
  EXPECT_EQ(text.to_json(), R"({"type":"text","text":"x","cache_control":{"type":"ephemeral"}})");

  // These blocks refuse a mark. A refusal returns false and leaves the written form unchanged,
  // byte for byte.
  for (const char* refused :
       {R"({"type":"thinking","thinking":"t","signature":"s","cache_control":{"type":"x"}})",
        R"({"type":"redacted_thinking","data":"d"})", R"({"type":"mystery"})"}) {
    ContentBlock b = block(refused);
    std::string before = b.to_json();
    EXPECT_FALSE(b.set_cache_control(CacheControl::ephemeral())) << refused;
    EXPECT_EQ(b.to_json(), before);
  }
  // Image, tool_use and tool_result blocks accept a mark that carries a ttl, and write it inside
  // the block.
  for (const char* taken : {R"({"type":"image","source":{"type":"file","file_id":"f"}})",
                            R"({"type":"tool_use","id":"i","name":"n","input":{}})",
                            R"({"type":"tool_result","tool_use_id":"i"})"}) {
    ContentBlock b = block(taken);
    EXPECT_TRUE(b.set_cache_control(CacheControl{"ephemeral", "5m"})) << taken;
    EXPECT_NE(b.to_json().find(R"("cache_control":{"type":"ephemeral","ttl":"5m"})"),
              std::string::npos);
  }
}

// image_base64 takes raw bytes and Base64-encodes them itself. An empty payload still gives a
// well-formed block with empty data.
TEST(ContentBlock, ImageBase64AndDeepCopies) {
  EXPECT_EQ(ContentBlock::image_base64("image/jpeg", "").to_json(),
            R"({"type":"image","source":{"type":"base64","media_type":"image/jpeg","data":""}})");
  // The length 3 is passed explicitly because the bytes contain a NUL, and a C string would end
  // there.
  EXPECT_EQ(ContentBlock::image_base64("image/jpeg", std::string("\xff\x00\x01", 3)).to_json(),
            R"({"type":"image","source":{"type":"base64","media_type":"image/jpeg","data":"/wAB"}})");

  ContentBlock original =
      block(R"({"type":"tool_result","tool_use_id":"t","content":[{"type":"text","text":"a"}]})");
  // clone() must copy nested blocks too. Editing the inner text block of the copy must leave the
  // original's written form untouched.
  ContentBlock copy = original.clone();
  // get<ToolResultBlock>() gives a pointer to the record, and content holds a variant whose vector
  // alternative is the nested block list.
  auto& inner = std::get<std::vector<ContentBlock>>(copy.get<ToolResultBlock>()->content->value);
  inner[0].get<TextBlock>()->text = "changed";
  EXPECT_EQ(original.to_json(),
            R"({"type":"tool_result","tool_use_id":"t","content":[{"type":"text","text":"a"}]})");
}

TEST(Messages, WrittenForms) {
  // Quotes inside string content are escaped when written.
  Message text{Role::User, MessageContent{std::string("hello \"you\"")}};
  EXPECT_EQ(text.to_json(), R"({"role":"user","content":"hello \"you\""})");
  // An empty block list is still written as an array, not dropped.
  Message empty{Role::Assistant, MessageContent{std::vector<ContentBlock>{}}};
  EXPECT_EQ(empty.to_json(), R"({"role":"assistant","content":[]})");
  std::vector<ContentBlock> blocks;
  // The unknown type "own_image" is kept as it came and written in key order, nested objects
  // included. The known text block after it keeps its record order.
  blocks.push_back(block(R"({"type":"own_image","path":"r1.jpg","b":{"z":1,"a":2}})"));
  blocks.push_back(block(R"({"type":"text","text":"x"})"));
  velmo::json::Writer w;
  // write_messages writes the whole list as one JSON array into the writer.
  write_messages(w, {Message{Role::System, MessageContent{std::move(blocks)}}});
  EXPECT_EQ(w.text(),
            R"([{"role":"system","content":[{"b":{"a":2,"z":1},"path":"r1.jpg","type":"own_image"},{"type":"text","text":"x"}]}])");
}

TEST(Messages, RolesEffortsAndDisplays) {
  // Role names match only exactly: a capitalised name and a non-string value are both refused.
  EXPECT_EQ(Role::from_value(Json("assistant")).value(), Role::Assistant);
  EXPECT_FALSE(Role::from_value(Json("User")).has_value());
  EXPECT_FALSE(Role::from_value(Json(1)).has_value());

  EXPECT_EQ(Effort::from_str("xhigh").value(), Effort::Xhigh);
  EXPECT_EQ(Effort(Effort::Max).name(), "max");
  struct Refused {
    const char* text;
    const char* message;
  };
  // The error message quotes the input with JSON escaping and lists every accepted name. Case and
  // leading spaces are not forgiven, and the empty string is refused too.
  for (auto [text, message] : {
           Refused{"", R"(unknown effort "" (low, medium, high, xhigh, max))"},
           Refused{"High", R"(unknown effort "High" (low, medium, high, xhigh, max))"},
           Refused{" low", R"(unknown effort " low" (low, medium, high, xhigh, max))"},
           Refused{"a\"b\n", R"(unknown effort "a\"b\n" (low, medium, high, xhigh, max))"},
       }) {
    auto e = Effort::from_str(text);
    ASSERT_FALSE(e.has_value()) << text;
    EXPECT_EQ(e.error(), message);
  }
  EXPECT_EQ(ThinkingDisplay(ThinkingDisplay::Summarized).name(), "summarized");
  EXPECT_EQ(ThinkingDisplay(ThinkingDisplay::Updates).name(), "updates");
}

TEST(Responses, MessageReading) {
  // A missing usage reads as zero counts with optional counts absent. A null stop_reason reads as
  // absent. Unknown top-level members, "type" among them, go to extra and are written in key
  // order.
  auto m = MessageResponse::from_json(
      R"({"id":"msg_1","type":"message","role":"assistant","model":"m","content":[],
          "stop_reason":null,"stop_sequence":null,"container":{"id":"c"}})");
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(m->usage.input_tokens, 0u);
  EXPECT_EQ(m->usage.output_tokens, 0u);
  EXPECT_FALSE(m->usage.cache_read_input_tokens);
  EXPECT_FALSE(m->stop_reason);
  EXPECT_EQ(velmo::json::dump(Json(m->extra)), R"({"container":{"id":"c"},"type":"message"})");

  // "Refusal" does not match case-sensitively, so it becomes Other while keeping its exact text.
  // In stop_details, a null category is absent, and the unknown "why" is the single member of
  // extra.
  auto full = MessageResponse::from_json(
      R"({"id":"i","role":"assistant","model":"m","stop_reason":"Refusal","stop_sequence":"##",
          "stop_details":{"type":"refusal","category":null,"why":1},
          "content":[{"type":"text","text":"a"},{"type":"tool_use","id":"t","name":"n","input":{}},
                     {"type":"text","text":"b"},{"type":"text","text":"c","cache_control":null},
                     {"type":"text","text":5}],
          "usage":{"input_tokens":3}})");
  ASSERT_TRUE(full.has_value()) << full.error();
  // text() joins the text of the blocks whose text is a string, giving "abc". It skips the
  // tool_use block and the block whose text is a number.
  EXPECT_EQ(full->text(), "abc");
  EXPECT_EQ(full->stop_reason->kind(), StopReason::Other);
  EXPECT_EQ(full->stop_reason->as_str(), "Refusal");
  EXPECT_EQ(*full->stop_sequence, "##");
  EXPECT_EQ(*full->stop_details->type, "refusal");
  EXPECT_FALSE(full->stop_details->category);
  EXPECT_EQ(full->stop_details->extra.size(), 1u);

  // Each of these is refused. In order: the id is missing, the role is capitalised, content is
  // missing, content is an object, stop_reason is a number, input_tokens is null, and the top
  // level is not an object.
  for (const char* bad : {
           R"({"model":"m","role":"assistant","content":[]})",
           R"({"id":"i","model":"m","role":"Assistant","content":[]})",
           R"({"id":"i","model":"m","role":"assistant"})",
           R"({"id":"i","model":"m","role":"assistant","content":{}})",
           R"({"id":"i","model":"m","role":"assistant","content":[],"stop_reason":1})",
           R"({"id":"i","model":"m","role":"assistant","content":[],"usage":{"input_tokens":null}})",
           R"([])",
       }) {
    EXPECT_FALSE(MessageResponse::from_json(bad).has_value()) << bad;
  }
  // The error names the first missing required field in backticks.
  EXPECT_EQ(MessageResponse::from_json(R"({"model":"m","role":"assistant","content":[]})").error(),
            "missing field `id`");
}

TEST(Responses, StopReasons) {
  // The words are listed in the order of StopReason::Kind, and the cast in the loop depends on
  // that order: index 0 is end_turn, up to 6.
  const char* words[] = {"end_turn", "max_tokens", "stop_sequence", "tool_use", "pause_turn",
                         "refusal", "model_context_window_exceeded"};
  for (std::size_t i = 0; i < std::size(words); ++i) {
    EXPECT_EQ(StopReason::from_text(words[i]).kind(), static_cast<StopReason::Kind>(i));
    EXPECT_EQ(StopReason::from_text(words[i]).as_str(), words[i]);
  }
  // Any other text, including a case variant and the empty string, maps to Other and keeps its
  // text verbatim.
  for (const char* other : {"End_Turn", "", "compaction"}) {
    EXPECT_EQ(StopReason::from_text(other).kind(), StopReason::Other);
    EXPECT_EQ(StopReason::from_text(other).as_str(), other);
  }
}

TEST(Responses, UsageReadingAndWriting) {
  // Counts that are absent default to 0.
  auto u = Usage::from_json(R"({"input_tokens":10})");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->input_tokens, 10u);
  EXPECT_EQ(u->output_tokens, 0u);
  // A count must be a non-negative integer. Null, -1, 1.0 and the string "3" are all refused.
  EXPECT_FALSE(Usage::from_json(R"({"input_tokens":null})").has_value());
  EXPECT_FALSE(Usage::from_json(R"({"input_tokens":-1})").has_value());
  EXPECT_FALSE(Usage::from_json(R"({"input_tokens":1.0})").has_value());
  EXPECT_FALSE(Usage::from_json(R"({"output_tokens":"3"})").has_value());
  // Null optional fields read as absent. The written form always has both required counts and
  // leaves absent ones out.
  auto absent = Usage::from_json(R"({"cache_read_input_tokens":null,"service_tier":null})");
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->cache_read_input_tokens);
  EXPECT_EQ(absent->to_json(), R"({"input_tokens":0,"output_tokens":0})");

  // The known fields are written first in a fixed order. cache_creation is written with both
  // ephemeral counts, so the missing 5m count appears as 0, and its unknown "x" is not written.
  // Unknown top-level members follow in key order, nulls included.
  auto all = Usage::from_json(
      R"({"zeta":[1],"service_tier":"standard","cache_creation":{"ephemeral_1h_input_tokens":4,"x":1},
          "cache_read_input_tokens":5,"cache_creation_input_tokens":6,"output_tokens":2,
          "input_tokens":1,"alpha":null})");
  ASSERT_TRUE(all.has_value()) << all.error();
  EXPECT_EQ(all->to_json(),
            R"({"input_tokens":1,"output_tokens":2,"cache_creation_input_tokens":6,"cache_read_input_tokens":5,"cache_creation":{"ephemeral_5m_input_tokens":0,"ephemeral_1h_input_tokens":4},"service_tier":"standard","alpha":null,"zeta":[1]})");
  EXPECT_TRUE(velmo::json::strict_equal(all->to_value(), parse(all->to_json())));
}

// Each delta is applied to a fresh copy of start. Present integer fields overwrite, null fields
// are skipped, and non-object deltas change nothing. One mistyped field, such as "9", rejects the
// whole delta, so the valid 99 is not applied either. New cache_creation and server_tool_use
// objects are added.
TEST(Responses, UsageApplyDelta) {
  struct Case {
    const char* delta;
    const char* after;
  };
  const char* start = R"({"input_tokens":10,"output_tokens":1,"cache_read_input_tokens":5})";
  const Case cases[] = {
      {R"({"output_tokens":57})",
       R"({"input_tokens":10,"output_tokens":57,"cache_read_input_tokens":5})"},
      {R"({"output_tokens":null,"input_tokens":12})",
       R"({"input_tokens":12,"output_tokens":1,"cache_read_input_tokens":5})"},
      {R"([1])", start},
      {R"(3)", start},
      {R"({"output_tokens":"9","input_tokens":99})", start},
      {R"({"cache_creation":{"ephemeral_5m_input_tokens":2},"server_tool_use":{"web":1}})",
       R"({"input_tokens":10,"output_tokens":1,"cache_read_input_tokens":5,"cache_creation":{"ephemeral_5m_input_tokens":2,"ephemeral_1h_input_tokens":0},"server_tool_use":{"web":1}})"},
  };
  for (const auto& c : cases) {
    Usage u = Usage::from_json(start).value();
    u.apply_delta(parse(c.delta));
    EXPECT_EQ(u.to_json(), c.after) << c.delta;
  }
}

}  // namespace
}  // namespace anthropic::types
