/*
 * A configurable fake engine. Each operation appends its name and main argument to Calls, then
 * answers from the options, so tests can check both what the system asked and in which order.
 * Shaping defers to a custom shaper when one is set. Otherwise it makes half-size glyphs,
 * optionally wrapped every fixed number of runes. The optional capabilities report themselves only
 * when enabled in the options.
 */
#include "velk/internal/text/texttest/fake.h"

#include <cmath>

#include <fmt/format.h>

#include "base/strings.h"

namespace velk::text::texttest {

std::string utf8(std::span<const char32_t> runes) {
  std::string s;
  for (char32_t r : runes) base::AppendRune(s, r);
  return s;
}

std::vector<FontFamily> Fake::appFamilies() {
  Calls.push_back("appFamilies");
  return o_.App;
}

float Fake::baseline(float y) { return std::round(y); }

std::vector<Stroke> Fake::decorate(const decoRange& r) {
  Calls.push_back("decorate");
  Decorations.push_back(r);
  return o_.Strokes;
}

// A new font is made on every call and counted in FontsMade. Unlike shape, a size of 0 is not
// defaulted and yields zero metrics.
FontRef Fake::font(const Style& style) {
  Calls.push_back(fmt::format("font {}", style.Size));
  FontsMade++;
  auto f = std::make_shared<Font>();
  f->Size = style.Size;
  f->Ascent = 0.8f * style.Size;
  f->Descent = 0.2f * style.Size;
  return f;
}

bitmap Fake::glyph(const Font&, uint32_t id, float, float, Shade, bool) {
  Calls.push_back(fmt::format("glyph {}", id));
  return {};
}

base::Error Fake::registerFont(std::span<const uint8_t>, const std::string& name) {
  Calls.push_back("register " + name);
  return o_.RegisterError;
}

void Fake::resetScratch() {
  Calls.push_back("resetScratch");
  scratch_.resetScratch();
}

std::span<const shapedLine> Fake::shape(std::span<const char32_t> runes, const Style& base, std::span<const Span> spans,
                                        float width, bool rtl, bool no_break_words) {
  Calls.push_back("shape " + utf8(runes));
  // A custom shaper takes over completely once the call is logged.
  if (o_.Shape) return o_.Shape(scratch_, runes, base, spans, width, rtl, no_break_words);
  const float size = base.Size > 0 ? base.Size : 14;
  // Shaping keeps its own cache, so it neither logs font calls nor bumps FontsMade.
  FontRef& f = shapeFonts_[size];
  if (!f) f = std::make_shared<Font>(Font{.Size = size, .Ascent = 0.8f * size, .Descent = 0.2f * size});
  const int n = static_cast<int>(runes.size());
  int per_line = n;
  // For example, size 14 and width 30 give 30 / 7, so 4 runes per line, and at least 1.
  if (o_.Wrap && width > 0) per_line = std::max(1, static_cast<int>(width / (0.5f * size)));
  // With no runes, the loop still runs once and emits one empty run and line, then stops.
  for (int a = 0; a < n || a == 0; a += per_line) {
    const int b = std::min(n, a + per_line);
    const size_t first = scratch_.glyphRoom(static_cast<size_t>(b - a));
    for (int i = a; i < b; i++) {
      Glyph& g = scratch_.glyphs[first + static_cast<size_t>(i - a)];
      g.Font = f;
      // X is counted from the paragraph's first rune, not from the line's.
      g.X = size * static_cast<float>(i) * 0.5f;
      g.Advance = 0.5f * size;
      g.Cluster = i;
      g.RTL = rtl;
    }
    scratch_.addRun(f, a, b);
    scratch_.addLine(a, b);
    if (n == 0) break;
  }
  return scratch_.result();
}

familyLister Fake::systemFamilies() {
  Calls.push_back("systemFamilies");
  // Without Installed, no lister is returned.
  if (!o_.Installed) return {};
  // The list is copied when systemFamilies is called, and WhileListing runs on every call of the
  // lister.
  return [installed = *o_.Installed, during = o_.WhileListing] {
    if (during) during();
    return installed;
  };
}

void Fake::setFontRendering(const std::string& a, const std::string& b, const std::string& c) {
  Calls.push_back(fmt::format("setFontRendering {} {} {}", a, b, c));
}

void Fake::setUIFamily(const std::string& family) { Calls.push_back("setUIFamily " + family); }

void Fake::forgetFonts() {
  Calls.push_back("forgetFonts");
  // Later fontCount calls answer 0.
  o_.FontCount = 0;
}

}  // namespace velk::text::texttest
