#include "velk/mainthread.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velk {
namespace {

// A native loop reduced to what the queue uses: Signal marks a source that
// the next Step serves by draining; Step otherwise waits for a wake-up. The
// thread that made it is the main thread. Nothing waits on a timer.
class FakeHost : public LoopHost {
 public:
  void Attach(MainLoop* loop) { loop_ = loop; }
  void Signal() override {
    {
      std::lock_guard lock(mu_);
      ++signals_;
      signalled_ = true;
    }
    cv_.notify_all();
  }
  void Wake() override {
    {
      std::lock_guard lock(mu_);
      woken_ = true;
    }
    cv_.notify_all();
  }
  void Step() override {
    bool drain = false;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return signalled_ || woken_; });
      if (signalled_) {
        signalled_ = false;
        drain = true;
      } else {
        woken_ = false;
      }
      ++steps_;
    }
    if (on_step_) on_step_();
    if (drain) loop_->Drain();
  }
  bool IsMainThread() override { return std::this_thread::get_id() == main_; }

  int Signals() {
    std::lock_guard lock(mu_);
    return signals_;
  }
  std::function<void()> on_step_;

 private:
  std::thread::id main_ = std::this_thread::get_id();
  MainLoop* loop_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  int signals_ = 0;
  int steps_ = 0;
  bool signalled_ = false;
  bool woken_ = false;
};

class MainLoopTest : public ::testing::Test {
 protected:
  MainLoopTest() { host_.Attach(&loop_); }
  // Steps the fake native loop until `done` holds.
  void RunUntil(const std::function<bool()>& done) {
    while (!done()) host_.Step();
  }
  FakeHost host_;
  MainLoop loop_{host_};
  std::mutex mu_;
  std::vector<std::string> order_;
  void Note(std::string s) {
    std::lock_guard lock(mu_);
    order_.push_back(std::move(s));
  }
};

TEST_F(MainLoopTest, PostsFromOtherThreadsSignalOnceAndRunInOrder) {
  for (int i = 0; i < 3; ++i) {
    std::thread t([&, i] { EXPECT_TRUE(loop_.Post([&, i] { Note(std::to_string(i)); })); });
    t.join();
  }
  EXPECT_EQ(host_.Signals(), 1);
  loop_.Drain();
  EXPECT_EQ(order_, (std::vector<std::string>{"0", "1", "2"}));
}

TEST_F(MainLoopTest, PostWhileDrainingRunsAfterTheQueuedWorkInTheSameDrain) {
  loop_.Post([&] {
    Note("a");
    loop_.Post([&] { Note("c"); });
  });
  loop_.Post([&] { Note("b"); });
  int before = host_.Signals();
  loop_.Drain();
  // A drain runs until the queue is empty: "c" runs after "b", not inline.
  EXPECT_EQ(order_, (std::vector<std::string>{"a", "b", "c"}));
  // Posting "c" into a non-empty queue signalled nothing; running "a" with
  // "b" waiting and "b" with "c" waiting re-signalled once each.
  EXPECT_EQ(host_.Signals(), before + 2);
  EXPECT_EQ(loop_.Pending(), 0u);
}

TEST_F(MainLoopTest, PostFromMainThreadNeverRunsInline) {
  bool ran = false;
  loop_.Post([&] { ran = true; });
  EXPECT_FALSE(ran);
  loop_.Drain();
  EXPECT_TRUE(ran);
}

TEST_F(MainLoopTest, OnMainRunsInlineOnMainThread) {
  std::vector<std::string> seen;
  loop_.OnMain([&] { seen.push_back("direct"); });
  loop_.Post([&] { loop_.OnMain([&] { seen.push_back("nested"); }); });
  loop_.Drain();
  EXPECT_EQ(seen, (std::vector<std::string>{"direct", "nested"}));
}

TEST_F(MainLoopTest, OnMainFromAnotherThreadWaitsForTheMainThread) {
  std::atomic<bool> finished{false};
  std::thread other([&] {
    int v = loop_.OnMainValue<int>([&] { return host_.IsMainThread() ? 42 : -1; });
    EXPECT_EQ(v, 42);
    finished = true;
    host_.Wake();  // the main thread may be back in Step already
  });
  RunUntil([&] { return finished.load(); });
  other.join();
}

