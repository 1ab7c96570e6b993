// The decisions of flyouts, popovers and status-bar items that need no
// native object: where a press lands in a window's content and whether it
// hits an anchor, whether keyboard focus stayed inside a flyout's family,
// the swallowing of an anchor press's drags and release, the centred
// placement of a flyout whose status-bar item is not shown, a popover's
// anchor rectangle and edge, the status-bar image size and the pressed
// button's point rule.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "velk/internal/darwin/darwin.h"
#include "velk/internal/platform/records.h"
#include "velk/internal/platform/window.h"

namespace velk::darwin {

// AppKit's mouse event types.
inline constexpr uintptr_t kLeftMouseDown = 1, kLeftMouseUp = 2, kRightMouseDown = 3, kRightMouseUp = 4,
                           kLeftMouseDragged = 6, kRightMouseDragged = 7, kOtherMouseDown = 25, kOtherMouseUp = 26,
                           kOtherMouseDragged = 27;
// The outside-click monitor's mask (the three presses) and the anchor-press
// monitor's (the nine types above).
inline constexpr std::uint64_t kOutsideClickMask = 0x200000A, kAnchorPressMask = 0xE0000DE;

// The press point in a window's content, top-left origin, from the window's
// frame, its content rectangle and the event's location in the window.
NSPoint contentPoint(NSRect frame, NSRect content, NSPoint location);
// Whether an anchor holds a point: left and top edges inside, right and
// bottom edges outside.
bool anchorHit(const platform::Rect& anchor, NSPoint p);
// Whether an AppKit rectangle holds a point: left and bottom edges inside,
// right and top edges outside.
bool macContains(NSRect r, NSPoint p);

// Whether `target` is `start` or one of its parents (records with a
// `parent` pointer): focus that moved there stays inside the flyout's
// family.
template <class T>
bool inParentChain(const T* start, const T* target) {
  for (const T* r = start; r != nullptr; r = r->parent) {
    if (r == target) return true;
  }
  return false;
}

// The anchor-press monitor's memory: a press on an open flyout's anchor
// swallows itself, its drags and its matching release, so that the anchor
// does not reopen the flyout in the same click.
class releaseSwallower {
 public:
  enum class verdict { Pass, Swallow, FindAnchor };
  // What to do with an event of `type`; FindAnchor for a press, after
  // which the monitor calls pressed.
  verdict onEvent(uintptr_t type);
  // The press of `type` hit an anchor (or not): whether to swallow it.
  bool pressed(uintptr_t type, bool on_anchor);
  uintptr_t pending() const { return swallowed_; }

 private:
  uintptr_t swallowed_ = 0;
};

// The primary work area: the first display marked primary, else the first
// display; an empty rectangle without displays.
platform::Rect primaryWorkArea(const std::vector<platform::Display>& displays);
// A flyout of `size` centred in `area`, clamped to it (halves toward zero).
platform::Rect centredIn(const platform::Rect& area, const platform::Size& size);

// AppKit's rectangle edge for a flyout side: below 1 (minimum Y), above 3,
// right 2, left 0; any other side 0.
UInt popoverEdge(platform::Side side);
// A window anchor (top-left origin in the parent's content) in the
// container view's bottom-left coordinates, never narrower or lower than 1.
NSRect popoverAnchorRect(const platform::Rect& anchor, double bounds_height);

// A status-bar image's size: 18 points high with its aspect ratio; none
// (left alone) for a height of 0 or less.
std::optional<NSSize> trayImageSize(NSSize image);

}  // namespace velk::darwin
