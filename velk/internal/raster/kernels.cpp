/*
 * Runs the rasteriser's inner loops on runs of 4-byte pixels whose alpha is byte 3, treated as
 * premultiplied: filling with one pixel, blending one colour over, blending a row of source pixels
 * over, blending one colour through a coverage byte per pixel, and mapping positions along a run
 * to entries of a colour table. Each loop has a scalar form and, where built, SSE2, AVX2 and NEON
 * forms, and each vector loop hands its leftover pixels to scalar code or to a padded copy. A
 * Kernels table bundles one version's functions, versions lists those that the build and processor
 * allow, and Active returns the one picked as best.
 */
#include "velk/internal/raster/kernels.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELK_KERNELS_X86 1
#endif

// NEON: native on Arm64; elsewhere through SIMDe's portable NEON, so that the
// Arm version is built and checked against the scalar one on every machine.
#if defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#define VELK_KERNELS_NEON 1
#elif __has_include(<simde/arm/neon.h>)
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/arm/neon.h>
#define VELK_KERNELS_NEON 1
#endif

namespace velk::raster::kernels {

namespace {

// ---- scalar -----------------------------------------------------------------

// old·ia/255 rounded, plus s, capped at 255.
inline std::uint8_t over(std::uint8_t old, std::uint8_t s, unsigned ia) {
  // Example: old 200 under a source alpha of 128 (ia 127) gives t = 25528 and (25528 + 99) >> 8 =
  // 100, so 100 survives and s is added on top.
  const unsigned t = old * ia + 128;
  return static_cast<std::uint8_t>(std::min(255u, s + ((t + (t >> 8)) >> 8)));
}

// a·m/255 rounded.
inline std::uint8_t mul255(std::uint8_t a, std::uint8_t m) {
  // For example, a·255 gives a back, and 255·128 gives t = 32768 and a result of 128.
  const unsigned t = unsigned{a} * m + 128;
  return static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
}

// Byte 0 is the lowest 8 bits, and byte 3, bits 24 to 31, is the alpha that the vector versions
// take as src >> 24.
inline std::array<std::uint8_t, 4> bytesOf(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

inline void overPixel(std::uint8_t* q, const std::array<std::uint8_t, 4>& s) {
  // One ia scales all four bytes, alpha included, by what the source leaves uncovered.
  const unsigned ia = 255u - s[3];
  for (int b = 0; b < 4; b++) q[b] = over(q[b], s[static_cast<std::size_t>(b)], ia);
}

void fillScalar(std::uint8_t* p, std::int64_t n, std::uint32_t px) {
  for (std::int64_t i = 0; i < n; i++) std::memcpy(p + i * 4, &px, 4);
}

void blendScalar(std::uint8_t* p, std::int64_t n, std::uint32_t src) {
  const auto s = bytesOf(src);
  for (std::int64_t i = 0; i < n; i++) overPixel(p + i * 4, s);
}

void blendPixelsScalar(std::uint8_t* p, const std::uint32_t* src, std::int64_t n) {
  for (std::int64_t i = 0; i < n; i++) overPixel(p + i * 4, bytesOf(src[i]));
}

// Every byte, alpha too, is scaled, so coverage 0 gives an all-zero source that leaves the pixel
// as it was.
std::array<std::uint8_t, 4> masked(const std::array<std::uint8_t, 4>& s, std::uint8_t m) {
  return {mul255(s[0], m), mul255(s[1], m), mul255(s[2], m), mul255(s[3], m)};
}

void blendMaskScalar(std::uint8_t* p, const std::uint8_t* mask, std::int64_t n, std::uint32_t src) {
  const auto s = bytesOf(src);
  for (std::int64_t i = 0; i < n; i++) overPixel(p + i * 4, masked(s, mask[i]));
}

// The clamp written so that NaN becomes 0, as every version does it.
inline float clamp01(float v) {
  v = v > 0 ? v : 0.0f;
  return v < 1 ? v : 1.0f;
}

// Position i along the run is clamped to 0..1 and rounded to an index in 0..last, so the table
// needs last + 1 entries; u = 0.25 with last = 10 gives 2.5 + 0.5, which is index 3.
inline std::int32_t indexAt(std::int64_t i, float u0, float du, float last) {
  const float u = u0 + static_cast<float>(i) * du;
  return static_cast<std::int32_t>(clamp01(u) * last + 0.5f);
}

void lookupScalar(std::uint32_t* out, std::int64_t n, float u0, float du, const std::uint32_t* table,
                  std::int32_t last) {
  const auto fl = static_cast<float>(last);
  for (std::int64_t i = 0; i < n; i++) out[i] = table[indexAt(i, u0, du, fl)];
}

// Always compiled and always listed first, so it is the fallback and the reference that the other
// versions are checked against.
const Kernels kScalar{"scalar", fillScalar, blendScalar, blendPixelsScalar, blendMaskScalar, lookupScalar};

#if defined(VELK_KERNELS_X86)

// ---- SSE2 -------------------------------------------------------------------

// ((t + 128)·257) >> 16 is (t' + (t' >> 8)) >> 8 with t' = t + 128.
[[gnu::target("sse2")]] inline __m128i scale16(__m128i v, __m128i ia) {
  // mullo cannot overflow, because v and ia are at most 255 and 255·255 + 128 stays below 65536.
  return _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(v, ia), _mm_set1_epi16(0x80)), _mm_set1_epi16(0x101));
}

// Each pixel's alpha word copied into its four 16-bit lanes (two pixels).
[[gnu::target("sse2")]] inline __m128i alphas16(__m128i v) {
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xFF), 0xFF);
}

