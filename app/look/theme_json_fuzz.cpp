// JSON theme files from any text: no crash; every error names the file
// first, and a theme that reads has a name, the source "自定义" and a radius
// within 0 to 64.
#include <string>

#include "app/look/catalog.h"
#include "app/look/files.h"
#include "cmake/fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const app::look::Catalog builtins = [] {
    app::look::Catalog c;
    for (const app::look::Theme& t : app::look::Builtins()) c.add(t);
    return c;
  }();
  std::string_view text = fuzz::Text(data, size);
  base::Result<app::look::Theme> t = app::look::DecodeTheme(text, "f.json", builtins);
  if (t) {
    FUZZ_CHECK(!t->Name.empty() && t->Source == "自定义");
    FUZZ_CHECK(t->Radius >= 0 && t->Radius <= 64);
  } else {
    FUZZ_CHECK(t.error().Text().starts_with("f.json: "));
  }
  return 0;
}
