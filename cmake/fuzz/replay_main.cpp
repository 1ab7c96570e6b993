// Runs a fuzz target over saved inputs, once each, without libFuzzer: the
// corpus-replay test that every build runs.
//
//   <name>_fuzz <file or folder>...
//
// A folder stands for every file below it. A crash or failed check stops the
// process, as under the fuzzer; a missing path is an error.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cmake/fuzz/fuzz.h"

namespace {

bool readAll(const std::filesystem::path& p, std::string& out) {
  std::FILE* f = std::fopen(p.c_str(), "rb");
  if (!f) return false;
  out.clear();
  char buf[1 << 16];
  for (std::size_t k; (k = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, k);
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path p(argv[i]);
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) {
      for (const auto& e : std::filesystem::recursive_directory_iterator(p, ec)) {
        if (e.is_regular_file()) files.push_back(e.path());
      }
    } else if (std::filesystem::is_regular_file(p, ec)) {
      files.push_back(p);
    } else {
      std::fprintf(stderr, "fuzz replay: %s: no such file or folder\n", argv[i]);
      return 2;
    }
    if (ec) {
      std::fprintf(stderr, "fuzz replay: %s: %s\n", argv[i], ec.message().c_str());
      return 2;
    }
  }
  std::sort(files.begin(), files.end());
  std::string data;
  for (const auto& f : files) {
    if (!readAll(f, data)) {
      std::fprintf(stderr, "fuzz replay: %s: cannot read\n", f.c_str());
      return 2;
    }
    // Named first, so that a crash's report says which input it was.
    std::fprintf(stderr, "fuzz replay: %s\n", f.c_str());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  }
  std::printf("fuzz replay: %zu inputs\n", files.size());
  return 0;
}
