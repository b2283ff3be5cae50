#include "base/files.h"

#include <sys/stat.h>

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

}  // namespace
}  // namespace velmo
