// Accelerator strings from any text, for each target system: a string parses
// to modifier bits and one key name, or fails with an "accelerator: " error.
#include <string>

#include "cmake/fuzz/fuzz.h"
#include "velk/internal/accelerator/accelerator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::Text(data, size);
  for (const char* system : {"darwin", "linux", "windows"}) {
    base::Result<velk::accelerator::Accelerator> a = velk::accelerator::Parse(text, system);
    if (!a) {
      FUZZ_CHECK(a.error().Text().starts_with("accelerator: "));
      continue;
    }
    FUZZ_CHECK(!a->Key.empty());
    FUZZ_CHECK(a->Modifiers < 16);
  }
  return 0;
}
