// The terminal view at 200×60 cells in DejaVu Sans Mono over the stand-in
// library, showing a replayed `ls --color` listing and a `vim`-like split
// screen: a full rebuild and draw with the shape cache beside the same view
// shaping every run every frame, one dirty row, an idle frame, a scroll by
// one line (every row changes), and a key press through the encoder onto
// the input queue. Ratios are printed after the runs, with the shape
// cache's hit rate, the heap allocations of steady frames and the key
// press's latency percentiles.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/file.h"
#include "ratios.h"
#include "velk/plugins/terminal/session.h"
#include "velk/plugins/terminal/view.h"
#include "velk/ui/uitest/uitest.h"
#include "quiet_conn.h"

namespace {

namespace ui = velk::ui;
namespace platform = velk::platform;
namespace terminal = velk::terminal;

using quietConn = bench::QuietConn;

std::string replay() {
  std::string s;
  const char* names[] = {"\x1b[1;34mbuild\x1b[0m", "\x1b[1;32mrun.sh\x1b[0m", "README.md", "\x1b[1;36mlink\x1b[0m",
                         "main.cpp", "\x1b[38;5;208mnotes.txt\x1b[0m"};
  for (int row = 0; row < 30; ++row) {
    for (int i = 0; i < 12; ++i) s += std::string(names[(row + i) % 6]) + "  ";
    s += "\r\n";
  }
  s += "┌──────────────────────────────┬──────────────────────────────┐\r\n";
  for (int row = 0; row < 26; ++row) {
    s += "│ \x1b[33mint\x1b[0m x" + std::to_string(row) + " = \x1b[35m" + std::to_string(row * 7) +
         "\x1b[0m;            │ \x1b[32m// comment\x1b[0m line " + std::to_string(row) + "        │\r\n";
  }
  s += "\x1b[7m-- INSERT --\x1b[0m";
  return s;
}

struct fixture {
  fixture() {
    ::setenv("VELK_GHOSTTY_VT", VELK_GHOSTTY_VT_PATH, 1);
    conn = std::make_shared<quietConn>();
    auto t = terminal::New({.Conn = conn, .Font = {.Family = "DejaVu Sans Mono", .Size = 13}, .NoBlink = true});
    if (!t) {
      std::fprintf(stderr, "terminal: %s\n", t.error().Text().c_str());
      std::exit(1);
    }
    term = *t;
    win = std::make_unique<ui::uitest::Window>(ui::uitest::Options{1640, 1040, 1});
    win->Attach([this](ui::Context& c) { terminal::View(c, term).Fill().AutoFocus(); });
    win->Settle();
    term->Feed(replay());
    win->Invalidate();
    win->Frame();
  }
  terminal::view& v() { return *term->state().v; }
  void frame() {
    win->Invalidate();
    win->Frame();
  }
  std::shared_ptr<quietConn> conn;
  std::shared_ptr<terminal::Terminal> term;
  std::unique_ptr<ui::uitest::Window> win;
};

fixture& fx() {
  static fixture* f = new fixture();
  return *f;
}

void full(benchmark::State& state, bool cached) {
  fixture& f = fx();
  f.v().noCache = !cached;
  f.v().shaped.hits = f.v().shaped.misses = 0;
  for (auto _ : state) {
    for (terminal::rowCache& r : f.v().lines) r.ok = false;
    f.frame();
  }
  if (cached) {
    const double all = static_cast<double>(f.v().shaped.hits + f.v().shaped.misses);
    state.counters["hit%"] = all > 0 ? 100.0 * static_cast<double>(f.v().shaped.hits) / all : 0;
  }
  f.v().noCache = false;
}

void BM_TerminalViewFull_velk(benchmark::State& state) { full(state, true); }
BENCHMARK(BM_TerminalViewFull_velk);
void BM_TerminalViewFull_uncached(benchmark::State& state) { full(state, false); }
BENCHMARK(BM_TerminalViewFull_uncached);

// Heap allocations per frame of the last steady-frame run, by benchmark.
std::map<std::string, double> allocations;

void BM_TerminalViewDirtyRow(benchmark::State& state) {
  fixture& f = fx();
  int i = 0;
  std::uint64_t before = 0;
  for (auto _ : state) {
    f.term->Feed(std::string("\x1b[10;1H") + static_cast<char>('a' + (i++ % 26)));
    f.frame();
    if (i == 30) before = ui::uitest::Allocations();  // the letters are shaped and drawn once by now
  }
  if (i > 30) allocations["dirty row"] = static_cast<double>(ui::uitest::Allocations() - before) / (i - 30);
}
BENCHMARK(BM_TerminalViewDirtyRow);

void BM_TerminalViewIdle(benchmark::State& state) {
  fixture& f = fx();
  f.frame();
  const std::uint64_t before = ui::uitest::Allocations();
  for (auto _ : state) f.frame();
  allocations["idle"] = static_cast<double>(ui::uitest::Allocations() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TerminalViewIdle);

// Every row moves up one: each is rebuilt and drawn anew.
void BM_TerminalViewScroll(benchmark::State& state) {
  fixture& f = fx();
  int i = 0;
  for (auto _ : state) {
    f.term->Feed("\x1b[999;1H\r\n\x1b[1;34mbuild\x1b[0m  main.cpp  " + std::to_string(i++));
    f.frame();
  }
}
BENCHMARK(BM_TerminalViewScroll);

// From the key event reaching the window to its bytes on the input queue
// (the frames the key asks for are drawn outside the timing).
std::vector<double> keyMicros;

void BM_TerminalViewKeyToQueue(benchmark::State& state) {
  fixture& f = fx();
  platform::SurfaceEvent down, up;
  down.Kind = platform::kEventKeyDown, down.Key = ui::KeyEnter;
  up.Kind = platform::kEventKeyUp, up.Key = ui::KeyEnter;
  keyMicros.clear();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    f.win->Conn().Event(down);
    const auto t1 = std::chrono::steady_clock::now();
    keyMicros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    state.PauseTiming();
    f.win->Settle();
    f.win->Conn().Event(up);
    f.win->Settle();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TerminalViewKeyToQueue);

class Ratios : public benchratios::TimesReporter {
  void Finalize() override {
    TimesReporter::Finalize();
    const double full = seconds("BM_TerminalViewFull_velk");
    std::printf("uncached / cached full frame: %.2f (goal at least 5)\n", ratio("BM_TerminalViewFull_uncached", "BM_TerminalViewFull_velk"));
    if (full > 0) {
      std::printf("one dirty row / full frame: %.3f (goal at most 0.1)\n", seconds("BM_TerminalViewDirtyRow") / full);
      std::printf("idle frame / full frame: %.3f (goal at most 0.02)\n", seconds("BM_TerminalViewIdle") / full);
      std::printf("scroll (every row new) / full frame: %.3f\n", seconds("BM_TerminalViewScroll") / full);
    }
    for (const auto& [what, n] : allocations) std::printf("allocations per %s frame: %.2f (goal 0)\n", what.c_str(), n);
    if (!keyMicros.empty()) {
      std::vector<double> k = keyMicros;
      std::sort(k.begin(), k.end());
      auto at = [&](double q) { return k[std::min(k.size() - 1, static_cast<std::size_t>(q * static_cast<double>(k.size())))]; };
      std::printf("key press to bytes queued: p50 %.1f us, p99 %.1f us (goal p99 at most 200 us)\n", at(0.5), at(0.99));
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  Ratios reporter;
  return benchratios::run(argc, argv, reporter);
}
