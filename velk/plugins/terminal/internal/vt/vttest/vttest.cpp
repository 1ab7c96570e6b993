/*
 * Finds the library under the CTest build folder, loads it through vt::Load, and passes failure
 * requests on to its ghostty_standin_fail export.
 */
#include "velk/plugins/terminal/internal/vt/vttest/vttest.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include "velk/plugins/terminal/internal/vt/vt.h"

namespace velk::vt::vttest {

std::string StandinPath() {
  const char* dir = std::getenv("VELK_TEST_BINARY_DIR");
  // An unset and an empty variable both mean the tests run outside CTest.
  if (!dir || !*dir) return {};
  return std::string(dir) + "/lib/libghostty-vt.so";
}

base::Error LoadStandin() {
  const std::string path = StandinPath();
  if (path.empty()) return base::Error::New("vttest: VELK_TEST_BINARY_DIR is not set; run the tests through CTest");
  return Load(path);
}

void Fail(const char* name, int32_t result, size_t length, int32_t times) {
  using Hook = void (*)(const char*, int32_t, size_t, int32_t);
  // Resolved once; RTLD_NOLOAD only finds the library if it is already loaded and never opens it,
  // so Fail works only after LoadStandin.
  static Hook hook = [] {
    void* h = dlopen(StandinPath().c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_LOCAL);
    if (!h) base::Misusef("vttest: Fail needs the stand-in loaded (LoadStandin)");
    void* p = dlsym(h, "ghostty_standin_fail");
    if (!p) base::Misusef("vttest: the stand-in has no ghostty_standin_fail");
    Hook f = nullptr;
    // The bytes are copied because standard C++ gives no direct cast from a data pointer to a
    // function pointer.
    std::memcpy(&f, &p, sizeof p);
    return f;
  }();
  hook(name, result, length, times);
}

}  // namespace velk::vt::vttest
