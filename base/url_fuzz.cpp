// URLs from any text: a URL that parses is written again, and where the
// written text parses (Go's writer can write what its reader refuses: a raw
// non-ASCII byte of an IPv6 zone comes back escaped, and escaped zone bytes
// must be host bytes) it writes the same text; each escape function's output
// must unescape to its input.
#include <string>

#include "base/url.h"
#include "cmake/fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::Text(data, size);
  if (base::Result<base::URL> u = base::ParseURL(text)) {
    std::string written = u->String();
    (void)u->Hostname();
    (void)u->Port();
    if (base::Result<base::URL> again = base::ParseURL(written)) FUZZ_CHECK(again->String() == written);
  }
  (void)base::PathUnescape(text);
  (void)base::QueryUnescape(text);
  base::Result<std::string> path = base::PathUnescape(base::PathEscape(text));
  FUZZ_CHECK(path.has_value() && *path == text);
  base::Result<std::string> query = base::QueryUnescape(base::QueryEscape(text));
  FUZZ_CHECK(query.has_value() && *query == text);
  return 0;
}
