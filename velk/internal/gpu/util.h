// Small helpers shared by the builder's files.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "velk/internal/gpu/gpu.h"

namespace velk::gpu {

inline std::int32_t clampI32(std::int64_t v) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}
// A float pixel coordinate rounded down or up to a 32-bit integer: NaN 0,
// saturating at ±2e9. Written without libm's floor and ceil, which are calls
// on the baseline x86-64 instruction set.
inline std::int32_t floorI(float v) {
  if (!(v > -2e9f)) return v != v ? 0 : -2'000'000'000;
  if (!(v < 2e9f)) return 2'000'000'000;
  const auto i = static_cast<std::int32_t>(v);
  return static_cast<float>(i) > v ? i - 1 : i;
}
inline std::int32_t ceilI(float v) {
  if (!(v > -2e9f)) return v != v ? 0 : -2'000'000'000;
  if (!(v < 2e9f)) return 2'000'000'000;
  const auto i = static_cast<std::int32_t>(v);
  return static_cast<float>(i) < v ? i + 1 : i;
}

inline bool anyNegative(const Lane& l) { return l[0] < 0 || l[1] < 0 || l[2] < 0 || l[3] < 0; }
inline float maxAbs(const Lane& l) {
  return std::max({std::fabs(l[0]), std::fabs(l[1]), std::fabs(l[2]), std::fabs(l[3])});
}

inline Lane straight(scene::Color c) {
  return {static_cast<float>(c.R) / 255, static_cast<float>(c.G) / 255, static_cast<float>(c.B) / 255,
          static_cast<float>(c.A) / 255};
}
inline Lane rectLane(const scene::Rect& r) { return {r.X, r.Y, r.W, r.H}; }
inline scene::Rect laneRect(const Lane& l) { return {l[0], l[1], l[2], l[3]}; }

// The radii fitted to the rectangle, negated for continuous corners.
inline scene::Float4 fittedRadii(const scene::Rect& r, const scene::Float4& radii, bool continuous) {
  scene::Float4 f = scene::FitRadii(r, radii);
  if (continuous) {
    for (float& v : f) v = -v;
  }
  return f;
}

inline float opacityOf(const scene::Op& op) { return op.Opacity == 0 ? 1.0f : op.Opacity; }

// (floor(x − e), floor(y − e), ceil(x + w + e), ceil(y + h + e)).
inline Scissor grownBox(const scene::Rect& r, float e) {
  return {floorI(r.X - e), floorI(r.Y - e), ceilI(r.X + r.W + e), ceilI(r.Y + r.H + e)};
}

clipRecord rootClip(const scene::Scene& s);

}  // namespace velk::gpu
