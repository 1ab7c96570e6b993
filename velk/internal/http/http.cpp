/*
 * Canonicalises header keys and builds the Header accessors on top of that, so "content-type" and
 * "Content-Type" reach the same entry. Also provides status reason phrases, request construction
 * with a method check, and plain-text error replies. Dates are formatted and parsed through fixed
 * English day and month tables with gmtime_r and timegm, which work in UTC.
 */
#include "velk/internal/http/http.h"

#include <ctime>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "base/filepath.h"
#include "base/strings.h"

namespace velk::http {

namespace {

// The bytes allowed in an HTTP token: letters, digits and the listed punctuation. Callers reject
// NUL and bytes at or above 0x80 before calling this.
bool isTokenByte(unsigned char c) {
  return std::isalnum(c) != 0 || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

}  // namespace

// Any byte outside the token set returns the key unchanged. Otherwise the first letter and each
// letter after a '-' are upper-cased and all others lower-cased: "x-FORWARDED-for" becomes
// "X-Forwarded-For".
std::string CanonicalHeaderKey(std::string_view key) {
  for (char ch : key) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '\0' || c >= 0x80 || !isTokenByte(c)) return std::string(key);
  }
  std::string out(key);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

// A key that is present with no values reads the same as an absent key.
std::string HeaderGet(const Header& h, std::string_view key) {
  auto it = h.find(CanonicalHeaderKey(key));
  if (it == h.end() || it->second.empty()) return {};
  return it->second.front();
}

// Unlike HeaderGet, a key that is present with an empty value list counts as present.
bool HeaderHas(const Header& h, std::string_view key) { return h.contains(CanonicalHeaderKey(key)); }

// Replaces every existing value of the key with this one value.
void HeaderSet(Header& h, std::string_view key, std::string value) {
  h[CanonicalHeaderKey(key)] = {std::move(value)};
}

// Appends a value, creating the key if it is missing.
void HeaderAdd(Header& h, std::string_view key, std::string value) {
  h[CanonicalHeaderKey(key)].push_back(std::move(value));
}

void HeaderDel(Header& h, std::string_view key) { h.erase(CanonicalHeaderKey(key)); }

std::string StatusText(int code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

std::string Clean(std::string_view path) { return base::filepath::Clean(path); }

base::Result<Request> NewRequest(const base::Context& ctx, std::string method, std::string_view url,
                                 std::shared_ptr<platform::BodyReader> body) {
  // The method is checked byte by byte against the token set, so a space or a non-ASCII byte is
  // rejected.
  if (method.empty()) method = "GET";
  for (char ch : method) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '\0' || c >= 0x80 || !isTokenByte(c)) {
      return std::unexpected(base::Errorf("net/http: invalid method {}", base::Quote(method)));
    }
  }
  base::URL u = BASE_TRY(base::ParseURL(url));
  Request r;
  r.Context = ctx;
  r.Method = std::move(method);
  r.Host = u.Host;
  r.RequestURI = u.Opaque.empty() ? u.EscapedPath() : u.Opaque;
  if (r.RequestURI.empty()) r.RequestURI = "/";
  // ForceQuery keeps a bare trailing "?" even when the query is empty.
  if (u.ForceQuery || !u.RawQuery.empty()) r.RequestURI += "?" + u.RawQuery;
  r.URL = std::move(u);
  r.Body = std::move(body);
  return r;
}

void Error(ResponseWriter& w, std::string_view text, int code) {
  Header& h = w.Header();
  // The caller may have set a length for a different body, so it is removed before the text is
  // written.
  HeaderDel(h, "Content-Length");
  HeaderSet(h, "Content-Type", "text/plain; charset=utf-8");
  HeaderSet(h, "X-Content-Type-Options", "nosniff");
  w.WriteHeader(code);
  (void)w.WriteString(std::string(text) + "\n");
}

void NotFound(ResponseWriter& w, const Request&) { Error(w, "404 page not found", 404); }

// Dates are written and read without the C library's locale, which a
// program may have set to its user's language.
namespace {

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Case-sensitive, so "jan" gives −1 and the date is rejected.
int monthIndex(const char* name) {
  for (int i = 0; i < 12; i++) {
    if (std::strcmp(name, kMonths[i]) == 0) return i;
  }
  return -1;
}

}  // namespace

// Unix time 0 gives "Thu, 01 Jan 1970 00:00:00 GMT". The year is padded to four digits.
std::string FormatTime(std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon],
                     tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// The three forms are tried in turn. %n records how much was consumed, and requiring it to equal
// the length rejects trailing text. On failure the result stays 0, because it is reset first.
bool ParseTime(std::string_view text, std::int64_t& unix_seconds) {
  unix_seconds = 0;
  std::string s(text);
  char day[16] = {};
  char month[4] = {};
  int d = 0, y = 0, h = 0, m = 0, sec = 0, used = 0;
  bool ok = false;
  // "Mon, 02 Jan 2006 15:04:05 GMT"
  if (std::sscanf(s.c_str(), "%3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d GMT%n", day, &d, month, &y, &h, &m, &sec,
                  &used) == 7 &&
      static_cast<std::size_t>(used) == s.size()) {
    ok = true;
  } else if (std::sscanf(s.c_str(), "%15[A-Za-z], %2d-%3[A-Za-z]-%2d %2d:%2d:%2d GMT%n", day, &d, month, &y, &h, &m,
                         &sec, &used) == 7 &&
             static_cast<std::size_t>(used) == s.size()) {
    // "Monday, 02-Jan-06 15:04:05 GMT": two-digit years from 1969 to 2068.
    y += y >= 69 ? 1900 : 2000;
    ok = true;
  } else if (std::sscanf(s.c_str(), "%3[A-Za-z] %3[A-Za-z] %d %2d:%2d:%2d %4d%n", day, month, &d, &h, &m, &sec, &y,
                         &used) == 7 &&
             static_cast<std::size_t>(used) == s.size()) {
    // "Mon Jan  2 15:04:05 2006"
    ok = true;
  }
  int mon = ok ? monthIndex(month) : -1;
  // The fields are range-checked after scanning. The day name is read but never compared with the
  // date.
  if (mon < 0 || d < 1 || d > 31 || h > 23 || m > 59 || sec > 59) return false;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mon;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = sec;
  // timegm reads the fields as UTC, matching the GMT in every accepted form.
  unix_seconds = static_cast<std::int64_t>(timegm(&tm));
  return true;
}

}  // namespace velk::http
