// The editing core of the composer's text box: a text of code points laid out in rows that wrap
// at words, with a cursor, a selection and undo, driven by keys, typed characters and the
// pointer. It knows nothing of drawing; the text box draws the rows it lays out.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct ImFont;

namespace velmo_ui::view {

// Edit keys; `SHIFT` may be or-ed to any of them to extend the selection.
enum EditKey : int {
  EDIT_LEFT = 0x200000,
  EDIT_RIGHT,
  EDIT_UP,
  EDIT_DOWN,
  EDIT_LINE_START,
  EDIT_LINE_END,
  EDIT_TEXT_START,
  EDIT_TEXT_END,
  EDIT_DELETE,
  EDIT_BACKSPACE,
  EDIT_UNDO,
  EDIT_REDO,
  EDIT_WORD_LEFT,
  EDIT_WORD_RIGHT,
  EDIT_PAGE_UP,
  EDIT_PAGE_DOWN,
  EDIT_SHIFT = 0x400000,
};

// One laid-out row: the code points [begin, begin + count) and its width; a row that ends a
// line counts its line break.
struct EditRow {
  int begin = 0;
  int count = 0;
  float width = 0;
};

class EditCore {
 public:
  EditCore();
  ~EditCore();
  EditCore(const EditCore&) = delete;
  EditCore& operator=(const EditCore&) = delete;

  // The font the rows are measured in, the width they wrap at and the height of a row.
  void set_layout(ImFont* font, float size, float wrap_width, float row_height);
  float row_height() const { return row_height_; }

  // Replaces the whole text (the undo history goes); the cursor goes to its end.
  void set_text(std::u32string text);
  const std::u32string& text() const { return text_; }
  std::string utf8() const;

  void key(int key);
  void type(char32_t c);
  // Replaces the selection with the text.
  void paste(std::u32string_view s);
  // Removes the selection; true when there was one.
  bool cut();
  // Pointer: x from the rows' left edge, y from the first row's top.
  void click(float x, float y);
  void drag(float x, float y);
  void select_word_at(float x, float y);
  void select_all();

  int cursor() const;
  void set_cursor(int at);  // collapses the selection there
  bool has_selection() const;
  int selection_min() const;
  int selection_max() const;
  std::u32string selected() const;
  // The rows of the text; a text that is empty or ends with a line break has an empty last row.
  std::vector<EditRow> rows() const;
  // Where the cursor stands: its row index and x from the row's left edge.
  void cursor_place(int* row, float* x) const;
  // The x of a position within its row.
  float x_in_row(const EditRow& row, int at) const;

  // The number of code points of the row that starts at `begin`, and its width.
  EditRow layout_row(int begin) const;
  float advance(char32_t c) const;

  struct Stb;  // the text-edit state

 private:
  void move_vertically(int direction, int count, bool extend);

  std::u32string text_;
  ImFont* font_ = nullptr;
  float scale_ = 1;
  float wrap_width_ = 1e9f;
  float row_height_ = 16;
  std::unique_ptr<Stb> stb_;
};

// UTF-8 to code points and back (bad bytes read as U+FFFD).
std::u32string to_code_points(std::string_view utf8);
std::string to_utf8(std::u32string_view s);

}  // namespace velmo_ui::view
