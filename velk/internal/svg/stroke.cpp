#include "velk/internal/svg/stroke.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace velk::svg {

Point Unit(Point a, Point b) noexcept {
  double dx = b.X - a.X, dy = b.Y - a.Y;
  // Not hypot: this runs for every segment and join of every stroke, and
  // lengths that overflow here belong to outlines the cover rejects anyway.
  double l = std::sqrt(dx * dx + dy * dy);
  if (l == 0) return {0, 0};
  return {dx / l, dy / l};
}

namespace {

// The dash being built ends where the closed subpath began: it continues
// into the subpath's first dash (the piece firstPiece, from point firstPt),
// which is moved to its end; a dash that never stopped closes the subpath.
void joinAtStart(Polys& out, size_t firstPiece, size_t firstPt) {
  if (out.Len() == firstPiece) {
    // One dash all the way round: the closing point repeats the first.
    if (out.Pts.size() - out.Begin > 2) out.Pts.pop_back();
    out.End(true);
    return;
  }
  const size_t firstEnd = firstPiece + 1 < out.Len() ? out.Starts[firstPiece + 1] : out.Begin;
  const std::vector<Point> first(out.Pts.begin() + static_cast<std::ptrdiff_t>(firstPt),
                                 out.Pts.begin() + static_cast<std::ptrdiff_t>(firstEnd));
  const size_t n = firstEnd - firstPt;
  out.Pts.erase(out.Pts.begin() + static_cast<std::ptrdiff_t>(firstPt),
                out.Pts.begin() + static_cast<std::ptrdiff_t>(firstEnd));
  out.Starts.erase(out.Starts.begin() + static_cast<std::ptrdiff_t>(firstPiece));
  out.Closed.erase(out.Closed.begin() + static_cast<std::ptrdiff_t>(firstPiece));
  for (size_t k = firstPiece; k < out.Starts.size(); ++k) out.Starts[k] -= n;
  out.Begin -= n;
  // The building dash ends on the first dash's starting point.
  out.Pts.insert(out.Pts.end(), first.begin() + 1, first.end());
  out.End(false);
}

}  // namespace

void Dash(const Polys& in, std::span<const double> dashes, double offset, Polys& out, int limit) {
  if (dashes.empty() || limit <= 0) return;
  const size_t count = dashes.size();
  double total = 0;
  for (double d : dashes) total += d;
  if (!(total > 0) || !std::isfinite(total)) return;
  if (!std::isfinite(offset)) offset = 0;
  double off = std::fmod(offset, total);
  if (off < 0) off += total;
  if (!(off < total)) off = 0;  // a remainder rounded up to the sum
  int pieces = 0;
  for (size_t i = 0; i < in.Len(); ++i) {
    std::span<const Point> poly = in.Poly(i);
    const bool closed = in.Closed[i];
    double rem = off;
    size_t idx = 0;
    // Bounded by one pass over the list: the remainder is below the sum.
    for (size_t guard = 0; dashes[idx] < rem && guard < count; ++guard) {
      rem -= dashes[idx];
      idx = (idx + 1) % count;
    }
    double left = dashes[idx] - rem;
    bool on = idx % 2 == 0;
    // A closed subpath whose pattern is on at its start: the dash that runs
    // into the start is joined to the first one, as one dash round the corner.
    const bool startsOn = on && closed;
    const size_t firstPiece = out.Len(), firstPt = out.Pts.size();
    if (on) out.Start(poly[0]);
    const size_t segs = closed ? poly.size() : poly.size() - 1;
    for (size_t j = 0; j < segs; ++j) {
      Point a = poly[j];
      Point b = poly[(j + 1) % poly.size()];
      double len = std::hypot(b.X - a.X, b.Y - a.Y);
      double pos = 0;
      while (left < len - pos) {
        pos += left;
        Point p{a.X + (b.X - a.X) * pos / len, a.Y + (b.Y - a.Y) * pos / len};
        if (on) {
          out.Add(p);
          out.End(false);
          if (++pieces >= limit) return;
        } else {
          out.Start(p);
        }
        on = !on;
        idx = (idx + 1) % count;
        left = dashes[idx];
      }
      left -= len - pos;
      if (on) out.Add(b);
    }
    if (startsOn && on && out.Building) {
      joinAtStart(out, firstPiece, firstPt);
      continue;
    }
    // A gap that ends exactly at the end of an open subpath, before a dash
    // of no length: that dash is there too, and shows as its caps.
    if (!closed && !on && left <= 1e-9 * total && dashes[(idx + 1) % count] == 0) {
      const Point end = poly.back();
      out.Start(end);
      out.Add(end);
      out.End(false);
      if (++pieces >= limit) return;
      continue;
    }
    out.End(false);
  }
}

