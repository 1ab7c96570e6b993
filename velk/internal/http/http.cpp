#include "velk/internal/http/http.h"

#include <ctime>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "base/filepath.h"
#include "base/strings.h"

namespace velk::http {

namespace {

bool isTokenByte(unsigned char c) {
  return std::isalnum(c) != 0 || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

}  // namespace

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

std::string HeaderGet(const Header& h, std::string_view key) {
  auto it = h.find(CanonicalHeaderKey(key));
  if (it == h.end() || it->second.empty()) return {};
  return it->second.front();
}

bool HeaderHas(const Header& h, std::string_view key) { return h.contains(CanonicalHeaderKey(key)); }

void HeaderSet(Header& h, std::string_view key, std::string value) {
  h[CanonicalHeaderKey(key)] = {std::move(value)};
}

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
  if (u.ForceQuery || !u.RawQuery.empty()) r.RequestURI += "?" + u.RawQuery;
  r.URL = std::move(u);
  r.Body = std::move(body);
  return r;
}

void Error(ResponseWriter& w, std::string_view text, int code) {
  Header& h = w.Header();
  HeaderDel(h, "Content-Length");
  HeaderSet(h, "Content-Type", "text/plain; charset=utf-8");
  HeaderSet(h, "X-Content-Type-Options", "nosniff");
  w.WriteHeader(code);
  (void)w.WriteString(std::string(text) + "\n");
}

void NotFound(ResponseWriter& w, const Request&) { Error(w, "404 page not found", 404); }

std::string FormatTime(std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

bool ParseTime(std::string_view text, std::int64_t& unix_seconds) {
  std::string s(text);
  for (const char* layout : {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
    std::tm tm{};
    const char* end = strptime(s.c_str(), layout, &tm);
    if (end != nullptr && *end == '\0') {
      unix_seconds = static_cast<std::int64_t>(timegm(&tm));
      return true;
    }
  }
  unix_seconds = 0;
  return false;
}

}  // namespace velk::http
