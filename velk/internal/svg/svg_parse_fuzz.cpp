// Documents from any bytes read, styled, compiled and drawn: whatever the
// input, the reader fails with an error or the compiler yields a document,
// within the nesting, element and point budgets, and the document draws at
// 32 × 32 (a deep or huge input must not crash, hang or exhaust memory).
#include <string_view>
#include <vector>

#include "cmake/fuzz/fuzz.h"
#include "velk/internal/svg/svg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto doc = velk::svg::Parse(fuzz::Text(data, size));
  if (!doc) return 0;
  FUZZ_CHECK(*doc != nullptr);
  std::vector<uint8_t> pix(32 * 32 * 4);
  (*doc)->Draw(velk::svg::Image{pix, 32, 32, 32 * 4}, {0, 0, 0, 255});
  (*doc)->DrawRotated(velk::svg::Image{pix, 32, 32, 32 * 4}, {10, 20, 30, 128}, 24, 24, 33);
  // Premultiplied results: no channel above its alpha.
  for (size_t i = 0; i < pix.size(); i += 4) {
    FUZZ_CHECK(pix[i] <= pix[i + 3] && pix[i + 1] <= pix[i + 3] && pix[i + 2] <= pix[i + 3]);
  }
  return 0;
}
