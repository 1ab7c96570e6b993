// Seeded random differential checks of the GPU path against the CPU
// renderer: random fills with borders, gradients and opacity, shadows at
// fractional geometry with both corner kinds and radii past half a side,
// and clips with fractional edges, built with the renderer's options, run
// through the emulator and compared pixel by pixel within the rounding of
// the layers blended over each pixel.
// RANDOM_SEED=<n> runs one fresh seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "velk/internal/gpu/gpu.h"
#include "velk/internal/gpu/gputest/emulator.h"
#include "velk/internal/raster/raster.h"
#include "velk/internal/raster/rastertest/random.h"
#include "velk/internal/scene/differ.h"

namespace velk::gpu {
namespace {

namespace rt = raster::rastertest;

// Each translucent op blended over a pixel may round one level apart: the
// CPU renderer blends runs in bytes (the source quantised, then integer
// arithmetic), the GPU in floats, and both store bytes after every op. A
// pixel is therefore held to one level per op whose bounds hold it, at
// least 1 and at most 3; a fault (a lost edge, a NaN, a wrong blend) is
// larger than that.
std::vector<std::uint8_t> layerTolerance(const scene::Scene& s) {
  scene::Differ d;
  d.Reach = 1;
  (void)d.Diff(s);
  std::vector<std::uint8_t> t(static_cast<std::size_t>(s.Width * s.Height), 1);
  std::vector<std::uint8_t> n(t.size(), 0);
  const auto bounds = d.Bounds();
  for (std::size_t i = 0; i < s.Ops.size() && i < bounds.size(); i++) {
    const scene::Kind k = s.Ops[i].Kind;
    if (k == scene::Kind::PushClip || k == scene::Kind::PopClip) continue;
    const scene::IRect b = bounds[i].Intersect({0, 0, s.Width, s.Height});
    for (std::int64_t y = b.MinY; y < b.MaxY; y++) {
      for (std::int64_t x = b.MinX; x < b.MaxX; x++) n[static_cast<std::size_t>(y * s.Width + x)]++;
    }
  }
  for (std::size_t i = 0; i < t.size(); i++) t[i] = static_cast<std::uint8_t>(std::clamp<int>(n[i], 1, 3));
  return t;
}

// Channels beyond their pixel's tolerance, and the worst excess, as a
// message; empty when none.
std::string beyond(const raster::Image& got, const raster::Image& want, const std::vector<std::uint8_t>& tol) {
  std::int64_t count = 0, wx = -1, wy = -1;
  int worst = 0, excess = 0;
  for (std::int64_t y = 0; y < got.H; y++) {
    for (std::int64_t x = 0; x < got.W; x++) {
      const int t = tol[static_cast<std::size_t>(y * got.W + x)];
      for (int c = 0; c < 4; c++) {
        const auto i = static_cast<std::size_t>(y * got.Stride + x * 4 + c);
        const int v = std::abs(int{got.Pix[i]} - int{want.Pix[i]});
        if (v <= t) continue;
        count++;
        if (v - t > excess) excess = v - t, worst = v, wx = x, wy = y;
      }
    }
  }
  if (count == 0) return {};
  return fmt::format("{} channels differ beyond their layers' rounding, the worst by {} at ({}, {})", count, worst,
                     wx, wy);
}

constexpr std::uint64_t kSeeds[] = {11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26};

TEST(Random, EmulatorMatchesTheCPURenderer) {
  struct Row {
    std::string label;
    rt::RandomOptions options;
  };
  const Row rows[] = {
      {"fills-and-shadows", {.Shadows = true, .Clips = false}},
      {"clips", {.Shadows = true, .Clips = true}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    for (const std::uint64_t seed : rt::Seeds(kSeeds)) {
      SCOPED_TRACE(fmt::format("seed {} (RANDOM_SEED={} runs it alone)", seed, seed));
      rt::Random r(seed);
      const scene::Scene s = rt::RandomScene(r, 200, 150, 16, row.options);
      raster::Image want = raster::NewImage(s.Width, s.Height);
      raster::Render(want, s);
      Builder b;
      b.Classes = b.Opaque = b.ClipSkip = true;
      b.SplitCorners();
      gputest::Emulator e;
      const raster::Image got = gputest::Render(b, e, s);
      const std::string diff = beyond(got, want, layerTolerance(s));
      if (!diff.empty()) {
        const std::string path = rt::SaveSideBySide(got, want, fmt::format("random-gpu-{}-seed-{}", row.label, seed));
        ADD_FAILURE() << diff << "; emulated, CPU and difference side by side in " << path;
      }
    }
  }
}

}  // namespace
}  // namespace velk::gpu
