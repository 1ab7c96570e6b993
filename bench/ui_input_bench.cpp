// Pointer routing over a committed tree of 10,000 hit entries (every 16th
// translated, every 64th row under a clip with rounded corners): a move
// whose hit is near the top of the list and a full miss (only the window's
// root contains the point), beside a plain loop testing the same 10,000
// rectangles in the same binary; allocations per move are reported. Also a
// key routed against 1,000 shortcut registrations with a focus chain 8 deep.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "velk/ui/core/engine.h"
#include "velk/ui/uitest/uitest.h"

namespace {

using namespace velk;

constexpr int kCols = 100, kRows = 100;

struct Tree {
  ui::uitest::Window w{ui::uitest::Options{1200, 820, 1}};
  Tree() {
    w.Attach([](ui::Context& c) {
      for (int r = 0; r < kRows; ++r) {
        ui::Element row = ui::Box(c).Absolute().Left(0).Top(static_cast<float>(r * 8)).Size(1200, 8);
        if (r % 64 == 63) row.Radius(4).Clip();
        row.Children([&] {
          for (int i = 0; i < kCols; ++i) {
            ui::Element e = ui::Box(c).Absolute().Left(static_cast<float>(i * 12)).Top(1).Size(10, 6);
            if ((r * kCols + i) % 16 == 0) e.Translate(1, 0);
          }
        });
      }
    });
    w.Frame();
  }
  void move(double x, double y) {
    platform::SurfaceEvent e;
    e.Kind = platform::kEventPointerMove, e.X = x, e.Y = y;
    w.Conn().Event(e);
  }
};

Tree& tree() {
  static Tree t;
  return t;
}

void report(benchmark::State& state, std::uint64_t allocs) {
  state.counters["allocs_per_move"] = static_cast<double>(allocs) / static_cast<double>(state.iterations());
}

void BM_UIInput_Velk_MoveHitNearTop(benchmark::State& state) {
  Tree& t = tree();
  t.move(5, 5);
  std::uint64_t before = ui::uitest::Allocations();
  bool flip = false;
  for (auto _ : state) {
    // Two boxes of the last row: found among the first records scanned.
    t.move(flip ? 1185 : 1173, 795);
    flip = !flip;
  }
  report(state, ui::uitest::Allocations() - before);
}
BENCHMARK(BM_UIInput_Velk_MoveHitNearTop);

void BM_UIInput_Velk_MoveFullMiss(benchmark::State& state) {
  Tree& t = tree();
  t.move(5, 5);
  std::uint64_t before = ui::uitest::Allocations();
  bool flip = false;
  for (auto _ : state) {
    // Below the last row: every record is tested, the root takes it.
    t.move(flip ? 600 : 601, 810);
    flip = !flip;
  }
  report(state, ui::uitest::Allocations() - before);
}
BENCHMARK(BM_UIInput_Velk_MoveFullMiss);

void BM_UIInput_PlainLoop_FullMiss(benchmark::State& state) {
  Tree& t = tree();
  std::vector<ui::Rect> rects;
  for (const ui::detail::Hit& h : t.w.Peek().committed.hits) rects.push_back(h.r);
  bool flip = false;
  for (auto _ : state) {
    float x = flip ? 600 : 601, y = 810;
    flip = !flip;
    std::size_t found = rects.size();
    for (std::size_t i = rects.size(); i-- > 0;)
      if (rects[i].Contains(x, y)) {
        found = i;
        break;
      }
    benchmark::DoNotOptimize(found);
  }
  state.counters["rects"] = static_cast<double>(rects.size());
}
BENCHMARK(BM_UIInput_PlainLoop_FullMiss);

// 1,000 elements register a shortcut each; the focused element is 8 deep.
void BM_UIInput_KeyRouting(benchmark::State& state) {
  ui::uitest::Window w;
  std::uint64_t focus = 0;
  w.Attach([&](ui::Context& c) {
    for (int i = 0; i < 1000; ++i) {
      ui::Box(c).Shortcut(ui::ModSuper | ui::ModShift, static_cast<ui::Key>(ui::KeyA + i % 26));
    }
    std::function<void(int)> nest = [&](int d) {
      ui::Element e = ui::Box(c).Focusable();
      if (d == 7) {
        focus = e.ID();
        e.Shortcut(ui::ModSuper, ui::KeyLetter('k'));
        return;
      }
      e.Children([&] { nest(d + 1); });
    };
    nest(0);
  });
  w.Frame();
  w.Frame();
  ui::detail::Engine& e = w.Peek();
  e.committed.focused = focus;
  std::uint64_t before = ui::uitest::Allocations();
  for (auto _ : state) {
    e.keyDownPhysical(ui::ModSuper, ui::KeyLetter('k'), ui::KeyLetter('k'), false);
    e.routeKeys();
    benchmark::DoNotOptimize(e.in.delivered.data());
    e.in.delivered.clear();
  }
  state.counters["allocs_per_key"] =
      static_cast<double>(ui::uitest::Allocations() - before) / static_cast<double>(state.iterations());
  state.counters["regs"] = static_cast<double>(e.regs_.size());
}
BENCHMARK(BM_UIInput_KeyRouting);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  struct Collect : benchmark::ConsoleReporter {
    std::map<std::string, double> ns;
    void ReportRuns(const std::vector<Run>& runs) override {
      for (const Run& r : runs) ns[r.benchmark_name()] = r.GetAdjustedRealTime();
      ConsoleReporter::ReportRuns(runs);
    }
  } rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  double loop = rep.ns["BM_UIInput_PlainLoop_FullMiss"];
  if (loop > 0) {
    std::printf("full miss: velk / plain loop = %.2f (goal: within 3)\n", rep.ns["BM_UIInput_Velk_MoveFullMiss"] / loop);
    std::printf("hit near the top: velk / plain loop over all = %.2f\n", rep.ns["BM_UIInput_Velk_MoveHitNearTop"] / loop);
  }
  benchmark::Shutdown();
  return 0;
}
