// A main-thread queue of the test's own for code that posts to the main
// thread: the test thread is its main thread and drains it until a
// condition holds; Signal wakes the waiting test.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "velk/mainthread.h"

namespace velk {

class TestLoopHost final : public LoopHost {
 public:
  void Signal() override {
    {
      std::lock_guard lock(mu_);
      signaled_ = true;
    }
    cv_.notify_all();
  }
  void Step() override { waitSignal(); }
  void Wake() override { Signal(); }
  bool IsMainThread() override { return std::this_thread::get_id() == main_; }

  void waitSignal() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return signaled_; });
    signaled_ = false;
  }

 private:
  std::thread::id main_ = std::this_thread::get_id();
  std::mutex mu_;
  std::condition_variable cv_;
  bool signaled_ = false;
};

class TestLoop {
 public:
  // Drains the queue until `done` holds.
  void runUntil(const std::function<bool()>& done) {
    loop.Drain();
    while (!done()) {
      host.waitSignal();
      loop.Drain();
    }
  }

  TestLoopHost host;
  MainLoop loop{host};
};

}  // namespace velk
