// The scene's per-frame work: damage tracking of a 5,000-op frame beside a
// memcmp of the ops' bytes and a plain vector copy of the lists; transform
// products and inverses; glyph allocation in the atlas. operator new is
// replaced to count allocations, so a steady frame shows that it makes none.
// GCC sees the replaced operator new and delete inlined as malloc and free
// pairs across this file and reports them as mismatched; they are not.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <benchmark/benchmark.h>

#include "velk/internal/scene/differ.h"

namespace {
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, std::align_val_t a) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  const auto al = static_cast<std::size_t>(a);
  if (void* p = std::aligned_alloc(al, (n + al - 1) / al * al)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

using namespace velk::scene;

constexpr int kOps = 5000;

// A frame like a busy window's: rounded fills, text runs of 12 glyphs, a few
// gradients of stops and clipped groups.
void paint(Scene& s, Atlas* mask, int changed_op = -1, bool text = true) {
  s.Reset(1600, 1000, {255, 255, 255, 255});
  s.MaskAtlas = mask;
  int i = 0;
  while (static_cast<int>(s.Ops.size()) < kOps) {
    const auto x = static_cast<float>((i * 37) % 1500);
    const auto y = static_cast<float>((i * 11) % 950);
    Op op;
    op.Rect = {x, y, 80, 24};
    op.Radii = {4, 4, 4, 4};
    op.Color = {40, 80, 120, 255};
    switch (i % 10) {
      case 0:
      case 1:
      case 2: {
        if (!text) break;
        op.Kind = Kind::GlyphRun;
        op.Start = static_cast<std::int32_t>(s.Glyphs.size());
        for (int g = 0; g < 12; ++g) {
          s.Glyphs.push_back(Glyph{.X = x + static_cast<float>(g * 7), .Y = y, .W = 7, .H = 12,
                                   .U = static_cast<std::uint16_t>(g * 8), .V = 0, .UW = 7, .VH = 12,
                                   .Color = {0, 0, 0, 255}});
        }
        op.End = static_cast<std::int32_t>(s.Glyphs.size());
        break;
      }
      case 3:
        op.Paint = Paint::LinearStopsOklab;
        op.Gradient = {x, y, x + 80, y};
        op.Stops = {static_cast<std::int32_t>(s.Stops.size()), static_cast<std::int32_t>(s.Stops.size() + 3)};
        s.Stops.push_back({{255, 0, 0, 255}, 0});
        s.Stops.push_back({{0, 255, 0, 255}, 0.5f});
        s.Stops.push_back({{0, 0, 255, 255}, 1});
        break;
      case 4:
        op.Kind = Kind::PushClip;
        break;
      case 8:
        op.Kind = Kind::PopClip;
        op.Rect = {};
        break;
      default:
        break;
    }
    if (i == changed_op) op.Color.G = 200;
    s.Ops.push_back(op);
    ++i;
  }
}

// The frame with text (30% of the ops glyph runs of 12 glyphs) or without.
struct Frame {
  Atlas mask{1, 1024, 1024};
  Scene scene;
  Scene changed;
  Differ differ;
  explicit Frame(bool text = true) {
    paint(scene, &mask, -1, text);
    paint(changed, &mask, kOps / 2, text);
    differ.Reach = 1;
    // Two frames, so that both of the differ's swapped lists hold room.
    for (int i = 0; i < 2; ++i) {
      (void)differ.Diff(scene);
      differ.Remember(scene);
    }
  }
};

void BM_DiffUnchanged(benchmark::State& state) {
  Frame f(state.range(0) != 0);
  const long before = allocations.load();
  for (auto _ : state) {
    auto d = f.differ.Diff(f.scene);
    benchmark::DoNotOptimize(d);
  }
  state.counters["allocs"] = static_cast<double>(allocations.load() - before);
  state.SetItemsProcessed(state.iterations() * kOps);
}
BENCHMARK(BM_DiffUnchanged)->ArgName("text")->Arg(1)->Arg(0);

void BM_DiffChangedMiddle(benchmark::State& state) {
  Frame f(state.range(0) != 0);
  (void)f.differ.Diff(f.changed);  // the damage list's room
  const long before = allocations.load();
  for (auto _ : state) {
    auto d = f.differ.Diff(f.changed);
    benchmark::DoNotOptimize(d);
  }
  state.counters["allocs"] = static_cast<double>(allocations.load() - before);
  state.SetItemsProcessed(state.iterations() * kOps);
}
BENCHMARK(BM_DiffChangedMiddle)->ArgName("text")->Arg(1)->Arg(0);

// The baseline of an unchanged Diff: comparing the ops' bytes.
void BM_MemcmpOps(benchmark::State& state) {
  Frame f(state.range(0) != 0);
  const Scene copy = f.scene;
  const std::size_t bytes = f.scene.Ops.size() * sizeof(Op);
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::memcmp(f.scene.Ops.data(), copy.Ops.data(), bytes));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_MemcmpOps)->ArgName("text")->Arg(1)->Arg(0);

