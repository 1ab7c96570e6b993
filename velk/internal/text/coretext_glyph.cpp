// The Core Text engine's drawing side: glyph bitmaps, outlines and the ink
// they leave in a band, underline and strikethrough strokes.
#include <cmath>

#include "base/strings.h"
#include "velk/internal/text/coretext_engine.h"
#include "velk/internal/text/decoration_metrics.h"

namespace velk::text {

namespace {

constexpr uint32_t kAlphaOnly = 7, kPremultipliedLastBigEndian = 0x4001;

double shadeGray(Shade shade) {
  double v = shade / 4.0;
  return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

// One point of a Bézier curve by repeated linear interpolation.
cgPoint bezier(std::span<const cgPoint> ctrl, double t) {
  cgPoint p[4];
  // At most four control points are used; with three, the same loop evaluates a quadratic. For
  // example (0,0),(1,2),(2,0) at t = 0.5 gives (0.5,1),(1.5,1) and then (1,1).
  size_t n = std::min<size_t>(ctrl.size(), 4);
  std::copy_n(ctrl.begin(), n, p);
  for (size_t k = n; k > 1; k--)
    for (size_t i = 0; i + 1 < k; i++) p[i] = {p[i].x + (p[i + 1].x - p[i].x) * t, p[i].y + (p[i + 1].y - p[i].y) * t};
  return p[0];
}

// Collects a path as straight segments through CGPathApply. cur is the pen and start is the first
// point of the current subpath; each drawing element appends a segment from cur and moves cur.
struct outliner {
  std::vector<segment> segs;
  cgPoint cur, start;

  // Element kinds follow Core Graphics' path element types. 0 moves without a segment and 1 is a
  // line. 2 and 3 are quadratic and cubic curves that start at the current pen and become 16
  // chords at equal steps of t. 4 closes back to the subpath start, and unknown kinds are ignored.
  static void apply(void* info, const cgPathElement* e) {
    auto& o = *static_cast<outliner*>(info);
    switch (e->kind) {
      case 0:
        o.cur = o.start = e->points[0];
        break;
      case 1:
        o.to(e->points[0]);
        break;
      case 2:
      case 3: {
        cgPoint ctrl[4] = {o.cur, e->points[0], e->points[1], e->kind == 3 ? e->points[2] : cgPoint{}};
        std::span<const cgPoint> c(ctrl, e->kind == 2 ? 3 : 4);
        for (int i = 1; i <= 16; i++) o.to(bezier(c, i / 16.0));
        break;
      }
      case 4:
        o.to(o.start);
        break;
      default:
        break;
    }
  }
  void to(cgPoint p) {
    segs.push_back({cur.x, cur.y, p.x, p.y});
    cur = p;
  }
};

// The glyph's outline flattened into straight pieces, y up.
std::vector<segment> glyphOutline(const ctBinding& b, cfRef font, uint16_t glyph) {
  outliner o;
  // A glyph without an outline gives no path and therefore no segments. The path is released only
  // after CGPathApply has walked it.
  cfRef path = b.CTFontCreatePathForGlyph(font, glyph, nullptr);
  if (path == nullptr) return {};
  b.CGPathApply(path, &o, &outliner::apply);
  b.CGPathRelease(path);
  return std::move(o.segs);
}

}  // namespace

// Renders one glyph into a padded bitmap whose left and top are whole pixels relative to the
// baseline and to the origin the pen offset x is measured from. The glyph's bounds are scaled,
// shifted by x, snapped outward and widened by a margin p on every side: 2 when smoothing, 1
// otherwise. In the test, Times at 10 from x = 0.5 spans 6 × 11 pixels, so it gives 8 × 13
// unsmoothed or 10 × 15 smoothed.
bitmap coreText::glyph(const Font& font, uint32_t id, float scale, float x, Shade shade, bool) {
  cfRef n = font.native.get();
  if (n == nullptr) return {};
  auto gid = static_cast<uint16_t>(id);
  cgRect r;
  b_.CTFontGetBoundingRectsForGlyphs(n, 0, &gid, &r, 1);
  // Empty or NaN bounds, as a space has, give an empty bitmap instead of a zero-sized context.
  if (!(r.w > 0) || !(r.h > 0)) return {};
  // Shade 4 always smooths and shade 5 never does; every other shade follows the font's shaded
  // flag.
  bool smooth = (font.shaded && shade != 5) || shade == 4;
  int p = smooth ? 2 : 1;
  auto s = static_cast<double>(scale), ox = static_cast<double>(x);
  double xl = std::floor(r.x * s + ox), xr = std::ceil((r.x + r.w) * s + ox);
  // Core Text's bounds are y up, so the rows are the negated box edges: yt and yb are y-down pixel
  // rows relative to the baseline.
  double yt = std::floor(-(r.y + r.h) * s), yb = std::ceil(-r.y * s);
  bitmap bm;
  bm.left = static_cast<int>(xl) - p;
  bm.top = static_cast<int>(yt) - p;
  bm.w = static_cast<int>(xr - xl) + 2 * p;
  bm.h = static_cast<int>(yb - yt) + 2 * p;
  if (bm.w > 2048 || bm.h > 2048) return {};
  bool color = isColor(n);
  auto w = static_cast<size_t>(bm.w), h = static_cast<size_t>(bm.h);
  // The buffer is sized before the context is made because the context draws straight into it. The
  // context is released before returning, and the pixels stay in bm.
  bm.pix.assign(w * h * (color ? 4 : 1), 0);
  cfRef ctx = color ? b_.CGBitmapContextCreate(bm.pix.data(), w, h, 8, w * 4, srgb_, kPremultipliedLastBigEndian)
                    : b_.CGBitmapContextCreate(bm.pix.data(), w, h, 8, w, nullptr, kAlphaOnly);
  if (ctx == nullptr) return {};
  b_.CGContextSetShouldAntialias(ctx, true);
  b_.CGContextSetShouldSmoothFonts(ctx, smooth);
  b_.CGContextSetAllowsFontSubpixelPositioning(ctx, true);
  b_.CGContextSetShouldSubpixelPositionFonts(ctx, true);
  // Subpixel positioning is on and quantization off, so the fractional pen x lands exactly instead
  // of on a quantized step.
  b_.CGContextSetAllowsFontSubpixelQuantization(ctx, false);
  b_.CGContextSetShouldSubpixelQuantizeFonts(ctx, false);
  // Shade 4 fills white, smoothed shades use the gray from shadeGray, and unsmoothed glyphs fill
  // black.
  double g = shade == 4 ? 1.0 : smooth ? shadeGray(shade) : 0.0;
  b_.CGContextSetRGBFillColor(ctx, g, g, g, 1);
  b_.CGContextScaleCTM(ctx, s, s);
  // The origin is in unscaled units because of the scale above. x is the pen's offset from the
  // bitmap's left edge, and y is yb + p, the baseline's height above the bottom row. With left =
  // -1, x = 0.5 and yb = 3, the glyph is drawn at (1.5, 4).
  cgPoint at{(ox - bm.left) / s, (yb + p) / s};
  b_.CTFontDrawGlyphs(n, &gid, &at, 1, ctx);
  b_.CGContextRelease(ctx);
  bm.color = color;
  return bm;
}

std::pair<float, float> coreText::underline(cfRef font) {
  // Passes the font's underline position and thickness, with its ascent and descent, to
  // underlineMetrics. The result is the stroke's centre below the baseline and its thickness.
  double P = b_.CTFontGetUnderlinePosition(font), T = b_.CTFontGetUnderlineThickness(font);
  double A = b_.CTFontGetAscent(font), D = b_.CTFontGetDescent(font);
  return underlineMetrics(P, T, A, D);
}

std::pair<float, float> coreText::strikethrough(cfRef font) {
  // The strikethrough starts half an x-height above the baseline with the underline's thickness. A
  // font reporting no positive x-height falls back to its OS/2 table.
  double h = b_.CTFontGetXHeight(font) / 2, T = b_.CTFontGetUnderlineThickness(font);
  if (!(h > 0)) {
    if (cfRef table = b_.CTFontCopyTable(font, 0x4F532F32, 0)) {  // 'OS/2'
      cfIndex len = b_.CFDataGetLength(table);
      // The signed big-endian 16-bit fields at offsets 26 and 28, yStrikeoutSize and
      // yStrikeoutPosition, need 30 bytes; a shorter table keeps the x-height values. Font units
      // scale by size / unitsPerEm, with 0 units read as 1, and the centre is the position less
      // half the size.
      if (len >= 30) {
        const uint8_t* p = b_.CFDataGetBytePtr(table);
        auto be16 = [&](size_t at) { return static_cast<int16_t>(static_cast<uint16_t>(p[at] << 8 | p[at + 1])); };
        double size = be16(26), pos = be16(28);
        unsigned upem = b_.CTFontGetUnitsPerEm(font);
        double k = b_.CTFontGetSize(font) / (upem == 0 ? 1 : upem);
        h = (pos - size / 2) * k;
        T = size * k;
      }
      b_.CFRelease(table);
    }
  }
  return strikeMetrics(h, T);
}

// Finds the horizontal ink extent of a glyph's outline inside the y-up band lo..hi, memoized per
// font, glyph and band. No ink is stored as the reversed pair {1, 0}, so misses are cached too and
// ok means a <= b. The whole cache is dropped once it holds 4096 entries.
std::tuple<float, float, bool> coreText::inkInBand(cfRef font, uint32_t glyph, float lo, float hi) {
  ctBandKey k{font, glyph, lo, hi};
  if (auto it = bands_.find(k); it != bands_.end()) {
    auto [a, b] = it->second;
    return {a, b, a <= b};
  }
  if (bands_.size() >= 4096) bands_.clear();
  auto segs = glyphOutline(b_, font, static_cast<uint16_t>(glyph));
  extent e = bandX(segs, static_cast<double>(lo), static_cast<double>(hi));
  std::pair<float, float> v{1.0f, 0.0f};
  if (e.ok) v = {static_cast<float>(e.xmin), static_cast<float>(e.xmax)};
  bands_.emplace(k, v);
  return {v.first, v.second, v.first <= v.second};
}

// Builds the strokes for one decoration over glyphs i..j of a line. Spaces are trimmed only at the
// line's own ends, so "  ab " over 0..5 becomes 2..4. The stroke starts at the leftmost glyph X,
// and its length is the summed advances rounded up, with overshoots under 0.0001 ignored.
std::vector<Stroke> coreText::decorate(const decoRange& r) {
  if (r.l == nullptr || r.line == nullptr) return {};
  const auto& glyphs = r.line->Glyphs;
  const auto& runes = r.l->Runes;
  auto runeOf = [&](const Glyph& g) -> char32_t {
    return g.Cluster >= 0 && static_cast<size_t>(g.Cluster) < runes.size() ? runes[static_cast<size_t>(g.Cluster)] : 0;
  };
  int n = static_cast<int>(glyphs.size());
  int i0 = std::clamp(r.i, 0, n), j0 = std::clamp(r.j, 0, n);
  int i = i0, j = j0;
  if (i == 0)
    while (i < j && base::IsSpace(runeOf(glyphs[static_cast<size_t>(i)]))) i++;
  if (j == n)
    while (j > i && base::IsSpace(runeOf(glyphs[static_cast<size_t>(j - 1)]))) j--;
  if (j <= i) return {};

  float minX = glyphs[static_cast<size_t>(i)].X, sum = 0;
  for (int g = i; g < j; g++) {
    minX = std::min(minX, glyphs[static_cast<size_t>(g)].X);
    sum += glyphs[static_cast<size_t>(g)].Advance;
  }
  float lo = minX, hi = static_cast<float>(static_cast<double>(minX) + std::ceil(static_cast<double>(sum) - 0.0001));
  // The baseline in device pixels rounds up, allowing 0.001 of float noise. stroke maps a y-down
  // centre c and thickness t onto it, so baseline 10, centre 1.5 and thickness 1 give rows 11 to
  // 12.
  double B = std::ceil(static_cast<double>((r.line->Baseline + r.y) * r.scale) - 0.001);
  auto stroke = [&](float a, float b, double c, double t) {
    double s = static_cast<double>(r.scale);
    return Stroke{(r.x + a) * r.scale, (r.x + b) * r.scale, static_cast<float>(B + (c - t / 2) * s),
                  static_cast<float>(B + (c + t / 2) * s)};
  };

  if (r.d == DecorationStrikethrough) {
    if (!r.font || !r.font->native) return {};
    auto [h, t] = strikethrough(r.font->native.get());
    return {stroke(lo, hi, -static_cast<double>(h), static_cast<double>(t))};
  }
  float o = 0, t = 0;
  const void* last = nullptr;
  // Underline metrics take the largest offset and thickness over every font in the untrimmed
  // range; last only skips repeats of the same font.
  for (int g = i0; g < j0; g++) {
    const Glyph& gl = glyphs[static_cast<size_t>(g)];
    const void* f = gl.Font ? gl.Font->native.get() : nullptr;
    if (f == nullptr || f == last) continue;
    last = f;
    auto [fo, ft] = underline(f);
    o = std::max(o, fo);
    t = std::max(t, ft);
  }
  // Any decoration other than underline and strikethrough gets one uncut stroke.
  if (r.d != DecorationUnderline) return {stroke(lo, hi, static_cast<double>(o), static_cast<double>(t))};
  std::vector<interval> gaps;
  for (int g = i; g < j; g++) {
    const Glyph& gl = glyphs[static_cast<size_t>(g)];
    // Only glyphs whose rune passes skipsInk are probed. The band is the stroke flipped to y up,
    // and any ink found becomes a gap in line x, widened by t on each side.
    if (!gl.Font || !gl.Font->native || !skipsInk(runeOf(gl))) continue;
    auto [a, b, ok] = inkInBand(gl.Font->native.get(), gl.ID, -(o + t / 2), -(o - t / 2));
    if (ok) gaps.emplace_back(gl.X + a - t, gl.X + b + t);
  }
  std::vector<Stroke> out;
  for (auto [a, b] : cut(gaps, lo, hi, 0.75f * t))
    out.push_back(stroke(a, b, static_cast<double>(o), static_cast<double>(t)));
  return out;
}

}  // namespace velk::text
