// The objc bridge's hot paths beside GCC's Objective-C runtime (libobjc4)
// in the same binary: a selector cache hit against sel_registerName, and a
// word send through the bridge's runtime table against a raw
// objc_msg_lookup and call.
#include <dlfcn.h>

#include <cstdint>

#include "ratios.h"
#include "velk/internal/objc/classes.h"
#include "velk/internal/objc/objc.h"

namespace {

using velk::objc::Class;
using velk::objc::Handle;
using velk::objc::Runtime;
using velk::objc::Sel;

using Lookup = void* (*)(Handle, Sel);
// Set from objc_msg_lookup by the gnu constructor, and null until runtime() has run. Both
// lookupSend and BM_WordSend_lookup call through it.
Lookup msgLookup = nullptr;

// Acts as the bridge's send slot for GCC's runtime. It looks up the implementation, then calls it
// with the receiver, the selector and all ten word arguments, so each bridge send pays one lookup
// plus one call.
uintptr_t lookupSend(Handle self, Sel sel, uintptr_t a0, uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4,
                     uintptr_t a5, uintptr_t a6, uintptr_t a7, uintptr_t a8, uintptr_t a9) {
  auto imp = reinterpret_cast<Runtime::SendFn>(msgLookup(self, sel));
  return imp(self, sel, a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
}

// The method's implementation returns v + 1. Each send's result feeds the next, so the calls form
// a chain that cannot be skipped.
uintptr_t answer(Handle, Sel, uintptr_t v) { return v + 1; }

// GCC's runtime as the bridge's table, with one class whose method the
// sends reach; rt.getClass is null when libobjc4 is missing.
struct gnu {
  Runtime rt;
  Handle obj = 0;
  Sel sel = 0;
  // If the library fails to load, every table slot stays null and obj stays 0. If only DefineClass
  // fails, registerName is set but obj stays 0, so the selector benchmarks still run while the
  // send benchmarks skip.
  gnu() {
    void* lib = dlopen("libobjc.so.4", RTLD_NOW | RTLD_GLOBAL);
    if (lib == nullptr) return;
    auto sym = [&](const char* name) { return dlsym(lib, name); };
    rt.getClass = reinterpret_cast<decltype(rt.getClass)>(sym("objc_getClass"));
    rt.registerName = reinterpret_cast<decltype(rt.registerName)>(sym("sel_registerName"));
    rt.getProtocol = reinterpret_cast<decltype(rt.getProtocol)>(sym("objc_getProtocol"));
    rt.allocateClassPair = reinterpret_cast<decltype(rt.allocateClassPair)>(sym("objc_allocateClassPair"));
    rt.addMethod = reinterpret_cast<decltype(rt.addMethod)>(sym("class_addMethod"));
    rt.addProtocol = reinterpret_cast<decltype(rt.addProtocol)>(sym("class_addProtocol"));
    rt.registerClassPair = reinterpret_cast<decltype(rt.registerClassPair)>(sym("objc_registerClassPair"));
    rt.getSuperclass = reinterpret_cast<decltype(rt.getSuperclass)>(sym("class_getSuperclass"));
    rt.sendSuper = [](const void*, Sel, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                      uintptr_t) -> uintptr_t { return 0; };  // unused here
    msgLookup = reinterpret_cast<Lookup>(sym("objc_msg_lookup"));
    // Pointing send at lookupSend makes Runtime::Send do exactly the lookup-and-call that
    // BM_WordSend_lookup does, so the word-send ratio measures only the bridge's own overhead.
    rt.send = &lookupSend;
    auto create = reinterpret_cast<Handle (*)(Class, size_t)>(sym("class_createInstance"));
    const velk::objc::MethodDef methods[] = {velk::objc::Method<&answer>("answer:")};
    // The class derives from Object, GCC's root class, and gets the single method answer:, which
    // is then registered as the selector below.
    auto cls = velk::objc::DefineClass(rt, "VeLkBenchTarget", "Object", {}, methods);
    if (!cls) return;
    obj = create(*cls, 0);
    sel = rt.registerName("answer:");
  }
};
// The library is opened, and the class defined, once, on first use by any benchmark.
gnu& runtime() {
  static gnu g;
  return g;
}

constexpr const char* kName = "nextEventMatchingMask:untilDate:inMode:dequeue:";

void BM_SelectorHit_velk(benchmark::State& state) {
  if (runtime().rt.registerName == nullptr) return state.SkipWithError("libobjc4 is missing");
  // The cache is built outside the loop, so the timed Gets look up a name already cached after the
  // first call, while the libobjc benchmark calls registerName on every iteration.
  velk::objc::Selectors sels(runtime().rt);
  for (auto _ : state) benchmark::DoNotOptimize(sels.Get(kName));
}
BENCHMARK(BM_SelectorHit_velk);

void BM_SelectorHit_libobjc(benchmark::State& state) {
  if (runtime().rt.registerName == nullptr) return state.SkipWithError("libobjc4 is missing");
  for (auto _ : state) benchmark::DoNotOptimize(runtime().rt.registerName(kName));
}
BENCHMARK(BM_SelectorHit_libobjc);

void BM_WordSend_velk(benchmark::State& state) {
  gnu& g = runtime();
  if (g.obj == 0) return state.SkipWithError("libobjc4 is missing");
  uintptr_t v = 0;
  for (auto _ : state) v = g.rt.Send(g.obj, g.sel, v);
  benchmark::DoNotOptimize(v);
}
BENCHMARK(BM_WordSend_velk);

void BM_WordSend_lookup(benchmark::State& state) {
  gnu& g = runtime();
  if (g.obj == 0) return state.SkipWithError("libobjc4 is missing");
  uintptr_t v = 0;
  for (auto _ : state) {
    // The implementation is looked up again on every iteration, as in lookupSend, so the two send
    // benchmarks do the same runtime work.
    auto imp = reinterpret_cast<uintptr_t (*)(Handle, Sel, uintptr_t)>(msgLookup(g.obj, g.sel));
    v = imp(g.obj, g.sel, v);
  }
  benchmark::DoNotOptimize(v);
}
BENCHMARK(BM_WordSend_lookup);

class Ratios : public benchratios::TimesReporter {
  void Finalize() override {
    TimesReporter::Finalize();
    line("\nlibobjc4 time / velk time (selector hits: at least 2)\n");
    ratioLine("selector hit", "BM_SelectorHit_libobjc", "BM_SelectorHit_velk");
    // The two ratios run in opposite directions: the selector ratio puts velk in the denominator,
    // so higher is better, while this one puts velk in the numerator, so lower is better.
    line("\nvelk time / raw lookup-and-call time (word send: at most 1.10)\n");
    ratioLine("word send", "BM_WordSend_velk", "BM_WordSend_lookup");
  }
};

}  // namespace

int main(int argc, char** argv) {
  Ratios reporter;
  return benchratios::run(argc, argv, reporter);
}
