// The text area's layout: the height index, shaping only what is shown,
// anchored scrolling, edits, revealing the caret and the composition. The
// text engine gives every rune 10 points and every line 20 points.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "velk/ui/text/editor.h"
#include "velk/ui/text/editor_test.h"

namespace velk::ui {
namespace {

using namespace edittest;

// Paragraph records with the given heights (0: not measured).
std::vector<paragraph> records(const std::vector<float>& hs) {
  // Records with only h set; every other field keeps its default.
  std::vector<paragraph> out(hs.size());
  for (std::size_t i = 0; i < hs.size(); ++i) out[i].h = hs[i];
  return out;
}

TEST(AreaHeights, AgainstNaivePrefixSums) {
  // A fixed seed keeps the random rounds repeatable.
  std::mt19937 rng(3);
  for (int round = 0; round < 100; ++round) {
    const int n = static_cast<int>(rng() % 40) + 1;
    std::vector<float> hs(static_cast<std::size_t>(n));
    // About a third of the heights are 0, i.e. unknown.
    for (float& h : hs) h = rng() % 3 == 0 ? 0 : static_cast<float>(rng() % 50 + 1);
    heights t;
    t.reset(records(hs));
    t.est = 7;
    // Some measurements arrive later.
    for (int k = 0; k < 5; ++k) {
      const auto p = static_cast<std::size_t>(rng() % static_cast<unsigned>(n));
      const float h = static_cast<float>(rng() % 30 + 1);
      if (hs[p] > 0) {
        // These updates mirror paraLayout: a measured paragraph gets the difference, and an
        // unknown one gets its height and one fewer unknown.
        t.add(static_cast<int>(p), static_cast<double>(h - hs[p]), 0);
      } else {
        t.add(static_cast<int>(p), static_cast<double>(h), -1);
      }
      hs[p] = h;
    }
    std::vector<double> tops(hs.size() + 1);
    // Naive prefix sums with unknown paragraphs counted at est 7.
    for (std::size_t i = 0; i < hs.size(); ++i) tops[i + 1] = tops[i] + (hs[i] > 0 ? static_cast<double>(hs[i]) : 7);
    for (int k = 0; k <= n; ++k) ASSERT_DOUBLE_EQ(t.top(k), tops[static_cast<std::size_t>(k)]) << k;
    for (int p = 0; p < n; ++p) {
      ASSERT_EQ(t.at(tops[static_cast<std::size_t>(p)]), p) << "a y exactly at a top belongs to that paragraph";
      ASSERT_EQ(t.at(tops[static_cast<std::size_t>(p)] + 0.5), p);
    }
    // A negative y takes no block and yields paragraph 0.
    ASSERT_EQ(t.at(-5), 0);
    ASSERT_EQ(t.at(tops.back() + 100), n - 1) << "past the end: the last";
  }
}

TEST(AreaHeights, ArraysReusedUpToFourTimesOversize) {
  heights t;
  // 100 paragraphs need 101 slots.
  t.reset(records(std::vector<float>(100, 1)));
  const double* before = t.measured.data();
  // 31 slots: 4×31 = 124 is not less than the capacity, so the arrays are kept.
  t.reset(records(std::vector<float>(30, 1)));
  EXPECT_EQ(t.measured.data(), before) << "reused";
  // 11 slots: 44 is below the capacity, so the arrays are freed.
  t.reset(records(std::vector<float>(10, 1)));
  EXPECT_LT(t.measured.capacity(), 100u) << "more than four times too large: dropped";
}

// A text area over n paragraphs, 200 points wide and laid out in a viewport
// of 200 points.
std::unique_ptr<editor> longArea(int n, const std::string& each = "short paragraph") {
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i) s += '\n';
    s += each;
  }
  auto e = textArea(s, 200);
  // Places a viewport 200 high with no padding.
  e->area->place(*e, 200, 0, 0);
  return e;
}

