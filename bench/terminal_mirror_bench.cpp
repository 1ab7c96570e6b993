// The terminal's read-only views at 200x60 over the stand-in library: a
// mirror frame after one row changed, a mirror restart and the history text
// of 10,000 scrollback rows beside tmux 3.3a's `capture-pane -p -e -S -10000`
// of the same content (skipped without tmux), and the link lookup under the
// pointer on a 200-column row.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/file.h"
#include "base/process.h"
#include "ratios.h"
#include "velk/plugins/terminal/links.h"
#include "velk/plugins/terminal/mirror.h"
#include "velk/plugins/terminal/terminal.h"
#include "quiet_conn.h"

namespace {

using velk::terminal::Terminal;

// The content file and the tmux socket live here, so a run never touches the machine's default
// tmux socket folder.
const std::filesystem::path kDir = VELK_TERMINAL_MIRROR_BENCH_DIR;
constexpr int kCols = 200, kRows = 60, kHistory = 10000;

using idleConn = bench::QuietConn;

// Coloured log lines, 10,000 of them past a 60-row screen.
const std::string& content() {
  // Built once and shared by every benchmark: 10,059 lines, each ending in CR LF. On a 60-row
  // screen the last CR LF leaves the cursor on an empty bottom row, so 10,059 − 59 = 10,000 lines
  // scroll into history.
  static const std::string s = [] {
    std::string out;
    for (int i = 0; i < kHistory + kRows - 1; ++i) {
      // The 256-colour index i % 200 + 16 stays within 16..215, and {:05} pads the line number to
      // five digits, e.g. 00042.
      out += fmt::format("\x1b[38;5;{}m{:05}\x1b[0m INFO worker-{} \x1b[1mprocessed\x1b[0m request {} in {} ms\r\n",
                         i % 200 + 16, i, i % 7, i * 31, i % 97);
    }
    return out;
  }();
  return s;
}

// Closes the terminal on scope exit, including when a benchmark returns early after SkipWithError.
struct session {
  std::shared_ptr<Terminal> t;
  ~session() {
    if (t) (void)t->Close();
  }
};

// The quiet connection produces no output of its own, so the screen and history hold only what
// Feed gives. Resizing before the feed makes the lines wrap at 200 columns rather than at the
// default size.
bool open(session& s, benchmark::State& state) {
  ::setenv("VELK_GHOSTTY_VT", VELK_GHOSTTY_VT_PATH, 1);
  auto t = velk::terminal::New({.Conn = std::make_shared<idleConn>()});
  if (!t) {
    state.SkipWithError(t.error().Text().c_str());
    return false;
  }
  s.t = *t;
  s.t->Resize(kCols, kRows);
  s.t->Feed(content());
  return true;
}

void BM_MirrorFrameOneRow(benchmark::State& state) {
  session s;
  if (!open(s, state)) return;
  // The first Frame, outside the loop, sends the whole screen, so the timed frames measure only
  // the change of one row.
  auto m = s.t->NewMirror();
  if (!m) return state.SkipWithError(m.error().Text().c_str());
  (void)(*m)->Frame();
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Untimed: moves the cursor to row 30, column 1, erases that line and writes new text. The
    // counter n makes each iteration's text differ, so each iteration has a change to send.
    s.t->Feed(fmt::format("\x1b[30;1H\x1b[2Krow changed {}", n++));
    state.ResumeTiming();
    benchmark::DoNotOptimize((*m)->Frame());
  }
}
BENCHMARK(BM_MirrorFrameOneRow)->Unit(benchmark::kMicrosecond);

void BM_History10k_velk(benchmark::State& state) {
  session s;
  if (!open(s, state)) return;
  auto m = s.t->NewMirror();
  if (!m) return state.SkipWithError(m.error().Text().c_str());
  for (auto _ : state) {
    (*m)->Reset();
    benchmark::DoNotOptimize((*m)->Frame());
    benchmark::DoNotOptimize(s.t->History());
  }
}
BENCHMARK(BM_History10k_velk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_History10k_tmux(benchmark::State& state) {
  const base::Result<std::string> tmux = base::LookPath("tmux");
  if (!tmux) return state.SkipWithError("tmux is not installed");
  std::filesystem::create_directories(kDir);
  const std::string file = (kDir / "history.vt").string();
  if (base::WriteFile(file, content())) return state.SkipWithError("cannot write the content");
  const std::string sock = (kDir / "tmux.sock").string();
  // Puts "-S sock" before the arguments, wraps each one in single quotes, discards tmux's output,
  // and returns std::system's status.
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {*tmux, "-S", sock});
    std::string cmd;
    for (const std::string& a : args) cmd += "'" + a + "' ";
    return std::system((cmd + ">/dev/null 2>&1").c_str());
  };
  // Clears a server left on this socket by an earlier run; the result is ignored, as there is
  // usually none.
  run({"kill-server"});
  // The history limit applies to panes made after it is set.
  if (run({"-f", "/dev/null", "start-server", ";", "set-option", "-g", "history-limit", "20000", ";", "new-session",
           "-d", "-x", std::to_string(kCols), "-y", std::to_string(kRows),
           "stty raw -echo; cat '" + file + "'; tmux -S '" + sock + "' wait-for -S done; sleep 3600"}) != 0) {
    return state.SkipWithError("tmux new-session failed");
  }
  // Blocks until the pane signals that cat has finished. The pane then sleeps, so its content
  // stays in place for the captures.
  run({"wait-for", "done"});
  const std::string capture = "'" + *tmux + "' -S '" + sock + "' capture-pane -p -e -S -10000 >/dev/null";
  for (auto _ : state) {
    if (std::system(capture.c_str()) != 0) {
      state.SkipWithError("tmux capture-pane failed");
      break;
    }
  }
  run({"kill-server"});
}
BENCHMARK(BM_History10k_tmux)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LinkUnderPointer200(benchmark::State& state) {
  std::string row = "2026-12-14 05:14:09 INFO see https://example.com/docs/terminal/links?x=1 and src/app/main.go:12:5 ";
  while (row.size() < kCols) row += "plain words ";
  row.resize(kCols);
  // The row is ASCII, so each byte is one code point, and cols maps each rune to its own column,
  // one to one.
  std::vector<uint32_t> runes(row.begin(), row.end());
  std::vector<int> cols(runes.size());
  for (size_t i = 0; i < cols.size(); ++i) cols[i] = static_cast<int>(i);
  const int col = 160;  // no link there: both patterns run over the whole row
  for (auto _ : state) {
    benchmark::DoNotOptimize(velk::terminal::matchAt(velk::terminal::urlPattern(), runes, cols, col));
    benchmark::DoNotOptimize(velk::terminal::matchAt(velk::terminal::pathPattern(), runes, cols, col));
  }
}
BENCHMARK(BM_LinkUnderPointer200)->Unit(benchmark::kMicrosecond);

// After the console output, adds the ratio of tmux's capture time to the mirror restart plus
// History.
class Ratios : public benchratios::TimesReporter {
  void Finalize() override {
    TimesReporter::Finalize();
    line("Peer time / velk time (above 1: velk is faster)\n");
    ratioLine("restart and History of 10,000 rows: tmux capture-pane / velk", "BM_History10k_tmux/real_time",
              "BM_History10k_velk/real_time");
  }
};

}  // namespace

int main(int argc, char** argv) {
  Ratios reporter;
  return benchratios::run(argc, argv, reporter);
}
