/*
 * Implements the flyout helpers that need no native object. They flip coordinates between AppKit's
 * bottom-left space and a content area's top-left space, and run the half-open hit tests. They
 * also keep the anchor-press release bookkeeping, the centred placement and the popover and
 * status-bar sizing.
 */
#include "velk/internal/darwin/flyoutcore.h"

#include <algorithm>

namespace velk::darwin {

// x drops the content's horizontal inset in the frame; y measures down from the content's top.
// Frame (100, 50, 800, 628), content (100, 50, 800, 600) and location (15, 590) give x 15 and y (0
// + 600) - 590 = 10.
NSPoint contentPoint(NSRect frame, NSRect content, NSPoint location) {
  const double x = location.X - (content.Origin.X - frame.Origin.X);
  const double y = (content.Origin.Y - frame.Origin.Y + content.Size.Height) - location.Y;
  return {x, y};
}

bool anchorHit(const platform::Rect& a, NSPoint p) {
  const auto x0 = static_cast<double>(a.X), y0 = static_cast<double>(a.Y);
  return x0 <= p.X && p.X < x0 + static_cast<double>(a.Width) && y0 <= p.Y && p.Y < y0 + static_cast<double>(a.Height);
}

bool macContains(NSRect r, NSPoint p) {
  return r.Origin.X <= p.X && p.X < r.Origin.X + r.Size.Width && r.Origin.Y <= p.Y &&
         p.Y < r.Origin.Y + r.Size.Height;
}

releaseSwallower::verdict releaseSwallower::onEvent(uintptr_t type) {
  switch (type) {
    case kLeftMouseUp:
    case kRightMouseUp:
    case kOtherMouseUp:
      // 0 means no release is pending, so a release with nothing pending passes.
      if (swallowed_ != 0 && type == swallowed_) {
        swallowed_ = 0;
        return verdict::Swallow;
      }
      return verdict::Pass;
    case kLeftMouseDragged:
    case kRightMouseDragged:
    case kOtherMouseDragged:
      return swallowed_ != 0 ? verdict::Swallow : verdict::Pass;
    default:
      // Every other type, presses included, forgets a pending release that never came.
      swallowed_ = 0;
      return verdict::FindAnchor;
  }
}

bool releaseSwallower::pressed(uintptr_t type, bool on_anchor) {
  if (!on_anchor) return false;
  // Relies on each release constant being its press + 1: left 1 to 2, right 3 to 4, other 25 to
  // 26.
  swallowed_ = type + 1;
  return true;
}

platform::Rect primaryWorkArea(const std::vector<platform::Display>& displays) {
  for (const auto& d : displays) {
    if (d.Primary) return d.WorkArea;
  }
  return displays.empty() ? platform::Rect{} : displays.front().WorkArea;
}

platform::Rect centredIn(const platform::Rect& area, const platform::Size& size) {
  // Clamps, then centres with integer halves: area (0, 25, 1440, 875) and size 301 x 200 give x
  // (1440 - 301) / 2 = 569 and y 25 + 675 / 2 = 362.
  const std::int64_t w = std::min(size.Width, area.Width), h = std::min(size.Height, area.Height);
  return {area.X + (area.Width - w) / 2, area.Y + (area.Height - h) / 2, w, h};
}

UInt popoverEdge(platform::Side side) {
  switch (side) {
    case platform::kSideBelow: return UInt{1};
    case platform::kSideAbove: return UInt{3};
    case platform::kSideRight: return UInt{2};
    case platform::kSideLeft: return UInt{0};
    default: return UInt{0};
  }
}

NSRect popoverAnchorRect(const platform::Rect& anchor, double bounds_height) {
  const double w = anchor.Width > 0 ? static_cast<double>(anchor.Width) : 1;
  const double h = anchor.Height > 0 ? static_cast<double>(anchor.Height) : 1;
  // Anchor (40, 30, 20, 10) in a 600-high view gives y 600 - 30 - 10 = 560; a zero-size anchor
  // uses height 1, giving 569.
  return {{static_cast<double>(anchor.X), bounds_height - static_cast<double>(anchor.Y) - h}, {w, h}};
}

std::optional<NSSize> trayImageSize(NSSize image) {
  if (image.Height <= 0) return std::nullopt;
  // Width is multiplied before dividing: 36 x 72 gives 36 * 18 / 72 = 9.
  return NSSize{image.Width * 18 / image.Height, 18};
}

}  // namespace velk::darwin
