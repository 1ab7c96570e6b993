// Any delta file either rebuilds a tree or fails with one of the delta's own
// texts; nothing is written outside the target folder, the installed
// bundle is never changed, and the tree, rebuilt or left part way, holds no
// link the system follows out of it.
#include <filesystem>
#include <fstream>

#include "base/file.h"
#include "cmake/fuzz/fuzz.h"
#include "velk/internal/update/delta.h"
#include "velk/internal/update/updatetest/updatetest.h"

namespace {

namespace fs = std::filesystem;

// Names and sizes of everything below `dir`, not following links.
std::string listing(const fs::path& dir) {
  std::string out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    out += it->path().lexically_relative(dir).string();
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) out += ":" + std::to_string(it->file_size(ec));
    out += "\n";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path work = fuzz::Folder();
  const fs::path bundle = work / "old.app";
  static bool made = [&] {
    fs::create_directories(bundle / "Contents/MacOS");
    fs::create_directories(bundle / "Contents/Resources/folder");
    std::ofstream(bundle / "Contents/MacOS/tool") << "tool v1";
    std::ofstream(bundle / "Contents/Resources/same") << "same bytes";
    fs::create_symlink("Resources/same", bundle / "Contents/link");
    fs::create_symlink("../../outside", bundle / "Contents/escape");
    std::ofstream(work / "outside") << "secret";
    return true;
  }();
  (void)made;
  static const std::string before = listing(work);
  const fs::path target = work / "new.app";
  std::string_view delta = fuzz::Text(data, size);
  velk::update::BytesReaderAt r(delta);
  base::Error err = velk::update::ApplyDelta(r, static_cast<int64_t>(size), "1.0", "2.0", bundle.string(), target.string());
  if (err) FUZZ_CHECK(!err.Text().empty());
  FUZZ_CHECK(velk::update::updatetest::LinksLeadingOut(target.string()).empty());
  std::error_code ec;
  fs::remove_all(target, ec);
  FUZZ_CHECK(listing(work) == before);
  return 0;
}
