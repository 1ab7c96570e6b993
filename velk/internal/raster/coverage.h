// Coverage of rounded rectangles: the signed distance of a rounded rectangle
// with a one-pixel ramp, the exact pixel area near square corners, continuous
// corners evaluated by a fitted distance function, and the solid spans of a
// row that drawers fill without evaluating coverage.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>

#include "velk/internal/scene/affine.h"
#include "velk/internal/scene/geom.h"

namespace velk::raster {

// The continuous extent factor: a continuous corner of radius r leaves its
// edges r·K from the corner.
inline constexpr float kContK = 1.528665f;

// float → int64 without undefined behaviour (NaN → 0, beyond ±2^60 → ±2^60).
inline int64_t saturateInt(float v) {
  constexpr int64_t kLimit = int64_t{1} << 60;
  if (!(v == v)) return 0;
  if (v >= 1e18f) return kLimit;
  if (v <= -1e18f) return -kLimit;
  return static_cast<int64_t>(v);
}
inline int64_t floorInt(float v) { return saturateInt(std::floor(v)); }
inline int64_t ceilInt(float v) { return saturateInt(std::ceil(v)); }

// One continuous corner.
struct contCorner {
  float r = 0;    // the corner radius
  float e = 0;    // how far from the corner the curve leaves each edge: K·r
  float eff = 0;  // the extent after blending toward a circle
  float cx = 0;   // blend toward a quarter circle along the horizontal edge, 0..1
  float cy = 0;   // the same along the vertical edge

  // The corner's value at (u, v): the point's distance inside the vertical
  // edge and inside the horizontal edge; about the signed distance.
  float dist(float u, float v) const;
  // At depth v below the horizontal edge: an estimate of how far inside the
  // vertical edge the curve lies, and a distance on or inside it.
  std::pair<float, float> inset(float v) const;
};

contCorner newContCorner(float r, float rh, float rv, float w, float h);

// A rounded rectangle ready for coverage.
struct shape {
  scene::Rect r;
  scene::Float4 radii{};  // never negative
  bool continuous = false;
  bool square = false;  // all four corners square: coverage is the pixel's area
  std::array<contCorner, 4> corners{};

  // About the signed distance to the edge (negative inside), and whether a
  // corner curve reaches the point.
  std::pair<float, bool> contDist(float x, float y) const;
};

// radii: negative marks a continuous corner; callers pass them fitted.
shape newShape(const scene::Rect& r, const scene::Float4& radii);

// The area of the pixel square centred at (x, y) inside the plain rectangle.
inline float pixelArea(const scene::Rect& r, float x, float y) {
  auto clamp01 = [](float v) {
    v = v > 0 ? v : 0.0f;
    return v < 1 ? v : 1.0f;
  };
  const float ax = clamp01(std::min(r.X + r.W, x + 0.5f) - std::max(r.X, x - 0.5f));
  const float ay = clamp01(std::min(r.Y + r.H, y + 0.5f) - std::max(r.Y, y - 0.5f));
  return clamp01(ax * ay);
}

float roundedCoverage(const shape& s, float x, float y);

// The covered fraction, 0..1, of the pixel centred at (x, y).
inline float coverage(const shape& s, float x, float y) {
  return s.square ? pixelArea(s.r, x, y) : roundedCoverage(s, x, y);
}
float contCoverage(const shape& s, float x, float y);

// How far inside corner k's vertical edge a pixel must start to be fully
// inside at depth v.
float inset(const shape& s, int k, float v);

// The pixels x0 ≤ x < x1 of the row from y0 to y1 that lie fully inside.
struct span {
  int64_t x0 = 0, x1 = 0;
};
span roundedSolidSpan(const shape& s, float y0, float y1);
inline span solidSpan(const shape& s, float y0, float y1) {
  if (!s.square) return roundedSolidSpan(s, y0, y1);
  // Square corners inset nothing.
  if (y0 < s.r.Y || s.r.Y + s.r.H < y1) return {};
  return {ceilInt(s.r.X), floorInt(s.r.X + s.r.W)};
}

// How far corner k's curve reaches along each of its edges: a continuous
// corner's extent, a circular corner's radius.
inline float cornerReach(const shape& s, std::size_t k) {
  return s.continuous ? s.corners[k].e : s.radii[k];
}

// solidSpan where only the columns [lo, hi) matter (a damaged box): when
// they lie between the reach of the corners on both sides, a row inside the
// shape is solid across them and the corners' curves are not worked out.
// Within [lo, hi) the answer agrees with solidSpan's.
inline span solidSpanWithin(const shape& s, float y0, float y1, std::int64_t lo, std::int64_t hi) {
  if (!s.square && lo < hi && y0 >= s.r.Y && y1 <= s.r.Y + s.r.H) {
    const float left = std::max(cornerReach(s, 0), cornerReach(s, 3));
    const float right = std::max(cornerReach(s, 1), cornerReach(s, 2));
    if (static_cast<float>(lo) >= s.r.X + left && static_cast<float>(hi) <= s.r.X + s.r.W - right) return {lo, hi};
  }
  return solidSpan(s, y0, y1);
}

// Columns x0 ≤ x < x1 of the row centred at py whose coverage is one value:
// away from every corner curve, whole inside the left and right edges (or,
// for circular corners, between the corners of one radius). Rows along a
// top or bottom edge draw them as one run; empty when there are none.
span straightColumns(const shape& s, float py);

// Coverage of the pixel centred at (x, y) of a shape under a transform;
// `inverse` unset means none and gives coverage().
float transformedCoverage(const shape& s, const scene::Affine& forward, const scene::Affine& inverse, float x,
                          float y);

// Under an affine transform a pixel's footprint has one size everywhere, so
// where the local point lies far inside or outside the shape its coverage is
// known without the distance: exactly what transformedCoverage would return.
// Inside, the corners' curves reach at most K times the largest radius from
// each end of an edge: a point more than the reach inside every edge and past
// the curves along one of the axes lies that far inside.
struct quickCoverage {
  bool affine = false;
  scene::Rect wide, tall, outer;

