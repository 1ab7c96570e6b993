// Ghostty theme files from any bytes: no crash; a file that parses gives an
// opaque background and foreground, and a failure names its line.
#include <string>

#include "cmake/fuzz/fuzz.h"
#include "velk/plugins/terminal/ghostty_themes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::Text(data, size);
  base::Result<velk::terminal::Theme> t = velk::terminal::ParseGhosttyTheme(text);
  if (t) {
    FUZZ_CHECK(t->Background.A == 255 && t->Foreground.A == 255);
  } else {
    FUZZ_CHECK(t.error().Text().starts_with("terminal: line "));
  }
  return 0;
}
