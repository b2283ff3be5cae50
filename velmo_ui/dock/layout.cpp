#include "velmo_ui/dock/layout.h"

#include <cmath>

namespace velmo_ui::dock::layout {
namespace {

constexpr double kMinHeight = 200;   // the least height of a docked window and of Lightroom's
constexpr double kTitleBar = 92;     // Lightroom's top bars, when no panel column says otherwise
constexpr double kFilmstrip = 121;   // its bottom strip, when none is found
constexpr double kTabWidth = 16;
constexpr double kTabHeight = 64;
constexpr double kTabInset = 8;

Side other(Side s) { return s == Side::Right ? Side::Left : Side::Right; }

const std::optional<Rect>& column_of(const regions::Regions& r, Side s) {
  return s == Side::Right ? r.right : r.left;
}

// Whole points: x and y rounded, the far edges rounded, sizes never negative.
Rect rounded(const Rect& r) {
  const double x = std::round(r.x), y = std::round(r.y);
  return {x, y, std::fmax(std::round(r.x + r.w) - x, 0), std::fmax(std::round(r.y + r.h) - y, 0)};
}

std::vector<Rect> areas(const std::vector<Display>& displays, bool whole) {
  std::vector<Rect> out;
  out.reserve(displays.size());
  for (const Display& d : displays) out.push_back(whole ? d.frame : d.visible);
  return out;
}

std::optional<Placement> beside(const Target& t, Side s, const std::vector<Display>& displays,
                                const DockSettings& settings) {
  const Rect& f = t.frame;
  const double width = settings.width;
  const double left = s == Side::Right ? f.x + f.w : f.x - width;
  const Span sp = span(t, s, settings);
  if (displays.empty()) {
    if (sp.bottom - sp.top >= kMinHeight)
      return Placement::docked(s, false, {left, sp.top, width, sp.bottom - sp.top});
    return std::nullopt;
  }
  auto d = choose_display(left, width, sp, areas(displays, false));
  if (d && d->bottom - d->top >= kMinHeight)
    return Placement::docked(s, false, {left, d->top, width, d->bottom - d->top});
  return std::nullopt;
}

Placement over_panels(const Target& t, const std::vector<Display>& displays,
                      const DockSettings& settings) {
  const Rect& f = t.frame;
  const Side s = settings.side;
  Span sp = span(t, s, settings);
  sp.top = std::fmax(sp.top, f.y);
  sp.bottom = std::fmin(sp.bottom, f.y + f.h);
  double left, width;
  if (const auto& col = column_of(t.regions, s)) {
    // A column narrower than the chat's least width gets a window that wide, against
    // Lightroom's edge on that side: narrower, the chat would show only its tab.
    width = std::fmax(col->w, settings::kMinWidth);
    left = s == Side::Right ? col->x + col->w - width : col->x;
  } else {
    // Without a column (a Lightroom that draws its panels inside its window) the stored width
    // takes at most half of the window, and never less than the chat's least width: hidden for
    // its width alone, the chat could not be reached to change it.
    width = std::fmax(std::fmin(settings.width, f.w / 2), settings::kMinWidth);
    left = s == Side::Right ? f.x + f.w - width : f.x;
  }
  if (displays.empty()) {
    if (sp.bottom - sp.top >= kMinHeight)
      return Placement::docked(s, true, {left, sp.top, width, sp.bottom - sp.top});
    return Placement::hidden();
  }
  auto d = choose_display(left, width, sp, areas(displays, t.fullscreen));
  if (d && d->bottom - d->top >= kMinHeight)
    return Placement::docked(s, true, {left, d->top, width, d->bottom - d->top});
  return Placement::hidden();
}

}  // namespace

Span span(const Target& t, Side side, const DockSettings& settings) {
  const Rect& f = t.frame;
  if (const auto& c = settings.calibration; c && f.h - c->top - c->bottom >= kMinHeight)
    return {f.y + c->top, f.y + f.h - c->bottom};
  const auto& own = column_of(t.regions, side);
  const auto& col = own ? own : column_of(t.regions, other(side));
  const auto& strip = t.regions.bottom;
  if (col && strip) return {col->y, std::fmin(strip->y, col->y + col->h)};
  if (col) return {col->y, std::fmin(col->y + col->h, f.y + f.h)};
  if (strip) return {f.y + kTitleBar, strip->y};
  return {f.y + kTitleBar, f.y + f.h - kFilmstrip};
}

std::optional<Span> choose_display(double x, double w, Span sp, const std::vector<Rect>& areas) {
  std::optional<Span> best;
  for (const Rect& a : areas) {
    if (!(a.x - 1 <= x && x + w <= a.x + a.w + 1)) continue;
    const double y0 = std::fmax(sp.top, a.y), y1 = std::fmin(sp.bottom, a.y + a.h);
    if (!(y0 < y1)) continue;
    if (!best || y1 - y0 >= best->bottom - best->top) best = Span{y0, y1};
  }
  return best;
}

Placement place(const Target& t, const std::vector<Display>& displays,
                const DockSettings& settings) {
  if (settings.mode == settings::DockMode::Free) return Placement::free();
  const Rect& f = t.frame;
  if (!std::isfinite(f.x) || !std::isfinite(f.y) || !std::isfinite(f.w) || !std::isfinite(f.h) ||
      f.h < kMinHeight || f.w <= 0)
    return Placement::hidden();
  std::optional<Placement> found;
  if (settings.mode == settings::DockMode::Sidecar && !t.fullscreen) {
    found = beside(t, settings.side, displays, settings);
    if (!found) found = beside(t, other(settings.side), displays, settings);
  }
  Placement p = found ? *found : over_panels(t, displays, settings);
  if (p.kind == Placement::Kind::Docked) p.frame = rounded(p.frame);
  return p;
}

Rect tab(const Rect& r, Side side) {
  const double x0 = side == Side::Left ? r.x : r.x + r.w - kTabWidth;
  const double y0 = r.y + std::fmin(std::fmax(r.h - kTabHeight, 0), kTabInset);
  const double h0 = std::fmin(r.h, kTabHeight);
  const double x = std::round(x0), y = std::round(y0);
  return {x, y, std::fmax(std::round(x0 + kTabWidth) - x, 0), std::fmax(std::round(y0 + h0) - y, 0)};
}

std::optional<double> room(const Rect& f, Side side, const std::vector<Display>& displays) {
  std::optional<double> best;
  for (const Display& d : displays) {
    const Rect& v = d.visible;
    std::optional<double> free;
    if (side == Side::Left) {
      const double l = f.x;
      if (v.x < l && l <= v.x + v.w + 1) free = l - v.x;
    } else {
      const double r = f.x + f.w;
      if (v.x - 1 <= r && r < v.x + v.w) free = v.x + v.w - r;
    }
    if (free && (!best || *free > *best)) best = free;
  }
  return best;
}

}  // namespace velmo_ui::dock::layout
