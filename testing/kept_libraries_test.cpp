// The leak check of the test programs over a library that keeps a block and is unloaded before
// the program ends, as the windowing library unloads the GL driver.
#include <dlfcn.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace velmo::testing {
namespace {

TEST(KeptLibraries, ABlockThatAnUnloadedLibraryKeptIsNoLeak) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "this build has no leak check";
#else
  // The child is this program started again, with the leak check on whatever the caller asked.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* given = std::getenv("ASAN_OPTIONS");
  const std::optional<std::string> was = given ? std::optional<std::string>(given) : std::nullopt;
  ::setenv("ASAN_OPTIONS", (was ? *was + ":" : std::string()).append("detect_leaks=1").c_str(), 1);
  EXPECT_EXIT(
      {
        void* library = dlopen(KEEPING_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) std::_Exit(3);
        dlclose(library);
        std::exit(0);  // the leak check runs now, and ends the program otherwise on a leak
      },
      ::testing::ExitedWithCode(0), "");
  if (was) ::setenv("ASAN_OPTIONS", was->c_str(), 1);
  else ::unsetenv("ASAN_OPTIONS");
  GTEST_FLAG_SET(death_test_style, style);
#endif
}

}  // namespace
}  // namespace velmo::testing
