// Colour readings in the chat and in the point picker: the measurement sentence, the row of
// thumbnails under it, a reading's text parted into cells, and the columns of the reading table.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmo_core/agent/log.h"
#include "velmo_core/measure.h"
#include "velmo_ui/view/action.h"
#include "velmo_ui/view/inputs.h"

namespace velmo_ui::view {

// The sentence of a measurement: "Measured" (or "Your" for the photographer's points), then
// the readings; inside a reading every space is unbreakable, so lines break only between them.
std::string measure_words(const std::vector<velmo_core::agent::log::Measurement>& readings,
                          bool pointed);

// The render's thumbnail with its spots (or points), then each close-up with its number; a
// wrapping row, 96 points high, 8 apart.
void measure_row(const std::optional<std::string>& render,
                 const std::vector<velmo_core::agent::log::Measurement>& readings, bool pointed,
                 const RowContext& ctx, Actions& actions);

// A reading's text in cells: groups of a name and the numbers after it, and the warnings.
struct ReadingCells {
  struct Group {
    std::string name;
    std::vector<std::string> cells;
    bool operator==(const Group&) const = default;
  };
  std::vector<Group> groups;
  std::string note;
  bool operator==(const ReadingCells&) const = default;
};
ReadingCells reading_cells(std::string_view text);

// The columns of the reading table: per column its name and the right edge of each cell (from
// the row's left edge); and where the warnings start.
struct ListLayout {
  struct Column {
    std::string name;
    std::vector<float> right_edges;
  };
  std::vector<Column> columns;
  float note_x = 0;
  float gap = 16;  // between the blocks of columns
};
// The layout for the readings of the open picker, in the available width.
ListLayout list_layout(const std::vector<velmo_core::measure::Reading>& marks,
                       float available_width);
// The table's header row: each column's name over its last number.
void list_header(const ListLayout& layout);

}  // namespace velmo_ui::view
