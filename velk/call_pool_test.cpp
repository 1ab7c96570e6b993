#include "velk/call_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace velk {
namespace {

// Jobs that wait until the test opens the gate; the test sees how many run.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int running = 0;
  int ran = 0;

  std::function<void()> job() {
    return [this] {
      std::unique_lock lock(mu);
      ++running;
      cv.notify_all();
      cv.wait(lock, [&] { return open; });
      --running;
      ++ran;
      cv.notify_all();
    };
  }
  void setOpen(bool o) {
    std::lock_guard lock(mu);
    open = o;
    cv.notify_all();
  }
  bool waitFor(const std::function<bool()>& until) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(30), until);
  }
};

// Polls `until` for a while; false when it never held.
bool eventually(const std::function<bool()>& until) {
  for (int i = 0; i < 30000; ++i) {
    if (until()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

std::string text(const base::Error& err) { return err ? err.Text() : "ok"; }

// A job never waits for another: with every job before it blocked, the
// next one still runs at once, on a thread of its own.
TEST(CallPoolTest, AJobNeverWaitsBehindOthers) {
  Gate gate;
  callPool pool(callLimits{.Calls = 100, .OwnerCalls = 100, .Bytes = 1000, .OwnerBytes = 1000}, nullptr,
                std::chrono::milliseconds(20));
  int a = 0;
  for (int i = 0; i < 40; ++i) EXPECT_FALSE(pool.Run(&a, 1, gate.job()));
  EXPECT_TRUE(gate.waitFor([&] { return gate.running == 40; }));
  bool ran = false;
  EXPECT_FALSE(pool.Run(&a, 1, [&] {
    std::lock_guard lock(gate.mu);
    ran = true;
    gate.cv.notify_all();
  }));
  EXPECT_TRUE(gate.waitFor([&] { return ran; }));
  EXPECT_EQ(gate.running, 40);
  gate.setOpen(true);
  EXPECT_TRUE(gate.waitFor([&] { return gate.ran == 40; }));
}

// Past a limit a job is refused at once with its reason; what finished
// jobs held is given back, so the same jobs are admitted again alike.
TEST(CallPoolTest, LimitsRefuseAtOnceAndComeBack) {
  struct Post {
    int owner;
    size_t bytes;
    std::string want;  // "ok" or the refusal's text
  };
  struct Row {
    const char* label;
    callLimits limits;
    std::vector<Post> posts;
  };
  const std::string many = ErrTooManyCalls.Text();
  const std::string much = ErrTooMuchCallData.Text();
  const std::vector<Row> rows{
      {"the pool's calls", {.Calls = 3, .OwnerCalls = 10, .Bytes = 1000, .OwnerBytes = 1000},
       {{1, 1, "ok"}, {2, 1, "ok"}, {3, 1, "ok"}, {4, 1, many}, {1, 0, many}}},
      {"an owner's bytes", {.Calls = 10, .OwnerCalls = 10, .Bytes = 1000, .OwnerBytes = 100},
       {{1, 60, "ok"}, {1, 40, "ok"}, {1, 1, much}, {1, 0, "ok"}, {2, 100, "ok"}, {3, 101, much}}},
      {"the pool's bytes", {.Calls = 10, .OwnerCalls = 10, .Bytes = 100, .OwnerBytes = 100},
       {{1, 60, "ok"}, {2, 41, much}, {2, 40, "ok"}, {3, 1, much}, {3, 0, "ok"}}},
      {"a call larger than every budget", {.Calls = 10, .OwnerCalls = 10, .Bytes = 100, .OwnerBytes = 100},
       {{1, 101, much}, {1, static_cast<size_t>(-1), much}, {1, 100, "ok"}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    Gate gate;
    callPool pool(r.limits, nullptr, std::chrono::milliseconds(20));
    std::vector<int> owners(8);
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round == 0 ? "first" : "after the first round ended");
      gate.setOpen(false);
      int admitted = 0;
      for (const Post& p : r.posts) {
        std::string got = text(pool.Run(&owners[static_cast<size_t>(p.owner)], p.bytes, gate.job()));
        EXPECT_EQ(got, p.want) << "owner " << p.owner << ", " << p.bytes << " bytes";
        admitted += got == "ok" ? 1 : 0;
      }
      EXPECT_TRUE(gate.waitFor([&] { return gate.running == admitted; }));
      EXPECT_EQ(pool.Running(), static_cast<size_t>(admitted));
      gate.setOpen(true);
      EXPECT_TRUE(eventually([&] { return pool.Running() == 0 && pool.Bytes() == 0; }));
    }
  }
}

// Past its running limit an owner's jobs wait, in the order they came, each
// counted in the owner's byte budget, and start as its running ones end;
// past the waiting bound a job is refused at once. Another owner's job
// starts at once all the same.
TEST(CallPoolTest, PastItsRunningLimitAnOwnersJobsWaitTheirTurn) {
  Gate gate;
  callPool pool(callLimits{.Calls = 10, .OwnerCalls = 1, .OwnerQueued = 3, .Bytes = 1000, .OwnerBytes = 100},
                nullptr, std::chrono::milliseconds(20));
  std::vector<std::string> order;
  auto record = [&](std::string what) {
    return [&gate, &order, what] {
      std::lock_guard lock(gate.mu);
      order.push_back(what);
      gate.cv.notify_all();
    };
  };
  int a = 0;
  int b = 0;
  EXPECT_EQ(text(pool.Run(&a, 10, gate.job())), "ok");
  for (const char* what : {"a1", "a2", "a3"}) EXPECT_EQ(text(pool.Run(&a, 10, record(what))), "ok") << what;
  EXPECT_EQ(text(pool.Run(&a, 1, record("a4"))), ErrTooManyCalls.Text()) << "past the waiting bound";
  EXPECT_EQ(text(pool.Run(&a, 61, record("a5"))), ErrTooMuchCallData.Text()) << "the waiting count in the budget";
  EXPECT_TRUE(gate.waitFor([&] { return gate.running == 1; }));
  EXPECT_EQ(pool.Running(), 1u);
  EXPECT_EQ(pool.Queued(), 3u);
  EXPECT_EQ(pool.Bytes(), 40u);

  EXPECT_EQ(text(pool.Run(&b, 10, record("b"))), "ok");
  EXPECT_TRUE(gate.waitFor([&] { return order.size() == 1; })) << "another owner's job runs at once";
  gate.setOpen(true);
  EXPECT_TRUE(gate.waitFor([&] { return order.size() == 4; }));
  EXPECT_EQ(order, (std::vector<std::string>{"b", "a1", "a2", "a3"}));
  EXPECT_TRUE(eventually([&] { return pool.Running() == 0 && pool.Queued() == 0 && pool.Bytes() == 0; }));
}

// Without a thread to be had a job is refused, never queued behind a busy
// one; a thread that finished its job takes the next without a new one.
TEST(CallPoolTest, NoThreadToBeHad) {
  struct Row {
    const char* label;
    int threads_to_be_had;
    std::vector<bool> want;  // Run's answers for three jobs while the first runs
    bool after;              // Run's answer once the first has ended
  };
  const std::vector<Row> rows{
      {"none", 0, {false, false, false}, false},
      {"one", 1, {true, false, false}, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    Gate gate;
    int started = 0;
    std::vector<std::thread> threads;
    {
      callPool pool(
          callLimits{.Calls = 4, .OwnerCalls = 4, .Bytes = 100, .OwnerBytes = 100},
          [&](std::function<void()> fn) {
            if (started == r.threads_to_be_had) {
              throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            }
            ++started;
            threads.emplace_back(std::move(fn));
          },
          std::chrono::seconds(30));
      int owner = 0;
      std::vector<bool> got;
      for (int i = 0; i < 3; ++i) {
        base::Error err = pool.Run(&owner, 1, gate.job());
        if (err) {
          EXPECT_EQ(err.Text(), ErrTooManyCalls.Text());
        }
        got.push_back(!err);
      }
      EXPECT_EQ(got, r.want);
      gate.setOpen(true);
      EXPECT_TRUE(eventually([&] { return pool.Running() == 0; }));
      EXPECT_EQ(!pool.Run(&owner, 1, gate.job()), r.after);
      EXPECT_TRUE(eventually([&] { return pool.Running() == 0; }));
      EXPECT_EQ(pool.Threads(), static_cast<size_t>(r.threads_to_be_had));
    }  // the pool ends its idle threads
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(gate.ran, r.after ? 2 : 0);
  }
}

}  // namespace
}  // namespace velk
