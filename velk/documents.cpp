/*
 * Writes application files safely by writing a fresh temporary sibling, syncing it and renaming it
 * over the target. It also keeps the recent-documents list as a JSON array of paths under the
 * userData folder. RecentStore loads that file lazily under its mutex, and each save first runs
 * its change callback, which posts a menu refresh to the main loop. Menus are built from
 * Documents, which drops paths whose files are gone. Clearing empties both this list and the
 * system's, and opening a recent entry uses a linked opener on its own thread or else fires the
 * open-file listeners.
 */
#include "velk/documents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "base/file.h"
#include "base/filepath.h"
#include "base/json.h"
#include "base/json_read.h"
#include "base/log.h"
#include "velk/app.h"
#include "velk/internal/platform/app.h"
#include "velk/mainthread.h"
#include "velk/menu.h"
#include "velk/modules.h"

namespace velk {

namespace {

constexpr int kSiblingAttempts = 10;

// Whether a path's file is known to be gone (other failures keep the path).
bool vanished(const std::string& path) {
  struct stat st {};
  // Only a missing file or a missing folder on the way counts as gone; a failure such as denied
  // access keeps the path in the list.
  if (::stat(path.c_str(), &st) == 0) return false;
  return errno == ENOENT || errno == ENOTDIR;
}

}  // namespace

// ---- Safe file writing ------------------------------------------------------

base::Error AppFileWriter::Write(std::string_view data) {
  while (!data.empty()) {
    // write may take only part of the buffer, so the loop advances past what was written. It
    // retries after a signal interruption and stops at the first real error.
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::MakePathError("write", name_, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

base::Result<Sibling> createSibling(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  for (int i = 0; i < kSiblingAttempts; ++i) {
    // The name is hidden and sits in the target's folder, so the final rename stays in one
    // directory. For /d/x.json it is /d/.x.json.<eight random characters>.tmp, and a bare name
    // gives a file in the current directory.
    std::string tmp = folder + "." + name + "." + randomBase32(8) + ".tmp";
    // O_EXCL makes creation fail on an existing file, so a name collision retries with new
    // characters, up to kSiblingAttempts times; any other error stops at once.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return Sibling{fd, tmp};
    if (errno == EEXIST) continue;
    return std::unexpected(base::MakePathError("open", tmp, errno));
  }
  return std::unexpected(base::Errorf("velk: cannot create a temporary file next to {}", path));
}

base::Error writeAndSync(const Sibling& file, const std::function<base::Error(AppFileWriter&)>& writer) {
  AppFileWriter w(file.Fd, file.Path);
  BASE_RETURN_IF_ERROR(writer(w));
  // Syncing before the rename puts the data on disk before it replaces the target.
  if (::fsync(file.Fd) != 0) return base::MakePathError("sync", file.Path, errno);
  return {};
}

base::Error writeAppFile(const std::string& path, const std::function<base::Error(AppFileWriter&)>& writer) {
  Sibling tmp = BASE_TRY(createSibling(path));
  base::Error err = writeAndSync(tmp, writer);
  // The descriptor is closed on every path, and a close error is reported only when nothing failed
  // earlier.
  if (::close(tmp.Fd) != 0 && !err) err = base::MakePathError("close", tmp.Path, errno);
  if (!err && std::rename(tmp.Path.c_str(), path.c_str()) != 0) {
    err = base::MakePathError("rename", tmp.Path, errno);
  }
  // On any failure the temporary file is removed and the target is left as it was.
  if (err) ::unlink(tmp.Path.c_str());
  return err;
}

// ---- The recent list -----------------------------------------------------------

void RecentStore::loadLocked() {
  if (loaded_) return;
  // Marked loaded before reading, so a missing or unreadable file is not retried and simply leaves
  // an empty list.
  loaded_ = true;
  base::Result<std::string> path = file_();
  if (!path) return;
  base::Result<std::string> data = base::ReadFile(*path);
  if (!data) return;
  std::vector<std::string> list;
  // A file that is not an array of strings counts as no list.
  if (base::json::Unmarshal(*data, list)) return;
  list_ = std::move(list);
}

base::Error RecentStore::saveLocked() {
  // The callback runs before the write, whether or not the write then succeeds.
  if (changed_) changed_();
  std::string path = BASE_TRY(file_());
  // An empty list is written as [] directly.
  std::string text = list_.empty() ? std::string("[]") : base::json::Marshal(list_);
  return writeAppFile(path, [&](AppFileWriter& w) { return w.Write(text); });
}

std::vector<std::string> RecentStore::Documents() {
  std::vector<std::string> list;
  {
    std::lock_guard lock(mu_);
    loadLocked();
    list = list_;
  }
  // The existence checks run on the copy after the lock is released, so slow file-system calls do
  // not hold up other callers.
  std::erase_if(list, vanished);
  return list;
}

base::Error RecentStore::Clear() {
  std::lock_guard lock(mu_);
  // Setting loaded_ keeps a later first use from reading back the old file.
  loaded_ = true;
  list_.clear();
  return saveLocked();
}

base::Result<std::string> recentFile() {
  std::string dir = BASE_TRY(App.Path("userData"));
  return base::filepath::Join({dir, "recent-documents.json"});
}

RecentStore& recentStore() {
  // The change callback only posts the menu update to the main loop, so a save made on any thread
  // never rebuilds menus itself.
  static RecentStore* s = new RecentStore(recentFile, [] { (void)mainLoop().Post(updateRecentMenus); });
  return *s;
}

std::vector<std::string> RecentDocuments() { return recentStore().Documents(); }

base::Error ClearRecentDocuments() {
  requireRunning("App.ClearRecentDocuments");
  base::Error file_err = recentStore().Clear();
  // Starts as ErrLoopStopped so that, if the main-thread call never runs, the joined result still
  // reports why the system list was not cleared.
  base::Error system_err = ErrLoopStopped;
  onMain([&] { system_err = backend().App().ClearRecentDocuments(); });
  return base::Error::Join({file_err, system_err});
}

std::vector<RecentMenuEntry> recentMenuEntries(const std::string& clear_label) {
  std::vector<RecentMenuEntry> entries;
  std::vector<std::string> docs = RecentDocuments();
  for (const std::string& path : docs) {
    entries.push_back({RecentMenuEntry::kDocument, base::filepath::Base(path), path, path, false});
  }
  // The separator appears only between documents and the clear entry; with no documents the list
  // holds just the clear entry, with its last flag set.
  if (!docs.empty()) entries.push_back({RecentMenuEntry::kSeparator, {}, {}, {}, false});
  entries.push_back({RecentMenuEntry::kClear, clear_label, {}, {}, docs.empty()});
  return entries;
}

void clearRecentFromMenu() {
  // Runs on a detached thread and logs any failure, since a menu action has no caller to return an
  // error to.
  std::thread([] {
    if (base::Error err = ClearRecentDocuments()) base::Logf("velk: recent documents: {}", err.Text());
  }).detach();
}

void openRecentDocument(const std::string& path) {
  // linkedDocuments here returns no opener, so each path goes to the open-file listeners; an
  // opener, when present, would run on a detached thread.
  if (DocumentOpener open = linkedDocuments(path)) {
    std::thread([open = std::move(open), path] { open(path); }).detach();
    return;
  }
  App.onOpenFile.Fire(path);
}

// ---- Document kinds ----------------------------------------------------------------

const DocKind* defaultDocKind() { return nullptr; }

DocumentOpener linkedDocuments(const std::string&) { return nullptr; }

}  // namespace velk
