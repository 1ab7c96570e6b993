// The Metal renderer's own work per frame: Render of the corpus dashboard
// (its hole ops left out: a window without web views, whose frames are not
// presented synchronously) unchanged and with one op changed, beside what
// those frames cannot do without: scene::Differ::Diff of the unchanged
// scene, and gpu::Builder::Build plus Diff of the changed one. Render runs
// against FakeMetal with its recording, logging and emulation off (each
// bound call costs a few map lookups and the fake's own allocations), and
// against a null binding whose calls answer from constants, which shows
// the renderer's own allocations per frame (a replaced operator new counts
// them). Ratios: renderer time / peer time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>
#include <atomic>

#include "velk/internal/gpu/gpu.h"
#include "velk/internal/gpu/metal/metal.h"
#include "velk/internal/gpu/metal/metaltest/fake.h"
#include "velk/internal/gpu/metal/renderer_state.h"
#include "velk/internal/raster/rastertest/corpus.h"
#include "velk/internal/scene/differ.h"

#include "alloc_count.h"
#include "ratios.h"

namespace velk::metal {
namespace {

// Built once and shared by every benchmark here: the 1440×900 corpus dashboard at scale 2, with
// every Hole op removed.
const scene::Scene& dashboard() {
  static const scene::Scene s = [] {
    scene::Scene d = raster::rastertest::Dashboard(1440, 900);
    d.Scale = 2;
    std::erase_if(d.Ops, [](const scene::Op& op) { return op.Kind == scene::Kind::Hole; });
    return d;
  }();
  return s;
}

// ---- a binding whose calls answer from constants ---------------------------------

namespace null {

std::vector<std::string>& names() {
  static std::vector<std::string> n;
  return n;
}
// Interns selector names by linear search and returns index plus one, so no registered selector is
// ever 0. Registering "a" then "b" gives 1 and 2, and registering "a" again gives 1. Because of
// this, repeated calls to binding() produce the same numbers.
objc::Sel registerName(const char* name) {
  auto& n = names();
  for (std::size_t i = 0; i < n.size(); i++) {
    if (n[i] == name) return i + 1;
  }
  n.emplace_back(name);
  return n.size();
}
// Every class name gets the same handle.
objc::Class getClass(const char*) { return 0xA000; }
void* poolPush() { return nullptr; }
void poolPop(void*) {}

// The selectors send() answers specially. They start as zero, and binding() fills them; send()
// answers 0 to everything it does not recognise.
struct sels {
  objc::Sel responds, alloc, init, retain, queue, cb, rpd, attachments, subscript, encoder, next, texture, width,
      height, status, sampler, texDesc, newTexture, buffer, contents, library, function, specialised, dict,
      pipeline, string;
};
sels& known() {
  static sels s;
  return s;
}
// The source of fresh object handles, spaced 16 apart from 0x100000. Being atomic, concurrent
// creation calls still get distinct values.
std::atomic<std::uintptr_t> counter{0x100000};
std::atomic<std::uintptr_t> drawables{0};
// One 64 MiB block (64 << 20 bytes) whose address is the contents of every buffer, so all buffers
// share the same memory.
std::vector<std::uint8_t>& contents() {
  static std::vector<std::uint8_t> c(64 << 20);
  return c;
}

std::uintptr_t send(Handle self, objc::Sel sel, std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t,
                    std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t) {
  const sels& k = known();
  // This test comes first, so every respondsToSelector query is answered yes.
  if (sel == k.responds) return 1;
  if (sel == k.retain || sel == k.init) return self;
  if (sel == k.alloc || sel == k.newTexture || sel == k.buffer || sel == k.pipeline || sel == k.specialised ||
      sel == k.function)
    return counter.fetch_add(16);
  if (sel == k.queue) return 0x1000;
  if (sel == k.cb) return 0x2000;
  if (sel == k.rpd) return 0x3000;
  if (sel == k.attachments) return 0x3100;
  if (sel == k.subscript) return 0x3200;
  if (sel == k.encoder) return 0x4000;
  // Cycles through three drawables: 0x5000, 0x5010, 0x5020, then 0x5000 again.
  if (sel == k.next) return 0x5000 + (drawables.fetch_add(1) % 3) * 16;
  // Derived from the receiver, so each drawable has its own texture. For example, 0x5010 gives
  // 0x6010.
  if (sel == k.texture) return 0x6000 + self % 0x1000;
  if (sel == k.width) return 1440;
  if (sel == k.height) return 900;
  if (sel == k.status) return 4;
  if (sel == k.sampler) return 0x7000;
  if (sel == k.texDesc) return 0x7100;
  if (sel == k.contents) return reinterpret_cast<std::uintptr_t>(contents().data());
  if (sel == k.library) return 0x8000;
  if (sel == k.dict) return 0x8300;
  if (sel == k.string) return 0x9000;
  return 0;
}

// Accepts any argument list and does nothing; the instantiations below give each typed send its
// signature.
template <class... A>
void typed(Handle, objc::Sel, A...) {}
// Matches the 1440 and 900 that send() answers for width and height.
cgRect bounds(Handle, objc::Sel) { return {0, 0, 1440, 900}; }
Handle device() { return 0xD000; }
Handle colorSpace(const void*) { return 0xB000; }
double clock() { return 0; }
int timerValue = 0;
// Returns a non-null handle but keeps neither the callback nor its context, so no timer callback
// is ever invoked.
void* timerCreate(const void*, double, double, std::uint64_t, std::intptr_t, TimerCallback, cfTimerContext*) {
  return &timerValue;
}
void timerNext(void*, double) {}
void addTimer(void*, void*, const void*) {}
void* mainLoop() { return &timerValue; }
void timerVoid(void*) {}
void cfRelease(const void*) {}

// A binding over these functions.
std::unique_ptr<Binding> binding() {
  auto b = std::make_unique<Binding>();
  b->rt.getClass = &getClass;
  b->rt.registerName = &registerName;
  b->rt.poolPush = &poolPush;
  b->rt.poolPop = &poolPop;
  b->rt.send = &send;
  b->MTLCreateSystemDefaultDevice = &device;
  b->CGColorSpaceCreateWithName = &colorSpace;
  b->CFAbsoluteTimeGetCurrent = &clock;
  b->CFRunLoopTimerCreate = &timerCreate;
  b->CFRunLoopTimerSetNextFireDate = &timerNext;
  b->CFRunLoopAddTimer = &addTimer;
  b->CFRunLoopGetMain = &mainLoop;
  b->CFRunLoopTimerInvalidate = &timerVoid;
  b->CFRelease = &cfRelease;
  b->sendReplaceRegion = &typed<mtlRegion, std::uintptr_t, const void*, std::uintptr_t>;
  b->sendGetBytes = &typed<void*, std::uintptr_t, mtlRegion, std::uintptr_t>;
  b->sendClearColor = &typed<mtlClearColor>;
  b->sendSize = &typed<cgSize>;
  b->sendRect = &typed<cgRect>;
  b->sendDouble = &typed<double>;
  b->sendGetRect = &bounds;
  b->names = std::make_unique<objc::Selectors>(b->rt);
  b->renderPassDescriptor = 0xA000;
  // Each VELK_METAL_SEL entry of selectors.inc contributes its name in file order, so kNames[i] is
  // registered into b->sels[i].
  constexpr const char* kNames[] = {
#define VELK_METAL_SEL(id, name) name,
#include "velk/internal/gpu/metal/selectors.inc"
#undef VELK_METAL_SEL
  };
  for (std::size_t i = 0; i < std::size(kNames); i++) b->sels[i] = registerName(kNames[i]);
  b->srgb = b->extendedSRGB = 0xB000;
  // Filled after the registration above and before any renderer exists, because send() compares
  // every selector against these values.
  sels& k = known();
  k.responds = (*b)[S::respondsToSelector_];
  k.alloc = (*b)[S::alloc];
  k.init = (*b)[S::init];
  k.retain = (*b)[S::retain];
  k.queue = (*b)[S::newCommandQueue];
  k.cb = (*b)[S::commandBuffer];
  k.rpd = (*b)[S::renderPassDescriptor];
  k.attachments = (*b)[S::colorAttachments];
  k.subscript = (*b)[S::objectAtIndexedSubscript_];
  k.encoder = (*b)[S::renderCommandEncoderWithDescriptor_];
  k.next = (*b)[S::nextDrawable];
  k.texture = (*b)[S::texture];
  k.width = (*b)[S::width];
  k.height = (*b)[S::height];
  k.status = (*b)[S::status];
  k.sampler = (*b)[S::newSamplerStateWithDescriptor_];
  k.texDesc = (*b)[S::texture2DDescriptorWithPixelFormatWidthHeightMipmapped_];
  k.newTexture = (*b)[S::newTextureWithDescriptor_];
  k.buffer = (*b)[S::newBufferWithLengthOptions_];
  k.contents = (*b)[S::contents];
  k.library = (*b)[S::newLibraryWithSourceOptionsError_];
  k.function = (*b)[S::newFunctionWithName_];
  k.specialised = (*b)[S::newFunctionWithNameConstantValuesError_];
  k.dict = (*b)[S::functionConstantsDictionary];
  k.pipeline = (*b)[S::newRenderPipelineStateWithDescriptorError_];
  k.string = (*b)[S::stringWithUTF8String_];
  return b;
}

}  // namespace null

// The dashboard with one small plain fill (a bar standing for text) in
// another colour.
const scene::Scene& changed() {
  // Copies the dashboard and flips bit 0x40 of the red channel of the first plain fill below y =
  // 100 with an area under 4000 (0x20 becomes 0x60). Only that one op differs. If no op qualified,
  // the copy would equal the dashboard.
  static const scene::Scene s = [] {
    scene::Scene d = dashboard();
    for (auto& op : d.Ops) {
      if (op.Kind == scene::Kind::Fill && op.Paint == scene::Paint::Plain && op.Rect.W * op.Rect.H < 4000 &&
          op.Rect.Y > 100) {
        op.Color.R = static_cast<std::uint8_t>(op.Color.R ^ 0x40);
        break;
      }
    }
    return d;
  }();
  return s;
}

// A renderer over FakeMetal, or over the null binding.
struct rig {
  std::unique_ptr<metaltest::FakeMetal> fake;
  // Declared before r, so r is destroyed first and the binding it was made over outlives it.
  std::unique_ptr<Binding> nothing;
  std::unique_ptr<Renderer> r;

