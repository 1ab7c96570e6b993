// Tests' access to the text system's state.
#pragma once

#include "velk/internal/text/system_state.h"

namespace velk::text {

struct systemTestPeer {
  static systemState& state(System& s) { return *s.s_; }
};

}  // namespace velk::text