TEST(Area, ShapesOnlyWhatIsShown) {
  // Each 15-rune paragraph is 150 points wide, so it stays on one 20-point line and about 10 fit
  // the viewport.
  auto e = longArea(100'000);
  area& a = *e->area;
  EXPECT_LE(a.shapes, 12u) << "the visible paragraphs only";
  EXPECT_DOUBLE_EQ(a.total(*e), 100'000.0 * 20) << "the estimate stands for the others";
  // 1,000,000 / 20 points puts paragraph 50,000 at the top.
  a.setScroll(1'000'000);
  a.place(*e, 200, 0, 0);
  EXPECT_LE(a.shapes, 24u);
  EXPECT_EQ(a.first, 50'000);
}

TEST(Area, ScrollingUpIntoEstimatesKeepsTheTopParagraphStill) {
  // Every paragraph wraps to two lines, but the estimate says one.
  auto e = longArea(1000, "abcdefghij abcdefghij abcdefghij");
  area& a = *e->area;
  // Forces a one-line estimate below the real height.
  a.hs.est = 20;
  a.setScroll(10'000);
  a.place(*e, 200, 0, 0);
  const int anchor = a.anchor;
  const double off = a.anchorOff;
  // Measuring the taller paragraphs above moves the anchor's top, which the anchor must absorb.
  a.place(*e, 200, 120, 0);  // a top padding measures paragraphs above
  EXPECT_EQ(a.anchor, anchor);
  EXPECT_DOUBLE_EQ(a.anchorOff, off);
  EXPECT_DOUBLE_EQ(a.scroll, a.top(*e, anchor) + off) << "the anchor's top moved; the view moved with it";
}

TEST(Area, EditsMoveTheAnchor) {
  auto e = longArea(100);
  area& a = *e->area;
  // 1000 / 20 points is paragraph 50.
  a.setScroll(1000);  // paragraph 50
  ASSERT_EQ(a.anchor, 50);
  e->sel.caret = e->sel.anchor = e->buf.start(10) + 3;
  // Splitting paragraph 10 replaces one record with two, so every later paragraph shifts down by
  // one.
  e->insert("\n");
  EXPECT_EQ(a.anchor, 51) << "a newline above shifts the anchor";
  EXPECT_EQ(a.hs.count(), 101);
  // Deleting the paragraphs around the anchor moves it to the edit's start.
  e->deleteRange(e->buf.start(49), e->buf.start(53));
  EXPECT_EQ(a.anchor, 49);
  EXPECT_EQ(a.anchorOff, 0);
  EXPECT_TRUE(a.reveal);
}

TEST(Area, RevealBringsTheCaretIntoView) {
  auto e = longArea(100);
  area& a = *e->area;
  e->sel.caret = e->sel.anchor = e->buf.start(40);
  a.revealCaret(*e, 200, 0, 0);
  // Paragraph 40's caret spans 800 to 820, so scroll becomes 620.
  EXPECT_DOUBLE_EQ(a.scroll, 41 * 20 - 200) << "the caret's bottom at the viewport's bottom";
  e->sel.caret = e->sel.anchor = e->buf.start(5);
  a.revealCaret(*e, 200, 0, 0);
  // A top of 100 lies above scroll 620, so the caret's top becomes the scroll.
  EXPECT_DOUBLE_EQ(a.scroll, 5 * 20) << "the caret's top at the viewport's top";
}

TEST(Area, AWidthChangeDropsTheLayouts) {
  auto e = longArea(1000);
  area& a = *e->area;
  const std::uint64_t before = a.shapes;
  // A width of 150 differs from 200, so every layout is dropped.
  a.sync(*e, params(150));
  EXPECT_EQ(a.laid, 0);
  for (const paragraph& r : e->buf.paras) ASSERT_EQ(r.cache, 0u);
  a.place(*e, 200, 0, 0);
  EXPECT_LE(a.shapes - before, 12u) << "only the visible paragraphs again";
}

TEST(Area, CompositionIndexMapping) {
  auto e = textArea("abcd\nefgh", 0);
  // Paragraph 1 starts at 5, so the caret is at local index 2.
  e->sel.caret = e->sel.anchor = 7;  // "ef|gh"
  e->compose = "XYZ";
  area& a = *e->area;
  EXPECT_EQ(a.local(*e, 1, 6), 1);
  EXPECT_EQ(a.local(*e, 1, 8), 3 + 3) << "after the caret: moved by the composition";
  EXPECT_EQ(a.global(*e, 1, 3), 7) << "inside the composition: the caret";
  EXPECT_EQ(a.global(*e, 1, 6), 8);
  EXPECT_EQ(a.global(*e, 1, 99), 9) << "clamped to the paragraph's end";
  EXPECT_EQ(a.local(*e, 0, 2), 2) << "another paragraph is untouched";
  // y 25 is in paragraph 1; x 35 lands within the displayed "XYZ" and maps back to the caret.
  const text::CaretPosition hit = a.hitPosition(*e, 35, 25, false);
  EXPECT_EQ(hit.Index, 7) << "a hit inside the composition gives the caret";
  // A y below the text resolves to the last paragraph; x 5 gives its first index, 5.
  EXPECT_EQ(a.hitPosition(*e, 5, 500, false).Index, 5) << "below the text: the last line";
}

}  // namespace
}  // namespace velk::ui
