// Exchanging and flushing folders on Linux.
#if defined(__linux__)

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "base/file.h"
#include "velk/updater.h"

namespace velk {

base::Error exchangePaths(const std::string& a, const std::string& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return {};
  int e = errno;
  base::Error err = base::Errorf("rename {} {}: {}", a, b, base::ErrnoText(e));
  if (e == EINVAL || e == ENOSYS || e == ENOTSUP) return base::Wrapf(ErrExchangeUnsupported, "{}", err.Text());
  return err;
}

// fsync reaches the disk itself: there is no fuller flush to ask for.
std::function<int(int fd)> platformFullSync() { return nullptr; }

}  // namespace velk

#endif
