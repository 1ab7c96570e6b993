/*
 * Exercises scroll containers through a virtual test window. Offsets bound to a ScrollState with
 * TrackScroll are clamped and written back, ScrollTo glides, and ScrollIntoView reveals an element
 * in every enclosing container. Wheel, scrollbar and key input move offsets either through direct
 * calls to the detail hooks or through the window's input routing. Each test builds its view in a
 * Fixture, runs frames that advance the virtual clock, then reads the container's per-node State
 * (scrollX, scrollY) next to the bound ScrollState. Most cases use a 100 by 100 view over 1000
 * points of content, so the largest vertical offset is 900.
 */
#include "velk/ui/motion/scroll.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "velk/ui/motion/motion.h"
#include "velk/ui/uitest/uitest.h"

namespace velk::ui {
namespace {

using namespace std::chrono_literals;

// A window whose view the test swaps; frames advance the virtual clock.
struct Fixture {
  // 320 by 200 leaves room for every container the tests build, including the 200-wide one in the
  // routing test.
  uitest::Window w{{.Width = 320, .Height = 200}};
  // Called on every frame through the attached builder; tests reassign it, or flip captured flags
  // between frames, to change what gets built.
  std::function<void(Context&)> view;
  Fixture() {
    w.Attach([this](Context& c) {
      if (view) view(c);
    });
  }
  // The clock advances before the frame, so glides step by exactly after; the default 0ms runs a
  // frame at an unchanged time.
  void frame(base::Duration after = 0ms) {
    w.Clock().Advance(after);
    w.Peek().forgetRepaint();
    w.Frame();
  }
  detail::Engine& engine() { return w.Peek(); }
  // Gives the node's State record, which holds the offsets, size and content extent; tests keep
  // this pointer and read it again after later frames.
  detail::State* state(Element e) { return e.Valid() ? detail::nodeOf(e)->st : nullptr; }
  // Swaps the preferences callback and signals a theme change; in the frames that follow, ScrollTo
  // and wheel steps move at once instead of gliding.
  void reduceMotion() {
    w.Conn().Preferences = [] { return platform::Preferences{.ReduceMotion = true}; };
    engine().themeChanged();
  }
};

// A 100 × 100 vertical scroller over 1000 points of content.
Element tallScroller(Context& c, ScrollState* s, float content = 1000) {
  // s may be null, which leaves the container untracked; content sets the child's height, so the
  // largest vertical offset is content minus 100.
  Element sc = Scroll(c).Size(100, 100).TrackScroll(s);
  sc.Children([&] { Box(c).Size(100, content); });
  return sc;
}

// ---- Scroll state -----------------------------------------------------------------

TEST(ScrollState, AssignedOffsetsAreClampedAndWrittenBack) {
  struct Row {
    const char* name;
    float assign, want;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // With 1000 points in a 100-point view the range is 0 to 900, and every expected value falls
  // inside it.
  const Row rows[] = {
      {"inside", 250, 250},
      {"beyond the maximum", 5000, 900},
      {"negative", -20, 0},
      {"infinity clamps like any value", inf, 900},
      {"minus infinity", -inf, 0},
      // A NaN would survive clamping and reach pixel snapping.
      {"NaN counts as 0", std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Fixture f;
    ScrollState s;
    s.Y = 100;
    detail::State* st = nullptr;
    f.view = [&](Context& c) { st = f.state(tallScroller(c, &s)); };
    f.frame();
    // The assignment lands between frames; the next frame clamps it into the container's offset
    // and writes the clamped value back into s.Y.
    s.Y = r.assign;
    f.frame();
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->scrollY, r.want);
    EXPECT_EQ(s.Y, r.want);
    EXPECT_EQ(s.MaxY, 900);
    EXPECT_FALSE(std::isnan(s.Y));
  }
}

TEST(ScrollState, ScrollToGlidesToTheClampedTarget) {
  Fixture f;
  ScrollState s;
  detail::State* st = nullptr;
  f.view = [&](Context& c) { st = f.state(tallScroller(c, &s)); };
  f.frame();
  // The target 5000 clamps to 900; Scrolling reports true as soon as the request is made, before
  // any frame runs.
  s.ScrollTo(0, 5000, {.Duration = 200ms});
  EXPECT_TRUE(s.Scrolling());
  f.frame();
  EXPECT_EQ(st->scrollY, 0) << "the glide starts where the offsets are";
  // Halfway through the 200ms the offset is 900 times the eased fraction EaseOut(0.5), not a
  // linear 450.
  f.frame(100ms);
  EXPECT_NEAR(st->scrollY, 900 * EaseOut(0.5f), 0.01);
  f.frame(100ms);
  EXPECT_EQ(st->scrollY, 900) << "beyond the maximum animates to the maximum";
  EXPECT_FALSE(s.Scrolling());
  // After a gap of frames the glide restarts from the current offsets.
  s.ScrollTo(0, 100, {.Duration = 100ms});
  // The glide is timed from the first frame that sees it, so a whole second passing before that
  // frame leaves the offset at 900; 50ms later it is halfway through the 100ms glide from 900 down
  // to 100.
  f.frame(1s);
  EXPECT_EQ(st->scrollY, 900);
  f.frame(50ms);
  EXPECT_NEAR(st->scrollY, 900 - 800 * EaseOut(0.5f), 0.01);
}

TEST(ScrollState, ScrollToUnderReducedMotionMovesInTheSameFrame) {
  Fixture f;
  f.reduceMotion();
  ScrollState s;
  detail::State* st = nullptr;
  f.view = [&](Context& c) { st = f.state(tallScroller(c, &s)); };
  f.frame();
  // With no options and reduced motion set before the first frame, the offset reaches 300 in the
  // very next frame and nothing is left gliding.
  s.ScrollTo(0, 300);
  f.frame();
  EXPECT_EQ(st->scrollY, 300);
  EXPECT_FALSE(s.Scrolling());
}

TEST(ScrollState, UnregistersWhenDestroyed) {
  Fixture f;
  auto s = std::make_unique<ScrollState>();
  detail::State* st = nullptr;
  bool bind = true;
  // bind lets the last frame build the container without the destroyed ScrollState.
  f.view = [&](Context& c) { st = f.state(tallScroller(c, bind ? s.get() : nullptr)); };
  f.frame();
  EXPECT_EQ(st->track, s.get());
  // Destroying the ScrollState clears the container's track pointer at once, with no frame in
  // between.
  s.reset();
  EXPECT_EQ(st->track, nullptr);
  bind = false;
  // This frame builds the container unbound, after its old ScrollState is gone.
  f.frame();
}

// ---- Reveal --------------------------------------------------------------------------

TEST(Reveal, LeastMoveOfEveryEnclosingContainer) {
  struct Row {
    const char* name;
    float itemY, itemH;
    double startY, want;
  };
  // View height 100. An item at 500..540 needs 540 - 100 = 440. One at 100..140, seen from 300,
  // moves up to its top at 100. One at 30..70 already shows, so the offset stays 0. A 300-point
  // item cannot fit, so its top, 500, is shown.
  const Row rows[] = {
      {"below the view", 500, 40, 0, 440},
      {"above the view", 100, 40, 300, 100},
      {"already visible", 30, 40, 0, 0},
      {"taller than the view keeps its top", 500, 300, 0, 500},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Fixture f;
    ScrollState s;
    s.Y = static_cast<float>(r.startY);
    bool ask = false;
    detail::State* st = nullptr;
    f.view = [&](Context& c) {
      Element sc = Scroll(c).Size(100, 100).TrackScroll(&s);
      st = f.state(sc);
      sc.Children([&] {
        // Shrink(0) keeps each box at its given height, so the item's top is exactly itemY.
        Box(c).Height(r.itemY).Shrink(0);
        Element item = Box(c).Height(r.itemH).Shrink(0);
        if (ask) item.ScrollIntoView();
        Box(c).Height(1000).Shrink(0);
      });
    };
    f.frame();
    ask = true;
    // The first frame only lays out; the second frame asks for the reveal, and the offset is
    // checked right after it.
    f.frame();
    EXPECT_EQ(st->scrollY, r.want);
    EXPECT_EQ(s.Y, r.want);
  }
}

// The inner view shows the item (400..420) at its bottom: 420 - 100 = 320. The inner container
// sits at 300..400 inside the outer one, so the outer moves to 400 - 100 = 300.
TEST(Reveal, NestedContainersInnerFirstAndAbsoluteChildren) {
  Fixture f;
  bool ask = false, absolute = false;
  detail::State *outer = nullptr, *inner = nullptr;
  f.view = [&](Context& c) {
    Element o = Scroll(c).Size(100, 100);
    outer = f.state(o);
    o.Children([&] {
      Box(c).Height(300).Shrink(0);
      Element i = Scroll(c).Size(100, 100).Shrink(0);
      inner = f.state(i);
      i.Children([&] {
        Box(c).Height(400).Shrink(0);
        Element item = Box(c).Size(20, 20);
        if (absolute) item.Absolute().Top(400);
        if (ask) item.ScrollIntoView();
        Box(c).Height(400).Shrink(0);
      });
      Box(c).Height(300).Shrink(0);
    });
  };
  f.frame();
  ask = true;
  f.frame();
  EXPECT_EQ(inner->scrollY, 320) << "the inner container shows the item at its bottom";
  EXPECT_EQ(outer->scrollY, 300) << "then the outer shows the inner's box";
  // Both offsets are reset by hand so that the absolute case starts from 0; ask stays true, so the
  // next frame asks for the reveal again.
  inner->scrollY = outer->scrollY = 0;
  absolute = true;
  f.frame();
  EXPECT_EQ(inner->scrollY, 0) << "an absolutely placed child does not scroll its container";
}

TEST(Reveal, RightToLeftHorizontal) {
  Fixture f;
  bool ask = false;
  detail::State* st = nullptr;
  f.view = [&](Context& c) {
    // Content is 300 + 40 + 300 = 640 wide in a 100-wide view; in right to left, offset 0 shows
    // the rightmost 100 points.
    Element sc = ScrollHorizontal(c).Size(100, 50).Direction(RTL);
    st = f.state(sc);
    sc.Children([&] {
      Box(c).Width(300).Shrink(0);
      Element item = Box(c).Size(40, 20).Shrink(0);
      if (ask) item.ScrollIntoView();
      Box(c).Width(300).Shrink(0);
    });
  };
  f.frame();
  ASSERT_EQ(st->scrollX, 0) << "at the start edge: the right";
  ask = true;
  f.frame();
  // The item sits 300 to 340 from the right edge; the least move shows its
  // far edge at the view's left.
  EXPECT_EQ(st->scrollX, 240);
}

// ---- Wheel ---------------------------------------------------------------------------

struct Scroller {
  Fixture f;
  ScrollState s;
  detail::State* st = nullptr;
  Scroller() {
    f.view = [this](Context& c) { st = f.state(tallScroller(c, &s)); };
    f.frame();
  }
  // Sends one wheel step to a chain holding only this container, at point 50, 50. The result says
  // whether the step was taken; it is false when the step must pass outward.
  bool wheel(double dx, double dy, bool shift = false, bool precise = false) {
    detail::State* chain[] = {st};
    return detail::scrollChain(f.engine(), chain, 50, 50, dx, dy, shift, precise);
  }
};

TEST(Wheel, TwoStepsReachTheirSum150msAfterTheSecond) {
  Scroller r;
  EXPECT_TRUE(r.wheel(0, 40));
  r.f.frame(16ms);
  EXPECT_GT(r.st->scrollY, 0);
  // The clock moves 34ms without a frame, so the second step arrives 50ms after the first (16 +
  // 34).
  r.f.w.Clock().Advance(34ms);
  EXPECT_TRUE(r.wheel(0, 60));
  // Nine frames reach only 144ms after the second step, so the glide toward 40 + 60 = 100 is still
  // running.
  for (int i = 0; i < 9; ++i) r.f.frame(16ms);
  EXPECT_LT(r.st->scrollY, 100);
  // Six more milliseconds make 150ms: the offset reaches 100, the glide leaves the engine's
  // wheeling list and s.Y reads 100.
  r.f.frame(6ms);
  EXPECT_EQ(r.st->scrollY, 100);
  EXPECT_TRUE(r.f.engine().wheeling.empty());
  EXPECT_EQ(r.s.Y, 100);
}

TEST(Wheel, AnEdgeEndsTheGlide) {
  Scroller r;
  r.st->scrollY = 880;
  r.s.Y = 880;
  // Starting 20 from the bottom, the 300 step aims past 900, and the glide stops at 900 within
  // 50ms.
  EXPECT_TRUE(r.wheel(0, 300));
  r.f.frame(50ms);
  EXPECT_EQ(r.st->scrollY, 900);
  // A frame in which nothing moved ends the glide, even though the step was not used up.
  r.f.frame(16ms);
  EXPECT_TRUE(r.f.engine().wheeling.empty()) << "nothing moved although the step was not zero";
  EXPECT_FALSE(r.wheel(0, 40)) << "at the bottom a further step passes outward";
}

TEST(Wheel, AssigningXOrYEndsTheGlide) {
  Scroller r;
  r.wheel(0, 200);
  r.f.frame(16ms);
  // Assigning s.Y mid-glide wins: the offset jumps to 10, and later frames no longer glide.
  r.s.Y = 10;
  r.f.frame(16ms);
  EXPECT_EQ(r.st->scrollY, 10);
  r.f.frame(16ms);
  EXPECT_EQ(r.st->scrollY, 10);
  EXPECT_TRUE(r.f.engine().wheeling.empty());
}

TEST(Wheel, ReducedMotionAndTrackpadsMoveAtOnce) {
  {
    Scroller r;
    // precise marks a trackpad-like device, so the offset moves inside the call itself, before any
    // frame.
    EXPECT_TRUE(r.wheel(0, 40, false, true));
    EXPECT_EQ(r.st->scrollY, 40) << "a precise device";
  }
  {
    Scroller r;
    r.f.reduceMotion();
    r.f.frame();
    // Under reduced motion even a plain wheel step moves at once and leaves the wheeling list
    // empty.
    EXPECT_TRUE(r.wheel(0, 40));
    EXPECT_EQ(r.st->scrollY, 40);
    EXPECT_TRUE(r.f.engine().wheeling.empty());
  }
}

TEST(Wheel, NestedChainingAndShiftInRightToLeft) {
  Fixture f;
  detail::State *outer = nullptr, *inner = nullptr, *row = nullptr;
  f.view = [&](Context& c) {
    Element o = Scroll(c).Size(100, 100);
    outer = f.state(o);
    o.Children([&] {
      Element i = Scroll(c).Size(100, 50).Shrink(0);
      inner = f.state(i);
      i.Children([&] { Box(c).Size(100, 80); });
      Element h = ScrollHorizontal(c).Size(100, 40).Direction(RTL).Shrink(0);
      row = f.state(h);
      h.Children([&] { Box(c).Size(400, 20).Shrink(0); });
      Box(c).Height(500).Shrink(0);
    });
  };
  f.frame();
  // The inner view is 50 tall over 80 of content, so 30 is its maximum and it can take none of the
  // step.
  inner->scrollY = 30;  // at its bottom
  detail::State* chain[] = {inner, outer};
  EXPECT_TRUE(detail::scrollChain(f.engine(), chain, 50, 50, 0, 40, false, true));
  EXPECT_EQ(inner->scrollY, 30);
  EXPECT_EQ(outer->scrollY, 40) << "the outer container takes what the inner cannot use";
  // Shift turns a vertical wheel horizontal; in right to left, wheel-down
  // still moves toward the end of the content.
  detail::State* rowChain[] = {row, outer};
  // The row is 100 wide over 400 of content; with shift, the vertical 40 becomes a horizontal step
  // that the row takes in full, so the outer stays at 40.
  EXPECT_TRUE(detail::scrollChain(f.engine(), rowChain, 50, 50, 0, 40, true, true));
  EXPECT_EQ(row->scrollX, 40);
  EXPECT_EQ(outer->scrollY, 40);
}

// ---- Scrollbars --------------------------------------------------------------------------

TEST(Scrollbars, PressesOnTheTrackAndThumb) {
  Scroller r;
  detail::Engine& e = r.f.engine();
  detail::State* chain[] = {r.st};
  // Computes the bar geometry that the press is hit-tested against, from the node's position, size
  // and content extent.
  const detail::Bars b = detail::scrollBars(r.st->flags, r.st->x, r.st->y, r.st->w, r.st->h, r.st->contentW,
                                            r.st->contentH, 0, 0, 6, false, {});
  ASSERT_TRUE(b.v);
  // One point inside the thumb's left edge, so presses at this x land on the bar's column.
  const float barX = b.vThumb.X + 1;
  // Below the thumb: a page of 0.9 h.
  EXPECT_TRUE(detail::scrollbarPress(e, chain, barX, 90));
  EXPECT_EQ(r.st->scrollY, 90);
  EXPECT_EQ(r.s.Y, 90);
  // From 880, a page of 90 would reach 970, which clamps to 900.
  r.st->scrollY = 880;
  EXPECT_TRUE(detail::scrollbarPress(e, chain, barX, 98));
  EXPECT_EQ(r.st->scrollY, 900) << "never past the maximum";
  // Off the bar: not taken.
  EXPECT_FALSE(detail::scrollbarPress(e, chain, 10, 50));
}

TEST(Scrollbars, ThumbDragFollowsThePointerWhileContentGrows) {
  Fixture f;
  float content = 1000;
  detail::State* st = nullptr;
  f.view = [&](Context& c) { st = f.state(tallScroller(c, nullptr, content)); };
  f.frame();
  detail::Engine& e = f.engine();
  detail::State* chain[] = {st};
  const detail::Bars b =
      detail::scrollBars(st->flags, st->x, st->y, st->w, st->h, st->contentW, st->contentH, 0, 0, 6, false, {});
  // Grabs the thumb one point in from its top-left corner.
  const float x = b.vThumb.X + 1, y = b.vThumb.Y + 1;
  ASSERT_TRUE(detail::scrollbarPress(e, chain, x, y));
  // The distance the thumb can travel along its track; moving it by half maps to half the maximum
  // offset, 0.5 × 900 = 450.
  const double travel = b.vTrack.H - 4 - b.vThumb.H;
  EXPECT_TRUE(detail::scrollDragMove(e, x + 500, y + static_cast<float>(travel / 2)));
  EXPECT_NEAR(st->scrollY, 450, 0.01) << "outside the window too";
  // Growing the content to 2000 raises the maximum to 1900 while the drag stays active; the same
  // pointer fraction then gives 0.5 × 1900 = 950.
  content = 2000;
  f.frame();
  EXPECT_TRUE(detail::scrollDragMove(e, x, y + static_cast<float>(travel / 2)));
  EXPECT_NEAR(st->scrollY, 950, 0.01) << "the fraction lands on the grown content";
  // Once the drag ends, further moves are not taken.
  EXPECT_TRUE(detail::scrollDragEnd(e));
  EXPECT_FALSE(detail::scrollDragMove(e, x, y));
}

// A thumb drag belongs to its container: when the container is pruned the
// drag goes with it, and a container built later in its reused record is
// never moved by the old drag.
TEST(Scrollbars, DragEndsWhenItsContainerIsPruned) {
  Fixture f;
  int shown = 0;  // 0 scroller A, 1 nothing, 2 scroller C
  ScrollState c_offsets;
  detail::State* a = nullptr;
  f.view = [&](Context& c) {
    if (shown == 0) {
      c.Key("A");
      a = f.state(tallScroller(c, nullptr));
    }
    if (shown == 2) {
      c.Key("C");
      tallScroller(c, &c_offsets);
    }
  };
  f.frame();
  detail::Engine& e = f.engine();
  detail::State* chain[] = {a};
  const detail::Bars b =
      detail::scrollBars(a->flags, a->x, a->y, a->w, a->h, a->contentW, a->contentH, 0, 0, 6, false, {});
  // The press starts a thumb drag on A; the frame with shown = 1 then prunes A.
  ASSERT_TRUE(detail::scrollbarPress(e, chain, b.vThumb.X + 1, b.vThumb.Y + 1));
  shown = 1;
  f.frame();
  shown = 2;
  f.frame();
  EXPECT_FALSE(detail::scrollDragMove(e, b.vThumb.X + 1, b.vThumb.Y + 80)) << "no drag is left";
  f.frame();
  EXPECT_EQ(c_offsets.Y, 0) << "the new container keeps its offset";
}

TEST(Scrollbars, ContentBarelyTallerTakesNoPress) {
  Fixture f;
  detail::State* st = nullptr;
  // Content of 100.4 overflows the 100-point view by only 0.4, and a press at x = 95, where a bar
  // would sit, is not taken.
  f.view = [&](Context& c) { st = f.state(tallScroller(c, nullptr, 100.4f)); };
  f.frame();
  detail::State* chain[] = {st};
  EXPECT_FALSE(detail::scrollbarPress(f.engine(), chain, 95, 50));
}

TEST(ScrollKeys, StepsAndPages) {
  struct Row {
    const char* name;
    double dx, dy;
    int page;
    double want;
  };
  // Each row starts from 100. Arrow steps move by 40. A page is max(100 - 40, 100 / 2) = 60,
  // giving 160 and 40. Huge steps clamp to 0 and 900.
  const Row rows[] = {
      {"down", 0, 40, 0, 140},
      {"up", 0, -40, 0, 60},
      {"page down: max(h - 40, h / 2)", 0, 0, 1, 160},
      {"page up", 0, 0, -1, 40},
      {"to the top", 0, -1e9, 0, 0},
      {"to the bottom", 0, 1e9, 0, 900},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Scroller s;
    s.st->scrollY = 100;
    detail::State* targets[] = {s.st};
    EXPECT_TRUE(detail::scrollKeyStep(s.f.engine(), targets, r.dx, r.dy, r.page));
    EXPECT_EQ(s.st->scrollY, r.want);
  }
}

}  // namespace
}  // namespace velk::ui

namespace velk::ui {
namespace {

// The routing hooks: a trackpad swipe over nested containers, a scrollbar
// track click, and the page key through the hit chain.
TEST(ScrollRouting, WheelBarsAndKeysThroughTheInputRouting) {
  Fixture f;
  detail::State *outer = nullptr, *inner = nullptr;
  f.view = [&](Context& c) {
    // The outer view is 100 tall over 50 + 500 of content; the inner one is 50 tall over 80, so
    // its maximum is 30.
    Element o = Scroll(c).Size(200, 100);
    outer = f.state(o);
    o.Children([&] {
      Element i = Scroll(c).Size(200, 50).Shrink(0);
      inner = f.state(i);
      i.Children([&] { Box(c).Size(200, 80); });
      Box(c).Height(500).Shrink(0);
    });
  };
  f.frame();
  f.frame();
  // The window scroll at 20, 20 hits the inner container and moves it at once.
  f.w.Scroll(20, 20, 0, 20);
  EXPECT_EQ(inner->scrollY, 20);
  // Of this 20 the inner container uses only 10 to reach 30, and the remainder is not handed to
  // the outer one.
  f.w.Scroll(20, 20, 0, 20);
  EXPECT_EQ(inner->scrollY, 30);
  EXPECT_EQ(outer->scrollY, 0) << "the step moved the inner container, which took it";
  f.w.Scroll(20, 20, 0, 20);
  EXPECT_EQ(outer->scrollY, 20) << "at its bottom the inner passes the step outward";
  // A press on the outer's track below its thumb pages by 0.9 of its height.
  f.w.Move(196, 95);
  f.w.Press(196, 95);
  f.w.Release(196, 95);
  EXPECT_EQ(outer->scrollY, 110);
  // The pointer rests below the inner container, over the outer one, so the key goes to the outer:
  // from 110, a page of 60 gives 170.
  f.w.Move(20, 80);
  f.w.Key(KeyPageDown);
  EXPECT_EQ(outer->scrollY, 170) << "a page of max(h - 40, h / 2)";
  // Home with the primary modifier goes all the way to the top.
  f.w.Key(KeyHome, PrimaryModifier);
  EXPECT_EQ(outer->scrollY, 0);
}

}  // namespace
}  // namespace velk::ui
