/*
 * Tests drag selection on a list of 20-point rows. Dragging selects from the pressed row to the
 * row under the pointer, and the modifiers held at the press decide how the drag combines with the
 * earlier selection. A gap between rows leaves the selection unchanged, and the edge scroller's
 * speed grows with the pointer's depth into the band.
 */
#include <gtest/gtest.h>

#include "velk/ui/list/list_fixture_test.h"

namespace velk::ui {
namespace {

using listtest::ListFixture;
using namespace std::chrono_literals;

// A multi-selection list with drag selection: 20-point rows.
struct DragFixture : ListFixture {
  KeySet set;
  DragFixture() {
    s.Selection = &set;
    s.DragSelect = true;
    n = 100;
    frame();
    frame();
  }
  // The window y of row i's middle: the row's top within the list, plus the list's top, plus half
  // of the 20-point height.
  double rowY(int i) { return static_cast<double>(tops()[i] + listState()->y) + 10; }
  std::vector<int> chosen() {
    std::vector<int> out;
    for (int i = 0; i < n; ++i)
      if (set.has(ListKey(i))) out.push_back(i);
    return out;
  }
};

TEST(ListDragSelect, DraggingSelectsTheRowsPassedOver) {
  DragFixture f;
  f.w.Press(100, f.rowY(3));
  f.w.Move(100, f.rowY(7));
  EXPECT_TRUE(f.s.DragSelecting());
  EXPECT_EQ(f.chosen(), (std::vector<int>{3, 4, 5, 6, 7}));
  // Moving back shrinks the range to the rows from the pressed row to the row under the pointer,
  // instead of keeping every row passed over.
  f.w.Move(100, f.rowY(5));
  EXPECT_EQ(f.chosen(), (std::vector<int>{3, 4, 5}));
  f.w.Release(100, f.rowY(5));
  f.frame();
  EXPECT_FALSE(f.s.DragSelecting());
  EXPECT_EQ(f.chosen(), (std::vector<int>{3, 4, 5}));
}

TEST(ListDragSelect, ModifiersAtThePress) {
  struct Case {
    const char* name;
    Modifiers mods;
    std::vector<int> want;
  };
  for (const Case& k : {Case{"plain", 0, {5, 6, 7}}, Case{"primary adds", PrimaryModifier, {1, 5, 6, 7}},
                        Case{"Shift extends from the pivot", ModShift, {1, 2, 3, 4, 5, 6, 7}}}) {
    SCOPED_TRACE(k.name);
    DragFixture f;
    // The click makes row 1 the selection and the pivot that Shift extends from.
    f.w.Click(100, f.rowY(1));
    ASSERT_EQ(f.chosen(), (std::vector<int>{1}));
    f.w.Press(100, f.rowY(5), 0, 1, k.mods);
    f.w.Move(100, f.rowY(7), k.mods);
    f.w.Release(100, f.rowY(7), 0, 1, k.mods);
    EXPECT_EQ(f.chosen(), k.want);
  }
}

TEST(ListDragSelect, AGapChangesNothing) {
  DragFixture f;
  f.gap = 6;
  f.frame();
  f.frame();
  f.w.Press(100, f.rowY(2));
  f.w.Move(100, f.rowY(4));
  ASSERT_EQ(f.chosen(), (std::vector<int>{2, 3, 4}));
  // Between rows 5 and 6.
  f.w.Move(100, static_cast<double>(f.tops()[6] + f.listState()->y) - 3);
  // With a 6-point gap, 3 points above row 6's top lies in the gap after row 5, where no row is
  // hit, so the selection stays at rows 2 to 4.
  EXPECT_EQ(f.chosen(), (std::vector<int>{2, 3, 4}));
  f.w.Release(100, f.rowY(4));
}

TEST(ListDragSelect, EdgesScrollAtMost32PointsAFrame) {
  DragFixture f;
  f.n = 100000;
  f.frame();
  f.frame();
  f.w.Press(100, f.rowY(3));
  f.w.Move(100, f.rowY(6));
  // 100 points below the list: the deepest speed.
  f.w.Move(100, static_cast<double>(f.listState()->y + f.listState()->h) + 100);
  // The edge scroller alone, as the frame runs it before building.
  for (double below : {0.0, 16.0, 32.0, 64.0, 100.0}) {
    SCOPED_TRACE(below);
    // The pointer sits below points deep in the 32-point bottom band, so the scroll is half that
    // depth capped at 64: 0, 8, 16, 32 and 32.
    f.w.Move(100, static_cast<double>(f.listState()->y + f.listState()->h) - 32 + below);
    const double before = f.listState()->scrollY;
    f.engine().listDrag(f.engine());
    const double moved = f.listState()->scrollY - before;
    EXPECT_EQ(moved, std::min(below, 64.0) / 2);
  }
  // Frames keep scrolling while the pointer stays put.
  const double start = f.listState()->scrollY;
  for (int i = 0; i < 5; ++i) f.frame(16ms);
  EXPECT_GT(f.listState()->scrollY, start);
  // The selection keeps extending to the bottom-most realised row.
  EXPECT_GT(f.chosen().back(), 9);
  f.w.Release(100, f.rowY(6));
}

}  // namespace
}  // namespace velk::ui
