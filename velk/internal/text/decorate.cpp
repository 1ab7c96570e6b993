// Underlines and strikethroughs, and the pieces engines use to let an
// underline skip the ink of descenders.
#include <algorithm>
#include <cmath>
#include <limits>

#include "velk/internal/text/system_state.h"
#include "velk/internal/text/unicode_tables.h"

namespace velk::text {

// Only whitespace and the Han, Hiragana, Katakana and Hangul scripts answer false, read from the
// rune's Unicode property bits; every other rune, Latin and Cyrillic included, answers true.
bool skipsInk(char32_t r) noexcept {
  const uint32_t p = unicode::Props(r);
  if (p & unicode::kWhiteSpace) return false;
  switch (unicode::Script(p)) {
    case unicode::scriptHan:
    case unicode::scriptHiragana:
    case unicode::scriptKatakana:
    case unicode::scriptHangul:
      return false;
    default:
      return true;
  }
}

// Gives the x range covered by the parts of the segments that lie inside the y band [lo, hi].
// Starting from inverted infinities means a band that no segment touches ends with ok false.
extent bandX(std::span<const segment> segments, double lo, double hi) noexcept {
  extent e{std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), false};
  auto widen = [&](double x) {
    e.xmin = std::min(e.xmin, x);
    e.xmax = std::max(e.xmax, x);
  };
  for (const segment& s : segments) {
    // A horizontal segment has no slope to solve for, so it counts whole or not at all.
    if (s.by == s.ay) {
      if (lo <= s.ay && s.ay <= hi) {
        widen(s.ax);
        widen(s.bx);
      }
      continue;
    }
    // These are the fractions along the segment where it meets lo and hi, clipped to the segment's
    // own 0..1. For example, (0,0) to (10,10) with band 2..4 gives 0.2 and 0.4, so x runs from 2
    // to 4.
    double t0 = (lo - s.ay) / (s.by - s.ay), t1 = (hi - s.ay) / (s.by - s.ay);
    if (t0 > t1) std::swap(t0, t1);
    t0 = std::max(t0, 0.0);
    t1 = std::min(t1, 1.0);
    // The test is written negated so that a NaN also skips the segment.
    if (!(t0 <= t1)) continue;
    widen(s.ax + (s.bx - s.ax) * t0);
    widen(s.ax + (s.bx - s.ax) * t1);
  }
  e.ok = e.xmin <= e.xmax;
  return e;
}

// Returns the pieces of [lo, hi] that no gap covers, keeping only those strictly longer than min.
// It sorts the caller's gaps in place. Because at only moves forward, overlapping gaps act as one
// hole.
std::vector<interval> cut(std::span<interval> gaps, float lo, float hi, float min) {
  std::sort(gaps.begin(), gaps.end(), [](const interval& a, const interval& b) { return a.first < b.first; });
  std::vector<interval> out;
  float at = lo;
  for (const interval& g : gaps) {
    if (at >= hi) break;
    if (g.first > at) {
      const float end = std::min(g.first, hi);
      if (end - at > min) out.emplace_back(at, end);
    }
    at = std::max(at, g.second);
  }
  if (hi - at > min) out.emplace_back(at, hi);
  return out;
}

std::vector<Stroke> System::Decorate(const text::Layout* l, int line, int i, int j, float x, float y, float scale,
                                     Decoration d, float thickness) {
  systemState& s = *s_;
  locked lock(s);
  // A null layout or a line outside it draws nothing.
  if (!l || line < 0 || static_cast<size_t>(line) >= l->Lines.size()) return {};
  const Line& ln = l->Lines[static_cast<size_t>(line)];
  i = std::max(i, 0);
  j = std::min(j, static_cast<int>(ln.Glyphs.size()));
  // After clamping the range to the line, an empty or inverted range yields no strokes.
  if (j <= i) return {};
  Style style = l->Params.Style;
  if (!l->Params.Spans.empty()) {
    const int64_t at = ln.Glyphs[static_cast<size_t>(i)].Cluster;
    // The first span whose End lies past the first glyph's cluster styles the whole range; later
    // glyphs never change the font.
    for (const Span& sp : DecodeSpans(l->Params.Spans)) {
      if (sp.End > at) {
        style = sp.style(style);
        break;
      }
    }
  }
  const FontRef font = s.font(style);
  if (!font) return {};
  std::vector<Stroke> strokes = s.engine().decorate({l, &ln, i, j, font, x, y, scale, d});
  // A positive thickness replaces the engine's thickness but keeps each stroke's centre. It is
  // rounded to whole pixels with a floor of one. For example, 1.2 at scale 2 gives t = 2, and a
  // 10..11 stroke becomes round(19/2) = 10, so 10..12.
  if (thickness > 0) {
    const float t = std::max(std::round(thickness * scale), 1.0f);
    for (Stroke& st : strokes) {
      st.Top = std::round((st.Top + st.Bottom - t) / 2);
      st.Bottom = st.Top + t;
    }
  }
  return strokes;
}

}  // namespace velk::text
