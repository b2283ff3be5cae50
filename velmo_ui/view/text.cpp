/*
 * Turns raw strings into typeset text and lays it out with Dear ImGui. `prose` and `typeset`
 * rewrite characters, and `fit_one_line` and `fit_quoted` shorten a text by whole words.
 * `wrap_lines` finds the byte ranges of lines, which `draw_lines` then sizes and paints as one
 * item. Every measurement goes through `use_font`, which picks the theme's baked font and pixel
 * size and notes the characters used; with no theme fonts current it falls back to ImGui's current
 * font. `label` and `wrapped` differ only in the width they give `wrap_lines`, and `ending_at`
 * narrows the window's right edge for its body so that `wrapped` inside it breaks earlier.
 */
#include "velmo_ui/view/text.h"

#include <algorithm>
#include <cfloat>

#include <imgui_internal.h>

#include "base/text.h"

namespace velmo_ui::view {

namespace {

// These marks are kept as UTF-8 byte sequences, so `fit_one_line` appends them and `fit_quoted`
// counts them as substrings of the text's bytes.
constexpr std::string_view ELLIPSIS = "\u2026";
constexpr std::string_view OPENING_QUOTE = "\u201C";
constexpr std::string_view CLOSING_QUOTE = "\u201D";

// Chinese, Japanese and Korean characters: a line may break before and after each.
bool is_cjk(unsigned int c) {
  // Takes a decoded code point, not a byte. `wrap_lines` uses it to allow a break both before and
  // after such a character.
  return (c >= 0x3000 && c <= 0x303F) ||  // punctuation
         (c >= 0x3040 && c <= 0x30FF) ||  // kana
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xAC00 && c <= 0xD7AF) ||  // Hangul
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF);
}

// Counts non-overlapping occurrences, searching again from just past each match.
std::size_t count_of(std::string_view s, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = s.find(needle); at != std::string_view::npos;
       at = s.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

// Always yields one more piece than there are separators. With no separator the result is the
// whole string, an empty string gives one empty piece, and adjacent separators give empty pieces
// between them. The views point into s, so s must outlive them.
std::vector<std::string_view> split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t at = s.find(sep); at != std::string_view::npos; at = s.find(sep, start)) {
    pieces.push_back(s.substr(start, at - start));
    start = at + sep.size();
  }
  pieces.push_back(s.substr(start));
  return pieces;
}

// Lays out and draws lines of a text as one item.
Response draw_lines(const Text& t, const std::vector<Line>& lines) {
  const FontUse use = use_font(t.font, t.text);
  const float font_height = use.size;
  // A line height of 0 or less gives rows exactly as tall as the font's pixel size.
  const float row = t.line_height > 0 ? t.line_height : font_height;
  // The width is that of the widest line measured on its own; the height is one row per line.
  float width = 0;
  for (const Line& line : lines) {
    width = std::max(width, use.font->CalcTextSizeA(use.size, FLT_MAX, 0,
                                                    t.text.data() + line.begin,
                                                    t.text.data() + line.end)
                                .x);
  }
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 pos = window->DC.CursorPos;
  const ImVec2 size(width, row * static_cast<float>(lines.size()));
  const ImRect bb(pos, ImVec2(pos.x + size.x, pos.y + size.y));
  // ItemSize reserves the box and moves the cursor even when the item is clipped, so the layout
  // below is the same whether or not this text is visible.
  ImGui::ItemSize(size);
  Response r;
  r.min = bb.Min;
  r.max = bb.Max;
  r.enabled = !scope_disabled();
  // When ImGui clips the item, the response keeps its box and enabled state, but it is not
  // hovered, nothing is painted and no widget is recorded.
  if (!ImGui::ItemAdd(bb, 0)) return r;
  r.hovered = ImGui::IsItemHovered();
  const ImU32 colour = faded(t.colour);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Glyphs sit at the bottom of each row, with the extra line height above them. With a row of
    // 19 and a font size of 13, line i = 1 starts 19 + 6 = 25 below the item's top.
    const float top = pos.y + row * static_cast<float>(i) + (row - font_height);
    window->DrawList->AddText(use.font, use.size, ImVec2(pos.x, top), colour,
                              t.text.data() + lines[i].begin, t.text.data() + lines[i].end);
  }
  // The whole text is recorded once under the label role, however many lines it takes.
  record_widget(Role::Label, t.text, r);
  return r;
}

}  // namespace

Text text(std::string_view s, theme::Font font, ImU32 colour) {
  // A line height of 0 means the font's own.
  return Text{std::string(s), font, colour, 0};
}

