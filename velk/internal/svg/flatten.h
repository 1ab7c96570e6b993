// Flattening of paths into polygons, with segment counts chosen from each
// curve's size after the transform, and exact path bounds.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "velk/internal/svg/geom.h"
#include "velk/internal/svg/path.h"

namespace velk::svg {

// Beyond this many points in one list every further curve is one segment.
inline constexpr size_t kMaxFlatPoints = 1 << 20;

// A list of polygons, reused from draw to draw: Reset keeps the storage.
// Polygon i runs from Starts[i] to Starts[i + 1] (the last to the end of
// Pts); polygons are read only when none is open.
struct Polys {
  std::vector<Point> Pts;
  std::vector<size_t> Starts;
  std::vector<bool> Closed;
  size_t Begin = 0;       // first point of the open polygon
  bool Building = false;  // a polygon is open

  void Reset() noexcept;
  size_t Len() const noexcept { return Starts.size(); }
  void Start(Point p);
  void Add(Point p) { Pts.push_back(p); }
  // Finishes the open polygon; one of fewer than two points is dropped.
  void End(bool closed);
  std::span<const Point> Poly(size_t i) const noexcept;
  void Transform(const Matrix& m) noexcept;
};

// Appends the polygons of `path` to `out`. With `xf` the points are mapped by
// m (device space); without, they stay in user space. Segment counts are
// measured after m either way.
void Flatten(const Path& path, bool xf, const Matrix& m, Polys& out);

// Segments for one cubic: ceil(sqrt(7.5·d)) within 1..1000, d the largest
// second difference of the control points; NaN gives 1.
int Steps(Point p0, Point p1, Point p2, Point p3) noexcept;
Point Bezier(Point p0, Point p1, Point p2, Point p3, double t) noexcept;

// The exact bounds of the path's curves (control points never enlarge it);
// none for a path of moves only.
std::optional<Box> Bounds(const Path& path) noexcept;

// Parameters in (0, 1) where a 1-D cubic has a zero derivative, in order.
struct Extremes {
  std::array<double, 2> T{};
  int N = 0;
  const double* begin() const noexcept { return T.data(); }
  const double* end() const noexcept { return T.data() + N; }
};
Extremes Extrema(double a, double b, double c, double d) noexcept;

}  // namespace velk::svg
