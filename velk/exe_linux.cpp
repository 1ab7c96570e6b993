// The running executable's path on Linux.
#if defined(__linux__)

#include <unistd.h>

#include <cerrno>

#include "base/file.h"
#include "base/filepath.h"
#include "velk/app.h"

namespace velk::startup {

base::Result<std::string> readExecutablePath() {
  char buf[4096];
  // readlink writes no terminating NUL, so the returned length n is used instead; one byte of the
  // buffer is kept spare.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return std::unexpected(base::MakePathError("readlink", "/proc/self/exe", errno));
  std::string path(buf, static_cast<size_t>(n));
  // A relative result is joined to the start folder.
  if (!base::filepath::IsAbs(path)) path = base::filepath::Join({startFolder(), path});
  return path;
}

}  // namespace velk::startup

#endif
