// The accessibility mirror of the native backends: applying an unchanged
// 2,000-node tree beside a plain copy of the same nodes (the goal: at least
// twice as fast as the copy), and the first application of the tree (the
// goal: under 5 ms). The tree is groups of ten: a label, buttons, a text
// field with a value, a slider and a table of rows.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/ratios.h"
#include "velk/internal/nativecore/access_mirror.h"

namespace {

using namespace velk;

platform::AccessTree makeTree(int n) {
  platform::AccessTree t;
  t.Nodes.reserve(static_cast<std::size_t>(n));
  std::int64_t group = -1;
  for (int i = 0; i < n; ++i) {
    platform::AccessNode node;
    node.ID = 1000 + static_cast<std::uint64_t>(i);
    const int k = i % 10;
    if (k == 0) {
      node.Role = platform::kRoleTable;
      node.Parent = -1;
      node.Label = "a group of controls " + std::to_string(i);
      group = i;
    } else {
      node.Parent = group;
      switch (k) {
        case 1: node.Role = platform::kRoleStaticText, node.Label = "a line of text in the window"; break;
        case 2:
        case 3: node.Role = platform::kRoleButton, node.Label = "Press", node.Actions = platform::kActionPress; break;
        case 4:
          node.Role = platform::kRoleTextField;
          node.Value = "a value longer than the small-string buffer";
          node.SelStart = node.SelEnd = 5;
          node.Actions = platform::kActionSetValue;
          break;
        case 5: node.Role = platform::kRoleSlider, node.Max = 100, node.Now = 40; break;
        default:
          node.Role = platform::kRoleTableRow;
          node.States = platform::kStateSelectable | (k == 6 ? platform::kStateChecked : 0);
          node.Label = "row";
          break;
      }
    }
    node.Bounds = {static_cast<double>(i % 40) * 20, static_cast<double>(i / 40) * 20, 18, 18};
    t.Nodes.push_back(std::move(node));
  }
  t.Focus = 1002;
  return t;
}

constexpr int kNodes = 2000;

// What a backend that keeps each tree pays: a copy of its nodes.
void BM_AccessUnchanged_copy(benchmark::State& state) {
  const platform::AccessTree t = makeTree(kNodes);
  for (auto _ : state) {
    std::vector<platform::AccessNode> kept = t.Nodes;
    benchmark::DoNotOptimize(kept.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kNodes);
}
// The same copy into the storage of the previous one (no allocation): the
// floor of any pass that reads every node.
void BM_AccessUnchanged_reuse(benchmark::State& state) {
  const platform::AccessTree t = makeTree(kNodes);
  std::vector<platform::AccessNode> kept;
  for (auto _ : state) {
    kept = t.Nodes;
    benchmark::DoNotOptimize(kept.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_AccessUnchanged_reuse);
BENCHMARK(BM_AccessUnchanged_copy);

void BM_AccessUnchanged_mirror(benchmark::State& state) {
  const platform::AccessTree t = makeTree(kNodes);
  nativecore::AccessMirror m;
  (void)m.Apply(t);
  for (auto _ : state) {
    const nativecore::AccessDelta& d = m.Apply(t);
    benchmark::DoNotOptimize(&d);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_AccessUnchanged_mirror);

void BM_AccessFirst_mirror(benchmark::State& state) {
  const platform::AccessTree t = makeTree(kNodes);
  for (auto _ : state) {
    nativecore::AccessMirror m;
    const nativecore::AccessDelta& d = m.Apply(t);
    benchmark::DoNotOptimize(&d);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_AccessFirst_mirror)->Unit(benchmark::kMicrosecond);

class Ratios : public benchratios::TimesReporter {
  void Finalize() override {
    TimesReporter::Finalize();
    line("\ncopy time / mirror time (an unchanged tree: at least 2)\n");
    ratioLine("2,000 nodes", "BM_AccessUnchanged_copy", "BM_AccessUnchanged_mirror");
    ratioLine("2,000 nodes, copied into kept storage", "BM_AccessUnchanged_reuse", "BM_AccessUnchanged_mirror");
    if (const double s = seconds("BM_AccessFirst_mirror"); s > 0) {
      line("\nfirst application of 2,000 nodes (at most 5 ms)\n  %-44s %8.3f ms\n", "mirror", s * 1e3);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  Ratios reporter;
  return benchratios::run(argc, argv, reporter);
}
