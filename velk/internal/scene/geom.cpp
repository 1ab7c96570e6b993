/*
 * Implements the geometry methods that are not inline: premultiplying colours, intersecting and
 * uniting rectangles, and turning a float rectangle into the pixel box that covers it. The
 * conversion to integers is clamped so that huge, infinite or NaN coordinates still give defined
 * values.
 */
#include "velk/internal/scene/geom.h"

#include <algorithm>
#include <cmath>

namespace velk::scene {

Float4 Color::Premul() const {
  // For example, A = 128 gives a ≈ 0.502, so R = 255 becomes about 0.502.
  const float a = static_cast<float>(A) / 255.0f;
  return {static_cast<float>(R) / 255.0f * a, static_cast<float>(G) / 255.0f * a,
          static_cast<float>(B) / 255.0f * a, a};
}

Rect Rect::Intersect(const Rect& o) const {
  const float left = std::max(X, o.X);
  const float top = std::max(Y, o.Y);
  const float right = std::min(X + W, o.X + o.W);
  const float bottom = std::min(Y + H, o.Y + o.H);
  // For example, {0, 0, 10, 10} and {10, 0, 5, 5} only touch, so the result is {10, 0, 0, 0}.
  if (right > left && bottom > top) return {left, top, right - left, bottom - top};
  return {left, top, 0, 0};
}

IRect IRect::Intersect(const IRect& o) const {
  const IRect r{std::max(MinX, o.MinX), std::max(MinY, o.MinY), std::min(MaxX, o.MaxX),
                std::min(MaxY, o.MaxY)};
  // Any empty overlap becomes the zero rectangle, so all empty results compare equal.
  if (r.Empty()) return {};
  return r;
}

IRect IRect::Union(const IRect& o) const {
  if (Empty()) return o;
  if (o.Empty()) return *this;
  return {std::min(MinX, o.MinX), std::min(MinY, o.MinY), std::max(MaxX, o.MaxX),
          std::max(MaxY, o.MaxY)};
}

namespace {

// A whole float as an integer, kept within a range that converts safely (a
// not-a-number counts as 0).
std::int64_t toInt(float v) {
  constexpr float kLimit = 1099511627776.0f;  // 2^40, far beyond any frame
  // v != v is true only for NaN. Negative infinity and very large negative values clamp to -2^40.
  if (!(v > -kLimit)) return v != v ? 0 : -static_cast<std::int64_t>(kLimit);
  if (!(v < kLimit)) return static_cast<std::int64_t>(kLimit);
  return static_cast<std::int64_t>(v);
}

}  // namespace

// For example, {0.5, 1, 2, 2} gives {0, 1, 3, 3}: the left edge is floored and the right edge at
// 2.5 is ceiled to 3.
IRect PixelBox(const Rect& r) {
  return {toInt(std::floor(r.X)), toInt(std::floor(r.Y)), toInt(std::ceil(r.X + r.W)),
          toInt(std::ceil(r.Y + r.H))};
}

}  // namespace velk::scene
