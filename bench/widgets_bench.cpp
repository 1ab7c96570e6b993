// Layout widgets: a grid of N × N fixed items beside a wrapping flexible row
// of the same items (every record invalidated, so every node is computed),
// and 1,000 keyed tweens per frame with Animate beside AnimateTo. After the
// runs it prints grid / flex time at 100 × 100, the grid's cost per item at
// 100 × 100 over 10 × 10, and Animate / AnimateTo.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "velk/ui/core/engine.h"
#include "velk/ui/layout/layout.h"
#include "velk/ui/uitest/uitest.h"

namespace velk {
namespace {

// Times the velk UI engine under Google Benchmark: layout of many fixed items, and frames that
// drive 1,000 keyed tweens. Laid builds its tree once through a first frame, and layout then
// reruns the engine's passes on that tree. run and keys time their loops with their own steady
// clock and store the per-item or per-frame figures in perItemNs and frameNs. main reads those
// maps only after every selected benchmark has finished.
constexpr float kW = 1000, kH = 1000;

struct Laid {
  ui::uitest::Window w{{static_cast<double>(kW), static_cast<double>(kH), 1}};
  Laid(int n, bool grid) {
    w.Attach([n, grid](ui::Context& c) {
      ui::Element box = ui::Box(c).Width(kW);
      if (grid) {
        box.Grid().Columns(n).Gap(1);
      } else {
        box.Row().Wrap().AlignItems(ui::AlignStart).Gap(1);
      }
      box.Children([&] {
        for (int i = 0; i < n * n; ++i) {
          // For n ≥ 10, item 3 becomes a two-column grid of four 4 × 4 boxes, so the outer grid
          // still has n * n children; at n = 10 that is 100.
          if (grid && n >= 10 && i == 3) {
            // One nested grid: its scratch stacks on the outer one's.
            ui::Box(c).Grid().Columns(2).Children([&] {
              for (int j = 0; j < 4; ++j) ui::Box(c).Size(4, 4);
            });
          } else {
            ui::Box(c).Size(8, 8);
          }
        }
      });
    });
    // The first frame builds the tree, and layout later reaches that tree through Peek.
    w.Frame();
  }
  void layout(float width) {
    ui::detail::Engine& e = w.Peek();
    e.lay.layGenOK = false;  // nothing restored from the cache
    // The order matters: beginLayout prepares the root, layoutBox sizes it to the given width and
    // kH, and only then can place set positions from the origin.
    ui::detail::beginLayout(e, *e.root());
    ui::detail::layoutBox(*e.root(), width, kH);
    ui::detail::place(*e.root(), 0, 0);
  }
};

std::map<std::string, double> perItemNs;

void run(benchmark::State& state, bool grid, const char* name) {
  const int n = static_cast<int>(state.range(0));
  Laid l(n, grid);
  // Three warm-up passes alternate the width between 1000 and 999, so that each pass sees a width
  // different from the one before it.
  for (int k = 0; k < 3; ++k) l.layout(kW - static_cast<float>(k % 2));
  const std::uint64_t before = ui::uitest::Allocations();
  std::int64_t runs = 0, i = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    l.layout(kW - static_cast<float>(i++ % 2));
    ++runs;
  }
  // Dividing by at least 1 keeps a run with no iterations from dividing by zero; the time then
  // stays the raw total.
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
                    static_cast<double>(std::max<std::int64_t>(runs, 1));
  // The key joins name and n, so "grid" with 100 gives "grid100", which main looks up; at n = 100
  // the time is divided by 10,000 items.
  perItemNs[std::string(name) + std::to_string(n)] = ns / (n * n);
  state.counters["ns_per_item"] = ns / (n * n);
  state.counters["allocs_per_layout"] =
      static_cast<double>(ui::uitest::Allocations() - before) / static_cast<double>(std::max<std::int64_t>(runs, 1));
}

void BM_Widgets_Grid(benchmark::State& state) { run(state, true, "grid"); }
void BM_Widgets_FlexWrap(benchmark::State& state) { run(state, false, "flex"); }
BENCHMARK(BM_Widgets_Grid)->Arg(10)->Arg(32)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Widgets_FlexWrap)->Arg(10)->Arg(32)->Arg(100)->Unit(benchmark::kMicrosecond);

std::map<std::string, double> frameNs;

void keys(benchmark::State& state, bool animate, const char* name) {
  ui::uitest::Window w{{100, 100, 1}};
  float target = 0;
  // target is captured by reference, so each frame reads its current value and asks for key i to
  // move toward target + i.
  w.Attach([&](ui::Context& c) {
    ui::Element e = ui::Box(c);
    for (int i = 0; i < 1000; ++i) {
      if (animate) {
        benchmark::DoNotOptimize(e.Animate(i, target + static_cast<float>(i), std::chrono::milliseconds(200)));
      } else {
        ui::Animation a;
        a.Duration = std::chrono::milliseconds(200);
        benchmark::DoNotOptimize(e.AnimateTo(i, target + static_cast<float>(i), a));
      }
    }
  });
  w.Frame();
  // Moving the target after the first frame, then stepping the clock 1 ms three times, sets the
  // tweens running before the timed loop.
  target = 10;
  for (int k = 0; k < 3; ++k) {
    w.Clock().Advance(std::chrono::milliseconds(1));
    w.Invalidate();
    w.Frame();
  }
  const std::uint64_t before = ui::uitest::Allocations();
  std::int64_t runs = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // runs alternates target between 0 and 10, and each 100 µs step stays well inside the 200 ms
    // duration, so no tween ever finishes.
    target = static_cast<float>(runs % 2) * 10;  // retargeted every frame
    w.Clock().Advance(std::chrono::microseconds(100));
    w.Invalidate();
    w.Frame();
    ++runs;
  }
  frameNs[name] = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
                  static_cast<double>(std::max<std::int64_t>(runs, 1));
  state.counters["allocs_per_frame"] =
      static_cast<double>(ui::uitest::Allocations() - before) / static_cast<double>(std::max<std::int64_t>(runs, 1));
}
void BM_Widgets_Animate1000(benchmark::State& state) { keys(state, true, "animate"); }
void BM_Widgets_AnimateTo1000(benchmark::State& state) { keys(state, false, "animateTo"); }
BENCHMARK(BM_Widgets_Animate1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Widgets_AnimateTo1000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velk

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  using velk::perItemNs;
  // A ratio prints only when both of its runs happened, which a benchmark filter can prevent.
  if (perItemNs.count("grid100") && perItemNs.count("flex100"))
    std::printf("grid / flex wrap at 100 x 100: %.2f (goal at most 2)\n", perItemNs["grid100"] / perItemNs["flex100"]);
  if (perItemNs.count("grid100") && perItemNs.count("grid10"))
    std::printf("grid cost per item, 100 x 100 / 10 x 10: %.2f (goal at most 1.3)\n",
                perItemNs["grid100"] / perItemNs["grid10"]);
  if (velk::frameNs.count("animate") && velk::frameNs.count("animateTo"))
    std::printf("Animate / AnimateTo, 1,000 keys a frame: %.2f (goal at most 1.2)\n",
                velk::frameNs["animate"] / velk::frameNs["animateTo"]);
  return 0;
}
