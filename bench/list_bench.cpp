// Virtualised lists: one frame of a list scrolled by a wheel step per frame
// (sync, plan, build, layout and remember, plus the constant paint of the
// 30 visible rows) at n = 10³ … 10⁸ rows of seeded variable heights, in a
// window whose list shows about 30 rows. Beside it, with the same row
// builder, a naive list: a dense array of n heights walked from row 0 to the
// first visible row every frame, inside a plain scroll container (up to 10⁷
// rows; at 10⁸ its array alone would take 400 MB). Also: at 10⁸ a jump to
// the middle (ScrollTo) and a scrollbar jump per frame; the height table's
// bytes after the same 2,000 rows were shown at every n; allocations per
// steady frame. After the runs: each n's time over n = 10³'s, and the naive
// list's time over ours.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "velk/ui/list/list_internal.h"
#include "velk/ui/uitest/uitest.h"
#include "ratios.h"

namespace {

using namespace velk;

constexpr float kW = 240, kH = 600;
constexpr double kWheel = 40;  // points per wheel step

// Seeded row heights, 12 to 28 points (about 20 on average).
float rowHeight(std::int64_t i) {
  std::uint64_t z = static_cast<std::uint64_t>(i) + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return 12.0f + static_cast<float>(z % 17);
}

// The row builder both lists use.
void buildRow(ui::Context& c, std::int64_t i) { ui::Box(c).Height(rowHeight(i)).Width(kW); }

void frame(ui::uitest::Window& w) {
  w.Invalidate();
  w.Frame();
}

// A window showing one virtualised list of n rows.
struct VelkList {
  ui::uitest::Window w{{.Width = static_cast<double>(kW), .Height = static_cast<double>(kH)}};
  ui::ListState s;
  int n;
  std::uint64_t id = 0;
  explicit VelkList(int rows) : n(rows) {
    w.Attach([this](ui::Context& c) {
      ui::Element l = ui::List(c, &s, n, [&c](int i) { buildRow(c, i); });
      l.Width(kW).Height(kH).Shrink(0);
      id = l.ID();
    });
    frame(w);
  }
  ui::detail::State& state() { return *w.Peek().state(id); }
  // A wheel step between frames: the offset moves as the wheel moves it.
  void wheel() {
    ui::detail::State& st = state();
    const double max = st.contentH - static_cast<double>(st.h);
    st.scrollY = st.scrollY + kWheel > max ? 0 : st.scrollY + kWheel;
  }
};

// The naive list: every row's height in a dense array, and a walk from row
// 0 to the first visible row in every frame.
struct NaiveList {
  ui::uitest::Window w{{.Width = static_cast<double>(kW), .Height = static_cast<double>(kH)}};
  std::vector<float> heights;
  double total = 0, offset = 0;
  ui::ScrollState scroll;
  explicit NaiveList(int n) : heights(static_cast<std::size_t>(n)) {
    for (std::size_t i = 0; i < heights.size(); ++i) total += static_cast<double>(heights[i] = rowHeight(static_cast<std::int64_t>(i)));
    w.Attach([this](ui::Context& c) {
      // The prefix walk to the first visible row.
      double y = 0;
      std::size_t first = 0;
      while (first < heights.size() && y + static_cast<double>(heights[first]) <= offset) y += static_cast<double>(heights[first++]);
      std::size_t last = first;
      double bottom = y;
      while (last < heights.size() && bottom < offset + static_cast<double>(kH)) bottom += static_cast<double>(heights[last++]);
      scroll.Y = static_cast<float>(offset);
      ui::Scroll(c).Width(kW).Height(kH).Shrink(0).TrackScroll(&scroll).Children([&] {
        ui::Box(c).Height(static_cast<float>(y)).Shrink(0);
        for (std::size_t i = first; i < last; ++i) buildRow(c, static_cast<std::int64_t>(i));
        ui::Box(c).Height(static_cast<float>(total - bottom)).Shrink(0);
      });
    });
    frame(w);
  }
  void wheel() { offset = offset + kWheel > total - static_cast<double>(kH) ? 0 : offset + kWheel; }
};

void BM_list_velk(benchmark::State& state) {
  VelkList l(static_cast<int>(state.range(0)));
  l.s.ScrollTo(l.n / 2);
  for (int i = 0; i < 5; ++i) l.wheel(), frame(l.w);
  std::uint64_t allocs = 0;
  std::int64_t frames = 0;
  for (auto _ : state) {
    l.wheel();
    const std::uint64_t before = ui::uitest::Allocations();
    frame(l.w);
    allocs += ui::uitest::Allocations() - before;
    ++frames;
  }
  state.counters["allocs_per_frame"] = static_cast<double>(allocs) / static_cast<double>(std::max<std::int64_t>(frames, 1));
  state.counters["rows"] = static_cast<double>(l.s.inner().frame.rows.size());
}
BENCHMARK(BM_list_velk)->RangeMultiplier(10)->Range(1000, 100000000)->Unit(benchmark::kMicrosecond);

void BM_list_naive(benchmark::State& state) {
  NaiveList l(static_cast<int>(state.range(0)));
  l.offset = l.total / 2;
  for (auto _ : state) {
    l.wheel();
    frame(l.w);
  }
}
BENCHMARK(BM_list_naive)->RangeMultiplier(10)->Range(1000, 10000000)->Unit(benchmark::kMicrosecond);

// At 10⁸: ScrollTo a far row, alternating between two, one frame each.
void BM_list_jump_scrollto(benchmark::State& state) {
  VelkList l(100000000);
  int k = 0;
  for (auto _ : state) {
    l.s.ScrollTo(k++ % 2 ? l.n / 2 : l.n / 2 + 777777);
    frame(l.w);
  }
}
BENCHMARK(BM_list_jump_scrollto)->Unit(benchmark::kMicrosecond);

// At 10⁸: a scrollbar jump (an offset moved by many viewports) per frame.
void BM_list_jump_scrollbar(benchmark::State& state) {
  VelkList l(100000000);
  frame(l.w);
  int k = 0;
  for (auto _ : state) {
    ui::detail::State& st = l.state();
    const double max = st.contentH - static_cast<double>(st.h);
    st.scrollY = max * (k++ % 2 ? 0.25 : 0.75);
    frame(l.w);
  }
}
BENCHMARK(BM_list_jump_scrollbar)->Unit(benchmark::kMicrosecond);

// The height table's bytes after the same 2,000 rows (from n/2) were shown.
void BM_list_memory(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::size_t bytes = 0, blocks = 0;
  for (auto _ : state) {
    VelkList l(n);
    const int from = n / 2 / 64 * 64;
    for (int r = from; r < from + 2000; r += 25) {
      l.s.ScrollTo(r);
      frame(l.w);
    }
    bytes = l.s.inner().heights.bytes();
    blocks = l.s.inner().heights.blocks();
  }
  state.counters["height_bytes"] = static_cast<double>(bytes);
  state.counters["bytes_per_64_rows"] = static_cast<double>(bytes) / static_cast<double>(std::max<std::size_t>(blocks, 1));
}
BENCHMARK(BM_list_memory)->RangeMultiplier(100)->Range(10000, 100000000)->Iterations(1)->Unit(benchmark::kMillisecond);

// The console output, then each n's time over n = 10³'s and the naive
// list's time over ours.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
      const std::string name = r.benchmark_name();
      const std::size_t slash = name.find('/');
      if (slash == std::string::npos) continue;
      const std::string impl = name.substr(0, slash);
      if (impl != "BM_list_velk" && impl != "BM_list_naive") continue;
      times_[impl][std::stoll(name.substr(slash + 1))] = r.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::ostream& out = GetOutputStream();
    const auto& ours = times_["BM_list_velk"];
    const auto& naive = times_["BM_list_naive"];
    if (ours.empty()) return;
    const double base = ours.begin()->second;
    out << "\nper-frame time over n = " << ours.begin()->first << " (flat: within 0.85..1.15), naive time / ours\n";
    for (const auto& [n, t] : ours) {
      char line[160];
      auto it = naive.find(n);
      if (it != naive.end()) {
        std::snprintf(line, sizeof line, "  n=%-12lld velk %8.3f  naive/velk %8.2f\n", static_cast<long long>(n), t / base,
                      it->second / t);
      } else {
        std::snprintf(line, sizeof line, "  n=%-12lld velk %8.3f\n", static_cast<long long>(n), t / base);
      }
      out << line;
    }
  }

 private:
  std::map<std::string, std::map<long long, double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  return benchratios::run(argc, argv, reporter);
}
