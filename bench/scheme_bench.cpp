// The URL-scheme server alone: a 10 MiB response (40 chunks of 256 KiB), a
// small response and a 32 KiB script of a front-end folder served to a
// recording responder, each request on the server's request threads as a
// page's are, the main-thread queue drained by the benchmark's own thread;
// and content sniffing of 512-byte inputs. Goals: 10 MiB in 10 ms, a small
// request under 100 µs, sniffing under 1 µs. The serving benchmarks time
// the wall clock and count the CPU of every thread (the serving thread does
// most of the work).
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "base/file.h"
#include "velk/internal/http/http.h"
#include "velk/mainthread.h"
#include "velk/scheme.h"
#include "velk/testloop_test.h"

namespace {

using namespace velk;

// The benchmark thread is the main thread and drains the queue itself.
using Host = TestLoopHost;

// One queue for all the serving benchmarks, never destroyed: a request
// thread may still be leaving the queue's signal when its response has
// been seen finished.
struct Queue {
  Host host;
  MainLoop loop{host};
};
Queue& queue() {
  static auto* q = new Queue();
  return *q;
}

// Counts what reaches the web view.
class Responder final : public platform::SchemeResponder {
 public:
  void Respond(std::int64_t, const platform::Header&) override {}
  void Write(std::span<const std::uint8_t> chunk) override { bytes += chunk.size(); }
  void Finish() override { finished = true; }
  void Fail(base::Error) override {}
  std::size_t bytes = 0;
  std::atomic<bool> finished = false;
};

void serveOnce(const http::Handler& handler, const char* url = "velk://localhost/asset.bin") {
  Host& host = queue().host;
  MainLoop& loop = queue().loop;
  auto rec = std::make_shared<Responder>();
  platform::SchemeRequest r;
  r.Context = base::Background();
  r.Method = "GET";
  r.URL = url;
  r.Responder = rec;
  serveOnThread(requestThreads(), nullptr, handler, std::move(r), loop);
  loop.Drain();
  while (!rec->finished) {
    host.waitSignal();
    loop.Drain();
  }
  benchmark::DoNotOptimize(rec->bytes);
}

void BM_SchemeServe10MiB(benchmark::State& state) {
  std::string body(10 * 1024 * 1024, 'x');
  http::Handler h = [&](http::ResponseWriter& w, http::Request&) { (void)w.WriteString(body); };
  for (auto _ : state) serveOnce(h);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}

void BM_SchemeServeSmall(benchmark::State& state) {
  http::Handler h = [](http::ResponseWriter& w, http::Request&) { (void)w.WriteString("<p>small</p>"); };
  for (auto _ : state) serveOnce(h);
}

// The same served on the benchmark's thread into a stopped queue: the
// serving alone, without the hops to the main thread.
void BM_SchemeServeSmallNoHop(benchmark::State& state) {
  Host host;
  MainLoop loop(host);
  loop.Shutdown();
  http::Handler h = [](http::ResponseWriter& w, http::Request&) { (void)w.WriteString("<p>small</p>"); };
  for (auto _ : state) {
    platform::SchemeRequest r;
    r.Context = base::Background();
    r.Method = "GET";
    r.URL = "velk://localhost/asset.bin";
    r.Responder = std::make_shared<Responder>();
    serveScheme(nullptr, h, std::move(r), loop);
  }
}

// A front end in a folder (a development run's VELK_FRONTEND_DIST): its
// 32 KiB script, found, opened and read per request.
void BM_SchemeServeFolderFile(benchmark::State& state) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / "velk-scheme-bench";
  std::filesystem::create_directories(dir / "assets");
  if (base::Error err = base::WriteFile((dir / "index.html").string(), "<p>app</p>")) {
    state.SkipWithError(err.Text().c_str());
    return;
  }
  if (base::Error err = base::WriteFile((dir / "assets" / "app.js").string(), std::string(32 * 1024, ';'))) {
    state.SkipWithError(err.Text().c_str());
    return;
  }
  ::setenv("VELK_FRONTEND_DIST", dir.c_str(), 1);
  http::Handler h = frontendHandler();
  for (auto _ : state) serveOnce(h, "velk://localhost/assets/app.js");
  ::unsetenv("VELK_FRONTEND_DIST");
  std::filesystem::remove_all(dir);
}

void BM_DetectContentType(benchmark::State& state) {
  std::string text(512, 'a');
  std::string binary(512, '\x01');
  std::string html = "  <!DOCTYPE html>" + std::string(495, ' ');
  for (auto _ : state) {
    benchmark::DoNotOptimize(http::DetectContentType(text));
    benchmark::DoNotOptimize(http::DetectContentType(binary));
    benchmark::DoNotOptimize(http::DetectContentType(html));
  }
  state.SetItemsProcessed(state.iterations() * 3);
}

BENCHMARK(BM_SchemeServe10MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_SchemeServeSmall)->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_SchemeServeFolderFile)->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_SchemeServeSmallNoHop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DetectContentType)->Unit(benchmark::kNanosecond);

}  // namespace
