// Pasteboard types from any bytes: a type gives a valid format or is
// skipped, and a valid format's type reads back as the same format, through
// the cache and, for a private type, without it.
#include <string>

#include "cmake/fuzz/fuzz.h"
#include "velk/internal/darwin/pasteboard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using velk::darwin::pasteboardTypes;
  const std::string_view input = fuzz::Text(data, size);
  pasteboardTypes none(nullptr, nullptr);
  if (auto f = none.macFormat(input)) FUZZ_CHECK(velk::transfer::ValidFormat(*f));
  if (velk::transfer::ValidFormat(input)) {
    pasteboardTypes cached(nullptr, nullptr);
    FUZZ_CHECK(cached.macFormat(cached.macType(input)) == std::string(input));
    pasteboardTypes fresh(nullptr, nullptr);
    FUZZ_CHECK(fresh.macFormat(velk::darwin::privateType(input)) == std::string(input));
  }
  return 0;
}
