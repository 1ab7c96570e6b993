// Path data and shape outlines: every drawable shape is one Path of moves,
// lines, cubic Béziers and closes; quadratics, arcs, ellipses and rounded
// rectangles become cubics here.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "velk/internal/svg/geom.h"

namespace velk::svg {

enum class PathOp : uint8_t {
  Move = 0,   // 1 point: the new subpath's first point
  Line = 1,   // 1 point: the end point
  Cubic = 2,  // 3 points: two control points and the end point
  Close = 3,  // no point
};

// Number of points each operation carries in Path::Pts.
constexpr int PointsOf(PathOp op) noexcept {
  return op == PathOp::Cubic ? 3 : op == PathOp::Close ? 0 : 1;
}

// A path in its user space. A stored path begins with a move and every line
// or cubic belongs to a subpath a move opened. The default value is empty.
struct Path {
  std::vector<PathOp> Ops;
  std::vector<Point> Pts;  // PointsOf(op) per operation, in order
  Point Start;             // first point of the current subpath
  Point Cur;               // current point
  bool Open = false;       // a subpath is open

  bool Empty() const noexcept { return Ops.empty(); }

  void MoveTo(Point p);
  // Opens a subpath at Cur when none is open.
  void Begin();
  void LineTo(Point p);
  void CubicTo(Point c1, Point c2, Point p);
  void Close();
  // A quadratic from Cur, stored as the equal cubic.
  void QuadTo(Point c, Point p);
  // The SVG elliptical arc from Cur to p (rotation in degrees).
  void ArcTo(double rx, double ry, double rotation, bool large, bool sweep, Point p);
  // A closed ellipse running towards +y first.
  void Ellipse(double cx, double cy, double rx, double ry);
  // A closed rectangle, rounded when rx > 0 and ry > 0 (radii used as given).
  void Rect(double x, double y, double w, double h, double rx, double ry);

  friend bool operator==(const Path&, const Path&) = default;
};

// SVG path data (the d attribute). Never fails: what was built before the
// first error is returned.
Path ParsePath(std::string_view d);

}  // namespace velk::svg
