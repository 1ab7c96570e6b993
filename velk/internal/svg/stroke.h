// Strokes as sets of small pieces: one quadrilateral per segment, one piece
// per join, cap and collapsed subpath, all wound the same way so that their
// non-zero coverage unites them without polygon clipping (self-overlapping
// strokes never leave holes). Outlining works in user space, where width,
// joins and caps are exact; dashes cut the flattened subpaths first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "velk/internal/svg/flatten.h"
#include "velk/internal/svg/geom.h"

namespace velk::svg {

// The outline stops growing at this many points; a stroke draws the pieces
// made until then.
inline constexpr size_t kMaxOutlinePoints = 2'097'152;
// Dash pieces cut from one stroke at most.
inline constexpr int kMaxDashes = 65536;
// Arc segments of one round piece at most.
inline constexpr int kMaxArcSegments = 256;

// Appends the dash pieces of `in` to `out` (open polygons), each subpath
// starting the pattern afresh at `offset`; stops after `limit` pieces.
// `dashes` has an even count, no negative entry and a positive sum; a
// non-finite offset counts as 0.
void Dash(const Polys& in, std::span<const double> dashes, double offset, Polys& out, int limit);

// The unit vector from a towards b.
Point Unit(Point a, Point b) noexcept;

class Stroker {
 public:
  double HW = 0.5;     // half the width, user units
  uint8_t Join = 0;    // 0 miter, 1 round, 2 bevel (anything else: miter)
  uint8_t Cap = 0;     // 0 butt, 1 round, 2 square
  double Miter = 4;    // stroke-miterlimit
  double Tol = 0.1;    // largest error of round pieces, user units
  Polys* Out = nullptr;

  // Appends the pieces of every polygon of ps to Out.
  void Stroke(const Polys& ps);

  void Segment(Point a, Point b);
  void JoinAt(Point a, Point b, Point c);
  void CapAt(Point p, Point q);
  void Dot(Point p);
  // A sector about c from offset o (of length HW) through the signed sweep.
  void Wedge(Point c, Point o, double sweep);
  // Segments a wedge of `sweep` radians is made of at the current HW and Tol.
  int WedgeSegments(double sweep) const noexcept;
  bool Full() const noexcept;

 private:
  void polygon(std::initializer_list<Point> pts);
  void finish();

  std::vector<Point> pts_;
};

}  // namespace velk::svg
