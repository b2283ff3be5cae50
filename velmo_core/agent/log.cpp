// Index of this file:
// [SECTION] Errors
// [SECTION] Writing entries
// [SECTION] Reading entries
// [SECTION] Image references
// [SECTION] The session folder

#include "velmo_core/agent/log.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <type_traits>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.h"
#include "base/json.h"
#include "base/text.h"
#include "base/uuid.h"
#include "velmo_core/util.h"

namespace velmo_core::agent::log {

using anthropic::types::UnknownBlock;
using Json = nlohmann::json;
using velmo::Err;
using velmo::Result;
using velmo::json::Writer;

//-----------------------------------------------------------------------------------------------
// [SECTION] Errors
//-----------------------------------------------------------------------------------------------

IoError IoError::os(int code) { return IoError{code == ENOENT ? Kind::NotFound : Kind::Other, code, std::strerror(code)}; }

IoError IoError::invalid_data(std::string text) { return IoError{Kind::InvalidData, 0, std::move(text)}; }

// Gives the message alone when there is no OS code, as for invalid_data; otherwise it adds the
// number, so code 13 gives the strerror text followed by " (os error 13)".
std::string IoError::text() const {
  if (code == 0) return message;
  return message + " (os error " + std::to_string(code) + ")";
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Writing entries
//-----------------------------------------------------------------------------------------------

namespace {

// Always writes the key, with null when the value is absent, so the matching reader must accept
// null for it (optional_text with null_allowed set).
void write_optional_text(Writer& w, std::string_view key, const std::optional<std::string>& v) {
  w.key(key);
  if (v) {
    w.string(*v);
  } else {
    w.null();
  }
}

// Each block writes itself; the reader turns every element back into a block with
// ContentBlock::from_value.
void write_content(Writer& w, const std::vector<ContentBlock>& content) {
  w.key("content").begin_array();
  for (const auto& block : content) block.write(w);
  w.end_array();
}

// Visitor over Entry::Kind that writes the members of one record into an object that to_json has
// already opened with "kind"; to_json also closes it.
struct EntryWriter {
  Writer& w;

  // The id is written only when present, and the reader takes it as optional and non-null; effort
  // is always written, null when absent, and the photo goes in as the raw JSON that PhotoInfo
  // produces.
  void operator()(const Entry::Session& s) {
    w.member("version", s.version);
    if (s.id) w.member("id", *s.id);
    w.member("started", s.started).member("model", s.model);
    write_optional_text(w, "effort", s.effort);
    w.key("photo").raw(s.photo.to_json());
  }
  void operator()(const Entry::Message& m) {
    w.member("role", m.role.name()).member("turn_start", m.turn_start);
    write_content(w, m.content);
  }
  // first_text_ms, request_id and stop_reason are written as null when absent; the reader treats
  // null as absent for each of them.
  void operator()(const Entry::Call& c) {
    w.member("n", c.n).member("model", c.model);
    c.usage.write(w.key("usage"));
    write_optional_text(w, "stop_reason", c.stop_reason);
    w.member("elapsed_ms", c.elapsed_ms).key("first_text_ms");
    if (c.first_text_ms) {
      w.number(*c.first_text_ms);
    } else {
      w.null();
    }
    write_optional_text(w, "request_id", c.request_id);
    // The key is always present; optional_number on the reading side leaves cost empty for null.
    w.key("cost");
    if (c.cost) {
      w.number(*c.cost);  // not finite: null
    } else {
      w.null();
    }
  }
  void operator()(const Entry::Discarded& d) {
    w.member("reason", d.reason).member("partial_text", d.partial_text);
  }
  void operator()(const Entry::Note& n) { w.member("text", n.text); }
  // image is left out when absent rather than written as null, because its reader does not allow
  // null.
  void operator()(const Entry::Shown& s) {
    w.member("text", s.text);
    if (s.image) w.member("image", *s.image);
  }
  // render is left out when absent; each spot becomes an object of the reading's own JSON and its
  // closeup text.
  void operator()(const Entry::Measured& m) {
    if (m.render) w.member("render", *m.render);
    w.key("spots").begin_array();
    for (const auto& spot : m.spots) {
      w.begin_object().key("reading").raw(spot.reading.to_json());
      w.member("closeup", spot.closeup).end_object();
    }
    w.end_array().member("pointed", m.pointed);
  }
  void operator()(const Entry::Framing& f) { w.member("file", f.file).member("keys", f.keys); }
  void operator()(const Entry::Prune& p) {
    w.member("reason", p.reason).member("image_tokens", p.image_tokens);
  }
  // cost here is a plain double, so a non-finite one is written as null and read back by
  // Fields::number as not-a-number.
  void operator()(const Entry::TurnEnd& t) {
    w.member("outcome", t.outcome).member("calls", t.calls).member("elapsed_ms", t.elapsed_ms);
    w.member("cost", t.cost);
  }
};

}  // namespace

// "kind" comes first because kind() looks the name up in kKinds by the variant's index; the
// visitor then adds that kind's members.
std::string Entry::to_json() const {
  Writer w;
  w.begin_object().member("kind", kind());
  std::visit(EntryWriter{w}, value);
  w.end_object();
  return w.take();
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Reading entries
//-----------------------------------------------------------------------------------------------

namespace {

// Quotes and escapes a key or kind name for an error message, so odd characters in it print as
// JSON escapes.
std::string in_quotes(std::string_view s) {
  std::string out;
  velmo::json::append_quoted(out, s);
  return out;
}

// Builds the common type-mismatch message from the value's JSON kind and the expected description.
std::string invalid(const Json& v, std::string_view expected) {
  return "invalid type: " + velmo::json::kind_name(v) + ", expected " + std::string(expected);
}

// Depth counts open containers: the outermost object or array is level 1, so 128 nested containers
// are read and a 129th fails.
constexpr int kMaxNesting = 128;

// Maps a fault from read_escape to the text of the error; any value the switch does not return for
// ends up as the lone high surrogate text.
std::string_view escape_fault_text(velmo::json::EscapeFault fault) {
  using velmo::json::EscapeFault;
  switch (fault) {
    case EscapeFault::Cut: return "unterminated string";
    case EscapeFault::Unknown: return "invalid escape in a string";
    case EscapeFault::ShortHex: return "incomplete \\u escape";
    case EscapeFault::BadHex: return "invalid \\u escape";
    case EscapeFault::LoneLow: return "lone low surrogate in a \\u escape";
    case EscapeFault::LoneHigh:
    case EscapeFault::Surrogate: break;  // not given when pairs are joined
  }
  return "lone high surrogate in a \\u escape";
}

// The reader of log lines: the whole JSON grammar, numbers kept in the form nlohmann keeps them
// (unsigned, signed or double), a key repeated in any object refused, and nesting deeper than
// 128 levels refused. It scans strings in runs and builds the values in place, which makes a
// long chat open several times faster than through the general reader.
class LineReader {
 public:
  // Only pointers into text are kept, so the text must outlive the reader; begin_ stays fixed so
  // errors can give a column.
  explicit LineReader(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  // Whitespace is allowed on both sides of the single value, but any other byte after it fails, so
  // "{} x" is refused at the column of "x".
  Result<Json, std::string> read() {
    Json value;
    skip_space();
    if (!read_value(value, 0)) return Err(std::move(error_));
    skip_space();
    if (p_ != end_) {
      fail("unexpected text after the value");
      return Err(std::move(error_));
    }
    return value;
  }

 private:
  // The column is a 1-based byte offset from the start of the line, so a fault at the first byte
  // reads "column 1"; it returns false so callers can return it directly.
  bool fail(std::string_view what) {
    error_ = std::string(what) + " at column " + std::to_string(p_ - begin_ + 1);
    return false;
  }
  // Only the four JSON whitespace bytes count; other control bytes are left for the grammar to
  // refuse.
  void skip_space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  // Skips whitespace before testing and consumes the character only when it matches, so a failed
  // test leaves p_ at the next meaningful byte.
  bool next_is(char c) {
    skip_space();
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }

  // Expects whitespace already skipped; dispatch is on the first byte, containers get one level
  // deeper, and anything unrecognised falls to read_number, which refuses it as an unexpected
  // character.
  bool read_value(Json& out, int depth) {
    if (p_ == end_) return fail("unexpected end of the line");
    switch (*p_) {
      case '{': return read_object(out, depth + 1);
      case '[': return read_array(out, depth + 1);
      case '"': {
        std::string s;
        if (!read_string(s)) return false;
        out = std::move(s);
        return true;
      }
      case 't': return read_literal("true", true, out);
      case 'f': return read_literal("false", false, out);
      case 'n': return read_literal("null", nullptr, out);
      default: return read_number(out);
    }
  }

  // The whole word must match, so "tru" at the end of the line or "nul" fails here; text glued
  // after a full word such as "truex" is refused by the caller.
  bool read_literal(std::string_view word, Json value, Json& out) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
      return fail("unexpected character");
    p_ += word.size();
    out = std::move(value);
    return true;
  }

  // Members are built straight into the object's own map through the pointer taken here, so no
  // value is copied after parsing.
  bool read_object(Json& out, int depth) {
    if (depth > kMaxNesting) return fail("recursion limit exceeded: deeper than 128 levels");
    ++p_;
    out = Json::object();
    auto& members = *out.get_ptr<Json::object_t*>();
    if (next_is('}')) return true;
    for (;;) {
      skip_space();
      if (p_ == end_ || *p_ != '"') return fail("expected a key in double quotes");
      std::string key;
      if (!read_string(key)) return false;
      if (!next_is(':')) return fail("expected ':'");
      skip_space();
      // The key is inserted with a null value before its value is read, so a repeated key is
      // refused before its value is parsed, and the value is then read into that slot.
      auto [member, added] = members.try_emplace(std::move(key));
      if (!added) return fail("duplicate key " + in_quotes(member->first));
      if (!read_value(member->second, depth)) return false;
      if (next_is(',')) continue;
      if (next_is('}')) return true;
      return fail("expected ',' or '}'");
    }
  }

  // Each element is appended as null and then filled in place, so a failure leaves a partial array
  // in out, which read drops with the error.
  bool read_array(Json& out, int depth) {
    if (depth > kMaxNesting) return fail("recursion limit exceeded: deeper than 128 levels");
    ++p_;
    out = Json::array();
    auto& elements = *out.get_ptr<Json::array_t*>();
    if (next_is(']')) return true;
    for (;;) {
      skip_space();
      if (!read_value(elements.emplace_back(), depth)) return false;
      if (next_is(',')) continue;
      if (next_is(']')) return true;
      return fail("expected ',' or ']'");
    }
  }

  // Expects p_ on the opening quote; plain bytes are copied in runs up to a quote, backslash or
  // byte below 0x20, and bytes of 0x80 and above pass through unchanged, since Entry::from_json
  // checks UTF-8 before the reader runs.
  bool read_string(std::string& out) {
    ++p_;
    for (;;) {
      const char* run = p_;
      while (p_ < end_) {
        const auto c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++p_;
      }
      out.append(run, static_cast<std::size_t>(p_ - run));
      if (p_ == end_) return fail("unterminated string");
      if (*p_ == '"') {
        ++p_;
        return true;
      }
      if (*p_ != '\\') return fail("control character in a string");
      ++p_;
      // read_escape moves p_ past the escape and appends its UTF-8; with Join a high and low
      // surrogate escape pair becomes one code point.
      if (auto fault = velmo::json::read_escape(p_, end_, out, velmo::json::Surrogates::Join))
        return fail(escape_fault_text(*fault));
    }
  }

  // Follows the JSON number grammar: an optional minus, then a single 0 or a run of digits, so
  // "01" reads as 0 and the "1" is refused by the caller; no leading "+" is accepted.
  bool read_number(Json& out) {
    const char* start = p_;
    auto digits = [this] {
      const char* from = p_;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      return p_ > from;
    };
    const bool negative = p_ < end_ && *p_ == '-';
    if (negative) ++p_;
    if (p_ < end_ && *p_ == '0') {
      ++p_;
    } else if (!digits()) {
      // Moving back to the start makes the error column point at the byte that began the value,
      // not past a lone minus.
      p_ = start;
      return fail("unexpected character");
    }
    bool integer = true;
    if (p_ < end_ && *p_ == '.') {
      integer = false;
      ++p_;
      if (!digits()) return fail("expected a digit after the decimal point");
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      integer = false;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return fail("expected a digit in the exponent");
    }
    // Integers keep their sign class: "-5" becomes a signed value and "5" an unsigned one, while
    // "18446744073709551616" overflows 64 bits and goes on to the double path.
    if (integer) {
      if (negative) {
        std::int64_t n = 0;
        if (std::from_chars(start, p_, n).ec == std::errc()) {
          out = n;
          return true;
        }
      } else {
        std::uint64_t n = 0;
        if (std::from_chars(start, p_, n).ec == std::errc()) {
          out = n;
          return true;
        }
      }
    }
    // Fractions, exponents and integers too large for 64 bits are doubles.
    double d = 0;
    // from_chars reports out-of-range input as an error, so strtod reads it instead; "1e400" then
    // gives infinity and is refused below.
    if (std::from_chars(start, p_, d).ec != std::errc()) d = std::strtod(std::string(start, p_).c_str(), nullptr);
    if (!std::isfinite(d)) return fail("number too large");
    out = d;
    return true;
  }

  // Start of the line, kept for error columns.
  const char* begin_;
  // The current read position, always between begin_ and end_.
  const char* p_;
  const char* end_;
  // Set by fail and moved out by read.
  std::string error_;
};

// The members of one record, read key by key; the first fault is kept.
class Fields {
 public:
  // Holds a reference to the record and moves strings and values out of it as they are read, so
  // the record is consumed and must outlive these Fields.
  explicit Fields(Json& object) : o_(object) {}

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // Only the first fault is kept, so a record's error names the first member that went wrong in
  // reading order.
  void fail(std::string reason) {
    if (error_.empty()) error_ = std::move(reason);
  }

  // The member's value; nothing when it is missing (a fault when it is required).
  Json* find(const char* key, bool required) {
    // Once a fault is recorded every later lookup returns nothing, so the remaining reads keep
    // their defaults and add no further errors.
    if (!ok()) return nullptr;
    auto it = o_.find(key);
    if (it == o_.end()) {
      if (required) fail("missing field " + in_quotes(key));
      return nullptr;
    }
    return &*it;
  }
  // Prefixes the quoted key to the common type-mismatch message.
  void wrong(const char* key, const Json& v, std::string_view expected) {
    fail(in_quotes(key) + ": " + invalid(v, expected));
  }

  // Required; the string is moved out, leaving the record's member emptied.
  void text(const char* key, std::string& out) {
    if (Json* v = find(key, true)) {
      if (v->is_string()) {
        out = std::move(v->get_ref<std::string&>());
      } else {
        wrong(key, *v, "a string");
      }
    }
  }
  // A text that may be missing, and null too when null_allowed.
  void optional_text(const char* key, std::optional<std::string>& out, bool null_allowed) {
    // A missing key leaves out untouched; a non-string value is a fault, and so is null unless
    // null_allowed.
    if (Json* v = find(key, false)) {
      if (v->is_string()) {
        out = std::move(v->get_ref<std::string&>());
      } else if (!(null_allowed && v->is_null())) {
        wrong(key, *v, null_allowed ? "a string or null" : "a string");
      }
    }
  }
  // Optional: a missing key keeps out's default value, and a non-boolean is a fault.
  void flag(const char* key, bool& out) {
    if (const Json* v = find(key, false)) {
      if (v->is_boolean()) {
        out = v->get<bool>();
      } else {
        wrong(key, *v, "a boolean");
      }
    }
  }
  template <class U>
  void count(const char* key, U& out) {
    // Required: a missing key is a fault; otherwise read_count checks the type and range.
    if (const Json* v = find(key, true)) read_count(key, *v, out);
  }
  template <class U>
  void optional_count(const char* key, std::optional<U>& out) {
    // Both missing and null leave out empty; a value that fails read_count records the fault and
    // also leaves out empty.
    if (const Json* v = find(key, false); v && !v->is_null()) {
      U n{};
      if (read_count(key, *v, n)) out = n;
    }
  }
  // A number; null reads as not-a-number where the writer writes it for one.
  void number(const char* key, double& out, bool required) {
    // Integer and floating JSON numbers both convert to double here.
    if (const Json* v = find(key, required)) {
      if (v->is_number()) {
        out = v->get<double>();
      } else if (v->is_null()) {
        out = std::numeric_limits<double>::quiet_NaN();
      } else {
        wrong(key, *v, "a number");
      }
    }
  }
  // Missing and null both leave out empty; any other non-number is a fault.
  void optional_number(const char* key, std::optional<double>& out) {
    if (const Json* v = find(key, false); v && !v->is_null()) {
      if (v->is_number()) {
        out = v->get<double>();
      } else {
        wrong(key, *v, "a number or null");
      }
    }
  }

 private:
  template <class U>
  bool read_count(const char* key, const Json& v, U& out) {
    // The width of U chooses the wording of the error, so only 32- and 64-bit counts get an
    // accurate description.
    const char* expected = sizeof(U) == 4 ? "an unsigned 32-bit integer" : "an unsigned 64-bit integer";
    // Accepts unsigned values and signed ones that are not negative; floating values such as 2.0
    // are refused as the wrong type, and so is -1.
    if (v.is_number_unsigned() ||
        (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
      auto n = v.get<std::uint64_t>();
      // A value above U's range is reported with its number, for example 5000000000 read into a
      // 32-bit count.
      if (n <= std::numeric_limits<U>::max()) {
        out = static_cast<U>(n);
        return true;
      }
      fail(in_quotes(key) + ": " + std::to_string(n) + " is too large, expected " + expected);
      return false;
    }
    wrong(key, v, expected);
    return false;
  }

  // The record being read; it is never copied.
  Json& o_;
  std::string error_;
};

// The fault check happens once, after every field is read, so any fault replaces the built record
// with the first error.
template <class T>
Result<Entry, std::string> done(Fields& f, T record) {
  if (!f.ok()) return Err(f.error());
  return Entry{std::move(record)};
}

// The photo is parsed by PhotoInfo::from_json, and its error is prefixed with the key so the
// message names where it came from.
Result<Entry, std::string> read_kind(Fields& f, std::type_identity<Entry::Session>) {
  Entry::Session s;
  f.count("version", s.version);
  f.optional_text("id", s.id, false);
  f.text("started", s.started);
  f.text("model", s.model);
  f.optional_text("effort", s.effort, true);
  if (Json* photo = f.find("photo", true)) {
    auto info = photo::PhotoInfo::from_json(*photo);
    if (info) {
      s.photo = std::move(*info);
    } else {
      f.fail("\"photo\": " + info.error());
    }
  }
  return done(f, std::move(s));
}

// Each content block is moved out of the array into ContentBlock::from_value, which returns a
// block for every element, so only a non-array content is a fault here.
Result<Entry, std::string> read_kind(Fields& f, std::type_identity<Entry::Message>) {
  Entry::Message m;
  if (Json* role = f.find("role", true)) {
    auto r = anthropic::types::Role::from_value(*role);
    if (r) {
      m.role = *r;
    } else {
      f.fail("\"role\": " + r.error());
    }
  }
  // turn_start is optional and keeps Message's default when missing.
  f.flag("turn_start", m.turn_start);
  if (Json* content = f.find("content", true)) {
    if (content->is_array()) {
      m.content.reserve(content->size());
      for (auto& block : content->get_ref<Json::array_t&>())
        m.content.push_back(ContentBlock::from_value(std::move(block)));
    } else {
      f.wrong("content", *content, "a list of content blocks");
    }
  }
  return done(f, std::move(m));
}

// n, model, usage and elapsed_ms are required; the other members may be missing or null, matching
// what EntryWriter writes.
Result<Entry, std::string> read_kind(Fields& f, std::type_identity<Entry::Call>) {
  Entry::Call c;
  f.count("n", c.n);
  f.text("model", c.model);
  if (Json* usage = f.find("usage", true)) {
    auto u = anthropic::types::Usage::from_value(*usage);
    if (u) {
      c.usage = std::move(*u);
    } else {
      f.fail("\"usage\": " + u.error());
    }
  }
  f.optional_text("stop_reason", c.stop_reason, true);
  f.count("elapsed_ms", c.elapsed_ms);
  f.optional_count("first_text_ms", c.first_text_ms);
  f.optional_text("request_id", c.request_id, true);
  f.optional_number("cost", c.cost);
  return done(f, std::move(c));
}

// Each spot is read with its own Fields, and its error is prefixed with its position, as in
// "\"spots\"[2]: missing field \"closeup\"".
Result<Entry, std::string> read_kind(Fields& f, std::type_identity<Entry::Measured>) {
  Entry::Measured m;
  f.optional_text("render", m.render, false);
  if (Json* spots = f.find("spots", true)) {
    if (!spots->is_array()) f.wrong("spots", *spots, "a list of measurements");
    // The f.ok() test stops the loop at the first faulty spot, and the is_array() test ends it at
    // once when spots was not a list.
    for (std::size_t i = 0; f.ok() && spots->is_array() && i < spots->size(); ++i) {
      Json& spot = (*spots)[i];
      const std::string at = "\"spots\"[" + std::to_string(i) + "]";
      if (!spot.is_object()) {
        f.fail(at + ": " + invalid(spot, "a measurement object"));
        break;
      }
      Fields sf(spot);
      Measurement one;
      if (Json* reading = sf.find("reading", true)) {
        if (!reading->is_object()) {
          sf.wrong("reading", *reading, "an object");
        } else if (auto r = measure::Reading::from_json(*reading)) {
          one.reading = std::move(*r);
        } else {
          sf.fail("\"reading\": " + r.error());
        }
      }
      sf.text("closeup", one.closeup);
      if (!sf.ok()) f.fail(at + ": " + sf.error());
      m.spots.push_back(std::move(one));
    }
  }
  f.flag("pointed", m.pointed);
  return done(f, std::move(m));
}

}  // namespace

// The same reader as for log lines, but without the UTF-8 check that Entry::from_json does first.
Result<Json, std::string> read_json(std::string_view text) { return LineReader(text).read(); }

namespace {

// Both texts are required.
Result<Entry, std::string> read_kind(Fields& f, std::type_identity<Entry::Discarded>) {
  Entry::Discarded d;
  f.text("reason", d.reason);
  f.text("partial_text", d.partial_text);
  return done(f, std::move(d));
}

Result<Entry, std::string> read_kind(Fields& f, std::type_identity<Entry::Note>) {
  Entry::Note n;
  f.text("text", n.text);
  return done(f, std::move(n));
}

// image may be missing but not null, matching the writer, which leaves it out.
Result<Entry, std::string> read_kind(Fields& f, std::type_identity<Entry::Shown>) {
  Entry::Shown s;
  f.text("text", s.text);
  f.optional_text("image", s.image, false);
  return done(f, std::move(s));
}

// keys must be an object and is moved over whole, with no check of its members.
Result<Entry, std::string> read_kind(Fields& f, std::type_identity<Entry::Framing>) {
  Entry::Framing fr;
  f.text("file", fr.file);
  if (Json* keys = f.find("keys", true)) {
    if (keys->is_object()) {
      fr.keys = std::move(*keys);
    } else {
      f.wrong("keys", *keys, "an object");
    }
  }
  return done(f, std::move(fr));
}

// Both members are required; image_tokens must be a non-negative integer in the range of its type.
Result<Entry, std::string> read_kind(Fields& f, std::type_identity<Entry::Prune>) {
  Entry::Prune p;
  f.text("reason", p.reason);
  f.count("image_tokens", p.image_tokens);
  return done(f, std::move(p));
}

// Every member is required; cost may be null, which number() reads as not-a-number.
Result<Entry, std::string> read_kind(Fields& f, std::type_identity<Entry::TurnEnd>) {
  Entry::TurnEnd t;
  f.text("outcome", t.outcome);
  f.count("calls", t.calls);
  f.count("elapsed_ms", t.elapsed_ms);
  f.number("cost", t.cost, true);
  return done(f, std::move(t));
}

// The position of T among the variant's types; a type that is not one of them does not compile.
template <class T, class... Types>
constexpr std::size_t index_in(const std::variant<Types...>*) {
  // A variant of type_identity wrappers is built from T's wrapper, and its index() is T's
  // position; a T that is missing, or that appears twice, makes the construction ill-formed and
  // fails to compile.
  return std::variant<std::type_identity<Types>...>(std::type_identity<T>{}).index();
}

// A kind of entry: its "kind" text, its type in Entry::Kind and its reader.
struct KindRow {
  // The "kind" text written and matched for this record type.
  std::string_view name;
  // The position of the record type in Entry::Kind, compared with the variant's index().
  std::size_t index;
  // Builds the record from a Fields of its object.
  Result<Entry, std::string> (*read)(Fields&);
};

template <class T>
constexpr KindRow row(std::string_view name) {
  // The lambda captures nothing, so it converts to the plain function pointer, and the tag picks
  // the read_kind overload for T.
  return {name, index_in<T>(static_cast<const Entry::Kind*>(nullptr)),
          [](Fields& f) { return read_kind(f, std::type_identity<T>{}); }};
}

// Every kind, in the order the error for an unknown kind names them.
constexpr KindRow kKinds[] = {
    row<Entry::Session>("session"),     row<Entry::Measured>("measured"), row<Entry::Message>("message"),
    row<Entry::Call>("call"),           row<Entry::Discarded>("discarded"), row<Entry::Note>("note"),
    row<Entry::Shown>("shown"),         row<Entry::Framing>("framing"),   row<Entry::Prune>("prune"),
    row<Entry::TurnEnd>("turn_end"),
};

// Checks at compile time that each variant index is claimed by exactly one row, so adding a type
// to Entry::Kind without a row, or with two rows, stops the build.
constexpr bool each_kind_once() {
  for (std::size_t i = 0; i < std::variant_size_v<Entry::Kind>; ++i) {
    int rows = 0;
    for (const KindRow& r : kKinds) rows += r.index == i ? 1 : 0;
    if (rows != 1) return false;
  }
  return true;
}
static_assert(each_kind_once(), "every type of Entry::Kind needs exactly one row in kKinds");

// Reads the record, taking its texts and values over.
Result<Entry, std::string> read_entry(Json& value) {
  // Only the shape of "kind" is checked before the row's reader runs; members that no reader asks
  // for, including "kind" itself, are ignored, so extra keys are accepted.
  if (!value.is_object()) return Err(invalid(value, "an object"));
  auto kind = value.find("kind");
  if (kind == value.end()) return Err(std::string("missing field \"kind\""));
  if (!kind->is_string()) return Err("\"kind\": " + invalid(*kind, "a string"));
  const auto& name = kind->get_ref<const std::string&>();
  for (const KindRow& r : kKinds) {
    if (r.name != name) continue;
    Fields f(value);
    return r.read(f);
  }
  std::string expected;
  // The list follows kKinds, so the error reads "expected one of \"session\", \"measured\",
  // \"message\"" and so on in that order.
  for (const KindRow& r : kKinds) expected += (expected.empty() ? "" : ", ") + in_quotes(r.name);
  return Err("\"kind\": unknown kind " + in_quotes(name) + ", expected one of " + expected);
}

}  // namespace

// A linear search of kKinds by the variant's index; the static_assert on kKinds makes each index
// match exactly one row.
std::string_view Entry::kind() const {
  for (const KindRow& r : kKinds)
    if (r.index == value.index()) return r.name;
  return "";
}

// The copy is needed because reading moves strings and values out of the object.
Result<Entry, std::string> Entry::from_value(const Json& value) {
  Json copy = value;
  return read_entry(copy);
}

// UTF-8 is checked before parsing so that the reader can copy raw bytes; errors from the reader
// carry a column number.
Result<Entry, std::string> Entry::from_json(std::string_view line) {
  if (!velmo::text::is_valid_utf8(line)) return Err(std::string("invalid UTF-8"));
  auto value = LineReader(line).read();
  if (!value) return Err(std::move(value).error());
  return read_entry(*value);
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Image references
//-----------------------------------------------------------------------------------------------

ContentBlock image_ref(std::string_view file, std::uint32_t width, std::uint32_t height,
                       std::string_view note) {
  // The reference is kept as an opaque UnknownBlock holding this object, with a fixed JPEG media
  // type; as_image_ref reads the same members back.
  Json v = Json::object();
  v["file"] = file;
  v["height"] = height;
  v["media_type"] = "image/jpeg";
  v["note"] = note;
  v["type"] = "image_ref";
  v["width"] = width;
  return ContentBlock(UnknownBlock{std::move(v)});
}

// Accepts only an UnknownBlock holding an object whose "type" is "image_ref" and whose "file" is a
// string; anything else gives nothing.
std::optional<ImageRef> as_image_ref(const ContentBlock& block) {
  const auto* unknown = block.get<UnknownBlock>();
  if (!unknown || !unknown->value.is_object()) return std::nullopt;
  const Json& v = unknown->value;
  auto type = v.find("type");
  if (type == v.end() || !type->is_string() || type->get_ref<const std::string&>() != "image_ref")
    return std::nullopt;
  auto file = v.find("file");
  if (file == v.end() || !file->is_string()) return std::nullopt;
  ImageRef ref;
  ref.file = file->get<std::string>();
  // A side that is missing, negative or not an integer reads as 0 instead of failing the
  // reference.
  auto side = [&v](const char* key) -> std::uint32_t {
    auto it = v.find(key);
    if (it == v.end()) return 0;
    if (it->is_number_unsigned()) return static_cast<std::uint32_t>(it->get<std::uint64_t>());
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
      return static_cast<std::uint32_t>(it->get<std::int64_t>());
    return 0;
  };
  ref.width = side("width");
  ref.height = side("height");
  // A note that is missing or not a string leaves the ImageRef's default note.
  if (auto note = v.find("note"); note != v.end() && note->is_string()) ref.note = note->get<std::string>();
  return ref;
}

namespace {

// Image references are gathered in block order; a tool result whose content is a list of blocks is
// searched recursively, so its images appear at its place in the order.
void collect_image_files(const std::vector<ContentBlock>& blocks, std::vector<std::string>& out) {
  for (const auto& block : blocks) {
    if (auto ref = as_image_ref(block)) out.push_back(std::move(ref->file));
    if (const auto* result = block.get<anthropic::types::ToolResultBlock>()) {
      if (result->content) {
        if (const auto* inner = std::get_if<std::vector<ContentBlock>>(&result->content->value))
          collect_image_files(*inner, out);
      }
    }
  }
}

}  // namespace

// Counts and names the images a message refers to, including those inside tool results; open uses
// the count to pick the next image number.
std::vector<std::string> image_files(const std::vector<ContentBlock>& blocks) {
  std::vector<std::string> out;
  collect_image_files(blocks, out);
  return out;
}

//-----------------------------------------------------------------------------------------------
// [SECTION] The session folder
//-----------------------------------------------------------------------------------------------

namespace {

// Joins with exactly one slash: ("data", "sessions") and ("data/", "sessions") both give
// "data/sessions", and an empty folder gives just "sessions".
std::string join(const std::string& folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  if (folder.back() == '/') return folder + std::string(name);
  return folder + "/" + std::string(name);
}

// YYYYMMDDTHHMMSSZ of the time; a time before 1970 reads as the epoch.
std::string compact_stamp(std::int64_t seconds) {
  // Drops the dashes and colons from util::iso's text, leaving the compact form of the stamp.
  std::string out;
  for (char c : util::iso(seconds < 0 ? 0 : seconds))
    if (c != '-' && c != ':') out += c;
  return out;
}

// Reads size bytes at offset; the errno of a failure, EIO when the file is shorter.
int pread_all(int fd, std::string& out, std::size_t size, off_t offset) {
  // pread leaves the file offset alone, and with O_APPEND the following write goes to the end
  // anyway; an interrupted read is retried, and an early end of file is reported as EIO.
  out.resize(size);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, out.data() + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// The number of an image file name such as "0012.jpg": valid UTF-8, decimal digits that fit
// 32 bits, then ".jpg".
std::optional<std::uint32_t> image_number(std::string_view name) {
  // The name must be longer than ".jpg", so ".jpg" alone is refused; "0012.jpg" gives 12 and
  // "12a.jpg" gives nothing.
  constexpr std::string_view kSuffix = ".jpg";
  if (name.size() <= kSuffix.size() || name.substr(name.size() - kSuffix.size()) != kSuffix)
    return std::nullopt;
  std::string_view digits = name.substr(0, name.size() - kSuffix.size());
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // The check after each digit keeps n within 64 bits, so "4294967296.jpg" is refused rather
    // than wrapped.
    if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

// The largest image number in the folder's "images"; 0 when none or it cannot be listed.
std::uint64_t largest_image(const std::string& folder) {
  // Names that are not image numbers, including "." and "..", are skipped by image_number.
  DIR* dir = ::opendir(join(folder, "images").c_str());
  if (!dir) return 0;
  std::uint64_t largest = 0;
  while (const dirent* e = ::readdir(dir)) {
    if (auto n = image_number(e->d_name)) largest = std::max<std::uint64_t>(largest, *n);
  }
  ::closedir(dir);
  return largest;
}

}  // namespace

// Creates the "sessions" folder, then claims a new session folder named from the clock's stamp and
// the photo id; log.jsonl itself is created only by the first append.
Result<SessionLog, IoError> SessionLog::create(const std::string& data_dir, std::int64_t photo_id,
                                               velmo::Clock& clock) {
  const std::string sessions = join(data_dir, "sessions");
  if (auto made = velmo::files::make_dirs(sessions, 0777); !made)
    return Err(IoError::os(made.error()));
  const std::string base = compact_stamp(clock.unix_seconds()) + "-" + std::to_string(photo_id);
  std::string folder;
  for (std::uint64_t n = 1;; ++n) {
    folder = join(sessions, n == 1 ? base : base + "-" + std::to_string(n));
    // mkdir both tests and claims the name in one step: when the base name exists, "-2", "-3" and
    // so on are tried, and any error other than EEXIST stops the loop.
    if (::mkdir(folder.c_str(), 0777) == 0) break;
    if (errno != EEXIST) return Err(IoError::os(errno));
  }
  if (auto images = velmo::files::make_dirs(join(folder, "images"), 0777); !images)
    return Err(IoError::os(images.error()));
  return SessionLog(std::move(folder), clock);
}

Result<SessionLog, IoError> SessionLog::open(const std::string& folder, velmo::Clock& clock) {
  // The log is read in full and parsed before the SessionLog is returned, so entries_ matches the
  // file.
  SessionLog log(folder, clock);
  int fd = ::open(log.log_path().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err(IoError::os(errno));
  auto read = velmo::files::read_all(fd, std::numeric_limits<std::size_t>::max());
  ::close(fd);
  if (!read) return Err(IoError::os(read.error()));
  const std::string& bytes = *read;

  std::size_t pos = 0, line_number = 0;
  // whole_ is the length of the file's leading part known to be whole lines; append cuts anything
  // written after it.
  log.whole_ = bytes.size();
  while (pos < bytes.size()) {
    ++line_number;
    const std::size_t end = bytes.find('\n', pos);
    if (end == std::string::npos) {
      // A last line without its line feed counts when it reads; a torn one is left out.
      std::string_view tail(bytes.data() + pos, bytes.size() - pos);
      if (!velmo::text::is_valid_utf8(tail)) {
        // A torn last line stays out of entries_, and setting whole_ to its start makes the next
        // append cut it away.
        log.whole_ = pos;
      } else if (!velmo::text::is_blank(tail)) {
        // A readable last line without its line feed is kept; whole_ stays at the file size, so
        // append adds the missing line feed before writing.
        auto entry = Entry::from_json(tail);
        if (entry) {
          log.entries_.push_back(std::move(*entry));
        } else {
          log.whole_ = pos;
        }
      }
      break;
    }
    std::string_view line(bytes.data() + pos, end - pos);
    pos = end + 1;
    // A line ending in "\r\n" is read the same as one ending in "\n".
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto fault = [&](const std::string& what) {
      return IoError::invalid_data("log.jsonl line " + std::to_string(line_number) + ": " + what);
    };
    // Unlike the last line, any complete line that fails UTF-8 or parsing fails the whole open,
    // naming its 1-based line number.
    if (!velmo::text::is_valid_utf8(line)) return Err(fault("invalid UTF-8"));
    // Blank lines are skipped; testing for "{" first avoids scanning a normal record line for
    // blankness.
    if (line.empty() || (line.front() != '{' && velmo::text::is_blank(line))) continue;
    auto entry = Entry::from_json(line);
    if (!entry) return Err(fault(entry.error()));
    log.entries_.push_back(std::move(*entry));
  }

  std::uint64_t references = 0;
  for (const auto& entry : log.entries_)
    if (const auto* m = entry.get<Entry::Message>()) references += image_files(m->content).size();
  // The next image number comes after both the references in messages and the files on disk, so 3
  // references and images/0005.jpg give 6, and no existing file is overwritten.
  log.next_image_ = std::max(references, largest_image(folder)) + 1;
  return log;
}

// Returns the newest session folder whose first record is a session for this photo, or nothing
// when none matches or "sessions" cannot be listed.
std::optional<std::string> SessionLog::latest_for(const std::string& data_dir,
                                                  std::string_view photo_uuid) {
  const std::string sessions = join(data_dir, "sessions");
  DIR* dir = ::opendir(sessions.c_str());
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    const std::string log_file = join(join(sessions, name), "log.jsonl");
    // Only entries holding a regular log.jsonl are candidates; other files and folders without a
    // log are skipped.
    if (::stat(log_file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.emplace_back(name);
  }
  ::closedir(dir);
  // Folder names from create start with the fixed-width stamp, so byte order is time order and the
  // reverse walk below checks the newest first.
  std::sort(names.begin(), names.end());

  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    const std::string folder = join(sessions, *it);
    int fd = ::open(join(folder, "log.jsonl").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    std::string first;
    char buf[4096];
    // Only the first line is read, up to and including its line feed; a file without one is read
    // in full.
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      const char* nl = static_cast<const char*>(std::memchr(buf, '\n', static_cast<std::size_t>(n)));
      if (nl) {
        first.append(buf, static_cast<std::size_t>(nl - buf + 1));
        break;
      }
      first.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // A first line that is not UTF-8, or not a valid record, skips the folder instead of failing
    // the search.
    if (!velmo::text::is_valid_utf8(first)) continue;
    auto entry = Entry::from_json(first);
    if (!entry) continue;
    const auto* session = entry->get<Entry::Session>();
    if (session && session->photo.uuid == photo_uuid) return folder;
  }
  return std::nullopt;
}

std::string SessionLog::log_path() const { return join(folder_, "log.jsonl"); }

// Writes the session record with version 1 and a fresh random id; latest_for and session_id look
// for this record as the first in the log, so it must come before any other append.
Result<void, IoError> SessionLog::start(std::string model, std::optional<std::string> effort,
                                        const photo::PhotoInfo& photo) {
  Entry::Session s;
  s.version = 1;
  s.id = velmo::uuid::new_v4();
  s.started = util::iso(clock_->unix_seconds());
  s.model = std::move(model);
  s.effort = std::move(effort);
  s.photo = photo;
  return append(Entry{std::move(s)});
}

// Opens the log for each record; the line is built before opening so the file is touched only for
// a record that serialises.
Result<void, IoError> SessionLog::append(Entry entry) {
  std::string line = entry.to_json();
  int fd = ::open(log_path().c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return Err(IoError::os(errno));
  auto fail = [fd](int err) {
    ::close(fd);
    return Result<void, IoError>(Err(IoError::os(err)));
  };
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(errno);
  auto size = static_cast<std::uint64_t>(st.st_size);

  // Make the file whole first: cut what a torn write left after the last line feed, and end a
  // readable last line that has none.
  if (size > whole_) {
    std::string torn;
    if (int err = pread_all(fd, torn, size - whole_, static_cast<off_t>(whole_))) return fail(err);
    const auto last = torn.rfind('\n');
    // Complete lines after whole_ are kept and only the tail past the last line feed is cut: with
    // whole_ 100 and a size of 130, a line feed at offset 19 of the extra bytes cuts at 120, and
    // none cuts at 100.
    const std::uint64_t cut = whole_ + (last == std::string::npos ? 0 : last + 1);
    if (cut < size) {
      if (::ftruncate(fd, static_cast<off_t>(cut)) != 0) return fail(errno);
      size = cut;
    }
  }
  std::string out;
  out.reserve(line.size() + 2);
  // When the kept last line lacks its line feed, one is written first so the new record starts on
  // its own line.
  if (size > 0) {
    std::string last;
    if (int err = pread_all(fd, last, 1, static_cast<off_t>(size - 1))) return fail(err);
    if (last[0] != '\n') out += '\n';
  }
  out += line;
  out += '\n';
  // On a failed write errno is read before fail closes the file, so the error reported is the
  // write's.
  if (!velmo::files::write_all(fd, out)) return fail(errno);
  ::close(fd);
  // whole_ and entries_ move forward only after a successful write, so a failed append leaves both
  // as they were.
  whole_ = size + out.size();
  entries_.push_back(std::move(entry));
  return {};
}

Result<ContentBlock, IoError> SessionLog::add_image(std::string jpeg, std::uint32_t width,
                                                    std::uint32_t height, std::string_view note) {
  char name[48];
  // Numbers are zero-padded to at least four digits, so 7 gives "images/0007.jpg" and 12345 gives
  // "images/12345.jpg".
  std::snprintf(name, sizeof name, "images/%04llu.jpg", static_cast<unsigned long long>(next_image_));
  // The counter moves on before the write, so a failed write does not hand the same number to the
  // next image.
  ++next_image_;
  int fd = ::open(join(folder_, name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Err(IoError::os(errno));
  if (!velmo::files::write_all(fd, jpeg)) {
    int err = errno;
    ::close(fd);
    return Err(IoError::os(err));
  }
  if (::close(fd) != 0) return Err(IoError::os(errno));
  // Images added in this session are kept in memory by name, so image() returns them without
  // reading the disk.
  image_cache_.insert_or_assign(name, std::move(jpeg));
  // The reference holds the folder-relative name, which image() accepts back.
  return image_ref(name, width, height, note);
}

std::optional<std::string> SessionLog::image(std::string_view name) const {
  // Names in the cache are served first, before any check of the name.
  if (auto it = image_cache_.find(name); it != image_cache_.end()) return it->second;
  // Other names are read from the session folder only when relative and free of "..", so reads
  // stay under the folder.
  if (name.empty() || name.front() == '/' || name.find("..") != std::string_view::npos)
    return std::nullopt;
  // Files larger than 512 MiB (512 << 20 bytes), or that cannot be read, give nothing.
  auto bytes = velmo::files::read(join(folder_, name), std::size_t(512) << 20);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<std::string> SessionLog::session_id() const {
  if (!entries_.empty()) {
    // The id comes from the session record only when that record is first in the log and carries
    // one.
    if (const auto* s = entries_.front().get<Entry::Session>(); s && s->id) return s->id;
  }
  // Otherwise the folder's last path part is the id: "data/sessions/abc-7/" gives "abc-7" once
  // trailing slashes are stripped.
  std::string_view path = folder_;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  // The name is converted lossily, so bytes that are not UTF-8 do not fail the lookup.
  return velmo::text::from_utf8_lossy(name);
}

}  // namespace velmo_core::agent::log
