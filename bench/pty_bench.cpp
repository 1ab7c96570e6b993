// Reading a child's output through velk::pty beside a bare read loop on a
// pseudo-terminal master of our own: the guard, the wake pipe and the poll
// must cost next to nothing per read.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bare_pty.h"
#include "velk/plugins/terminal/internal/pty/pty.h"

namespace {

constexpr long kBytes = 64L << 20;
// The child writes kBytes of text; the terminal is raw so that nothing is
// translated on the way.
const std::string kScript = "stty raw -echo; head -c " + std::to_string(kBytes) + " /dev/zero | tr '\\0' x";

void BM_PTY_Read(benchmark::State& state) {
  std::vector<char> buf(65536);
  for (auto _ : state) {
    auto p = velk::pty::PTY::Start({.Path = "/bin/sh", .Args = {"sh", "-c", kScript}});
    if (!p) {
      state.SkipWithError(p.error().Text().c_str());
      return;
    }
    long total = 0;
    for (;;) {
      velk::pty::IO r = (*p)->Read(buf);
      total += static_cast<long>(r.N);
      if (r.Err) break;
    }
    (*p)->Wait();
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_PTY_Read)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PTY_BareReadLoop(benchmark::State& state) {
  std::vector<char> buf(65536);
  for (auto _ : state) {
    benchmark::DoNotOptimize(bench::BareReadLoop(kScript, buf));
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_PTY_BareReadLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
