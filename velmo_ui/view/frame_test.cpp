// Index of this file:
// [SECTION] Fixtures
// [SECTION] Layout: the column, the gaps and the panels
// [SECTION] Frames asked for and the status row
// [SECTION] The shared modal
// [SECTION] Questions, the viewer and the dock controls
// [SECTION] Keys pressed and released between two frames
// [SECTION] Input made behind a click
// [SECTION] The wheel

#include "velmo_ui/view/frame.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "testing/ui/chat_fixture.h"
#include "testing/ui/harness.h"
#include "velmo_ui/view/text.h"
#include "velmo_ui/view/transcript.h"

namespace {

using namespace velmo_ui;
using velmo::testing::ui::Harness;
using velmo_ui::dock::DockAction;
using velmo_ui::dock::DockView;
using velmo_ui::dock::controller::DockStatus;
using velmo_ui::dock::geometry::Rect;
using velmo_ui::dock::settings::Side;
using view::Action;

//-----------------------------------------------------------------------------------------------
// [SECTION] Fixtures
//-----------------------------------------------------------------------------------------------

// Counts textures without a GPU.
using NoGpu = velmo::testing::ui::NumberedTextures;

// A chat with one photo open: the rows and error rows given, an idle composer.
struct FrameChat {
  DockView dock;
  std::string composer;
  std::vector<view::RowItem> items;
  std::vector<view::ErrorRowInput> errors;
  view::SignInStage stage = view::SignInStage::SignedIn;
  view::Textures textures{std::make_shared<NoGpu>()};
  view::FrameMemory memory;
  view::FrameInput in;
  std::vector<Action> actions;  // every frame's, in order

  view::FrameInput input() {
    view::FrameInput i = in;
    i.dock = &dock;
    velmo_core::photo::PhotoInfo photo;
    photo.photo_id = 7;
    photo.file_name = "IMG_0007.CR3";
    i.header.photo = photo;
    i.header.link = view::Link::Connected;
    i.header.dock_present = dock.present;
    i.composer.text = &composer;
    i.composer.photo_open = true;
    i.composer.stage = stage;
    i.points.photo_open = true;
    i.transcript.items = &items;
    i.transcript.errors = &errors;
    i.transcript.photo_open = true;
    i.transcript.stage = stage;
    i.cost.words = {"This chat: 0.12 credits · 9.88 left"};
    return i;
  }

