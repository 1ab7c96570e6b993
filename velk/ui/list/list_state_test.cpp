/*
 * Tests how virtualised lists keep row identity and state. It checks that ListKey equality and
 * hashing work across value types. It checks the bounded key search and the cached section-header
 * lookup in detail, and the visible range before any layout. Through ListFixture it checks how the
 * view, the single selected row and the multi-selection cursor follow their keys as rows are
 * inserted or removed. It also covers outside scrolling and following the end. The fixture tests
 * run a frame after each change, so the list only sees a change at the next frame.
 */
#include <gtest/gtest.h>

#include "velk/ui/list/list_fixture_test.h"

namespace velk::ui {
namespace {

using listtest::ListFixture;

// A class-type key: defaulted equality plus a velk_key_hash found by argument-dependent lookup, so
// ListKey stores it as its other kind and compares hash, then value.
struct Point3 {
  int x = 0, y = 0, z = 0;
  friend bool operator==(const Point3&, const Point3&) = default;
};
// Equal points give equal hashes, which KeySet's hash set and ListKey's equality both depend on.
// Unequal points may still collide.
std::uint64_t velk_key_hash(const Point3& p) { return static_cast<std::uint64_t>(p.x * 31 + p.y * 7 + p.z); }
// An enum with an 8-bit underlying type. ListKey stores its underlying value but tags the enum
// type, so Red is not equal to std::uint8_t{0}.
enum class Color8 : std::uint8_t { Red, Green };

TEST(ListKey, EqualWhenSameTypeAndValue) {
  struct Case {
    const char* name;
    ListKey a, b;
    bool equal;
  };
  // "int and long" differ because each integer type carries its own type tag even with the same
  // value 3. "none and zero" differ because an unset key has no kind.
  const Case cases[] = {
      {"ints", ListKey(3), ListKey(3), true},
      {"different ints", ListKey(3), ListKey(4), false},
      {"int and long", ListKey(3), ListKey(3L), false},
      {"strings", ListKey("a"), ListKey(std::string("a")), true},
      {"string and int", ListKey("3"), ListKey(3), false},
      {"enums", ListKey(Color8::Red), ListKey(Color8::Red), true},
      {"enum and its value", ListKey(Color8::Red), ListKey(std::uint8_t{0}), false},
      {"structs", ListKey(Point3{1, 2, 3}), ListKey(Point3{1, 2, 3}), true},
      {"different structs", ListKey(Point3{1, 2, 3}), ListKey(Point3{1, 2, 4}), false},
      {"none", ListKey(), ListKey(), true},
      {"none and zero", ListKey(), ListKey(0), false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(k.a == k.b, k.equal);
    // Hashes are compared only for equal pairs; unequal keys are allowed to collide.
    if (k.equal) {
      EXPECT_EQ(k.a.Hash(), k.b.Hash());
    }
  }
}

// find returns (row, found), and found only for keys within 1000 rows of near. Key 100 from 1100
// is exactly 1000 away and found; from 1101 it is 1001 away and not. A miss reports row 0, as does
// the id -5, which no row has.
TEST(ListState, FindLooksAtMost1000RowsAway) {
  ListState s;
  std::vector<int> ids(5000);
  for (int i = 0; i < 5000; ++i) ids[static_cast<std::size_t>(i)] = i;
  s.Key = [&](int i) { return ListKey(ids[static_cast<std::size_t>(i)]); };
  struct Case {
    int key, near;
    int row;
    bool found;
  };
  for (const Case& k : {Case{100, 100, 100, true}, Case{100, 1100, 100, true}, Case{100, 1101, 0, false},
                        Case{2100, 1100, 2100, true}, Case{2101, 1100, 0, false}, Case{-5, 3, 0, false}}) {
    SCOPED_TRACE(testing::Message() << k.key << " near " << k.near);
    EXPECT_EQ(detail::find(s, ListKey(k.key), k.near, 5000), std::make_pair(k.row, k.found));
  }
}

TEST(ListState, HeaderAboveIsCached) {
  ListState s;
  int calls = 0;
  // Rows 50, 100, 150… are headers, and row 0 never is. calls counts every Header invocation.
  s.Header = [&](int i) { return ++calls, i % 50 == 0 && i > 0; };
  // headerAbove gives the nearest header at or above the row: from 120 that is 100, and from 30
  // there is none, so -1.
  EXPECT_EQ(detail::headerAbove(s, 120, 1000), 100);
  EXPECT_EQ(detail::headerAbove(s, 30, 1000), -1);
  calls = 0;
  // Row 10 lies in a range already answered, so at most one Header call is allowed.
  EXPECT_EQ(detail::headerAbove(s, 10, 1000), -1);  // within the cached answer
  EXPECT_LE(calls, 1);
  EXPECT_EQ(detail::headerAbove(s, 49, 1000), -1);
  // A header row answers with itself.
  EXPECT_EQ(detail::headerAbove(s, 50, 1000), 50);
  calls = 0;
  EXPECT_EQ(detail::headerAbove(s, 70, 1000), 50);
  // From 70 down to the header at 50 is 21 rows, 70 through 50 inclusive, so the search stops at
  // the cached header instead of going to row 0.
  EXPECT_LE(calls, 21);
  EXPECT_EQ(detail::headerAbove(s, 100, 1000), 100);
}

TEST(ListState, VisibleBeforeTheFirstLayout) {
  ListState s;
  EXPECT_EQ(s.Visible(), std::make_pair(0, -1));
}

TEST(ListSync, InsertedRowsAboveKeepTheView) {
  ListFixture f;
  f.n = 5000;
  f.keyed();
  f.s.ScrollTo(100);
  f.frame();
  f.scrollBy(5);  // the anchor row's top 5 points above the list's
  f.frame();
  // The anchor row 100 starts 5 points above the list's top; each case below checks that this
  // offset survives.
  ASSERT_EQ(f.tops()[100], -5);
  struct Case {
    const char* name;
    int inserted;
    int first;  // row index of the first visible row afterwards
  };
  // The insertions add up, since ids are never reset. After 3, the anchor key is at 103. After 997
  // more it is at 1100, exactly 997 from 103. After 1001 more its key lies 1001 rows away, beyond
  // find's reach, so the view keeps row index 1100 and its offset.
  for (const Case& k : {Case{"3 rows", 3, 103}, Case{"1000 more", 997, 1100}, Case{"one too many", 1001, 1100}}) {
    SCOPED_TRACE(k.name);
    std::vector<int> fresh(static_cast<std::size_t>(k.inserted));
    // Each batch counts down from below -n, under every earlier id, so no key repeats.
    for (int i = 0; i < k.inserted; ++i) fresh[static_cast<std::size_t>(i)] = -1 - i - f.n;
    f.ids.insert(f.ids.begin(), fresh.begin(), fresh.end());
    f.n += k.inserted;
    f.frame();
    EXPECT_EQ(f.s.Visible().first, k.first);
    EXPECT_EQ(f.tops()[k.first], -5);
  }
}

TEST(ListSync, SelectedFollowsItsKey) {
  ListFixture f;
  f.n = 3000;
  f.keyed();
  int selected = 5;
  f.s.Selected = &selected;
  f.frame();
  auto insert = [&](int at, int count) {
    // Ids of -100000 minus the current size differ from each other and from the original ids.
    for (int i = 0; i < count; ++i) f.ids.insert(f.ids.begin() + at, -100000 - static_cast<int>(f.ids.size()));
    f.n += count;
  };
  struct Case {
    const char* name;
    std::function<void()> change;
    int want;
    bool notice;
  };
  // The cases run in order on one list. Selected row 5 moves to 7 with two rows above, ignores
  // rows inserted below, and keeps a value the program wrote since the last frame. It is dropped
  // (-1, with notice) when its key ends up 1001 rows away.
  const Case cases[] = {
      {"rows inserted above", [&] { insert(0, 2); }, 7, true},
      {"rows inserted below", [&] { insert(100, 2); }, 7, false},
      {"the program wrote it", [&] { selected = 3, insert(0, 2); }, 3, false},
      {"moved 1001 rows", [&] { insert(0, 1001); }, -1, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    f.frame();
    f.changed = false;
    k.change();
    f.frame();
    EXPECT_EQ(selected, k.want);
    EXPECT_EQ(f.changed, k.notice);
  }
  // A key that vanished.
  selected = 10;
  f.frame();
  f.changed = false;
  // Erasing row 10 removes its key entirely, so the selection clears and the change is reported.
  f.ids.erase(f.ids.begin() + 10);
  f.n -= 1;
  f.frame();
  EXPECT_EQ(selected, -1);
  EXPECT_TRUE(f.changed);
}

TEST(ListSync, CursorFollowsItsKeyWhileSelected) {
  ListFixture f;
  f.n = 100;
  f.keyed();
  KeySet sel;
  f.s.Selection = &sel;
  f.frame();
  // lead is the multi-selection cursor. Key 5 is selected so that the cursor's row counts as
  // selected.
  f.s.inner().lead = 5;
  sel.set(ListKey(5), true);
  f.frame();
  f.ids.insert(f.ids.begin(), -1);
  f.n += 1;
  f.frame();
  // One row inserted above moves the selected cursor row from 5 to 6.
  EXPECT_EQ(f.s.inner().lead, 6);
  sel.clear();
  f.ids.insert(f.ids.begin(), -2);
  f.n += 1;
  f.frame();
  // With the selection cleared, the cursor keeps its index, 6, although its row moved to 7.
  EXPECT_EQ(f.s.inner().lead, 6);  // no longer selected: stays at its index
}

TEST(ListSync, OutsideScrolling) {
  ListFixture f;
  f.n = 1000;
  f.s.FollowEnd = true;
  f.frame();
  f.s.ScrollTo(0);
  f.frame();
  ASSERT_EQ(f.s.Visible().first, 0);
  // A small scroll shifts the view by its delta.
  f.scrollBy(30);
  f.frame();
  EXPECT_EQ(f.s.Visible().first, 1);
  EXPECT_EQ(f.tops()[1], -10);
  // More than two viewports: an offset request.
  f.scrollBy(1000);
  f.frame();
  EXPECT_EQ(f.s.Visible().first, 51);
  EXPECT_EQ(f.tops()[51], -10);
  EXPECT_FALSE(f.s.AtEnd());
  // Within half a point of the bottom: the end, and following resumes.
  detail::State* st = f.listState();
  // Sits 0.3 points short of the maximum scroll, within the half-point tolerance that counts as
  // the end.
  st->scrollY = st->contentH - static_cast<double>(st->h) - 0.3;
  f.frame();
  EXPECT_TRUE(f.s.AtEnd());
  f.n += 5;
  f.frame();
  EXPECT_TRUE(f.s.AtEnd());
  // With the end followed, the 5 added rows scroll in: the last row, 1004, sits at 180, filling
  // the 200-point view to its bottom.
  EXPECT_EQ(f.tops()[1004], 180);
}

}  // namespace
}  // namespace velk::ui
