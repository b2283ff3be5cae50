// A temporary folder made by a test and removed with everything in it when the test ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace velmo::testing {

class TempDir {
 public:
  explicit TempDir(const std::string& stem = "velmo-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Keeps TMPDIR as it was, whichever way the test ends (tests point it at a fake plug-in's render
// folder, since renders are taken from the temporary folder only).
class TmpdirGuard {
 public:
  TmpdirGuard() {
    if (const char* v = std::getenv("TMPDIR")) old_ = v;
  }
  ~TmpdirGuard() {
    if (old_)
      ::setenv("TMPDIR", old_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }
  TmpdirGuard(const TmpdirGuard&) = delete;
  TmpdirGuard& operator=(const TmpdirGuard&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace velmo::testing
