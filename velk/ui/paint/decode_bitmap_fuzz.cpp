// Any bytes give a bitmap whose declared size is its image's, or an error.
// Inputs declaring more than 4 MP (allowed, but above the fuzzer's
// allocation limit) are passed over.
#include <span>

#include "cmake/fuzz/fuzz.h"
#include "velk/internal/imagecodec/imagecodec.h"
#include "velk/internal/scene/scene.h"
#include "velk/ui/paint/bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span bytes(reinterpret_cast<const std::byte*>(data), size);
  if (auto small = velk::imagecodec::Decode(bytes, 1 << 22);
      !small && base::Is(small.error(), velk::imagecodec::ErrImageTooLarge)) {
    return 0;
  }
  auto bm = velk::ui::DecodeBitmap(bytes);
  if (!bm) {
    FUZZ_CHECK(!bm.error().Text().empty());
    return 0;
  }
  const auto& img = *(*bm)->img;
  FUZZ_CHECK((*bm)->w == img.W && (*bm)->h == img.H);
  FUZZ_CHECK(img.Pix.size() == static_cast<size_t>(img.W * img.H * 4));
  return 0;
}