// A main-thread wait steps the loop: queued closures run during it, in
// order, and a result delivered from inside a step ends it.
TEST_F(MainLoopTest, NestedWaitStepsTheLoop) {
  ResultQueue<std::string> q;
  std::string got;
  loop_.Post([&] {
    Note("wait");
    got = loop_.Await(q);
    Note("got " + got);
  });
  for (int i = 1; i <= 3; ++i) loop_.Post([&, i] { Note(std::to_string(i)); });
  loop_.Post([&] { loop_.Deliver(q, std::string("x")); });  // on the main thread: returns at once
  RunUntil([&] { return !got.empty(); });
  EXPECT_EQ(order_, (std::vector<std::string>{"wait", "1", "2", "3", "got x"}));
}

// A thread that itself waits for the main thread delivers the result the
// main thread is waiting for: neither blocks the other.
TEST_F(MainLoopTest, NestedWaitCannotDeadlockWithRunOnMain) {
  ResultQueue<int> q;
  int got = 0;
  std::thread worker;
  loop_.Post([&] {
    worker = std::thread([&] {
      loop_.OnMain([&] { Note("worker on main"); });
      loop_.Deliver(q, 7);
    });
    got = loop_.Await(q);
  });
  RunUntil([&] { return got != 0; });
  worker.join();
  EXPECT_EQ(got, 7);
  EXPECT_EQ(order_, (std::vector<std::string>{"worker on main"}));
}

TEST_F(MainLoopTest, AwaitOffMainThreadBlocks) {
  ResultQueue<int> q;
  std::thread t([&] { EXPECT_EQ(loop_.Await(q), 5); });
  loop_.Deliver(q, 5);
  t.join();
}

TEST_F(MainLoopTest, ShutdownRunsEverythingThenRefuses) {
  loop_.Post([&] {
    Note("a");
    loop_.Post([&] {
      Note("b");
      loop_.Post([&] { Note("c"); });
    });
  });
  loop_.Shutdown();
  EXPECT_EQ(order_, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(loop_.Stopped());
  EXPECT_FALSE(loop_.Post([&] { Note("late"); }));

  // From another thread: returns at once, the function does not run, and a
  // value comes back as its zero value.
  std::thread t([&] {
    bool ran = false;
    loop_.OnMain([&] { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_EQ(loop_.OnMainValue<std::string>([] { return std::string("x"); }), "");
    EXPECT_EQ(loop_.OnMainValue<int>([] { return 3; }), 0);
    EXPECT_FALSE(loop_.OnMainValue<bool>([] { return true; }));
  });
  t.join();
  EXPECT_EQ(order_.size(), 3u);
}

TEST_F(MainLoopTest, ConcurrentPostersKeepEachThreadsOrder) {
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> ran{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        loop_.Post([&, t, i] {
          seen[static_cast<size_t>(t)].push_back(i);
          ran.fetch_add(1);
        });
      }
    });
  }
  RunUntil([&] { return ran.load() == kThreads * kEach; });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[static_cast<size_t>(t)].size(), static_cast<size_t>(kEach));
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[static_cast<size_t>(t)][static_cast<size_t>(i)], i);
  }
}

// A wait that outlasts 30 s logs one warning line, however long it goes on.
TEST(MainLoopSlowWaitTest, WarnsOncePerWait) {
  FakeHost host;
  MainLoop::Clock::time_point now{};
  MainLoop loop(host, [&] { return now; });
  host.Attach(&loop);
  ResultQueue<int> q;
  int steps = 0;
  host.on_step_ = [&] {
    now += std::chrono::milliseconds(500);
    if (++steps == 200) loop.Deliver(q, 1);  // 100 s of steps
    else host.Wake();
  };
  host.Wake();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(loop.Await(q), 1);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, ::testing::HasSubstr("velk: the main thread has waited more than 30s"));
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

TEST(ErrLoopStoppedTest, Text) { EXPECT_EQ(ErrLoopStopped.Text(), "velk: the event loop has stopped"); }

}  // namespace
}  // namespace velk
