/*
 * A single worker thread runs the posted jobs from `jobs_` in order under `mu_`. `busy_` counts
 * the job that is running, so Drain waits until the queue is empty and nothing is running. The
 * destructor sets `stopping_` and joins.
 */
#include "velk/internal/darwin/darwintest/job_thread.h"

#include <utility>

#include "velk/internal/objc/objctest/fake.h"

namespace velk::darwin::darwintest {

JobThread::JobThread() : worker_([this] { run(); }) {}

JobThread::~JobThread() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  worker_.join();
}

void JobThread::Post(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
  }
  cv_.notify_all();
}

void JobThread::Drain() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return jobs_.empty() && busy_ == 0; });
}

void JobThread::run() {
  // The runtime is bound once, on the worker thread, so the fake runtime must exist at
  // construction.
  objc::Runtime rt = objc::objctest::FakeRuntime::Current().Bind();
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    // The thread returns only when the queue is empty, so jobs posted before destruction still
    // run.
    if (jobs_.empty()) return;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    busy_++;
    // The lock is released while the job runs, so a job can post further jobs.
    lock.unlock();
    void* pool = rt.poolPush();
    job();
    rt.poolPop(pool);
    lock.lock();
    busy_--;
    cv_.notify_all();
  }
}

}  // namespace velk::darwin::darwintest
