// Tests' access to the text system's state.
#pragma once

#include <memory>

#include "velk/internal/text/system_state.h"

namespace velk::text {

struct systemTestPeer {
  static systemState& state(System& s) { return *s.s_; }
};

// A text system over a test engine made from options `o`; `eng` points at
// the engine once the system makes it (its first layout does).
template <class Engine>
struct engineSystem {
  template <class Options>
  explicit engineSystem(Options o) {
    sys = newSystem([this, o] {
      auto e = std::make_unique<Engine>(o);
      eng = e.get();
      return e;
    });
  }
  systemState& state() { return systemTestPeer::state(*sys); }

  std::unique_ptr<System> sys;
  Engine* eng = nullptr;
};

}  // namespace velk::text
