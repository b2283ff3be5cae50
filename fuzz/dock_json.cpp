// dock.json as the dock reads it at start-up: any file gives settings (the defaults when it is
// not the record), with a whole width from 320 to 640 and a calibration that is finite and not
// below zero; settings read are saved and read back the same, in the file's own form.
#include <cmath>
#include <string>

#include "base/files.h"
#include "base/text.h"
#include "fuzz/fuzz.h"
#include "velmo_ui/dock/settings.h"

namespace velmo::fuzz {

namespace {

using velmo_ui::dock::settings::DockSettings;

std::string describe(const DockSettings& s) { return s.serialise(); }

}  // namespace

void one(std::string_view data) {
  const std::string folder = scratch("dock");
  write_file(folder + "/dock.json", data);
  const DockSettings s = DockSettings::load(folder);
  if (text::is_valid_utf8(data)) check(s == DockSettings::parse(data), "loading reads the file's text");

  check(s.width >= 320 && s.width <= 640 && s.width == std::round(s.width), "the width is whole, 320 to 640",
        describe(s));
  if (s.calibration)
    check(std::isfinite(s.calibration->top) && std::isfinite(s.calibration->bottom) && s.calibration->top >= 0 &&
              s.calibration->bottom >= 0,
          "a calibration is finite and not below zero", describe(s));

  // Saved where the dock saves them, and loaded again.
  const std::string saved_folder = scratch("dock-saved");
  auto saved = s.save(saved_folder);
  check(saved.has_value(), "settings read are saved", saved ? "" : saved.error());
  auto text = files::read(saved_folder + "/dock.json");
  check(text.has_value() && *text == s.serialise(), "the file holds the settings' own form", describe(s));
  check(DockSettings::load(saved_folder) == s, "saved settings load the same", describe(s));
  check(DockSettings::parse(*text).serialise() == *text, "saved settings write the same text", *text);
}

}  // namespace velmo::fuzz
