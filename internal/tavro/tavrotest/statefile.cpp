/*
 * Opens the state file under "<path>.lock" and decodes it into state_; a missing file leaves the
 * default State. Save rewrites the file whole while the lock stays held.
 */
#include "internal/tavro/tavrotest/statefile.h"

namespace tavro::tavrotest {

base::Result<StateFile> StateFile::Open(std::string path) {
  base::Result<base::FileLock> lock = base::FileLock::Lock(path + ".lock");
  if (!lock) return std::unexpected(lock.error());
  StateFile f(std::move(path), std::move(*lock));
  if (base::Result<std::string> text = base::ReadFile(f.path_)) {
    if (base::Error err = Unmarshal(*text, f.state_)) return std::unexpected(err);
  } else if (!base::Is(text.error(), base::ErrNotExist)) {
    return std::unexpected(text.error());
  }
  return f;
}

base::Error StateFile::Save() const { return base::ReplaceFile(path_, Marshal(state_)); }

}  // namespace tavro::tavrotest