  quickCoverage() = default;  // decides nothing
  quickCoverage(const shape& sh, const scene::Affine& m, const scene::Affine& inv) {
    affine = !m.Perspective();
    if (!affine) return;
    const scene::Vec a = inv.VectorAt(0, 0, 0.5f, 0.5f), b = inv.VectorAt(0, 0, 0.5f, -0.5f);
    const float reach = 2 * std::max(std::fabs(a.X) + std::fabs(a.Y), std::fabs(b.X) + std::fabs(b.Y));
    const float largest = std::max({sh.radii[0], sh.radii[1], sh.radii[2], sh.radii[3]});
    const float in = reach + kContK * largest + 0.01f, out = reach + 0.01f;
    wide = {sh.r.X + out, sh.r.Y + in, sh.r.W - 2 * out, sh.r.H - 2 * in};
    tall = {sh.r.X + in, sh.r.Y + out, sh.r.W - 2 * in, sh.r.H - 2 * out};
    outer = {sh.r.X - out, sh.r.Y - out, sh.r.W + 2 * out, sh.r.H + 2 * out};
  }
  // Narrows [xa, xb) to the pixels of the row at height cy whose centres map
  // within reach of the shape (with a pixel to spare each side).
  void columns(const scene::Affine& inv, float cy, std::int64_t& xa, std::int64_t& xb) const {
    if (!affine || !inv.Set) return;
    float lo = -1e30f, hi = 1e30f;
    const auto axis = [&](float k, float c0, float a, float b) {
      if (k == 0) {
        if (!(c0 >= a && c0 <= b)) hi = lo - 1;
        return;
      }
      const float t1 = (a - c0) / k, t2 = (b - c0) / k;
      lo = std::max(lo, std::min(t1, t2));
      hi = std::min(hi, std::max(t1, t2));
    };
    axis(inv.A, inv.C * cy + inv.X, outer.X, outer.X + outer.W);
    axis(inv.B, inv.D * cy + inv.Y, outer.Y, outer.Y + outer.H);
    if (!(hi >= lo)) {
      xb = xa;
      return;
    }
    xa = std::max(xa, floorInt(lo - 0.5f) - 1);
    xb = std::min(xb, ceilInt(hi - 0.5f) + 2);
  }
  // 1 or 0 when decided, else −1.
  float at(const scene::Vec& p) const {
    if (!affine) return -1;
    if (!(p.X >= outer.X && p.X <= outer.X + outer.W && p.Y >= outer.Y && p.Y <= outer.Y + outer.H)) return 0;
    const auto inside = [&p](const scene::Rect& r) {
      return p.X > r.X && p.X < r.X + r.W && p.Y > r.Y && p.Y < r.Y + r.H;
    };
    if (inside(wide) || inside(tall)) return 1;
    return -1;
  }
};

}  // namespace velk::raster
