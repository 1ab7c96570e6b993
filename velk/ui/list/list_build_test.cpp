/*
 * Tests list building through a fixture that runs frames of a list. They check which rows are
 * realised, including the viewport plus two rows of overscan and a focused row kept far off screen
 * and followed by key. They check that steady and scrolling frames allocate nothing once warm.
 * They also check how adjacent chosen rows merge their corners, that headers are not selectable,
 * the Rows, ItemKey and Selection options, and the messages that stop misuse.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "velk/ui/list/list_fixture_test.h"

namespace velk::ui {
namespace {

using listtest::ListFixture;

// The integers from lo up to but not including hi.
std::vector<int> range(int lo, int hi) {
  std::vector<int> v(static_cast<std::size_t>(hi - lo));
  std::iota(v.begin(), v.end(), lo);
  return v;
}

TEST(ListBuild, MillionRowsBuildTheViewportAndTwoMore) {
  ListFixture f;
  f.n = 1000000;
  f.frame();
  f.frame();
  // 200 points of 20-point rows: rows 0..9 are visible, 10 and 11 overscan.
  EXPECT_EQ(f.sortedBuilt(), range(0, 12));
  f.s.ScrollTo(500000);
  f.frame();
  f.frame();
  // Visible rows 500000 to 500009, with two rows of overscan on each side.
  EXPECT_EQ(f.sortedBuilt(), range(499998, 500012));
  EXPECT_EQ(f.s.Visible(), std::make_pair(500000, 500009));
}

// Focus is given to an element inside row 3 once; after scrolling to row 5000, row 3 must stay
// built alongside the viewport.
TEST(ListBuild, FocusedRowIsBuiltOffScreen) {
  ListFixture f;
  f.n = 10000;
  f.keyed();
  bool focus = true;
  f.inRow = [&](Context& c, int i) {
    Element b = Box(c).Size(10, 10).Focusable();
    if (i == 3 && focus) b.Focus(), focus = false;
  };
  f.frame();
  f.frame();
  ASSERT_NE(f.engine().committed.focused, 0u);
  f.s.ScrollTo(5000);
  f.frame();
  f.frame();
  const std::vector<int> b = f.sortedBuilt();
  EXPECT_TRUE(std::find(b.begin(), b.end(), 3) != b.end());
  EXPECT_TRUE(std::find(b.begin(), b.end(), 5000) != b.end());
  // Rows inserted above move the focused row by key.
  f.ids.insert(f.ids.begin(), {-1, -2});
  f.n += 2;
  f.frame();
  const std::vector<int> b2 = f.sortedBuilt();
  EXPECT_TRUE(std::find(b2.begin(), b2.end(), 5) != b2.end());
}

// Once warm, a frame of a list that is not scrolled allocates nothing.
TEST(ListBuild, SteadyFramesAllocateNothing) {
  ListFixture f;
  f.n = 1000000;
  f.keyed();
  // Five warm frames come first, so that the first-time allocations of the pool and of records
  // fall outside the counted window.
  for (int i = 0; i < 5; ++i) {
    f.w.Invalidate();
    f.frame();
  }
  const std::uint64_t before = uitest::Allocations();
  for (int i = 0; i < 10; ++i) {
    f.w.Invalidate();
    f.frame();
  }
  EXPECT_EQ(uitest::Allocations() - before, 0u);
}

// Once warm, a frame of a list scrolled by a few points allocates nothing,
// though rows leave the viewport and others are built in their place.
TEST(ListBuild, ScrollingFramesAllocateNothing) {
  // These live outside the loop because the case lambdas capture them by reference.
  KeySet sel;
  int selected = 500010;
  struct Case {
    const char* name;
    double step;
    std::function<void(ListFixture&)> setup;
  };
  const Case cases[] = {
      {"unkeyed, 7 points", 7, [](ListFixture&) {}},
      {"keyed, 7 points", 7, [](ListFixture& f) { f.keyed(); }},
      {"keyed, 43 points", 43, [](ListFixture& f) { f.keyed(); }},
      {"rows given through Element::Rows", 7,
       [](ListFixture& f) {
         f.keyed();
         f.rowsForm = true;
       }},
      {"selection, headers, labels, drag selection", 7,
       [&](ListFixture& f) {
         f.keyed();
         for (int k = 500000; k < 500040; k += 3) sel.set(ListKey(k), true);
         f.s.Selection = &sel;
         f.s.DragSelect = true;
         f.s.Header = [](int i) { return i % 16 == 0; };
         f.s.Label = [](int i) { return i % 2 ? "odd" : "even"; };
       }},
      {"single selection", 7,
       [&](ListFixture& f) {
         f.keyed();
         f.s.Selected = &selected;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListFixture f;
    f.n = 1000000;
    c.setup(f);
    // Heights cycle through 12, 16, 20, 24 and 28 points, so that rows differ in height.
    f.height = [](int i) { return 12.0f + static_cast<float>(i % 5) * 4; };
    f.s.ScrollTo(500000);
    f.frame();
    f.frame();
    auto scroll = [&](int frames) {
      for (int i = 0; i < frames; ++i) {
        f.scrollBy(c.step);
        f.w.Invalidate();
        f.frame();
      }
    };
    // Warm: the engine's recycled element records have served rows once.
    scroll(80);
    const int first = f.s.Visible().first;
    const std::uint64_t before = uitest::Allocations();
    scroll(10);
    EXPECT_EQ(uitest::Allocations() - before, 0u);
    // Guards against a vacuous pass: the counted frames really moved the viewport.
    EXPECT_GT(f.s.Visible().first, first) << "the frames scrolled";
  }
}

TEST(ListBuild, AdjacentSelectedRowsFormOneRoundedBlock) {
  ListFixture f;
  KeySet sel;
  f.s.Selection = &sel;
  // Rows 2 to 4 form one block, row 7 stands alone and row 5 is unchosen.
  for (int k : {2, 3, 4, 7}) sel.set(ListKey(k), true);
  f.frame();
  std::map<int, std::array<float, 4>> radii;
  std::map<int, std::int8_t> checked;
  for (const detail::listRow& r : f.in().frame.rows) radii[r.i] = r.e->radius, checked[r.i] = detail::rareIn(*r.e).checked;
  const float R = f.engine().passTheme.Radius;
  ASSERT_GT(R, 0);
  struct Row {
    int i;
    std::array<float, 4> want;  // top-left, top-right, bottom-right, bottom-left
  };
  for (const Row& r : {Row{2, {R, R, 0, 0}}, Row{3, {0, 0, 0, 0}}, Row{4, {0, 0, R, R}}, Row{7, {R, R, R, R}},
                       Row{5, {R, R, R, R}}}) {
    SCOPED_TRACE(r.i);
    EXPECT_EQ(radii[r.i], r.want);
  }
  // A chosen row and an unchosen one report different checked states.
  EXPECT_EQ(checked[3], 2);
  EXPECT_EQ(checked[5], 1);
  // With a gap the rows keep their own corners.
  f.gap = 2;
  f.frame();
  f.frame();
  for (const detail::listRow& r : f.in().frame.rows) {
    if (r.i == 3) {
      EXPECT_EQ(r.e->radius, (std::array<float, 4>{R, R, R, R}));
    }
  }
}

TEST(ListBuild, HeaderRowsAreNotSelectable) {
  ListFixture f;
  // A single selection with nothing selected, index -1, still gives rows their click handling.
  int selected = -1;
  f.s.Selected = &selected;
  f.s.Header = [](int i) { return i % 10 == 0; };
  f.frame();
  for (const detail::listRow& r : f.in().frame.rows) {
    SCOPED_TRACE(r.i);
    // Every tenth row is a header, and headers get no clickable flag.
    EXPECT_EQ((r.e->flags & detail::kClickable) != 0, r.i % 10 != 0);
  }
}

TEST(ListBuild, RowsCallbackAndOptions) {
  uitest::Window w({.Width = 200, .Height = 200});
  ListState s;
  KeySet sel;
  sel.set(ListKey("b"), true);
  const std::vector<std::string> names{"a", "b", "c"};
  std::vector<std::pair<int, bool>> seen;
  Element notList;
  w.Attach([&](Context& c) {
    seen.clear();
    Element l = List(c, &s, 3).Height(100);
    l.ItemKey([&](int i) { return ListKey(names[static_cast<std::size_t>(i)]); });
    l.Selection(&sel);
    // Selected comes from the row build context, so only key "b" reports true.
    l.Rows([&](const ListRow& r) { seen.emplace_back(r.Index, r.Selected()); });
    notList = Box(c);
    // Rows on a plain box must be ignored, since a box carries no listSpec.
    notList.Rows([&](const ListRow&) { ADD_FAILURE() << "built rows of a box"; });
  });
  w.Frame();
  EXPECT_EQ(seen, (std::vector<std::pair<int, bool>>{{0, false}, {1, true}, {2, false}}));
  EXPECT_TRUE(s.Key != nullptr);
  EXPECT_EQ(s.Selection, &sel);
}

TEST(ListBuild, MisuseStops) {
  struct Case {
    const char* name;
    std::function<void(Context&)> view;
    const char* message;
  };
  // Static, since the case lambdas refer to these states from inside each death test.
  static ListState shared, both;
  both.DragSelect = true;
  both.Reorder = [](const std::vector<int>&, int) {};
  const std::function<void(int)> row = [](int) {};
  const std::vector<std::function<void(int)>> two{row, row};
  const Case cases[] = {
      {"two builders", [&](Context& c) { List(c, nullptr, 3, std::span(two)); }, "ui: List accepts one row builder"},
      {"rows twice",
       [&](Context& c) {
         Element l = List(c, nullptr, 3);
         l.Rows([](const ListRow&) {});
         l.Rows([](const ListRow&) {});
       },
       "ui: List.Rows called twice in one pass"},
      {"one state, two lists",
       [&](Context& c) {
         List(c, &shared, 3, row);
         List(c, &shared, 3, row);
       },
       "ui: a ListState shown by two Lists"},
      {"drag select and reorder", [&](Context& c) { List(c, &both, 3, row); },
       "ui: a list cannot both DragSelect \\(or CellSelect\\) and Reorder"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_DEATH(
        {
          uitest::Window w({.Width = 100, .Height = 100});
          w.Attach(k.view);
          w.Frame();
        },
        k.message);
  }
}

}  // namespace
}  // namespace velk::ui
