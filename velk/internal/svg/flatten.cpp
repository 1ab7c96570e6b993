/*
 * Turns a path's operations into polygon point lists, and finds a path's exact bounds. Flatten and
 * Bounds both walk Ops with a pointer into Pts that advances by PointsOf(op) after each op.
 * Flatten opens a polygon with Polys::Start on each move and finishes it with End. It splits each
 * cubic into Steps segments sampled with Bezier. Bounds joins end points with the interior points
 * where Extrema finds a zero derivative. Polys keeps one flat point array plus start indices, so
 * End must run before polygons are read with Poly.
 */
#include "velk/internal/svg/flatten.h"

#include <algorithm>
#include <cmath>

namespace velk::svg {

void Polys::Reset() noexcept {
  Pts.clear();
  Starts.clear();
  Closed.clear();
  Begin = 0;
  Building = false;
}

void Polys::Start(Point p) {
  // Start does not finish a polygon that is already open; Flatten calls End before every Start.
  Begin = Pts.size();
  Building = true;
  Pts.push_back(p);
}

void Polys::End(bool closed) {
  if (!Building) return;
  Building = false;
  // A lone point is removed by cutting Pts back to Begin, so "M 10 10" leaves no polygon and no
  // points.
  if (Pts.size() - Begin < 2) {
    Pts.resize(Begin);
    return;
  }
  Starts.push_back(Begin);
  Closed.push_back(closed);
}

std::span<const Point> Polys::Poly(size_t i) const noexcept {
  size_t from = Starts[i];
  // The last polygon runs to the end of Pts, so an open polygon's trailing points would be read as
  // part of it.
  size_t to = i + 1 < Starts.size() ? Starts[i + 1] : Pts.size();
  return std::span<const Point>(Pts).subspan(from, to - from);
}

void Polys::Transform(const Matrix& m) noexcept {
  for (Point& p : Pts) p = m.Apply(p);
}

void Flatten(const Path& path, bool xf, const Matrix& m, Polys& out) {
  // cur and the control points stay in user space; Bezier samples there and t maps each result
  // only when xf is set.
  auto t = [&](Point q) { return xf ? m.Apply(q) : q; };
  Point cur;
  const Point* pt = path.Pts.data();
  for (PathOp op : path.Ops) {
    switch (op) {
      case PathOp::Move:
        out.End(false);
        out.Start(t(pt[0]));
        cur = pt[0];
        break;
      case PathOp::Line:
        out.Add(t(pt[0]));
        cur = pt[0];
        break;
      case PathOp::Cubic: {
        Point c1 = pt[0], c2 = pt[1], e = pt[2];
        // Steps always measures the m-mapped points, so device and user output have equal counts.
        // Once the list reaches kMaxFlatPoints, each cubic adds only its end point.
        int n = out.Pts.size() >= kMaxFlatPoints ? 1 : Steps(m.Apply(cur), m.Apply(c1), m.Apply(c2), m.Apply(e));
        // With n segments the interior samples are at i/n for i = 1..n−1; the end point is added
        // exactly afterwards.
        for (int i = 1; i < n; ++i) {
          out.Add(t(Bezier(cur, c1, c2, e, static_cast<double>(i) / n)));
        }
        out.Add(t(e));
        cur = e;
        break;
      }
      case PathOp::Close:
        // A close right after a lone move duplicates the point, so "M 10 10 Z" keeps a two-point
        // closed polygon.
        if (out.Building && out.Pts.size() - out.Begin == 1) out.Add(out.Pts.back());
        out.End(true);
        break;
    }
    pt += PointsOf(op);
  }
  // Finishes any trailing polygon, so Building is false on return.
  out.End(false);
}

int Steps(Point p0, Point p1, Point p2, Point p3) noexcept {
  // These are second differences of the control points. For (0,0),(0,10),(10,10),(10,0) both are
  // 10, d = 14.14 and ceil(sqrt(106.07)) = 11 segments.
  double ddx = std::max(std::abs(p0.X - 2 * p1.X + p2.X), std::abs(p1.X - 2 * p2.X + p3.X));
  double ddy = std::max(std::abs(p0.Y - 2 * p1.Y + p2.Y), std::abs(p1.Y - 2 * p2.Y + p3.Y));
  double d = std::hypot(ddx, ddy);
  // Non-finite control points give an infinite or NaN d; the count saturates.
  return SaturatingCeil(std::sqrt(7.5 * d), 1, 1000);
}

Point Bezier(Point p0, Point p1, Point p2, Point p3, double t) noexcept {
  double u = 1 - t;
  double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
  return {a * p0.X + b * p1.X + c * p2.X + d * p3.X, a * p0.Y + b * p1.Y + c * p2.Y + d * p3.Y};
}

std::optional<Box> Bounds(const Path& path) noexcept {
  std::optional<Box> box;
  auto add = [&](Point q) {
    // Each point joins as a zero-size box; the optional starts empty, so a path of moves alone
    // yields none.
    Box b{q.X, q.Y, 0, 0};
    box = box ? box->Union(b) : b;
  };
  Point cur;
  const Point* pt = path.Pts.data();
  for (PathOp op : path.Ops) {
    switch (op) {
      case PathOp::Move:
        cur = pt[0];
        break;
      case PathOp::Line:
        // A line also adds its start, because a move's point counts only once a segment leaves it.
        add(cur);
        add(pt[0]);
        cur = pt[0];
        break;
      case PathOp::Cubic: {
        Point c1 = pt[0], c2 = pt[1], e = pt[2];
        add(cur);
        add(e);
        // Interior extrema plus the two end points bound the curve exactly. For C 0 100 100 100
        // 100 0, y peaks at t = 0.5 with y = 75.
        for (double t : Extrema(cur.X, c1.X, c2.X, e.X)) add(Bezier(cur, c1, c2, e, t));
        for (double t : Extrema(cur.Y, c1.Y, c2.Y, e.Y)) add(Bezier(cur, c1, c2, e, t));
        cur = e;
        break;
      }
      case PathOp::Close:
        break;
    }
    pt += PointsOf(op);
  }
  return box;
}

Extremes Extrema(double a, double b, double c, double d) noexcept {
  // These are the coefficients of B'(t)/3 = qa·t² + qb·t + qc for the 1-D cubic.
  double qa = -a + 3 * b - 3 * c + d;
  double qb = 2 * (a - 2 * b + c);
  double qc = b - a;
  double cand[2];
  int n = 0;
  if (std::abs(qa) < 1e-12) {
    if (qb != 0) cand[n++] = -qc / qb;
  } else {
    double disc = qb * qb - 4 * qa * qc;
    if (disc >= 0) {
      double r = std::sqrt(disc);
      cand[n++] = (-qb + r) / (2 * qa);
      cand[n++] = (-qb - r) / (2 * qa);
    }
  }
  Extremes out;
  for (int i = 0; i < n; ++i) {
    // Only roots strictly inside (0, 1) are kept; the end points are handled by the caller.
    if (cand[i] > 0 && cand[i] < 1) out.T[static_cast<size_t>(out.N++)] = cand[i];
  }
  return out;
}

}  // namespace velk::svg
