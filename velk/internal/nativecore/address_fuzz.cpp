// Addresses from any bytes: the input splits at the first NUL into two
// texts. Comparing never fails, every text is the same address as itself,
// the answer does not depend on the order, and a set of allowed addresses
// holds what was added to it, under any text of the same address.
#include <string>

#include "cmake/fuzz/fuzz.h"
#include "velk/internal/nativecore/address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velk::nativecore;
  const std::string_view input = fuzz::Text(data, size);
  const std::size_t cut = input.find('\0');
  const std::string a(input.substr(0, cut));
  const std::string b(cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1));
  FUZZ_CHECK(sameAddress(a, a));
  FUZZ_CHECK(sameAddress(a, b) == sameAddress(b, a));
  AllowedAddresses allowed;
  allowed.Add(a);
  FUZZ_CHECK(allowed.Has(a));
  FUZZ_CHECK(!sameAddress(a, b) || allowed.Has(b));
  return 0;
}
