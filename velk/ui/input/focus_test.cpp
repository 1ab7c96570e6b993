/*
 * Tests keyboard focus: Tab order and wrapping, a modal scope that keeps Tab and shortcuts inside
 * it, and popover items placed after their anchor in the focus order. It also covers arrow-key
 * movement in focus groups of radio buttons, and PressedOutside for a popover with a nested
 * attached element. Most tests drive a test window with keys and clicks and read the engine's
 * committed state through Peek.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "velk/internal/platform/access.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/uitest/uitest.h"
#include "velk/ui/paint/paint.h"

namespace velk::ui {
namespace {

constexpr ui::Role kRadio = platform::kRoleRadioButton + 2;

std::uint64_t focused(uitest::Window& w) { return w.Peek().committed.focused; }

TEST(FocusTraversal, TabWrapsAndShiftTabFromNothingTakesTheLast) {
  uitest::Window w;
  std::vector<std::uint64_t> ids(3);
  w.Attach([&](Context& c) {
    for (int i = 0; i < 3; ++i) ids[static_cast<std::size_t>(i)] = Box(c).Size(10, 10).Focusable().ID();
  });
  w.Frame();
  // Nothing is focused yet, so Shift+Tab starts from the end of the order and picks the last
  // element. Traversal also turns focus rings on.
  w.Key(KeyTab, ModShift);
  EXPECT_EQ(focused(w), ids[2]);
  EXPECT_TRUE(w.Peek().paintState.get().focusVisible);
  // From the last of three, moveFocus computes (2 + 2·3 + 1) mod 3 = 0 and wraps to the first.
  w.Key(KeyTab);
  EXPECT_EQ(focused(w), ids[0]) << "wraps";
  w.Key(KeyTab);
  EXPECT_EQ(focused(w), ids[1]);
  w.Key(KeyTab, ModShift);
  EXPECT_EQ(focused(w), ids[0]);
}

TEST(FocusTraversal, ModalKeepsFocusAndRefusesOutsideShortcuts) {
  uitest::Window w;
  bool open = false;
  std::uint64_t behind = 0, d1 = 0, d2 = 0;
  std::vector<bool> outside, inside;
  w.Attach([&](Context& c) {
    behind = Box(c).Size(10, 10).Focusable().ID();
    outside.push_back(c.Shortcut(ModSuper, KeyLetter('w')));
    if (open) {
      Box(c).Modal().Children([&] {
        d1 = Box(c).Size(10, 10).Focusable().ID();
        d2 = Box(c).Size(10, 10).Focusable().ID();
        inside.push_back(c.Shortcut(ModSuper, KeyLetter('d')));
      });
    }
  });
  w.Frame();
  // Focus is set directly on the element behind the modal, so the next settle shows the modal
  // taking it.
  w.Peek().committed.focused = behind;
  open = true;
  w.Invalidate(), w.Settle();
  EXPECT_EQ(focused(w), d1) << "the modal pulls focus to its first element";
  w.Key(KeyTab);
  EXPECT_EQ(focused(w), d2);
  w.Key(KeyTab);
  EXPECT_EQ(focused(w), d1) << "Tab stays inside";
  outside.clear(), inside.clear();
  // The test reads the Shortcut results that later builds push. All the outside ones must be
  // false, because Context::Shortcut refuses callers outside the open modal.
  w.Key(KeyLetter('w'), ModSuper);
  w.Key(KeyLetter('d'), ModSuper);
  for (bool b : outside) EXPECT_FALSE(b);
  EXPECT_NE(std::count(inside.begin(), inside.end(), true), 0) << "a shortcut inside the modal still works";
  // A refused outside shortcut returns before it registers, so no registration for W may exist.
  auto& regs = w.Peek().regs_;
  for (const auto& r : regs) EXPECT_FALSE(r.key == KeyLetter('w')) << "nothing registered from outside";
}

TEST(FocusTraversal, PopoverItemsFollowTheirAnchor) {
  uitest::Window w;
  std::uint64_t a = 0, anchor = 0, b = 0, item = 0;
  w.Attach([&](Context& c) {
    a = Box(c).Size(10, 10).Focusable().ID();
    Element an = Box(c).Size(10, 10).Focusable();
    anchor = an.ID();
    b = Box(c).Size(10, 10).Focusable().ID();
    Box(c).Absolute().AttachTo(an, 0, 0).Children([&] { item = Box(c).Size(10, 10).Focusable().ID(); });
  });
  w.Frame();
  // The popover box is built last, yet its item follows its anchor, ahead of b.
  EXPECT_EQ(w.Peek().committed.focusOrder, (std::vector<std::uint64_t>{a, anchor, item, b}));
}

// A row of three radio buttons (the second checked) in a focus group
// between two buttons.
struct Radios {
  uitest::Window w;
  std::uint64_t before = 0, after = 0, group = 0;
  // Indices 0 to 2 in build order; the middle one is checked.
  std::vector<std::uint64_t> r = std::vector<std::uint64_t>(3);
  Orientation orient = Horizontal;
  bool rtl = false, nested = false;
  Radios() {
    w.Attach([this](Context& c) {
      before = Box(c).Size(10, 10).Focusable().ID();
      // orient and rtl are read on every build, so a test changes them and rebuilds before using
      // the group.
      Element g = Row(c).FocusGroup(orient).Direction(rtl ? RTL : LTR);
      group = g.ID();
      g.Children([&] {
        r[0] = Box(c).Size(10, 10).Focusable().Role(kRadio).Checked(false).ID();
        auto rest = [&] {
          r[1] = Box(c).Size(10, 10).Focusable().Role(kRadio).Checked(true).ID();
          r[2] = Box(c).Size(10, 10).Focusable().Role(kRadio).Checked(false).ID();
        };
        if (nested) {
          // nested wraps the last two radios in an inner group, to show that its members count as
          // the outer group's.
          Row(c).FocusGroup(Horizontal).Children(rest);
        } else {
          rest();
        }
      });
      after = Box(c).Size(10, 10).Focusable().ID();
    });
    w.Frame();
  }
  // Writes focus straight into committed state and settles, bypassing key handling.
  void focus(std::uint64_t id) {
    w.Peek().committed.focused = id;
    w.Invalidate(), w.Settle();
  }
};

TEST(FocusGroups, RadioGroupEnteredAtCheckedThenAtLastFocused) {
  Radios g;
  g.focus(g.before);
  g.w.Key(KeyTab);
  // Entering from before lands on the checked radio r[1], not on the first.
  EXPECT_EQ(focused(g.w), g.r[1]) << "entered at the checked member";
  g.w.Key(KeyRight);
  EXPECT_EQ(focused(g.w), g.r[2]);
  g.w.Key(KeyTab);
  EXPECT_EQ(focused(g.w), g.after) << "Tab leaves the group";
  g.w.Key(KeyTab, ModShift);
  // The group remembers r[2], so Shift+Tab back into it returns there rather than to the checked
  // one.
  EXPECT_EQ(focused(g.w), g.r[2]) << "entered at the last focused";
}

TEST(FocusGroups, ArrowKeys) {
  struct Case {
    const char* name;
    Orientation orient;
    bool rtl;
    // from and want index r. A case whose want equals its from expects the key to change nothing.
    int from;
    Key key;
    Modifiers mods;
    int want;
  };
  const Case cases[] = {
      {"Right on the last wraps to the first", Horizontal, false, 2, KeyRight, 0, 0},
      {"Left on the first wraps to the last", Horizontal, false, 0, KeyLeft, 0, 2},
      {"right to left: Left moves forward", Horizontal, true, 0, KeyLeft, 0, 1},
      {"Down needs the vertical bit", Horizontal, false, 0, KeyDown, 0, 0},
      {"Down with the vertical bit", Vertical, false, 0, KeyDown, 0, 1},
      {"Up with both axes wraps", Horizontal | Vertical, false, 0, KeyUp, 0, 2},
      {"End", Horizontal, false, 0, KeyEnd, 0, 2},
      {"Home", Vertical, false, 2, KeyHome, 0, 0},
      {"Shift held: nothing", Horizontal, false, 0, KeyRight, ModShift, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Radios g;
    g.orient = k.orient, g.rtl = k.rtl;
    // Rebuild so the group picks up the case's orientation and direction before focusing.
    g.w.Invalidate(), g.w.Settle();
    g.focus(g.r[static_cast<std::size_t>(k.from)]);
    g.w.Key(k.key, k.mods);
    EXPECT_EQ(focused(g.w), g.r[static_cast<std::size_t>(k.want)]);
  }
}

TEST(FocusGroups, NestedGroupJoinsTheOuter) {
  Radios g;
  g.nested = true;
  g.w.Invalidate(), g.w.Settle();
  // Every radio maps to the outer group's id, including those built inside the inner group.
  for (std::uint64_t id : g.r) EXPECT_EQ(g.w.Peek().in.memberOf.at(id), g.group);
}

TEST(FocusScopes, PressedOutside) {
  uitest::Window w;
  std::vector<bool> seen;
  w.Attach([&](Context& c) {
    Element anchor = Box(c).Absolute().Left(0).Top(0).Size(40, 40);
    Element pop = Box(c).Absolute().Left(100).Top(0).Size(40, 40).AttachTo(anchor, 0, 0);
    Element inner;
    pop.Children([&] { inner = Box(c).Size(20, 20); });
    Box(c).Absolute().Left(200).Top(0).Size(40, 40).AttachTo(inner, 0, 0);
    // PressedOutside is sampled only on the first pass of each frame, so seen.front() is that
    // pass's answer.
    if (detail::engineOf(c)->passNow() == 0) seen.push_back(pop.PressedOutside());
  });
  w.Frame();
  struct Case {
    const char* name;
    double x, y;
    bool want;
  };
  // Attached elements are placed by their anchors; press where each lies.
  auto at = [&](std::uint64_t id) {
    const detail::State* s = w.Peek().state(id);
    return std::pair{static_cast<double>(s->x + 1), static_cast<double>(s->y + 1)};
  };
  std::uint64_t pop_id = 0, nested_id = 0;
  // The first attached element in the hit list is taken as the popover and any later one as the
  // nested element. Both must be found.
  for (const detail::Hit& h : w.Peek().committed.hits) {
    if (h.st->anchor != 0 && pop_id == 0) pop_id = h.st->id;
    else if (h.st->anchor != 0) nested_id = h.st->id;
  }
  ASSERT_NE(nested_id, 0u);
  auto [nx, ny] = at(nested_id);
  auto [px, py] = at(pop_id);
  const Case cases[] = {
      {"on the anchor", 5, 5, false},
      {"inside the popover", px, py, false},
      {"inside a nested popover", nx, ny, false},
      {"elsewhere", 300, 150, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    seen.clear();
    // Move first so hover is at the press point, then press and release there.
    w.Move(k.x, k.y), w.Press(k.x, k.y), w.Release(k.x, k.y);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), k.want);
  }
  seen.clear();
  // A rebuild with no press must report false.
  w.Invalidate(), w.Settle();
  ASSERT_FALSE(seen.empty());
  EXPECT_FALSE(seen.front()) << "no press";
}

}  // namespace
}  // namespace velk::ui
