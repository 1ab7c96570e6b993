// Motion and scrolling: AnimateTo on a running spring beside a bare
// solveSpring step; the heap allocations of a frame of 1,000 keyed
// animations after their first frame; a wheel-glide frame over 10^3 and
// 10^7 virtualized rows (a spacer of the full height and 30 absolutely
// placed visible rows); and a paint-only frame rolling a counter beside a
// paint-only frame of the same text at rest; 1,000 moving poses in a
// paint-only frame beside a full frame of the same tree; 1,000 transitions
// at rest beside the same tree without them; a steady timeline's
// allocations. The ratios are printed last.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "velk/internal/scene/fold.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/motion/motion.h"
#include "velk/ui/motion/scroll.h"
#include "velk/ui/uitest/uitest.h"

namespace {

using namespace velk;
using namespace std::chrono_literals;

std::map<std::string, double> nsPerOp;

// Times the loop body with the steady clock and keeps ns per iteration.
template <class F>
void measure(benchmark::State& state, const char* name, F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  std::int64_t n = 0;
  for (auto _ : state) f(), ++n;
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
  if (n > 0) nsPerOp[name] = ns / static_cast<double>(n);
}

void BM_motion_SolveSpring(benchmark::State& state) {
  const ui::detail::Physics p = ui::detail::physics({});
  double x = 1, v = 0;
  measure(state, "solve", [&] {
    auto r = ui::detail::solveSpring(x, v, p.m, p.k, p.c, 0.016);
    benchmark::DoNotOptimize(r);
    x = r.first == 0 ? 1 : r.first, v = r.second;
  });
}
BENCHMARK(BM_motion_SolveSpring);

void BM_motion_AnimateToRunningSpring(benchmark::State& state) {
  ui::uitest::Window w;
  bool ran = false;
  w.Attach([&](ui::Context& c) {
    ui::Element e = ui::Box(c);
    ui::detail::Engine& eng = *ui::detail::engineOf(c);
    e.AnimateTo("k", 0);
    if (ran) return;
    ran = true;
    int i = 0;
    float target = 100;
    measure(state, "animateTo", [&] {
      eng.now = eng.now.Add(16ms);  // each call advances the spring one frame
      if (++i % 32 == 0) target = target == 100 ? 0 : 100;
      benchmark::DoNotOptimize(e.AnimateTo("k", target));
    });
  });
  w.Frame();
  w.Invalidate();
  w.Frame();
}
BENCHMARK(BM_motion_AnimateToRunningSpring);

void BM_motion_ThousandKeyedAnimationsFrame(benchmark::State& state) {
  ui::uitest::Window w;
  float target = 0;
  w.Attach([&](ui::Context& c) {
    ui::Element e = ui::Box(c);
    for (int i = 0; i < 1000; ++i) e.AnimateTo(i, target + static_cast<float>(i));
  });
  w.Frame();
  target = 500;
  w.Invalidate();
  w.Frame();
  std::uint64_t allocs = 0, frames = 0;
  for (auto _ : state) {
    w.Clock().Advance(16ms);
    target = frames % 40 == 0 ? 500 - target : target;
    w.Invalidate();
    const std::uint64_t before = ui::uitest::Allocations();
    w.Frame();
    allocs += ui::uitest::Allocations() - before;
    ++frames;
  }
  state.counters["allocs_per_frame"] = frames ? static_cast<double>(allocs) / static_cast<double>(frames) : 0;
}
BENCHMARK(BM_motion_ThousandKeyedAnimationsFrame);

void wheelGlide(benchmark::State& state, const char* name, double rows) {
  ui::uitest::Window w({.Width = 400, .Height = 600});
  ui::detail::State* st = nullptr;
  w.Attach([&](ui::Context& c) {
    ui::Element sc = ui::Scroll(c).Size(400, 600);
    st = sc.Valid() ? ui::detail::nodeOf(sc)->st : nullptr;
    const double offset = st ? st->scrollY : 0;
    sc.Children([&] {
      ui::Box(c).Size(400, static_cast<float>(rows * 20));
      const auto first = static_cast<std::int64_t>(offset / 20);
      for (std::int64_t i = first; i < first + 30; ++i) {
        c.Key(i);
        ui::Box(c).Absolute().Top(static_cast<float>(static_cast<double>(i) * 20)).Size(400, 20).Background(ui::RGBA(200, 200, 220));
      }
    });
  });
  w.Frame();
  w.Frame();
  ui::detail::Engine& e = w.Peek();
  measure(state, name, [&] {
    if (st->scrollY > 10000) st->scrollY = 0;
    ui::detail::State* chain[] = {st};
    ui::detail::scrollChain(e, chain, 100, 100, 0, 40, false, false);
    w.Clock().Advance(16ms);
    w.Frame();
  });
}
void BM_motion_WheelGlide1e3(benchmark::State& state) { wheelGlide(state, "glide3", 1e3); }
void BM_motion_WheelGlide1e7(benchmark::State& state) { wheelGlide(state, "glide7", 1e7); }
BENCHMARK(BM_motion_WheelGlide1e3);
BENCHMARK(BM_motion_WheelGlide1e7);

void counter(benchmark::State& state, const char* name, bool rolling) {
  ui::uitest::Window w({.Width = 300, .Height = 100});
  int value = 1299;
  std::string text = "1299";
  w.Attach([&](ui::Context& c) { ui::Text(c, text).FontSize(24).ContentTransition({.Numeric = true}); });
  w.Frame();
  w.Frame();
  ui::detail::Engine& e = w.Peek();
  auto restart = [&] {
    text = std::to_string(++value);
    w.Clock().Advance(16ms);
    w.Invalidate();
    w.Peek().forgetRepaint();
    w.Frame();
  };
  if (rolling) restart();
  // Only the paint-only frames are timed, not the full frames that change
  // the counter to keep the transition running.
  std::int64_t n = 0;
  double ns = 0;
  for (auto _ : state) {
    if (rolling && ++n % 8 == 0) {
      state.PauseTiming();
      restart();
      state.ResumeTiming();
    }
    w.Clock().Advance(4ms);
    const auto t0 = std::chrono::steady_clock::now();
    e.repaintFrame(300, 100, 1);
    ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    if (!rolling) ++n;
  }
  if (state.iterations() > 0) nsPerOp[name] = ns / static_cast<double>(state.iterations());
  if (rolling) state.counters["running"] = e.redraw() ? 1 : 0;
}
void BM_motion_PaintOnlyTextAtRest(benchmark::State& state) { counter(state, "rest", false); }
void BM_motion_PaintOnlyRollingCounter(benchmark::State& state) { counter(state, "rolling", true); }
BENCHMARK(BM_motion_PaintOnlyTextAtRest);
BENCHMARK(BM_motion_PaintOnlyRollingCounter);

// ---- Poses, transitions at rest, timelines ------------------------------------------

// 1,000 boxes in wrapping rows, each with a pose (moving for 10 s once its
// target changes) or a layout transition, or neither.
enum class Tree { plain, posed, transitions };

void grid(ui::Context& c, Tree kind, float x) {
  ui::Row(c).Wrap().Width(800).Children([&] {
    for (int i = 0; i < 1000; ++i) {
      ui::Element b = ui::Box(c).Size(20, 20).Background(ui::RGBA(80, static_cast<std::uint8_t>(i % 200), 200));
      if (kind == Tree::posed) b.AnimatePose({.X = x, .Y = x / 4}, {.Duration = 10s});
      if (kind == Tree::transitions) b.Transition({.Duration = 200ms});
    }
  });
}

void posesPaintOnly(benchmark::State& state) {
  ui::uitest::Window w({.Width = 800, .Height = 600});
  float x = 0;
  w.Attach([&](ui::Context& c) { grid(c, Tree::posed, x); });
  w.Frame();
  ui::detail::Engine& e = w.Peek();
  auto restart = [&] {
    x = x == 0 ? 40 : 0;
    w.Clock().Advance(16ms);
    e.changed();
    w.Frame();
  };
  restart();
  double ns = 0;
  for (auto _ : state) {
    if (!e.redraw()) {
      state.PauseTiming();
      restart();
      state.ResumeTiming();
    }
    w.Clock().Advance(16ms);
    const auto t0 = std::chrono::steady_clock::now();
    e.repaintFrame(800, 600, 1);
    ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
  }
  if (state.iterations() > 0) nsPerOp["posesPaint"] = ns / static_cast<double>(state.iterations());
  state.counters["moving"] = e.redraw() ? 1 : 0;
}
BENCHMARK(posesPaintOnly)->Name("BM_motion_ThousandPosesPaintOnlyFrame");

// A full frame (build, layout, commit, paint) of a tree; allocations counted.
void fullFrame(benchmark::State& state, const char* name, Tree kind) {
  ui::uitest::Window w({.Width = 800, .Height = 600});
  float x = 0;
  w.Attach([&](ui::Context& c) { grid(c, kind, x); });
  w.Frame();
  w.Clock().Advance(16ms);
  w.Peek().changed();
  w.Frame();
  ui::detail::Engine& e = w.Peek();
  std::uint64_t allocs = 0, frames = 0;
  measure(state, name, [&] {
    if (kind == Tree::posed && frames % 64 == 0) x = x == 0 ? 40 : 0;
    w.Clock().Advance(16ms);
    e.changed();
    const std::uint64_t before = ui::uitest::Allocations();
    w.Frame();
    allocs += ui::uitest::Allocations() - before;
    ++frames;
  });
  state.counters["allocs_per_frame"] = frames ? static_cast<double>(allocs) / static_cast<double>(frames) : 0;
}
void BM_motion_PlainTreeFrame(benchmark::State& state) { fullFrame(state, "plain", Tree::plain); }
void BM_motion_PosedTreeFrame(benchmark::State& state) { fullFrame(state, "posedFull", Tree::posed); }
void BM_motion_TransitionsAtRestFrame(benchmark::State& state) { fullFrame(state, "atRest", Tree::transitions); }
BENCHMARK(BM_motion_PlainTreeFrame);
BENCHMARK(BM_motion_PosedTreeFrame);
BENCHMARK(BM_motion_TransitionsAtRestFrame);

// A timeline of 10 tweens playing forever: heap allocations per frame.
void BM_motion_SteadyTimelineFrame(benchmark::State& state) {
  ui::uitest::Window w;
  w.Attach([&](ui::Context& c) {
    ui::Element e = ui::Box(c).Size(10, 10);
    ui::Timeline tl = e.Timeline("t", {.Repeat = ui::RepeatForever});
    float sum = 0;
    for (int i = 0; i < 10; ++i) sum += tl.Tween({.From = 0, .To = 1, .Duration = 100ms}, {ui::With(std::chrono::milliseconds(i * 10))});
    tl.Label("end");
    benchmark::DoNotOptimize(sum);
  });
  w.Frame();
  std::uint64_t allocs = 0, frames = 0;
  measure(state, "timeline", [&] {
    w.Clock().Advance(16ms);
    w.Peek().changed();
    const std::uint64_t before = ui::uitest::Allocations();
    w.Frame();
    allocs += ui::uitest::Allocations() - before;
    ++frames;
  });
  state.counters["allocs_per_frame"] = frames ? static_cast<double>(allocs) / static_cast<double>(frames) : 0;
}
BENCHMARK(BM_motion_SteadyTimelineFrame);

}  // namespace

