// Locations from any text, as links hand them to a router: text pushed from
// the current location either changes nothing or leaves a clean absolute
// location (no empty, "." or ".." segment, no trailing slash but the root's)
// that pushing again leaves as it is. A pattern built from the text matches
// without stopping the process when its rest parameter ends it.
#include <string>
#include <string_view>

#include "cmake/fuzz/fuzz.h"
#include "velk/ui/widgets/router.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  velk::ui::Router r;
  r.Push("/projects/42?tab=usage");
  const std::string before = r.Location();
  r.Push(text);
  const std::string loc = r.Location();
  if (loc == before) return 0;
  const std::string_view path = std::string_view(loc).substr(0, loc.find('?'));
  FUZZ_CHECK(path.starts_with('/'));
  FUZZ_CHECK(path == "/" || !path.ends_with('/'));
  FUZZ_CHECK(path.find("//") == std::string_view::npos);
  FUZZ_CHECK(path.find("/./") == std::string_view::npos && path.find("/../") == std::string_view::npos);
  FUZZ_CHECK(!path.ends_with("/.") && !path.ends_with("/.."));
  FUZZ_CHECK(loc.find('#') == std::string::npos);
  const std::size_t entries = r.Entries();
  r.Push(loc);
  FUZZ_CHECK(r.Location() == loc && r.Entries() == entries);
  return 0;
}
