// The threads page calls run on: a call admitted starts at once, or waits
// in its window's queue while the window runs as many as it may; admission
// bounds a flood, by calls and by bytes.
#include "velk/call_pool.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

#include "base/log.h"

namespace velk {

callPool::callPool(callLimits limits, Starter start, std::chrono::milliseconds idle)
    : start_(std::move(start)), idle_time_(idle), limits_(limits) {
  if (!start_) {
    start_ = [](std::function<void()> fn) { std::thread(std::move(fn)).detach(); };
  }
}

callPool::~callPool() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  wake_.notify_all();
  ended_.wait(lock, [&] { return threads_ == 0; });
  // Jobs still waiting never run; they are destroyed with the pool, outside the lock.
  std::map<const void*, use> owners = std::move(owners_);
  lock.unlock();
}

base::Error callPool::Run(const void* owner, size_t bytes, std::function<void()> fn) {
  std::lock_guard lock(mu_);
  use* mine = nullptr;
  if (auto it = owners_.find(owner); it != owners_.end()) mine = &it->second;
  auto past = [bytes](size_t held, size_t budget) { return held > budget || bytes > budget - held; };
  if (past(total_.bytes, limits_.Bytes) || past(mine ? mine->bytes : 0, limits_.OwnerBytes)) {
    return ErrTooMuchCallData;
  }
  if (mine && (mine->calls >= limits_.OwnerCalls || !mine->waiting.empty())) {
    // The owner runs all it may: this one waits for one of them to end,
    // behind the owner's other waiting jobs.
    if (mine->waiting.size() >= limits_.OwnerQueued) return ErrTooManyCalls;
    mine->waiting.push_back(job{owner, bytes, std::move(fn)});
    mine->bytes += bytes;
    total_.bytes += bytes;
    ++queued_;
    return {};
  }
  if (total_.calls >= limits_.Calls) return ErrTooManyCalls;
  if (idle_ <= handed_.size()) {
    // Every idle thread has a job handed to it already: this one gets a
    // thread of its own rather than wait for one.
    try {
      start_([this] { work(); });
    } catch (...) {
      // No thread to be had (the process is out of threads or address
      // space): the call is refused like one past the limits.
      return ErrTooManyCalls;
    }
    ++threads_;
  }
  handed_.push_back(job{owner, bytes, std::move(fn)});
  use& u = owners_[owner];
  ++u.calls;
  u.bytes += bytes;
  ++total_.calls;
  total_.bytes += bytes;
  wake_.notify_one();
  return {};
}

void callPool::releaseLocked(const job& j) {
  if (auto it = owners_.find(j.owner); it != owners_.end()) {
    --it->second.calls;
    it->second.bytes -= j.bytes;
    if (it->second.calls == 0 && it->second.waiting.empty() && it->second.bytes == 0) owners_.erase(it);
  }
  --total_.calls;
  total_.bytes -= j.bytes;
}

base::Error callPool::Hold(const void* owner, size_t bytes) {
  std::lock_guard lock(mu_);
  auto it = owners_.find(owner);
  size_t mine = it != owners_.end() ? it->second.bytes : 0;
  auto past = [bytes](size_t held, size_t budget) { return held > budget || bytes > budget - held; };
  if (past(total_.bytes, limits_.Bytes) || past(mine, limits_.OwnerBytes)) return ErrTooMuchCallData;
  owners_[owner].bytes += bytes;
  total_.bytes += bytes;
  return {};
}

void callPool::Release(const void* owner, size_t bytes) {
  std::lock_guard lock(mu_);
  if (auto it = owners_.find(owner); it != owners_.end()) {
    use& u = it->second;
    u.bytes -= std::min(u.bytes, bytes);
    if (u.calls == 0 && u.waiting.empty() && u.bytes == 0) owners_.erase(it);
  }
  total_.bytes -= std::min(total_.bytes, bytes);
}

size_t callPool::OwnerBytes() {
  std::lock_guard lock(mu_);
  return limits_.OwnerBytes;
}

bool callPool::nextWaitingLocked(const void* owner, job& out) {
  if (stopping_ || queued_ == 0 || total_.calls >= limits_.Calls) return false;
  auto take = [&](use& u) {
    if (u.waiting.empty() || u.calls >= limits_.OwnerCalls) return false;
    out = std::move(u.waiting.front());
    u.waiting.pop_front();
    ++u.calls;
    ++total_.calls;
    --queued_;
    return true;
  };
  auto it = owners_.find(owner);
  if (it != owners_.end() && take(it->second)) return true;
  auto after = owners_.upper_bound(owner);
  for (auto i = after; i != owners_.end(); ++i) {
    if (take(i->second)) return true;
  }
  for (auto i = owners_.begin(); i != after; ++i) {
    if (take(i->second)) return true;
  }
  return false;
}

size_t callPool::Threads() {
  std::lock_guard lock(mu_);
  return threads_;
}

size_t callPool::Running() {
  std::lock_guard lock(mu_);
  return total_.calls;
}

size_t callPool::Queued() {
  std::lock_guard lock(mu_);
  return queued_;
}

size_t callPool::Bytes() {
  std::lock_guard lock(mu_);
  return total_.bytes;
}

void callPool::SetLimits(callLimits limits) {
  std::lock_guard lock(mu_);
  limits_ = limits;
}

void callPool::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (handed_.empty()) {
      ++idle_;
      bool handed = wake_.wait_for(lock, idle_time_, [&] { return !handed_.empty() || stopping_; });
      --idle_;
      if (!handed || handed_.empty()) {
        --threads_;
        ended_.notify_all();
        return;
      }
    }
    job j = std::move(handed_.front());
    handed_.pop_front();
    for (;;) {
      lock.unlock();
      try {
        j.fn();
      } catch (const std::exception& e) {
        base::Logf("velk: page call: {}", e.what());
      } catch (...) {
        base::Logf("velk: page call: unknown exception");
      }
      // What the job holds is freed before its bytes are counted out.
      j.fn = nullptr;
      lock.lock();
      releaseLocked(j);
      // The place it leaves goes to a waiting job, on this thread.
      const void* owner = j.owner;
      if (!nextWaitingLocked(owner, j)) break;
    }
  }
}

callPool& pageCalls() {
  static callPool* pool = new callPool(callLimits{});
  return *pool;
}

}  // namespace velk
