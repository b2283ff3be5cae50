// The transcript column: the welcome of an empty chat, the error rows at their places and the
// rows, with the gaps that the kinds of neighbouring rows ask for. A long chat stays fast: each
// row's height is kept per wrap width, and rows outside the view are stepped over, not laid out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "velmo_ui/view/action.h"
#include "velmo_ui/view/inputs.h"

namespace velmo_ui::view {

struct ScrollBar;

// The classes of rows by which gaps are chosen.
inline constexpr int CLASS_NONE = 5;  // nothing drawn yet
int row_class(const RowItem& item);
// The space before an item after a row of class `prev`, and before an error row; both rounded
// to 1/32 point.
float gap_before(int prev, const RowItem& item);
float gap_before_error(int prev);

// Runs `body` in the chat's column: the available width less 24, at most 440, centred.
void centred_column(const std::function<void()>& body);

struct TranscriptInput {
  const std::vector<RowItem>* items = nullptr;
  const std::vector<ErrorRowInput>* errors = nullptr;
  bool photo_open = false;
  bool idle = true;
  SignInStage stage = SignInStage::Checking;
};

// The transcript as drawn in a scroll area: owned by the view across frames.
class TranscriptView {
 public:
  // Draws the column's content in the current (scrolling) window, stuck to the end while the
  // view is at the end; a chat holding only the welcome shows it from its top. The contents
  // scroll by their floating bar along the window's right edge, by dragging them and by the
  // wheel, which glides; the window is to have no bar and take no wheel of its own
  // (ImGuiWindowFlags_NoScrollbar, ImGuiWindowFlags_NoScrollWithMouse).
  void draw(const TranscriptInput& in, const RowContext& ctx, Actions& actions);

  TranscriptView();
  ~TranscriptView();
  TranscriptView(TranscriptView&&) noexcept;
  TranscriptView& operator=(TranscriptView&&) noexcept;

  // How many rows were drawn in the view in the last frame, and how many were laid out out of
  // sight only to learn their heights (the rest were stepped over).
  std::size_t rows_drawn() const { return drawn_; }
  std::size_t rows_measured() const { return measured_; }
  // True while a wheel step glides to its place.
  bool animating() const { return gliding_; }
  // True when the view wants the next frame of its own: while it glides, and after a frame in
  // which its end moved (a row came or grew, an image took its size, the view changed height)
  // while it sticks to its end, or in which its bar, a drag or a glide's last step moved it,
  // since the scroll takes effect only in the next frame.
  bool wants_frame() const { return gliding_ || following_ || moved_; }

 private:
  struct Height {
    std::uint64_t key = 0;
    float height = -1;
  };
  float width_ = -1;
  int font_builds_ = -1;  // the atlas build the heights were measured with
  std::vector<Height> items_;
  std::vector<Height> errors_;
  // Scrolling by the wheel (a glide from `from` to `to` over `duration` seconds) and by a drag
  // of the contents, neither of which starts on the bar. Whether it set the scroll, which the next
  // frame takes.
  bool scroll_by_hand(float scroll, float max_scroll, const ScrollBar& bar);

  bool stuck_ = true;
  bool welcome_ = false;  // the last frame showed the welcome alone
  float last_max_ = 0;
  // Where the end lay at the last frame: the contents' height less the view's; and whether it
  // moved in that frame while the view sticks to it.
  float last_end_ = -1;
  bool following_ = false;
  bool moved_ = false;  // the bar moved the view in the last frame
  bool gliding_ = false;
  float glide_from_ = 0, glide_to_ = 0, glide_time_ = 0, glide_duration_ = 0;
  bool dragging_ = false;
  std::size_t drawn_ = 0;
  std::size_t measured_ = 0;
  // Where rows out of sight are laid out: their shapes go nowhere.
  struct Scratch;
  std::unique_ptr<Scratch> scratch_;
};

}  // namespace velmo_ui::view
