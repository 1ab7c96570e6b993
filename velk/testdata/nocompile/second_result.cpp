// expect: velk: the second result must be an error
// An operation returns a value and an error, never two values.
#include <utility>

#include "velk/services.h"

void bindPair() {
  velk::Service s("Pairs");
  s.Method("Both", [] { return std::pair<int, std::string>(1, "two"); });
}
