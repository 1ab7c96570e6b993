// ".quibtheme" files from any text: no crash; the TOML reader's errors name
// their line, the theme reader's name the file first, and a theme that reads
// has a name and a source.
#include <string>

#include "app/look/files.h"
#include "cmake/fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::Text(data, size);
  base::Result<app::look::TOMLTables> tables = app::look::ParseTOML(text);
  if (!tables) FUZZ_CHECK(tables.error().Text().starts_with("line "));
  // Parents are looked up in an empty folder of the target's own.
  base::Result<app::look::Theme> t = app::look::DecodeQuibTheme(text, "f.quibtheme", fuzz::Folder());
  if (t) {
    FUZZ_CHECK(!t->Name.empty() && t->Source == "Quib");
  } else {
    FUZZ_CHECK(t.error().Text().starts_with("f.quibtheme: "));
  }
  return 0;
}
