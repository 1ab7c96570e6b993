// The window host's clock and timers: the seam through which tests drive
// time (uitest's virtual clock) without the engine's records, so that a test
// helper can offer a clock by including this alone.
#pragma once

#include <functional>
#include <memory>

#include "base/time.h"

namespace velk::ui::detail {

// A one-shot timer that can be re-armed; fn runs on the timer's own thread.
class Timer {
 public:
  virtual ~Timer() = default;
  virtual void Reset(base::Duration after) = 0;
  virtual void Stop() = 0;
};

// The host's clock and timers; tests inject a virtual one.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual base::Time Now() = 0;
  virtual std::unique_ptr<Timer> NewTimer(std::function<void()> fn) = 0;
};
Clock& SystemClock();

}  // namespace velk::ui::detail
