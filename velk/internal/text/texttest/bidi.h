// A text engine for tests of bidirectional caret and selection behaviour:
// every rune is one glyph of a fixed advance, the embedding levels and the
// visual order come from ICU's bidi algorithm, and lines wrap greedily at
// the text package's own break opportunities.
#pragma once

#include <memory>
#include <vector>

#include "velk/internal/text/engine.h"

namespace velk::text::texttest {

struct BidiOptions {
  float Advance = 0;   // points a rune; 0: half the font size
  int Direction = -1;  // paragraph direction: -1 as the layout decides, 0 left to right, 1 right to left
};

class Bidi final : public engine {
 public:
  explicit Bidi(BidiOptions o = {});
  ~Bidi() override;

  BidiOptions& options() { return o_; }

  std::vector<FontFamily> appFamilies() override { return {}; }
  float baseline(float y) override { return stub_.baseline(y); }
  std::vector<Stroke> decorate(const decoRange&) override { return {}; }
  FontRef font(const Style& style) override { return stub_.font(style); }
  bitmap glyph(const Font&, uint32_t, float, float, Shade, bool) override { return {}; }
  bool join() override { return false; }
  std::pair<int, bool> positions(const Font&, float, bool) override { return {1, true}; }
  base::Error registerFont(std::span<const uint8_t> data, const std::string& name) override {
    return stub_.registerFont(data, name);
  }
  void resetScratch() override { scratch_.resetScratch(); }
  std::span<const shapedLine> shape(std::span<const char32_t> runes, const Style& base, std::span<const Span> spans,
                                    float width, bool rtl, bool no_break_words) override;
  familyLister systemFamilies() override { return {}; }
  std::pair<scene::TextParams, bool> textParams() override { return {{}, false}; }

  // The embedding level of every rune of the last paragraph shaped, after
  // the rules that reset trailing white space on each line.
  const std::vector<uint8_t>& levels() const { return levels_; }

 private:
  struct icu;
  BidiOptions o_;
  stubEngine stub_;
  shapeScratch scratch_;
  segmenter seg_;
  std::unique_ptr<icu> icu_;
  std::vector<uint8_t> levels_;
  std::vector<bool> breaks_;
};

}  // namespace velk::text::texttest
