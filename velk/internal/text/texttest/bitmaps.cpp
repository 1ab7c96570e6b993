/*
 * A test engine that draws glyph bitmaps from configured art and logs every glyph and positions
 * call. Fonts are cached per size. Shaping puts every rune on a single line as one run of
 * half-size advances.
 */
#include "velk/internal/text/texttest/bitmaps.h"

#include <cmath>

#include "velk/internal/scene/scene.h"

namespace velk::text::texttest {

float Bitmaps::baseline(float y) { return std::round(y); }

FontRef Bitmaps::font(const Style& style) {
  // A size of zero or below falls back to 14.
  const float size = style.Size > 0 ? style.Size : 14;
  // The font is made on first use of a size and then shared. The option flags are read only at
  // that time, so later option changes do not reach cached fonts.
  FontRef& f = fonts_[size];
  if (!f) {
    f = std::make_shared<Font>(Font{.Size = size,
                                    .Ascent = 0.8f * size,
                                    .Descent = 0.2f * size,
                                    .shaded = o_.Shaded,
                                    .thin = o_.Thin,
                                    .thickens = o_.Thickens});
  }
  return f;
}

bitmap Bitmaps::glyph(const Font&, uint32_t id, float scale, float x, Shade shade, bool subpixel) {
  // The call is logged before the art is looked up, so calls that get empty bitmaps are counted
  // too.
  Glyphs.push_back({id, scale, x, shade, subpixel});
  auto it = o_.Art.find(id);
  const GlyphArt& art = it == o_.Art.end() ? o_.Default : it->second;
  // Per-channel coverage only when asked for, as a real engine does.
  const bool sub = art.Subpixel && subpixel && !art.Color;
  bitmap b{.left = art.Left, .top = art.Top, .w = art.W, .h = art.H, .color = art.Color, .subpixel = sub};
  // A box of zero or negative size returns the box with no pixels.
  if (art.W <= 0 || art.H <= 0) return b;
  const size_t pixels = static_cast<size_t>(art.W) * static_cast<size_t>(art.H);
  if (art.Color) {
    // Four bytes per pixel: grey Ink in red, green and blue, with full alpha.
    b.pix.resize(pixels * 4);
    for (size_t i = 0; i < pixels; i++) {
      b.pix[4 * i] = b.pix[4 * i + 1] = b.pix[4 * i + 2] = art.Ink;
      b.pix[4 * i + 3] = 255;
    }
  } else {
    // A subpixel mask repeats Ink in all four bytes of each pixel. A plain mask uses one byte per
    // pixel.
    b.pix.assign(sub ? pixels * 4 : pixels, art.Ink);
  }
  return b;
}

std::pair<int, bool> Bitmaps::positions(const Font&, float, bool) {
  PositionCalls++;
  return {o_.Bins, o_.Round};
}

std::span<const shapedLine> Bitmaps::shape(std::span<const char32_t> runes, const Style& base, std::span<const Span>,
                                           float, bool rtl, bool) {
  const FontRef f = font(base);
  const size_t first = scratch_.glyphRoom(runes.size());
  for (size_t i = 0; i < runes.size(); i++) {
    Glyph& g = scratch_.glyphs[first + i];
    g.Font = f;
    g.ID = static_cast<uint32_t>(runes[i]);
    g.X = f->Size * static_cast<float>(i) * 0.5f;
    g.Advance = 0.5f * f->Size;
    g.Cluster = static_cast<int>(i);
    g.RTL = rtl;
  }
  scratch_.addRun(f, 0, static_cast<int>(runes.size()));
  scratch_.addLine(0, static_cast<int>(runes.size()));
  return scratch_.result();
}

std::pair<scene::TextParams, bool> Bitmaps::textParams() { return {{}, o_.Subpixel}; }

BitmapOptions Joining() {
  BitmapOptions o;
  o.Join = true;
  o.Default = GlyphArt{.Left = -1, .Top = -6, .W = 10, .H = 6, .Ink = 150};
  return o;
}

}  // namespace velk::text::texttest
