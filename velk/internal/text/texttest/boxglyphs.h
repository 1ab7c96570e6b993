// A text engine whose glyphs are solid boxes, for tests of text painting
// that must not depend on fonts: the space-breaking engine's shaping and
// metrics, every glyph but white space drawn as a box a little narrower
// than its advance and 0.7 of the size tall on the baseline, decorations as
// plain bars, and a log of the shade and subpixel flag every glyph was
// asked with (its fonts depend on the shade and it allows subpixel glyphs,
// so both reach it as painting asks).
#pragma once

#include <memory>
#include <vector>

#include "velk/internal/text/engine.h"
#include "velk/internal/text/texttest/bitmaps.h"

namespace velk::text::texttest {

class BoxGlyphs final : public engine {
 public:
  BoxGlyphs();
  ~BoxGlyphs() override;

  std::vector<GlyphCall> Glyphs;  // every glyph call, in order

  std::vector<FontFamily> appFamilies() override { return {}; }
  float baseline(float y) override;
  std::vector<Stroke> decorate(const decoRange& r) override;
  FontRef font(const Style& style) override;
  bitmap glyph(const Font& font, uint32_t id, float scale, float x, Shade shade, bool subpixel) override;
  bool join() override { return false; }
  std::pair<int, bool> positions(const Font&, float, bool) override { return {1, true}; }
  base::Error registerFont(std::span<const uint8_t>, const std::string&) override { return {}; }
  void resetScratch() override;
  std::span<const shapedLine> shape(std::span<const char32_t> runes, const Style& base, std::span<const Span> spans,
                                    float width, bool rtl, bool no_break_words) override;
  familyLister systemFamilies() override { return {}; }
  std::pair<scene::TextParams, bool> textParams() override { return {{}, true}; }

 private:
  struct impl;
  std::unique_ptr<impl> p_;
};

// A text system over a BoxGlyphs engine; *made (when given) is set to the
// engine once the system makes it.
std::unique_ptr<System> NewBoxGlyphSystem(BoxGlyphs** made = nullptr);

}  // namespace velk::text::texttest
