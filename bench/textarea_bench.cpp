// The text area over rope documents of 10^3, 10^5 and 10^6 paragraphs of
// about 50 bytes (about 50 MB at the top), shaped by a fixed-advance text
// engine:
// - a scroll frame (a jump to a new offset, placing the viewport, and a
//   page down): flat within 1.2x across sizes, beside a peer area that shapes every paragraph
//   and sums heights linearly each frame (10^3 and 10^4 paragraphs only);
// - a keystroke (typing a rune or deleting it) with its publish into the
//   document and the next layout: at most 0.5 ms;
// - loading a document into an editor (first layout included; target
//   150 ms at 10^6) and a newline's O(P) rebuild (target 15 ms);
// - TextBuffer::Replace beside std::string::insert at 50 MB (10x faster
//   wanted);
// - allocations of a steady scroll frame and of sortRanges over 10^4 ranges
//   (none wanted), as counters.
// The ratios, of CPU times, are printed after the runs.
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "alloc_count.h"
#include "velk/internal/text/text.h"
#include "velk/internal/text/texttest/bidi.h"
#include "velk/ui/text/editor.h"
#include "velk/ui/text/ime_client.h"
#include "velk/ui/text/text_buffer.h"
#include "ratios.h"

namespace {

using velk::ui::editor;
using velk::ui::TextBuffer;

velk::text::System& sys() {
  static std::unique_ptr<velk::text::System> s = velk::text::newSystem(
      [] { return std::make_unique<velk::text::texttest::Bidi>(velk::text::texttest::BidiOptions{8, -1}); });
  return *s;
}

velk::text::Params params() {
  velk::text::Params p;
  p.Style.Size = 16;
  p.Width = 400;
  p.KeepSpaces = true;
  return p;
}

// P paragraphs of 49 bytes and a "\n".
std::string document(int paragraphs) {
  std::mt19937 rng(5);
  std::string s;
  s.reserve(static_cast<std::size_t>(paragraphs) * 50);
  for (int i = 0; i < paragraphs; ++i) {
    for (int k = 0; k < 49; ++k) s += rng() % 7 == 0 ? ' ' : static_cast<char>('a' + rng() % 26);
    if (i + 1 < paragraphs) s += '\n';
  }
  return s;
}

// Documents are built once per size.
TextBuffer& doc(int paragraphs) {
  static std::map<int, std::unique_ptr<TextBuffer>> docs;
  auto& d = docs[paragraphs];
  if (!d) {
    d = std::make_unique<TextBuffer>();
    d->Set(document(paragraphs));
  }
  return *d;
}

struct boundArea {
  std::unique_ptr<editor> e = std::make_unique<editor>();
  std::unique_ptr<velk::ui::widgetTextInput> client;
  explicit boundArea(TextBuffer& d) {
    e->multiline = true;
    e->area = std::make_unique<velk::ui::area>();
    e->area->sys = &sys();
    e->document = &d;
    e->loadBuffer(d.Snapshot());
    client = std::make_unique<velk::ui::widgetTextInput>(e.get(), nullptr, 0);
    client->sys = &sys();
    e->client = client.get();
    e->area->sync(*e, params());
    e->area->place(*e, 600, 0, 0);
  }
};

void BM_scroll_area(benchmark::State& state) {
  const int p = static_cast<int>(state.range(0));
  boundArea a(doc(p));
  std::mt19937 rng(1);
  const double total = a.e->area->total(*a.e);
  const std::uint64_t shaped = a.e->area->shapes;
  for (auto _ : state) {
    a.e->area->setScroll(std::uniform_real_distribution<double>(0, total - 600)(rng));
    a.e->area->place(*a.e, 600, 0, 0);
    a.e->area->trim(*a.e);
    benchmark::DoNotOptimize(a.e->area->last);
  }
  // A small document keeps a good part of itself laid out (the cache holds
  // about 512 paragraphs beyond the viewport), so fewer paragraphs are
  // shaped per jump there: the counter shows how many.
  state.counters["shapes_per_frame"] =
      static_cast<double>(a.e->area->shapes - shaped) / static_cast<double>(state.iterations());
  // A steady frame: the same place again allocates nothing.
  const std::int64_t before = benchalloc::allocations.load();
  for (int i = 0; i < 100; ++i) a.e->area->place(*a.e, 600, 0, 0);
  state.counters["allocs_per_steady_frame"] =
      static_cast<double>(benchalloc::allocations.load() - before) / 100.0;
}
BENCHMARK(BM_scroll_area)->Arg(1'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

// Paging down, a viewport a frame, back to the top at the end: every frame
// shapes the paragraphs it brings into view, whatever the document's size.
void BM_scroll_page(benchmark::State& state) {
  const int p = static_cast<int>(state.range(0));
  boundArea a(doc(p));
  const double total = a.e->area->total(*a.e);
  double y = 0;
  const std::uint64_t shaped = a.e->area->shapes;
  for (auto _ : state) {
    y += 600;
    if (y > total - 600) y = 0;
    a.e->area->setScroll(y);
    a.e->area->place(*a.e, 600, 0, 0);
    a.e->area->trim(*a.e);
    benchmark::DoNotOptimize(a.e->area->last);
  }
  state.counters["shapes_per_frame"] =
      static_cast<double>(a.e->area->shapes - shaped) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_scroll_page)->Arg(1'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

// The peer: every paragraph shaped (through the text system's cache) and
// the heights summed from the top each frame.
void BM_scroll_naive(benchmark::State& state) {
  const int p = static_cast<int>(state.range(0));
  std::mt19937 rng(1);
  TextBuffer& d = doc(p);
  const velk::ui::TextSnapshot s = d.Snapshot();
  std::vector<std::string> paras;
  for (int i = 0; i < p; ++i) paras.push_back(s.Line(i));
  velk::text::Params q = params();
  for (auto _ : state) {
    const double want = std::uniform_real_distribution<double>(0, p * 20.0)(rng);
    double y = 0;
    int first = -1;
    for (int i = 0; i < p; ++i) {
      q.Text = paras[static_cast<std::size_t>(i)];
      y += static_cast<double>(sys().Layout(q)->Height);
      if (first < 0 && y > want) first = i;
    }
    benchmark::DoNotOptimize(first);
  }
}
BENCHMARK(BM_scroll_naive)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMicrosecond);

void BM_keystroke(benchmark::State& state) {
  const int p = static_cast<int>(state.range(0));
  TextBuffer d;
  d.Set(document(p));
  boundArea a(d);
  // Typing and deleting by turns keeps the paragraph at its length: a
  // paragraph growing by a rune a keystroke would soon measure the shaping
  // of ten thousand runes.
  bool typed = false;
  for (auto _ : state) {
    if (typed) {
      a.e->deleteRange(10, 11);
    } else {
      a.e->sel.caret = a.e->sel.anchor = 10;
      a.e->insert("x");
    }
    typed = !typed;
    a.client->publish();
    a.e->area->sync(*a.e, params());
    a.e->area->place(*a.e, 600, 0, 0);
  }
}
BENCHMARK(BM_keystroke)->Arg(1'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

void BM_load(benchmark::State& state) {
  TextBuffer& d = doc(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    boundArea a(d);
    benchmark::DoNotOptimize(a.e->area->last);
  }
}
BENCHMARK(BM_load)->Arg(1'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_newline(benchmark::State& state) {
  const int p = static_cast<int>(state.range(0));
  TextBuffer d;
  d.Set(document(p));
  boundArea a(d);
  const int mid = a.e->buf.start(p / 2) + 5;
  for (auto _ : state) {
    a.e->sel.caret = a.e->sel.anchor = mid;
    a.e->insert("\n");
    a.e->area->place(*a.e, 600, 0, 0);
    a.e->deleteRange(mid, mid + 1);
    a.e->area->place(*a.e, 600, 0, 0);
  }
}
BENCHMARK(BM_newline)->Arg(1'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// One rune inserted mid-document and removed, at 50 MB.
void BM_replace_TextBuffer(benchmark::State& state) {
  TextBuffer d;
  d.Set(document(1'000'000));
  const int mid = d.Len() / 2;
  for (auto _ : state) {
    d.Replace(mid, mid, "x");
    d.Replace(mid, mid + 1, "");
  }
}
BENCHMARK(BM_replace_TextBuffer)->Unit(benchmark::kMicrosecond);

void BM_replace_string(benchmark::State& state) {
  std::string s = document(1'000'000);
  const std::size_t mid = s.size() / 2;
  for (auto _ : state) {
    s.insert(mid, "x");
    s.erase(mid, 1);
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_replace_string)->Unit(benchmark::kMicrosecond);

void BM_sortRanges(benchmark::State& state) {
  editor e;
  std::mt19937 rng(9);
  std::vector<velk::ui::TextRange> given;
  for (int i = 0; i < 10'000; ++i) {
    const int a = static_cast<int>(rng() % 100'000);
    given.push_back({a, a + static_cast<int>(rng() % 50) + 1,
                     rng() % 2 ? velk::ui::Color{255, 0, 0, 255, {}} : velk::ui::Color{}, static_cast<int>(rng() % 2) * 700});
  }
  e.ranges = given;
  e.sortRanges();  // the scratch reaches its size
  std::int64_t allocs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    e.ranges.assign(given.begin(), given.end());
    state.ResumeTiming();
    const std::int64_t before = benchalloc::allocations.load();
    e.sortRanges();
    allocs += benchalloc::allocations.load() - before;
  }
  state.counters["allocs_per_merge"] = static_cast<double>(allocs) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_sortRanges)->Unit(benchmark::kMicrosecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
      // CPU time: the machines these run on are often shared, and every
      // benchmark here runs on one thread.
      seconds_[r.benchmark_name()] = r.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::ostream& out = GetOutputStream();
    auto ratio = [&](const char* what, const std::string& a, const std::string& b) {
      auto x = seconds_.find(a), y = seconds_.find(b);
      if (x == seconds_.end() || y == seconds_.end() || y->second <= 0) return;
      char line[200];
      std::snprintf(line, sizeof line, "  %-52s %8.2f\n", what, x->second / y->second);
      out << line;
    };
    out << "\nRatios\n";
    ratio("scroll frame: 10^5 / 10^3 (<= 1.2 wanted)", "BM_scroll_area/100000", "BM_scroll_area/1000");
    ratio("scroll frame: 10^6 / 10^3 (<= 1.2 wanted)", "BM_scroll_area/1000000", "BM_scroll_area/1000");
    ratio("page-down frame: 10^5 / 10^3 (<= 1.2 wanted)", "BM_scroll_page/100000", "BM_scroll_page/1000");
    ratio("page-down frame: 10^6 / 10^3 (<= 1.2 wanted)", "BM_scroll_page/1000000", "BM_scroll_page/1000");
    ratio("naive peer / area, 10^3 paragraphs", "BM_scroll_naive/1000", "BM_scroll_area/1000");
    ratio("std::string insert / TextBuffer::Replace, 50 MB (>= 10)", "BM_replace_string",
          "BM_replace_TextBuffer");
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  return benchratios::run(argc, argv, reporter);
}
