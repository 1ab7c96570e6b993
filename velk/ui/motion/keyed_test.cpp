// Keyed tweens and loops under the window's virtual clock.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "velk/ui/uitest/uitest.h"
#include "velk/ui/core/engine.h"

namespace velk::ui {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

struct Fixture {
  uitest::Window w;
  std::function<void(Context&)> view = [](Context&) {};
  Fixture() { w.Attach([this](Context& c) { view(c); }); }
  // A frame d after the previous one.
  void frameAfter(base::Duration d) {
    w.Clock().Advance(d);
    // Invalidate makes the frame rebuild the view, so the keyed calls run again at the advanced
    // time.
    w.Invalidate();
    w.Frame();
  }
};

TEST(Keyed, Easings) {
  EXPECT_EQ(Linear(0.3f), 0.3f);
  EXPECT_EQ(EaseOut(0), 0);
  // EaseOut(0.5) is 1 − 0.5³, which is 0.875.
  EXPECT_EQ(EaseOut(0.5f), 0.875f);
  EXPECT_EQ(EaseOut(1), 1);
}

TEST(Keyed, Loop) {
  struct Case {
    const char* name;
    base::Duration period;
    Easing ease;
    base::Duration after;  // since the first request
    float want;
  };
  const std::vector<Case> cases = {
      {"the first request starts at 0", std::chrono::seconds(1), Linear, {}, 0},
      {"a quarter of the period", std::chrono::seconds(1), Linear, milliseconds(250), 0.25f},
      {"the fraction of the current period", std::chrono::seconds(1), Linear, milliseconds(2750), 0.75f},
      {"eased", std::chrono::seconds(1), EaseOut, milliseconds(1500), 0.875f},
      {"a period of 0 acts as 1 ms", {}, Linear, microseconds(2250), 0.25f},
      {"a negative period acts as 1 ms", -std::chrono::seconds(1), Linear, microseconds(500), 0.5f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Fixture f;
    float got = -1;
    f.view = [&](Context& c) { got = Box(c).Loop("spin", k.period, k.ease); };
    f.frameAfter({});
    EXPECT_EQ(got, 0);
    f.frameAfter(k.after);
    EXPECT_NEAR(got, k.want, 1e-5);
  }
}

TEST(Keyed, LoopKeepsFramesComingWhileAsked) {
  Fixture f;
  bool spin = true;
  f.view = [&](Context& c) {
    Element e = Box(c);
    if (spin) e.Loop(1, milliseconds(100), Linear);
  };
  f.frameAfter({});
  EXPECT_TRUE(f.w.FrameWanted()) << "the loop asks for the next frame";
  // Settle returns how many of the allowed frames it ran. All 5 ran, so the loop kept asking for
  // frames.
  EXPECT_EQ(f.w.Settle(5), 5) << "frames keep coming";
  spin = false;
  f.frameAfter({});
  EXPECT_LT(f.w.Settle(5), 5) << "and stop once it is not asked for";
}

TEST(Keyed, AnimateAndKeys) {
  Fixture f;
  float target = 10, a = 0, b = 0;
  f.view = [&](Context& c) {
    Element e = Box(c);
    a = e.Animate("a", target, milliseconds(100));
    b = e.AnimateWith("b", 5, {}, Linear);
  };
  f.frameAfter({});
  EXPECT_EQ(a, 10) << "the first request shows its target";
  target = 20;
  f.frameAfter({});
  // A new target starts from where the value is. No time has passed, so the value is still 10.
  EXPECT_EQ(a, 10);
  f.frameAfter(milliseconds(50));
  // Halfway through the 100 ms, the value is 10 plus 10 × EaseOut(0.5).
  EXPECT_NEAR(a, 10 + 10 * EaseOut(0.5f), 1e-4);
  EXPECT_EQ(b, 5) << "another key is independent";
  f.frameAfter(milliseconds(50));
  EXPECT_EQ(a, 20);

  // A duration of 0 still animates, over 1 ms.
  float z = 0, zt = 0;
  // An empty duration goes through animateFor and becomes 1 ms, so 500 µs is halfway.
  f.view = [&](Context& c) { z = Box(c).AnimateWith("z", zt, {}, Linear); };
  f.frameAfter({});
  zt = 1;
  f.frameAfter({});
  EXPECT_EQ(z, 0);
  f.frameAfter(microseconds(500));
  EXPECT_NEAR(z, 0.5f, 1e-4);
  f.frameAfter(microseconds(500));
  EXPECT_EQ(z, 1);
}

TEST(Keyed, StaleHandleYieldsZero) {
  Fixture f;
  Element kept;
  f.view = [&](Context& c) { kept = Box(c); };
  f.frameAfter({});
  f.frameAfter({});
  // kept comes from an earlier build, and the later frames leave it without a live node, so both
  // calls return 0 instead of touching state.
  EXPECT_EQ(kept.Loop(1, milliseconds(10), Linear), 0);
  EXPECT_EQ(kept.Animate(1, 7, milliseconds(10)), 0);
}

TEST(KeyedDeathTest, LoopNeedsAnEasing) {
  // Checked before anything else, even on a handle that does not resolve.
  EXPECT_DEATH(Element{}.Loop(1, milliseconds(10), nullptr), "Loop needs an easing");
}

}  // namespace
}  // namespace velk::ui