bool Stroker::Full() const noexcept { return Out->Pts.size() >= kMaxOutlinePoints; }

void Stroker::finish() {
  Polys& o = *Out;
  const size_t begin = o.Begin;
  o.End(true);
  if (o.Pts.size() == begin || o.Starts.empty() || o.Starts.back() != begin) return;
  // Shoelace sum; pieces all wind the same way so their coverage adds up.
  double s = 0;
  Point prev = o.Pts.back();
  for (size_t i = begin; i < o.Pts.size(); ++i) {
    s += prev.X * o.Pts[i].Y - prev.Y * o.Pts[i].X;
    prev = o.Pts[i];
  }
  if (s < 0) std::reverse(o.Pts.begin() + static_cast<std::ptrdiff_t>(begin), o.Pts.end());
}

void Stroker::polygon(std::initializer_list<Point> pts) {
  if (Full()) return;
  Out->End(true);
  auto it = pts.begin();
  Out->Start(*it);
  for (++it; it != pts.end(); ++it) Out->Add(*it);
  finish();
}

void Stroker::Segment(Point a, Point b) {
  Point u = Unit(a, b);
  Point d{-u.Y * HW, u.X * HW};
  polygon({{a.X + d.X, a.Y + d.Y}, {b.X + d.X, b.Y + d.Y}, {b.X - d.X, b.Y - d.Y}, {a.X - d.X, a.Y - d.Y}});
}

void Stroker::JoinAt(Point a, Point b, Point c) {
  Point u = Unit(a, b), v = Unit(b, c);
  double cross = u.X * v.Y - u.Y * v.X;
  double dot = u.X * v.X + u.Y * v.Y;
  if (std::abs(cross) < 1e-12 && dot > 0) return;
  double h = cross > 0 ? -HW : HW;
  Point o1{-u.Y * h, u.X * h}, o2{-v.Y * h, v.X * h};
  Point p1{b.X + o1.X, b.Y + o1.Y}, p2{b.X + o2.X, b.Y + o2.Y};
  if (Join == 1) {
    // cos(θ/2) of the turn angle θ = atan2(|cross|, dot), by the half-angle formula.
    if (HW * (1 - std::sqrt(std::max(0.5 * (1 + dot), 0.0))) < Tol) {
      polygon({b, p1, p2});
    } else if (std::abs(cross) < 1e-12) {
      // Turning straight back: o1 and o2 are opposite and "the short way"
      // is either way (the sign of a zero decides). The half disc belongs
      // beyond the turning point, along u.
      Point mid{-o1.Y, o1.X};  // o1 turned a quarter by a positive sweep
      Wedge(b, o1, mid.X * u.X + mid.Y * u.Y > 0 ? std::numbers::pi : -std::numbers::pi);
    } else {
      Wedge(b, o1, std::atan2(o1.X * o2.Y - o1.Y * o2.X, o1.X * o2.X + o1.Y * o2.Y));
    }
    return;
  }
  if (Join == 2) {
    polygon({b, p1, p2});
    return;
  }
  double cos_half = std::sqrt(std::max(0.5 * (1 + dot), 0.0));
  if (Miter * cos_half < 1) {
    polygon({b, p1, p2});
    return;
  }
  Point w = Unit({0, 0}, {o1.X + o2.X, o1.Y + o2.Y});
  double l = HW / cos_half;
  polygon({b, p1, {b.X + l * w.X, b.Y + l * w.Y}, p2});
}

