/*
 * A box-drawing test engine. Shaping is delegated to the space-breaking shaper, and then the fonts
 * of every glyph and run are replaced with this engine's own shaded, thickening fonts. Glyph calls
 * are logged and answered with solid boxes, and decorations come back as one bar spanning the
 * decorated glyphs.
 */
#include "velk/internal/text/texttest/boxglyphs.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "velk/internal/text/texttest/breaking.h"

namespace velk::text::texttest {

struct BoxGlyphs::impl {
  shapeScratch scratch;
  // The shaper's own fonts lack the shaded and thickens flags, which is why shape overwrites them
  // afterwards.
  Shaper shaper = BreakAtSpaces();
  std::unordered_map<float, FontRef> fonts;

  // Fonts whose images depend on the shade, thickened ones included, so
  // that the shade asked for reaches the engine.
  FontRef fontOf(float size) {
    FontRef& f = fonts[size];
    if (!f) {
      f = std::make_shared<Font>(
          Font{.Size = size, .Ascent = 0.8f * size, .Descent = 0.2f * size, .shaded = true, .thickens = true});
    }
    return f;
  }
};

BoxGlyphs::BoxGlyphs() : p_(std::make_unique<impl>()) {}
BoxGlyphs::~BoxGlyphs() = default;

float BoxGlyphs::baseline(float y) { return std::round(y); }

std::vector<Stroke> BoxGlyphs::decorate(const decoRange& r) {
  // A range with no line, or an empty or reversed range, gets no strokes.
  if (!r.line || r.i >= r.j) return {};
  const Glyph& first = r.line->Glyphs[static_cast<size_t>(r.i)];
  const Glyph& last = r.line->Glyphs[static_cast<size_t>(r.j - 1)];
  const float size = first.Size > 0 ? first.Size : 14;
  // The baseline is placed in device pixels and rounded, and the bar is offset from it.
  const float base = std::round((r.y + r.line->Baseline) * r.scale);
  // The thickness is at least one pixel. For size 14 at scale 1, round(0.98) gives 1.
  const float thick = std::max(1.0f, std::round(0.07f * size * r.scale));
  // An underline sits 0.1 of the size below the baseline, and any other decoration 0.3 above it.
  // For size 14 at scale 1, those offsets are 1 and 4 pixels.
  const float top =
      r.d == DecorationUnderline ? base + std::round(0.1f * size * r.scale) : base - std::round(0.3f * size * r.scale);
  // The bar runs from the first glyph's left edge to the last glyph's advance end, in device
  // units.
  return {Stroke{(r.x + first.X) * r.scale, (r.x + last.X + last.Advance) * r.scale, top, top + thick}};
}

FontRef BoxGlyphs::font(const Style& style) { return p_->fontOf(style.FontSize()); }

bitmap BoxGlyphs::glyph(const Font& font, uint32_t id, float scale, float x, Shade shade, bool subpixel) {
  Glyphs.push_back({id, scale, x, shade, subpixel});
  // Space, tab and glyph 0 are logged but draw nothing.
  if (id == U' ' || id == U'\t' || id == 0) return {};
  bitmap b;
  // For size 14 at scale 1, the width is round(7) - 1 = 6, one pixel narrower than the advance.
  // The height is round(9.8) = 10.
  b.w = std::max(1, static_cast<int>(std::lround(0.5f * font.Size * scale)) - 1);
  b.h = std::max(1, static_cast<int>(std::lround(0.7f * font.Size * scale)));
  // A negative top puts the box's bottom edge on the baseline.
  b.left = 0, b.top = -b.h;
  b.pix.assign(static_cast<size_t>(b.w * b.h), 255);
  return b;
}

void BoxGlyphs::resetScratch() { p_->scratch.resetScratch(); }

std::span<const shapedLine> BoxGlyphs::shape(std::span<const char32_t> runes, const Style& base,
                                             std::span<const Span> spans, float width, bool rtl, bool no_break_words) {
  const std::span<const shapedLine> lines = p_->shaper(p_->scratch, runes, base, spans, width, rtl, no_break_words);
  const FontRef f = p_->fontOf(base.FontSize());
  // Every glyph and run in the scratch now carries this engine's font of the base size.
  for (Glyph& g : p_->scratch.glyphs) g.Font = f;
  for (shapedRun& r : p_->scratch.runs) r.font = f;
  return lines;
}

std::unique_ptr<System> NewBoxGlyphSystem(BoxGlyphs** made) {
  // The factory may run more than once, and each run points *made at the newest engine.
  return newSystem([made] {
    auto e = std::make_unique<BoxGlyphs>();
    if (made) *made = e.get();
    return e;
  });
}

}  // namespace velk::text::texttest
