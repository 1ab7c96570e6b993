/*
 * Checks per-element timelines through a test window. The Fixture hands the view body a 10 by 10
 * box, Start builds the first frame, and Step advances the clock by a known time before the next
 * frame. Bodies copy tween values, Progress, Settled and Arrived into locals on each frame. kUnit
 * runs linearly from 0 to 1 over 100ms, so each value equals its fraction of the play.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "velk/ui/motion/transition.h"
#include "velk/ui/uitest/uitest.h"

namespace velk::ui {
namespace {

using namespace std::chrono_literals;

// A window whose view asks one element for a timeline; each step is a full
// frame at a known time.
struct Fixture {
  uitest::Window w;
  std::function<void(Context&, Element)> body;
  explicit Fixture(bool reduce = false) {
    // Set before Attach and before the first frame, so reduced motion is in force from the start.
    if (reduce) w.Conn().Preferences = [] { return platform::Preferences{.ReduceMotion = true}; };
    w.Attach([this](Context& c) {
      Element e = Box(c).Size(10, 10);
      if (body) body(c, e);
    });
  }
  void Start(std::function<void(Context&, Element)> b) {
    body = std::move(b);
    w.Frame();
  }
  void Step(base::Duration d) {
    w.Clock().Advance(d);
    // Marks the engine changed before the frame, so the view is rebuilt at the new time and the
    // captured values refresh.
    w.Peek().changed();
    w.Frame();
  }
};

constexpr Tween kUnit{.From = 0, .To = 1, .Duration = 100ms, .Ease = Linear};

TEST(Timeline, Placements) {
  Fixture f;
  std::vector<float> v;
  f.Start([&](Context&, Element e) {
    ui::Timeline tl = e.Timeline("t");
    v.clear();
    v.push_back(tl.Tween(kUnit));                          // 0..100
    tl.Label("a");                                         // at 100
    v.push_back(tl.Tween(kUnit));                          // 100..200
    v.push_back(tl.Tween(kUnit, {With()}));                // with the previous: 100..200
    v.push_back(tl.Tween(kUnit, {At(50ms)}));              // 50..150
    v.push_back(tl.Tween(kUnit, {AtLabel("a", 100ms)}));   // 200..300
    v.push_back(tl.Tween(kUnit, {With(-500ms)}));          // raised to 0
  });
  EXPECT_EQ(v, (std::vector<float>{0, 0, 0, 0, 0, 0})) << "the first frame shows every From";
  // At 125ms: 0..100 gives 1; 100..200 gives 0.25 twice; 50..150 gives 0.75; 200..300 has not
  // begun; the raised tween runs 0..100 and gives 1.
  f.Step(125ms);
  ASSERT_EQ(v.size(), 6u);
  EXPECT_FLOAT_EQ(v[0], 1);
  EXPECT_FLOAT_EQ(v[1], 0.25f);
  EXPECT_FLOAT_EQ(v[2], 0.25f);
  EXPECT_FLOAT_EQ(v[3], 0.75f);
  EXPECT_FLOAT_EQ(v[4], 0);
  EXPECT_FLOAT_EQ(v[5], 1);
  // At 250ms the label tween, 200..300, is halfway through.
  f.Step(125ms);
  EXPECT_FLOAT_EQ(v[4], 0.5f);
}

TEST(Timeline, RepeatsAlternationAndWaits) {
  struct Row {
    const char* name;
    TimelineOptions o;
    base::Duration at;
    float value, progress;
    bool done;
  };
  for (const Row& r : {
           // Alternate with Repeat 1 lasts 200ms, with the second play running back: at 250ms it
           // has ended at From, and at 150ms it is halfway back. With a 500ms wait the value holds
           // 1 until 600ms, and 625ms is 25ms into the second play. A 200ms Delay keeps 150ms at
           // From.
           Row{"Repeat 1 with Alternate ends at From", {.Repeat = 1, .Alternate = true}, 250ms, 0, 0, true},
           Row{"mid-way back in the second play", {.Repeat = 1, .Alternate = true}, 150ms, 0.5f, 0.5f, false},
           Row{"RepeatDelay holds To", {.Repeat = 1, .RepeatDelay = 500ms}, 300ms, 1, 1, false},
           Row{"the second play after the wait", {.Repeat = 1, .RepeatDelay = 500ms}, 625ms, 0.25f, 0.25f, false},
           Row{"Delay waits at From", {.Delay = 200ms}, 150ms, 0, 0, false},
           Row{"Progress 0.5 is half way", {.Progress = 0.5f}, 10ms, 0.5f, 0.5f, false},
           Row{"Seek 0 shows From", {.Seek = 0ms}, 10ms, 0, 0, false},
           Row{"Paused holds the clock", {.Paused = true}, 300ms, 0, 0, false},
       }) {
    SCOPED_TRACE(r.name);
    Fixture f;
    float v = -1, p = -1;
    bool done = false;
    f.Start([&](Context&, Element e) {
      ui::Timeline tl = e.Timeline(1, r.o);
      v = tl.Tween(kUnit), p = tl.Progress(), done = tl.Settled();
    });
    // One step puts the timeline at r.at; the Progress and Seek rows need it as well, since the
    // first frame knows no length yet.
    f.Step(r.at);
    EXPECT_NEAR(v, r.value, 1e-5);
    EXPECT_NEAR(p, r.progress, 1e-5);
    EXPECT_EQ(done, r.done);
  }
}

TEST(Timeline, ProgressPutsThePlayheadOnTheDuration) {
  Fixture f;
  base::Duration time{}, length{};
  f.Start([&](Context&, Element e) {
    ui::Timeline tl = e.Timeline("p", {.Progress = 0.5f});
    tl.Tween({.From = 0, .To = 1, .Duration = 2s});
    time = tl.Time(), length = tl.Duration();
  });
  // After one step the built length of 2s is known, and half of it is 1s.
  f.Step(16ms);
  EXPECT_EQ(length, 2s);
  EXPECT_EQ(time, 1s);
}

TEST(Timeline, ReducedMotionJumpsToTheFinalState) {
  for (bool reverse : {false, true}) {
    SCOPED_TRACE(reverse ? "reverse" : "forward");
    Fixture f(true);
    float v = -1;
    bool settled = false;
    f.Start([&](Context&, Element e) {
      ui::Timeline tl = e.Timeline("r", {.Reverse = reverse});
      v = tl.Tween(kUnit);
      settled = tl.Settled();
    });
    // Both directions end in the first frame: forward at To, reversed at From.
    EXPECT_EQ(v, reverse ? 0 : 1);
    EXPECT_TRUE(settled);
  }
}

TEST(Timeline, ANewRunRestartsFromTheEndWhenReversed) {
  Fixture f;
  TimelineOptions o;
  float v = -1;
  f.Start([&](Context&, Element e) { v = e.Timeline("run", o).Tween(kUnit); });
  f.Step(150ms);
  EXPECT_EQ(v, 1);
  // Changing Run restarts at 0 on the next frame, even though 150ms had passed.
  o.Run = 1;
  f.Step(16ms);
  EXPECT_EQ(v, 0) << "restarted";
  f.Step(50ms);
  EXPECT_FLOAT_EQ(v, 0.5f);
  // A reversed run starts at its end, 100ms. After 25ms the value is 0.75, and after 100ms more it
  // stops at 0 rather than going below.
  o.Run = 2, o.Reverse = true;
  f.Step(16ms);
  EXPECT_EQ(v, 1) << "a reversed run starts at its end";
  f.Step(25ms);
  EXPECT_FLOAT_EQ(v, 0.75f);
  f.Step(100ms);
  EXPECT_EQ(v, 0);
}

TEST(Timeline, ArrivedInExactlyOneFrame) {
  Fixture f;
  std::vector<bool> arrived;
  f.Start([&](Context&, Element e) {
    ui::Timeline tl = e.Timeline("a");
    tl.Tween(kUnit);
    arrived.push_back(tl.Arrived());
  });
  // Twelve 16ms steps pass the 100ms end; Arrived is true in exactly one of those frames, and
  // nothing is left asking for a redraw.
  for (int i = 0; i < 12; ++i) f.Step(16ms);
  EXPECT_EQ(std::count(arrived.begin(), arrived.end(), true), 1);
  EXPECT_FALSE(f.w.FrameWanted() && f.w.Peek().redraw());
}

TEST(Timeline, TwoKeysOnOneElementAreFine) {
  Fixture f;
  float a = -1, b = -1;
  f.Start([&](Context&, Element e) {
    a = e.Timeline("a").Tween(kUnit);
    // Different keys keep separate states, so neither request counts as a duplicate, and the first
    // frame shows each From.
    b = e.Timeline(2).Tween({.From = 5, .To = 6, .Duration = 100ms});
  });
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 5);
}

TEST(Timeline, SaturatedTimes) {
  // A huge Seek plus the Delay saturates instead of wrapping around to the start.
  Fixture f;
  float v = -1;
  f.Start([&](Context&, Element e) {
    // Duration::max() plus 1s of Delay saturates instead of wrapping negative, and the capped
    // clock lands at the end, giving 1.
    v = e.Timeline("s", {.Delay = 1s, .Seek = base::Duration::max()}).Tween(kUnit);
  });
  f.Step(16ms);
  EXPECT_EQ(v, 1);
  // A huge Progress of a long timeline saturates too.
  Fixture g;
  g.Start([&](Context&, Element e) {
    // 3e30 times the longest duration is far beyond what 64-bit nanoseconds hold, so the
    // conversion saturates and the value is To.
    ui::Timeline tl = e.Timeline("p", {.Progress = 3e30f});
    v = tl.Tween({.From = 0, .To = 1, .Duration = base::Duration::max()});
  });
  g.Step(16ms);
  EXPECT_EQ(v, 1);
}

TEST(TimelineDeathTest, Stops) {
  // The threadsafe style runs each death statement in a freshly started child process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Row {
    const char* message;
    std::function<void(Element)> ask;
  };
  const Row rows[] = {
      {"ui: a Timeline Repeat must be RepeatForever or nonnegative, and its delays nonnegative",
       [](Element e) { e.Timeline(1, {.Repeat = -2}); }},
      {"ui: a Timeline Repeat must be RepeatForever or nonnegative, and its delays nonnegative",
       [](Element e) { e.Timeline(1, {.RepeatDelay = -1ms}); }},
      {"ui: a Timeline takes Seek or Progress, not both", [](Element e) { e.Timeline(1, {.Seek = 0ms, .Progress = 0.f}); }},
      {"ui: an element asked for its Timeline \"k\" twice in one build: give each timeline a key of its own",
       [](Element e) { e.Timeline("k"), e.Timeline("k"); }},
      {"ui: an element asked for its Timeline 7 twice in one build", [](Element e) { e.Timeline(7), e.Timeline(7); }},
      {"ui: a Timeline placement takes at most one Placement",
       [](Element e) { e.Timeline(1).Tween(kUnit, {With(), After()}); }},
      {"ui: a Timeline has no label intro", [](Element e) { e.Timeline(1).Tween(kUnit, {AtLabel("intro")}); }},
      {"ui: tween values must be finite", [=](Element e) { e.Timeline(1).Tween({.From = nan}); }},
      {"ui: animation durations must not be negative", [](Element e) { e.Timeline(1).Tween({.Duration = -1ms}); }},
      // A non-finite Progress would otherwise become an undefined conversion.
      {"ui: tween values must be finite", [=](Element e) { e.Timeline(1, {.Progress = nan}); }},
      {"ui: tween values must be finite",
       [](Element e) { e.Timeline(1, {.Progress = std::numeric_limits<float>::infinity()}); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.message);
    // Each row builds its own window inside the death statement, so the misuse happens during that
    // window's first frame, and the output must match the row's message.
    EXPECT_DEATH(
        {
          uitest::Window w;
          w.Attach([&](Context& c) { r.ask(Box(c)); });
          w.Frame();
        },
        r.message);
  }
}

}  // namespace
}  // namespace velk::ui
