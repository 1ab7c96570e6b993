// The application's start: team-view-probe -preview on the headless backend
// (flags, menu, tool lookups, the sample state with its settings and theme
// catalog, the window and its first presented frame), from process start
// to the line "presented", beside velk-testapp from process start to its
// "ready" line in the same run: the framework's own start. The goal: within
// 3× of the framework's start and under 300 ms.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "ratios.h"

extern char** environ;

namespace {

// Starts `argv` with its standard output on a pipe, and measures the time
// until it prints `line`; then signals it with `sig` (0: none) and waits.
// Negative when the line never came.
double timeToLine(std::vector<std::string> argv, std::string_view line, int sig) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t fa;
  ::posix_spawn_file_actions_init(&fa);
  ::posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  ::posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addclose(&fa, fds[0]);
  ::posix_spawn_file_actions_addclose(&fa, fds[1]);
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  ::posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return -1;
  }
  double took = -1;
  std::string seen;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
    if (seen.find(std::string(line) + "\n") != std::string::npos) {
      took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      break;
    }
  }
  if (sig != 0) ::kill(pid, sig);
  while (::read(fds[0], buf, sizeof buf) > 0) {
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return took;
}

void run(benchmark::State& state, std::vector<std::string> argv, std::string_view line, int sig) {
  ::setenv("VELK_BACKEND", "headless", 1);
  for (auto _ : state) {
    const double s = timeToLine(argv, line, sig);
    if (s < 0) {
      state.SkipWithError(("no \"" + std::string(line) + "\" from " + argv[0]).c_str());
      return;
    }
    state.SetIterationTime(s);
  }
}

void BM_startup_teamview(benchmark::State& state) { run(state, {TEAM_VIEW_PROBE, "-", "-preview"}, "presented", 0); }
BENCHMARK(BM_startup_teamview)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_startup_framework(benchmark::State& state) { run(state, {VELK_TESTAPP, "sigterm"}, "ready", SIGTERM); }
BENCHMARK(BM_startup_framework)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

class Ratios : public benchratios::TimesReporter {
 public:
  void Finalize() override {
    TimesReporter::Finalize();
    const double ours = seconds("BM_startup_teamview/iterations:20/manual_time");
    const double base = seconds("BM_startup_framework/iterations:20/manual_time");
    if (ours <= 0 || base <= 0) return;
    line("\nteam-view start / framework start %8.2f (goal: at most 3)\n", ours / base);
    line("team-view start to first frame   %8.1f ms (goal: under 300 ms)\n", ours * 1e3);
  }
};

}  // namespace

int main(int argc, char** argv) {
  Ratios reporter;
  return benchratios::run(argc, argv, reporter);
}
