/*
 * Checks flex layout by comparing the boxes of marked nodes with expected rectangles, on the
 * space-breaking text engine, where a rune is half the font size wide and a line is as high as the
 * size. Each case runs in its own Fixture window: runCases sets the view to rebuild the case, runs
 * one frame, then compares the marked nodes in the order they were marked, within 0.01. The
 * expected numbers follow from flex rules for growing, shrinking, freezing at limits, wrapping,
 * gaps, alignment, auto margins, direction and baselines.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "velk/internal/text/texttest/breaking.h"
#include "velk/ui/layout.h"
#include "velk/ui/measure.h"
#include "velk/ui/uitest/uitest.h"

namespace velk::ui {
namespace {

using detail::Node;
// An infinite margin stands for an automatic margin in Margin calls.
constexpr float kAuto = std::numeric_limits<float>::infinity();

// A window laying out with the space-breaking text engine: every rune half
// the font size wide, lines as high as the size, the baseline at 0.8 of it.
struct Fixture {
  std::unique_ptr<text::System> sys = text::texttest::NewBreakingSystem();
  std::unique_ptr<uitest::Window> w;
  std::function<void(Context&)> view = [](Context&) {};
  explicit Fixture(uitest::Options o = {}) {
    // The text system is set only while the window is constructed and cleared afterwards, so it
    // does not stay set beyond this fixture.
    detail::setEngineTextSystem(sys.get());
    w = std::make_unique<uitest::Window>(o);
    // The window calls the current view through this, so a case can replace view after
    // construction.
    w->Attach([this](Context& c) { view(c); });
    detail::setEngineTextSystem(nullptr);
  }
  void frame() {
    // Invalidating first makes the frame rebuild the view, not reuse the previous build.
    w->Invalidate();
    w->Frame();
  }
  detail::Engine& engine() { return w->Peek(); }
};

// The nodes a view marked, read after the frame that built them (a
// container is marked after the children its Children call built).
struct Marks {
  std::vector<Node*> nodes;
  // Returns the element unchanged, so a mark can wrap a builder chain in place.
  Element operator()(Element e) {
    nodes.push_back(detail::nodeOf(e));
    return e;
  }
};

Rect boxOf(const Node* n) { return {n->x, n->y, n->w, n->h}; }

void expectBoxes(const std::vector<Node*>& got, const std::vector<Rect>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "node " << i);
    Rect g = boxOf(got[i]);
    EXPECT_NEAR(g.X, want[i].X, 0.01);
    EXPECT_NEAR(g.Y, want[i].Y, 0.01);
    EXPECT_NEAR(g.W, want[i].W, 0.01);
    EXPECT_NEAR(g.H, want[i].H, 0.01);
  }
}

struct Case {
  const char* name;
  std::function<void(Context&, Marks&)> build;
  std::vector<Rect> want;
};

void runCases(const std::vector<Case>& cases, uitest::Options o = {}) {
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Fixture f(o);
    Marks m;
    f.view = [&](Context& c) {
      // Cleared on each build, so a rebuild does not mark the same nodes twice.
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
         // Free space is 300 − 100 = 200, split 1:2, so the items get 50 + 66.67 and 50 + 133.33.
         row(c, 300, 100).Children([&] {
           m(Box(c).Grow(1).Basis(50).Height(10));
           m(Box(c).Grow(2).Basis(50).Height(10));
         });
       },
       {{0, 0, 50 + 200.0f / 3, 10}, {50 + 200.0f / 3, 0, 50 + 400.0f / 3, 10}}},
      {"shrink in proportion to the bases",
       [](Context& c, Marks& m) {
         // The 100 of overflow is taken in proportion to the bases, 100:200, so the items lose
         // 33.3 and 66.7.
         row(c, 200, 100).Children([&] {
           m(Box(c).Basis(100).Height(10));
           m(Box(c).Basis(200).Height(10));
         });
       },
       {{0, 0, 200.0f / 3, 10}, {200.0f / 3, 0, 400.0f / 3, 10}}},
      {"a width is the automatic minimum unless the item clips",
       [](Context& c, Marks& m) {
         // The first item cannot shrink below its width of 100. The clipping one has no automatic
         // minimum and takes what is left: 50.
         row(c, 150, 100).Children([&] {
           m(Box(c).Width(100).Height(10));
           m(Box(c).Width(100).Height(10).ClipX());
         });
       },
       {{0, 0, 100, 10}, {100, 0, 50, 10}}},
      {"a minimum frozen, the overflow to the others",
       [](Context& c, Marks& m) {
         // Equal shrinking would give 100 each. The first is frozen at its minimum of 120, and the
         // second gets the remaining 80.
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
         // A percentage basis needs a bounded row, so the item falls back to its width of 70.
         ScrollHorizontal(c).AlignItems(AlignStart).Size(100, 100).Children([&] {
           m(Box(c).BasisPercent(50).Width(70).Height(10));
         });
       },
       {{0, 0, 70, 10}}},
      {"wrap 60 40 10 without a gap",
       [](Context& c, Marks& m) {
         // 60 + 40 exactly fills 100, so only the third item wraps.
         row(c, 100, 100).Wrap().Children([&] {
           m(Box(c).Size(60, 10));
           m(Box(c).Size(40, 10));
           m(Box(c).Size(10, 10));
         });
       },
       {{0, 0, 60, 10}, {60, 0, 40, 10}, {0, 10, 10, 10}}},
      {"wrap 60 40 10 with gap 4",
       [](Context& c, Marks& m) {
         // 60 + 4 + 40 = 104 exceeds 100, so 40 starts a second line at y 10 + 4, and 10 follows
         // it after the gap at 44.
         row(c, 100, 100).Wrap().Gap(4).Children([&] {
           m(Box(c).Size(60, 10));
           m(Box(c).Size(40, 10));
           m(Box(c).Size(10, 10));
         });
       },
       {{0, 0, 60, 10}, {0, 14, 40, 10}, {44, 14, 10, 10}}},
      {"an item wider than a wrapping line shrinks on its own line",
       [](Context& c, Marks& m) {
         // The 150 basis takes a line of its own and shrinks to the row's 100.
         row(c, 100, 100).Wrap().Children([&] {
           m(Box(c).Size(30, 10));
           m(Box(c).Basis(150).Height(10));
         });
       },
       {{0, 0, 30, 10}, {0, 10, 100, 10}}},
      {"justify center on an overflowing line starts at 0",
       [](Context& c, Marks& m) {
         // Centring would start the item at −25; an overflowing line starts at 0 instead.
         row(c, 100, 100).Justify(AlignCenter).Children([&] { m(Box(c).Width(150).Shrink(0).Height(10)); });
       },
       {{0, 0, 150, 10}}},
      {"align content center on overflowing lines starts at -10",
       [](Context& c, Marks& m) {
         // The two 20-high lines total 40 in a box 20 high, so centring them starts them at −10.
         row(c, 100, 20).Wrap().AlignContent(AlignCenter).Children([&] {
           m(Box(c).Size(60, 20));
           m(Box(c).Size(60, 20));
         });
       },
       {{0, -10, 60, 20}, {0, 10, 60, 20}}},
      {"an auto left margin takes the free space; justify is ignored",
       [](Context& c, Marks& m) {
         // The left margin absorbs the 80 points of free space, so justify has nothing left to
         // place.
         row(c, 100, 100).Justify(AlignCenter).Children([&] {
           m(Box(c).Size(20, 10).Margin(0, 0, 0, kAuto));
         });
       },
       {{80, 0, 20, 10}}},
      {"centred items larger than the line get negative offsets",
       [](Context& c, Marks& m) {
         // Centring in the 20-high line gives (20 − 40) / 2 = −10 and (20 − 10) / 2 = 5.
         row(c, 100, 20).AlignItems(AlignCenter).Children([&] {
           m(Box(c).Size(10, 40));
           m(Box(c).Size(10, 10));
         });
       },
       {{0, -10, 10, 40}, {10, 5, 10, 10}}},
      {"right to left row starts at the right",
       [](Context& c, Marks& m) {
         // Items run leftward from the right edge: 100 − 20 = 80, then 80 − 30 = 50.
         row(c, 100, 10).Direction(RTL).Children([&] {
           m(Box(c).Size(20, 10));
           m(Box(c).Size(30, 10));
         });
       },
       {{80, 0, 20, 10}, {50, 0, 30, 10}}},
      {"right to left and reversed starts at the left",
       [](Context& c, Marks& m) {
         row(c, 100, 10).Direction(RTL).Reverse().Children([&] {
           m(Box(c).Size(20, 10));
           m(Box(c).Size(30, 10));
         });
       },
       {{0, 0, 20, 10}, {20, 0, 30, 10}}},
      {"right to left column with align start sits at the right",
       [](Context& c, Marks& m) {
         // In a right-to-left column the cross start is the right edge, so the item sits at 100 −
         // 20.
         Box(c).Size(100, 100).Direction(RTL).AlignItems(AlignStart).Children([&] { m(Box(c).Size(20, 10)); });
       },
       {{80, 0, 20, 10}}},
      {"an auto cross margin keeps the item from stretching",
       [](Context& c, Marks& m) {
         // A width of 30 with an automatic left margin sits at 70. With no width, the automatic
         // margin stops stretching, so the item is 0 wide at x 100.
         Box(c).Size(100, 100).Children([&] {
           m(Box(c).Height(10));
           m(Box(c).Width(30).Height(10).Margin(0, 0, 0, kAuto));
           m(Box(c).Height(10).Margin(0, 0, 0, kAuto));
         });
       },
       {{0, 0, 100, 10}, {70, 10, 30, 10}, {100, 20, 0, 10}}},
      {"an aspect ratio keeps a row item from stretching",
       [](Context& c, Marks& m) {
         Box(c).Row().AlignItems(AlignStretch).Size(100, 50).Children([&] {
           // Width 20 with aspect 2 gives height 10 instead of stretching to 50; the plain item
           // stretches.
           m(Box(c).Width(20).AspectRatio(2));
           m(Box(c).Width(20));
         });
       },
       {{0, 0, 20, 10}, {20, 0, 20, 50}}},
      {"an empty container uses nothing",
       [](Context& c, Marks& m) { row(c, 100, 100).Children([&] { m(Box(c)); }); }, {{0, 0, 0, 0}}},
      {"a single bounded line takes the whole height; wrapping does not",
       [](Context& c, Marks& m) {
         // The single line fills the 50 height, so the 10-high box is centred at 20. The wrapping
         // row's line is only 10 high, so its box stays at the top of that row, y 50.
         Box(c).Row().Size(100, 50).Children([&] { m(Box(c).Size(10, 10)); });
         Box(c).Row().Wrap().Size(100, 50).Children([&] { m(Box(c).Size(10, 10)); });
       },
       {{0, 20, 10, 10}, {0, 50, 10, 10}}},
      {"a lone grow of 0.5 fills the line",
       [](Context& c, Marks& m) { row(c, 200, 100).Children([&] { m(Box(c).Grow(0.5f).Height(10)); }); },
       {{0, 0, 200, 10}}},
      {"shrinking weights the base less padding and border",
       [](Context& c, Marks& m) {
         // Shrink weights are the bases less padding, 160 and 200. The 200 points of overflow
         // split as 200·160/360 and 200·200/360.
         row(c, 200, 100).Children([&] {
           m(Box(c).Basis(200).PaddingX(20).Height(10));
           m(Box(c).Basis(200).Height(10));
         });
       },
       {{0, 0, 200 - 200.0f * 160 / 360, 10}, {200 - 200.0f * 160 / 360, 0, 200 - 200.0f * 200 / 360, 10}}},
      {"items frozen in successive rounds",
       [](Context& c, Marks& m) {
         // Sharing 150 would give 150 each. The third is held at its minimum of 200, and the first
         // at its maximum of 110, leaving 140 for the second.
         row(c, 450, 100).Children([&] {
           m(Box(c).Grow(1).Basis(100).MaxWidth(110).Height(10));
           m(Box(c).Grow(1).Basis(100).Height(10));
           m(Box(c).Grow(1).Basis(100).MinWidth(200).Height(10));
         });
       },
       {{0, 0, 110, 10}, {110, 0, 140, 10}, {250, 0, 200, 10}}},
  }, {.Width = 500, .Height = 300, .Scale = 1});
}

TEST(FlexLayout, BaselinesOfTwoTextSizes) {
  runCases({
      {"24 and 12 point texts share a baseline; the line is ascent plus descent",
       [](Context& c, Marks& m) {
         // Size 24 gives width 5 × 12 = 60 and a baseline at 19.2. Size 12 gives 30 and 9.6, so it
         // is offset by 9.6. The line is 19.2 of ascent plus the larger descent, 4.8, which makes
         // 24.
         m(Box(c).Row().AlignItems(AlignBaseline).Children([&] {
           m(Text(c, "Hello").FontSize(24));
           m(Text(c, "Hello").FontSize(12));
         }));
       },
       {{0, 0, 60, 24}, {60, 19.2f - 9.6f, 30, 12}, {0, 0, 320, 24}}},
      {"a wrap-reversed row never aligns by baseline",
       [](Context& c, Marks& m) {
         // The items sit at the bottom of the 30-high line instead of sharing a baseline: 30 − 24
         // = 6 and 30 − 12 = 18.
         m(Box(c).Row().WrapReverse().AlignItems(AlignBaseline).Height(30).Children([&] {
           m(Text(c, "Hello").FontSize(24));
           m(Text(c, "Hello").FontSize(12));
         }));
       },
       {{0, 6, 60, 24}, {60, 18, 30, 12}, {0, 0, 320, 30}}},
  });
}

}  // namespace
}  // namespace velk::ui
