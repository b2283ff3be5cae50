#include "anthropic/sse.h"

#include <cstring>

#include "base/text.h"

namespace anthropic::sse {

namespace {

const char* const too_long = "a line of the event stream is longer than 16 MiB";

}  // namespace

velmo::Result<void, std::string> SseParser::fail() {
  broken_ = true;
  std::string().swap(buffer_);
  event_.reset();
  data_.reset();
  return velmo::Err(std::string(too_long));
}

velmo::Result<std::vector<SseEvent>, std::string> SseParser::push(std::string_view chunk) {
  std::vector<SseEvent> out;
  if (auto pushed = push(chunk, out); !pushed) return velmo::Err(std::move(pushed).error());
  return out;
}

velmo::Result<void, std::string> SseParser::push(std::string_view chunk,
                                                 std::vector<SseEvent>& out) {
  if (broken_) return velmo::Err(std::string(too_long));
  // An empty chunk completes nothing (and may have no storage at all for memchr to look at).
  if (chunk.empty()) return {};
  std::size_t pos = 0;
  // A line held from earlier chunks is completed from the front of this one.
  if (!buffer_.empty()) {
    const void* nl = std::memchr(chunk.data(), '\n', chunk.size());
    std::size_t take = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - chunk.data())
                          : chunk.size();
    if (buffer_.size() + take > max_line) return fail();
    buffer_.append(chunk.data(), take);
    if (!nl) return {};
    line(buffer_, out);
    buffer_.clear();  // keeps its capacity for the next held line
    pos = take + 1;
  }
  // Then every whole line of the chunk, read where it stands.
  while (pos < chunk.size()) {
    const void* nl = std::memchr(chunk.data() + pos, '\n', chunk.size() - pos);
    if (!nl) break;
    std::size_t end = static_cast<std::size_t>(static_cast<const char*>(nl) - chunk.data());
    if (end - pos > max_line) return fail();
    line(chunk.substr(pos, end - pos), out);
    pos = end + 1;
  }
  // The incomplete rest goes to the front of the (now empty) buffer.
  if (chunk.size() - pos > max_line) return fail();
  buffer_.append(chunk.data() + pos, chunk.size() - pos);
  return {};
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
