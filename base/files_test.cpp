#include "base/files.h"

#include <sys/stat.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace velmo {
namespace {

TEST(Files, AtomicWriteAppendAndRead) {
  testing::TempDir temp("velmo-files");
  const std::string& dir = temp.path();
  std::string path = dir + "/sub/a.json";
  ASSERT_TRUE(files::create_dirs(dir + "/sub").has_value());
  ASSERT_TRUE(files::write_atomic(path, "one", 0600).has_value());
  ASSERT_TRUE(files::write_atomic(path, "two", 0600).has_value());
  EXPECT_EQ(files::read(path).value(), "two");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(files::append_line(dir + "/log", "x").has_value());
  ASSERT_TRUE(files::append_line(dir + "/log", "y").has_value());
  EXPECT_EQ(files::read(dir + "/log").value(), "x\ny\n");
  EXPECT_FALSE(files::read(dir + "/sub").has_value());   // a folder
  EXPECT_FALSE(files::read(dir + "/log", 2).has_value());  // too large
}

// New files take the process's file-creation mask, as every other file of the process does: a
// crop overlay written with 0666 is not world-writable under the usual mask, and a journal file
// is owner-only under a mask of 077.
TEST(Files, NewFilesTakeTheFileCreationMask) {
  testing::TempDir temp("velmo-files");
  struct Case {
    mode_t umask;
    std::optional<mode_t> mode;  // none: the default
    mode_t expected;
  } cases[] = {
      {022, std::nullopt, 0644},
      {077, std::nullopt, 0600},
      {002, std::nullopt, 0664},
      {022, 0666, 0644},
      {077, 0600, 0600},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = temp.path() + "/f" + std::to_string(++n);
    const mode_t old = ::umask(c.umask);
    auto written = c.mode ? files::write_atomic(path, "x", *c.mode) : files::write_atomic(path, "x");
    auto appended = c.mode ? files::append_line(path + ".log", "x", *c.mode) : files::append_line(path + ".log", "x");
    ::umask(old);
    ASSERT_TRUE(written.has_value() && appended.has_value());
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.expected) << "umask " << std::oct << c.umask;
    ASSERT_EQ(stat((path + ".log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.expected) << "umask " << std::oct << c.umask << " (appended)";
  }
}

}  // namespace
}  // namespace velmo
