/*
 * Drives drag-and-drop row reordering through a test window and checks the rows and insertion
 * index passed to Reorder. ReorderFixture records each Reorder call. Its drag presses a row's
 * middle, moves 8 points, moves to the target y, releases there and runs a frame. The table test
 * rebuilds a ten-row, 200-point list for each case. The other tests cover carrying a selection,
 * header rows and a drag between two lists.
 */
#include <gtest/gtest.h>

#include "velk/ui/input/dragdrop.h"
#include "velk/ui/list/list_fixture_test.h"

namespace velk::ui {
namespace {

using listtest::ListFixture;

// A list of 20 rows of 20 points with Reorder recording its calls.
struct ReorderFixture : ListFixture {
  std::vector<std::pair<std::vector<int>, int>> calls;
  ReorderFixture() {
    n = 20;
    s.Reorder = [this](const std::vector<int>& rows, int at) { calls.emplace_back(rows, at); };
    frame();
    frame();
  }
  // Window y of a point into points below the row's top: the row's list-relative top plus the
  // list's own window y.
  double y(int row, double into) { return static_cast<double>(tops()[row] + listState()->y) + into; }
  // Drags row from its middle to window y.
  void drag(int row, double to) {
    w.Press(100, y(row, 10));
    w.Move(100, y(row, 10) + 8);
    w.Move(100, to);
    w.Release(100, to);
    frame();
  }
};

TEST(ListReorder, DropsCallReorderWithTheInsertionIndex) {
  struct Case {
    const char* name;
    int row;
    std::function<double(ReorderFixture&)> to;
    int at;  // -1: no call
  };
  // The index counts positions in the list before the move. Row 3 dropped in row 7's upper part
  // gives 7, and row 5 dropped in row 1's lower part gives 2. A drop into either gap beside the
  // dragged row makes no call.
  const Case cases[] = {
      {"in place, upper gap", 3, [](ReorderFixture& f) { return f.y(3, 2); }, -1},
      {"in place, lower gap", 3, [](ReorderFixture& f) { return f.y(4, 2); }, -1},
      {"down", 3, [](ReorderFixture& f) { return f.y(7, 4); }, 7},
      {"up", 5, [](ReorderFixture& f) { return f.y(1, 15); }, 2},
      {"above the first row", 5, [](ReorderFixture& f) { return f.y(0, 1); }, 0},
      {"below the last row", 5, [](ReorderFixture& f) { return f.y(9, 19); }, 10},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ReorderFixture f;
    // Ten 20-point rows fill the 200-point list, so every row is visible and no scrolling shifts
    // the drop y.
    f.listH = 200;
    f.n = 10;
    f.frame();
    f.frame();
    f.drag(k.row, k.to(f));
    if (k.at < 0) {
      EXPECT_TRUE(f.calls.empty());
    } else {
      ASSERT_EQ(f.calls.size(), 1u);
      EXPECT_EQ(f.calls[0].first, std::vector<int>{k.row});
      EXPECT_EQ(f.calls[0].second, k.at);
    }
  }
}

TEST(ListReorder, ASelectedRowCarriesTheSelection) {
  ReorderFixture f;
  KeySet set;
  f.s.Selection = &set;
  f.s.Header = [](int i) { return i == 4; };
  for (int i : {2, 4, 6, 9}) set.set(ListKey(i), true);
  f.frame();
  // Row 6 is selected, so dragging it carries every selected non-header row in order; unselected
  // row 5 carries only itself.
  detail::listFrame& fr = f.in().frame;
  EXPECT_EQ(fr.dragged(6), (std::vector<int>{2, 6, 9}));  // the header is not carried
  EXPECT_EQ(fr.dragged(5), (std::vector<int>{5}));
  EXPECT_EQ((detail::rowDrag{&f.s, fr.dragged(6)}).ItemCount(), 3);
  f.drag(6, f.y(0, 1));
  ASSERT_EQ(f.calls.size(), 1u);
  EXPECT_EQ(f.calls[0].first, (std::vector<int>{2, 6, 9}));
  EXPECT_EQ(f.calls[0].second, 0);
}

TEST(ListReorder, HeadersAreNeitherDraggedNorCounted) {
  ReorderFixture f;
  f.s.Header = [](int i) { return i == 5; };
  f.frame();
  // Row 5 is a header: not a drag source.
  for (const detail::listRow& r : f.in().frame.rows) {
    SCOPED_TRACE(r.i);
    // Only header row 5 lacks kTracksDrags, so a press on it starts no drag.
    EXPECT_EQ((r.e->flags & detail::kTracksDrags) != 0, r.i != 5);
  }
  // The insertion index skips the header's middle.
  EXPECT_EQ(f.in().frame.dropAt(static_cast<float>(f.y(5, 15))), 6);
  // The lower part of row 4 and the lower part of header row 5 both give 6.
  EXPECT_EQ(f.in().frame.dropAt(static_cast<float>(f.y(4, 15))), 6);
}

TEST(ListReorder, AnotherListsRowsAreRefused) {
  uitest::Window w({.Width = 400, .Height = 200});
  ListState a, b;
  int calls = 0;
  a.Reorder = [&](const std::vector<int>&, int) { ++calls; };
  b.Reorder = [&](const std::vector<int>&, int) { ++calls; };
  w.Attach([&](Context& c) {
    Row(c).Children([&] {
      List(c, &a, 10, [&](int) { Box(c).Height(20); }).Width(200).Height(200);
      List(c, &b, 10, [&](int) { Box(c).Height(20); }).Width(200).Height(200);
    });
  });
  w.Frame();
  w.Frame();
  w.Press(100, 50);
  w.Move(100, 60);
  // The drag starts in list a at x 100 and ends over list b at x 300; neither list's Reorder may
  // fire.
  w.Move(300, 50);
  w.Release(300, 50);
  w.Frame();
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace velk::ui