std::string prose(std::string_view s) {
  // Works on code points, so the checks on neighbours see whole characters. A quote or hyphen
  // "opens" after white space or "(", and the start of the text counts as a space.
  const std::u32string cps = velmo::text::decode(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const char32_t prev = i == 0 ? U' ' : cps[i - 1];
    const char32_t next = i + 1 < cps.size() ? cps[i + 1] : U'\0';
    const bool opens = velmo::text::is_white_space(prev) || prev == U'(';
    switch (cps[i]) {
      // In "\"Warmer\" please" the first quote follows the assumed leading space and opens; the
      // second follows 'r' and closes.
      case U'"': velmo::text::append_utf8(out, opens ? U'\u201C' : U'\u201D'); break;
      case U'\'': velmo::text::append_utf8(out, opens ? U'\u2018' : U'\u2019'); break;
      case U'-':
        // A hyphen becomes U+2212 only when it opens and a digit follows. So "set -5" changes,
        // while "x-1" and "a - b" keep the hyphen.
        velmo::text::append_utf8(out, opens && next >= U'0' && next <= U'9' ? U'\u2212' : U'-');
        break;
      default: velmo::text::append_utf8(out, cps[i]);
    }
  }
  return out;
}

std::string typeset(std::string_view text) {
  std::string s = prose(text);
  // Only the last '(' and the last ')' count. In "a (b c) then (e f)" only "e f" is joined, and a
  // last '(' that comes after the last ')' leaves the prose as it is.
  const std::size_t open = s.rfind('(');
  const std::size_t close = s.rfind(')');
  if (open == std::string::npos || close == std::string::npos || open > close) return s;
  std::string joined;
  const std::string_view inner = std::string_view(s).substr(open + 1, close - open - 1);
  bool first = true;
  // Items are split at ", " so the comma and its space stay breakable; inside each item every
  // ASCII space becomes a no-break space. Replacing single bytes cannot split a character, because
  // the byte of ' ' never occurs inside a multibyte UTF-8 sequence.
  for (std::string_view piece : split(inner, ", ")) {
    if (!first) joined += ", ";
    first = false;
    for (char c : piece) {
      if (c == ' ') {
        joined += NO_BREAK_SPACE;
      } else {
        joined += c;
      }
    }
  }
  // s.substr(close) keeps the ')' and everything after it.
  return s.substr(0, open) + "(" + joined + s.substr(close);
}

FontUse use_font(theme::Font font, std::string_view text_to_draw) {
  theme::Fonts* fonts = theme::Fonts::current();
  // With no theme fonts current, the requested style is ignored, ImGui's current font and size are
  // used, and no glyphs are noted.
  if (fonts == nullptr) return {ImGui::GetFont(), ImGui::GetFontSize()};
  // An empty text is not noted; `line_height` passes none.
  if (!text_to_draw.empty()) fonts->need(text_to_draw);
  return {fonts->get(font), fonts->pixel_size(font)};
}

// ImGui's GetColorU32 for a packed colour multiplies its alpha by the style's current alpha.
ImU32 faded(ImU32 colour) { return ImGui::GetColorU32(colour); }

float text_width(std::string_view s, theme::Font font) {
  const FontUse use = use_font(font, s);
  // Measured with no wrap limit, so only the text's own characters decide the width.
  return use.font->CalcTextSizeA(use.size, FLT_MAX, 0, s.data(), s.data() + s.size()).x;
}

float line_height(theme::Font font) { return use_font(font).size; }

float button_text_width(std::string_view s) { return text_width(s, theme::BUTTON); }

std::string fit_one_line(std::string_view s, theme::Font font, float max_width) {
  // A text that already fits comes back unchanged, with no ellipsis.
  if (text_width(s, font) <= max_width) return std::string(s);
  const std::vector<std::string_view> words = split(s, " ");
  // Drops trailing words one at a time, from all but the last word down to the first alone. Commas
  // ending the kept words are stripped before the ellipsis. For "Brighter, warmer, contrast" this
  // tries "Brighter, warmer…" and then "Brighter…", returning the first that fits.
  for (std::size_t k = words.size() - 1; k >= 1; --k) {
    std::string candidate;
    for (std::size_t i = 0; i < k; ++i) {
      if (i > 0) candidate += ' ';
      candidate += words[i];
    }
    while (!candidate.empty() && candidate.back() == ',') candidate.pop_back();
    candidate += ELLIPSIS;
    if (text_width(candidate, font) <= max_width) return candidate;
  }
  // When the text is a single word, or even its first word with the ellipsis is too wide, only the
  // ellipsis is left, whatever the width.
  return std::string(ELLIPSIS);
}

std::string fit_quoted(std::string_view s, theme::Font font, float max_width) {
  // q reserves room for a closing quote that may have to be added.
  const float q = text_width(CLOSING_QUOTE, font);
  std::string whole = fit_one_line(s, font, max_width);
  // Comparing with the original returns an unshortened text with no extra quote.
  if (whole == s) return whole;
  std::string cut = fit_one_line(s, font, max_width - q);
  // A quote is appended only when the cut leaves an opening quote without its closing one. "say
  // “yes” to it all" cut to "say “yes” to…" is balanced and gets none.
  if (count_of(cut, CLOSING_QUOTE) < count_of(cut, OPENING_QUOTE)) cut += CLOSING_QUOTE;
  return cut;
}

