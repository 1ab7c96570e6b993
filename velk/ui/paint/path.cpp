/*
 * Builds a list of path commands, measures their bounds and flattens them into device-pixel
 * polylines held in a reusable flatPath. flatten walks the commands with a pen and samples each
 * curve at evenly spaced parameters, taking the count from curveSteps and the length of the
 * control polygon. A move or a non-finite point opens a new subpath. Subpaths are built with
 * begin, append and finish, which drop any run shorter than two points. When a trim range is set,
 * trim replaces the polylines with the pieces inside that range of total length and keeps the old
 * arrays as spares for the next call.
 */
#include "velk/ui/paint/path.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/error.h"

namespace velk::ui {

namespace {
// The distance of each cubic control point from its end, along the tangent, as a fraction of the
// radius; with it, four cubics come close to a circle.
constexpr float kCircleK = 0.5522847498f;

Point scaled(Point p, float s) { return {p.X * s, p.Y * s}; }
}  // namespace

Path& Path::Reset() {
  cmds_.clear();
  trim_ = {0, 0};
  trimmed_ = false;
  return *this;
}

Path& Path::MoveTo(float x, float y) {
  cmds_.push_back({0, {Point{x, y}, Point{}, Point{}}});
  return *this;
}

Path& Path::LineTo(float x, float y) {
  cmds_.push_back({1, {Point{x, y}, Point{}, Point{}}});
  return *this;
}

Path& Path::QuadTo(float cx, float cy, float x, float y) {
  cmds_.push_back({2, {Point{cx, cy}, Point{x, y}, Point{}}});
  return *this;
}

Path& Path::CubeTo(float c1x, float c1y, float c2x, float c2y, float x, float y) {
  cmds_.push_back({3, {Point{c1x, c1y}, Point{c2x, c2y}, Point{x, y}}});
  return *this;
}

Path& Path::Close() {
  cmds_.push_back({4, {}});
  return *this;
}

Path& Path::Circle(float cx, float cy, float r) {
  const float k = kCircleK * r;
  // Starts at the rightmost point. With y growing down, the first quarter ends at the bottom (cx,
  // cy + r), and the path has six commands: a move, four cubics and a close.
  MoveTo(cx + r, cy);
  CubeTo(cx + r, cy + k, cx + k, cy + r, cx, cy + r);
  CubeTo(cx - k, cy + r, cx - r, cy + k, cx - r, cy);
  CubeTo(cx - r, cy - k, cx - k, cy - r, cx, cy - r);
  CubeTo(cx + k, cy - r, cx + r, cy - k, cx + r, cy);
  return Close();
}

Path& Path::Trim(float from, float to) {
  if (!std::isfinite(from) || !std::isfinite(to)) base::Misusef("ui: trim values must be finite");
  // Each end is clamped on its own, so a reversed pair such as (0.8, 0.2) stays reversed and trim
  // later keeps nothing.
  trim_ = {std::max(std::min(from, 1.0f), 0.0f), std::max(std::min(to, 1.0f), 0.0f)};
  trimmed_ = true;
  return *this;
}

Rect Path::Bounds() const {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool any = false;
  for (const pathCmd& c : cmds_) {
    // How many points a command carries: one for move and line, two for a quadratic, three for a
    // cubic and none for close. An empty path gives a zero rectangle at the origin.
    const int n = c.op <= 1 ? 1 : c.op == 2 ? 2 : c.op == 3 ? 3 : 0;
    for (int i = 0; i < n; ++i) {
      const Point p = c.pts[static_cast<std::size_t>(i)];
      if (!any) {
        x0 = x1 = p.X, y0 = y1 = p.Y, any = true;
        continue;
      }
      x0 = std::min(x0, p.X), x1 = std::max(x1, p.X);
      y0 = std::min(y0, p.Y), y1 = std::max(y1, p.Y);
    }
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

void Path::flatten(detail::flatPath& f, float scale) const {
  // Nothing of the previous contents stays, and the first subpath starts at index 0 even if no
  // move comes first.
  f.clear();
  f.begin();
  Point pen{}, start{};
  for (const pathCmd& c : cmds_) {
    // All three slots are scaled for every command, unused ones being zeros, so pen and start are
    // in device pixels.
    const Point a = scaled(c.pts[0], scale), b = scaled(c.pts[1], scale), e = scaled(c.pts[2], scale);
    switch (c.op) {
      case 0:
        // A move first ends the subpath in progress as open. If the earlier subpath is a lone
        // move, its one point is dropped.
        f.finish(false);
        pen = start = a;
        f.begin();
        f.append(a.X, a.Y);
        break;
      case 1:
        f.append(a.X, a.Y);
        pen = a;
        break;
      case 2: {
        // The quadratic's polygon is pen, a, b with b repeated, so the last leg adds nothing. For
        // (0,0),(50,0),(100,0) at scale 1 the length is 100, which gives 20 steps and 20 points
        // appended after the start.
        const int n = detail::curveSteps(pen, a, b, b);
        // Starts at i = 1 because the pen point is already the subpath's last point.
        for (int i = 1; i <= n; ++i) {
          const float t = static_cast<float>(i) / static_cast<float>(n), u = 1 - t;
          f.append(u * u * pen.X + 2 * u * t * a.X + t * t * b.X, u * u * pen.Y + 2 * u * t * a.Y + t * t * b.Y);
        }
        pen = b;
        break;
      }
      case 3: {
        const int n = detail::curveSteps(pen, a, b, e);
        for (int i = 1; i <= n; ++i) {
          const float t = static_cast<float>(i) / static_cast<float>(n), u = 1 - t;
          const float k0 = u * u * u, k1 = 3 * u * u * t, k2 = 3 * u * t * t, k3 = t * t * t;
          f.append(k0 * pen.X + k1 * a.X + k2 * b.X + k3 * e.X, k0 * pen.Y + k1 * a.Y + k2 * b.Y + k3 * e.Y);
        }
        pen = e;
        break;
      }
      case 4:
        // Closes only when points exist since the last begin, and returns the pen to the subpath's
        // start.
        if (f.pts.size() > f.cur) {
          f.finish(true);
          pen = start;
          f.begin();
        }
        break;
      default:
        break;
    }
  }
  // Ends the final subpath as open, so a path without Close never gives closed subpaths.
  f.finish(false);
  if (trimmed_) f.trim(trim_[0], trim_[1]);
}

namespace detail {

void flatPath::clear() {
  pts.clear(), starts.clear(), closed.clear();
  trimmed = false;
  kept = 0;
  cur = 0;
}

void flatPath::begin() { cur = pts.size(); }

void flatPath::append(float x, float y) {
  if (std::isfinite(x) && std::isfinite(y)) {
    pts.push_back({x, y});
    return;
  }
  // A point that is not finite would poison the bounds and the mask size:
  // it ends the subpath, and what follows starts a new one.
  finish(false);
  begin();
}

void flatPath::finish(bool closed_flag) {
  // The difference is unsigned, and cur never passes pts.size() because begin and finish both set
  // it from that size. A single leftover point is cut off, so each recorded subpath has two or
  // more points.
  if (pts.size() - cur >= 2) {
    starts.push_back(static_cast<std::int32_t>(cur));
    closed.push_back(closed_flag ? 1 : 0);
  } else {
    pts.resize(cur);
  }
  cur = pts.size();
}

void flatPath::trim(float from, float to) {
  float total = 0;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const auto b = static_cast<std::size_t>(starts[i]), e = end(i);
    // A closed subpath also counts its closing leg back to the first point.
    for (std::size_t j = b + 1; j < e; ++j) total += static_cast<float>(dist(pts[j - 1], pts[j]));
    if (closed[i]) total += static_cast<float>(dist(pts[e - 1], pts[b]));
  }
  const float lo = from * total, hi = to * total;
  // A reversed range gives 0 here, and then no segment overlaps [lo, hi].
  kept = std::max(0.0f, to * total - from * total);
  keptPts.clear(), keptStarts.clear(), keptClosed.clear();
  float acc = 0;
  // Each segment is cut to the overlap of its length interval [before, acc] with [lo, hi]. open
  // says whether the last kept point is this segment's start; if so, the next piece continues the
  // run instead of starting a new one.
  auto segment = [&](Point a, Point b, bool& open) {
    const float d = static_cast<float>(dist(a, b));
    const float before = acc;
    acc += d;
    const float s = std::max(lo, before), e = std::min(hi, acc);
    // acc is already advanced, by nothing, and open stays as it was, so a repeated point never
    // splits a run.
    if (d == 0) return;
    if (e > s) {
      if (!open) {
        keptStarts.push_back(static_cast<std::int32_t>(keptPts.size()));
        // Kept pieces are always open, even when they come from a closed subpath: trimming a
        // square 0..1 gives five points that start and end at its corner.
        keptClosed.push_back(0);
        // Example: the line (0,0)-(100,0) trimmed 0.25..0.75 has lo 25 and hi 75. Its one segment
        // yields t = 0.25 and t = 0.75, which are the points (25,0) and (75,0).
        const float t = (s - before) / d;
        keptPts.push_back({a.X + t * (b.X - a.X), a.Y + t * (b.Y - a.Y)});
      }
      const float t = (e - before) / d;
      keptPts.push_back({a.X + t * (b.X - a.X), a.Y + t * (b.Y - a.Y)});
      // Kept to its end, the run goes on into the next segment. Compared as
      // lengths: (acc - before) / d can round below 1 and break the run.
      open = e >= acc;
    } else {
      open = false;
    }
  };
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const auto b = static_cast<std::size_t>(starts[i]), e = end(i);
    // Reset for each subpath, so a run never joins across a move.
    bool open = false;
    for (std::size_t j = b + 1; j < e; ++j) segment(pts[j - 1], pts[j], open);
    if (closed[i]) segment(pts[e - 1], pts[b], open);
  }
  // The swap leaves the untrimmed arrays as the kept* spares, so the next flatten reuses both
  // buffers.
  pts.swap(keptPts), starts.swap(keptStarts), closed.swap(keptClosed);
  cur = pts.size();
  trimmed = true;
}

double dist(Point a, Point b) {
  return std::hypot(static_cast<double>(b.X - a.X), static_cast<double>(b.Y - a.Y));
}

int curveSteps(Point p0, Point p1, Point p2, Point p3) {
  const float l = static_cast<float>(dist(p0, p1)) + static_cast<float>(dist(p1, p2)) +
                  static_cast<float>(dist(p2, p3));
  // Catches infinite and NaN points alike.
  if (!std::isfinite(l)) return 2;
  // 2·√L is truncated: a length of 100 gives 20, a length of 0.3 gives 1 and is raised to 2, and
  // 30000 gives 346 and is cut to 64.
  const double n = std::trunc(2 * std::sqrt(static_cast<double>(l)));
  return static_cast<int>(std::clamp(n, 2.0, 64.0));
}

}  // namespace detail
}  // namespace velk::ui
