/*
 * Builds fixture chats and draws one as the chat window lays it out. `conversation` fills a
 * transcript with many kinds of row, each image row pointing at a decoded picture stored under its
 * path, except one path left out on purpose. `long_chat` makes `n` rows that cycle through three
 * common kinds, with thumbnails spread evenly among them. `context` gives the transcript a lookup
 * into `images`. `draw_window` draws the header, the bottom panel and the transcript child between
 * them; the bottom panel is sized from the height it measured on the previous frame, which it
 * stores in `bottom_height`.
 */
#include "testing/ui/chat_fixture.h"

#include <cmath>

#include <imgui.h>
#include <imgui_internal.h>

#include "velmo_ui/theme.h"
#include "velmo_ui/view/chat_banners.h"
#include "velmo_ui/view/composer.h"
#include "velmo_ui/view/header.h"
#include "velmo_ui/view/points.h"
#include "velmo_ui/view/text.h"

namespace velmo::testing::ui {

namespace {

using namespace velmo_ui;
namespace rows = view::rows;

// Both the header and the bottom panel use this fill; the transcript is a shade darker and the
// separator lines are darker still.
constexpr ImU32 PANEL = theme::rgb(0x333333);
constexpr ImU32 TRANSCRIPT = theme::rgb(0x2D2D2D);
constexpr ImU32 SEPARATOR = theme::rgb(0x141414);

}  // namespace

// The blue sample is named `bl` because `b` already names the b* coordinate.
velmo_core::measure::Reading reading(std::string label, double x, double y, double l, double a,
                                     double b, std::uint8_t r, std::uint8_t g, std::uint8_t bl) {
  velmo_core::measure::Reading m;
  m.label = std::move(label);
  m.x = x;
  m.y = y;
  m.lab = {l, a, b};
  m.srgb = {r, g, bl};
  return m;
}

// Fills RGBA rows top to bottom with alpha 255. Red rises with x, green falls with y and shifts
// with the tint, and blue is strongest at the bottom left. No channel can exceed 255, so the casts
// never wrap. For example, with tint 40 the pixel at (0, 0) is 60, 80 + 80 + 8 = 168, and 120.
view::Pixels gradient(std::uint32_t w, std::uint32_t h, std::uint8_t tint) {
  // The size is computed in size_t so that w * h * 4 cannot overflow 32 bits for large pictures.
  view::Pixels p{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = &p.rgba[(static_cast<std::size_t>(y) * w + x) * 4];
      // fx and fy stay in [0, 1). A zero width or height skips the loops, so nothing is divided by
      // zero.
      const float fx = static_cast<float>(x) / static_cast<float>(w);
      const float fy = static_cast<float>(y) / static_cast<float>(h);
      px[0] = static_cast<std::uint8_t>(60 + 150 * fx);
      px[1] = static_cast<std::uint8_t>(80 + 100 * (1 - fy) * 0.8f + tint * 0.2f);
      px[2] = static_cast<std::uint8_t>(120 + 120 * fy * (1 - fx) * 0.9f);
      px[3] = 255;
    }
  }
  return p;
}

