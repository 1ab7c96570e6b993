// The layout pass of a seeded flexible-box tree (rows, columns, wrapping,
// grow, shrink, limits, fixed-size leaves; depth up to 8) laid out cold (the
// root's width changes every iteration) and unchanged (every subtree
// restored from its record) and uncached (every node computed), at 10,000
// and 100,000 elements; beside Yoga
// (npm yoga-layout 3.2.1, WebAssembly) on the same tree description through
// tools/flexfixtures/bench.mjs when Node and its packages are there
// (./dev bench installs them). Also reported: allocations per steady layout
// and the bytes of a node and its state.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "velk/ui/layout/layout.h"
#include "velk/ui/uitest/uitest.h"

namespace {

using namespace velk;

constexpr float kW = 1200, kH = 800;

// One element of the tree description: the fixtures' format (tree.mjs).
struct Desc {
  bool row = false, wrap = false;
  ui::Align justify = 8, align = 8;
  float gap = 0, pad = 0;
  float w = -1, h = -1, basis = -1, minMain = -1, maxMain = -1;  // -1 unset
  float grow = 0, shrink = 1;
  std::vector<int> kids;
};

struct Tree {
  std::vector<Desc> nodes;  // nodes[0] is the root
};

// A seeded tree of n elements, depth at most 8.
Tree makeTree(int n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };
  Tree t;
  t.nodes.reserve(static_cast<std::size_t>(n));
  t.nodes.push_back({});
  // The root takes the window's width, so that a new width reaches the tree.
  t.nodes[0].h = kH;
  int budget = n - 1;
  // Breadth first, so that the tree fills up to its depth.
  std::vector<std::pair<int, int>> open{{0, 0}};  // (node, depth)
  for (std::size_t q = 0; q < open.size() && budget > 0; ++q) {
    auto [at, depth] = open[q];
    int k = std::min(budget, uni(2, 10));
    for (int i = 0; i < k; ++i) {
      Desc d;
      bool parent_row = t.nodes[static_cast<std::size_t>(at)].row;
      bool leaf = depth + 1 >= 8 || (depth > 0 && chance(0.25));
      if (leaf) {
        d.w = static_cast<float>(uni(4, 80)), d.h = static_cast<float>(uni(4, 40));
      } else {
        // Fluid boxes: their sizes follow the window's width through
        // stretching and growing, as an application's layout does.
        d.row = chance(0.5);
        d.wrap = chance(0.2);
        d.justify = static_cast<ui::Align>(uni(0, 6));
        d.align = static_cast<ui::Align>(chance(0.7) ? 8 : uni(0, 3));
        if (chance(0.4)) d.gap = static_cast<float>(uni(0, 8));
        if (chance(0.4)) d.pad = static_cast<float>(uni(0, 6));
      }
      d.grow = static_cast<float>(chance(leaf ? 0.2 : 0.6) ? uni(1, 3) : 0);
      d.shrink = chance(0.2) ? 0.0f : 1.0f;
      if (d.grow > 0) d.basis = static_cast<float>(uni(0, 60));
      if (chance(0.1)) (chance(0.5) ? d.minMain : d.maxMain) = static_cast<float>(uni(20, 120));
      (void)parent_row;
      t.nodes.push_back(d);
      int id = static_cast<int>(t.nodes.size() - 1);
      t.nodes[static_cast<std::size_t>(at)].kids.push_back(id);
      --budget;
      if (!leaf) open.emplace_back(id, depth + 1);
    }
  }
  return t;
}

void build(ui::Context& c, const Tree& t, int i, bool parent_row) {
  const Desc& d = t.nodes[static_cast<std::size_t>(i)];
  ui::Element e = ui::Box(c);
  if (d.row) e.Row();
  if (d.wrap) e.Wrap();
  e.Justify(d.justify).AlignItems(d.align).Gap(d.gap).Padding(d.pad);
  if (d.w >= 0) e.Width(d.w);
  if (d.h >= 0) e.Height(d.h);
  if (d.basis >= 0) e.Basis(d.basis);
  if (d.grow > 0) e.Grow(d.grow);
  e.Shrink(d.shrink).MinWidth(0).MinHeight(0);
  if (d.minMain >= 0) parent_row ? e.MinWidth(d.minMain) : e.MinHeight(d.minMain);
  if (d.maxMain >= 0) parent_row ? e.MaxWidth(d.maxMain) : e.MaxHeight(d.maxMain);
  if (!d.kids.empty()) {
    e.Children([&] {
      for (int k : d.kids) build(c, t, k, d.row);
    });
  }
}

// The description in the fixtures' format, for Yoga.
void writeJSON(const Tree& t, int i, bool parent_row, std::string& out) {
  const Desc& d = t.nodes[static_cast<std::size_t>(i)];
  auto len = [](float v) { return fmt::format("[{},1]", v); };
  out += fmt::format(R"({{"s":{{"row":{},"wrap":{},"justify":{},"align":{},"gap":[{},{}],"pad":[{},{},{},{}],)",
                     d.row, d.wrap ? 1 : 0, d.justify, d.align, d.gap, d.gap, d.pad, d.pad, d.pad, d.pad);
  out += fmt::format(R"("grow":{},"shrink":{},"minW":[0,1],"minH":[0,1])", d.grow, d.shrink);
  if (d.w >= 0) out += ",\"w\":" + len(d.w);
  if (d.h >= 0) out += ",\"h\":" + len(d.h);
  if (d.basis >= 0) out += ",\"basis\":" + len(d.basis);
  if (d.minMain >= 0) out += fmt::format(",\"{}\":{}", parent_row ? "minW" : "minH", len(d.minMain));
  if (d.maxMain >= 0) out += fmt::format(",\"{}\":{}", parent_row ? "maxW" : "maxH", len(d.maxMain));
  out += "}";
  if (!d.kids.empty()) {
    out += ",\"c\":[";
    for (std::size_t k = 0; k < d.kids.size(); ++k) {
      if (k) out += ',';
      writeJSON(t, d.kids[k], d.row, out);
    }
    out += "]";
  }
  out += "}";
}

