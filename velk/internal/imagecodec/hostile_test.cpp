// Hostile headers are refused before any pixel memory is allocated. The
// allocation counter sees what this package allocates with operator new (the
// pixel buffer is the only allocation that grows with the declared size;
// the libraries allocate their row buffers only after the size check).
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bench/alloc_count.h"
#include "velk/internal/imagecodec/imagecodec.h"

namespace velk::imagecodec {
namespace {

TEST(Hostile, HugeHeadersAllocateNothingLarge) {
  for (const char* file : {"huge.png", "huge.gif", "huge.bmp", "huge.jpg"}) {
    SCOPED_TRACE(file);
    std::ifstream f(std::string("testdata/") + file, std::ios::binary);
    const std::vector<char> raw((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(raw.empty());
    const std::span bytes(reinterpret_cast<const std::byte*>(raw.data()), raw.size());
    benchalloc::resetPeak();
    benchalloc::tracking = true;
    const bool refused = !Decode(bytes).has_value();
    benchalloc::tracking = false;
    EXPECT_TRUE(refused);
    EXPECT_LT(benchalloc::peakMB(), 1.0);
  }
}

}  // namespace
}  // namespace velk::imagecodec
