// Colour texts from any text: no crash; a failure is "invalid color %q"; a
// colour that reads is written as "#rrggbbaa" and reads back the same.
#include <string>

#include <fmt/format.h>

#include "app/look/files.h"
#include "cmake/fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::Text(data, size);
  base::Result<velk::ui::Color> c = app::look::ParseColor(text);
  if (!c) {
    FUZZ_CHECK(c.error().Text().starts_with("invalid color \""));
    return 0;
  }
  const std::string hex = fmt::format("#{:02x}{:02x}{:02x}{:02x}", c->R, c->G, c->B, c->A);
  base::Result<velk::ui::Color> again = app::look::ParseColor(hex);
  FUZZ_CHECK(again && *again == *c);
  return 0;
}
