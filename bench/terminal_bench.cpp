// A child cats a 100 MB file of mixed text and escape sequences through its
// pseudo-terminal into a terminal session until the emulator has all of it,
// beside a bare read loop on a posix_openpt master (the pipe's ceiling) and
// tmux 3.3a running the same cat in a detached 80x24 session. Then the
// longest time (and the 99th percentile) one 64 KiB read keeps the session
// lock: the emulator's parse of 64 KiB pieces of the same bytes. The input
// is made once under the build folder; the session runs over the stand-in
// library.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/file.h"
#include "base/process.h"
#include "bare_pty.h"
#include "ratios.h"
#include "velk/plugins/terminal/internal/vt/vt.h"
#include "velk/plugins/terminal/terminal.h"

namespace {

const std::filesystem::path kDir = VELK_TERMINAL_BENCH_DIR;
constexpr size_t kBytes = size_t{100} << 20;

const std::string& mixed() {
  static const std::string s = [] {
    const char* pieces[] = {"\x1b[1;31merror\x1b[0m ", "\x1b[38;5;117mpath/to/file.cpp\x1b[0m:",
                            "\x1b[38;2;200;120;40mwarm\x1b[0m ", "\xe4\xb8\xad\xe6\x96\x87 ",
                            "\x1b[K", "\x1b[10;5H", "\r\n", "\x1b[4mlink\x1b[24m ",
                            "plain words here and there ", "\x1b[7m rev \x1b[27m", "\x1b[3A", "\x1b[2B", "\t",
                            "2026-12-14 05:14:09 INFO worker-3 processed request 81234 in 12 ms\r\n"};
    std::string out;
    std::mt19937 rng(3);
    while (out.size() < kBytes) out += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
    return out;
  }();
  return s;
}

const std::string& file() {
  static const std::string path = [] {
    std::filesystem::create_directories(kDir);
    std::string p = (kDir / "mixed.vt").string();
    std::error_code ec;
    if (std::filesystem::file_size(p, ec) != mixed().size()) {
      if (base::WriteFile(p, mixed())) std::abort();
    }
    return p;
  }();
  return path;
}

// cat in raw mode, so that the terminal driver passes the bytes unchanged.
std::string script() { return "stty raw -echo; cat '" + file() + "'"; }

void BM_Cat_velk(benchmark::State& state) {
  ::setenv("VELK_GHOSTTY_VT", VELK_GHOSTTY_VT_PATH, 1);
  const std::string sh = script();
  for (auto _ : state) {
    auto t = velk::terminal::New({.Command = {"/bin/sh", "-c", sh}});
    if (!t) {
      state.SkipWithError(t.error().Text().c_str());
      return;
    }
    (*t)->Resize(80, 24);  // starts the child now
    (*t)->Done().Wait();
    (void)(*t)->Close();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBytes));
}
BENCHMARK(BM_Cat_velk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Cat_bareloop(benchmark::State& state) {
  const std::string sh = script();
  std::vector<char> buf(65536);
  for (auto _ : state) {
    benchmark::DoNotOptimize(bench::BareReadLoop(sh, buf));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBytes));
}
BENCHMARK(BM_Cat_bareloop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Cat_tmux(benchmark::State& state) {
  // Each run starts a server on a socket of its own. The server of a run
  // outlives its "wait-for done" by a few milliseconds: the pane signals
  // before its shell exits, and only then does the server, its last session
  // gone, exit. A next run on the same socket could reach that server and see
  // it go away under its new-session ("server exited unexpectedly"). The
  // socket folder (TMUX_TMPDIR) is the benchmark's, no configuration file of
  // the machine's is read, and the terminal type is one tmux knows whatever
  // the benchmark inherited. What the clients say goes to a log, shown when a
  // run fails.
  const std::filesystem::path dir = kDir / "tmux";
  std::filesystem::create_directories(dir);
  const std::string log = (dir / "client.log").string();
  auto tmux = [&](int run) {
    return "TMUX_TMPDIR='" + dir.string() + "' TERM=xterm-256color tmux -f /dev/null -S '" +
           (dir / ("s" + std::to_string(run))).string() + "'";
  };
  // tmux's server fails at start when it inherits ignored or blocked signals.
  for (int sig : {SIGPIPE, SIGCHLD, SIGHUP, SIGTERM, SIGINT, SIGQUIT}) ::signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
  int run = 0;
  for (auto _ : state) {
    const std::string t = tmux(run);
    // A server left by an interrupted benchmark would take the new session.
    state.PauseTiming();
    (void)std::system((t + " kill-server >/dev/null 2>&1").c_str());
    state.ResumeTiming();
    const std::string cmd = "unset TMUX; " + t + " new-session -d -x 80 -y 24 \"cat '" + file() + "'; " + t +
                            " wait-for -S done\" && " + t + " wait-for done";
    if (int rc = std::system(("{ " + cmd + "; } </dev/null >'" + log + "' 2>&1").c_str()); rc != 0) {
      const std::string said = base::ReadFile(log).value_or("");
      state.SkipWithError(("tmux failed: " + std::to_string(rc) + ": " + said + ": " + cmd).c_str());
      break;
    }
    ++run;
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBytes));
}
BENCHMARK(BM_Cat_tmux)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

double longest_hold_ms = 0;
double p99_hold_ms = 0;

// The work one reader pass does under the session lock: the emulator's parse
// of a 64 KiB read.
void BM_LockHold64K(benchmark::State& state) {
  if (base::Error err = velk::vt::Load(VELK_GHOSTTY_VT_PATH)) {
    state.SkipWithError(err.Text().c_str());
    return;
  }
  auto term = velk::vt::NewTerminal(80, 24, {});
  if (!term) {
    state.SkipWithError(term.error().Text().c_str());
    return;
  }
  const std::string& s = mixed();
  size_t at = 0;
  std::vector<double> holds;
  for (auto _ : state) {
    std::string_view piece(s.data() + at, 65536);
    auto t0 = std::chrono::steady_clock::now();
    (*term)->Write(piece);
    holds.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    at = (at + 65536) % (s.size() - 65536);
  }
  // The longest hold on a shared machine is often a preemption inside the
  // parse; the 99th percentile shows the parse itself beside it.
  std::sort(holds.begin(), holds.end());
  longest_hold_ms = std::max(longest_hold_ms, holds.empty() ? 0 : holds.back());
  p99_hold_ms = holds.empty() ? 0 : holds[holds.size() * 99 / 100];
  state.counters["longest_ms"] = longest_hold_ms;
  state.counters["p99_ms"] = p99_hold_ms;
  state.SetBytesProcessed(state.iterations() * 65536);  // the parser's speed on this input
}
BENCHMARK(BM_LockHold64K)->Unit(benchmark::kMicrosecond);

class Ratios : public benchratios::TimesReporter {
  void Finalize() override {
    TimesReporter::Finalize();
    line("Peer time / velk time (above 1: velk is faster)\n");
    ratioLine("100 MB cat: bare read loop / session", "BM_Cat_bareloop/iterations:3/real_time",
              "BM_Cat_velk/iterations:3/real_time");
    ratioLine("100 MB cat: tmux / session", "BM_Cat_tmux/iterations:3/real_time", "BM_Cat_velk/iterations:3/real_time");
    line("  %-44s %8.3f ms\n", "longest lock hold per 64 KiB read", longest_hold_ms);
    line("  %-44s %8.3f ms\n", "99th percentile lock hold per 64 KiB read", p99_hold_ms);
  }
};

}  // namespace

int main(int argc, char** argv) {
  Ratios reporter;
  return benchratios::run(argc, argv, reporter);
}
