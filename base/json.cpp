/*
 * Parses, checks and writes JSON on top of nlohmann::json. read drives nlohmann's parser with a
 * callback that keeps a stack of Level entries, one per open array or object, and throws to refuse
 * nesting past max_depth and repeated keys; the exceptions are then turned into message strings.
 * pretty re-indents compact text, strict_equal compares values without crossing types,
 * append_quoted and Writer build JSON text by hand, and read_escape decodes one backslash escape.
 */
#include "base/json.h"

#include <cstdio>
#include <set>

#include <nlohmann/json.hpp>

#include "base/numbers.h"
#include "base/text.h"

namespace velmo::json {
namespace {

// Thrown from the parse callback to stop the parse at a repeated key, carrying the key for the
// message.
struct DuplicateKey {
  std::string key;
};

// Thrown on nesting too deep; too_deep() then finds the place by scanning the text again.
struct TooDeep {};

// The message for nesting deeper than max_depth, with the place of the bracket that opens the
// level too many. The text up to it was well-formed, so brackets in strings are all that need
// skipping.
std::string too_deep(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so an escaped quote does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '\n') {
      ++line;
      line_start = i + 1;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth)
        return "recursion limit exceeded: deeper than " + std::to_string(max_depth) +
               " levels at line " + std::to_string(line) + ", column " +
               std::to_string(i - line_start + 1);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return "recursion limit exceeded: deeper than " + std::to_string(max_depth) + " levels";
}

// The message for a NUL byte after the value, with its place.
std::string after_value(std::string_view text, std::size_t nul) {
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < nul; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return "syntax error: a NUL byte after the value at line " + std::to_string(line) + ", column " +
         std::to_string(nul - line_start + 1);
}

// What the reader keeps per open array or object.
struct Level {
  const Record* record = nullptr;       // the record this object is, if any
  const Record* next_record = nullptr;  // the record held by the member being read, if any
  std::set<std::string> seen;           // keys that may not come again and have come
};

Result<Json, std::string> read(std::string_view text, Repeated repeated, const Record* record) {
  std::vector<Level> levels;
  // nlohmann calls this for each parse event; returning true keeps every value, and the checks act
  // only by throwing, which ends the parse at once.
  auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) -> bool {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start: {
        if (depth >= max_depth) throw TooDeep{};
        Level level;
        // An object takes the record that its member key named in the parent (the top level takes
        // record); an array takes none, so objects inside arrays are checked only under
        // Repeated::Refuse.
        if (event == Json::parse_event_t::object_start)
          level.record = levels.empty() ? record : levels.back().next_record;
        // The pending record is used up by this value even when it is an array, so a record
        // reaches only an object that is directly the key's value.
        if (!levels.empty()) levels.back().next_record = nullptr;
        levels.push_back(std::move(level));
        break;
      }
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!levels.empty()) levels.pop_back();
        break;
      case Json::parse_event_t::key: {
        if (levels.empty()) break;
        Level& level = levels.back();
        const auto& k = parsed.get_ref<const std::string&>();
        level.next_record = nullptr;
        // A key must be unique when every key is refused on repeat or when the object's Record
        // lists it, and a listed key passes its nested record on. Under a Record listing "id",
        // {"x":1,"x":2} passes while {"id":1,"id":2} throws DuplicateKey.
        bool once = repeated == Repeated::Refuse;
        if (level.record) {
          for (const auto& known : level.record->keys) {
            if (known.name == k) {
              once = true;
              level.next_record = known.record;
              break;
            }
          }
        }
        if (once && !level.seen.insert(k).second) throw DuplicateKey{k};
        break;
      }
      default:
        break;
    }
    return true;
  };
  try {
    Json value = Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true,
                             /*ignore_comments=*/false);
    // nlohmann takes a NUL byte for the end of the input, so text after one was never read. A
    // value read can hold no raw NUL, so any NUL lies after it.
    if (auto nul = text.find('\0'); nul != std::string_view::npos) return Err(after_value(text, nul));
    return value;
  } catch (const TooDeep&) {
    return Err(too_deep(text));
  } catch (const DuplicateKey& d) {
    std::string key;
    append_quoted(key, d.key);
    return Err("duplicate key " + key);
  } catch (const Json::exception& e) {
    std::string what = e.what();
    // nlohmann prefixes "[json.exception.parse_error.101] "; the rest is the sentence.
    if (auto pos = what.find("] "); pos != std::string::npos) what = what.substr(pos + 2);
    return Err(what);
  } catch (const std::exception& e) {
    return Err(std::string(e.what()));
  }
}

}  // namespace

