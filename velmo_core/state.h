// The photo's state as text for the model, not the chat window's state (velmo_ui/state/): the file
// and its crop, the profile and lens correction, what is on the photo that the agent cannot change,
// the capture facts, every group of develop settings with the values that matter, the point curves
// and the masks.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "velmo_core/capture.h"
#include "velmo_core/crop.h"
#include "velmo_core/photo.h"

namespace velmo_core::state {

// The photo line, the profile line and, when anything is on the photo that cannot be changed,
// the not-changeable line.
std::vector<std::string> context_lines(const photo::PhotoModel& model,
                                       const std::optional<photo::PhotoInfo>& info);

// One line per settings group that applies on this photo, then the point-curve line.
std::vector<std::string> settings_lines(const photo::PhotoModel& model);

// The whole text, lines joined with "\n": the photo line, the capture lines (when given), the
// profile and not-changeable lines, the settings lines and the mask lines. `made` holds the ids
// of the masks made by the agent (from the undo journal).
std::string describe_with_masks(const photo::PhotoModel& model, const photo::PhotoInfo& info,
                                const std::optional<capture::Capture>& capture,
                                const std::vector<std::string>& made,
                                const std::optional<crop::Geometry>& geometry);

}  // namespace velmo_core::state
