// The recorded answer streams of testing/recordings, for tests and benchmarks, found in the source
// tree (testing/source_root.h).
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "testing/source_root.h"

namespace anthropic::testing {

inline std::string recording_path(const std::string& name) {
  return velmo::testing::source_root() + "/testing/recordings/" + name;
}

// The whole file; empty when it cannot be read.
inline std::string read_recording(const std::string& name) {
  std::ifstream in(recording_path(name), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace anthropic::testing
