// JSON in one place: the strict reader, compact and pretty writers, strict equality, and a small
// writer for records whose members have a fixed order.
//
// Values as read are nlohmann::json: objects sorted by key in byte order, numbers kept as
// unsigned, signed or double. Never call nlohmann's dump() directly: it throws on invalid UTF-8;
// dump() below replaces such bytes instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"

namespace velmo::json {

using Json = nlohmann::json;

// How a key given twice in one object is read.
enum class Repeated {
  Refuse,    // the text is refused
  LastWins,  // the last value given counts, as in any JSON value reader
};

// The deepest nesting of arrays and objects that the reader accepts. Nothing that works on a value
// read (copy, compare, dump, the records' readers) need recurse deeper.
inline constexpr int max_depth = 128;

// Reads one JSON value (surrounding white space allowed, nothing else after it). Nesting deeper
// than max_depth fails with "recursion limit exceeded ...". Never throws; the error is a readable
// sentence.
Result<Json, std::string> parse(std::string_view text, Repeated repeated);

// The keys of one record that may be given only once; any other key of its object may repeat
// (the last one wins). A key that names a nested record points at that record's keys.
struct Record {
  struct Key {
    std::string_view name;
    const Record* record = nullptr;  // the record that this member holds, if any
  };
  std::vector<Key> keys;
};

// Reads a record's text: as parse(text, Repeated::LastWins), except that a known key of the
// record, or of a record nested under one of its known keys, given twice is refused.
Result<Json, std::string> parse(std::string_view text, const Record& record);

// Compact form: no spaces, members in the value's (key) order, invalid UTF-8 replaced.
std::string dump(const Json& value);
// Two-space indented form: "key": value, one member or element per line, empty {} and [].
std::string dump_pretty(const Json& value);
// Re-indents compact JSON text (as made by dump() or Writer) into the two-space form.
std::string pretty(std::string_view compact);

// Equality where numbers are equal only in the same form: integers (signed or unsigned) by
// value, doubles by value, but an integer never equals a double (1 differs from 1.0).
bool strict_equal(const Json& a, const Json& b);

// What a value is, for error messages: "a string", "an integer", "a number", "a boolean",
// "null", "an array", "an object".
std::string kind_name(const Json& value);

// Writes JSON text member by member, in the order given. Compact form.
class Writer {
 public:
  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view k);
  Writer& string(std::string_view s);
  Writer& boolean(bool b);
  Writer& null();
  Writer& number(std::int64_t n);
  Writer& number(std::uint64_t n);
  Writer& number(int n) { return number(static_cast<std::int64_t>(n)); }
  Writer& number(unsigned n) { return number(static_cast<std::uint64_t>(n)); }
  Writer& number(double d);
  Writer& value(const Json& v);
  // Inserts text that is already JSON, as one value.
  Writer& raw(std::string_view json_text);

  // key(k) then the value, in one call.
  template <class V>
  Writer& member(std::string_view k, const V& v) {
    key(k);
    return put(v);
  }

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  Writer& put(std::string_view s) { return string(s); }
  Writer& put(const std::string& s) { return string(s); }
  Writer& put(const char* s) { return string(s); }
  Writer& put(bool b) { return boolean(b); }
  Writer& put(std::int64_t n) { return number(n); }
  Writer& put(std::uint64_t n) { return number(n); }
  Writer& put(int n) { return number(n); }
  Writer& put(unsigned n) { return number(n); }
  Writer& put(double d) { return number(d); }
  Writer& put(const Json& v) { return value(v); }
  void before_value();

  std::string out_;
  std::vector<bool> first_;  // per open container: no element written yet
  bool after_key_ = false;
};

// Appends s as a JSON string literal (quotes included) to out; invalid UTF-8 becomes U+FFFD.
void append_quoted(std::string& out, std::string_view s);

// How an escaped UTF-16 surrogate ("\ud83d\ude00") is read.
enum class Surrogates {
  Join,    // a high one followed by a low one is one character; any other is a fault
  Refuse,  // every surrogate is a fault: the caller leaves such strings to another reader
};

// What is wrong with an escape in a string.
enum class EscapeFault {
  Cut,        // the text ends after the backslash
  Unknown,    // not one of \" \\ \/ \b \f \n \r \t \u
  ShortHex,   // fewer than four characters follow \u
  BadHex,     // a character after \u is not a hexadecimal digit
  LoneLow,    // a low surrogate without a high one before it
  LoneHigh,   // a high surrogate without a low one after it
  Surrogate,  // a surrogate, where they are refused
};

// Reads the escape at p, just past its backslash: appends the character it stands for to out
// (UTF-8) and moves p past it. On a fault, p is where it lies: at the unknown letter, at the faulty
// hex digit (just past \u when fewer than four follow), or just past a lone surrogate's digits.
std::optional<EscapeFault> read_escape(const char*& p, const char* end, std::string& out, Surrogates surrogates);

}  // namespace velmo::json
