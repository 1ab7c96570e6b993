// Blurred images, backdrops and effect ops. Blurred images and backdrops are
// averaged down by 1, 2, 4 or 8 and blurred by a separable Gaussian; every
// float they hold is a multiple of 1/255 after each pass, as the GPU's 8-bit
// intermediate textures hold them. Beyond its edges a blurred image reads
// transparent pixels (it fades out), a backdrop repeats its edge pixels.
#include <algorithm>
#include <cmath>
#include <thread>

#include "velk/internal/raster/draw.h"

namespace velk::raster {

namespace {

using f4 = detail::f4;

// One more blur thread or backdrop worker per this many units of work.
constexpr std::int64_t kWorkPerThread = 65536;

// storeQuantised passes each float through quantiseFloat, so every stored value is a multiple of
// 1/255 between passes.
inline f4 load(const float* p) { return f4{p[0], p[1], p[2], p[3]}; }
inline void storeQuantised(float* p, f4 v) {
  for (int c = 0; c < 4; c++) p[c] = quantiseFloat(v[c]);
}

// Divides the work by kWorkPerThread, caps the result at the processor count and clamps it to 1 ..
// kMaxWorkers; 200000 units give 3 workers when 3 processors exist, and any work under 65536 gives
// 1.
std::int64_t workers(std::int64_t work) {
  std::int64_t n = work / kWorkPerThread;
  n = std::min<std::int64_t>(n, processors());
  return std::clamp<std::int64_t>(n, 1, kMaxWorkers);
}

// For positive b this is the quotient rounded up, e.g. ceilDiv(10, 4) = 3, so a partly filled last
// square still gets its own pixel.
std::int64_t ceilDiv(std::int64_t a, std::int64_t b) { return (a + b - 1) / b; }

// Weights w₀ … w_R and their total w₀ + 2·(w₁ + … + w_R).
float fillWeights(std::vector<float>& w, std::int64_t radius, float sigma) {
  // Holds one weight per distance 0 .. radius; radius 2 gives three weights and total w₀ + 2·(w₁ +
  // w₂), which normalises a full set of taps.
  w.resize(static_cast<std::size_t>(radius + 1));
  float total = 0;
  for (std::int64_t i = 0; i <= radius; i++) {
    w[static_cast<std::size_t>(i)] = scene::BlurWeight(static_cast<float>(i), sigma);
  }
  total = w[0];
  for (std::int64_t i = 1; i <= radius; i++) total += 2 * w[static_cast<std::size_t>(i)];
  return total;
}

scene::Float4 fittedRadii(const scene::Op& op) {
  scene::Float4 radii = scene::FitRadii(op.Rect, op.Radii);
  // An op with continuous corners passes its fitted radii to the shape negated.
  if (op.Continuous) {
    for (float& v : radii) v = -v;
  }
  return radii;
}

}  // namespace

// ---- blurred images ---------------------------------------------------------

void drawer::blurImages(const scene::Scene& s, const scene::IRect& area, std::span<const scene::IRect> bounds) {
  // The vector is cleared on every call and stays empty when no op qualifies.
  blurred.clear();
  if (area.Empty()) return;
  for (std::size_t i = 0; i < s.Ops.size(); i++) {
    const scene::Op& op = s.Ops[i];
    if (op.Kind != scene::Kind::Image || !(op.Blur > 0) || op.Image == nullptr || op.Image->W == 0 ||
        op.Image->H == 0) {
      continue;
    }
    if (i >= bounds.size() || bounds[i].Empty() || !bounds[i].Overlaps(area)) continue;
    // It is sized on the first qualifying op, so it can be indexed by op number.
    if (blurred.empty()) blurred.resize(s.Ops.size());
    blurred[i] = blurImage(op.Src, op.Blur, *op.Image);
  }
}

std::unique_ptr<blurredImage> blurImage(const scene::Rect& src, float blur, const scene::Image& img) {
  auto out = std::make_unique<blurredImage>();
  out->img = std::make_shared<scene::Image>();
  const scene::IRect area = scene::ImageArea(src, img.W, img.H);
  // The empty area is passed only to obtain Down, Radius and Sigma for this blur amount.
  const scene::Backdrop g = scene::BackdropOf({}, blur, 0, 0);
  const std::int64_t d = g.Down;
  const std::int64_t w = ceilDiv(std::max<std::int64_t>(area.Dx(), 0), d);
  const std::int64_t h = ceilDiv(std::max<std::int64_t>(area.Dy(), 0), d);
  const auto fd = static_cast<float>(d);
  // The source rect is made relative to the area origin and scaled down: src.X = 13, area.MinX = 8
  // and d = 4 give 1.25.
  out->src = {(src.X - static_cast<float>(area.MinX)) / fd, (src.Y - static_cast<float>(area.MinY)) / fd, src.W / fd,
              src.H / fd};
  // An empty or too-short image returns out with an empty image, but with src already set.
  if (w < 1 || h < 1 || img.W <= 0 || img.H <= 0 || img.Pix.size() < static_cast<std::size_t>(img.W * img.H * 4)) {
    return out;
  }
  const auto n = static_cast<std::size_t>(w * h * 4);
  std::vector<float> a(n), tmp;
  // Averaging: squares cut by the area's far edges count what lies beyond
  // as transparent.
  const float inv = 1.0f / static_cast<float>(d * d);
  // A cut square is still divided by d²: with an area 10 wide and d = 4, the third column sums
  // only pixels 8 and 9 and divides by 16.
  for (std::int64_t y = 0; y < h; y++) {
    for (std::int64_t x = 0; x < w; x++) {
      f4 sum = {0, 0, 0, 0};
      for (std::int64_t j = 0; j < d; j++) {
        const std::int64_t sy = area.MinY + d * y + j;
        if (sy >= area.MaxY) break;
        for (std::int64_t i = 0; i < d; i++) {
          const std::int64_t sx = area.MinX + d * x + i;
          if (sx >= area.MaxX) break;
          const std::uint8_t* p = img.Pix.data() + (sy * img.W + sx) * 4;
          sum += f4{static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]),
                    static_cast<float>(p[3])} /
                 255.0f;
        }
      }
      storeQuantised(a.data() + (y * w + x) * 4, sum * inv);
    }
  }
  if (g.Radius > 0) {
    std::vector<float> weights;
    const float total = fillWeights(weights, g.Radius, g.Sigma);
    tmp.resize(n);
    // The first pass runs along rows (step of one pixel, rows w·4 floats apart) into tmp; the
    // second runs along columns back into a, so the result ends up in a.
    blurLines(tmp.data(), a.data(), weights, total, 4, w * 4, w, h);
    blurLines(a.data(), tmp.data(), weights, total, w * 4, 4, h, w);
  }
  out->img->W = w;
  out->img->H = h;
  out->img->Pix.resize(n);
  for (std::size_t i = 0; i < n; i++) out->img->Pix[i] = toByte(a[i]);
  return out;
}

