#include "velk/internal/raster/blend.h"

#include <algorithm>
#include <cstring>

#include "velk/internal/raster/kernels.h"

namespace velk::raster {

void blendSubpixel(uint8_t* px, float r, float g, float b, float kr, float kg, float kb, float a) {
  auto channel = [](uint8_t& byte, float c, float alpha) {
    byte = toByte(c * alpha + static_cast<float>(byte) / 255 * (1 - alpha));
  };
  channel(px[2], r, a * kr);
  channel(px[1], g, a * kg);
  channel(px[0], b, a * kb);
  const float m = a * (kr + kg + kb) / 3;
  px[3] = toByte(m + static_cast<float>(px[3]) / 255 * (1 - m));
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
  if (s.a == 255) {
    kernels::Active().fill(row + x0 * 4, x1 - x0, v);
  } else {
    kernels::Active().blend(row + x0 * 4, x1 - x0, v);
  }
}

}  // namespace velk::raster
