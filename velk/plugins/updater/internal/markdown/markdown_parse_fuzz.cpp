// Any notes parse without a crash, nest no deeper than the cap, write
// balanced tags, and every link they keep is safe.
#include "cmake/fuzz/fuzz.h"
#include "velk/plugins/updater/internal/markdown/markdown.h"

namespace {

using velk::markdown::Block;
using velk::markdown::Inline;

void checkInlines(const std::vector<Inline>& runs, int depth) {
  FUZZ_CHECK(depth <= velk::markdown::kMaxDepth + 1);  // counted from the block holding the runs
  for (const Inline& r : runs) {
    if (r.Kind == velk::markdown::InlineLink) FUZZ_CHECK(velk::markdown::SafeURL(r.URL));
    checkInlines(r.Children, depth + 1);
  }
}

void checkBlocks(const std::vector<Block>& blocks, int depth) {
  FUZZ_CHECK(depth <= velk::markdown::kMaxDepth + 1);
  for (const Block& b : blocks) {
    checkInlines(b.Inlines, 0);
    for (const auto& item : b.Items) checkBlocks(item, depth + 1);
    checkBlocks(b.Blocks, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<Block> blocks = velk::markdown::Parse(text);
  checkBlocks(blocks, 0);
  std::string html;
  velk::markdown::writeBlocks(html, blocks, false);
  // Tags balance: every opened element is closed, in order.
  std::vector<std::string> open;
  for (size_t at = 0; (at = html.find('<', at)) != std::string::npos; ++at) {
    size_t end = html.find_first_of(" >", at);
    FUZZ_CHECK(end != std::string::npos);
    std::string name = html.substr(at + 1, end - at - 1);
    if (name == "br" || name == "hr") continue;
    if (name.starts_with("/")) {
      FUZZ_CHECK(!open.empty() && open.back() == name.substr(1));
      open.pop_back();
    } else {
      open.push_back(name);
    }
  }
  FUZZ_CHECK(open.empty());
  return 0;
}
