#include "velk/internal/raster/pool.h"

#include <algorithm>
#include <thread>

namespace velk::raster {

namespace {

std::atomic<int> processors_override{0};

// A bounded blocking queue of shares. It lives for the whole process (it is
// never destroyed: pool threads wait on it until the process ends).
class queue {
 public:
  void put(share* s) {
    std::unique_lock lock(mu_);
    not_full_.wait(lock, [&] { return count_ < kCapacity; });
    items_[(head_ + count_) % kCapacity] = s;
    count_++;
    not_empty_.notify_one();
  }
  share* take() {
    std::unique_lock lock(mu_);
    not_empty_.wait(lock, [&] { return count_ > 0; });
    share* s = items_[head_];
    head_ = (head_ + 1) % kCapacity;
    count_--;
    not_full_.notify_one();
    return s;
  }

 private:
  static constexpr std::size_t kCapacity = 8;
  std::mutex mu_;
  std::condition_variable not_full_, not_empty_;
  std::array<share*, kCapacity> items_{};
  std::size_t head_ = 0, count_ = 0;
};

queue& poolQueue() {
  static queue* q = new queue;  // never destroyed, as the threads never end
  return *q;
}

std::atomic<int32_t> threads{0};
std::mutex& hiring() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}

}  // namespace

int processors() {
  int n = processors_override.load(std::memory_order_relaxed);
  if (n > 0) return n;
  static const int hw = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  return hw;
}

void setProcessors(int n) { processors_override.store(std::max(n, 0), std::memory_order_relaxed); }

// The body of a pool thread.
void help() {
  for (;;) {
    share* s = poolQueue().take();
    s->t->work(s->member);
    s->t->done();
  }
}

void hire(int n) {
  if (threads.load(std::memory_order_acquire) >= n) return;
  std::lock_guard lock(hiring());
  while (threads.load(std::memory_order_relaxed) < n) {
    threads.fetch_add(1, std::memory_order_release);
    // Detached: pool threads serve the whole process and are never joined.
    std::thread(help).detach();
  }
}

int poolThreads() { return threads.load(std::memory_order_acquire); }

void team::work(int member) {
  for (;;) {
    int p = next_.fetch_add(1, std::memory_order_relaxed);
    if (p >= parts_) return;
    work_fn(member, p);
  }
}

void team::done() {
  std::lock_guard lock(mu_);
  if (--pending_ == 0) cv_.notify_all();
}

void team::run(int members, int parts) {
  parts_ = parts;
  next_.store(0, std::memory_order_relaxed);
  int n = std::clamp(std::min(members, parts), 1, kMaxWorkers);
  hire(n - 1);
  {
    std::lock_guard lock(mu_);
    pending_ = n - 1;
  }
  for (int i = 1; i < n; i++) {
    shares_[static_cast<size_t>(i)] = share{this, i};
    poolQueue().put(&shares_[static_cast<size_t>(i)]);
  }
  work(0);
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return pending_ == 0; });
}

}  // namespace velk::raster
