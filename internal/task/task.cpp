#include "internal/task/task.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <limits>
#include <utility>

#include "base/filepath.h"
#include "base/json_read.h"
#include "base/strings.h"

namespace task {

const base::Error ErrNotFound = base::Error::New("没有这个 Task");
const base::Error ErrBadID = base::Error::New("不是有效的 Task ID");

namespace {

constexpr std::string_view kFolder = "tasks";
constexpr std::string_view kLockName = "tasks.lock";
constexpr std::string_view kExt = ".json";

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
  int fd;
  do {
    fd = ::openat(dfd, name.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    op = "open";
    return errno;
  }
  buf.clear();
  int err = 0;
  for (;;) {
    if (buf.capacity() - buf.size() < 4096) buf.reserve(std::max<size_t>(buf.capacity() * 2, 8192));
    const size_t have = buf.size();
    buf.resize(buf.capacity());
    ssize_t n = ::read(fd, buf.data() + have, buf.size() - have);
    if (n < 0) {
      buf.resize(have);
      if (errno == EINTR) continue;
      err = errno;
      op = "read";
      break;
    }
    buf.resize(have + static_cast<size_t>(n));
    // A regular file gives less than asked only at its end: no need for
    // another call to be told so.
    if (n == 0 || buf.size() < buf.capacity()) break;
  }
  ::close(fd);
  return err;
}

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

// The lines of `text`, each trimmed of surrounding white space.
std::vector<std::string_view> trimmedLines(std::string_view text) {
  std::vector<std::string_view> lines = base::Split(text, "\n");
  for (std::string_view& l : lines) l = base::TrimSpace(l);
  return lines;
}

struct Section {
  std::string_view name;
  std::array<std::string_view, 2> headings;  // lower-case; the first is shown
};

constexpr std::array<Section, 3> kSections{{
    {"要求", {"要求", "requirements"}},
    {"期望交付", {"期望交付", "expected output"}},
    {"验收条件", {"验收条件", "acceptance criteria"}},
}};

bool isRequirements(std::string_view heading) {
  return heading == kSections[0].headings[0] || heading == kSections[0].headings[1];
}

}  // namespace

bool ValidID(std::string_view id) noexcept {
  if (id.size() < 2 || id[0] != 'T' || id[1] < '1' || id[1] > '9') return false;
  return std::all_of(id.begin() + 2, id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

base::Error CheckID(std::string_view id) {
  if (ValidID(id)) return {};
  return base::Wrapf(ErrBadID, "{}：{}", base::Quote(id), ErrBadID);
}

int64_t number(std::string_view id) noexcept {
  if (id.starts_with('T')) id.remove_prefix(1);
  return atoi(id);
}

std::string Store::Path(std::string_view id) const {
  std::string p = dir_;
  p += '/';
  p += kFolder;
  p += '/';
  p += id;
  p += kExt;
  return p;
}

base::Result<base::FileLock> Store::Lock() const {
  return base::FileLock::Lock(base::filepath::Join({dir_, kLockName}));
}

base::Result<std::string> Store::NextID() const {
  std::vector<Record> recs = BASE_TRY(List());
  int64_t max = 0;
  for (const Record& r : recs) max = std::max(max, number(r.ID));
  return "T" + std::to_string(max + 1);
}

namespace {

// Decodes the file `path` of the record `id`.
base::Result<Record> decode(std::string_view data, std::string_view id, const std::string& path) {
  Record rec;
  if (base::Error err = base::json::Unmarshal(data, rec))
    return std::unexpected(base::Wrapf(err, "{}：{}", path, err));
  // The ID names the file that later writes replace: a record claiming
  // another ID would make them write elsewhere.
  if (rec.ID != id) return std::unexpected(base::Errorf("{}：记录的 ID {} 与文件名不符", path, base::Quote(rec.ID)));
  return rec;
}

}  // namespace

base::Result<Record> Store::read(std::string_view id) const {
  const std::string path = Path(id);
  base::Result<std::string> data = base::ReadFile(path);
  if (!data) {
    if (base::Is(data.error(), base::ErrNotExist))
      return std::unexpected(base::Wrapf(ErrNotFound, "{}：{}", id, ErrNotFound));
    return std::unexpected(data.error());
  }
  return decode(*data, id, path);
}

base::Result<Record> Store::Get(std::string_view id) const {
  BASE_RETURN_IF_ERROR(CheckID(id));
  return read(id);
}

base::Error Store::Put(const Record& rec) const {
  BASE_RETURN_IF_ERROR(CheckID(rec.ID));
  BASE_RETURN_IF_ERROR(base::MkdirAll(base::filepath::Join({dir_, kFolder}), 0755));
  return base::ReplaceFile(Path(rec.ID), base::json::MarshalIndent(rec) + "\n", 0644);
}

UpdateResult Store::Update(std::string_view id, const std::function<void(Record&)>& change) const {
  if (base::Error err = CheckID(id)) return {std::nullopt, err};
  base::Result<base::FileLock> lock = Lock();
  if (!lock) return {std::nullopt, lock.error()};
  base::Result<Record> rec = read(id);
  if (!rec) return {std::nullopt, rec.error()};
  change(*rec);
  base::Error err = Put(*rec);
  return {std::move(*rec), err};
}

base::Error Store::Remove(std::string_view id) const {
  BASE_RETURN_IF_ERROR(CheckID(id));
  return base::Remove(Path(id));
}

base::Result<std::vector<Record>> Store::List() const {
  const std::string folder = base::filepath::Join({dir_, kFolder});
  Folder d(folder);
  if (!d.get()) return std::vector<Record>{};  // as a glob, which finds nothing in a folder it cannot read
  // Names come from the folder itself, so they name files of the store even
  // when they are not well-formed IDs (a stray "Tx.json" sorts as number 0).
  const std::vector<std::string> ids = globRecords(d.get(), 'T');
  std::vector<std::pair<int64_t, Record>> numbered;
  numbered.reserve(ids.size());
  std::string buf;
  std::string name;
  for (const std::string& id : ids) {
    name = id;
    name += kExt;
    const char* op = "";
    if (int err = readAt(::dirfd(d.get()), name, buf, op)) {
      // Removed since the folder was read: it is simply no longer listed.
      if (err == ENOENT) continue;
      return std::unexpected(base::MakePathError(op, Path(id), err));
    }
    Record rec = BASE_TRY(decode(buf, id, Path(id)));
    numbered.emplace_back(number(rec.ID), std::move(rec));
  }
  std::stable_sort(numbered.begin(), numbered.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Record> out;
  out.reserve(numbered.size());
  for (auto& [n, rec] : numbered) out.push_back(std::move(rec));
  return out;
}

base::Error Check(std::string_view text) {
  // Headings (lower-case) that have at least one line of content.
  std::vector<std::string> filled;
  std::string current;
  bool in_section = false;
  for (std::string_view line : trimmedLines(text)) {
    if (line.starts_with("## ")) {
      current = base::ToLower(base::TrimSpace(line.substr(3)));
      in_section = true;
    } else if (line.size() >= 2 && line.starts_with("# ")) {
      in_section = false;
    } else if (line.empty()) {
      continue;
    } else if (in_section) {
      if (std::find(filled.begin(), filled.end(), current) == filled.end()) filled.push_back(current);
    }
  }
  std::vector<std::string> missing;
  for (const Section& s : kSections) {
    bool present = std::any_of(s.headings.begin(), s.headings.end(), [&](std::string_view h) {
      return std::find(filled.begin(), filled.end(), h) != filled.end();
    });
    if (!present) missing.push_back(fmt::format("{}（## {}）", s.name, s.headings[0]));
  }
  if (missing.empty()) return {};
  return base::Errorf(
      "Task 缺少{}；Task 要在“## 要求”“## 期望交付”“## 验收条件”三个小节下分别写明，可另加“## 背景”",
      base::Join(missing, "、"));
}

std::string Headline(std::string_view text) {
  bool in_requirements = false;
  std::string_view first;
  bool have_first = false;
  for (std::string_view line : trimmedLines(text)) {
    if (line.starts_with("## ")) {
      in_requirements = isRequirements(base::ToLower(base::TrimSpace(line.substr(3))));
      continue;
    }
    if (line.empty() || line.starts_with('#')) continue;
    if (in_requirements) return std::string(line);
    if (!have_first) {
      first = line;
      have_first = true;
    }
  }
  return std::string(first);
}

}  // namespace task
