// Measuring colour patches: for the measure tool and for the points the photographer marked, on a
// render that shows the photo as it is now, with a close-up of every patch stored in the chat.
#include <algorithm>
#include <utility>

#include "base/numbers.h"
#include "base/text.h"
#include "velmo_core/agent/blocks.h"
#include "velmo_core/agent/session_internal.h"
#include "velmo_core/revert.h"

namespace velmo_core::agent::session {

namespace types = anthropic::types;
using log::Entry;

// Measures colour patches on a render that shows the photo as it is now, and packages the readings
// with a stored close-up of each patch. measure_now reuses the last render when the settings match
// what the model last saw. Otherwise it asks for a fresh preview, stores it, and updates seen_,
// the framing record and the last render. Only after that does it decode, measure, store the
// close-ups and log one Measured entry. pointed turns the photographer's marked points into spots,
// but only when the framing recorded for their image still matches the photo. blocks lays the
// result out as text, then the optional fresh render, then labelled close-ups.
std::vector<ContentBlock> Measuring::blocks() const {
  std::string text;
  // The intro, when present, goes on its own line ahead of the fixed explanation of the units.
  if (intro) text = *intro + "\n";
  text += "Colour readings on the " + std::to_string(width) + "x" + std::to_string(height) +
          " render, each patch averaged in linear light. Lab is D50 (as Lightroom's Lab readout), sRGB is the "
          "render's 8-bit values, Lightroom R G B % is Lightroom's default readout in its working space:\n";
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < measurements.size(); ++i) lines.push_back(measurements[i].reading.for_model(i + 1));
  text += velmo::text::join(lines, "\n") + "\nClose-ups follow, numbered as above, the patch outlined in white and black.";

  std::vector<ContentBlock> out{text_block(std::move(text))};
  if (fresh_render) {
    out.push_back(text_block("The fresh render:"));
    out.push_back(*fresh_render);
  }
  // Close-ups are paired with readings only as far as both lists go, so surplus entries in the
  // longer list get no close-up block.
  const std::size_t n = std::min(closeups.size(), measurements.size());
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(text_block("Close-up " + std::to_string(i + 1) + ", \"" + measurements[i].reading.label + "\":"));
    out.push_back(closeups[i]);
  }
  return out;
}

velmo::Result<Measuring, std::string> Agent::Internal::measure_now(const std::vector<measure::Spot>& spots, bool pointed,
                                                                   const EventSink& on_event, Turn& turn) {
  // The spots are checked before any render or clock read, so invalid input costs nothing.
  if (auto valid = measure::validate(spots); !valid) return velmo::Err(std::move(valid).error());
  const Instant began = self.clock().now();

  // Which render: the last one while the photo is as the model saw it, else a fresh one.
  auto model = self.editor_.model();
  std::optional<std::string> intro;
  bool fresh = true;
  // Without a model read or a seen_ record, the last render cannot be matched to the photo, so a
  // fresh one is made.
  if (model && self.seen_) {
    const auto keys = revert::changed_keys(self.seen_->settings, model->settings);
    // No changed keys but also no last render still forces a fresh render, since there is nothing
    // else to measure.
    if (keys.empty() && self.last_render_) {
      fresh = false;
    } else {
      intro = "The photo changed since the latest render you were given (" + short_list(keys) +
              "), so this measured a fresh render of it, attached below.";
      // Keys that move the frame mean the given positions may now land on different content. The
      // intro therefore asks the model to check the close-ups.
      if (std::any_of(keys.begin(), keys.end(), [](const std::string& k) { return measure::moves_the_frame(k); }))
        *intro += " Its framing changed too (crop, transform or orientation): the positions now fall on the fresh "
                  "render, so check the close-ups";
    }
  } else {
    intro = "Measured a fresh render of the photo, attached below.";
  }

  std::optional<ContentBlock> fresh_render;
  if (fresh) {
    emit(on_event, AgentEvent::Status{"rendering the photo to measure it"});
    auto preview = self.editor_.bridge().preview(self.editor_.photo().photo_id, self.editor_.render_size());
    if (preview) {
      rendered(on_event, turn, *preview);
      auto block = self.log_.add_image(preview->jpeg, preview->width, preview->height, "for a measurement");
      if (!block) return velmo::Err("could not store the render: " + block.error().text());
      // Without a model, the render is stored but neither its framing nor seen_ is recorded,
      // because there are no settings to pair it with.
      if (model) {
        remember_framing(*block, *model);
        self.seen_ = Seen{"attached to a measurement", *block, model->settings};
      }
      // This must happen before decoding, because the measuring below always reads last_render_.
      set_last_render(std::move(*preview), last_file(*block));
      fresh_render = std::move(*block);
    } else if (self.last_render_) {
      intro =
          "The photo may have changed since the latest render you were given, and no fresh render could be made "
          "without adding a step to the History (" +
          preview.error().to_string() + "); this measured the render you have.";
    } else {
      return velmo::Err("there is no render to measure: " + preview.error().to_string());
    }
  }

  // The measured render's own stored file, which after a failed read is not the seen one.
  const std::optional<std::string> render_file = self.last_render_file_;
  auto picture = measure::decode(self.last_render_->jpeg);
  if (!picture) return velmo::Err(std::move(picture).error());
  auto readings = measure::measure(*picture, spots);
  if (!readings) return velmo::Err(std::move(readings).error());

  Measuring out;
  for (measure::Measured& m : *readings) {
    // One failed store aborts the whole measurement, and no Measured entry is logged for it.
    auto block = self.log_.add_image(std::move(m.closeup), 160, 160, "close-up");
    if (!block) return velmo::Err("could not store a close-up: " + block.error().text());
    // A close-up with no file of its own is recorded with an empty path.
    out.measurements.push_back(log::Measurement{std::move(m.reading), last_file(*block).value_or("")});
    out.closeups.push_back(std::move(*block));
  }
  (void)self.log_.append(Entry{Entry::Measured{render_file, out.measurements, pointed}});
  emit(on_event, AgentEvent::Measured{out.measurements, render_file, pointed});
  // photo_time covers both the possible render and the measuring itself.
  turn.photo_time += self.clock().now() - began;
  out.intro = std::move(intro);
  out.fresh_render = std::move(fresh_render);
  out.width = self.last_render_->width;
  out.height = self.last_render_->height;
  return out;
}

