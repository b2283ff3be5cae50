// The source tree, for tests and benchmarks that read files committed beside them: the folder in
// VELMO_SOURCE_DIR (ctest sets it), else the tree the program was built from (VELMO_SOURCE_TREE,
// which its CMake file defines), else the working folder.
#pragma once

#include <cstdlib>
#include <string>

namespace velmo::testing {

inline std::string source_root() {
  const char* dir = std::getenv("VELMO_SOURCE_DIR");
  if (dir != nullptr && *dir != '\0') return dir;
#ifdef VELMO_SOURCE_TREE
  return VELMO_SOURCE_TREE;
#else
  return ".";
#endif
}

}  // namespace velmo::testing
