// What a fuzz target (<name>_fuzz.cpp) implements, and its one assertion.
//
// A target is built twice: with libFuzzer in the `fuzz` preset (./dev fuzz),
// and in every other build with replay_main.cpp as a test that runs each
// saved input of the package's testdata/fuzz/<name>/ once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <stdlib.h>  // mkdtemp

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzz {

// The input as text.
inline std::string_view Text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Stops the run when an invariant of the code under test does not hold: the
// fuzzer keeps the input that broke it.
[[noreturn]] inline void Fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, what);
  std::abort();
}

// A private folder for the files a target writes, made on first use and
// removed when the process exits.
inline const std::string& Folder() {
  struct Made {
    std::string path;
    Made() {
      path = (std::filesystem::temp_directory_path() / "velk-fuzz-XXXXXX").string();
      if (::mkdtemp(path.data()) == nullptr) std::abort();
    }
    ~Made() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static Made made;
  return made.path;
}

}  // namespace fuzz

#define FUZZ_CHECK(cond) \
  do {                   \
    if (!(cond)) ::fuzz::Fail(#cond, __FILE__, __LINE__); \
  } while (0)
