// Runs of overlapping glyphs drawn as one image, their coverage summed.
#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "velk/internal/text/system_state.h"

namespace velk::text {
namespace {

// Largest run box accepted, in pixels. addGlyphs reports a bigger box by its size alone, and
// GlyphRun then returns no image.
constexpr int64_t kRunWidth = 4096;
constexpr int64_t kRunHeight = 2048;

// A whole number of pixels; positions beyond any atlas clamp, and a value
// that is not a number reads as 0.
int64_t whole(double v) {
  // v == v is false only for NaN. The clamp keeps the cast to int64_t in range, and the cast
  // truncates toward zero, so -0.9 becomes 0.
  if (!(v == v)) return 0;
  return static_cast<int64_t>(std::clamp(v, -1e12, 1e12));
}
int64_t whole(float v) { return whole(static_cast<double>(v)); }

bool inColorAtlas(const GlyphImage& g) { return g.Colored || g.Subpixel; }

// An image's rectangle in its atlas lies inside the atlas.
bool inside(const GlyphImage& g, const scene::Atlas& a) {
  // Widened to int64_t so the sums cannot overflow. Only the far edges are compared with the atlas
  // size.
  return int64_t{g.X} + g.W <= a.W && int64_t{g.Y} + g.H <= a.H;
}

}  // namespace

// Each counted image is placed at its floored pen position minus f0 plus its Left. For example,
// with f0 = 10 and xs[1] = 17.6, the second image starts at 7 + Left.
bitmap systemState::addGlyphs(std::span<const GlyphImage> images, std::span<const float> xs, int64_t f0) {
  bitmap b;
  if (images.empty()) return b;
  // The first image decides the kind; images of the other atlas (a colour
  // glyph among masks) have other pixels and are left out.
  b.subpixel = images[0].Subpixel;
  const bool color = b.subpixel;
  // An image counts only if it rendered and lives in the atlas chosen by the first image's flag.
  // In the test, masks {1, 3} with glyph 3 coloured give a run 10 wide.
  auto counts = [&](const GlyphImage& g) { return g.OK && inColorAtlas(g) == color; };
  auto rectOf = [&](size_t i) {
    const GlyphImage& g = images[i];
    const int64_t x = whole(std::floor(static_cast<double>(xs[i]))) - f0 + whole(g.Left);
    const int64_t y = whole(g.Top);
    return scene::IRect{x, y, x + g.W, y + g.H};
  };
  scene::IRect box;
  bool any = false;
  for (size_t i = 0; i < images.size(); i++) {
    if (!counts(images[i])) continue;
    const scene::IRect r = rectOf(i);
    if (r.Empty()) continue;
    box = any ? box.Union(r) : r;
    any = true;
  }
  // No counted image has any area: w and h stay 0, and GlyphRun rejects the result.
  if (!any) return b;
  b.left = static_cast<int>(std::clamp<int64_t>(box.MinX, INT32_MIN, INT32_MAX));
  b.top = static_cast<int>(std::clamp<int64_t>(box.MinY, INT32_MIN, INT32_MAX));
  // A box too large for the atlas is reported by its size alone, before any
  // memory is spent on it.
  b.w = static_cast<int>(std::min<int64_t>(box.Dx(), INT32_MAX));
  b.h = static_cast<int>(std::min<int64_t>(box.Dy(), INT32_MAX));
  // The bitmap is returned with empty pix. GlyphRun's size check then drops it.
  if (box.Dx() > kRunWidth || box.Dy() > kRunHeight) return b;
  const int64_t bpp = color ? 4 : 1;
  const scene::Atlas& a = *atlases[color];
  const int64_t row = box.Dx() * bpp;
  // Sums are kept in 16 bits so that overlaps can pass 255 before the final clamp.
  std::vector<uint16_t> sum(static_cast<size_t>(row * box.Dy()), 0);
  for (size_t i = 0; i < images.size(); i++) {
    const GlyphImage& g = images[i];
    // Images whose atlas rectangle would read past the atlas are skipped here, though they still
    // widened the box.
    if (!counts(g) || !inside(g, a)) continue;
    const scene::IRect r = rectOf(i);
    const int64_t n = int64_t{g.W} * bpp;
    for (int64_t y = 0; y < g.H; y++) {
      const uint8_t* src = a.Pix.data() + ((int64_t{g.Y} + y) * a.W + g.X) * bpp;
      uint16_t* dst = sum.data() + (r.MinY - box.MinY + y) * row + (r.MinX - box.MinX) * bpp;
      // Saturating add on every byte, including the fourth byte of 4-byte pixels.
      for (int64_t k = 0; k < n; k++) dst[k] = static_cast<uint16_t>(std::min(dst[k] + src[k], 65535));
    }
  }
  b.pix.resize(sum.size());
  // Clamped to a byte: two overlapping pixels of ink 150 give 255, two of 100 give 200.
  std::transform(sum.begin(), sum.end(), b.pix.begin(),
                 [](uint16_t v) { return static_cast<uint8_t>(std::min<uint16_t>(v, 255)); });
  return b;
}

bool System::JoinsGlyphs() {
  // Once the engine exists, the cached flag is read without the lock. Otherwise the lock is taken
  // and the engine is asked.
  if (s_->made_engine.load(std::memory_order_acquire)) return s_->joins.load(std::memory_order_relaxed);
  locked lock(*s_);
  return s_->engine().join();
}

// True when both images have ink on some common pixel at these positions. Positions truncate to
// whole pixels, and colour or mixed-kind pairs never share.
bool System::Shares(const GlyphImage& a, float ax, float ay, const GlyphImage& b, float bx, float by) {
  if (!a.OK || !b.OK || a.Colored || b.Colored || a.Subpixel != b.Subpixel) return false;
  const scene::IRect ra{whole(ax), whole(ay), whole(ax) + a.W, whole(ay) + a.H};
  const scene::IRect rb{whole(bx), whole(by), whole(bx) + b.W, whole(by) + b.H};
  // Boxes that only touch at an edge intersect to an empty rectangle, for example width 10 at x =
  // 0 and x = 10.
  const scene::IRect both = ra.Intersect(rb);
  if (both.Empty()) return false;
  locked lock(*s_);
  const scene::Atlas& atlas = a.Subpixel ? ColorAtlas : MaskAtlas;
  if (!inside(a, atlas) || !inside(b, atlas)) return false;
  const int64_t bpp = a.Subpixel ? 4 : 1;
  auto inked = [&](int64_t x, int64_t y) {
    const uint8_t* p = atlas.Pix.data() + (y * atlas.W + x) * bpp;
    // A 4-byte pixel is inked if any of its first three bytes is nonzero; the fourth byte is
    // ignored.
    return bpp == 1 ? p[0] != 0 : (p[0] | p[1] | p[2]) != 0;
  };
  for (int64_t y = both.MinY; y < both.MaxY; y++) {
    for (int64_t x = both.MinX; x < both.MaxX; x++) {
      // Maps the shared pixel back into each image's own atlas rectangle.
      if (inked(a.X + x - ra.MinX, a.Y + y - ra.MinY) && inked(b.X + x - rb.MinX, b.Y + y - rb.MinY)) return true;
    }
  }
  return false;
}

GlyphImage System::GlyphRun(const FontRef& font, std::span<const uint32_t> ids, std::span<const float> xs,
                            float scale, Shade shade, bool subpixel) {
  // Empty ids, mismatched spans or no font give an invalid image, and the cache is left untouched.
  if (ids.empty() || xs.size() != ids.size() || !font) return {};
  // Each image is fetched through the public Glyph, which locks by itself.
  std::vector<GlyphImage> images(ids.size());
  for (size_t i = 0; i < ids.size(); i++) images[i] = Glyph(font, ids[i], scale, xs[i], shade, subpixel);

  systemState& s = *s_;
  locked lock(s);
  // Shade and subpixel are normalized first, so requests that give the same pixels share a key;
  // any shade of an unshaded font is one example.
  shade = normalShade(*font, shade);
  subpixel = subpixel && s.subpixel;
  runKey key{font, {}};
  // The key holds the scale, shade and "s" for subpixel, then " id@dx+bin" for each glyph, with dx
  // relative to the first glyph, e.g. "2560 36@0+0 37@8+0". Whole-pixel moves leave dx unchanged
  // and hit the same entry.
  fmt::format_to(std::back_inserter(key.key), "{}{}{}", quantScale(scale), shade, subpixel ? "s" : "");
  const int64_t f0 = whole(std::floor(static_cast<double>(xs[0])));
  for (size_t i = 0; i < ids.size(); i++) {
    const binned b = s.place(font, scale, xs[i], subpixel);
    const int64_t dx = whole(std::floor(static_cast<double>(xs[i]))) - f0 + static_cast<int64_t>(b.shift);
    fmt::format_to(std::back_inserter(key.key), " {}@{}+{}", ids[i], dx, b.bin);
  }
  if (auto it = s.runs.find(key); it != s.runs.end()) {
    it->second.used = s.frame;
    return it->second.image;
  }
  const bitmap b = s.addGlyphs(images, xs, f0);
  // Also rejects the oversize box that addGlyphs reported by size alone, and runs with no counted
  // pixels.
  if (b.w < 1 || b.w > kRunWidth || b.h < 1 || b.h > kRunHeight) return {};
  const auto at = s.alloc(b.subpixel, b.w, b.h);
  // No room in the atlas: an invalid image is returned and nothing is cached.
  if (!at) return {};
  (b.subpixel ? ColorAtlas : MaskAtlas).Put(at->X, at->Y, b.w, b.h, b.pix, int64_t{b.w} * (b.subpixel ? 4 : 1));
  const GlyphImage img{.OK = true,
                       .Subpixel = b.subpixel,
                       .Thin = font->thin,
                       .X = static_cast<uint16_t>(at->X),
                       .Y = static_cast<uint16_t>(at->Y),
                       .W = static_cast<uint16_t>(b.w),
                       .H = static_cast<uint16_t>(b.h),
                       .Left = static_cast<float>(b.left),
                       .Top = static_cast<float>(b.top)};
  // The entry's frame records when it was made or last used.
  s.runs.insert_or_assign(std::move(key), atlasEntry{img, s.frame});
  return img;
}

}  // namespace velk::text
