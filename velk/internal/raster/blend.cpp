#include "velk/internal/raster/blend.h"

#include <cstring>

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

void blendSpan(uint8_t* row, int64_t x0, int64_t x1, const rgba& c, float k) {
  if (x1 <= x0 || c.a * k <= 0) return;
  const spanSource s = quantise(c, k);
  uint32_t src;
  const uint8_t bytes[4] = {s.b, s.g, s.r, s.a};
  std::memcpy(&src, bytes, 4);
  uint8_t* p = row + x0 * 4;
  const int64_t n = x1 - x0;
  if (s.a == 255) {
    for (int64_t i = 0; i < n; i++) std::memcpy(p + i * 4, &src, 4);
    return;
  }
  // Two 16-bit lanes per word: bytes 0 and 2, then bytes 1 and 3. Each lane
  // computes old·(255 − A)/255 rounded as (t + ((t + 128) >> 8) + 128) >> 8,
  // adds the source byte and saturates at 255.
  const uint32_t ia = 255u - s.a;
  const uint32_t src_lo = src & 0x00ff00ffu;
  const uint32_t src_hi = (src >> 8) & 0x00ff00ffu;
  for (int64_t i = 0; i < n; i++) {
    uint32_t d;
    std::memcpy(&d, p + i * 4, 4);
    uint32_t lo = (d & 0x00ff00ffu) * ia + 0x00800080u;
    lo = ((lo + ((lo >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
    uint32_t hi = ((d >> 8) & 0x00ff00ffu) * ia + 0x00800080u;
    hi = ((hi + ((hi >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
    lo += src_lo;
    hi += src_hi;
    lo = (lo | (((lo >> 8) & 0x00010001u) * 0xffu)) & 0x00ff00ffu;
    hi = (hi | (((hi >> 8) & 0x00010001u) * 0xffu)) & 0x00ff00ffu;
    d = lo | (hi << 8);
    std::memcpy(p + i * 4, &d, 4);
  }
}

}  // namespace velk::raster
