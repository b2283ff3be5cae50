// The recorded answer streams of testing/recordings, for tests and benchmarks. They are found
// through the environment variable VELMO_SOURCE_DIR, else the source tree this was built from.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace anthropic::testing {

inline std::string recording_path(const std::string& name) {
  const char* dir = std::getenv("VELMO_SOURCE_DIR");
#ifdef VELMO_SOURCE_TREE
  std::string root = dir && *dir ? dir : VELMO_SOURCE_TREE;
#else
  std::string root = dir && *dir ? dir : ".";
#endif
  return root + "/testing/recordings/" + name;
}

// The whole file; empty when it cannot be read.
inline std::string read_recording(const std::string& name) {
  std::ifstream in(recording_path(name), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace anthropic::testing
