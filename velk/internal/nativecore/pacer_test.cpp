#include "velk/internal/nativecore/pacer.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velk::nativecore {
namespace {

// A link driven by the test: each Advance is one clock cycle with one tick
// when the link runs.
class FakeLink final : public FrameLink {
 public:
  void Start() override {
    ++starts;
    running = true;
  }
  void Stop() override {
    ++stops;
    running = false;
  }
  std::uint64_t Cycle() override { return cycle; }

  bool running = false;
  int starts = 0, stops = 0;
  std::uint64_t cycle = 1;
};

struct Fixture {
  FakeLink link;
  std::vector<std::string> frames;  // "paced" or "now", in order
  bool answer = false;              // the content's reply to a paced frame
  FramePacer pacer{link, [this](bool paced) {
                     frames.push_back(paced ? "paced" : "now");
                     return answer;
                   }};
  // One clock cycle: a tick when the link runs.
  void Advance() {
    ++link.cycle;
    if (link.running) pacer.Tick();
  }
};

TEST(FramePacerTest, ARequestedFrameComesAtTheNextTickAndTheLinkStopsWhenIdle) {
  Fixture f;
  f.Advance();
  EXPECT_EQ(f.link.starts, 0);  // no ticks before any request
  f.pacer.RequestFrame();
  f.pacer.RequestFrame();  // folded into the one due
  EXPECT_EQ(f.link.starts, 1);
  EXPECT_TRUE(f.frames.empty());
  f.Advance();
  EXPECT_EQ(f.frames, (std::vector<std::string>{"paced"}));
  EXPECT_TRUE(f.link.running);
  f.Advance();  // the first idle tick stops the link
  EXPECT_FALSE(f.link.running);
  EXPECT_EQ(f.link.stops, 1);
  for (int i = 0; i < 5; ++i) f.Advance();
  EXPECT_EQ(f.frames.size(), 1u);
}

TEST(FramePacerTest, ADeferredFrameComesAgainEachTickUntilFrameNow) {
  Fixture f;
  f.answer = true;
  f.pacer.RequestFrame();
  f.Advance();
  f.Advance();
  f.Advance();
  EXPECT_EQ(f.frames, (std::vector<std::string>{"paced", "paced", "paced"}));
  EXPECT_TRUE(f.pacer.Deferred());
  f.answer = false;
  f.pacer.FrameNow();
  EXPECT_FALSE(f.pacer.Deferred());
  f.Advance();  // idle: stops
  f.Advance();
  EXPECT_EQ(f.frames, (std::vector<std::string>{"paced", "paced", "paced", "now"}));
  EXPECT_FALSE(f.link.running);
}

TEST(FramePacerTest, AtMostOneFramePerClockCycle) {
  Fixture f;
  f.pacer.RequestFrame();
  f.pacer.FrameNow();  // drawn in this cycle
  f.pacer.Tick();      // a tick of the same cycle waits
  EXPECT_EQ(f.frames, (std::vector<std::string>{"now"}));
  EXPECT_TRUE(f.pacer.Due());
  f.Advance();
  EXPECT_EQ(f.frames, (std::vector<std::string>{"now", "paced"}));
}

TEST(FramePacerTest, IdleAndCloseStopTheTicks) {
  struct Row {
    const char* name;
    bool close;
  };
  for (const Row& row : {Row{"idle", false}, Row{"close", true}}) {
    SCOPED_TRACE(row.name);
    Fixture f;
    f.answer = true;
    f.pacer.RequestFrame();
    f.Advance();
    ASSERT_TRUE(f.pacer.Deferred());
    if (row.close) {
      f.pacer.Close();
      EXPECT_FALSE(f.link.running);
      f.pacer.RequestFrame();
      f.pacer.FrameNow();
      EXPECT_FALSE(f.link.running);
    } else {
      f.pacer.Idle();
      f.Advance();
      EXPECT_FALSE(f.link.running);
    }
    EXPECT_EQ(f.frames.size(), 1u);
  }
}

TEST(FramePacerTest, ContentClosingInsideItsFrameStopsThePacer) {
  FakeLink link;
  FramePacer* self = nullptr;
  int frames = 0;
  FramePacer pacer(link, [&](bool) {
    ++frames;
    self->Close();
    return true;
  });
  self = &pacer;
  pacer.RequestFrame();
  ++link.cycle;
  pacer.Tick();
  EXPECT_FALSE(pacer.Deferred());
  EXPECT_FALSE(link.running);
  EXPECT_EQ(frames, 1);
}

TEST(FrameIntervalTest, RatesBecomeIntervals) {
  const struct {
    double rate;
    std::int64_t ns;
  } rows[] = {
      {0, 16'666'666}, {-5, 16'666'666}, {24, 33'333'333}, {29.9, 33'333'333},
      {60.5, 16'666'666}, {120, 8'333'333}, {0.5, 16'666'666},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.rate);
    EXPECT_EQ(FrameInterval(r.rate).count(), r.ns);
  }
}

