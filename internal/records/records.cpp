#include "internal/records/records.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <limits>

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

// Reads the whole file `name` of the open folder `dfd` into `buf`: fewer
// system calls than by path, which matters when a listing reads thousands.
// 0, or the errno of the failed step with `op` naming it.
int readAt(int dfd, const std::string& name, std::string& buf, const char*& op) {
  int raw;
  do {
    raw = ::openat(dfd, name.c_str(), O_RDONLY | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) {
    op = "open";
    return errno;
  }
  const base::UniqueFd fd(raw);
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

base::Error Files::scan(const std::function<base::Error(const std::string& id, std::string_view data)>& each) const {
  Folder d(base::filepath::Join({dir_, layout_->Folder}));
  if (!d.get()) return {};  // as a glob, which finds nothing in a folder it cannot read
  std::string buf;
  std::string name;
  for (const std::string& id : globRecords(d.get(), layout_->Prefix)) {
    name = id;
    name += kExt;
    const char* op = "";
    if (int err = readAt(::dirfd(d.get()), name, buf, op)) {
      // Removed since the folder was read: it is simply no longer listed.
      if (err == ENOENT) continue;
      return base::MakePathError(op, Path(id), err);
    }
    BASE_RETURN_IF_ERROR(each(id, buf));
  }
  return {};
}

base::Error Files::checkDecoded(base::Error err, std::string_view id, std::string_view claimed) const {
  if (err) return base::Wrapf(err, "{}：{}", Path(id), err);
  // The ID names the file that later writes replace: a record claiming
  // another ID would make them write elsewhere.
  if (claimed != id) return base::Errorf("{}：记录的 ID {} 与文件名不符", Path(id), base::Quote(claimed));
  return {};
}

}  // namespace records
