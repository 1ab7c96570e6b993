// A test program of secretstore: writes secrets into a store until done or
// killed, for the tests of writers sharing the file.
//
//   secretstore-child <dir> <account-prefix> <count>   count 0: until killed
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "velk/internal/secretstore/secretstore.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  velk::secretstore::Store store(argv[1]);
  const std::string prefix = argv[2];
  const long count = std::strtol(argv[3], nullptr, 10);
  for (long i = 0; count == 0 || i < count; ++i) {
    std::string value = fmt::format("value {} of {}", i, prefix);
    std::vector<std::uint8_t> bytes(value.begin(), value.end());
    if (base::Error err = store.SetSecret("velk", fmt::format("{}{}", prefix, count == 0 ? i % 20 : i), bytes)) {
      fmt::print(stderr, "{}\n", err.Text());
      return 1;
    }
  }
  return 0;
}
