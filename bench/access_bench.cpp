// The accessibility tree of a window of 10,000 and 100,000 elements beside the
// commit pass of the same tree (the goal: at most 2× and 11× of it). The tree
// is rows of labelled boxes, buttons with a text inside, plain texts and
// checkboxes, nested in groups of 10.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

#include "velk/ui/input/access.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/layout/layout.h"
#include "velk/ui/uitest/uitest.h"

namespace {

using namespace velk;

// Each group holds 10 elements: the column, three boxes with a text inside each, a text, a
// checkbox and a small box. So n / 10 groups give n elements, plus the scroll.
struct Window {
  ui::uitest::Window w{ui::uitest::Options{.Width = 1200, .Height = 800}};
  explicit Window(int n) {
    w.Attach([n](ui::Context& c) {
      ui::Scroll(c).Fill().Children([&] {
        for (int g = 0; g < n / 10; ++g) {
          ui::Column(c).Label("group").Children([&] {
            for (int i = 0; i < 3; ++i) {
              ui::Element b = ui::Box(c).Focusable().Children([&] { ui::Text(c, "press"); });
              ui::detail::nodeOf(b)->flags |= ui::detail::kClickable;
            }
            ui::Text(c, "a line of text");
            ui::Box(c).Role(ui::RoleCheckbox).Label("check").Checked(g % 2 == 0).Focusable();
            ui::Box(c).Size(10, 10);
          });
        }
      });
    });
    // One frame is run before timing, so both benchmarks work on a tree that is already built.
    w.Frame();
  }
  ui::detail::Engine& e() { return w.Peek(); }
};

// Real time per run, keyed by element count. The reporter fills these and main divides them.
std::map<int, double> commitNs, accessNs;

void BM_access_commit(benchmark::State& state) {
  Window win(static_cast<int>(state.range(0)));
  ui::detail::Engine& e = win.e();
  for (auto _ : state) {
    // The same root is committed again at the window's size on each iteration.
    ui::detail::commit(e, *e.root(), 1200, 800);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_access_tree(benchmark::State& state) {
  Window win(static_cast<int>(state.range(0)));
  ui::detail::Engine& e = win.e();
  std::size_t nodes = 0;
  for (auto _ : state) {
    platform::AccessTree t = ui::detail::accessTree(e);
    nodes = t.Nodes.size();
    benchmark::DoNotOptimize(t);
  }
  // The node count is taken from the last tree built.
  state.counters["nodes"] = static_cast<double>(nodes);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_access_commit)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_access_tree)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

class Ratios : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      const std::string name = r.benchmark_name();
      // A run name such as "BM_access_tree/10000" gives n from the text after "/". A name holding
      // "commit" fills commitNs, any other fills accessNs.
      const int n = std::stoi(name.substr(name.find('/') + 1));
      (name.find("commit") != std::string::npos ? commitNs : accessNs)[n] = r.GetAdjustedRealTime();
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Ratios reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // A ratio is printed only for counts where both benchmarks ran, such as when a filter selects
  // just one of them.
  for (auto [n, c] : commitNs) {
    if (accessNs.count(n)) std::printf("accessTree / commit at %d elements: %.2f\n", n, accessNs[n] / c);
  }
  benchmark::Shutdown();
}
