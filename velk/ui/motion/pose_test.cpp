/*
 * Drives a uitest::Window through Fixture. Start attaches the view and runs the first frame, Build
 * advances the clock and marks a change so the view runs again with new targets, and Tick only
 * advances and runs the frame the engine asked for. The tests cover how targets are read, the
 * values that stop the program, paint-only animation with no view calls or layout, hits that
 * follow the drawn position, one world update for nested poses, and reduced motion.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "velk/ui/motion/transition.h"
#include "velk/ui/uitest/uitest.h"

namespace velk::ui {
namespace {

using namespace std::chrono_literals;

struct Fixture {
  uitest::Window w;
  int views = 0;
  std::function<void(Context&)> view;
  explicit Fixture(bool reduce = false) {
    if (reduce) w.Conn().Preferences = [] { return platform::Preferences{.ReduceMotion = true}; };
    w.Attach([this](Context& c) {
      ++views;
      if (view) view(c);
    });
  }
  void Start(std::function<void(Context&)> v) {
    view = std::move(v);
    w.Frame();
  }
  void Build(base::Duration d = {}) {
    w.Clock().Advance(d);
    w.Peek().changed();
    w.Frame();
  }
  // The frame the engine asked for after d: paint-only while a pose moves.
  void Tick(base::Duration d) {
    w.Clock().Advance(d);
    w.Frame();
  }
  const detail::State& st(std::uint64_t id) { return *w.Peek().state(id); }
};

// The cubic ease-out the expected values assume: eased(0.5) = 1 - 0.5³ = 0.875.
float eased(float p) { return 1 - (1 - p) * (1 - p) * (1 - p); }

TEST(Pose, TargetsAreReadAsShown) {
  Fixture f;
  std::uint64_t id = 0;
  const detail::Node* n = nullptr;
  f.Start([&](Context& c) {
    Element e = Box(c).Size(40, 40).Background(RGBA(255, 0, 0)).AnimatePose({.Scale = 0, .Fade = 1.5f}, {});
    id = e.ID();
    n = detail::nodeOf(e);
  });
  ASSERT_NE(n, nullptr);
  // Scale 0 reads as 1 and every other value is 0, so the pose is identity and the matrix stays
  // unset.
  EXPECT_FALSE(n->pose->m.Set) << "Scale 0 shows as 1";
  EXPECT_EQ(n->pose->fade, 1) << "Fade 1.5 shows fully faded";
  EXPECT_FALSE(f.st(id).world.Set);
}

TEST(PoseDeathTest, NonFiniteValuesStop) {
  // Threadsafe style runs each death block in a fresh process; the NaN Fade and the negative Delay
  // each hit their own check.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        uitest::Window w;
        w.Attach([&](Context& c) { Box(c).AnimatePose({.Fade = std::numeric_limits<float>::quiet_NaN()}, {}); });
        w.Frame();
      },
      "ui: transform values must be finite");
  EXPECT_DEATH(
      {
        uitest::Window w;
        w.Attach([&](Context& c) { Box(c).AnimatePose({}, {.Delay = -1ms}); });
        w.Frame();
      },
      "ui: animation durations must not be negative");
}

TEST(Pose, AFirstPoseShowsAtOnceAndAChangeAnimatesInPaintOnlyFrames) {
  Fixture f;
  Pose target{.X = 30};
  std::uint64_t id = 0;
  f.Start([&](Context& c) {
    id = Box(c).Size(40, 40).AnimatePose(target, {.Duration = 100ms}).ID();
  });
  EXPECT_EQ(f.st(id).world.X, 30) << "a first pose shows at once";
  target.X = 130;
  f.Build(16ms);
  // The glide starts at this build's time, so no time has passed yet.
  EXPECT_EQ(f.st(id).world.X, 30);
  EXPECT_TRUE(f.w.Peek().redraw()) << "a paint-only frame is asked for";
  const int views = f.views;
  const std::uint64_t layouts = f.w.Peek().lay.layouts;
  f.Tick(50ms);
  // 50 of 100 ms: 30 + 100 × 0.875 = 117.5.
  EXPECT_NEAR(f.st(id).world.X, 30 + 100 * eased(0.5f), 0.01);
  f.Tick(60ms);
  // 110 ms is past the 100 ms duration, so the channel rests on the target.
  EXPECT_EQ(f.st(id).world.X, 130);
  EXPECT_EQ(f.views, views) << "no view call while the pose moves";
  EXPECT_EQ(f.w.Peek().lay.layouts, layouts) << "no layout while the pose moves";
  EXPECT_FALSE(f.w.Peek().redraw()) << "at rest: no further frame";
}

TEST(Pose, HitsLandWhereTheElementIsDrawnBetweenBuilds) {
  Fixture f;
  Pose target;
  std::uint64_t id = 0;
  f.Start([&](Context& c) { id = Button(c, "Go").Size(40, 40).AnimatePose(target, {.Duration = 100ms}).ID(); });
  target.X = 200;
  f.Build(16ms);
  f.Tick(100ms);
  const detail::State& s = f.st(id);
  // At rest at X 200 the 40-wide box spans 200..240, so 220 hits and the old spot at 20 misses.
  EXPECT_TRUE(f.w.Peek().containsState(&s, 220, 20));
  EXPECT_FALSE(f.w.Peek().containsState(&s, 20, 20));
}

TEST(Pose, NestedPosesAreUpdatedOnceFromTheOutermost) {
  Fixture f;
  float x = 0;
  std::uint64_t outer = 0, inner = 0;
  f.Start([&](Context& c) {
    Element o = Box(c).Size(100, 100).AnimatePose({.X = x}, {.Duration = 100ms});
    outer = o.ID();
    o.Children([&] { inner = Box(c).Size(20, 20).AnimatePose({.Y = x}, {.Duration = 100ms}).ID(); });
  });
  x = 50;
  f.Build(16ms);
  const std::uint64_t before = f.w.Peek().tx.get().worldUpdates;
  f.Tick(50ms);
  // Both poses move, but the inner one is covered by its moving parent, so one updateWorld call
  // serves both.
  EXPECT_EQ(f.w.Peek().tx.get().worldUpdates, before + 1);
  // k = 50 × 0.875 = 43.75; the child takes the parent's translation on X.
  const float k = 50 * eased(0.5f);
  EXPECT_NEAR(f.st(outer).world.X, k, 0.01);
  EXPECT_NEAR(f.st(inner).world.X, k, 0.01) << "the child moves with its parent";
  EXPECT_NEAR(f.st(inner).world.Y, k, 0.01);
}

TEST(Pose, ReducedMotionSnapsMovementButFades) {
  Fixture f(true);
  Pose target;
  const detail::Node* n = nullptr;
  std::uint64_t id = 0;
  f.Start([&](Context& c) {
    Element e = Box(c).Size(40, 40).AnimatePose(target, {.Duration = 100ms});
    id = e.ID();
    n = detail::nodeOf(e);
  });
  target = {.X = 80, .Y = 10, .Fade = 1};
  f.Build(16ms);
  // Reduced motion snaps position already at the build.
  EXPECT_EQ(f.st(id).world.X, 80);
  EXPECT_EQ(f.st(id).world.Y, 10);
  f.Tick(50ms);
  ASSERT_NE(n, nullptr);
  // The fade from 0 to 1 at 50 of 100 ms: 0.875.
  EXPECT_NEAR(n->pose->fade, eased(0.5f), 0.01) << "the fade still animates";
}

}  // namespace
}  // namespace velk::ui