[[gnu::target("sse2")]] inline __m128i over4(__m128i d, __m128i s) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i full = _mm_set1_epi16(255);
  const __m128i s_lo = _mm_unpacklo_epi8(s, zero), s_hi = _mm_unpackhi_epi8(s, zero);
  // Pixels are widened to 16 bits, two per half, and each is scaled by 255 minus its own source
  // pixel's alpha.
  const __m128i lo = scale16(_mm_unpacklo_epi8(d, zero), _mm_sub_epi16(full, alphas16(s_lo)));
  const __m128i hi = scale16(_mm_unpackhi_epi8(d, zero), _mm_sub_epi16(full, alphas16(s_hi)));
  // Packing back and then adding s with saturation is over() for four pixels at once, and the
  // saturation stands in for its cap at 255.
  return _mm_adds_epu8(_mm_packus_epi16(lo, hi), s);
}

[[gnu::target("sse2")]] void fillSSE2(std::uint8_t* p, std::int64_t n, std::uint32_t px) {
  const __m128i v = _mm_set1_epi32(static_cast<int>(px));
  std::int64_t i = 0;
  // Eight pixels go in each pass through two stores, then one store of four, then single pixels.
  for (; i + 8 <= n; i += 8) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i * 4), v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i * 4 + 16), v);
  }
  for (; i + 4 <= n; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i * 4), v);
  fillScalar(p + i * 4, n - i, px);
}

[[gnu::target("sse2")]] void blendSSE2(std::uint8_t* p, std::int64_t n, std::uint32_t src) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i s = _mm_set1_epi32(static_cast<int>(src));
  // The source is one colour, so its inverse alpha is one constant for every lane and every pass.
  const __m128i ia = _mm_set1_epi16(static_cast<short>(255 - (src >> 24)));
  std::int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    auto* q = reinterpret_cast<__m128i*>(p + i * 4);
    const __m128i d = _mm_loadu_si128(q);
    const __m128i lo = scale16(_mm_unpacklo_epi8(d, zero), ia);
    const __m128i hi = scale16(_mm_unpackhi_epi8(d, zero), ia);
    _mm_storeu_si128(q, _mm_adds_epu8(_mm_packus_epi16(lo, hi), s));
  }
  blendScalar(p + i * 4, n - i, src);
}

[[gnu::target("sse2")]] void blendPixelsSSE2(std::uint8_t* p, const std::uint32_t* src, std::int64_t n) {
  std::int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    auto* q = reinterpret_cast<__m128i*>(p + i * 4);
    _mm_storeu_si128(q, over4(_mm_loadu_si128(q), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i))));
  }
  blendPixelsScalar(p + i * 4, src + i, n - i);
}

