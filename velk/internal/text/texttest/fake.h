// Package texttest: a configurable text engine for tests of the text system
// and its callers: families, the outcome of registering fonts, the optional
// capabilities, a custom shaper, and a log of the calls it received.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "velk/internal/text/engine.h"

namespace velk::text::texttest {

// Shapes a paragraph into the scratch (glyphRoom, addRun, addLine) and
// returns scratch.result().
using Shaper = std::function<std::span<const shapedLine>(shapeScratch& scratch, std::span<const char32_t> runes,
                                                         const Style& base, std::span<const Span> spans,
                                                         float width, bool rtl, bool no_break_words)>;

struct Options {
  std::vector<FontFamily> App;                         // appFamilies
  std::optional<std::vector<FontFamily>> Installed;    // what the lister returns; none: no lister
  std::function<void()> WhileListing;                  // runs inside the lister, without the system's lock
  base::Error RegisterError;                           // register's outcome
  bool Renderer = false;                               // has setFontRendering
  bool UIFamily = false;                               // has setUIFamily
  bool Forgetter = false;                              // has fontCount and forgetFonts
  int FontCount = 0;                                   // what fontCount answers
  Shaper Shape;                                        // empty: the stub's shaping, or Wrap
  bool Wrap = false;  // the stub's shaping, broken every whole number of runes that fits the width
  std::vector<Stroke> Strokes;  // what decorate answers
};

// Fonts as the stub makes them (ascent 0.8, descent 0.2 of the size); every
// operation is logged by name with its main argument ("font 14",
// "setUIFamily Foo", "shape abc").
class Fake final : public engine, public fontRenderer, public uiFamilySetter, public fontForgetter {
 public:
  explicit Fake(Options o = {}) : o_(std::move(o)) {}

  Options& options() { return o_; }
  std::vector<std::string> Calls;
  int FontsMade = 0;
  std::vector<decoRange> Decorations;  // every decorate request

  std::vector<FontFamily> appFamilies() override;
  float baseline(float y) override;
  std::vector<Stroke> decorate(const decoRange& r) override;
  FontRef font(const Style& style) override;
  bitmap glyph(const Font& font, uint32_t id, float scale, float x, Shade shade, bool subpixel) override;
  bool join() override { return false; }
  std::pair<int, bool> positions(const Font&, float, bool) override { return {1, true}; }
  base::Error registerFont(std::span<const uint8_t> data, const std::string& name) override;
  void resetScratch() override;
  std::span<const shapedLine> shape(std::span<const char32_t> runes, const Style& base, std::span<const Span> spans,
                                    float width, bool rtl, bool no_break_words) override;
  familyLister systemFamilies() override;
  std::pair<scene::TextParams, bool> textParams() override { return {{}, false}; }

  fontRenderer* asFontRenderer() override { return o_.Renderer ? this : nullptr; }
  uiFamilySetter* asUIFamilySetter() override { return o_.UIFamily ? this : nullptr; }
  fontForgetter* asFontForgetter() override { return o_.Forgetter ? this : nullptr; }

  void setFontRendering(const std::string& a, const std::string& b, const std::string& c) override;
  void setUIFamily(const std::string& family) override;
  int fontCount() override { return o_.FontCount; }
  void forgetFonts() override;

 private:
  Options o_;
  shapeScratch scratch_;
  std::unordered_map<float, FontRef> shapeFonts_;  // the fonts of shaped runs, apart from FontsMade
};

// The runes of UTF-8 text, for logs and tests.
std::string utf8(std::span<const char32_t> runes);

}  // namespace velk::text::texttest
