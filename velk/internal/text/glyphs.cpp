// Glyph images and coverage masks in the two atlases, and making room in
// them when they run full.
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/error.h"
#include "velk/internal/scene/scene.h"
#include "velk/internal/text/system_state.h"

namespace velk::text {
namespace {

constexpr int64_t kGlyphSide = 2048;  // larger glyph bitmaps are drawn as no image

// Colour and subpixel images take four bytes a pixel in the colour atlas; every other image goes
// in the one-byte mask atlas.
bool inColorAtlas(const GlyphImage& g) { return g.Colored || g.Subpixel; }

// Counts one pixel of padding on the right and bottom: a 5 × 7 image needs 6 × 8 = 48.
int64_t padded(int64_t w, int64_t h) { return (w + 1) * (h + 1); }

}  // namespace

// Shade 4 survives only on a thickening font. An unshaded font maps every other shade to 0, so
// they all share one cached image. A shaded font keeps 0–3 and 5 and turns anything else into 3.
Shade normalShade(const Font& f, Shade shade) noexcept {
  if (shade == 4 && f.thickens) return 4;
  if (!f.shaded) return 0;
  return shade == 5 || shade <= 3 ? shade : Shade{3};
}

// Quantises to steps of 1/256, rounded to nearest: 1.0 gives 256, 1.5 gives 384. Values that are
// negative or NaN give 0, and huge ones clamp.
uint32_t quantScale(float scale) noexcept {
  const float q = scale * 256 + 0.5f;
  if (!(q >= 0)) return 0;  // negative, or not a number
  if (q >= 4294967295.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(q);
}

binned systemState::place(const FontRef& font, float scale, float x, bool sub) {
  const placeProbe probe{font.get(), quantScale(scale), sub};
  const auto* e = lastPlace;
  // A one-entry shortcut: a run of calls with the same font, scale and subpixel flag skips the map
  // lookup.
  if (!e || e->first.font.get() != probe.font || e->first.scale != probe.scale || e->first.subpixel != sub) {
    auto it = places.find(probe);
    if (it == places.end()) {
      auto [n, round] = engine().positions(*font, scale, sub);
      // An engine that answers no bins gets one, so the division by b.n in glyph never divides by
      // zero.
      it = places.emplace(placeKey{font, probe.scale, sub}, placement{std::max(n, 1), round}).first;
    }
    e = lastPlace = &*it;
  }
  const placement p = e->second;
  const double dx = static_cast<double>(x);
  // Only the pen's fraction picks a bin, and a non-finite pen counts as zero.
  const double f = std::isfinite(dx) ? dx - std::floor(dx) : 0;
  binned b{0, p.n, 0};
  if (p.round) {
    // With 3 bins, x = 10.9 gives floor(2.7 + 0.5) = 3, which wraps to bin 0 with a one-pixel
    // shift. x = 10.5 gives bin 2.
    b.bin = static_cast<int>(std::floor(f * p.n + 0.5));
    if (b.bin >= p.n) {
      b.bin = 0;
      b.shift = 1;
    }
  } else {
    // Truncation clamps to n - 1: with 3 bins, 10.99 gives bin 2, never 3.
    b.bin = std::min(static_cast<int>(f * p.n), p.n - 1);
  }
  return b;
}

// Totals the padded area and largest padded size that found no room, so makeRoom can grow enough.
// failed lets glyph tell a no-room failure from a glyph without an image.
void systemState::markFull(int atlas, int64_t w, int64_t h) {
  const auto a = static_cast<size_t>(atlas);
  full[a] = true;
  want[a] += padded(w, h);
  wantSize[a].X = std::max(wantSize[a].X, w + 1);
  wantSize[a].Y = std::max(wantSize[a].Y, h + 1);
  failed++;
}

std::optional<scene::IPoint> systemState::alloc(bool color, int64_t w, int64_t h) {
  scene::Atlas& a = *atlases[color];
  // An atlas nothing was written to yet grows to its first image at once.
  if (a.Version() == 0) {
    // Grows until the image plus its padding fits, or the atlas refuses to grow: a 20 × 10 colour
    // glyph takes the 1 × 1 atlas to 32 × 32.
    while ((a.W < w + 1 || a.H < h + 1) && a.Grow()) {
    }
  }
  auto at = a.Alloc(w, h);
  if (!at) markFull(color, w, h);
  return at;
}

GlyphImage systemState::rasterize(const Font& font, uint32_t id, float scale, float x, Shade shade, bool sub) {
  const bitmap b = engine().glyph(font, id, scale, x, shade, sub);
  // Empty or oversized bitmaps become an image with OK false. This is not a failure, so glyph
  // caches it.
  if (b.w <= 0 || b.h <= 0 || b.w > kGlyphSide || b.h > kGlyphSide) return {};
  const bool color = b.color || b.subpixel;
  const auto at = alloc(color, b.w, b.h);
  if (!at) return {};
  // Row stride in bytes: four a pixel in the colour atlas, one in the mask atlas.
  const int64_t row = int64_t{b.w} * (color ? 4 : 1);
  atlases[color]->Put(at->X, at->Y, b.w, b.h, b.pix, row);
  return {.OK = true,
          .Colored = b.color,
          .Subpixel = b.subpixel,
          .Thin = font.thin && !b.color,
          .X = static_cast<uint16_t>(at->X),
          .Y = static_cast<uint16_t>(at->Y),
          .W = static_cast<uint16_t>(b.w),
          .H = static_cast<uint16_t>(b.h),
          .Left = static_cast<float>(b.left),
          .Top = static_cast<float>(b.top)};
}

GlyphImage systemState::glyph(const FontRef& font, uint32_t id, float scale, float x, Shade shade, bool sub) {
  if (!font) return {};
  shade = normalShade(*font, shade);
  // Subpixel coverage is used only once TextParams has turned it on.
  sub = sub && subpixel;
  const binned b = place(font, scale, x, sub);
  // The key holds the bin rather than the pen, so pens in the same bin share one image.
  const glyphProbe probe{font.get(), id, quantScale(scale), static_cast<uint32_t>(b.bin), shade, sub};
  GlyphImage img;
  if (auto it = glyphs.find(probe); it != glyphs.end()) {
    it->second.used = frame;
    img = it->second.image;
  } else {
    // A glyph that found no room is not cached, so that it is drawn again
    // after MakeRoom; one the engine has no image for is cached as such.
    const int64_t before = failed;
    // The engine draws at the bin's offset: bin 2 of 3 draws at 2/3.
    img = rasterize(*font, id, scale, static_cast<float>(b.bin) / static_cast<float>(b.n), shade, sub);
    if (failed == before) {
      glyphs.emplace(glyphKey{font, id, probe.scale, probe.subX, shade, sub}, atlasEntry{img, frame});
    }
  }
  // Applied to the returned copy only, so the cached entry keeps the unshifted Left.
  img.Left += b.shift;
  return img;
}

// Rebuilds one atlas. need starts at what failed and gains every image kept. Images not used this
// frame are dropped, and the survivors are repacked at new positions.
void systemState::makeRoom(bool color, int64_t need, scene::IPoint size, bool grow) {
  scene::Atlas& a = *atlases[color];
  std::vector<scene::IRect> rects;
  std::vector<GlyphImage*> kept;
  auto keep = [&](GlyphImage& g) {
    rects.push_back({g.X, g.Y, int64_t{g.X} + g.W, int64_t{g.Y} + g.H});
    kept.push_back(&g);
    need += padded(g.W, g.H);
  };
  if (!color) {
    // Transient masks are cleared, but their area still counts toward need, so the grown atlas has
    // room to draw them again.
    for (const auto& [key, g] : transient) need += padded(g.W, g.H);
    transient.clear();
    a.ResetTransient();
    std::erase_if(masks, [&](const auto& kv) { return kv.second.used != frame; });
    for (auto& [key, e] : masks) keep(e.image);
  }
  auto sweep = [&](auto& table) {
    for (auto it = table.begin(); it != table.end();) {
      GlyphImage& g = it->second.image;
      // Images with OK false hold no atlas space, and images in the other atlas are left alone.
      if (!g.OK || inColorAtlas(g) != color) {
        ++it;
      } else if (it->second.used != frame) {
        it = table.erase(it);
      } else {
        keep(g);
        ++it;
      }
    }
  };
  sweep(glyphs);
  sweep(runs);
  // A second or later MakeRoom in one frame always grows the atlas, because the earlier room was
  // not enough.
  if (grow) a.Grow();
  // Example: three kept 100 × 100 glyphs and one that failed need 4 × 101 × 101 = 40804. Twice
  // that exceeds 256 × 256, so the atlas grows to 512.
  while ((a.W * a.H < 2 * need || a.W < size.X || a.H < size.Y) && a.Grow()) {
  }
  // New positions come back in the order of rects, matching kept entry by entry.
  if (auto at = a.Repack(rects)) {
    for (size_t i = 0; i < kept.size(); i++) {
      kept[i]->X = static_cast<uint16_t>((*at)[i].X);
      kept[i]->Y = static_cast<uint16_t>((*at)[i].Y);
    }
    return;
  }
  // The images that must stay do not fit even so: start the atlas afresh;
  // the repaint draws what the frame needs again.
  a.Reset();
  auto drop = [&](auto& table) {
    std::erase_if(table, [&](const auto& kv) { return kv.second.image.OK && inColorAtlas(kv.second.image) == color; });
  };
  drop(glyphs);
  drop(runs);
  if (!color) masks.clear();
}

void System::BeginFrame() {
  systemState& s = *s_;
  locked lock(s);
  MaskAtlas.ResetTransient();
  s.transient.clear();
  s.full = {};
  s.want = {};
  s.wantSize = {};
  // Resets the count that forces growth on a repeated MakeRoom within a frame.
  s.rooms = 0;
}

bool System::Full() {
  locked lock(*s_);
  // True once either atlas had an image fail for lack of room since the last BeginFrame or
  // MakeRoom.
  return s_->full[0] || s_->full[1];
}

void System::MakeRoom() {
  systemState& s = *s_;
  locked lock(s);
  s.rooms++;
  for (int c = 0; c < 2; c++) {
    const auto i = static_cast<size_t>(c);
    // Index 0 is the mask atlas and 1 the colour atlas.
    if (s.full[i]) s.makeRoom(c == 1, s.want[i], s.wantSize[i], s.rooms > 1);
  }
  s.full = {};
  s.want = {};
  s.wantSize = {};
}

GlyphImage System::Glyph(const FontRef& font, uint32_t id, float scale, float x, Shade shade, bool subpixel) {
  if (!font) return {};
  locked lock(*s_);
  return s_->glyph(font, id, scale, x, shade, subpixel);
}

void System::Glyphs(std::span<const GlyphAsk> asks, float scale, bool subpixel, std::span<GlyphImage> out) {
  if (out.size() < asks.size()) {
    base::Misusef("velk: text System.Glyphs was given {} images for {} asks; give one for each", out.size(),
                  asks.size());
  }
  locked lock(*s_);
  // One lock is held for the whole batch. An ask whose FontRef is empty gets an image with OK
  // false.
  for (std::size_t i = 0; i < asks.size(); ++i) {
    const GlyphAsk& a = asks[i];
    out[i] = *a.font ? s_->glyph(*a.font, a.id, scale, a.x, a.shade, subpixel) : GlyphImage{};
  }
}

GlyphImage System::Mask(uint64_t key, FunctionRef<MaskBitmap()> draw) {
  systemState& s = *s_;
  locked lock(s);
  if (auto it = s.masks.find(key); it != s.masks.end()) {
    it->second.used = s.frame;
    return it->second.image;
  }
  // Lookup order is permanent masks, then this frame's transient ones, and only then draw.
  if (auto it = s.transient.find(key); it != s.transient.end()) return it->second;
  const auto seen = s.recent.find(key);
  // A key first drawn in an earlier frame and still listed in recent counts as recurring, and
  // moves to a permanent place.
  const bool recurs = seen != s.recent.end() && seen->second != s.frame;
  const MaskBitmap m = draw();
  // An empty mask is not cached, so draw runs again on every ask.
  if (m.W <= 0 || m.H <= 0) return {};
  // The product is taken in 64 bits so that large W × H cannot overflow.
  if (static_cast<uint64_t>(m.Pix.size()) < static_cast<uint64_t>(m.W) * static_cast<uint64_t>(m.H)) {
    base::Misusef("velk: the draw function of text System.Mask returned {} pixels for a {}×{} mask; return "
                  "one coverage byte a pixel, rows of W bytes",
                  m.Pix.size(), m.W, m.H);
  }
  const auto at = recurs ? MaskAtlas.Alloc(m.W, m.H) : MaskAtlas.AllocTransient(m.W, m.H);
  if (!at) {
    s.markFull(0, m.W, m.H);
    return {};
  }
  MaskAtlas.Put(at->X, at->Y, m.W, m.H, m.Pix, m.W);
  const GlyphImage img{.OK = true,
                       .X = static_cast<uint16_t>(at->X),
                       .Y = static_cast<uint16_t>(at->Y),
                       .W = static_cast<uint16_t>(m.W),
                       .H = static_cast<uint16_t>(m.H)};
  if (recurs) {
    s.recent.erase(seen);
    s.masks.insert_or_assign(key, atlasEntry{img, s.frame});
  } else {
    s.transient.insert_or_assign(key, img);
    s.recent.insert_or_assign(key, s.frame);
  }
  return img;
}

float System::Baseline(float y) {
  // Once the engine exists, this path calls it without taking the lock.
  if (text::engine* e = s_->made_engine.load(std::memory_order_acquire)) return e->baseline(y);
  locked lock(*s_);
  return s_->engine().baseline(y);
}

scene::TextParams System::TextParams() {
  systemState& s = *s_;
  locked lock(s);
  auto [params, subpixel] = s.engine().textParams();
  // Stores the engine's subpixel answer, which glyph reads to decide whether subpixel coverage may
  // be used.
  s.subpixel = subpixel;
  return params;
}

}  // namespace velk::text
