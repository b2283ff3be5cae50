/*
 * Tests the composer, its text box, the edit core and the points control by drawing them frame by
 * frame in a Harness and feeding it keys, typed text and pointer moves. Chat stands in for the
 * application: each frame it draws the optional welcome and the message box, stores any
 * ComposerText action as the draft, and keeps every action so tests can count sends. Input is
 * queued on the harness first and takes effect at the next frame, so a key press or click usually
 * needs one or more frames after it. Widgets are found by the label they record; the text box
 * records its hint.
 */
#include "velmo_ui/view/composer.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/ui/harness.h"
#include "velmo_ui/view/edit_core.h"
#include "velmo_ui/view/text.h"
#include "velmo_ui/view/welcome.h"

namespace {

using namespace velmo_ui;
using velmo::testing::ui::Harness;
using view::Action;
using view::SignInStage;
using view::Work;

// The bottom of the chat: the composer with its draft, under a welcome that offers examples.
struct Chat {
  // The box edits this through in.text; a test that assigns it directly is an outside change,
  // which the box picks up because the text no longer matches what it last synced.
  std::string draft;
  Work work = Work::Idle;
  SignInStage stage = SignInStage::SignedIn;
  bool photo = true;
  bool with_welcome = false;
  view::Actions actions;  // every action of every frame

