// A parser of server-sent events (the text/event-stream form): fed the body chunk by chunk, it
// returns the events that each chunk completes and keeps the incomplete rest.
//
// The subset an answer stream uses: lines ended by a line feed (one carriage return before it
// dropped), comment lines, the "event" and "data" fields, and a blank line closing an event.
// Every other field is read and dropped. There is no flush: an event never closed is never
// delivered. A line longer than max_line bytes breaks the stream.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace anthropic::sse {

struct SseEvent {
  std::optional<std::string> event;  // the name of the event's last "event" line
  std::string data;                  // the data lines joined with a line feed

  bool operator==(const SseEvent&) const = default;
};

// The longest line the parser holds; a longer one fails the stream.
inline constexpr std::size_t max_line = std::size_t(16) << 20;

class SseParser {
 public:
  // The events completed by this chunk (often none), in order; any bytes. Fails once a line is
  // longer than max_line, and from then on at every push.
  velmo::Result<std::vector<SseEvent>, std::string> push(std::string_view chunk);
  // The same, appending to out (the events before the failure, when it fails).
  velmo::Result<void, std::string> push(std::string_view chunk, std::vector<SseEvent>& out);

 private:
  void line(std::string_view text, std::vector<SseEvent>& out);
  velmo::Result<void, std::string> fail();

  // The one buffer of the stream: the incomplete line after the last line feed, at its front.
  // A push appends to it up to the chunk's first line feed, reads the chunk's other whole lines
  // where they stand (each byte is scanned once) and leaves the chunk's incomplete rest in it.
  // It keeps its capacity, so a chunk that ends mid-line allocates nothing.
  std::string buffer_;
  bool broken_ = false;
  std::optional<std::string> event_;
  std::optional<std::string> data_;
};

}  // namespace anthropic::sse
