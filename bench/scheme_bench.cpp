// The URL-scheme server alone: a 10 MiB response (40 chunks of 256 KiB) and
// a small response served to a recording responder, the main-thread queue
// drained by the benchmark's own thread; and content sniffing of 512-byte
// inputs. Goals: 10 MiB in 10 ms, a small request under 100 µs, sniffing
// under 1 µs.
#include <atomic>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "velk/internal/http/http.h"
#include "velk/mainthread.h"
#include "velk/scheme.h"
#include "velk/testloop_test.h"

namespace {

using namespace velk;

// The benchmark thread is the main thread and drains the queue itself.
using Host = TestLoopHost;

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

void serveOnce(Host& host, MainLoop& loop, const http::Handler& handler) {
  auto rec = std::make_shared<Responder>();
  platform::SchemeRequest r;
  r.Context = base::Background();
  r.Method = "GET";
  r.URL = "velk://localhost/asset.bin";
  r.Responder = rec;
  std::thread t([&] { serveScheme(nullptr, handler, std::move(r), loop); });
  loop.Drain();
  while (!rec->finished) {
    host.waitSignal();
    loop.Drain();
  }
  t.join();
  benchmark::DoNotOptimize(rec->bytes);
}

void BM_SchemeServe10MiB(benchmark::State& state) {
  Host host;
  MainLoop loop(host);
  std::string body(10 * 1024 * 1024, 'x');
  http::Handler h = [&](http::ResponseWriter& w, http::Request&) { (void)w.WriteString(body); };
  for (auto _ : state) serveOnce(host, loop, h);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}

void BM_SchemeServeSmall(benchmark::State& state) {
  Host host;
  MainLoop loop(host);
  http::Handler h = [](http::ResponseWriter& w, http::Request&) { (void)w.WriteString("<p>small</p>"); };
  for (auto _ : state) serveOnce(host, loop, h);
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

BENCHMARK(BM_SchemeServe10MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SchemeServeSmall)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SchemeServeSmallNoHop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DetectContentType)->Unit(benchmark::kNanosecond);

}  // namespace