Result<Json, std::string> parse(std::string_view text, Repeated repeated) {
  return read(text, repeated, nullptr);
}

// With a Record, keys outside it may repeat; only the listed ones are refused.
Result<Json, std::string> parse(std::string_view text, const Record& record) {
  return read(text, Repeated::LastWins, &record);
}

std::string dump(const Json& value) {
  // Compact output (indent -1); invalid UTF-8 in a string is replaced rather than thrown on.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_pretty(const Json& value) { return pretty(dump(value)); }

// Reformats JSON text without parsing it: whitespace outside strings is dropped, each opening
// bracket and comma starts a line indented two spaces per level, and a colon gets one space.
// {"a":[1,2],"b":{}} gives seven lines, with "b": {} on one line.
std::string pretty(std::string_view in) {
  std::string out;
  out.reserve(in.size() + in.size() / 2);
  int depth = 0;
  bool in_string = false;
  auto newline = [&](int d) {
    out += '\n';
    out.append(static_cast<std::size_t>(d) * 2, ' ');
  };
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (in_string) {
      out += c;
      if (c == '\\' && i + 1 < in.size()) {
        out += in[++i];
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        out += c;
        break;
      case '{':
      case '[': {
        char close = c == '{' ? '}' : ']';
        // An empty container stays on one line only when its closing bracket follows at once, as
        // dump writes it.
        if (i + 1 < in.size() && in[i + 1] == close) {
          out += c;
          out += close;
          ++i;
        } else {
          out += c;
          newline(++depth);
        }
        break;
      }
      case '}':
      case ']':
        newline(--depth);
        out += c;
        break;
      case ',':
        out += c;
        newline(depth);
        break;
      case ':':
        out += ": ";
        break;
      case ' ':
      case '\n':
      case '\r':
      case '\t':
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Values of different types never match here, so 1 and 1.0 differ; only signed and unsigned
// integers are compared across types, and arrays and objects are compared member by member in
// iteration order.
bool strict_equal(const Json& a, const Json& b) {
  auto integer = [](const Json& v) { return v.is_number_integer(); };
  if (integer(a) && integer(b)) {
    if (a.is_number_unsigned() == b.is_number_unsigned()) return a == b;
    // One signed, one unsigned: equal only when the signed one is not negative.
    const Json& s = a.is_number_unsigned() ? b : a;
    const Json& u = a.is_number_unsigned() ? a : b;
    auto sv = s.get<std::int64_t>();
    // The sign check keeps -1 from matching 18446744073709551615, which the cast alone would make
    // equal.
    return sv >= 0 && static_cast<std::uint64_t>(sv) == u.get<std::uint64_t>();
  }
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!strict_equal(a[i], b[i])) return false;
      return true;
    }
    case Json::value_t::object: {
      if (a.size() != b.size()) return false;
      auto ia = a.begin();
      auto ib = b.begin();
      for (; ia != a.end(); ++ia, ++ib)
        if (ia.key() != ib.key() || !strict_equal(ia.value(), ib.value())) return false;
      return true;
    }
    default:
      return a == b;
  }
}

std::string kind_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "an integer";
    case Json::value_t::number_float: return "a number";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    default: return "a value";
  }
}

