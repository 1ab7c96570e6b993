// Exchanging and flushing folders on Apple platforms.
#if defined(__APPLE__)

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/file.h"
#include "velk/updater.h"

namespace velk {

namespace {

base::Error flushFd(int dfd, const std::string& path) {
  int dup_fd = ::dup(dfd);
  DIR* d = dup_fd >= 0 ? ::fdopendir(dup_fd) : nullptr;
  if (!d) return base::MakePathError("open", path, errno);
  base::Error first;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    struct stat st {};
    if (::fstatat(dfd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode)) continue;
    base::UniqueFd fd(::openat(dfd, n.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (base::Error err = flushFd(fd.get(), path + "/" + n); err && !first) first = err;
    } else if (::fsync(fd.get()) != 0 && !first) {
      first = base::MakePathError("fsync", path + "/" + n, errno);
    }
  }
  ::closedir(d);
  if (::fsync(dfd) != 0 && !first) first = base::MakePathError("fsync", path, errno);
  return first;
}

}  // namespace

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
  BASE_RETURN_IF_ERROR(flushFd(fd.get(), dir));
  // The file system's journal, not only the disk's cache.
  if (::fcntl(fd.get(), F_FULLFSYNC) != 0) return base::MakePathError("fcntl", dir, errno);
  return {};
}

}  // namespace velk

#endif
