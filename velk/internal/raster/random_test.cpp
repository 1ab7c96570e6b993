// Seeded random differential checks of the CPU renderer: random scenes and
// random edits (insert, delete, move, shift, recolour, clips pushed around
// runs of ops and taken away), each frame drawn partly by one renderer and
// whole by another, byte for byte. RANDOM_SEED=<n> runs one fresh seed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "velk/internal/raster/raster.h"
#include "velk/internal/raster/rastertest/random.h"
#include "velk/internal/raster/testing_test.h"

namespace velk::raster {
namespace {

using rastertest::Random;
using rastertest::RandomOptions;

constexpr std::uint64_t kSeeds[] = {1, 2, 3, 4, 5, 6, 7, 8};
constexpr int kEdits = 40;  // per seed

void partialEqualsWhole(const RandomOptions& o, const std::string& label) {
  for (const std::uint64_t seed : rastertest::Seeds(kSeeds)) {
    SCOPED_TRACE(fmt::format("seed {} (RANDOM_SEED={} runs it alone)", seed, seed));
    Random r(seed);
    scene::Scene s = rastertest::RandomScene(r, 240, 180, 24, o);
    Renderer partial;
    (void)partial.Render(s);
    std::vector<std::string> edits;
    for (int e = 0; e < kEdits; e++) {
      // One to three edits a frame, so that a frame can, say, take a clip
      // away and move an op into the clip before it.
      for (std::int64_t k = 1 + r.Int(3); k > 0; k--) edits.push_back(rastertest::RandomEdit(r, s, o));
      edits.back() += " | drawn";
      (void)partial.Render(s);
      Image whole = NewImage(s.Width, s.Height);
      Render(whole, s);
      const std::string diff = rastertest::Differences(partial.Image, whole, 0);
      if (!diff.empty()) {
        const std::string path =
            rastertest::SaveSideBySide(partial.Image, whole, fmt::format("random-{}-seed-{}", label, seed));
        // The last few edits, which the failing frame drew.
        const std::size_t from = edits.size() > 8 ? edits.size() - 8 : 0;
        const std::vector<std::string> last(edits.begin() + static_cast<std::ptrdiff_t>(from), edits.end());
        ADD_FAILURE() << "after edit " << e << " (the last edits: " << fmt::format("{}", fmt::join(last, "; "))
                      << "): " << diff
                      << "; partial, whole and difference side by side in " << path;
        break;
      }
    }
  }
}

TEST(Random, PartialRedrawsEqualWholeOnes) {
  struct Row {
    std::string label;
    RandomOptions options;
  };
  const Row rows[] = {
      {"fills-and-shadows", {.Shadows = true, .Clips = false}},
      {"clips", {.Shadows = true, .Clips = true}},
      {"transforms-and-holes", {.Shadows = true, .Clips = true, .Transforms = true, .Holes = true}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    partialEqualsWhole(row.options, row.label);
  }
}

}  // namespace
}  // namespace velk::raster