void append_quoted(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string clean;
  // Invalid UTF-8 is first repaired with from_utf8_lossy.
  if (!text::is_valid_utf8(s)) {
    clean = text::from_utf8_lossy(s);
    s = clean;
  }
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// first_ holds one flag per open container, true until its first element; a value right after
// key() takes no comma, because the key placed it. begin_object, key "a", a number 1 and key "b"
// write {"a":1,"b": so far.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

Writer& Writer::begin_object() {
  before_value();
  out_ += '{';
  first_.push_back(true);
  return *this;
}

Writer& Writer::end_object() {
  // Closes the level that begin_object opened; begins and ends must pair for first_ to match the
  // text.
  out_ += '}';
  first_.pop_back();
  return *this;
}

Writer& Writer::begin_array() {
  before_value();
  out_ += '[';
  first_.push_back(true);
  return *this;
}

Writer& Writer::end_array() {
  out_ += ']';
  first_.pop_back();
  return *this;
}

Writer& Writer::key(std::string_view k) {
  before_value();
  append_quoted(out_, k);
  out_ += ':';
  after_key_ = true;
  return *this;
}

Writer& Writer::string(std::string_view s) {
  before_value();
  append_quoted(out_, s);
  return *this;
}

Writer& Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
  return *this;
}

Writer& Writer::null() {
  before_value();
  out_ += "null";
  return *this;
}

Writer& Writer::number(std::int64_t n) {
  before_value();
  out_ += std::to_string(n);
  return *this;
}

Writer& Writer::number(std::uint64_t n) {
  before_value();
  out_ += std::to_string(n);
  return *this;
}

Writer& Writer::number(double d) { return value(Json(d)); }

Writer& Writer::value(const Json& v) {
  before_value();
  out_ += dump(v);
  return *this;
}

// The text is copied unchecked and counts as one value for the commas.
Writer& Writer::raw(std::string_view json_text) {
  before_value();
  out_ += json_text;
  return *this;
}

namespace {

// Four hexadecimal digits at p, moved past them; on a fault p is at the faulty one.
std::optional<EscapeFault> read_hex4(const char*& p, const char* end, std::uint32_t& out) {
  // The length check comes first, so the loop reads no byte past end; ++p runs only after a good
  // digit, which leaves p on a bad one.
  if (end - p < 4) return EscapeFault::ShortHex;
  out = 0;
  for (int i = 0; i < 4; ++i, ++p) {
    const char c = *p;
    out <<= 4;
    if (c >= '0' && c <= '9') {
      out |= static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      out |= static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      out |= static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return EscapeFault::BadHex;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<EscapeFault> read_escape(const char*& p, const char* end, std::string& out, Surrogates surrogates) {
  if (p == end) return EscapeFault::Cut;
  switch (*p) {
    case '"': out += '"'; break;
    case '\\': out += '\\'; break;
    case '/': out += '/'; break;
    case 'b': out += '\b'; break;
    case 'f': out += '\f'; break;
    case 'n': out += '\n'; break;
    case 'r': out += '\r'; break;
    case 't': out += '\t'; break;
    case 'u': {
      ++p;
      std::uint32_t cp = 0;
      if (auto fault = read_hex4(p, end, cp)) return fault;
      if (cp >= 0xD800 && cp <= 0xDFFF) {
        if (surrogates == Surrogates::Refuse) return EscapeFault::Surrogate;
        if (cp >= 0xDC00) return EscapeFault::LoneLow;
        if (end - p < 2 || p[0] != '\\' || p[1] != 'u') return EscapeFault::LoneHigh;
        p += 2;
        std::uint32_t low = 0;
        if (auto fault = read_hex4(p, end, low)) return fault;
        if (low < 0xDC00 || low > 0xDFFF) return EscapeFault::LoneHigh;
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      }
      text::append_utf8(out, static_cast<char32_t>(cp));
      return std::nullopt;
    }
    default:
      return EscapeFault::Unknown;
  }
  ++p;
  return std::nullopt;
}

}  // namespace velmo::json
