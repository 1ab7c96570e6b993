/*
 * Tests of the layout pass that build small views, run one frame and compare the boxes layout gave
 * to chosen elements against hand-worked numbers. Each case wraps the elements it checks in Marks,
 * which records their nodes in marking order. runCases then lays the case out in a fresh Fixture
 * window and matches each recorded x, y, w and h to the expected Rect within 0.01. A few tests
 * drive the Fixture directly instead, to read engine state such as a scroll offset, to hit the
 * nesting limit or to inspect what grid setters stored.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "velk/internal/text/texttest/breaking.h"
#include "velk/ui/layout/layout.h"
#include "velk/ui/layout/measure.h"
#include "velk/ui/uitest/uitest.h"

namespace velk::ui {
namespace {

using detail::Node;
// The same infinity that layout's isAuto treats as an auto margin, so passing it to a Margin side
// makes that side auto.
constexpr float kAuto = std::numeric_limits<float>::infinity();

// A window laying out with the space-breaking text engine: every rune half
// the font size wide, lines as high as the size, the baseline at 0.8 of it.
struct Fixture : uitest::ViewWindow {
  explicit Fixture(uitest::Options o = {}) : ViewWindow(text::texttest::NewBreakingSystem(), o) {}
};

// The nodes a view marked, read after the frame that built them (a
// container is marked after the children its Children call built).
struct Marks {
  // Index i here is matched with want[i] in expectBoxes, so the expected list must follow marking
  // order.
  std::vector<Node*> nodes;
  // Returns the element unchanged, so a call can wrap an element in the middle of a builder
  // expression or inside a Children call.
  Element operator()(Element e) {
    // The pointer is only read after f.frame() returns, so the checks use the nodes of the frame
    // that built them.
    nodes.push_back(detail::nodeOf(e));
    return e;
  }
};

// Read after the placement walk, so x and y are window coordinates: in case (p) the nested row's
// items start at 150, their parent's x.
Rect boxOf(const Node* n) { return {n->x, n->y, n->w, n->h}; }

void expectBoxes(const std::vector<Node*>& got, const std::vector<Rect>& want) {
  // ASSERT stops the test when a case marks the wrong number of nodes, before the loop indexes
  // past either vector.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    // Tags each failure with the node's index in marking order.
    SCOPED_TRACE(testing::Message() << "node " << i);
    Rect g = boxOf(got[i]);
    // The 0.01 tolerance absorbs rounding in expected values such as 200/3.
    EXPECT_NEAR(g.X, want[i].X, 0.01);
    EXPECT_NEAR(g.Y, want[i].Y, 0.01);
    EXPECT_NEAR(g.W, want[i].W, 0.01);
    EXPECT_NEAR(g.H, want[i].H, 0.01);
  }
}

struct Case {
  // Shown by SCOPED_TRACE, so a failure names its case.
  const char* name;
  std::function<void(Context&, Marks&)> build;
  std::vector<Rect> want;
};

// All cases share the options o, but each gets a fresh Fixture, so no layout record or element
// state carries over from one case to the next.
void runCases(const std::vector<Case>& cases, uitest::Options o = {}) {
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Fixture f(o);
    Marks m;
    f.view = [&](Context& c) {
      // Clearing on every run of the view keeps only the nodes of the latest build.
      m.nodes.clear();
      k.build(c, m);
    };
    f.frame();
    expectBoxes(m.nodes, k.want);
  }
}

// A row of the given size whose items sit at the cross start.
Element row(Context& c, float w, float h) { return Box(c).Row().AlignItems(AlignStart).Size(w, h); }

TEST(FlexLayout, EdgeCases) {
  runCases({
      {"grow 1 and 2 share the free space 1:2",
       [](Context& c, Marks& m) {
         // The bases take 100 of the 300, and the free 200 splits 1:2 by grow factor: 200/3 and
         // 400/3 added to bases of 50.
         row(c, 300, 100).Children([&] {
           m(Box(c).Grow(1).Basis(50).Height(10));
           m(Box(c).Grow(2).Basis(50).Height(10));
         });
       },
       {{0, 0, 50 + 200.0f / 3, 10}, {50 + 200.0f / 3, 0, 50 + 400.0f / 3, 10}}},
      {"shrink in proportion to the bases",
       [](Context& c, Marks& m) {
         // The bases sum to 300 in a 200 row. The overflow of 100 shrinks each item in proportion
         // to its base: 100·100/300 and 100·200/300, leaving 200/3 and 400/3.
         row(c, 200, 100).Children([&] {
           m(Box(c).Basis(100).Height(10));
           m(Box(c).Basis(200).Height(10));
         });
       },
       {{0, 0, 200.0f / 3, 10}, {200.0f / 3, 0, 400.0f / 3, 10}}},
      {"a width is the automatic minimum unless the item clips",
       [](Context& c, Marks& m) {
         // 200 in 150: the first item's width 100 is its floor, so the clipping item alone loses
         // the overflow of 50.
         row(c, 150, 100).Children([&] {
           m(Box(c).Width(100).Height(10));
           m(Box(c).Width(100).Height(10).ClipX());
         });
       },
       {{0, 0, 100, 10}, {100, 0, 50, 10}}},
      {"a minimum frozen, the overflow to the others",
       [](Context& c, Marks& m) {
         // Shrinking 300 into 200 takes 50 from each, giving 100, below the first item's minimum.
         // That item is frozen at 120 and the second takes the 80 left.
         row(c, 200, 100).Children([&] {
           m(Box(c).Basis(150).MinWidth(120).Height(10));
           m(Box(c).Basis(150).Height(10));
         });
       },
       {{0, 0, 120, 10}, {120, 0, 80, 10}}},
      {"grow 0 and shrink 0 keep the hypothetical size",
       [](Context& c, Marks& m) { row(c, 100, 100).Children([&] { m(Box(c).Width(150).Shrink(0).Height(10)); }); },
       {{0, 0, 150, 10}}},
      {"a percent basis of an unbounded row counts as unset",
       [](Context& c, Marks& m) {
         // The scroll row is unbounded along x, so 50 percent cannot resolve and width 70 gives
         // the base.
         ScrollHorizontal(c).AlignItems(AlignStart).Size(100, 100).Children([&] {
           m(Box(c).BasisPercent(50).Width(70).Height(10));
         });
       },
       {{0, 0, 70, 10}}},
      {"wrap 60 40 10 without a gap",
       [](Context& c, Marks& m) {
         // 60 + 40 fills the 100 exactly; the 10 opens a second line at y 10.
         row(c, 100, 100).Wrap().Children([&] {
           m(Box(c).Size(60, 10));
           m(Box(c).Size(40, 10));
           m(Box(c).Size(10, 10));
         });
       },
       {{0, 0, 60, 10}, {60, 0, 40, 10}, {0, 10, 10, 10}}},
      {"wrap 60 40 10 with gap 4",
       [](Context& c, Marks& m) {
         // 60 + 4 + 40 = 104 > 100, so the 40 breaks. The second line starts at 10 + 4 = 14 and
         // holds 40 + 4 + 10.
         row(c, 100, 100).Wrap().Gap(4).Children([&] {
           m(Box(c).Size(60, 10));
           m(Box(c).Size(40, 10));
           m(Box(c).Size(10, 10));
         });
       },
       {{0, 0, 60, 10}, {0, 14, 40, 10}, {44, 14, 10, 10}}},
      {"an item wider than a wrapping line shrinks on its own line",
       [](Context& c, Marks& m) {
         // 30 + 150 exceeds the line, so the 150 wraps alone and shrinks to the 100 of the line.
         row(c, 100, 100).Wrap().Children([&] {
           m(Box(c).Size(30, 10));
           m(Box(c).Basis(150).Height(10));
         });
       },
       {{0, 0, 30, 10}, {0, 10, 100, 10}}},
      {"justify center on an overflowing line starts at 0",
       [](Context& c, Marks& m) {
         // The free space is −50. Centring would start at −25, but the expected 0 puts all of the
         // overflow at the end.
         row(c, 100, 100).Justify(AlignCenter).Children([&] { m(Box(c).Width(150).Shrink(0).Height(10)); });
       },
       {{0, 0, 150, 10}}},
      {"align content center on overflowing lines starts at -10",
       [](Context& c, Marks& m) {
         // Lines of 20 + 20 in 20 give −20 of free space. Unlike justify above, align content
         // keeps it negative: (−20)/2 = −10.
         row(c, 100, 20).Wrap().AlignContent(AlignCenter).Children([&] {
           m(Box(c).Size(60, 20));
           m(Box(c).Size(60, 20));
         });
       },
       {{0, -10, 60, 20}, {0, 10, 60, 20}}},
      {"an auto left margin takes the free space; justify is ignored",
       [](Context& c, Marks& m) {
         // The auto margin absorbs all 80 of the free space, leaving none for justify to centre.
         row(c, 100, 100).Justify(AlignCenter).Children([&] {
           m(Box(c).Size(20, 10).Margin(0, 0, 0, kAuto));
         });
       },
       {{80, 0, 20, 10}}},
      {"centred items larger than the line get negative offsets",
       [](Context& c, Marks& m) {
         // The single bounded line is 20 high: (20 − 40)/2 = −10 for the tall item, (20 − 10)/2 =
         // 5 for the short one.
         row(c, 100, 20).AlignItems(AlignCenter).Children([&] {
           m(Box(c).Size(10, 40));
           m(Box(c).Size(10, 10));
         });
       },
       {{0, -10, 10, 40}, {10, 5, 10, 10}}},
      {"right to left row starts at the right",
       [](Context& c, Marks& m) {
         // Items run from the right edge: 100 − 20 = 80, then 80 − 30 = 50.
         row(c, 100, 10).Direction(RTL).Children([&] {
           m(Box(c).Size(20, 10));
           m(Box(c).Size(30, 10));
         });
       },
       {{80, 0, 20, 10}, {50, 0, 30, 10}}},
      {"right to left and reversed starts at the left",
       [](Context& c, Marks& m) {
         // Reversing a right-to-left row sends the main start back to the left edge.
         row(c, 100, 10).Direction(RTL).Reverse().Children([&] {
           m(Box(c).Size(20, 10));
           m(Box(c).Size(30, 10));
         });
       },
       {{0, 0, 20, 10}, {20, 0, 30, 10}}},
      {"right to left column with align start sits at the right",
       [](Context& c, Marks& m) {
         // In a right-to-left column the cross start is the right side: 100 − 20 = 80.
         Box(c).Size(100, 100).Direction(RTL).AlignItems(AlignStart).Children([&] { m(Box(c).Size(20, 10)); });
       },
       {{80, 0, 20, 10}}},
      {"an auto cross margin keeps the item from stretching",
       [](Context& c, Marks& m) {
         // The first item stretches to 100. The auto left margins keep the others at their own
         // widths, 30 and 0, and push them to x 70 and x 100.
         Box(c).Size(100, 100).Children([&] {
           m(Box(c).Height(10));
           m(Box(c).Width(30).Height(10).Margin(0, 0, 0, kAuto));
           m(Box(c).Height(10).Margin(0, 0, 0, kAuto));
         });
       },
       {{0, 0, 100, 10}, {70, 10, 30, 10}, {100, 20, 0, 10}}},
      {"an aspect ratio keeps a row item from stretching",
       [](Context& c, Marks& m) {
         // Width 20 at ratio 2 fixes the height at 10, so stretch does not apply. The plain item
         // stretches to the row's 50.
         Box(c).Row().AlignItems(AlignStretch).Size(100, 50).Children([&] {
           m(Box(c).Width(20).AspectRatio(2));
           m(Box(c).Width(20));
         });
       },
       {{0, 0, 20, 10}, {20, 0, 20, 50}}},
      {"an empty container uses nothing",
       [](Context& c, Marks& m) { row(c, 100, 100).Children([&] { m(Box(c)); }); }, {{0, 0, 0, 0}}},
      {"a single bounded line takes the whole height; wrapping does not",
       [](Context& c, Marks& m) {
         // Both rows stack in the root column. The first centres its item in the single line: (50
         // − 10)/2 = 20. The wrapping row's line is only 10 high, so its item sits at the top of
         // it, and y 50 is just that row's own offset.
         Box(c).Row().Size(100, 50).Children([&] { m(Box(c).Size(10, 10)); });
         Box(c).Row().Wrap().Size(100, 50).Children([&] { m(Box(c).Size(10, 10)); });
       },
       {{0, 20, 10, 10}, {0, 50, 10, 10}}},
      {"a lone grow of 0.5 fills the line",
       [](Context& c, Marks& m) { row(c, 200, 100).Children([&] { m(Box(c).Grow(0.5f).Height(10)); }); },
       {{0, 0, 200, 10}}},
      {"shrinking weights the base less padding and border",
       [](Context& c, Marks& m) {
         // PaddingX(20) leaves 160 of the first base to weight the shrink against 200 of the
         // second, 360 in all. The overflow of 200 takes 200·160/360 from one and 200·200/360 from
         // the other.
         row(c, 200, 100).Children([&] {
           m(Box(c).Basis(200).PaddingX(20).Height(10));
           m(Box(c).Basis(200).Height(10));
         });
       },
       {{0, 0, 200 - 200.0f * 160 / 360, 10}, {200 - 200.0f * 160 / 360, 0, 200 - 200.0f * 200 / 360, 10}}},
      {"items frozen in successive rounds",
       [](Context& c, Marks& m) {
         // Round one gives each item 150. The first breaks its maximum by 40 and the third its
         // minimum by 50, a net +10, so only the third is frozen, at 200. Round two shares 250 −
         // 200 = 50 as 125 each, and the first is frozen at 110. The second gets 140.
         row(c, 450, 100).Children([&] {
           m(Box(c).Grow(1).Basis(100).MaxWidth(110).Height(10));
           m(Box(c).Grow(1).Basis(100).Height(10));
           m(Box(c).Grow(1).Basis(100).MinWidth(200).Height(10));
         });
       },
       {{0, 0, 110, 10}, {110, 0, 140, 10}, {250, 0, 200, 10}}},
  }, {.Width = 500, .Height = 300, .Scale = 1});
}

// Rows worked from the rules where Yoga, the fixtures' peer, lays out
// otherwise; the letters are those of tools/flexfixtures/README.md.
TEST(FlexLayout, WhereYogaDiffers) {
  // Each case pins the layout worked by hand from the flexbox rules. The letters tie every case to
  // its description in the fixtures' notes.
  runCases({
      {"(a) a row centres an unset align items",
       [](Context& c, Marks& m) { Box(c).Row().Size(100, 50).Children([&] { m(Box(c).Size(10, 10)); }); },
       {{0, 20, 10, 10}}},
      {"(c) growing items without a basis start from 0",
       [](Context& c, Marks& m) {
         // Content of 30 and 80 does not enter the bases, so grow shares all 200 equally: 100
         // each.
         row(c, 200, 100).Children([&] {
           m(Box(c).Grow(1).Children([&] { Box(c).Size(30, 10); }));
           m(Box(c).Grow(1).Children([&] { Box(c).Size(80, 10); }));
         });
       },
       {{0, 0, 100, 10}, {100, 0, 100, 10}}},
      {"(d) a growing column item has no automatic minimum; the other keeps its content",
       [](Context& c, Marks& m) {
         // 40 + 30 overflows the 50 column by 20. Proportional shrinking would push the second
         // item below its content floor of 30, so it is frozen there and the growing item gets 20.
         Box(c).Size(100, 50).AlignItems(AlignStart).Children([&] {
           m(Box(c).Grow(1).Basis(40).Children([&] { Box(c).Size(10, 40); }));
           m(Box(c).Children([&] { Box(c).Size(10, 30); }));
         });
       },
       {{0, 0, 10, 20}, {0, 20, 10, 30}}},
      {"(g) align content space around with negative free space",
       [](Context& c, Marks& m) {
         // Two 20-high lines in 20 leave −20. The first line starts at a quarter of it, −5, and
         // the lines stay touching.
         row(c, 100, 20).Wrap().AlignContent(AlignSpaceAround).Children([&] {
           m(Box(c).Size(60, 20));
           m(Box(c).Size(60, 20));
         });
       },
       {{0, -5, 60, 20}, {0, 15, 60, 20}}},
      {"(g) align content space evenly with negative free space",
       [](Context& c, Marks& m) {
         // The start takes one third of the −20 and the lines again touch: −20/3, then −20/3 + 20.
         row(c, 100, 20).Wrap().AlignContent(AlignSpaceEvenly).Children([&] {
           m(Box(c).Size(60, 20));
           m(Box(c).Size(60, 20));
         });
       },
       {{0, -20.0f / 3, 60, 20}, {0, 40.0f / 3, 60, 20}}},
      {"(h) an absolute child without insets ignores the container's alignment",
       [](Context& c, Marks& m) {
         // Without insets the absolute child stays at the padding-box origin even though the
         // container centres its content.
         Box(c).Size(100, 100).Center().Children([&] { m(Box(c).Absolute().Size(10, 10)); });
       },
       {{0, 0, 10, 10}}},
      {"(k) align content moves the single line of a wrapping row",
       [](Context& c, Marks& m) {
         // The single line is 10 high, so align content end moves it to 50 − 10 = 40.
         row(c, 100, 50).Wrap().AlignContent(AlignEnd).Children([&] { m(Box(c).Size(20, 10)); });
       },
       {{0, 40, 20, 10}}},
      {"(l) a relative bottom inset",
       [](Context& c, Marks& m) { row(c, 100, 20).Children([&] { m(Box(c).Size(10, 10).Bottom(4)); }); },
       {{0, -4, 10, 10}}},
      {"(m) a wrap-reversed item keeps its cross margins on their sides",
       [](Context& c, Marks& m) {
         // The line is 10 + 2 + 3 = 15 high and wrap-reverse puts it at the bottom, 50 − 15 = 35.
         // The top margin of 2 stays above the item: y 37.
         row(c, 100, 50).WrapReverse().Children([&] { m(Box(c).Size(10, 10).Margin(2, 0, 3, 0)); });
       },
       {{0, 37, 10, 10}}},
      {"(n) a percent height in a parent sized by its content counts as unset",
       [](Context& c, Marks& m) {
         // The outer box is marked after its child, so the child's box comes first. A percent of
         // the content-sized height resolves to nothing and both heights are 0.
         m(Box(c).AlignItems(AlignStart).Children([&] { m(Box(c).HeightPercent(50).Width(10)); }));
       },
       {{0, 0, 10, 0}, {0, 0, 320, 0}}},
      {"(o) a minimum above the basis: free space shared from the basis",
       [](Context& c, Marks& m) {
         // Each item grows 80 from its base of 20, reaching 100. That is above the minimum of 80,
         // so nothing freezes.
         row(c, 200, 100).Children([&] {
           m(Box(c).Grow(1).Basis(20).MinWidth(80).Height(10));
           m(Box(c).Grow(1).Basis(20).Height(10));
         });
       },
       {{0, 0, 100, 10}, {100, 0, 100, 10}}},
      {"(p) a wrapping row breaks at the width flexing gave it",
       [](Context& c, Marks& m) {
         // Flexing gives the wrapping row 300 − 150 = 150. Two items of 60 fit on a line of that
         // width and the third wraps, making the row 20 high.
         row(c, 300, 100).Children([&] {
           m(Box(c).Size(150, 10));
           m(Box(c).Row().Wrap().AlignItems(AlignStart).Grow(1).Children([&] {
             m(Box(c).Size(60, 10));
             m(Box(c).Size(60, 10));
             m(Box(c).Size(60, 10));
           }));
         });
       },
       {{0, 0, 150, 10}, {150, 0, 60, 10}, {210, 0, 60, 10}, {150, 10, 60, 10}, {150, 0, 150, 20}}},
      {"(q) a column item taller than the column shrinks from its content height",
       [](Context& c, Marks& m) {
         // Shrinking the overflow of 70 in proportion to bases 150 and 20 would take the second
         // item below its content floor of 20. It freezes there and the first gets 80.
         Box(c).Size(50, 100).AlignItems(AlignStart).Children([&] {
           m(Box(c).MinHeight(0).Children([&] { Box(c).Size(10, 150); }));
           m(Box(c).Children([&] { Box(c).Size(10, 20); }));
         });
       },
       {{0, 0, 10, 80}, {0, 80, 10, 20}}},
      {"(r) an auto cross margin wins over align self",
       [](Context& c, Marks& m) {
         // The auto bottom margin takes the 40 of free space, so align self end has nothing to
         // move.
         row(c, 100, 50).Children([&] { m(Box(c).Size(10, 10).AlignSelf(AlignEnd).Margin(0, 0, kAuto, 0)); });
       },
       {{0, 0, 10, 10}}},
      {"(s) a wrapping column is as wide as its widest item",
       [](Context& c, Marks& m) {
         // The two 20-high items need two column lines in a height of 30. The container still
         // measures 20 wide, so the second line overflows to x 20.
         row(c, 100, 50).Children([&] {
           m(Box(c).Wrap().Height(30).AlignItems(AlignStart).Children([&] {
             m(Box(c).Size(20, 20));
             m(Box(c).Size(20, 20));
           }));
         });
       },
       {{0, 0, 20, 20}, {20, 0, 20, 20}, {0, 0, 20, 30}}},
      {"(t) a wrapping row keeps its items' cross-start margins",
       [](Context& c, Marks& m) { row(c, 100, 100).Wrap().Children([&] { m(Box(c).Size(10, 10).Margin(5, 0, 0, 5)); }); },
       {{5, 5, 10, 10}}},
      {"(u) a wrapping column breaks lines by its items' bases",
       [](Context& c, Marks& m) {
         // The bases 40 + 40 exceed the 50 of the column, so the second item starts a new line at
         // x 10.
         Box(c).Wrap().Size(100, 50).AlignItems(AlignStart).Children([&] {
           m(Box(c).Basis(40).Width(10));
           m(Box(c).Basis(40).Width(10));
         });
       },
       {{0, 0, 10, 40}, {10, 0, 10, 40}}},
      // Yoga freezes an item at its floor and takes its factor out of the
      // total while still walking the line, so the next item is tried
      // against a smaller total and frozen at 0 too; the free space turns
      // positive and Yoga leaves both at 80 and 40.
      {"(w) a shrinking line where one item reaches 0: the other takes what is left",
       [](Context& c, Marks& m) {
         // The overflow of 100 is weighted 80·3 = 240 against 40, so the first item falls below 0
         // and freezes at its minimum of 0. The second then takes the whole 20.
         row(c, 20, 10).Children([&] {
           m(Box(c).Size(80, 10).MinWidth(0).Shrink(3));
           m(Box(c).Size(40, 10).MinWidth(0));
         });
       },
       {{0, 0, 0, 10}, {0, 0, 20, 10}}},
      // Yoga measures a box offered a height of at most 0 without looking at
      // its children: it answers the whole available width (200).
      {"(x) a zero-height row is as wide as its content",
       [](Context& c, Marks& m) {
         // The row's 0-high line centres the 10-high box at (0 − 10)/2 = −5. The row is still 36
         // wide, the width of its content.
         Box(c).Size(200, 100).AlignItems(AlignStart).Children([&] {
           m(Box(c).Row().Height(0).Children([&] { m(Box(c).Children([&] { Box(c).Size(36, 10); })); }));
         });
       },
       {{0, -5, 36, 10}, {0, 0, 36, 0}}},
  });
}

TEST(FlexLayout, BaselinesOfTwoTextSizes) {
  runCases({
      {"24 and 12 point texts share a baseline; the line is ascent plus descent",
       [](Context& c, Marks& m) {
         // At size 24, "Hello" is 5 × 12 = 60 wide with its baseline at 19.2. At size 12 it is 30
         // wide with its baseline at 9.6. The smaller text drops 19.2 − 9.6, and the line is 19.2
         // ascent + 4.8 descent = 24.
         m(Box(c).Row().AlignItems(AlignBaseline).Children([&] {
           m(Text(c, "Hello").FontSize(24));
           m(Text(c, "Hello").FontSize(12));
         }));
       },
       {{0, 0, 60, 24}, {60, 19.2f - 9.6f, 30, 12}, {0, 0, 320, 24}}},
      {"a wrap-reversed row never aligns by baseline",
       [](Context& c, Marks& m) {
         // With no baseline alignment, each item sits at the bottom of the 30-high line: 30 − 24 =
         // 6 and 30 − 12 = 18.
         m(Box(c).Row().WrapReverse().AlignItems(AlignBaseline).Height(30).Children([&] {
           m(Text(c, "Hello").FontSize(24));
           m(Text(c, "Hello").FontSize(12));
         }));
       },
       {{0, 6, 60, 24}, {60, 18, 30, 12}, {0, 0, 320, 30}}},
  });
}

TEST(BoxModel, EdgeCases) {
  runCases({
      {"a percent width of an unbounded parent counts as unset",
       [](Context& c, Marks& m) {
         // The width comes from the 40 of content, because 50 percent of an unbounded width cannot
         // resolve.
         ScrollHorizontal(c).AlignItems(AlignStart).Size(100, 50).Children([&] {
           m(Box(c).WidthPercent(50).Children([&] { Box(c).Size(40, 10); }));
         });
       },
       {{0, 0, 40, 10}}},
      {"a percent width of a 300 row",
       [](Context& c, Marks& m) { row(c, 300, 50).Children([&] { m(Box(c).WidthPercent(50).Height(10)); }); },
       {{0, 0, 150, 10}}},
      {"the minimum wins over the maximum",
       [](Context& c, Marks& m) { row(c, 300, 50).Children([&] { m(Box(c).MinWidth(200).MaxWidth(100).Height(10)); }); },
       {{0, 0, 200, 10}}},
      {"never narrower than padding and border",
       [](Context& c, Marks& m) { row(c, 300, 50).Children([&] { m(Box(c).Size(0, 0).Padding(10).BorderWidth(1)); }); },
       {{0, 0, 22, 22}}},
      {"relative insets left 10 and right 4 in left to right",
       [](Context& c, Marks& m) { row(c, 100, 10).Children([&] { m(Box(c).Size(10, 10).Left(10).Right(4)); }); },
       {{10, 0, 10, 10}}},
      {"relative insets left 10 and right 4 in right to left",
       [](Context& c, Marks& m) {
         // In right to left the right inset wins and the left is dropped: the item at 90 moves 4
         // left to 86.
         row(c, 100, 10).Direction(RTL).Children([&] { m(Box(c).Size(10, 10).Left(10).Right(4)); });
       },
       {{86, 0, 10, 10}}},
      {"right to left scrolling shows the right part at offset 0",
       [](Context& c, Marks& m) {
         // At offset 0 the content's right edge meets the viewport's: 200 − 300 = −100. The y of
         // 20 centres 10 in 50.
         ScrollHorizontal(c).Direction(RTL).Size(200, 50).Children([&] { m(Box(c).Size(300, 10)); });
       },
       {{-100, 20, 300, 10}}},
      {"right to left scrolling moves narrow content to the right",
       [](Context& c, Marks& m) {
         // The narrow content is also right-aligned: 200 − 120 = 80.
         ScrollHorizontal(c).Direction(RTL).Size(200, 50).Children([&] { m(Box(c).Size(120, 10)); });
       },
       {{80, 20, 120, 10}}},
  });
  detail::Node n;
  n.margin = {0, kAuto, 0, 5};
  // An auto margin holds infinity, and marginX adds it as 0, leaving only the left 5.
  EXPECT_EQ(detail::marginX(n), 5) << "an auto margin adds nothing";
}

TEST(BoxModel, ScrollOffsetsClampAndAskAFrame) {
  Fixture f;
  Marks m;
  std::uint64_t id = 0;
  f.view = [&](Context& c) {
    m.nodes.clear();
    // The absolute child lets the test check that scrolling moves only the in-flow content.
    Element s = Scroll(c).Height(100).Padding(10).Children([&] {
      m(Box(c).Height(250));
      m(Box(c).Absolute().Top(5).Left(0).Size(10, 10));
    });
    // The ID is saved so the test can reach this element's state between frames.
    id = s.ID();
  };
  f.frame();
  detail::State* st = f.engine().state(id);
  ASSERT_NE(st, nullptr);
  // Writes an offset past the largest one, 170, between frames for layout to clamp.
  st->scrollY = 400;
  f.frame();
  // Content 250 plus padding 20 in a box of 100: at most 170.
  EXPECT_EQ(st->scrollY, 170);
  // The clamp leaves startY holding the offset written before the frame.
  EXPECT_EQ(st->startY, 400);
  EXPECT_TRUE(f.w->FrameWanted()) << "a clamped offset asks for another frame";
  // The in-flow child starts at padding 10 and moves up by the clamped offset 170.
  EXPECT_NEAR(m.nodes[0]->y, 10 - 170, 0.01);
  EXPECT_NEAR(m.nodes[1]->y, 5, 0.01) << "an absolute child keeps its place";
  // Runs one more frame after the clamp. Nothing changes, so none is asked for again.
  f.w->Frame();
  EXPECT_FALSE(f.w->FrameWanted()) << "no change, no frame";
}

TEST(Absolute, InsetsAndAttachments) {
  auto container = [](Context& c) { return Box(c).Size(200, 100); };
  runCases({
      {"left and right give the width less margins",
       [&](Context& c, Marks& m) {
         // Width = 200 − 10 − 10 − 5 − 5 = 170; x = 10 + 5 = 15.
         container(c).Children([&] { m(Box(c).Absolute().Left(10).Right(10).Height(10).MarginX(5)); });
       },
       {{15, 0, 170, 10}}},
      {"auto left and right margins centre",
       [&](Context& c, Marks& m) {
         container(c).Children([&] {
           // 200 − 20 − 100 leaves 80, split 40 per auto margin: x = 10 + 40 = 50.
           m(Box(c).Absolute().Left(10).Right(10).Size(100, 10).Margin(0, kAuto, 0, kAuto));
         });
       },
       {{50, 0, 100, 10}}},
      {"an auto left margin alone puts it at the right",
       [&](Context& c, Marks& m) {
         // The single auto margin takes all 80: x = 10 + 80 = 90.
         container(c).Children([&] { m(Box(c).Absolute().Left(10).Right(10).Size(100, 10).Margin(0, 0, 0, kAuto)); });
       },
       {{90, 0, 100, 10}}},
      {"over-constrained in left to right: the left inset wins",
       [&](Context& c, Marks& m) { container(c).Children([&] { m(Box(c).Absolute().Left(10).Right(10).Size(100, 10)); }); },
       {{10, 0, 100, 10}}},
      {"over-constrained in right to left: the right inset wins",
       [&](Context& c, Marks& m) {
         // The right inset decides: 200 − 10 − 100 = 90.
         container(c).Children([&] { m(Box(c).Absolute().Left(10).Right(10).Size(100, 10).Direction(RTL)); });
       },
       {{90, 0, 100, 10}}},
      {"right to left without horizontal insets sits at the right",
       [&](Context& c, Marks& m) { container(c).Children([&] { m(Box(c).Absolute().Size(30, 10).Direction(RTL)); }); },
       {{170, 0, 30, 10}}},
      {"percent insets resolve against the padding box",
       [&](Context& c, Marks& m) {
         // The padding box starts inside the border of 10 and measures 180 by 80: x = 10 + 90 =
         // 100, y = 10 + 40 = 50.
         container(c).BorderWidth(10).Children([&] { m(Box(c).Absolute().LeftPercent(50).TopPercent(50).Size(10, 10)); });
       },
       {{100, 50, 10, 10}}},
      {"a bottom inset",
       [&](Context& c, Marks& m) { container(c).Children([&] { m(Box(c).Absolute().Bottom(5).Size(10, 10)); }); },
       {{0, 85, 10, 10}}},
      {"attach 20 and 20 is bottom-end on bottom-end",
       [&](Context& c, Marks& m) { container(c).Children([&] { m(Box(c).Attach(20, 20).Size(30, 10)); }); },
       {{170, 90, 30, 10}}},
      {"a start anchor of a right-to-left element is its right side",
       [&](Context& c, Marks& m) {
         // The anchors read from the right in right to left, so the box sits at 200 − 30 = 170.
         container(c).Children([&] { m(Box(c).Direction(RTL).Attach(9, 9).Size(30, 10)); });
       },
       {{170, 0, 30, 10}}},
      {"a popover below a trigger near the bottom flips above",
       [](Context& c, Marks& m) {
         Element t = m(Box(c).Absolute().Left(10).Top(180).Size(50, 10));
         // There is no room for 40 below the trigger, so the popover flips to end at its top: 180
         // − 40 = 140.
         m(Box(c).AttachTo(t, 11, 9).Size(100, 40));
       },
       {{10, 180, 50, 10}, {10, 140, 100, 40}}},
      {"insets shift it without changing the flip",
       [](Context& c, Marks& m) {
         Element t = m(Box(c).Absolute().Left(10).Top(180).Size(50, 10));
         // The flip is decided first; Top(5) then shifts the result to 145.
         m(Box(c).AttachTo(t, 11, 9).Size(100, 40).Top(5));
       },
       {{10, 180, 50, 10}, {10, 145, 100, 40}}},
      {"near the right edge it slides left to stay 4 inside",
       [](Context& c, Marks& m) {
         Element t = m(Box(c).Absolute().Left(300).Top(20).Size(20, 10));
         // Sliding keeps a margin of 4: 216 + 100 + 4 = 320, the window's right edge.
         m(Box(c).AttachTo(t, 11, 9).Size(100, 40));
       },
       {{300, 20, 20, 10}, {216, 30, 100, 40}}},
      {"centred above a target at the left edge slides to x = 4",
       [](Context& c, Marks& m) {
         Element t = m(Box(c).Absolute().Left(0).Top(100).Size(20, 10));
         // Centring 100 over a 20-wide target at x 0 would start at −40, so it slides to 4. Above
         // the target means 100 − 20 = 80.
         m(Box(c).AttachTo(t, 1, 7).Size(100, 20));
       },
       {{0, 100, 20, 10}, {4, 80, 100, 20}}},
  });
}

// Measuring and laying out recurse through the tree: the deepest tree a
// view may build lays out within the stack, and one level more stops with
// a message instead of overflowing it.
TEST(BoxModel, DeepestTreeLaysOutAndDeeperStops) {
  // Each level wraps the next in a box with a left padding of 1, so the leaf's x equals levels −
  // 1.
  auto deep = [](int levels, float* leaf_x) {
    Fixture f;
    Node* leaf = nullptr;
    f.view = [&](Context& c) {
      std::function<void(int)> nest = [&](int n) {
        if (n == 1) {
          leaf = detail::nodeOf(Box(c).Size(4, 4));
          return;
        }
        Box(c).Padding(0, 0, 0, 1).Children([&] { nest(n - 1); });
      };
      nest(levels);
    };
    f.frame();
    // Guarded because the deeper run passes null and is not expected to get this far.
    if (leaf_x) *leaf_x = leaf->x;
  };
  float x = 0;
  deep(static_cast<int>(detail::kMaxDepth), &x);
  EXPECT_EQ(x, static_cast<float>(detail::kMaxDepth - 1));
  // EXPECT_DEATH runs the build in a child process and matches the message printed when layout
  // refuses to go deeper.
  EXPECT_DEATH(deep(static_cast<int>(detail::kMaxDepth) + 1, nullptr), "ui: elements nested more than 1000 deep");
}

TEST(Setters, GridTracksAndCells) {
  Fixture f;
  Marks m;
  std::array<Track, 2> tracks{Track{1, 40}, Track{TrackFraction, 2}};
  f.view = [&](Context& c) {
    m.nodes.clear();
    // The later Columns(3) replaces Columns(5) with three fraction tracks of 1, and GridRows(0)
    // leaves no rows.
    m(Box(c).Columns(5).Columns(3).GridRows(0));
    // The row tracks keep only the first of the two.
    m(Box(c).ColumnTracks(tracks).RowTracks(std::span<const Track>(tracks).first(1)));
    // Starts below 1 become 1, while the spans 0 and −2 are stored as given.
    m(Box(c).ColumnStart(0).RowStart(-3).ColumnSpan(0).RowSpan(-2));
    m(Box(c).ColumnStart(4).ColumnSpan(2));
  };
  f.frame();
  EXPECT_EQ(m.nodes[0]->cols, (std::vector<Track>(3, Track{TrackFraction, 1})));
  EXPECT_TRUE(m.nodes[0]->rows.empty());
  EXPECT_EQ(m.nodes[1]->cols, (std::vector<Track>(tracks.begin(), tracks.end())));
  EXPECT_EQ(m.nodes[1]->rows, (std::vector<Track>{tracks[0]}));
  EXPECT_EQ(m.nodes[2]->cell, (detail::Cell{1, 1, 0, -2})) << "starts at least 1, spans unchecked";
  EXPECT_EQ(m.nodes[3]->cell, (detail::Cell{4, 0, 2, 0}));
}

}  // namespace
}  // namespace velk::ui
