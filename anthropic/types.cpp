// Index of this file:
// [SECTION] Readers and writers of shared members
// [SECTION] Content blocks
// [SECTION] Messages and options
// [SECTION] Responses, usage, stop reasons

#include "anthropic/types.h"

#include "base/base64.h"
#include "base/json.h"
#include "base/quote.h"

namespace anthropic::types {

using velmo::Err;
using velmo::Result;
using velmo::json::Writer;

//-----------------------------------------------------------------------------------------------
// [SECTION] Readers and writers of shared members
//-----------------------------------------------------------------------------------------------

namespace reader {

// Builds the reader error for an absent required member, with the key in backticks, e.g. missing
// field `id`.
std::string missing_field(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}

// Builds the reader error for a value of the wrong JSON kind: the kind name of the value as
// velmo::json::kind_name gives it, then the expected description as passed in, e.g. "expected a
// string".
std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + velmo::json::kind_name(value) + ", expected " + std::string(expected);
}

}  // namespace reader

namespace {

using Object = nlohmann::json::object_t;

// Prefixes a reader error with the member it came from, e.g. "usage: " followed by the inner
// error; nested readers apply it once per level.
std::string member_error(std::string_view key, const std::string& reason) {
  return std::string(key) + ": " + reason;
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Content blocks
//-----------------------------------------------------------------------------------------------

// Takes a required text member out of the object.
bool take_text(Object& o, const char* key, std::string& out) {
  // On success the member is moved out and erased, so whatever stays in the object afterwards is
  // what typed() keeps as the block's extra. A missing or non-string member leaves the object
  // untouched and gives false.
  auto it = o.find(key);
  if (it == o.end() || !it->second.is_string()) return false;
  out = std::move(it->second.get_ref<std::string&>());
  o.erase(it);
  return true;
}

// Only "type" (required text) and "ttl" (text, or missing or null for none) are read. A null ttl
// is read as absent, so the rewritten value lacks it and from_value then keeps such a block as
// Unknown.
std::optional<CacheControl> read_cache_control(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  auto type = v.find("type");
  if (type == v.end() || !type->is_string()) return std::nullopt;
  CacheControl c;
  c.type = type->get<std::string>();
  if (auto ttl = v.find("ttl"); ttl != v.end() && !ttl->is_null()) {
    if (!ttl->is_string()) return std::nullopt;
    c.ttl = ttl->get<std::string>();
  }
  return c;  // other members are dropped; the check then keeps the block whole
}

// An optional "cache_control" member: false when present with a bad shape.
bool take_cache_control(Object& o, std::optional<CacheControl>& out) {
  // Missing means no mark and true with out unchanged. A null member is erased but leaves out
  // empty, so the rewritten block lacks the member and differs from its input. Any other shape
  // that read_cache_control rejects gives false.
  auto it = o.find("cache_control");
  if (it == o.end()) return true;
  if (!it->second.is_null()) {
    out = read_cache_control(it->second);
    if (!out) return false;
  }
  o.erase(it);
  return true;
}

// Accepts exactly the three source kinds "base64", "url" and "file", each with its required text
// members. Any other type, or a missing or non-string member, gives nothing. Members beyond these
// are not kept.
std::optional<ImageSource> read_image_source(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  auto type = v.find("type");
  if (type == v.end() || !type->is_string()) return std::nullopt;
  const auto& t = type->get_ref<const std::string&>();
  // Reads one required text member of the source; a missing or non-string member is nothing.
  auto text = [&v](const char* key) -> std::optional<std::string> {
    auto it = v.find(key);
    if (it == v.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  if (t == "base64") {
    auto media_type = text("media_type");
    auto data = text("data");
    if (!media_type || !data) return std::nullopt;
    return ImageSource{ImageSource::Base64{std::move(*media_type), std::move(*data)}};
  }
  if (t == "url") {
    auto url = text("url");
    if (!url) return std::nullopt;
    return ImageSource{ImageSource::Url{std::move(*url)}};
  }
  if (t == "file") {
    auto id = text("file_id");
    if (!id) return std::nullopt;
    return ImageSource{ImageSource::File{std::move(*id)}};
  }
  return std::nullopt;
}

// Writer form of a mark. It must stay in step with cache_control_value, because from_value judges
// fidelity with the value form while write emits this one.
void write_cache_control(Writer& w, const CacheControl& c) {
  w.begin_object().member("type", c.type);
  if (c.ttl) w.member("ttl", *c.ttl);
  w.end_object();
}

// Value form of a mark, used by ContentBlock::to_value. It holds the same members as
// write_cache_control.
Json cache_control_value(const CacheControl& c) {
  Json o = Json::object();
  o["type"] = c.type;
  if (c.ttl) o["ttl"] = *c.ttl;
  return o;
}

// The last branch takes the source to be File, since the variant has just the three alternatives.
void write_image_source(Writer& w, const ImageSource& s) {
  w.begin_object();
  if (auto* b = std::get_if<ImageSource::Base64>(&s.value)) {
    w.member("type", "base64").member("media_type", b->media_type).member("data", b->data);
  } else if (auto* u = std::get_if<ImageSource::Url>(&s.value)) {
    w.member("type", "url").member("url", u->url);
  } else {
    w.member("type", "file").member("file_id", std::get<ImageSource::File>(s.value).file_id);
  }
  w.end_object();
}

// Value twin of write_image_source; the two must write the same members for each source kind.
Json image_source_value(const ImageSource& s) {
  Json o = Json::object();
  if (auto* b = std::get_if<ImageSource::Base64>(&s.value)) {
    o["type"] = "base64";
    o["media_type"] = b->media_type;
    o["data"] = b->data;
  } else if (auto* u = std::get_if<ImageSource::Url>(&s.value)) {
    o["type"] = "url";
    o["url"] = u->url;
  } else {
    o["type"] = "file";
    o["file_id"] = std::get<ImageSource::File>(s.value).file_id;
  }
  return o;
}

// Writes every extra member in the map's own key order after the known members already written.
void write_extra(Writer& w, const Extra& extra) {
  for (const auto& [k, v] : extra) w.key(k).value(v);
}

// Adds every extra member into the value form of a block or usage record.
void put_extra(Json& o, const Extra& extra) {
  for (const auto& [k, v] : extra) o[k] = v;
}

}  // namespace

// Decodes a known block from a copy of the object with "type" removed. Each branch takes its known
// members out and keeps the rest as extra. For example, {"type":"text","text":"hi","citations":[]}
// gives a TextBlock with text "hi" and extra {"citations":[]}.
std::optional<ContentBlock> typed(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto type = value.find("type");
  if (type == value.end() || !type->is_string()) return std::nullopt;
  const std::string t = type->get<std::string>();
  // A copy, so the caller's value stays whole for the fidelity comparison in from_value.
  Object o = value.get<Object>();
  o.erase("type");

  if (t == "text") {
    TextBlock b;
    if (!take_text(o, "text", b.text) || !take_cache_control(o, b.cache_control))
      return std::nullopt;
    b.extra = std::move(o);
    return ContentBlock(std::move(b));
  }
  // An image needs an object "source" that read_image_source accepts; a missing or bad source
  // gives nothing.
  if (t == "image") {
    ImageBlock b;
    auto it = o.find("source");
    if (it == o.end()) return std::nullopt;
    auto source = read_image_source(it->second);
    if (!source) return std::nullopt;
    b.source = std::move(*source);
    o.erase(it);
    if (!take_cache_control(o, b.cache_control)) return std::nullopt;
    b.extra = std::move(o);
    return ContentBlock(std::move(b));
  }
  // "input" may be any JSON value, null included, but it must be present.
  if (t == "tool_use") {
    ToolUseBlock b;
    if (!take_text(o, "id", b.id) || !take_text(o, "name", b.name)) return std::nullopt;
    auto it = o.find("input");
    if (it == o.end()) return std::nullopt;
    b.input = std::move(it->second);
    o.erase(it);
    if (!take_cache_control(o, b.cache_control)) return std::nullopt;
    b.extra = std::move(o);
    return ContentBlock(std::move(b));
  }
  // "content" may be a string, an array or null. Each array element goes through from_value, so
  // inner blocks never fail and may themselves be Unknown. Null content, or a null is_error, is
  // erased but stays unset, so the block does not write back equal to its input.
  if (t == "tool_result") {
    ToolResultBlock b;
    if (!take_text(o, "tool_use_id", b.tool_use_id)) return std::nullopt;
    if (auto it = o.find("content"); it != o.end()) {
      Json& c = it->second;
      if (c.is_string()) {
        b.content = ToolResultContent{std::move(c.get_ref<std::string&>())};
      } else if (c.is_array()) {
        std::vector<ContentBlock> blocks;
        blocks.reserve(c.size());
        for (auto& element : c) blocks.push_back(ContentBlock::from_value(std::move(element)));
        b.content = ToolResultContent{std::move(blocks)};
      } else if (!c.is_null()) {
        return std::nullopt;
      }
      o.erase(it);
    }
    if (auto it = o.find("is_error"); it != o.end()) {
      if (it->second.is_boolean()) {
        b.is_error = it->second.get<bool>();
      } else if (!it->second.is_null()) {
        return std::nullopt;
      }
      o.erase(it);
    }
    if (!take_cache_control(o, b.cache_control)) return std::nullopt;
    b.extra = std::move(o);
    return ContentBlock(std::move(b));
  }
  // Thinking blocks carry no cache mark field, so a "cache_control" member stays in extra
  // unchanged.
  if (t == "thinking") {
    ThinkingBlock b;
    if (!take_text(o, "thinking", b.thinking) || !take_text(o, "signature", b.signature))
      return std::nullopt;
    b.extra = std::move(o);
    return ContentBlock(std::move(b));
  }
  if (t == "redacted_thinking") {
    RedactedThinkingBlock b;
    if (!take_text(o, "data", b.data)) return std::nullopt;
    b.extra = std::move(o);
    return ContentBlock(std::move(b));
  }
  // Any other "type" text is not a known record.
  return std::nullopt;
}

// Typed only when the record's value form equals the input exactly. Otherwise the input is kept
// verbatim as Unknown, e.g. a text block whose cache_control has "ttl":null, or one whose source
// holds members that are not kept.
ContentBlock ContentBlock::from_value(Json value) {
  if (auto block = typed(value)) {
    if (velmo::json::strict_equal(block->to_value(), value)) return std::move(*block);
  }
  return ContentBlock(UnknownBlock{std::move(value)});
}

// Duplicate keys in the text keep the last occurrence. Only a parse failure is an error; any
// parsed value becomes a block.
Result<ContentBlock, std::string> ContentBlock::from_json(std::string_view text) {
  auto value = velmo::json::parse(text, velmo::json::Repeated::LastWins);
  if (!value) return Err(std::move(value).error());
  return from_value(std::move(*value));
}

// Encodes the raw bytes as Base64 text; the caller passes undecoded bytes, not already-encoded
// text.
ContentBlock ContentBlock::image_base64(std::string_view media_type, std::string_view bytes) {
  ImageBlock b;
  b.source.value = ImageSource::Base64{std::string(media_type), velmo::base64::encode(bytes)};
  return ContentBlock(std::move(b));
}

// The case numbers follow the order of the alternatives in ContentBlock::Kind. The default case is
// UnknownBlock, the seventh alternative, so reordering Kind breaks this switch.
std::string ContentBlock::kind() const {
  switch (v_.index()) {
    case 0: return "text";
    case 1: return "image";
    case 2: return "tool_use";
    case 3: return "tool_result";
    case 4: return "thinking";
    case 5: return "redacted_thinking";
    default: {
      const Json& v = std::get<UnknownBlock>(v_).value;
      if (v.is_object()) {
        auto type = v.find("type");
        if (type != v.end() && type->is_string()) return type->get<std::string>();
      }
      return "";
    }
  }
}

// Thinking, redacted-thinking and Unknown blocks have no mark field, so they give false unchanged.
bool ContentBlock::set_cache_control(CacheControl mark) {
  if (auto* b = get<TextBlock>()) {
    b->cache_control = std::move(mark);
  } else if (auto* i = get<ImageBlock>()) {
    i->cache_control = std::move(mark);
  } else if (auto* u = get<ToolUseBlock>()) {
    u->cache_control = std::move(mark);
  } else if (auto* r = get<ToolResultBlock>()) {
    r->cache_control = std::move(mark);
  } else {
    return false;
  }
  return true;
}

// Unknown blocks are written exactly as held. Known ones write "type", then their known members,
// then extra, so the output follows the same rules as to_value.
void ContentBlock::write(Writer& w) const {
  if (auto* u = get<UnknownBlock>()) {
    w.value(u->value);
    return;
  }
  w.begin_object().member("type", kind());
  if (auto* b = get<TextBlock>()) {
    w.member("text", b->text);
    if (b->cache_control) write_cache_control(w.key("cache_control"), *b->cache_control);
    write_extra(w, b->extra);
  } else if (auto* i = get<ImageBlock>()) {
    write_image_source(w.key("source"), i->source);
    if (i->cache_control) write_cache_control(w.key("cache_control"), *i->cache_control);
    write_extra(w, i->extra);
  } else if (auto* t = get<ToolUseBlock>()) {
    w.member("id", t->id).member("name", t->name).member("input", t->input);
    if (t->cache_control) write_cache_control(w.key("cache_control"), *t->cache_control);
    write_extra(w, t->extra);
  } else if (auto* r = get<ToolResultBlock>()) {
    w.member("tool_use_id", r->tool_use_id);
    // An unset content is left out entirely rather than written as null.
    if (r->content) {
      w.key("content");
      if (auto* s = std::get_if<std::string>(&r->content->value)) {
        w.string(*s);
      } else {
        w.begin_array();
        for (const auto& block : std::get<std::vector<ContentBlock>>(r->content->value))
          block.write(w);
        w.end_array();
      }
    }
    // An unset is_error is likewise omitted.
    if (r->is_error) w.member("is_error", *r->is_error);
    if (r->cache_control) write_cache_control(w.key("cache_control"), *r->cache_control);
    write_extra(w, r->extra);
  } else if (auto* th = get<ThinkingBlock>()) {
    w.member("thinking", th->thinking).member("signature", th->signature);
    write_extra(w, th->extra);
  } else if (auto* rt = get<RedactedThinkingBlock>()) {
    w.member("data", rt->data);
    write_extra(w, rt->extra);
  }
  w.end_object();
}

std::string ContentBlock::to_json() const {
  Writer w;
  write(w);
  return w.take();
}

// Must match write member for member, since from_value compares this result with the input to
// decide between a typed block and Unknown.
Json ContentBlock::to_value() const {
  if (auto* u = get<UnknownBlock>()) return u->value;
  Json o = Json::object();
  o["type"] = kind();
  if (auto* b = get<TextBlock>()) {
    o["text"] = b->text;
    if (b->cache_control) o["cache_control"] = cache_control_value(*b->cache_control);
    put_extra(o, b->extra);
  } else if (auto* i = get<ImageBlock>()) {
    o["source"] = image_source_value(i->source);
    if (i->cache_control) o["cache_control"] = cache_control_value(*i->cache_control);
    put_extra(o, i->extra);
  } else if (auto* t = get<ToolUseBlock>()) {
    o["id"] = t->id;
    o["name"] = t->name;
    o["input"] = t->input;
    if (t->cache_control) o["cache_control"] = cache_control_value(*t->cache_control);
    put_extra(o, t->extra);
  } else if (auto* r = get<ToolResultBlock>()) {
    o["tool_use_id"] = r->tool_use_id;
    if (r->content) {
      if (auto* s = std::get_if<std::string>(&r->content->value)) {
        o["content"] = *s;
      } else {
        // Inner blocks are converted recursively, so an Unknown inner block compares by its raw
        // value.
        Json a = Json::array();
        for (const auto& block : std::get<std::vector<ContentBlock>>(r->content->value))
          a.push_back(block.to_value());
        o["content"] = std::move(a);
      }
    }
    if (r->is_error) o["is_error"] = *r->is_error;
    if (r->cache_control) o["cache_control"] = cache_control_value(*r->cache_control);
    put_extra(o, r->extra);
  } else if (auto* th = get<ThinkingBlock>()) {
    o["thinking"] = th->thinking;
    o["signature"] = th->signature;
    put_extra(o, th->extra);
  } else if (auto* rt = get<RedactedThinkingBlock>()) {
    o["data"] = rt->data;
    put_extra(o, rt->extra);
  }
  return o;
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Messages and options
//-----------------------------------------------------------------------------------------------

std::string_view Role::name() const {
  // The return after the switch covers a stored value outside the three enumerators.
  switch (v_) {
    case User: return "user";
    case Assistant: return "assistant";
    case System: return "system";
  }
  return "user";
}

// Only a JSON string equal to one of the three names, case included, is accepted. Any other text
// is quoted with JSON quoting in the error, and a non-string gets an invalid-type error.
Result<Role, std::string> Role::from_value(const Json& value) {
  if (!value.is_string()) return Err(reader::invalid_type(value, "a role name"));
  const auto& s = value.get_ref<const std::string&>();
  if (s == "user") return Role(User);
  if (s == "assistant") return Role(Assistant);
  if (s == "system") return Role(System);
  std::string quoted;
  velmo::json::append_quoted(quoted, s);
  return Err("unknown variant " + quoted + ", expected one of `user`, `assistant`, `system`");
}

// Like Role::name, the trailing return covers values outside the enumerators.
std::string_view Effort::name() const {
  switch (v_) {
    case Low: return "low";
    case Medium: return "medium";
    case High: return "high";
    case Xhigh: return "xhigh";
    case Max: return "max";
  }
  return "low";
}

// Compares the text with each name() in turn, so matching is exact and case-sensitive: "High" is
// rejected.
Result<Effort, std::string> Effort::from_str(std::string_view text) {
  for (Value v : {Low, Medium, High, Xhigh, Max})
    if (Effort(v).name() == text) return Effort(v);
  return Err("unknown effort " + velmo::quote::debug(text) + " (low, medium, high, xhigh, max)");
}

// The trailing return covers values outside the enumerators, as in the other name functions.
std::string_view ThinkingDisplay::name() const {
  switch (v_) {
    case Summarized: return "summarized";
    case Omitted: return "omitted";
    case Updates: return "updates";
  }
  return "summarized";
}

// Writes "role" and then "content", either as one string or as an array of blocks through
// ContentBlock::write.
void Message::write(Writer& w) const {
  w.begin_object().member("role", role.name()).key("content");
  if (auto* s = std::get_if<std::string>(&content.value)) {
    w.string(*s);
  } else {
    w.begin_array();
    for (const auto& block : std::get<std::vector<ContentBlock>>(content.value)) block.write(w);
    w.end_array();
  }
  w.end_object();
}

std::string Message::to_json() const {
  Writer w;
  write(w);
  return w.take();
}

void write_messages(Writer& w, const std::vector<Message>& messages) {
  w.begin_array();
  for (const auto& m : messages) m.write(w);
  w.end_array();
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Responses, usage, stop reasons
//-----------------------------------------------------------------------------------------------

namespace {

// Indexed by StopReason::Kind: word i is enumerator i, so this order must match the enum. Other
// equals the table size and is never used as an index.
constexpr std::string_view kStopWords[] = {
    "end_turn", "max_tokens", "stop_sequence", "tool_use",
    "pause_turn", "refusal", "model_context_window_exceeded",
};

// Accepts an unsigned number, or a signed integer that is zero or above. Negative numbers, floats
// (even 3.0), strings and null give an error prefixed with the key, e.g. "input_tokens: invalid
// type: …".
Result<std::uint64_t, std::string> read_count(const Json& v, std::string_view key) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return Err(member_error(key, reader::invalid_type(v, "an unsigned integer")));
}

// An optional text member: missing or null is absent.
Result<std::optional<std::string>, std::string> optional_text(const Json& o, const char* key) {
  // Missing and null both mean absent; any non-string value is an error.
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return Err(member_error(key, reader::invalid_type(*it, "a string")));
  return std::optional<std::string>(it->get<std::string>());
}

// Unlike optional_text, a null value is an error here, since null is not a string.
Result<std::string, std::string> required_text(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end()) return Err(reader::missing_field(key));
  if (!it->is_string()) return Err(member_error(key, reader::invalid_type(*it, "a string")));
  return it->get<std::string>();
}

}  // namespace

// Linear search of the table; the match index becomes the Kind. Unmatched text is kept whole in
// Other, so as_str gives it back unchanged.
StopReason StopReason::from_text(std::string_view text) {
  for (std::size_t i = 0; i < std::size(kStopWords); ++i)
    if (kStopWords[i] == text) return StopReason(static_cast<Kind>(i));
  return other(std::string(text));
}

// For Other the view points into this object's own text, so it is valid only while the StopReason
// lives and is unchanged.
std::string_view StopReason::as_str() const {
  if (kind_ == Other) return other_;
  return kStopWords[kind_];
}

// Each member that is missing stays 0, and a null member fails through read_count. Members other
// than the two counts are ignored and not kept.
Result<CacheCreation, std::string> CacheCreation::from_value(const Json& value) {
  if (!value.is_object()) return Err(reader::invalid_type(value, "an object"));
  CacheCreation c;
  for (auto [key, field] : {std::pair{"ephemeral_5m_input_tokens", &c.ephemeral_5m_input_tokens},
                            std::pair{"ephemeral_1h_input_tokens", &c.ephemeral_1h_input_tokens}}) {
    auto it = value.find(key);
    if (it == value.end()) continue;
    auto n = read_count(*it, key);
    if (!n) return Err(std::move(n).error());
    *field = *n;
  }
  return c;
}

// Both counts are always written, so reading {} and writing it back gives two zeros.
void CacheCreation::write(Writer& w) const {
  w.begin_object()
      .member("ephemeral_5m_input_tokens", ephemeral_5m_input_tokens)
      .member("ephemeral_1h_input_tokens", ephemeral_1h_input_tokens)
      .end_object();
}

Json CacheCreation::to_value() const {
  Json o = Json::object();
  o["ephemeral_5m_input_tokens"] = ephemeral_5m_input_tokens;
  o["ephemeral_1h_input_tokens"] = ephemeral_1h_input_tokens;
  return o;
}

// A missing input or output count stays 0, and a null one fails through read_count. The cache
// counts, cache_creation and service_tier treat null as absent. Every other key goes to extra.
Result<Usage, std::string> Usage::from_value(const Json& value) {
  if (!value.is_object()) return Err(reader::invalid_type(value, "an object"));
  Usage u;
  for (const auto& [key, v] : value.items()) {
    if (key == "input_tokens" || key == "output_tokens") {
      auto n = read_count(v, key);
      if (!n) return Err(std::move(n).error());
      (key == "input_tokens" ? u.input_tokens : u.output_tokens) = *n;
    } else if (key == "cache_creation_input_tokens" || key == "cache_read_input_tokens") {
      if (v.is_null()) continue;
      auto n = read_count(v, key);
      if (!n) return Err(std::move(n).error());
      (key == "cache_creation_input_tokens" ? u.cache_creation_input_tokens
                                            : u.cache_read_input_tokens) = *n;
    } else if (key == "cache_creation") {
      if (v.is_null()) continue;
      auto c = CacheCreation::from_value(v);
      if (!c) return Err(member_error(key, c.error()));
      u.cache_creation = *c;
    } else if (key == "service_tier") {
      if (v.is_null()) continue;
      if (!v.is_string()) return Err(member_error(key, reader::invalid_type(v, "a string")));
      u.service_tier = v.get<std::string>();
    } else {
      u.extra.emplace(key, v);
    }
  }
  return u;
}

Result<Usage, std::string> Usage::from_json(std::string_view text) {
  auto value = velmo::json::parse(text, velmo::json::Repeated::LastWins);
  if (!value) return Err(std::move(value).error());
  return from_value(*value);
}

// Order: the two counts, the present optional members, then extra. The value form in to_value
// holds the same members.
void Usage::write(Writer& w) const {
  w.begin_object().member("input_tokens", input_tokens).member("output_tokens", output_tokens);
  if (cache_creation_input_tokens)
    w.member("cache_creation_input_tokens", *cache_creation_input_tokens);
  if (cache_read_input_tokens) w.member("cache_read_input_tokens", *cache_read_input_tokens);
  if (cache_creation) cache_creation->write(w.key("cache_creation"));
  if (service_tier) w.member("service_tier", *service_tier);
  write_extra(w, extra);
  w.end_object();
}

std::string Usage::to_json() const {
  Writer w;
  write(w);
  return w.take();
}

Json Usage::to_value() const {
  Json o = Json::object();
  o["input_tokens"] = input_tokens;
  o["output_tokens"] = output_tokens;
  if (cache_creation_input_tokens) o["cache_creation_input_tokens"] = *cache_creation_input_tokens;
  if (cache_read_input_tokens) o["cache_read_input_tokens"] = *cache_read_input_tokens;
  if (cache_creation) o["cache_creation"] = cache_creation->to_value();
  if (service_tier) o["service_tier"] = *service_tier;
  put_extra(o, extra);
  return o;
}

// Merges through the value form: every non-null delta member overwrites its key, then the whole
// merge is read again. For example, {input 10, output 1} with delta
// {"output_tokens":25,"cache_read_input_tokens":null} gives output 25 and leaves the rest as it
// was. A null never clears a member.
void Usage::apply_delta(const Json& delta) {
  if (!delta.is_object()) return;
  Json merged = to_value();
  for (const auto& [key, v] : delta.items())
    if (!v.is_null()) merged[key] = v;
  auto read = from_value(merged);
  // A merge that fails to read, e.g. "output_tokens":"x", leaves the record unchanged.
  if (read) *this = std::move(*read);
}

// The three text members accept a string or null (null leaves them unset); any other kind is an
// error. Every other key goes to extra.
Result<StopDetails, std::string> StopDetails::from_value(const Json& value) {
  if (!value.is_object()) return Err(reader::invalid_type(value, "an object"));
  StopDetails d;
  for (const auto& [key, v] : value.items()) {
    std::optional<std::string>* field = key == "type"          ? &d.type
                                        : key == "category"    ? &d.category
                                        : key == "explanation" ? &d.explanation
                                                               : nullptr;
    if (!field) {
      d.extra.emplace(key, v);
    } else if (!v.is_null()) {
      if (!v.is_string()) return Err(member_error(key, reader::invalid_type(v, "a string")));
      *field = v.get<std::string>();
    }
  }
  return d;
}

// "id", "model", "role" and "content" are required, and content must be an array. Its blocks never
// fail, since from_value turns bad ones into Unknown. A missing usage leaves the zero default.
Result<MessageResponse, std::string> MessageResponse::from_value(const Json& value) {
  if (!value.is_object()) return Err(reader::invalid_type(value, "an object"));
  MessageResponse m;
  auto id = required_text(value, "id");
  if (!id) return Err(std::move(id).error());
  m.id = std::move(*id);
  auto model = required_text(value, "model");
  if (!model) return Err(std::move(model).error());
  m.model = std::move(*model);

  auto role = value.find("role");
  if (role == value.end()) return Err(reader::missing_field("role"));
  auto r = Role::from_value(*role);
  if (!r) return Err(member_error("role", r.error()));
  m.role = *r;

  auto content = value.find("content");
  if (content == value.end()) return Err(reader::missing_field("content"));
  if (!content->is_array()) return Err(member_error("content", reader::invalid_type(*content, "an array")));
  m.content.reserve(content->size());
  for (const auto& block : *content) m.content.push_back(ContentBlock::from_value(block));

  // A null or missing stop_reason stays unset; any string, even an unlisted one, is accepted as
  // Other.
  if (auto it = value.find("stop_reason"); it != value.end() && !it->is_null()) {
    if (!it->is_string())
      return Err(member_error("stop_reason", reader::invalid_type(*it, "a string")));
    m.stop_reason = StopReason::from_text(it->get_ref<const std::string&>());
  }
  auto seq = optional_text(value, "stop_sequence");
  if (!seq) return Err(std::move(seq).error());
  m.stop_sequence = std::move(*seq);
  if (auto it = value.find("stop_details"); it != value.end() && !it->is_null()) {
    auto d = StopDetails::from_value(*it);
    if (!d) return Err(member_error("stop_details", d.error()));
    m.stop_details = std::move(*d);
  }
  if (auto it = value.find("usage"); it != value.end()) {
    auto u = Usage::from_value(*it);
    if (!u) return Err(member_error("usage", u.error()));
    m.usage = std::move(*u);
  }
  // Keys read above; every key outside this list, e.g. a top-level "type", is kept in extra. A
  // member read above but not added here would also land in extra.
  static const char* const known[] = {"id", "model", "role", "content", "stop_reason",
                                      "stop_sequence", "stop_details", "usage"};
  for (const auto& [key, v] : value.items()) {
    bool is_known = false;
    for (const char* k : known) is_known = is_known || key == k;
    if (!is_known) m.extra.emplace(key, v);
  }
  return m;
}

Result<MessageResponse, std::string> MessageResponse::from_json(std::string_view text) {
  auto value = velmo::json::parse(text, velmo::json::Repeated::LastWins);
  if (!value) return Err(std::move(value).error());
  return from_value(*value);
}

// Unknown blocks are included because a text block that fails the fidelity check in from_value is
// kept as Unknown yet still holds readable text.
std::string MessageResponse::text() const {
  std::string out;
  for (const auto& block : content) {
    if (auto* t = block.get<TextBlock>()) {
      out += t->text;
    } else if (auto* u = block.get<UnknownBlock>()) {
      const Json& v = u->value;
      if (!v.is_object()) continue;
      auto type = v.find("type");
      auto text = v.find("text");
      if (type != v.end() && type->is_string() && type->get_ref<const std::string&>() == "text" &&
          text != v.end() && text->is_string())
        out += text->get_ref<const std::string&>();
    }
  }
  return out;
}

}  // namespace anthropic::types
