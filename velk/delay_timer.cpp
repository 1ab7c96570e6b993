// The default one-shot delay: a thread per timer that sleeps until the
// deadline and calls the function there.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "velk/window.h"

namespace velk {

namespace {

// The thread starts at the first Reset; a timer may be dropped from anywhere
// but its own callback. A delay too long for the clock waits for ever.
class ThreadTimer final : public DelayTimer {
 public:
  explicit ThreadTimer(std::function<void()> fire) : fire_(std::move(fire)) {}
  ~ThreadTimer() override {
    {
      std::lock_guard lock(mu_);
      quit_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  void Reset(base::Duration delay) override {
    std::lock_guard lock(mu_);
    Clock::time_point now = Clock::now();
    auto room = Clock::time_point::max() - now;
    deadline_ = delay >= room ? Clock::time_point::max()
                              : now + std::chrono::duration_cast<Clock::duration>(std::max(delay, base::Duration{}));
    if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
    cv_.notify_all();
  }
  void Stop() override {
    std::lock_guard lock(mu_);
    deadline_.reset();
    cv_.notify_all();
  }

 private:
  using Clock = std::chrono::steady_clock;
  void loop() {
    std::unique_lock lock(mu_);
    while (!quit_) {
      if (!deadline_) {
        cv_.wait(lock, [&] { return quit_ || deadline_.has_value(); });
        continue;
      }
      Clock::time_point until = *deadline_;
      if (until == Clock::time_point::max()) {
        cv_.wait(lock, [&] { return quit_ || !deadline_ || *deadline_ != until; });
        continue;
      }
      cv_.wait_until(lock, until);
      if (quit_ || !deadline_ || Clock::now() < *deadline_) continue;
      deadline_.reset();
      lock.unlock();
      fire_();
      lock.lock();
    }
  }

  std::function<void()> fire_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Clock::time_point> deadline_;
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<DelayTimer> NewThreadDelayTimer(std::function<void()> fire) {
  return std::make_unique<ThreadTimer>(std::move(fire));
}

}  // namespace velk
