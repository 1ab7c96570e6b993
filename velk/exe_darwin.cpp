// The running executable's path on Apple platforms.
#if defined(__APPLE__)

#include <mach-o/dyld.h>

#include <cstdint>
#include <vector>

#include "base/filepath.h"
#include "velk/app.h"

namespace velk::startup {

base::Result<std::string> readExecutablePath() {
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buf(size + 1, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) != 0) {
    return std::unexpected(base::Error::New("velk: cannot determine the executable's path"));
  }
  std::string path(buf.data());
  // A relative path is joined to the start folder (Join cleans a leading "./").
  if (!base::filepath::IsAbs(path)) path = base::filepath::Join({startFolder(), path});
  return path;
}

}  // namespace velk::startup

#endif
