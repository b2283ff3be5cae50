#include "anthropic/sse.h"

#include <cstring>

#include "base/text.h"

namespace anthropic::sse {
namespace {

// Strict UTF-8 validation (no overlong forms, surrogates or code points past U+10FFFF) that
// skips ASCII eight bytes at a time: most lines are ASCII or nearly so.
bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p != end) {
    if (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if (!(w & 0x8080808080808080ULL)) {
        p += 8;
        continue;
      }
    }
    unsigned c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int need;
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (end - p <= need) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (int k = 2; k <= need; ++k)
      if ((p[k] & 0xC0) != 0x80) return false;
    p += need + 1;
  }
  return true;
}

}  // namespace

std::vector<SseEvent> SseParser::push(std::string_view chunk) {
  std::vector<SseEvent> out;
  push(chunk, out);
  return out;
}

void SseParser::push(std::string_view chunk, std::vector<SseEvent>& out) {
  if (chunk.empty()) return;
  std::string_view input = chunk;
  std::size_t pos = 0;
  // Complete the line held over from earlier chunks first.
  if (!buffer_.empty()) {
    const void* nl = std::memchr(chunk.data(), '\n', chunk.size());
    if (!nl) {
      buffer_.append(chunk);
      return;
    }
    std::size_t end = static_cast<const char*>(nl) - chunk.data();
    buffer_.append(chunk.data(), end);
    std::string held = std::move(buffer_);
    buffer_.clear();
    line(held, out);
    pos = end + 1;
  }
  // Then every whole line of the chunk, straight from it.
  while (pos < input.size()) {
    const void* nl = std::memchr(input.data() + pos, '\n', input.size() - pos);
    if (!nl) break;
    std::size_t end = static_cast<const char*>(nl) - input.data();
    line(input.substr(pos, end - pos), out);
    pos = end + 1;
  }
  // Keep the incomplete last line.
  if (pos < input.size()) buffer_.assign(input.data() + pos, input.size() - pos);
}

void SseParser::line(std::string_view raw, std::vector<SseEvent>& out) {
  if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  std::string repaired;
  if (!valid_utf8(raw)) {
    repaired = velmo::text::from_utf8_lossy(raw);
    raw = repaired;
  }
  if (raw.empty()) {
    std::optional<std::string> name = std::move(event_);
    std::optional<std::string> data = std::move(data_);
    event_.reset();
    data_.reset();
    if (data) out.push_back(SseEvent{std::move(name), std::move(*data)});
    return;
  }
  if (raw.front() == ':') return;  // a comment
  std::string_view field = raw;
  std::string_view value;
  if (auto colon = raw.find(':'); colon != std::string_view::npos) {
    field = raw.substr(0, colon);
    value = raw.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  if (field == "data") {
    if (!data_) {
      data_.emplace(value);
    } else {
      data_->push_back('\n');
      data_->append(value);
    }
  } else if (field == "event") {
    event_.emplace(value);
  }
  // Every other field ("id", "retry", unknown names) is dropped.
}

}  // namespace anthropic::sse
