// Confined folders (Go's os.Root): every path is resolved inside one folder,
// element by element from the folder's descriptor, and a path that would
// leave it through ".." or a symbolic link is refused.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/file.h"

namespace base {

// The cause of a refused path: "<op> <path>: path escapes from parent".
inline const Error ErrPathEscapes = Error::New("path escapes from parent");

// A folder within which paths are resolved. Paths are relative and
// "/"-separated; ".." may be used as long as it stays inside. A symbolic
// link is followed by reading it: a relative target is resolved from the
// link's folder, and an absolute target always counts as leaving the root.
// The resolution is a portable walk with openat(O_NOFOLLOW), so a link
// swapped in by another process while a path is walked cannot lead outside.
class Root {
 public:
  // Opens `dir` as a root.
  static Result<std::unique_ptr<Root>> Open(const std::string& dir);

  const std::string& Name() const noexcept { return name_; }

  // Opens the file at `path` with open(2)'s `flags` (and `mode` when it
  // creates one), following a link at its last element unless `flags`
  // holds O_NOFOLLOW. With O_CREAT|O_EXCL, a link there is an existing file.
  Result<UniqueFd> OpenFile(std::string_view path, int flags, unsigned mode = 0) const;
  // Creates the folder `path`; its parent must exist.
  Error Mkdir(std::string_view path, unsigned mode) const;
  // Creates `path` and any missing folders above it.
  Error MkdirAll(std::string_view path, unsigned mode) const;
  // Creates the symbolic link `path` holding the text `target` (which is
  // not checked: following it later is).
  Error Symlink(std::string_view target, std::string_view path) const;
  // Status of `path`, not following a link at its last element.
  Result<struct ::stat> Lstat(std::string_view path) const;
  // Status of `path`, following links.
  Result<struct ::stat> Stat(std::string_view path) const;

 private:
  Root(std::string name, UniqueFd fd) : name_(std::move(name)), fd_(std::move(fd)) {}

  std::string name_;
  UniqueFd fd_;
};

}  // namespace base
