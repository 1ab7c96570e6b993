// The contract's file replacement on macOS: the file manager puts the new
// file in place of the old one in one step, keeping the old one's identity
// and metadata.
#include <cerrno>
#include <sys/stat.h>

#include <fmt/format.h>

#include "base/file.h"
#include "velk/internal/darwin/backend.h"
#include "velk/internal/darwin/bridge.h"

namespace velk::darwin {

base::Error Backend::ReplaceFile(const std::string& destination, const std::string& source) {
  struct ::stat st;
  // Nothing to keep: a plain rename, its error as it is.
  if (::lstat(destination.c_str(), &st) != 0 && errno == ENOENT) return base::ReplaceWithFile(destination, source);
  base::Error err;
  withPool(b_, [&] {
    Handle manager = b_.send(b_.cls("NSFileManager"), "defaultManager");
    Handle failure = 0;
    const bool ok = b_.sendBool(manager, "replaceItemAtURL:withItemAtURL:backupItemName:options:resultingItemURL:error:",
                                fileURL(b_, destination), fileURL(b_, source), uintptr_t{0}, uintptr_t{0},
                                uintptr_t{0}, reinterpret_cast<uintptr_t>(&failure));
    if (ok) return;
    std::string why = failure == 0 ? "" : goString(b_, b_.send(failure, "localizedDescription"));
    if (why.empty()) why = "cannot replace the file";
    base::Error cause = base::Error::New(why);
    err = base::Wrapf(cause, "replace {} {}: {}", source, destination, why);
  });
  return err;
}

}  // namespace velk::darwin
