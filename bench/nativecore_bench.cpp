// The cores of the native backends.
//
// The accessibility mirror: applying an unchanged 2,000-node tree beside a
// plain copy of the same nodes (the goal: at least twice as fast as the
// copy), and the first application of the tree (the goal: under 5 ms). The
// tree is groups of ten: a label, buttons, a text field with a value, a
// slider and a table of rows.
//
// The input-method document: the selected range and a range mapped back to
// characters on 100 KB of mixed Latin, CJK and emoji text, beside ICU's
// conversion of the same text to UTF-16 (the goal: counting at least twice
// as fast as converting). And the frame pacer's idle tick, which must
// allocate nothing (a replaced operator new counts).
#include <benchmark/benchmark.h>
#include <unicode/ustring.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/alloc_count.h"
#include "bench/ratios.h"
#include "velk/internal/nativecore/access_mirror.h"
#include "velk/internal/nativecore/ime.h"
#include "velk/internal/nativecore/pacer.h"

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

// About 100 KB of sentences mixing Latin, CJK and emoji.
std::string mixedText() {
  const std::string parts[] = {
      "The quick brown fox jumps over the lazy dog. ",
      "\xE6\x95\x8F\xE6\x8D\xB7\xE7\x9A\x84\xE6\xA3\x95\xE8\x89\xB2\xE7\x8B\x90\xE7\x8B\xB8\xE3\x80\x82",
      "\xF0\x9F\x98\x80\xF0\x9F\x9A\x80 ",
      "Caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e, ",
      "\xE3\x81\x8B\xE3\x81\xAA\xE6\xBC\xA2\xE5\xAD\x97 ",
  };
  std::string out;
  for (std::size_t i = 0; out.size() < 100 * 1024; ++i) out += parts[i % std::size(parts)];
  return out;
}

std::int64_t charCount(const std::string& s) { return nativecore::RunesBefore(s, ~std::uint64_t{0}); }

// The selection at the end of the text: the whole text is walked.
void BM_SelectedRange_velk(benchmark::State& state) {
  const std::string text = mixedText();
  const std::int64_t n = charCount(text);
  nativecore::ImeDocument d;
  platform::TextInputState s;
  s.Active = true;
  s.Text = text;
  s.Start = n - 10;
  s.End = n;
  (void)d.SetState(s);
  for (auto _ : state) {
    const nativecore::UnitRange16 r = d.SelectedRange();
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_SelectedRange_velk)->Unit(benchmark::kMicrosecond);

// The same with the state given anew each time: the text copied and checked
// to be valid UTF-8 before it is counted.
void BM_SelectedRangeUncached_velk(benchmark::State& state) {
  const std::string text = mixedText();
  const std::int64_t n = charCount(text);
  platform::TextInputState s;
  s.Active = true;
  s.Text = text;
  s.Start = n - 10;
  s.End = n;
  nativecore::ImeDocument d;
  for (auto _ : state) {
    (void)d.SetState(s);
    const nativecore::UnitRange16 r = d.SelectedRange();
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_SelectedRangeUncached_velk)->Unit(benchmark::kMicrosecond);

// A range near the end mapped back to characters.
void BM_TextRange_velk(benchmark::State& state) {
  const std::string text = mixedText();
  nativecore::ImeDocument d;
  platform::TextInputState s;
  s.Active = true;
  s.Text = text;
  (void)d.SetState(s);
  const std::uint64_t units = d.TextFor({0, ~std::uint64_t{0}}).Actual.Length;
  for (auto _ : state) {
    const platform::TextRange r = d.TextRange({units - 20, 10});
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_TextRange_velk)->Unit(benchmark::kMicrosecond);

// The peer: converting the whole text to UTF-16 into kept storage.
void icuConvert(benchmark::State& state) {
  const std::string text = mixedText();
  std::vector<UChar> out(text.size() + 1);
  for (auto _ : state) {
    int32_t length = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                  static_cast<int32_t>(text.size()), &err);
    benchmark::DoNotOptimize(length);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
void BM_SelectedRange_icu(benchmark::State& state) { icuConvert(state); }
void BM_TextRange_icu(benchmark::State& state) { icuConvert(state); }
BENCHMARK(BM_SelectedRange_icu)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextRange_icu)->Unit(benchmark::kMicrosecond);

// A view whose link is paused, with nothing due.
class quietHost final : public nativecore::PacerHost {
 public:
  base::Duration Now() override { return base::Duration(++clock); }
  bool HasLink() override { return true; }
  void PauseLink(bool) override {}
  void MarkForDisplay() override {}
  bool MarkedForDisplay() override { return false; }
  void StartTimer(base::Duration) override {}
  bool Visible() override { return true; }
  std::uint64_t Pass() override { return ++pass; }
  bool InLiveResize() override { return false; }
  bool PresentsWithTransaction() override { return false; }
  double RefreshRate() override { return 120; }
  bool SendFrame(bool) override { return false; }
  std::int64_t clock = 0;
  std::uint64_t pass = 0;
};

// A tick with nothing due: what an idle window pays per display refresh.
void BM_IdleTick_pacer(benchmark::State& state) {
  quietHost host;
  nativecore::FramePacer pacer(host);
  const std::int64_t before = benchalloc::allocations.load();
  for (auto _ : state) {
    pacer.Tick();
    benchmark::ClobberMemory();
  }
  state.counters["allocs/op"] =
      static_cast<double>(benchalloc::allocations.load() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_IdleTick_pacer);

class Ratios : public benchratios::TimesReporter {
  void Finalize() override {
    TimesReporter::Finalize();
    line("\ncopy time / mirror time (an unchanged tree: at least 2)\n");
    ratioLine("2,000 nodes", "BM_AccessUnchanged_copy", "BM_AccessUnchanged_mirror");
    ratioLine("2,000 nodes, copied into kept storage", "BM_AccessUnchanged_reuse", "BM_AccessUnchanged_mirror");
    if (const double s = seconds("BM_AccessFirst_mirror"); s > 0) {
      line("\nfirst application of 2,000 nodes (at most 5 ms)\n  %-44s %8.3f ms\n", "mirror", s * 1e3);
    }
    line("\nICU UTF-16 conversion time / counting time (100 KB mixed text: at least 2)\n");
    ratioLine("selected range", "BM_SelectedRange_icu", "BM_SelectedRange_velk");
    ratioLine("range to characters", "BM_TextRange_icu", "BM_TextRange_velk");
    ratioLine("selected range, state given anew", "BM_SelectedRange_icu", "BM_SelectedRangeUncached_velk");
  }
};

}  // namespace

int main(int argc, char** argv) {
  Ratios reporter;
  return benchratios::run(argc, argv, reporter);
}
