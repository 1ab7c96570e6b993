// Grid layout through the builder API: placement, track sizing, alignment
// in cells, spare space, baselines, nesting and right to left. Boxes are in
// window points.
#include "velk/ui/layout/grid.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "velk/internal/text/texttest/breaking.h"
#include "velk/ui/uitest/uitest.h"

namespace velk::ui {
namespace {

using detail::Node;
// Plays two roles below: an automatic margin when passed to MarginX or Margin, and an unbounded
// available size in the SizeTracks rows.
constexpr float kAuto = std::numeric_limits<float>::infinity();

// A window laying out with the space-breaking text engine: every rune half
// the font size wide, lines as high as the size, the baseline at 0.8 of it.
struct Fixture : uitest::ViewWindow {
  // Every case builds into a fresh 400 by 300 window, so no layout cache or scratch carries over
  // from an earlier case or run.
  Fixture() : ViewWindow(text::texttest::NewBreakingSystem(), {.Width = 400, .Height = 300}) {}
};

// Records elements in the order they pass through it. An element wrapping children is recorded
// after the call that builds them returns, so nested items come before their container.
struct Marks {
  std::vector<Node*> nodes;
  Element operator()(Element e) {
    nodes.push_back(detail::nodeOf(e));
    return e;
  }
};

// One layout check: a name for the trace, a view that marks the boxes to compare, and the expected
// boxes in marking order.
struct Case {
  const char* name;
  std::function<void(Context&, Marks&)> build;
  std::vector<Rect> want;
};

// Each case runs twice: measuring every item again (the engine's
// noLayoutCache) must never change a layout.
void runCases(const std::vector<Case>& cases) {
  for (const Case& k : cases) {
    // The second run disables the layout cache, so every item is measured afresh; both runs must
    // give the same boxes.
    for (bool remeasure : {false, true}) {
      SCOPED_TRACE(k.name);
      SCOPED_TRACE(remeasure ? "every item measured" : "measured where needed");
      Fixture f;
      // Set before the first frame, so the whole frame runs in that mode.
      f.w->Peek().noLayoutCache = remeasure;
      Marks m;
      f.view = [&](Context& c) {
        // Cleared on each build, so that only the last build's marks are compared if the view runs
        // more than once in a frame.
        m.nodes.clear();
        k.build(c, m);
      };
      f.frame();
      // Stops the case before indexing past either list when the view marked a different number of
      // boxes.
      ASSERT_EQ(m.nodes.size(), k.want.size());
      for (std::size_t i = 0; i < k.want.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "item " << i);
        const Node* n = m.nodes[i];
        // Positions are compared after the placement walk, so they are window coordinates rather
        // than offsets in the parent.
        EXPECT_NEAR(n->x, k.want[i].X, 0.01);
        EXPECT_NEAR(n->y, k.want[i].Y, 0.01);
        EXPECT_NEAR(n->w, k.want[i].W, 0.01);
        EXPECT_NEAR(n->h, k.want[i].H, 0.01);
      }
      // Every grid cut the shared scratch back.
      const detail::GridScratch& s = f.w->Peek().grid;
      // Checked after the whole frame, when every nested grid has returned.
      EXPECT_TRUE(s.items.empty() && s.occ.empty() && s.cs.empty() && s.f.empty());
    }
  }
}

// A grid of fixed size whose children are stretched to their cells unless a case says otherwise.
Element grid(Context& c, float w, float h) { return Box(c).Grid().Size(w, h); }
// Only the height is set, so by default the width stretches to fill the cell.
Element item(Context& c, float h = 10) { return Box(c).Height(h); }
constexpr Track fr(float v) { return {detail::kTrackFraction, v}; }
constexpr Track fixed(float v) { return {detail::kTrackFixed, v}; }
// An auto track ignores its value, so it is left at 0.
constexpr Track autoTrack() { return {detail::kTrackAuto, 0}; }

TEST(GridLayout, EdgeCases) {
  // This is 300 minus two gaps of 10, shared by three columns; the Columns(3) case below expects
  // it.
  const float third = 280.0f / 3;
  runCases({
      {"no column tracks: one column, a span of 3 makes 3 auto columns shared equally",
       [](Context& c, Marks& m) {
         // The span of 3 fits in 300 and adds nothing. Column 1 is 50 from the fixed-width item,
         // and the spare 250 goes in thirds to all three columns. Column 2 therefore starts at 50
         // + 250/3. The two rows share the height of 100 at 50 each.
         grid(c, 300, 100).Children([&] {
           m(item(c).ColumnSpan(3));
           m(item(c).Width(50));
           m(item(c));
         });
       },
       {{0, 0, 300, 10}, {0, 50, 50, 10}, {50 + 250.0f / 3, 50, 250.0f / 3, 10}}},
      {"a column start of 0 is line 1, not automatic placement",
       [](Context& c, Marks& m) {
         // The second item is pinned to column 1, which the first item holds in row 1, so it moves
         // down to row 2 at y 50.
         grid(c, 300, 100).Columns(3).Children([&] {
           m(item(c));
           m(item(c).ColumnStart(0));
         });
       },
       {{0, 0, 100, 10}, {0, 50, 100, 10}}},
      {"a negative span reaches the last explicit track",
       [](Context& c, Marks& m) { grid(c, 400, 100).Columns(4).Children([&] { m(item(c).ColumnStart(2).ColumnSpan(-1)); }); },
       {{100, 0, 300, 10}}},
      {"a grid without items is as tall as its explicit rows and their gaps",
       [](Context& c, Marks& m) {
         // The fixed row of 52, plus the empty auto row at 0, plus one gap of 8 gives the expected
         // height of 60.
         static constexpr Track rows[] = {fixed(52), autoTrack()};
         Box(c).Size(400, 300).AlignItems(Align{0}).Children([&] {
           // Shrink(0) and a fixed width leave only the height to come from the grid's content.
           m(Box(c).Grid().Shrink(0).Width(100).RowTracks(rows).GapY(8));
         });
       },
       {{0, 0, 100, 60}}},
      {"two items pinned to one cell overlap",
       [](Context& c, Marks& m) {
         // Pinned items take no part in the search for free cells, so neither is displaced.
         grid(c, 200, 100).Columns(2).Children([&] {
           m(item(c).ColumnStart(2).RowStart(1));
           m(item(c).ColumnStart(2).RowStart(1));
         });
       },
       {{100, 0, 100, 10}, {100, 0, 100, 10}}},
      {"automatic items never go back into a hole behind the cursor",
       [](Context& c, Marks& m) {
         // The second span of 2 does not fit beside the first, so it opens row 2. The third item
         // then takes column 3 of row 2 rather than the free column 3 of row 1, which lies behind
         // the cursor.
         grid(c, 300, 100).Columns(3).Children([&] {
           m(item(c).ColumnSpan(2));
           m(item(c).ColumnSpan(2));
           m(item(c));
         });
       },
       {{0, 0, 200, 10}, {0, 50, 200, 10}, {200, 50, 100, 10}}},
      {"an item with a row but no column in a full row overlaps at the last start",
       [](Context& c, Marks& m) {
         // Both columns of row 1 are taken, so the third item lands on column 2, the last start a
         // single column can take, and overlaps.
         grid(c, 200, 100).Columns(2).Children([&] {
           m(item(c).RowStart(1).ColumnStart(1));
           m(item(c).RowStart(1).ColumnStart(2));
           m(item(c).RowStart(1));
         });
       },
       {{0, 0, 100, 10}, {100, 0, 100, 10}, {100, 0, 100, 10}}},
      {"Columns(3) over 300 with a gap of 10",
       [](Context& c, Marks& m) {
         grid(c, 300, 100).Columns(3).GapX(10).Children([&] {
           m(item(c));
           m(item(c));
           m(item(c));
         });
       },
       {{0, 0, third, 10}, {third + 10, 0, third, 10}, {2 * third + 20, 0, third, 10}}},
      {"fraction weights 0.25 and 0.25 leave half the space free",
       [](Context& c, Marks& m) {
         // The weights sum to 0.5, below 1, so each column gets its weight times 100 (25) and 50
         // stays unused.
         const Track t[] = {fr(0.25f), fr(0.25f)};
         grid(c, 100, 100).ColumnTracks(t).Children([&] {
           m(item(c));
           m(item(c));
         });
       },
       {{0, 0, 25, 10}, {25, 0, 25, 10}}},
      {"without fractions and Justify unset, auto columns share the spare width",
       [](Context& c, Marks& m) {
         // The content widths 20, 40 and 60 leave 180 to spare, which adds 60 to each column. The
         // columns become 80, 100 and 120 and start at 0, 80 and 180.
         const Track t[] = {autoTrack(), autoTrack(), autoTrack()};
         grid(c, 300, 100).ColumnTracks(t).Children([&] {
           m(item(c).Width(20));
           m(item(c).Width(40));
           m(item(c).Width(60));
         });
       },
       {{0, 0, 20, 10}, {80, 0, 40, 10}, {180, 0, 60, 10}}},
      {"with Justify center the tracks keep their size and move to the middle",
       [](Context& c, Marks& m) {
         const Track t[] = {autoTrack(), autoTrack(), autoTrack()};
         // The 120 of tracks sit in 300 with 180 free, so they start at 90. The columns then
         // follow at 110 and 150 with their content widths.
         grid(c, 300, 100).ColumnTracks(t).Justify(AlignCenter).Children([&] {
           m(item(c).Width(20));
           m(item(c).Width(40));
           m(item(c).Width(60));
         });
       },
       {{90, 0, 20, 10}, {110, 0, 40, 10}, {150, 0, 60, 10}}},
      {"under an unbounded width a fraction column is its widest item per weight",
       [](Context& c, Marks& m) {
         const Track t[] = {fr(1), fr(2)};
         // The unit is the largest width per weight, max(30/1, 50/2) = 30. Column 1 is therefore
         // 30, as the third item's stretched width shows.
         ScrollHorizontal(c).Grid().Size(300, 100).ColumnTracks(t).Children([&] {
           m(item(c).Width(30));
           m(item(c).Width(50));
           m(item(c));
         });
       },
       {{0, 0, 30, 10}, {30, 0, 50, 10}, {0, 50, 30, 10}}},
      {"space between with a single track adds nothing",
       [](Context& c, Marks& m) {
         const Track t[] = {fixed(50)};
         // With a single track there is nothing to put space between, so the track stays at the
         // start.
         grid(c, 200, 100).ColumnTracks(t).Justify(AlignSpaceBetween).Children([&] { m(item(c)); });
       },
       {{0, 0, 50, 10}}},
      {"space evenly with 2 tracks: a third of the free space before, between and after",
       [](Context& c, Marks& m) {
         const Track t[] = {fixed(50), fixed(50)};
         // 200 - 100 leaves 100 free, and a third goes before each track. The columns start at
         // 100/3 and at 200/3 + 50.
         grid(c, 200, 100).ColumnTracks(t).Justify(AlignSpaceEvenly).Children([&] {
           m(item(c));
           m(item(c));
         });
       },
       {{100.0f / 3, 0, 50, 10}, {200.0f / 3 + 50, 0, 50, 10}}},
      {"baseline items line up their first baselines; the row grows by the largest shift",
       [](Context& c, Marks& m) {
         // The baseline sits at 0.8 of the font size: 16 for the first item and 8 for the column's
         // first text. The column moves down 8, and the row grows to 8 + 40 = 48.
         Box(c).Grid().Width(200).Columns(2).AlignItems(AlignBaseline).Children([&] {
           m(Text(c, "a").FontSize(20));
           m(Column(c).Children([&] {
             Text(c, "b").FontSize(10);
             Box(c).Height(30);
           }));
         });
       },
       {{0, 0, 100, 20}, {100, 8, 100, 40}}},
      {"both horizontal margins automatic centre the item whatever JustifySelf says",
       [](Context& c, Marks& m) {
         // Both margins take half of the free 150, so x is 75 and JustifySelf is not read.
         grid(c, 200, 100).Columns(1).Children([&] { m(item(c).Width(50).MarginX(kAuto).JustifySelf(AlignEnd)); });
       },
       {{75, 0, 50, 10}}},
      {"in a right-to-left grid the first column is on the right",
       [](Context& c, Marks& m) {
         // Each column is 100 wide. The first item's start side is the right edge of the
         // right-hand column, so its 30 ends at 200 (x 170).
         grid(c, 200, 100).Direction(RTL).Columns(2).Children([&] {
           m(item(c).Width(30));
           m(item(c));
         });
       },
       {{170, 0, 30, 10}, {0, 0, 100, 10}}},
  });
}

TEST(GridLayout, AlignmentInCells) {
  runCases({
      {"center and end on both axes, a larger centred item overflowing both sides",
       [](Context& c, Marks& m) {
         // The first item: (100 - 40) / 2 = 30 across, and 100 - 20 = 80 down. The second item:
         // (100 - 150) / 2 = -25 from the cell at 100, so x 75, and (100 - 20) / 2 = 40 down.
         grid(c, 200, 100).Columns(2).GridRows(1).Children([&] {
           m(Box(c).Size(40, 20).JustifySelf(AlignCenter).AlignSelf(AlignEnd));
           m(Box(c).Size(150, 20).JustifySelf(AlignCenter).AlignSelf(AlignCenter));
         });
       },
       {{30, 80, 40, 20}, {75, 40, 150, 20}}},
      {"JustifyItems is the default, an automatic start margin pushes to the end",
       [](Context& c, Marks& m) {
         // The first item follows JustifyItems to the end of its column, at 100 - 40 = 60. In the
         // second, the automatic start margin wins over JustifySelf and pushes it to 160.
         grid(c, 200, 100).Columns(2).JustifyItems(AlignEnd).Children([&] {
           m(Box(c).Size(40, 20));
           m(Box(c).Size(40, 20).Margin(0, 0, 0, kAuto).JustifySelf(AlignStart));
         });
       },
       {{60, 0, 40, 20}, {160, 0, 40, 20}}},
      {"padding, border and gaps offset the cells; rows stretch to the height",
       [](Context& c, Marks& m) {
         // The content box is 220 - 30 by 120 - 30. With gaps of 10 the columns are 90 and the
         // rows 40, and the first cell starts at 10 + 5 = 15.
         grid(c, 220, 120).Padding(10).BorderWidth(5).Columns(2).GridRows(2).Gap(10).Children([&] {
           m(Box(c));
           m(Box(c));
           m(Box(c).ColumnSpan(2));
         });
       },
       {{15, 15, 90, 40}, {115, 15, 90, 40}, {15, 65, 190, 40}}},
      {"a percent width resolves against the grid's content width",
       [](Context& c, Marks& m) { grid(c, 200, 100).Columns(2).Children([&] { m(item(c).WidthPercent(25)); }); },
       {{0, 0, 50, 10}}},
  });
}

TEST(GridLayout, NestedAndIntrinsic) {
  runCases({
      {"a grid in a cell lays out inside it",
       [](Context& c, Marks& m) {
         // The inner grid fills the 100 of column 2. Its columns are (100 - 4) / 2 = 48, and its
         // height is the 50 of the stretched row.
         grid(c, 200, 100).Columns(2).Children([&] {
           m(item(c));
           m(Box(c).Grid().Columns(2).GapX(4).Children([&] {
             m(item(c));
             m(item(c));
           }));
           m(item(c));
         });
       },
       // The inner items are marked before the inner grid.
       {{0, 0, 100, 10}, {100, 0, 48, 10}, {152, 0, 48, 10}, {100, 0, 100, 50}, {0, 50, 100, 10}}},
      {"a grid sized to its content: auto and fixed columns and the gap",
       [](Context& c, Marks& m) {
         const Track t[] = {autoTrack(), fixed(30)};
         // The auto column takes its item's 40, then the fixed 30 and the gap of 5 follow, so the
         // grid is 75 wide.
         Box(c).Row().AlignItems(AlignStart).Size(300, 100).Children([&] {
           m(Box(c).Grid().ColumnTracks(t).GapX(5).Children([&] {
             m(item(c).Width(40));
             m(item(c));
           }));
         });
       },
       {{0, 0, 40, 10}, {45, 0, 30, 10}, {0, 0, 75, 10}}},
      {"shrunk to min-content: fraction columns count nothing",
       [](Context& c, Marks& m) {
         const Track t[] = {fixed(20), fr(1)};
         // The container's 10 forces min-content width. That is 20 from the fixed column and 0
         // from the fraction, so the item in column 2 starts at 20 and overflows with its 40.
         Box(c).Row().AlignItems(AlignStart).Size(10, 100).Children([&] {
           m(Box(c).Grid().ColumnTracks(t).Children([&] { m(item(c).Width(40).ColumnStart(2)); }));
         });
       },
       {{20, 0, 40, 10}, {0, 0, 20, 10}}},
  });
}

TEST(GridLayout, SteadyFramesAllocateNothing) {
  // Grids of fixed items with a nested grid in every tenth cell: once the
  // scratch has grown, layout allocates nothing.
  Fixture f;
  // Changed each measured frame, so the grid must be laid out again rather than reused.
  int width = 300;
  f.view = [&](Context& c) {
    grid(c, static_cast<float>(width), 200).Columns(10).Gap(2).Children([&] {
      for (int i = 0; i < 100; ++i) {
        // Every tenth cell holds a grid of its own, so nested grids append to and cut back the
        // shared scratch while the outer grid's data is still in it.
        if (i % 10 == 3) {
          Box(c).Grid().Columns(3).Children([&] {
            for (int j = 0; j < 6; ++j) item(c, 4);
          });
        } else {
          // Every seventh item spans two columns, so placement has to skip cells.
          item(c, 4).Width(12).ColumnSpan(i % 7 == 0 ? 2 : 1);
        }
      }
    });
  };
  // Two frames let the scratch and other buffers reach their steady capacity before allocations
  // are counted.
  f.frame();
  f.frame();
  for (int k = 0; k < 3; ++k) {
    width += 7;  // a new size every frame: the layout cache cannot answer
    const std::uint64_t before = uitest::Allocations();
    f.frame();
    EXPECT_EQ(uitest::Allocations() - before, 0u) << "frame " << k;
  }
}

// The parts below layout, called directly.
TEST(GridLayout, SizeTracks) {
  // One direct call of sizeTracks: the track list, the number of tracks to size, the available
  // size, the gap, the contributions, and the two flags.
  struct Row {
    const char* name;
    std::vector<Track> tracks;
    int n;
    float A, gap;
    std::vector<detail::Contrib> cs;
    bool intrinsic, stretch;
    std::vector<float> want;
  };
  // Each contribution gives the first track, the span and two sizes; the results fit the third
  // being an item's minimum and the fourth its maximum. For example, in the unbounded row the auto
  // track takes 14. The span over all three tracks leaves 100 - 4 - 14 = 82 for 4 weight units, so
  // the unit is 20.5. That gives 20.5 and 61.5, well above the 30/3 asked for by the third
  // column's item.
  const std::vector<Row> rows = {
      {"a spanning item grows its auto tracks evenly", {autoTrack(), autoTrack()}, 2, 100, 10,
       {{0, 2, 50, 90}}, true, false, {20, 20}},
      {"a span with a fraction track is skipped", {autoTrack(), fr(1)}, 2, 100, 0, {{0, 2, 50, 90}}, true, false, {0, 0}},
      {"auto tracks grow toward max-content, the rest to the fractions", {autoTrack(), fr(1)}, 2, 100, 0,
       {{0, 1, 10, 30}}, false, false, {30, 70}},
      {"overfull: fractions get nothing", {fixed(80), fr(1)}, 2, 50, 0, {}, false, false, {80, 0}},
      {"stretch shares the rest among auto tracks only", {fixed(10), autoTrack(), autoTrack()}, 3, 70, 0,
       {{1, 1, 0, 10}}, false, true, {10, 35, 25}},
      {"tracks past the list are auto", {fixed(10)}, 2, 100, 0, {{1, 1, 5, 15}}, false, false, {10, 15}},
      {"unbounded: fraction unit from the widest item, others at max", {fr(1), autoTrack(), fr(3)}, 3, kAuto, 2,
       {{0, 3, 0, 100}, {1, 1, 0, 14}, {2, 1, 0, 30}}, false, false, {20.5f, 14, 61.5f}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Both buffers hold n floats; only mn carries the result, and mx is scratch for the call.
    std::vector<float> mn(static_cast<std::size_t>(r.n)), mx(static_cast<std::size_t>(r.n));
    detail::sizeTracks(r.tracks, r.n, r.A, r.gap, r.cs, r.intrinsic, r.stretch, mn.data(), mx.data());
    // Only the expected tracks are checked, so a row may list fewer sizes than it sizes.
    for (std::size_t i = 0; i < r.want.size(); ++i) EXPECT_NEAR(mn[i], r.want[i], 0.01) << "track " << i;
  }
}

}  // namespace
}  // namespace velk::ui
