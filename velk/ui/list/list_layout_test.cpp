#include <gtest/gtest.h>

#include "velk/ui/list/list_fixture_test.h"

namespace velk::ui {
namespace {

using listtest::ListFixture;
using namespace std::chrono_literals;

// Rows of 20 points in a 200-point list: 10 visible rows.

TEST(ListLayout, FollowingTheEndSlidesAppendedRowsIn) {
  struct Case {
    const char* name;
    bool animation, reduced;
    bool slides;
  };
  for (const Case& k : {Case{"with an animation", true, false, true}, Case{"reduced motion", true, true, false},
                        Case{"without an animation", false, false, false}}) {
    SCOPED_TRACE(k.name);
    ListFixture f;
    f.n = 20;
    f.s.FollowEnd = true;
    if (k.animation) f.s.FollowAnimation = Animation{.Duration = 200ms};
    if (k.reduced) f.reduceMotion();
    f.frame();
    f.settle();
    ASSERT_TRUE(f.s.AtEnd());
    EXPECT_EQ(f.tops()[19], 180);
    f.n = 23;
    f.frame(16ms);
    EXPECT_TRUE(f.s.AtEnd());
    if (k.slides) {
      // The new rows sit below the viewport, displaced by their growth.
      EXPECT_EQ(f.tops()[19], 180);
      EXPECT_EQ(f.tops()[22], 240);
      bool always = true;
      for (int i = 0; i < 100 && f.w.FrameWanted(); ++i) {
        f.frame(16ms);
        always = always && f.s.AtEnd();
      }
      EXPECT_TRUE(always);
    }
    EXPECT_EQ(f.tops()[22], 180);
    EXPECT_TRUE(f.s.AtEnd());
  }
}

TEST(ListLayout, ScrollRequestsBelowAPinnedHeader) {
  ListFixture f;
  f.s.Header = [](int i) { return i % 10 == 0; };
  f.frame();
  struct Case {
    const char* name;
    std::function<void()> ask;
    int row;
    float top;
    int header;     // the section's header row
    float headerAt;  // its top: pinned at 0 once its true top is above
  };
  const Case cases[] = {
      // Centred between the pinned header's bottom (20) and the end (200).
      {"ScrollTo centre", [&] { f.s.ScrollTo(28, AlignCenter); }, 28, 100, 20, 0},
      {"ScrollTo start", [&] { f.s.ScrollTo(28); }, 28, 20, 20, 0},
      {"ScrollTo end", [&] { f.s.ScrollTo(28, AlignEnd); }, 28, 180, 20, 20},
      // Already fully visible: nothing moves.
      {"into view, visible", [&] { f.s.ScrollIntoView(27); }, 28, 180, 20, 20},
      // Above the view: to the start, below the header.
      {"into view, above", [&] { f.s.ScrollIntoView(5); }, 5, 20, 0, 0},
      // Below the view: to the end.
      {"into view, below", [&] { f.s.ScrollIntoView(39); }, 39, 180, 30, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    k.ask();
    f.frame();
    auto tops = f.tops();
    EXPECT_EQ(tops[k.row], k.top);
    EXPECT_EQ(tops[k.header], k.headerAt);
  }
  // The next header pushes the pinned one up.
  f.s.ScrollTo(29);
  f.frame();
  ASSERT_EQ(f.tops()[30], 40);
  f.scrollBy(30);
  f.frame();
  auto tops = f.tops();
  EXPECT_EQ(tops[30], 10);
  EXPECT_EQ(tops[20], -10);
  EXPECT_EQ(f.s.Visible().first, 29);
}

TEST(ListLayout, TallerRowsNeverMoveRowsAbove) {
  ListFixture f;
  f.height = [](int i) { return i == 55 ? 120.0f : 20.0f; };
  f.s.ScrollTo(50);
  f.frame();
  // Row 55 was estimated at 20 until it was measured.
  auto tops = f.tops();
  EXPECT_EQ(tops[50], 0);
  EXPECT_EQ(tops[55], 100);
  EXPECT_EQ(tops[56], 220);
  f.height = [](int i) { return i == 52 ? 120.0f : i == 55 ? 120.0f : 20.0f; };
  f.frame();
  tops = f.tops();
  EXPECT_EQ(tops[50], 0);
  EXPECT_EQ(tops[51], 20);
  EXPECT_EQ(tops[53], 160);
}

TEST(ListLayout, AtMost4096RowsARealised) {
  ListFixture f;
  f.n = 100000;
  f.height = [](int) { return 0.01f; };
  f.frame();
  f.frame();
  EXPECT_LE(f.in().frame.rows.size(), 4096u + 2);
  EXPECT_LT(f.s.Visible().second, 4098);
}

TEST(ListLayout, ShortContentFollowsJustification) {
  struct Case {
    const char* name;
    Align justify;
    float first;
  };
  for (const Case& k : {Case{"start", AlignStart, 0}, Case{"centre", AlignCenter, 70}, Case{"end", AlignEnd, 140}}) {
    SCOPED_TRACE(k.name);
    ListFixture f;
    f.n = 3;
    f.after = [&](Context&) { f.list.Justify(k.justify); };
    f.frame();
    EXPECT_EQ(f.tops()[0], k.first);
    EXPECT_EQ(f.sortedBuilt(), (std::vector<int>{0, 1, 2}));
  }
}

TEST(ListLayout, WidthChangeForgetsHeights) {
  ListFixture f;
  float width = 200;
  f.height = [&](int) { return width == 200 ? 20.0f : 40.0f; };
  f.after = [&](Context&) { f.list.Width(width); };
  f.frame();
  f.frame();
  EXPECT_EQ(f.in().heights.estimate(), 20);
  width = 150;
  f.frame();
  EXPECT_EQ(f.in().heights.estimate(), 40);
  EXPECT_EQ(f.tops()[1], 40);
}

}  // namespace
}  // namespace velk::ui

namespace velk::ui {
namespace {

// A hundred million keyed rows in sections of 1000, following the end: the
// list jumps to its middle under a pinned header, keeps its selected row
// when rows are inserted above it, and slides appended rows in.
TEST(ListHarness, HundredMillionKeyedRows) {
  ListFixture f;
  std::int64_t inserted = 0;  // rows added at the top, keyed below zero
  f.n = 100000000;
  f.s.Key = [&](int i) {
    return i < inserted ? ListKey(static_cast<std::int64_t>(-1 - i)) : ListKey(static_cast<std::int64_t>(i - inserted));
  };
  f.s.Header = [&](int i) { return i >= inserted && (i - inserted) % 1000 == 0; };
  f.s.FollowEnd = true;
  f.s.FollowAnimation = Animation{.Duration = 200ms};
  int selected = -1;
  f.s.Selected = &selected;
  f.frame();
  f.settle();
  ASSERT_TRUE(f.s.AtEnd());
  EXPECT_EQ(f.tops()[f.n - 1], 180);

  // The middle, its section's header pinned above it.
  f.s.ScrollTo(50000500);
  f.frame();
  auto tops = f.tops();
  EXPECT_EQ(tops[50000500], 20);
  EXPECT_EQ(tops[50000000], 0);
  EXPECT_FALSE(f.s.AtEnd());

  // The selected row keeps its key when 3 rows are inserted above.
  selected = 50000503;
  f.frame();
  inserted = 3;
  f.n += 3;
  f.frame();
  EXPECT_EQ(selected, 50000506);
  EXPECT_EQ(f.s.Visible().first, 50000502);
  EXPECT_TRUE(f.changed);

  // Back at the end, appended rows slide in.
  f.s.ScrollToEnd();
  f.frame();
  f.settle();
  ASSERT_TRUE(f.s.AtEnd());
  f.n += 2;
  f.frame(16ms);
  EXPECT_TRUE(f.s.AtEnd());
  EXPECT_EQ(f.tops()[f.n - 1], 220);
  f.settle();
  EXPECT_EQ(f.tops()[f.n - 1], 180);
}

}  // namespace
}  // namespace velk::ui
