// File watching for programs: a FileWatcher follows one folder (or file) and
// hands the changes over in batches. It stands on the backend's file watch
// and is stopped when the application finishes.
//
//   auto w = velk::WatchFiles("/some/folder", {.Recursive = true});
//   for (;;) {
//     velk::FileBatch b = (*w)->Next(ctx);
//     if (b.Err) break;          // base::Is(b.Err, velk::ErrEOF) once stopped
//     for (const velk::FileEvent& e : b.Events) ...
//   }
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/time.h"

namespace velk {

// "EOF": the watcher stopped without an error.
extern const base::Error ErrEOF;
// "velk: file watching has stopped": the application is finishing.
extern const base::Error ErrWatchingStopped;

// One change. Op is "create", "write" or "remove"; "change" for a watcher that
// reports hints only (look again at Path); "overflow" when more changes came
// than a batch holds (look again at everything).
struct FileEvent {
  std::string Op;
  std::string Path;
  std::string OldPath;
  bool IsDir = false;
  friend bool operator==(const FileEvent&, const FileEvent&) = default;
};

struct FileWatchOptions {
  bool Recursive = false;  // also watch nested folders
  // Changes for which it answers true are not reported.
  std::function<bool(const std::string& path, bool is_dir)> Ignore;
  // A batch is handed over once no change came for Debounce (zero: at once)...
  base::Duration Debounce{};
  // ...or once its first change is MaxDelay old (zero: no limit).
  base::Duration MaxDelay{};
  // The most events a batch holds; more collapse into one "overflow" event
  // (zero: 10000).
  std::int64_t MaxEntries = 0;
  // Report "change" hints without looking at the files.
  bool HintsOnly = false;
};

// What one Next returns: the events, the watched root when it disappeared,
// or the error the watcher stopped with (ErrEOF for a plain stop).
struct FileBatch {
  std::vector<FileEvent> Events;
  std::string Gone;
  bool HasGone = false;
  base::Error Err;
};

class FileWatcher {
 public:
  ~FileWatcher();
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;

  // Waits for the next batch, for the watcher to stop, or for `ctx` to end
  // (its error). On the main thread it keeps the native loop running.
  FileBatch Next(const base::Context& ctx);
  // Stops the watcher; waiters get ErrEOF. Any thread.
  void Close();
  const std::string& Root() const;

  // Stops with `err` (none: ErrEOF); `clear` drops the batch not yet taken.
  // Waiters are handed their result once, however often it is called.
  void stop(base::Error err, bool clear);

  struct State;

 private:
  friend base::Result<std::unique_ptr<FileWatcher>> WatchFiles(std::string root, FileWatchOptions options);
  explicit FileWatcher(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

// Starts watching `root`.
base::Result<std::unique_ptr<FileWatcher>> WatchFiles(std::string root, FileWatchOptions options);

// Stops every watcher and waits until each has ended; later WatchFiles calls
// fail with ErrWatchingStopped. Called once by the finish step, on the main thread.
void stopFileWatches();

}  // namespace velk

template <>
struct base::json::Describe<velk::FileEvent> {
  static constexpr auto fields = std::tuple{
      base::json::F("op", &velk::FileEvent::Op),
      base::json::F("path", &velk::FileEvent::Path),
      base::json::F("oldPath", &velk::FileEvent::OldPath, base::json::kOmitEmpty),
      base::json::F("isDir", &velk::FileEvent::IsDir)};
};
