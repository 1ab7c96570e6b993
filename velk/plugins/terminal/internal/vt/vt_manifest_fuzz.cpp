// The layout check over any manifest text: never a crash; either the cell
// positions or an error with a text; a decoding failure says so.
#include "cmake/fuzz/fuzz.h"
#include "velk/plugins/terminal/internal/vt/lib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto got = velk::vt::lib::checkManifest(fuzz::Text(data, size));
  if (!got) {
    FUZZ_CHECK(!got.error().Text().empty());
    return 0;
  }
  // Reading any cell with the positions found stays defined.
  for (uint64_t cell : {uint64_t{0}, ~uint64_t{0}, uint64_t{0x0123456789ABCDEF}}) {
    (void)got->codepoint.Read(cell);
    (void)got->b.Read(cell);
    (void)got->hyperlink.Read(cell);
  }
  return 0;
}
