#include <map>
// The equivalence of the GPU path and the CPU renderer: every corpus scene is
// built, run through the emulator and compared with raster::Render pixel by
// pixel, within ±1 per channel unless the scene lists a known divergence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "velk/internal/gpu/gpu.h"
#include "velk/internal/gpu/gputest/emulator.h"
#include "velk/internal/gpu/gputest/ops.h"
#include "velk/internal/raster/raster.h"
#include "velk/internal/raster/rastertest/corpus.h"
#include "velk/internal/raster/rastertest/png.h"

namespace velk::gpu {
namespace {

struct Diff {
  int worst = 0;
  std::int64_t x = -1, y = -1, count = 0;
};

// The per-channel tolerance at (x, y): that of the first region holding the
// pixel, else the scene's.
int toleranceAt(const std::vector<gputest::Region>& regions, int tolerance, std::int64_t x, std::int64_t y) {
  for (const auto& r : regions) {
    if (x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom) return r.Tolerance;
  }
  return tolerance;
}

// Counts the channels beyond their tolerance and finds the worst excess.
Diff compare(const raster::Image& a, const raster::Image& b, int tolerance,
             const std::vector<gputest::Region>& regions = {}) {
  Diff d;
  int worst_excess = 0;
  for (std::int64_t y = 0; y < a.H; y++) {
    for (std::int64_t x = 0; x < a.W; x++) {
      const int t = toleranceAt(regions, tolerance, x, y);
      for (int c = 0; c < 4; c++) {
        const int v = std::abs(int{a.Pix[static_cast<std::size_t>(y * a.Stride + x * 4 + c)]} -
                               int{b.Pix[static_cast<std::size_t>(y * b.Stride + x * 4 + c)]});
        if (v <= t) continue;
        d.count++;
        if (v - t > worst_excess) worst_excess = v - t, d.worst = v, d.x = x, d.y = y;
      }
    }
  }
  return d;
}

struct Named {
  std::string name;
  // The pictures' names after "cpu-" and "gpu-": the GPU corpus's own
  // scenes are told apart from the CPU corpus's scenes of the same name.
  std::string file;
  const scene::Scene* scene;
  bool ready;
  std::string divergence;
  int tolerance;
  std::vector<gputest::Region> regions;
};

std::vector<Named> everyScene(std::vector<raster::rastertest::NamedScene>& cpu, std::vector<gputest::Case>& gpu) {
  std::vector<Named> out;
  static constexpr const char* kQuantizedBlur =
      "blurred images: the CPU renderer rounds its blurred copy to bytes after each pass, the GPU passes keep floats";
  // The four corner zones (the radius 28 times 1.7) of a frosted panel with
  // continuous corners.
  auto corners = [](std::int64_t l, std::int64_t t, std::int64_t r, std::int64_t b) {
    static constexpr const char* kWhy =
        "an effect's continuous corners: the effect shader takes the radii as absolute values and covers circular "
        "corners, the CPU renderer covers continuous ones";
    constexpr std::int64_t z = 48;
    return std::vector<gputest::Region>{
        {l, t, l + z, t + z, 48, kWhy}, {r - z, t, r, t + z, 48, kWhy},
        {l, b - z, l + z, b, 48, kWhy}, {r - z, b - z, r, b, 48, kWhy}};
  };
  // The scene's own regions, which come first, then the corner zones.
  auto with = [](std::vector<gputest::Region> a, std::vector<gputest::Region> b) {
    a.insert(a.begin(), b.begin(), b.end());
    return a;
  };
  // Regions of the CPU corpus's scenes where the emulated pixels are known to
  // differ, each with its bound and why; the rest of each scene is held to ±1.
  const std::map<std::string, std::vector<gputest::Region>> regions = {
      {"images", {{400, 144, 640, 232, 2, kQuantizedBlur}}},
      {"transforms",
       {{405, 25, 432, 165, 16,
         "the perspective card's left edge: the shader maps its 16 samples through a single-precision adjugate, "
         "the CPU renderer through its double-precision inverse rounded to floats; one sample (1/16) flips"}}},
      {"frosted", with(corners(150, 100, 490, 300),
       {{310, 220, 470, 270, 255,
         "effect text: the GPU masks an effect with glyphs only for a complete shader (one with a uniform layout); "
         "this effect has none, so only the CPU renderer draws it"}})},
      {"everything", with(corners(980, 120, 1340, 340),
       {{540, 680, 796, 830, 2, kQuantizedBlur},
        {400, 850, 700, 900, 2, "the panel's wide shadow (blur 48): a few pixels round apart, not yet explained"}})},
  };
  for (auto& s : cpu) {
    auto it = regions.find(s.Name);
    out.push_back(
        {s.Name, s.Name, &s.Scene, true, "", 1, it == regions.end() ? std::vector<gputest::Region>{} : it->second});
  }
  for (auto& c : gpu) {
    out.push_back({c.Name, "emulator-" + c.Name, &c.Scene, c.CPUReady, c.Divergence, c.Tolerance, c.Regions});
  }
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
        raster::rastertest::Save(got, "gpu-" + n.file);
        raster::rastertest::Save(want, "cpu-" + n.file);
        first = got;
        const Diff d = compare(got, want, n.tolerance, n.regions);
        for (const auto& r : n.regions) {
          std::fprintf(stderr, "harness: %s: (%lld, %lld)-(%lld, %lld) within %d: %s\n", n.name.c_str(),
                       static_cast<long long>(r.Left), static_cast<long long>(r.Top), static_cast<long long>(r.Right),
                       static_cast<long long>(r.Bottom), r.Tolerance, r.Why.c_str());
        }
        if (!n.ready) {
          std::fprintf(stderr, "harness: %s not compared (%lld channels differ, the worst by %d at (%lld, %lld)): %s\n",
                       n.name.c_str(), static_cast<long long>(d.count), d.worst, static_cast<long long>(d.x),
                       static_cast<long long>(d.y), n.divergence.c_str());
          continue;
        }
        EXPECT_EQ(d.count, 0) << d.count << " channels differ beyond their tolerance, the worst by " << d.worst << " at (" << d.x
                                        << ", " << d.y << ")";
        continue;
      }
      const Diff d = compare(got, first, 0);
      EXPECT_EQ(d.worst, 0) << d.count << " channels differ from the renderer's options, the worst by " << d.worst
                            << " at (" << d.x << ", " << d.y << ")";
    }
  }
}

