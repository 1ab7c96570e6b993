// Fakes of what opening at login reaches, installed on a FakeAppKit by
// constructing a FakeLogin (before or after FakeAppKit::Load): SMAppService
// with a scriptable status, approval and refusals (or no SMAppService at
// all), and the Apple event the application is being launched with.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velk/internal/darwin/darwintest/fake_appkit.h"

namespace velk::darwin::darwintest {

class FakeLogin {
 public:
  explicit FakeLogin(FakeAppKit& f);
  ~FakeLogin();
  FakeLogin(const FakeLogin&) = delete;
  FakeLogin& operator=(const FakeLogin&) = delete;

  // The runtime no longer knows SMAppService (an older system).
  void RemoveService();
  void SetStatus(std::int64_t status);
  std::int64_t Status() const;
  // Registering leaves the service waiting for the user's approval.
  void NeedApproval(bool on);
  // The next register or unregister fails with an error of this description.
  void RefuseNext(const std::string& description);
  // "register" and "unregister", in order.
  std::vector<std::string> Calls() const;

  // The current Apple event: none (the default), or one whose keyAEPropData
  // parameter holds the enumeration `prop` (none: no such parameter).
  void NoLaunchEvent();
  void SetLaunchEvent(std::optional<std::uint32_t> prop);

  struct state;

 private:
  std::unique_ptr<state> s_;
};

}  // namespace velk::darwin::darwintest
