// Loading libghostty-vt for the terminal: found once per process (the path
// VELK_GHOSTTY_VT names, the application's resources folder, the executable's
// folder, or the user cache, downloaded and verified when the application
// has no package identity) and opened and checked by the binding.
#pragma once

#include "base/error.h"

namespace velk::terminal {

// Finds and loads the library on the first call; every later call, from any
// thread, returns the first call's outcome without searching again, so a
// process that failed once never tries again. The first call may take up to
// two minutes when the library is downloaded.
base::Error Load();

}  // namespace velk::terminal
