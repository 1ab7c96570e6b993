// Exchanging and flushing folders on Apple platforms.
#if defined(__APPLE__)

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "base/file.h"
#include "velk/updater.h"

namespace velk {

// Swaps the two paths with one renamex_np call using RENAME_SWAP, so neither name is ever left
// without a tree; success returns an empty error.
base::Error exchangePaths(const std::string& a, const std::string& b) {
  if (::renamex_np(a.c_str(), b.c_str(), RENAME_SWAP) == 0) return {};
  int e = errno;
  base::Error err = base::Errorf("rename {} {}: {}", a, b, base::ErrnoText(e));
  // EINVAL or ENOTSUP means this volume cannot swap, so the error is wrapped in
  // ErrExchangeUnsupported, letting callers tell it apart from other rename failures.
  if (e == EINVAL || e == ENOTSUP) return base::Wrapf(ErrExchangeUnsupported, "{}", err.Text());
  return err;
}

std::function<int(int fd)> platformFullSync() {
  return [](int fd) { return ::fcntl(fd, F_FULLFSYNC) == 0 ? 0 : errno; };
}

}  // namespace velk

#endif
