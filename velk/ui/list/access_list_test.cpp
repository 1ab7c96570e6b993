#include <gtest/gtest.h>

#include "velk/internal/platform/access.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/input/access.h"
#include "velk/ui/list/list_fixture_test.h"

namespace velk::ui {
namespace {

namespace access = detail::access;

const platform::AccessNode* find(const platform::AccessTree& t, std::uint64_t id) {
  for (const platform::AccessNode& n : t.Nodes)
    if (n.ID == id) return &n;
  return nullptr;
}

// A list tells each row its place and the list its size and selection kind;
// a focused list with a selection hands focus to its selected or lead row.
TEST(ListAccess, RowsPlacesSelectionAndFocus) {
  enum Mode { kNone, kSingle, kMulti };
  struct Case {
    const char* name;
    Mode mode;
    platform::AccessStates listStates, notStates;
    bool focusOnRow;  // else the list itself
  };
  const Case cases[] = {
      {"no selection", kNone, 0, access::kStateChoosesItems | access::kStateMultiSelect, false},
      {"single", kSingle, access::kStateChoosesItems, access::kStateMultiSelect, true},
      {"multiple", kMulti, access::kStateChoosesItems | access::kStateMultiSelect, 0, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    listtest::ListFixture f;
    f.n = 3;
    int selected = 1;
    KeySet set;
    if (k.mode == kSingle) f.s.Selected = &selected;
    if (k.mode == kMulti) f.s.Selection = &set;
    bool focus = true;
    f.after = [&](Context& c) {
      if (focus) focus = !f.s.Focus(c);
    };
    f.frame();
    f.frame();
    if (k.mode == kMulti) {
      // A click on the second row chooses it and makes it the lead.
      const double y = static_cast<double>(f.tops()[1] + f.listState()->y) + 10;
      f.w.Press(100, y);
      f.w.Release(100, y);
      f.frame();
      ASSERT_EQ(f.in().lead, 1);
    }
    detail::AccessInputs in;
    in.windowFocused = true;
    const platform::AccessTree t = detail::accessTree(f.engine(), in);
    const platform::AccessNode* list = find(t, f.listID);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->SetSize, 3);
    EXPECT_EQ(list->States & k.listStates, k.listStates);
    EXPECT_EQ(list->States & k.notStates, 0u);
    // The row standing for the list: the selected one, or the lead of a
    // multiple selection.
    const int cursor = k.mode == kSingle ? selected : f.in().lead;
    if (k.focusOnRow) {
      ASSERT_GE(cursor, 0);
    }
    std::uint64_t chosen = 0;
    ASSERT_EQ(f.in().frame.rows.size(), 3u);
    for (const detail::listRow& r : f.in().frame.rows) {
      SCOPED_TRACE(testing::Message() << "row " << r.i);
      const platform::AccessNode* n = find(t, r.e->id);
      ASSERT_NE(n, nullptr);
      EXPECT_EQ(n->PosInSet, r.i + 1);
      EXPECT_EQ(n->SetSize, 3);
      if (r.i == cursor) chosen = r.e->id;
    }
    EXPECT_EQ(f.engine().committed.focused, f.listID);
    EXPECT_EQ(t.Focus, k.focusOnRow ? chosen : f.listID);
  }
}

}  // namespace
}  // namespace velk::ui
