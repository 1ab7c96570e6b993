// Pixel arithmetic of the CPU renderer: premultiplied colours, the one
// float → byte rule, and the three ways a colour is blended into the image
// (blue, green, red, alpha bytes, premultiplied).
#pragma once

#include <cmath>
#include <cstdint>

namespace velk::raster {

// A colour of floats 0..1: red, green, blue, alpha; premultiplied unless a
// caller says otherwise.
struct rgba {
  float r = 0, g = 0, b = 0, a = 0;
};

inline constexpr float kInv255 = 1.0f / 255;

// The one float → byte rule: 0 when v ≤ 0 (and for NaN), 255 when v ≥ 1,
// else ⌊255·v + 0.5⌋.
inline uint8_t toByte(float v) {
  // Written to compile to min and max without branches; NaN becomes 0.
  v = v > 0 ? v : 0.0f;
  v = v < 1 ? v : 1.0f;
  return static_cast<uint8_t>(static_cast<int>(255 * v + 0.5f));
}

namespace detail {
using f4 = float __attribute__((vector_size(16)));
using i4 = std::int32_t __attribute__((vector_size(16)));
}  // namespace detail

// An opaque colour's pixel word (B, G, R, A bytes, B lowest) by the one
// byte rule, the four channels side by side: the same bytes as toByte on
// each.
inline uint32_t opaquePixel(const rgba& c) {
  detail::f4 v = {c.b, c.g, c.r, c.a};
  v = v > 0 ? v : 0.0f;
  v = v < 1 ? v : 1.0f;
  const detail::i4 b = __builtin_convertvector(255 * v + 0.5f, detail::i4);
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

// Source-over of colour c at coverage k on one pixel (4 bytes B, G, R, A):
// each byte becomes k·c + (1 − k·alpha)·old/255 by the one byte rule. The
// four channels go through the same float operations side by side.
inline void blend(uint8_t* px, const rgba& c, float k) {
  if (!(c.a * k > 0)) return;  // also a NaN colour: nothing to draw
  const float f = (1 - k * c.a) * kInv255;
  const detail::f4 old = {static_cast<float>(px[0]), static_cast<float>(px[1]), static_cast<float>(px[2]),
                          static_cast<float>(px[3])};
  const detail::f4 src = {c.b, c.g, c.r, c.a};
  detail::f4 v = k * src + f * old;
  v = v > 0 ? v : 0.0f;
  v = v < 1 ? v : 1.0f;
  const detail::i4 b = __builtin_convertvector(255 * v + 0.5f, detail::i4);
  px[0] = static_cast<uint8_t>(b[0]);
  px[1] = static_cast<uint8_t>(b[1]);
  px[2] = static_cast<uint8_t>(b[2]);
  px[3] = static_cast<uint8_t>(b[3]);
}

// blend of colour c at coverage k on each of n pixels from p, four pixels
// at a time through the same float operations: the same bytes.
void blendRun(uint8_t* p, int64_t n, const rgba& c, float k);

// A subpixel glyph's blend: each colour channel at its own coverage. c is
// straight (not premultiplied); a is the colour's alpha. Always writes.
void blendSubpixel(uint8_t* px, float r, float g, float b, float kr, float kg, float kb, float a);

// Sets n pixels from p on to the 4 bytes px.
void fillSpan(std::uint8_t* p, std::int64_t n, const std::uint8_t px[4]);

// Source-over of colour c at coverage k on pixels x0 .. x1-1 of row `row`:
// the source is quantised once, then integer arithmetic (a copy when opaque).
void blendSpan(uint8_t* row, int64_t x0, int64_t x1, const rgba& c, float k);

// The four source bytes (B, G, R, A) blendSpan quantises c at coverage k to.
struct spanSource {
  uint8_t b, g, r, a;
};
inline spanSource quantise(const rgba& c, float k) {
  return {toByte(c.b * k), toByte(c.g * k), toByte(c.r * k), toByte(c.a * k)};
}
// The source bytes as one pixel word (b | g << 8 | r << 16 | a << 24).
inline std::uint32_t packPixel(spanSource s) {
  return std::uint32_t{s.b} | std::uint32_t{s.g} << 8 | std::uint32_t{s.r} << 16 | std::uint32_t{s.a} << 24;
}

}  // namespace velk::raster
