/*
 * The space-breaking shaper: each rune is one glyph of half the size, and lines are filled
 * greedily with whole words and their trailing spaces. A word too wide for an empty line is split
 * between runes, unless no_break_words is set. NewBreakingSystem wraps this shaper in a Fake
 * engine.
 */
#include "velk/internal/text/texttest/breaking.h"

#include <algorithm>
#include <unordered_map>

namespace velk::text::texttest {

namespace {

// Only space and tab count as break points and as trailing white space.
bool space(char32_t r) { return r == U' ' || r == U'\t'; }

}  // namespace

Shaper BreakAtSpaces() {
  // The font cache is held by shared pointer, so every copy of the returned Shaper shares it.
  auto fonts = std::make_shared<std::unordered_map<float, FontRef>>();
  return [fonts](shapeScratch& scratch, std::span<const char32_t> runes, const Style& base, std::span<const Span>,
                 float width, bool rtl, bool no_break_words) -> std::span<const shapedLine> {
    const float size = base.Size > 0 ? base.Size : 14;
    const float adv = 0.5f * size;
    FontRef& f = (*fonts)[size];
    if (!f) f = std::make_shared<Font>(Font{.Size = size, .Ascent = 0.8f * size, .Descent = 0.2f * size});
    const int n = static_cast<int>(runes.size());
    // Each call emits one run and one line, with glyph X counted from the line's first rune.
    auto emit = [&](int a, int b) {
      const size_t first = scratch.glyphRoom(static_cast<size_t>(b - a));
      for (int i = a; i < b; i++) {
        Glyph& g = scratch.glyphs[first + static_cast<size_t>(i - a)];
        g.Font = f, g.Size = size, g.ID = static_cast<uint32_t>(runes[static_cast<size_t>(i)]);
        g.X = adv * static_cast<float>(i - a), g.Advance = adv, g.Cluster = i, g.Runes = 1, g.RTL = rtl;
      }
      scratch.addRun(f, a, b);
      scratch.addLine(a, b);
    };
    // Width of runes [a, b) without the spaces at its end.
    auto inked = [&](int a, int b) {
      while (b > a && space(runes[static_cast<size_t>(b - 1)])) b--;
      return adv * static_cast<float>(b - a);
    };
    // Without a positive width, the whole paragraph becomes one line.
    if (width <= 0) {
      emit(0, n);
      return scratch.result();
    }
    int start = 0;
    while (start < n) {
      // Take whole words (with their trailing spaces) while they fit.
      int end = start;
      int i = start;
      while (i < n) {
        int w = i;
        while (w < n && !space(runes[static_cast<size_t>(w)])) w++;
        while (w < n && space(runes[static_cast<size_t>(w)])) w++;
        // Once the line has content, it ends before a word whose inked width would exceed the
        // width.
        if (end > start && inked(start, w) > width) break;
        if (end == start && inked(start, w) > width && !no_break_words) {
          // A word too wide for the line alone: as many runes as fit, at least one.
          int fit = std::max(1, static_cast<int>(width / adv));
          int word_end = i;
          while (word_end < n && !space(runes[static_cast<size_t>(word_end)])) word_end++;
          // If even one rune is too wide for the width and the word has only one rune, fit is not
          // less than the word length. The word is then taken whole and overflows.
          if (fit < word_end - start) {
            end = start + fit;
            break;
          }
        }
        // Reached with no_break_words too, so a too-wide word is taken whole with its spaces. Each
        // pass advances start by at least one rune.
        end = w, i = w;
      }
      emit(start, end);
      start = end;
    }
    return scratch.result();
  };
}

std::unique_ptr<System> NewBreakingSystem() {
  return newSystem([] {
    Options o;
    // Each engine the factory makes gets its own shaper, with its own font cache.
    o.Shape = BreakAtSpaces();
    return std::make_unique<Fake>(std::move(o));
  });
}

}  // namespace velk::text::texttest