// Each image key matches a path used by a row below. The tints differ so the thumbnails can be
// told apart. "renders/missing.jpg" has no entry, so its row gets no pixels.
ChatFixture ChatFixture::conversation() {
  ChatFixture f;
  f.images["renders/1.jpg"] = gradient(480, 320, 40);
  f.images["renders/overlay.jpg"] = gradient(480, 320, 200);
  f.images["renders/2.jpg"] = gradient(480, 320, 120);
  f.images["closeups/1.jpg"] = gradient(160, 160, 10);
  f.images["closeups/2.jpg"] = gradient(160, 160, 240);
  f.images["closeups/3.jpg"] = gradient(160, 160, 90);
  f.items = {
      rows::Photographer{"Make it brighter and a bit warmer, but keep the sky's blue."},
      rows::Tool{"Applied Warmer and brighter (Exposure +0.40, Temperature +350, Highlights -20).",
                 true},
      rows::Image{"renders/1.jpg", "After the change"},
      rows::Assistant{"I lifted the exposure by 0.4 and warmed it a little. The sky keeps its "
                      "blue: I pulled the highlights down so it doesn't wash out.\n\nWant me "
                      "to add a touch of vibrance too?"},
      rows::Photographer{"Is the snow white now?"},
      rows::Measured{{{reading("point 1", 0.3, 0.7, 96, -1, 2, 246, 244, 241), "closeups/1.jpg"},
                      {reading("point 2", 0.72, 0.55, 88, -3, -4, 214, 222, 232), "closeups/2.jpg"}},
                     "renders/2.jpg",
                     true},
      rows::Measured{{{reading("sky", 0.5, 0.15, 62, -6, -31, 96, 151, 210), "closeups/3.jpg"}},
                     "renders/2.jpg",
                     false},
      rows::Tool{"Not applied: Clarity must be between -100 and 100.", false},
      rows::Shown{"Crop 3:2, angle 1.2\u00B0 (left 0.04, top 0.02)",
                  "A tighter crop puts the cabin on the left third.", "renders/overlay.jpg", false},
      rows::Image{"renders/missing.jpg", "The photo now"},
      rows::Notice{"Lightroom changed the photo by hand: Exposure, Contrast..."},
      rows::End{"Stopped. Velmo did the steps shown above."},
  };
  // `at` is read after `items` is assigned, so it is 12, the row count, and places the error row
  // after the last row.
  f.errors = {{.text = "Velmo couldn\u2019t reach the service. Check your connection, then try again.",
               .link = std::nullopt,
               .retry = view::Retry::Resend,
               .at = f.items.size(),
               .update = false}};
  velmo_core::photo::PhotoInfo p;
  p.photo_id = 41;
  p.file_name = "DSC_0412.NEF";
  p.file_format = "RAW";
  f.header.photo = p;
  f.header.date = "3 Mar 2024";
  f.header.link = view::Link::Connected;
  f.header.steps = 2;
  f.header.signed_in = true;
  // A small version of the first render, used as the header's thumbnail.
  f.header.image = std::make_shared<view::Pixels>(gradient(96, 64, 40));
  f.draft = "Now try it in black and white, with a bit more contrast in the clouds";
  return f;
}

ChatFixture ChatFixture::long_chat(std::size_t n, std::size_t thumbnails) {
  ChatFixture f;
  // `every` is the spacing between thumbnails, at least 1. With no thumbnails it is n + 1, so the
  // test below never matches. For example, n = 100 and thumbnails = 10 give every = 10, with image
  // rows at i = 9, 19, ..., 99.
  const std::size_t every = thumbnails > 0 ? std::max<std::size_t>(n / thumbnails, 1) : n + 1;
  std::size_t made = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // An image row takes the place of that i's text row, and the text kinds keep cycling by i.
    // `made` caps the images at `thumbnails`; when thumbnails exceeds n, every is 1 and every row
    // becomes an image.
    if (i % every == every - 1 && made < thumbnails) {
      const std::string path = "renders/" + std::to_string(made++) + ".jpg";
      // `made` has already been incremented here, so the first tint is 7. The uint8 cast wraps the
      // tint modulo 256 past the 36th image.
      f.images[path] = gradient(480, 320, static_cast<std::uint8_t>(made * 7));
      f.items.push_back(rows::Image{path, "After the change"});
      continue;
    }
    switch (i % 3) {
      case 0:
        f.items.push_back(rows::Photographer{"Message " + std::to_string(i) +
                                             ": a little warmer and lift the shadows, please."});
        break;
      case 1:
        f.items.push_back(rows::Tool{"Applied Warmer (Temperature +200, Shadows +15).", true});
        break;
      default:
        f.items.push_back(rows::Assistant{
            "I warmed the photo a little and opened up the shadows so the foreground keeps its "
            "detail. Answer number " +
            std::to_string(i) + "."});
    }
  }
  // Only the file name and format are set; the photo id keeps its default.
  velmo_core::photo::PhotoInfo p;
  p.file_name = "DSC_0412.NEF";
  p.file_format = "RAW";
  f.header.photo = p;
  return f;
}

// The lambda captures `this` and returns a pointer into the map, so the fixture must outlive the
// returned context. Inserting other keys into the std::map leaves those pointers valid. An unknown
// path gives nullptr.
view::RowContext ChatFixture::context(view::Textures& textures) {
  return {[this](const std::string& path) -> const view::Pixels* {
            auto it = images.find(path);
            return it == images.end() ? nullptr : &it->second;
          },
          &textures};
}

