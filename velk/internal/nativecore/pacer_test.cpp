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

}  // namespace
}  // namespace velk::nativecore
