// Glyph runs copied from the atlases pixel for pixel, with the text coverage
// correction when the frame or the glyph asks for it, and images resampled
// bilinearly (sharpened for pixel art), greyed, tinted and cut to their
// rounded rectangle.
#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "velk/internal/raster/draw.h"

namespace velk::raster {

namespace {

// x / 255 rounded to nearest, for x up to 255·255 + 255.
inline unsigned div255(unsigned x) { return (x + ((x + 128) >> 8) + 128) >> 8; }

// Undoes premultiplication. A zero or NaN alpha gives black instead of dividing by it.
inline std::array<float, 3> straight(const rgba& c) {
  if (!(c.a > 0)) return {0, 0, 0};
  return {c.r / c.a, c.g / c.a, c.b / c.a};
}

// Plain and Stripes text is drawn with the glyph's own colour; every other paint needs a painter
// for each pixel.
bool paintedText(scene::Paint p) { return p != scene::Paint::Plain && p != scene::Paint::Stripes; }

// The source rectangle with a negative width or height made positive.
scene::Rect positive(const scene::Rect& r) {
  // For example X 10 with W −4 becomes X 6 with W 4, covering the same span.
  scene::Rect o = r;
  if (o.W < 0) {
    o.X += o.W;
    o.W = -o.W;
  }
  if (o.H < 0) {
    o.Y += o.H;
    o.H = -o.H;
  }
  return o;
}

// The texel range [lo, hi] a clamping interval (origin, length) allows within
// an image of n texels; false when it holds none.
bool texels(float origin, float length, std::int64_t n, std::int64_t& lo, std::int64_t& hi) {
  // Example: origin 2.5, length 3 and n 4 give end min(5.5, 4) = 4, so hi = ceilInt(4) − 1 = 3.
  // The negated comparison also rejects NaN ends.
  const float start = std::max(origin, 0.0f);
  const float end = std::min(origin + length, static_cast<float>(n));
  if (!(end > start)) return false;
  lo = saturateInt(start);
  hi = std::min(n - 1, ceilInt(end) - 1);
  return true;
}

}  // namespace

// Rejects a null image, a non-positive size, a pixel buffer shorter than four bytes per texel, a
// zero or NaN source size, and a source rectangle that misses the image in either axis.
bool drawableImage(const scene::Op& op) {
  const scene::Image* img = op.Image.get();
  if (img == nullptr || img->W <= 0 || img->H <= 0) return false;
  if (img->Pix.size() < static_cast<std::size_t>(img->W * img->H * 4)) return false;
  if (!(std::fabs(op.Src.W) > 0) || !(std::fabs(op.Src.H) > 0)) return false;
  const scene::Rect r = positive(op.Src);
  std::int64_t lo, hi;
  // lo and hi are only scratch here; just the two results matter.
  return texels(r.X, r.W, img->W, lo, hi) && texels(r.Y, r.H, img->H, lo, hi);
}

// u and v are texel coordinates. x, y, w and h are the clamping rectangle, and a rectangle that
// misses the image gives a zero colour.
rgba sample(const scene::Image& img, float u, float v, float x, float y, float w, float h) {
  // The clamping rectangle is cut to the image first, so that a source that
  // reaches outside it reads only texels that exist.
  std::int64_t lo_x, hi_x, lo_y, hi_y;
  if (!texels(x, w, img.W, lo_x, hi_x) || !texels(y, h, img.H, lo_y, hi_y)) return {};
  return bilinearSample(img.Pix.data(), img.W, lo_x, hi_x, lo_y, hi_y, u, v);
}

// Works out each op's settings once, so that the sampler's per-pixel at does no repeated setup.
// The tint is premultiplied by its own alpha; for example {255, 0, 0, 128} gives tr = ta ≈ 0.502.
// An all-zero Color means no tint.
imageSampler newSampler(const scene::Op& op) {
  imageSampler s;
  const scene::Image& img = *op.Image;
  const scene::Rect r = positive(op.Src);
  s.pix = img.Pix.data();
  s.w = img.W;
  s.empty = !texels(r.X, r.W, img.W, s.lo_x, s.hi_x) || !texels(r.Y, r.H, img.H, s.lo_y, s.hi_y);
  s.pixelated = op.Pixelated;
  s.grey = op.Grayscale;
  const scene::Color t = op.Color;
  s.tint = t.R != 0 || t.G != 0 || t.B != 0 || t.A != 0;
  const float a = static_cast<float>(t.A) / 255;
  s.tr = static_cast<float>(t.R) / 255 * a;
  s.tg = static_cast<float>(t.G) / 255 * a;
  s.tb = static_cast<float>(t.B) / 255 * a;
  s.ta = a;
  return s;
}

// Builds a whole sampler for each call, so it suits one sample at a time rather than a pixel loop.
rgba sampleOp(const scene::Op& op, float u, float v, float du, float dv) { return newSampler(op).at(u, v, du, dv); }

void renderer::image(const scene::Op& op) {
  if (!(op.Rect.W > 0) || !(op.Rect.H > 0) || !drawableImage(op)) return;
  const float opacity = opacityOf(op);
  scene::Float4 radii = scene::FitRadii(op.Rect, op.Radii);
  // The sign of the radii carries the Continuous choice into newShape.
  if (op.Continuous) {
    for (float& v : radii) v = -v;
  }
  const shape sh = newShape(op.Rect, radii);
  // The rectangle's pixel box, cut to the bounds of the band being drawn.
  const std::int64_t left = std::max(floorInt(op.Rect.X), x0), top = std::max(floorInt(op.Rect.Y), y0);
  const std::int64_t right = std::min(ceilInt(op.Rect.X + op.Rect.W), x1);
  const std::int64_t bottom = std::min(ceilInt(op.Rect.Y + op.Rect.H), y1);
  // Source texels per destination pixel; for example Src.W 200 over Rect.W 100 gives fx = 2. A
  // negative source size makes fx negative and mirrors the image, while du and dv keep the
  // footprint positive for the sampler.
  const float fx = op.Src.W / op.Rect.W, fy = op.Src.H / op.Rect.H;
  const float du = std::fabs(fx), dv = std::fabs(fy);
  const imageSampler sampler = newSampler(op);
  for (std::int64_t y = top; y < bottom; y++) {
    const float py = static_cast<float>(y) + 0.5f;
    const span c = clipSolid(y);
    // Inside this span the shape covers the whole pixel row, so coverage() is skipped there.
    const span solid = solidSpan(sh, py - 0.5f, py + 0.5f);
    const float v = op.Src.Y + (py - op.Rect.Y) * fy;
    std::uint8_t* line = row(y);
    for (std::int64_t x = left; x < right; x++) {
      const float px = static_cast<float>(x) + 0.5f;
      // Coverage is opacity times shape coverage, and outside the clip's solid span it is
      // multiplied by the clip's coverage as well.
      float cov = opacity * ((x >= solid.x0 && x < solid.x1) ? 1.0f : coverage(sh, px, py));
      if (x < c.x0 || x >= c.x1) cov *= clipCoverage(x, y);
      // Skips zero and NaN coverage alike.
      if (!(cov > 0)) continue;
      blend(line + x * 4, sampler.at(op.Src.X + (px - op.Rect.X) * fx, v, du, dv), cov);
    }
  }
}

// Fast path for an opaque, plain-coloured mask glyph with no coverage correction. It blends in
// integers, four pixels at a time inside the clip's solid span, and falls back to float blends
// with clip coverage at both ends.
void renderer::maskOpaque(const scene::Glyph& g, const scene::Atlas& atlas, std::int64_t gx, std::int64_t gy,
                          const scene::IRect& bx) {
  const unsigned sr = g.Color.R, sg = g.Color.G, sb = g.Color.B;
  const rgba c{static_cast<float>(sr) / 255, static_cast<float>(sg) / 255, static_cast<float>(sb) / 255, 1};
  // Inside the clip every pixel becomes div255((255 − m)·d + m·s) per byte,
  // s being (B, G, R, 255): m = 255 writes the colour, m = 0 keeps the
  // pixel, and the alpha byte is m + div255((255 − m)·alpha). Four pixels
  // at a time in 16-bit lanes (the largest sum, 65025 + 255 + 128, fits).
#if !defined(__SSE2__)
  using u16x16 = std::uint16_t __attribute__((vector_size(32)));
  using u8x16 = std::uint8_t __attribute__((vector_size(16)));
  using u32x4 = std::uint32_t __attribute__((vector_size(16)));
  // Four copies of (B, G, R, 255) in 16-bit lanes, one per pixel, for the portable vector path.
  u16x16 src;
  for (int i = 0; i < 16; i += 4) {
    src[i] = static_cast<std::uint16_t>(sb);
    src[i + 1] = static_cast<std::uint16_t>(sg);
    src[i + 2] = static_cast<std::uint16_t>(sr);
    src[i + 3] = 255;
  }
#endif
  const std::uint8_t colour[4] = {static_cast<std::uint8_t>(sb), static_cast<std::uint8_t>(sg),
                                  static_cast<std::uint8_t>(sr), 255};
#if defined(__SSE2__)
  // Two pixels of the colour in 16-bit lanes.
  const __m128i src_lo = _mm_setr_epi16(static_cast<short>(sb), static_cast<short>(sg), static_cast<short>(sr), 255,
                                        static_cast<short>(sb), static_cast<short>(sg), static_cast<short>(sr), 255);
#endif
  // Scalar form of the same blend, for the run after the last whole group of four.
  auto one = [&](std::uint8_t* p, unsigned m) {
    const unsigned im = 255 - m;
    p[0] = static_cast<std::uint8_t>(div255(im * p[0] + m * sb));
    p[1] = static_cast<std::uint8_t>(div255(im * p[1] + m * sg));
    p[2] = static_cast<std::uint8_t>(div255(im * p[2] + m * sr));
    p[3] = static_cast<std::uint8_t>(m + div255(im * p[3]));
  };
  for (std::int64_t y = bx.MinY; y < bx.MaxY; y++) {
    const span clip = clipSolid(y);
    // The mask row for screen row y starts at atlas row g.V + (y − gy), column g.U, and pixel x
    // reads mask[x − gx].
    const std::uint8_t* mask = atlas.Pix.data() + (g.V + (y - gy)) * atlas.W + g.U;
    std::uint8_t* line = row(y);
    // The part of the box inside the clip's solid span. The clamps keep in0 ≤ in1 inside the box;
    // for example a box 10..30 with a span 40..50 gives in0 = in1 = 30, so every pixel goes
    // through edge.
    const std::int64_t in0 = std::clamp(clip.x0, bx.MinX, bx.MaxX), in1 = std::clamp(clip.x1, in0, bx.MaxX);
    // Outside the clip's solid span: the clip's coverage times the mask.
    auto edge = [&](std::int64_t from, std::int64_t to) {
      for (std::int64_t x = from; x < to; x++) {
        const unsigned m = mask[x - gx];
        if (m != 0) blend(line + x * 4, c, clipCoverage(x, y) * static_cast<float>(m) / 255);
      }
    };
    edge(bx.MinX, in0);
    std::int64_t x = in0;
    // Four mask bytes read as one word: all zero leaves the pixels unchanged, and all 255 copies
    // the colour in without any arithmetic.
    for (; x + 4 <= in1; x += 4) {
      std::uint32_t ms;
      std::memcpy(&ms, mask + (x - gx), 4);
      if (ms == 0) continue;
      std::uint8_t* p = line + x * 4;
      if (ms == 0xffffffffu) {
        for (int i = 0; i < 4; i++) std::memcpy(p + i * 4, colour, 4);
        continue;
      }
#if defined(__SSE2__)
      // The mask bytes spread to four lanes each by two unpacks.
      const __m128i zero = _mm_setzero_si128();
      const __m128i mb = _mm_cvtsi32_si128(static_cast<int>(ms));
      // The first unpack gives m0 m0 m1 m1 …, and the second doubles that again, so each mask byte
      // sits under all four bytes of its pixel.
      const __m128i m8 = _mm_unpacklo_epi16(_mm_unpacklo_epi8(mb, mb), _mm_unpacklo_epi8(mb, mb));
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i k255 = _mm_set1_epi16(255), k128 = _mm_set1_epi16(128);
      auto half = [&](__m128i dw, __m128i mw, __m128i sw) {
        const __m128i t = _mm_add_epi16(
            _mm_add_epi16(_mm_mullo_epi16(dw, _mm_sub_epi16(k255, mw)), _mm_mullo_epi16(sw, mw)), k128);
        // The same rounding as div255, done in each lane: t already holds the +128, and (t + (t >>
        // 8)) >> 8 finishes it.
        return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
      };
      // lo holds pixels 0 and 1, hi holds pixels 2 and 3. The pack saturates each 16-bit lane back
      // to a byte.
      const __m128i lo = half(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(m8, zero), src_lo);
      const __m128i hi = half(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(m8, zero), src_lo);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(lo, hi));
#else
      const u8x16 m4 = __builtin_bit_cast(u8x16, (u32x4{ms, 0, 0, 0}));
      // Spreads each mask byte to the four channel lanes of its pixel and widens it to 16 bits.
      const u16x16 m =
          __builtin_convertvector(__builtin_shufflevector(m4, m4, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3), u16x16);
      u8x16 d8;
      std::memcpy(&d8, p, 16);
      const u16x16 t = __builtin_convertvector(d8, u16x16) * (255 - m) + src * m + 128;
      const u8x16 out = __builtin_convertvector((t + (t >> 8)) >> 8, u8x16);
      std::memcpy(p, &out, 16);
#endif
    }
    for (; x < in1; x++) {
      const unsigned m = mask[x - gx];
      if (m != 0) one(line + x * 4, m);
    }
    edge(in1, bx.MaxX);
  }
}

