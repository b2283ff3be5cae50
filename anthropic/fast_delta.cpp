/*
 * Reads one content_block_delta event straight from its bytes, so the general JSON reader is
 * needed only for the rest of the stream. FastDelta is a cursor over the data with small matchers
 * (literal, eat, ws, number, raw_string, string) that move it forward. read_compact matches the
 * service's exact byte layout, and read accepts any member order and white space. read_fast_delta
 * tries them in that order on separate cursors; whenever a match fails it returns nothing, leaving
 * the general reader to decide. is_ascii is a separate helper that uses the same
 * eight-bytes-at-once scan.
 */
#include "anthropic/fast_delta.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "base/json.h"

namespace anthropic::stream {

namespace {

// p_ only moves toward end_; a failed matcher may leave it partway, so a cursor that has failed is
// never read again.
class FastDelta {
 public:
  explicit FastDelta(std::string_view s) : p_(s.data()), end_(s.data() + s.size()) {}

  // The compact layout in which the service writes these events, matched piece by piece.
  std::optional<StreamEvent> read_compact() {
    static constexpr std::string_view head = R"({"type":"content_block_delta","index":)";
    static constexpr std::string_view middle = R"(,"delta":{"type":")";
    struct Layout {
      std::string_view tail;  // the rest of the delta's type and its member's key
      int kind;
    };
    // Each kind number selects the Delta alternative in the switch below; 3 falls to its default.
    static constexpr Layout layouts[] = {
        {R"(text_delta","text":)", 0},
        {R"(input_json_delta","partial_json":)", 1},
        {R"(thinking_delta","thinking":)", 2},
        {R"(signature_delta","signature":)", 3},
    };
    std::uint64_t index = 0;
    // E.g. {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi"}}
    // matches head, index 0, middle, the first tail, "Hi", then "}}" at the very end.
    if (!literal(head) || !number(index) || !literal(middle)) return std::nullopt;
    const Layout* layout = nullptr;
    for (const auto& l : layouts) {
      if (literal(l.tail)) {
        layout = &l;
        break;
      }
    }
    std::string value;
    // Any trailing byte, even white space, refuses the compact form and leaves the data to read().
    if (!layout || !string(value) || !literal("}}") || p_ != end_) return std::nullopt;
    Delta delta;
    switch (layout->kind) {
      case 0: delta.value.emplace<Delta::Text>(Delta::Text{std::move(value)}); break;
      case 1: delta.value.emplace<Delta::InputJson>(Delta::InputJson{std::move(value)}); break;
      case 2: delta.value.emplace<Delta::Thinking>(Delta::Thinking{std::move(value)}); break;
      default: delta.value.emplace<Delta::Signature>(Delta::Signature{std::move(value)}); break;
    }
    return StreamEvent{StreamEvent::ContentBlockDelta{index, std::move(delta)}};
  }

  // Any layout: members in any order, white space anywhere.
  std::optional<StreamEvent> read() {
    std::uint64_t index = 0;
    std::optional<Delta> delta;
    bool have_type = false, have_index = false;
    std::string_view key, text;
    ws();
    if (!eat('{')) return std::nullopt;
    // Exactly three members: the flags refuse a repeated or unknown key, so three passes set type,
    // index and delta, which makes *delta valid below. A fourth member fails at '}', and a missing
    // one fails at ','.
    for (int n = 0; n < 3; ++n) {
      ws();
      if (!raw_string(key)) return std::nullopt;
      ws();
      if (!eat(':')) return std::nullopt;
      ws();
      if (key == "type" && !have_type) {
        if (!raw_string(text) || text != "content_block_delta") return std::nullopt;
        have_type = true;
      } else if (key == "index" && !have_index) {
        if (!number(index)) return std::nullopt;
        have_index = true;
      } else if (key == "delta" && !delta) {
        delta = read_delta();
        if (!delta) return std::nullopt;
      } else {
        return std::nullopt;
      }
      ws();
      if (n < 2 && !eat(',')) return std::nullopt;
    }
    if (!eat('}')) return std::nullopt;
    ws();
    if (p_ != end_) return std::nullopt;
    return StreamEvent{StreamEvent::ContentBlockDelta{index, std::move(*delta)}};
  }

