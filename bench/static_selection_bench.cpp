// Static text selection over a Selectable log of 10⁴ lines in a scrolling
// container: the per-frame work of the selection (collecting the selectable
// texts in tree order and handing each its part of the selection) with a
// selection from line 10 to line 9,000 and without one, and whole frames
// (build, layout, collection, paint) with and without that selection. The
// box-glyph text engine stands in for fonts. After the runs: collect plus
// sync in ms (goal ≤ 1), and the frame with a selection over the frame
// without (goal ≤ 1.3).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "ratios.h"
#include "velk/internal/text/texttest/boxglyphs.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/uitest/uitest.h"
#include "velk/ui/text/static_selection.h"

namespace {

using namespace velk;

constexpr int kLines = 10000;

struct Log {
  std::unique_ptr<text::System> sys = text::texttest::NewBoxGlyphSystem();
  std::unique_ptr<ui::uitest::Window> w;
  std::vector<std::string> lines;
  std::vector<std::uint64_t> ids;
  std::uint64_t scope = 0;

  explicit Log(bool selected) {
    for (int i = 0; i < kLines; ++i) {
      lines.push_back("2026/12/14 01:02:03 worker " + std::to_string(i % 17) + ": step " + std::to_string(i) +
                      " finished in " + std::to_string(i * 7 % 1000) + " ms");
    }
    ui::detail::setEngineTextSystem(sys.get());
    w = std::make_unique<ui::uitest::Window>(ui::uitest::Options{.Width = 800, .Height = 600});
    w->Attach([this](ui::Context& c) {
      ids.clear();
      ui::Element s = ui::Scroll(c).Height(600).Selectable().Padding(8).FontSize(12).Children([&] {
        for (const std::string& l : lines) ids.push_back(ui::Text(c, l).ID());
      });
      scope = s.ID();
    });
    ui::detail::setEngineTextSystem(nullptr);
    frame();
    if (selected) {
      ui::detail::Engine& e = w->Peek();
      e.selection.get().scope = scope;
      e.selection.get().anchor = {ids[10], 5};
      e.selection.get().caret = {ids[9000], 7};
      e.setFocus(ids[10], false);
      frame();
    }
  }
  void frame() {
    w->Invalidate();
    w->Frame();
  }
};

void collectSync(benchmark::State& state, bool selected) {
  Log log(selected);
  ui::detail::Engine& e = log.w->Peek();
  for (auto _ : state) {
    ui::detail::collectSelectable(e, *e.root());
    ui::detail::syncTextSelection(e);
    benchmark::DoNotOptimize(e.texts.data());
  }
  if (selected && e.selection.get().scope != log.scope) state.SkipWithError("the selection was lost");
  state.counters["texts"] = static_cast<double>(e.texts.size());
}

void BM_collectsync_selected(benchmark::State& state) { collectSync(state, true); }
void BM_collectsync_none(benchmark::State& state) { collectSync(state, false); }

void wholeFrame(benchmark::State& state, bool selected) {
  Log log(selected);
  for (auto _ : state) log.frame();
  if (selected && log.w->Peek().selection.get().scope != log.scope) state.SkipWithError("the selection was lost");
}

void BM_frame_selected(benchmark::State& state) { wholeFrame(state, true); }
void BM_frame_none(benchmark::State& state) { wholeFrame(state, false); }

BENCHMARK(BM_collectsync_selected)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_collectsync_none)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_frame_selected)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_frame_none)->Unit(benchmark::kMillisecond);

class Reporter : public benchratios::TimesReporter {
 public:
  void Finalize() override {
    TimesReporter::Finalize();
    GetOutputStream() << "\n";
    if (const double s = seconds("BM_collectsync_selected"); s > 0) {
      line("  %-44s %8.3f ms (goal <= 1)\n", "collect + sync, 10^4 lines, selected", s * 1e3);
    }
    if (const double s = seconds("BM_collectsync_none"); s > 0) {
      line("  %-44s %8.3f ms\n", "collect + sync, 10^4 lines, no selection", s * 1e3);
    }
    ratioLine("frame selected / frame without (goal <= 1.3)", "BM_frame_selected", "BM_frame_none");
    ratioLine("collect+sync selected / without", "BM_collectsync_selected", "BM_collectsync_none");
  }
};

}  // namespace

int main(int argc, char** argv) {
  Reporter reporter;
  return benchratios::run(argc, argv, reporter);
}
