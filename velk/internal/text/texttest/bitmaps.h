// Engines that draw glyph bitmaps, for tests of the glyph cache, the atlas
// room making and glyph runs.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "velk/internal/text/engine.h"

namespace velk::text::texttest {

// How one glyph is drawn: its box from the whole-pixel pen and the baseline,
// its kind, and the coverage of every pixel (colour images: grey with full
// alpha; subpixel ones, drawn so only when asked for: the same value in all
// four bytes).
struct GlyphArt {
  int Left = 0, Top = -8, W = 6, H = 8;
  bool Color = false;
  bool Subpixel = false;
  uint8_t Ink = 200;
};

struct BitmapOptions {
  std::unordered_map<uint32_t, GlyphArt> Art;  // by glyph id; others are drawn as Default
  GlyphArt Default;
  int Bins = 1;        // what positions answers
  bool Round = true;
  bool Shaded = false;  // the flags of every font
  bool Thin = false;
  bool Thickens = false;
  bool Subpixel = false;  // what textParams answers
  bool Join = false;      // what join answers
};

// A glyph call as the engine received it.
struct GlyphCall {
  uint32_t ID = 0;
  float Scale = 0, X = 0;
  text::Shade Shade = 0;
  bool Subpixel = false;
};

// Fonts with the stub's metrics and the options' flags, one per size; the
// stub's shaping with the runes as glyph ids; glyph images as the options
// draw them, every call logged.
class Bitmaps final : public engine {
 public:
  explicit Bitmaps(BitmapOptions o = {}) : o_(std::move(o)) {}

  BitmapOptions& options() { return o_; }
  std::vector<GlyphCall> Glyphs;  // every glyph call, in order
  int PositionCalls = 0;

  std::vector<FontFamily> appFamilies() override { return {}; }
  float baseline(float y) override;
  std::vector<Stroke> decorate(const decoRange&) override { return {}; }
  FontRef font(const Style& style) override;
  bitmap glyph(const Font& font, uint32_t id, float scale, float x, Shade shade, bool subpixel) override;
  bool join() override { return o_.Join; }
  std::pair<int, bool> positions(const Font& font, float scale, bool subpixel) override;
  base::Error registerFont(std::span<const uint8_t>, const std::string&) override { return {}; }
  void resetScratch() override { scratch_.resetScratch(); }
  std::span<const shapedLine> shape(std::span<const char32_t> runes, const Style& base, std::span<const Span> spans,
                                    float width, bool rtl, bool no_break_words) override;
  familyLister systemFamilies() override { return {}; }
  std::pair<scene::TextParams, bool> textParams() override;

 private:
  BitmapOptions o_;
  shapeScratch scratch_;
  std::unordered_map<float, FontRef> fonts_;
};

// A joining engine: join answers true, and every glyph is a 10 × 6 mask of
// coverage 150 whose box starts one pixel left of its pen, so glyphs 8
// pixels apart overlap in two columns.
BitmapOptions Joining();

}  // namespace velk::text::texttest
