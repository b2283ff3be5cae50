// What the editor's tests share: an editor pinned on the fake Lightroom with the fake clock and a
// fixed wall clock for journal times, and small builders of renders and files.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/fake_clock.h"
#include "testing/fake_lightroom.h"
#include "testing/temp_dir.h"
#include "testing/test_images.h"
#include "velmo_core/editor.h"

namespace velmo_core::editor {

// 2024-03-05T18:42:10Z.
inline constexpr std::int64_t kStepTime = 1709664130;

// A flat grey render of the given size; `jpeg` replaces the picture's bytes when given.
inline bridge::Render shot(std::uint32_t w, std::uint32_t h, std::uint8_t grey,
                           bridge::RenderSource source = bridge::RenderSource::exported(),
                           std::string jpeg = {}) {
  bridge::Render r;
  r.jpeg = jpeg.empty() ? velmo::testing::images::jpeg(velmo::testing::images::flat(w, h, grey, grey, grey)) : jpeg;
  r.width = w;
  r.height = h;
  r.source = source;
  return r;
}

// A develop batch of these adjustments (and profile).
inline edit::EditRequest batch(std::vector<edit::Adjustment> adjustments, std::optional<std::string> profile = {}) {
  edit::EditRequest r;
  r.adjustments = std::move(adjustments);
  r.profile = std::move(profile);
  return r;
}

inline void write_file(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class EditorTest : public ::testing::Test {
 protected:
  EditorTest() { step_time.set_wall_seconds(kStepTime); }

  Editor pin() {
    auto editor = Editor::pin_current(lr, data.path());
    EXPECT_TRUE(editor) << (editor ? "" : editor.error().to_string());
    editor->set_clock(clock);
    editor->journal().set_clock(step_time);
    return std::move(*editor);
  }
  std::string journal_text(const Editor& editor) const {
    return velmo::testing::images::read_file(editor.journal().dir() + "/journal.json");
  }

  std::shared_ptr<velmo::testing::FakeLightroom> lr = std::make_shared<velmo::testing::FakeLightroom>();
  std::shared_ptr<velmo::testing::FakeClock> clock = std::make_shared<velmo::testing::FakeClock>();
  // The journal's step times stand still at kStepTime, whatever the editor waits.
  velmo::testing::FakeClock step_time;
  velmo::testing::TempDir data{"editor-test"};
};

}  // namespace velmo_core::editor
