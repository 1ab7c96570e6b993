// Launch arguments and deep links from any bytes (the input cut at NUL bytes
// is the argument list): the URL arguments are arguments of a handled scheme,
// in order, and the document arguments are existing files of a handled
// extension, as absolute paths.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/strings.h"
#include "base/url.h"
#include "cmake/fuzz/fuzz.h"
#include "velk/deeplinks.h"

namespace {

// The working folder, with one document of each handled extension and one of
// another.
const std::string& folder() {
  static const bool made = [] {
    for (const char* name : {"a.txt", "b.MD", "c.png", "d e.txt"}) {
      if (base::WriteFile(fuzz::Folder() + "/" + name, "x")) std::abort();
    }
    return true;
  }();
  (void)made;
  return fuzz::Folder();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  for (std::string_view a : base::Split(fuzz::Text(data, size), std::string_view("\0", 1))) args.emplace_back(a);
  const velk::LaunchTypes types{"velk,x-velk-test", "txt,md"};
  std::vector<std::string> urls = velk::urlArgs(args, types);
  size_t at = 0;
  for (const std::string& u : urls) {
    auto it = std::find(args.begin() + static_cast<std::ptrdiff_t>(at), args.end(), u);
    FUZZ_CHECK(it != args.end());
    at = static_cast<size_t>(it - args.begin()) + 1;
    std::string_view scheme = std::string_view(u).substr(0, u.find(':'));
    FUZZ_CHECK(velk::handlesScheme(scheme, types));
    (void)base::ParseURL(u);
  }
  for (const std::string& path : velk::fileArgs(args, folder(), types)) {
    FUZZ_CHECK(path.starts_with('/'));
    FUZZ_CHECK(std::filesystem::is_regular_file(path));
  }
  return 0;
}
