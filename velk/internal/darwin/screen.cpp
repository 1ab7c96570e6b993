/*
 * Reports the mouse position and the list of displays in top-left, y-down whole points by querying
 * AppKit through the binding. AppKit's bottom-left values are flipped against the primary screen's
 * height, which both methods read from the first screen.
 */
#include "velk/internal/darwin/screen.h"

#include <cmath>

#include "velk/internal/darwin/bridge.h"
#include "velk/internal/darwin/window.h"
#include "velk/internal/darwin/windowcore.h"

namespace velk::darwin {

namespace {
// To the nearest integer, halves away from zero.
std::int64_t nearest(double v) { return static_cast<std::int64_t>(std::llround(v)); }
}  // namespace

platform::Point screen::CursorPoint() {
  NSPoint p = b_.typed.point(b_.cls("NSEvent"), b_.sel("mouseLocation"));
  // AppKit's y counts up from the primary's bottom, so it is subtracted from that height: with a
  // 900-point primary, AppKit y 900 becomes 0.
  return {nearest(p.X), nearest(primaryScreenHeight(b_) - p.Y)};
}

std::vector<platform::Display> screen::Displays() {
  std::vector<platform::Display> out;
  withPool(b_, [&] {
    // A failed or empty screens array yields an empty list.
    auto screens = arrayItems(b_, b_.send(b_.cls("NSScreen"), "screens")).value_or(std::vector<Handle>{});
    if (screens.empty()) return;
    // The first screen is the primary; its frame height flips every rectangle below.
    const double primary = b_.typed.rect(screens.front(), b_.sel("frame")).Size.Height;
    for (std::size_t i = 0; i < screens.size(); i++) {
      Handle s = screens[i];
      Handle number = b_.send(b_.send(s, "deviceDescription"), "objectForKey:", nsString(b_, "NSScreenNumber"));
      // The NSScreenNumber value is the display ID passed to the Core Graphics rotation and
      // built-in queries.
      auto id = static_cast<std::uint32_t>(b_.send(number, "unsignedIntValue"));
      platform::Display d;
      d.ID = id;
      d.Bounds = rectFromMac(b_.typed.rect(s, b_.sel("frame")), primary);
      d.WorkArea = rectFromMac(b_.typed.rect(s, b_.sel("visibleFrame")), primary);
      d.ScaleFactor = b_.typed.dbl(s, b_.sel("backingScaleFactor"));
      // Rotation is rounded to whole degrees, so 89.6 becomes 90.
      d.Rotation = nearest(b_.CGDisplayRotation(id));
      d.Internal = b_.CGDisplayIsBuiltin(id) != 0;
      d.Primary = i == 0;
      // Screens without localizedName keep the default label.
      if (respondsTo(b_, s, "localizedName")) d.Label = goString(b_, b_.send(s, "localizedName"));
      out.push_back(std::move(d));
    }
  });
  return out;
}

}  // namespace velk::darwin
