// SVG loading: reading, cascading and compiling a document into its drawable
// tree, beside librsvg's loader (rsvg_handle_new_from_data) on the same bytes,
// over a 100 KB picture, twenty stroke icons and a document of 262,144
// elements. Our loader also reports the peak of the bytes it holds
// allocated (counted through operator new).
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <librsvg/rsvg.h>

#include "velk/internal/svg/compile.h"

#include "alloc_count.h"
#include "svg_documents.h"

namespace {

using svgbench::doc;
using svgbench::icons;

size_t load(std::string_view data) {
  auto d = velk::svg::ParseAndCompile(data);
  if (!d) std::abort();
  return (*d)->Nodes.size();
}

void rsvgLoad(std::string_view data) {
  GError* err = nullptr;
  RsvgHandle* h = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(data.data()), data.size(), &err);
  if (h == nullptr) std::abort();
  g_object_unref(h);
}

void BM_Load(benchmark::State& state) {
  const std::string& d = doc(static_cast<int>(state.range(0)));
  benchalloc::resetPeak();
  for (auto _ : state) {
    benchalloc::tracking = true;
    benchmark::DoNotOptimize(load(d));
    benchalloc::tracking = false;
  }
  state.counters["peak_MB"] = benchalloc::peakMB();
  state.SetBytesProcessed(state.iterations() * static_cast<long>(d.size()));
}
BENCHMARK(BM_Load)->Arg(0)->Arg(1)->ArgName("large")->Unit(benchmark::kMillisecond);

void BM_Rsvg(benchmark::State& state) {
  const std::string& d = doc(static_cast<int>(state.range(0)));
  for (auto _ : state) rsvgLoad(d);
  state.SetBytesProcessed(state.iterations() * static_cast<long>(d.size()));
}
BENCHMARK(BM_Rsvg)->Arg(0)->Arg(1)->ArgName("large")->Unit(benchmark::kMillisecond);

void BM_LoadIcons(benchmark::State& state) {
  static const std::vector<std::string> kIcons = icons();
  for (auto _ : state) {
    for (const std::string& i : kIcons) benchmark::DoNotOptimize(load(i));
  }
}
BENCHMARK(BM_LoadIcons)->Unit(benchmark::kMicrosecond);

void BM_RsvgIcons(benchmark::State& state) {
  static const std::vector<std::string> kIcons = icons();
  for (auto _ : state) {
    for (const std::string& i : kIcons) rsvgLoad(i);
  }
}
BENCHMARK(BM_RsvgIcons)->Unit(benchmark::kMicrosecond);

}  // namespace
