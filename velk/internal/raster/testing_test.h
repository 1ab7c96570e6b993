// Small helpers of the raster tests: pixels as values, scenes of a few ops,
// drawing through the public entry.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "velk/internal/raster/draw.h"
#include "velk/internal/raster/pool.h"
#include "velk/internal/raster/raster.h"

namespace velk::raster::testing {

// One stored pixel: blue, green, red, alpha.
struct px4 {
  int b = 0, g = 0, r = 0, a = 0;
  friend bool operator==(const px4&, const px4&) = default;
};
inline void PrintTo(const px4& v, std::ostream* os) {
  *os << "(" << v.b << ", " << v.g << ", " << v.r << ", " << v.a << ")";
}

inline px4 at(const Image& img, std::int64_t x, std::int64_t y) {
  const std::uint8_t* p = img.Pix.data() + y * img.Stride + x * 4;
  return {p[0], p[1], p[2], p[3]};
}

inline std::vector<std::uint8_t> bytes(const Image& img) { return {img.Pix.begin(), img.Pix.end()}; }

// The largest difference of one byte between two images of one size.
inline int maxDiff(const Image& a, const Image& b) {
  int d = 0;
  for (std::size_t i = 0; i < a.Pix.size() && i < b.Pix.size(); i++) d = std::max(d, std::abs(a.Pix[i] - b.Pix[i]));
  return d;
}

inline scene::Scene sceneOf(std::int64_t w, std::int64_t h, scene::Color clear, std::vector<scene::Op> ops) {
  scene::Scene s;
  s.Reset(w, h, clear);
  s.Ops = std::move(ops);
  return s;
}

inline scene::Op fillOp(scene::Rect r, scene::Color c, scene::Float4 radii = {}) {
  scene::Op op;
  op.Kind = scene::Kind::Fill;
  op.Rect = r;
  op.Color = c;
  op.Radii = radii;
  return op;
}

inline scene::Op shadowOp(scene::Rect r, scene::Color c, float blur, scene::Float4 radii = {}) {
  scene::Op op;
  op.Kind = scene::Kind::Shadow;
  op.Rect = r;
  op.Color = c;
  op.Blur = blur;
  op.Radii = radii;
  return op;
}

inline Image draw(const scene::Scene& s) {
  Image img = NewImage(s.Width, s.Height);
  Render(img, s);
  return img;
}

// The pixel `before` with c blended at coverage k, as the renderer blends.
inline px4 blended(px4 before, const rgba& c, float k) {
  std::uint8_t p[4] = {static_cast<std::uint8_t>(before.b), static_cast<std::uint8_t>(before.g),
                       static_cast<std::uint8_t>(before.r), static_cast<std::uint8_t>(before.a)};
  blend(p, c, k);
  return {p[0], p[1], p[2], p[3]};
}

// Restores the processor count whatever a test set.
struct processorsGuard {
  explicit processorsGuard(int n) { setProcessors(n); }
  ~processorsGuard() { setProcessors(0); }
  processorsGuard(const processorsGuard&) = delete;
  processorsGuard& operator=(const processorsGuard&) = delete;
};

}  // namespace velk::raster::testing
