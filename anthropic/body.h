// The body of an answer as a message stream reads it: the next chunk of bytes, the end, or a
// failure that the carrier of the bytes has already turned into an Error.
#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>

#include "anthropic/error.h"
#include "base/cancel.h"
#include "base/clock.h"
#include "base/result.h"

namespace anthropic::stream {

class Body {
 public:
  // On the system clock; none: no deadline.
  using Deadline = velmo::Deadline;

  struct Item {
    enum class Kind { Chunk, End, Failed, TimedOut };
    Kind kind = Kind::End;
    std::string chunk;                  // with Chunk
    std::optional<error::Error> error;  // with Failed
  };

  virtual ~Body() = default;
  // Waits for the next item until the deadline, unless the cancel handle is set first. TimedOut
  // and Cancelled consume nothing: the next call waits again.
  virtual velmo::Result<Item, velmo::Cancelled> next(Deadline deadline, const velmo::Cancel& cancel) = 0;
};

// A body held in memory, handed out in the given chunks; for tests and benchmarks.
class MemoryBody : public Body {
 public:
  MemoryBody() = default;
  explicit MemoryBody(std::deque<Item> items) : items_(std::move(items)) {}

  static Item chunk(std::string bytes) { return Item{Item::Kind::Chunk, std::move(bytes), {}}; }
  static Item failure(error::Error e) { return Item{Item::Kind::Failed, {}, std::move(e)}; }
  // An item that reports the deadline as passed (a stall), for idle time-out tests.
  static Item stall() { return Item{Item::Kind::TimedOut, {}, {}}; }

  void push(Item item) { items_.push_back(std::move(item)); }

  velmo::Result<Item, velmo::Cancelled> next(Deadline, const velmo::Cancel& cancel) override {
    if (cancel.is_cancelled()) return velmo::Err(velmo::Cancelled{});
    if (items_.empty()) return Item{};
    Item item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

 private:
  std::deque<Item> items_;
};

}  // namespace anthropic::stream
