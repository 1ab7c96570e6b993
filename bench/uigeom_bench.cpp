// UI transforms, hit geometry and bindings: composing two 2-D transforms
// beside cairo_matrix_multiply (and the allocations of ours); a hit test
// under 1, 8 and 32 clipping ancestors (cost per ancestor); committing
// 10,000 elements all untransformed, 10% transformed and all transformed;
// and a build pass of 10² and 10⁴ bound checkboxes that all toggle (cost per
// binding, allocations after the first frame). The ratios are printed last.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "velk/ui/core/engine.h"
#include "velk/ui/layout/geometry.h"
#include "velk/ui/layout/layout.h"
#include "velk/ui/uitest/uitest.h"

#include "ratios.h"

namespace {

using namespace velk;

void BM_uigeomThen_velk(benchmark::State& state) {
  ui::Transform a = ui::Rotation(30).Then(ui::Translation(5, 7)), b = ui::Scaling(1.5f, 0.75f).Then(ui::Skewing(5, 0));
  const std::uint64_t before = ui::uitest::Allocations();
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    ui::Transform c = a.Then(b);
    benchmark::DoNotOptimize(c);
  }
  state.counters["allocations"] = static_cast<double>(ui::uitest::Allocations() - before);
}
BENCHMARK(BM_uigeomThen_velk);

void BM_uigeomThen_cairo(benchmark::State& state) {
  cairo_matrix_t a, b, c;
  cairo_matrix_init_rotate(&a, 0.5);
  a.x0 = 5, a.y0 = 7;
  cairo_matrix_init(&b, 1.5, 0, 0.0875, 0.75, 0, 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    cairo_matrix_multiply(&c, &a, &b);
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_uigeomThen_cairo);

// A hit test of the innermost element of n nested clipping boxes, each
// turned a little so that every inverse is a real one.
void BM_uigeomContains(benchmark::State& state) {
  const auto depth = static_cast<int>(state.range(0));
  ui::uitest::Window w({800, 600, 1});
  std::uint64_t leaf = 0;
  std::function<void(ui::Context&, int)> nest = [&](ui::Context& c, int left) {
    if (left == 0) {
      leaf = ui::Box(c).Size(20, 20).ID();
      return;
    }
    ui::Box(c).Padding(2).Clip().Radius(4).Rotate(0.5f).Children([&] { nest(c, left - 1); });
  };
  w.Attach([&](ui::Context& c) { ui::Box(c).Absolute().Left(300).Top(200).Children([&] { nest(c, depth); }); });
  w.Frame();
  ui::detail::Engine& e = w.Peek();
  const ui::detail::State& st = *e.state(leaf);
  const ui::Rect r{st.x, st.y, st.w, st.h};
  const float x = st.x + 10, y = st.y + 10;
  for (auto _ : state) benchmark::DoNotOptimize(ui::detail::contains(e, st, r, x, y));
  state.counters["ancestors"] = depth;
}
BENCHMARK(BM_uigeomContains)->Arg(1)->Arg(8)->Arg(32);

// Commit of 10,000 boxes of which one in every `every` is transformed (0:
// none).
void BM_uigeomCommit(benchmark::State& state) {
  const auto every = static_cast<int>(state.range(0));
  ui::uitest::Window w({1200, 800, 1});
  w.Attach([&](ui::Context& c) {
    ui::Column(c).Children([&] {
      for (int i = 0; i < 10000; ++i) {
        ui::Element b = ui::Box(c).Size(10, 1);
        if (every > 0 && i % every == 0) b.Rotate(10);
      }
    });
  });
  w.Frame();
  ui::detail::Engine& e = w.Peek();
  for (auto _ : state) ui::detail::commit(e, *e.root(), e.w, e.h);
}
BENCHMARK(BM_uigeomCommit)->Arg(0)->Arg(10)->Arg(1)->Unit(benchmark::kMicrosecond);

// A build pass of n bound checkboxes that were all clicked.
void BM_uigeomFinalize(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<char> values(n);
  std::vector<std::uint64_t> ids(n);
  ui::uitest::Window w({1200, 800, 1});
  w.Attach([&](ui::Context& c) {
    for (std::size_t i = 0; i < n; ++i) ids[i] = ui::Checkbox(c, reinterpret_cast<bool*>(&values[i]), "").ID();
  });
  ui::detail::Engine& e = w.Peek();
  auto click = [&] {
    for (std::uint64_t id : ids) {
      ui::detail::State* s = e.state(id);
      if (!s) continue;
      ++s->clicks;
      e.noteInput(s);
    }
  };
  e.buildOnly();
  for (int i = 0; i < 3; ++i) click(), e.buildOnly();
  std::uint64_t allocs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    click();
    const std::uint64_t before = ui::uitest::Allocations();
    state.ResumeTiming();
    e.buildOnly();
    state.PauseTiming();
    allocs += ui::uitest::Allocations() - before;
    state.ResumeTiming();
  }
  state.counters["bindings"] = static_cast<double>(n);
  state.counters["allocations_per_pass"] = static_cast<double>(allocs) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_uigeomFinalize)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

class Ratios : public benchratios::TimesReporter {
  void Finalize() override {
    TimesReporter::Finalize();
    auto ns = [&](const char* k) { return seconds(k) * 1e9; };
    line("\nThen: velk %.2f ns, cairo %.2f ns, velk / cairo %.2f\n", ns("BM_uigeomThen_velk"), ns("BM_uigeomThen_cairo"),
         ns("BM_uigeomThen_velk") / ns("BM_uigeomThen_cairo"));
    const double c1 = ns("BM_uigeomContains/1") / 1, c8 = ns("BM_uigeomContains/8") / 8,
                 c32 = ns("BM_uigeomContains/32") / 32;
    line("contains per ancestor: 1 %.1f ns, 8 %.1f ns, 32 %.1f ns (32 / 8: %.2f)\n", c1, c8, c32, c32 / c8);
    line("commit of 10,000: none transformed / all transformed %.2f; 10%% / all %.2f\n",
         ns("BM_uigeomCommit/0") / ns("BM_uigeomCommit/1"), ns("BM_uigeomCommit/10") / ns("BM_uigeomCommit/1"));
    const double f2 = ns("BM_uigeomFinalize/100") / 100, f4 = ns("BM_uigeomFinalize/10000") / 10000;
    line("bound checkbox pass per binding: 10^2 %.1f ns, 10^4 %.1f ns (ratio %.2f)\n", f2, f4, f4 / f2);
  }
};

}  // namespace

int main(int argc, char** argv) {
  Ratios reporter;
  return benchratios::run(argc, argv, reporter);
}
