// The process-wide table from registry id to terminal, by which callbacks
// find their terminal. Private to the package.
#pragma once

#include <cstdint>

namespace velk::vt {

class Terminal;

// The live terminal of an id, or null once it is freed (or never was).
// Takes the registry lock for the lookup only.
Terminal* registryFind(uintptr_t id);

}  // namespace velk::vt
