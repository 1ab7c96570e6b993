// The power service of macOS: sleep, wake and screen-lock events, keeping
// the machine awake with a process activity, the battery state through
// IOKit's power sources and the user's idle time. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "velk/internal/darwin/backend.h"
#include "velk/internal/platform/app.h"

namespace velk::darwin {

// NSProcessInfo's activity options: idle system sleep and idle display
// sleep disabled.
inline constexpr std::uint64_t kIdleSystemSleepDisabled = 0x100000, kIdleDisplaySleepDisabled = 0x10000000000;

class power final : public platform::Power {
 public:
  explicit power(Backend& be) : be_(be) {}
  base::Duration IdleTime() override;
  // The release function ends the activity once; later calls do nothing.
  std::function<void()> KeepAwake(bool display, const std::string& reason) override;
  bool OnBattery() override;
  void Watch() override;

 private:
  Backend& be_;
};

}  // namespace velk::darwin
