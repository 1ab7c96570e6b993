// A test program of base: replaces one file over and over with versions that
// carry their own checksum, so that a test can kill it at any moment and check
// that the file always holds one whole version.
//
//   replace-child <file>                 loop until killed
//   replace-child <file> exit-at <n>     end the process (_exit) between the
//                                        flush and the rename of version n
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/file.h"
#include "base/replace_child.h"

namespace {
long g_exit_at = -1;
long g_version = 0;
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string file = argv[1];
  if (argc == 4 && std::string(argv[2]) == "exit-at") {
    g_exit_at = std::strtol(argv[3], nullptr, 10);
    base::detail::replace_before_rename = [] {
      if (g_version == g_exit_at) ::_exit(0);
    };
  }
  const std::string tmp = file + ".new";
  for (g_version = 1;; ++g_version) {
    if (base::WriteFile(tmp, base::replacetest::Version(g_version), 0600)) return 1;
    if (base::ReplaceWithFile(file, tmp)) return 1;
  }
}