int main(int argc, char** argv) {
  // Transitions and poses switch the scene's translation folding on for the
  // process; the baselines run with it on too, so that only the motion differs.
  velk::scene::EnableTranslationFolding();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  auto ratio = [](const char* what, const char* a, const char* b, const char* goal) {
    if (nsPerOp.count(a) && nsPerOp.count(b) && nsPerOp[b] > 0) {
      std::printf("%s: %.2f (goal %s)\n", what, nsPerOp[a] / nsPerOp[b], goal);
    }
  };
  ratio("AnimateTo on a running spring / solveSpring", "animateTo", "solve", "<= 3");
  ratio("wheel-glide frame, 10^7 rows / 10^3 rows", "glide7", "glide3", "within 1.1");
  ratio("paint-only frame rolling a counter / the text at rest", "rolling", "rest", "<= 4.5");
  ratio("paint-only frame of 1,000 moving poses / a full frame of that tree", "posesPaint", "posedFull", "<= 0.25");
  ratio("full frame with 1,000 transitions at rest / the same tree without", "atRest", "plain", "<= 1.15");
  if (nsPerOp.count("posesPaint")) std::printf("paint-only frame of 1,000 moving poses: %.3f ms (goal <= 0.3)\n", nsPerOp["posesPaint"] / 1e6);
  benchmark::Shutdown();
  return 0;
}
