// The macOS backend's hot paths, measured on any platform: the main-thread
// queue (post and drain of 10,000 closures) beside a plain mutex-and-deque
// queue, and the selector and class caches beside GCC's Objective-C runtime
// (libobjc4) answering the same lookups itself.
#include <dlfcn.h>

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "ratios.h"
#include "velk/internal/darwin/backend.h"
#include "velk/internal/darwin/darwin.h"

namespace {

using velk::darwin::Backend;
using velk::darwin::Binding;

// Closures posted per iteration by both queue benchmarks; SetItemsProcessed multiplies by it, so
// the two items-per-second rates compare directly.
constexpr int kClosures = 10000;

// Do-nothing hooks put into the binding's poolPush and poolPop, so any pool push or pop made while
// draining costs nothing and reaches no runtime: noPool yields null and noPop ignores it.
void* noPool() { return nullptr; }
void noPop(void*) {}

// Each iteration posts kClosures closures and drains them on the same thread with performSource;
// each closure adds its index to sum, which is 49,995,000 more per full drain (0 through 9,999)
// and is kept alive by DoNotOptimize.
void BM_PostDrain_velk(benchmark::State& state) {
  Binding b;
  b.rt.poolPush = &noPool;
  b.rt.poolPop = &noPop;
  Backend be(b);  // before Init: posts queue without signalling
  long sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < kClosures; i++) be.post([&sum, i] { sum += i; });
    be.performSource();
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kClosures);
}
BENCHMARK(BM_PostDrain_velk);

// The baseline locks once per push, as a post from another thread would, then swaps the whole
// queue out under one lock and runs the closures outside it.
void BM_PostDrain_deque(benchmark::State& state) {
  std::mutex mu;
  std::deque<std::function<void()>> queue;
  long sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < kClosures; i++) {
      std::lock_guard lock(mu);
      queue.emplace_back([&sum, i] { sum += i; });
    }
    // A fresh deque each iteration; after the swap the shared queue is empty for the next round of
    // posts.
    std::deque<std::function<void()>> taken;
    {
      std::lock_guard lock(mu);
      taken.swap(queue);
    }
    for (auto& fn : taken) fn();
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kClosures);
}
BENCHMARK(BM_PostDrain_deque);

// GCC's runtime, opened once; null functions when it is missing.
struct gnuRuntime {
  // Null until the library and symbol are found; each lookup benchmark checks only the pointer it
  // calls and skips with an error when it is null.
  uintptr_t (*getClass)(const char*) = nullptr;
  uintptr_t (*registerName)(const char*) = nullptr;
  gnuRuntime() {
    // If the library cannot be opened both pointers stay null; the handle is not closed, so the
    // pointers stay usable for the whole process.
    void* lib = dlopen("libobjc.so.4", RTLD_NOW | RTLD_GLOBAL);
    if (lib == nullptr) return;
    getClass = reinterpret_cast<decltype(getClass)>(dlsym(lib, "objc_getClass"));
    registerName = reinterpret_cast<decltype(registerName)>(dlsym(lib, "sel_registerName"));
  }
};
// A function-local static, so the library is opened once, on the first call from any benchmark.
gnuRuntime& gnu() {
  static gnuRuntime g;
  return g;
}

Binding& cached() {
  static Binding* b = [] {
    auto* out = new Binding();
    out->rt.getClass = gnu().getClass;
    out->rt.registerName = gnu().registerName;
    return out;
  }();
  return *b;
}

void BM_ClassLookup_velk(benchmark::State& state) {
  if (gnu().getClass == nullptr) return state.SkipWithError("libobjc4 is missing");
  Binding& b = cached();
  for (auto _ : state) benchmark::DoNotOptimize(b.cls("Object"));
}
BENCHMARK(BM_ClassLookup_velk);

void BM_ClassLookup_libobjc(benchmark::State& state) {
  if (gnu().getClass == nullptr) return state.SkipWithError("libobjc4 is missing");
  for (auto _ : state) benchmark::DoNotOptimize(gnu().getClass("Object"));
}
BENCHMARK(BM_ClassLookup_libobjc);

void BM_SelectorLookup_velk(benchmark::State& state) {
  if (gnu().registerName == nullptr) return state.SkipWithError("libobjc4 is missing");
  Binding& b = cached();
  for (auto _ : state) benchmark::DoNotOptimize(b.sel("nextEventMatchingMask:untilDate:inMode:dequeue:"));
}
BENCHMARK(BM_SelectorLookup_velk);

void BM_SelectorLookup_libobjc(benchmark::State& state) {
  if (gnu().registerName == nullptr) return state.SkipWithError("libobjc4 is missing");
  for (auto _ : state)
    benchmark::DoNotOptimize(gnu().registerName("nextEventMatchingMask:untilDate:inMode:dequeue:"));
}
BENCHMARK(BM_SelectorLookup_libobjc);

// The queue ratio is velk over the deque, so below 1 is better; the cache ratios are inverted,
// libobjc4 over velk, so above 1 means the binding's lookup is faster.
class Ratios : public benchratios::TimesReporter {
  void Finalize() override {
    TimesReporter::Finalize();
    line("\nvelk time / baseline time (the queue: at most 1.20)\n");
    ratioLine("post + drain of 10,000 closures", "BM_PostDrain_velk", "BM_PostDrain_deque");
    line("\nlibobjc4 time / velk time (the caches: at least 2)\n");
    ratioLine("class lookup", "BM_ClassLookup_libobjc", "BM_ClassLookup_velk");
    ratioLine("selector lookup", "BM_SelectorLookup_libobjc", "BM_SelectorLookup_velk");
  }
};

}  // namespace

int main(int argc, char** argv) {
  Ratios reporter;
  return benchratios::run(argc, argv, reporter);
}