  view::Drawn draw() {
    view::FrameInput i = input();
    view::Drawn d = view::frame(i, memory, textures);
    actions.insert(actions.end(), d.actions.begin(), d.actions.end());
    return d;
  }
};

// A draft in a chat whose header shows every button: signed in, steps to undo, the dock present.
void every_header_button(FrameChat& c) {
  c.dock.present = true;
  c.in.header.steps = 2;
  c.in.header.signed_in = true;
  c.composer = "warm";
}

// Frames of the chat until its layout has settled (the bottom panel takes its height).
void settle(Harness& h, FrameChat& c) {
  for (int k = 0; k < 3; ++k) h.bare_frame([&] { c.draw(); });
}

void press(Harness& h, FrameChat& c, ImGuiKey key) {
  c.actions.clear();
  h.key(key, true);
  h.bare_frame([&] { c.draw(); });
  h.key(key, false);
  h.bare_frame([&] { c.draw(); });
}

// The pointer pressed at a point and released there, or dragged to another and released there; a
// frame for each step.
void drag_at(Harness& h, FrameChat& c, ImVec2 at, std::optional<ImVec2> to) {
  c.actions.clear();
  h.move_mouse(at);
  h.bare_frame([&] { c.draw(); });
  h.mouse_button(true);
  h.bare_frame([&] { c.draw(); });
  if (to) {
    h.move_mouse(*to);
    h.bare_frame([&] { c.draw(); });
    h.bare_frame([&] { c.draw(); });
  }
  h.mouse_button(false);
  h.bare_frame([&] { c.draw(); });
}

void click_at(Harness& h, FrameChat& c, ImVec2 at) { drag_at(h, c, at, std::nullopt); }

// The last widget of that name drawn (dialogs come after the panels).
const view::WidgetInfo* last(const Harness& h, std::string_view name) {
  const view::WidgetInfo* found = nullptr;
  for (const auto& w : h.widgets()) {
    if (w.name == name) found = &w;
  }
  return found;
}

bool click(Harness& h, FrameChat& c, std::string_view name) {
  const auto* w = last(h, name);
  if (w == nullptr) return false;
  click_at(h, c, ImVec2((w->min.x + w->max.x) / 2, (w->min.y + w->max.y) / 2));
  return true;
}

ImGuiWindow* window(const char* name) { return ImGui::FindWindowByName(name); }

template <class T>
int count(const std::vector<Action>& actions) {
  int n = 0;
  for (const auto& a : actions) n += a.is<T>() ? 1 : 0;
  return n;
}

template <class T>
int dock_count(const std::vector<Action>& actions) {
  int n = 0;
  for (const auto& a : actions) {
    if (const auto* d = a.get<Action::Dock>()) n += d->action.get<T>() ? 1 : 0;
  }
  return n;
}

DockView docked_frame(Side side, bool inside) {
  DockView d;
  d.present = true;
  d.status = DockStatus::docked(side, inside);
  d.window_frame = Rect{1000, 100, 560, 760};
  d.target_frame = Rect{0, 60, 1560, 900};
  return d;
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Layout: the column, the gaps and the panels
//-----------------------------------------------------------------------------------------------

TEST(Frame, ColumnIsCentredWithinTwelvePointsAndAtMost440Wide) {
  struct Case {
    float available, width, indent;
  };
  for (const Case& c : {Case{560, 440, 60}, Case{300, 276, 12}, Case{465, 440, 12},
                        Case{10, 0, 5}, Case{0, 0, 0}}) {
    EXPECT_EQ(view::column_width(c.available), c.width) << c.available;
    EXPECT_EQ(view::column_indent(c.available), c.indent) << c.available;
  }
  for (auto [screen, width] : {std::pair{560.f, 360.f}, {300.f, 244.f}, {40.f, 0.f}}) {
    EXPECT_EQ(view::modal_width(screen), width);
  }
}

TEST(Frame, GapsDependOnTheRowBeforeAndTheRowItself) {
  using namespace view::rows;
  const view::RowItem tool = Tool{"Exposure +0.3", true};
  const view::RowItem photographer = Photographer{"Brighter"};
  const view::RowItem image = Image{"/a.jpg", ""};
  const view::RowItem pointed = view::rows::Measured{{}, std::nullopt, true};
  const view::RowItem measured = view::rows::Measured{{}, std::nullopt, false};
  const view::RowItem end = End{"Stopped."};
  struct Case {
    int prev;
    const view::RowItem* item;
    float gap;
  };
  const int none = view::CLASS_NONE;
  for (const Case& c : {
           Case{4, &tool, 6.5f},            // a tool line after the assistant's text
           Case{2, &photographer, 23.5f},   // the photographer after an image
           Case{0, &image, 12},             // an image after the photographer
           Case{0, &tool, 9.5f},            // a tool line after the photographer
           Case{1, &tool, 0}, Case{1, &end, 0},  // tool, notice and end lines stack
           Case{0, &pointed, 1.5f},         // readings of the photographer's points hang under it
           Case{0, &measured, 9.5f},
           Case{none, &photographer, 0}, Case{none, &image, 0},  // the first row
       }) {
    EXPECT_EQ(view::gap_before(c.prev, *c.item), c.gap) << c.prev << " " << c.item->index();
  }
  EXPECT_EQ(view::gap_before_error(none), 0);
  EXPECT_EQ(view::gap_before_error(4), 9);
  EXPECT_EQ(view::gap_before_error(1), 8.5f);
}

TEST(Frame, UntilTheFontsAreInPlaceNothingIsDrawn) {
  ImGuiContext* saved = ImGui::GetCurrentContext();
  ImGuiContext* bare = ImGui::CreateContext();
  ImGui::SetCurrentContext(bare);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = ImVec2(560, 760);
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
  ImGui::NewFrame();
  FrameChat c;
  const view::Drawn d = c.draw();
  ImGui::Render();
  EXPECT_TRUE(d.actions.empty());
  EXPECT_EQ(d.repaint_after, 0.0);
  EXPECT_EQ(window(view::HEADER_ID), nullptr);
  ImGui::DestroyContext(bare);
  ImGui::SetCurrentContext(saved);
}

TEST(Frame, TheThreePanelsSplitTheWindowAndBelow300By150OnlyTheTabShows) {
  struct Case {
    ImVec2 size;
    bool tab;
  };
  for (const Case& k : {Case{{299, 760}, true}, Case{{560, 149}, true}, Case{{300, 150}, false},
                        Case{{560, 760}, false}}) {
    Harness h(k.size);
    FrameChat c;
    settle(h, c);
    EXPECT_EQ(h.find("Show Velmo") != nullptr, k.tab) << k.size.x << "x" << k.size.y;
    EXPECT_EQ(h.find("New chat") != nullptr, !k.tab) << h.names();
    if (k.tab || k.size.y < 760) continue;  // the panels overflow a window that low
    ImGuiWindow* header = window(view::HEADER_ID);
    ImGuiWindow* bottom = window(view::BOTTOM_ID);
    ImGuiWindow* transcript = window(view::TRANSCRIPT_ID);
    ASSERT_TRUE(header && bottom && transcript);
    EXPECT_EQ(header->Pos.y, 0);
    EXPECT_TRUE(header->Size.y == 48 || header->Size.y == 80);
    EXPECT_EQ(transcript->Pos.y, header->Size.y);
    EXPECT_EQ(transcript->Pos.y + transcript->Size.y, bottom->Pos.y);
    EXPECT_EQ(bottom->Pos.y + bottom->Size.y, k.size.y);
    EXPECT_GE(bottom->Size.y, 24 + 22 + 8 + 24);  // margins, composer, space, status row
  }
}

TEST(Frame, AWindowTooLowForItsPanelsLeavesTheTranscriptWhatRemains) {
  // The free window's least size, signed out, with a seven-line draft: the header and the bottom
  // panel keep their places; the transcript gets what is left between them, possibly nothing.
  Harness h(ImVec2(320, 300));
  FrameChat c;
  c.in.banners.sign_in.stage = view::SignInStage::SignedOut;
  c.composer = "one\ntwo\nthree\nfour\nfive\nsix\nseven";
  c.items = {view::rows::Photographer{"Brighter, please"}, view::rows::Assistant{"Done."}};
  c.stage = view::SignInStage::SignedOut;
  settle(h, c);
  ImGuiWindow* header = window(view::HEADER_ID);
  ImGuiWindow* bottom = window(view::BOTTOM_ID);
  ImGuiWindow* transcript = window(view::TRANSCRIPT_ID);
  ASSERT_TRUE(header && bottom);
  const view::WidgetInfo* box = h.find("Sign in to chat with Velmo");
  const view::WidgetInfo* sign_in = h.find("Sign in");
  ASSERT_TRUE(box && sign_in) << h.names();
  EXPECT_GE(sign_in->min.y, bottom->Pos.y);
  EXPECT_LE(box->max.y, 300);
  // Nothing of the transcript lies over the bottom panel.
  if (transcript != nullptr && transcript->Active) {
    EXPECT_GE(transcript->Pos.y, header->Pos.y + header->Size.y);
    EXPECT_LE(transcript->Pos.y + transcript->Size.y, bottom->Pos.y) << transcript->Size.y;
  }
}

TEST(Frame, TheComposerAndTheHeaderSitInTheCentredColumn) {
  Harness h(ImVec2(800, 700));
  FrameChat c;
  settle(h, c);
  const auto* send = h.find("Send");
  const auto* new_chat = h.find("New chat");
  ASSERT_TRUE(send && new_chat) << h.names();
  EXPECT_LE(send->max.x, 180 + 440 + 0.5f);  // column: 180..620
  EXPECT_GT(send->max.x, 600);
  EXPECT_LE(new_chat->max.x, 620.5f);
}

TEST(Frame, ErrorRowsStandBeforeTheItemOfTheirIndex) {
  Harness h(ImVec2(560, 900));
  FrameChat c;
  using namespace view::rows;
  c.items = {Photographer{"First"}, Assistant{"Second"}, Photographer{"Third"},
             Assistant{"Fourth"}};
  c.errors = {{"Lightroom didn’t answer.", std::nullopt, view::Retry::None, 3, false},
              {"The last one failed.", std::nullopt, view::Retry::None, 4, false}};
  settle(h, c);
  auto y = [&](std::string_view name) {
    const auto* w = h.find(name);
    EXPECT_NE(w, nullptr) << name << ": " << h.names();
    return w ? w->min.y : -1.0f;
  };
  EXPECT_LT(y("Third"), y("Lightroom didn’t answer."));
  EXPECT_LT(y("Lightroom didn’t answer."), y("Fourth"));
  EXPECT_LT(y("Fourth"), y("The last one failed."));
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Frames asked for and the status row
//-----------------------------------------------------------------------------------------------

// Frames as the loop draws them with no input: one for what the worker delivered, then one more
// each time the frame asks for it (at most `most`). Whether the frame stopped asking.
bool frames_asked_for(Harness& h, FrameChat& c, int most = 8) {
  view::Drawn d;
  h.bare_frame([&] { d = c.draw(); });
  for (int k = 0; k < most && d.repaint_after; ++k) h.bare_frame([&] { d = c.draw(); });
  return !d.repaint_after;
}

TEST(Frame, AGrownTranscriptReachesItsEndByTheFramesItAsksFor) {
  // A chat longer than its panel, at its end. Then a picture row comes, its picture known at once
  // or delivered in a later frame (the row grows then); no input follows. The frames the view asks
  // for take the transcript to its end, and then it asks for none.
  for (const bool later : {false, true}) {
    SCOPED_TRACE(later ? "picture delivered later" : "picture known at once");
    Harness h(ImVec2(560, 760));
    FrameChat c;
    std::map<std::string, view::Pixels> decoded;
    c.in.rows.images = [&](const std::string& path) -> const view::Pixels* {
      auto it = decoded.find(path);
      return it == decoded.end() ? nullptr : &it->second;
    };
    for (int i = 0; i < 12; ++i) {
      c.items.push_back(view::rows::Photographer{"Message " + std::to_string(i)});
      c.items.push_back(view::rows::Assistant{"An answer of a few words, number " + std::to_string(i)});
    }
    settle(h, c);
    ASSERT_TRUE(frames_asked_for(h, c));
    const std::string file = "/nowhere/after-the-undo.jpg";  // only the worker can deliver it
    if (!later) decoded[file] = velmo::testing::ui::gradient(480, 320, 40);
    c.items.push_back(view::rows::Image{file, "After the undo"});
    EXPECT_TRUE(frames_asked_for(h, c)) << "the frame asks for frames with nothing changing";
    if (later) {
      ASSERT_NE(h.find("(image not available)"), nullptr) << h.names();
      decoded[file] = velmo::testing::ui::gradient(480, 320, 40);
      EXPECT_TRUE(frames_asked_for(h, c)) << "the frame asks for frames with nothing changing";
    }
    ImGuiWindow* transcript = window(view::TRANSCRIPT_ID);
    const auto* picture = h.find("after-the-undo.jpg");
    ASSERT_TRUE(transcript && picture) << h.names();
    // Its caption and the column's padding below it in view too.
    EXPECT_LE(picture->max.y, transcript->Pos.y + transcript->Size.y - 16 - 12)
        << "the transcript stopped short of its end";
    // Its bar floats along the panel's right edge, the handle at the bottom of the panel.
    const auto* bar = h.find(view::Role::ScrollBar);
    ASSERT_NE(bar, nullptr) << h.names();
    EXPECT_FLOAT_EQ(bar->max.x, 560 - 3);
    EXPECT_FLOAT_EQ(bar->max.y, transcript->Pos.y + transcript->Size.y);
  }
}

// Every vertex of the last frame's draw data, in order: two frames that draw the same picture
// give the same bytes.
std::string picture() {
  std::string out;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const auto& v = data->CmdLists[l]->VtxBuffer;
    out.append(reinterpret_cast<const char*>(v.Data), sizeof(ImDrawVert) * std::size_t(v.Size));
  }
  return out;
}

TEST(Frame, TheFramesItAsksForReachTheSettledPictureWithoutInput) {
  // Something changes between frames with no input to follow: the dialog shown for a shorter one
  // (the toolkit fits a dialog to its contents of the frame before), a text with a character not
  // baked yet, a text in a size not baked yet. The frames the view asks for reach the picture
  // that a further frame would draw.
  velmo_ui::theme::Fonts fonts;  // its own: nothing of this test is baked beforehand
  view::AccountDialogInput account;
  account.rows = {{"Signed in as", "ana@example.com", false, true},
                  {"Plan", "Pro", false, false},
                  {"Credits", "9.88", false, false}};
  struct Case {
    const char* what;
    std::function<void(FrameChat&)> change;
  };
  const std::vector<Case> cases = {
      {"the account dialog gives way to the sign-out question",
       [](FrameChat& c) {
         c.in.dialog = view::QuestionInput{"Sign out?", "You can sign in again at any time.", "Sign out"};
         c.in.account_dialog = false;
         c.in.question_pending = true;
       }},
      {"a text with a character not baked yet, the layout unchanged",
       [&](FrameChat& c) {
         view::AccountDialogInput renewed = account;
         renewed.rows[1].value = "Pro \u2192 Studio";
         c.in.dialog = renewed;
       }},
      {"a text in a size not baked yet",
       [](FrameChat& c) {
         c.in.viewer = "/nowhere/viewed.jpg";
         c.in.viewer_layout = [](ImVec2 min, ImVec2 max, view::Drawn&) {
           view::panel("##viewed", min, max, theme::rgb(0x2D2D2D), ImVec2(0, 0), 0,
                       view::PanelEdge::None, [] {
                         view::label(view::text("Seventeen points", {17, theme::Family::Semibold},
                                                theme::rgb(0xE6E6E6)));
                       });
         };
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Harness h(ImVec2(560, 760), &fonts);
    FrameChat c;
    c.in.dialog = account;
    c.in.account_dialog = true;
    settle(h, c);
    ASSERT_TRUE(frames_asked_for(h, c));
    k.change(c);
    EXPECT_TRUE(frames_asked_for(h, c)) << "the frame asks for frames with nothing changing";
    const std::string settled = picture();
    h.bare_frame([&] { c.draw(); });
    EXPECT_TRUE(picture() == settled) << "a frame nobody asked for drew another picture";
    EXPECT_FALSE(fonts.has_pending());
  }
}

TEST(Frame, TheStatusRowShowsTheBusyLineElseTheCostLine) {
  Harness h;
  FrameChat c;
  settle(h, c);
  EXPECT_NE(h.find("This chat: 0.12 credits · 9.88 left"), nullptr) << h.names();
  c.in.status = "Thinking...";
  settle(h, c);
  ASSERT_NE(h.find("Thinking\u2026"), nullptr) << h.names();
  EXPECT_EQ(h.find("This chat: 0.12 credits · 9.88 left"), nullptr);
  // Right-aligned to the column's edge.
  EXPECT_NEAR(h.find("Thinking\u2026")->max.x, 60 + 440, 1);
  // The spinner (12 wide, its track a ring of radius 5 in #555555) stands at the row's item
  // spacing, 8, left of the line.
  auto spinner = [] {
    float track_left = 1e9f, track_right = -1e9f;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l) {
      for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
        if (v.col != theme::rgb(0x555555)) continue;
        track_left = std::min(track_left, v.pos.x);
        track_right = std::max(track_right, v.pos.x);
      }
    }
    return std::pair((track_left + track_right) / 2 - 6, (track_left + track_right) / 2 + 6);
  };
  ASSERT_LT(spinner().first, spinner().second) << "no spinner";
  EXPECT_NEAR(h.find("Thinking\u2026")->min.x - spinner().second, 8, 0.5f);

  // A line longer than the row is cut with "…" to the room right of the points control (its
  // shortest label), 12 from it, with the spinner beside it.
  c.in.status =
      "crop drawn on the image before it: /home/ana/Library/Application Support/Velmo/agent/"
      "sessions/2026-12-16 10.02.11 IMG_0007/crops/crop-1.jpg";
  for (const std::size_t waiting : {0, 3}) {
    SCOPED_TRACE(waiting);
    c.in.points.waiting = waiting;
    settle(h, c);
    const view::WidgetInfo* line = nullptr;
    for (const auto& w : h.widgets()) {
      if (w.name.starts_with("crop drawn")) line = &w;
    }
    ASSERT_NE(line, nullptr) << h.names();
    EXPECT_TRUE(line->name.ends_with("\u2026")) << line->name;
    EXPECT_NEAR(line->max.x, 60 + 440, 1);
    EXPECT_NEAR(line->min.x - spinner().second, 8, 0.5f);
    const view::WidgetInfo* points = last(h, waiting > 0 ? "Remove the points" : "Mark points");
    ASSERT_NE(points, nullptr) << h.names();
    EXPECT_GE(spinner().first, points->max.x + 12 - 0.5f) << h.names();
  }
}

//-----------------------------------------------------------------------------------------------
// [SECTION] The shared modal
//-----------------------------------------------------------------------------------------------

// The shared modal: Escape and a click on the backdrop close it, each dialog as its own.
struct DialogCase {
  const char* name;
  view::DialogInput dialog;
  bool account_flag;
  bool question;
  int closing_code;  // what closing appends: 0 CloseAccount, 1 Answer(false), 2 CloseDialog
};

std::vector<DialogCase> dialog_cases() {
  view::AccountDialogInput account;
  account.rows = {{"Signed in as", "ana@example.com", false, true}};
  return {
      {"account", account, true, false, 0},
      {"question", view::QuestionInput{"Revert all of Velmo’s steps?", "This puts…", "Revert"},
       false, true, 1},
      {"dock", view::DockDialog{}, false, false, 2},
  };
}

bool closed(const DialogCase& k, const std::vector<Action>& actions) {
  switch (k.closing_code) {
    case 0: return count<Action::CloseAccount>(actions) == 1 && actions.size() == 1;
    case 1:
      return actions.size() == 1 && actions[0].get<Action::Answer>() &&
             !actions[0].get<Action::Answer>()->yes;
    default: return actions.size() == 1 && dock_count<DockAction::CloseDialog>(actions) == 1;
  }
}

TEST(Frame, TheModalClosesOnEscapeAndOnABackdropClick) {
  for (const DialogCase& k : dialog_cases()) {
    Harness h;
    FrameChat c;
    c.dock = docked_frame(Side::Right, true);  // Escape alone would collapse the window
    c.dock.dialog_open = k.closing_code == 2;
    c.in.dialog = k.dialog;
    c.in.account_dialog = k.account_flag;
    c.in.question_pending = k.question;
    settle(h, c);
    ImGuiWindow* dialog = window(view::MODAL_ID);
    ASSERT_NE(dialog, nullptr) << k.name;
    EXPECT_NEAR(dialog->Size.x, 360 + 32 - 0, 0.5f) << k.name;  // width + margins
    // Centred in the window.
    EXPECT_NEAR(dialog->Pos.x + dialog->Size.x / 2, 280, 1) << k.name;

    press(h, c, ImGuiKey_Escape);
    EXPECT_TRUE(closed(k, c.actions)) << k.name << ": " << c.actions.size();

    // Inside the dialog (on no button) nothing happens; on the backdrop it closes.
    click_at(h, c, ImVec2(dialog->Pos.x + 4, dialog->Pos.y + 4));
    EXPECT_TRUE(c.actions.empty()) << k.name;
    click_at(h, c, ImVec2(20, 700));
    EXPECT_TRUE(closed(k, c.actions)) << k.name;
    // The panels under the backdrop take no click: a click on "New chat" closes the dialog.
    const auto* new_chat = h.find("New chat");
    ASSERT_NE(new_chat, nullptr);
    click_at(h, c, ImVec2((new_chat->min.x + new_chat->max.x) / 2, (new_chat->min.y + new_chat->max.y) / 2));
    EXPECT_EQ(count<Action::NewChat>(c.actions), 0) << k.name;
    EXPECT_TRUE(closed(k, c.actions)) << k.name;
  }
}

TEST(Frame, TheModalPaintsItsBackdropFrameAndShadow) {
  Harness h;
  FrameChat c;
  c.in.dialog = view::QuestionInput{"Undo anyway?", "The photo was changed by hand.", "Undo anyway"};
  c.in.question_pending = true;
  settle(h, c);
  ImGuiWindow* dialog = window(view::MODAL_ID);
  ASSERT_NE(dialog, nullptr);
  const auto whole = h.colours(ImVec2(0, 0), ImVec2(560, 760));
  EXPECT_TRUE(whole.count("#000000/96")) << "backdrop";  // alpha 150
  EXPECT_TRUE(whole.count("#383838")) << "fill";
  EXPECT_TRUE(whole.count("#141414")) << "stroke";
  // Below the dialog's bottom edge the shadow shows, fading.
  const float bottom = dialog->Pos.y + dialog->Size.y;
  const auto below = h.colours(ImVec2(dialog->Pos.x - 24, bottom + 1),
                               ImVec2(dialog->Pos.x + dialog->Size.x + 24, bottom + 24));
  bool shadow = false;
  for (const auto& s : below) shadow = shadow || (s.rfind("#000000/", 0) == 0 && s != "#000000/96");
  EXPECT_TRUE(shadow);
}

TEST(Frame, ThePanelsSeparatorLinesLieUnderADialogsBackdrop) {
  Harness h;
  FrameChat c;
  c.in.dialog = view::QuestionInput{"Undo anyway?", "The photo was changed by hand.", "Undo anyway"};
  c.in.question_pending = true;
  settle(h, c);
  ASSERT_TRUE(window(view::HEADER_ID) && window(view::BOTTOM_ID));
  const float header_bottom = window(view::HEADER_ID)->Size.y;
  const float bottom_top = window(view::BOTTOM_ID)->Pos.y;
  // In the order the draw lists are painted: the lines along the window's left edge at the
  // panels' edges come before the backdrop.
  const ImDrawData* data = ImGui::GetDrawData();
  ASSERT_NE(data, nullptr);
  const ImU32 line = theme::rgb(0x141414);
  int backdrop = -1, header_line = -1, bottom_line = -1;
  for (int l = 0; l < data->CmdListsCount; ++l) {
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
      if (v.col == theme::rgb(0x000000, 150) && backdrop < 0) backdrop = l;
      if (v.col != line || v.pos.x > 1) continue;
      if (std::abs(v.pos.y - header_bottom) <= 1.5f) header_line = l;
      if (std::abs(v.pos.y - bottom_top) <= 1.5f) bottom_line = l;
    }
  }
  ASSERT_GE(backdrop, 0);
  ASSERT_GE(header_line, 0);
  ASSERT_GE(bottom_line, 0);
  EXPECT_LT(header_line, backdrop);
  EXPECT_LT(bottom_line, backdrop);
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Questions, the viewer and the dock controls
//-----------------------------------------------------------------------------------------------

TEST(Frame, QuestionButtonsAnswerOnce) {
  for (const auto& [button, yes] : {std::pair{"Cancel", false}, {"Revert", true}}) {
    Harness h;
    FrameChat c;
    c.in.dialog = view::QuestionInput{"Revert all of Velmo’s steps?", "Message.", "Revert"};
    c.in.question_pending = true;
    settle(h, c);
    ASSERT_TRUE(click(h, c, button)) << h.names();
    ASSERT_EQ(c.actions.size(), 1u) << button;
    ASSERT_TRUE(c.actions[0].is<Action::Answer>());
    EXPECT_EQ(c.actions[0].get<Action::Answer>()->yes, yes);
  }
}

TEST(Frame, EscapeClosesTheViewerFirstAndCollapsesOnlyOverLightroomsPanels) {
  struct Case {
    const char* name;
    bool viewer;
    bool docked_inside;
    bool docked_beside;
    int close_viewer;
    int collapse;
  };
  for (const Case& k : {Case{"viewer, docked inside", true, true, false, 1, 0},
                        Case{"chat, docked inside", false, true, false, 0, 1},
                        Case{"chat, docked beside", false, false, true, 0, 0},
                        Case{"chat, free", false, false, false, 0, 0}}) {
    Harness h;
    FrameChat c;
    if (k.docked_inside) c.dock = docked_frame(Side::Right, true);
    if (k.docked_beside) c.dock = docked_frame(Side::Right, false);
    if (k.viewer) c.in.viewer = "/nowhere/render.jpg";
    settle(h, c);
    press(h, c, ImGuiKey_Escape);
    EXPECT_EQ(count<Action::CloseViewer>(c.actions), k.close_viewer) << k.name;
    EXPECT_EQ(dock_count<DockAction::Collapse>(c.actions), k.collapse) << k.name;
  }
}

// Docked beside Lightroom on the right, the width handle runs along the window's right edge, where
// the transcript's bar floats: a press on the bar scrolls the transcript and leaves the width as
// it is; above and below the bar the handle still takes the pointer.
TEST(Frame, APressOnTheScrollBarScrollsWhereTheWidthHandleRunsAlongTheSameEdge) {
  Harness h;
  FrameChat c;
  c.dock = docked_frame(Side::Right, false);
  for (int i = 0; i < 40; ++i) c.items.push_back(view::rows::Assistant{"An answer, number " + std::to_string(i)});
  settle(h, c);
  for (int i = 0; i < 3; ++i) h.bare_frame([&] { c.draw(); });
  const view::WidgetInfo* bar = h.find(view::Role::ScrollBar);
  ASSERT_NE(bar, nullptr) << h.names();
  const ImGuiWindow* transcript = window(view::TRANSCRIPT_ID);
  ASSERT_NE(transcript, nullptr);
  const float scrolled = transcript->Scroll.y;
  ASSERT_GT(scrolled, 100);  // at the end of the chat
  const float edge = ImGui::GetIO().DisplaySize.x - 2;  // within the handle's 6 points

  const float middle = (bar->min.y + bar->max.y) / 2;
  drag_at(h, c, ImVec2(edge, middle), ImVec2(edge - 5, middle - 150));
  EXPECT_EQ(dock_count<DockAction::SetWidth>(c.actions), 0);
  EXPECT_LT(transcript->Scroll.y, scrolled - 100);

  // Over the header and over the bottom panel the edge is the handle's.
  for (const float y : {20.0f, ImGui::GetIO().DisplaySize.y - 20}) {
    drag_at(h, c, ImVec2(edge, y), ImVec2(edge - 5, y));
    EXPECT_GT(dock_count<DockAction::SetWidth>(c.actions), 0) << "at " << y;
  }
}

TEST(Frame, ReturnFinishesThePickerWhenItHasPoints) {
  for (bool may_finish : {true, false}) {
    Harness h;
    FrameChat c;
    c.in.viewer = "/nowhere/render.jpg";
    c.in.picker_open = true;
    c.in.picker_may_finish = may_finish;
    settle(h, c);
    press(h, c, ImGuiKey_Enter);
    EXPECT_EQ(count<Action::DonePoints>(c.actions), may_finish ? 1 : 0);
  }
}

TEST(Frame, TheDockControlsAreHostedInTheFrame) {
  // Docked over Lightroom's right panel: the strip on the right edge, the width handle on the
  // left, the panels beside the strip; the tab collapses the window.
  {
    Harness h;
    FrameChat c;
    c.dock = docked_frame(Side::Right, true);
    settle(h, c);
    const auto* tab = h.find("Collapse to a tab on Lightroom\u2019s edge (Esc)");
    const auto* width = h.find("dock-width");
    ASSERT_TRUE(tab && width) << h.names();
    EXPECT_EQ(tab->max.x, 560);
    EXPECT_EQ(width->min.x, 0);
    ASSERT_NE(window(view::HEADER_ID), nullptr);
    EXPECT_EQ(window(view::HEADER_ID)->Size.x, 560 - 16);
    ASSERT_TRUE(click(h, c, "Collapse to a tab on Lightroom\u2019s edge (Esc)"));
    EXPECT_EQ(dock_count<DockAction::Collapse>(c.actions), 1);
  }
  // Docked beside on the right: no strip, the width handle on the right edge; the handles lie
  // above the dialog's backdrop.
  {
    Harness h;
    FrameChat c;
    c.dock = docked_frame(Side::Right, false);
    c.dock.dialog_open = true;
    c.in.dialog = view::DockDialog{};
    settle(h, c);
    EXPECT_EQ(h.find("Collapse to a tab on Lightroom\u2019s edge (Esc)"), nullptr);
    const auto* width = h.find("dock-width");
    ASSERT_NE(width, nullptr);
    EXPECT_EQ(width->max.x, 560);
    ASSERT_NE(h.find("Over panels"), nullptr) << h.names();  // the Window dialog's content
    ASSERT_TRUE(click(h, c, "Over panels"));
    ASSERT_EQ(c.actions.size(), 1u);
    EXPECT_EQ(dock_count<DockAction::SetMode>(c.actions), 1);
  }
  // Collapsed: the whole window is the tab, which brings it to the front.
  {
    Harness h(ImVec2(16, 64));
    FrameChat c;
    c.dock = docked_frame(Side::Right, true);
    c.dock.collapsed = true;
    settle(h, c);
    ASSERT_TRUE(click(h, c, "Show Velmo"));
    EXPECT_EQ(dock_count<DockAction::BringFront>(c.actions), 1);
  }
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Keys pressed and released between two frames
//-----------------------------------------------------------------------------------------------

// A key pressed and released before a frame is drawn (as remote desktops, input methods and
// fast typists send them): the frames that follow, as many as the window draws while keys wait.
void tap(Harness& h, FrameChat& c, std::initializer_list<ImGuiKey> keys) {
  for (ImGuiKey k : keys) h.key(k, true);
  for (auto k = std::rbegin(keys); k != std::rend(keys); ++k) h.key(*k, false);
  h.bare_frame([&] { c.draw(); });
  for (int guard = 0; h.input_waiting() && guard < 100; ++guard) h.bare_frame([&] { c.draw(); });
  h.bare_frame([&] { c.draw(); });
}

TEST(Frame, AKeyTappedBetweenFramesActsExactlyOnce) {
  using velmo::testing::ui::kCtrl;
  const struct {
    const char* name;
    std::initializer_list<ImGuiKey> keys;
    bool account_dialog;
    std::string composer_after;
    int sends;
    int closes;
  } cases[] = {
      {"Return sends", {ImGuiKey_Enter}, false, "warm", 1, 0},
      {"BackSpace removes a character", {ImGuiKey_Backspace}, false, "war", 0, 0},
      {"Ctrl+V pastes", {kCtrl, ImGuiKey_V}, false, "warm sky", 0, 0},
      {"Escape closes the dialog", {ImGuiKey_Escape}, true, "warm", 0, 1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Harness h;
    FrameChat c;
    c.composer = "warm";
    c.in.account_dialog = k.account_dialog;
    if (k.account_dialog) {
      view::AccountDialogInput account;
      account.rows = {{"Signed in as", "ana@example.com", false, true}};
      c.in.dialog = account;
    }
    settle(h, c);
    ImGui::SetClipboardText(" sky");
    c.actions.clear();
    tap(h, c, k.keys);
    EXPECT_EQ(c.composer, k.composer_after);
    EXPECT_EQ(count<Action::Send>(c.actions), k.sends);
    EXPECT_EQ(count<Action::CloseAccount>(c.actions), k.closes);
  }
}

TEST(Frame, KeysAndTextTypedBeforeOneFrameActInTheOrderTyped) {
  Harness h;
  FrameChat c;
  settle(h, c);
  // "abc", three BackSpace taps, "brighter please" and a Return tap, all before the next frame.
  h.type("abc");
  for (int i = 0; i < 3; ++i) {
    h.key(ImGuiKey_Backspace, true);
    h.key(ImGuiKey_Backspace, false);
  }
  h.type("brighter please");
  h.key(ImGuiKey_Enter, true);
  h.key(ImGuiKey_Enter, false);
  h.type("!");
  std::vector<std::string> sent;  // the draft as it stood in each frame that sent it
  for (int guard = 0; guard < 100; ++guard) {
    c.actions.clear();
    const bool last = !h.input_waiting();
    h.bare_frame([&] { c.draw(); });
    for (int n = count<Action::Send>(c.actions); n > 0; --n) sent.push_back(c.composer);
    if (last) break;
  }
  EXPECT_EQ(sent, std::vector<std::string>{"brighter please"});
  EXPECT_EQ(c.composer, "brighter please!");  // typed after the Return: still waiting in the box

  // A held key repeats, as the toolkit repeats it.
  h.key(ImGuiKey_Backspace, true);
  for (int i = 0; i < 30; ++i) h.bare_frame([&] { c.draw(); });
  h.key(ImGuiKey_Backspace, false);
  h.bare_frame([&] { c.draw(); });
  EXPECT_LT(c.composer.size(), std::string("brighter please").size() - 1);
}

TEST(Frame, LettersTypedWithTheirKeysTakeOneFrame) {
  // As the window hands them over: each letter's key goes down, its character, its key goes up
  // (Shift around a capital).
  // Only a shortcut's letter (with Ctrl) is ordered against the text; plain typing is shown in
  // the frame it arrived before, however fast it came.
  Harness h;
  FrameChat c;
  settle(h, c);
  const ImGuiKey other = static_cast<ImGuiKey>(ImGuiKey_COUNT + 10);  // a key the toolkit does not map
  for (const char ch : std::string("a calm sky")) {
    const ImGuiKey k = ch == 'a' ? ImGuiKey_A : ch == 'c' ? ImGuiKey_C : ch == ' ' ? ImGuiKey_Space : other;
    h.key(k, true);
    h.type(std::string(1, ch));
    h.key(k, false);
  }
  using velmo::testing::ui::kShift;
  h.key(kShift, true);
  h.key(other, true);
  h.type("!");
  h.key(other, false);
  h.key(kShift, false);
  h.bare_frame([&] { c.draw(); });
  EXPECT_EQ(c.composer, "a calm sky!");  // whole in one frame (Shift's release waits for the next)
}

// One event of an input sequence: a key going down or up, text typed, or the pointer moved to a
// widget of the settled window (at that share of its width), moved off the window, or its button
// going down or up.
struct InputEvent {
  ImGuiKey key = ImGuiKey_Tab;
  bool down = false;
  std::string text;  // typed, when not empty
  enum class Pointer { None, To, At, Away, Button, Notch } pointer = Pointer::None;
  std::string widget;  // where the pointer goes
  float across = 0.5f;
  ImVec2 at;           // where the pointer goes, or a notch's turn (up when positive)
};
InputEvent key_event(ImGuiKey k, bool down, std::string text = {}) {
  InputEvent e;
  e.key = k;
  e.down = down;
  e.text = std::move(text);
  return e;
}
InputEvent down(ImGuiKey k) { return key_event(k, true); }
InputEvent up(ImGuiKey k) { return key_event(k, false); }
InputEvent typed(std::string t) { return key_event(ImGuiKey_Tab, false, std::move(t)); }
// A chord as fast typists release it: the modifier down, the key down, the modifier up, the key up.
std::vector<InputEvent> chord(ImGuiKey modifier, ImGuiKey key) {
  return {down(modifier), down(key), up(modifier), up(key)};
}
// A chord as xdotool and careful typists play it: the key released before the modifier.
std::vector<InputEvent> held(ImGuiKey modifier, ImGuiKey key) {
  return {down(modifier), down(key), up(key), up(modifier)};
}
// Space tapped: its key goes down with the character it types (the two never come apart), and
// up.
std::vector<InputEvent> space() { return {key_event(ImGuiKey_Space, true, " "), up(ImGuiKey_Space)}; }
// The pointer moved onto a widget, at that share of its width from its left edge.
InputEvent pointer_to(std::string widget, float across = 0.5f) {
  InputEvent e;
  e.pointer = InputEvent::Pointer::To;
  e.widget = std::move(widget);
  e.across = across;
  return e;
}
// The pointer moved to a point of the window.
InputEvent pointer_at(ImVec2 at) {
  InputEvent e;
  e.pointer = InputEvent::Pointer::At;
  e.at = at;
  return e;
}
// One notch of the wheel, up (1) or down (-1), where the pointer is.
InputEvent notch(float up = 1) {
  InputEvent e;
  e.pointer = InputEvent::Pointer::Notch;
  e.at = ImVec2(0, up);
  return e;
}
InputEvent pointer_away() {
  InputEvent e;
  e.pointer = InputEvent::Pointer::Away;
  return e;
}
// The left button pressed and released where the pointer is.
std::vector<InputEvent> click() {
  InputEvent press;
  press.pointer = InputEvent::Pointer::Button;
  press.down = true;
  InputEvent release = press;
  release.down = false;
  return {press, release};
}
std::vector<InputEvent> operator+(std::vector<InputEvent> a, const std::vector<InputEvent>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void send(Harness& h, const InputEvent& e) {
  switch (e.pointer) {
    case InputEvent::Pointer::To: {
      const auto* w = h.find(e.widget);
      ASSERT_NE(w, nullptr) << e.widget << " in " << h.names();
      h.move_mouse(ImVec2(w->min.x + (w->max.x - w->min.x) * e.across, (w->min.y + w->max.y) / 2));
      return;
    }
    case InputEvent::Pointer::At:
      h.move_mouse(e.at);
      return;
    case InputEvent::Pointer::Notch:
      h.wheel(e.at.y);
      return;
    case InputEvent::Pointer::Away:
      h.mouse_away();
      return;
    case InputEvent::Pointer::Button:
      h.mouse_button(e.down);
      return;
    case InputEvent::Pointer::None:
      break;
  }
  if (e.down || e.text.empty()) h.key(e.key, e.down);
  if (!e.text.empty()) h.type(e.text);
}

// The names of the last frame's widgets that have the keyboard focus.
std::vector<std::string> focused(const Harness& h);

// What an input sequence did.
struct InputOutcome {
  std::string composer;
  int sends = 0, done = 0, close_viewer = 0, collapse = 0, close_account = 0, chosen = 0;
  std::vector<std::string> focused;
  bool operator==(const InputOutcome&) const = default;
};

std::ostream& operator<<(std::ostream& o, const InputOutcome& k) {
  o << "composer \"" << k.composer << "\", sends " << k.sends << ", done " << k.done
    << ", close viewer " << k.close_viewer << ", collapse " << k.collapse << ", close account "
    << k.close_account << ", examples chosen " << k.chosen << ", focused:";
  for (const auto& f : k.focused) o << " " << f;
  return o;
}

enum class Scene { Composer, Picker, AccountDialog, DockedInside };

// The sequence in a fresh window of that scene, arriving in bunches: a frame is drawn after the
// events for which `frame_after` (given the count so far) says so, and then while keys wait.
InputOutcome outcome(Scene scene, const std::vector<InputEvent>& events,
                   const std::function<bool(std::size_t)>& frame_after) {
  Harness h;
  FrameChat c;
  c.composer = "warm";
  if (scene == Scene::Picker) {
    c.in.viewer = "/nowhere/render.jpg";
    c.in.picker_open = true;
    c.in.picker_may_finish = true;
  }
  if (scene == Scene::AccountDialog) {
    c.in.account_dialog = true;
    view::AccountDialogInput account;
    account.rows = {{"Signed in as", "ana@example.com", false, true}};
    c.in.dialog = account;
  }
  if (scene == Scene::DockedInside) c.dock = docked_frame(Side::Right, true);
  settle(h, c);
  ImGui::SetClipboardText(" sky");
  c.actions.clear();
  auto draw = [&] { h.bare_frame([&] { c.draw(); }); };
  for (std::size_t i = 0; i < events.size(); ++i) {
    send(h, events[i]);
    if (frame_after(i + 1)) draw();
  }
  draw();
  for (int guard = 0; h.input_waiting() && guard < 100; ++guard) draw();
  draw();
  return {c.composer,
          count<Action::Send>(c.actions),
          count<Action::DonePoints>(c.actions),
          count<Action::CloseViewer>(c.actions),
          dock_count<DockAction::Collapse>(c.actions),
          count<Action::CloseAccount>(c.actions),
          count<Action::ComposerText>(c.actions),
          focused(h)};
}

TEST(Frame, AChordWhoseKeysArriveBetweenTwoFramesKeepsItsModifier) {
  using velmo::testing::ui::kAlt;
  using velmo::testing::ui::kCtrl;
  using velmo::testing::ui::kShift;
  const std::string box = "Ask Velmo to edit this photo, or ask about it";
  const struct {
    const char* name;
    Scene scene;
    std::vector<InputEvent> events;
    std::string composer;  // as the slow keys leave it
    int sends = 0, done = 0, close_viewer = 0, collapse = 0, close_account = 0, chosen = 0;
  } cases[] = {
      {"Shift+Return starts a line", Scene::Composer, chord(kShift, ImGuiKey_Enter), "warm\n"},
      {"Ctrl+Return starts a line", Scene::Composer, chord(kCtrl, ImGuiKey_Enter), "warm\n"},
      {"Alt+Return starts a line", Scene::Composer, chord(kAlt, ImGuiKey_Enter), "warm\n"},
      {"Alt+Return, then typing", Scene::Composer,
       chord(kAlt, ImGuiKey_Enter) + std::vector{typed("ly")}, "warm\nly"},
      {"Ctrl+A then BackSpace clears the draft", Scene::Composer,
       chord(kCtrl, ImGuiKey_A) + std::vector{down(ImGuiKey_Backspace), up(ImGuiKey_Backspace)},
       ""},
      {"letters, then Ctrl+A and a letter", Scene::Composer,
       std::vector{typed("abc")} + chord(kCtrl, ImGuiKey_A) + std::vector{typed("x")}, "x"},
      {"Ctrl+V pastes", Scene::Composer, chord(kCtrl, ImGuiKey_V), "warm sky"},
      {"Shift+Left selects", Scene::Composer,
       chord(kShift, ImGuiKey_LeftArrow) + std::vector{typed("th")}, "warth"},
      {"Shift+Tab moves the focus back", Scene::Composer, chord(kShift, ImGuiKey_Tab), "warm"},
      {"Shift+Tab from the box to the last example, Space chooses it", Scene::Composer,
       held(kShift, ImGuiKey_Tab) + space(), "warm", 0, 0, 0, 0, 0, 1},
      {"Shift+Return in the picker", Scene::Picker, chord(kShift, ImGuiKey_Enter), "warm"},
      {"Shift+Escape in the picker", Scene::Picker, chord(kShift, ImGuiKey_Escape), "warm"},
      {"Ctrl+Escape in the account dialog", Scene::AccountDialog, chord(kCtrl, ImGuiKey_Escape),
       "warm"},
      {"Shift+Escape over Lightroom's panels", Scene::DockedInside,
       chord(kShift, ImGuiKey_Escape), "warm"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const InputOutcome slow = outcome(k.scene, k.events, [](std::size_t) { return true; });
    EXPECT_EQ(slow.composer, k.composer);
    EXPECT_EQ(slow.sends, k.sends);
    EXPECT_EQ(slow.done, k.done);
    EXPECT_EQ(slow.close_viewer, k.close_viewer);
    EXPECT_EQ(slow.collapse, k.collapse);
    EXPECT_EQ(slow.close_account, k.close_account);
    EXPECT_EQ(slow.chosen, k.chosen);
    if (k.scene == Scene::Composer && std::string_view(k.name).find("Tab") == std::string_view::npos) {
      EXPECT_EQ(slow.focused, std::vector<std::string>{box});  // typing still goes to the box
    }
    // Fast: the events before a frame, then the rest together (the whole sequence at once when
    // the frame comes first).
    for (std::size_t first = 0; first < k.events.size(); ++first) {
      EXPECT_EQ(outcome(k.scene, k.events, [&](std::size_t n) { return n == first; }), slow)
          << "a frame after the first " << first << " events";
    }
  }
}

// A Space that presses the focused button is not text: what is typed after it goes into the box
// without it, however the keys bunch between frames; a Space typed into the box still goes in.
TEST(Frame, ASpaceThatPressesAButtonTypesNothing) {
  using velmo::testing::ui::kShift;
  const std::vector<InputEvent> tab = {down(ImGuiKey_Tab), up(ImGuiKey_Tab)};
  const struct {
    const char* name;
    std::vector<InputEvent> events;
    std::string composer;
    int sends = 0, chosen = 0;
  } cases[] = {
      {"Tab to Send, Space, typing", tab + space() + std::vector{typed("rs")}, "warmrs", 1},
      {"Shift+Tab to the last example, Space, typing",
       held(kShift, ImGuiKey_Tab) + space() + std::vector{typed("rs")}, "warmrs", 0, 1},
      {"a space typed into the box", std::vector{typed("ly")} + space() + std::vector{typed("rs")},
       "warmly rs"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const InputOutcome slow = outcome(Scene::Composer, k.events, [](std::size_t) { return true; });
    EXPECT_EQ(slow.composer, k.composer);
    EXPECT_EQ(slow.sends, k.sends);
    EXPECT_EQ(slow.chosen, k.chosen);
    for (std::size_t first = 0; first < k.events.size(); ++first) {
      EXPECT_EQ(outcome(Scene::Composer, k.events, [&](std::size_t n) { return n == first; }), slow)
          << "a frame after the first " << first << " events";
    }
  }

  // With no button focused a Space is typing: one typed as a click elsewhere ends (the box takes
  // the keys back in that frame) goes into the draft.
  Harness h;
  FrameChat c;
  c.composer = "warm";
  settle(h, c);
  const ImGuiWindow* transcript = window(view::TRANSCRIPT_ID);
  ASSERT_NE(transcript, nullptr);
  h.move_mouse(ImVec2(transcript->Pos.x + 4, transcript->Pos.y + 40));
  h.bare_frame([&] { c.draw(); });
  h.mouse_button(true);
  h.bare_frame([&] { c.draw(); });
  h.mouse_button(false);
  for (const InputEvent& e : space() + std::vector{typed("ly")}) send(h, e);
  for (int guard = 0; guard < 10; ++guard) h.bare_frame([&] { c.draw(); });
  EXPECT_EQ(c.composer, "warm ly");
}

TEST(Frame, AClickActsWhereItWasMadeAndBeforeWhatCameAfterIt) {
  // The pointer's events bunched with keys between two frames, as a busy machine hands them to
  // the window: a press acts where it was made, though the pointer has gone on before the frame,
  // and before the typing that came after it.
  const std::string box = "Ask Velmo to edit this photo, or ask about it";
  const struct {
    const char* name;
    std::vector<InputEvent> events;
    std::string composer;
    int sends = 0;
  } cases[] = {
      {"a click before the draft, then typing", std::vector{pointer_to(box, 0)} + click() +
                                                    std::vector{typed("so ")},
       "so warm"},
      {"typing, a click before the draft, typing", std::vector{typed("er")} +
                                                       std::vector{pointer_to(box, 0)} + click() +
                                                       std::vector{typed("a ")},
       "a warmer"},
      {"a click on Send, the pointer gone at once", std::vector{pointer_to("Send")} + click() +
                                                         std::vector{pointer_away()},
       "warm", 1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const InputOutcome slow = outcome(Scene::Composer, k.events, [](std::size_t) { return true; });
    EXPECT_EQ(slow.composer, k.composer);
    EXPECT_EQ(slow.sends, k.sends);
    for (std::size_t first = 0; first < k.events.size(); ++first) {
      EXPECT_EQ(outcome(Scene::Composer, k.events, [&](std::size_t n) { return n == first; }), slow)
          << "a frame after the first " << first << " events";
    }
  }
}

std::vector<std::string> focused(const Harness& h) {
  std::vector<std::string> out;
  for (const auto& w : h.widgets()) {
    if (w.focused) out.push_back(w.name);
  }
  return out;
}

TEST(Frame, TabMovesTheKeyboardFocusAlongTheButtonsAndSpacePressesThem) {
  using velmo::testing::ui::kShift;
  using Names = std::vector<std::string>;
  const std::string box = "Ask Velmo to edit this photo, or ask about it";
  Harness h;
  FrameChat c;
  c.composer = "warm";
  settle(h, c);
  EXPECT_EQ(focused(h), Names{box});

  // Out of the composer to Send, which shows its focus; Space presses it.
  tap(h, c, {ImGuiKey_Tab});
  EXPECT_EQ(focused(h), Names{"Send"});
  ASSERT_NE(h.find("Send"), nullptr) << h.names();
  EXPECT_TRUE(h.colours(*h.find("Send")).count("#9A9A9A")) << "no focus border";
  c.actions.clear();
  tap(h, c, {ImGuiKey_Space});
  EXPECT_EQ(count<Action::Send>(c.actions), 1);
  EXPECT_EQ(c.composer, "warm");  // the Space pressed the button, it typed nothing
  EXPECT_EQ(focused(h), Names{box});  // the draft went: what is typed next goes to the box

  // On from the last stop round to the first (the header's), and Shift+Tab back.
  tap(h, c, {ImGuiKey_Tab});
  tap(h, c, {ImGuiKey_Tab});
  tap(h, c, {ImGuiKey_Tab});
  const Names first = focused(h);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_NE(first[0], "Send");
  tap(h, c, {kShift, ImGuiKey_Tab});
  tap(h, c, {kShift, ImGuiKey_Tab});
  EXPECT_EQ(focused(h), Names{"Send"});

  // Back into the composer: typing goes there again.
  tap(h, c, {kShift, ImGuiKey_Tab});
  EXPECT_EQ(focused(h), Names{box});
  h.type("er");
  h.bare_frame([&] { c.draw(); });
  EXPECT_EQ(c.composer, "warmer");
}

TEST(Frame, TabGoesInReadingOrderAndShiftTabBack) {
  using velmo::testing::ui::kShift;
  Harness h;
  FrameChat c;
  every_header_button(c);
  settle(h, c);
  // Once round the window from the message box, each way.
  auto round = [&](std::initializer_list<ImGuiKey> keys) {
    std::vector<std::string> seen;
    for (int i = 0; i < 20; ++i) {
      tap(h, c, keys);
      const auto now = focused(h);
      if (now.size() != 1) break;
      if (!seen.empty() && now[0] == seen.front()) break;
      seen.push_back(now[0]);
    }
    return seen;
  };
  const auto forward = round({ImGuiKey_Tab});
  auto in_order = [](const std::vector<std::string>& seen, const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const auto& s : seen)
      if (std::find(names.begin(), names.end(), s) != names.end()) out.push_back(s);
    return out;
  };
  const std::vector<std::string> header = {"New chat", "Undo", "Revert", "Account", "Window"};
  const std::vector<std::string> bottom = {"Ask Velmo to edit this photo, or ask about it", "Send", "Mark points"};
  EXPECT_EQ(in_order(forward, header), header);
  // The round starts from the message box and ends there.
  EXPECT_EQ(in_order(forward, bottom), (std::vector<std::string>{"Send", "Mark points", bottom[0]}));
  // Back to the message box, then Shift+Tab the other way round.
  for (int i = 0; i < 20 && focused(h) != std::vector<std::string>{bottom[0]}; ++i) tap(h, c, {ImGuiKey_Tab});
  const auto backward = round({kShift, ImGuiKey_Tab});
  EXPECT_EQ(in_order(backward, header), (std::vector<std::string>(header.rbegin(), header.rend())));
  EXPECT_EQ(in_order(backward, bottom), (std::vector<std::string>{"Mark points", "Send", bottom[0]}));
}

// Ctrl+Tab has no meaning in the window: the keyboard focus stays in the message box, no window
// of the toolkit's shows, and what is typed after it goes into the draft.
TEST(Frame, CtrlTabChangesNothingAndTypingAfterItReachesTheBox) {
  using velmo::testing::ui::kCtrl;
  using velmo::testing::ui::kShift;
  const std::string box = "Ask Velmo to edit this photo, or ask about it";
  const view::Pixels picture = velmo::testing::ui::gradient(300, 200, 90);
  const struct {
    const char* name;
    std::size_t pictures;
    bool shift;
    float held;  // seconds Ctrl stays down after the Tab
  } cases[] = {
      {"a long chat of pictures, Ctrl held", 8, false, 0.4f},
      {"a long chat of pictures, Ctrl tapped", 8, false, 0},
      {"a long chat of pictures, Ctrl+Shift+Tab", 8, true, 0.4f},
      {"one picture, Ctrl held", 1, false, 0.4f},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Harness h;
    FrameChat c;
    c.composer = "warm";
    c.in.banners.account_notice = "Signed in as ana@example.com.";
    for (std::size_t i = 0; i < k.pictures; ++i) {
      c.items.push_back(view::rows::Assistant{"Warmer, with the shadows a little lifted."});
      c.items.push_back(view::rows::Image{"/chat/render-" + std::to_string(i) + ".jpg", "After"});
    }
    c.in.rows.images = [&](const std::string&) { return &picture; };
    settle(h, c);
    // The photographer has clicked the last picture (to see it large, and closed it) and then the
    // box: the toolkit remembers the picture as the transcript's last widget.
    const std::string last_picture = "render-" + std::to_string(k.pictures - 1) + ".jpg";
    ASSERT_TRUE(click(h, c, last_picture)) << h.names();
    ASSERT_TRUE(click(h, c, box));
    ASSERT_EQ(focused(h), std::vector<std::string>{box});
    bool switcher = false;  // the toolkit's window switcher came up
    auto draw = [&] {
      h.bare_frame([&] { c.draw(); });
      switcher = switcher || GImGui->NavWindowingTarget != nullptr;
    };
    h.key(kCtrl, true);
    if (k.shift) h.key(kShift, true);
    h.key(ImGuiKey_Tab, true);
    h.key(ImGuiKey_Tab, false);
    for (float t = 0; t <= k.held; t += 1.0f / 60) draw();
    if (k.shift) h.key(kShift, false);
    h.key(kCtrl, false);
    for (int i = 0; i < 3; ++i) draw();
    EXPECT_EQ(focused(h), std::vector<std::string>{box});
    h.type(" and bright");
    for (int i = 0; i < 2; ++i) draw();
    EXPECT_FALSE(switcher);
    EXPECT_EQ(c.composer, "warm and bright");
    EXPECT_EQ(focused(h), std::vector<std::string>{box});
    tap(h, c, {kCtrl, ImGuiKey_A});
    tap(h, c, {ImGuiKey_Backspace});
    EXPECT_EQ(c.composer, "");
  }

  // A Tab still held when Ctrl goes down moved the focus once, and does not go on as Ctrl+Tab.
  Harness h;
  FrameChat c;
  c.composer = "warm";
  settle(h, c);
  bool switcher = false;
  auto draw = [&] {
    h.bare_frame([&] { c.draw(); });
    switcher = switcher || GImGui->NavWindowingTarget != nullptr;
  };
  h.key(ImGuiKey_Tab, true);
  draw();
  h.key(kCtrl, true);
  for (int i = 0; i < 30; ++i) draw();
  h.key(ImGuiKey_Tab, false);
  h.key(kCtrl, false);
  for (int i = 0; i < 3; ++i) draw();
  EXPECT_FALSE(switcher);
  EXPECT_EQ(focused(h), std::vector<std::string>{"Send"});
}

// Hover texts are the pointer's: the widget the keyboard goes to shows its focus, and no tip
// stands over the next row.
TEST(Frame, HoverTextsShowForThePointerNotForTheKeyboardFocus) {
  using velmo::testing::ui::kShift;
  Harness h;
  FrameChat c;
  every_header_button(c);
  c.in.header.account_tip = "Signed in as ana@example.com.";
  c.in.points.waiting = 2;
  const view::Pixels picture = velmo::testing::ui::gradient(300, 200, 90);
  c.items.push_back(view::rows::Image{"/chat/render-1.jpg", "After"});
  c.in.rows.images = [&](const std::string&) { return &picture; };
  settle(h, c);
  auto tip_shown = [] {
    const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    return tip != nullptr && tip->Active;
  };
  h.mouse_away();
  // The keyboard has pressed a button already (the toolkit then takes the pointer's hover away).
  tap(h, c, {kShift, ImGuiKey_Tab});
  ASSERT_EQ(focused(h), std::vector<std::string>{"render-1.jpg"});
  tap(h, c, {ImGuiKey_Space});
  std::set<std::string> visited;
  for (int i = 0; i < 12; ++i) {
    tap(h, c, {ImGuiKey_Tab});
    for (const std::string& name : focused(h)) {
      visited.insert(name);
      EXPECT_FALSE(tip_shown()) << "a tip over " << name;
    }
  }
  for (const char* name : {"Account", "render-1.jpg", "Remove the points", "Revert"}) {
    EXPECT_TRUE(visited.count(name)) << name;
  }
  // The pointer over a widget shows its tip.
  const auto* account = last(h, "Account");
  ASSERT_NE(account, nullptr);
  for (const float dx : {0.0f, 1.0f}) {
    h.move_mouse(ImVec2((account->min.x + account->max.x) / 2 + dx, (account->min.y + account->max.y) / 2));
    h.bare_frame([&] { c.draw(); });
  }
  h.bare_frame([&] { c.draw(); });
  EXPECT_TRUE(tip_shown());
}

TEST(Frame, InADialogTabStaysWithinIt) {
  Harness h;
  FrameChat c;
  c.in.question_pending = true;
  c.in.dialog = view::QuestionInput{"Revert all of Velmo’s steps?", "This puts…", "Revert"};
  settle(h, c);
  std::set<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    tap(h, c, {ImGuiKey_Tab});
    for (const std::string& name : focused(h)) seen.insert(name);
  }
  EXPECT_EQ(seen, (std::set<std::string>{"Cancel", "Revert"}));
}

// A dialog keeps the keyboard: letters and Return typed while it shows change nothing of the
// draft behind it and send nothing, whether the draft had the keyboard as the dialog opened or
// the dialog came with the window's first frame. Once it closes the draft has the keyboard again,
// as it was.
TEST(Frame, ADialogKeepsTheKeyboardFromTheDraftBehindIt) {
  view::AccountDialogInput account;
  account.rows = {{"Signed in as", "ana@example.com", false, true}};
  const struct {
    const char* name;
    view::DialogInput dialog;
  } dialogs[] = {
      {"the account dialog", account},
      {"the sign-out question", view::QuestionInput{"Sign out of Velmo?", "This computer is signed in.", "Sign out"}},
      {"the revert question", view::QuestionInput{"Revert all of Velmo’s steps?", "This puts…", "Revert"}},
      {"the undo question", view::QuestionInput{"Undo anyway?", "The photo was changed by hand.", "Undo anyway"}},
      {"the Window dialog", view::DockDialog{}},
  };
  for (const auto& k : dialogs) {
    for (const bool first : {false, true}) {
      SCOPED_TRACE(std::string(k.name) + (first ? ", shown from the first frame" : ", opened over the draft"));
      Harness h;
      FrameChat c;
      c.composer = "hello there";
      auto show = [&](bool shown) {
        c.in.dialog = shown ? k.dialog : view::DialogInput{view::NoDialog{}};
        c.in.account_dialog = shown && std::holds_alternative<view::AccountDialogInput>(k.dialog);
        c.in.question_pending = shown && std::holds_alternative<view::QuestionInput>(k.dialog);
        c.dock.present = true;
        c.dock.dialog_open = shown && std::holds_alternative<view::DockDialog>(k.dialog);
      };
      show(first);
      settle(h, c);
      if (!first) {
        show(true);
        settle(h, c);
      }
      ASSERT_NE(window(view::MODAL_ID), nullptr);
      c.actions.clear();
      h.type("xy");
      tap(h, c, {ImGuiKey_Enter});
      EXPECT_EQ(c.composer, "hello there");
      EXPECT_EQ(count<Action::Send>(c.actions), 0);

      show(false);
      settle(h, c);
      h.type("!");
      tap(h, c, {ImGuiKey_Enter});
      EXPECT_EQ(c.composer, "hello there!");
      EXPECT_EQ(count<Action::Send>(c.actions), 1);
    }
  }
}

//-----------------------------------------------------------------------------------------------
// [SECTION] Input made behind a click
//-----------------------------------------------------------------------------------------------

// A chat longer than its panel, at its end, signed in. Its frames carry out what the account
// button and the account dialog ask, as the application does once a frame is drawn, and tell the
// input queue when that changed what the window shows, as the window's loop does.
struct AccountChat {
  Harness h;
  FrameChat c;

  AccountChat() {
    c.in.header.signed_in = true;
    for (int i = 0; i < 60; ++i) c.items.push_back(view::rows::Assistant{"An answer, number " + std::to_string(i)});
    settle(h, c);
  }

  void frame() {
    const std::size_t before = c.actions.size();
    h.bare_frame([&] { c.draw(); });
    bool changed = false;
    for (std::size_t i = before; i < c.actions.size(); ++i) {
      if (c.actions[i].is<Action::OpenAccount>()) {
        view::AccountDialogInput account;
        account.rows = {{"Signed in as", "ana@example.com", false, true}};
        c.in.dialog = account;
        c.in.account_dialog = true;
        changed = true;
      } else if (c.actions[i].is<Action::CloseAccount>()) {
        c.in.dialog = view::NoDialog{};
        c.in.account_dialog = false;
        changed = true;
      }
    }
    if (changed) h.view_changed();
  }

  // How far the chat's view stands above its end.
  float from_end() const {
    const ImGuiWindow* t = window(view::TRANSCRIPT_ID);
    return t == nullptr ? -1 : t->ScrollMax.y - t->Scroll.y;
  }
};

// What input made behind a click on the account button did.
struct BehindOutcome {
  bool dialog_open = false;
  int closes = 0, sign_outs = 0;
  float from_end = 0;
  bool operator==(const BehindOutcome&) const = default;
};

std::ostream& operator<<(std::ostream& o, const BehindOutcome& k) {
  return o << (k.dialog_open ? "the dialog open" : "the dialog closed") << ", closed " << k.closes
           << " times, sign-outs asked " << k.sign_outs << ", the chat " << k.from_end << " above its end";
}

// The events in a fresh window, `frames` frames drawn after those for which `frame_after` (given
// the count so far) says so, then frames while input waits and until the chat's view rests.
BehindOutcome behind(const std::vector<InputEvent>& events, const std::function<bool(std::size_t)>& frame_after,
                     int frames) {
  AccountChat a;
  a.c.actions.clear();
  for (std::size_t i = 0; i < events.size(); ++i) {
    send(a.h, events[i]);
    if (frame_after(i + 1))
      for (int f = 0; f < frames; ++f) a.frame();
  }
  a.frame();
  for (int guard = 0; a.h.input_waiting() && guard < 100; ++guard) a.frame();
  for (int f = 0; f < 60; ++f) a.frame();
  return {!std::holds_alternative<view::NoDialog>(a.c.in.dialog), count<Action::CloseAccount>(a.c.actions),
          count<Action::AskSignOut>(a.c.actions), a.from_end()};
}

// A click on the account button opens its dialog once the frame that took it is drawn. Input
// made behind the click before the window drew again (a busy machine holds the window still)
// reaches the dialog as it does made slowly: a click on the chat below lands on the backdrop and
// closes it, a notch over the chat turns nothing, a click where a button of the dialog shows
// presses it (in the dialog's first opening, when it is measured before it is shown).
TEST(Frame, InputMadeBehindAClickThatOpensADialogReachesTheDialog) {
  ImVec2 chat_point;
  ImVec2 sign_out;
  {
    AccountChat a;
    const ImGuiWindow* t = window(view::TRANSCRIPT_ID);
    ASSERT_NE(t, nullptr);
    ASSERT_GT(t->ScrollMax.y, 600) << "the chat is not longer than its panel";
    chat_point = ImVec2(t->Pos.x + 40, t->Pos.y + 40);
    for (const InputEvent& e : std::vector{pointer_to("Account")} + click()) {
      send(a.h, e);
      for (int f = 0; f < 4; ++f) a.frame();
    }
    const auto* button = last(a.h, "Sign out");
    ASSERT_NE(button, nullptr) << "the account dialog did not open: " << a.h.names();
    sign_out = ImVec2((button->min.x + button->max.x) / 2, (button->min.y + button->max.y) / 2);
    const ImGuiWindow* dialog = window(view::MODAL_ID);
    ASSERT_TRUE(dialog != nullptr && chat_point.y < dialog->Pos.y) << "the chat's point lies under the dialog";
  }
  const std::vector<InputEvent> account = std::vector{pointer_to("Account")} + click();
  const struct {
    const char* name;
    std::vector<InputEvent> events;
    BehindOutcome slow;
  } cases[] = {
      {"a click on the chat below", account + std::vector{pointer_at(chat_point)} + click(), {false, 1, 0, 0}},
      {"a notch over the chat", account + std::vector{pointer_at(chat_point), notch()}, {true, 0, 0, 0}},
      {"a click on Sign out", account + std::vector{pointer_at(sign_out)} + click(), {true, 0, 1, 0}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(behind(k.events, [](std::size_t) { return true; }, 4), k.slow);
    for (std::size_t first = 0; first < k.events.size(); ++first) {
      EXPECT_EQ(behind(k.events, [&](std::size_t n) { return n == first; }, 1), k.slow)
          << "a frame after the first " << first << " events, then the rest at once";
    }
  }
}

// Two clicks on a word of the draft: a double-click selects the word, and the letter typed next
// takes its place; two single clicks leave the cursor where the second put it. Whether two clicks
// make a double-click is judged by when they were made, however the frames that take them come:
// held until both were made, or each late on a busy machine.
TEST(Frame, TwoClicksAreADoubleClickOnlyByWhenTheyWereMade) {
  const std::string box = "Ask Velmo to edit this photo, or ask about it";
  const std::string word = "bravobravobravobravobravo";
  enum class Frames { Smooth, Held, Busy };
  // The draft after the clicks, the presses `apart` seconds apart (each released 0.02 s after
  // it), and a letter typed; the second press, unless `timed`, without when it was made.
  auto typed_after = [&](double apart, Frames frames, bool timed = true) {
    Harness h;
    FrameChat c;
    c.composer = word;
    settle(h, c);
    const auto* w = last(h, box);
    if (w == nullptr) return std::string("no message box: ") + h.names();
    h.move_mouse(ImVec2(w->min.x + (w->max.x - w->min.x) / 4, (w->min.y + w->max.y) / 2));
    h.bare_frame([&] { c.draw(); });
    const std::pair<double, bool> made[] = {{0, true}, {0.02, false}, {apart, true}, {apart + 0.02, false}};
    const float frame = frames == Frames::Busy ? 0.5f : 1.0f / 60;
    double now = 0;
    for (const auto& [at, down] : made) {
      if (frames == Frames::Smooth) {
        // Frames at their pace until the button's time.
        for (; now + 1.0 / 60 <= at; now += 1.0 / 60) {
          h.advance(1.0f / 60);
          h.bare_frame([&] { c.draw(); });
        }
      }
      h.advance(static_cast<float>(at - now));
      now = at;
      if (!timed && at == apart && down) h.mouse_button_without_time(down);
      else h.mouse_button(down);
    }
    h.type("Z");
    for (int guard = 0; guard < 20; ++guard) {
      h.advance(frame);
      h.bare_frame([&] { c.draw(); });
    }
    return c.composer;
  };
  const std::string single = typed_after(0.6, Frames::Smooth);
  ASSERT_EQ(typed_after(0.08, Frames::Smooth), "Z") << "a double-click did not select the word";
  ASSERT_TRUE(single.size() == word.size() + 1 && single != word + "Z" && single != "Z" + word)
      << "a click did not put the cursor inside the word: " << single;
  const struct {
    const char* name;
    double apart;
    Frames frames;
    std::string draft;
    bool timed = true;
  } cases[] = {
      {"0.6 s apart, the window held still", 0.6, Frames::Held, single},
      {"0.08 s apart, the window held still", 0.08, Frames::Held, "Z"},
      {"0.08 s apart, each frame half a second late", 0.08, Frames::Busy, "Z"},
      {"0.6 s apart, each frame half a second late", 0.6, Frames::Busy, single},
      // A press whose time the window was not told starts a run of clicks of its own.
      {"0.08 s apart, the second press's time unknown", 0.08, Frames::Smooth, single, false},
      {"0.08 s apart, the window held still, the second press's time unknown", 0.08, Frames::Held, single, false},
  };
  for (const auto& k : cases) EXPECT_EQ(typed_after(k.apart, k.frames, k.timed), k.draft) << k.name;
}

// A double-click as a hand makes it, each press held over several frames where it was made (0.1 s,
// 0.08 s between them): the word is selected whole while the button is held still, and a drag
// from there takes the selection's end with the pointer. The letter typed next takes the place of
// what was selected.
TEST(Frame, AWordDoubleClickedByHandStaysSelectedUntilThePointerMoves) {
  const std::string box = "Ask Velmo to edit this photo, or ask about it";
  const struct {
    const char* name;
    bool drag;  // after the second press, the pointer moves past the draft's end
    std::string draft;
  } cases[] = {
      {"held still", false, "alpha Z charlie delta"},
      {"then dragged to the end", true, "alpha Z"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Harness h;
    FrameChat c;
    c.composer = "alpha bravo charlie delta";
    settle(h, c);
    const auto* w = last(h, box);
    ASSERT_NE(w, nullptr) << h.names();
    // Inside "bravo", on its "a"; the text starts 8 points inside the box's frame.
    const float x = w->min.x + 8 + view::text_width("alpha br", theme::BODY) + view::text_width("a", theme::BODY) / 2;
    const float y = (w->min.y + w->max.y) / 2;
    h.move_mouse(ImVec2(x, y));
    h.bare_frame([&] { c.draw(); });
    auto frames = [&](int n) {
      for (int i = 0; i < n; ++i) {
        h.advance(1.0f / 50);
        h.bare_frame([&] { c.draw(); });
      }
    };
    h.mouse_button(true);
    frames(5);
    h.mouse_button(false);
    frames(4);
    h.mouse_button(true);
    frames(5);
    if (k.drag) {
      h.move_mouse(ImVec2(w->max.x - 4, y));
      frames(3);
    }
    h.mouse_button(false);
    frames(2);
    h.type("Z");
    frames(2);
    EXPECT_EQ(c.composer, k.draft);
  }
}

//-----------------------------------------------------------------------------------------------
// [SECTION] The wheel
//-----------------------------------------------------------------------------------------------

// A chat longer than its panel, at its end, the pointer resting on the transcript; then, before
// one frame that comes after a pause, the wheel turns and the pointer may move to the draft. The
// view scrolls up from the end when the wheel turned over the transcript, however long the pause
// and however late the frame after it: it glides there over the frames that follow, and stays
// there as the chat grows.
TEST(Frame, TheWheelScrollsTheTranscriptUpFromItsEndWhereverItTurnedAfterAnyPause) {
  const std::string box = "Ask Velmo to edit this photo, or ask about it";
  enum class Step { Notch, ToDraft };
  const struct {
    const char* name;
    float pause;  // seconds since the frame before
    std::vector<Step> steps;
    bool scrolls;
    float late = 1.0f / 60;  // seconds from the frame that takes the steps to the next
  } cases[] = {
      {"a notch after 3 s at rest", 3, {Step::Notch}, true},
      {"five notches after 3 s at rest", 3, {Step::Notch, Step::Notch, Step::Notch, Step::Notch, Step::Notch},
       true},
      {"a notch after a frame's time", 1.0f / 60, {Step::Notch}, true},
      {"a notch, then the pointer to the draft", 1.0f / 60, {Step::Notch, Step::ToDraft}, true},
      {"the pointer to the draft, then a notch", 1.0f / 60, {Step::ToDraft, Step::Notch}, false},
      {"a notch, the next frame half a second late", 1.0f / 60, {Step::Notch}, true, 0.5f},
      {"a notch, the next frame 3 s late", 1.0f / 60, {Step::Notch}, true, 3},
  };
  float one_notch = 0;  // how far a notch after a pause took the view
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Harness h;
    FrameChat c;
    for (int i = 0; i < 60; ++i) c.items.push_back(view::rows::Assistant{"An answer, number " + std::to_string(i)});
    settle(h, c);
    const ImGuiWindow* transcript = window(view::TRANSCRIPT_ID);
    const auto* draft = last(h, box);
    ASSERT_TRUE(transcript && draft) << h.names();
    auto from_end = [&] { return transcript->ScrollMax.y - transcript->Scroll.y; };
    h.move_mouse(ImVec2(transcript->Pos.x + 40, transcript->Pos.y + transcript->Size.y / 2));
    for (int i = 0; i < 3; ++i) h.bare_frame([&] { c.draw(); });
    ASSERT_GT(transcript->ScrollMax.y, 600);
    ASSERT_FLOAT_EQ(from_end(), 0) << "the chat is not at its end";

    for (const Step s : k.steps) {
      if (s == Step::Notch) h.wheel(1);
      else h.move_mouse(ImVec2(draft->min.x + 20, (draft->min.y + draft->max.y) / 2));
    }
    h.advance(k.pause);
    // The frames that follow, each at a frame's time, until the view rests.
    std::vector<float> seen;
    for (int i = 0; i < 60; ++i) {
      if (i == 1) h.advance(k.late);
      h.bare_frame([&] { c.draw(); });
      seen.push_back(from_end());
    }
    std::string path;
    for (const float f : seen) path += " " + std::to_string(int(f));
    const float rest = seen.back();
    if (!k.scrolls) {
      EXPECT_FLOAT_EQ(rest, 0) << "from the end, frame by frame:" << path;
      continue;
    }
    EXPECT_GT(rest, 40) << "from the end, frame by frame:" << path;
    // Animated: the view keeps going over several frames after the one that took the notch
    // (unless the frame after it comes when the glide is over).
    int changes = 0;
    for (std::size_t i = 1; i < seen.size(); ++i) changes += seen[i] != seen[i - 1];
    if (k.late < 0.1f) {
      EXPECT_GE(changes, 3) << "from the end, frame by frame:" << path;
    }
    if (k.steps.size() == 1 && k.pause > 1) one_notch = rest;
    if (std::count(k.steps.begin(), k.steps.end(), Step::Notch) == 5) {
      EXPECT_GT(rest, 4 * one_notch) << "five notches took the view hardly farther than one";
    }
    // It stays where the wheel took it: after another pause, and as the chat grows.
    const float scroll = transcript->Scroll.y;
    h.advance(3);
    h.bare_frame([&] { c.draw(); });
    c.items.push_back(view::rows::Assistant{"One more answer"});
    for (int i = 0; i < 3; ++i) h.bare_frame([&] { c.draw(); });
    EXPECT_FLOAT_EQ(transcript->Scroll.y, scroll) << "the view went back to the end";
  }
}

// A notch over a chat longer than its panel, and no input after it: the frames the view asks for
// take the glide to its end, whether they come at their pace or each late, and a frame nobody
// asked for then moves nothing.
TEST(Frame, TheGlideReachesItsEndByTheFramesItAsksFor) {
  for (const float late : {1.0f / 60, 0.25f}) {
    SCOPED_TRACE(late < 0.1f ? "frames at their pace" : "each frame a quarter of a second late");
    Harness h;
    FrameChat c;
    for (int i = 0; i < 60; ++i) c.items.push_back(view::rows::Assistant{"An answer, number " + std::to_string(i)});
    settle(h, c);
    const ImGuiWindow* t = window(view::TRANSCRIPT_ID);
    ASSERT_NE(t, nullptr);
    h.move_mouse(ImVec2(t->Pos.x + 40, t->Pos.y + t->Size.y / 2));
    ASSERT_TRUE(frames_asked_for(h, c));
    h.wheel(1);
    view::Drawn d;
    int frames = 0;
    do {
      h.advance(late);
      h.bare_frame([&] { d = c.draw(); });
    } while (d.repaint_after && ++frames < 60);
    ASSERT_FALSE(d.repaint_after) << "the view goes on asking for frames";
    const float rested = t->Scroll.y;
    EXPECT_LT(rested, t->ScrollMax.y - 40) << "the notch did not move the chat";
    h.bare_frame([&] { c.draw(); });
    EXPECT_FLOAT_EQ(t->Scroll.y, rested) << "a frame nobody asked for took the glide further";
  }
}

// A turn of the wheel and a button's change made before one frame act in the order made, each
// where the pointer was: a notch over the chat, then a click on its picture, scrolls the chat as
// the notch alone does; a press on a long draft, then a notch over it and the release, puts the
// cursor where the press was made, before the notch scrolled the draft.
TEST(Frame, ATurnAndAButtonInOneFrameActInTheOrderMade) {
  const std::string box = "Ask Velmo to edit this photo, or ask about it";
  const view::Pixels picture = velmo::testing::ui::gradient(300, 200, 90);
  auto chat = [&](FrameChat& c) {
    for (int i = 0; i < 60; ++i) c.items.push_back(view::rows::Assistant{"An answer, number " + std::to_string(i)});
    c.items.push_back(view::rows::Image{"/chat/render-1.jpg", "After"});
    c.in.rows.images = [&](const std::string&) { return &picture; };
  };
  {
    SCOPED_TRACE("a notch, then a click on the chat's picture");
    Harness h;
    FrameChat c;
    chat(c);
    settle(h, c);
    const ImGuiWindow* t = window(view::TRANSCRIPT_ID);
    ASSERT_TRUE(t != nullptr && h.find("render-1.jpg") != nullptr) << h.names();
    send(h, pointer_to("render-1.jpg"));
    for (int i = 0; i < 3; ++i) h.bare_frame([&] { c.draw(); });
    ASSERT_FLOAT_EQ(t->ScrollMax.y - t->Scroll.y, 0) << "the chat is not at its end";
    for (const InputEvent& e : std::vector{notch()} + click()) send(h, e);
    for (int i = 0; i < 60; ++i) h.bare_frame([&] { c.draw(); });
    EXPECT_GT(t->ScrollMax.y - t->Scroll.y, 40) << "the notch was lost to the click";
  }
  {
    SCOPED_TRACE("a press on a long draft, a notch, the release");
    std::string draft;
    for (int i = 1; i <= 20; ++i) draft += "line " + std::to_string(i) + (i < 20 ? "\n" : "");
    const std::vector<InputEvent> events = std::vector{pointer_to(box, 0.5f), click()[0], notch(-1), click()[1],
                                                       typed("Z")};
    auto typed_after = [&](const std::function<bool(std::size_t)>& frame_after) {
      Harness h;
      FrameChat c;
      c.composer = draft;
      settle(h, c);
      for (std::size_t i = 0; i < events.size(); ++i) {
        send(h, events[i]);
        if (frame_after(i + 1)) h.bare_frame([&] { c.draw(); });
      }
      for (int guard = 0; guard < 20; ++guard) h.bare_frame([&] { c.draw(); });
      return c.composer;
    };
    const std::string slow = typed_after([](std::size_t) { return true; });
    ASSERT_NE(slow.find('Z'), std::string::npos) << slow;
    for (std::size_t first = 0; first < events.size(); ++first) {
      EXPECT_EQ(typed_after([&](std::size_t n) { return n == first; }), slow)
          << "a frame after the first " << first << " events, then the rest at once";
    }
  }
}

}  // namespace