// Blurs one line: start is the line's first float and step the gap between its pixels, both
// counted in floats; each output is the sum of weighted taps divided by total.
void blurLine(float* dst, const float* src, std::span<const float> weights, float total, std::int64_t step,
              std::int64_t start, std::int64_t length) {
  const auto radius = static_cast<std::int64_t>(weights.size()) - 1;
  const float* w = weights.data();
  auto at = [&](std::int64_t i) { return load(src + start + i * step); };
  for (std::int64_t i = 0; i < length; i++) {
    f4 acc = w[0] * at(i);
    // Only pixels at least radius away from both ends skip the bounds checks; with radius 2 and
    // length 5 that is pixel 2 alone.
    if (i >= radius && i + radius < length) {
      for (std::int64_t j = 1; j <= radius; j++) acc += w[j] * (at(i - j) + at(i + j));
    } else {
      // Taps beyond the ends are transparent.
      for (std::int64_t j = 1; j <= radius; j++) {
        f4 pair = {0, 0, 0, 0};
        if (i - j >= 0) pair += at(i - j);
        if (i + j < length) pair += at(i + j);
        acc += w[j] * pair;
      }
    }
    storeQuantised(dst + start + i * step, acc / total);
  }
}

void blurLines(float* dst, const float* src, std::span<const float> weights, float total, std::int64_t step,
               std::int64_t dist, std::int64_t length, std::int64_t lines) {
  // Work is taps × line length × lines, so wide kernels on large images get more threads.
  const std::int64_t taps = 2 * (static_cast<std::int64_t>(weights.size()) - 1) + 1;
  const std::int64_t n = workers(taps * length * lines);
  auto chunk = [=](std::int64_t from, std::int64_t to) {
    for (std::int64_t l = from; l < to; l++) blurLine(dst, src, weights, total, step, l * dist, length);
  };
  if (n == 1) {
    chunk(0, lines);
    return;
  }
  // Short-lived threads of its own: image blurs run before the bands, and
  // the pool's threads are left to the bands of other windows.
  const std::int64_t per = ceilDiv(lines, n);
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(n));
  for (std::int64_t t = 0; t < n; t++) {
    // Each thread takes per lines: 10 lines on 3 threads give [0,4), [4,8) and [8,10), and when
    // lines < n the spare threads get an empty range.
    const std::int64_t from = std::min(t * per, lines), to = std::min(from + per, lines);
    threads.emplace_back(chunk, from, to);
  }
  for (std::thread& t : threads) t.join();
}

