#include "anthropic/sse.h"

#include <cstring>

#include "base/text.h"

namespace anthropic::sse {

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
  if (!velmo::text::is_valid_utf8(raw)) {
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
