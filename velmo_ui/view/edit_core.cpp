/*
 * Runs the toolkit's stb text-edit core over a UTF-32 string, so cursor, selection, undo and
 * editing keys count code points, while EditCore supplies the widths and wrapped rows. The stb
 * header is included twice inside the stb namespace: first for its declarations, then with
 * STB_TEXTEDIT_IMPLEMENTATION for its bodies. Its callback macros point at layout_row, get_width,
 * delete_chars and insert_chars. Each edit call wraps this and text_ in a Text view and passes the
 * stb state kept behind the Stb pimpl. Up and down moves are worked out here from the wrapped rows
 * instead of by stb.
 */
#include "velmo_ui/view/edit_core.h"

#include <algorithm>
#include <cstring>

#include <imgui.h>

#include "base/text.h"

// The text-edit core of the toolkit, over our own text of code points. Its functions are static,
// so this file holds one copy of them in a namespace of its own.
namespace velmo_ui::view::stb {

// The string object stb edits: core answers widths and row layout, and text is the buffer changed
// in place.
struct Text {
  const EditCore* core;
  std::u32string* text;
};

#define STB_TEXTEDIT_CHARTYPE char32_t
#define STB_TEXTEDIT_STRING velmo_ui::view::stb::Text
// Undo keeps up to 99 records, sharing room for 999 code points of deleted or replaced text.
#define STB_TEXTEDIT_UNDOSTATECOUNT 99
#define STB_TEXTEDIT_UNDOCHARCOUNT 999
// stb treats a width of -1 from GETWIDTH as the mark of a line break.
#define STB_TEXTEDIT_GETWIDTH_NEWLINE (-1.0f)
#define STB_TEXTEDIT_NEWLINE U'\n'
#define STB_TEXTEDIT_STRINGLEN(obj) (static_cast<int>((obj)->text->size()))
#define STB_TEXTEDIT_GETCHAR(obj, i) ((*(obj)->text)[static_cast<std::size_t>(i)])
#define STB_TEXTEDIT_IS_SPACE(c) ((c) == U' ' || (c) == U'\t' || (c) == U'\n' || (c) == 0x3000)
// Codes from 0x200000 up are key commands and insert no text; that is above the highest code
// point, 0x10FFFF.
#define STB_TEXTEDIT_KEYTOTEXT(k) ((k) >= 0x200000 ? 0 : (k))

#define STB_TEXTEDIT_K_LEFT velmo_ui::view::EDIT_LEFT
#define STB_TEXTEDIT_K_RIGHT velmo_ui::view::EDIT_RIGHT
#define STB_TEXTEDIT_K_UP velmo_ui::view::EDIT_UP
#define STB_TEXTEDIT_K_DOWN velmo_ui::view::EDIT_DOWN
#define STB_TEXTEDIT_K_LINESTART velmo_ui::view::EDIT_LINE_START
#define STB_TEXTEDIT_K_LINEEND velmo_ui::view::EDIT_LINE_END
#define STB_TEXTEDIT_K_TEXTSTART velmo_ui::view::EDIT_TEXT_START
#define STB_TEXTEDIT_K_TEXTEND velmo_ui::view::EDIT_TEXT_END
#define STB_TEXTEDIT_K_DELETE velmo_ui::view::EDIT_DELETE
#define STB_TEXTEDIT_K_BACKSPACE velmo_ui::view::EDIT_BACKSPACE
#define STB_TEXTEDIT_K_UNDO velmo_ui::view::EDIT_UNDO
#define STB_TEXTEDIT_K_REDO velmo_ui::view::EDIT_REDO
#define STB_TEXTEDIT_K_WORDLEFT velmo_ui::view::EDIT_WORD_LEFT
#define STB_TEXTEDIT_K_WORDRIGHT velmo_ui::view::EDIT_WORD_RIGHT
#define STB_TEXTEDIT_K_PGUP velmo_ui::view::EDIT_PAGE_UP
#define STB_TEXTEDIT_K_PGDOWN velmo_ui::view::EDIT_PAGE_DOWN
// EDIT_SHIFT is or-ed into a key code to extend the selection; key() strips it again with &
// ~EDIT_SHIFT.
#define STB_TEXTEDIT_K_SHIFT velmo_ui::view::EDIT_SHIFT

#include <imstb_textedit.h>

// Declared before the implementation include because its macros call these functions; the bodies
// follow after it.
inline void layout_row(StbTexteditRow* r, Text* obj, int begin);
inline float get_width(Text* obj, int line_begin, int i);
inline void delete_chars(Text* obj, int at, int n) {
  obj->text->erase(static_cast<std::size_t>(at), static_cast<std::size_t>(n));
}
// Insertion always reports success; a count of zero or less inserts nothing.
inline bool insert_chars(Text* obj, int at, const char32_t* s, int n) {
  if (n <= 0) return true;
  obj->text->insert(obj->text->begin() + at, s, s + n);
  return true;
}

#define STB_TEXTEDIT_LAYOUTROW(r, obj, n) velmo_ui::view::stb::layout_row(r, obj, n)
#define STB_TEXTEDIT_GETWIDTH(obj, n, i) velmo_ui::view::stb::get_width(obj, n, i)
#define STB_TEXTEDIT_DELETECHARS(obj, i, n) velmo_ui::view::stb::delete_chars(obj, i, n)
#define STB_TEXTEDIT_INSERTCHARS(obj, i, c, n) velmo_ui::view::stb::insert_chars(obj, i, c, n)

#define STB_TEXTEDIT_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <imstb_textedit.h>
#pragma GCC diagnostic pop

// Every row starts at x 0 and is row_height tall; stb steps from row to row by num_chars, which
// includes a closing line break.
inline void layout_row(StbTexteditRow* r, Text* obj, int begin) {
  const EditRow row = obj->core->layout_row(begin);
  r->x0 = 0;
  r->x1 = row.width;
  r->baseline_y_delta = obj->core->row_height();
  r->ymin = 0;
  r->ymax = obj->core->row_height();
  r->num_chars = row.count;
}

// The line start is ignored because a character's advance does not depend on its position; a line
// break returns the marker width.
inline float get_width(Text* obj, int, int i) {
  const char32_t c = (*obj->text)[static_cast<std::size_t>(i)];
  if (c == U'\n') return STB_TEXTEDIT_GETWIDTH_NEWLINE;
  return obj->core->advance(c);
}

}  // namespace velmo_ui::view::stb

