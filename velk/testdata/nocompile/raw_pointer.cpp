// expect: velk: the type cannot be encoded as JSON: pointers and functions cannot cross to a page
// A raw pointer cannot come from a page.
#include "velk/services.h"

void bindPointer() {
  velk::Service s("Pointers");
  s.Method("Read", [](const char* path) { return std::string(path); });
}