[[gnu::target("sse2")]] void blendMaskSSE2(std::uint8_t* p, const std::uint8_t* mask, std::int64_t n,
                                          std::uint32_t src) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i s = _mm_set1_epi32(static_cast<int>(src));
  // The source's four bytes are widened to 16 bits and repeated for the two pixels of each half.
  const __m128i s16 = _mm_unpacklo_epi8(s, zero);
  const __m128i full = _mm_set1_epi16(255);
  std::int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    std::uint32_t m4;
    std::memcpy(&m4, mask + i, 4);
    // Each coverage byte in its pixel's four bytes, then in 16-bit lanes.
    const __m128i m8 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(m4)), _mm_cvtsi32_si128(static_cast<int>(m4)));
    const __m128i mb = _mm_unpacklo_epi16(m8, m8);
    // Source times coverage over 255 per channel, as masked() computes it, before the blend.
    const __m128i ms_lo = scale16(s16, _mm_unpacklo_epi8(mb, zero));
    const __m128i ms_hi = scale16(s16, _mm_unpackhi_epi8(mb, zero));
    auto* q = reinterpret_cast<__m128i*>(p + i * 4);
    const __m128i d = _mm_loadu_si128(q);
    // The plain add can reach 510, and the unsigned-saturating pack below turns that into over()'s
    // cap at 255.
    const __m128i lo = _mm_add_epi16(scale16(_mm_unpacklo_epi8(d, zero), _mm_sub_epi16(full, alphas16(ms_lo))), ms_lo);
    const __m128i hi = _mm_add_epi16(scale16(_mm_unpackhi_epi8(d, zero), _mm_sub_epi16(full, alphas16(ms_hi))), ms_hi);
    _mm_storeu_si128(q, _mm_packus_epi16(lo, hi));
  }
  blendMaskScalar(p + i * 4, mask + i, n - i, src);
}

[[gnu::target("sse2")]] void lookupSSE2(std::uint32_t* out, std::int64_t n, float u0, float du,
                                       const std::uint32_t* table, std::int32_t last) {
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1), half = _mm_set1_ps(0.5f);
  const __m128 vl = _mm_set1_ps(static_cast<float>(last)), vu0 = _mm_set1_ps(u0), vdu = _mm_set1_ps(du);
  std::int64_t i = 0;
  // The indices go through memory, because SSE2 has no gather.
  alignas(16) std::int32_t idx[4];
  for (; i + 4 <= n; i += 4) {
    const auto f = static_cast<float>(i);
    const __m128 k = _mm_set_ps(f + 3, f + 2, f + 1, f);
    __m128 u = _mm_add_ps(vu0, _mm_mul_ps(k, vdu));
    u = _mm_min_ps(_mm_max_ps(u, zero), one);  // maxps takes the second operand for NaN
    // Truncation after adding 0.5 rounds these non-negative products the same way indexAt does.
    _mm_store_si128(reinterpret_cast<__m128i*>(idx), _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(u, vl), half)));
    out[i] = table[idx[0]];
    out[i + 1] = table[idx[1]];
    out[i + 2] = table[idx[2]];
    out[i + 3] = table[idx[3]];
  }
  const auto fl = static_cast<float>(last);
  // Fewer than four positions left are mapped one at a time by the scalar formula.
  for (; i < n; i++) out[i] = table[indexAt(i, u0, du, fl)];
}

const Kernels kSSE2{"sse2", fillSSE2, blendSSE2, blendPixelsSSE2, blendMaskSSE2, lookupSSE2};

// ---- AVX2 -------------------------------------------------------------------

[[gnu::target("avx2")]] inline __m256i scale16x(__m256i v, __m256i ia) {
  // The same rounding division as scale16, on sixteen lanes.
  return _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_mullo_epi16(v, ia), _mm256_set1_epi16(0x80)),
                            _mm256_set1_epi16(0x101));
}

[[gnu::target("avx2")]] inline __m256i alphas16x(__m256i v) {
  return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(v, 0xFF), 0xFF);
}

[[gnu::target("avx2")]] void fillAVX2(std::uint8_t* p, std::int64_t n, std::uint32_t px) {
  const __m256i v = _mm256_set1_epi32(static_cast<int>(px));
  std::int64_t i = 0;
  // Sixteen pixels go in each pass, then eight.
  for (; i + 16 <= n; i += 16) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i * 4), v);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i * 4 + 32), v);
  }
  for (; i + 8 <= n; i += 8) _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i * 4), v);
  if (i == n) return;
  if (n >= 8) {
    // The last pixels by one store ending at the run's end, over pixels
    // already set to the same value.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + (n - 8) * 4), v);
    return;
  }
  // A run shorter than eight has no whole vector to step back over without writing before p, so
  // four pixels go through the low half and the rest go one by one.
  if (i + 4 <= n) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i * 4), _mm256_castsi256_si128(v));
    i += 4;
  }
  fillScalar(p + i * 4, n - i, px);
}

