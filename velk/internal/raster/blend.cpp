#include "velk/internal/raster/blend.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

using u8x16 = std::uint8_t __attribute__((vector_size(16)));
using u16x16 = std::uint16_t __attribute__((vector_size(32)));

}  // namespace

void fillSpan(std::uint8_t* p, std::int64_t n, const std::uint8_t px[4]) {
  // Whole blocks of 16 pixels, then the rest.
  std::uint8_t block[64];
  for (int i = 0; i < 16; i++) std::memcpy(block + i * 4, px, 4);
  std::int64_t i = 0;
  for (; i + 16 <= n; i += 16) std::memcpy(p + i * 4, block, 64);
  for (; i < n; i++) std::memcpy(p + i * 4, px, 4);
}

void blendSpan(uint8_t* row, int64_t x0, int64_t x1, const rgba& c, float k) {
  if (x1 <= x0 || !(c.a * k > 0)) return;
  const spanSource s = quantise(c, k);
  const uint8_t bytes[4] = {s.b, s.g, s.r, s.a};
  uint8_t* p = row + x0 * 4;
  const int64_t n = x1 - x0;
  if (s.a == 255) {
    fillSpan(p, n, bytes);
    return;
  }
  // new = source + old·(255 − A)/255, the product rounded as
  // (t + ((t + 128) >> 8) + 128) >> 8, the sum capped at 255; four pixels at
  // a time in 16-bit lanes.
  const auto ia = static_cast<uint16_t>(255 - s.a);
  u8x16 src;
  for (int i = 0; i < 16; i++) src[i] = bytes[i % 4];
#if defined(__SSE2__)
  // SSE2: the rounded product as ((t + 128)·257) >> 16 (the same value) and
  // a saturating byte add.
  const __m128i zero = _mm_setzero_si128();
  const __m128i mul = _mm_set1_epi16(static_cast<short>(ia));
  const __m128i half = _mm_set1_epi16(0x80);
  const __m128i m257 = _mm_set1_epi16(0x101);
  const __m128i src128 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&src));
  auto four = [&](uint8_t* q) {
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    __m128i lo = _mm_unpacklo_epi8(d, zero);
    __m128i hi = _mm_unpackhi_epi8(d, zero);
    lo = _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(lo, mul), half), m257);
    hi = _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(hi, mul), half), m257);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q), _mm_adds_epu8(_mm_packus_epi16(lo, hi), src128));
  };
#else
  auto four = [&](uint8_t* q) {
    u8x16 d8;
    std::memcpy(&d8, q, 16);
    const u16x16 t = __builtin_convertvector(d8, u16x16) * ia + 128;
    const u8x16 scaled = __builtin_convertvector((t + (t >> 8)) >> 8, u8x16);
    // A saturating add: scaled + min(source, 255 − scaled).
    const u8x16 room = 255 - scaled;
    const u8x16 out = scaled + (src < room ? src : room);
    std::memcpy(q, &out, 16);
  };
#endif
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    four(p + i * 4);
    four(p + i * 4 + 16);
  }
  for (; i + 4 <= n; i += 4) four(p + i * 4);
  for (; i < n; i++) {
    uint8_t* q = p + i * 4;
    for (int b = 0; b < 4; b++) {
      const unsigned t = q[b] * unsigned{ia} + 128;
      q[b] = static_cast<uint8_t>(std::min(255u, bytes[b] + ((t + (t >> 8)) >> 8)));
    }
  }
}

}  // namespace velk::raster
