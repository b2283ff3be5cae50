/*
 * Lays out and paints a header row for the open photo: the command buttons on the right, an
 * optional 48-point thumbnail, and two text lines giving the photo's name and facts plus the link
 * state. header first asks header_compact whether one row can hold everything, places the buttons
 * with header_buttons, then fits the thumbnail and text into the room left of them. Buttons report
 * clicks only by appending to the caller's Actions, and each drawn part is passed to record_widget
 * with its rectangle. The thumbnail's textures live in the shared Textures cache under keys
 * starting with HEADER_PREFIX, which header_thumb prunes every frame.
 */
#include "velmo_ui/view/header.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include <imgui_internal.h>

#include "base/text.h"
#include "velmo_ui/view/push.h"
#include "velmo_ui/view/text.h"

namespace velmo_ui::view {

namespace {

// Upper bound on the room header_room returns, so the header's width math never works with more
// than 440 points.
constexpr float MAX_COLUMN = 440;
// At or above this room a one-row header also shows the thumbnail; header_compact then reserves 58
// extra points for it.
constexpr float WIDE_ROOM = 420;
constexpr float THUMB = 48;
constexpr float THUMB_RADIUS = 3;
constexpr std::string_view HEADER_PREFIX = "header:";  // the names of the picture's textures
constexpr ImU32 THUMB_FILL = theme::rgb(0x222222);
constexpr ImU32 THUMB_BORDER = theme::rgb(0x141414);
constexpr float ROW_HEIGHT = 32;
constexpr float SECOND_ROW_TOP = 40;  // 32 and 8 of spacing
constexpr float BUTTON_ROW_HEIGHT = 24;
constexpr float BUTTON_SPACING = 8;
constexpr float PHOTO_SPACING = 10;

constexpr theme::Font NAME_FONT{14, theme::Family::Medium};
constexpr theme::Font FACTS_FONT{11, theme::Family::Proportional};
constexpr theme::Font MEASURE_FONT{13, theme::Family::Proportional};
constexpr ImU32 NAME_COLOUR = theme::rgb(0xE6E6E6);
constexpr ImU32 GREY = theme::rgb(0x9A9A9A);
constexpr ImU32 LINK_TEXT = theme::rgb(0xB5B5B5);
constexpr std::string_view DOT = "\u25CF";
constexpr std::string_view MIDDLE_DOT = " \u00B7 ";

// The dot colour and wording for one link state, as chosen by link_look.
struct LinkLook {
  ImU32 dot;
  std::string_view text;
};

// Link::Unknown, and any value the switch does not return for, falls through to the grey
// "Connecting" look.
LinkLook link_look(Link l) {
  switch (l) {
    case Link::Connected: return {theme::rgb(0x86B86F), "Lightroom connected"};
    case Link::Failed: return {theme::rgb(0xE8705F), "Lightroom not connected"};
    case Link::Unknown: break;
  }
  return {GREY, "Connecting to Lightroom\u2026"};
}

// Shortens a link text for narrow space by stripping the fixed lead and tail, e.g. "Lightroom
// connected" becomes "connected".
std::string short_link_text(std::string_view s) {
  constexpr std::string_view lead = "Lightroom ";
  constexpr std::string_view tail = " to Lightroom\u2026";
  while (s.substr(0, lead.size()) == lead) s.remove_prefix(lead.size());
  while (s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail) {
    s.remove_suffix(tail.size());
  }
  return std::string(s);
}

// Editing commands need an idle worker and an open photo; Undo and Revert also need at least one
// step.
bool may_edit(const HeaderInput& in) { return in.work == Work::Idle && in.photo.has_value(); }

}  // namespace

// Drops one code point at a time from the end, re-encodes the rest and adds "…", until the result
// fits. Working on decoded code points keeps a multi-byte character from being split.
std::string cut_to_width(std::string_view s, theme::Font font, float width) {
  if (text_width(s, font) <= width) return std::string(s);
  std::u32string cps = velmo::text::decode(s);
  while (!cps.empty()) {
    cps.pop_back();
    std::string candidate;
    for (char32_t c : cps) velmo::text::append_utf8(candidate, c);
    candidate += "\u2026";
    if (text_width(candidate, font) <= width) return candidate;
  }
  // Reached once every code point is gone; the lone "…" is returned even if it is wider than
  // width.
  return "\u2026";
}

// Example: free_width 500 gives clamp(476) = 440 and a wide header; free_width 300 gives 276,
// which is not wide.
float header_room(float free_width) { return std::clamp(free_width - 24, 0.0f, MAX_COLUMN); }

bool header_wide(float room) { return room >= WIDE_ROOM; }

// Estimates the one-row width and compares it with the room. Label buttons count their text width
// plus 16, icon buttons count 24, and n counts the buttons so that n - 1 spacings are added.
bool header_compact(float free_width, const HeaderInput& in) {
  const float room = header_room(free_width);
  float buttons = 0;
  int n = 3;
  for (std::string_view label : {"New chat", "Undo", "Revert"}) {
    buttons += text_width(label, MEASURE_FONT) + 16;
  }
  if (in.signed_in) {
    buttons += 24;
    ++n;
  }
  if (in.dock_present) {
    buttons += 24;
    ++n;
  }
  // The title estimate takes the wider of the name and a sample link line, so a short name still
  // leaves room for the second line.
  const std::string_view name = in.photo ? std::string_view(in.photo->file_name) : "No photo";
  const float title = std::max(text_width(name, NAME_FONT),
                               text_width(std::string(DOT) + " connected", FACTS_FONT));
  // The 58 is THUMB plus PHOTO_SPACING. The 12 is the 4 plus BUTTON_SPACING gap that header leaves
  // before the buttons. The 8 is the two 4-point gaps header_buttons can insert, and the final 2
  // is a margin.
  const float need = (header_wide(room) ? 58.0f : 0.0f) + buttons +
                     static_cast<float>(n - 1) * BUTTON_SPACING + 12 + 8 + title + 2;
  return room < need;
}

// Places buttons right to left: dock control, account, a 4-point gap, Revert, Undo, another
// 4-point gap, then New chat. The returned x is the left edge of New chat.
float header_buttons(float right, float centre_y, const HeaderInput& in, Actions& actions) {
  float x = right;
  bool first = true;
  // Moves x left by the spacing (except before the first button) and by the button's width, then
  // puts the cursor there, vertically centred on centre_y.
  auto place = [&](float width) {
    if (!first) x -= BUTTON_SPACING;
    first = false;
    x -= width;
    ImGui::SetCursorScreenPos(ImVec2(x, centre_y - BUTTON_ROW_HEIGHT / 2));
  };
  if (in.dock_present) {
    place(24);
    if (in.window_button) in.window_button();
  }
  if (in.signed_in) {
    place(24);
    const Response r = Push{.text = "Account", .min_width = 24, .height = 24,
                            .icon = PushIcon::Person, .icon_only = true}
                           .show();
    if (r.hovered) theme::tip(in.account_tip);
    if (r.clicked) actions.push_back({Action::OpenAccount{}});
  }
  // Extra 4-point gap between the icon buttons and the editing buttons, added only when an icon
  // button was placed.
  if (in.signed_in || in.dock_present) x -= 4;
  const bool editable = may_edit(in) && in.steps > 0;
  ImGui::BeginDisabled(!editable);
  place(push_width("Revert", PushIcon::Plain));
  Response r = Push{.text = "Revert"}.show();
  if (r.hovered) theme::tip("Undo all of Velmo's steps on this photo");
  // The click is checked against editable again, so a click reported while disabled adds no
  // action.
  if (r.clicked && editable) actions.push_back({Action::AskRevertAll{}});
  place(push_width("Undo", PushIcon::Plain));
  r = Push{.text = "Undo"}.show();
  if (r.hovered) theme::tip("Undo Velmo's last step");
  if (r.clicked && editable) actions.push_back({Action::Undo{}});
  ImGui::EndDisabled();
  x -= 4;
  const bool can_new = may_edit(in);
  ImGui::BeginDisabled(!can_new);
  place(push_width("New chat", PushIcon::Plain));
  if (Push{.text = "New chat"}.show().clicked && can_new) actions.push_back({Action::NewChat{}});
  ImGui::EndDisabled();
  return x;
}

// Paints a rounded frame, the image scaled to fit inside it, and a border, then records the frame
// as the Photo image.
void header_thumb(ImVec2 min, const HeaderInput& in, Textures& textures) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImDrawList* dl = window->DrawList;
  const ImVec2 max(min.x + THUMB, min.y + THUMB);
  dl->AddRectFilled(min, max, faded(THUMB_FILL), THUMB_RADIUS);
  // Only the picture shown keeps its texture: one it replaced (each thumbnail of a reopened
  // chat takes the header in turn) is never drawn again.
  const auto forget_others = [&](std::string_view keep) {
    // Keys are ordered, so every header texture follows lower_bound(prefix) contiguously; the loop
    // stops at the first key without the prefix. erase returns the next iterator, which keeps the
    // walk valid.
    for (auto it = textures.files.lower_bound(std::string(HEADER_PREFIX));
         it != textures.files.end() && it->first.starts_with(HEADER_PREFIX);) {
      it = it->first == keep ? std::next(it) : textures.files.erase(it);
    }
  };
  // With no image, or one with a zero dimension, every header texture is dropped, since an empty
  // keep matches no key.
  if (!in.image || in.image->width == 0 || in.image->height == 0) {
    forget_others({});
  } else {
    // The name tells images apart even when a new one takes a freed one's address: its size
    // and a sample of its pixels go with the address.
    std::uint64_t sample = 1469598103934665603ull;
    const std::vector<std::uint8_t>& px = in.image->rgba;
    // Samples about 256 evenly spaced bytes whatever the size. A 100x100 RGBA image has 40000
    // bytes, so step is 156 and 257 bytes get mixed in.
    const std::size_t step = std::max<std::size_t>(px.size() / 256, 1);
    for (std::size_t i = 0; i < px.size(); i += step) sample = (sample ^ px[i]) * 1099511628211ull;
    char name[96];
    std::snprintf(name, sizeof name, "%.*s%p:%ux%u:%016llx", static_cast<int>(HEADER_PREFIX.size()),
                  HEADER_PREFIX.data(), static_cast<const void*>(in.image.get()), in.image->width,
                  in.image->height, static_cast<unsigned long long>(sample));
    forget_others(name);
    // The texture may be missing, for instance while loading; then only the frame and border are
    // drawn.
    const TexturePtr t = textures.file(name, in.image.get(), Decoder{});
    if (t) {
      // Fits the whole image inside the square. A 96x64 texture gives scale min(0.5, 0.75) = 0.5,
      // so it is drawn 48x32 and centred 8 points down.
      const float scale = std::min(THUMB / static_cast<float>(t->width),
                                   THUMB / static_cast<float>(t->height));
      const ImVec2 size(static_cast<float>(t->width) * scale, static_cast<float>(t->height) * scale);
      const ImVec2 at(min.x + (THUMB - size.x) / 2, min.y + (THUMB - size.y) / 2);
      dl->AddImageRounded(t->id, at, ImVec2(at.x + size.x, at.y + size.y), ImVec2(0, 0),
                          ImVec2(1, 1), faded(theme::rgb(0xFFFFFF)), THUMB_RADIUS);
    }
  }
  dl->AddRect(min, max, faded(THUMB_BORDER), THUMB_RADIUS, 0, 1.0f);
  Response r;
  r.min = min;
  r.max = max;
  record_widget(Role::Image, "Photo", r);
}

