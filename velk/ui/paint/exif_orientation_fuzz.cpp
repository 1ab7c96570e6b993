// Any bytes give an orientation from 0 to 8 without reading outside them.
#include <span>

#include "cmake/fuzz/fuzz.h"
#include "velk/ui/paint/bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span bytes(reinterpret_cast<const std::byte*>(data), size);
  const int o = velk::ui::exifOrientation(bytes);
  FUZZ_CHECK(o >= 0 && o <= 8);
  const int t = velk::ui::tiffOrientation(bytes);
  FUZZ_CHECK(t >= 0 && t <= 8);
  return 0;
}
