// Vector paths for custom drawing: a list of move, line, quadratic,
// cubic and close commands in points, with an optional trim range along
// the path's length. The painter's FillPath and StrokePath operations
// flatten a path into polylines in device pixels, rasterise it once into a
// coverage mask and draw the mask from the text system's atlas.
//
//   ui::Path check;
//   check.MoveTo(3, 8).LineTo(6, 11).LineTo(13, 4);
//   p.StrokePath(check, 2, theme.Accent);
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "velk/ui/ui.h"

namespace velk::ui {

namespace detail {
struct flatPath;
}

// One drawing command: op 0 move, 1 line, 2 quadratic, 3 cubic, 4 close.
// Move and line use pts[0]; a quadratic pts[0] (control) and pts[1] (end);
// a cubic pts[0], pts[1] (controls) and pts[2] (end).
struct pathCmd {
  std::uint8_t op = 0;
  std::array<Point, 3> pts{};
};

class Path {
 public:
  // Empties the commands (keeping their storage) and clears the trim.
  Path& Reset();
  Path& MoveTo(float x, float y);
  Path& LineTo(float x, float y);
  Path& QuadTo(float cx, float cy, float x, float y);
  Path& CubeTo(float c1x, float c1y, float c2x, float c2y, float x, float y);
  Path& Close();
  // A whole circle of four cubics, clockwise on the screen.
  Path& Circle(float cx, float cy, float r);
  // Keeps only the part of the path between two fractions of its length,
  // each clamped to 0..1, in either order. A value that is not finite stops
  // the process.
  Path& Trim(float from, float to);
  // The smallest rectangle holding every point, control points included.
  Rect Bounds() const;

  const std::vector<pathCmd>& Cmds() const { return cmds_; }
  bool Trimmed() const { return trimmed_; }
  std::array<float, 2> TrimRange() const { return trim_; }

  // Flattens into f at `scale` device pixels a point, trimming when a trim
  // range is set.
  void flatten(detail::flatPath& f, float scale) const;

 private:
  std::vector<pathCmd> cmds_;
  std::array<float, 2> trim_{};
  bool trimmed_ = false;
};

namespace detail {

// A path flattened to polylines in device pixels. Subpath i runs from
// starts[i] to starts[i+1] (or the end) and holds at least two points. The
// arrays keep their storage from path to path.
struct flatPath {
  std::vector<Point> pts;
  std::vector<std::int32_t> starts;
  std::vector<std::uint8_t> closed;
  bool trimmed = false;
  float kept = 0;  // after trimming: the length kept, device pixels
  std::vector<Point> keptPts;
  std::vector<std::int32_t> keptStarts;
  std::vector<std::uint8_t> keptClosed;

  void clear();
  std::size_t subpaths() const { return starts.size(); }
  std::size_t end(std::size_t i) const {
    return i + 1 < starts.size() ? static_cast<std::size_t>(starts[i + 1]) : pts.size();
  }
  // Cuts the polylines to the fractions [from, to] of their total length.
  void trim(float from, float to);

  // Building in place: a point that is not finite ends the current
  // subpath instead of joining it.
  void begin();
  void append(float x, float y);
  void finish(bool closed_flag);
  std::size_t cur = 0;  // index of the current subpath's first point
};

// The distance between two points, in double.
double dist(Point a, Point b);
// How many segments a curve gets for its control polygon p0..p3: 2·√L,
// within 2..64; a non-finite length counts 2.
int curveSteps(Point p0, Point p1, Point p2, Point p3);

}  // namespace detail
}  // namespace velk::ui
