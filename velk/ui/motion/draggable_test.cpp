/*
 * Drives draggable elements through a virtual window whose clock and pointer the tests control,
 * checking both the offset variable the program owns and the offset the element reports as shown.
 * Card builds one 40 × 40 draggable box and records DragOffset on every build, drag replays a
 * press, timed moves and an optional release, and settle runs 16 ms frames until none is wanted.
 * The cases cover axis locking, small presses, rubber-banding and rigid bounds, the fling cap,
 * snap projection and catching a gliding card, delayed and reduced-motion moves, an engine-kept
 * offset, paint-only glides, poses, and the misuse messages.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "velk/ui/core/events.h"
#include "velk/ui/motion/motion.h"
#include "velk/ui/uitest/uitest.h"

namespace velk::ui {
namespace {

using namespace std::chrono_literals;

// A 300 × 200 window with a 40 × 40 card at the top left, draggable.
struct Card {
  uitest::Window w{{.Width = 300, .Height = 200}};
  Point pos;
  DraggableOptions opts;
  Point shown;
  std::function<Point(Point)> snap;
  Card() {
    w.Attach([this](Context& c) {
      DraggableOptions o = opts;
      if (snap) o.Snap = snap;
      Element card = Box(c).Size(40, 40).Draggable(&pos, o);
      shown = card.DragOffset();
    });
    // Two frames run before any input, so presses land on an element built in an earlier frame.
    w.Frame();
    w.Frame();
  }
  // A press at the card's middle, moves by (dx, dy) in n steps of 10 ms,
  // and optionally the release.
  void drag(float dx, float dy, int n = 4, bool release = true) {
    w.Move(20, 20);
    w.Press(20, 20);
    for (int i = 1; i <= n; ++i) {
      w.Clock().Advance(10ms);
      // The moves are spread evenly. drag(40, 0, 4) moves 10 points every 10 ms, which is 1000
      // points per second.
      w.Move(static_cast<double>(20 + dx * static_cast<float>(i) / static_cast<float>(n)),
             static_cast<double>(20 + dy * static_cast<float>(i) / static_cast<float>(n)));
    }
    if (release) w.Release(static_cast<double>(20 + dx), static_cast<double>(20 + dy));
  }
  void settle() {
    // The loop stops after at most 200 frames, so a motion that never settles cannot hang the
    // test.
    for (int i = 0; i < 200 && w.FrameWanted(); ++i) {
      w.Clock().Advance(16ms);
      w.Frame();
    }
  }
};

TEST(Draggable, FollowsThePointerOnItsAxes) {
  struct Row {
    const char* name;
    Orientation axis;
    Point want;
  };
  // Axis 0 behaves as both axes. A locked axis stays at 0.
  const Row rows[] = {{"axis 0", 0, {30, 20}}, {"both", 3, {30, 20}}, {"horizontal", Horizontal, {30, 0}},
                      {"vertical", Vertical, {0, 20}}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Card c;
    c.opts.Axis = r.axis;
    c.drag(30, 20, 4, false);
    EXPECT_EQ(c.pos, r.want);
    // The release comes right after the last move, so it has a fling. Without Snap the target is
    // still the shown offset, and the offset does not change.
    c.w.Release(50, 40);
    c.settle();
    EXPECT_EQ(c.pos, r.want);
  }
}

TEST(Draggable, ASmallPressLeavesItWhereItIs) {
  Card c;
  // The 2 × 1 move is too small to count as far, so the press never follows the pointer.
  c.drag(2, 1, 2);
  c.settle();
  EXPECT_EQ(c.pos, (Point{0, 0}));
  EXPECT_EQ(c.shown, (Point{0, 0}));
}

TEST(Draggable, RubberBandsPastBoundsAndSpringsBack) {
  Card c;
  c.opts.Bounds = Rect{0, 0, 100, 100};
  c.drag(400, 0, 8, false);
  // Taking the parent as the 300-point window: with 300 past the bound, the overshoot is 300 × (1
  // − 1/1.55), about 106.5. That puts the offset near 206.5.
  EXPECT_GT(c.pos.X, 100);
  EXPECT_LT(c.pos.X, 100 + 300) << "never the parent's full width past the bound";
  c.w.Clock().Advance(200ms);  // no fling
  c.w.Release(420, 20);
  c.settle();
  // With bounds that are not rigid, the release target is clamped back to 100 and a spring carries
  // it there.
  EXPECT_EQ(c.pos.X, 100);
  EXPECT_EQ(c.shown.X, 100);
}

TEST(Draggable, RigidNeverLeavesItsBounds) {
  Card c;
  c.opts.Bounds = Rect{0, 0, 100, 100};
  c.opts.Rigid = true;
  c.drag(400, 0, 8, false);
  EXPECT_EQ(c.pos.X, 100);
  EXPECT_EQ(c.shown.X, 100);
  c.w.Release(420, 20);
  // A value written by the program outside the bounds is clamped back by the idle step.
  c.pos = {250, 0};  // a programmatic target outside: clamped
  c.w.Invalidate();
  c.w.Frame();
  EXPECT_EQ(c.pos.X, 100);
  // shown may still be on its way to 100 but is never past it, because a rigid record clamps what
  // it shows.
  EXPECT_LE(c.shown.X, 100);
}

TEST(Draggable, FlingVelocityIsCapped) {
  // 20000 along X is scaled down to exactly 8000. (100, 50) is under the cap and passes through
  // unchanged.
  EXPECT_EQ(detail::flingVelocity(20000, 0), (Point{8000, 0}));
  const Point d = detail::flingVelocity(-12000, 16000);
  EXPECT_NEAR(d.X, -4800, 0.01);
  EXPECT_NEAR(d.Y, 6400, 0.01);
  EXPECT_EQ(detail::flingVelocity(std::numeric_limits<float>::infinity(), 0), (Point{0, 0}));
  EXPECT_EQ(detail::flingVelocity(100, 50), (Point{100, 50}));
}

TEST(Draggable, SnapGetsTheProjectedLanding) {
  Card c;
  Point got;
  c.snap = [&](Point p) {
    got = p;
    return Point{200, 0};
  };
  c.drag(40, 0, 4);  // 10 points each 10 ms: 1000 points per second
  // The projection is 40 + 1000/1000 × 0.998/0.002 = 539.
  EXPECT_NEAR(got.X, 40 + 499, 0.05);
  EXPECT_EQ(got.Y, 0);
  EXPECT_EQ(c.pos, (Point{200, 0}));
  // Caught while settling: stops where it is shown, written to the variable.
  c.w.Clock().Advance(50ms);
  c.w.Frame();
  const Point mid = c.shown;
  EXPECT_GT(mid.X, 40);
  EXPECT_LT(mid.X, 200);
  c.w.Move(static_cast<double>(20 + mid.X), 20);
  // The press catches the gliding card at its shown offset and writes that offset to pos.
  c.w.Press(static_cast<double>(20 + mid.X), 20);
  EXPECT_NEAR(c.pos.X, mid.X, 0.5);
  c.snap = nullptr;
  // Without Snap, and without a far drag, the caught release targets the shown offset, so the card
  // stays where it was caught.
  c.w.Release(static_cast<double>(20 + mid.X), 20);
  c.settle();
  EXPECT_NEAR(c.pos.X, mid.X, 0.5);
}

TEST(Draggable, ProgrammaticMovesAnimateOrJump) {
  Card c;
  c.opts.Animation = {.Duration = 100ms, .Delay = 50ms};
  c.pos = {80, 0};
  c.w.Invalidate();
  c.w.Frame();
  c.w.Clock().Advance(40ms);
  c.w.Frame();
  // The 50 ms delay has not yet run out at 40 ms.
  EXPECT_EQ(c.shown.X, 0) << "the delay is honoured";
  c.settle();
  EXPECT_EQ(c.shown.X, 80);
  // With reduced motion switched on, the next move lands in the same frame.
  c.w.Conn().Preferences = [] { return platform::Preferences{.ReduceMotion = true}; };
  c.w.Peek().themeChanged();
  c.pos = {10, 10};
  c.w.Invalidate();
  c.w.Frame();
  EXPECT_EQ(c.shown, (Point{10, 10}));
}

TEST(Draggable, WithoutAVariableTheEngineKeepsTheOffset) {
  uitest::Window w{{.Width = 300, .Height = 200}};
  Point shown;
  // With a null variable the record's own field keeps the offset between builds.
  w.Attach([&](Context& c) { shown = Box(c).Size(40, 40).Draggable(nullptr, {}).DragOffset(); });
  w.Frame();
  w.Move(20, 20);
  w.Press(20, 20);
  w.Move(60, 20);
  // The pause before release leaves no fling, so the card rests where the pointer left it.
  w.Clock().Advance(200ms);
  w.Release(60, 20);
  w.Invalidate();
  w.Frame();
  EXPECT_EQ(shown, (Point{40, 0}));
}

// Released mid-throw, the element glides on in paint-only frames: no view
// call and no layout, its offset added to its pose, and hits follow it.
TEST(Draggable, AThrowGlidesInPaintOnlyFrames) {
  uitest::Window w{{.Width = 300, .Height = 200}};
  Point pos;
  int views = 0;
  std::uint64_t id = 0;
  w.Attach([&](Context& c) {
    ++views;
    id = Box(c).Size(40, 40).Draggable(&pos, {.Snap = [](Point) { return Point{200, 0}; }}).ID();
  });
  w.Frame();
  w.Move(20, 20);
  w.Press(20, 20);
  for (int i = 1; i <= 4; ++i) {
    w.Clock().Advance(10ms);
    w.Move(20 + 10 * i, 20);
  }
  w.Release(60, 20);
  ASSERT_EQ(pos.X, 200) << "snapped";
  const detail::State& s = *w.Peek().state(id);
  const int built = views;
  const std::uint64_t layouts = w.Peek().lay.layouts;
  float last = s.world.X;
  int paintOnly = 0;
  for (int i = 0; i < 200 && w.Peek().redraw(); ++i) {
    w.Clock().Advance(16ms);
    w.Frame();
    ++paintOnly;
    // world.X never goes backward, so the default spring does not overshoot on the way to 200.
    EXPECT_GE(s.world.X, last) << "frame " << i;
    last = s.world.X;
    const float mid = s.world.X + 20;
    if (mid > 25) {
      // Hit tests follow the moving card. A point 25 left of its centre lies outside its 40-point
      // width.
      EXPECT_TRUE(w.Peek().containsState(&s, mid, 20)) << "frame " << i;
      EXPECT_FALSE(w.Peek().containsState(&s, mid - 25, 20)) << "frame " << i;
    }
  }
  EXPECT_GT(paintOnly, 3);
  EXPECT_EQ(views, built) << "no view call while it glides";
  EXPECT_EQ(w.Peek().lay.layouts, layouts) << "no layout while it glides";
  EXPECT_EQ(s.world.X, pos.X) << "at rest on its target";
  // Once the glide ends, one full frame rebuilds the view, and after that frame no further frame
  // is wanted.
  EXPECT_TRUE(w.FrameWanted()) << "the end of the glide asks for one full frame";
  w.Frame();
  EXPECT_EQ(views, built + 1);
  EXPECT_EQ(s.world.X, pos.X);
  EXPECT_FALSE(w.FrameWanted());
}

// The drag offset rides on top of the element's own pose.
TEST(Draggable, TheOffsetAddsToAPose) {
  uitest::Window w{{.Width = 300, .Height = 200}};
  Point pos{30, 5};
  std::uint64_t id = 0;
  w.Attach([&](Context& c) {
    id = Box(c).Size(40, 40).AnimatePose({.X = 10, .Y = 7}, {}).Draggable(&pos, {}).ID();
  });
  w.Frame();
  const detail::State& s = *w.Peek().state(id);
  // The pose (10, 7) plus the drag offset (30, 5) gives the world position (40, 12).
  EXPECT_EQ(s.world.X, 40);
  EXPECT_EQ(s.world.Y, 12);
}

TEST(DraggableDeathTest, Messages) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Row {
    const char* message;
    DraggableOptions o;
    Point pos;
  };
  const Row rows[] = {
      {"ui: Draggable's Axis must be Horizontal, Vertical or both", {.Axis = 4}, {}},
      {"ui: drag bounds values must be finite", {.Bounds = Rect{nan, 0, -1, 0}}, {}},
      {"ui: Draggable's Bounds must not have a negative size", {.Bounds = Rect{0, 0, -1, 0}}, {}},
      {"ui: animation durations must not be negative", {.Animation = {.Delay = -1ms}}, {}},
      {"ui: spring Bounce must be between -1 and 1", {.Animation = {.Spring = {.Bounce = 3}}}, {}},
      {"ui: drag offset values must be finite", {}, {nan, 0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.message);
    EXPECT_DEATH(
        {
          uitest::Window w;
          Point p = r.pos;
          w.Attach([&](Context& c) { Box(c).Draggable(&p, r.o); });
          w.Frame();
        },
        r.message);
  }
}

}  // namespace
}  // namespace velk::ui
