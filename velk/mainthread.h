// The main-thread queue: how work from any thread reaches the main thread.
//
// The process's main thread belongs to the native event loop. Other threads
// post closures into one queue; the first closure posted into an empty queue
// signals the backend, which then calls the application handler's Dispatch
// on the main thread, and that drains the queue in posting order.
//
//   velk::RunOnMain([&] { window.SetTitle("x"); });        // waits for it
//   int n = velk::onMainValue<int>([&] { return count(); });
//
// A main-thread caller waiting for an asynchronous native result (await)
// steps the native loop instead of blocking, so it cannot deadlock: native
// completions, other events and the queue itself keep being served.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "base/error.h"

namespace velk {

// "velk: the event loop has stopped": the main thread no longer serves work.
extern const base::Error ErrLoopStopped;

// What the queue needs of the native event loop: the backend's four
// thread operations.
class LoopHost {
 public:
  virtual ~LoopHost() = default;
  // Any thread: asks the main thread to drain the queue soon.
  virtual void Signal() = 0;
  // Main thread: handles at most one native event, waiting at most 0.5 s.
  virtual void Step() = 0;
  // Any thread: makes a waiting Step return promptly.
  virtual void Wake() = 0;
  // Whether the caller runs on the process's main thread.
  virtual bool IsMainThread() = 0;
};

// The queue for the result of one asynchronous native operation. Delivering
// never blocks; a waiter takes results in the order delivered.
template <class T>
class ResultQueue {
 public:
  void Put(T value) {
    {
      std::lock_guard lock(mu_);
      values_.push_back(std::move(value));
    }
    cv_.notify_one();
  }
  std::optional<T> TryTake() {
    std::lock_guard lock(mu_);
    if (values_.empty()) return std::nullopt;
    T v = std::move(values_.front());
    values_.pop_front();
    return v;
  }
  T Take() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !values_.empty(); });
    T v = std::move(values_.front());
    values_.pop_front();
    return v;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> values_;
};

// One main-thread queue. The process has one (mainLoop()); tests make their
// own over a host of their choosing.
class MainLoop {
 public:
  using Clock = std::chrono::steady_clock;
  // How long a main-thread wait may last before it logs a warning.
  static constexpr Clock::duration kSlowWait = std::chrono::seconds(30);

  explicit MainLoop(LoopHost& host, std::function<Clock::time_point()> now = nullptr);
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // Queues `fn`; false (and `fn` dropped) once the queue has stopped. Any thread.
  bool Post(std::function<void()> fn);
  // Runs queued closures in order until the queue is empty, closures posted
  // meanwhile included. Main thread; re-entrant: a nested drain (from a
  // closure that steps the native loop) goes on with the next closures.
  void Drain();
  // Drains until the queue is empty, then refuses all further posts. Main thread.
  void Shutdown();
  bool Stopped() const;
  // The number of queued closures.
  size_t Pending() const;

  // Runs `fn` on the main thread and returns after it ran: inline when called
  // there, else posted and waited for; at once, without running it, when the
  // queue has stopped.
  void OnMain(const std::function<void()>& fn);
  // OnMain for a function with a result; T{} when it did not run.
  template <class T, class F>
  T OnMainValue(F&& fn) {
    T result{};
    OnMain([&] { result = fn(); });
    return result;
  }

  // Waits for the one result of an asynchronous native operation: blocks
  // off the main thread; on it, steps the native loop until the result
  // arrives (logging one warning when that takes longer than 30 s).
  template <class T>
  T Await(ResultQueue<T>& q) {
    if (!host_.IsMainThread()) return q.Take();
    SlowWait slow(*this);
    for (;;) {
      if (std::optional<T> v = q.TryTake()) return std::move(*v);
      host_.Step();
      slow.Check();
    }
  }
  // Hands a result to its waiter and wakes a main-thread waiter. Any thread.
  template <class T>
  void Deliver(ResultQueue<T>& q, T value) {
    q.Put(std::move(value));
    host_.Wake();
  }

  bool IsMainThread() { return host_.IsMainThread(); }
  LoopHost& Host() { return host_; }

 private:
  // Logs once when one wait outlasts kSlowWait.
  class SlowWait {
   public:
    explicit SlowWait(MainLoop& loop);
    void Check();

   private:
    MainLoop& loop_;
    Clock::time_point start_;
    bool warned_ = false;
  };

  LoopHost& host_;
  std::function<Clock::time_point()> now_;
  mutable std::mutex mu_;
  std::deque<std::function<void()>> pending_;
  bool stopped_ = false;
};

// The process-wide queue, over the application's backend.
MainLoop& mainLoop();

// Runs `fn` on the main thread and waits for it (see MainLoop::OnMain).
void RunOnMain(const std::function<void()>& fn);
void onMain(const std::function<void()>& fn);
template <class T, class F>
T onMainValue(F&& fn) {
  return mainLoop().OnMainValue<T>(std::forward<F>(fn));
}
template <class T>
T await(ResultQueue<T>& q) {
  return mainLoop().Await(q);
}
template <class T>
void deliver(ResultQueue<T>& q, T value) {
  mainLoop().Deliver(q, std::move(value));
}
// Whether the caller runs on the main thread (makes the backend if needed).
bool isMainThread();

// The host of the process-wide queue: the application's backend, made on
// first use. Defined with the application object.
LoopHost& backendLoopHost();

}  // namespace velk
