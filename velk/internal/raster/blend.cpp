/*
 * Implements the out-of-line blends of the CPU renderer: a subpixel blend with one coverage per
 * channel, a source-over run that handles four pixels per step and reuses its last result when the
 * old bytes repeat, and span fills and blends that quantise the colour once and pass a packed
 * pixel word to the active kernels.
 */
#include "velk/internal/raster/blend.h"

#include <algorithm>
#include <cstring>

#include "velk/internal/raster/kernels.h"

namespace velk::raster {

// Each colour byte mixes c·alpha with old·(1 − alpha), where alpha is a times that channel's
// coverage; red is byte 2 and blue byte 0.
void blendSubpixel(uint8_t* px, float r, float g, float b, float kr, float kg, float kb, float a) {
  auto channel = [](uint8_t& byte, float c, float alpha) {
    byte = toByte(c * alpha + static_cast<float>(byte) / 255 * (1 - alpha));
  };
  channel(px[2], r, a * kr);
  channel(px[1], g, a * kg);
  channel(px[0], b, a * kb);
  // The alpha byte takes the mean coverage, e.g. kr = 1, kg = 0.5, kb = 0 gives m = a/2.
  const float m = a * (kr + kg + kb) / 3;
  px[3] = toByte(m + static_cast<float>(px[3]) / 255 * (1 - m));
}

namespace {

using f16 = float __attribute__((vector_size(64)));
using i16 = std::int32_t __attribute__((vector_size(64)));
using u8x16 = std::uint8_t __attribute__((vector_size(16)));

}  // namespace

void blendRun(uint8_t* p, int64_t n, const rgba& c, float k) {
  if (!(c.a * k > 0)) return;
  const float f = (1 - k * c.a) * kInv255;
  const detail::f4 one = k * detail::f4{c.b, c.g, c.r, c.a};
  f16 src;
  // The source vector holds the scaled colour once per pixel, in B, G, R, A order.
  for (int i = 0; i < 16; i++) src[i] = one[i % 4];
  int64_t i = 0;
  // The result depends only on the old bytes: four old pixels that repeat
  // the last four (a run over a plain background) take the last result.
  u8x16 last_old{}, last_out{};
  bool have = false;
  for (; i + 4 <= n; i += 4) {
    u8x16 old;
    std::memcpy(&old, p + i * 4, 16);
    if (have && std::memcmp(&old, &last_old, 16) == 0) {
      std::memcpy(p + i * 4, &last_out, 16);
      continue;
    }
    f16 v = src + f * __builtin_convertvector(old, f16);
    v = v > 0 ? v : 0.0f;
    v = v < 1 ? v : 1.0f;
    const u8x16 out = __builtin_convertvector(__builtin_convertvector(255 * v + 0.5f, i16), u8x16);
    std::memcpy(p + i * 4, &out, 16);
    last_old = old;
    last_out = out;
    have = true;
  }
  // Fewer than four leftover pixels go through the one-pixel blend.
  for (; i < n; i++) blend(p + i * 4, c, k);
}

void fillSpan(std::uint8_t* p, std::int64_t n, const std::uint8_t px[4]) {
  std::uint32_t v;
  std::memcpy(&v, px, 4);
  kernels::Active().fill(p, n, v);
}

void blendSpan(uint8_t* row, int64_t x0, int64_t x1, const rgba& c, float k) {
  if (x1 <= x0 || !(c.a * k > 0)) return;
  const spanSource s = quantise(c, k);
  const std::uint32_t v = packPixel(s);
  // An opaque quantised source replaces the pixels outright, so a fill is enough.
  if (s.a == 255) {
    kernels::Active().fill(row + x0 * 4, x1 - x0, v);
  } else {
    kernels::Active().blend(row + x0 * 4, x1 - x0, v);
  }
}

}  // namespace velk::raster
