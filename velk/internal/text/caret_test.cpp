/*
 * Checks caret carets, stops, motion, hit testing and selection against hand-built layouts, then
 * against layouts the system makes with a fake shaper. The helpers turn short cluster descriptions
 * into Lines (lineOf, movedBy) and Layouts (layoutOf), and stopPositions, stopXs and carets read
 * back the per-line caches that visualStops and lineCarets fill. The table tests pair a label, a
 * factory and a check and run each row under SCOPED_TRACE, so a failure names its row. Each row
 * builds a fresh Layout, so caches filled by one row's calls never reach another.
 */
#include <gtest/gtest.h>

#include <functional>

#include "velk/internal/text/system_state.h"
#include "velk/internal/text/texttest/fake.h"

namespace velk::text {

// gtest prints these in failure messages; a nonzero Affinity prints as up.
void PrintTo(const CaretPosition& p, std::ostream* os) { *os << "(" << p.Index << (p.Affinity ? ", up)" : ", down)"); }
void PrintTo(const Range& r, std::ostream* os) { *os << "[" << r.Start << ", " << r.End << ")"; }
void PrintTo(const Rect& r, std::ostream* os) { *os << "{" << r.X << ", " << r.Y << ", " << r.W << ", " << r.H << "}"; }
void PrintTo(const CaretBox& c, std::ostream* os) { *os << "{x " << c.X << ", top " << c.Top << ", h " << c.Height << "}"; }

namespace {

constexpr CaretPosition down(int i) { return {i, Downstream}; }
constexpr CaretPosition up(int i) { return {i, Upstream}; }

// One cluster as the shaper gives it: its first rune, its rune count, where
// it is drawn and its direction.
struct cl {
  // By default a cluster is one rune, 10 wide, left-to-right; {3, 1, 20, 10, true} is rune 3,
  // drawn over [20, 30) right to left.
  int cluster = 0, runes = 1;
  float x = 0, advance = 10;
  bool rtl = false;
};

// Every line is 20 high and as wide as the sum of its advances; X is left as Line sets it, and the
// line's own direction is set apart from its glyphs'.
Line lineOf(int start, int end, std::initializer_list<cl> glyphs, float y = 0, bool rtl = false) {
  Line ln{.Y = y, .Height = 20, .Start = start, .End = end, .RTL = rtl};
  for (const cl& c : glyphs) {
    ln.Glyphs.push_back({.X = c.x, .Advance = c.advance, .Cluster = c.cluster, .Runes = c.runes, .RTL = c.rtl});
    ln.Width += c.advance;
  }
  return ln;
}

// A line placed at x and given a width, as alignment would.
Line movedBy(Line ln, float x, float width) {
  // Only X and Width change, not the glyphs, which is what moves the end edge of an empty line.
  ln.X = x;
  ln.Width = width;
  return ln;
}

Layout layoutOf(std::u32string runes, std::vector<Line> lines) {
  Layout l;
  l.Runes.assign(runes.begin(), runes.end());
  l.Lines = std::move(lines);
  return l;
}

// The first call on a line fills its stop cache, so later calls in the same row read cached stops.
std::vector<CaretPosition> stopPositions(const Layout& l, int line) {
  std::vector<CaretPosition> out;
  for (const caretStop& s : l.visualStops(line)) out.push_back(s.position);
  return out;
}
std::vector<float> stopXs(const Layout& l, int line) {
  std::vector<float> out;
  for (const caretStop& s : l.visualStops(line)) out.push_back(s.x);
  return out;
}
std::vector<float> carets(const Layout& l, int line) {
  const auto c = l.Lines[static_cast<size_t>(line)].lineCarets();
  return {c.begin(), c.end()};
}

// a, b at [0, 10) and [10, 20).
Layout ltr() { return layoutOf(U"ab", {lineOf(0, 2, {{0, 1, 0}, {1, 1, 10}})}); }
// a, b, then the right-to-left runes C, D (2 and 3), shown as a b D C.
Layout mixed() {
  // Rune 3 is drawn at [20, 30) and rune 2 at [30, 40), so rune 2's caret is 40 and the end of the
  // text is 20.
  return layoutOf(U"abCD", {lineOf(0, 4, {{0, 1, 0}, {1, 1, 10}, {3, 1, 20, 10, true}, {2, 1, 30, 10, true}})});
}
// Ten runes wrapped softly after the fifth; the second line 20 lower.
Layout wrapped() {
  return layoutOf(U"abcdefghij", {lineOf(0, 5, {{0, 1, 0}, {1, 1, 10}, {2, 1, 20}, {3, 1, 30}, {4, 1, 40}}),
                                  lineOf(5, 10, {{5, 1, 0}, {6, 1, 10}, {7, 1, 20}, {8, 1, 30}, {9, 1, 40}}, 20)});
}
// a, b, a line feed, c, d.
Layout twoParagraphs() {
  // Rune 2, the line feed, lies on neither line; that gap between End 2 and Start 3 is what
  // caretLine and the selection code treat as a hard break.
  return layoutOf(U"ab\ncd", {lineOf(0, 2, {{0, 1, 0}, {1, 1, 10}}), lineOf(3, 5, {{3, 1, 0}, {4, 1, 10}}, 20)});
}

TEST(CaretTest, Geometry) {
  struct Row {
    std::string label;
    std::function<Layout()> make;
    std::function<void(const Layout&)> check;
  };
  const Row rows[] = {
      {"a left-to-right line", ltr,
       [](const Layout& l) {
         // Each cluster start gives its rune's caret (0 and 10); the end pass gives index 2 the
         // right edge of b, 20.
         EXPECT_EQ(carets(l, 0), (std::vector<float>{0, 10, 20}));
         // Index 1 has two stops at x 10: up(1) from the end of a and down(1) from the start of b;
         // the stable sort keeps them in cluster order.
         EXPECT_EQ(stopPositions(l, 0), (std::vector<CaretPosition>{down(0), up(1), down(1), up(2)}));
         EXPECT_EQ(stopXs(l, 0), (std::vector<float>{0, 10, 10, 20}));
         // The first stop right of x 0 is at 10; of the two there, up(1) arrives moving right
         // (arrival 1), so choose takes it.
         EXPECT_EQ(l.MoveCaret(down(0), 1), up(1));
         EXPECT_EQ(l.MoveCaret(up(2), -1), down(1));
         // A dir of 5 counts as 1; with no stop past 20 and no line after, p comes back unchanged.
         EXPECT_EQ(l.MoveCaret(up(2), 5), up(2)) << "past the end of the last line";
         EXPECT_EQ(l.MoveCaret(down(1), 0), down(1));
         EXPECT_EQ(l.PositionAt(10, 5), down(1)) << "of two stops of one index the downstream one";
         EXPECT_EQ(l.PositionAt(-50, 5), down(0));
         // At 5 both neighbours are 5 away and the <= test keeps the left one. At 15 the nearest
         // is x 10, where up(1) and down(1) tie; the tie loop swaps up(1) for down(1).
         EXPECT_EQ(l.PositionAt(5, 5), down(0)) << "halfway: the earlier stop";
         EXPECT_EQ(l.PositionAt(15, 5), down(1)) << "halfway: the earlier index, downstream";
         // y 100 is below every line, so lineAtY picks the last; x 16 is nearest the stop at 20.
         EXPECT_EQ(l.PositionAt(16, 100), up(2)) << "below the text: the last line";
         // IndexAt weighs only the line's carets, never the stops: 12 is nearest caret 10, 19
         // nearest caret 20.
         EXPECT_EQ(l.IndexAt(12, 0), 1);
         EXPECT_EQ(l.IndexAt(19, 0), 2);
         // Index 7 is clamped to 2, the rune count, whose caret is 20; the box is the line's Y and
         // Height.
         EXPECT_EQ(l.CaretAt(down(7)), (CaretBox{20, 0, 20})) << "indexes beyond the text are clamped";
       }},
      {"a mixed line a b D C", mixed,
       [](const Layout& l) {
         // Index 3 takes the right edge of D (30), index 2 the right edge of C (40), and index 4,
         // the end of D's cluster, D's left edge (20).
         EXPECT_EQ(carets(l, 0), (std::vector<float>{0, 10, 40, 30, 20}));
         EXPECT_EQ(l.CaretAt(down(4)).X, 20) << "the end of the text";
         EXPECT_EQ(l.CaretAt(up(4)).X, 20);
         // Downstream reads the line carets (40); upstream reads upstream_, where the end of b set
         // index 2 to 20.
         EXPECT_EQ(l.CaretAt(down(2)).X, 40);
         EXPECT_EQ(l.CaretAt(up(2)).X, 20);
         // From up(2) at 20 the next stop right is at 30, where down(3) has arrival 1 and up(3)
         // arrival -1, so down(3) wins.
         EXPECT_EQ(l.MoveCaret(up(2), 1), down(3));
         EXPECT_EQ(l.CaretAt(down(3)).X, 30);
         EXPECT_EQ(l.MoveCaret(down(3), 1), down(2));
         // Moving left from 40, the nearest stop left is at 30; choose takes up(3), whose arrival
         // is -1.
         EXPECT_EQ(l.MoveCaret(down(2), -1), up(3));
         EXPECT_EQ(l.MoveCaret(down(2), 1), down(2)) << "the right end of the only line";
         EXPECT_EQ(l.IndexAt(38, 0), 2);
         EXPECT_EQ(l.PositionAt(39, 0), down(2));
         // From b to D on screen: the runes b and D, not C.
         EXPECT_EQ(l.SelectionRanges(down(1), down(3)), (std::vector<Range>{{1, 2}, {3, 4}}));
       }},
      {"a soft wrap at 5", wrapped,
       [](const Layout& l) {
         EXPECT_EQ(l.CaretAt(up(5)), (CaretBox{50, 0, 20})) << "upstream: the end of line 0";
         EXPECT_EQ(l.CaretAt(down(5)), (CaretBox{0, 20, 20})) << "downstream: the start of line 1";
         EXPECT_EQ(l.MoveCaret(up(5), 1), down(5));
         EXPECT_EQ(l.MoveCaret(down(5), -1), up(5));
         EXPECT_EQ(l.MoveCaret(down(4), 1), up(5));
         EXPECT_EQ(l.LineAt(5), 1);
         EXPECT_EQ(l.caretLine(5, Upstream), 0);
         EXPECT_EQ(l.LineAt(10), 1);
         EXPECT_EQ(l.PositionAt(49, 5), up(5));
         EXPECT_EQ(l.PositionAt(1, 25), down(5));
         EXPECT_EQ(l.IndexAt(31, 30), 8);
         EXPECT_EQ(l.SelectionRanges(down(3), down(7)), (std::vector<Range>{{3, 7}}));
         EXPECT_EQ(l.SelectionRanges(up(5), down(5)), (std::vector<Range>{}));
       }},
      {"a grapheme of three runes",
       [] { return layoutOf(U"e\u0301\u0302x", {lineOf(0, 4, {{0, 3, 0, 30}, {3, 1, 30}})}); },
       [](const Layout& l) {
         // The grapheme of three runes has boundaries only at 0 and 3, so its inner runes get no
         // stops.
         EXPECT_EQ(stopPositions(l, 0), (std::vector<CaretPosition>{down(0), up(3), down(3), up(4)}));
         EXPECT_EQ(carets(l, 0), (std::vector<float>{0, 10, 20, 30, 40})) << "each rune a third of the cluster";
         EXPECT_EQ(l.MoveCaret(down(0), 1), up(3));
         // Though rune 1's caret is at 10, the nearest stop to 12 is down(0) at 0.
         EXPECT_EQ(l.PositionAt(12, 0), down(0));
       }},
      {"a ligature of two graphemes", [] { return layoutOf(U"fi", {lineOf(0, 2, {{0, 2, 0, 20}})}); },
       [](const Layout& l) {
         // The inner boundary of a two-rune cluster is a downstream stop at half its width,
         // arrival 0.
         EXPECT_EQ(stopPositions(l, 0), (std::vector<CaretPosition>{down(0), down(1), up(2)}));
         EXPECT_EQ(stopXs(l, 0), (std::vector<float>{0, 10, 20}));
         // down(1) at 10 arrives from neither side, so choose falls back to the last stop there.
         EXPECT_EQ(l.MoveCaret(down(0), 1), down(1));
       }},
      {"a right-to-left ligature", [] { return layoutOf(U"\u05d0\u05d1", {lineOf(0, 2, {{0, 2, 0, 20, true}}, 0, true)}); },
       [](const Layout& l) {
         // Right to left, x = x1 - f puts index 0 at 20 and index 2 at 0; sorted by x, the order
         // reverses.
         EXPECT_EQ(stopPositions(l, 0), (std::vector<CaretPosition>{up(2), down(1), down(0)}));
         // down(0)'s caret is the right edge, 20; the nearest stop to its left is down(1) at 10.
         EXPECT_EQ(l.MoveCaret(down(0), -1), down(1));
         EXPECT_EQ(l.MoveCaret(down(1), -1), up(2));
       }},
      {"an empty left-to-right line", [] { return layoutOf(U"", {movedBy(lineOf(0, 0, {}), 30, 4)}); },
       [](const Layout& l) {
         // The only boundary, 0, gets a stop at lineCarets' end edge: X + Width = 34.
         EXPECT_EQ(stopPositions(l, 0), (std::vector<CaretPosition>{down(0)}));
         EXPECT_EQ(stopXs(l, 0), (std::vector<float>{34}));
         EXPECT_EQ(l.MoveCaret(down(0), 1), down(0));
         EXPECT_EQ(l.MoveCaret(down(0), -1), down(0));
         EXPECT_EQ(l.PositionAt(0, 0), down(0));
       }},
      {"an empty right-to-left line", [] { return layoutOf(U"", {movedBy(lineOf(0, 0, {}, 0, true), 30, 4)}); },
       [](const Layout& l) {
         // On a right-to-left line the end edge is X itself.
         EXPECT_EQ(stopXs(l, 0), (std::vector<float>{30}));
         EXPECT_EQ(l.CaretAt(down(0)).X, 30);
       }},
      {"a line break", twoParagraphs,
       [](const Layout& l) {
         EXPECT_EQ(l.LineAt(2), 0) << "the line feed belongs to the line before it";
         EXPECT_EQ(l.LineAt(3), 1);
         EXPECT_EQ(l.caretLine(3, Upstream), 1) << "not a soft wrap";
         EXPECT_EQ(l.MoveCaret(down(2), 1), down(3)) << "right off the end of line 0";
         EXPECT_EQ(l.SelectionRanges(down(1), down(4)), (std::vector<Range>{{1, 4}}));
         EXPECT_EQ(l.SelectionRanges(down(4), down(1)), (std::vector<Range>{{1, 4}}));
         // Neither line has a grapheme within its zero-wide span, so only the line feed's gap is
         // selected.
         EXPECT_EQ(l.SelectionRanges(down(2), down(3)), (std::vector<Range>{{2, 3}}));
         EXPECT_EQ(l.SelectionRanges(down(0), down(1)), (std::vector<Range>{{0, 1}}));
       }},
      {"no lines", [] { return Layout{}; },
       [](const Layout& l) {
         // With no lines every query returns its empty default, compared against down(0), -1 and
         // 0.
         EXPECT_EQ(l.CaretAt(down(3)), CaretBox{});
         EXPECT_EQ(l.PositionAt(5, 5), down(0));
         EXPECT_EQ(l.MoveCaret(up(3), 1), up(3));
         EXPECT_EQ(l.LineAt(0), -1);
         EXPECT_EQ(l.IndexAt(1, 1), 0);
         EXPECT_TRUE(l.SelectionRanges(down(0), down(1)).empty());
         EXPECT_TRUE(l.Selection(0, 1).empty());
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    const Layout l = r.make();
    r.check(l);
  }
}

// Selection rectangles come from SelectionOn, so continues can be tried.
TEST(CaretTest, SelectionRectangles) {
  const float mark = 14.0f / 3;  // the line-end mark of the default size
  struct Row {
    std::string label;
    std::function<Layout()> make;
    int start, end;
    bool continues;
    std::vector<Rect> want;
  };
  // A line gets a mark when it ends inside the range before a gap, or when it is the last and
  // continues is set; continues widens the range to the rune count plus one. A right-to-left
  // ligature's second rune flips the fractions 0.5 to 1 into 0 to 0.5, the left half.
  const Row rows[] = {
      {"one rune", ltr, 1, 2, false, {{10, 0, 10, 20}}},
      {"either order", ltr, 2, 0, false, {{0, 0, 20, 0 + 20}}},
      {"nothing", ltr, 1, 1, false, {}},
      {"over a line break: the mark joins the text before it", twoParagraphs, 1, 4, false,
       {{10, 0, 10 + mark, 20}, {0, 20, 10, 20}}},
      {"continuing: every line from the start, the last one marked", twoParagraphs, 1, 1, true,
       {{10, 0, 10 + mark, 20}, {0, 20, 20 + mark, 20}}},
      {"a soft wrap has no mark", wrapped, 4, 6, false, {{40, 0, 10, 20}, {0, 20, 10, 20}}},
      {"b and C of a b D C: two pieces", mixed, 1, 3, false, {{10, 0, 10, 20}, {30, 0, 10, 20}}},
      {"the second rune of a right-to-left ligature is its left half",
       [] { return layoutOf(U"\u05d0\u05d1", {lineOf(0, 2, {{0, 2, 0, 20, true}}, 0, true)}); }, 1, 2, false,
       {{0, 0, 10, 20}}},
      {"a right-to-left line marks its left side",
       [] {
         return layoutOf(U"\u05d0\n\u05d1", {lineOf(0, 1, {{0, 1, 10, 10, true}}, 0, true),
                                             lineOf(2, 3, {{2, 1, 10, 10, true}}, 20, true)});
       },
       0, 2, false, {{-mark, 0, mark, 20}, {10, 0, 10, 20}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    const Layout l = r.make();
    const std::vector<Rect> got = l.SelectionOn(r.start, r.end, r.continues);
    // ASSERT_EQ returns from the whole test, so a size mismatch skips the later rows as well.
    ASSERT_EQ(got.size(), r.want.size());
    for (size_t i = 0; i < got.size(); i++) {
      // X and W come from fractions and the mark, so they are compared as floats; Y and H are the
      // line's own values.
      EXPECT_FLOAT_EQ(got[i].X, r.want[i].X) << i;
      EXPECT_FLOAT_EQ(got[i].W, r.want[i].W) << i;
      EXPECT_EQ(got[i].Y, r.want[i].Y) << i;
      EXPECT_EQ(got[i].H, r.want[i].H) << i;
    }
  }
}

TEST(CaretTest, AppendSelectionLeavesTheCallersRectangles) {
  const Layout l = ltr();
  // The caller's rectangle ends exactly where the selection starts, on the
  // same line: it would be widened if it were the call's own.
  std::vector<Rect> out{{-5, 0, 5, 20}};
  // Merging looks only at rectangles this call added, so the caller's rectangle ending at 0 stays
  // as it was.
  l.AppendSelection(out, 0, 1, false);
  EXPECT_EQ(out, (std::vector<Rect>{{-5, 0, 5, 20}, {0, 0, 10, 20}}));
  // Its own rectangles, one after the other, do merge.
  l.AppendSelection(out, 0, 2, false);
  // Inside the call a and b join at x 10 into one rectangle; the first call's {0, 0, 10, 20} is
  // left as it was.
  EXPECT_EQ(out.back(), (Rect{0, 0, 20, 20}));
  EXPECT_EQ(out.size(), 3u);
}

TEST(CaretTest, ManyRectanglesOnALine) {
  // More rectangles than a line's fixed buffer holds: 40 clusters with gaps
  // between them, in the reverse of their logical order.
  std::u32string runes(40, U'x');
  Line ln = lineOf(0, 40, {});
  for (int k = 0; k < 40; k++) {
    // Glyph k draws rune 39 - k at 20k, 10 wide, so neighbours are 10 apart and never merge.
    ln.Glyphs.push_back({.X = static_cast<float>(20 * k), .Advance = 10, .Cluster = 39 - k, .Runes = 1});
  }
  // 39 * 20 + 10, the right edge of the last glyph.
  ln.Width = 790;
  const Layout l = layoutOf(runes, {ln});
  const std::vector<Rect> all = l.Selection(0, 40);
  // All 40 rectangles pass the 16 fixed slots of the per-line list and come back sorted by x.
  ASSERT_EQ(all.size(), 40u);
  for (size_t k = 0; k < all.size(); k++) EXPECT_EQ(all[k], (Rect{20.0f * static_cast<float>(k), 0, 10, 20})) << k;
}

TEST(CaretTest, OnLaidOutText) {
  // The system's own layouts: five runes a line at width 35 (each 7 wide).
  auto sys = newSystem([] { return std::make_unique<texttest::Fake>(texttest::Options{.Wrap = true}); });
  const LayoutRef l = sys->Layout({.Text = "abcdefghij", .Width = 35});
  ASSERT_EQ(l->Lines.size(), 2u);
  EXPECT_EQ(l->CaretAt(up(5)), (CaretBox{35, 0, 14}));
  EXPECT_EQ(l->CaretAt(down(5)), (CaretBox{0, 14, 14}));
  EXPECT_EQ(l->MoveCaret(up(5), 1), down(5));
  EXPECT_EQ(l->Caret(7).X, 14);

  const LayoutRef centred = sys->Layout({.Text = "ab", .Width = 100, .Align = AlignCenter});
  // The 14-wide text centred in 100 starts at (100 - 14) / 2 = 43.
  EXPECT_EQ(centred->CaretAt(down(0)).X, 43);
  // 56 is the text's right edge, 43 + 14, whose nearest stop is up(2).
  EXPECT_EQ(centred->PositionAt(56, 0), up(2));
  EXPECT_EQ(centred->Selection(0, 2), (std::vector<Rect>{{43, 0, 14, 14}}));
}

}  // namespace
}  // namespace velk::text