// Draws the scene with the CPU renderer and with the emulator (the
// renderer's options) and compares them within ±1 per channel, saving both
// pictures under the name.
void expectSamePixels(const scene::Scene& s, const std::string& name) {
  raster::Image want = raster::NewImage(s.Width, s.Height);
  raster::Render(want, s);
  Builder b;
  b.Classes = b.Opaque = b.ClipSkip = true;
  b.SplitCorners();
  gputest::Emulator e;
  const raster::Image got = gputest::Render(b, e, s);
  raster::rastertest::Save(got, "gpu-" + name);
  raster::rastertest::Save(want, "cpu-" + name);
  const Diff d = compare(got, want, 1);
  EXPECT_EQ(d.count, 0) << d.count << " channels differ, the worst by " << d.worst << " at (" << d.x << ", " << d.y
                        << ")";
}

scene::Scene sceneOf(std::vector<scene::Op> ops, std::int64_t w = 120, std::int64_t h = 80) {
  scene::Scene s;
  s.Reset(w, h, {250, 245, 245, 255});
  s.Ops = std::move(ops);
  return s;
}

// A fill with a border at an opacity below 1, or under a clip's
// anti-aliased edge, is one element: the border over the inside, then the
// opacity and the clip's coverage once, on both renderers.
TEST(Harness, BorderedFillsWithOpacity) {
  using gputest::Fill;
  using gputest::PopClip;
  using gputest::PushClip;
  const auto bordered = [](scene::Rect r, float opacity, float radius = 0) {
    scene::Op f = Fill(r, {200, 30, 0, 255}, radius);
    f.Border = {2, 2, 2, 2};
    f.BorderColor = {40, 90, 220, 255};
    f.Opacity = opacity;
    return f;
  };
  scene::Op translucent = bordered({10, 40, 40, 20}, 0.6f, 6);
  translucent.BorderColor.A = 140;
  scene::Op dashed = bordered({60, 40, 40, 20}, 0.7f);
  dashed.Dashed = true;
  scene::Op painted = bordered({60, 10, 40, 20}, 0.8f, 4);
  painted.BorderPaint = true;
  painted.Paint = scene::Paint::Linear;
  painted.Color2 = {20, 200, 80, 255};
  painted.Gradient = {60, 10, 100, 30};
  struct Row {
    std::string name;  // also the pictures' name
    std::vector<scene::Op> ops;
  };
  const std::vector<Row> rows = {
      {"opacity", {bordered({10, 20, 40, 8}, 0.8f)}},
      {"translucent-dashed-painted", {translucent, dashed, painted}},
      {"clip-edge",
       {PushClip({20.5f, 15.5f, 70, 50}, 8), bordered({10, 10, 60, 30}, 0.9f), bordered({40, 30, 60, 40}, 1), PopClip()}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    expectSamePixels(sceneOf(r.ops), "bordered-" + r.name);
  }
}

// Square clips with fractional edges keep their anti-aliasing when other
// clips lie inside them: the GPU clips by the intersection of their
// rectangles, or by a mask where that would differ from the CPU's product.
TEST(Harness, FractionalClipEdges) {
  using gputest::Fill;
  using gputest::PopClip;
  using gputest::PushClip;
  const scene::Color ink{30, 60, 140, 255};
  struct Row {
    std::string name;
    std::vector<scene::Op> ops;
  };
  const std::vector<Row> rows = {
      {"square in square", {PushClip({10.3f, 8.6f, 80.4f, 50.2f}), PushClip({0, 0, 120, 80}), Fill({0, 0, 120, 80}, ink),
                            PopClip(), PopClip()}},
      {"rounded in square", {PushClip({10.3f, 8.6f, 80.4f, 50.2f}), PushClip({4, 4, 100, 70}, 10),
                             Fill({0, 0, 120, 80}, ink), PopClip(), PopClip()}},
      {"two edges in one pixel", {PushClip({10.3f, 8.6f, 80.4f, 50.2f}), PushClip({10.7f, 8.2f, 60.1f, 60.45f}),
                                  Fill({0, 0, 120, 80}, ink), PopClip(), PopClip()}},
      {"square in rounded", {PushClip({10.3f, 8.6f, 80.4f, 50.2f}, 6), PushClip({30, 0, 20, 80}),
                             Fill({0, 0, 120, 80}, ink), PopClip(), PopClip()}},
      {"three deep", {PushClip({5.5f, 5.5f, 100, 60}), PushClip({20.25f, 0, 200, 200}), PushClip({0, 10.75f, 90.5f, 40}),
                      Fill({0, 0, 120, 80}, ink), PopClip(), PopClip(), PopClip()}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string name = r.name;
    std::replace(name.begin(), name.end(), ' ', '-');
    expectSamePixels(sceneOf(r.ops), "fractional-clips-" + name);
  }
}

}  // namespace
}  // namespace velk::gpu