  // Actions go into a per-frame list first, so that an example's text is stored in the draft
  // before the actions are appended to the full record.
  void draw() {
    view::Actions frame;
    if (with_welcome) view::welcome(frame);
    ImGui::Dummy(ImVec2(0, 12));
    // viewer_open and dialog_open keep their defaults, so want_focus equals photo and the box is
    // never under a dialog.
    view::message_box({.text = &draft, .work = work, .photo_open = photo, .stage = stage}, frame);
    for (Action& a : frame) {
      // The application stores an example as the composer's text.
      if (const auto* t = a.get<Action::ComposerText>()) draft = t->text;
    }
    actions.insert(actions.end(), frame.begin(), frame.end());
  }
  // Counts Send from the button and from Enter alike, across every frame drawn so far.
  int sends() const {
    int n = 0;
    for (const Action& a : actions) n += a.is<Action::Send>();
    return n;
  }
};

// The key goes down in one frame and up in the next. With shift set on the IO, Enter is not plain
// and types a newline instead of sending. The context is set again afterwards so that KeyShift is
// reset on this harness's context.
void press(Harness& h, ImGuiKey key, const std::function<void()>& draw, bool shift = false) {
  ImGui::SetCurrentContext(h.context());
  ImGui::GetIO().KeyShift = shift;
  h.key(key, true);
  h.frame(draw);
  h.key(key, false);
  h.frame(draw);
  ImGui::SetCurrentContext(h.context());
  ImGui::GetIO().KeyShift = false;
}

// The first frame gives the box the focus: want_focus is set, nothing is active, no button is held
// and no other widget has the keyboard.
TEST(Composer, EnterSendsShiftEnterAddsALineEscapeKeepsTheDraft) {
  Harness h(ImVec2(480, 300));
  Chat chat;
  auto draw = [&] { chat.draw(); };
  h.frame(draw);  // the box takes the focus by itself: a chat is open and nothing else has it
  h.type("Warmer");
  h.frame(draw);
  EXPECT_EQ(chat.draft, "Warmer");

  press(h, ImGuiKey_Enter, draw, /*shift=*/true);
  h.type("please");
  h.frame(draw);
  EXPECT_EQ(chat.draft, "Warmer\nplease");
  EXPECT_EQ(chat.sends(), 0);

  // The box handles no Escape of its own, so the draft stays and the box keeps the focus.
  press(h, ImGuiKey_Escape, draw);
  h.type("!");
  h.frame(draw);
  EXPECT_EQ(chat.draft, "Warmer\nplease!");  // kept, and still focused

  // A plain Enter sets result.enter and message_box appends Send; the box does not clear its text.
  press(h, ImGuiKey_Enter, draw);
  EXPECT_EQ(chat.sends(), 1);
  EXPECT_EQ(chat.draft, "Warmer\nplease!");  // the chat state, not the box, takes the text

  // A draft of blanks: Send is greyed, yet Enter still asks to send (the chat state refuses).
  chat.draft = " \n ";
  // Every character is white space, so send_enabled is false, yet box.enter still appends Send,
  // because that path does not check the button's state.
  h.frame(draw);
  ASSERT_NE(h.find("Send"), nullptr) << h.names();
  EXPECT_FALSE(h.find("Send")->enabled);
  // KeyPadEnter goes through the same loop as Enter.
  press(h, ImGuiKey_KeyPadEnter, draw);
  EXPECT_EQ(chat.sends(), 2);
}

// With Ctrl as the word key and no selection, the box first extends a selection by a word move and
// then deletes it. For example, two Lefts leave the cursor between "blu" and "er", and word-left
// then selects "blu".
TEST(Composer, CtrlBackSpaceAndCtrlDeleteDeleteAWord) {
  using velmo::testing::ui::kCtrl;
  using velmo::testing::ui::kShift;
  struct Key {
    Key(ImGuiKey k, std::optional<ImGuiKey> m = std::nullopt) : key(k), modifier(m) {}
    ImGuiKey key;
    std::optional<ImGuiKey> modifier;
  };
  const struct {
    const char* name;
    std::vector<Key> keys;  // after "make the sky bluer" was typed
    std::string draft;
  } cases[] = {
      {"Ctrl+BackSpace at the end", {{ImGuiKey_Backspace, kCtrl}}, "make the sky "},
      {"Ctrl+BackSpace inside a word", {{ImGuiKey_LeftArrow}, {ImGuiKey_LeftArrow}, {ImGuiKey_Backspace, kCtrl}},
       "make the sky er"},
      {"Ctrl+BackSpace twice", {{ImGuiKey_Backspace, kCtrl}, {ImGuiKey_Backspace, kCtrl}}, "make the "},
      {"Ctrl+Delete at the start", {{ImGuiKey_Home}, {ImGuiKey_Delete, kCtrl}}, "the sky bluer"},
      {"Ctrl+Delete inside a word", {{ImGuiKey_Home}, {ImGuiKey_RightArrow}, {ImGuiKey_Delete, kCtrl}},
       "mthe sky bluer"},
      {"Ctrl+BackSpace with a selection removes it alone",
       {{ImGuiKey_LeftArrow, kShift}, {ImGuiKey_Backspace, kCtrl}}, "make the sky blue"},
      {"BackSpace alone removes a character", {{ImGuiKey_Backspace}}, "make the sky blue"},
      {"Delete alone removes a character", {{ImGuiKey_Home}, {ImGuiKey_Delete}}, "ake the sky bluer"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Harness h(ImVec2(480, 300));
    Chat chat;
    auto draw = [&] { chat.draw(); };
    h.frame(draw);
    h.type("make the sky bluer");
    h.frame(draw);
    // The modifier is pressed around the key. Four frames follow each key so that every queued
    // event has been read before the next key.
    for (const Key& key : k.keys) {
      if (key.modifier) h.key(*key.modifier, true);
      h.key(key.key, true);
      h.key(key.key, false);
      if (key.modifier) h.key(*key.modifier, false);
      for (int i = 0; i < 4; ++i) h.frame(draw);
    }
    EXPECT_EQ(chat.draft, k.draft);
  }
}

// Stop shows for Turn and Stopping but is enabled only for Turn. Send also needs Idle, an open
// photo, a stage that can_send accepts and text that is not all blank.
TEST(Composer, ButtonByState) {
  const struct {
    Work work;
    SignInStage stage;
    bool photo;
    std::string draft;
    const char* label;
    bool enabled;
  } cases[] = {
      {Work::Idle, SignInStage::SignedIn, true, "warmer", "Send", true},
      {Work::Idle, SignInStage::Anonymous, true, "warmer", "Send", true},
      {Work::Idle, SignInStage::SignedOut, true, "warmer", "Send", false},
      {Work::Idle, SignInStage::SignedIn, false, "warmer", "Send", false},
      {Work::Other, SignInStage::SignedIn, true, "warmer", "Send", false},
      {Work::Turn, SignInStage::SignedIn, true, "", "Stop", true},
      {Work::Stopping, SignInStage::SignedIn, true, "", "Stop", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + c.draft);
    Harness h(ImVec2(480, 300));
    Chat chat;
    chat.work = c.work;
    chat.stage = c.stage;
    chat.photo = c.photo;
    chat.draft = c.draft;
    auto draw = [&] { chat.draw(); };
    h.frame(draw);
    const view::WidgetInfo* b = h.find(c.label);
    ASSERT_NE(b, nullptr) << h.names();
    EXPECT_EQ(b->enabled, c.enabled);
    h.click(c.label, draw);
    const bool acted = !chat.actions.empty();
    // A click yields an action only when the button is enabled, because message_box checks both
    // clicked and enabled.
    EXPECT_EQ(acted, c.enabled);
    if (acted) {
      EXPECT_EQ(chat.actions[0].is<Action::Stop>(), c.work == Work::Turn);
    }
  }
}

// The box is 300 - 64 - 8 = 228 wide, its text area is 228 - 8 - 8 = 212, and the hint gets 212 -
// 3 = 209.
TEST(Composer, SizesAndHint) {
  // In a panel 300 wide the box is 228 wide, the button 64 by 24, 8 to its right and level with
  // its bottom; the hint is cut to fit 209 points.
  Harness h(ImVec2(300, 300));
  Chat chat;
  chat.stage = SignInStage::SignedOut;
  auto draw = [&] { chat.draw(); };
  h.frame(draw);
  const view::WidgetInfo* box = h.find("Sign in to chat with Velmo");
  const view::WidgetInfo* send = h.find("Send");
  ASSERT_NE(box, nullptr) << h.names();
  ASSERT_NE(send, nullptr);
  EXPECT_FLOAT_EQ(box->max.x - box->min.x, 228);
  EXPECT_FLOAT_EQ(send->min.x, box->max.x + 8);
  EXPECT_FLOAT_EQ(send->max.y, box->max.y);
  EXPECT_FLOAT_EQ(send->max.x - send->min.x, 64);

  // A long text scrolls inside the box: it grows to 104 of text and no further.
  chat.stage = SignInStage::SignedIn;
  chat.draft = std::string(40, 'x');
  for (int i = 0; i < 20; ++i) chat.draft += "\nline";
  h.frame(draw);
  box = h.find("Ask Velmo to edit this photo, or ask about it");
  ASSERT_NE(box, nullptr) << h.names();
  // The text height is capped at max_height 104, plus the top and bottom margins of 3 each.
  EXPECT_FLOAT_EQ(box->max.y - box->min.y, 104 + 6);
  ASSERT_NE(h.find("Send"), nullptr) << h.names();
  // The button is placed at box.max.y - 24 and is 24 high, so its bottom stays level with the
  // box's bottom as the box grows.
  EXPECT_FLOAT_EQ(h.find("Send")->max.y, box->max.y);
}

TEST(Composer, ALongDraftScrollsByItsBarInTheFramesMargin) {
  Harness h(ImVec2(300, 300));
  Chat chat;
  chat.draft = "Warmer";
  auto draw = [&] { chat.draw(); };
  h.frame(draw);
  // Six characters fit on one row, so content_h does not exceed visible_h and there is nothing to
  // scroll.
  EXPECT_EQ(h.find(view::Role::ScrollBar), nullptr);  // a short draft has none

  for (int i = 0; i < 20; ++i) chat.draft += "\nline";
  h.frame(draw);
  const view::WidgetInfo* box = h.find("Ask Velmo to edit this photo, or ask about it");
  ASSERT_NE(box, nullptr) << h.names();
  const ImVec2 box_min = box->min, box_max = box->max;
  const view::WidgetInfo* bar = h.find(view::Role::ScrollBar);
  ASSERT_NE(bar, nullptr) << h.names();
  // In the frame's right margin, 3 from its edge, at the top of the 104 points of text, as
  // long as their share of the whole.
  EXPECT_FLOAT_EQ(bar->max.x, box_max.x - 3);
  // The bar spans 7 to 3 points in from the frame's right edge, inside the 8-point right margin.
  EXPECT_FLOAT_EQ(bar->min.x, box_max.x - 7);
  EXPECT_FLOAT_EQ(bar->min.y, box_min.y + 3);
  const float length = bar->max.y - bar->min.y;
  EXPECT_GE(length, 24);
  EXPECT_LT(length, 104 / 2);

  // Dragged to the bottom and past it: the handle at the bottom of the text. The box has the
  // keys again once the bar is let go.
  h.move_mouse(ImVec2(bar->max.x - 2, bar->min.y + 4));
  h.frame(draw);
  h.mouse_button(true);
  h.frame(draw);
  h.move_mouse(ImVec2(box_max.x - 2, box_max.y + 100));
  h.frame(draw);
  h.mouse_button(false);
  h.frame(draw);
  bar = h.find(view::Role::ScrollBar);
  ASSERT_NE(bar, nullptr);
  EXPECT_FLOAT_EQ(bar->max.y, box_max.y - 3);
  const std::size_t before = chat.draft.size();
  // After the release nothing is active and no button is held, so want_focus lets the box take the
  // keyboard again and the typed "!" reaches the draft.
  h.type("!");
  h.frame(draw);
  EXPECT_EQ(chat.draft.size(), before + 1);
}

TEST(Composer, ExampleFillsTheComposerWithTheCursorAtTheEnd) {
  Harness h(ImVec2(480, 600));
  Chat chat;
  chat.with_welcome = true;
  chat.draft = "something else";
  auto draw = [&] { chat.draw(); };
  h.frame(draw);
  // The welcome's ComposerText replaces the draft, and the box resets its core because the text
  // differs from what it last synced.
  ASSERT_TRUE(h.click("Deepen the blue of the sky", draw)) << h.names();
  ASSERT_TRUE(h.click("Make the subject stand out", draw));
  EXPECT_EQ(chat.draft, "Make the subject stand out");  // replaced, not appended
  h.type("!");
  h.frame(draw);
  EXPECT_EQ(chat.draft, "Make the subject stand out!");
  press(h, ImGuiKey_Enter, draw);
  EXPECT_EQ(chat.sends(), 1);
}

// The layout width is just over "aaaa bbbb", so the third word wraps. Each row keeps its trailing
// space or line break. A final line break adds an empty row, and empty text has one empty row.
TEST(EditCore, WrapsAtWordsAndBreaksLongWords) {
  Harness h;
  view::EditCore core;
  h.frame([&] {
    const view::FontUse f = view::use_font(theme::BODY);
    core.set_layout(f.font, f.size, view::text_width("aaaa bbbb", theme::BODY) + 1, f.size);
  });
  auto rows_of = [&](std::u32string s) {
    core.set_text(std::move(s));
    std::vector<std::u32string> out;
    for (const view::EditRow& r : core.rows()) out.push_back(core.text().substr(r.begin, r.count));
    return out;
  };
  using Rows = std::vector<std::u32string>;
  EXPECT_EQ(rows_of(U"aaaa bbbb cccc"), (Rows{U"aaaa bbbb ", U"cccc"}));
  EXPECT_EQ(rows_of(U"aaaa\n\nb"), (Rows{U"aaaa\n", U"\n", U"b"}));
  EXPECT_EQ(rows_of(U"aaaa\n"), (Rows{U"aaaa\n", U""}));
  EXPECT_EQ(rows_of(U""), (Rows{U""}));
  // A word wider than the box is broken across rows; joined back together, the rows give the whole
  // word again.
  const Rows long_word = rows_of(U"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx");
  ASSERT_GE(long_word.size(), 2u);
  std::u32string joined;
  for (const auto& r : long_word) joined += r;
  EXPECT_EQ(joined, U"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx");

  // Moving down keeps to the rows as wrapped.
  core.set_text(U"aaaa bbbb cccc");
  // From offset 1 on row 0, EDIT_DOWN moves to the wrapped row 1. The backspace is then undone,
  // restoring the text.
  core.set_cursor(1);
  core.key(view::EDIT_DOWN);
  int row = 0;
  float x = 0;
  core.cursor_place(&row, &x);
  EXPECT_EQ(row, 1);
  core.key(view::EDIT_BACKSPACE);
  core.key(view::EDIT_UNDO);
  EXPECT_EQ(core.utf8(), "aaaa bbbb cccc");
}

// One waiting point gives two buttons. The drop button is 24 wide and is moved one point left so
// that it overlaps the label button.
TEST(PointsControl, OneOrTwoButtonsAndTheirActions) {
  Harness wide(ImVec2(480, 200));
  view::Actions actions;
  view::PointsInput in{.waiting = 1, .waiting_image = true, .photo_open = true};
  auto draw = [&] { view::points_control(in, actions); };
  wide.frame(draw);
  ASSERT_NE(wide.find("1 marked point goes with your next message"), nullptr) << wide.names();
  const view::WidgetInfo* drop = wide.find("Remove the points");
  ASSERT_NE(drop, nullptr);
  EXPECT_FLOAT_EQ(drop->max.x - drop->min.x, 24);
  EXPECT_FLOAT_EQ(drop->min.x, wide.find("1 marked point goes with your next message")->max.x - 1);
  // Actions come in click order: the drop first, then the mark.
  wide.click("Remove the points", draw);
  wide.click("1 marked point goes with your next message", draw);
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_TRUE(actions[0].is<Action::DropPoints>());
  EXPECT_TRUE(actions[1].is<Action::MarkPoints>());

  // Narrow: the count alone. No points, nothing to mark and a turn running: greyed.
  Harness narrow(ImVec2(200, 200));
  in.waiting = 3;
  narrow.frame(draw);
  EXPECT_NE(narrow.find("3 marked points"), nullptr) << narrow.names();
  in = {.waiting = 0, .photo_open = true, .work = Work::Turn};
  narrow.frame(draw);
  ASSERT_NE(narrow.find("Mark points"), nullptr) << narrow.names();
  EXPECT_FALSE(narrow.find("Mark points")->enabled);
  EXPECT_EQ(narrow.find("Remove the points"), nullptr);
  in.work = Work::Idle;
  narrow.frame(draw);
  ASSERT_NE(narrow.find("Mark points"), nullptr) << narrow.names();
  EXPECT_TRUE(narrow.find("Mark points")->enabled);
}

}  // namespace