void header_text(ImVec2 min, float width, const HeaderInput& in) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImDrawList* dl = window->DrawList;
  const float name_h = line_height(NAME_FONT);
  const float facts_h = line_height(FACTS_FONT);

  // Line 1: the file name and its facts, or "No photo".
  Response line1;
  line1.min = min;
  // With no photo, the grey "No photo" label is drawn and no tooltip is shown.
  if (!in.photo) {
    const std::string s = cut_to_width("No photo", NAME_FONT, width);
    paint_text(dl, min, s, NAME_FONT, GREY);
    line1.max = ImVec2(min.x + text_width(s, NAME_FONT), min.y + name_h);
    record_widget(Role::Label, s, line1);
  } else {
    const velmo_core::photo::PhotoInfo& p = *in.photo;
    std::string facts = p.file_format;
    if (p.is_virtual_copy) facts += " \u00B7 virtual copy";
    std::string with_date = facts;
    if (in.date) with_date += std::string(MIDDLE_DOT) + *in.date;
    const float name_w = text_width(p.file_name, NAME_FONT);
    std::string shown_facts;
    // Tries the facts with the date first, then without it; if neither fits next to the full name,
    // facts are hidden.
    for (const std::string* f : {&with_date, &facts}) {
      if (name_w + 8 + text_width(*f, FACTS_FONT) <= width) {
        shown_facts = *f;
        break;
      }
    }
    // The name is cut only when no facts are shown; when facts fit, the full name fits too.
    const std::string name = shown_facts.empty() ? cut_to_width(p.file_name, NAME_FONT, width)
                                                 : p.file_name;
    paint_text(dl, min, name, NAME_FONT, NAME_COLOUR);
    float right = min.x + text_width(name, NAME_FONT);
    if (!shown_facts.empty()) {
      // The facts share the name's baseline.
      const ImFont* nf = use_font(NAME_FONT).font;
      const ImFont* ff = use_font(FACTS_FONT).font;
      // Each font's ascent is scaled from font size to line height; the facts are moved down by
      // the difference so both texts sit on one baseline.
      const float name_base = nf->Ascent * (name_h / nf->FontSize);
      const float facts_base = ff->Ascent * (facts_h / ff->FontSize);
      paint_text(dl, ImVec2(right + 8, min.y + name_base - facts_base), shown_facts, FACTS_FONT,
                 GREY);
      right += 8 + text_width(shown_facts, FACTS_FONT);
    }
    line1.max = ImVec2(right, min.y + name_h);
    // Hover also needs the window hovered, so a popup covering the rect shows no tooltip.
    line1.hovered = ImGui::IsMouseHoveringRect(line1.min, line1.max) && ImGui::IsWindowHovered();
    record_widget(Role::Label, name, line1);
    if (line1.hovered) {
      std::string tip = p.file_name + std::string(MIDDLE_DOT) + p.file_format;
      if (p.is_virtual_copy) tip += " \u00B7 virtual copy";
      if (in.date) tip += " \u00B7 taken " + *in.date;
      tip += " \u00B7 photo " + std::to_string(p.photo_id);
      theme::tip(tip);
    }
  }

  // Line 2: Lightroom's connection.
  const LinkLook look = link_look(in.link);
  const float y = min.y + name_h + 1;
  const float dot_w = text_width(DOT, FACTS_FONT);
  std::string text(look.text);
  // Shortening is tried only when the full text plus dot and 4-point gap overflows. The cut
  // afterwards still handles widths too narrow even for the short form.
  if (dot_w + 4 + text_width(text, FACTS_FONT) > width) text = short_link_text(text);
  text = cut_to_width(text, FACTS_FONT, std::max(width - dot_w - 4, 0.0f));
  paint_text(dl, ImVec2(min.x, y), DOT, FACTS_FONT, look.dot);
  paint_text(dl, ImVec2(min.x + dot_w + 4, y), text, FACTS_FONT, LINK_TEXT);
  Response line2;
  line2.min = ImVec2(min.x, y);
  line2.max = ImVec2(min.x + dot_w + 4 + text_width(text, FACTS_FONT), y + facts_h);
  line2.hovered = ImGui::IsMouseHoveringRect(line2.min, line2.max) && ImGui::IsWindowHovered();
  record_widget(Role::Label, text, line2);
  if (line2.hovered && in.link == Link::Failed && !in.link_failure.empty()) {
    theme::tip(in.link_failure);
  }
}