// Must be called while an ImGui window is current, since it draws into that window's draw list and
// cursor. The header height comes from the compact decision for the available width.
void ChatFixture::draw_window(view::Textures& textures, view::Actions& actions) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImDrawList* dl = window->DrawList;
  const ImVec2 origin = window->Pos;
  const ImVec2 size = ImGui::GetContentRegionAvail();
  const bool compact = view::header_compact(size.x, header);
  const float header_h = compact ? view::COMPACT_HEADER_HEIGHT : view::HEADER_HEIGHT;

  // Header panel.
  dl->AddRectFilled(origin, ImVec2(origin.x + size.x, origin.y + header_h), PANEL);
  // The half-point offset places the one-pixel separator on the header's last row instead of
  // straddling two rows.
  dl->AddLine(ImVec2(origin.x, origin.y + header_h - 0.5f),
              ImVec2(origin.x + size.x, origin.y + header_h - 0.5f), SEPARATOR);
  ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + 8));
  view::centred_column([&] { view::header(size.x, header, textures, actions); });

  // Bottom panel, measured by drawing it at the bottom: composer, 8, the status row.
  const float bottom_h = bottom_height;
  const float bottom_top = origin.y + size.y - bottom_h;
  dl->AddRectFilled(ImVec2(origin.x, bottom_top), ImVec2(origin.x + size.x, origin.y + size.y), PANEL);
  dl->AddLine(ImVec2(origin.x, bottom_top + 0.5f), ImVec2(origin.x + size.x, bottom_top + 0.5f),
              SEPARATOR);
  ImGui::SetCursorScreenPos(ImVec2(origin.x, bottom_top + 12));
  view::centred_column([&] {
    view::message_box({.text = &draft, .work = view::Work::Idle, .photo_open = true,
                       .stage = view::SignInStage::SignedIn, .viewer_open = false},
                      actions);
    // Puts the 8-point gap between the composer and the status row.
    ImGui::Dummy(ImVec2(0, 8));
    const float row_top = ImGui::GetCursorScreenPos().y;
    const float left = ImGui::GetCursorScreenPos().x;
    view::points_control({.waiting = 0, .waiting_image = false, .transcript_has_image = true,
                          .photo_open = true, .work = view::Work::Idle},
                         actions);
    // The cost line at the row's right end, centred on it.
    const view::CostInput cost{.words = {"This chat cost 4.2 credits \u00B7 1,204 credits left",
                                         "4.2 credits \u00B7 1,204 left"},
                               .credits_known = true,
                               .credits_below_one = false,
                               .tip = std::nullopt,
                               .waiting_points = 0};
    // row_top + 12 is the middle of a 24-point row. Subtracting half a small-text line centres the
    // cost text on it vertically.
    ImGui::SetCursorScreenPos(ImVec2(left, row_top + 12 - view::line_height(theme::SMALL) / 2));
    view::cost_and_credits(cost);
    // Leaves the cursor at the status row's bottom, 24 below its top, whatever the cost line's own
    // height.
    ImGui::SetCursorScreenPos(ImVec2(left, row_top + 24));
  });
  // Stores the height for the next frame: from the panel's top to the last item's bottom, plus 12
  // of padding. A change in the composer's height therefore shows one frame late.
  bottom_height = ImGui::GetItemRectMax().y - bottom_top + 12;

  // Transcript: a scrolling child between them.
  ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + header_h));
  // Pushed before BeginChild so that the child's background takes it, and popped only after
  // EndChild.
  ImGui::PushStyleColor(ImGuiCol_ChildBg, TRANSCRIPT);
  // The child fills the space between the header and the bottom panel. The flags turn off ImGui's
  // own scrollbar and mouse-wheel scrolling for it.
  ImGui::BeginChild("transcript", ImVec2(size.x, bottom_top - origin.y - header_h), false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  view::centred_column([&] {
    transcript.draw({.items = &items, .errors = &errors, .photo_open = true, .idle = true,
                     .stage = view::SignInStage::SignedIn},
                    context(textures), actions);
  });
  ImGui::EndChild();
  ImGui::PopStyleColor();
}

}  // namespace velmo::testing::ui
