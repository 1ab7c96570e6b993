// "recent-documents.json" of any bytes: a file that is not a list of strings
// is no list; a list reads with its vanished files left out, and clearing it
// writes a file that reads as the empty list.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/file.h"
#include "cmake/fuzz/fuzz.h"
#include "velk/documents.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file = fuzz::Folder() + "/recent-documents.json";
  FUZZ_CHECK(!base::WriteFile(file, fuzz::Text(data, size)));
  int changes = 0;
  velk::RecentStore store([&]() -> base::Result<std::string> { return file; }, [&] { ++changes; });
  for (const std::string& path : store.Documents()) FUZZ_CHECK(std::filesystem::exists(path));
  FUZZ_CHECK(!store.Clear());
  FUZZ_CHECK(changes == 1);
  FUZZ_CHECK(store.Documents().empty());
  velk::RecentStore fresh([&]() -> base::Result<std::string> { return file; }, [] {});
  FUZZ_CHECK(fresh.Documents().empty());
  return 0;
}
