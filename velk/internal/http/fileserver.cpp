// The static file server and its file systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/file.h"
#include "base/filepath.h"
#include "base/root.h"
#include "base/strings.h"
#include "velk/internal/http/http.h"

namespace velk::http {

namespace {

// Bytes read from a file per write to the response.
constexpr std::size_t kCopyChunk = 256 * 1024;

// ---- Folders on disk -----------------------------------------------------------------

class DiskFile final : public File {
 public:
  // The file info is taken once when the file is opened and is not refreshed later.
  DiskFile(base::UniqueFd fd, FileInfo info) : fd_(std::move(fd)), info_(std::move(info)) {}
  const FileInfo& Stat() const override { return info_; }
  // Uses pread, which reads at the given offset without a shared file position. A read interrupted
  // by a signal is retried; any other failure becomes an error naming the file. A return of 0
  // means the end of the file.
  base::Result<std::size_t> ReadAt(std::span<std::uint8_t> buffer, std::int64_t offset) override {
    for (;;) {
      ssize_t n = ::pread(fd_.get(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(base::MakePathError("read", info_.Name, errno));
    }
  }

 private:
  base::UniqueFd fd_;
  FileInfo info_;
};

class DiskFS final : public FileSystem {
 public:
  explicit DiskFS(std::string dir) : dir_(std::move(dir)) {}
  // Opens a name below the folder and collects its size, modification time and kind from the
  // opened descriptor.
  base::Result<std::unique_ptr<File>> Open(std::string_view name) const override {
    // The root is opened per request, so a folder made after the server
    // (a development build) is found.
    std::unique_ptr<base::Root> root = BASE_TRY(base::Root::Open(dir_));
    // Resolved through the opened root, so the name cannot reach outside the folder.
    base::Result<base::UniqueFd> fd = root->OpenFile(name, O_RDONLY | O_CLOEXEC);
    if (!fd) {
      // A path leading out of the folder is one that does not exist here.
      if (base::Is(fd.error(), base::ErrPathEscapes)) {
        // Turning the escape into ErrNotExist makes httpError answer 404 rather than 500.
        return std::unexpected(base::Wrapf(base::ErrNotExist, "open {}: {}", name, base::ErrNotExist));
      }
      return std::unexpected(fd.error());
    }
    // The information comes from fstat on the descriptor itself, so it describes the same file
    // that will be read.
    struct ::stat st{};
    if (::fstat(fd->get(), &st) != 0) return std::unexpected(base::MakePathError("stat", std::string(name), errno));
    FileInfo info;
    // Only the last element is kept; serveContent takes the extension from it to choose a content
    // type.
    info.Name = base::filepath::Base(name);
    info.IsDir = S_ISDIR(st.st_mode);
    info.Size = static_cast<std::int64_t>(st.st_size);
    info.ModTime = static_cast<std::int64_t>(st.st_mtime);
    return std::make_unique<DiskFile>(std::move(*fd), std::move(info));
  }

 private:
  std::string dir_;
};

// ---- Files in memory ---------------------------------------------------------------

class MemFile final : public File {
 public:
  // Points into the owning MemoryFS map rather than holding a copy, so the file must not outlive
  // that file system. Folders pass null and read as empty.
  MemFile(const std::string* data, FileInfo info) : data_(data), info_(std::move(info)) {}
  const FileInfo& Stat() const override { return info_; }
  // For a 10-byte file, an offset of 8 and a 4-byte buffer: n = min(4, 10 − 8) = 2. Reading at or
  // past the end returns 0.
  base::Result<std::size_t> ReadAt(std::span<std::uint8_t> buffer, std::int64_t offset) override {
    if (data_ == nullptr || offset >= static_cast<std::int64_t>(data_->size())) return 0;
    std::size_t n = std::min(buffer.size(), data_->size() - static_cast<std::size_t>(offset));
    std::memcpy(buffer.data(), data_->data() + offset, n);
    return n;
  }

 private:
  const std::string* data_;
  FileInfo info_;
};

class MemoryFS final : public FileSystem {
 public:
  explicit MemoryFS(std::map<std::string, std::string> files) : files_(std::move(files)) {}
  // "." is always a folder, even when the map is empty. An exact key is a file. Otherwise, a name
  // is a folder when some key starts with it plus "/".
  base::Result<std::unique_ptr<File>> Open(std::string_view name) const override {
    FileInfo info;
    info.Name = base::filepath::Base(name);
    if (name == ".") {
      info.IsDir = true;
      return std::make_unique<MemFile>(nullptr, std::move(info));
    }
    if (auto it = files_.find(std::string(name)); it != files_.end()) {
      info.Size = static_cast<std::int64_t>(it->second.size());
      return std::make_unique<MemFile>(&it->second, std::move(info));
    }
    std::string prefix = std::string(name) + "/";
    // lower_bound gives the first key not less than the prefix. If any key lies under the folder,
    // that first key does: "assets" is a folder because "assets/app.js" sorts right at "assets/".
    if (auto it = files_.lower_bound(prefix); it != files_.end() && it->first.starts_with(prefix)) {
      info.IsDir = true;
      return std::make_unique<MemFile>(nullptr, std::move(info));
    }
    return std::unexpected(base::Wrapf(base::ErrNotExist, "open {}: {}", name, base::ErrNotExist));
  }

 private:
  std::map<std::string, std::string> files_;
};

// ---- Serving -------------------------------------------------------------------------

enum class Cond { None, True, False };

// Go's path.Ext: from the last "." of the last element.
std::string_view ext(std::string_view name) {
  // Searching for '/' as well keeps dots in folder names out: "a.b/c" gives "", while "app.min.js"
  // gives ".js".
  std::size_t dot = name.find_last_of("./");
  return dot != std::string_view::npos && name[dot] == '.' ? name.substr(dot) : std::string_view();
}

bool isGetOrHead(const Request& r) { return r.Method == "GET" || r.Method == "HEAD"; }

// An entity tag at the start of `s` ("W/" allowed), "" when there is none.
std::string_view scanETag(std::string_view s) {
  // For `W/"x", "y"` this returns `W/"x"`. An unclosed quote, or a space, control byte or '"'
  // inside the tag, gives "".
  s = base::TrimSpace(s);
  std::size_t start = s.starts_with("W/") ? 2 : 0;
  if (s.size() - start < 2 || s[start] != '"') return {};
  for (std::size_t i = start + 1; i < s.size(); i++) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') return s.substr(0, i + 1);
    if (!(c == 0x21 || (c >= 0x23 && c <= 0x7e) || c >= 0x80)) return {};
  }
  return {};
}

// If-Match and If-None-Match: the files served carry no entity tag, so
// only "*" can match.
Cond matchAny(std::string_view list) {
  // Commas are skipped and "*" answers True. A well-formed tag is passed over, because no served
  // file has a tag it could equal. Anything that is not a tag ends the scan with False.
  for (;;) {
    list = base::TrimSpace(list);
    if (list.empty()) return Cond::False;
    if (list[0] == ',') {
      list.remove_prefix(1);
      continue;
    }
    if (list[0] == '*') return Cond::True;
    std::string_view tag = scanETag(list);
    if (tag.empty()) return Cond::False;
    list = base::TrimSpace(list);
    // scanETag trims and returns a prefix of the list, so find gives 0 here and the whole tag is
    // removed.
    list.remove_prefix(list.find(tag) + tag.size());
  }
}

// True when the file is unchanged since the date. None (the header is ignored) when the header is
// absent, the modification time is unknown (0) or the date does not parse.
Cond checkIfUnmodifiedSince(const Request& r, std::int64_t modtime) {
  std::string ius = HeaderGet(r.Header, "If-Unmodified-Since");
  std::int64_t t = 0;
  if (ius.empty() || modtime == 0 || !ParseTime(ius, t)) return Cond::None;
  return modtime <= t ? Cond::True : Cond::False;
}

// Only GET and HEAD use this header. False means not modified since the date, which leads to a
// 304.
Cond checkIfModifiedSince(const Request& r, std::int64_t modtime) {
  if (!isGetOrHead(r)) return Cond::None;
  std::string ims = HeaderGet(r.Header, "If-Modified-Since");
  std::int64_t t = 0;
  if (ims.empty() || modtime == 0 || !ParseTime(ims, t)) return Cond::None;
  return modtime <= t ? Cond::False : Cond::True;
}

// A tag in If-Range never matches, and a date must equal the modification time exactly. False
// makes the caller drop the Range header and send the whole file.
Cond checkIfRange(const Request& r, std::int64_t modtime) {
  if (!isGetOrHead(r)) return Cond::None;
  std::string ir = HeaderGet(r.Header, "If-Range");
  if (ir.empty()) return Cond::None;
  if (!scanETag(ir).empty()) return Cond::False;  // no tag of ours can match
  std::int64_t t = 0;
  if (modtime == 0 || !ParseTime(ir, t)) return Cond::False;
  return t == modtime ? Cond::True : Cond::False;
}

// A 304 has no body, so the headers describing one are removed. Last-Modified is dropped only when
// an Etag header is present.
void writeNotModified(ResponseWriter& w) {
  Header& h = w.Header();
  HeaderDel(h, "Content-Type");
  HeaderDel(h, "Content-Length");
  HeaderDel(h, "Content-Encoding");
  if (!HeaderGet(h, "Etag").empty()) HeaderDel(h, "Last-Modified");
  w.WriteHeader(304);
}

// Whether the request is answered by its preconditions; else the Range
// header still to honour.
bool checkPreconditions(ResponseWriter& w, const Request& r, std::int64_t modtime, std::string& range) {
  // If-Match takes precedence and If-Unmodified-Since is checked only when If-Match is absent.
  // If-None-Match likewise overrides If-Modified-Since below.
  Cond c = Cond::None;
  if (std::string im = HeaderGet(r.Header, "If-Match"); !im.empty()) c = matchAny(im);
  if (c == Cond::None) c = checkIfUnmodifiedSince(r, modtime);
  if (c == Cond::False) {
    w.WriteHeader(412);
    return true;
  }
  Cond none_match = Cond::None;
  if (std::string inm = HeaderGet(r.Header, "If-None-Match"); !inm.empty()) {
    // A list containing "*" matches any existing file, which makes the If-None-Match condition
    // fail.
    none_match = matchAny(inm) == Cond::True ? Cond::False : Cond::True;
  }
  if (none_match == Cond::False) {
    // A failed If-None-Match gives 304 for reads and 412 for any other method.
    if (isGetOrHead(r)) writeNotModified(w);
    else w.WriteHeader(412);
    return true;
  }
  if (none_match == Cond::None && checkIfModifiedSince(r, modtime) == Cond::False) {
    writeNotModified(w);
    return true;
  }
  range = HeaderGet(r.Header, "Range");
  // A failed If-Range means the client's copy is stale, so the range is dropped and the whole file
  // is sent.
  if (!range.empty() && checkIfRange(r, modtime) == Cond::False) range.clear();
  return false;
}

struct Range {
  std::int64_t start = 0;
  std::int64_t length = 0;
};

// Accepts one leading '+'. An empty string, trailing bytes and overflow are rejected. A '-' sign
// still parses, so callers check for negative values themselves.
bool parseInt(std::string_view s, std::int64_t& out) {
  if (s.starts_with('+')) s.remove_prefix(1);
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size() && !s.empty();
}

std::string_view trimHTTP(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// serveContent compares against these two pointers, not the text, so parseRange must only ever
// return one of them.
const char* const kInvalidRange = "invalid range";
const char* const kNoOverlap = "invalid range: failed to overlap";

// The ranges of a Range header; the error text when it is invalid.
std::vector<Range> parseRange(std::string_view s, std::int64_t size, const char*& err) {
  err = nullptr;
  std::vector<Range> out;
  if (s.empty()) return out;
  if (!s.starts_with("bytes=")) {
    err = kInvalidRange;
    return {};
  }
  // Removes the "bytes=" prefix tested just above.
  s.remove_prefix(6);
  bool no_overlap = false;
  for (std::string_view part : base::Split(s, ",")) {
    part = trimHTTP(part);
    if (part.empty()) continue;
    std::size_t dash = part.find('-');
    if (dash == std::string_view::npos) {
      err = kInvalidRange;
      return {};
    }
    std::string_view start = trimHTTP(part.substr(0, dash));
    std::string_view end = trimHTTP(part.substr(dash + 1));
    Range r;
    std::int64_t i = 0;
    if (start.empty()) {
      // Rejects a suffix such as "--5" and a negative suffix length.
      if (end.empty() || end[0] == '-' || !parseInt(end, i) || i < 0) {
        err = kInvalidRange;
        return {};
      }
      i = std::min(i, size);
      r.start = size - i;
      r.length = size - r.start;
    } else {
      if (!parseInt(start, i) || i < 0) {
        err = kInvalidRange;
        return {};
      }
      // A range that starts at or past the end is skipped rather than rejected. If others overlap,
      // those are still served.
      if (i >= size) {
        no_overlap = true;
        continue;
      }
      r.start = i;
      if (end.empty()) {
        r.length = size - r.start;
      } else {
        // An end before its start, as in "5-3", makes the whole header invalid.
        if (!parseInt(end, i) || r.start > i) {
          err = kInvalidRange;
          return {};
        }
        i = std::min(i, size - 1);
        r.length = i - r.start + 1;
      }
    }
    out.push_back(r);
  }
  // The no-overlap error applies only when every range started past the end.
  if (no_overlap && out.empty()) err = kNoOverlap;
  return out;
}

void serveContent(ResponseWriter& w, const Request& r, File& f) {
  const FileInfo& info = f.Stat();
  Header& h = w.Header();
  // Set before the preconditions, so a 304 answer still carries it unless an Etag header is
  // present.
  if (info.ModTime != 0) HeaderSet(h, "Last-Modified", FormatTime(info.ModTime));
  std::string range;
  if (checkPreconditions(w, r, info.ModTime, range)) return;
  // A Content-Type already set by the caller is kept. Otherwise the extension decides, and if that
  // fails, up to 512 bytes from the start are sniffed. The loop keeps reading until the buffer is
  // full or the file ends, because a read may return fewer bytes than asked.
  if (!h.contains("Content-Type")) {
    std::string ctype = TypeByExtension(ext(info.Name));
    if (ctype.empty()) {
      std::vector<std::uint8_t> head(512);
      std::size_t n = 0;
      while (n < head.size()) {
        base::Result<std::size_t> got = f.ReadAt(std::span(head).subspan(n), static_cast<std::int64_t>(n));
        if (!got) {
          Error(w, "seeker can't seek", 500);
          return;
        }
        if (*got == 0) break;
        n += *got;
      }
      ctype = DetectContentType(std::span(head).first(n));
    }
    HeaderSet(h, "Content-Type", std::move(ctype));
  }
  std::int64_t size = info.Size;
  std::int64_t offset = 0;
  std::int64_t send = size;
  int code = 200;
  const char* err = nullptr;
  std::vector<Range> ranges = parseRange(range, size, err);
  // An empty file asked for by range has nothing to overlap, so it is answered whole with a 200
  // instead of a 416.
  if (err == kNoOverlap && size == 0) {
    // Clients that send a range with every request get an empty file whole.
    err = nullptr;
    ranges.clear();
  }
  if (err != nullptr) {
    if (err == kNoOverlap) HeaderSet(h, "Content-Range", fmt::format("bytes */{}", size));
    Error(w, err, 416);
    return;
  }
  std::int64_t sum = 0;
  for (const Range& ra : ranges) sum += ra.length;
  // Several ranges are answered with the whole file rather than a
  // multipart body: the web views this serves only ask for one.
  if (sum > size || ranges.size() > 1) ranges.clear();
  if (ranges.size() == 1) {
    offset = ranges[0].start;
    send = ranges[0].length;
    code = 206;
    // For start 100, length 50 and size 1000, this gives "bytes 100-149/1000".
    HeaderSet(h, "Content-Range", fmt::format("bytes {}-{}/{}", offset, offset + send - 1, size));
  }
  HeaderSet(h, "Accept-Ranges", "bytes");
  // Left out when the caller set a Content-Encoding.
  if (HeaderGet(h, "Content-Encoding").empty()) HeaderSet(h, "Content-Length", std::to_string(send));
  w.WriteHeader(code);
  // HEAD gets the same headers, including the length, but no body.
  if (r.Method == "HEAD") return;
  // At most kCopyChunk bytes, and smaller for a short body. A zero-length body allocates nothing
  // and the loop never runs.
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min<std::int64_t>(send, kCopyChunk)));
  while (send > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(send, static_cast<std::int64_t>(buf.size())));
    base::Result<std::size_t> n = f.ReadAt(std::span(buf).first(want), offset);
    // The status and length have already been sent, so a read failure or an early end can only
    // stop the body.
    if (!n || *n == 0) return;
    // A failed write ends the copy, since nothing further can reach the client.
    if (!w.Write(std::span(buf).first(*n))) return;
    offset += static_cast<std::int64_t>(*n);
    send -= static_cast<std::int64_t>(*n);
  }
}

// The Location is relative, so the browser resolves it against the current URL. The query string
// is carried over.
void localRedirect(ResponseWriter& w, const Request& r, std::string path) {
  if (!r.URL.RawQuery.empty()) path += "?" + r.URL.RawQuery;
  HeaderSet(w.Header(), "Location", std::move(path));
  w.WriteHeader(301);
}

// Only a missing file gives 404; every other open failure gives 500.
void httpError(ResponseWriter& w, const base::Error& err) {
  if (base::Is(err, base::ErrNotExist)) Error(w, "404 page not found", 404);
  else Error(w, "500 Internal Server Error", 500);
}

void serveFile(ResponseWriter& w, Request& r, const FileSystem& fs, const std::string& name) {
  const std::string& url = r.URL.Path;
  // "/docs/index.html" is redirected to "./", so the page is always served at its folder's URL.
  if (url.ends_with("/index.html")) {
    localRedirect(w, r, "./");
    return;
  }
  base::Result<std::unique_ptr<File>> f = fs.Open(name);
  if (!f) {
    httpError(w, f.error());
    return;
  }
  if ((*f)->Stat().IsDir) {
    // "/docs" naming a folder redirects to "docs/", which the browser resolves to "/docs/".
    // Relative links inside the page then resolve against the folder.
    if (url.empty() || url.back() != '/') {
      localRedirect(w, r, base::filepath::Base(url) + "/");
      return;
    }
    // The top folder's name is ".", so its index is plain "index.html" rather than "./index.html".
    base::Result<std::unique_ptr<File>> index = fs.Open(name == "." ? "index.html" : name + "/index.html");
    // An "index.html" that is itself a folder is also not found.
    if (!index || (*index)->Stat().IsDir) {
      // No listings of folders: a front end's folders are not for browsing.
      Error(w, "404 page not found", 404);
      return;
    }
    f = std::move(index);
  } else if (!url.empty() && url.back() == '/') {
    // A file asked for with a trailing slash, such as "/a.txt/", redirects to "../a.txt".
    localRedirect(w, r, "../" + base::filepath::Base(url));
    return;
  }
  serveContent(w, r, **f);
}

}  // namespace

// Each Open resolves the name against the folder again.
std::shared_ptr<const FileSystem> DirFS(std::string dir) { return std::make_shared<DiskFS>(std::move(dir)); }

std::shared_ptr<const FileSystem> MemFS(std::map<std::string, std::string> files) {
  return std::make_shared<MemoryFS>(std::move(files));
}

Handler FileServer(std::shared_ptr<const FileSystem> fs) {
  return [fs = std::move(fs)](ResponseWriter& w, Request& r) {
    // A path without a leading slash is made rooted first, so the cleaning below treats it the
    // same way.
    if (!r.URL.Path.starts_with('/')) r.URL.Path.insert(0, "/");
    // Cleaning the rooted path removes "." and ".." elements, for example "/a/../b/" becomes "/b",
    // and dropping the slash gives the relative name "b".
    std::string name = Clean(r.URL.Path).substr(1);
    // "/" cleans to "/" and leaves an empty string, which stands for the top folder ".".
    if (name.empty()) name = ".";
    serveFile(w, r, *fs, name);
  };
}

}  // namespace velk::http