[[gnu::target("avx2")]] void blendAVX2(std::uint8_t* p, std::int64_t n, std::uint32_t src) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i s = _mm256_set1_epi32(static_cast<int>(src));
  const __m256i ia = _mm256_set1_epi16(static_cast<short>(255 - (src >> 24)));
  std::int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    auto* q = reinterpret_cast<__m256i*>(p + i * 4);
    const __m256i d = _mm256_loadu_si256(q);
    // Unpack and pack both work within each 128-bit half, so every pixel returns to its own place.
    const __m256i lo = scale16x(_mm256_unpacklo_epi8(d, zero), ia);
    const __m256i hi = scale16x(_mm256_unpackhi_epi8(d, zero), ia);
    _mm256_storeu_si256(q, _mm256_adds_epu8(_mm256_packus_epi16(lo, hi), s));
  }
  if (i < n) {
    // The last pixels through a copy, a whole vector wide: the same bytes.
    std::uint8_t tmp[32] = {};
    const auto rest = static_cast<std::size_t>(n - i) * 4;
    std::memcpy(tmp, p + i * 4, rest);
    // The zero padding is blended too but never copied back, so no byte past the run's end is read
    // or written.
    blendAVX2(tmp, 8, src);
    std::memcpy(p + i * 4, tmp, rest);
  }
}

[[gnu::target("avx2")]] void blendPixelsAVX2(std::uint8_t* p, const std::uint32_t* src, std::int64_t n) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i full = _mm256_set1_epi16(255);
  std::int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    auto* q = reinterpret_cast<__m256i*>(p + i * 4);
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    const __m256i d = _mm256_loadu_si256(q);
    const __m256i s_lo = _mm256_unpacklo_epi8(s, zero), s_hi = _mm256_unpackhi_epi8(s, zero);
    const __m256i lo = scale16x(_mm256_unpacklo_epi8(d, zero), _mm256_sub_epi16(full, alphas16x(s_lo)));
    const __m256i hi = scale16x(_mm256_unpackhi_epi8(d, zero), _mm256_sub_epi16(full, alphas16x(s_hi)));
    _mm256_storeu_si256(q, _mm256_adds_epu8(_mm256_packus_epi16(lo, hi), s));
  }
  if (i < n) {
    std::uint8_t tmp[32] = {};
    // Source pixels get the same zero padding, so the padded lanes blend zero over zero.
    std::uint32_t from[8] = {};
    const auto rest = static_cast<std::size_t>(n - i);
    std::memcpy(tmp, p + i * 4, rest * 4);
    std::memcpy(from, src + i, rest * 4);
    blendPixelsAVX2(tmp, from, 8);
    std::memcpy(p + i * 4, tmp, rest * 4);
  }
}

[[gnu::target("avx2")]] void blendMaskAVX2(std::uint8_t* p, const std::uint8_t* mask, std::int64_t n,
                                          std::uint32_t src) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i s16 = _mm256_unpacklo_epi8(_mm256_set1_epi32(static_cast<int>(src)), zero);
  const __m256i full = _mm256_set1_epi16(255);
  // Coverage byte i of each half into the four bytes of pixel i.
  const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6,
                                          6, 6, 7, 7, 7, 7);
  std::int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::int64_t m8;
    // Eight coverage bytes come in one load, and the loop bound keeps them inside the mask.
    std::memcpy(&m8, mask + i, 8);
    // The broadcast puts the eight coverage bytes in both halves, and spread then gives the low
    // half bytes 0 to 3 and the high half bytes 4 to 7.
    const __m256i mb = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(_mm_cvtsi64_si128(m8)), spread);
    const __m256i ms_lo = scale16x(s16, _mm256_unpacklo_epi8(mb, zero));
    const __m256i ms_hi = scale16x(s16, _mm256_unpackhi_epi8(mb, zero));
    auto* q = reinterpret_cast<__m256i*>(p + i * 4);
    const __m256i d = _mm256_loadu_si256(q);
    const __m256i lo =
        _mm256_add_epi16(scale16x(_mm256_unpacklo_epi8(d, zero), _mm256_sub_epi16(full, alphas16x(ms_lo))), ms_lo);
    const __m256i hi =
        _mm256_add_epi16(scale16x(_mm256_unpackhi_epi8(d, zero), _mm256_sub_epi16(full, alphas16x(ms_hi))), ms_hi);
    _mm256_storeu_si256(q, _mm256_packus_epi16(lo, hi));
  }
  // Fewer than eight pixels left go to the scalar loop.
  blendMaskScalar(p + i * 4, mask + i, n - i, src);
}

