// The corpus through the Metal renderer and the fake: each scene drawn
// whole, then partly redrawn after one op changes and again after it
// changes back, equals the CPU renderer's frame within the tolerance the
// emulator's harness holds it to.
#include <cstdlib>

#include "velk/internal/gpu/gputest/emulator.h"
#include "velk/internal/gpu/metal/fixture_test.h"
#include "velk/internal/raster/raster.h"
#include "velk/internal/raster/rastertest/corpus.h"
#include "velk/internal/raster/rastertest/png.h"

namespace velk::metal {
namespace {

struct Named {
  std::string name;
  scene::Scene scene;
  int tolerance = 1;
  std::vector<gpu::gputest::Region> regions;
};

// Channels beyond their tolerance, and the worst such pixel.
std::string differences(const raster::Image& got, const raster::Image& want, const Named& n) {
  std::int64_t count = 0, wx = -1, wy = -1;
  int worst = 0;
  for (std::int64_t y = 0; y < got.H; y++) {
    for (std::int64_t x = 0; x < got.W; x++) {
      int t = n.tolerance;
      for (const auto& r : n.regions) {
        if (x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom) {
          t = r.Tolerance;
          break;
        }
      }
      for (int c = 0; c < 4; c++) {
        const auto i = static_cast<std::size_t>(y * got.Stride + x * 4 + c);
        const int v = std::abs(int{got.Pix[i]} - int{want.Pix[i]});
        if (v <= t) continue;
        count++;
        if (v > worst) worst = v, wx = x, wy = y;
      }
    }
  }
  if (count == 0) return {};
  return fmt::format("{} channels differ, the worst by {} at ({}, {})", count, worst, wx, wy);
}

TEST_F(MetalTest, CorpusMatchesTheCPURenderer) {
  std::vector<Named> scenes;
  for (auto& c : raster::rastertest::Corpus()) {
    if (c.Name == "dashboard" || c.Name == "shadows" || c.Name == "text" || c.Name == "edges")
      scenes.push_back({c.Name, std::move(c.Scene), 1, {}});
  }
  for (auto& c : gpu::gputest::Corpus()) {
    if (c.CPUReady) scenes.push_back({c.Name, std::move(c.Scene), c.Tolerance, c.Regions});
  }
  ASSERT_GE(scenes.size(), 5u);
  for (Named& n : scenes) {
    SCOPED_TRACE(n.name);
    NewFake();
    fake->SetBounds({0, 0, static_cast<double>(n.scene.Width), static_cast<double>(n.scene.Height)});
    auto r = NewRenderer();
    ASSERT_TRUE(r);
    // The first fill changes colour, then changes back.
    scene::Op* fill = nullptr;
    for (auto& op : n.scene.Ops) {
      if (op.Kind == scene::Kind::Fill && op.Paint == scene::Paint::Plain && fill == nullptr) fill = &op;
    }
    const scene::Color was = fill != nullptr ? fill->Color : scene::Color{};
    for (int step = 0; step < 3; step++) {
      SCOPED_TRACE(step);
      if (fill != nullptr && step == 1) fill->Color = {static_cast<std::uint8_t>(255 - was.R), was.B, was.G, 255};
      if (fill != nullptr && step == 2) fill->Color = was;
      ASSERT_FALSE(r->Render(n.scene));
      const raster::Image got = fake->Screen();
      raster::Image want = raster::NewImage(n.scene.Width, n.scene.Height);
      raster::Render(want, n.scene);
      if (step == 2) raster::rastertest::Save(got, "metal-" + n.name);
      EXPECT_EQ(differences(got, want, n), "");
    }
    r->Release();
  }
}

}  // namespace
}  // namespace velk::metal
