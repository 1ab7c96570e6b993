// A fake of Carbon's hot-key service, installed on a FakeAppKit by
// constructing a FakeCarbon before FakeAppKit::Load: InstallEventHandler
// keeps the handler (or fails once with a set status), RegisterEventHotKey
// records each hot key (or refuses once), UnregisterEventHotKey forgets it,
// and Press delivers a press of a registered hot key to the installed
// handler as Carbon does, on the calling thread, with an event whose
// direct object is the hot key's identifier.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "velk/internal/darwin/darwintest/fake_appkit.h"

namespace velk::darwin::darwintest {

class FakeCarbon {
 public:
  explicit FakeCarbon(FakeAppKit& f);
  ~FakeCarbon();
  FakeCarbon(const FakeCarbon&) = delete;
  FakeCarbon& operator=(const FakeCarbon&) = delete;

  struct HotKey {
    std::uint32_t Code = 0, Mask = 0, Signature = 0, ID = 0;
    Handle Ref = 0;
    friend bool operator==(const HotKey&, const HotKey&) = default;
  };
  // The hot keys registered and not unregistered, in registration order.
  std::vector<HotKey> Registered() const;
  // Handlers installed, and the event type each was installed for.
  int Installs() const;
  std::vector<eventTypeSpec> InstalledTypes() const;
  // The next InstallEventHandler, or RegisterEventHotKey, answers `status`.
  void FailNextInstall(std::int32_t status);
  void RefuseNextRegistration(std::int32_t status);
  // A press of the registered hot key `ref` through the installed handler;
  // false when no handler is installed or no such hot key is registered.
  bool Press(Handle ref);

  struct state;

 private:
  std::unique_ptr<state> s_;
};

}  // namespace velk::darwin::darwintest
