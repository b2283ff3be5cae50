/*
 * Reads, writes and normalises dock.json, and appends lines to dock.log. DockSettings::load reads
 * the file's text, rejects text that is not UTF-8, and hands the rest to parse. parse runs the
 * strict read and then repairs what it can: the width is normalised and a bad calibration is
 * dropped on its own. Any structural or type error found by read makes parse return the defaults
 * whole. serialise writes the members by hand in a fixed order, and save creates the folder before
 * replacing the file atomically. DockLog holds one raw descriptor, which open sets and close or
 * the destructor releases, and it stamps each line with the clock's wall time.
 */
#include "velmo_ui/dock/settings.h"

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/json.h"
#include "base/numbers.h"
#include "base/text.h"
#include "velmo_ui/instance.h"

namespace velmo_ui::dock::settings {
namespace {

using Json = velmo::json::Json;

// Gives the stored spelling of each mode. The return after the switch covers a value outside the
// enumerators, which is then written as sidecar.
const char* stored(DockMode m) {
  switch (m) {
    case DockMode::Sidecar: return "sidecar";
    case DockMode::Overlay: return "overlay";
    case DockMode::Free: return "free";
  }
  return "sidecar";
}

const char* stored(Side s) { return s == Side::Left ? "left" : "right"; }

// A member that must be a number; false when it has another type.
bool read_number(const Json& v, double& out) {
  if (!v.is_number()) return false;
  out = v.get<double>();
  return true;
}

// The members of a nested object that must all be numbers, in order; false when one is missing
// or not a number (other members are ignored).
template <std::size_t N>
bool read_numbers(const Json& object, const char* const (&keys)[N], double* out[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    auto it = object.find(keys[i]);
    if (it == object.end() || !read_number(*it, *out[i])) return false;
  }
  return true;
}

std::optional<DockSettings> read(std::string_view text) {
  // Text that does not parse, or that parses to anything but an object, gives none.
  // Repeated::Refuse makes a member given twice fail, so {"side": "left", "side": "left"} yields
  // the defaults, as the tests expect.
  auto parsed = velmo::json::parse(text, velmo::json::Repeated::Refuse);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& root = *parsed;
  DockSettings s;
  // Each member is optional and keeps its default when absent. When present with the wrong type or
  // an unknown spelling, it fails the whole read.
  if (auto it = root.find("mode"); it != root.end()) {
    if (!it->is_string()) return std::nullopt;
    const auto& m = it->get_ref<const std::string&>();
    if (m == "sidecar") s.mode = DockMode::Sidecar;
    else if (m == "overlay") s.mode = DockMode::Overlay;
    else if (m == "free") s.mode = DockMode::Free;
    else return std::nullopt;
  }
  if (auto it = root.find("side"); it != root.end()) {
    if (!it->is_string()) return std::nullopt;
    const auto& v = it->get_ref<const std::string&>();
    if (v == "right") s.side = Side::Right;
    else if (v == "left") s.side = Side::Left;
    else return std::nullopt;
  }
  if (auto it = root.find("width"); it != root.end()) {
    // Only the type is checked here, so null or "400" fails. Range and rounding are left to parse,
    // so 1000 is read as it stands and later becomes 640.
    if (!read_number(*it, s.width)) return std::nullopt;
  }
  // null means none, which is how serialise writes it. Extra members inside the object, such as
  // left, are ignored.
  if (auto it = root.find("calibration"); it != root.end() && !it->is_null()) {
    if (!it->is_object()) return std::nullopt;
    Calibration c;
    static const char* const keys[] = {"top", "bottom"};
    double* out[] = {&c.top, &c.bottom};
    if (!read_numbers(*it, keys, out)) return std::nullopt;
    s.calibration = c;
  }
  if (auto it = root.find("freeFrame"); it != root.end() && !it->is_null()) {
    if (!it->is_object()) return std::nullopt;
    Rect r;
    static const char* const keys[] = {"x", "y", "w", "h"};
    double* out[] = {&r.x, &r.y, &r.w, &r.h};
    if (!read_numbers(*it, keys, out)) return std::nullopt;
    s.free_frame = r;
  }
  if (auto it = root.find("autoCollapse"); it != root.end()) {
    if (!it->is_boolean()) return std::nullopt;
    s.auto_collapse = it->get<bool>();
  }
  return s;
}

bool finite(double v) { return std::isfinite(v); }

// Per the tests, 340 is written as 340.0 and 0.5 as 0.5, so whole numbers still carry a decimal
// point.
std::string number(double v) { return velmo::numbers::debug(v); }

}  // namespace

double normalise_width(double w) {
  // NaN and infinities give the default before any clamping. Otherwise the width is clamped and
  // rounded, halves away from zero: 100 gives 320, 400.5 gives 401 and 400.4 gives 400.
  if (!std::isfinite(w)) return kDefaultWidth;
  return std::round(std::clamp(w, kMinWidth, kMaxWidth));
}

DockSettings DockSettings::parse(std::string_view text) {
  auto read_settings = read(text);
  if (!read_settings) return {};
  DockSettings s = *read_settings;
  s.width = normalise_width(s.width);
  // A calibration with either offset non-finite or below zero is dropped on its own, and the other
  // settings stand. Zero offsets are kept. The free frame gets no such check, so a zero-size frame
  // survives.
  if (s.calibration) {
    const Calibration& c = *s.calibration;
    if (!finite(c.top) || !finite(c.bottom) || c.top < 0 || c.bottom < 0) s.calibration.reset();
  }
  return s;
}

DockSettings DockSettings::load(const std::string& folder) {
  auto text = velmo::files::read(instance::support_file(folder, "dock.json"));
  // A missing file, an unreadable one and text that is not valid UTF-8 all give the defaults
  // without reaching parse.
  if (!text || !velmo::text::is_valid_utf8(*text)) return {};
  return parse(*text);
}

// Builds the text by hand so the member order and two-space indent stay fixed. When every number
// is finite, parse reads it back to an equal value.
std::string DockSettings::serialise() const {
  std::string out = "{\n";
  out += "  \"mode\": \"";
  out += stored(mode);
  out += "\",\n  \"side\": \"";
  out += stored(side);
  out += "\",\n  \"width\": " + number(width) + ",\n";
  // JSON has no form for a value that is not finite; such an offset or frame is written as none
  // rather than making the whole file unreadable.
  if (calibration && finite(calibration->top) && finite(calibration->bottom)) {
    out += "  \"calibration\": {\n    \"top\": " + number(calibration->top) +
           ",\n    \"bottom\": " + number(calibration->bottom) + "\n  },\n";
  } else {
    out += "  \"calibration\": null,\n";
  }
  const auto& f = free_frame;
  if (f && finite(f->x) && finite(f->y) && finite(f->w) && finite(f->h)) {
    out += "  \"freeFrame\": {\n    \"x\": " + number(f->x) + ",\n    \"y\": " + number(f->y) +
           ",\n    \"w\": " + number(f->w) + ",\n    \"h\": " + number(f->h) + "\n  },\n";
  } else {
    out += "  \"freeFrame\": null,\n";
  }
  out += "  \"autoCollapse\": ";
  out += auto_collapse ? "true" : "false";
  out += "\n}\n";
  return out;
}

velmo::Result<void, std::string> DockSettings::save(const std::string& folder) const {
  // A failure to create the folder is returned as it is, before any write. Per the tests, its
  // message names the path.
  if (auto made = velmo::files::create_dirs(folder, 0777); !made) return made;
  return velmo::files::write_atomic(instance::support_file(folder, "dock.json"), serialise());
}

std::string log_text(Side side) { return side == Side::Left ? "Left" : "Right"; }

std::string log_time(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto since = t.time_since_epoch();
  // Times before the epoch give zero rather than a negative value.
  if (since.count() < 0) return "0.000";
  // Whole seconds and the nanoseconds past them are combined into one double. For example, 2.5 s
  // becomes 2 + 500000000/1e9 and prints as 2.500.
  const auto secs = duration_cast<seconds>(since);
  const auto nanos = duration_cast<nanoseconds>(since - secs);
  const double value = static_cast<double>(secs.count()) + static_cast<double>(nanos.count()) / 1e9;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", value);
  return buf;
}

DockLog::DockLog(velmo::Clock& clock) : clock_(&clock) {}

DockLog::~DockLog() { close(); }

void DockLog::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void DockLog::open(const std::string& path) {
  close();
  // O_NOFOLLOW makes the open fail when path is a symbolic link, and O_APPEND puts every write at
  // the file's current end. A missing folder is not created, so the open simply fails.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return;
  struct stat st;
  // A file larger than kLogLimit is truncated to empty before use: 1048576 bytes are kept, 1048577
  // are cleared. If the size cannot be read or the truncation fails, the descriptor is closed and
  // the log stays closed.
  if (::fstat(fd, &st) != 0 ||
      (static_cast<std::uintmax_t>(st.st_size) > kLogLimit && ::ftruncate(fd, 0) != 0)) {
    ::close(fd);
    return;
  }
  fd_ = fd;
  // Marks in the appended file where each open begins.
  write("started");
}

void DockLog::write(std::string_view text) {
  // Writes to a closed log are dropped silently.
  if (fd_ < 0) return;
  std::string line = log_time(clock_->wall());
  line += ' ';
  line += text;
  line += '\n';
  ssize_t n;
  // The whole line goes out in one write call, repeated only when a signal interrupts it. Other
  // errors and short writes are ignored.
  do {
    n = ::write(fd_, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
}

}  // namespace velmo_ui::dock::settings
