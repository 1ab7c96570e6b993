#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "velk/ui/layout/layout.h"
#include "velk/ui/uitest/uitest.h"

namespace velk::ui {
namespace {

using detail::Node;

struct Fixture : uitest::ViewWindow {
  detail::Engine& e() { return engine(); }
  detail::Committed& committed() { return engine().committed; }
  bool hit(std::uint64_t id) {
    auto& h = committed().hits;
    return std::any_of(h.begin(), h.end(), [&](const detail::Hit& x) { return x.st->id == id; });
  }
  bool focusable(std::uint64_t id) {
    auto& f = committed().focusOrder;
    return std::find(f.begin(), f.end(), id) != f.end();
  }
};

TEST(Commit, HiddenDisabledAndOrder) {
  Fixture f;
  std::uint64_t invisible = 0, under_invisible = 0, ghost = 0, disabled_child = 0, flow = 0, abs = 0, clipped = 0,
                shown = 0;
  f.view = [&](Context& c) {
    invisible = Box(c).Invisible().Size(10, 10).Children([&] { under_invisible = Box(c).Focusable().Size(5, 5).ID(); }).ID();
    Element g = Box(c).Focusable().Size(10, 10);
    detail::nodeOf(g)->flags |= 0x8000000;  // an exit ghost
    ghost = g.ID();
    Box(c).Disabled(true).Children([&] { disabled_child = Box(c).Focusable().Size(5, 5).ID(); });
    Box(c).Size(100, 20).Clip().Children([&] {
      abs = Box(c).Absolute().Size(50, 50).ID();
      flow = Box(c).Focusable().Size(10, 10).ID();
      clipped = Box(c).Size(10, 40).ID();
    });
    shown = Box(c).Focusable().Size(10, 10).ID();
  };
  f.frame();
  struct Row {
    const char* name;
    std::uint64_t id;
    bool hit, focus;
  };
  for (Row r : {Row{"invisible", invisible, false, false}, Row{"below an invisible one", under_invisible, false, false},
                Row{"exit ghost", ghost, false, false}, Row{"below a disabled one", disabled_child, true, false},
                Row{"flow child", flow, true, true}, Row{"absolute child", abs, true, false},
                Row{"plain", shown, true, true}}) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(f.hit(r.id), r.hit);
    EXPECT_EQ(f.focusable(r.id), r.focus);
    if (!r.hit) {
      EXPECT_EQ(f.e().state(r.id)->vw * f.e().state(r.id)->vh, 0);
    }
  }
  EXPECT_TRUE(f.e().state(disabled_child)->flags & detail::kDisabled) << "disabling is inherited";
  // Absolute children come after every flow sibling: they lie above them.
  auto& h = f.committed().hits;
  auto at = [&](std::uint64_t id) {
    return std::find_if(h.begin(), h.end(), [&](const detail::Hit& x) { return x.st->id == id; }) - h.begin();
  };
  EXPECT_GT(at(abs), at(clipped));
  EXPECT_EQ(f.e().state(clipped)->vh, 20 - 10) << "the visible rectangle is clipped by the parent";
  EXPECT_EQ(f.e().state(clipped)->h, 40);
}

// The visible rectangle is where the element shows: its transform moves it
// (and the clip it gives its children) before the window and clips apply.
TEST(Commit, VisibleRectangleFollowsTransforms) {
  struct Row {
    const char* name;
    float tx, ty;            // the outer box's translation
    bool outer_in, inner_in;  // InView of the outer box and of its clipped child
    float inner_vy;           // the child's visible top, where shown
  };
  const Row rows[] = {
      {"untransformed", 0, 0, true, true, 0},
      {"moved out of the window", 1000, 0, false, false, 0},
      {"moved down inside it", 0, 100, true, true, 100},
      {"moved half out at the bottom", 0, 190, true, true, 190},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Fixture f;
    bool outer_in = false, inner_in = false;
    std::uint64_t inner = 0;
    f.view = [&](Context& c) {
      Element o = Box(c).Size(100, 20).Clip().Translate(r.tx, r.ty).Children([&] {
        Element i = Box(c).Size(100, 40);
        inner = i.ID();
        inner_in = i.InView();
      });
      outer_in = o.InView();
    };
    f.frame();
    f.frame();  // the queries read the last commit
    EXPECT_EQ(outer_in, r.outer_in);
    EXPECT_EQ(inner_in, r.inner_in);
    const detail::State* st = f.e().state(inner);
    if (r.inner_in) {
      EXPECT_EQ(st->vy, r.inner_vy);
      EXPECT_EQ(st->vh, std::min(20.0f, 200 - r.inner_vy)) << "clipped by the moved parent and the window";
    }
  }
}

TEST(Commit, MaximizeButtonIsTheFirstVisible) {
  Fixture f;
  f.view = [&](Context& c) {
    Box(c).Invisible().MaximizeButton().Size(10, 10);
    Box(c).MaximizeButton().Size(20, 10);
    Box(c).MaximizeButton().Size(30, 10);
  };
  f.frame();
  EXPECT_EQ(f.committed().maxButton, (Rect{0, 10, 20, 10}));
}

TEST(Prune, PressFocusPagesAndOpeners) {
  Fixture f;
  bool built = true;
  std::uint64_t pressed = 0, page = 0, in_page = 0, overlay = 0, opener = 0, inner = 0;
  bool keep_page = true, show_overlay = true, kept = false;
  f.view = [&](Context& c) {
    // The kept set is marked again in every pass, as routers do.
    if (kept) detail::engineOf(c)->committed.kept = {page};
    opener = Box(c).Focusable().Size(20, 20).ID();
    if (built) {
      c.Key("pressed");
      pressed = Box(c).Size(10, 10).ID();
    }
    c.Key("page");
    if (keep_page) {
      Element p = Box(c).Size(50, 50).Children([&] { in_page = Box(c).Focusable().Size(5, 5).ID(); });
      detail::nodeOf(p)->flags |= 0x10000000;  // a page root
      page = p.ID();
    }
    c.Key("overlay");
    if (show_overlay) overlay = Box(c).Size(30, 30).Children([&] { inner = Box(c).Focusable().Size(5, 5).ID(); }).ID();
  };
  f.frame();
  detail::Committed& C = f.committed();
  f.e().state(pressed)->pressed = true;
  C.pointerIn = true, C.pointerX = 5, C.pointerY = 5;
  kept = true;
  C.openers = {{overlay, opener}};

  // The pressed element goes: the hover is recomputed under the pointer.
  built = false;
  f.frame();
  EXPECT_EQ(f.e().state(pressed), nullptr);
  ASSERT_FALSE(C.hover.empty());
  EXPECT_EQ(C.hover.front()->id, opener);

  // A kept page's states stay while it is not built, but lose the focus.
  C.focused = in_page;
  keep_page = false;
  f.frame();
  EXPECT_NE(f.e().state(in_page), nullptr);
  EXPECT_EQ(C.focused, 0u);

  // The overlay goes with the focused element: the focus returns to the opener.
  C.focused = inner;
  show_overlay = false;
  f.frame();
  EXPECT_EQ(C.focused, opener);
  EXPECT_TRUE(C.openers.empty());

  kept = false;
  f.frame();
  EXPECT_EQ(f.e().state(in_page), nullptr) << "without kept pages it goes";
}

TEST(Prune, BuiltOnlyInAnEarlierPassGoes) {
  Fixture f;
  std::uint64_t early = 0;
  f.view = [&](Context& c) {
    detail::Engine* e = detail::engineOf(c);
    if (e->passIndex() == 0) {
      early = Box(c).ID();
      e->consume();
    }
  };
  f.frame();
  EXPECT_EQ(f.e().passes(), 2);
  EXPECT_EQ(f.e().state(early), nullptr);
}

}  // namespace
}  // namespace velk::ui
