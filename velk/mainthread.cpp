#include "velk/mainthread.h"

#include <condition_variable>

#include "base/log.h"

namespace velk {

const base::Error ErrLoopStopped = base::Error::New("velk: the event loop has stopped");

MainLoop::MainLoop(LoopHost& host, std::function<Clock::time_point()> now)
    : host_(host), now_(now ? std::move(now) : [] { return Clock::now(); }) {}

bool MainLoop::Post(std::function<void()> fn) {
  bool first = false;
  {
    std::lock_guard lock(mu_);
    if (stopped_) return false;
    pending_.push_back(std::move(fn));
    first = pending_.size() == 1;
  }
  // Only the empty-to-non-empty transition signals; later posts ride on that
  // signal or on the re-signal of a drain that leaves work behind.
  if (first) host_.Signal();
  return true;
}

void MainLoop::Drain() {
  for (;;) {
    std::function<void()> fn;
    bool more = false;
    {
      std::lock_guard lock(mu_);
      if (pending_.empty()) return;
      fn = std::move(pending_.front());
      pending_.pop_front();
      more = !pending_.empty();
    }
    // Signal before running, so the rest of the queue is still served when
    // the closure does not return to the native loop for a while (it steps
    // the loop, runs a modal dialog or drains again).
    if (more) host_.Signal();
    fn();
  }
}

void MainLoop::Shutdown() {
  for (;;) {
    Drain();
    std::lock_guard lock(mu_);
    if (pending_.empty()) {
      stopped_ = true;
      return;
    }
  }
}

bool MainLoop::Stopped() const {
  std::lock_guard lock(mu_);
  return stopped_;
}

size_t MainLoop::Pending() const {
  std::lock_guard lock(mu_);
  return pending_.size();
}

void MainLoop::OnMain(const std::function<void()>& fn) {
  if (host_.IsMainThread()) {
    fn();
    return;
  }
  struct Done {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  } done;
  // Releases the waiter on every exit of the function.
  struct Release {
    Done* d;
    ~Release() {
      std::lock_guard lock(d->mu);
      d->done = true;
      d->cv.notify_one();
    }
  };
  bool posted = Post([&fn, d = &done] {
    Release release{d};
    fn();
  });
  if (!posted) return;
  std::unique_lock lock(done.mu);
  done.cv.wait(lock, [&] { return done.done; });
}

MainLoop::SlowWait::SlowWait(MainLoop& loop) : loop_(loop), start_(loop.now_()) {}

void MainLoop::SlowWait::Check() {
  if (warned_) return;
  Clock::duration waited = loop_.now_() - start_;
  if (waited <= kSlowWait) return;
  warned_ = true;
  base::Logf("velk: the main thread has waited more than {}s for a native result; still waiting",
             std::chrono::duration_cast<std::chrono::seconds>(kSlowWait).count());
}

MainLoop& mainLoop() {
  static MainLoop* loop = new MainLoop(backendLoopHost());
  return *loop;
}

void RunOnMain(const std::function<void()>& fn) { mainLoop().OnMain(fn); }
void onMain(const std::function<void()>& fn) { mainLoop().OnMain(fn); }
bool isMainThread() { return mainLoop().IsMainThread(); }

}  // namespace velk