// A view the test drives: a clock, a link, display marks, one timer, the
// run-loop pass.
class FakeHost final : public PacerHost {
 public:
  base::Duration Now() override { return now; }
  bool HasLink() override { return link; }
  void PauseLink(bool p) override { paused = p; }
  void MarkForDisplay() override { marked = true; }
  bool MarkedForDisplay() override { return marked; }
  void StartTimer(base::Duration wait) override { timers.push_back(wait.count()); }
  bool Visible() override { return visible; }
  std::uint64_t Pass() override { return pass; }
  bool InLiveResize() override { return live_resize; }
  bool PresentsWithTransaction() override { return transaction; }
  double RefreshRate() override { return 60; }
  bool SendFrame(bool paced) override {
    frames.push_back(paced ? "paced" : "now");
    return answer;
  }

  base::Duration now{1'000'000'000};
  bool link = true, paused = true, marked = false, visible = true, live_resize = false, transaction = false;
  bool answer = false;
  std::uint64_t pass = 1;
  std::vector<std::int64_t> timers;
  std::vector<std::string> frames;
};

constexpr base::Duration kInterval{16'666'666};

struct HostFixture {
  FakeHost host;
  FramePacer pacer{host};
  // A frame drawn through a layer update, then the pass ends.
  void Draw() {
    pacer.UpdateLayer();
    host.marked = false;
    ++host.pass;
  }
  // One display refresh: the clock moves, a tick when the link runs, the
  // layer update that a mark asked for, the pass ends.
  void Refresh() {
    host.now += kInterval;
    if (!host.paused) pacer.Tick();
    if (host.marked) pacer.UpdateLayer();
    host.marked = false;
    ++host.pass;
  }
};

TEST(FramePacerHostTest, RequestsAreDrawnOnTheNextTickOrAtOnceAfterAnIdleGap) {
  HostFixture f;
  f.Draw();
  f.pacer.RequestFrame();
  f.pacer.RequestFrame();
  EXPECT_FALSE(f.host.paused);
  f.Refresh();
  EXPECT_EQ(f.host.frames, (std::vector<std::string>{"now", "paced"}));
  f.Refresh();  // the first idle tick pauses the link
  EXPECT_TRUE(f.host.paused);
  EXPECT_EQ(f.host.frames.size(), 2u);

  // Three idle intervals later: a visible window draws in this pass, an
  // occluded one starts the link.
  for (bool visible : {true, false}) {
    SCOPED_TRACE(visible);
    f.host.now += 3 * kInterval;
    f.host.visible = visible;
    f.pacer.RequestFrame();
    EXPECT_EQ(f.host.marked, visible);
    EXPECT_EQ(f.host.paused, visible);
    f.Refresh();
    f.Refresh();
  }
  EXPECT_EQ(f.host.frames.size(), 4u);
}

TEST(FramePacerHostTest, OneFramePerPassOutsideLiveResize) {
  const struct {
    const char* name;
    bool live_resize, resized, transaction, second_draws;
  } rows[] = {
      {"postponed", false, false, false, false},
      {"live resize", true, false, false, true},
      {"resized", false, true, false, true},
      {"resized, presenting with the transaction", false, true, true, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    HostFixture f;
    f.host.live_resize = r.live_resize;
    f.host.transaction = r.transaction;
    f.pacer.UpdateLayer();
    if (r.resized) f.pacer.Resized();
    f.pacer.UpdateLayer();
    EXPECT_EQ(f.host.frames.size(), r.second_draws ? 2u : 1u);
    // A postponed frame comes at the next tick.
    EXPECT_EQ(f.host.paused, r.second_draws);
    f.Refresh();
    EXPECT_EQ(f.host.frames.size(), 2u);
  }
}

TEST(FramePacerHostTest, ADeferredFrameTicksUntilFrameNow) {
  HostFixture f;
  f.Draw();
  f.host.answer = true;
  f.pacer.RequestFrame();
  f.Refresh();
  f.Refresh();
  f.Refresh();
  EXPECT_EQ(f.host.frames, (std::vector<std::string>{"now", "paced", "paced", "paced"}));
  f.host.answer = false;
  f.pacer.FrameNow();
  f.Refresh();
  EXPECT_TRUE(f.host.paused);
  f.pacer.Close();
  f.pacer.FrameNow();
  EXPECT_EQ(f.host.frames.size(), 5u);
}

TEST(FramePacerHostTest, WithoutALinkOneTimerWaitsForTheRestOfTheInterval) {
  HostFixture f;
  f.host.link = false;
  f.Draw();
  f.host.now += base::Duration(5'000'000);
  f.pacer.RequestFrame();
  f.pacer.RequestFrame();
  EXPECT_EQ(f.host.timers, (std::vector<std::int64_t>{16'666'666 - 5'000'000}));
  EXPECT_FALSE(f.host.marked);
  f.pacer.TimerFired();
  EXPECT_TRUE(f.host.marked);
  f.Refresh();
  EXPECT_EQ(f.host.frames.size(), 2u);
  // More than an interval after the last frame: marked at once.
  f.host.now += 2 * kInterval;
  f.pacer.RequestFrame();
  EXPECT_TRUE(f.host.marked);
  EXPECT_EQ(f.host.timers.size(), 1u);
}

}  // namespace
}  // namespace velk::nativecore
