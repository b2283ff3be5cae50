/*
 * Builds the texts that count waiting points and picks among them by width. points_choices lists
 * them longest first, widest_fitting takes the first that fits, and points_control_least_width
 * sizes the control from the last, shortest choice plus a fixed room.
 */
#include "velmo_ui/view/points.h"

#include "velmo_ui/view/text.h"

namespace velmo_ui::view {

std::string points_words(std::size_t n, std::string_view adjective) {
  std::string s = std::to_string(n) + " ";
  if (!adjective.empty()) {
    s += adjective;
    s += ' ';
  }
  s += n == 1 ? "point" : "points";
  return s;
}

std::vector<std::string> points_choices(std::size_t n) {
  if (n == 0) return {"Mark points"};
  const std::string count = points_words(n, "marked");
  // For n = 3 this gives "3 marked points go with your next message", then "3 marked points"; n =
  // 1 takes "goes".
  return {count + (n == 1 ? " goes" : " go") + " with your next message", count};
}

std::string widest_fitting(const std::vector<std::string>& texts, theme::Font font, float width) {
  for (const std::string& t : texts) {
    if (text_width(t, font) <= width) return t;
  }
  return texts.empty() ? std::string() : texts.back();
}

float points_control_least_width(std::size_t n) {
  const std::vector<std::string> choices = points_choices(n);
  const float label = choices.empty() ? 0 : text_width(choices.back(), theme::BUTTON);
  return label + (n > 0 ? POINTS_ROOM_WITH : POINTS_ROOM_WITHOUT);
}

}  // namespace velmo_ui::view
