// A parser of server-sent events (the text/event-stream form): fed the body chunk by chunk, it
// returns the events that each chunk completes and keeps the incomplete rest.
//
// The subset an answer stream uses: lines ended by a line feed (one carriage return before it
// dropped), comment lines, the "event" and "data" fields, and a blank line closing an event.
// Every other field is read and dropped. There is no flush: an event never closed is never
// delivered.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace anthropic::sse {

struct SseEvent {
  std::optional<std::string> event;  // the name of the event's last "event" line
  std::string data;                  // the data lines joined with a line feed

  bool operator==(const SseEvent&) const = default;
};

class SseParser {
 public:
  // The events completed by this chunk (often none), in order. Any bytes; never fails.
  std::vector<SseEvent> push(std::string_view chunk);
  // The same, appending to out.
  void push(std::string_view chunk, std::vector<SseEvent>& out);

 private:
  void line(std::string_view text, std::vector<SseEvent>& out);

  std::string buffer_;  // bytes after the last line feed seen (an incomplete line)
  std::optional<std::string> event_;
  std::optional<std::string> data_;
};

}  // namespace anthropic::sse