  explicit rig(bool null_binding) {
    if (null_binding) {
      nothing = null::binding();
      r = std::move(*NewWith(*nothing, 0xE000));
    } else {
      fake = std::make_unique<metaltest::FakeMetal>();
      fake->Execute = false;
      fake->Record = false;
      fake->Runtime.SetLogging(false);
      fake->SetBounds({0, 0, 1440, 900});
      r = std::move(*fake->New());
    }
    // Every pipeline the frames need built, so that steady frames are steady.
    for (int i = 0; i < 4; i++) {
      (void)r->Render(i % 2 == 0 ? dashboard() : changed());
      rendererState& st = r->state();
      for (;;) {
        {
          // The lock covers only the emptiness check. It is released before yield, so whatever
          // drains the queue can take the mutex meanwhile.
          std::lock_guard l(st.pipes.mu);
          if (st.pipes.queued.empty()) break;
        }
        std::this_thread::yield();
      }
    }
  }
};

void unchanged(benchmark::State& state, bool null_binding) {
  rig g(null_binding);
  (void)g.r->Render(dashboard());
  (void)g.r->Render(dashboard());
  const std::int64_t before = benchalloc::allocations.load();
  std::int64_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(g.r->Render(dashboard()));
    n++;
  }
  // Allocations over the whole loop, divided by the number of frames.
  state.counters["allocs/frame"] = static_cast<double>(benchalloc::allocations.load() - before) / static_cast<double>(n);
  // The last frame must have been recognised as unchanged; otherwise the time measured a redraw
  // and is reported as an error.
  if (g.r->state().redrew != redrawn::unchanged) state.SkipWithError("the frame was drawn");
}
void BM_MetalUnchanged_Render(benchmark::State& state) { unchanged(state, false); }
BENCHMARK(BM_MetalUnchanged_Render)->Unit(benchmark::kMicrosecond);
void BM_MetalUnchanged_RenderNull(benchmark::State& state) { unchanged(state, true); }
BENCHMARK(BM_MetalUnchanged_RenderNull)->Unit(benchmark::kMicrosecond);

void BM_MetalUnchanged_Diff(benchmark::State& state) {
  scene::Differ d;
  // Diff then Remember the dashboard once, so every timed Diff compares the dashboard against
  // itself.
  d.Reach = 2;
  (void)d.Diff(dashboard());
  d.Remember(dashboard());
  for (auto _ : state) benchmark::DoNotOptimize(d.Diff(dashboard()));
}
BENCHMARK(BM_MetalUnchanged_Diff)->Unit(benchmark::kMicrosecond);

void changedFrames(benchmark::State& state, bool null_binding) {
  rig g(null_binding);
  const std::int64_t before = benchalloc::allocations.load();
  std::int64_t n = 0;
  base::Error failed;
  for (auto _ : state) {
    // Even frames render the dashboard and odd ones the changed scene, so each frame differs from
    // its predecessor in one colour only. Only the last error is kept, and any error replaces the
    // counters with that message.
    auto err = g.r->Render(n % 2 == 0 ? dashboard() : changed());
    if (err) failed = err;
    n++;
  }
  if (failed) {
    state.SkipWithError(failed.Text().c_str());
    return;
  }
  state.counters["allocs/frame"] = static_cast<double>(benchalloc::allocations.load() - before) / static_cast<double>(n);
  // The steady frame must be a partial redraw. The frame description goes to stderr to show what
  // was drawn instead.
  if (g.r->state().redrew != redrawn::part) {
    std::fprintf(stderr, "%s\n", g.r->FrameInfo().c_str());
    state.SkipWithError("the frame was not a partial redraw");
  }
}
void BM_MetalChanged_Render(benchmark::State& state) { changedFrames(state, false); }
BENCHMARK(BM_MetalChanged_Render)->Unit(benchmark::kMicrosecond);
void BM_MetalChanged_RenderNull(benchmark::State& state) { changedFrames(state, true); }
BENCHMARK(BM_MetalChanged_RenderNull)->Unit(benchmark::kMicrosecond);

void BM_MetalChanged_BuildDiff(benchmark::State& state) {
  gpu::Builder b;
  b.Classes = b.Opaque = b.ClipSkip = true;
  b.SplitCorners();
  const gpu::ImageTextureFn textures = [](const scene::Image& img) { return static_cast<std::uintptr_t>(img.ID()); };
  scene::Differ d;
  d.Reach = 2;
  (void)d.Diff(dashboard());
  d.Remember(dashboard());
  std::int64_t n = 0;
  for (auto _ : state) {
    // The Differ already remembers the dashboard, so the first iteration diffs the changed scene
    // against it. After that, each iteration diffs against the scene remembered one iteration
    // earlier, then builds the scene.
    const scene::Scene& s = n % 2 == 0 ? changed() : dashboard();
    benchmark::DoNotOptimize(d.Diff(s));
    d.Remember(s);
    // Build returns a reference; its address is what is kept from being optimised away.
    benchmark::DoNotOptimize(&b.Build(s, textures));
    n++;
  }
}
BENCHMARK(BM_MetalChanged_BuildDiff)->Unit(benchmark::kMicrosecond);

// The console output, then each frame's time over its peer's.
class Ratios : public benchratios::TimesReporter {
  void Finalize() override {
    TimesReporter::Finalize();
    GetOutputStream() << "\nrenderer time / peer time (goals: unchanged 1.2, changed 1.5)\n";
    // For each subject, Render and RenderNull are each divided by every other implementation of
    // that subject with a positive time. For example, MetalUnchanged prints Render over Diff and
    // RenderNull over Diff.
    for (const auto& [subject, impls] : bySubject()) {
      for (const auto& [ours, oursSecs] : impls) {
        if (!ours.starts_with("Render")) continue;
        for (const auto& [impl, secs] : impls) {
          if (impl.starts_with("Render") || secs <= 0) continue;
          line("  %-16s %-12s over %-10s %8.2f\n", subject.c_str(), ours.c_str(), impl.c_str(), oursSecs / secs);
        }
      }
    }
  }
};

}  // namespace
}  // namespace velk::metal

int main(int argc, char** argv) {
  velk::metal::Ratios reporter;
  return benchratios::run(argc, argv, reporter);
}
