#include "internal/proposal/proposal.h"

#include <dirent.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

#include "base/filepath.h"
#include "base/json_read.h"
#include "base/strings.h"

namespace proposal {

const base::Error ErrNotFound = base::Error::New("没有这份 Team 变更提议");
const base::Error ErrBadID = base::Error::New("不是有效的 Team 变更提议 ID");

namespace {

constexpr std::string_view kFolder = "proposals";
constexpr std::string_view kLockName = "proposals.lock";
constexpr std::string_view kExt = ".json";

// The names (without ".json") of the files "P*.json" in `dir`, in name order.
// A folder that cannot be read has none, as a glob finds none there.
std::vector<std::string> globRecords(const std::string& dir) {
  std::vector<std::string> ids;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return ids;
  while (const dirent* e = ::readdir(d)) {
    std::string_view name(e->d_name);
    if (name.size() < 1 + kExt.size() || name.front() != 'P' || !name.ends_with(kExt)) continue;
    ids.emplace_back(name.substr(0, name.size() - kExt.size()));
  }
  ::closedir(d);
  std::sort(ids.begin(), ids.end());
  return ids;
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

}  // namespace

bool ValidID(std::string_view id) noexcept {
  if (id.size() < 2 || id[0] != 'P') return false;
  return std::all_of(id.begin() + 1, id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

base::Error CheckID(std::string_view id) {
  if (ValidID(id)) return {};
  return base::Wrapf(ErrBadID, "{}：{}", base::Quote(id), ErrBadID);
}

int64_t number(std::string_view id) noexcept {
  if (id.starts_with('P')) id.remove_prefix(1);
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

base::Result<Record> Store::read(std::string_view id) const {
  const std::string path = Path(id);
  base::Result<std::string> data = base::ReadFile(path);
  if (!data) {
    if (base::Is(data.error(), base::ErrNotExist))
      return std::unexpected(base::Wrapf(ErrNotFound, "{}：{}", id, ErrNotFound));
    return std::unexpected(data.error());
  }
  Record rec;
  if (base::Error err = base::json::Unmarshal(*data, rec))
    return std::unexpected(base::Wrapf(err, "{}：{}", path, err));
  // The ID names the file that later writes replace: a record claiming
  // another ID would make them write elsewhere.
  if (rec.ID != id) return std::unexpected(base::Errorf("{}：记录的 ID {} 与文件名不符", path, base::Quote(rec.ID)));
  return rec;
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

base::Result<std::vector<Record>> Store::List() const {
  // Names come from the folder itself, so they name files of the store even
  // when they are not well-formed IDs (a stray "Px.json" sorts as number 0).
  std::vector<std::string> ids = globRecords(base::filepath::Join({dir_, kFolder}));
  std::vector<std::pair<int64_t, Record>> numbered;
  numbered.reserve(ids.size());
  for (const std::string& id : ids) {
    Record rec = BASE_TRY(read(id));
    numbered.emplace_back(number(rec.ID), std::move(rec));
  }
  std::stable_sort(numbered.begin(), numbered.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Record> out;
  out.reserve(numbered.size());
  for (auto& [n, rec] : numbered) out.push_back(std::move(rec));
  return out;
}

UpdateResult Answer(const Store& store, const Record& rec, const Hand& hand) {
  if (rec.Notice != kPending) return {rec, {}};
  Handed handed = hand(rec.From, rec.Message, rec.Unsubmitted);
  return store.Update(rec.ID, [&](Record& r) {
    r.Notice = handed.State;
    r.Unsubmitted = handed.Unsubmitted;
  });
}

}  // namespace proposal
