// Files shared with other processes: whole-file replacement and advisory locks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

struct stat;

namespace base {

// Go's fs.ErrNotExist and fs.ErrExist: file errors for a missing or an
// existing file also count as these (base::Is).
inline const Error ErrNotExist = Error::New("file does not exist");
// The end of a byte stream: a read that found no more bytes (Go's io.EOF).
inline const Error ErrEOF = Error::New("EOF");
inline const Error ErrExist = Error::New("file already exists");

// The system's text for an errno value, lower-case first as Go prints it
// ("no such file or directory").
std::string ErrnoText(int errnum);

// A file's modification and status-change times in nanoseconds since the
// Unix epoch, from what stat reported (the field names differ by system).
int64_t ModTimeNanos(const struct ::stat& st) noexcept;
int64_t ChangeTimeNanos(const struct ::stat& st) noexcept;

// Owns a file descriptor and closes it when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  ~UniqueFd() { reset(); }
  int get() const noexcept { return fd_; }
  int release() noexcept { return std::exchange(fd_, -1); }
  void reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};

// A failed system call on a path, with Go's text: "<op> <path>: <reason>".
struct PathError {
  std::string op;
  std::string path;
  int errnum = 0;
};
Error MakePathError(std::string op, std::string path, int errnum);
// Writes all of data to fd, retrying interrupted and short writes; a failure
// names path ("write <path>: ...").
Error WriteAll(int fd, std::string_view data, const std::string& path);

// Opens `path` with open(2)'s `flags` (and `mode` for a new file) without
// following a symbolic link at its last element: a link there is refused
// with ErrSymlink ("open <path>: is a symbolic link, which is not followed").
// For files a project folder holds and a cloned repository could have
// replaced with a link to a file elsewhere.
Result<UniqueFd> OpenNoFollow(const std::string& path, int flags, unsigned mode = 0);
inline const Error ErrSymlink = Error::New("is a symbolic link, which is not followed");

Result<std::string> ReadFile(const std::string& path);
// Writes `data` in place (create or truncate) with `mode` for a new file.
Error WriteFile(const std::string& path, std::string_view data, unsigned mode = 0644);
// Writes `data` to "<path>.tmp" and renames it over `path`, so that readers see
// the old file or the new one, never a part. A failure leaves `path` untouched.
// A stale temporary is removed first and the new one is made afresh, so that
// a link in its place is never written through; a link at `path` itself is
// replaced, not followed.
Error ReplaceFile(const std::string& path, std::string_view data, unsigned mode = 0644);
// As ReplaceFile, through a temporary whose name no other writer uses
// ("<path>.<pid>-<n>.tmp"): for a file that several processes may replace at
// once without a lock, where a shared temporary would let one writer rename
// the other's away.
Error ReplaceFileUnique(const std::string& path, std::string_view data, unsigned mode = 0644);
// Puts the already written file `source` in place of `destination` in one
// step, keeping what the destination was: its permission bits (and owner and
// group where allowed) pass to the source, which is flushed to disk, renamed
// over the destination, and the folder is flushed. A missing destination is a
// plain rename, its error unchanged ("rename <source> <destination>: ...").
// A failure leaves the destination as it was and reads
// "replace <source> <destination>: <cause>".
Error ReplaceWithFile(const std::string& destination, const std::string& source);
namespace detail {
// Test hook: called by ReplaceWithFile after the flush, before the rename.
inline void (*replace_before_rename)() = nullptr;
}  // namespace detail
// Creates `path` and every missing parent with `mode` (Go's os.MkdirAll).
Error MkdirAll(const std::string& path, unsigned mode = 0755);
Error Remove(const std::string& path);

// An advisory lock (flock) on a lock file, released when dropped.
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  FileLock& operator=(FileLock&& o) noexcept;
  ~FileLock();
  bool held() const noexcept { return fd_ >= 0; }
  void Unlock();

  // Opens (creating, 0644) `path` and takes an exclusive lock, waiting for it.
  // A symbolic link at `path` is refused (ErrSymlink).
  static Result<FileLock> Lock(const std::string& path);
  // Like Lock without waiting: ErrLockBusy when another holder has it.
  static Result<FileLock> TryLock(const std::string& path);

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};
// The lock is held by someone else (TryLock).
inline const Error ErrLockBusy = Error::New("file is locked by another holder");

}  // namespace base