// Draws glyphs Start up to End of glyphList, with negative bounds taken as 0 and the end capped at
// the list size. Coloured and subpixel glyphs read the colour atlas and the rest read the mask
// atlas; a glyph whose atlas is missing is skipped.
void renderer::glyphs(const scene::Op& op) {
  const scene::Scene& sc = *s;
  const bool painted = paintedText(op.Paint);
  // The painter is built once for the op, with its opacity and stops, into the renderer's inside
  // member.
  if (painted) newPainter(inside, op, opacityOf(op), stopList);
  const scene::TextParams& tp = sc.Text;
  // A nonzero value in any of the four gamma ratios turns on coverage correction.
  const bool ratios = tp.GammaRatios[0] != 0 || tp.GammaRatios[1] != 0 || tp.GammaRatios[2] != 0 ||
                      tp.GammaRatios[3] != 0;
  const auto first = static_cast<std::size_t>(std::max(op.Start, 0));
  const auto end = std::min(static_cast<std::size_t>(std::max(op.End, 0)), glyphList.size());
  for (std::size_t gi = first; gi < end; gi++) {
    const scene::Glyph& g = glyphList[gi];
    const bool colour_atlas = g.Colored || g.Subpixel;
    const scene::Atlas* atlas = colour_atlas ? sc.ColorAtlas : sc.MaskAtlas;
    if (atlas == nullptr) continue;
    // The glyph origin is rounded to a whole pixel, so atlas texels land one to one on screen
    // pixels.
    const std::int64_t gx = saturateInt(std::round(g.X)), gy = saturateInt(std::round(g.Y));
    // The glyph's texels, kept within the atlas.
    const std::int64_t uw = std::min<std::int64_t>(g.UW, atlas->W - g.U);
    const std::int64_t vh = std::min<std::int64_t>(g.VH, atlas->H - g.V);
    const scene::IRect bx = scene::IRect{gx, gy, gx + uw, gy + vh}.Intersect({x0, y0, x1, y1});
    if (bx.Empty()) continue;
    const float contrast = g.Subpixel ? tp.SubpixelContrast : tp.Contrast;
    const float boost = g.Thin ? 0.5f : 0.0f;
    const bool correct = contrast != 0 || boost != 0 || ratios;
    // The integer fast path applies only to an opaque plain mask glyph with no contrast, thin
    // boost or gamma correction.
    if (!colour_atlas && !painted && !correct && g.Color.A == 255) {
      maskOpaque(g, *atlas, gx, gy, bx);
      continue;
    }
    const rgba own = premul(g.Color, 1);
    const float glyph_alpha = static_cast<float>(g.Color.A) / 255;
    // Bytes per texel in this atlas; rows are atlas->W texels wide.
    const std::int64_t bpp = atlas->BPP;
    for (std::int64_t y = bx.MinY; y < bx.MaxY; y++) {
      const span clip = clipSolid(y);
      const float py = static_cast<float>(y) + 0.5f;
      const std::uint8_t* texels = atlas->Pix.data() + ((g.V + (y - gy)) * atlas->W + g.U) * bpp;
      std::uint8_t* line = row(y);
      for (std::int64_t x = bx.MinX; x < bx.MaxX; x++) {
        const std::uint8_t* t = texels + (x - gx) * bpp;
        // Nothing is drawn where the texel covers nothing: a mask's empty
        // stretches (most of a thin path's box) are passed eight at a time,
        // before any clip coverage is worked out.
        if (!g.Colored && !g.Subpixel) {
          if (bpp == 1) {
            // On a one-byte mask, runs of zero bytes are skipped eight at a time. If the row ends
            // inside such a run, the pixel loop stops.
            while (x + 8 <= bx.MaxX) {
              std::uint64_t word;
              std::memcpy(&word, t, 8);
              if (word != 0) break;
              x += 8;
              t += 8;
            }
            if (x >= bx.MaxX) break;
          }
          if (t[0] == 0) continue;
        } else if (g.Subpixel ? (t[0] == 0 && t[1] == 0 && t[2] == 0) : t[3] == 0) {
          continue;
        }
        // Full coverage inside the clip's solid span; outside it the clip's coverage at that
        // pixel.
        const float k = (x >= clip.x0 && x < clip.x1) ? 1.0f : clipCoverage(x, y);
        if (k == 0) continue;
        std::uint8_t* p = line + x * 4;
        const float px = static_cast<float>(x) + 0.5f;
        if (g.Colored) {
          // All four texel bytes are scaled by the glyph's alpha, so Color.A fades a coloured
          // glyph evenly.
          const rgba c{static_cast<float>(t[0]) / 255 * glyph_alpha, static_cast<float>(t[1]) / 255 * glyph_alpha,
                       static_cast<float>(t[2]) / 255 * glyph_alpha, static_cast<float>(t[3]) / 255 * glyph_alpha};
          blend(p, c, k);
        } else if (g.Subpixel) {
          const rgba c = painted ? inside.at(px, py) : own;
          const auto sc3 = straight(c);
          std::array<float, 3> cov{static_cast<float>(t[0]) / 255, static_cast<float>(t[1]) / 255,
                                   static_cast<float>(t[2]) / 255};
          if (correct) cov = scene::SubpixelCoverage(cov, contrast, boost, sc3, tp.GammaRatios);
          // Each channel's coverage is applied to the matching straight colour channel, and the
          // clip coverage times the paint's alpha scales the whole pixel.
          blendSubpixel(p, sc3[0], sc3[1], sc3[2], cov[0], cov[1], cov[2], k * c.a);
        } else {
          const rgba c = painted ? inside.at(px, py) : own;
          float a = static_cast<float>(t[0]) / 255;
          // The single mask coverage is corrected against the straight colour before it scales the
          // blend.
          if (correct) a = scene::TextCoverage(a, contrast, boost, straight(c), tp.GammaRatios);
          blend(p, c, k * a);
        }
      }
    }
  }
}

}  // namespace velk::raster
