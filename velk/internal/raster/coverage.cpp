#include "velk/internal/raster/coverage.h"

#include <algorithm>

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

float contCoverage(const shape& s, float x, float y) {
  const auto [d, curved] = s.contDist(x, y);
  if (!curved) return pixelArea(s.r, x, y);
  // The curve's estimate reaches a little past the rectangle where a corner
  // is small; a pixel wholly outside the rectangle is not covered.
  if (pixelArea(s.r, x, y) <= 0) return 0;
  if (std::fabs(d) > 2) return d < 0 ? 1.0f : 0.0f;
  constexpr float h = 1.0f / 16;
  const float dx = s.contDist(x + h, y).first;
  const float dy = s.contDist(x, y + h).first;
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

span roundedSolidSpan(const shape& s, float y0, float y1) {
  if (y0 < s.r.Y || s.r.Y + s.r.H < y1) return {};
  const float top = y0 - s.r.Y, bottom = s.r.Y + s.r.H - y1;
  const float left = s.r.X + std::max(inset(s, 0, top), inset(s, 3, bottom));
  const float right = s.r.X + s.r.W - std::max(inset(s, 1, top), inset(s, 2, bottom));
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

float signedDistance(const shape& s, float x, float y) {
  if (s.continuous) return s.contDist(x, y).first;
  return scene::SDRoundRect(s.r, x, y, s.radii);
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
  int count = 0;
  for (int i = 0; i < 4; i++) {
    for (int j = 0; j < 4; j++) {
      const float sx = x - 0.5f + (static_cast<float>(j) + 0.5f) / 4;
      const float sy = y - 0.5f + (static_cast<float>(i) + 0.5f) / 4;
      const scene::Vec q = inverse.Point(sx, sy);
      if (signedDistance(s, q.X, q.Y) <= 0) count++;
    }
  }
  return static_cast<float>(count) * 0.0625f;
}

}  // namespace velk::raster