// ---- backdrops --------------------------------------------------------------

void backdrop::read(const Image& image, const scene::Backdrop& g) {
  // Averages g.Area of the image into img, then, for a non-zero radius, blurs each row into tmp
  // and each column back into img.Pix.
  img.Backdrop = g;
  const std::int64_t d = std::max<std::int64_t>(g.Down, 1);
  img.W = ceilDiv(std::max<std::int64_t>(g.Area.Dx(), 0), d);
  img.H = ceilDiv(std::max<std::int64_t>(g.Area.Dy(), 0), d);
  const auto n = static_cast<std::size_t>(img.W * img.H * 4);
  // Both buffers are reallocated only when img's capacity is too small, so later backdrops of the
  // same or smaller size reuse them.
  if (img.Pix.capacity() < n) {
    img.Pix = std::vector<float>(n);
    tmp = std::vector<float>(n);
  }
  img.Pix.resize(n);
  tmp.resize(n);
  // dst is the image that average reads from, and it is set only while read runs.
  dst = &image;
  if (n == 0) return;
  run(0, img.H, d * img.W * d);
  if (g.Radius != 0) {
    total = fillWeights(weights, g.Radius, g.Sigma);
    const std::int64_t taps = 2 * g.Radius + 1;
    run(1, img.H, taps * img.W);
    run(2, img.W, taps * img.H);
  }
  dst = nullptr;
}

// pass is stored before the lines run because line, called by the pool's workers, reads it to
// choose the step; each part is one row or one column.
void backdrop::run(int p, std::int64_t count, std::int64_t work) {
  pass = p;
  const std::int64_t n = workers(count * work);
  if (n == 1) {
    for (std::int64_t i = 0; i < count; i++) line(0, static_cast<int>(i));
    return;
  }
  // The work function is bound once, capturing this, and is reused by every later pass.
  if (!lines.work_fn) lines.work_fn = [this](int member, int part) { line(member, part); };
  lines.run(static_cast<int>(n), static_cast<int>(count));
}

// Pass 1 blurs row i of img.Pix into tmp; pass 2 blurs column i of tmp back into img.Pix.
void backdrop::line(int, int i) {
  switch (pass) {
    case 0:
      average(i);
      break;
    case 1:
      blur(tmp.data(), img.Pix.data(), 4, img.W * 4, img.W, i);
      break;
    default:
      blur(img.Pix.data(), tmp.data(), img.W * 4, 4, img.H, i);
      break;
  }
}

// Unlike blurImage, squares cut by the far edges repeat edge pixels, so every square sums d²
// samples.
void backdrop::average(std::int64_t y) {
  const scene::IRect& a = img.Backdrop.Area;
  const std::int64_t d = std::max<std::int64_t>(img.Backdrop.Down, 1);
  const float inv = 1.0f / static_cast<float>(d * d);
  float* out = img.Pix.data() + y * img.W * 4;
  for (std::int64_t x = 0; x < img.W; x++) {
    f4 sum = {0, 0, 0, 0};
    for (std::int64_t j = 0; j < d; j++) {
      // Squares cut by the far edges repeat the last row and column.
      const std::int64_t sy = std::min(a.MinY + d * y + j, a.MaxY - 1);
      const std::uint8_t* line = dst->Pix.data() + sy * dst->Stride;
      for (std::int64_t i = 0; i < d; i++) {
        const std::int64_t sx = std::min(a.MinX + d * x + i, a.MaxX - 1);
        const std::uint8_t* p = line + sx * 4;
        // The image bytes are B, G, R, A, but the floats are stored as R, G, B, A.
        sum += f4{static_cast<float>(p[2]), static_cast<float>(p[1]), static_cast<float>(p[0]),
                  static_cast<float>(p[3])} /
               255.0f;
      }
    }
    storeQuantised(out + x * 4, sum * inv);
  }
}

