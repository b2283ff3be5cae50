// The records of the Messages-API form: content blocks, messages and their options, responses,
// usage and stop reasons.
//
// Fidelity rules: a content block that its record cannot write back exactly as it came is kept
// as the JSON value it came as (`Unknown`); members that no record knows are kept in `extra` and
// written back after the known ones, in ascending key order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace velmo::json {
class Writer;
}

namespace anthropic::types {

using Json = nlohmann::json;
// Members that a record does not know, ordered by key (byte order).
using Extra = nlohmann::json::object_t;

//-----------------------------------------------------------------------------------------------
// [SECTION] Content blocks
//-----------------------------------------------------------------------------------------------

// The prompt-cache mark of a block.
struct CacheControl {
  std::string type;
  std::optional<std::string> ttl;

  static CacheControl ephemeral() { return CacheControl{"ephemeral", std::nullopt}; }
  bool operator==(const CacheControl&) const = default;
};

struct ImageSource {
  struct Base64 {
    std::string media_type;
    std::string data;
  };
  struct Url {
    std::string url;
  };
  struct File {
    std::string file_id;
  };
  std::variant<Base64, Url, File> value;
};

class ContentBlock;

// The content of a tool result: a plain text or a list of blocks.
struct ToolResultContent {
  std::variant<std::string, std::vector<ContentBlock>> value;
};

struct TextBlock {
  std::string text;
  std::optional<CacheControl> cache_control;
  Extra extra;
};

struct ImageBlock {
  ImageSource source;
  std::optional<CacheControl> cache_control;
  Extra extra;
};

struct ToolUseBlock {
  std::string id;
  std::string name;
  Json input;
  std::optional<CacheControl> cache_control;
  Extra extra;
};

struct ToolResultBlock {
  std::string tool_use_id;
  std::optional<ToolResultContent> content;
  std::optional<bool> is_error;
  std::optional<CacheControl> cache_control;
  Extra extra;
};

struct ThinkingBlock {
  std::string thinking;
  std::string signature;
  Extra extra;
};

struct RedactedThinkingBlock {
  std::string data;
  Extra extra;
};

// A block of a kind this system does not know, or one it could not write back exactly: the JSON
// value as it came.
struct UnknownBlock {
  Json value;
};

class ContentBlock {
 public:
  using Kind = std::variant<TextBlock, ImageBlock, ToolUseBlock, ToolResultBlock, ThinkingBlock,
                            RedactedThinkingBlock, UnknownBlock>;

  ContentBlock(TextBlock b) : v_(std::move(b)) {}
  ContentBlock(ImageBlock b) : v_(std::move(b)) {}
  ContentBlock(ToolUseBlock b) : v_(std::move(b)) {}
  ContentBlock(ToolResultBlock b) : v_(std::move(b)) {}
  ContentBlock(ThinkingBlock b) : v_(std::move(b)) {}
  ContentBlock(RedactedThinkingBlock b) : v_(std::move(b)) {}
  ContentBlock(UnknownBlock b) : v_(std::move(b)) {}

  // Any JSON value becomes a block: a typed one exactly when its record writes back the very
  // same value, otherwise Unknown holding the value. Never fails.
  static ContentBlock from_value(Json value);
  // Reads JSON text and hands the value to from_value; fails only on text that is not JSON.
  static velmo::Result<ContentBlock, std::string> from_json(std::string_view text);
  // An image block with a Base64 source of the given bytes, no cache mark and no other keys.
  static ContentBlock image_base64(std::string_view media_type, std::string_view bytes);

  // The wire "type": the kind's name, or for Unknown the value's "type" text ("" when none).
  std::string kind() const;

  // Puts the mark on a text, image, tool-use or tool-result block (replacing any earlier mark)
  // and returns true; any other kind is left as it is and gives false.
  bool set_cache_control(CacheControl mark);

  // The written form: as a JSON value, as compact JSON text, or into a writer.
  Json to_value() const;
  std::string to_json() const;
  void write(velmo::json::Writer& w) const;

  ContentBlock clone() const { return *this; }

  const Kind& value() const { return v_; }
  Kind& value() { return v_; }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&v_);
  }
  template <class T>
  T* get() {
    return std::get_if<T>(&v_);
  }

 private:
  Kind v_;
};

// Decodes one known record from a JSON object (without the fidelity check of from_value);
// nothing on any failure.
std::optional<ContentBlock> typed(const Json& value);

//-----------------------------------------------------------------------------------------------
// [SECTION] Messages, roles and request options
//-----------------------------------------------------------------------------------------------

