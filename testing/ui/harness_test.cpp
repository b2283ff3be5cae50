#include "testing/ui/harness.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace velmo::testing::ui;

// Runs the rest of the scope in another working folder.
class InFolder {
 public:
  explicit InFolder(const std::string& path) : before_(fs::current_path()) { fs::current_path(path); }
  ~InFolder() { fs::current_path(before_); }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  fs::path before_;
};

// The toolkit saves the places of its windows into imgui.ini in the working folder as a context
// ends, and writes its log to imgui_log.txt: a context of the tests writes neither.
TEST(Harness, WritesNoFileIntoTheWorkingFolder) {
  velmo::testing::TempDir folder;
  {
    InFolder in(folder.path());
    Harness h(ImVec2(400, 300));
    h.bare_frame([] {
      ImGui::Begin("Placed");
      ImGui::LogToFile();
      ImGui::LogText("logged");
      ImGui::LogFinish();
      ImGui::End();
    });
  }
  EXPECT_TRUE(fs::is_empty(folder.path()));
}

}  // namespace
