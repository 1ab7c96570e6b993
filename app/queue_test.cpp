#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "velk/mainthread.h"

namespace app {
namespace {

// The main-thread queue's host for tests: the test thread is the main thread.
class TestHost final : public velk::LoopHost {
 public:
  void Signal() override {}
  void Step() override {}
  void Wake() override {}
  bool IsMainThread() override { return true; }
};

// An App with a link whose read blocks until the link stops (its result is
// then dropped), so that only the test's own senders fill the queues.
class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = newApp(model::Team{}, "");
    Engine engine;
    engine.TakeSnapshot = [](const base::Context& ctx, const session::Project&, const session::Env&)
        -> base::Result<session::Snapshot> {
      ctx.Wait();
      return std::unexpected(ctx.Err());
    };
    a_->live = newLive(session::Project{.Dir = "/nonexistent", .ID = "x"}, session::Env{}, engine, a_->threads);
  }
  void TearDown() override {
    a_->close();
    senders_.waitIdle();
    a_->threads.waitIdle();
  }
  // The window appears: wakes count frames and post drains to `loop_`.
  void Begin() {
    a_->begin([this] { ++frames_; }, &loop_);
  }

  TestHost host_;
  velk::MainLoop loop_{host_};
  std::shared_ptr<App> a_;
  Threads senders_;  // the test's background senders
  std::atomic<int> frames_{0};
};

TEST_F(QueueTest, OrderKeptWithinEachQueuePastSixteen) {
  Begin();
  std::vector<int> jobs, events;
  const Hand hand = a_->handing();
  std::shared_ptr<Live> live = a_->live;
  senders_.Go([&jobs, hand] {
    for (int i = 0; i < 40; ++i) hand([i, &jobs](App&) { jobs.push_back(i); });
  });
  senders_.Go([&events, live] {
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(live->post([i, &events](App&) { events.push_back(i); }));
  });
  // Drain as a frame would until both senders are done.
  while (jobs.size() < 40 || events.size() < 40) a_->receive();
  std::vector<int> want(40);
  for (int i = 0; i < 40; ++i) want[static_cast<size_t>(i)] = i;
  EXPECT_EQ(jobs, want) << "every completion kept, in order";
  EXPECT_EQ(events, want);
}

TEST_F(QueueTest, SeventeenthProgressReportDroppedWithLogLine) {
  Begin();
  const Hand hand = a_->handing();
  std::vector<std::string> ran;
  for (int i = 0; i < 16; ++i) hand.Progress([&ran, i](App&) { ran.push_back("at" + std::to_string(i)); });
  const int woken = frames_;
  testing::internal::CaptureStderr();
  hand.Progress([&ran](App&) { ran.push_back("at16"); });
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Team 视图丢下了一件后台工作的结果"), std::string::npos) << log;
  EXPECT_EQ(frames_, woken) << "a dropped report wakes nothing";
  hand([&ran](App& a) {
    ran.push_back("done");
    a.build.running = false;
  });
  a_->build.running = true;
  a_->receive();
  ASSERT_EQ(ran.size(), 17u);
  EXPECT_EQ(ran.front(), "at0");
  EXPECT_EQ(ran[15], "at15");
  EXPECT_EQ(ran.back(), "done") << "the completion past sixteen is kept";
  EXPECT_FALSE(a_->build.running);
}

TEST_F(QueueTest, PostWaitsWhileSixtyFourWaitAndGivesUpOnStop) {
  Begin();
  std::shared_ptr<Live> live = a_->live;
  std::vector<int> ran;
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(live->post([&ran, i](App&) { ran.push_back(i); }));

  // Room made by the main thread lets a waiting sender in, after the others.
  std::atomic<bool> accepted{false};
  senders_.Go([&] { accepted = live->post([&ran](App&) { ran.push_back(64); }); });
  ASSERT_TRUE(live->take());  // runs nothing: the first function is thrown away
  senders_.waitIdle();
  EXPECT_TRUE(accepted);
  EXPECT_EQ(live->waiting(), 64u);

  // Full again: a sender gives up when the link stops, and wakes nothing.
  std::atomic<int> result{-1};
  senders_.Go([&] { result = live->post([&ran](App&) { ran.push_back(65); }) ? 1 : 0; });
  const int woken = frames_;
  live->stop();
  senders_.waitIdle();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(live->waiting(), 64u);
  EXPECT_EQ(frames_, woken);
  a_->receive();
  ASSERT_EQ(ran.size(), 64u);
  EXPECT_EQ(ran.front(), 1);
  EXPECT_EQ(ran.back(), 64);
}

TEST_F(QueueTest, ClosedAppRunsNothingItsThreadsDeliverLater) {
  Begin();
  const Hand hand = a_->handing();
  std::shared_ptr<Live> live = a_->live;
  bool ran = false;
  a_->close();
  senders_.Go([&] {
    hand([&ran](App&) { ran = true; });
    EXPECT_FALSE(live->post([&ran](App&) { ran = true; }));
  });
  senders_.waitIdle();
  a_->receive();
  loop_.Drain();
  EXPECT_FALSE(ran);
  EXPECT_EQ(a_->jobs->Size(), 1u) << "it lands in the App's own queue, never run";
}

TEST_F(QueueTest, HandOffBeforeTheWindowWakesNothingYetRunsAtNextReceive) {
  const Hand early = a_->handing();
  Begin();
  const int woken = frames_;
  const size_t posted = loop_.Pending();
  bool ran = false;
  early([&ran](App&) { ran = true; });
  EXPECT_EQ(frames_, woken);
  EXPECT_EQ(loop_.Pending(), posted);
  a_->receive();
  EXPECT_TRUE(ran);
}

// Frames stop while the window is hidden; the wake's drain still runs results.
TEST_F(QueueTest, WakeDrainsThroughTheMainThreadQueueWithoutAFrame) {
  Begin();
  const Hand hand = a_->handing();
  std::shared_ptr<Live> live = a_->live;
  std::vector<std::string> ran;
  senders_.Go([&ran, hand, live] {
    hand([&ran](App&) { ran.push_back("job"); });
    hand([&ran](App&) { ran.push_back("job2"); });
    (void)live->post([&ran](App&) { ran.push_back("event"); });
  });
  senders_.waitIdle();
  EXPECT_LE(loop_.Pending(), 3u);
  EXPECT_GE(loop_.Pending(), 1u);
  loop_.Drain();
  EXPECT_EQ(ran.size(), 3u);
  EXPECT_EQ(std::ranges::find(ran, "job") < std::ranges::find(ran, "job2"), true);

  // A frame that comes first drains; the posted drain then finds nothing.
  hand([&ran](App&) { ran.push_back("again"); });
  a_->receive();
  EXPECT_EQ(ran.back(), "again");
  loop_.Drain();
  EXPECT_EQ(ran.size(), 4u);
}

}  // namespace
}  // namespace app
