// URLs as Go's net/url reads and writes them: Parse splits a URL into its
// parts with the same rules and error texts, String puts them back together,
// ResolveReference resolves a reference against a base (RFC 3986), the
// escape functions encode and decode components and ParseQuery reads a query.
//
//   base::Result<base::URL> u = base::ParseURL("file:///tmp/a%20b.txt");
//   u->Path == "/tmp/a b.txt"
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace base {

struct URLValues;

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
  // The reference resolved against this URL as base (Go's
  // URL.ResolveReference, RFC 3986 §5.2): dot segments are removed from
  // the resulting path, the fragment is the reference's.
  URL ResolveReference(const URL& ref) const;
  // The query's values, leaving out what does not parse (Go's URL.Query).
  URLValues Query() const;
};

// A query's values by key, in the order they were given (Go's url.Values).
struct URLValues {
  std::map<std::string, std::vector<std::string>, std::less<>> Map;

  // The first value of key, or "" when there is none.
  std::string Get(std::string_view key) const;
  bool Has(std::string_view key) const { return Map.find(key) != Map.end(); }
  friend bool operator==(const URLValues&, const URLValues&) = default;
};

// What ParseQuery read and the first error it met: pairs that do not parse
// are left out and the rest still read, as Go's url.ParseQuery does.
struct QueryParse {
  URLValues Values;
  Error Err;
};

// Parses "a=1&b=2&a=3" (Go's url.ParseQuery). A pair holding ";" is an error
// ("invalid semicolon separator in query"), and so is a bad escape.
QueryParse ParseQuery(std::string_view query);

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
