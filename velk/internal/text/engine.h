// The contract of a platform text engine (fonts, shaping and line breaking,
// glyph bitmaps, decorations, font registration, family lists), the helpers
// engines share, and the stub engine that stands in where no native engine
// can be made.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "velk/internal/scene/scene.h"
#include "velk/internal/text/text.h"

namespace velk::text {

// The slant of synthetic italics: the tangent of 14 degrees.
extern const float syntheticItalicShear;

// What `decorate` receives: a glyph range [i, j) of one line, the run's font,
// where the layout's origin is drawn (points) and the scale (pixels a point).
struct decoRange {
  const Layout* l = nullptr;
  const Line* line = nullptr;
  int i = 0, j = 0;
  FontRef font;
  float x = 0, y = 0, scale = 0;
  Decoration d = DecorationUnderline;
};

// A glyph image as the engine draws it: offset of its top-left corner from
// the whole-pixel pen position and from the baseline (top negative above
// it), size (0: no image), w × h coverage bytes, or w × h × 4 bytes when
// `color` or `subpixel` is set.
struct bitmap {
  int left = 0, top = 0, w = 0, h = 0;
  std::vector<uint8_t> pix;
  bool color = false;
  bool subpixel = false;
};

// A run of a shaped line: glyphs of one font in visual order, covering the
// runes [start, end) of the text given to `shape`.
struct shapedRun {
  FontRef font;
  int start = 0, end = 0;
  std::span<const Glyph> glyphs;
};

// One line as shaped: its rune range and its runs, left to right.
struct shapedLine {
  int start = 0, end = 0;
  std::span<const shapedRun> runs;
};

// Reusable buffers an engine fills while shaping. The engine appends glyphs
// (glyphRoom), closes runs over the glyphs appended since the last run
// (addRun) and lines over the runs since the last line (addLine), then
// hands out the lines (result), whose spans point into these buffers.
struct shapeScratch {
  std::vector<Glyph> glyphs;
  std::vector<shapedRun> runs;
  std::vector<shapedLine> lines;

  // Room for n more glyphs, zeroed, at the end of `glyphs`: their first index.
  size_t glyphRoom(size_t n);
  void addRun(FontRef font, int start, int end);
  void addLine(int start, int end);
  // The lines added since the last result, their spans set.
  std::span<const shapedLine> result();
  // Empties the buffers, keeping their storage unless the glyph buffer grew
  // beyond 4096 glyphs, in which case all three are released.
  void resetScratch();

 private:
  size_t run_glyphs_ = 0;  // first glyph of the open run
  size_t line_runs_ = 0;   // first run of the open line
  size_t first_line_ = 0;  // first line of the open result
  std::vector<std::pair<size_t, size_t>> run_ranges_;
  std::vector<std::pair<size_t, size_t>> line_ranges_;
};

// Optional capabilities of an engine, reached through its query methods.
class fontRenderer {
 public:
  // The platform's font-rendering settings.
  virtual void setFontRendering(const std::string& a, const std::string& b, const std::string& c) = 0;

 protected:
  ~fontRenderer() = default;
};
class uiFamilySetter {
 public:
  // The family the UI family stands for.
  virtual void setUIFamily(const std::string& family) = 0;

 protected:
  ~uiFamilySetter() = default;
};
class fontForgetter {
 public:
  // The number of native fonts the engine holds.
  virtual int fontCount() = 0;
  // Lets go of them; fonts that layouts still hold stay valid.
  virtual void forgetFonts() = 0;

 protected:
  ~fontForgetter() = default;
};

// The lister of installed families, called without the system's lock: it
// must not touch the engine's mutable state.
using familyLister = std::function<std::vector<FontFamily>()>;

// A platform text engine. The text system calls it only with its lock held,
// one operation at a time (the family lister aside).
class engine {
 public:
  virtual ~engine() = default;

