// The decisions of the application controller and the locale services that
// need no native object: the dock tile's progress-bar frames and the hour
// cycle a date-format pattern shows.
#pragma once

#include <string_view>

#include "velk/internal/darwin/darwin.h"

namespace velk::darwin {

// The dock bar's frames on a tile of `width` × `height` points (origin at the
// tile's bottom-left): a 14-point track inset by 6, and its fill, shown only
// when the fraction is above 0. "indeterminate" shows a full bar; a fraction
// that is not a finite number counts as 0.
struct dockBarFrames {
  NSRect track;
  NSRect fill;
  bool fillShown = false;
};
dockBarFrames dockBar(double width, double height, std::string_view mode, double fraction);

// The hour cycle of a date-format pattern: 12 when its first hour letter
// outside quoted text is h or K, 24 when it is H or k, 0 without one.
int hourCycle(std::string_view pattern);

}  // namespace velk::darwin
