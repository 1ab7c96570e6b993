/*
 * Implements the conformance checks the header declares. Each check makes a fresh engine from the
 * plug and shapes fixed texts through a helper that copies the engine's scratch lines into owned
 * vectors. It then asserts one rule on rune ranges, cluster indices, advances, metrics or bitmap
 * sizes. Flags on the plug either skip a check outright or drop only the parts an engine cannot
 * meet. The stub engine plugs itself in at the end, so the suite has at least one instantiation.
 */
#include "velk/internal/text/engine_conformance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "velk/internal/text/boundaries.h"

namespace velk::text::conformance {
namespace {

// A shaped line copied out of the engine's scratch.
struct line {
  int start = 0, end = 0;
  std::vector<shapedRun> runs;
  std::vector<std::vector<Glyph>> glyphs;  // per run
  // The line's glyphs in visual order, its runs joined left to right as the engine laid them out.
  std::vector<Glyph> all() const {
    std::vector<Glyph> out;
    for (const auto& g : glyphs) out.insert(out.end(), g.begin(), g.end());
    return out;
  }
};

// Resets the scratch first, as every layout does. Each line is copied out because the engine's
// spans stay valid only until its next shape or resetScratch, so a check may hold the results of
// several calls at once.
std::vector<line> shape(engine& e, const enginePlug& p, std::u32string_view text, float width, bool rtl = false,
                        bool no_break_words = false, std::span<const Span> spans = {}) {
  e.resetScratch();
  std::vector<line> out;
  for (const shapedLine& sl :
       e.shape(std::span(text.data(), text.size()), p.style, spans, width, rtl, no_break_words)) {
    line l{sl.start, sl.end, {}, {}};
    for (const shapedRun& r : sl.runs) {
      l.runs.push_back(r);
      l.glyphs.emplace_back(r.glyphs.begin(), r.glyphs.end());
    }
    out.push_back(std::move(l));
  }
  return out;
}

// The lines cover the text from its start to its end, one after another,
// every line holding at least one rune and its runs inside it.
void expectCoverage(const std::vector<line>& lines, size_t n) {
  // An engine that returns no lines fails here: every caller passes non-empty text and expects at
  // least one line.
  ASSERT_FALSE(lines.empty());
  int at = 0;
  for (const line& l : lines) {
    EXPECT_EQ(l.start, at);
    EXPECT_GT(l.end, l.start);
    for (const shapedRun& r : l.runs) {
      EXPECT_GE(r.start, l.start);
      EXPECT_LE(r.end, l.end);
    }
    at = l.end;
  }
  EXPECT_EQ(at, static_cast<int>(n));
}

// The width a line takes, white space at its end left out.
float inkWidth(const line& l, std::u32string_view text) {
  float w = 0;
  // Trailing spaces are left out of the count because the engine lets them hang past the width;
  // only glyphs whose cluster lies before the first trailing space are summed.
  int last = l.end;
  while (last > l.start && (text[static_cast<size_t>(last - 1)] == ' ')) last--;
  for (const Glyph& g : l.all()) {
    if (g.Cluster < last) w += g.Advance;
  }
  return w;
}

// Eighteen short Latin words, long enough to take more than three lines at width 80 in a breaking
// engine.
constexpr std::u32string_view kWords =
    U"the quick brown fox jumps over the lazy dog and keeps running through the long grass until dusk";

}  // namespace

void linesInTextOrder(const enginePlug& p) {
  auto e = p.make();
  // Width 0 for an engine that does not break, so the coverage check holds either way.
  const auto lines = shape(*e, p, kWords, p.breaks ? 80 : 0);
  expectCoverage(lines, kWords.size());
  if (p.breaks) {
    EXPECT_GT(lines.size(), 3u);
  }
  const auto one = shape(*e, p, kWords, 0);
  ASSERT_EQ(one.size(), 1u) << "width 0 gives one line";
  EXPECT_EQ(one[0].end, static_cast<int>(kWords.size()));
}

void visualOrder(const enginePlug& p) {
  auto e = p.make();
  // Latin, Hebrew, Latin in a left-to-right paragraph.
  const std::u32string_view text = U"abc \u05D0\u05D1\u05D2 def";
  // Runes 0–3 are "abc ", 4–6 the Hebrew letters and 7–10 " def"; the cluster checks below lean on
  // these indices.
  const auto lines = shape(*e, p, text, 0);
  ASSERT_EQ(lines.size(), 1u);
  const auto glyphs = lines[0].all();
  ASSERT_FALSE(glyphs.empty());
  // Each glyph starts no earlier than the previous glyph's pen end, with a hundredth of slack for
  // rounding; the stub must keep this too.
  for (size_t i = 1; i < glyphs.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_GE(glyphs[i].X, glyphs[i - 1].X + glyphs[i - 1].Advance - 0.01f) << "glyphs run left to right";
  }
  if (!p.bidi) return;
  std::vector<int> hebrew;
  for (const Glyph& g : glyphs) {
    if (g.Cluster >= 4 && g.Cluster < 7) {
      EXPECT_TRUE(g.RTL);
      hebrew.push_back(g.Cluster);
    } else {
      EXPECT_FALSE(g.RTL) << g.Cluster;
    }
  }
  EXPECT_EQ(hebrew, (std::vector<int>{6, 5, 4})) << "Hebrew is laid right to left";
  // The Latin words stay at the two ends: "abc" first, "def" last.
  EXPECT_LT(glyphs.front().Cluster, 4);
  EXPECT_GE(glyphs.back().Cluster, 7);

  // A right-to-left paragraph puts its first word at the right.
  const auto rtl = shape(*e, p, U"\u05D0\u05D1 abc", 0, true);
  // With rtl set, the Hebrew first word is drawn rightmost, so the last glyph in visual order
  // belongs to rune 0.
  ASSERT_EQ(rtl.size(), 1u);
  EXPECT_EQ(rtl[0].all().back().Cluster, 0);
}

void sharedClusters(const enginePlug& p) {
  auto e = p.make();
  // e with a combining acute accent, then a surrogate pair.
  const std::u32string_view text = U"ae\u0301b\U0001F600c";
  // Runes: a 0, e 1, accent 2, b 3, the emoji 4 (one rune here, two UTF-16 units inside an engine
  // that uses them), c 5. Clusters count runes, so the emoji must map back to 4.
  const auto lines = shape(*e, p, text, 0);
  ASSERT_EQ(lines.size(), 1u);
  for (size_t r = 0; r < lines[0].runs.size(); r++) {
    const shapedRun& run = lines[0].runs[r];
    for (const Glyph& g : lines[0].glyphs[r]) {
      EXPECT_GE(g.Cluster, run.start);
      EXPECT_LT(g.Cluster, run.end);
    }
  }
  std::vector<int> clusters;
  for (const Glyph& g : lines[0].all()) clusters.push_back(g.Cluster);
  EXPECT_TRUE(std::is_sorted(clusters.begin(), clusters.end())) << "left-to-right clusters rise";
  std::vector<int> starts;
  // The distinct cluster values in order; when the accent shares the e's cluster, 2 does not
  // appear.
  for (int c : clusters) {
    if (starts.empty() || starts.back() != c) starts.push_back(c);
  }
  if (p.clusters) {
    EXPECT_EQ(starts, (std::vector<int>{0, 1, 3, 4, 5})) << "the accent shares the e's cluster";
  }
}

void objectRunes(const enginePlug& p) {
  auto e = p.make();
  const std::u32string_view text = U"a\uFFFC\uFFFC\uFFFCb";
  Span object;
  object.End = 4;
  object.ObjectWidth = 20;
  object.ObjectHeight = 10;
  // Span 0 covers rune 0 and the object span covers runes 1–3; rune 4 lies past every span and
  // takes the base style.
  const Span spans[] = {Span{.End = 1}, object};
  const auto lines = shape(*e, p, text, 0, false, false, spans);
  ASSERT_EQ(lines.size(), 1u);
  std::vector<int> clusters;
  for (const Glyph& g : lines[0].all()) {
    if (g.Cluster >= 1 && g.Cluster < 4) {
      clusters.push_back(g.Cluster);
      if (p.objects) {
        EXPECT_FLOAT_EQ(g.Advance, 20);
      }
    }
  }
  EXPECT_EQ(clusters, (std::vector<int>{1, 2, 3})) << "one glyph per object rune";
}

void linesFitWidth(const enginePlug& p) {
  if (!p.breaks) GTEST_SKIP() << "the engine does not break lines";
  auto e = p.make();
  for (float width : {60.f, 100.f, 150.f}) {
    SCOPED_TRACE(width);
    const auto lines = shape(*e, p, kWords, width);
    expectCoverage(lines, kWords.size());
    for (size_t i = 0; i < lines.size(); i++) {
      SCOPED_TRACE(i);
      // A line's ink may not pass the width; trailing spaces may.
      EXPECT_LE(inkWidth(lines[i], kWords), width + 0.01f);
      // Lines end at spaces: no word of this text is wider than the width.
      if (i + 1 < lines.size()) {
        EXPECT_EQ(kWords[static_cast<size_t>(lines[i].end - 1)], U' ');
      }
    }
  }
}

void noBreakWordsMovesLater(const enginePlug& p) {
  if (!p.breaks) GTEST_SKIP() << "the engine does not break lines";
  auto e = p.make();
  const std::u32string_view text = U"supercalifragilisticexpialidocious is long";
  // Width 40 is narrower than the 34-letter word, so a breaking engine without the flag must cut
  // inside it.
  const auto split = shape(*e, p, text, 40);
  const auto whole = shape(*e, p, text, 40, false, true);
  expectCoverage(split, text.size());
  expectCoverage(whole, text.size());
  ASSERT_GE(split.size(), 2u);
  EXPECT_LT(split[0].end, 35) << "without the flag the long word is split";
  // Index 34 is the space after the word, so a line ending at 35 holds the word and its space.
  EXPECT_EQ(whole[0].end, 35) << "with the flag the break moves to the end of the word";
  std::vector<bool> breaks;
  // Every line of the flagged layout must end where the shared segmenter allows a break.
  lineBreaks(segmenter{}, breaks, std::span(text.data(), text.size()));
  for (const line& l : whole) {
    EXPECT_TRUE(breaks[static_cast<size_t>(l.end)]) << l.end;
  }
}

void noBreakInSurrogates(const enginePlug& p) {
  auto e = p.make();
  // Nine runes, six of them emoji outside the Basic Multilingual Plane; lines must end only
  // between whole runes.
  const std::u32string_view text = U"a\U0001F600\U0001F600b\U0001F600\U0001F600\U0001F600c";
  for (bool flag : {false, true}) {
    SCOPED_TRACE(flag);
    // At width 1 no rune fits, so a breaking engine without the flag gives each rune its own line;
    // with the flag only coverage is checked.
    const auto lines = shape(*e, p, text, p.breaks ? 1 : 0, false, flag);
    expectCoverage(lines, text.size());
    if (p.breaks && !flag) {
      EXPECT_EQ(lines.size(), text.size()) << "one rune a line at width 1";
    }
  }
}

void positionsAndBaseline(const enginePlug& p) {
  if (!p.nativeRules) GTEST_SKIP() << "the engine keeps its own positions and baseline";
  auto e = p.make();
  Style s = p.style;
  s.Size = 12;
  const FontRef f = e->font(s);
  ASSERT_TRUE(f);
  EXPECT_EQ(e->positions(*f, 1, false), std::make_pair(3, false));
  EXPECT_EQ(e->positions(*f, 2, false), std::make_pair(2, false));
  Font zero = *f;
  zero.Size = 0;
  EXPECT_EQ(e->positions(zero, 1, false).first, 1);
  // The snap subtracts 0.001 before rounding up: 10.0005 becomes 9.9995 and rounds to 10, 10.2
  // rounds to 11, and 10 stays 10.
  EXPECT_EQ(e->baseline(10.0005f), 10);
  EXPECT_EQ(e->baseline(10.2f), 11);
  EXPECT_EQ(e->baseline(10), 10);
  const auto [params, subpixel] = e->textParams();
  EXPECT_FALSE(subpixel);
  EXPECT_EQ(params.Contrast, 0);
  EXPECT_EQ(params.SubpixelContrast, 0);
  for (float g : params.GammaRatios) {
    EXPECT_EQ(g, 0);
  }
  EXPECT_FALSE(e->join());
}

void bitmapGeometry(const enginePlug& p) {
  if (!p.geometry) GTEST_SKIP() << "the engine draws no images";
  auto e = p.make();
  struct Row {
    bool smooth;
    int left, top, w, h;
  };
  // Both rows follow the example ink box through the native box rule. x 0.3 + 0.5 floors to 0 and
  // 5.7 ceils to 6, and y runs from −8 to 3 below the baseline. A margin of 1 without smoothing
  // and 2 with it then widens each side.
  for (const Row r : {Row{false, -1, -9, 8, 13}, Row{true, -2, -10, 10, 15}}) {
    SCOPED_TRACE(r.smooth);
    const bitmap b = p.geometry(*e, r.smooth);
    EXPECT_EQ(b.left, r.left);
    EXPECT_EQ(b.top, r.top);
    EXPECT_EQ(b.w, r.w);
    EXPECT_EQ(b.h, r.h);
    // Coverage images hold one byte a pixel, colour images four.
    EXPECT_EQ(b.pix.size(), static_cast<size_t>(b.w * b.h) * (b.color ? 4 : 1));
  }
}

void emptyText(const enginePlug& p) {
  if (!p.nativeRules) GTEST_SKIP() << "the stub lays out an empty line";
  auto e = p.make();
  // Empty text gives no lines at all, with or without a width.
  EXPECT_TRUE(shape(*e, p, U"", 0).empty());
  EXPECT_TRUE(shape(*e, p, U"", 100).empty());
}

namespace {

struct StubPlug {
  static enginePlug plug() {
    enginePlug p;
    // Every capability flag is turned off and geometry is left empty, so bitmapGeometry skips and
    // only the rules the stub keeps are checked.
    p.make = [] { return std::make_unique<stubEngine>(); };
    p.breaks = false;
    p.objects = false;
    p.nativeRules = false;
    p.bidi = false;
    p.clusters = false;
    return p;
  }
};

// Makes the stub run the whole suite next to any native engine's plug.
INSTANTIATE_TYPED_TEST_SUITE_P(Stub, EngineConformance, ::testing::Types<StubPlug>);

}  // namespace
}  // namespace velk::text::conformance
