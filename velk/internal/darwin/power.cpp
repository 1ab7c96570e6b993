/*
 * Implements the power service on top of the binding. IdleTime turns the CoreGraphics count of
 * seconds since the last input into a nanosecond Duration. KeepAwake begins an NSProcessInfo
 * activity and returns a closure that ends it exactly once. OnBattery reads IOKit's providing
 * power source. Watch subscribes the backend's delegate to four sleep, wake and lock
 * notifications. Each method does its Objective-C work inside withPool, so any object that must
 * outlive the call is retained explicitly.
 */
#include "velk/internal/darwin/power.h"

#include <atomic>
#include <cmath>
#include <memory>

#include "velk/internal/darwin/bridge.h"

namespace velk::darwin {

base::Duration power::IdleTime() {
  Binding& b = be_.binding();
  // The combined session state and every kind of input event.
  const double seconds = b.CGEventSourceSecondsSinceLastEventType(0, 0xFFFFFFFF);
  // A NaN, infinite or negative answer becomes the zero duration rather than a nonsense value.
  if (!std::isfinite(seconds) || seconds < 0) return {};
  // The cast truncates toward zero: 2.5000000019 s is 2500000001.9 ns, which becomes 2500000001
  // ns.
  return base::Duration(static_cast<std::int64_t>(seconds * 1e9));
}

std::function<void()> power::KeepAwake(bool display, const std::string& reason) {
  Binding& b = be_.binding();
  // With display set the two bits combine: 0x100000 | 0x10000000000 = 0x10000100000. Without it,
  // only system sleep is held off.
  const std::uint64_t options =
      display ? kIdleSystemSleepDisabled | kIdleDisplaySleepDisabled : kIdleSystemSleepDisabled;
  Handle activity = 0;
  withPool(b, [&] {
    Handle info = b.send(b.cls("NSProcessInfo"), "processInfo");
    // Retained so the activity survives the pool's drain; the returned closure needs it
    // afterwards.
    activity = retain(b, b.send(info, "beginActivityWithOptions:reason:", options, nsString(b, reason)));
  });
  // The activity ends and is released once, however often the function is
  // called: a second release would free it under the system's feet.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  // The closure captures the Binding by reference, so the Binding must outlive every copy of it.
  return [&b, activity, ended] {
    // Only the first caller sees false and goes on; every later call returns at once.
    if (ended->exchange(true)) return;
    b.send(b.send(b.cls("NSProcessInfo"), "processInfo"), "endActivity:", activity);
    release(b, activity);
  };
}

bool power::OnBattery() {
  Binding& b = be_.binding();
  // If either IOKit function is absent from the binding, the answer is simply false.
  if (b.IOPSCopyPowerSourcesInfo == nullptr || b.IOPSGetProvidingPowerSourceType == nullptr) return false;
  bool battery = false;
  withPool(b, [&] {
    Handle info = b.IOPSCopyPowerSourcesInfo();
    // No power-source info also means false.
    if (info == 0) return;
    // Only the exact text "Battery Power" counts; "AC Power" or anything else is false.
    battery = goString(b, b.IOPSGetProvidingPowerSourceType(info)) == "Battery Power";
    // The copied info is released once it has been read.
    b.CFRelease(info);
  });
  return battery;
}

void power::Watch() {
  Binding& b = be_.binding();
  withPool(b, [&] {
    Handle workspace = b.send(b.send(b.cls("NSWorkspace"), "sharedWorkspace"), "notificationCenter");
    Handle distributed = b.send(b.cls("NSDistributedNotificationCenter"), "defaultCenter");
    const Sel sel = b.sel("velkPowerNotification:");
    // Sleep and wake come from the workspace center, lock and unlock from the distributed one. All
    // four go to the delegate's velkPowerNotification:, and a nil object accepts any sender.
    for (auto [center, name] : {std::pair{workspace, "NSWorkspaceWillSleepNotification"},
                                std::pair{workspace, "NSWorkspaceDidWakeNotification"},
                                std::pair{distributed, "com.apple.screenIsLocked"},
                                std::pair{distributed, "com.apple.screenIsUnlocked"}})
      b.send(center, "addObserver:selector:name:object:", be_.delegate(), sel, nsString(b, name), uintptr_t{0});
  });
}

}  // namespace velk::darwin
