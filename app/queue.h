// How background threads reach the main thread: the job queue of an App and
// the count of its running background threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace velk {
class MainLoop;
}

namespace app {

struct App;

// A result of background work, run on the main thread with the App.
using Job = std::function<void(App&)>;

// "Team 视图丢下了一件后台工作的结果": a progress report dropped from a full queue.
inline constexpr std::string_view kDropped = "Team 视图丢下了一件后台工作的结果";

// The results of an App's background work other than the live link's. A
// completion is always kept, in order, however many wait: dropping one would
// leave its operation's flag set for ever. A progress report is dropped once
// 16 wait. Thread-safe; the App pointer is the main thread's alone.
class JobQueue {
 public:
  static constexpr size_t kCapacity = 16;

  // Any thread. Keeps the job.
  void Put(Job j);
  // Any thread. Keeps the job unless kCapacity wait; false (logged) when dropped.
  bool Offer(Job j);
  // Main thread: the oldest job, without waiting.
  std::optional<Job> TryTake();
  size_t Size() const;

  // Asks the main-thread queue, once until it runs, to drain the App's
  // queues: results arrive even while the window draws no frames. Any thread.
  void PostDrain();

 private:
  friend struct App;
  mutable std::mutex mu_;
  std::deque<Job> jobs_;
  // Main thread only: the App the drain runs for; null once it closed.
  App* app_ = nullptr;
  velk::MainLoop* loop_ = nullptr;  // null: velk::mainLoop()
  std::weak_ptr<JobQueue> weak_;    // this queue, for the posted drain
  std::atomic<bool> drain_posted_{false};
};

// Background threads of one App, counted so that tests can wait for them.
// Copies share one count.
class Threads {
 public:
  Threads();
  // Runs `fn` on a new detached thread.
  void Go(std::function<void()> fn) const;
  // Blocks until no thread started by Go runs.
  void waitIdle() const;
  int Running() const;

 private:
  struct State {
    mutable std::mutex mu;
    std::condition_variable cv;
    int running = 0;
  };
  std::shared_ptr<State> s_;
};

}  // namespace app
