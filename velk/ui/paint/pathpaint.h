// Filling and stroking flattened paths into coverage masks: the engine's
// path scratch, the mask key, the rasterising step and the stroker with
// round joins and caps. The painter's FillPath, StrokePath and
// StrokePolyline operations (paint.h) are built on it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "velk/internal/vec/rasterizer.h"
#include "velk/ui/paint/path.h"

namespace velk::text {
struct MaskBitmap;
}

namespace velk::ui::detail {

// What the rasterising callback reads of the path being painted.
struct pathJob {
  const flatPath* f = nullptr;  // cleared again after the atlas call
  int w = 0, h = 0;             // mask size, device pixels
  float hw = 0;                 // half the stroke width; 0 for a fill
  float x0 = 0, y0 = 0;         // device position of the mask's top-left corner
};

// The engine's scratch for painting paths; it only grows.
struct paths {
  flatPath flat;
  pathJob job;
  vec::Rasterizer raster;
  std::vector<std::uint8_t> pix;
  std::vector<Point> loop;
  std::uint64_t rasterized = 0;  // masks made, for tests and benchmarks
};

// The process's key seeds, drawn once.
std::uint64_t pathSeed();
std::uint64_t iconSeed();

// The mask key of a snapped flat path: fill or stroke half-width, then
// every point relative to the origin in quarter pixels and each subpath's
// closed flag.
std::uint64_t pathKey(const flatPath& f, float hw, float ox, float oy);

// Rasterises the job's path into the scratch's mask.
text::MaskBitmap rasterizePath(paths& p);
// Every subpath as one contour, non-zero rule.
void fillInto(vec::Rasterizer& r, const flatPath& f, float ox, float oy);
// Every subpath stroked hw to each side with round joins and caps.
void strokeInto(vec::Rasterizer& r, const flatPath& f, float hw, float ox, float oy, std::vector<Point>& loop);
// The contour hw to the left of the closed loop pts.
void offsetLoop(vec::Rasterizer& r, std::span<const Point> pts, float hw);
// A circle of radius r about c.
void disc(vec::Rasterizer& r, Point c, float radius);

}  // namespace velk::ui::detail