std::vector<Line> wrap_lines(std::string_view s, theme::Font font, float width) {
  const FontUse use = use_font(font, s);
  // Glyph advances come at the font's baked size, so they are scaled to the pixel size that is
  // drawn.
  const float scale = use.size / use.font->FontSize;
  constexpr std::size_t NONE = std::string_view::npos;
  constexpr unsigned int NBSP = 0xA0;
  std::vector<Line> lines;
  std::size_t row_begin = 0;
  // Each holds the byte offset of the latest break opportunity of its kind on the current line, or
  // NONE. A break takes the first kind present, in the order space, CJK, hyphen, no-break space;
  // if none is present it breaks at the current character.
  std::size_t after_space = NONE, at_cjk = NONE, after_dash = NONE, after_no_break = NONE;
  float x = 0;
  std::size_t i = 0;
  const char* base = s.data();
  while (i < s.size()) {
    unsigned int c = 0;
    const int n = ImTextCharFromUtf8(&c, base + i, base + s.size());
    // A byte count of 0 is taken as one byte, so the loop always advances.
    const std::size_t len = n > 0 ? static_cast<std::size_t>(n) : 1;
    // A newline ends a line without being part of it: "one\ntwo" gives "one" and "two".
    if (c == '\n') {
      lines.push_back({row_begin, i});
      row_begin = i + len;
      i = row_begin;
      x = 0;
      after_space = at_cjk = after_dash = after_no_break = NONE;
      continue;
    }
    // A carriage return takes no width.
    const float advance = c == '\r' ? 0 : use.font->GetCharAdvance(static_cast<ImWchar>(c)) * scale;
    // A space may hang past the edge; any other character that does not fit starts a new line.
    // No-break spaces hold words together, but a group of them wider than the line still breaks
    // at them rather than inside a word: such a space hangs too when the line has no other
    // place to break.
    const bool ordinary_break = after_space != NONE || at_cjk != NONE || after_dash != NONE;
    const bool hangs = c == ' ' || (c == NBSP && !ordinary_break);
    // The i > row_begin test places the first character of a line however wide it is. So each line
    // holds at least one character and the loop advances.
    if (!hangs && x + advance > width && i > row_begin) {
      const std::size_t brk = after_space != NONE      ? after_space
                              : at_cjk != NONE         ? at_cjk
                              : after_dash != NONE     ? after_dash
                              : after_no_break != NONE ? after_no_break
                                                       : i;
      // The line ends at the break and the next line starts there, so a hanging space stays at the
      // end of the earlier line. Scanning then restarts at brk and measures the carried characters
      // again.
      lines.push_back({row_begin, brk});
      row_begin = brk;
      i = brk;
      x = 0;
      after_space = at_cjk = after_dash = after_no_break = NONE;
      continue;
    }
    // A break here, before a CJK character, moves that character itself to the next line.
    if (is_cjk(c) && i > row_begin) at_cjk = i;
    x += advance;
    i += len;
    if (c == ' ') {
      after_space = i;
    } else if (c == NBSP) {
      after_no_break = i;
    } else if (c == '-') {
      after_dash = i;
    } else if (is_cjk(c)) {
      // A break is also allowed after a CJK character, so any two neighbouring CJK characters may
      // be split.
      at_cjk = i;
    }
  }
  // The last line always runs to the end, so an empty text gives one empty line.
  lines.push_back({row_begin, s.size()});
  return lines;
}

// With an unlimited width, only newlines break.
Response label(const Text& t) { return draw_lines(t, wrap_lines(t.text, t.font, FLT_MAX)); }

Response wrapped(const Text& t) {
  // The width is at least 1 point, so a zero or negative available width still lays out, one
  // character per line.
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  return draw_lines(t, wrap_lines(t.text, t.font, width));
}

void paint_text(ImDrawList* dl, ImVec2 pos, std::string_view s, theme::Font font, ImU32 colour) {
  const FontUse use = use_font(font, s);
  dl->AddText(use.font, use.size, pos, faded(colour), s.data(), s.data() + s.size());
}

void ending_at(float right, const std::function<void()>& body) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // Both right edges are set to `right` for the body and then restored. Only items laid out inside
  // the body see the narrower width.
  const float saved_work = window->WorkRect.Max.x;
  const float saved_content = window->ContentRegionRect.Max.x;
  window->WorkRect.Max.x = right;
  window->ContentRegionRect.Max.x = right;
  body();
  window->WorkRect.Max.x = saved_work;
  window->ContentRegionRect.Max.x = saved_content;
}

}  // namespace velmo_ui::view
