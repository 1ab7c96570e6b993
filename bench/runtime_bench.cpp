// The main-thread queue and listener lists, each beside a plain baseline
// (a mutex and a std::deque of std::function; a mutex-guarded vector of
// callbacks called under the lock).
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "velk/listeners.h"
#include "velk/mainthread.h"

namespace {

// A host whose caller is always the main thread; signals are counted only.
class InlineHost : public velk::LoopHost {
 public:
  // Signal only counts its calls and wakes nothing, since BM_QueuePostDrain calls Drain itself on
  // the same thread right after posting.
  void Signal() override { ++signals; }
  void Step() override {}
  void Wake() override {}
  bool IsMainThread() override { return true; }
  long signals = 0;
};

constexpr int kBatch = 1000;

// Each iteration posts kBatch callbacks and then drains them once, so the items processed are
// iterations × 1000.
void BM_QueuePostDrain(benchmark::State& state) {
  InlineHost host;
  velk::MainLoop loop(host);
  long sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) (void)loop.Post([&sum] { ++sum; });
    loop.Drain();
  }
  // Every callback adds to sum by reference, and sum is passed to DoNotOptimize after the loop, so
  // the posted work cannot be dropped as unused.
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_QueuePostDrain);

void BM_BaselineDequePostDrain(benchmark::State& state) {
  std::mutex mu;
  std::deque<std::function<void()>> q;
  long sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      // The lock is taken once per push, as any thread posting to a shared queue would have to do.
      std::lock_guard lock(mu);
      q.push_back([&sum] { ++sum; });
    }
    // Each item is popped under the lock but called after the lock is released, so a callback that
    // posts again does not block on the same non-recursive mutex.
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mu);
        if (q.empty()) break;
        fn = std::move(q.front());
        q.pop_front();
      }
      fn();
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_BaselineDequePostDrain);

// A native loop on its own thread: Step sleeps until signalled, then drains.
class ThreadHost : public velk::LoopHost {
 public:
  // The flag is set under the mutex before the notify, so a Step that has just tested the
  // predicate cannot miss this signal.
  void Signal() override {
    {
      std::lock_guard lock(mu_);
      signalled_ = true;
    }
    cv_.notify_one();
  }
  void Wake() override { Signal(); }
  void Step() override {
    std::unique_lock lock(mu_);
    // The predicate also covers a signal sent before Step began waiting, and stop_ lets Stop
    // release a Step that received no signal.
    cv_.wait(lock, [&] { return signalled_ || stop_; });
    // Clearing the flag here makes a signal that arrives during the following Drain cause one more
    // pass.
    signalled_ = false;
  }
  bool IsMainThread() override { return std::this_thread::get_id() == main_; }
  // The thread id is recorded before started_ is set, so once the benchmark sees started_,
  // IsMainThread already answers for the loop thread.
  void Run(velk::MainLoop& loop) {
    main_ = std::this_thread::get_id();
    started_.store(true);
    for (;;) {
      Step();
      loop.Drain();
      // stop_ is checked only after a Drain, so after Stop the loop runs one more Drain before it
      // returns.
      std::lock_guard lock(mu_);
      if (stop_) return;
    }
  }
  void Stop() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_one();
  }
  std::atomic<bool> started_{false};

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool signalled_ = false;
  bool stop_ = false;
  std::thread::id main_;
};

void BM_RunOnMainRoundTrip(benchmark::State& state) {
  ThreadHost host;
  velk::MainLoop loop(host);
  std::thread main_thread([&] { host.Run(loop); });
  while (!host.started_.load()) std::this_thread::yield();
  long n = 0;
  for (auto _ : state) loop.OnMain([&n] { ++n; });
  host.Stop();
  main_thread.join();
  benchmark::DoNotOptimize(n);
}
// Wall time is reported because the work runs on another thread, so the calling thread's CPU time
// would miss most of each round trip.
BENCHMARK(BM_RunOnMainRoundTrip)->UseRealTime();

void BM_BaselineDequeRoundTrip(benchmark::State& state) {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> q;
  bool stop = false;
  std::thread worker([&] {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return stop || !q.empty(); });
        // After stop is set, the worker returns only once the queue is empty, so callbacks already
        // queued still run.
        if (q.empty()) return;
        fn = std::move(q.front());
        q.pop_front();
      }
      fn();
    }
  });
  long n = 0;
  for (auto _ : state) {
    // A fresh flag, mutex and condition variable each iteration make the caller wait until its own
    // callback has run on the worker.
    std::mutex dmu;
    std::condition_variable dcv;
    bool done = false;
    {
      std::lock_guard lock(mu);
      q.push_back([&] {
        ++n;
        std::lock_guard l(dmu);
        done = true;
        dcv.notify_one();
      });
    }
    cv.notify_one();
    std::unique_lock l(dmu);
    dcv.wait(l, [&] { return done; });
  }
  {
    std::lock_guard lock(mu);
    stop = true;
  }
  cv.notify_one();
  worker.join();
  benchmark::DoNotOptimize(n);
}
BENCHMARK(BM_BaselineDequeRoundTrip)->UseRealTime();

void BM_FireTenListeners(benchmark::State& state) {
  velk::Listeners<int> list;
  long sum = 0;
  for (int i = 0; i < 10; ++i) list.Add([&sum](int v) { sum += v; });
  // Ten listeners each add 1, so sum grows by 10 per iteration.
  for (auto _ : state) list.Fire(1);
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_FireTenListeners);

void BM_BaselineFireTenUnderLock(benchmark::State& state) {
  std::mutex mu;
  std::vector<std::function<void(int)>> list;
  long sum = 0;
  for (int i = 0; i < 10; ++i) list.push_back([&sum](int v) { sum += v; });
  for (auto _ : state) {
    // All ten callbacks run while the lock is held, so a callback that touched the same list would
    // block on mu.
    std::lock_guard lock(mu);
    for (auto& fn : list) fn(1);
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_BaselineFireTenUnderLock);

// The copy-per-firing a list must pay when callbacks run outside the lock.
void BM_BaselineFireTenCopied(benchmark::State& state) {
  std::mutex mu;
  std::vector<std::function<void(int)>> list;
  long sum = 0;
  for (int i = 0; i < 10; ++i) list.push_back([&sum](int v) { sum += v; });
  for (auto _ : state) {
    // The ten std::function objects are copied under the lock and then called without it; that
    // copy is the cost this variant adds over BM_BaselineFireTenUnderLock.
    std::vector<std::function<void(int)>> snap;
    {
      std::lock_guard lock(mu);
      snap = list;
    }
    for (auto& fn : snap) fn(1);
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_BaselineFireTenCopied);

}  // namespace