const Tree& treeOf(int n) {
  static std::map<int, Tree> trees;
  auto it = trees.find(n);
  if (it == trees.end()) it = trees.emplace(n, makeTree(n, 24)).first;
  return it->second;
}

// A window holding the tree, built once; the benchmarks run the layout pass
// on its nodes directly.
struct Laid {
  ui::uitest::Window w{{static_cast<double>(kW), static_cast<double>(kH), 1}};
  explicit Laid(const Tree& t) {
    w.Attach([&t](ui::Context& c) { build(c, t, 0, false); });
    w.Frame();
  }
  void layout(float width) {
    ui::detail::Engine& e = w.Peek();
    e.lay.computed = 0;
    ui::detail::beginLayout(e, *e.root());
    ui::detail::layoutBox(*e.root(), width, kH);
    ui::detail::place(*e.root(), 0, 0);
  }
};

std::map<int, double> coldNs;

void BM_UILayout_Velk_Cold(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  Laid l(treeOf(n));
  int i = 0;
  for (int k = 0; k < 3; ++k) l.layout(kW - static_cast<float>(k % 2));
  std::uint64_t before = ui::uitest::Allocations();
  std::int64_t runs = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    l.layout(kW - static_cast<float>(i++ % 2));
    ++runs;
  }
  double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
              static_cast<double>(std::max<std::int64_t>(runs, 1));
  coldNs[n] = ns;
  state.counters["elements"] = static_cast<double>(l.w.Peek().used());
  state.counters["computed"] = l.w.Peek().lay.computed;
  state.counters["allocs_per_layout"] =
      static_cast<double>(ui::uitest::Allocations() - before) / static_cast<double>(std::max<std::int64_t>(runs, 1));
}
BENCHMARK(BM_UILayout_Velk_Cold)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Every record invalidated before each layout: every node computed.
void BM_UILayout_Velk_Uncached(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  Laid l(treeOf(n));
  int i = 0;
  for (auto _ : state) {
    l.w.Peek().lay.layGenOK = false;
    l.layout(kW - static_cast<float>(i++ % 2));
  }
  state.counters["computed"] = l.w.Peek().lay.computed;
}
BENCHMARK(BM_UILayout_Velk_Uncached)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_UILayout_Velk_Unchanged(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  Laid l(treeOf(n));
  for (int k = 0; k < 3; ++k) l.layout(kW);
  std::uint64_t before = ui::uitest::Allocations();
  std::int64_t runs = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    l.layout(kW);
    ++runs;
  }
  double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
              static_cast<double>(std::max<std::int64_t>(runs, 1));
  state.counters["computed"] = l.w.Peek().lay.computed;
  state.counters["allocs_per_layout"] =
      static_cast<double>(ui::uitest::Allocations() - before) / static_cast<double>(std::max<std::int64_t>(runs, 1));
  if (coldNs.count(n)) state.counters["of_cold"] = ns / coldNs[n];
  state.counters["node_state_bytes"] = static_cast<double>(sizeof(ui::detail::Node) + sizeof(ui::detail::State));
}
BENCHMARK(BM_UILayout_Velk_Unchanged)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Yoga on the same description, timed by Node; skipped without it.
void BM_UILayout_Yoga_Cold(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  const char* script = "tools/flexfixtures/bench.mjs";
  if (!std::filesystem::exists(script) || !std::filesystem::exists("tools/flexfixtures/node_modules/yoga-layout")) {
    state.SkipWithError("Yoga not installed: run ./dev bench (npm ci in tools/flexfixtures)");
    return;
  }
  std::string json = fmt::format(R"({{"w":{},"h":{},"tree":)", kW, kH);  // bench.mjs sets the root's width
  writeJSON(treeOf(n), 0, false, json);
  json += "}\n";
  auto path = std::filesystem::temp_directory_path() / fmt::format("velk-ui-layout-{}.json", n);
  std::ofstream(path) << json;
  double ns = 0;
  for (auto _ : state) {
    std::string cmd = fmt::format("node {} {} {} 2>/dev/null", script, path.string(), n >= 100000 ? 5 : 30);
    FILE* p = popen(cmd.c_str(), "r");
    char buf[256] = {};
    std::string outp;
    while (p && std::fgets(buf, sizeof buf, p)) outp += buf;
    if (!p || pclose(p) != 0) {
      state.SkipWithError("node failed");
      break;
    }
    auto at = outp.find("\"nsPerLayout\":");
    if (at == std::string::npos) {
      state.SkipWithError("no timing from bench.mjs");
      break;
    }
    ns = std::strtod(outp.c_str() + at + 14, nullptr);
    state.SetIterationTime(ns / 1e9);
  }
  std::filesystem::remove(path);
  state.counters["yoga_us"] = ns / 1000;
  if (coldNs.count(n) && coldNs[n] > 0) state.counters["yoga_over_velk"] = ns / coldNs[n];
}
BENCHMARK(BM_UILayout_Yoga_Cold)->Arg(10000)->Arg(100000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

}  // namespace
