#include "velk/internal/raster/coverage.h"

#include <algorithm>

#if defined(__SSE__)
#include <immintrin.h>
#endif

#include "velk/internal/scene/effect.h"

namespace velk::raster {

namespace {

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// Neighbours of each corner along its horizontal and its vertical edge.
constexpr int kHorizontal[4] = {1, 0, 3, 2};
constexpr int kVertical[4] = {3, 2, 1, 0};

}  // namespace

contCorner newContCorner(float r, float rh, float rv, float w, float h) {
  contCorner c;
  c.r = r;
  c.e = kContK * r;
  c.cx = clamp01((kContK - w / (rh + r)) / 0.528665f);
  c.cy = clamp01((kContK - h / (rv + r)) / 0.528665f);
  c.eff = kContK * r + std::max(c.cx, c.cy) * (r - kContK * r);
  return c;
}

float contCorner::dist(float u, float v) const {
  const float ax = std::max(0.0f, 1 - u / e);
  const float ay = std::max(0.0f, 1 - v / e);
  const float l = std::sqrt(ax * ax + ay * ay);
  const float hi = std::max(ax, ay);
  const float lo = std::min(ax, ay);
  const float t = hi > 0 ? std::min(lo / hi, 1.0f) : 0.0f;
  const float p = (((-0.926054f * t + 3.15601f) * t - 3.64122f) * t + 1.26803f) * t + 0.268531f;
  const float f1 = l + 1 - 1 / (1 - t * t * std::min(l, 1.0f) * p);
  // Without a blend toward a circle (every corner of a shape long enough
  // for its curves) the circle's term weighs nothing: the same value,
  // without it. f1 is always finite, so nothing else changes the sum.
  if (cx == 0 && cy == 0) return std::min(std::max(eff - u, eff - v), 0.0f) + e * (f1 - 1);
  const float gx = std::max(0.0f, kContK * ax - 0.528665f);
  const float gy = std::max(0.0f, kContK * ay - 0.528665f);
  const float f2 = 0.654166f * std::sqrt(gx * gx + gy * gy) + 0.345834f;
  const float s = ax < ay ? 1.0f : -1.0f;
  const float w = clamp01(0.5f - s + s * t);
  const float fx = f1 + (f2 - f1) * cx;
  const float fy = f1 + (f2 - f1) * cy;
  return std::min(std::max(eff - u, eff - v), 0.0f) + e * (fx + (fy - fx) * w - 1);
}

std::pair<float, float> contCorner::inset(float v) const {
  if (v >= e || r <= 0) return {0, 0};
  float lo = v < r ? r - std::sqrt(v * (2 * r - v)) : 0.0f;
  float hi = e - std::sqrt(v * (2 * e - v));
  float dlo = dist(lo, v);
  float dhi = dist(hi, v);
  if (dlo <= 0) return {lo, lo};
  if (dhi >= 0) return {hi, hi};
  // Regula falsi, Illinois form: halve the value of an end kept twice.
  int side = 0;
  for (int i = 0; i < 5; i++) {
    const float m = (lo * dhi - hi * dlo) / (dhi - dlo);
    const float dm = dist(m, v);
    if (dm > 0) {
      lo = m;
      dlo = dm;
      if (side == -1) dhi /= 2;
      side = -1;
    } else {
      hi = m;
      dhi = dm;
      if (side == 1) dlo /= 2;
      side = 1;
    }
  }
  return {(lo * dhi - hi * dlo) / (dhi - dlo), hi};
}

shape newShape(const scene::Rect& r, const scene::Float4& radii) {
  shape s;
  s.r = r;
  s.radii = radii;
  s.square = radii[0] == 0 && radii[1] == 0 && radii[2] == 0 && radii[3] == 0;
  if (radii[0] >= 0 && radii[1] >= 0 && radii[2] >= 0 && radii[3] >= 0) return s;
  s.continuous = true;
  for (float& v : s.radii) v = std::fabs(v);
  for (int k = 0; k < 4; k++) {
    s.corners[static_cast<size_t>(k)] =
        newContCorner(s.radii[static_cast<size_t>(k)], s.radii[static_cast<size_t>(kHorizontal[k])],
                      s.radii[static_cast<size_t>(kVertical[k])], r.W, r.H);
  }
  return s;
}

std::pair<float, bool> shape::contDist(float x, float y) const {
  const float left = x - r.X, right = r.X + r.W - x, top = y - r.Y, bottom = r.Y + r.H - y;
  float value = std::max(std::max(-left, -right), std::max(-top, -bottom));
  bool curved = false;
  const float us[4] = {left, right, right, left};
  const float vs[4] = {top, top, bottom, bottom};
  for (size_t k = 0; k < 4; k++) {
    const contCorner& c = corners[k];
    if (c.r > 0 && us[k] < c.e && vs[k] < c.e) {
      value = std::max(value, c.dist(us[k], vs[k]));
      curved = true;
    }
  }
  return {value, curved};
}

namespace {

// contDist at four points side by side: lane for lane the operations of
// the one-point form, in its order, so that every lane holds the value the
// one-point form gives (the build contracts no multiply-adds).
using f4 = float __attribute__((vector_size(16)));
using i4 = std::int32_t __attribute__((vector_size(16)));

// std::max and std::min, lane by lane, with their choice on ties and NaN.
// SSE's max(x, y) is x > y ? x : y and min(x, y) is x < y ? x : y: with
// the operands swapped, the same choice in one instruction.
#if defined(__SSE__)
f4 vmax(f4 a, f4 b) { return reinterpret_cast<f4>(_mm_max_ps(reinterpret_cast<__m128>(b), reinterpret_cast<__m128>(a))); }
f4 vmin(f4 a, f4 b) { return reinterpret_cast<f4>(_mm_min_ps(reinterpret_cast<__m128>(b), reinterpret_cast<__m128>(a))); }
#else
f4 vmax(f4 a, f4 b) { return a < b ? b : a; }
f4 vmin(f4 a, f4 b) { return b < a ? b : a; }
#endif
f4 splat(float v) { return f4{v, v, v, v}; }
// Whether a comparison's result (lanes all ones or all zeros) holds in any lane.
bool anyLane(i4 m) {
#if defined(__SSE__)
  return _mm_movemask_ps(reinterpret_cast<__m128>(m)) != 0;
#else
  return (m[0] | m[1] | m[2] | m[3]) != 0;
#endif
}
// Square roots are correctly rounded both ways: one instruction for the
// four lanes gives the bytes of four scalar calls.
f4 vsqrt(f4 v) {
#if defined(__SSE__)
  return reinterpret_cast<f4>(_mm_sqrt_ps(reinterpret_cast<__m128>(v)));
#else
  return f4{std::sqrt(v[0]), std::sqrt(v[1]), std::sqrt(v[2]), std::sqrt(v[3])};
#endif
}

f4 dist4(const contCorner& c, f4 u, f4 v) {
  const f4 zero = splat(0), one = splat(1);
  const f4 ax = vmax(zero, 1 - u / c.e);
  const f4 ay = vmax(zero, 1 - v / c.e);
  const f4 l = vsqrt(ax * ax + ay * ay);
  const f4 hi = vmax(ax, ay);
  const f4 lo = vmin(ax, ay);
  const f4 t = hi > 0 ? vmin(lo / hi, one) : zero;
  const f4 p = (((-0.926054f * t + 3.15601f) * t - 3.64122f) * t + 1.26803f) * t + 0.268531f;
  const f4 f1 = l + 1 - 1 / (1 - t * t * vmin(l, one) * p);
  const f4 edge = vmin(vmax(c.eff - u, c.eff - v), zero);
  if (c.cx == 0 && c.cy == 0) return edge + c.e * (f1 - 1);
  const f4 gx = vmax(zero, kContK * ax - 0.528665f);
  const f4 gy = vmax(zero, kContK * ay - 0.528665f);
  const f4 f2 = 0.654166f * vsqrt(gx * gx + gy * gy) + 0.345834f;
  const f4 sg = ax < ay ? one : -one;
  const f4 wv = 0.5f - sg + sg * t;
  const f4 w = wv < 0 ? zero : (1 < wv ? one : wv);  // std::clamp(wv, 0, 1)
  const f4 fx = f1 + (f2 - f1) * c.cx;
  const f4 fy = f1 + (f2 - f1) * c.cy;
  return edge + c.e * (fx + (fy - fx) * w - 1);
}

// The value contDist gives at each lane's point, and whether a corner curve
// reaches it (all bits set).
std::pair<f4, i4> contDist4(const shape& s, f4 x, f4 y) {
  const scene::Rect& r = s.r;
  const f4 left = x - r.X, right = (r.X + r.W) - x, top = y - r.Y, bottom = (r.Y + r.H) - y;
  f4 value = vmax(vmax(-left, -right), vmax(-top, -bottom));
  i4 curved = {0, 0, 0, 0};
  const f4 us[4] = {left, right, right, left};
  const f4 vs[4] = {top, top, bottom, bottom};
  for (std::size_t k = 0; k < 4; k++) {
    const contCorner& c = s.corners[k];
    if (!(c.r > 0)) continue;
    const i4 in = (us[k] < c.e) & (vs[k] < c.e);
    if (!anyLane(in)) continue;
    value = in != 0 ? vmax(value, dist4(c, us[k], vs[k])) : value;
    curved |= in;
  }
  return {value, curved};
}

}  // namespace

float contCoverage(const shape& s, float x, float y) {
  // The value at the pixel centre and a sixteenth of a pixel to the right
  // and below, all three at once.
  constexpr float h = 1.0f / 16;
  const auto [values, curved] = contDist4(s, f4{x, x + h, x, x}, f4{y, y, y + h, y});
  if (curved[0] == 0) return pixelArea(s.r, x, y);
  const float d = values[0];
  // The curve's estimate reaches a little past the rectangle where a corner
  // is small; a pixel wholly outside the rectangle is not covered.
  if (pixelArea(s.r, x, y) <= 0) return 0;
  if (std::fabs(d) > 2) return d < 0 ? 1.0f : 0.0f;
  const float dx = values[1];
  const float dy = values[2];
  return clamp01(0.5f - d * h / std::max(std::fabs(dx - d) + std::fabs(dy - d), 0.000001f));
}

float roundedCoverage(const shape& s, float x, float y) {
  if (s.continuous) return contCoverage(s, x, y);
  const float qx = x - (s.r.X + s.r.W / 2);
  const float qy = y - (s.r.Y + s.r.H / 2);
  float rho;
  if (qx < 0) {
    rho = qy < 0 ? s.radii[0] : s.radii[3];
  } else {
    rho = qy < 0 ? s.radii[1] : s.radii[2];
  }
  if (rho <= 0) return pixelArea(s.r, x, y);
  const float ax = std::fabs(qx) - s.r.W / 2 + rho;
  const float ay = std::fabs(qy) - s.r.H / 2 + rho;
  const float d = (ax > 0 && ay > 0) ? std::sqrt(ax * ax + ay * ay) - rho : std::max(ax, ay) - rho;
  return clamp01(0.5f - d);
}

float inset(const shape& s, int k, float v) {
  if (s.continuous) return s.corners[static_cast<size_t>(k)].inset(v).second;
  const float rho = s.radii[static_cast<size_t>(k)];
  if (rho <= 0 || v >= rho) return 0;
  if (v <= 0) return rho;
  return rho - std::sqrt(rho * rho - (rho - v) * (rho - v));
}

namespace {

// Whether corners a and b of the shape are the same curve: then their
// insets at any depth are the same, worked out once.
bool sameCorner(const shape& s, std::size_t a, std::size_t b) {
  if (!s.continuous) return s.radii[a] == s.radii[b];
  const contCorner &x = s.corners[a], &y = s.corners[b];
  return x.r == y.r && x.e == y.e && x.eff == y.eff && x.cx == y.cx && x.cy == y.cy;
}

}  // namespace

span roundedSolidSpan(const shape& s, float y0, float y1) {
  if (y0 < s.r.Y || s.r.Y + s.r.H < y1) return {};
  const float top = y0 - s.r.Y, bottom = s.r.Y + s.r.H - y1;
  const float in0 = inset(s, 0, top), in3 = inset(s, 3, bottom);
  const float in1 = sameCorner(s, 0, 1) ? in0 : inset(s, 1, top);
  const float in2 = sameCorner(s, 3, 2) ? in3 : inset(s, 2, bottom);
  const float left = s.r.X + std::max(in0, in3);
  const float right = s.r.X + s.r.W - std::max(in1, in2);
  span sp{ceilInt(left), floorInt(right)};
  if (s.continuous && y1 - y0 == 1) {
    // A continuous corner's coverage is estimated from its distance field,
    // which falls below 1 up to about half a pixel inside the curve: the
    // span holds only pixels whose coverage is 1, so that a solid run
    // draws what the per-pixel path (and the GPU) would.
    const float cy = y0 + 0.5f;
    while (sp.x0 < sp.x1 && contCoverage(s, static_cast<float>(sp.x0) + 0.5f, cy) < 1) sp.x0++;
    while (sp.x1 > sp.x0 && contCoverage(s, static_cast<float>(sp.x1) - 0.5f, cy) < 1) sp.x1--;
  }
  return sp;
}

namespace {

// The interval of columns in [lo, hi) where the predicate holds, given that
// it holds on an interval: the estimate [a, b) is moved until its end
// columns hold, and so every column between them.
template <typename Pred>
span shrinkTo(std::int64_t lo, std::int64_t hi, std::int64_t a, std::int64_t b, Pred holds) {
  a = std::max(a, lo);
  b = std::min(b, hi);
  while (a < b && a > lo && holds(a - 1)) a--;
  while (a < b && !holds(a)) a++;
  while (b > a && b < hi && holds(b)) b++;
  while (b > a && !holds(b - 1)) b--;
  return b > a ? span{a, b} : span{};
}

float centre(std::int64_t x) { return static_cast<float>(x) + 0.5f; }

}  // namespace

span straightColumns(const shape& s, float py) {
  const scene::Rect& r = s.r;
  // Whole columns inside the left and right edges: their pixel area is the
  // row's, (x + 1) − x being exact.
  const std::int64_t lo = ceilInt(r.X), hi = floorInt(r.X + r.W);
  if (hi <= lo || std::fabs(r.X) > 4e6f || std::fabs(r.X + r.W) > 4e6f) return {};
  if (s.square) return {lo, hi};
  if (s.continuous) {
    // contDist's test of whether a corner curve reaches the centre, with its
    // operations: left and right only grow and shrink along the row.
    const float top = py - r.Y, bottom = r.Y + r.H - py;
    float need_left = -1e30f, need_right = -1e30f;
    bool left_limited = false, right_limited = false;
    const float vs[4] = {top, top, bottom, bottom};
    for (std::size_t k = 0; k < 4; k++) {
      const contCorner& c = s.corners[k];
      if (!(c.r > 0) || !(vs[k] < c.e)) continue;
      if (k == 0 || k == 3) {
        need_left = std::max(need_left, c.e);
        left_limited = true;
      } else {
        need_right = std::max(need_right, c.e);
        right_limited = true;
      }
    }
    auto straight = [&](std::int64_t x) {
      const float px = centre(x);
      const float left = px - r.X, right = r.X + r.W - px;
      for (std::size_t k = 0; k < 4; k++) {
        const contCorner& c = s.corners[k];
        const float u = (k == 0 || k == 3) ? left : right;
        if (c.r > 0 && u < c.e && vs[k] < c.e) return false;
      }
      return true;
    };
    const std::int64_t a = left_limited ? ceilInt(r.X + need_left - 0.5f) : lo;
    const std::int64_t b = right_limited ? floorInt(r.X + r.W - need_right - 0.5f) + 1 : hi;
    return shrinkTo(lo, hi, a, b, straight);
  }
  // Circular corners: in the columns where the corner offset ax stays at or
  // below min(0, ay), the distance is ay − ρ, one value when the row's two
  // corners share their radius.
  const float qy = py - (r.Y + r.H / 2);
  const float rho_l = qy < 0 ? s.radii[0] : s.radii[3];
  const float rho_r = qy < 0 ? s.radii[1] : s.radii[2];
  if (rho_l != rho_r || !(rho_l > 0)) return {};
  const float rho = rho_l;
  const float ay = std::fabs(qy) - r.H / 2 + rho;
  const float limit = std::min(0.0f, ay);
  const float cx = r.X + r.W / 2;
  auto flat = [&](std::int64_t x) { return std::fabs(centre(x) - cx) - r.W / 2 + rho <= limit; };
  const float reach = limit + r.W / 2 - rho;
  if (!(reach >= 0)) return {};
  return shrinkTo(floorInt(r.X) - 1, ceilInt(r.X + r.W) + 1, ceilInt(cx - reach - 0.5f), floorInt(cx + reach - 0.5f) + 1,
                  flat);
}

namespace {

float signedDistance(const shape& s, float x, float y) {
  if (s.continuous) return s.contDist(x, y).first;
  return scene::SDRoundRect(s.r, x, y, s.radii);
}

// The sample point at column j and row i of the pixel centred at (x, y).
inline float sampleAt(float c, int k) { return c - 0.5f + (static_cast<float>(k) + 0.5f) / 4; }

// The sixteen-sample count of a continuous shape under a scale and a
// translation. The samples' local points then lie on a grid of four columns
// and four rows, and contDist adds a corner's curve only where a point is
// within the corner's reach along both axes: a sample whose column or row is
// clear of every curve is inside exactly when its column lies between the
// left and right edges and its row between the top and bottom ones. Only
// samples near a corner take the distance. A square shape's distance
// (SDRoundRect with no radius) is at most 0 exactly where neither axis lies
// past its edge: every sample is its column's and its row's. -1 where a local
// point is not finite (the caller then counts as before).
float gridCoverage(const shape& s, const scene::Affine& inverse, float x, float y) {
  std::array<float, 4> qx{}, qy{};
  std::array<bool, 4> col_in{}, col_clear{}, row_in{}, row_clear{};
  const auto clear = [&s](std::size_t k, float u) { return !(s.corners[k].r > 0 && u < s.corners[k].e); };
  // SDRoundRect's own expressions: the amount past the edge along one axis,
  // whose square is 0 only inside.
  const auto within = [](float q, float lo, float size) {
    const float o = std::max(std::abs(q - lo - size / 2) - size / 2, 0.0f);
    return o * o == 0;
  };
  for (int k = 0; k < 4; k++) {
    const auto n = static_cast<std::size_t>(k);
    qx[n] = inverse.Point(sampleAt(x, k), sampleAt(y, 0)).X;
    qy[n] = inverse.Point(sampleAt(x, 0), sampleAt(y, k)).Y;
    if (!std::isfinite(qx[n]) || !std::isfinite(qy[n])) return -1;
    if (!s.continuous) {
      col_in[n] = within(qx[n], s.r.X, s.r.W);
      row_in[n] = within(qy[n], s.r.Y, s.r.H);
      col_clear[n] = true;
      continue;
    }
    // contDist's own expressions, so that every comparison agrees with it.
    const float left = qx[n] - s.r.X, right = s.r.X + s.r.W - qx[n];
    const float top = qy[n] - s.r.Y, bottom = s.r.Y + s.r.H - qy[n];
    col_in[n] = -left <= 0 && -right <= 0;
    row_in[n] = -top <= 0 && -bottom <= 0;
    col_clear[n] = clear(0, left) && clear(3, left) && clear(1, right) && clear(2, right);
    row_clear[n] = clear(0, top) && clear(1, top) && clear(2, bottom) && clear(3, bottom);
  }
  int count = 0;
  for (std::size_t i = 0; i < 4; i++) {
    for (std::size_t j = 0; j < 4; j++) {
      // Past an edge the distance is positive whatever the corners add.
      if (col_clear[j] || row_clear[i] || !(col_in[j] && row_in[i])) {
        count += col_in[j] && row_in[i] ? 1 : 0;
        continue;
      }
      const scene::Vec q = inverse.Point(sampleAt(x, static_cast<int>(j)), sampleAt(y, static_cast<int>(i)));
      if (s.contDist(q.X, q.Y).first <= 0) count++;
    }
  }
  return static_cast<float>(count) * 0.0625f;
}

}  // namespace

float transformedCoverage(const shape& s, const scene::Affine& forward, const scene::Affine& inverse, float x,
                          float y) {
  if (!inverse.Set) return coverage(s, x, y);
  const scene::Vec p = inverse.Point(x, y);
  if (forward.Perspective() && forward.G * p.X + forward.H * p.Y + 1 <= 0) return 0;
  const float d = signedDistance(s, p.X, p.Y);
  const scene::Vec a = inverse.VectorAt(x, y, 0.5f, 0.5f);
  const scene::Vec b = inverse.VectorAt(x, y, 0.5f, -0.5f);
  const float reach = 2 * std::max(std::fabs(a.X) + std::fabs(a.Y), std::fabs(b.X) + std::fabs(b.Y));
  if (d < -reach) return 1;
  if (d > reach) return 0;
  if ((s.continuous || s.square) && inverse.B == 0 && inverse.C == 0 && !inverse.Perspective()) {
    const float c = gridCoverage(s, inverse, x, y);
    if (c >= 0) return c;
  }
  int count = 0;
  for (int i = 0; i < 4; i++) {
    for (int j = 0; j < 4; j++) {
      const float sx = sampleAt(x, j);
      const float sy = sampleAt(y, i);
      const scene::Vec q = inverse.Point(sx, sy);
      if (signedDistance(s, q.X, q.Y) <= 0) count++;
    }
  }
  return static_cast<float>(count) * 0.0625f;
}

}  // namespace velk::raster
