// A file writer that fails the writes a test names, for the code that must stay whole when a
// write fails (tests run as root, so permissions cannot make one fail).
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "base/files.h"

namespace velmo::testing {

// Writes files as the system writer does, except those whose numbers (from 1, in the order
// asked for) it is told to fail: they fail as a full disk would, and nothing is written.
class FailingWriter : public velmo::files::Writer {
 public:
  explicit FailingWriter(std::set<int> failing) : failing_(std::move(failing)) {}

  velmo::Result<void, std::string> write(const std::string& path, std::string_view content) override {
    if (failing_.count(++count_)) return velmo::Err("cannot create " + path + ": No space left on device");
    return velmo::files::write_atomic(path, content);
  }
  // How many writes were asked for.
  int count() const { return count_; }

 private:
  std::set<int> failing_;
  int count_ = 0;
};

}  // namespace velmo::testing