namespace velmo_ui::view {

// Keeps the stb state type out of the header.
struct EditCore::Stb {
  stb::STB_TexteditState state;
};

namespace {

// Break spaces are where a row may wrap; a line break is left out because it ends the row
// outright.
bool is_break_space(char32_t c) { return c == U' ' || c == U'\t' || c == 0x3000; }

}  // namespace

// Zero tells stb the field is multi-line.
EditCore::EditCore() : stb_(std::make_unique<Stb>()) {
  stb::stb_textedit_initialize_state(&stb_->state, 0);
}
EditCore::~EditCore() = default;

void EditCore::set_layout(ImFont* font, float size, float wrap_width, float row_height) {
  font_ = font;
  // The scale turns the font's base size into the requested one; for example, a 16 px font drawn
  // at 20 gives 1.25, and a missing font or zero size gives 1.
  scale_ = font != nullptr && font->FontSize > 0 ? size / font->FontSize : 1;
  // The wrap width is kept at 1 or more, so layout_row's overflow test always has a positive
  // bound.
  wrap_width_ = std::max(wrap_width, 1.0f);
  row_height_ = row_height;
  // Page moves in stb span four rows, the same count key() passes to move_vertically.
  stb_->state.row_count_per_page = 4;
}

float EditCore::advance(char32_t c) const {
  // Without a font every character advances 7, so layout still works before set_layout.
  if (font_ == nullptr) return 7;
  if (c == U'\n') return 0;
  // Code points above 0xFFFF are not looked up in the font; they take its fallback advance.
  if (c > 0xFFFF) return font_->FallbackAdvanceX * scale_;
  return font_->GetCharAdvance(static_cast<ImWchar>(c)) * scale_;
}

// Adds up advances from begin. A line break ends the row and is counted in it. The first non-space
// character that overflows wraps the row after the last break space past begin, or just before
// itself if there is none. Example: wrap 50, each character 10 wide, "ab cdef" gives a row of 3
// ("ab ", width 30) once 'e' would reach 60.
EditRow EditCore::layout_row(int begin) const {
  const int n = static_cast<int>(text_.size());
  EditRow row{begin, 0, 0};
  float x = 0;
  int after_space = -1;
  float width_at_space = 0;
  int i = begin;
  for (; i < n; ++i) {
    const char32_t c = text_[static_cast<std::size_t>(i)];
    if (c == U'\n') {
      row.count = i + 1 - begin;
      row.width = x;
      return row;
    }
    const float a = advance(c);
    // A space may hang past the edge; any other character that does not fit starts a row.
    if (!is_break_space(c) && x + a > wrap_width_ && i > begin) {
      if (after_space > begin) {
        row.count = after_space - begin;
        row.width = width_at_space;
      } else {
        row.count = i - begin;
        row.width = x;
      }
      return row;
    }
    x += a;
    if (is_break_space(c)) {
      after_space = i + 1;
      width_at_space = x;
    }
  }
  row.count = i - begin;
  row.width = x;
  return row;
}

std::vector<EditRow> EditCore::rows() const {
  std::vector<EditRow> out;
  const int n = static_cast<int>(text_.size());
  int at = 0;
  while (at < n) {
    EditRow r = layout_row(at);
    if (r.count <= 0) r.count = 1;  // never stall on a character wider than the row
    out.push_back(r);
    at += r.count;
  }
  // Empty text, or text ending in a line break, gets a final empty row, so the cursor after it has
  // a row to sit on.
  if (n == 0 || text_.back() == U'\n') out.push_back(EditRow{n, 0, 0});
  return out;
}

float EditCore::x_in_row(const EditRow& row, int at) const {
  float x = 0;
  for (int i = row.begin; i < at && i < row.begin + row.count; ++i) {
    x += advance(text_[static_cast<std::size_t>(i)]);
  }
  return x;
}

// Takes the last row that begins at or before the cursor, so a cursor exactly at a wrap point sits
// at the start of the next row.
void EditCore::cursor_place(int* row_index, float* x) const {
  const std::vector<EditRow> all = rows();
  const int c = cursor();
  std::size_t k = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].begin <= c) k = i;
  }
  *row_index = static_cast<int>(k);
  *x = x_in_row(all[k], c);
}

