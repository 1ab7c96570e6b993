#include "velk/internal/darwin/controllercore.h"

#include <algorithm>
#include <cmath>

namespace velk::darwin {

namespace {
constexpr double kInset = 6, kBarHeight = 14;
}  // namespace

dockBarFrames dockBar(double width, double height, std::string_view mode, double fraction) {
  (void)height;  // the bar keeps to the bottom; the tile's height sets only the icon's frame
  // A NaN would reach AppKit as a NaN frame through max(14, NaN).
  if (!std::isfinite(fraction)) fraction = 0;
  const double p = mode == "indeterminate" ? 1 : fraction;
  const double track_width = width - 2 * kInset;
  dockBarFrames out;
  out.track = {{kInset, kInset}, {track_width, kBarHeight}};
  out.fill = {{kInset, kInset}, {std::max(kBarHeight, track_width * p), kBarHeight}};
  out.fillShown = p > 0;
  return out;
}

int hourCycle(std::string_view pattern) {
  // UTF-8 bytes of other characters never equal these ASCII ones, so a byte
  // walk sees the same letters as a code-point walk.
  bool literal = false;
  for (char c : pattern) {
    if (c == '\'') {
      literal = !literal;
      continue;
    }
    if (literal) continue;
    if (c == 'h' || c == 'K') return 12;
    if (c == 'H' || c == 'k') return 24;
  }
  return 0;
}

}  // namespace velk::darwin
