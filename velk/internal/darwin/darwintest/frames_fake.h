// The parts of the fake system that pace a surface's frames, installed with
// every FakeAppKit: the monotonic clock (NSProcessInfo systemUptime, at
// 1,000 s until the test moves it), one-shot NSTimers added to the main run
// loop, which the test fires, and a view's live resize and pending display
// (needsDisplay) as the test sets them. A layer has no sublayers.
#pragma once

#include <cstdint>
#include <vector>

#include "base/time.h"
#include "velk/internal/darwin/darwin.h"

namespace velk::darwin::darwintest {

class FakeAppKit;

// Installed by FakeAppKit's constructor, removed by its destructor.
void installFrames(FakeAppKit& f);
void uninstallFrames();

class FakeFrames {
 public:
  // Moves the clock.
  static void Advance(base::Duration d);
  // The intervals of the timers scheduled and not yet fired, in order.
  static std::vector<double> Timers();
  // Fires the oldest pending timer (inside a pool, as the run loop does):
  // its target gets its selector with the timer; false when none is pending.
  static bool FireTimer();
  // What views answer to inLiveResize and their layers to needsDisplay.
  static void SetLiveResize(bool on);
  static void SetNeedsDisplay(bool on);
};

}  // namespace velk::darwin::darwintest