// Row geometry: in compact mode the buttons sit on a second row centred at SECOND_ROW_TOP + 12 =
// 52, and the text spans the full width. Otherwise the text ends 4 + BUTTON_SPACING left of the
// buttons.
void header(float free_width, const HeaderInput& in, Textures& textures, Actions& actions) {
  const float room = header_room(free_width);
  const bool compact = header_compact(free_width, in);
  // A compact header always shows the thumbnail, since the second row frees the first row's width.
  const bool picture = header_wide(room) || compact;
  const ImVec2 top_left = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const float right = top_left.x + width;

  float photo_right = right;
  float photo_centre = top_left.y + ROW_HEIGHT / 2;
  if (compact) {
    header_buttons(right, top_left.y + SECOND_ROW_TOP + BUTTON_ROW_HEIGHT / 2, in, actions);
  } else {
    const float left_of_buttons = header_buttons(right, photo_centre, in, actions);
    photo_right = left_of_buttons - 4 - BUTTON_SPACING;
  }
  float text_left = top_left.x;
  if (picture) {
    header_thumb(ImVec2(top_left.x, photo_centre - THUMB / 2), in, textures);
    text_left += THUMB + PHOTO_SPACING;
  }
  // The text block is centred on the first row's centre, the same as the thumbnail.
  const float text_h = line_height(NAME_FONT) + 1 + line_height(FACTS_FONT);
  header_text(ImVec2(text_left, photo_centre - text_h / 2), std::max(photo_right - text_left, 0.0f),
              in);
  // The header takes its rows' height in the layout.
  ImGui::SetCursorScreenPos(top_left);
  // Compact takes 40 + 24 = 64 points, otherwise 32.
  ImGui::Dummy(ImVec2(width, compact ? SECOND_ROW_TOP + BUTTON_ROW_HEIGHT : ROW_HEIGHT));
}

}  // namespace velmo_ui::view
