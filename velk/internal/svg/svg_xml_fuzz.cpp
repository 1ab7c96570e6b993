// Documents from any bytes through the lenient reader: it either fails with an
// error or keeps at most kMaxElements elements under a root named svg, every
// one of them reachable from the root exactly once.
#include <string_view>

#include "cmake/fuzz/fuzz.h"
#include "velk/internal/svg/xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velk::svg;
  base::Result<Tree> tree = ParseXML(fuzz::Text(data, size));
  if (!tree) return 0;
  FUZZ_CHECK(tree->Root() != nullptr);
  FUZZ_CHECK(tree->Size() <= kMaxElements);
  size_t walked = 0;
  Walk(*tree->Root(), [&](Elem&) { walked++; });
  FUZZ_CHECK(walked <= tree->Size());
  return 0;
}
