// Documents: the application's list of recently opened documents, kept in
// "recent-documents.json" in the user-data folder and shown in every "Open
// Recent" menu; the registry of document kinds; and the safe way the
// framework writes its own files (a hidden temporary sibling, forced to disk,
// renamed over the target).
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velk {

// The recent documents with the paths of files that no longer exist left out
// (App.RecentDocuments). Any thread.
std::vector<std::string> RecentDocuments();
// Empties the list, its file and the system's list; both errors joined
// (App.ClearRecentDocuments). Stops the process on the main thread before
// App.Run initialised the backend; other threads wait for the loop.
base::Error ClearRecentDocuments();
// Opens a document chosen from an "Open Recent" menu. Main thread.
void openRecentDocument(const std::string& path);

// One entry of an "Open Recent" submenu, before it becomes a menu item.
struct RecentMenuEntry {
  enum Kind { kDocument, kSeparator, kClear };
  Kind Type = kDocument;
  std::string Label;
  std::string ToolTip;
  std::string Path;       // the document (kDocument)
  bool Disabled = false;  // the clear entry of an empty list
};
// The entries of an "Open Recent" submenu: one per recent document, a
// separator when there was one, and the clear entry labelled `clear_label`.
std::vector<RecentMenuEntry> recentMenuEntries(const std::string& clear_label);
// The clear entry's click: clears on a background thread, logging a failure.
void clearRecentFromMenu();

// A file being written by writeAppFile.
class AppFileWriter {
 public:
  AppFileWriter(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  // Writes all of `data`.
  base::Error Write(std::string_view data);
  int fd() const { return fd_; }

 private:
  int fd_;
  std::string name_;
};

// Writes a file safely: `writer` writes a hidden sibling
// ".<name>.<8 random characters>.tmp" created exclusively (0666 before the
// umask), which is forced to disk and renamed over `path`. On any failure the
// sibling is removed and the old file stays as it was.
base::Error writeAppFile(const std::string& path, const std::function<base::Error(AppFileWriter&)>& writer);

// The open temporary sibling of a target.
struct Sibling {
  int Fd = -1;
  std::string Path;
};
base::Result<Sibling> createSibling(const std::string& path);
// Runs the writer on the file and forces its data to disk.
base::Error writeAndSync(const Sibling& file, const std::function<base::Error(AppFileWriter&)>& writer);

// The recent list over an explicit file, so that tests can point it
// anywhere. The process has one (recentStore()) over recentFile().
class RecentStore {
 public:
  // `file` gives the file's path (creating its folder), `changed` runs after
  // every save attempt (the menus follow).
  RecentStore(std::function<base::Result<std::string>()> file, std::function<void()> changed)
      : file_(std::move(file)), changed_(std::move(changed)) {}
  RecentStore(const RecentStore&) = delete;
  RecentStore& operator=(const RecentStore&) = delete;

  // The list with vanished files left out.
  std::vector<std::string> Documents();
  // Empties the list and rewrites the file.
  base::Error Clear();

 private:
  void loadLocked();
  base::Error saveLocked();

  std::function<base::Result<std::string>()> file_;
  std::function<void()> changed_;
  std::mutex mu_;  // the recent lock; held while the file is written
  std::vector<std::string> list_;
  bool loaded_ = false;
};
RecentStore& recentStore();
// The path of "recent-documents.json" in the user-data folder (created).
base::Result<std::string> recentFile();

// The document-kind registry; nothing registers kinds yet, so it answers
// none. The menu roles ask whether a default kind exists.
struct DocKind {
  std::string Name;
  std::vector<std::string> Extensions;
};
const DocKind* defaultDocKind();
using DocumentOpener = std::function<void(const std::string& path)>;
// The opener for linked documents; empty when none is registered.
DocumentOpener linkedDocuments(const std::string& path);

}  // namespace velk
