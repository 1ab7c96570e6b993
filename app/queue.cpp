/*
 * Keeps background results in one mutex-guarded deque that any thread appends to and the main
 * thread takes from, oldest first. Put always appends, while Offer refuses once kCapacity jobs
 * wait. PostDrain keeps at most one drain closure pending on the main loop, and that closure
 * clears its flag before calling receive. Threads keeps a shared running count, raised before each
 * thread starts and lowered when it ends, which waitIdle waits on.
 */
#include "app/queue.h"

#include <thread>

#include "app/app.h"
#include "base/log.h"
#include "velk/mainthread.h"

namespace app {

void JobQueue::Put(Job j) {
  std::lock_guard lock(mu_);
  jobs_.push_back(std::move(j));
}

bool JobQueue::Offer(Job j) {
  {
    std::lock_guard lock(mu_);
    if (jobs_.size() < kCapacity) {
      jobs_.push_back(std::move(j));
      return true;
    }
  }
  base::Log(kDropped);
  return false;
}

std::optional<Job> JobQueue::TryTake() {
  std::lock_guard lock(mu_);
  if (jobs_.empty()) return std::nullopt;
  Job j = std::move(jobs_.front());
  jobs_.pop_front();
  return j;
}

size_t JobQueue::Size() const {
  std::lock_guard lock(mu_);
  return jobs_.size();
}

void JobQueue::PostDrain() {
  // exchange returns the old value, so calls made before the posted closure runs find true and
  // post nothing.
  if (drain_posted_.exchange(true)) return;
  velk::MainLoop* loop = nullptr;
  {
    std::lock_guard lock(mu_);
    loop = loop_;
  }
  velk::MainLoop& main = loop ? *loop : velk::mainLoop();
  std::weak_ptr<JobQueue> self;
  // The queue is owned by a shared pointer of its App; a weak reference keeps
  // a closure that outlives the App harmless.
  {
    std::lock_guard lock(mu_);
    self = weak_;
  }
  main.Post([self] {
    std::shared_ptr<JobQueue> q = self.lock();
    if (!q) return;
    q->drain_posted_.store(false);
    if (q->app_) q->app_->receive();
  });
}

Threads::Threads() : s_(std::make_shared<State>()) {}

void Threads::Go(std::function<void()> fn) const {
  {
    std::lock_guard lock(s_->mu);
    // Counted before the thread exists, so a waitIdle right after Go cannot see zero while fn has
    // yet to run.
    ++s_->running;
  }
  std::thread([s = s_, fn = std::move(fn)]() mutable {
    fn();
    fn = nullptr;  // what it holds goes before the thread counts as ended
    std::lock_guard lock(s->mu);
    --s->running;
    s->cv.notify_all();
  }).detach();
}

void Threads::waitIdle() const {
  std::unique_lock lock(s_->mu);
  s_->cv.wait(lock, [&] { return s_->running == 0; });
}

int Threads::Running() const {
  std::lock_guard lock(s_->mu);
  return s_->running;
}

}  // namespace app