// Replacing the text resets undo, selection and the preferred column, and puts the cursor at the
// end.
void EditCore::set_text(std::u32string text) {
  text_ = std::move(text);
  stb::stb_textedit_initialize_state(&stb_->state, 0);
  stb_->state.row_count_per_page = 4;
  set_cursor(static_cast<int>(text_.size()));
}

std::string EditCore::utf8() const { return to_utf8(text_); }

// Up, down and page keys, with or without Shift, go to move_vertically, with page keys moving four
// rows; every other key clears the preferred column and goes to stb.
void EditCore::key(int k) {
  const int base = k & ~EDIT_SHIFT;
  if (base == EDIT_UP || base == EDIT_DOWN || base == EDIT_PAGE_UP || base == EDIT_PAGE_DOWN) {
    move_vertically(base == EDIT_UP || base == EDIT_PAGE_UP ? -1 : 1,
                    base == EDIT_PAGE_UP || base == EDIT_PAGE_DOWN ? 4 : 1, (k & EDIT_SHIFT) != 0);
    return;
  }
  stb_->state.has_preferred_x = 0;
  stb::Text t{this, &text_};
  stb::stb_textedit_key(&t, &stb_->state, k);
}

// Up and down go by the rows as wrapped, keeping the column the move started from.
void EditCore::move_vertically(int direction, int count, bool extend) {
  stb::STB_TexteditState& st = stb_->state;
  const std::vector<EditRow> all = rows();
  int k = 0;
  float x = 0;
  cursor_place(&k, &x);
  if (!extend && has_selection()) {
    // Without Shift a selection collapses first, to the end the move goes towards.
    set_cursor(direction < 0 ? selection_min() : selection_max());
    cursor_place(&k, &x);
  }
  // The column is kept across consecutive vertical moves, so passing through a short row does not
  // lose it; set_cursor, select_all and other keys clear it.
  const float goal = st.has_preferred_x ? st.preferred_x : x;
  // At the first or last row the move is clamped and nothing changes.
  const int target = std::clamp(k + direction * count, 0, static_cast<int>(all.size()) - 1);
  if (target == k) return;
  const EditRow& r = all[static_cast<std::size_t>(target)];
  int end = r.begin + r.count;
  // The cursor stays on the row: before its line break, or before the next row's first character.
  if (static_cast<std::size_t>(target) + 1 < all.size() && end > r.begin) --end;
  int at = r.begin;
  float pos = 0;
  while (at < end) {
    const float a = advance(text_[static_cast<std::size_t>(at)]);
    // Stops before the first character whose midpoint lies past the goal: with characters 10 wide
    // and goal 24, the midpoints 5 and 15 pass but 25 does not, so the cursor lands at x 20.
    if (pos + a * 0.5f > goal) break;
    pos += a;
    ++at;
  }
  if (extend) {
    // When nothing is selected yet, the anchor is the cursor's place before the move.
    if (!has_selection()) st.select_start = cursor();
    st.select_end = at;
    st.cursor = at;
  } else {
    st.cursor = st.select_start = st.select_end = at;
  }
  st.has_preferred_x = 1;
  st.preferred_x = goal;
}

