// Request header keys from any bytes: every key lands under one name without
// a crash, and canonicalising that name again changes nothing.
#include <string>

#include "cmake/fuzz/fuzz.h"
#include "velk/internal/darwin/pagecore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view key = fuzz::Text(data, size);
  velk::platform::Header h;
  velk::darwin::addRequestHeader(h, key, "v");
  FUZZ_CHECK(h.size() == 1);
  const std::string name = h.begin()->first;
  FUZZ_CHECK(name.size() == key.size());
  velk::darwin::addRequestHeader(h, name, "w");
  FUZZ_CHECK(h.size() == 1 && h.begin()->second.size() == 2);
  return 0;
}
