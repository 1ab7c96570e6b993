/*
 * Tests cell selection in a table of 20 rows. Arrow keys and select-all move the column cursor and
 * the column block, and the row and column queries answer from the selected rows and the column
 * range. A fitted column sizes every one of its cells to its widest cell. TableFixture's builder
 * reads the fixture's fields on every build, so a test changes a field, then invalidates and runs
 * a frame for the table to see it.
 */
#include <gtest/gtest.h>

#include "velk/ui/list/list_fixture_test.h"
#include "velk/ui/uitest/table.h"

namespace velk::ui {
namespace {

using namespace std::chrono_literals;

// A table of 20 rows: a row-header column then a, b and c.
struct TableFixture {
  uitest::Window w{{.Width = 300, .Height = 300}};
  ListState s;
  KeySet set;
  int selected = -1;
  bool focus = true, rtl = false;
  bool changed = false;
  // The first column is 40 wide with its flag set and is the row-header column, so cell column
  // indices run from 0 for the header to 3 for c.
  const std::vector<uitest::TableColumn> cols{{"rh", 40, true}, {"a"}, {"b"}, {"c"}};
  // With multi, the selection is the KeySet that chosen() reads; otherwise the int selected holds
  // the one selected row.
  explicit TableFixture(bool multi = true) {
    s.CellSelect = true;
    if (multi) {
      s.Selection = &set;
    } else {
      s.Selected = &selected;
    }
    w.Attach([this](Context& c) {
      Box(c).Direction(rtl ? RTL : LTR).Children([&] {
        Element t = uitest::Table(c, &s, 20, cols, nullptr);
        t.Width(300).Height(200);
        // Focus is requested on every build until s.Focus reports success, and never after that.
        if (focus) focus = !s.Focus(c);
        // Ored in, so a change seen in any frame stays set until a test clears it.
        changed |= t.Changed();
      });
    });
    w.Frame();
    w.Frame();
  }
  // Returns the selected rows in ascending order, the form the Step and Case tables use.
  std::vector<int> chosen() {
    std::vector<int> out;
    for (int i = 0; i < 20; ++i)
      if (set.has(ListKey(i))) out.push_back(i);
    return out;
  }
  // Replaces the selection with r and puts the lead at lead, then rebuilds so the table sees both;
  // for example rows({2, 3, 4}, 3) makes a plain Right collapse the selection to row 3.
  void rows(std::initializer_list<int> r, int lead) {
    set.clear();
    for (int i : r) set.set(ListKey(i), true);
    s.inner().lead = lead;
    w.Invalidate();
    w.Frame();
  }
};

TEST(ListCells, ArrowKeysMoveTheColumnCursor) {
  struct Step {
    const char* name;
    Key key;
    Modifiers mods;
    ColumnRange want;
    std::vector<int> rows;
  };
  TableFixture f;
  // Cells lists the cursor column, then the block's other end, then whether the whole table is
  // selected.
  f.s.Cells = {"a", "a", false};
  f.rows({2, 3, 4}, 3);
  // Steps run in order on one fixture, each from the state the last one left: Shift+Right from b,b
  // moves the cursor to c and keeps b as the other end, and a plain Right at c cannot move, so it
  // only collapses the block.
  const Step steps[] = {
      {"Right collapses to the cursor row", KeyRight, 0, {"b", "b", false}, {3}},
      {"Shift+Right grows the block", KeyRight, ModShift, {"c", "b", false}, {3}},
      {"Right at the last column collapses", KeyRight, 0, {"c", "c", false}, {3}},
      {"Left", KeyLeft, 0, {"b", "b", false}, {3}},
      {"Left", KeyLeft, 0, {"a", "a", false}, {3}},
      {"Left skips the row-header column", KeyLeft, 0, {"a", "a", false}, {3}},
      {"select all", KeyA, PrimaryModifier, {"a", "a", true}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
  };
  for (const Step& k : steps) {
    SCOPED_TRACE(k.name);
    f.w.Key(k.key, k.mods);
    EXPECT_EQ(f.s.Cells, k.want);
    EXPECT_EQ(f.chosen(), k.rows);
  }
  // After select-all every data column counts as selected, though the row-header column is not
  // listed.
  EXPECT_EQ(f.s.SelectedColumns(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(f.s.CellSelected(3, 0));  // the row-header cell under All
  EXPECT_TRUE(f.s.CellSelected(3, 2));
}

// In a right-to-left box, Left moves the cursor the way Right does in left-to-right, from a to b.
TEST(ListCells, RightToLeftMirrorsTheArrows) {
  TableFixture f;
  f.rtl = true;
  f.s.Cells = {"a", "a", false};
  f.rows({3}, 3);
  f.w.Key(KeyLeft);
  EXPECT_EQ(f.s.Cells.Cursor, "b");
}

TEST(ListCells, QueriesAndColumnSelection) {
  TableFixture f;
  f.rows({3, 4}, 4);
  f.s.Cells = {"c", "b", false};
  EXPECT_EQ(f.s.SelectedColumns(), (std::vector<std::string>{"b", "c"}));
  struct Case {
    int row, col;
    bool want;
  };
  // Rows 3 and 4 with columns b to c, where column 2 is b and 3 is c: only those cells are true,
  // while the header column 0, an unselected row, a column past c and rows outside 0..19 are
  // false.
  for (const Case& k : {Case{3, 2, true}, Case{3, 1, false}, Case{3, 0, false}, Case{5, 2, false}, Case{4, 3, true},
                        Case{4, 9, false}, Case{-1, 2, false}, Case{20, 2, false}}) {
    SCOPED_TRACE(testing::Message() << k.row << "," << k.col);
    EXPECT_EQ(f.s.CellSelected(k.row, k.col), k.want);
  }
  f.changed = false;
  f.s.SelectColumns("a", "b");
  EXPECT_EQ(f.chosen().size(), 20u);
  EXPECT_EQ(f.s.SelectedColumns(), (std::vector<std::string>{"a", "b"}));
  // An unknown column name leaves no column selected.
  f.s.SelectColumns("a", "zz");
  EXPECT_TRUE(f.s.SelectedColumns().empty());
}

// With single selection, the selected row answers true in every column, including the row-header
// column 0.
TEST(ListCells, SingleSelectionAnswersPerRow) {
  TableFixture f(false);
  f.selected = 5;
  f.w.Invalidate();
  f.w.Frame();
  EXPECT_TRUE(f.s.CellSelected(5, 0));
  EXPECT_TRUE(f.s.CellSelected(5, 3));
  EXPECT_FALSE(f.s.CellSelected(4, 3));
}

// Fitting column b: every cell of b, header included, takes the widest
// cell's width, the table's layout gets a new map with b's width and the
// program's old map stays as it was; later builds keep the fitted width.
TEST(ListCells, FittedColumnTakesItsWidestCell) {
  uitest::Window w{{.Width = 400, .Height = 300}};
  ListState s;
  s.Columns.Widths = {{"a", 70}};
  const std::map<std::string, float> before = s.Columns.Widths;
  const std::vector<uitest::TableColumn> cols{{"a"}, {"b"}, {"c"}};
  std::string fit = "b";
  detail::Engine* rt = nullptr;
  std::uint64_t filler = 0;  // stretches across row 0's cell of b
  w.Attach([&](Context& c) {
    rt = detail::engineOf(c);
    Column(c).Children([&] {
      // Column index 1 is b here, because this table has no row-header column; only b's cells get
      // content: row 0 a box with no width, row 2 a box 110 wide, and the other rows boxes 30
      // wide.
      uitest::Table(c, &s, 5, cols, [&](int row, int column) {
        if (column != 1) return;
        if (row == 0) {
          filler = Box(c).Height(10).ID();
        } else {
          Box(c).Width(row == 2 ? 110 : 30).Height(10);
        }
      }, fit).Width(400).Height(200);
    });
  });
  w.Frame();
  // A missing element gives -1, so the checks fail instead of dereferencing null.
  auto width = [&](std::uint64_t id) {
    const detail::State* st = rt->state(id);
    return st ? st->w : -1.0f;
  };
  const auto& tc = s.inner().tableCols;
  ASSERT_EQ(tc.size(), 3u);
  // b's fitted width is 110, the width of row 2's box, the widest of b's cells.
  EXPECT_EQ(s.Columns.Widths, (std::map<std::string, float>{{"a", 70}, {"b", 110}}));
  EXPECT_EQ(before, (std::map<std::string, float>{{"a", 70}}));
  EXPECT_FLOAT_EQ(width(tc[0].head), 70);
  EXPECT_FLOAT_EQ(width(tc[1].head), 110);
  EXPECT_FLOAT_EQ(width(tc[2].head), 60);
  EXPECT_FLOAT_EQ(width(filler), 110);

  // With fit cleared, b's 110 can come only from s.Columns.Widths.
  fit.clear();
  w.Invalidate();
  w.Frame();
  EXPECT_FLOAT_EQ(width(tc[1].head), 110);
  EXPECT_FLOAT_EQ(width(filler), 110);
}

}  // namespace
}  // namespace velk::ui