 private:
  // Exactly two members, "type" and one other key with a string value; whether key and type belong
  // together is checked only at the end, so "text_delta" with "thinking" gives nothing.
  std::optional<Delta> read_delta() {
    std::string_view key, type, member;
    std::string value;
    bool have_type = false, have_member = false;
    if (!eat('{')) return std::nullopt;
    for (int n = 0; n < 2; ++n) {
      ws();
      if (!raw_string(key)) return std::nullopt;
      ws();
      if (!eat(':')) return std::nullopt;
      ws();
      if (key == "type" && !have_type) {
        if (!raw_string(type)) return std::nullopt;
        have_type = true;
      } else if (!have_member && key != "type") {
        member = key;
        if (!string(value)) return std::nullopt;
        have_member = true;
      } else {
        return std::nullopt;
      }
      ws();
      if (n == 0 && !eat(',')) return std::nullopt;
    }
    if (!eat('}')) return std::nullopt;
    if (type == "text_delta" && member == "text") return Delta{Delta::Text{std::move(value)}};
    if (type == "input_json_delta" && member == "partial_json")
      return Delta{Delta::InputJson{std::move(value)}};
    if (type == "thinking_delta" && member == "thinking")
      return Delta{Delta::Thinking{std::move(value)}};
    if (type == "signature_delta" && member == "signature")
      return Delta{Delta::Signature{std::move(value)}};
    return std::nullopt;
  }

  bool literal(std::string_view text) {
    if (static_cast<std::size_t>(end_ - p_) < text.size() ||
        std::memcmp(p_, text.data(), text.size()) != 0)
      return false;
    p_ += text.size();
    return true;
  }
  void ws() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool eat(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  // At most 19 digits, so v cannot overflow (19 nines are below 2^64); 20-digit values such as
  // 18446744073709551615 are refused and left to the general reader. "007" is refused, a sign
  // gives zero digits, and a fraction or exponent also refuses the number.
  bool number(std::uint64_t& out) {
    const char* start = p_;
    std::uint64_t v = 0;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') v = v * 10 + static_cast<unsigned>(*p_++ - '0');
    std::size_t digits = static_cast<std::size_t>(p_ - start);
    if (digits == 0 || digits > 19 || (digits > 1 && *start == '0')) return false;
    if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
    out = v;
    return true;
  }
  // Moves p_ to the first '"', '\\' or control character, eight bytes at a time.
  void plain_run() {
    // Each test (x - ones*n) & ~x sets a high bit in a byte that is zero, or below 0x20 in the
    // third term. A set bit in hit means this word may hold a stop byte, and the byte loop below
    // finds exactly where it is.
    constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    while (end_ - p_ >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p_, 8);
      std::uint64_t q = w ^ (ones * '"'), b = w ^ (ones * '\\');
      std::uint64_t hit = ((q - ones) & ~q) | ((b - ones) & ~b) | ((w - ones * 0x20) & ~w);
      if (hit & highs) break;
      p_ += 8;
    }
    while (p_ != end_) {
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"' || c == '\\' || c < 0x20) return;
      ++p_;
    }
  }
  // A string without escapes, as it stands in the text.
  bool raw_string(std::string_view& out) {
    if (!eat('"')) return false;
    const char* start = p_;
    plain_run();
    if (p_ == end_ || *p_ != '"') return false;
    out = std::string_view(start, static_cast<std::size_t>(p_ - start));
    ++p_;
    return true;
  }
  // Bytes of 0x80 and above pass through unchanged because the data is known to be valid UTF-8;
  // escapes are decoded into out.
  bool string(std::string& out) {
    out.clear();
    if (!eat('"')) return false;
    for (;;) {
      const char* run = p_;
      plain_run();
      out.append(run, static_cast<std::size_t>(p_ - run));
      if (p_ == end_) return false;
      char c = *p_++;
      if (c == '"') return true;
      if (c != '\\') return false;  // a control character
      // Surrogates are left to the general reader.
      if (velmo::json::read_escape(p_, end_, out, velmo::json::Surrogates::Refuse)) return false;
    }
  }

  const char* p_;
  const char* end_;
};

}  // namespace

// read() gets a new cursor because a failed read_compact may have moved p_.
std::optional<StreamEvent> read_fast_delta(std::string_view data) {
  // The compact layout in which the service writes these events first, then any layout.
  if (auto fast = FastDelta(data).read_compact()) return fast;
  return FastDelta(data).read();
}

// Tests eight bytes per step against the high bit of each byte, then the remaining bytes one by
// one.
bool is_ascii(std::string_view s) {
  const char* p = s.data();
  std::size_t n = s.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if (w & 0x8080808080808080ULL) return false;
  }
  for (; n; --n)
    if (static_cast<unsigned char>(*p++) & 0x80) return false;
  return true;
}


}  // namespace anthropic::stream
