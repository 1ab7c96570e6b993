// Framework windows on the headless backend: a query (IsMaximized) asked from
// a background thread, which runs on the main thread through the main-thread
// queue, beside a bare std::promise hand-off to the loop's thread; and the
// state file's bytes for 100 windows beside nlohmann::json on the same table.
//
// The application's loop runs on the process's main thread; the benchmarks
// run on a worker thread, as a program's background thread would call.
// Benchmarks are named BM_<subject>_<implementation>; after the runs the
// query's time over the hand-off's is printed (the goal is at most 1.5), and
// nlohmann's time over ours for the state file (above 1: ours is faster).

#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "ratios.h"
#include "velk/app.h"
#include "velk/internal/headless/headless.h"
#include "velk/mainthread.h"
#include "velk/window.h"

namespace {

std::shared_ptr<velk::Window> window;

velk::headless::Backend& headlessBackend() { return dynamic_cast<velk::headless::Backend&>(velk::backend()); }

void BM_Query_onMain(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(window->IsMaximized());
}
BENCHMARK(BM_Query_onMain);

// The same question handed to the loop's thread as a native event, answered
// through a promise.
void BM_Query_promise(benchmark::State& state) {
  velk::platform::Window& native = *window->native;
  for (auto _ : state) {
    std::promise<bool> answer;
    std::future<bool> got = answer.get_future();
    headlessBackend().Inject([&](velk::platform::AppHandler&) { answer.set_value(native.IsMaximized()); });
    benchmark::DoNotOptimize(got.get());
  }
}
BENCHMARK(BM_Query_promise);

velk::WindowStates hundredStates() {
  velk::WindowStates states;
  for (int i = 0; i < 100; ++i) {
    states["window-" + std::to_string(i)] = {i * 13 - 400, i * 7, 800 + i, 600 + i, i % 3 == 0, i % 10 == 0};
  }
  return states;
}

void BM_WriteStates_velk(benchmark::State& state) {
  const velk::WindowStates states = hundredStates();
  for (auto _ : state) benchmark::DoNotOptimize(velk::marshalWindowStates(states));
}
BENCHMARK(BM_WriteStates_velk);

void BM_WriteStates_nlohmann(benchmark::State& state) {
  const velk::WindowStates states = hundredStates();
  for (auto _ : state) {
    nlohmann::ordered_json table = nlohmann::ordered_json::object();
    for (const auto& [key, s] : states) {
      nlohmann::ordered_json j = {{"x", s.X}, {"y", s.Y}, {"width", s.Width}, {"height", s.Height}};
      if (s.Maximized) j["maximized"] = true;
      if (s.FullScreen) j["fullScreen"] = true;
      table[key] = std::move(j);
    }
    benchmark::DoNotOptimize(table.dump(2));
  }
}
BENCHMARK(BM_WriteStates_nlohmann);

class Ratios : public benchratios::TimesReporter {
  void Finalize() override {
    TimesReporter::Finalize();
    ratioLine("onMain query / std::promise hand-off (goal: at most 1.5)", "BM_Query_onMain", "BM_Query_promise");
    peerRatios("velk", "nlohmann time / velk time (above 1: velk is faster)", true);
  }
};

// Serves the queue and marks the application ready, as Run's handler does.
class LoopHandler final : public velk::headless::QuietHandler {
 public:
  void Dispatch() override { velk::mainLoop().Drain(); }
};

}  // namespace

int main(int argc, char** argv) {
  setenv("VELK_BACKEND", "headless", 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  LoopHandler handler;
  if (headlessBackend().Init(handler, {})) return 1;
  for (auto& fn : velk::App.markReady()) fn();
  velk::App.OnWindowAllClosed([] {});  // closing the window quits nothing
  std::size_t ran = 0;
  std::thread worker([&] {
    window = velk::NewWindow({.Title = "bench", .Hidden = true});
    Ratios reporter;
    ran = benchmark::RunSpecifiedBenchmarks(&reporter);
    window->Destroy();
    window.reset();
    headlessBackend().Quit();
  });
  base::Error err = headlessBackend().Run();
  worker.join();
  benchmark::Shutdown();
  return err || ran == 0 ? 1 : 0;
}
