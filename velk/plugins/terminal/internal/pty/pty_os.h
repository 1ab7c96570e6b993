// The few steps whose system calls differ between Linux and macOS.
#pragma once

#include <cstddef>

namespace velk::pty::os {

// Opens a pseudo-terminal master, close-on-exec; -1 with errno set on failure.
int openMaster() noexcept;
// The slave's path into `buf`; 0, or an errno value.
int slaveName(int master, char* buf, size_t len) noexcept;
// Closes every descriptor from `from` up; async-signal-safe. `max` is the
// highest descriptor number there may be, found before fork.
void closeFrom(int from, int max) noexcept;

}  // namespace velk::pty::os
