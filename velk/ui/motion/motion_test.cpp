/*
 * Tests for the motion layer. The closed-form spring solver is checked against an RK4 integration
 * in long double across damping regimes, and the option-to-physics mapping, rubberbanding, easing
 * and channel timing are checked directly. Keyed animations, colours and keyframe sequences run
 * through a harness window whose frames are pinned to exact timestamps by Rig, so shown values can
 * be compared with values computed from solveSpring and EaseOut. Death tests run each usage error
 * in a child process and match the message it stops with.
 */
#include "velk/ui/motion/motion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "velk/ui/core/engine.h"
#include "velk/ui/uitest/uitest.h"

namespace velk::ui {
namespace {

using namespace std::chrono_literals;
using detail::channel;
using detail::physics;
using detail::solveSpring;

// ---- Springs against a numerical oracle ------------------------------------------

struct Oracle {
  long double x, v;
};

// Integrates m·x″ + c·x′ + k·x = 0 with RK4 in long double, step 1e-5 s,
// reporting the state at each of the sorted times.
std::vector<Oracle> integrate(long double x, long double v, long double m, long double k, long double c,
                              const std::vector<double>& times) {
  // The step is 1e-5 s, so reaching the last time of 2 s takes 200000 RK4 steps per start.
  const long double h = 1e-5L;
  // Acceleration from the equation of motion: x″ = −(c·x′ + k·x)/m.
  auto acc = [&](long double px, long double pv) { return -(c * pv + k * px) / m; };
  std::vector<Oracle> out;
  long double t = 0;
  for (double want : times) {
    // Counted from the integrated time t, so the times must be sorted. A smaller time gives a
    // count of zero or less, and the loop then reports the previous state. For example, going from
    // 0.001 to 0.016 takes llround(0.015/1e-5) = 1500 steps.
    const auto steps = static_cast<long>(std::llround((static_cast<long double>(want) - t) / h));
    for (long i = 0; i < steps; ++i) {
      // Classical RK4: four slope samples per step, where the slope of position is the velocity at
      // each sample point.
      const long double k1x = v, k1v = acc(x, v);
      const long double k2x = v + h / 2 * k1v, k2v = acc(x + h / 2 * k1x, v + h / 2 * k1v);
      const long double k3x = v + h / 2 * k2v, k3v = acc(x + h / 2 * k2x, v + h / 2 * k2v);
      const long double k4x = v + h * k3v, k4v = acc(x + h * k3x, v + h * k3v);
      x += h / 6 * (k1x + 2 * k2x + 2 * k3x + k4x);
      v += h / 6 * (k1v + 2 * k2v + 2 * k3v + k4v);
    }
    // t advances by whole steps, not to `want`, so each later count is measured from the time that
    // was actually integrated.
    t += static_cast<long double>(steps) * h;
    out.push_back({x, v});
  }
  return out;
}

TEST(Spring, MatchesTheOracleInAllRegimes) {
  struct Case {
    const char* name;
    double m, k, c;
  };
  // Options with only Bounce set, turned into mass, stiffness and damping by the code under test.
  auto perceptual = [](double bounce) {
    SpringOptions o;
    o.Bounce = bounce;
    const detail::Physics p = physics(o);
    return std::array<double, 3>{p.m, p.k, p.c};
  };
  std::vector<Case> cases;
  auto add = [&](const char* name, std::array<double, 3> p) { cases.push_back({name, p[0], p[1], p[2]}); };
  add("zero options (critical)", perceptual(0));
  add("Bounce 0.2", perceptual(0.2));
  add("Bounce 0.9", perceptual(0.9));
  {
    SpringOptions o;
    o.Stiffness = 170, o.Damping = 26;
    const detail::Physics p = physics(o);
    add("Stiffness 170 Damping 26", {p.m, p.k, p.c});
  }
  add("Bounce -0.5", perceptual(-0.5));
  add("Bounce -0.999 (zeta 1000)", perceptual(-0.999));
  // d = γ² − ω0² inside and just outside the 1e-8·ω0² band. Inside, the
  // critical form stands in for a barely over- or under-damped spring; its
  // error grows like d·t²/2·e^(−γt), about 2.7e-9 at the band's very edge,
  // so the rows inside sit at a fifth of the band.
  const double k = 170;
  // With m = 1, c = 2√(k(1+δ)) gives γ² = c²/4 = k(1+δ), so d = δ·k = δ·ω0². Here δ = 0.2e-8, a
  // fifth of the 1e-8 band.
  add("d inside the band, above", {1, k, 2 * std::sqrt(k * (1 + 0.2e-8))});
  add("d inside the band, below", {1, k, 2 * std::sqrt(k * (1 - 0.2e-8))});
  // δ = 2e-8 lies outside the band, so these rows exercise the true over- and under-damped forms.
  add("d outside the band, over", {1, k, 2 * std::sqrt(k * (1 + 2e-8))});
  add("d outside the band, under", {1, k, 2 * std::sqrt(k * (1 - 2e-8))});

  // From one millisecond, where the state barely moves, out to two seconds, where most cases are
  // near rest.
  const std::vector<double> times = {0.001, 0.016, 0.1, 0.25, 0.5, 1, 2};
  struct Start {
    double x0, v0;
  };
  for (const Case& cs : cases) {
    // Three starts: displaced at rest, displaced with a velocity toward the target, and at the
    // target with a velocity.
    for (Start s : {Start{1, 0}, Start{-3, 40}, Start{0, -7}}) {
      SCOPED_TRACE(fmt::format("{} from ({}, {})", cs.name, s.x0, s.v0));
      const double w0 = std::sqrt(cs.k / cs.m);
      // The tolerance scales with the start's size, with velocity turned into distance through ω0.
      // For (−3, 40) with k = 170 and m = 1, ω0 ≈ 13.04 and tol ≈ 1e-9·(3 + 3.07) ≈ 6.1e-9.
      const double tol = 1e-9 * (std::abs(s.x0) + std::abs(s.v0) / w0);
      const std::vector<Oracle> want = integrate(s.x0, s.v0, cs.m, cs.k, cs.c, times);
      for (std::size_t i = 0; i < times.size(); ++i) {
        auto [x, v] = solveSpring(s.x0, s.v0, cs.m, cs.k, cs.c, times[i]);
        EXPECT_NEAR(x, static_cast<double>(want[i].x), tol) << "t " << times[i];
        // Multiplying by ω0 turns the distance tolerance back into velocity units.
        EXPECT_NEAR(v, static_cast<double>(want[i].v), w0 * tol) << "t " << times[i];
      }
    }
  }
}

TEST(Spring, ChainedIntervalsAgree) {
  const detail::Physics p = physics(SpringOptions{.Bounce = 0.3});
  // Feeds each interval's result into the next call; the closed form must compose, so one step and
  // many must land on the same state.
  auto chain = [&](int n) {
    // n uneven intervals summing to one second.
    std::vector<double> w(static_cast<std::size_t>(n));
    double sum = 0;
    // Weights 1 + 0.5·sin(1.7i) lie in [0.5, 1.5], and dividing by their sum below makes the
    // intervals add up to exactly one second.
    for (int i = 0; i < n; ++i) sum += w[static_cast<std::size_t>(i)] = 1 + 0.5 * std::sin(i * 1.7);
    double x = 1, v = 3;
    for (double wi : w) std::tie(x, v) = solveSpring(x, v, p.m, p.k, p.c, wi / sum);
    return std::pair{x, v};
  };
  auto [x1, v1] = chain(1);
  for (int n : {60, 144}) {
    SCOPED_TRACE(n);
    auto [x, v] = chain(n);
    EXPECT_NEAR(x, x1, 1e-12);
    EXPECT_NEAR(v, v1, 1e-12);
  }
  // A spring at its target with no velocity stays at exactly zero; this is compared exactly, not
  // with a tolerance.
  EXPECT_EQ(solveSpring(0, 0, 1, 1, 1, 5), (std::pair<double, double>{0, 0}));
}

TEST(Spring, PhysicsOfTheOptions) {
  // Zero options give ω = 4π, so k = ω² ≈ 157.9 and c = 2ω, which is critical damping at m = 1.
  const detail::Physics zero = physics({});
  const double w = 4 * std::numbers::pi;
  EXPECT_NEAR(zero.k, w * w, 1e-9);
  EXPECT_NEAR(zero.c, 2 * w, 1e-9);
  EXPECT_EQ(zero.m, 1);
  EXPECT_EQ(zero.eps, 0.001);
  const detail::Physics over = physics({.Bounce = -0.5});
  // The damping ratio is c/(2√(k·m)); Bounce −0.5 must give exactly 2.
  EXPECT_NEAR(over.c / (2 * std::sqrt(over.k * over.m)), 2, 1e-12) << "damping ratio 2";
  // Damping given alone keeps a stiffness of 170.
  const detail::Physics phys = physics({.Damping = 10});
  EXPECT_EQ(phys.k, 170);
  EXPECT_EQ(phys.c, 10);
  // The mass cancels out of k/m in the perceptual form.
  EXPECT_NEAR(physics({.Mass = 1e-300}).k / 1e-300, w * w, 1e-6);
}

TEST(Rubberband, Clamp) {
  // 110 overshoots the maximum 100 by 10. With limit 50 and constant 0.55: 100 + (1 −
  // 1/(10·0.55/50 + 1))·50 = 100 + (1 − 1/1.11)·50 ≈ 104.95.
  EXPECT_NEAR(Rubberband(110, 0, 100, 50), 100 + (1 - 1 / (10 * 0.55 / 50 + 1)) * 50, 1e-4);
  EXPECT_NEAR(Rubberband(110, 0, 100, 50), 104.95f, 0.01f);
  // A limit of 0 clamps a value below the minimum to exactly the minimum.
  EXPECT_EQ(Rubberband(-5, 0, 100, 0), 0);
  EXPECT_EQ(Rubberband(42, 0, 100, 50), 42);
  // However far the value overshoots, the result stays below max + limit.
  EXPECT_LT(Rubberband(1000, 0, 100, 50), 150);
}

TEST(Easing, Curves) {
  EXPECT_EQ(Linear(0.3f), 0.3f);
  EXPECT_EQ(EaseOut(0), 0);
  EXPECT_EQ(EaseOut(1), 1);
  // 0.875 equals 1 − 0.5³.
  EXPECT_FLOAT_EQ(EaseOut(0.5f), 0.875f);
}

TEST(Channel, TimeGoingBackwardsMovesNothing) {
  channel ch;
  const base::Time t0 = base::Time::FromUnix(1000, 0);
  ch.rest(0, t0);
  ch.retarget(10, {.Duration = 200ms});
  ch.advance(t0.Add(100ms));
  const double v = ch.value;
  // Stepping to an earlier time than the last step leaves the value where it was.
  ch.advance(t0.Add(50ms));
  EXPECT_EQ(ch.value, v);
  ch.advance(t0.Add(200ms));
  // The tween's end is fixed by its start plus its duration, not by how time moved in between.
  EXPECT_EQ(ch.value, 10) << "the tween still ends at 200 ms";
  EXPECT_FALSE(ch.moving);
}

TEST(Channel, HeadForKeepsAMotionToTheSameGoal) {
  channel ch;
  const base::Time t0 = base::Time::FromUnix(1000, 0);
  ch.rest(0, t0);
  detail::headFor(ch, 10, {.Duration = 100ms}, t0);
  // Same goal, so the new 500 ms Duration is ignored and the first motion keeps running.
  detail::headFor(ch, 10, {.Duration = 500ms}, t0.Add(50ms));
  EXPECT_EQ(ch.duration, 100ms) << "a motion to the same goal is not restarted";
  // A new goal with a 30 ms Delay, asked for at 60 ms, waits as pending; goal() reports the
  // pending value.
  detail::headFor(ch, 20, {.Duration = 100ms, .Delay = 30ms}, t0.Add(60ms));
  EXPECT_TRUE(ch.pending);
  EXPECT_EQ(ch.goal(), 20);
  // 60 + 30 = 90 ms: the pending change starts exactly at its due time, whichever frame reaches
  // it.
  ch.advance(t0.Add(90ms));
  EXPECT_FALSE(ch.pending);
  EXPECT_EQ(ch.start, t0.Add(90ms)) << "the pending change starts at its own time";
}

// ---- Keyed animations under the harness --------------------------------------------

// A window with one element; each frame runs `each` at an exact time.
class Rig {
 public:
  // Every frame builds one box keyed "animated" and hands it to the scenario's callback.
  explicit Rig(std::function<void(Element, Context&)> each) : each_(std::move(each)) {
    w_.Attach([this](Context& c) {
      Element e = Box(c).Key("animated");
      if (each_) each_(e, c);
    });
  }
  // One full frame at t0 + ms.
  void At(int ms) {
    // Pins the frame time and drops any queued repaint, so each frame samples exactly t0 + ms
    // whatever the harness clock says.
    w_.Peek().setFrameAt(t0_.Add(std::chrono::milliseconds(ms)));
    w_.Peek().forgetRepaint();
    w_.Frame();
  }
  uitest::Window& Window() { return w_; }

