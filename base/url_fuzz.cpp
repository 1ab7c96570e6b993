// URLs from any text: a URL that parses is written again, and the written
// text must read as a URL that writes the same text, except where Go's writer
// itself writes what reads otherwise (kept as Go has them): a raw non-ASCII
// byte of an IPv6 zone comes back escaped, which the reader refuses in a
// zone; a path starting with "//" without a host reads back as a host. Each
// escape function's output must unescape to its input. A reference resolved
// against a base keeps no "." or ".." segment in its path, and a query
// parses into values with at most an error beside them.
#include <string>

#include "base/url.h"
#include "cmake/fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::Text(data, size);
  if (base::Result<base::URL> u = base::ParseURL(text)) {
    std::string written = u->String();
    (void)u->Hostname();
    (void)u->Port();
    const bool reads_as_host = u->Host.empty() && !u->User && u->EscapedPath().starts_with("//");
    base::Result<base::URL> again = base::ParseURL(written);
    if (again && !reads_as_host) FUZZ_CHECK(again->String() == written);
    static const base::URL base = *base::ParseURL("http://a/b/c/d;p?q");
    base::URL r = base.ResolveReference(*u);
    (void)r.String();
    if (u->Opaque.empty()) {
      std::string p = r.EscapedPath();
      FUZZ_CHECK(p.find("/./") == std::string_view::npos && p.find("/../") == std::string_view::npos);
      FUZZ_CHECK(!p.ends_with("/.") && !p.ends_with("/.."));
    }
  }
  base::QueryParse q = base::ParseQuery(text);
  (void)q.Values.Get("a");
  (void)base::PathUnescape(text);
  (void)base::QueryUnescape(text);
  base::Result<std::string> path = base::PathUnescape(base::PathEscape(text));
  FUZZ_CHECK(path.has_value() && *path == text);
  base::Result<std::string> query = base::QueryUnescape(base::QueryEscape(text));
  FUZZ_CHECK(query.has_value() && *query == text);
  return 0;
}
