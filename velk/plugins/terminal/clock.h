// The session's timers (package-private): a one-shot signal, and the clock
// that bounds waits on it, which tests replace so that they take no real time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace velk::terminal {

class Signal;

class Clock {
 public:
  virtual ~Clock() = default;
  // Waits until `s` is raised (true) or `d` has passed (false).
  virtual bool Wait(const Signal& s, std::chrono::nanoseconds d) = 0;
  // The time now on this clock.
  virtual std::chrono::steady_clock::time_point Now() { return std::chrono::steady_clock::now(); }
};

// The clock every session's timers read; the real one unless a test set its own.
std::shared_ptr<Clock> sessionClock();
// Replaces the clock (tests); none restores the real one.
void setClock(std::shared_ptr<Clock> c);

// Raised once, never reset.
class Signal {
 public:
  void Raise();
  bool Raised() const;
  void Wait() const;
  // Whether it was raised before `d` passed on the session clock.
  bool WaitFor(std::chrono::nanoseconds d) const { return sessionClock()->Wait(*this, d); }

  // For clocks: the lock and condition waiters sleep on.
  std::mutex& mu() const { return mu_; }
  std::condition_variable& cv() const { return cv_; }
  bool raisedLocked() const { return raised_; }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool raised_ = false;
};

}  // namespace velk::terminal