[[gnu::target("avx2")]] void lookupAVX2(std::uint32_t* out, std::int64_t n, float u0, float du,
                                       const std::uint32_t* table, std::int32_t last) {
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1), half = _mm256_set1_ps(0.5f);
  const __m256 vl = _mm256_set1_ps(static_cast<float>(last)), vu0 = _mm256_set1_ps(u0), vdu = _mm256_set1_ps(du);
  const __m256 steps = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
  std::int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 k = _mm256_add_ps(_mm256_set1_ps(static_cast<float>(i)), steps);
    __m256 u = _mm256_add_ps(vu0, _mm256_mul_ps(k, vdu));
    // For NaN, max returns its second operand, zero, as clamp01 does.
    u = _mm256_min_ps(_mm256_max_ps(u, zero), one);
    const __m256i idx = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(u, vl), half));
    // The gather reads table[idx] for all eight lanes, with each index scaled by 4 bytes.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        _mm256_i32gather_epi32(reinterpret_cast<const int*>(table), idx, 4));
  }
  const auto fl = static_cast<float>(last);
  for (; i < n; i++) out[i] = table[indexAt(i, u0, du, fl)];
}

const Kernels kAVX2{"avx2", fillAVX2, blendAVX2, blendPixelsAVX2, blendMaskAVX2, lookupAVX2};

#endif  // VELK_KERNELS_X86

#if defined(VELK_KERNELS_NEON)

// ---- NEON -------------------------------------------------------------------

// (t + (t >> 8)) >> 8 with t = a·b + 128, eight lanes.
inline uint8x8_t div255(uint16x8_t prod) {
  // Products are at most 255·255, so t stays below 65536 and the narrowed result fits a byte.
  const uint16x8_t t = vaddq_u16(prod, vdupq_n_u16(128));
  return vmovn_u16(vshrq_n_u16(vaddq_u16(t, vshrq_n_u16(t, 8)), 8));
}

// Four pixels' alpha bytes copied into all four bytes of their pixel.
inline uint8x16_t alphas8(uint8x16_t v) {
  return vreinterpretq_u8_u32(vmulq_n_u32(vshrq_n_u32(vreinterpretq_u32_u8(v), 24), 0x01010101u));
}

inline uint8x16_t overNeon(uint8x16_t d, uint8x16_t s) {
  // The bitwise not of a byte is 255 minus it, which is the inverse alpha.
  const uint8x16_t ia = vmvnq_u8(alphas8(s));
  const uint8x8_t lo = div255(vmull_u8(vget_low_u8(d), vget_low_u8(ia)));
  const uint8x8_t hi = div255(vmull_u8(vget_high_u8(d), vget_high_u8(ia)));
  // The saturating add stands in for over()'s cap at 255.
  return vqaddq_u8(vcombine_u8(lo, hi), s);
}

void fillNEON(std::uint8_t* p, std::int64_t n, std::uint32_t px) {
  const uint32x4_t v = vdupq_n_u32(px);
  std::int64_t i = 0;
  // Four pixels go in each store, and the rest go one by one.
  for (; i + 4 <= n; i += 4) vst1q_u32(reinterpret_cast<std::uint32_t*>(p + i * 4), v);
  fillScalar(p + i * 4, n - i, px);
}

void blendNEON(std::uint8_t* p, std::int64_t n, std::uint32_t src) {
  const uint8x16_t s = vreinterpretq_u8_u32(vdupq_n_u32(src));
  std::int64_t i = 0;
  for (; i + 4 <= n; i += 4) vst1q_u8(p + i * 4, overNeon(vld1q_u8(p + i * 4), s));
  blendScalar(p + i * 4, n - i, src);
}

void blendPixelsNEON(std::uint8_t* p, const std::uint32_t* src, std::int64_t n) {
  std::int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const uint8x16_t s = vreinterpretq_u8_u32(vld1q_u32(src + i));
    vst1q_u8(p + i * 4, overNeon(vld1q_u8(p + i * 4), s));
  }
  blendPixelsScalar(p + i * 4, src + i, n - i);
}

