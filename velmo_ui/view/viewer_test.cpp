/*
 * Checks the viewer and point picker at three levels. The geometry functions are compared with
 * worked numbers. The whole App, fed by stub threads and host, is driven through a Harness frame
 * by frame with mouse and key events, checking that clicks mark and unmark points with readings
 * and how Return, Escape, Space and typing move between the viewer, its buttons and the message
 * box. The viewer function alone is drawn from a Scene of plain inputs, and the actions of its
 * last frame are kept for checking. Widgets are found by name in the frame just drawn, so each
 * change of state is followed by frames before any find.
 */
#include "velmo_ui/view/viewer.h"

#include <cmath>
#include <fstream>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "testing/fake_clock.h"
#include "testing/temp_dir.h"
#include "testing/test_images.h"
#include "testing/ui/chat_fixture.h"
#include "testing/ui/harness.h"
#include "velmo_ui/app.h"
#include "velmo_ui/view/cursor.h"
#include "velmo_ui/view/text.h"

namespace {

using namespace velmo_ui;
using velmo::testing::ui::Harness;
using view::Action;
using Item = velmo_core::agent::transcript::Item;

// Textures without a GPU, keeping their sizes.
using NoGpu = velmo::testing::ui::NumberedTextures;

// Presses and releases the mouse at a point, one frame each after moving there.
void click_at(Harness& h, ImVec2 p, const std::function<void()>& draw) {
  // Each event gets its own frame, so the pointer is already over the target when the button goes
  // down, and the press is seen before the release.
  h.move_mouse(p);
  h.bare_frame(draw);
  h.mouse_button(true);
  h.bare_frame(draw);
  h.mouse_button(false);
  h.bare_frame(draw);
}

// Where a point (fractions of the image) lies on the image drawn in the last frame.
ImVec2 on_image(const view::WidgetInfo& image, double x, double y) {
  // A linear map from fractions to the drawn rectangle: for an image drawn from (60, 100) to (500,
  // 400), (0.25, 0.75) lands at (60 + 440 × 0.25, 100 + 300 × 0.75) = (170, 325).
  return ImVec2(image.min.x + (image.max.x - image.min.x) * static_cast<float>(x),
                image.min.y + (image.max.y - image.min.y) * static_cast<float>(y));
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Geometry
//-----------------------------------------------------------------------------------------------

TEST(ViewerGeometry, ListRowsAndTheImagesFit) {
  struct Rows {
    float height;
    int rows;
  };
  // The cases cover the lower clamp (300 and 400 give 2), the upper clamp (600 and 760 give 6) and
  // one height in between (480 gives 4).
  for (const Rows& c : {Rows{600, 6}, Rows{400, 2}, Rows{480, 4}, Rows{300, 2}, Rows{760, 6}}) {
    EXPECT_EQ(view::point_rows(c.height), c.rows) << c.height;
  }

  struct Fit {
    const char* name;
    ImVec2 area;
    ImVec2 texture;
    ImVec2 size;
  };
  // Each area first loses 16 on every side. {472, 600} leaves 440 by 568, so 2000 by 1000 scales
  // by min(440/2000, 568/1000) = 0.22 to 440 by 220. {560, 500} leaves 528 by 468, and 100 by 50
  // is enlarged by floor(440/100) = 4 to 400 by 200.
  const Fit fits[] = {
      // floor(440 / 2000) = 0 is raised to 1; the width limits.
      {"wide image in a 440 column", {472, 600}, {2000, 1000}, {440, 220}},
      {"small image: enlarged by a whole factor", {560, 500}, {100, 50}, {400, 200}},
      {"a little wider than the column: snapped to it", {480, 900}, {900, 300},
       {440, 300 * 440.0f / 900}},
      {"24 or more wider than the column: kept", {560, 900}, {1056, 352}, {528, 176}},
      {"the height limits", {560, 300}, {1000, 1000}, {268, 268}},
  };
  // The snap case fits 900 by 300 into 448 by 868 at 448 by 149.3. That is 8 wider than 440, so it
  // shrinks to 440 by 146.7. The kept case fits 1056 by 352 into 528 at half size, 88 too wide to
  // snap. In the height case, 300 less 32 holds the square to 268.
  for (const Fit& c : fits) {
    const ImVec2 size = view::fit_image(c.area, c.texture);
    EXPECT_NEAR(size.x, c.size.x, 1e-3) << c.name;
    EXPECT_NEAR(size.y, c.size.y, 1e-3) << c.name;
  }
  // Centred in the area.
  const view::ImageRect r = view::image_rect(ImVec2(0, 100), ImVec2(560, 400), ImVec2(1000, 1000));
  // The area is 560 by 300 and the image is 268 square, so it sits at x = (560 − 268) / 2 = 146
  // and y = 100 + (300 − 268) / 2 = 116.
  EXPECT_NEAR(r.min.x, 146, 1e-3);
  EXPECT_NEAR(r.min.y, 116, 1e-3);
}

TEST(ViewerGeometry, ThePointUnderThePointerWithinTenPoints) {
  // A 200 by 100 image with its corner at (100, 100), so x fractions scale by 200 and y fractions
  // by 100.
  const view::ImageRect image{{100, 100}, {300, 200}};
  const state::PointList points = {{0.5, 0.5}, {0.55, 0.5}};  // at (200, 150) and (210, 150)
  struct Case {
    ImVec2 pointer;
    std::optional<std::size_t> under;
  };
  // (200, 160) is exactly 10 from point 0 and still counts, so the limit is inclusive. (205, 150)
  // is 5 from both points and the first wins. (216, 150) is 16 from point 0 but 6 from point 1.
  // (200, 160.5) is 10.5 away, and (221, 150) is 21 and 11 away, so neither finds a point.
  for (const Case& c : {Case{{200, 160}, 0}, Case{{205, 150}, 0}, Case{{216, 150}, 1},
                        Case{{200, 160.5f}, std::nullopt}, Case{{221, 150}, std::nullopt}}) {
    EXPECT_EQ(view::point_under(image, points, c.pointer), c.under)
        << c.pointer.x << ", " << c.pointer.y;
  }
}

//-----------------------------------------------------------------------------------------------
// [SECTION] The picker in the application: a click on the image marks a point and reads it
//-----------------------------------------------------------------------------------------------

struct NoThreads : app::Threads {
  // Stub worker and account threads: commands are dropped and nothing ever comes back, so the App
  // stays in whatever state the test sets.
  void send(worker::Command) override {}
  std::optional<worker::Update> try_update() override { return std::nullopt; }
  void cancel_turn() override {}
  void request(account::AccountRequest) override {}
  std::optional<account::AccountUpdate> try_account_update() override { return std::nullopt; }
  std::optional<std::string> try_version() override { return std::nullopt; }
};

struct NoFocus : app::Host {
  // The window always reports focus, and asking for focus does nothing.
  bool focused() override { return true; }
  void focus() override {}
};

TEST(Viewer, AClickOnAChatImageMarksAPointWithItsReading) {
  // A 300 by 200 JPEG of one colour, so a reading taken anywhere on it should come out near (200,
  // 60, 40).
  velmo::testing::TempDir dir;
  const std::string path = dir / "render-1.jpg";
  std::ofstream(path, std::ios::binary)
      << velmo::testing::images::jpeg(velmo::testing::images::flat(300, 200, 200, 60, 40));
  velmo::testing::FakeClock clock;
  app::App app(std::make_unique<NoThreads>(), std::nullopt, nullptr, std::nullopt,
               std::make_unique<NoFocus>(), view::Textures(std::make_shared<NoGpu>()), clock);
  state::ChatState& s = app.state();
  // The App is made idle. The image row makes the file a chat image, which is what allows marking,
  // and setting viewer opens that image.
  s.busy.reset();
  s.transcript.items.push_back({Item::Image{path, "After: Exposure +0.35", 300, 200}});
  s.viewer = path;

  Harness h;
  const auto draw = [&] { app.update(); };
  // Three frames let the texture load and the layout settle before any widget is looked up by
  // name.
  for (int k = 0; k < 3; ++k) h.bare_frame(draw);
  const auto* image = h.find("render-1.jpg");
  ASSERT_NE(image, nullptr) << h.names();
  ASSERT_NE(h.find("Mark points"), nullptr) << h.names();
  const ImVec2 at = on_image(*image, 0.25, 0.75);
  h.move_mouse(at);
  h.bare_frame(draw);
  // Away from any point, the pointer over a markable image is a crosshair.
  EXPECT_EQ(view::frame_cursor(), view::Cursor::Crosshair);

  // The first click on the image opens the picker and marks the point in one step. Its reading is
  // taken at once, labelled by its one-based number and within 3 of the flat colour to allow for
  // JPEG loss.
  click_at(h, at, draw);
  ASSERT_TRUE(s.picker);
  ASSERT_EQ(s.picker->points.size(), 1u);
  EXPECT_NEAR(s.picker->points[0].first, 0.25, 0.01);
  EXPECT_NEAR(s.picker->points[0].second, 0.75, 0.01);
  ASSERT_EQ(s.picker->marks.size(), 1u);
  const velmo_core::measure::Reading reading = s.picker->marks[0];
  EXPECT_EQ(reading.label, "point 1");
  EXPECT_NEAR(reading.srgb[0], 200, 3);
  EXPECT_NEAR(reading.srgb[1], 60, 3);
  EXPECT_NEAR(reading.srgb[2], 40, 3);

  // The picker's frame: its title, Done ready, the point's row with its reading.
  h.bare_frame(draw);
  // The point was added during the click's last frame, so the title, Done and the row are checked
  // one frame later.
  EXPECT_NE(h.find("Mark points"), nullptr) << h.names();
  EXPECT_NE(h.find("Cancel"), nullptr);
  ASSERT_NE(h.find("Done"), nullptr);
  EXPECT_TRUE(h.find("Done")->enabled);
  EXPECT_NE(h.find(reading.short_text()), nullptr) << h.names();
  EXPECT_NE(h.find("Remove point 1"), nullptr);

  // Over the point the pointer is a hand, and a click removes it.
  image = h.find("render-1.jpg");
  ASSERT_NE(image, nullptr);
  const ImVec2 point = on_image(*image, s.picker->points[0].first, s.picker->points[0].second);
  // 6 right and 6 down is about 8.5 from the point, inside the 10 hit radius, so the pointer turns
  // to a hand and a click unmarks instead of adding.
  h.move_mouse(ImVec2(point.x + 6, point.y + 6));
  h.bare_frame(draw);
  EXPECT_EQ(view::frame_cursor(), view::Cursor::Hand);
  click_at(h, ImVec2(point.x + 6, point.y + 6), draw);
  ASSERT_TRUE(s.picker);
  // Removing the only point leaves the picker open but empty, and its reading is gone too.
  EXPECT_TRUE(s.picker->points.empty());
  EXPECT_TRUE(s.picker->marks.empty());
}

// The application drawing its own view, idle on a photo whose chat shows an image, signed in.
struct OnAPhoto {
  // Members are built in declaration order, so dir exists before image takes its path from it.
  velmo::testing::TempDir dir;
  std::string image = dir / "render-1.jpg";
  velmo::testing::FakeClock clock;
  std::unique_ptr<app::App> app;
  Harness h;

  OnAPhoto() {
    std::ofstream(image, std::ios::binary)
        << velmo::testing::images::jpeg(velmo::testing::images::flat(300, 200, 200, 60, 40));
    // These are the same stubs as above, plus a signed-in account and a photo, so the chat with
    // its message box and Account button is drawn.
    app = std::make_unique<app::App>(std::make_unique<NoThreads>(), std::nullopt, nullptr, std::nullopt,
                                     std::make_unique<NoFocus>(),
                                     view::Textures(std::make_shared<NoGpu>()), clock);
    velmo_core::photo::PhotoInfo photo;
    photo.photo_id = 7;
    photo.file_name = "IMG_0007.CR3";
    s().photo = photo;
    s().busy.reset();
    s().account = state::Account{state::Account::SignedIn{"ana@example.com", std::nullopt}};
    s().transcript.items.push_back({Item::Image{image, "After: Exposure +0.35", 300, 200}});
    // The first frames are settled here, so tests can find widgets as soon as the fixture exists.
    frames(3);
  }
  state::ChatState& s() { return app->state(); }
  std::function<void()> draw() {
    return [this] { app->update(); };
  }
  void frames(int n) {
    for (int k = 0; k < n; ++k) h.bare_frame(draw());
  }
  // A key pressed and released, and the frames that follow.
  void tap(ImGuiKey k) {
    // Down and up are queued together, and the three frames that follow let the key act and the
    // focus settle.
    h.key(k, true);
    h.key(k, false);
    frames(3);
  }
  void type(const std::string& text) {
    h.type(text);
    frames(2);
  }
  // Tab until the widget of that name has the keyboard focus (false if it never does).
  bool tab_to(const std::string& name) {
    // The focus is checked before each Tab, so a widget that already has it costs no key. Twelve
    // Tabs bound the search.
    for (int tabs = 0; tabs < 12; ++tabs) {
      if (const auto* w = h.find(name); w != nullptr && w->focused) return true;
      tap(ImGuiKey_Tab);
    }
    return false;
  }
  // Tab to the widget of that name and press Space (false if the focus never reaches it).
  bool press(const std::string& name) {
    // Space presses the focused button. Return would not, as the next test shows.
    if (!tab_to(name)) return false;
    tap(ImGuiKey_Space);
    return true;
  }
  // A click in the message box.
  void click_box() {
    const auto* box = h.find("Ask Velmo to edit this photo, or ask about it");
    ASSERT_NE(box, nullptr) << h.names();
    // The click goes 20 in from the box's left edge and halfway down, so it lands inside the box
    // and not on its border.
    click_at(h, ImVec2(box->min.x + 20, (box->min.y + box->max.y) / 2), draw());
  }
  // The viewer open on the image, with the picker holding a point clicked on it.
  void pick_a_point() {
    // The viewer is opened through state. The click at (0.25, 0.75) then opens the picker and
    // marks the point, as in the test above.
    s().viewer = image;
    frames(3);
    const auto* shown = h.find("render-1.jpg");
    ASSERT_NE(shown, nullptr) << h.names();
    click_at(h, on_image(*shown, 0.25, 0.75), draw());
    ASSERT_TRUE(s().picker);
    ASSERT_EQ(s().picker->points.size(), 1u);
  }
};

TEST(Viewer, ReturnFinishesThePickerOnlyWhileNoButtonHasTheKeyboardFocus) {
  // Points clicked on the image: Return keeps them.
  {
    OnAPhoto w;
    // Return with no button focused finishes like Done: the viewer closes, and the picker's point
    // becomes the chat's waiting point.
    w.pick_a_point();
    w.tap(ImGuiKey_Enter);
    EXPECT_FALSE(w.s().viewer);
    EXPECT_EQ(w.s().points.size(), 1u);
  }
  // A button with the keyboard focus: Return does nothing; Escape still closes without the point.
  for (const char* button : {"Cancel", "Done", "Clear all", "Remove point 1"}) {
    // For each button in turn, Return is ignored while that button holds the focus. Escape then
    // acts like Cancel whichever button is focused, and the marked point is dropped.
    SCOPED_TRACE(button);
    OnAPhoto w;
    w.pick_a_point();
    ASSERT_TRUE(w.tab_to(button)) << w.h.names();
    w.tap(ImGuiKey_Enter);
    EXPECT_TRUE(w.s().viewer);
    ASSERT_TRUE(w.s().picker);
    EXPECT_EQ(w.s().picker->points.size(), 1u);
    w.tap(ImGuiKey_Escape);
    EXPECT_FALSE(w.s().viewer);
    EXPECT_TRUE(w.s().points.empty());
  }
}

TEST(Viewer, OnceTheKeyboardClosesAViewOrPressesAButtonAwayTypingGoesToTheMessageBox) {
  // Each case leads up to a last key (Space on a button reached by Tab, or Escape) that closes a
  // view or presses a button away; then "cool" is typed.
  const struct {
    const char* name;
    std::function<void(OnAPhoto&)> keys;
    const char* last;  // the button that Space presses, or nullptr for Escape
  } cases[] = {
      {"the picker opened and cancelled by keys",
       [](OnAPhoto& w) {
         w.click_box();
         ASSERT_TRUE(w.press("Mark points")) << w.h.names();
         ASSERT_TRUE(w.s().picker);
       },
       "Cancel"},
      {"the picker opened by keys, Escape",
       [](OnAPhoto& w) {
         w.click_box();
         ASSERT_TRUE(w.press("Mark points")) << w.h.names();
         ASSERT_TRUE(w.s().picker);
       },
       nullptr},
      {"the viewer, then the picker, opened and cancelled by keys",
       [](OnAPhoto& w) {
         w.click_box();
         ASSERT_TRUE(w.press("render-1.jpg")) << w.h.names();
         ASSERT_TRUE(w.s().viewer);
         ASSERT_TRUE(w.press("Mark points")) << w.h.names();
         ASSERT_TRUE(w.s().picker);
       },
       "Cancel"},
      {"a point clicked, Done by keys", [](OnAPhoto& w) { w.pick_a_point(); }, "Done"},
      {"Send pressed by keys",
       [](OnAPhoto& w) {
         // A draft in the composer gives Send something to send, and the two frames let that show.
         w.s().composer = "warm";
         w.frames(2);
       },
       "Send"},
      {"the account dialog opened and closed by keys",
       [](OnAPhoto& w) {
         ASSERT_TRUE(w.press("Account")) << w.h.names();
         ASSERT_TRUE(w.s().account_dialog);
       },
       "Close"},
  };
  // Each case runs twice: once with frames between the last key and the typing, and once with the
  // typing queued with the key, so the frame that acts on the key also sees the characters.
  for (const auto& c : cases) {
    // Typed after the last key has acted, or at once, before the frame that acts on it.
    for (const bool at_once : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (at_once ? ", typed at once" : ", typed after"));
      OnAPhoto w;
      c.keys(w);
      // An ASSERT inside the lambda only leaves the lambda, so its fatal failure is checked here
      // to stop the test.
      if (testing::Test::HasFatalFailure()) return;
      const ImGuiKey last = c.last != nullptr ? ImGuiKey_Space : ImGuiKey_Escape;
      if (c.last != nullptr) {
        ASSERT_TRUE(w.tab_to(c.last)) << w.h.names();
      }
      w.h.key(last, true);
      // The composer must end as "cool", so this space character must not reach the message box.
      if (last == ImGuiKey_Space) w.h.type(" ");  // the character that Space types comes with it
      w.h.key(last, false);
      if (!at_once) {
        w.frames(3);
        // Once the last key has acted, no button may keep the keyboard focus, or the typing would
        // go to it instead of the box.
        for (const auto& widget : w.h.widgets()) {
          EXPECT_FALSE(widget.focused && widget.role == view::Role::Button) << widget.name << " keeps the focus";
        }
      }
      w.h.type("cool");
      // Frames run until the harness has handed over all queued input, at most 10. Two more frames
      // then let the typed text land.
      for (int guard = 0; w.h.input_waiting() && guard < 10; ++guard) w.frames(1);
      w.frames(2);
      // Whatever was open is now closed, and the composer holds only the typed word. In the Send
      // case the earlier draft went, which leaves the chat busy.
      EXPECT_FALSE(w.s().viewer);
      EXPECT_FALSE(w.s().account_dialog);
      EXPECT_EQ(w.s().composer, "cool");
      if (std::string_view(c.name).starts_with("Send")) {
        EXPECT_TRUE(w.s().busy);  // the draft went
      }
    }
  }
}

//-----------------------------------------------------------------------------------------------
// [SECTION] The frame drawn from plain inputs
//-----------------------------------------------------------------------------------------------

// The viewer over an image (a 600 by 400 picture) that the chat shows in an image row, or not.
struct Scene {
  // Each frame rebuilds the ViewerInput from these members, so tests change what is drawn by
  // editing them between frames.
  std::string file = "/chat/render-1.jpg";
  view::TranscriptItems items;
  std::optional<state::Picker> picker;
  state::PointList waiting;
  std::optional<std::string> waiting_image;
  view::Textures textures{std::make_shared<NoGpu>()};
  view::Actions actions;  // the last frame's

