// Any bytes decode to a well-formed image or fail with an error: no crash, no
// read outside the input, and a result's buffer matches its declared size.
// The pixel budget is lowered to 4 MP so that a small header declaring a
// large (allowed) size stays within the fuzzer's allocation limit.
#include <span>

#include "cmake/fuzz/fuzz.h"
#include "velk/internal/imagecodec/imagecodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto got = velk::imagecodec::Decode(std::span(reinterpret_cast<const std::byte*>(data), size), 1 << 22);
  if (!got) {
    FUZZ_CHECK(!got.error().Text().empty());
    return 0;
  }
  const auto& img = got->Image;
  FUZZ_CHECK(!got->Format.empty());
  FUZZ_CHECK(img.Bounds.MinX == 0 && img.Bounds.MinY == 0);
  FUZZ_CHECK(img.Bounds.Dx() <= velk::imagecodec::kMaxSide && img.Bounds.Dy() <= velk::imagecodec::kMaxSide);
  FUZZ_CHECK(img.Stride == img.Bounds.Dx() * 4);
  FUZZ_CHECK(img.Pix.size() == static_cast<size_t>(img.Stride * img.Bounds.Dy()));
  // Premultiplied: no colour channel above its alpha.
  for (size_t i = 0; i + 3 < img.Pix.size(); i += 4) {
    FUZZ_CHECK(img.Pix[i] <= img.Pix[i + 3] && img.Pix[i + 1] <= img.Pix[i + 3] && img.Pix[i + 2] <= img.Pix[i + 3]);
  }
  return 0;
}
