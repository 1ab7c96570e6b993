/*
 * Tests of Handle focus requests, focus and bounds queries, bindings across two windows, misuse
 * that stops the program, and element and window actions. The Bound fixture opens a window whose
 * view builds an unbound focusable box and then, when build is set, a second focusable box bound
 * to the handle. It records that box's id and the Context of the last build. The table tests run
 * each row on a fresh fixture or scene and compare the outcome.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "velk/ui/core/engine.h"
#include "velk/ui/uitest/uitest.h"

namespace velk::ui {
namespace {

// Reads the committed focused id straight from the engine, with no query front involved.
std::uint64_t focused(uitest::Window& w) { return w.Peek().committed.focused; }

// A window with one focusable element bound to a handle, that may be left
// unbuilt or disabled.
struct Bound {
  uitest::Window w;
  Handle& h;
  bool build = true, disabled = false;
  std::uint64_t id = 0;
  Context ctx;
  explicit Bound(Handle& handle) : h(handle) {
    w.Attach([this](Context& c) {
      ctx = c;
      // The unbound box comes first, so the bound box is not the first focusable element; the
      // bounds test expects it at y 10.
      Box(c).Size(10, 10).Focusable();
      if (build) id = Box(c).Size(10, 10).Focusable().Disabled(disabled).Bind(h).ID();
    });
    w.Frame();
  }
  // Rebuilds with the current build and disabled flags and runs until the window settles.
  void frame() {
    w.Invalidate();
    w.Settle();
  }
};

TEST(Handles, FocusRequests) {
  struct Row {
    const char* name;
    std::function<void(Handle&, Bound&)> act;
    bool wantFocus;
  };
  const Row rows[] = {
      {"before the element was ever bound: the first Bind takes the request",
       [](Handle& h, Bound& b) {
         // The element is absent when Focus() is called, so the request is parked until the first
         // Bind.
         b.build = false, b.frame();
         h.Focus();
         b.build = true, b.frame();
       },
       true},
      {"a disabled target waits until enabled",
       [](Handle& h, Bound& b) {
         b.disabled = true, b.frame();
         h.Focus(b.ctx);
         b.w.Settle();
         EXPECT_NE(focused(b.w), b.id) << "not while disabled";
         b.disabled = false, b.frame();  // enabled now, but still disabled at the last commit
         // One more frame, after the enabled state has been committed, is what lets the waiting
         // request through.
         b.frame();
       },
       true},
      {"CancelFocus before the element is built: nothing moves",
       [](Handle& h, Bound& b) {
         b.build = false, b.frame();
         h.Focus();
         h.CancelFocus();
         b.build = true, b.frame();
       },
       false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Handle h;
    Bound b(h);
    r.act(h, b);
    // A nonzero id is also required, so an element that was never built cannot match the zero
    // focused id.
    EXPECT_EQ(focused(b.w) == b.id && b.id != 0, r.wantFocus);
  }
}

TEST(Handles, QueriesFollowWindowFocusAndBounds) {
  Handle h;
  Bound b(h);
  // The Context stored by the last build.
  Context c = b.ctx;  // queries need no frame in progress
  EXPECT_EQ(Handle{}.Bounds(c), Rect{}) << "never bound, never laid out";
  // The bound box sits below the 10-point box built before it.
  EXPECT_EQ(h.Bounds(c), (Rect{0, 10, 10, 10})) << "the box of the last commit";
  h.Focus(c);
  b.w.Settle();
  EXPECT_TRUE(h.Focused(c));
  EXPECT_TRUE(h.FocusWithin(c));
  EXPECT_EQ(h.Bounds(c).W, 10);
  // Only the window loses focus; the element keeps the committed focus.
  b.w.WindowFocus(false);
  EXPECT_FALSE(h.Focused(c)) << "the window is in the background";
  EXPECT_TRUE(h.FocusWithin(c));
}

TEST(Handles, BoundInTwoWindows) {
  Handle h;
  auto one = std::make_unique<Bound>(h);
  Bound two(h);
  // Two open bindings make Focus() without a Context fatal.
  EXPECT_DEATH(h.Focus(), "ui: Handle.Focus needs a Context when bound in several windows");
  h.Focus(two.ctx);
  two.w.Settle();
  EXPECT_EQ(focused(two.w), two.id);
  // Detaching and destroying the first window lets its binding be dropped. Clearing the focus by
  // hand ensures the check sees the request move focus again.
  one->w.Detach();
  one.reset();
  two.w.Peek().committed.focused = 0;
  h.Focus();  // the closed window's binding is gone: one window left
  two.w.Settle();
  EXPECT_EQ(focused(two.w), two.id);
}

TEST(Handles, BindingTwoElementsInOnePassStops) {
  EXPECT_DEATH(
      {
        uitest::Window w;
        Handle h;
        w.Attach([&](Context& c) {
          // Re-binding the same node is accepted; the second Box below is a different node and
          // must stop the program.
          Box(c).Bind(h).Bind(h);  // the same element twice is fine
          Box(c).Bind(h);
        });
        w.Frame();
      },
      "ui: Handle bound to two controls in one build");
}

// Each Scene builds one 50 by 50 focusable box at the origin with two OnClick callbacks, two
// OnChange callbacks, an element shortcut Super+S and a window shortcut Super+W. Its flags let
// rows disable the box, close the window from the first click callback, or mark a change in the
// next build.
TEST(Actions, Table) {
  struct Scene {
    uitest::Window w;
    int clicks = 0, changes1 = 0, changes2 = 0, shortcuts = 0, windowShortcuts = 0, after = 0;
    bool disabled = false, closeInClick = false, change = false;
    std::uint64_t id = 0;
    Scene() {
      w.Attach([this](Context& c) {
        Element b = Box(c).Absolute().Left(0).Top(0).Size(50, 50).Focusable().Disabled(disabled);
        id = b.ID();
        b.OnClick([this] {
          ++clicks;
          if (closeInClick) w.Peek().close();
        });
        b.OnClick([this] { ++after; });
        b.OnChange([this] { ++changes1; }).OnChange([this] { ++changes2; });
        // change is one-shot: SetChanged is called in a single build and the flag is cleared right
        // away.
        if (change) b.SetChanged(), change = false;
        b.OnShortcut(ModSuper, KeyLetter('s'), [this] { ++shortcuts; });
        c.OnShortcut(ModSuper, KeyLetter('w'), [this] { ++windowShortcuts; });
      });
      w.Frame();
    }
  };
  struct Row {
    const char* name;
    std::function<void(Scene&)> act, check;
  };
  const Row rows[] = {
      {"OnClick makes the element clickable and runs once per click",
       [](Scene& s) { s.w.Click(10, 10); },
       [](Scene& s) {
         EXPECT_EQ(s.clicks, 1);
         EXPECT_EQ(s.after, 1);
       }},
      {"a disabled element's OnClick never runs, also in the frame it is enabled",
       [](Scene& s) {
         s.disabled = true, s.w.Invalidate(), s.w.Settle();
         s.w.Click(10, 10);
         s.disabled = false;
         // This stands in for a click recorded while the element was committed disabled. The check
         // shows it does not run in the frame where the element becomes enabled.
         s.w.Peek().state(s.id)->clicks = 1;  // a click that arrived while committed disabled
         s.w.Invalidate(), s.w.Settle();
       },
       [](Scene& s) { EXPECT_EQ(s.clicks, 0); }},
      {"two OnChange callbacks run once each for one change",
       [](Scene& s) { s.change = true, s.w.Invalidate(), s.w.Settle(); },
       [](Scene& s) {
         EXPECT_EQ(s.changes1, 1);
         EXPECT_EQ(s.changes2, 1);
       }},
      {"an element shortcut needs focus; a window shortcut does not",
       [](Scene& s) {
         // Without focus Super+S does nothing while Super+W fires. Focus is then set directly, and
         // Super+S fires once.
         s.w.Key(KeyLetter('s'), ModSuper);
         s.w.Key(KeyLetter('w'), ModSuper);
         s.w.Peek().committed.focused = s.id;
         s.w.Key(KeyLetter('s'), ModSuper);
       },
       [](Scene& s) {
         EXPECT_EQ(s.shortcuts, 1);
         EXPECT_EQ(s.windowShortcuts, 1);
       }},
      {"a callback that closes the window stops the rest",
       [](Scene& s) {
         // Closing the window in the first OnClick must keep the second OnClick from running.
         s.closeInClick = true;
         s.w.Click(10, 10);
       },
       [](Scene& s) {
         EXPECT_EQ(s.clicks, 1);
         EXPECT_EQ(s.after, 0);
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Scene s;
    r.act(s);
    r.check(s);
  }
}

// The handle is bound only in window a. The shortcut registered through it in window b finds no
// element there, so the key sent to b must not fire.
TEST(Actions, HandleShortcutOfAnotherWindowDoesNothingHere) {
  Handle h;
  int fired = 0;
  uitest::Window a, b;
  a.Attach([&](Context& c) { Box(c).Size(10, 10).Focusable().Bind(h); });
  b.Attach([&](Context& c) {
    Box(c).Size(10, 10).Focusable();
    h.OnShortcut(c, ModSuper, KeyLetter('h'), [&] { ++fired; });
  });
  a.Frame(), b.Frame();
  b.Key(KeyLetter('h'), ModSuper);
  EXPECT_EQ(fired, 0);
}

}  // namespace
}  // namespace velk::ui
