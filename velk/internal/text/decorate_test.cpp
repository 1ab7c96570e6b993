/*
 * Table tests for cut, bandX and skipsInk, then for System::Decorate. Decorate is checked against
 * a fake engine that returns configured strokes and records each request it receives. It is also
 * checked against the stub engine, which returns nothing.
 */
#include <gtest/gtest.h>

#include "velk/internal/text/system_state.h"
#include "velk/internal/text/system_test_peer.h"
#include "velk/internal/text/texttest/fake.h"

namespace velk::text {
namespace {

using texttest::Fake;
using texttest::Options;

TEST(DecorationTest, Cut) {
  struct Row {
    std::string label;
    std::vector<interval> gaps;
    float lo, hi, min;
    std::vector<interval> want;
  };
  // In "a piece too short", gap {1,2} leaves 0..1, which is no longer than 3 and is dropped, while
  // at moves to 2. The last row drops 0..3 and 50..53 because a piece must be strictly longer than
  // min.
  const Row rows[] = {
      {"two gaps, out of order", {{40, 50}, {20, 30}}, 0, 100, 3, {{0, 20}, {30, 40}, {50, 100}}},
      {"a gap past the end", {{40, 50}, {20, 30}, {98, 120}}, 0, 100, 3, {{0, 20}, {30, 40}, {50, 98}}},
      {"a piece too short", {{40, 50}, {20, 30}, {98, 120}, {1, 2}}, 0, 100, 3, {{2, 20}, {30, 40}, {50, 98}}},
      {"overlapping gaps are one hole", {{10, 30}, {20, 25}}, 0, 100, 3, {{0, 10}, {30, 100}}},
      {"a gap before the start", {{-10, 5}}, 0, 100, 3, {{5, 100}}},
      {"a gap over everything", {{-10, 200}}, 0, 100, 0, {}},
      {"no gaps", {}, 0, 100, 3, {{0, 100}}},
      {"pieces must be longer than the minimum", {{3, 50}}, 0, 53, 3, {}},
  };
  // Each row is copied because cut sorts its gaps in place and the table is const.
  for (Row r : rows) {
    SCOPED_TRACE(r.label);
    EXPECT_EQ(cut(r.gaps, r.lo, r.hi, r.min), r.want);
  }
}

TEST(DecorationTest, BandX) {
  struct Row {
    std::string label;
    std::vector<segment> segments;
    double lo, hi;
    extent want;
  };
  // In "beside the band" the fractions are -0.75 and -0.25, which clip to an empty range. In
  // "several", the x = 9 segment spans y 5..8 and misses the band, so xmax stays 5.
  const Row rows[] = {
      {"a vertical segment through the band", {{5, 0, 5, 10}}, 2, 4, {5, 5, true}},
      {"a horizontal segment outside it", {{0, 6, 10, 6}}, 2, 4, {0, 0, false}},
      {"a horizontal segment inside it, whole", {{0, 3, 10, 3}}, 2, 4, {0, 10, true}},
      {"a slanted segment, its part in the band", {{0, 0, 10, 10}}, 2, 4, {2, 4, true}},
      {"a segment running upward", {{10, 10, 0, 0}}, 2, 4, {2, 4, true}},
      {"a segment beside the band", {{0, 5, 4, 9}}, 2, 4, {0, 0, false}},
      {"several widen the extent", {{5, 0, 5, 10}, {-3, 0, -3, 10}, {9, 5, 9, 8}}, 2, 4, {-3, 5, true}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    const extent e = bandX(r.segments, r.lo, r.hi);
    // When ok is false, xmin and xmax still hold the starting infinities, so only ok is compared.
    EXPECT_EQ(e.ok, r.want.ok);
    if (r.want.ok) {
      EXPECT_DOUBLE_EQ(e.xmin, r.want.xmin);
      EXPECT_DOUBLE_EQ(e.xmax, r.want.xmax);
    }
  }
}

TEST(DecorationTest, SkipsInk) {
  struct Row {
    const char* label;
    char32_t r;
    bool want;
  };
  for (const Row& r : {Row{"g", U'g', true}, Row{"space", U' ', false}, Row{"no-break space", U'\u00a0', false},
                       Row{"Han", U'\u4e2d', false}, Row{"Hiragana", U'\u3072', false},
                       Row{"Katakana", U'\u30ab', false}, Row{"Hangul", U'\ud55c', false},
                       Row{"Cyrillic", U'\u0443', true}, Row{"Hebrew", U'\u05e7', true}}) {
    SCOPED_TRACE(r.label);
    EXPECT_EQ(skipsInk(r.r), r.want);
  }
}

// Builds engineSystem<Fake> from Options, such as the strokes the fake engine hands back.
struct fixture : engineSystem<Fake> {
  explicit fixture(Options o = {}) : engineSystem(o) {}
};

TEST(DecorationTest, Decorate) {
  struct Row {
    std::string label;
    float thickness, scale;
    Stroke want;
  };
  // Traces from the 10..11 stroke: 0.2 at scale 2 rounds to 0 and is raised to 1, giving
  // round(20/2) = 10, so 10..11. A thickness of 3 at scale 1 gives (21 - 3) / 2 = 9, so 9..12.
  const Row rows[] = {
      {"the engine's thickness", 0, 2, {0, 30, 10, 11}},
      {"1.2 points at scale 2: 2 pixels, the middle kept", 1.2f, 2, {0, 30, 10, 12}},
      {"0.2 points at scale 2: at least 1 pixel", 0.2f, 2, {0, 30, 10, 11}},
      {"3 points at scale 1", 3, 1, {0, 30, 9, 12}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    fixture f({.Strokes = {{0, 30, 10, 11}}});
    const LayoutRef l = f.sys->Layout({.Text = "abc"});
    EXPECT_EQ(f.sys->Decorate(l.get(), 0, 0, 3, 5, 6, r.scale, DecorationUnderline, r.thickness),
              std::vector<Stroke>{r.want});
    ASSERT_EQ(f.eng->Decorations.size(), 1u);
    const decoRange& d = f.eng->Decorations[0];
    EXPECT_EQ(d.l, l.get());
    EXPECT_EQ(d.line, &l->Lines[0]);
    // The engine must receive the range, position, scale and kind unchanged.
    EXPECT_EQ(std::tie(d.i, d.j, d.x, d.y, d.scale, d.d), std::tuple(0, 3, 5.0f, 6.0f, r.scale, DecorationUnderline));
  }
}

TEST(DecorationTest, RangesAndStyles) {
  fixture f({.Strokes = {{0, 30, 10, 11}}});
  const LayoutRef l = f.sys->Layout({.Text = "abc"});
  struct Row {
    std::string label;
    const Layout* l;
    int line, i, j;
    bool drawn;
  };
  // "Beyond the line" clamps j to 3, which equals i and so draws nothing. "Clamped" turns -4..9
  // into 0..3.
  const Row rows[] = {
      {"no layout", nullptr, 0, 0, 3, false},
      {"a line outside the layout", l.get(), 1, 0, 3, false},
      {"a negative line", l.get(), -1, 0, 3, false},
      {"a range beyond the line", l.get(), 0, 3, 5, false},
      {"an empty range", l.get(), 0, 2, 2, false},
      {"a range clamped to the line", l.get(), 0, -4, 9, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    f.eng->Decorations.clear();
    EXPECT_EQ(f.sys->Decorate(r.l, r.line, r.i, r.j, 0, 0, 1, DecorationStrikethrough, 0).empty(), !r.drawn);
    ASSERT_EQ(f.eng->Decorations.size(), r.drawn ? 1u : 0u);
    if (r.drawn) {
      EXPECT_EQ(std::tie(f.eng->Decorations[0].i, f.eng->Decorations[0].j), std::tuple(0, 3));
    }
  }

  // The span holding the range's first glyph picks the font.
  const LayoutRef spans = f.sys->Layout(
      {.Text = "abc", .Style = {.Size = 10}, .Spans = EncodeSpans({Span{.End = 1, .Size = 20}, Span{.End = 2}})});
  (void)f.sys->Decorate(spans.get(), 0, 0, 1, 0, 0, 1, DecorationUnderline, 0);
  // The first glyph's cluster is 0, and the first span ends at 1, so its size of 20 applies.
  EXPECT_EQ(f.eng->Decorations.back().font->Size, 20);
  (void)f.sys->Decorate(spans.get(), 0, 1, 3, 0, 0, 1, DecorationUnderline, 0);
  // From cluster 1 the second span matches, and with no size of its own it leaves the base size of
  // 10.
  EXPECT_EQ(f.eng->Decorations.back().font->Size, 10);
}

TEST(DecorationTest, NoneFromTheStub) {
  auto sys = newSystem([] { return std::make_unique<stubEngine>(); });
  const LayoutRef l = sys->Layout({.Text = "abc"});
  // Even a positive thickness gives nothing when the stub engine returns no strokes.
  EXPECT_TRUE(sys->Decorate(l.get(), 0, 0, 3, 0, 0, 1, DecorationUnderline, 2).empty());
}

}  // namespace
}  // namespace velk::text