// A code point is sent as a key code, and KEYTOTEXT lets stb insert it as text.
void EditCore::type(char32_t c) {
  stb::Text t{this, &text_};
  stb::stb_textedit_key(&t, &stb_->state, static_cast<int>(c));
}

void EditCore::paste(std::u32string_view s) {
  stb::Text t{this, &text_};
  stb::stb_textedit_paste(&t, &stb_->state, s.data(), static_cast<int>(s.size()));
}

bool EditCore::cut() {
  stb::Text t{this, &text_};
  return stb::stb_textedit_cut(&t, &stb_->state) != 0;
}

void EditCore::click(float x, float y) {
  stb::Text t{this, &text_};
  stb::stb_textedit_click(&t, &stb_->state, x, y);
}

void EditCore::drag(float x, float y) {
  stb::Text t{this, &text_};
  stb::stb_textedit_drag(&t, &stb_->state, x, y);
}

// Places the cursor by the click, then widens both ways over characters that are neither break
// spaces nor line breaks; a click between two spaces selects nothing.
void EditCore::select_word_at(float x, float y) {
  click(x, y);
  const int n = static_cast<int>(text_.size());
  int b = cursor(), e = cursor();
  auto word = [&](int i) {
    const char32_t c = text_[static_cast<std::size_t>(i)];
    return !is_break_space(c) && c != U'\n';
  };
  while (b > 0 && word(b - 1)) --b;
  while (e < n && word(e)) ++e;
  stb_->state.select_start = b;
  stb_->state.select_end = e;
  stb_->state.cursor = e;
}

void EditCore::select_all() {
  stb_->state.select_start = 0;
  stb_->state.select_end = static_cast<int>(text_.size());
  stb_->state.cursor = stb_->state.select_end;
  stb_->state.has_preferred_x = 0;
}

// stb's cursor is clamped to the text length when read, so callers always get a valid index.
int EditCore::cursor() const {
  return std::clamp(stb_->state.cursor, 0, static_cast<int>(text_.size()));
}

void EditCore::set_cursor(int at) {
  at = std::clamp(at, 0, static_cast<int>(text_.size()));
  stb_->state.cursor = stb_->state.select_start = stb_->state.select_end = at;
  stb_->state.has_preferred_x = 0;
}

bool EditCore::has_selection() const { return stb_->state.select_start != stb_->state.select_end; }
int EditCore::selection_min() const {
  return std::clamp(std::min(stb_->state.select_start, stb_->state.select_end), 0,
                    static_cast<int>(text_.size()));
}
int EditCore::selection_max() const {
  return std::clamp(std::max(stb_->state.select_start, stb_->state.select_end), 0,
                    static_cast<int>(text_.size()));
}
std::u32string EditCore::selected() const {
  return text_.substr(static_cast<std::size_t>(selection_min()),
                      static_cast<std::size_t>(selection_max() - selection_min()));
}

std::u32string to_code_points(std::string_view utf8) { return velmo::text::decode(utf8); }

// Reserves one byte per code point, the least that UTF-8 can need.
std::string to_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) velmo::text::append_utf8(out, c);
  return out;
}

}  // namespace velmo_ui::view
