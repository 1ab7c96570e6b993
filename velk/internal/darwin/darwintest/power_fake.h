// Fakes of what the power service and file replacement reach, installed
// on a FakeAppKit by constructing a FakePower before FakeAppKit::Load:
// process activities (begun, ended, their retain counts), IOKit's
// providing power source (or none), the user's idle seconds, and the file
// manager's replaceItemAtURL:..., which moves the source over the
// destination keeping the destination's permission bits, or refuses.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velk/internal/darwin/darwintest/fake_appkit.h"

namespace velk::darwin::darwintest {

class FakePower {
 public:
  explicit FakePower(FakeAppKit& f);
  ~FakePower();
  FakePower(const FakePower&) = delete;
  FakePower& operator=(const FakePower&) = delete;

  struct Activity {
    Handle Object = 0;
    std::uint64_t Options = 0;
    std::string Reason;
    int Ends = 0;
  };
  std::vector<Activity> Activities() const;

  // "Battery Power", "AC Power", or none for no information.
  void SetPowerSource(std::optional<std::string> type);
  // Power-source information objects handed out and not released.
  int Unreleased() const;
  void SetIdle(double seconds);
  // The arguments of the last idle query: state and event type.
  std::pair<std::int32_t, std::uint32_t> IdleQuery() const;

  // The next replacement fails with this description ("" for no error object).
  void FailNextReplace(const std::string& description);
  int Replacements() const;

  struct state;

 private:
  std::unique_ptr<state> s_;
};

}  // namespace velk::darwin::darwintest
