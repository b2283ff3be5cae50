/*
 * Builds the chat state that whole-window pictures use, and renders any chat state to a PNG.
 * fixture_chat fills a ChatState with a photo, a signed-in account, credits, a multi-turn
 * transcript and an error row. It registers each picture the transcript names in `images` under
 * the same path, built by flat as a one-colour image, so thumbnails draw without decoding files.
 * write_window_picture creates textures lazily inside render_window's frames, draws the full
 * window each frame, and turns the result into a process exit status.
 */
#include "testing/ui/window_fixture.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "testing/ui/chat_fixture.h"
#include "testing/ui/png.h"
#include "testing/ui/screenshot.h"
#include "velmo_ui/view/draw.h"

namespace velmo::testing::ui {

namespace {

// A picture of one colour (0xRRGGBB), as the worker would have decoded it.
std::shared_ptr<const velmo_ui::images::Image> flat(std::uint32_t width, std::uint32_t height,
                                                    unsigned colour) {
  // Starts with empty pixels and fills them four bytes per pixel below.
  velmo_ui::images::Image p{width, height, {}};
  // The product is taken in size_t, so a large width times height does not wrap in 32-bit
  // arithmetic.
  p.rgba.reserve(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i) {
    // Each pixel splits 0xRRGGBB by shift and a narrowing cast: 0x5B8BC6 gives 0x5B, 0x8B, 0xC6,
    // then 255 for opaque alpha.
    p.rgba.insert(p.rgba.end(), {static_cast<std::uint8_t>(colour >> 16),
                                 static_cast<std::uint8_t>(colour >> 8),
                                 static_cast<std::uint8_t>(colour), 255});
  }
  // Shared and const, so several rows can point at one picture.
  return std::make_shared<const velmo_ui::images::Image>(std::move(p));
}

}  // namespace

std::unique_ptr<velmo_ui::state::ChatState> fixture_chat(velmo::Clock& clock) {
  using Item = velmo_core::agent::transcript::Item;
  using namespace velmo_ui::state;
  auto s = std::make_unique<ChatState>(clock);
  velmo_core::photo::PhotoInfo photo;
  photo.photo_id = 7;
  photo.file_name = "DSC_2041.NEF";
  photo.file_format = "RAW";
  photo.dimensions = velmo_core::photo::Size{6016, 4016};
  s->photo = photo;
  s->date = "12 Mar 2026";
  s->bridge = BridgeState{BridgeState::Connected{}};
  s->account = Account{Account::SignedIn{"ana@example.com", "Studio Mac"}};
  s->credits = velmo_ui::account::Credits{"Pro", "2026-04-01", 9'880'000};
  s->spent = 0.12;
  s->steps = 3;
  auto& items = s->transcript.items;
  items.push_back({Item::Photographer{"Make it brighter and a bit warmer."}});
  items.push_back({Item::Assistant{
      "The photo is a little dark in the midtones and slightly cool. I\u2019ll lift the exposure "
      "and warm the white balance a touch."}});
  items.push_back({Item::ToolLine{"Exposure +0.35, Temperature +250", true}});
  items.push_back({Item::ToolLine{"Shadows +20", true}});
  const std::string after = "/photos/velmo/renders/after-1.jpg";
  // The key is the same path the Image item names below, and 480 x 320 matches that item's size.
  s->images[after] = flat(480, 320, AFTER_COLOUR);
  items.push_back({Item::Image{after, "After the change", 480, 320}});
  items.push_back({Item::Assistant{"Done: brighter overall, with warmer light on the walls."}});
  items.push_back({Item::End{"Used 0.12 credits."}});
  items.push_back({Item::Photographer{"Now deepen the blue of the sky."}});
  const std::string render = "/photos/velmo/renders/render-2.jpg";
  const std::string closeup = "/photos/velmo/closeups/sky.jpg";
  // The render and close-up keys match the paths the Measurements item carries.
  s->images[render] = flat(480, 320, MEASURED_RENDER_COLOUR);
  s->images[closeup] = flat(160, 160, SKY_CLOSEUP_COLOUR);
  items.push_back({Item::Measurements{{{reading("sky", 0.5, 0.15, 62, -6, -31, 96, 151, 210), closeup}},
                                      render, false}});
  items.push_back({Item::ToolLine{"Mask \u201csky\u201d: Saturation +15", false}});
  items.push_back({Item::Notice{"Lightroom refused the mask; nothing was changed."}});
  // items.size() is read after all 11 items are pushed, and the resend text repeats the last
  // photographer message.
  s->errors.push_back(ErrorRow{"Lightroom Classic didn\u2019t answer in time.", std::nullopt,
                               Retry{Retry::Resend{"Now deepen the blue of the sky.", std::nullopt}},
                               items.size(), false});
  s->composer = "Try a softer curve";
  return s;
}

int write_window_picture(const char* program, velmo_ui::state::ChatState& chat, velmo::Clock& clock,
                         const char* path, int width, int height, float scale,
                         std::optional<ImVec2> pointer) {
  std::optional<velmo_ui::view::Textures> textures;
  velmo_ui::view::FrameMemory memory;
  auto draw = [&] {
    // The texture maker is made on the first frame and reused on later ones; the cleanup lambda
    // below releases it.
    if (!textures) textures.emplace(std::make_shared<velmo_ui::view::GlTextureMaker>());
    velmo_ui::view::draw(chat, *textures, memory, clock);
  };
  auto picture = render_window(width, height, 6, draw, [&] { textures.reset(); }, scale, pointer);
  // Failures print the program's name and the reason, and return 1 as the exit status; success
  // returns 0.
  if (!picture) {
    std::fprintf(stderr, "%s: %s\n", program, picture.error().c_str());
    return 1;
  }
  if (!write_png(path, *picture)) {
    std::fprintf(stderr, "%s: cannot write %s\n", program, path);
    return 1;
  }
  return 0;
}

}  // namespace velmo::testing::ui
