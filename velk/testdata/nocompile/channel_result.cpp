// expect: velk: the type holds a Channel, which can only be a parameter
// A channel cannot be a result.
#include "velk/services.h"

void bindResult() {
  velk::Service s("Results");
  s.Method("Make", [] { return velk::Channel<int>(); });
}
