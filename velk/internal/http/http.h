// Package http is the small part of an HTTP server that the framework's URL
// schemes need: requests and response writers, handlers, header keys and
// status texts, content sniffing after the WHATWG MIME Sniffing Standard,
// media-type parameters and a static file server with byte ranges and
// conditional requests, all behaving as Go's net/http, mime and path do.
//
//   http::Handler h = http::FileServer(http::DirFS("/srv/site"));
//   h(writer, request);
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/url.h"
#include "velk/internal/platform/app.h"
#include "velk/internal/platform/records.h"

namespace velk::http {

using Header = platform::Header;

// "content-type" → "Content-Type" (Go's CanonicalMIMEHeaderKey); a key
// holding a byte not allowed in header names stays as it is.
std::string CanonicalHeaderKey(std::string_view key);
// The first value of `key` (canonicalised), "" when absent.
std::string HeaderGet(const Header& h, std::string_view key);
bool HeaderHas(const Header& h, std::string_view key);
void HeaderSet(Header& h, std::string_view key, std::string value);
void HeaderAdd(Header& h, std::string_view key, std::string value);
void HeaderDel(Header& h, std::string_view key);

// The standard reason phrase of a status ("Not Found"), "" when unknown.
std::string StatusText(int code);

// The content type of data by the WHATWG MIME Sniffing Standard, reading
// at most its first 512 bytes; "application/octet-stream" when nothing fits.
std::string DetectContentType(std::span<const std::uint8_t> data);
std::string DetectContentType(std::string_view data);

// Go's path.Clean: the shortest equivalent slash-separated path.
std::string Clean(std::string_view path);

// A media type and its parameters (lower-case names), as Go's
// mime.ParseMediaType reads "attachment; filename=\"a.txt\"".
struct MediaType {
  std::string Type;  // lower case
  std::map<std::string, std::string> Params;
};
base::Result<MediaType> ParseMediaType(std::string_view value);

// The type for a file extension (".css"), "" when unknown.
std::string TypeByExtension(std::string_view ext);

// A request as a server sees it.
struct Request {
  base::Context Context;
  std::string Method;
  base::URL URL;
  std::string RequestURI;  // path and query as written
  http::Header Header;
  std::shared_ptr<platform::BodyReader> Body;  // none without a body
  std::int64_t ContentLength = 0;
  std::string Host;
  std::string RemoteAddr;
};

// A request of `method` ("" means GET) for `url`: "net/http: invalid
// method %q" for a method that is no token, the URL's parse error.
base::Result<Request> NewRequest(const base::Context& ctx, std::string method, std::string_view url,
                                 std::shared_ptr<platform::BodyReader> body = nullptr);

// Where a handler writes its response. Headers are sent at the first
// WriteHeader or Write (200 unless written).
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  virtual http::Header& Header() = 0;
  // Only the first call counts.
  virtual void WriteHeader(int status) = 0;
  virtual base::Result<std::size_t> Write(std::span<const std::uint8_t> data) = 0;

  base::Result<std::size_t> WriteString(std::string_view s) {
    return Write(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  }
};

// Answers one request. It may throw: the server answers 500 when nothing
// was written yet.
using Handler = std::function<void(ResponseWriter&, Request&)>;

// Go's http.Error: a plain-text reply of `text` and a line feed.
void Error(ResponseWriter& w, std::string_view text, int code);
// "404 page not found".
void NotFound(ResponseWriter& w, const Request& r);

// ---- Files -------------------------------------------------------------------------

struct FileInfo {
  std::string Name;
  bool IsDir = false;
  std::int64_t Size = 0;
  std::int64_t ModTime = 0;  // Unix seconds; 0 when unknown
};

// One open file of a FileSystem.
class File {
 public:
  virtual ~File() = default;
  virtual const FileInfo& Stat() const = 0;
  // Reads up to buffer.size() bytes at `offset`; 0 at the end.
  virtual base::Result<std::size_t> ReadAt(std::span<std::uint8_t> buffer, std::int64_t offset) = 0;
};

// A read-only tree of files. Names are slash-separated, relative, cleaned
// ("." is the top, never ".." or a leading "/"); a missing name answers
// base::ErrNotExist.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual base::Result<std::unique_ptr<File>> Open(std::string_view name) const = 0;
};

// The files below `dir`: every name is resolved inside it, and one that
// would leave it (through ".." or a symbolic link) does not exist.
std::shared_ptr<const FileSystem> DirFS(std::string dir);
// Files held in memory by slash-separated name ("index.html",
// "assets/app.js"); folders are implied by the names.
std::shared_ptr<const FileSystem> MemFS(std::map<std::string, std::string> files);

// A static file server: the URL path names a file; a folder answers its
// "index.html" (and a folder without one is not found: no listings);
// missing files 404; one byte range is honoured (206, or 416 when it does
// not overlap) while a request for several ranges gets the whole file;
// If-Modified-Since, If-Unmodified-Since, If-None-Match "*" and If-Range
// (dates) are honoured.
Handler FileServer(std::shared_ptr<const FileSystem> fs);

// HTTP dates: "Mon, 02 Jan 2006 15:04:05 GMT" (also read: RFC 850 and
// ANSI C forms); 0 and false when it does not parse.
std::string FormatTime(std::int64_t unix_seconds);
bool ParseTime(std::string_view text, std::int64_t& unix_seconds);

}  // namespace velk::http