void Stroker::CapAt(Point p, Point q) {
  Point d = Unit(q, p);
  Point n{HW * d.Y, -HW * d.X};
  switch (Cap) {
    case 1:
      Wedge(p, n, std::numbers::pi);
      break;
    case 2:
      polygon({{p.X + n.X, p.Y + n.Y},
               {p.X + n.X + HW * d.X, p.Y + n.Y + HW * d.Y},
               {p.X - n.X + HW * d.X, p.Y - n.Y + HW * d.Y},
               {p.X - n.X, p.Y - n.Y}});
      break;
    default:
      break;
  }
}

void Stroker::Dot(Point p) {
  switch (Cap) {
    case 1:
      Wedge(p, {HW, 0}, 2 * std::numbers::pi);
      break;
    case 2:
      polygon({{p.X - HW, p.Y - HW}, {p.X + HW, p.Y - HW}, {p.X + HW, p.Y + HW}, {p.X - HW, p.Y + HW}});
      break;
    default:
      break;
  }
}

int Stroker::WedgeSegments(double sweep) const noexcept {
  double step = 2 * std::acos(std::max(1 - Tol / HW, -1.0));
  double n = 1;
  // Clamped as a double: a NaN or huge quotient never reaches the conversion.
  if (step > 0) n = std::clamp(std::ceil(std::abs(sweep) / step), 1.0, double{kMaxArcSegments});
  if (!(n >= 1)) n = 1;
  if (std::abs(sweep) >= 2 * std::numbers::pi) n = std::max(n, 8.0);
  return static_cast<int>(n);
}

void Stroker::Wedge(Point c, Point o, double sweep) {
  if (Full()) return;
  const int n = WedgeSegments(sweep);
  const double delta = std::abs(sweep) / n;
  // Corners at this radius give each triangle the area of the sector it
  // stands for, so round pieces keep their true area.
  const double r = HW * std::sqrt(delta / std::sin(delta));
  // Corner directions by repeated rotation from o's: one sine and cosine
  // per piece rather than per corner.
  const double ol = std::sqrt(o.X * o.X + o.Y * o.Y);
  double ux = ol > 0 ? o.X / ol : 1, uy = ol > 0 ? o.Y / ol : 0;
  const double step = sweep / n;
  const double cs = std::cos(step), sn = std::sin(step);
  auto turn = [&] {
    const double x = ux * cs - uy * sn;
    uy = ux * sn + uy * cs;
    ux = x;
  };
  Polys& out = *Out;
  out.End(true);
  if (std::abs(sweep) >= 2 * std::numbers::pi) {
    out.Start({c.X + r * ux, c.Y + r * uy});
    for (int i = 1; i < n; ++i) {
      turn();
      out.Add({c.X + r * ux, c.Y + r * uy});
    }
  } else {
    out.Start(c);
    out.Add({c.X + o.X, c.Y + o.Y});
    for (int i = 1; i < n; ++i) {
      turn();
      out.Add({c.X + r * ux, c.Y + r * uy});
    }
    turn();
    out.Add({c.X + HW * ux, c.Y + HW * uy});
  }
  finish();
}

void Stroker::Stroke(const Polys& ps) {
  for (size_t i = 0; i < ps.Len(); ++i) {
    std::span<const Point> poly = ps.Poly(i);
    const bool closed = ps.Closed[i];
    pts_.clear();
    for (Point p : poly) {
      if (pts_.empty() || !(p == pts_.back())) pts_.push_back(p);
    }
    if (closed && pts_.size() > 1 && pts_.back() == pts_.front()) pts_.pop_back();
    const size_t n = pts_.size();
    if (n == 0) continue;
    if (n == 1) {
      Dot(pts_[0]);
      continue;
    }
    for (size_t j = 0; j + 1 < n; ++j) Segment(pts_[j], pts_[j + 1]);
    if (closed) Segment(pts_[n - 1], pts_[0]);
    if (closed) {
      for (size_t j = 0; j < n; ++j) JoinAt(pts_[(j + n - 1) % n], pts_[j], pts_[(j + 1) % n]);
    } else {
      for (size_t j = 1; j + 1 < n; ++j) JoinAt(pts_[j - 1], pts_[j], pts_[j + 1]);
      CapAt(pts_[0], pts_[1]);
      CapAt(pts_[n - 1], pts_[n - 2]);
    }
  }
}

}  // namespace velk::svg
