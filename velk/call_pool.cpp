// The threads page calls run on: each call admitted starts at once, and
// admission alone bounds a flood, by calls and by bytes.
#include "velk/call_pool.h"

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
}

base::Error callPool::Run(const void* owner, size_t bytes, std::function<void()> fn) {
  std::lock_guard lock(mu_);
  use mine;
  if (auto it = owners_.find(owner); it != owners_.end()) mine = it->second;
  if (total_.calls >= limits_.Calls || mine.calls >= limits_.OwnerCalls) return ErrTooManyCalls;
  auto past = [bytes](size_t held, size_t budget) { return held > budget || bytes > budget - held; };
  if (past(total_.bytes, limits_.Bytes) || past(mine.bytes, limits_.OwnerBytes)) return ErrTooMuchCallData;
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
    if (it->second.calls == 0) owners_.erase(it);
  }
  --total_.calls;
  total_.bytes -= j.bytes;
}

size_t callPool::Threads() {
  std::lock_guard lock(mu_);
  return threads_;
}

size_t callPool::Running() {
  std::lock_guard lock(mu_);
  return total_.calls;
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
  }
}

callPool& pageCalls() {
  static callPool* pool = new callPool(callLimits{});
  return *pool;
}

}  // namespace velk
