// The event-stream parser: however the body is cut into chunks, the same events come out; their
// texts are valid UTF-8; and the events written back in the stream's form read back the same.
#include <cstdint>
#include <string>
#include <vector>

#include "anthropic/sse.h"
#include "base/text.h"
#include "fuzz/fuzz.h"

namespace velmo::fuzz {

namespace {

using anthropic::sse::SseEvent;
using anthropic::sse::SseParser;

std::vector<SseEvent> whole(std::string_view data) {
  SseParser parser;
  auto events = parser.push(data);
  check(events.has_value(), "a body far below the line limit parses");
  return std::move(*events);
}

// Pushes the body in chunks whose lengths follow a small generator seeded by the body itself.
std::vector<SseEvent> chunked(std::string_view data, std::uint32_t seed, std::size_t most) {
  SseParser parser;
  std::vector<SseEvent> out;
  std::size_t pos = 0;
  while (pos < data.size()) {
    seed = seed * 1664525u + 1013904223u;
    std::size_t n = 1 + (seed >> 16) % most;
    if (n > data.size() - pos) n = data.size() - pos;
    check(parser.push(data.substr(pos, n), out).has_value(), "a chunk far below the line limit parses");
    pos += n;
  }
  // An empty chunk changes nothing.
  check(parser.push(std::string_view(), out).has_value(), "an empty chunk parses");
  return out;
}

std::string describe(const std::vector<SseEvent>& events) {
  std::string s;
  for (const auto& e : events) s += (e.event ? "[" + *e.event + "] " : "[] ") + e.data + "\n";
  return s;
}

// The stream's form of the events: the name, the data line by line, a blank line.
std::string write(const std::vector<SseEvent>& events) {
  std::string out;
  for (const auto& e : events) {
    if (e.event) out += "event: " + *e.event + "\n";
    std::size_t start = 0;
    for (;;) {
      std::size_t nl = e.data.find('\n', start);
      out += "data: " + e.data.substr(start, nl == std::string::npos ? std::string::npos : nl - start) + "\n";
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    out += "\n";
  }
  return out;
}

}  // namespace

void one(std::string_view data) {
  auto events = whole(data);
  std::uint32_t seed = 0;
  for (unsigned char c : data.substr(0, 16)) seed = seed * 31 + c;
  check(chunked(data, seed, 1) == events, "byte by byte gives the same events", describe(events));
  check(chunked(data, seed, 7) == events, "small chunks give the same events", describe(events));
  check(chunked(data, seed, 300) == events, "larger chunks give the same events", describe(events));

  bool carriage_return = false;
  for (const auto& e : events) {
    check(text::is_valid_utf8(e.data), "event data is valid UTF-8", e.data);
    check(!e.event || text::is_valid_utf8(*e.event), "event names are valid UTF-8");
    check(!e.event || e.event->find('\n') == std::string::npos, "event names are one line");
    // A carriage return at the end of a written line would be read as part of its end.
    if (e.data.find('\r') != std::string::npos || (e.event && e.event->find('\r') != std::string::npos))
      carriage_return = true;
  }
  if (!carriage_return) {
    std::string written = write(events);
    check(whole(written) == events, "written events read back the same", written);
  }
}

}  // namespace velmo::fuzz