void backdrop::blur(float* out, const float* in, std::int64_t step, std::int64_t dist, std::int64_t length,
                    std::int64_t i) {
  const auto radius = static_cast<std::int64_t>(weights.size()) - 1;
  const float* w = weights.data();
  const std::int64_t start = i * dist;
  // Clamping the taps to the line repeats the edge pixels, so every tap is in range and no
  // interior branch is needed.
  auto at = [&](std::int64_t k) { return load(in + start + std::clamp<std::int64_t>(k, 0, length - 1) * step); };
  for (std::int64_t k = 0; k < length; k++) {
    f4 acc = w[0] * at(k);
    for (std::int64_t j = 1; j <= radius; j++) acc += w[j] * (at(k - j) + at(k + j));
    storeQuantised(out + start + k * step, acc / total);
  }
}

// ---- effects ----------------------------------------------------------------

void renderer::effect(const scene::Op& op, const scene::EffectPixels* px, const scene::BackdropImage* b) {
  // Paints the effect's colour over the op's rectangle, rounded outward and cut to the renderer's
  // x0..x1 × y0..y1 window, at each pixel centre, weighted by shape coverage, clip coverage and
  // opacity.
  if (px == nullptr || !(op.Rect.W > 0) || !(op.Rect.H > 0)) return;
  const float opacity = opacityOf(op);
  const shape sh = newShape(op.Rect, fittedRadii(op));
  const std::int64_t left = std::max(floorInt(op.Rect.X), x0), top = std::max(floorInt(op.Rect.Y), y0);
  const std::int64_t right = std::min(ceilInt(op.Rect.X + op.Rect.W), x1);
  const std::int64_t bottom = std::min(ceilInt(op.Rect.Y + op.Rect.H), y1);
  for (std::int64_t y = top; y < bottom; y++) {
    const float fy = static_cast<float>(y);
    const span c = clipSolid(y);
    const span solid = solidSpan(sh, fy, fy + 1);
    std::uint8_t* line = row(y);
    for (std::int64_t x = left; x < right; x++) {
      const float cx = static_cast<float>(x) + 0.5f;
      // Pixels in the shape's solid span skip the coverage computation.
      float cov = opacity * ((x >= solid.x0 && x < solid.x1) ? 1.0f : coverage(sh, cx, fy + 0.5f));
      // Only pixels outside the row's solid clip span call clipCoverage.
      if (x < c.x0 || x >= c.x1) cov *= clipCoverage(x, y);
      if (!(cov > 0)) continue;
      const scene::Float4 k = px->Color(cx, fy + 0.5f, b);
      std::uint8_t* p = line + x * 4;
      // A fully covered opaque colour is written directly; k is R, G, B, A, so k[2] goes to the
      // blue byte.
      if (cov >= 1 && k[3] >= 1) {
        p[0] = toByte(k[2]);
        p[1] = toByte(k[1]);
        p[2] = toByte(k[0]);
        p[3] = 255;
      } else {
        blend(p, {k[0], k[1], k[2], k[3]}, cov);
      }
    }
  }
}