void blendMaskNEON(std::uint8_t* p, const std::uint8_t* mask, std::int64_t n, std::uint32_t src) {
  const uint8x16_t s = vreinterpretq_u8_u32(vdupq_n_u32(src));
  std::int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    // Each coverage byte sits in its own 32-bit lane, so multiplying by 0x01010101 copies it into
    // all four bytes of its pixel.
    const std::uint32_t m[4] = {mask[i], mask[i + 1], mask[i + 2], mask[i + 3]};
    const uint8x16_t mb = vreinterpretq_u8_u32(vmulq_n_u32(vld1q_u32(m), 0x01010101u));
    const uint8x8_t ms_lo = div255(vmull_u8(vget_low_u8(s), vget_low_u8(mb)));
    const uint8x8_t ms_hi = div255(vmull_u8(vget_high_u8(s), vget_high_u8(mb)));
    const uint8x16_t ms = vcombine_u8(ms_lo, ms_hi);
    // The masked source then goes through the same over as blendNEON.
    vst1q_u8(p + i * 4, overNeon(vld1q_u8(p + i * 4), ms));
  }
  blendMaskScalar(p + i * 4, mask + i, n - i, src);
}

void lookupNEON(std::uint32_t* out, std::int64_t n, float u0, float du, const std::uint32_t* table,
                std::int32_t last) {
  const float32x4_t zero = vdupq_n_f32(0), one = vdupq_n_f32(1), half = vdupq_n_f32(0.5f);
  const float32x4_t vl = vdupq_n_f32(static_cast<float>(last)), vu0 = vdupq_n_f32(u0), vdu = vdupq_n_f32(du);
  const float steps_init[4] = {0, 1, 2, 3};
  const float32x4_t steps = vld1q_f32(steps_init);
  std::int64_t i = 0;
  std::int32_t idx[4];
  for (; i + 4 <= n; i += 4) {
    const float32x4_t k = vaddq_f32(vdupq_n_f32(static_cast<float>(i)), steps);
    float32x4_t u = vaddq_f32(vu0, vmulq_f32(k, vdu));
    u = vbslq_f32(vcgtq_f32(u, zero), u, zero);  // NaN fails the test and becomes 0
    u = vbslq_f32(vcltq_f32(u, one), u, one);
    // vcvtq truncates toward zero, so adding 0.5 rounds the clamped non-negative products.
    vst1q_s32(idx, vcvtq_s32_f32(vaddq_f32(vmulq_f32(u, vl), half)));
    out[i] = table[idx[0]];
    out[i + 1] = table[idx[1]];
    out[i + 2] = table[idx[2]];
    out[i + 3] = table[idx[3]];
  }
  const auto fl = static_cast<float>(last);
  for (; i < n; i++) out[i] = table[indexAt(i, u0, du, fl)];
}

const Kernels kNEON{"neon", fillNEON, blendNEON, blendPixelsNEON, blendMaskNEON, lookupNEON};

#endif  // VELK_KERNELS_NEON

// Holds the kernel versions in the order they were registered, with the count in use and the one
// Active returns; at most four fit.
struct versions {
  std::array<const Kernels*, 4> list{};
  std::size_t n = 0;
  const Kernels* best = nullptr;

  versions() {
    list[n++] = &kScalar;
    // Scalar is the pick unless a later step replaces it.
    best = &kScalar;
#if defined(VELK_KERNELS_NEON)
    // NEON is listed wherever it is built, SIMDe included, but it is picked only on Arm64.
    list[n++] = &kNEON;
#if defined(__aarch64__)
    best = &kNEON;
#endif
#endif
#if defined(VELK_KERNELS_X86)
    // Sets up the processor feature data that the checks below read.
    __builtin_cpu_init();
    // Each supported x86 version is listed and replaces best in turn, so a processor with AVX2
    // gets AVX2 even when NEON is listed.
    if (__builtin_cpu_supports("sse2")) best = list[n++] = &kSSE2;
    if (__builtin_cpu_supports("avx2")) best = list[n++] = &kAVX2;
#endif
  }
};

const versions& all() {
  // Built on first use, and the function-local static makes that happen only once, even across
  // threads.
  static const versions v;
  return v;
}

}  // namespace

// Only the first n slots hold versions.
std::span<const Kernels* const> Available() { return {all().list.data(), all().n}; }

const Kernels& Active() {
  // The choice is made on the first call and kept from then on.
  static const Kernels& k = *all().best;
  return k;
}

}  // namespace velk::raster::kernels
