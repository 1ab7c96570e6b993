/*
 * Holds the process-wide Clock behind a mutex, starting with realClock, which waits on a Signal's
 * own lock and condition with a real timeout. Tests swap the clock through setClock, so
 * Signal::WaitFor follows their time instead.
 */
#include "velk/plugins/terminal/clock.h"


namespace velk::terminal {
namespace {

class realClock final : public Clock {
 public:
  bool Wait(const Signal& s, std::chrono::nanoseconds d) override {
    std::unique_lock lock(s.mu());
    // The predicate reads raised_ under the signal's lock, so a Raise before the wait returns true
    // at once and spurious wakeups are ignored.
    return s.cv().wait_for(lock, d, [&] { return s.raisedLocked(); });
  }
};

std::mutex clock_mu;
std::shared_ptr<Clock>& current() {
  // Never destroyed, so no destructor runs at exit.
  static std::shared_ptr<Clock>* c = new std::shared_ptr<Clock>(std::make_shared<realClock>());
  return *c;
}

}  // namespace

std::shared_ptr<Clock> sessionClock() {
  std::lock_guard lock(clock_mu);
  return current();
}

void setClock(std::shared_ptr<Clock> c) {
  std::lock_guard lock(clock_mu);
  // A null clock installs a fresh realClock.
  current() = c ? std::move(c) : std::make_shared<realClock>();
}

void Signal::Raise() {
  {
    // Setting the flag under the lock before notifying means a waiter checking the predicate
    // cannot miss the raise.
    std::lock_guard lock(mu_);
    raised_ = true;
  }
  cv_.notify_all();
}

bool Signal::Raised() const {
  std::lock_guard lock(mu_);
  return raised_;
}

void Signal::Wait() const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return raised_; });
}

}  // namespace velk::terminal
