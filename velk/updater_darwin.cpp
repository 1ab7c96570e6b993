// Exchanging and flushing folders on Apple platforms.
#if defined(__APPLE__)

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "base/file.h"
#include "velk/updater.h"

namespace velk {

base::Error exchangePaths(const std::string& a, const std::string& b) {
  if (::renamex_np(a.c_str(), b.c_str(), RENAME_SWAP) == 0) return {};
  int e = errno;
  base::Error err = base::Errorf("rename {} {}: {}", a, b, base::ErrnoText(e));
  if (e == EINVAL || e == ENOTSUP) return base::Wrapf(ErrExchangeUnsupported, "{}", err.Text());
  return err;
}

base::Error flushTree(const std::string& dir) {
  base::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return base::MakePathError("open", dir, errno);
  BASE_RETURN_IF_ERROR(fsyncTree(dir));
  // The file system's journal, not only the disk's cache.
  if (::fcntl(fd.get(), F_FULLFSYNC) != 0) return base::MakePathError("fcntl", dir, errno);
  return {};
}

}  // namespace velk

#endif
