/*
 * Linux's versions of the three platform steps: the master from posix_openpt with close-on-exec
 * set in the same call, the slave's name through the reentrant ptsname_r, and closing descriptors
 * through close_range, which ignores `max`.
 */
#if defined(__linux__)
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include "velk/plugins/terminal/internal/pty/pty_os.h"

namespace velk::pty::os {

int openMaster() noexcept { return ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC); }

int slaveName(int master, char* buf, size_t len) noexcept { return ::ptsname_r(master, buf, len); }

void closeFrom(int from, int max) noexcept {
  if (::close_range(static_cast<unsigned>(from), ~0U, 0) == 0) return;
  for (int fd = from; fd <= max; ++fd) ::close(fd);  // a kernel without close_range
}

}  // namespace velk::pty::os
#endif
