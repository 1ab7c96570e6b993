// SVG loading: reading, cascading and compiling a document into its drawable
// tree, beside librsvg's loader (rsvg_handle_new_from_data) on the same bytes,
// over a 100 KB picture, twenty stroke icons and a document of 262,144
// elements. Our loader also reports the peak of the bytes it holds
// allocated (counted through operator new).
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <librsvg/rsvg.h>

#include "velk/internal/svg/compile.h"

namespace {

std::atomic<long> g_live{0};
std::atomic<long> g_peak{0};
std::atomic<bool> g_counting{false};
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* countedAlloc(std::size_t n) {
  void* p = std::malloc(n + kHeader);
  if (p == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  if (g_counting.load(std::memory_order_relaxed)) {
    long live = g_live.fetch_add(static_cast<long>(n), std::memory_order_relaxed) + static_cast<long>(n);
    long peak = g_peak.load(std::memory_order_relaxed);
    while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
  }
  return static_cast<char*>(p) + kHeader;
}

void countedFree(void* p) noexcept {
  if (p == nullptr) return;
  void* base = static_cast<char*>(p) - kHeader;
  if (g_counting.load(std::memory_order_relaxed)) {
    g_live.fetch_sub(static_cast<long>(*static_cast<std::size_t*>(base)), std::memory_order_relaxed);
  }
  std::free(base);
}

}  // namespace

void* operator new(std::size_t n) { return countedAlloc(n); }
void* operator new[](std::size_t n) { return countedAlloc(n); }
void operator delete(void* p) noexcept { countedFree(p); }
void operator delete[](void* p) noexcept { countedFree(p); }
void operator delete(void* p, std::size_t) noexcept { countedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { countedFree(p); }

namespace {

// The documents of the reader's benchmark (svg_bench.cpp), so that the two
// read side by side.

std::string picture() {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
      "width=\"800\" height=\"600\" viewBox=\"0 0 800 600\">\n"
      "<style><![CDATA[\n  .a { fill: #336699; stroke: none }\n  .b { fill: url(#g1); opacity: .8 }\n"
      "  #hero { stroke-width: 2px }\n]]></style>\n<defs>\n";
  for (int i = 0; i < 8; ++i) {
    s += fmt::format(
        "  <linearGradient id=\"g{}\" x1=\"0\" y1=\"0\" x2=\"1\" y2=\"1\"><stop offset=\"0\" stop-color=\"#fff\"/>"
        "<stop offset=\"1\" stop-color=\"rgb({}, 40, 80)\"/></linearGradient>\n",
        i, i * 30);
  }
  s += "</defs>\n";
  int i = 0;
  while (s.size() < 100 * 1024) {
    s += fmt::format("<g transform=\"translate({} {}) rotate({})\" class=\"{}\">\n", i % 40 * 20, i / 40 * 20, i % 360,
                     i % 2 ? "a" : "b");
    s += fmt::format("  <path d=\"M{} {}C{} {} {} {} {} {}S{} {} {} {}L{} {}Q{} {} {} {}Z\" fill-rule=\"evenodd\"/>\n", i,
                     i + 1, i + 2.5, i + 3.25, i + 4, i + 5, i + 6, i + 7, i + 8, i + 9, i + 10, i + 11, i + 12,
                     i + 13, i + 14, i + 15, i + 16, i + 17);
    s += fmt::format(
        "  <rect x=\"{}\" y=\"{}\" width=\"10\" height=\"5\" rx=\"2\" style=\"fill:#abc;stroke:#123\"/>\n"
        "  <circle cx=\"5\" cy=\"5\" r=\"3\" fill=\"url(#g{})\"/><use xlink:href=\"#hero\" x=\"1\"/>\n</g>\n",
        i, i, i % 8);
    ++i;
  }
  return s + "</svg>\n";
}

std::vector<std::string> icons() {
  std::vector<std::string> out;
  for (int i = 0; i < 20; ++i) {
    out.push_back(fmt::format(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\" fill=\"none\" "
        "stroke=\"currentColor\" stroke-width=\"2\" stroke-linecap=\"round\" stroke-linejoin=\"round\">"
        "<path d=\"M{} 12h14\"/><path d=\"M12 {}v14\"/><circle cx=\"12\" cy=\"12\" r=\"{}\"/>"
        "<polyline points=\"4 {} 12 20 20 {}\"/><rect x=\"3\" y=\"3\" width=\"18\" height=\"18\" rx=\"2\" ry=\"2\"/>"
        "</svg>",
        5 + i % 3, 5 + i % 4, 3 + i % 7, 8 + i % 5, 8 + i % 6));
  }
  return out;
}

std::string large() {
  std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 512 512\">";
  for (size_t i = 1; i < velk::svg::kMaxElements; ++i) {
    s += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"1\" height=\"1\"/>", i % 512, i / 512);
  }
  return s + "</svg>";
}

const std::string& doc(int which) {
  static const std::string kPicture = picture();
  static const std::string kLarge = large();
  return which == 0 ? kPicture : kLarge;
}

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
  g_peak = 0;
  g_live = 0;
  for (auto _ : state) {
    g_counting = true;
    benchmark::DoNotOptimize(load(d));
    g_counting = false;
  }
  state.counters["peak_MB"] = static_cast<double>(g_peak.load()) / (1 << 20);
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
