// The thread a fake system framework answers on: posted jobs run in order,
// each inside an autorelease pool of the current fake runtime, as a real
// framework calls its completion blocks from a queue of its own.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace velk::darwin::darwintest {

class JobThread {
 public:
  // Starts the thread; the current fake runtime must exist.
  JobThread();
  // Runs the jobs already posted, then ends the thread.
  ~JobThread();
  JobThread(const JobThread&) = delete;
  JobThread& operator=(const JobThread&) = delete;

  void Post(std::function<void()> job);
  // Waits until every job posted so far, and any they post, has run.
  void Drain();

 private:
  void run();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  int busy_ = 0;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace velk::darwin::darwintest
