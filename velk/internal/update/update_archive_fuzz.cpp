// Any bytes either extract or fail cleanly, and nothing is ever written
// outside the target folder: the folder above it stays as it was. Extracted
// or refused, the tree holds no link the system follows out of it.
#include <stdlib.h>

#include <filesystem>

#include "cmake/fuzz/fuzz.h"
#include "velk/internal/update/archive.h"
#include "velk/internal/update/io.h"
#include "velk/internal/update/updatetest/updatetest.h"

namespace {

const std::string& scratch() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/velk-archive-fuzz-XXXXXX";
    if (!::mkdtemp(tmpl)) abort();
    return std::string(tmpl);
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  const std::string& dir = scratch();
  std::string target = dir + "/t";
  fs::remove_all(target);
  fs::create_directory(target);
  velk::update::BytesReader in(std::string_view(reinterpret_cast<const char*>(data), size));
  base::Error err = velk::update::ExtractArchive(in, target);
  if (err) FUZZ_CHECK(!err.Text().empty());
  FUZZ_CHECK(velk::update::updatetest::LinksLeadingOut(target).empty());
  size_t above = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    (void)e;
    ++above;
  }
  FUZZ_CHECK(above == 1);
  fs::remove_all(target);
  return 0;
}
