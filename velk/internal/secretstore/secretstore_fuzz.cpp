// Secret files from any text: a text that reads is written again and must
// read back to the same secrets; one that does not read is a clean error that
// never quotes the text.
#include <string>

#include "cmake/fuzz/fuzz.h"
#include "velk/internal/secretstore/secretstore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::Text(data, size);
  base::Result<velk::secretstore::Items> items = velk::secretstore::Parse(text, "/f");
  if (!items) {
    FUZZ_CHECK(items.error().Text().starts_with("secretstore: /f"));
    return 0;
  }
  std::string written = velk::secretstore::Format(*items);
  base::Result<velk::secretstore::Items> again = velk::secretstore::Parse(written, "/f");
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *items);
  return 0;
}