 private:
  uitest::Window w_;
  base::Time t0_ = base::Time::FromUnix(2'000'000'000, 0);
  std::function<void(Element, Context&)> each_;
};

TEST(KeyedAnimation, ChannelScenarios) {
  // Default physics, used to predict the values a keyed spring with no options should show.
  const detail::Physics def = physics({});
  struct Row {
    const char* name;
    std::function<void(float&, Rig&, std::function<void(std::function<void(Element)>)>&)> run;
  };
  // Each scenario drives one rig frame by frame through `step`.
  {
    SCOPED_TRACE("a spring retargeted toward 5 at 100 ms keeps its velocity");
    float target = 0, shown = 0, vel = 0;
    Rig r([&](Element e, Context&) {
      shown = e.AnimateTo("k", target);
      vel = e.Velocity("k");
    });
    // The first frame creates the channel at 0. The second frame at the same time changes the
    // target, so the motion starts at t = 0 from 0.
    r.At(0);
    target = 1;
    r.At(0);
    EXPECT_EQ(shown, 0) << "the motion starts from the first value";
    target = 5;
    r.At(100);
    // At 100 ms the spring toward 1 has run from displacement −1 with no velocity, so it shows 1 +
    // x.
    auto [x, v] = solveSpring(-1, 0, def.m, def.k, def.c, 0.1);
    EXPECT_NEAR(shown, 1 + x, 1e-5);
    EXPECT_NEAR(vel, v, 1e-4) << "no jump in velocity";
    r.At(116);
    // The retarget keeps value and velocity, so the new displacement is (1 + x) − 5.
    auto [x2, v2] = solveSpring(1 + x - 5, v, def.m, def.k, def.c, 0.016);
    EXPECT_NEAR(shown, 5 + x2, 1e-5);
    EXPECT_NEAR(vel, v2, 1e-3);
  }
  {
    SCOPED_TRACE("a tween retargeted halfway starts a new tween");
    float target = 0, shown = 0, vel = 0;
    const Animation tween{.Duration = 200ms};
    Rig r([&](Element e, Context&) {
      shown = e.AnimateTo("k", target, tween);
      vel = e.Velocity("k");
    });
    r.At(0);
    target = 10;
    r.At(0);
    r.At(100);
    // Halfway through 200 ms: 10·EaseOut(0.5) = 8.75.
    EXPECT_FLOAT_EQ(shown, 10 * EaseOut(0.5f));
    target = 20;
    r.At(100);
    r.At(116);
    const float from = 10 * EaseOut(0.5f);
    // The new tween starts at 100 ms from 8.75; 16 ms of 200 ms is progress 0.08.
    EXPECT_NEAR(shown, from + (20 - from) * EaseOut(0.08f), 1e-4);
    const float p1 = 0.079f, p2 = 0.081f;
    // A central difference of the ease over 0.079–0.081, divided by 0.002 and then by the 0.2 s
    // duration, gives value per second.
    EXPECT_NEAR(vel, (20 - from) * (EaseOut(p2) - EaseOut(p1)) / 0.002f / 0.2f, 0.5f) << "the new curve's velocity";
  }
  {
    SCOPED_TRACE("Delay 300 ms starts at exactly 300 ms; a second change replaces the waiting one");
    float target = 0, shown = 0;
    const Animation delayed{.Duration = 100ms, .Delay = 300ms};
    Rig r([&](Element e, Context&) { shown = e.AnimateTo("k", target, delayed); });
    r.At(0);
    target = 10;
    r.At(0);
    // A change asked for at 0 with a 300 ms Delay starts at 300, so at 316 the progress is 16/100
    // = 0.16.
    r.At(316);
    EXPECT_NEAR(shown, 10 * EaseOut(0.16f), 1e-4);
    r.At(1000);
    EXPECT_EQ(shown, 10);
    target = 20;
    r.At(1000);
    // 20 was asked for at 1000 and would start at 1300; 30, asked for at 1100, replaces it and
    // starts at 1400.
    target = 30;
    r.At(1100);
    r.At(1316);
    EXPECT_EQ(shown, 10) << "the replaced change never started";
    r.At(1416);
    // At 1416 the motion is 16 ms into a tween from 10 toward 30.
    EXPECT_NEAR(shown, 10 + 20 * EaseOut(0.16f), 1e-4);
  }
  {
    SCOPED_TRACE("jumps measure a velocity a following spring starts with; a pause clears it");
    float v = 0, vel = 0;
    bool spring = false;
    Rig r([&](Element e, Context&) {
      if (spring) {
        e.Spring("k", 30);
      } else {
        e.Jump("k", v);
      }
      vel = e.Velocity("k");
    });
    r.At(0);
    v = 10;
    r.At(16);
    v = 20;
    r.At(32);
    // The jump from 10 to 20 over 16 ms measures 10/0.016 = 625 per second.
    EXPECT_FLOAT_EQ(vel, 625);
    spring = true;
    r.At(48);
    // The spring that takes over starts with the measured velocity.
    EXPECT_FLOAT_EQ(vel, 625);
    spring = false, v = 0;
    r.At(60);
    v = 10;
    r.At(76);
    v = 20;
    r.At(92);
    spring = true;
    // The last jump was at 92 ms; after a 200 ms pause the spring starts with no velocity.
    r.At(292);
    EXPECT_EQ(vel, 0) << "after a pause of 0.2 s";
  }
  {
    SCOPED_TRACE("Arrived for one frame; Settled for an unknown key");
    float target = 0;
    bool arrived = false, settled = false, unknownSettled = false, unknownArrived = true;
    Rig r([&](Element e, Context&) {
      e.AnimateTo("k", target, {.Duration = 50ms});
      arrived = e.Arrived("k"), settled = e.Settled("k");
      unknownSettled = e.Settled("never"), unknownArrived = e.Arrived("never");
    });
    r.At(0);
    target = 1;
    r.At(0);
    EXPECT_FALSE(settled);
    // The 50 ms tween that started at 0 has finished by 60, so Arrived is true on this frame.
    r.At(60);
    EXPECT_TRUE(arrived);
    EXPECT_TRUE(settled);
    // On the next frame Arrived goes back to false while Settled stays true. An unknown key
    // reports settled but never arrived.
    r.At(76);
    EXPECT_FALSE(arrived);
    EXPECT_TRUE(settled);
    EXPECT_TRUE(unknownSettled);
    EXPECT_FALSE(unknownArrived);
  }
  {
    SCOPED_TRACE("reduced motion jumps and marks Arrived when it interrupts");
    float target = 0, shown = 0;
    bool arrived = false;
    Rig r([&](Element e, Context&) {
      shown = e.AnimateTo("k", target);
      arrived = e.Arrived("k");
    });
    r.At(0);
    target = 1;
    r.At(0);
    r.At(50);
    // Switches to reduced motion and signals a theme change so the preference is read again.
    r.Window().Conn().Preferences = [] { return platform::Preferences{.ReduceMotion = true}; };
    r.Window().Peek().themeChanged();
    target = 2;
    r.At(60);
    // The spring that was still running is interrupted: the new target shows at once and counts as
    // arrived.
    EXPECT_EQ(shown, 2);
    EXPECT_TRUE(arrived);
  }
}

TEST(KeyedAnimation, ColoursUnderDisableAnimationsAndBounce) {
  const Color a = RGBA(0, 0, 0), b = RGBA(200, 100, 50);
  Color t1 = a, t2 = a, s1, s2;
  bool instant = false;
  const Animation bouncy{.Spring = {.Bounce = 0.9}};
  Rig r([&](Element e, Context& c) {
    // Only the calls made during this frame see animations disabled.
    if (instant) c.DisableAnimations();
    s1 = e.AnimateColor("unchanged", t1, bouncy);
    s2 = e.AnimateColor("changed", t2, bouncy);
  });
  r.At(0);
  t1 = b;
  r.At(0);
  r.At(30);
  EXPECT_NE(s1, b) << "running";
  instant = true, t2 = b;
  r.At(40);
  EXPECT_EQ(s2, b) << "a changed target shows at once";
  EXPECT_NE(s1, b) << "an unchanged target keeps running";
  instant = false;
  // A bouncing spring overshoots its progress; the colour never leaves the mix.
  bool overshot = false;
  // a is black, so every component must stay at or below b's while the bouncy spring's progress
  // overshoots 1. Samples are taken every 8 ms for about 8 s.
  for (int ms = 50; ms < 8000; ms += 8) {
    r.At(ms);
    EXPECT_LE(s1.R, 200);
    EXPECT_LE(s1.G, 100);
    EXPECT_LE(s1.B, 50);
    // Records whether the colour ever reached b exactly during the run.
    overshot = overshot || s1 == b;
  }
  EXPECT_TRUE(overshot);
  EXPECT_EQ(s1, b);
}

TEST(KeyedAnimation, ThousandKeysAllocateNothingAfterTheirFirstFrame) {
  float target = 0;
  Rig r([&](Element e, Context&) {
    // Integer keys 0 to 999, each with its own target.
    for (int i = 0; i < 1000; ++i) e.AnimateTo(i, target + static_cast<float>(i));
  });
  r.At(0);
  target = 10;
  r.At(0);
  // By this frame every key's record exists; the frames measured below must allocate nothing.
  r.At(16);
  const std::uint64_t before = uitest::Allocations();
  r.At(32);
  r.At(48);
  EXPECT_EQ(uitest::Allocations() - before, 0u);
}

// ---- Keyframes -------------------------------------------------------------------------

std::vector<Keyframe> ramp() { return {{0ms, 0}, {100ms, 10}, {300ms, 30}}; }

TEST(Keyframes, Sequences) {
  KeyframeOptions opts;
  std::vector<Keyframe> frames = ramp();
  float v = 0;
  bool arrived = false, settled = false;
  Rig r([&](Element e, Context&) {
    v = e.Keyframes("k", frames, opts);
    arrived = e.Arrived("k"), settled = e.Settled("k");
  });
  struct Sample {
    int ms;
    float want;
    bool arrived;
  };
  // Runs one frame per sample and checks the value and Arrived at that time.
  auto play = [&](std::initializer_list<Sample> samples) {
    for (const Sample& s : samples) {
      SCOPED_TRACE(s.ms);
      r.At(s.ms);
      EXPECT_NEAR(v, s.want, 1e-4);
      EXPECT_EQ(arrived, s.arrived);
    }
  };
  {
    SCOPED_TRACE("once");
    // Segments run 0→10 over 0–100 ms and 10→30 over 100–300 ms, so 50 ms gives 5 and 200 ms gives
    // 20. Arrived holds for the finishing frame only.
    play({{0, 0, false}, {50, 5, false}, {200, 20, false}, {300, 30, true}, {316, 30, false}});
    EXPECT_TRUE(settled);
  }
  {
    SCOPED_TRACE("a new list with the same Run changes nothing");
    frames = {{0ms, 100}, {10ms, 200}};
    // The same Run keeps the running sequence, so the new frames are not used.
    play({{400, 30, false}});
  }
  {
    SCOPED_TRACE("Repeat 1 with RepeatDelay 100 ms; restarted by Run");
    frames = ramp();
    // Restarted at 1000 from the shown 30. The first play lasts 1000–1300, with 1050 halfway from
    // 30 to 10, giving 20. The 100 ms pause holds 30 until 1400, the second play starts from 0,
    // and it ends at 1700.
    opts = {.Run = 1, .Repeat = 1, .RepeatDelay = 100ms};
    // Restarted at 1000 ms from 30: the first segment runs from 30.
    play({{1000, 30, false}, {1050, 20, false}, {1350, 30, false}, {1399, 30, false}, {1400, 0, false}, {1450, 5, false},
          {1699, 29.9f, false}, {1700, 30, true}});
  }
  {
    SCOPED_TRACE("Alternate with Repeat 1 ends at the first value");
    // The first play runs 2000–2300. The second runs backward, so at 2400 the position is 200 ms,
    // giving 20, and it ends at 2600 on 0.
    opts = {.Run = 2, .Repeat = 1, .Alternate = true};
    play({{2000, 30, false}, {2300, 30, false}, {2400, 20, false}, {2600, 0, true}});
  }
  {
    SCOPED_TRACE("Alternate with Repeat 2 ends at the last value");
    // Three 300 ms plays, forward, back and forward, starting from the shown 0 and ending at 3900
    // on 30.
    opts = {.Run = 3, .Repeat = 2, .Alternate = true};
    play({{3000, 0, false}, {3900, 30, true}});
  }
  {
    SCOPED_TRACE("Delay 500 ms holds the start value");
    // The value holds at 30 until 4500. At 4550 it is halfway through the first segment from 30
    // toward 10.
    opts = {.Run = 4, .Delay = 500ms};
    play({{4000, 30, false}, {4499, 30, false}, {4550, 30 - 20 * 0.5f, false}});
  }
}

TEST(Keyframes, RestartContinuesFromTheShownValue) {
  std::uint64_t run = 0;
  float v = 0;
  const std::vector<Keyframe> frames = {{0ms, 10}, {100ms, 20}, {200ms, 0}};
  Rig r([&](Element e, Context&) { v = e.Keyframes("k", frames, {.Run = run}); });
  r.At(0);
  r.At(70);
  // 70 ms into the 10→20 segment: 10 + 0.7·10 = 17.
  EXPECT_NEAR(v, 17, 1e-4);
  run = 1;
  r.At(70);
  EXPECT_NEAR(v, 17, 1e-4);
  r.At(120);
  // Restarted at 70 from 17. At 120 it is halfway through the first segment from 17 to 20.
  EXPECT_NEAR(v, 17 + 0.5f * 3, 1e-4) << "the first segment now runs from 17";
}

TEST(Keyframes, ForeverAndReducedMotion) {
  KeyframeOptions opts{.Repeat = RepeatForever};
  float v = 0;
  bool settled = true;
  const std::vector<Keyframe> frames = ramp();
  Rig r([&](Element e, Context&) {
    v = e.Keyframes("k", frames, opts);
    settled = e.Settled("k");
  });
  r.At(0);
  // A hundred seconds in, a forever sequence still reports itself unsettled.
  r.At(100000);
  EXPECT_FALSE(settled) << "RepeatForever never finishes";
  r.Window().Conn().Preferences = [] { return platform::Preferences{.ReduceMotion = true}; };
  r.Window().Peek().themeChanged();
  opts = {.Run = 1, .Repeat = RepeatForever, .Alternate = true};
  r.At(100016);
  // Under reduced motion an alternating forever sequence shows its first value; a plain one shows
  // its last value, 30.
  EXPECT_EQ(v, 0) << "an alternating forever sequence jumps to its first value";
  EXPECT_TRUE(settled);
  opts = {.Run = 2, .Repeat = RepeatForever};
  r.At(100032);
  EXPECT_EQ(v, 30);
}

TEST(Keyframes, PlayheadArithmetic) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Row {
    const char* name;
    std::int64_t elapsed, length, repeat;
    bool alternate;
    std::int64_t gap;
    detail::Playhead want;
  };
  // Each row maps (elapsed, length, repeat, alternate, gap) to (pos, play, done). For example,
  // "backward play": with length 100 and gap 10, play 1 begins at 110, and 30 ns in, reversed,
  // gives 70. In the overflow row, the expected position is elapsed minus length, 9, in play 1.
  const Row rows[] = {
      {"before the start", -5, 100, 0, false, 0, {0, 0, false}},
      {"no length", 50, 0, 0, false, 0, {50, 0, false}},
      {"inside the first play", 40, 100, 1, false, 10, {40, 0, false}},
      {"the pause holds the end", 105, 100, 1, false, 10, {100, 0, false}},
      {"backward play", 140, 100, 1, true, 10, {70, 1, false}},
      {"the last play still running", 200, 100, 1, true, 10, {10, 1, false}},
      {"no pause waited after the last", 210, 100, 1, false, 10, {100, 1, true}},
      {"alternate ends at the start", 210, 100, 1, true, 10, {0, 1, true}},
      {"length plus gap overflows", kMax - 1, kMax - 10, -1, false, 100, {9, 1, false}},
      {"near the limit, finished", kMax, kMax - 10, 0, false, kMax, {kMax - 10, 1, true}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const detail::Playhead p = detail::playhead(r.elapsed, r.length, r.repeat, r.alternate, r.gap);
    EXPECT_EQ(p.pos, r.want.pos);
    EXPECT_EQ(p.play, r.want.play);
    EXPECT_EQ(p.done, r.want.done);
  }
}

TEST(Keyframes, DelayNearTheTimeLimitSaturates) {
  float v = -1;
  Rig r([&](Element e, Context&) {
    // The largest Delay must saturate when it is added to the start; at 1000 ms the sequence still
    // shows its first value, 0.
    v = e.Keyframes("k", ramp(), {.Delay = base::Duration(std::numeric_limits<std::int64_t>::max())});
  });
  r.At(0);
  r.At(1000);
  EXPECT_EQ(v, 0) << "still waiting";
}

// ---- Usage errors ------------------------------------------------------------------------

TEST(MotionDeathTest, Messages) {
  // "threadsafe" re-executes the test binary for each death, so the rig is built fresh in the
  // child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Row {
    const char* message;
    std::function<void(Element)> call;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Row rows[] = {
      {"ui: spring values must be finite", [&](Element e) { e.Spring("k", 1, {.Bounce = nan}); }},
      {"ui: spring values must be finite", [&](Element e) { e.Spring("k", 1, {.Mass = inf}); }},
      {"ui: spring options must not be negative", [](Element e) { e.Spring("k", 1, {.Damping = -1}); }},
      {"ui: spring options must not be negative", [](Element e) { e.Spring("k", 1, {.Duration = -1ms}); }},
      {"ui: a spring takes Duration and Bounce or Stiffness and Damping, not both",
       [](Element e) { e.Spring("k", 1, {.Bounce = 0.2, .Stiffness = 300}); }},
      {"ui: spring Bounce must be between -1 and 1", [](Element e) { e.Spring("k", 1, {.Bounce = 1}); }},
      {"ui: spring Bounce must be between -1 and 1", [](Element e) { e.Spring("k", 1, {.Bounce = -1}); }},
      {"ui: spring options exceed numerical range",
       [](Element e) { e.Spring("k", 1, {.Mass = 1e-300, .Stiffness = 1e10}); }},
      {"ui: animation values must be finite",
       [](Element e) { e.AnimateTo("k", std::numeric_limits<float>::quiet_NaN()); }},
      {"ui: animation values must be finite", [](Element e) { e.Jump("k", std::numeric_limits<float>::infinity()); }},
      {"ui: animation durations must not be negative",
       [](Element e) { e.AnimateTo("k", 1, {.Delay = -1ms}); }},
      {"ui: animation durations must not be negative",
       [](Element e) { e.AnimateColor("k", Color{}, {.Duration = -1ms}); }},
      {"ui: Keyframes needs at least two frames starting at zero",
       [](Element e) { e.Keyframes("k", {Keyframe{0ms, 1}}); }},
      {"ui: Keyframes needs at least two frames starting at zero",
       [](Element e) { e.Keyframes("k", {Keyframe{10ms, 1}, Keyframe{20ms, 2}}); }},
      {"ui: keyframe times must strictly increase",
       [](Element e) { e.Keyframes("k", {Keyframe{0ms, 0}, Keyframe{0ms, 1}}); }},
      {"ui: keyframe values must be finite",
       [](Element e) { e.Keyframes("k", {Keyframe{0ms, 0}, Keyframe{0ms, std::numeric_limits<float>::infinity()}}); }},
      {"ui: keyframe Repeat must be RepeatForever or nonnegative, and Delay nonnegative",
       [](Element e) { e.Keyframes("k", ramp(), {.Repeat = -2}); }},
      {"ui: keyframe Repeat must be RepeatForever or nonnegative, and Delay nonnegative",
       [](Element e) { e.Keyframes("k", ramp(), {.RepeatDelay = -1ms}); }},
      {"ui: scroll values must be finite",
       [](Element) { ScrollState s; s.ScrollTo(std::numeric_limits<float>::quiet_NaN(), 0); }},
      {"ui: animation durations must not be negative",
       [](Element) { ScrollState s; s.ScrollTo(0, 0, {.Duration = -1ms}); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    // Each row builds a rig and runs one frame in the child process; the row's message is matched
    // against what the child writes before it stops.
    EXPECT_DEATH(
        {
          Rig r([&](Element e, Context&) { row.call(e); });
          r.At(0);
        },
        row.message);
  }
  // Validation comes before the guards: a handle that does not resolve still stops.
  EXPECT_DEATH(Element{}.Spring("k", 1, {.Bounce = 2}), "ui: spring Bounce must be between -1 and 1");
}

}  // namespace
}  // namespace velk::ui