  // The families of the fonts the application registered.
  virtual std::vector<FontFamily> appFamilies() = 0;
  // A baseline y snapped for drawing. Depends on y alone: it is called
  // without the system's lock, from any thread.
  virtual float baseline(float y) = 0;
  // The strokes of a decoration over a glyph range.
  virtual std::vector<Stroke> decorate(const decoRange& r) = 0;
  // The font of a normalised style (family, size, weight and italic set, all
  // else zero).
  virtual FontRef font(const Style& style) = 0;
  // One glyph drawn at `scale` pixels a layout unit, its pen x offset by x
  // (in [0, 1)), with the grey level of the shade.
  virtual bitmap glyph(const Font& font, uint32_t id, float scale, float x, Shade shade, bool subpixel) = 0;
  // Whether glyph runs are drawn as one joined image; the same answer for
  // the engine's life (asked once).
  virtual bool join() = 0;
  // Subpixel bins per pixel, and whether a pen's fraction rounds to the
  // nearest bin.
  virtual std::pair<int, bool> positions(const Font& font, float scale, bool subpixel) = 0;
  // Adds fonts from font data under a name.
  virtual base::Error registerFont(std::span<const uint8_t> data, const std::string& name) = 0;
  // Resets the shaping scratch; called at the start of every layout.
  virtual void resetScratch() = 0;
  // The lines of a paragraph: in text order, inside the runes given, runs and
  // glyphs in visual order; broken to fit `width` when it is greater than 0.
  // Spans count runes of `runes`. The result may live in the engine's
  // scratch: it stays valid until the next shape or resetScratch.
  virtual std::span<const shapedLine> shape(std::span<const char32_t> runes, const Style& base,
                                            std::span<const Span> spans, float width, bool rtl,
                                            bool no_break_words) = 0;
  // The lister of installed families, or none.
  virtual familyLister systemFamilies() = 0;
  // Coverage correction parameters, and whether glyphs carry subpixel coverage.
  virtual std::pair<scene::TextParams, bool> textParams() = 0;

  virtual fontRenderer* asFontRenderer() { return nullptr; }
  virtual uiFamilySetter* asUIFamilySetter() { return nullptr; }
  virtual fontForgetter* asFontForgetter() { return nullptr; }
};

// The platform's engine; the stub engine where there is no native one (the
// failure is logged once as "velk: <error>: text will not show").
std::unique_ptr<engine> newEngine();

// The engine that stands in without a native one: fixed metrics, every rune
// half the font size wide, no line breaking, no images.
class stubEngine final : public engine {
 public:
  std::vector<FontFamily> appFamilies() override { return {}; }
  float baseline(float y) override;
  std::vector<Stroke> decorate(const decoRange&) override { return {}; }
  FontRef font(const Style& style) override;
  bitmap glyph(const Font&, uint32_t, float, float, Shade, bool) override { return {}; }
  bool join() override { return false; }
  std::pair<int, bool> positions(const Font&, float, bool) override { return {1, true}; }
  base::Error registerFont(std::span<const uint8_t> data, const std::string& name) override;
  void resetScratch() override { scratch_.resetScratch(); }
  std::span<const shapedLine> shape(std::span<const char32_t> runes, const Style& base, std::span<const Span> spans,
                                    float width, bool rtl, bool no_break_words) override;
  familyLister systemFamilies() override { return {}; }
  std::pair<scene::TextParams, bool> textParams() override { return {{}, false}; }

 private:
  shapeScratch scratch_;
  std::unordered_map<float, FontRef> fonts_;  // by size, made on first request
};

// The generic family a family name stands for ("serif", "sans-serif",
// "monospace", "system-ui"), or empty.
std::string_view generic(std::string_view family);

// One OpenType feature setting.
struct feature {
  char tag[4] = {};
  uint32_t value = 0;
  friend bool operator==(const feature&, const feature&) = default;
};
// The settings of a feature string such as "liga=0, kern"; bad items are skipped.
std::vector<feature> features(std::string_view s);
// The names of a comma-separated family list, unquoted; empty items dropped.
std::vector<std::string> familyList(std::string_view s);
// Whether an underline is interrupted where a glyph of the rune crosses it:
// not for white space, nor for Han, Hiragana, Katakana and Hangul.
bool skipsInk(char32_t r) noexcept;
// One straight piece of a flattened glyph outline.
struct segment {
  double ax = 0, ay = 0, bx = 0, by = 0;
};
struct extent {
  double xmin = 0, xmax = 0;
  bool ok = false;  // some part of the outline lies in the band
};
// The horizontal extent of the parts of an outline whose y lies in [lo, hi].
extent bandX(std::span<const segment> segments, double lo, double hi) noexcept;
// An inked interval along a line, or a piece of one.
using interval = std::pair<float, float>;
// The pieces of [lo, hi] outside the gaps (which it sorts by start), in
// order, each longer than `min`.
std::vector<interval> cut(std::span<interval> gaps, float lo, float hi, float min);

// Appends the UTF-16 form of `runes` to `units` (unencodable runes as
// U+FFFD) and to `index` the rune index of every unit, then the rune count.
void appendUTF16(std::u16string& units, std::vector<int>& index, std::span<const char32_t> runes);

}  // namespace velk::text
