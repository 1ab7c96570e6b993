#if defined(__APPLE__)
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "velk/plugins/terminal/internal/pty/pty_os.h"

namespace velk::pty::os {

int openMaster() noexcept {
  // Close-on-exec in the same call: set a moment later, another thread's
  // child could inherit the master in between. (posix_openpt refuses the
  // flag here.)
  return ::open("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC);
}

int slaveName(int master, char* buf, size_t len) noexcept {
  // ptsname returns a static buffer: one caller at a time.
  static std::mutex mu;
  std::lock_guard lock(mu);
  const char* name = ::ptsname(master);
  if (!name) return errno;
  if (::strlen(name) >= len) return ERANGE;
  ::strcpy(buf, name);
  return 0;
}

void closeFrom(int from, int max) noexcept {
  for (int fd = from; fd <= max; ++fd) ::close(fd);
}

}  // namespace velk::pty::os
#endif
