// Framework windows on the headless backend: a query (IsMaximized) asked from
// a background thread, which runs on the main thread through the main-thread
// queue, beside a bare std::promise hand-off to the loop's thread; the state
// file's bytes for 100 windows beside nlohmann::json on the same table; a
// surface event routed through the window handler to content that takes it
// at once, beside calling the content's Event directly; and a 512 × 512 drag
// preview turned from RGBA into the surface's BGRA, beside pixman converting
// the same pixels (SRC, a8b8g8r8 to a8r8g8b8, into a new buffer as ours makes).
//
// The application's loop runs on the process's main thread; the benchmarks
// run on a worker thread, as a program's background thread would call (the
// routed event touches nothing the loop does). Benchmarks are named
// BM_<subject>_<implementation>; after the runs the query's time over the
// hand-off's is printed (the goal is at most 1.5), the time the routing adds
// (the goal is under 100 ns), and each peer's time over ours (above 1: ours
// is faster; the goal for the preview is at least 1).

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <pixman.h>

#include "ratios.h"
#include "velk/app.h"
#include "velk/internal/headless/headless.h"
#include "velk/mainthread.h"
#include "velk/transfer/transfer.h"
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

// Content that takes every event at once.
class TakingContent final : public velk::Content {
 public:
  std::shared_ptr<velk::surface::Conn> conn;
  void AttachContent(std::shared_ptr<velk::surface::Conn> c) override {
    conn = c;
    c->Event = [](const velk::platform::SurfaceEvent&) { return true; };
  }
};

std::shared_ptr<velk::Window> contentWindow;
std::shared_ptr<TakingContent> taking;

velk::platform::SurfaceEvent pointerMove() {
  velk::platform::SurfaceEvent e;
  e.Kind = velk::platform::kEventPointerMove;
  e.X = 120.5;
  e.Y = 80.25;
  return e;
}

void BM_Route_handler(benchmark::State& state) {
  velk::platform::WindowHandler& handler = *contentWindow->handler;
  const velk::platform::SurfaceEvent e = pointerMove();
  for (auto _ : state) benchmark::DoNotOptimize(handler.SurfaceEvent(e));
}
BENCHMARK(BM_Route_handler);

void BM_Route_direct(benchmark::State& state) {
  const std::function<bool(const velk::platform::SurfaceEvent&)>& event = taking->conn->Event;
  const velk::platform::SurfaceEvent e = pointerMove();
  for (auto _ : state) benchmark::DoNotOptimize(event(e));
}
BENCHMARK(BM_Route_direct);

constexpr int kPreviewSide = 512;

// A preview with every byte value in every channel.
std::vector<std::uint8_t> previewPixels() {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(kPreviewSide * kPreviewSide * 4));
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 7 + i / 4);
  return px;
}

void BM_DragImage_velk(benchmark::State& state) {
  const std::vector<std::uint8_t> px = previewPixels();
  for (auto _ : state) {
    velk::dragPreview p = velk::dragImage(px, kPreviewSide, kPreviewSide);
    benchmark::DoNotOptimize(p.pixels.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(px.size()));
}
BENCHMARK(BM_DragImage_velk);

void BM_DragImage_pixman(benchmark::State& state) {
  std::vector<std::uint8_t> px = previewPixels();
  constexpr int kStride = kPreviewSide * 4;
  for (auto _ : state) {
    std::vector<std::uint8_t> out(px.size());
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8b8g8r8, kPreviewSide, kPreviewSide,
                                                   reinterpret_cast<std::uint32_t*>(px.data()), kStride);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kPreviewSide, kPreviewSide,
                                                   reinterpret_cast<std::uint32_t*>(out.data()), kStride);
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kPreviewSide, kPreviewSide);
    pixman_image_unref(src);
    pixman_image_unref(dst);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(px.size()));
}
BENCHMARK(BM_DragImage_pixman);

class Ratios : public benchratios::TimesReporter {
  void Finalize() override {
    TimesReporter::Finalize();
    ratioLine("onMain query / std::promise hand-off (goal: at most 1.5)", "BM_Query_onMain", "BM_Query_promise");
    if (const double routed = seconds("BM_Route_handler"), direct = seconds("BM_Route_direct");
        routed > 0 && direct > 0) {
      line("  %-44s %8.1f\n", "ns the routing adds (goal: under 100)", (routed - direct) * 1e9);
    }
    peerRatios("velk", "peer time / velk time (above 1: velk is faster)", true);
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
    taking = std::make_shared<TakingContent>();
    contentWindow = velk::NewWindow({.Title = "content", .Hidden = true, .Content = taking});
    Ratios reporter;
    ran = benchmark::RunSpecifiedBenchmarks(&reporter);
    window->Destroy();
    window.reset();
    contentWindow->Destroy();
    contentWindow.reset();
    headlessBackend().Quit();
  });
  base::Error err = headlessBackend().Run();
  worker.join();
  benchmark::Shutdown();
  return err || ran == 0 ? 1 : 0;
}
