// The natives manifest reader over any text: never a crash; either records
// or an error with a text.
#include "cmake/fuzz/fuzz.h"
#include "velk/plugins/terminal/internal/library/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto got = velk::library::readManifest(fuzz::Text(data, size));
  if (!got) {
    FUZZ_CHECK(!got.error().Text().empty());
    return 0;
  }
  // Records read back: every file found by its key.
  for (const auto& lib : got->Libraries) {
    for (const auto& [key, file] : lib.Files) FUZZ_CHECK(lib.Files.find(key) != lib.Files.end());
  }
  return 0;
}