class Role {
 public:
  enum Value : std::uint8_t { User, Assistant, System };
  constexpr Role(Value v) : v_(v) {}
  constexpr operator Value() const { return v_; }

  std::string_view name() const;
  // A JSON string naming one of the three roles exactly; otherwise an unknown-variant error.
  static velmo::Result<Role, std::string> from_value(const Json& value);

 private:
  Value v_;
};

class Effort {
 public:
  enum Value : std::uint8_t { Low, Medium, High, Xhigh, Max };
  constexpr Effort(Value v) : v_(v) {}
  constexpr operator Value() const { return v_; }

  std::string_view name() const;
  // The whole text must equal one of the names exactly; otherwise the error reads
  // unknown effort "…" (low, medium, high, xhigh, max).
  static velmo::Result<Effort, std::string> from_str(std::string_view text);

 private:
  Value v_;
};

class ThinkingDisplay {
 public:
  enum Value : std::uint8_t { Summarized, Omitted, Updates };
  constexpr ThinkingDisplay(Value v) : v_(v) {}
  constexpr operator Value() const { return v_; }

  std::string_view name() const;

 private:
  Value v_;
};

struct MessageContent {
  std::variant<std::string, std::vector<ContentBlock>> value;
};

struct Message {
  Role role = Role::User;
  MessageContent content;

  void write(velmo::json::Writer& w) const;
  std::string to_json() const;
};

// A JSON array of messages in conversation order.
void write_messages(velmo::json::Writer& w, const std::vector<Message>& messages);

//-----------------------------------------------------------------------------------------------
// [SECTION] Responses, usage and stop reasons
//-----------------------------------------------------------------------------------------------

class StopReason {
 public:
  enum Kind : std::uint8_t {
    EndTurn,
    MaxTokens,
    StopSequence,
    ToolUse,
    PauseTurn,
    Refusal,
    ModelContextWindowExceeded,
    Other,
  };
  StopReason(Kind k) : kind_(k) {}
  static StopReason other(std::string text) {
    StopReason r(Other);
    r.other_ = std::move(text);
    return r;
  }
  // The seven known words (byte for byte); any other text, the empty one included, is Other.
  static StopReason from_text(std::string_view text);

  Kind kind() const { return kind_; }
  // The wire text: the known word, or the text that Other holds.
  std::string_view as_str() const;
  bool operator==(const StopReason& o) const { return kind_ == o.kind_ && other_ == o.other_; }

 private:
  Kind kind_;
  std::string other_;
};

struct CacheCreation {
  std::uint64_t ephemeral_5m_input_tokens = 0;
  std::uint64_t ephemeral_1h_input_tokens = 0;

  static velmo::Result<CacheCreation, std::string> from_value(const Json& value);
  void write(velmo::json::Writer& w) const;
  Json to_value() const;
};

struct Usage {
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::optional<std::uint64_t> cache_creation_input_tokens;
  std::optional<std::uint64_t> cache_read_input_tokens;
  std::optional<CacheCreation> cache_creation;
  std::optional<std::string> service_tier;
  Extra extra;

  static velmo::Result<Usage, std::string> from_value(const Json& value);
  static velmo::Result<Usage, std::string> from_json(std::string_view text);
  void write(velmo::json::Writer& w) const;
  std::string to_json() const;
  Json to_value() const;

  // Merges the "usage" of a message_delta event: every non-null member replaces the one of the
  // same key; a delta that is no object, or a merge that does not read back, changes nothing.
  void apply_delta(const Json& delta);
};

struct StopDetails {
  std::optional<std::string> type;
  std::optional<std::string> category;
  std::optional<std::string> explanation;
  Extra extra;

  static velmo::Result<StopDetails, std::string> from_value(const Json& value);
};

struct MessageResponse {
  std::string id;
  std::string model;
  Role role = Role::Assistant;
  std::vector<ContentBlock> content;
  std::optional<StopReason> stop_reason;
  std::optional<std::string> stop_sequence;
  std::optional<StopDetails> stop_details;
  Usage usage;
  Extra extra;

  static velmo::Result<MessageResponse, std::string> from_value(const Json& value);
  static velmo::Result<MessageResponse, std::string> from_json(std::string_view text);

  // The texts of the text blocks (typed, or Unknown objects of type "text" with a string
  // "text"), joined with nothing between them.
  std::string text() const;
};

// Reader messages, shared by the records' readers and the stream-event reader.
namespace reader {
std::string missing_field(std::string_view key);
std::string invalid_type(const Json& value, std::string_view expected);
}  // namespace reader

}  // namespace anthropic::types