// Returns the text to append to the photographer's message. When the points are measured, their
// close-ups are pushed into content ahead of that text.
std::string Agent::Internal::pointed(const Points& points, const photo::PhotoModel& model, std::vector<ContentBlock>& content,
                                     const EventSink& on_event, Turn& turn) {
  const std::size_t count = points.points.size();
  const std::string noun = count == 1 ? "point" : "points";
  const std::string counted = std::to_string(count) + " " + noun;
  std::string reason;
  // No framing record for the points' image means that image came before any record was kept, so
  // the points are dropped.
  if (auto recorded = self.framing_.find(points.file); recorded == self.framing_.end()) {
    reason = "the image they were placed on is too old to check that they still point at the same things";
  } else if (!revert::changed_keys(recorded->second, measure::framing(model.settings)).empty()) {
    reason = "the photo's framing changed since the image they were placed on (a crop, a transform or the orientation)";
  } else {
    std::vector<measure::Spot> spots;
    for (std::size_t i = 0; i < count; ++i)
      spots.push_back(measure::Spot{"point " + std::to_string(i + 1), points.points[i].first,
                                    points.points[i].second, 0});
    auto measured = measure_now(spots, true, on_event, turn);
    if (measured) {
      // The close-ups are pushed in order and labelled from 1, matching the numbered lines of the
      // text.
      for (std::size_t i = 0; i < measured->closeups.size(); ++i) {
        content.push_back(text_block("Close-up of point " + std::to_string(i + 1) + ":"));
        content.push_back(measured->closeups[i]);
      }
      std::vector<std::string> lines;
      for (std::size_t i = 0; i < measured->measurements.size(); ++i)
        lines.push_back("Point " + std::to_string(i + 1) + " " + measured->measurements[i].reading.describe());
      return "\n\nThe photographer marked " + counted +
             " on the render, numbered as they see them. When they say \"here\" or \"this\" they mean these. "
             "Positions are fractions of the render, as your tools take them; readings as from the measure tool "
             "(Lab D50; sRGB; Lightroom's RGB %), the close-ups are above:\n" +
             velmo::text::join(lines, "\n");
    }
    // A failed measurement falls through to the same notice as a stale framing, with the error in
    // brackets.
    reason = "they could not be measured (" + measured.error() + ")";
  }
  // The notice is logged and shown to the photographer, while the returned text tells the model
  // the points were dropped and why.
  const std::string notice =
      "Your " + std::to_string(count) + " marked " + noun + " were not sent: " + reason + ". Place them again on the latest image.";
  (void)self.log_.append(Entry{Entry::Shown{notice, std::nullopt}});
  emit(on_event, AgentEvent::Notice{notice});
  return "\n\nThe photographer had marked " + counted + " on an earlier render, but they were dropped because " +
         reason + "; they were told. Their words may still refer to them: if it is unclear where they mean, ask.";
}

}  // namespace velmo_core::agent::session
