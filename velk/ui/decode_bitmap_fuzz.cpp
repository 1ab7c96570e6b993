// Any bytes give a bitmap whose declared size is its image's, or an error.
#include <span>

#include "cmake/fuzz/fuzz.h"
#include "velk/internal/scene/scene.h"
#include "velk/ui/bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto bm = velk::ui::DecodeBitmap(std::span(reinterpret_cast<const std::byte*>(data), size));
  if (!bm) {
    FUZZ_CHECK(!bm.error().Text().empty());
    return 0;
  }
  const auto& img = *(*bm)->img;
  FUZZ_CHECK((*bm)->w == img.W && (*bm)->h == img.H);
  FUZZ_CHECK(img.Pix.size() == static_cast<size_t>(img.W * img.H * 4));
  return 0;
}
