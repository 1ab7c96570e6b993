// Documents from any bytes read, styled and compiled: whatever the input, the
// reader fails with an error or the compiler yields a document, within the
// nesting, element and point budgets (a deep or huge input must not crash,
// hang or exhaust memory).
#include <string_view>

#include "cmake/fuzz/fuzz.h"
#include "velk/internal/svg/compile.h"
#include "velk/internal/svg/drawable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto doc = velk::svg::ParseAndCompile(fuzz::Text(data, size));
  if (doc) FUZZ_CHECK(*doc != nullptr);
  return 0;
}
