/*
 * A fake of the parts of AppKit that pace frames: a clock, NSTimer creation and run-loop
 * scheduling, and the live-resize and needsDisplay flags. installFrames registers handlers on the
 * fake runtime that all share one global framesState, and the static FakeFrames methods let the
 * test move the clock, list and fire pending timers, and set the flags. A timer goes from `made`
 * when it is created to `pending` when it is added to the run loop, and it stays retained until
 * FireTimer delivers it, oldest first. installFrames must run before any handler or FakeFrames
 * call, since each one reads the state through `fs`.
 */
#include "velk/internal/darwin/darwintest/frames_fake.h"

#include <chrono>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "velk/internal/darwin/darwintest/fake_appkit.h"
#include "velk/internal/darwin/darwintest/fake_objects.h"

namespace velk::darwin::darwintest {

using objc::objctest::FakeRuntime;
using objc::objctest::Words;
using namespace fakeobjects;

namespace {

// One created timer: the interval, target and selector are copied from the creation message.
struct timer {
  Handle obj = 0;  // retained while pending
  double interval = 0;
  Handle target = 0;
  Sel sel = 0;
};

// Everything the handlers and the test share; `mu` guards the fields that change after install
// (the clock, both timer lists and the two flags).
struct framesState {
  std::mutex mu;
  base::Duration now{std::chrono::seconds(1000)};
  Class nsTimer = 0, nsArray = 0;
  Handle processInfo = 0;
  std::vector<timer> made;      // made, not yet added
  std::deque<timer> pending;    // added to the run loop
  bool liveResize = false, needsDisplay = false;
};

// Set by installFrames and freed by uninstallFrames; the handlers reach the state only through
// this pointer.
framesState* fs = nullptr;

FakeRuntime& rtf() { return FakeRuntime::Current(); }

}  // namespace

void installFrames(FakeAppKit& f) {
  fs = new framesState();
  FakeRuntime& rt = f.Runtime;
  const Class object = rt.AddClass("NSObject");
  const Class info = rt.AddClass("NSProcessInfo", object);
  fs->nsTimer = rt.AddClass("NSTimer", object);
  fs->nsArray = rt.AddClass("NSMutableArray", object);
  fs->processInfo = rt.NewObject(info, "processInfo");
  rt.On(info, "processInfo", [](Handle, const Words&) -> uintptr_t { return fs->processInfo; });
  // Reports the clock in seconds, so 1,000 s plus an Advance of 250 ms answers 1000.25.
  rt.OnTyped<double(Handle)>(info, "systemUptime", [](Handle) {
    std::lock_guard lock(fs->mu);
    return std::chrono::duration<double>(fs->now).count();
  });
  // Creation only records the timer in `made` and does not schedule it; userInfo and repeats are
  // ignored, so every timer fires at most once.
  rt.OnTyped<Handle(Handle, double, Handle, Handle, Handle, bool)>(
      fs->nsTimer, "timerWithTimeInterval:target:selector:userInfo:repeats:",
      [](Handle, double interval, Handle target, Handle sel, Handle, bool) {
        // Autoreleased, so the creator's pool owns this reference; the run loop's retain in
        // addTimer:forMode: is what keeps it alive until it fires.
        Handle t = autoreleased(rtf().NewObject(fs->nsTimer, "NSTimer"));
        std::lock_guard lock(fs->mu);
        fs->made.push_back({t, interval, target, sel});
        return t;
      });
  rt.On(rt.AddClass("NSRunLoop", object), "addTimer:forMode:", [](Handle, const Words& a) -> uintptr_t {
    // This retain is balanced by releaseObj in FireTimer.
    retainObj(a[0]);
    std::lock_guard lock(fs->mu);
    // Moves the matching record to the back of `pending`; a timer not made here is still retained
    // but never scheduled.
    for (auto it = fs->made.begin(); it != fs->made.end(); ++it) {
      if (it->obj != a[0]) continue;
      fs->pending.push_back(*it);
      fs->made.erase(it);
      // The break is required because erase invalidates the iterator.
      break;
    }
    return 0;
  });
  const Class view = rt.AddClass("NSView", object);
  rt.On(view, "inLiveResize", [](Handle, const Words&) -> uintptr_t {
    std::lock_guard lock(fs->mu);
    return fs->liveResize;
  });
  const Class layer = rt.AddClass("CALayer", object);
  rt.On(layer, "needsDisplay", [](Handle, const Words&) -> uintptr_t {
    std::lock_guard lock(fs->mu);
    return fs->needsDisplay;
  });
  // A fresh, empty array on each call.
  rt.On(layer, "sublayers", [](Handle, const Words&) -> uintptr_t {
    return msg(fs->nsArray, "arrayWithCapacity:", 0);
  });
}

void uninstallFrames() {
  delete fs;
  fs = nullptr;
}

void FakeFrames::Advance(base::Duration d) {
  std::lock_guard lock(fs->mu);
  fs->now += d;
}

std::vector<double> FakeFrames::Timers() {
  std::lock_guard lock(fs->mu);
  std::vector<double> out;
  // The deque keeps the order of addTimer:forMode: calls, so index 0 is the next timer FireTimer
  // delivers.
  for (const timer& t : fs->pending) out.push_back(t.interval);
  return out;
}

bool FakeFrames::FireTimer() {
  // The record is taken out under the lock and the lock is released before the target runs, so the
  // callback may call back into these handlers, which lock the same non-recursive mutex.
  timer t;
  {
    std::lock_guard lock(fs->mu);
    if (fs->pending.empty()) return false;
    t = fs->pending.front();
    fs->pending.pop_front();
  }
  FakeRuntime& rt = rtf();
  // The pool closes at the end of the inner block, so objects the target autoreleases are drained
  // before the timer is released.
  auto bound = rt.Bind();
  {
    objc::Pool pool(bound);
    rt.Invoke<void, Handle>(t.target, rt.SelName(t.sel), t.obj);
  }
  // Drops the run loop's retain taken in addTimer:forMode:.
  releaseObj(t.obj);
  return true;
}

void FakeFrames::SetLiveResize(bool on) {
  std::lock_guard lock(fs->mu);
  fs->liveResize = on;
}

void FakeFrames::SetNeedsDisplay(bool on) {
  std::lock_guard lock(fs->mu);
  fs->needsDisplay = on;
}

}  // namespace velk::darwin::darwintest