// Paints the mask glyphs of effect op.Start with the effect's colour, using each glyph's atlas
// alpha shaped by text contrast and gamma, times opacity and clip.
void renderer::maskedEffect(const scene::Op& op, const scene::EffectPixels* px) {
  const scene::Scene& sc = *s;
  if (px == nullptr || sc.MaskAtlas == nullptr) return;
  if (op.Start < 0 || static_cast<std::size_t>(op.Start) >= sc.Effects.size()) return;
  const scene::EffectOp& eop = sc.Effects[static_cast<std::size_t>(op.Start)];
  const scene::Atlas& atlas = *sc.MaskAtlas;
  const float opacity = opacityOf(op);
  const scene::TextParams& tp = sc.Text;
  // Negative ends of the glyph range are raised to 0 and the end is cut to the glyph count; an
  // inverted range paints nothing.
  const auto first = static_cast<std::size_t>(std::max(eop.Glyphs[0], 0));
  const auto end = std::min(static_cast<std::size_t>(std::max(eop.Glyphs[1], 0)), sc.Glyphs.size());
  auto coverageOf = [&](const scene::Float4& k, float a, float boost) {
    // The colour is unpremultiplied for TextCoverage, and a transparent colour counts as black.
    const std::array<float, 3> c = k[3] > 0 ? std::array<float, 3>{k[0] / k[3], k[1] / k[3], k[2] / k[3]}
                                            : std::array<float, 3>{0, 0, 0};
    return scene::TextCoverage(a, tp.Contrast, boost, c, tp.GammaRatios);
  };
  for (std::size_t gi = first; gi < end; gi++) {
    const scene::Glyph& g = sc.Glyphs[gi];
    if (g.Colored || g.Subpixel) continue;  // only mask glyphs take an effect
    const float boost = g.Thin ? 0.5f : 0.0f;
    const scene::Affine m = op.Transform.Mul(g.Transform);
    const float fgx = std::round(g.X), fgy = std::round(g.Y);
    const std::int64_t gx = saturateInt(fgx), gy = saturateInt(fgy);
    // Without a transform, the glyph's atlas cell is copied at the rounded position, one mask byte
    // per pixel.
    if (!m.Set) {
      // The cell is cut at the atlas edge: U = 90 and UW = 20 in an atlas 100 wide give 10
      // columns.
      const std::int64_t uw = std::min<std::int64_t>(g.UW, atlas.W - g.U);
      const std::int64_t vh = std::min<std::int64_t>(g.VH, atlas.H - g.V);
      const scene::IRect bx = scene::IRect{gx, gy, gx + uw, gy + vh}.Intersect({x0, y0, x1, y1});
      for (std::int64_t y = bx.MinY; y < bx.MaxY; y++) {
        const span c = clipSolid(y);
        // The mask row for y is row V + (y − gy) of the atlas, starting at column U.
        const std::uint8_t* mask = atlas.Pix.data() + (g.V + (y - gy)) * atlas.W + g.U;
        std::uint8_t* line = row(y);
        for (std::int64_t x = bx.MinX; x < bx.MaxX; x++) {
          const std::uint8_t a = mask[x - gx];
          if (a == 0) continue;
          float v = opacity;
          if (x < c.x0 || x >= c.x1) v *= clipCoverage(x, y);
          if (v == 0) continue;
          const scene::Float4 k = px->Color(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, nullptr);
          const float t = coverageOf(k, static_cast<float>(a) / 255, boost);
          blend(line + x * 4, {k[0], k[1], k[2], k[3]}, v * t);
        }
      }
      continue;
    }
    const auto inv = m.Inverse();
    if (!inv) continue;
    const scene::Rect quad{fgx, fgy, static_cast<float>(g.UW), static_cast<float>(g.VH)};
    const shape qs = newShape(quad, {});
    const scene::Rect b = m.Bounds(quad);
    const scene::IRect bx =
        scene::IRect{floorInt(b.X), floorInt(b.Y), ceilInt(b.X + b.W), ceilInt(b.Y + b.H)}.Intersect({x0, y0, x1, y1});
    for (std::int64_t y = bx.MinY; y < bx.MaxY; y++) {
      const float cy = static_cast<float>(y) + 0.5f;
      std::uint8_t* line = row(y);
      for (std::int64_t x = bx.MinX; x < bx.MaxX; x++) {
        const float cx = static_cast<float>(x) + 0.5f;
        // Each pixel centre is mapped back into glyph space; on this path clip coverage is applied
        // to every pixel.
        const float v = opacity * transformedCoverage(qs, m, *inv, cx, cy) * clipCoverage(x, y);
        if (!(v > 0)) continue;
        const scene::Vec p = inv->Point(cx, cy);
        // Samples in atlas coordinates, bounded by the glyph's cell, and uses only channel 0.
        const float a = atlasSample(atlas, p.X + static_cast<float>(g.U) - fgx, p.Y + static_cast<float>(g.V) - fgy,
                                    g.U, g.V, g.UW, g.VH)[0];
        // The colour is read at the glyph-space point, not at the pixel centre.
        const scene::Float4 k = px->Color(p.X, p.Y, nullptr);
        blend(line + x * 4, {k[0], k[1], k[2], k[3]}, v * coverageOf(k, a, boost));
      }
    }
  }
}

}  // namespace velk::raster
