#include <gtest/gtest.h>

#include <string>

#include "velk/ui/core/events.h"
#include "velk/ui/motion/motion.h"
#include "velk/ui/uitest/uitest.h"

namespace velk::ui {
namespace {

using namespace std::chrono_literals;

// One window with nested scroll containers, a draggable card, a keyed
// spring and a rolling counter, driven through the harness's input.
TEST(MotionScenario, NestedScrollersCardSpringAndCounter) {
  uitest::Window w({.Width = 400, .Height = 300});
  ScrollState outerState, innerState;
  Point card;
  float springTarget = 0, spring = 0;
  std::string counter = "1299";
  w.Attach([&](Context& c) {
    Column(c).Children([&] {
      Row(c).Height(60).Shrink(0).Children([&] {
        Element k = Box(c).Size(40, 40).Background(RGBA(200, 80, 80)).Draggable(&card, {});
        spring = k.Spring("spring", springTarget);
        Text(c, counter).ContentTransition({.Numeric = true});
      });
      Scroll(c).Size(200, 200).TrackScroll(&outerState).Children([&] {
        Scroll(c).Size(200, 100).Shrink(0).TrackScroll(&innerState).Children([&] { Box(c).Size(200, 300); });
        Box(c).Height(600).Shrink(0);
      });
    });
  });
  w.Frame();
  w.Frame();
  // A trackpad swipe over the inner container moves it, then chains out.
  w.Scroll(50, 100, 0, 150);
  EXPECT_EQ(innerState.Y, 150);
  w.Scroll(50, 100, 0, 100);
  EXPECT_EQ(innerState.Y, 200);
  w.Scroll(50, 100, 0, 100);
  EXPECT_EQ(outerState.Y, 100);
  EXPECT_EQ(outerState.MaxY, 500);
  // A programmatic scroll of the outer container glides back to the top.
  outerState.ScrollTo(0, 0, {.Duration = 100ms});
  w.Invalidate();
  w.Frame();
  for (int i = 0; i < 10; ++i) w.Clock().Advance(16ms), w.Frame();
  EXPECT_EQ(outerState.Y, 0);
  EXPECT_FALSE(outerState.Scrolling());
  // The card follows a drag.
  w.Move(20, 20);
  w.Press(20, 20);
  w.Move(50, 40);
  w.Clock().Advance(300ms);
  w.Release(50, 40);
  EXPECT_EQ(card, (Point{30, 20}));
  // The keyed spring reaches its target; the counter rolls on paint-only frames.
  springTarget = 10;
  counter = "1300";
  w.Invalidate();
  w.Frame();
  for (int i = 0; i < 200 && (w.FrameWanted() || w.Peek().redraw()); ++i) w.Clock().Advance(16ms), w.Frame();
  EXPECT_EQ(spring, 10);
  EXPECT_FALSE(w.Peek().redraw());
}

}  // namespace
}  // namespace velk::ui