  explicit Scene(bool in_chat = true) {
    if (in_chat) items.push_back({Item::Image{file, "After: Exposure +0.35", 600, 400}});
    // The texture is registered under the constructor's file path. If file is changed later, the
    // viewer finds no texture for it.
    textures.viewer(file, [] { return std::optional(velmo::testing::ui::gradient(600, 400, 0)); });
  }
  // The picker is on this scene's file, with the given points and no readings.
  void pick(state::PointList points = {}) { picker = state::Picker{file, std::move(points), {}, nullptr}; }

  view::ViewerInput input() const {
    view::ViewerInput in;
    in.file = file;
    // The input borrows the picker and the items, so the Scene must outlive each frame drawn from
    // it.
    in.picker = picker ? &*picker : nullptr;
    in.waiting = waiting;
    in.waiting_image = waiting_image;
    velmo_core::photo::PhotoInfo photo;
    photo.file_name = "DSC_2041.NEF";
    photo.file_format = "RAW";
    in.photo = photo;
    in.transcript = &items;
    return in;
  }
  std::function<void()> draw() {
    return [this] {
      view::Drawn out;
      view::viewer(ImVec2(0, 0), ImGui::GetIO().DisplaySize, input(), textures, out);
      // Each frame overwrites actions, so after click_at only what the release frame emitted is
      // left to check.
      actions = out.actions;
    };
  }
  void settle(Harness& h) {
    for (int k = 0; k < 3; ++k) h.bare_frame(draw());
  }
};

TEST(Viewer, BackAndCancelShareOneWidthSoTheTitleStays) {
  Harness h;
  // Both scenes draw into one harness, so Back's data is copied before the second scene draws.
  // What find returns belongs to the frame just drawn.
  Scene viewing;
  viewing.settle(h);
  const auto* back = h.find("Back");
  const auto* label = h.find("After: Exposure +0.35");
  ASSERT_TRUE(back && label) << h.names();
  const view::WidgetInfo back_info = *back;
  const float title_x = label->min.x;

  Scene picking;
  picking.pick();
  picking.settle(h);
  const auto* cancel = h.find("Cancel");
  const auto* title = h.find("Mark points");
  ASSERT_TRUE(cancel && title) << h.names();
  // Equal button widths keep the title's left edge in place whichever button leads the row.
  EXPECT_EQ(cancel->max.x - cancel->min.x, back_info.max.x - back_info.min.x);
  EXPECT_EQ(title->min.x, title_x);
  // Line 2 names the photo and the image's row.
  EXPECT_NE(h.find("DSC_2041.NEF \u00B7 RAW \u00B7 After: Exposure +0.35"), nullptr) << h.names();
}

TEST(Viewer, DoneIsReadyOnceThereIsSomethingToKeepOrClear) {
  struct Case {
    const char* name;
    state::PointList points;
    bool waiting_here;
    bool waiting_elsewhere;
    bool enabled;
  };
  // Done is enabled by marked points, or by waiting points of this same image. Waiting points on
  // another image leave it disabled and bring the replacement warning instead.
  for (const Case& c : {Case{"no points", {}, false, false, false},
                        Case{"points waiting on another image", {}, false, true, false},
                        Case{"points waiting on this image", {}, true, false, true},
                        Case{"a point marked", {{0.5, 0.5}}, false, false, true}}) {
    Harness h;
    Scene s;
    s.pick(c.points);
    if (c.waiting_here || c.waiting_elsewhere) {
      s.waiting = {{0.2, 0.2}, {0.4, 0.4}};
      // Two waiting points, so the warning counts 2.
      s.waiting_image = c.waiting_here ? s.file : "/chat/render-0.jpg";
    }
    s.settle(h);
    const auto* done = h.find("Done");
    ASSERT_NE(done, nullptr) << c.name;
    EXPECT_EQ(done->enabled, c.enabled) << c.name;
    // The empty picker warns that points waiting elsewhere would be replaced.
    const bool warned =
        h.find("Points you mark here replace the 2 points waiting on another image.") != nullptr;
    EXPECT_EQ(warned, c.waiting_elsewhere) << c.name;
  }
}

TEST(Viewer, ClicksOnTheImage) {
  enum class Then { Nothing, Add, Unmark, Open };
  struct Case {
    const char* name;
    bool in_chat;
    bool picking;
    bool waiting_here;
    ImVec2 click;  // points from the place of the point at (0.5, 0.5), which lies on whole points
    Then then;
  };
  // (−100, −50) is far from any point. (6, 8) is exactly 10 from a waiting point, which gives
  // MarkOnImage rather than a new point. 10 and 11 to the right of a marked point fall on either
  // side of the inclusive hit radius.
  for (const Case& c : {
           Case{"not a chat image", false, false, false, {-100, -50}, Then::Nothing},
           Case{"a chat image", true, false, false, {-100, -50}, Then::Add},
           Case{"on a waiting point", true, false, true, {6, 8}, Then::Open},
           Case{"beside a waiting point", true, false, true, {-100, -50}, Then::Add},
           Case{"10 points from a marked point", true, true, false, {10, 0}, Then::Unmark},
           Case{"11 points from a marked point", true, true, false, {11, 0}, Then::Add},
       }) {
    Harness h;
    Scene s(c.in_chat);
    if (c.picking) s.pick({{0.5, 0.5}});
    if (c.waiting_here) {
      s.waiting = {{0.5, 0.5}};
      s.waiting_image = s.file;
    }
    s.settle(h);
    const auto* found = h.find("render-1.jpg");
    ASSERT_NE(found, nullptr) << c.name << ": " << h.names();
    const view::WidgetInfo image = *found;
    // Mark points is offered only for images the chat shows.
    EXPECT_EQ(h.find("Mark points") != nullptr, c.in_chat) << c.name;
    const ImVec2 point = on_image(image, 0.5, 0.5);
    const ImVec2 at(point.x + c.click.x, point.y + c.click.y);
    click_at(h, at, s.draw());
    switch (c.then) {
      case Then::Nothing: EXPECT_TRUE(s.actions.empty()) << c.name; break;
      case Then::Add: {
        ASSERT_EQ(s.actions.size(), 1u) << c.name;
        const auto* add = s.actions[0].get<Action::AddPoint>();
        ASSERT_NE(add, nullptr) << c.name;
        // The added point is the click's place in fractions of the drawn image. If the image were
        // drawn 440 wide, a click 100 left of its centre would give 0.5 − 100/440 ≈ 0.273.
        EXPECT_NEAR(add->x, (at.x - image.min.x) / (image.max.x - image.min.x), 1e-6) << c.name;
        EXPECT_NEAR(add->y, (at.y - image.min.y) / (image.max.y - image.min.y), 1e-6) << c.name;
        break;
      }
      case Then::Unmark:
        ASSERT_EQ(s.actions.size(), 1u) << c.name;
        ASSERT_TRUE(s.actions[0].is<Action::Unmark>()) << c.name;
        // Unmark carries the zero-based index, so point 1 is index 0.
        EXPECT_EQ(s.actions[0].get<Action::Unmark>()->index, 0u);
        break;
      case Then::Open:
        ASSERT_EQ(s.actions.size(), 1u) << c.name;
        EXPECT_TRUE(s.actions[0].is<Action::MarkOnImage>()) << c.name;
        break;
    }
  }
}

TEST(Viewer, AnImageThatCannotBeDecodedSaysSo) {
  Harness h;
  Scene s;
  // No texture is registered under this path and the row's size is 0 by 0, so the viewer shows the
  // load message where the image widget would be.
  s.file = "/nowhere/render-9.jpg";
  s.items = {{Item::Image{s.file, "After: Shadows +20", 0, 0}}};
  s.settle(h);
  ASSERT_NE(h.find("The image could not be loaded."), nullptr) << h.names();
  EXPECT_EQ(h.find("render-9.jpg"), nullptr);
}

TEST(Viewer, ThePointListWithoutReadings) {
  Harness h;
  Scene s;
  // Six points, the most the guidance allows, and the picker has no readings.
  s.pick({{0.2, 0.2}, {0.6, 0.4}, {0.8, 0.7}, {0.1, 0.9}, {0.5, 0.5}, {0.9, 0.1}});
  s.settle(h);
  EXPECT_NE(h.find("No reading: the image could not be read"), nullptr) << h.names();
  ASSERT_NE(h.find("Remove point 6"), nullptr) << h.names();
  // With six points the guidance no longer offers to add one.
  EXPECT_NE(h.find("6 of 6 points. Click a point to remove it."), nullptr) << h.names();
  ASSERT_TRUE(h.click("Remove point 2", s.draw()));
  ASSERT_EQ(s.actions.size(), 1u);
  ASSERT_TRUE(s.actions[0].is<Action::Unmark>());
  // Remove point 2 gives index 1, because labels count from one and indices from zero.
  EXPECT_EQ(s.actions[0].get<Action::Unmark>()->index, 1u);
  ASSERT_TRUE(h.click("Clear all", s.draw()));
  ASSERT_EQ(s.actions.size(), 1u);
  EXPECT_TRUE(s.actions[0].is<Action::ClearPoints>());
}

TEST(Viewer, ALongPointListScrollsByABarBesideTheColumn) {
  // At 400 high the list gets 2 rows, the lower clamp seen in the first test.
  Harness h(ImVec2(560, 400));  // room for two rows
  Scene s;
  s.pick({{0.2, 0.2}, {0.6, 0.4}, {0.8, 0.7}, {0.1, 0.9}, {0.5, 0.5}, {0.9, 0.1}});
  s.settle(h);
  // The rows keep the column's whole width (440, from 60 to 500); the bar floats beside it,
  // 3 in from the panel's edge, its handle at the end of the list, where the newest point is.
  const view::WidgetInfo* last = h.find("Remove point 6");
  ASSERT_NE(last, nullptr) << h.names();
  EXPECT_FLOAT_EQ(last->max.x, 500);
  const view::WidgetInfo* bar = h.find(view::Role::ScrollBar);
  ASSERT_NE(bar, nullptr) << h.names();
  EXPECT_FLOAT_EQ(bar->max.x, 557);
  EXPECT_FLOAT_EQ(bar->max.y - bar->min.y, 24);  // the shortest handle: 2 rows of 6 show
  EXPECT_FLOAT_EQ(bar->max.y, last->max.y);
  // The visible list is the two 24-high rows ending at the newest point's row.
  const float list_bottom = last->max.y, list_top = list_bottom - 2 * 24;

  // Dragged to the top, the first point's row shows at the top of the list.
  h.move_mouse(ImVec2(555, bar->min.y + 12));
  h.bare_frame(s.draw());
  h.mouse_button(true);
  h.bare_frame(s.draw());
  h.move_mouse(ImVec2(555, 0));
  h.bare_frame(s.draw());
  h.mouse_button(false);
  s.settle(h);
  bar = h.find(view::Role::ScrollBar);
  ASSERT_NE(bar, nullptr);
  // At the top, the handle and the first row both start where the two-row list starts.
  EXPECT_FLOAT_EQ(bar->min.y, list_top);
  ASSERT_NE(h.find("Remove point 1"), nullptr);
  EXPECT_FLOAT_EQ(h.find("Remove point 1")->min.y, list_top);
}

TEST(Viewer, ARowWhoseRemoveButtonHasTheKeyboardFocusIsHighlighted) {
  Harness h;
  Scene s;
  s.pick({{0.2, 0.2}, {0.6, 0.4}});
  s.settle(h);
  auto row_lit = [&](const char* name) {
    const view::WidgetInfo* remove = h.find(name);
    // The highlight's rounded corners, within the row's height.
    return remove != nullptr &&
           h.colours(ImVec2(0, remove->min.y + 1), ImVec2(ImGui::GetIO().DisplaySize.x, remove->max.y - 1))
               .count("#3C3C3C") > 0;
  };
  // Before any Tab, neither row is lit.
  EXPECT_FALSE(row_lit("Remove point 1"));
  EXPECT_FALSE(row_lit("Remove point 2"));
  // Tab is pressed up to 8 times, until the second remove button holds the focus. Each press gets
  // three frames, so the focus has moved before it is checked.
  for (int tabs = 0; tabs < 8 && !(h.find("Remove point 2") && h.find("Remove point 2")->focused); ++tabs) {
    h.key(ImGuiKey_Tab, true);
    h.key(ImGuiKey_Tab, false);
    for (int i = 0; i < 3; ++i) h.bare_frame(s.draw());
  }
  const view::WidgetInfo* second = h.find("Remove point 2");
  ASSERT_NE(second, nullptr) << h.names();
  ASSERT_TRUE(second->focused) << "Tab never reached it";
  // Only the row whose button has the focus lights up; the other stays plain.
  EXPECT_TRUE(row_lit("Remove point 2"));
  EXPECT_FALSE(row_lit("Remove point 1"));
  // Space removes that point.
  h.key(ImGuiKey_Space, true);
  h.key(ImGuiKey_Space, false);
  // One frame is enough for Space to press the focused button.
  h.bare_frame(s.draw());
  ASSERT_EQ(s.actions.size(), 1u);
  ASSERT_TRUE(s.actions[0].is<Action::Unmark>());
  EXPECT_EQ(s.actions[0].get<Action::Unmark>()->index, 1u);
}

TEST(Viewer, APointsWarningsEndBeforeItsRemoveButton) {
  Harness h(ImVec2(320, 700));  // a column 296 wide
  Scene s;
  s.pick({{0.2, 0.2}, {0.6, 0.4}});
  velmo_core::measure::Reading r;
  r.label = "point 1";
  r.lab = {52, -31, 44};
  r.srgb = {90, 140, 40};
  r.spread = 9;
  r.clipped = 0.2;
  r.gamut_edge = 0.3;  // "(uneven, clipped, beyond sRGB)"
  // Both rows carry the same reading with its warning note; only the labels differ.
  s.picker->marks = {r, r};
  s.picker->marks[1].label = "point 2";
  s.settle(h);
  for (const char* name : {"Remove point 1", "Remove point 2"}) {
    const view::WidgetInfo* remove = h.find(name);
    ASSERT_NE(remove, nullptr) << h.names();
    const float top = remove->min.y, bottom = remove->max.y;
    // The note's grey shows in the row, and none of it under the button.
    EXPECT_TRUE(h.colours(ImVec2(0, top + 2), ImVec2(remove->min.x - 1, bottom - 2)).count("#9A9A9A")) << name;
    EXPECT_FALSE(h.colours(ImVec2(remove->min.x, top + 2), ImVec2(remove->max.x, bottom - 2)).count("#9A9A9A"))
        << name;
  }
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Texts
//-----------------------------------------------------------------------------------------------

TEST(Viewer, TitleLines) {
  using velmo_core::agent::log::Measurement;
  // Only the second reading has Lab and sRGB values. The close-up case picks it, so its short text
  // leads the second line.
  velmo_core::measure::Reading first, second;
  first.label = "sky";
  second.label = "wall";
  second.lab = {62, 4, 18};
  second.srgb = {170, 146, 118};
  const std::vector<Measurement> readings = {{first, "/chat/close-1.jpg"},
                                             {second, "/chat/close-2.jpg"}};
  // One item of each kind that names a file: an image sent with a message, measurements with their
  // marked image and close-ups, and a shown crop.
  const view::TranscriptItems items = {
      {Item::Image{"/chat/sent.jpg", "With your message", 0, 0}},
      {Item::Measurements{readings, std::string("/chat/measured.jpg"), true}},
      {Item::Shown{"Crop", "", std::string("/chat/whole.jpg"), true}},
  };
  velmo_core::photo::PhotoInfo virtual_copy;
  virtual_copy.file_name = "DSC_2041.NEF";
  virtual_copy.file_format = "RAW";
  virtual_copy.is_virtual_copy = true;
  // The name candidates go from longest to shortest: first the virtual-copy note is dropped, then
  // the format.
  const std::vector<std::string> names = {"DSC_2041.NEF \u00B7 RAW \u00B7 virtual copy",
                                          "DSC_2041.NEF \u00B7 RAW", "DSC_2041.NEF"};
  const state::Picker on_measured{"/chat/measured.jpg", {}, {}, nullptr};

  struct Case {
    const char* file;
    const state::Picker* picker;
    std::string first;
    std::vector<std::string> second;
  };
  // A close-up puts its reading's typeset short text in front of the name candidates.
  std::vector<std::string> with_reading = {view::typeset(second.short_text())};
  with_reading.insert(with_reading.end(), names.begin(), names.end());
  // While picking, the longest candidate adds " · Your points" to the full name, and the plain
  // names follow.
  std::vector<std::string> picking = {names[0] + " \u00B7 Your points"};
  picking.insert(picking.end(), names.begin(), names.end());
  // A close-up is named by its place among the readings. A file that the transcript does not name
  // gets the plain "Image".
  for (const Case& c : {
           Case{"/chat/sent.jpg", nullptr, "Image sent with your message", names},
           Case{"/chat/measured.jpg", nullptr, "Your points", names},
           Case{"/chat/whole.jpg", nullptr, "The whole image, current crop outlined", names},
           Case{"/chat/close-2.jpg", nullptr, "Close-up 2", with_reading},
           Case{"/elsewhere/other.jpg", nullptr, "Image", names},
           Case{"/chat/measured.jpg", &on_measured, "Mark points", picking},
       }) {
    view::ViewerInput in;
    in.file = c.file;
    in.picker = c.picker;
    in.photo = virtual_copy;
    in.transcript = &items;
    const view::TitleLines t = view::title_lines(in);
    EXPECT_EQ(t.first, c.first) << c.file;
    EXPECT_EQ(t.second, c.second) << c.file;
  }
  // Without a photo the names are one empty name.
  view::ViewerInput none;
  none.file = "/chat/sent.jpg";
  none.transcript = &items;
  EXPECT_EQ(view::title_lines(none).second, std::vector<std::string>{""});
}

TEST(Viewer, GuidanceTexts) {
  // With no points, the guidance states the limit of 6 and offers a shorter fallback.
  EXPECT_EQ(view::guidance_choices(0),
            (std::vector<std::string>{"Click the photo to mark up to 6 points.",
                                      "Click the photo to mark points."}));
  // With points, it leads with the count out of 6, then shorter forms down to the count alone.
  EXPECT_EQ(view::guidance_choices(1),
            (std::vector<std::string>{"1 of 6 points. Click the photo to add one, or a point to remove it.",
                                      "1 of 6 points. Click to add, or click a point to remove it.",
                                      "1 of 6 points."}));
  // At 6 of 6 adding is no longer offered, so the first two candidates are the same text.
  EXPECT_EQ(view::guidance_choices(6),
            (std::vector<std::string>{"6 of 6 points. Click a point to remove it.",
                                      "6 of 6 points. Click a point to remove it.",
                                      "6 of 6 points."}));
}

}  // namespace
