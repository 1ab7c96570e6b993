#include "internal/usage/usage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "base/file.h"
#include "base/filepath.h"
#include "base/json_read.h"

namespace usage {

namespace {

constexpr std::string_view kExt = ".jsonl";
constexpr size_t kChunk = size_t{64} << 10;

using Fd = base::UniqueFd;

// open(2), tried again when a signal interrupts it.
int openRetry(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

struct Scanned {
  int64_t consumed = 0;  // offset after the last complete line (skipped ones included)
  std::string tail;      // a final piece without "\n" (within the line limit)
  base::Error err;
};

// Reads `fd` from `offset` to its end and calls `on_line` with each complete
// line (without its "\n"). A line longer than kMaxLine is skipped whole,
// without being held in memory: one such line must not stop the reading of
// every line after it. A final piece without "\n" is not consumed.
template <class OnLine>
Scanned scanLines(int fd, int64_t offset, const std::string& path, OnLine&& on_line) {
  Scanned out;
  out.consumed = offset;
  std::string buf(kChunk, '\0');
  std::string carry;      // the start of a line that continues in the next chunk
  bool skipping = false;  // inside a line over the limit
  int64_t pos = offset;
  for (;;) {
    ssize_t n = ::pread(fd, buf.data(), buf.size(), static_cast<off_t>(pos));
    if (n < 0) {
      if (errno == EINTR) continue;
      out.err = base::MakePathError("read", path, errno);
      break;
    }
    if (n == 0) break;
    const int64_t chunk_start = pos;
    pos += n;
    std::string_view data(buf.data(), static_cast<size_t>(n));
    size_t i = 0;
    while (i < data.size()) {
      size_t nl = data.find('\n', i);
      if (nl == std::string_view::npos) {
        std::string_view piece = data.substr(i);
        if (!skipping) {
          if (carry.size() + piece.size() > kMaxLine) {
            skipping = true;
            carry.clear();
          } else {
            carry.append(piece);
          }
        }
        break;
      }
      std::string_view piece = data.substr(i, nl - i);
      if (skipping) {
        skipping = false;
      } else if (carry.size() + piece.size() <= kMaxLine) {
        if (carry.empty()) {
          on_line(piece);
        } else {
          carry.append(piece);
          on_line(std::string_view(carry));
          carry.clear();
        }
      } else {
        carry.clear();
      }
      out.consumed = chunk_start + static_cast<int64_t>(nl) + 1;
      i = nl + 1;
    }
  }
  if (!skipping) out.tail = std::move(carry);
  return out;
}

// Decodes one ledger line; false for a line that does not decode or has no request.
bool decodeLine(std::string_view line, Record& rec) {
  rec = Record{};
  if (base::json::Unmarshal(line, rec)) return false;
  return !rec.Request.empty();
}

using Key = std::pair<std::string, std::string>;

struct KeyHash {
  size_t operator()(const Key& k) const noexcept {
    size_t h = std::hash<std::string>{}(k.first);
    return h ^ (std::hash<std::string>{}(k.second) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};

bool byAt(const Record& a, const Record& b) { return a.At < b.At; }

// The end of a span's window: its End, or now while it is open, plus one
// nanosecond so that the end itself counts.
base::Time end(const Span& s, const base::Time& now) {
  return (s.End.IsZero() ? now : s.End).Add(base::Duration(1));
}

// Floor division, for days before 1970.
int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Strips trailing "0" (keeping at least one character), then a trailing ".".
std::string stripZeros(std::string s) {
  while (s.size() > 1 && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

std::string Ledger::Path(std::string_view member) const {
  std::string name(member);
  name += kExt;
  return base::filepath::Join({Dir, name});
}

base::Error Ledger::Append(std::string_view member, const std::vector<Record>& records) const {
  if (records.empty()) return {};
  std::string buf;
  for (const Record& r : records) {
    buf += base::json::Marshal(r);
    buf += '\n';
  }
  BASE_RETURN_IF_ERROR(base::MkdirAll(Dir, 0755));
  const std::string path = Path(member);
  // A link in the ledger's place is refused: appends never reach a file
  // outside the project. Opened for reading too, to look at its last byte.
  base::Result<Fd> opened = base::OpenNoFollow(path, O_RDWR | O_APPEND | O_CREAT, 0644);
  if (!opened) return opened.error();
  Fd fd = std::move(*opened);
  // A writer killed inside a line leaves the file without its last "\n":
  // these lines start on a line of their own, or the torn piece would take
  // the first of them with it.
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) {
    char last = '\n';
    ssize_t n;
    do {
      n = ::pread(fd.get(), &last, 1, st.st_size - 1);
    } while (n < 0 && errno == EINTR);
    if (n == 1 && last != '\n') buf.insert(buf.begin(), '\n');
  }
  // One append of whole lines, so that concurrent writers never interleave
  // inside a line.
  base::Error werr;
  std::string_view rest(buf);
  while (!rest.empty()) {
    ssize_t n = ::write(fd.get(), rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      werr = base::MakePathError("write", path, errno);
      break;
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  base::Error cerr;
  if (::close(fd.release()) != 0) cerr = base::MakePathError("close", path, errno);
  return base::Error::Join({werr, cerr});
}

base::Result<std::vector<Record>> Ledger::Records(std::string_view member) const {
  const std::string path = Path(member);
  Fd fd(openRetry(path, O_RDONLY));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::vector<Record>{};
    return std::unexpected(base::MakePathError("open", path, errno));
  }
  std::vector<Record> out;
  std::unordered_map<Key, size_t, KeyHash> index;
  Record rec;
  auto take = [&](std::string_view line) {
    if (!decodeLine(line, rec)) return;
    auto [it, fresh] = index.try_emplace(Key{rec.Session, rec.Request}, out.size());
    if (fresh) {
      out.push_back(std::move(rec));
    } else {
      out[it->second] = std::move(rec);
    }
  };
  Scanned s = scanLines(fd.get(), 0, path, take);
  if (s.err) return std::unexpected(s.err);
  // A last line without "\n" counts when it decodes: its writer finished it.
  if (!s.tail.empty()) take(s.tail);
  std::stable_sort(out.begin(), out.end(), byAt);
  return out;
}

base::Result<std::vector<std::string>> Ledger::Members() const {
  std::vector<std::string> out;
  DIR* d = ::opendir(Dir.c_str());
  if (!d) return out;
  while (const dirent* e = ::readdir(d)) {
    std::string_view name(e->d_name);
    if (name.ends_with(kExt)) out.emplace_back(name.substr(0, name.size() - kExt.size()));
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

Sum Within(const std::vector<Record>& records, const base::Time& from, const base::Time& to) {
  Sum s;
  const bool bounded = !to.IsZero();
  for (const Record& r : records) {
    if (r.At < from) continue;
    if (bounded && !(r.At < to)) continue;
    s.Add(r);
  }
  return s;
}

usage::Sum ByMember::Sum(std::string_view member, const base::Time& from, const base::Time& to) const {
  auto it = Records.find(member);
  if (it == Records.end()) return {};
  return usage::Within(it->second, from, to);
}

usage::Sum ByMember::Within(const base::Time& from, const base::Time& to) const {
  usage::Sum total;
  for (const auto& [member, recs] : Records) total = total.Plus(usage::Within(recs, from, to));
  return total;
}

std::string Count(int64_t n) {
  if (n < 1000) return std::to_string(n);
  if (n < 1000000) return stripZeros(fmt::format("{:.1f}", static_cast<double>(n) / 1000)) + "k";
  return stripZeros(fmt::format("{:.2f}", static_cast<double>(n) / 1000000)) + "M";
}

base::Time Today(const base::Time& t) {
  constexpr int64_t kDay = 86400;
  const int64_t local = t.Unix() + t.Offset();
  const int64_t midnight = floorDiv(local, kDay) * kDay - t.Offset();
  return base::Time::FromUnix(midnight, 0, t.Offset());
}

size_t Book::PairHash::operator()(const std::pair<std::string, std::string>& p) const noexcept {
  return KeyHash{}(p);
}

void Book::page::reset() {
  offset = 0;
  recs.clear();
  at.clear();
  sums.assign(1, usage::Sum{});
  known = false;
  dev = 0;
  ino = 0;
}

base::Error Book::Read(const std::vector<std::string>& members) {
  std::lock_guard lock(mu_);
  std::vector<base::Error> errs;
  for (const std::string& m : members) {
    if (base::Error err = readPage(m, pages_.try_emplace(m).first->second)) errs.push_back(std::move(err));
  }
  return base::Error::Join(std::move(errs));
}

base::Error Book::readPage(const std::string& member, page& pg) {
  const std::string path = l_.Path(member);
  Fd fd(openRetry(path, O_RDONLY));
  if (fd.get() < 0) {
    if (errno == ENOENT) {
      pg.reset();  // a deleted ledger empties the Member's totals
      return {};
    }
    return base::MakePathError("open", path, errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0) {
    const auto dev = static_cast<uint64_t>(st.st_dev);
    const auto ino = static_cast<uint64_t>(st.st_ino);
    // Truncated, or replaced by another file (of any size): start over.
    if (static_cast<int64_t>(st.st_size) < pg.offset || (pg.known && (pg.dev != dev || pg.ino != ino))) pg.reset();
    pg.known = true;
    pg.dev = dev;
    pg.ino = ino;
  }

  size_t first_new = pg.recs.size();
  bool resort = false;
  Record rec;
  Scanned s = scanLines(fd.get(), pg.offset, path, [&](std::string_view line) {
    if (!decodeLine(line, rec)) return;
    auto [it, fresh] = pg.at.try_emplace(Key{rec.Session, rec.Request}, pg.recs.size());
    if (fresh) {
      if (!pg.recs.empty() && rec.At < pg.recs.back().At) resort = true;
      pg.recs.push_back(std::move(rec));
    } else {
      pg.recs[it->second] = std::move(rec);
      resort = true;
    }
  });
  pg.offset = s.consumed;

  if (resort) {
    std::stable_sort(pg.recs.begin(), pg.recs.end(), byAt);
    pg.at.clear();
    for (size_t i = 0; i < pg.recs.size(); ++i) pg.at.emplace(Key{pg.recs[i].Session, pg.recs[i].Request}, i);
    pg.sums.resize(1);
    first_new = 0;
  }
  for (size_t i = first_new; i < pg.recs.size(); ++i) {
    usage::Sum next = pg.sums.back();
    next.Add(pg.recs[i]);
    pg.sums.push_back(next);
  }
  return s.err;
}

usage::Sum Book::Sum(std::string_view member, const base::Time& from, const base::Time& to) const {
  std::lock_guard lock(mu_);
  auto it = pages_.find(member);
  if (it == pages_.end()) return {};
  const page& pg = it->second;
  auto before = [](const base::Time& bound) { return [&bound](const Record& r) { return r.At < bound; }; };
  const auto lo = static_cast<size_t>(std::partition_point(pg.recs.begin(), pg.recs.end(), before(from)) -
                                      pg.recs.begin());
  const size_t hi = to.IsZero() ? pg.recs.size()
                                : static_cast<size_t>(std::partition_point(pg.recs.begin(), pg.recs.end(),
                                                                           before(to)) -
                                                      pg.recs.begin());
  if (hi <= lo) return {};
  const usage::Sum& a = pg.sums[hi];
  const usage::Sum& b = pg.sums[lo];
  return {wrapSub(a.Input, b.Input), wrapSub(a.Output, b.Output), wrapSub(a.CacheRead, b.CacheRead),
          wrapSub(a.CacheWrite, b.CacheWrite), a.Records - b.Records};
}

usage::Sum Book::Total(std::string_view member) const { return Sum(member, base::Time(), base::Time()); }

TaskUsage OfTask(const Summer& summer, const std::vector<Span>& spans, std::string_view task_id,
                 const base::Time& now) {
  TaskUsage out;
  auto first = std::find_if(spans.begin(), spans.end(), [&](const Span& s) { return s.ID == task_id; });
  if (first == spans.end()) return out;
  const Span& asked = *first;
  out.Took = std::max(base::Duration(0), (asked.End.IsZero() ? now : asked.End).Sub(asked.Sent));
  const bool delegated = asked.From.empty();
  std::set<std::string, std::less<>> visited;
  auto visit = [&](auto& self, const Span& s) -> void {
    if (!visited.insert(s.ID).second) return;
    out.Tasks.push_back(s.ID);
    const base::Time stop = end(s, now);
    usage::Sum& total = out;
    total = total.Plus(summer.Sum(s.To, s.Sent, stop));
    if (!delegated) return;
    for (const Span& sub : spans) {
      if (sub.From == s.To && !(sub.Sent < s.Sent) && sub.Sent < stop) self(self, sub);
    }
  };
  visit(visit, asked);
  return out;
}

}  // namespace usage

namespace base::json {

void Codec<usage::TaskUsage>::Write(Writer& w, const usage::TaskUsage& u) {
  w.BeginObject();
  EncodeFields<usage::Sum>(w, u);
  w.Key("took_ns");
  w.Int(u.Took.count());
  w.Key("tasks");
  Encode(w, u.Tasks);
  w.EndObject();
}

Error Codec<usage::TaskUsage>::Read(const Value& v, usage::TaskUsage& u) {
  if (!v.is_object()) return TypeError("object", v, "");
  BASE_RETURN_IF_ERROR(Decode(v, static_cast<usage::Sum&>(u)));
  if (auto it = v.find("took_ns"); it != v.end()) {
    int64_t ns = u.Took.count();
    BASE_RETURN_IF_ERROR(Decode(*it, ns, "took_ns"));
    u.Took = base::Duration(ns);
  }
  if (auto it = v.find("tasks"); it != v.end()) BASE_RETURN_IF_ERROR(Decode(*it, u.Tasks, "tasks"));
  return {};
}

}  // namespace base::json
