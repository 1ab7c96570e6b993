// URLs as Go's net/url reads and writes them: Parse splits a URL into its
// parts with the same rules and error texts, String puts them back together,
// and the escape functions encode and decode components.
//
//   base::Result<base::URL> u = base::ParseURL("file:///tmp/a%20b.txt");
//   u->Path == "/tmp/a b.txt"
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// The user name and optional password of a URL (Go's url.Userinfo).
struct URLUserinfo {
  std::string Username;
  std::optional<std::string> Password;
  friend bool operator==(const URLUserinfo&, const URLUserinfo&) = default;
};

struct URL {
  std::string Scheme;   // lower case
  std::string Opaque;   // encoded opaque data ("mailto:x@y" has Opaque "x@y")
  std::optional<URLUserinfo> User;
  std::string Host;     // host or host:port, brackets kept for IPv6
  std::string Path;     // decoded
  std::string RawPath;  // the encoded path when it differs from the default encoding
  bool OmitHost = false;    // "scheme:/path": no "//" to write
  bool ForceQuery = false;  // a "?" without a query
  std::string RawQuery;     // without the "?"
  std::string Fragment;     // decoded, without the "#"
  std::string RawFragment;  // the encoded fragment when it differs from the default encoding

  // The URL text (Go's URL.String).
  std::string String() const;
  // The path as it is written in the URL.
  std::string EscapedPath() const;
  std::string EscapedFragment() const;
  // The host without port and IPv6 brackets; the port without the colon.
  std::string Hostname() const;
  std::string Port() const;
};

// Parses a URL, absolute or relative. Errors read as Go's:
// `parse "x:": missing protocol scheme`.
Result<URL> ParseURL(std::string_view raw);

// Decoding and encoding of one component (Go's PathUnescape, QueryUnescape,
// PathEscape, QueryEscape).
Result<std::string> PathUnescape(std::string_view s);
Result<std::string> QueryUnescape(std::string_view s);
std::string PathEscape(std::string_view s);
std::string QueryEscape(std::string_view s);

}  // namespace base
