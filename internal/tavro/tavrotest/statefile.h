// The fake server's state file, shared by every process that plays a part of
// the server (fake-tavro, the demo agents): each takes the file's lock, reads
// the state, changes it and writes it back whole before letting go.
#pragma once

#include <string>

#include "base/error.h"
#include "base/file.h"
#include "internal/tavro/tavrotest/model.h"

namespace tavro::tavrotest {

// The state file taken under "<path>.lock". A missing file is an empty
// running server.
class StateFile {
 public:
  // Waits for the lock, then reads the state.
  static base::Result<StateFile> Open(std::string path);

  State& state() { return state_; }
  // Writes the state back (through "<path>.tmp"); the lock stays held.
  base::Error Save() const;
  // Lets other processes in; the object is no use afterwards.
  void Unlock() { lock_.Unlock(); }

 private:
  StateFile(std::string path, base::FileLock lock) : path_(std::move(path)), lock_(std::move(lock)) {}

  std::string path_;
  base::FileLock lock_;
  State state_;
};

}  // namespace tavro::tavrotest
