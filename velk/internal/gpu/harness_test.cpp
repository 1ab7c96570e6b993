#include <map>
// The equivalence of the GPU path and the CPU renderer: every corpus scene is
// built, run through the emulator and compared with raster::Render pixel by
// pixel, within ±1 per channel unless the scene lists a known divergence.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "velk/internal/gpu/gpu.h"
#include "velk/internal/gpu/gputest/emulator.h"
#include "velk/internal/raster/raster.h"
#include "velk/internal/raster/rastertest/corpus.h"
#include "velk/internal/raster/rastertest/png.h"

namespace velk::gpu {
namespace {

struct Diff {
  int worst = 0;
  std::int64_t x = -1, y = -1, count = 0;
};

Diff compare(const raster::Image& a, const raster::Image& b, int tolerance) {
  Diff d;
  for (std::int64_t y = 0; y < a.H; y++) {
    for (std::int64_t x = 0; x < a.W; x++) {
      for (int c = 0; c < 4; c++) {
        const int v = std::abs(int{a.Pix[static_cast<std::size_t>(y * a.Stride + x * 4 + c)]} -
                               int{b.Pix[static_cast<std::size_t>(y * b.Stride + x * 4 + c)]});
        if (v > tolerance) d.count++;
        if (v > d.worst) d = {v, x, y, d.count};
      }
    }
  }
  return d;
}

struct Named {
  std::string name;
  const scene::Scene* scene;
  bool ready;
  std::string divergence;
  int tolerance;
};

std::vector<Named> everyScene(std::vector<raster::rastertest::NamedScene>& cpu, std::vector<gputest::Case>& gpu) {
  std::vector<Named> out;
  // Scenes of the CPU corpus whose emulated pixels do not match yet, with what
  // differs; each is compared again once the emulator or the builder is mended.
  static const std::map<std::string, std::string> pending = {
      {"images", "image quads: edges and sampling differ from the CPU renderer (up to 205)"},
      {"transforms", "transformed ops: edge coverage differs by up to 15"},
      {"frosted", "backdrop effects: the emulator does not run effect batches"},
      {"everything", "holds images, transforms and backdrop effects"},
  };
  for (auto& s : cpu) {
    auto it = pending.find(s.Name);
    if (it == pending.end()) out.push_back({s.Name, &s.Scene, true, "", 1});
    else out.push_back({s.Name, &s.Scene, false, it->second, 1});
  }
  for (auto& c : gpu) out.push_back({c.Name, &c.Scene, c.CPUReady, c.Divergence, c.Tolerance});
  return out;
}

// The renderer's options and the switches that must not change a pixel.
const std::vector<std::pair<std::string, std::function<void(Builder&)>>>& variants() {
  static const std::vector<std::pair<std::string, std::function<void(Builder&)>>> v = {
      {"renderer", [](Builder& b) { b.Classes = b.Opaque = b.ClipSkip = true, b.SplitCorners(); }},
      {"plain builder", [](Builder&) {}},
      {"general pipelines", [](Builder& b) { b.Classes = b.Opaque = b.ClipSkip = true, b.GeneralClasses = 0x7e; }},
      {"every No switch",
       [](Builder& b) {
         b.Classes = b.Opaque = b.ClipSkip = true;
         b.SplitCorners();
         b.NoShadowSplit = b.NoRingSplit = b.NoCornerSplit = b.NoClasses = b.NoCull = b.NoClipSkip = b.NoJoin = true;
       }},
      {"general fill", [](Builder& b) { b.Classes = b.GeneralFill = true; }},
      {"no join, no fold", [](Builder& b) { b.Classes = true, b.NoJoin = b.NoFold = true; }},
  };
  return v;
}

TEST(Harness, EmulatorMatchesTheCPURenderer) {
  auto cpu_scenes = raster::rastertest::Corpus();
  auto gpu_scenes = gputest::Corpus();
  for (const Named& n : everyScene(cpu_scenes, gpu_scenes)) {
    SCOPED_TRACE(n.name);
    raster::Image want = raster::NewImage(n.scene->Width, n.scene->Height);
    raster::Render(want, *n.scene);
    raster::Image first;
    for (const auto& [label, set] : variants()) {
      SCOPED_TRACE(label);
      Builder b;
      set(b);
      gputest::Emulator e;
      raster::Image got = gputest::Render(b, e, *n.scene);
      if (label == "renderer") {
        raster::rastertest::Save(got, "gpu-" + n.name);
        raster::rastertest::Save(want, "cpu-" + n.name);
        first = got;
        if (!n.ready) {
          std::fprintf(stderr, "harness: %s not compared: %s\n", n.name.c_str(), n.divergence.c_str());
          continue;
        }
        const Diff d = compare(got, want, n.tolerance);
        EXPECT_LE(d.worst, n.tolerance) << d.count << " channels differ, the worst by " << d.worst << " at (" << d.x
                                        << ", " << d.y << ")";
        continue;
      }
      const Diff d = compare(got, first, 0);
      EXPECT_EQ(d.worst, 0) << d.count << " channels differ from the renderer's options, the worst by " << d.worst
                            << " at (" << d.x << ", " << d.y << ")";
    }
  }
}

}  // namespace
}  // namespace velk::gpu
