// The value drag's image: painting a frame whose only content is a
// 200-element source card, without a drag and while the card is dragged
// (its translucent copy under the pointer). The drag image's own cost is
// the difference (CPU time); the goal is at most 1.3× painting the card in
// place.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "velk/ui/input/dragdrop.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/uitest/uitest.h"

namespace {

using namespace velk;

struct Window {
  ui::uitest::Window w{ui::uitest::Options{.Width = 800, .Height = 600}};
  explicit Window(bool drag) {
    w.Attach([](ui::Context& c) {
      ui::Column(c).Padding(10).Children([&] {
        ui::Column(c)
            .Size(300, 560)
            .Padding(4)
            .Gap(1)
            .Radius(6)
            .Background(ui::RGBA(240, 244, 250))
            .Drag(7)
            .Children([&] {
              for (int i = 0; i < 66; ++i) {
                ui::Row(c).Height(7).Gap(2).Children([&] {
                  ui::Box(c).Size(6, 6).Radius(3).Background(ui::RGBA(40, 120, 220));
                  ui::Box(c).Size(200, 5).Background(ui::RGBA(200, 200, 210));
                });
              }
            });
      });
    });
    w.Frame();
    if (drag) {
      w.Press(60, 60);
      w.Move(400, 300);
      w.Invalidate(), w.Frame();
    }
  }
  ui::detail::Engine& e() { return w.Peek(); }
};

double inPlaceNs = 0, draggedNs = 0;

void BM_dragdrop_paint_in_place(benchmark::State& state) {
  Window win(false);
  for (auto _ : state) {
    win.e().paintOnly(1);
    benchmark::ClobberMemory();
  }
}

void BM_dragdrop_paint_dragged(benchmark::State& state) {
  Window win(true);
  if (!win.e().drags.peek() || !win.e().drags.peek()->drag) state.SkipWithError("no drag running");
  for (auto _ : state) {
    win.e().paintOnly(1);
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_dragdrop_paint_in_place)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_dragdrop_paint_dragged)->Unit(benchmark::kMicrosecond);

class Ratios : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      const std::string name = r.benchmark_name();
      (name.find("in_place") != std::string::npos ? inPlaceNs : draggedNs) = r.GetAdjustedCPUTime();
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Ratios reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (inPlaceNs > 0 && draggedNs > 0) {
    std::printf("paintDrag / painting in place: %.2f (goal ≤ 1.3)\n", (draggedNs - inPlaceNs) / inPlaceNs);
  }
  return 0;
}
