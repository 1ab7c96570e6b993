// The frames a window draws when left alone: over ten seconds of a display of
// 60 ticks a second, a team with nothing moving draws only what changes on
// screen (text that shows time, a blinking caret), and a turning spinner is
// painted again without a build, only while it is in view and motion is on.
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/apptest/apptest.h"
#include "app/apptest/view.h"
#include "app/live.h"
#include "app/model/model.h"
#include "app/view.h"
#include "velk/internal/headless/surface.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/uitest/uitest.h"

namespace app {
namespace {

using namespace std::chrono_literals;

// The sample team with every Member idle, no Todo under way and no proposal
// waiting; or with its Todo and tasks left open, each Member on its own.
model::Team idleTeam(const base::Time& at, bool open_tasks = false) {
  model::Team t = model::PreviewTeam("/tmp/demo", at);
  t.Proposal.reset();
  for (model::Member& m : t.Members) {
    m.Status = model::Status::Idle;
    if (open_tasks) continue;
    m.Task.clear(), m.Headline.clear(), m.Source.clear();
    m.Elapsed = {};
  }
  int k = 0;
  for (model::Record& r : t.Records) {
    if (!r.Open()) continue;
    if (!open_tasks) {
      r.Returned = at;
      continue;
    }
    // Sent seconds ago, each at its own fraction of a second: their times
    // change at different moments.
    r.Sent = at.Add(-std::chrono::milliseconds(5'000 + 370 * k++));
  }
  return t;
}

TEST(Idle, FramesOverTenSeconds) {
  const base::Time at = base::Time::FromUnix(1'800'000'000, 0);
  // The caret changes phase every 530 ms: at most one frame a phase.
  constexpr int kCaret = 10'000 / 530 + 1;
  // Text showing time changes at most once a second: ten times in ten
  // seconds, once more when the run starts just before a change.
  constexpr int kClock = 11;
  struct Row {
    std::string name;
    bool composing = false;   // the composer open and focused
    bool working = false;     // the orchestrator's child "coder" at work
    bool offScreen = false;   // the canvas panned far from every card
    bool reduce = false;      // reduced motion
    bool tasks = false;       // the sample's Todo and tasks left open: their times count on
    int maxFrames = 0;        // a still window: ticks that drew, at most
    int maxBuilt;             // of them, full frames (a build), at most
    int minFrames = 0;        // a moving mark: ticks that drew, at least
    double maxRedrawn = 0;    // a moving mark: the share of the window one of its frames redraws, at most
  };
  const Row rows[] = {
      {.name = "idle", .maxFrames = kClock, .maxBuilt = kClock},
      // Each open task's time, in the Todo box and on the cards, changes at
      // its own moment; together at most one frame a second.
      {.name = "tasks under way, nobody working", .tasks = true, .maxFrames = kClock, .maxBuilt = kClock},
      {.name = "idle, composer focused", .composing = true, .maxFrames = kClock + kCaret, .maxBuilt = kClock + kCaret},
      // The spinner turns on every tick, painted again without a build:
      // each of its frames redraws the moving marks (the spinner and the
      // working connector) and nothing else, well under a hundredth of
      // the window.
      {.name = "one Member working", .working = true, .maxBuilt = kClock, .minFrames = 500, .maxRedrawn = 0.01},
      {.name = "working card out of view", .working = true, .offScreen = true, .maxFrames = kClock,
       .maxBuilt = kClock},
      {.name = "reduced motion", .working = true, .reduce = true, .maxFrames = kClock, .maxBuilt = kClock},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    model::Team t = idleTeam(at, r.tasks);
    if (r.working) {
      for (model::Member& m : t.Members) {
        if (m.ID != "coder") continue;
        m.Status = model::Status::Working;
        m.Task = "T7", m.Headline = "实现 up 的上线对账", m.Source = m.Parent;
      }
    }
    apptest::ViewHarness h(newApp(std::move(t), ""));
    h.reduceMotion(r.reduce);
    h.settle();
    App& a = h.app();
    if (r.composing) {
      a.composing = true;
      h.settle();
      h.ui().Type("字");
      ASSERT_EQ(a.draft, "字") << "the composer has the keys";
    }
    if (r.offScreen) {
      a.refit = false;
      a.panX = -20'000, a.panY = -20'000;
      h.ui().Conn().Changed();  // as the window's Invalidate: a build, not a repaint
      h.settle();
    }
    velk::ui::uitest::Window& w = h.ui();
    // Whatever the settling left running ends within a second.
    (void)w.Run(1s);
    const std::uint64_t built = w.Peek().frame();
    // Ten seconds a tick at a time, each drawn frame's redrawn share taken.
    const velk::headless::MemorySurface& surface = w.Surface();
    const auto presents = [&surface] { return surface.FullPresents + surface.DamagePresents; };
    const double window = static_cast<double>(surface.Width() * surface.Height());
    int frames = 0;
    double redrawn = 0;
    for (int tick = 0; tick < 600; ++tick) {
      const int before = presents(), full_before = surface.FullPresents;
      frames += w.Run(std::chrono::nanoseconds(1'000'000'000 / 60));
      if (presents() == before) continue;
      double area = 0;
      for (const velk::platform::Rect& d : surface.LastDamage) area += static_cast<double>(d.Width * d.Height);
      redrawn = std::max(redrawn, surface.FullPresents != full_before ? 1.0 : area / window);
    }
    const auto full = static_cast<int>(w.Peek().frame() - built);
    if (r.minFrames == 0) {
      EXPECT_LE(frames, r.maxFrames);
    } else {
      EXPECT_GE(frames, r.minFrames);
      EXPECT_LE(redrawn, r.maxRedrawn);
    }
    EXPECT_LE(full, r.maxBuilt);
  }
}

// A working connector marches only where it can be seen: out of the
// window, inside a drawing that is partly in it, it asks for no frame.
TEST(Idle, AConnectorOutOfViewAsksForNoFrame) {
  model::Team t;
  t.Members.resize(2);
  t.Members[0].ID = "lead";
  t.Members[1].ID = "dev", t.Members[1].Parent = "lead";
  t.Members[1].Status = model::Status::Working, t.Members[1].Task = "T1", t.Members[1].Source = "lead";
  struct Row {
    const char* name;
    float x;     // where both cards stand, across a drawing 1000 wide in a window 320 wide
    bool asks;   // a repaint is asked for
  };
  const Row rows[] = {{"in view", 0, true}, {"out of view", 600, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TreeLayout l;
    l.pos.push_back({"lead", {r.x, 0, kCardW, kCardH}});
    l.pos.push_back({"dev", {r.x, kCardH + kRowGap, kCardW, kCardH}});
    velk::ui::uitest::ViewWindow w;
    w.view = [&](ui::Context& c) {
      ui::Box(c).Absolute().Left(0).Top(0).Size(1000, 600).Draw([&](ui::Painter& p, ui::Rect box) {
        drawEdges(p, box, l, t, nullptr, {});
      });
    };
    w.frame();
    EXPECT_EQ(w.engine().redraw(), r.asks);
  }
}

// The live link reads every 2 s; a read that brings what is shown already
// asks the window for no frame, open tasks or not.
TEST(Idle, LiveReadWakesOnlyOnChange) {
  apptest::LiveTeam lt;
  std::shared_ptr<App> a = newLiveApp(lt.p, lt.UserEnv(), "");
  a->now = [f = lt.fake.get()] { return f->Now(); };
  a->sampled = a->now();
  int wakes = 0;
  a->wake = [&wakes] { ++wakes; };
  auto read = [&] {
    a->live->refresh();
    a->receive();
  };
  struct Step {
    std::string name;
    std::function<void()> change;
    int wakes;  // after the read
  };
  const Step steps[] = {
      {"the first read", [] {}, 1},
      {"the same team again", [] {}, 1},
      {"and again", [] {}, 1},
      {"a Member blocked", [&] { lt.Status("writer", "blocked"); }, 2},
      {"unchanged since", [] {}, 2},
      {"a Todo for the orchestrator", [&] { ASSERT_TRUE(lt.Send("", "orchestrator", "做登录页")); }, 3},
      // The task's time on screen follows the clock by itself; a read that
      // finds the task still open brings nothing new.
      {"a read later, the Todo still open", [&] { lt.Advance(2s); }, 3},
      {"and another", [&] { lt.Advance(2s); }, 3},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.change();
    read();
    EXPECT_EQ(wakes, s.wakes);
  }
  const model::Member* orch = a->team.Member("orchestrator");
  ASSERT_NE(orch, nullptr);
  EXPECT_FALSE(orch->Task.empty()) << "the Todo is the orchestrator's task";
  EXPECT_GT(orch->Elapsed.count(), 0) << "each read took its time from the clock";
  a->close();
  a->threads.waitIdle();
}

// Started with its window, the link's reading thread asks the window for a
// frame after its first read and not after reads that bring the same team.
TEST(Idle, TheLinksThreadWakesTheWindowOnlyOnChange) {
  apptest::TestLoop loop;
  apptest::LiveTeam lt;
  std::shared_ptr<App> a = newLiveApp(lt.p, lt.UserEnv(), "");
  a->now = [f = lt.fake.get()] { return f->Now(); };
  a->sampled = a->now();
  apptest::ReadGate gate;
  a->live->pause = gate.Pause();
  int frames = 0;
  a->begin([&frames] { ++frames; }, &loop.loop);
  ASSERT_TRUE(gate.Reads(1));
  loop.loop.Drain();
  ASSERT_TRUE(a->loaded);
  const int first = frames;
  EXPECT_GE(first, 1) << "the first read shows the team";
  for (int n = 2; n <= 3; ++n) {
    gate.Allow();
    ASSERT_TRUE(gate.Reads(n));
    loop.loop.Drain();
  }
  EXPECT_EQ(frames, first) << "two reads of the same team";
  a->close();
  a->threads.waitIdle();
}

}  // namespace
}  // namespace app
