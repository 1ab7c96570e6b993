// The GPU frame builder on the corpus dashboard at 2880 × 1800 and on a
// 5,000-op scene: Build (with its allocations counted by a replaced operator
// new), the occlusion plan and the pipeline damage; beside the CPU
// renderer's single-worker full redraw of the dashboard and the damage
// tracker's Diff of the 5,000-op scene. Ratios: builder time / peer time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "velk/internal/gpu/gpu.h"
#include "velk/internal/raster/pool.h"
#include "velk/internal/raster/raster.h"
#include "velk/internal/raster/rastertest/corpus.h"
#include "velk/internal/scene/differ.h"

#include "alloc_count.h"

namespace velk::gpu {

// Reaches the builder's planning step.
struct BuilderPeer {
  // Runs both planning steps on each call, without the rest of Build, so the plan benchmarks time
  // them alone and in this order.
  static void plan(Builder& b, const scene::Scene& s) {
    b.markEnclosing(s);
    b.planCull(s);
  }
};

namespace {

// 5,000 ops: cards with borders and gradients, rows in square and rounded
// clips, holes, at fractional positions.
scene::Scene manyOps() {
  scene::Scene s;
  s.Reset(2880, 1800, {243, 244, 247, 255});
  // A fixed seed gives every run, and every ManyOps benchmark, the same 5,000 ops.
  std::mt19937 rng(7);
  // Positions up to 2700 × 1650 plus sizes up to 180 put most rects on the 2880 × 1800 canvas; for
  // example, y 1650 plus size 180 ends at 1830, past the bottom edge.
  std::uniform_real_distribution<float> x(0, 2700), y(0, 1650), size(8, 180), r(0, 14);
  std::uniform_int_distribution<int> kind(0, 9), byte(0, 255);
  while (s.Ops.size() < 5000) {
    // k below 6 gives opaque plain ops, and 6 to 9 give alpha 160; 7 adds a gradient, 8 a border
    // and 9 a clip group.
    const int k = kind(rng);
    scene::Op op;
    op.Rect = {x(rng), y(rng), size(rng), size(rng)};
    const float rad = r(rng);
    op.Radii = {rad, rad, rad, rad};
    op.Color = {static_cast<std::uint8_t>(byte(rng)), static_cast<std::uint8_t>(byte(rng)), 200,
                static_cast<std::uint8_t>(k < 6 ? 255 : 160)};
    if (k == 7) {
      op.Paint = scene::Paint::Linear;
      op.Color2 = {20, 40, 60, 255};
      // The gradient runs left to right along the rect's top edge.
      op.Gradient = {op.Rect.X, op.Rect.Y, op.Rect.X + op.Rect.W, op.Rect.Y};
    }
    if (k == 8) {
      op.Border = {1, 1, 1, 1};
      op.BorderColor = {0, 0, 0, 255};
    }
    // A group adds four ops, so it is made only while the total stays under 5000; otherwise the op
    // falls through as a plain op, and the scene ends at exactly 5000.
    if (k == 9 && s.Ops.size() + 4 < 5000) {
      scene::Op push = op;
      push.Kind = scene::Kind::PushClip;
      s.Ops.push_back(push);
      for (int i = 0; i < 2; i++) {
        scene::Op row = op;
        // Each row is 10 wider than the clip and sits 5 to its left, so the clip cuts both ends;
        // rows are at y and y + 20, each 16 tall.
        row.Rect = {op.Rect.X - 5, op.Rect.Y + static_cast<float>(i) * 20, op.Rect.W + 10, 16};
        row.Radii = {};
        s.Ops.push_back(row);
      }
      s.Ops.push_back(scene::Op{.Kind = scene::Kind::PopClip});
      continue;
    }
    s.Ops.push_back(op);
  }
  return s;
}

// The texture callback of a renderer whose textures are already uploaded.
const ImageTextureFn& textures() {
  // Returns the image's ID as the texture handle, so Build never uploads anything.
  static const ImageTextureFn fn = [](const scene::Image& img) { return static_cast<std::uintptr_t>(img.ID()); };
  return fn;
}

// Shared by every builder benchmark, so they all measure the same configuration.
void rendererOptions(Builder& b) {
  b.Classes = b.Opaque = b.ClipSkip = true;
  b.SplitCorners();
}

void buildBench(benchmark::State& state, const scene::Scene& s) {
  Builder b;
  rendererOptions(b);
  (void)b.Build(s, textures());
  (void)b.Build(s, textures());
  // Read after the two Builds above, so allocations made by the first frames are not counted.
  const std::int64_t before = benchalloc::allocations.load();
  std::int64_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(&b.Build(s, textures()));
    n++;
  }
  // Allocations per timed Build; for example, 3,000 over 1,000 iterations gives 3.
  state.counters["allocs/build"] = static_cast<double>(benchalloc::allocations.load() - before) / static_cast<double>(n);
  // Both counts come from the last Build.
  state.counters["instances"] = static_cast<double>(b.Instances.size());
  state.counters["batches"] = static_cast<double>(b.Batches.size());
}

void BM_BuildDashboard(benchmark::State& state) {
  // Static, so the scene is built once and outside the timing.
  static const scene::Scene s = raster::rastertest::Dashboard(2880, 1800);
  buildBench(state, s);
}
BENCHMARK(BM_BuildDashboard)->Unit(benchmark::kMicrosecond);

void BM_BuildManyOps(benchmark::State& state) {
  static const scene::Scene s = manyOps();
  buildBench(state, s);
}
BENCHMARK(BM_BuildManyOps)->Unit(benchmark::kMicrosecond);

void BM_PlanCullDashboard(benchmark::State& state) {
  static const scene::Scene s = raster::rastertest::Dashboard(2880, 1800);
  Builder b;
  rendererOptions(b);
  for (auto _ : state) BuilderPeer::plan(b, s);
}
BENCHMARK(BM_PlanCullDashboard)->Unit(benchmark::kMicrosecond);

void BM_PlanCullManyOps(benchmark::State& state) {
  static const scene::Scene s = manyOps();
  Builder b;
  rendererOptions(b);
  for (auto _ : state) BuilderPeer::plan(b, s);
}
BENCHMARK(BM_PlanCullManyOps)->Unit(benchmark::kMicrosecond);

void BM_PipelinesDamageManyOps(benchmark::State& state) {
  static const scene::Scene s = manyOps();
  Builder b;
  rendererOptions(b);
  (void)b.Build(s, textures());
  scene::Differ d;
  // The second Diff compares the scene with its remembered self, so the Differ's state is one of
  // no change.
  d.Reach = 1;
  (void)d.Diff(s);
  d.Remember(s);
  (void)d.Diff(s);
  Pipelines p;
  std::vector<scene::IRect> damage;
  std::uint64_t flip = 0;
  // Consecutive flip values give each k a different key, for example k = 4 gives 1, then 2, then
  // 0, so every frame changes every op's key.
  const auto key = [&flip](std::size_t k) { return (k + flip) % 3; };
  for (auto _ : state) {
    damage.clear();
    benchmark::DoNotOptimize(p.Damage(b, key, d, damage, true).size());
    // Remembering after each Damage makes the next iteration compare against this one.
    p.Remember();
    flip++;
  }
}
BENCHMARK(BM_PipelinesDamageManyOps)->Unit(benchmark::kMicrosecond);

// Peers.
void BM_CPURedrawDashboardOneWorker(benchmark::State& state) {
  static const scene::Scene s = raster::rastertest::Dashboard(2880, 1800);
  raster::setProcessors(1);
  // The image is made once, so the loop times only Render.
  raster::Image img = raster::NewImage(s.Width, s.Height);
  for (auto _ : state) raster::Render(img, s);
  // Set back to 0 after the loop, so the one-worker setting does not carry into the benchmarks
  // that follow.
  raster::setProcessors(0);
}
BENCHMARK(BM_CPURedrawDashboardOneWorker)->Unit(benchmark::kMicrosecond);

void BM_DifferDiffManyOps(benchmark::State& state) {
  static const scene::Scene s = manyOps();
  scene::Differ d;
  d.Reach = 1;
  (void)d.Diff(s);
  d.Remember(s);
  for (auto _ : state) benchmark::DoNotOptimize(d.Diff(s));
}
BENCHMARK(BM_DifferDiffManyOps)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velk::gpu
