// The program's own version ("X.Y.Z"), set once as the project's version in CMakeLists.txt.
#pragma once

namespace velmo {

inline constexpr const char* kVersion = VELMO_VERSION;

}  // namespace velmo
