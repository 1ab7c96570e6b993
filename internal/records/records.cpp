#include "internal/records/records.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <limits>
#include <map>
#include <mutex>

#include "base/filepath.h"
#include "base/strings.h"

namespace records {

namespace {

constexpr std::string_view kExt = ".json";

// Go's strconv.Atoi: an optional sign and decimal digits that fit 64 bits.
int64_t atoi(std::string_view s) noexcept {
  if (s.empty()) return 0;
  bool neg = false;
  if (s.front() == '+' || s.front() == '-') {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  uint64_t u = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), u);
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  constexpr auto max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (neg) {
    if (u > max + 1) return 0;
    return u == max + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(u);
  }
  if (u > max) return 0;
  return static_cast<int64_t>(u);
}

// An open folder, closed when dropped.
class Folder {
 public:
  explicit Folder(const std::string& path) : d_(::opendir(path.c_str())) {}
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder() {
    if (d_) ::closedir(d_);
  }
  DIR* get() const { return d_; }

 private:
  DIR* d_;
};

// The names (without ".json") of the files "<prefix>*.json" in `d`, in name order.
std::vector<std::string> globRecords(DIR* d, char prefix) {
  std::vector<std::string> ids;
  while (const dirent* e = ::readdir(d)) {
    std::string_view name(e->d_name);
    if (name.size() < 1 + kExt.size() || name.front() != prefix || !name.ends_with(kExt)) continue;
    ids.emplace_back(name.substr(0, name.size() - kExt.size()));
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

// A file as stat tells it apart from its earlier and later contents: writers
// replace record files whole (a new inode), and size and times catch a file
// written in place. The change time moves with any change, even one that
// puts the modification time back or takes away the right to read.
struct FileID {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
  friend bool operator==(const FileID&, const FileID&) = default;
};

FileID fileID(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, base::ModTimeNanos(st), base::ChangeTimeNanos(st)};
}

// Whether a file last modified at `mtime_ns` and read after `now_ns` can be
// trusted to show a later write in place by a later modification time. A
// write within the same tick of the file system's clock keeps the time, and
// that clock lags the system's by up to a scheduler tick; times in whole
// seconds come from file systems that keep only those (1 s, FAT's 2 s).
bool settled(int64_t mtime_ns, int64_t now_ns) {
  constexpr int64_t kFine = 100'000'000;      // 100 ms
  constexpr int64_t kCoarse = 3'000'000'000;  // 3 s
  return mtime_ns < now_ns - (mtime_ns % 1000000000 == 0 ? kCoarse : kFine);
}

// The decoded record of a file seen by a listing.
struct Entry {
  std::string id;
  FileID file;
  std::shared_ptr<const void> rec;
};
// The entries of one listing of a folder, by ID as the listing orders names.
using Entries = std::vector<Entry>;

// Reads the whole file `name` of the open folder `dfd` into `buf`: fewer
// system calls than by path, which matters when a listing reads thousands.
// `st` receives what fstat tells of the open file (`have_st` whether it
// could), taken before reading so that a write during the reading changes
// what the next stat tells. 0, or the errno of the failed step with `op`
// naming it.
int readAt(int dfd, const std::string& name, std::string& buf, struct stat& st, bool& have_st, const char*& op) {
  int raw;
  do {
    raw = ::openat(dfd, name.c_str(), O_RDONLY | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) {
    op = "open";
    return errno;
  }
  const base::UniqueFd fd(raw);
  have_st = ::fstat(fd.get(), &st) == 0;
  buf.clear();
  for (;;) {
    if (buf.capacity() - buf.size() < 4096) buf.reserve(std::max<size_t>(buf.capacity() * 2, 8192));
    const size_t have = buf.size();
    buf.resize(buf.capacity());
    ssize_t n = ::read(fd.get(), buf.data() + have, buf.size() - have);
    if (n < 0) {
      buf.resize(have);
      if (errno == EINTR) continue;
      op = "read";
      return errno;
    }
    buf.resize(have + static_cast<size_t>(n));
    // A regular file gives less than asked only at its end: no need for
    // another call to be told so.
    if (n == 0 || buf.size() < buf.capacity()) return 0;
  }
}

}  // namespace

struct Cache::Folders {
  std::mutex mu;
  // By folder path and decoder. A folder's entries are never changed once
  // stored, only replaced by a later listing's, so that a listing compares
  // against them outside the lock.
  std::map<std::pair<std::string, std::uintptr_t>, std::shared_ptr<const Entries>> by_folder;
};

Cache::Cache() : folders_(std::make_unique<Folders>()) {}
Cache::~Cache() = default;

base::Error Layout::CheckID(std::string_view id) const {
  if (ValidID(id)) return {};
  return base::Wrapf(*ErrBadID, "{}：{}", base::Quote(id), *ErrBadID);
}

int64_t Layout::Number(std::string_view id) const noexcept {
  if (!id.empty() && id.front() == Prefix) id.remove_prefix(1);
  return atoi(id);
}

std::string Files::Path(std::string_view id) const {
  std::string p = dir_;
  p += '/';
  p += layout_->Folder;
  p += '/';
  p += id;
  p += kExt;
  return p;
}

base::Result<base::FileLock> Files::Lock() const {
  return base::FileLock::Lock(base::filepath::Join({dir_, layout_->LockName}));
}

base::Error Files::Remove(std::string_view id) const {
  BASE_RETURN_IF_ERROR(layout_->CheckID(id));
  return base::Remove(Path(id));
}

base::Result<std::string> Files::read(std::string_view id) const {
  base::Result<std::string> data = base::ReadFile(Path(id));
  if (!data && base::Is(data.error(), base::ErrNotExist))
    return std::unexpected(base::Wrapf(*layout_->ErrNotFound, "{}：{}", id, *layout_->ErrNotFound));
  return data;
}

base::Error Files::write(std::string_view id, std::string_view data) const {
  BASE_RETURN_IF_ERROR(base::MkdirAll(base::filepath::Join({dir_, layout_->Folder}), 0755));
  return base::ReplaceFile(Path(id), data, 0644);
}

base::Result<std::vector<std::pair<std::string, Files::Decoded>>> Files::scan(Cache& cache, std::uintptr_t decoder,
                                                                           const DecodeFile& decode) const {
  Cache::Folders& folders = *cache.folders_;
  auto key = std::make_pair(base::filepath::Join({dir_, layout_->Folder}), decoder);
  std::vector<std::pair<std::string, Decoded>> out;
  Folder d(key.first);
  if (!d.get()) {  // as a glob, which finds nothing in a folder it cannot read
    const std::lock_guard lock(folders.mu);
    folders.by_folder.erase(key);
    return out;
  }
  // Files modified shortly before this instant are not kept (settled): a
  // later write in place within the same tick of the file system's clock
  // would not show.
  const int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  std::shared_ptr<const Entries> seen;
  {
    const std::lock_guard lock(folders.mu);
    if (auto it = folders.by_folder.find(key); it != folders.by_folder.end()) seen = it->second;
  }
  const std::vector<std::string> ids = globRecords(d.get(), layout_->Prefix);
  out.reserve(ids.size());
  auto next = std::make_shared<Entries>();
  next->reserve(ids.size());
  // Both in name order: the entry of an ID, if any, is at or after `old`.
  Entries::const_iterator old, old_end;
  if (seen) old = seen->begin(), old_end = seen->end();
  std::string buf;
  std::string name;
  for (const std::string& id : ids) {
    name = id;
    name += kExt;
    struct stat st {};
    if (::fstatat(::dirfd(d.get()), name.c_str(), &st, 0) == 0) {
      if (S_ISREG(st.st_mode) && seen) {
        while (old != old_end && old->id < id) ++old;
        if (old != old_end && old->id == id && old->file == fileID(st)) {
          out.emplace_back(id, old->rec);
          next->push_back(*old);
          continue;
        }
      }
    } else if (errno == ENOENT) {
      continue;  // removed since the folder was read: it is simply no longer listed
    }
    // New, changed, or not a file that stat could tell: read it, and fail
    // as reading it fails.
    const char* op = "";
    bool have_st = false;
    if (int err = readAt(::dirfd(d.get()), name, buf, st, have_st, op)) {
      if (err == ENOENT) continue;
      return std::unexpected(base::MakePathError(op, Path(id), err));
    }
    Decoded rec = BASE_TRY(decode(id, buf));
    if (have_st && S_ISREG(st.st_mode)) {
      const FileID file = fileID(st);
      if (settled(file.mtime_ns, now_ns)) next->push_back(Entry{id, file, rec});
    }
    out.emplace_back(id, std::move(rec));
  }
  // Entries of files no longer listed go with the replaced ones.
  const std::lock_guard lock(folders.mu);
  if (next->empty()) {
    folders.by_folder.erase(key);
  } else {
    folders.by_folder.insert_or_assign(std::move(key), std::move(next));
  }
  return out;
}

base::Error Files::checkDecoded(base::Error err, std::string_view id) const {
  if (err) return base::Wrapf(err, "{}：{}", Path(id), err);
  return {};
}

}  // namespace records
