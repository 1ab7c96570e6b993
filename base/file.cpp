#include "base/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

namespace base {

namespace {

using Fd = UniqueFd;

int OpenRetry(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

Error WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return MakePathError("write", path, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::string ErrnoText(int errnum) {
  std::string s = std::generic_category().message(errnum);
  // "No such file" reads "no such file"; an acronym at the start stays.
  if (s.size() > 1 && s[0] >= 'A' && s[0] <= 'Z' && !(s[1] >= 'A' && s[1] <= 'Z')) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

namespace {
int64_t nanos(const struct timespec& t) noexcept { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }
}  // namespace

int64_t ModTimeNanos(const struct ::stat& st) noexcept {
#if defined(__APPLE__)
  return nanos(st.st_mtimespec);
#else
  return nanos(st.st_mtim);
#endif
}

int64_t ChangeTimeNanos(const struct ::stat& st) noexcept {
#if defined(__APPLE__)
  return nanos(st.st_ctimespec);
#else
  return nanos(st.st_ctim);
#endif
}

void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Error MakePathError(std::string op, std::string path, int errnum) {
  std::string text = op + " " + path + ": " + ErrnoText(errnum);
  Error e = Error::WithPayload(std::move(text), PathError{std::move(op), std::move(path), errnum});
  if (errnum == ENOENT) return e.Also(ErrNotExist);
  if (errnum == EEXIST || errnum == ENOTEMPTY) return e.Also(ErrExist);
  return e;
}

Result<UniqueFd> OpenNoFollow(const std::string& path, int flags, unsigned mode) {
  Fd fd(OpenRetry(path.c_str(), flags | O_NOFOLLOW, static_cast<mode_t>(mode)));
  if (fd.get() >= 0) return fd;
  const int err = errno;
  // Systems differ in the errno for a link met with O_NOFOLLOW (ELOOP,
  // EMLINK, EFTYPE); a link there is what counts.
  struct stat st {};
  if (err != ENOENT && err != EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return std::unexpected(
        Error::WithPayload(fmt::format("open {}: {}", path, ErrSymlink.Text()), PathError{"open", path, err})
            .Also(ErrSymlink));
  }
  return std::unexpected(MakePathError("open", path, err));
}

Result<std::string> ReadFile(const std::string& path) {
  Fd fd(OpenRetry(path.c_str(), O_RDONLY));
  if (fd.get() < 0) return std::unexpected(MakePathError("open", path, errno));
  std::string out;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(MakePathError("read", path, errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

Error WriteFile(const std::string& path, std::string_view data, unsigned mode) {
  Fd fd(OpenRetry(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, static_cast<mode_t>(mode)));
  if (fd.get() < 0) return MakePathError("open", path, errno);
  BASE_RETURN_IF_ERROR(WriteAll(fd.get(), data, path));
  if (::close(fd.release()) != 0) return MakePathError("close", path, errno);
  return {};
}

namespace {

// Writes `data` to the new file `tmp` open as `fd` and renames it over `path`.
Error replaceThrough(Fd fd, const std::string& tmp, const std::string& path, std::string_view data) {
  Error e = WriteAll(fd.get(), data, tmp);
  if (!e && ::close(fd.release()) != 0) e = MakePathError("close", tmp, errno);
  if (e) {
    ::unlink(tmp.c_str());
    return e;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Error::WithPayload("rename " + tmp + " " + path + ": " + ErrnoText(err), PathError{"rename", path, err});
  }
  return {};
}

}  // namespace

Error ReplaceFileUnique(const std::string& path, std::string_view data, unsigned mode) {
  static std::atomic<uint64_t> counter{0};
  const auto pid = static_cast<long>(::getpid());
  // A name taken (left by a dead process of the same pid) is passed over.
  for (int attempt = 0;; ++attempt) {
    const std::string tmp = fmt::format("{}.{}-{}.tmp", path, pid, counter.fetch_add(1, std::memory_order_relaxed));
    Result<Fd> fd = OpenNoFollow(tmp, O_WRONLY | O_CREAT | O_EXCL, mode);
    if (fd) return replaceThrough(std::move(*fd), tmp, path, data);
    if (!Is(fd.error(), ErrExist) || attempt == 100) return fd.error();
  }
}

Error ReplaceFile(const std::string& path, std::string_view data, unsigned mode) {
  const std::string tmp = path + ".tmp";
  // A temporary left by a writer that died, or a link planted in its place:
  // removed (a link itself, never what it names), then made anew.
  ::unlink(tmp.c_str());
  Result<Fd> fd = OpenNoFollow(tmp, O_WRONLY | O_CREAT | O_EXCL, mode);
  if (!fd) return fd.error();
  return replaceThrough(std::move(*fd), tmp, path, data);
}

namespace {

Error renameError(const std::string& op, const std::string& from, const std::string& to, int err) {
  Error e = Error::WithPayload(op + " " + from + " " + to + ": " + ErrnoText(err), PathError{op, to, err});
  if (err == ENOENT) return e.Also(ErrNotExist);
  if (err == EEXIST || err == ENOTEMPTY) return e.Also(ErrExist);
  return e;
}

// Flushes the folder holding `path`, so that a rename into it survives a crash.
int syncParent(const std::string& path) {
  std::string dir = path;
  size_t slash = dir.rfind('/');
  if (slash == std::string::npos) {
    dir = ".";
  } else {
    dir.resize(slash == 0 ? 1 : slash);
  }
  Fd fd(OpenRetry(dir.c_str(), O_RDONLY | O_DIRECTORY, 0));
  if (fd.get() < 0) return errno;
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return errno;
  return 0;
}

}  // namespace

Error ReplaceWithFile(const std::string& destination, const std::string& source) {
  struct stat dst {};
  if (::lstat(destination.c_str(), &dst) != 0) {
    if (errno != ENOENT) return renameError("replace", source, destination, errno);
    if (::rename(source.c_str(), destination.c_str()) != 0) return renameError("rename", source, destination, errno);
    return {};
  }
  Result<Fd> fd = OpenNoFollow(source, O_RDONLY);
  if (!fd) {
    const PathError* pe = As<PathError>(fd.error());
    return renameError("replace", source, destination, pe ? pe->errnum : ELOOP);
  }
  // A link in the destination's place is replaced, not followed: its own
  // mode says nothing about the file, so the source keeps its mode then.
  if (!S_ISLNK(dst.st_mode)) {
    // Only what differs is changed: a new file usually has the owner and
    // often the mode already, and each change is an inode update of its own.
    struct stat src {};
    if (::fstat(fd->get(), &src) != 0) return renameError("replace", source, destination, errno);
    // The owner first: a change of owner clears the set-user-ID and
    // set-group-ID bits, which the mode then puts back. Giving the file away
    // is allowed only to the privileged; others keep their own ownership, as
    // the system's replacement does.
    bool mode_differs = (src.st_mode & 07777) != (dst.st_mode & 07777);
    if (src.st_uid != dst.st_uid || src.st_gid != dst.st_gid) {
      if (::fchown(fd->get(), dst.st_uid, dst.st_gid) == 0) mode_differs = true;
      else if (errno != EPERM) return renameError("replace", source, destination, errno);
    }
    if (mode_differs && ::fchmod(fd->get(), dst.st_mode & 07777) != 0) {
      return renameError("replace", source, destination, errno);
    }
  }
  if (::fsync(fd->get()) != 0) return renameError("replace", source, destination, errno);
  if (detail::replace_before_rename) detail::replace_before_rename();
  if (::rename(source.c_str(), destination.c_str()) != 0) return renameError("replace", source, destination, errno);
  if (int err = syncParent(destination)) return renameError("replace", source, destination, err);
  return {};
}

Error MkdirAll(const std::string& path, unsigned mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return MakePathError("mkdir", path, ENOTDIR);
  }
  // Create the parent first, skipping trailing and repeated slashes.
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  size_t slash = path.rfind('/', end - 1);
  if (slash != std::string::npos && slash > 0) {
    size_t parent_end = slash;
    while (parent_end > 1 && path[parent_end - 1] == '/') --parent_end;
    BASE_RETURN_IF_ERROR(MkdirAll(path.substr(0, parent_end), mode));
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    int err = errno;
    // Someone else may have made it meanwhile.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return MakePathError("mkdir", path, err);
  }
  return {};
}

Error Remove(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return {};
  int err = errno;
  if (::rmdir(path.c_str()) == 0) return {};
  int err2 = errno;
  // Report the error that fits the kind of file (as Go's os.Remove does).
  if (err2 != ENOTDIR) err = err2 == ENOENT ? err : err2;
  return MakePathError("remove", path, err);
}

FileLock& FileLock::operator=(FileLock&& o) noexcept {
  if (this != &o) {
    Unlock();
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() { Unlock(); }

void FileLock::Unlock() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

namespace {

Result<int> TakeLock(const std::string& path, bool wait) {
  Result<Fd> opened = OpenNoFollow(path, O_RDWR | O_CREAT, 0644);
  if (!opened) return std::unexpected(opened.error());
  Fd fd = std::move(*opened);
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) break;
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::unexpected(ErrLockBusy);
    return std::unexpected(MakePathError("flock", path, errno));
  }
  return fd.release();
}

}  // namespace

Result<FileLock> FileLock::Lock(const std::string& path) {
  auto r = TakeLock(path, true);
  if (!r) return std::unexpected(r.error());
  return FileLock(*r);
}

Result<FileLock> FileLock::TryLock(const std::string& path) {
  auto r = TakeLock(path, false);
  if (!r) return std::unexpected(r.error());
  return FileLock(*r);
}

}  // namespace base
