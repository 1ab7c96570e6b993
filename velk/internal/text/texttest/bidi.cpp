/*
 * A test engine that lays out each rune as one glyph of fixed advance, with bidi levels and visual
 * order from ICU and greedy line wrapping at the text package's break opportunities. The runes are
 * converted to UTF-16, and two maps link runes and code units, because ICU works in units. The
 * paragraph is analysed once. Each line is then cut out of it, reordered, and written into the
 * scratch as glyphs, runs and a line. The ICU objects and buffers are reused from call to call,
 * and levels() keeps the levels of the last paragraph shaped.
 */
#include "velk/internal/text/texttest/bidi.h"

#include <unicode/ubidi.h>

#include <algorithm>
#include <string>

#include "velk/internal/text/unicode_tables.h"

namespace velk::text::texttest {

// ICU state and buffers, reused by every shape call. The line object is closed before the
// paragraph object because the line refers to the paragraph's text and levels.
struct Bidi::icu {
  UBiDi* para = ubidi_open();
  UBiDi* line = ubidi_open();
  std::u16string units;
  std::vector<int> index;     // rune of every unit
  // Holds one extra entry at runes.size(), so that first[end] gives the unit end of a line.
  std::vector<int> first;     // first unit of every rune
  std::vector<int32_t> order;  // visual to logical, per rune of a line
  std::vector<UBiDiLevel> lineLevels;
  ~icu() {
    ubidi_close(line);
    ubidi_close(para);
  }
};

Bidi::Bidi(BidiOptions o) : o_(o), icu_(std::make_unique<icu>()) {}
Bidi::~Bidi() = default;

std::span<const shapedLine> Bidi::shape(std::span<const char32_t> runes, const Style& base, std::span<const Span>,
                                        float width, bool rtl, bool) {
  const FontRef f = stub_.font(base);
  const float advance = o_.Advance > 0 ? o_.Advance : f->Size * 0.5f;
  const int n = static_cast<int>(runes.size());
  icu& b = *icu_;
  b.units.clear();
  b.index.clear();
  appendUTF16(b.units, b.index, runes);
  b.first.assign(runes.size() + 1, 0);
  // The walk goes backwards, so for a rune of two units the lower unit index is written last and
  // stays.
  for (std::size_t u = b.index.size() - 1; u-- > 0;) b.first[static_cast<std::size_t>(b.index[u])] = static_cast<int>(u);
  b.first[runes.size()] = static_cast<int>(b.units.size());
  // Direction overrides the layout's choice. With Direction -1 and rtl true, the paragraph level
  // is 1.
  const UBiDiLevel level = o_.Direction >= 0 ? static_cast<UBiDiLevel>(o_.Direction) : rtl ? 1 : 0;
  UErrorCode err = U_ZERO_ERROR;
  ubidi_setPara(b.para, reinterpret_cast<const UChar*>(b.units.data()), static_cast<int32_t>(b.units.size()), level,
                nullptr, &err);

  // Greedy lines: the last break opportunity whose line, trailing white
  // space left out, fits the width; at least one opportunity a line.
  lineBreaks(seg_, breaks_, runes);
  // Every rune starts at the paragraph level, and each line's ICU levels then overwrite its runes.
  levels_.assign(runes.size(), level);
  auto space = [&](int i) { return (unicode::Props(runes[static_cast<std::size_t>(i)]) & unicode::kWhiteSpace) != 0; };
  for (int start = 0; start < n;) {
    int end = n;
    if (width > 0) {
      int fit = -1, first = -1;
      // Only break opportunities and the text end are tried. Each candidate is measured without
      // its trailing white space, and the loop stops at the first one that does not fit, since
      // later ones are wider. For example, with advance 5, width 20 and breaks after the spaces of
      // "ab cd ef": 3 measures 10 and fits, 6 measures 25 and stops the loop, so the line ends at
      // 3.
      for (int j = start + 1; j <= n; j++) {
        if (!breaks_[static_cast<std::size_t>(j)] && j < n) continue;
        if (first < 0) first = j;
        int t = j;
        while (t > start && space(t - 1)) t--;
        if (static_cast<float>(t - start) * advance <= width) fit = j;
        else break;
      }
      // When nothing fits, the first opportunity is used, so every line holds at least one rune.
      end = fit > 0 ? fit : first;
    }
    // ICU calls do nothing while err holds a failure, so err is reset before each line.
    err = U_ZERO_ERROR;
    ubidi_setLine(b.para, b.first[static_cast<std::size_t>(start)], b.first[static_cast<std::size_t>(end)], b.line,
                  &err);
    // If setLine fails, lv stays null and every rune keeps the paragraph level.
    const UBiDiLevel* lv = U_SUCCESS(err) ? ubidi_getLevels(b.line, &err) : nullptr;
    b.lineLevels.clear();
    for (int i = start; i < end; i++) {
      // A rune takes the level of its first unit, counted from the line's first unit.
      const UBiDiLevel l = lv ? lv[b.first[static_cast<std::size_t>(i)] - b.first[static_cast<std::size_t>(start)]] : level;
      levels_[static_cast<std::size_t>(i)] = l;
      b.lineLevels.push_back(l);
    }
    b.order.assign(static_cast<std::size_t>(end - start), 0);
    // order[v] becomes the logical rune offset, within the line, of visual position v.
    ubidi_reorderVisual(b.lineLevels.data(), end - start, b.order.data());
    // One glyph a rune, left to right; a run for every level change.
    const std::size_t at = scratch_.glyphRoom(static_cast<std::size_t>(end - start));
    int runStart = 0;
    for (int v = 0; v < end - start; v++) {
      const int i = start + b.order[static_cast<std::size_t>(v)];
      Glyph& g = scratch_.glyphs[at + static_cast<std::size_t>(v)];
      g.Font = f;
      g.ID = static_cast<uint32_t>(runes[static_cast<std::size_t>(i)]);
      g.Size = f->Size;
      // Glyphs are placed in visual order, so X is simply the visual position times the advance.
      g.X = static_cast<float>(v) * advance;
      g.Advance = advance;
      g.Cluster = i;
      g.Runes = 1;
      g.RTL = (levels_[static_cast<std::size_t>(i)] & 1) != 0;
      const bool last = v + 1 == end - start;
      // A run closes at the last glyph, or where the next visual glyph's level differs.
      if (last || b.lineLevels[static_cast<std::size_t>(b.order[static_cast<std::size_t>(v) + 1])] !=
                      b.lineLevels[static_cast<std::size_t>(b.order[static_cast<std::size_t>(v)])]) {
        // The run's logical range spans its members. For example, visual glyphs holding logical
        // offsets 4, 3, 2 give lo start+2 and hi start+5.
        int lo = n, hi = 0;
        for (int k = runStart; k <= v; k++) {
          lo = std::min(lo, start + b.order[static_cast<std::size_t>(k)]);
          hi = std::max(hi, start + b.order[static_cast<std::size_t>(k)] + 1);
        }
        scratch_.addRun(f, lo, hi);
        runStart = v + 1;
      }
    }
    scratch_.addLine(start, end);
    start = end;
  }
  return scratch_.result();
}

}  // namespace velk::text::texttest