// The same with the glyphs' bytes, which Diff compares too.
void BM_MemcmpOpsAndGlyphs(benchmark::State& state) {
  Frame f;
  const Scene copy = f.scene;
  const std::size_t ops = f.scene.Ops.size() * sizeof(Op);
  const std::size_t glyphs = f.scene.Glyphs.size() * sizeof(Glyph);
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::memcmp(f.scene.Ops.data(), copy.Ops.data(), ops));
    benchmark::DoNotOptimize(std::memcmp(f.scene.Glyphs.data(), copy.Glyphs.data(), glyphs));
  }
}
BENCHMARK(BM_MemcmpOpsAndGlyphs);

void BM_Remember(benchmark::State& state) {
  Frame f(state.range(0) != 0);
  const long before = allocations.load();
  for (auto _ : state) f.differ.Remember(f.scene);
  state.counters["allocs"] = static_cast<double>(allocations.load() - before);
  state.SetItemsProcessed(state.iterations() * kOps);
}
BENCHMARK(BM_Remember)->ArgName("text")->Arg(1)->Arg(0);

// The baseline of Remember: assigning the lists to vectors that hold room.
void BM_AssignLists(benchmark::State& state) {
  Frame f(state.range(0) != 0);
  std::vector<Op> ops;
  std::vector<Glyph> glyphs;
  std::vector<Stop> stops;
  for (auto _ : state) {
    ops.assign(f.scene.Ops.begin(), f.scene.Ops.end());
    glyphs.assign(f.scene.Glyphs.begin(), f.scene.Glyphs.end());
    stops.assign(f.scene.Stops.begin(), f.scene.Stops.end());
    benchmark::DoNotOptimize(ops.data());
  }
  state.SetItemsProcessed(state.iterations() * kOps);
}
BENCHMARK(BM_AssignLists)->ArgName("text")->Arg(1)->Arg(0);

// A whole steady frame: reset, paint, diff, remember.
void BM_SteadyFrame(benchmark::State& state) {
  Frame f;
  const long before = allocations.load();
  for (auto _ : state) {
    paint(f.scene, &f.mask);
    auto d = f.differ.Diff(f.scene);
    benchmark::DoNotOptimize(d);
    f.differ.Remember(f.scene);
  }
  const long made = allocations.load() - before;
  state.counters["allocs"] = static_cast<double>(made);
  if (made != 0) state.SkipWithError("a steady frame allocated");
}
BENCHMARK(BM_SteadyFrame);

std::vector<Affine> transforms() {
  std::vector<Affine> t;
  for (int i = 0; i < 64; ++i) {
    Affine a = Rotation(static_cast<float>(i * 7)).Mul(Affine::Translate(static_cast<float>(i), 3));
    if (i % 4 == 0) a = a.Mul(Affine{1, 0, 0, 1, 0, 0, 0.001f, 0.0005f, true});
    t.push_back(a);
  }
  return t;
}

void BM_AffineMul(benchmark::State& state) {
  const auto t = transforms();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(t[i % 64].Mul(t[(i + 1) % 64]));
    ++i;
  }
}
BENCHMARK(BM_AffineMul);

void BM_AffineMulAffine(benchmark::State& state) {
  const Affine a = Rotation(30).Mul(Affine::Translate(5, 6));
  const Affine b = Rotation(-12).Mul(Affine{2, 0, 0, 2, 1, 1, 0, 0, true});
  for (auto _ : state) {
    benchmark::DoNotOptimize(a.Mul(b));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_AffineMulAffine);

void BM_AffineInverse(benchmark::State& state) {
  const auto t = transforms();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(t[i % 64].Inverse());
    ++i;
  }
}
BENCHMARK(BM_AffineInverse);

void BM_AtlasAllocPut(benchmark::State& state) {
  Atlas a(1, 2048, 1024);
  std::vector<std::uint8_t> bitmap(16 * 16, 200);
  long failed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    a.Reset();
    state.ResumeTiming();
    for (int i = 0; i < 10000; ++i) {
      const std::int64_t w = 6 + i % 7, h = 9 + i % 5;
      if (const auto p = a.Alloc(w, h)) {
        a.Put(p->X, p->Y, w, h, bitmap, 16);
      } else {
        ++failed;
      }
    }
  }
  if (failed != 0) state.SkipWithError("the atlas ran out of room");
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_AtlasAllocPut);

}  // namespace
