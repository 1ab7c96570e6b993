/*
 * Turns window options into native style settings, and works out frame conversions, title-bar
 * metrics, button layout and state transitions from plain numbers, so each decision can be tested
 * without AppKit. The caller reads values from native objects, passes them in and applies the
 * results. workspaceBehavior and maximizedChange keep their state in a bool that the caller owns
 * and hands back on each call.
 */
#include "velk/internal/darwin/windowcore.h"

#include <cmath>

namespace velk::darwin {

namespace {

std::int64_t roundHalfAway(double v) { return static_cast<std::int64_t>(std::round(v)); }

}  // namespace

// Example: with closable, minimizable and resizable on, the mask is 1|2|4|8 = 15. A panel instead
// adds 0x80, and its collection is 1|8|0x40|0x100 = 329. Other windows get primary full screen
// (128) or none (0x200).
windowStyle styleFor(const platform::WindowOptions& o) {
  windowStyle s;
  s.mask = kStyleTitled;
  if (o.Closable) s.mask |= kStyleClosable;
  if (o.Minimizable) s.mask |= kStyleMiniaturizable;
  if (o.Resizable) s.mask |= kStyleResizable;
  const bool hidden_style = o.TitleBarStyle == "hidden" || o.TitleBarStyle == "hiddenInset";
  s.hiddenTitleBar = o.Frameless || hidden_style;
  if (s.hiddenTitleBar) s.mask |= kStyleFullSizeContentView;
  s.panel = o.Panel;
  if (s.panel) s.mask |= kStyleNonActivatingPanel;
  s.className = s.panel ? "VeLkPanel" : "VeLkWindow";
  s.hideButtons = o.Frameless || (s.hiddenTitleBar && o.HideWindowButtons);
  s.toolbar = o.TitleBarStyle == "hiddenInset" && !o.Frameless;
  // A limit is set only when at least one side is positive. A zero side of the maximum becomes
  // kUnbounded, so {0, 500} caps the height alone; a zero side of the minimum stays 0.
  if (o.MinSize.Width > 0 || o.MinSize.Height > 0)
    s.minSize = NSSize{static_cast<double>(o.MinSize.Width), static_cast<double>(o.MinSize.Height)};
  if (o.MaxSize.Width > 0 || o.MaxSize.Height > 0)
    s.maxSize = NSSize{o.MaxSize.Width > 0 ? static_cast<double>(o.MaxSize.Width) : kUnbounded,
                       o.MaxSize.Height > 0 ? static_cast<double>(o.MaxSize.Height) : kUnbounded};
  s.zoomDisabled = !o.Maximizable;
  s.collection = s.panel ? (kJoinAllSpaces | kTransient | kIgnoresCycle | kFullScreenAuxiliary)
                 : o.Fullscreenable ? kFullScreenPrimary
                                    : kFullScreenNone;
  if (o.AlwaysOnTop) s.level = kLevelFloating;
  return s;
}

// Example: y 100 and height 200 under pivot 1000 put the top edge 1000−100−200 = 700 from the top.
// rectToMac subtracts the same way back.
platform::Rect rectFromMac(const NSRect& r, double pivot) {
  return platform::Rect{roundHalfAway(r.Origin.X), roundHalfAway(pivot - r.Origin.Y - r.Size.Height),
                        roundHalfAway(r.Size.Width), roundHalfAway(r.Size.Height)};
}

NSRect rectToMac(const platform::Rect& r, double pivot) {
  const auto x = static_cast<double>(r.X), y = static_cast<double>(r.Y), w = static_cast<double>(r.Width),
             h = static_cast<double>(r.Height);
  return NSRect{{x, pivot - y - h}, {w, h}};
}

std::optional<std::int64_t> vibrancyMaterial(std::string_view name) {
  struct entry {
    std::string_view name;
    std::int64_t material;
  };
  // "mica" and "tabbed" share the number of "under-window", and "acrylic" shares that of "hud".
  // Matching is exact and case-sensitive, and the first entry that matches wins.
  static constexpr entry kTable[] = {
      {"titlebar", 3},      {"selection", 4},      {"menu", 5},     {"popover", 6},        {"sidebar", 7},
      {"header", 10},       {"sheet", 11},         {"window", 12},  {"hud", 13},           {"fullscreen-ui", 15},
      {"tooltip", 17},      {"content", 18},       {"under-window", 21}, {"under-page", 22}, {"mica", 21},
      {"tabbed", 21},       {"acrylic", 13},
  };
  for (const entry& e : kTable)
    if (e.name == name) return e.material;
  return std::nullopt;
}

platform::TitleBar titleBarMetrics(const titleBarInputs& in) {
  if (!in.hidden || in.closed || in.fullScreen || in.hideButtons) return {};
  if (!in.close || !in.zoom) return {};
  const NSRect& close = *in.close;
  const NSRect& zoom = *in.zoom;
  platform::TitleBar t;
  // Example with custom position (20,18), a 14-high close button at x 7 and zoom at x 47: the
  // height is 2·18+14 = 50, which centres the buttons, and the left inset is ceil(20+47−7+14) =
  // 74. Without a custom position, the height is the frame above the content layout (600−0−572 =
  // 28) and the left inset is ceil(47+14) = 61.
  if (in.custom) {
    const auto px = static_cast<double>(in.custom->X), py = static_cast<double>(in.custom->Y);
    t.Height = roundHalfAway(2 * py + close.Size.Height);
    t.Left = static_cast<std::int64_t>(std::ceil(px + zoom.Origin.X - close.Origin.X + zoom.Size.Width));
  } else {
    t.Height = roundHalfAway(in.frameHeight - in.contentLayout.Origin.Y - in.contentLayout.Size.Height);
    t.Left = static_cast<std::int64_t>(std::ceil(zoom.Origin.X + zoom.Size.Width));
  }
  return t;
}

trafficLights layoutButtons(platform::Point at, double close_height, double spacing) {
  const auto px = static_cast<double>(at.X), py = static_cast<double>(at.Y);
  trafficLights t;
  t.height = 2 * py + close_height;
  for (int i = 0; i < 3; i++) t.origins[i] = NSPoint{px + i * spacing, py};
  return t;
}

// Turning on adds join-all-spaces even when no swap is needed. Turning off restores full-screen
// none only while the flag records an earlier swap.
std::uint64_t workspaceBehavior(std::uint64_t b, bool on, bool& auxiliary) {
  if (on) {
    b |= kJoinAllSpaces;
    if ((b & kFullScreenNone) != 0) {
      auxiliary = true;
      b = (b & ~kFullScreenNone) | kFullScreenAuxiliary;
    }
    return b;
  }
  b &= ~kJoinAllSpaces;
  if (auxiliary) {
    auxiliary = false;
    b = (b & ~(kJoinAllSpaces | kFullScreenAuxiliary)) | kFullScreenNone;
  }
  return b;
}

std::optional<bool> maximizedChange(bool zoomed, bool full_screen, bool& flag) {
  const bool m = zoomed && !full_screen;
  if (m == flag) return std::nullopt;
  flag = m;
  return m;
}

std::uint64_t fullScreenPresentation(bool has_toolbar, std::uint64_t proposed) {
  constexpr std::uint64_t kAutoHideMenuBar = 4, kFullScreen = 1024, kAutoHideToolbar = 2048;
  if (has_toolbar && (proposed & kAutoHideMenuBar) != 0 && (proposed & kFullScreen) != 0)
    return proposed | kAutoHideToolbar;
  return proposed;
}

// Any other value, and an unset default, zooms.
titleBarAction doubleClickAction(std::optional<std::string_view> setting) {
  if (setting == "None") return titleBarAction::None;
  if (setting == "Minimize") return titleBarAction::Minimize;
  return titleBarAction::Zoom;
}

}  // namespace velk::darwin
