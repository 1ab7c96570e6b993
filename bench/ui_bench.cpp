// The UI engine's build pass of a 10,000-element view (5,000 texts, 5,000
// styled boxes) beside a whole Dear ImGui frame of 5,000 texts and 5,000
// buttons, both headless and on one thread; the heap allocations of a whole
// frame of ours after warm-up; the steady full frame (build, layout, commit,
// paint, software present with empty damage), its paint lap alone and a
// paint-only frame of the same tree; and the paint of a scroll container of
// 1,000 rows showing 30, which ink culling keeps small. Each benchmark
// reports its p95; the ratio of our steady frame to ImGui's is printed last.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <imgui/imgui.h>

#include "velk/ui/core/engine.h"
#include "velk/ui/uitest/uitest.h"
#include "velk/ui/paint/paint.h"

namespace {

using namespace velk;

constexpr int kRows = 5000;

void view(ui::Context& c) {
  ui::Column(c).Padding(8).Gap(2).Children([&] {
    for (int i = 0; i < kRows; ++i) {
      ui::Text(c, "A line of text");
      ui::Box(c).Size(120, 18).Padding(2, 6).Radius(4).Background(ui::RGBA(40, 120, 200)).Border(1, ui::RGBA(0, 0, 0, 40));
    }
  });
}

void reportP95(benchmark::State& state, std::vector<double>& us) {
  std::sort(us.begin(), us.end());
  if (!us.empty()) state.counters["p95_us"] = us[us.size() * 95 / 100];
}

template <class F>
void timed(benchmark::State& state, F&& f) {
  std::vector<double> us;
  us.reserve(100000);
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  reportP95(state, us);
}

void BM_VelkBuildPass(benchmark::State& state) {
  ui::uitest::Window w({1200, 800, 2});
  w.Attach(view);
  for (int i = 0; i < 3; ++i) w.Peek().buildOnly();
  timed(state, [&] { w.Peek().buildOnly(); });
  state.counters["elements"] = static_cast<double>(w.Peek().used());
}
BENCHMARK(BM_VelkBuildPass)->Unit(benchmark::kMicrosecond);

void BM_VelkAllocationsPerFrame(benchmark::State& state) {
  ui::uitest::Window w({1200, 800, 1});
  w.Attach(view);
  for (int i = 0; i < 3; ++i) {
    w.Invalidate();
    w.Frame();
  }
  std::uint64_t before = ui::uitest::Allocations();
  std::int64_t frames = 0;
  timed(state, [&] {
    w.Invalidate();
    w.Frame();
    ++frames;
  });
  state.counters["allocs_per_frame"] =
      static_cast<double>(ui::uitest::Allocations() - before) / static_cast<double>(std::max<std::int64_t>(frames, 1));
}
BENCHMARK(BM_VelkAllocationsPerFrame)->Unit(benchmark::kMicrosecond);

void BM_ImGuiFrame(benchmark::State& state) {
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(1200, 800);
  io.IniFilename = nullptr;
  unsigned char* pixels = nullptr;
  int fw = 0, fh = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &fw, &fh);
  auto frame = [&] {
    io.DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
    ImGui::Begin("bench");
    for (int i = 0; i < kRows; ++i) {
      ImGui::Text("A line of text");
      ImGui::PushID(i);
      ImGui::Button("Button");
      ImGui::PopID();
    }
    ImGui::End();
    ImGui::Render();
  };
  for (int i = 0; i < 3; ++i) frame();
  timed(state, frame);
  ImGui::DestroyContext();
}
BENCHMARK(BM_ImGuiFrame)->Unit(benchmark::kMicrosecond);

// The whole steady frame with its allocations after three warm-up frames.
void BM_VelkSteadyFrame(benchmark::State& state) {
  ui::uitest::Window w({1200, 800, 1});
  w.Attach(view);
  for (int i = 0; i < 3; ++i) {
    w.Invalidate();
    w.Frame();
  }
  // Counted around each frame only, not the benchmark's own bookkeeping.
  std::uint64_t allocs = 0;
  std::int64_t frames = 0;
  timed(state, [&] {
    const std::uint64_t before = ui::uitest::Allocations();
    w.Invalidate();
    w.Frame();
    allocs += ui::uitest::Allocations() - before;
    ++frames;
  });
  state.counters["allocs_per_frame"] = static_cast<double>(allocs) / static_cast<double>(std::max<std::int64_t>(frames, 1));
  state.counters["ops"] = static_cast<double>(w.Peek().scene().Ops.size());
}
BENCHMARK(BM_VelkSteadyFrame)->Unit(benchmark::kMicrosecond);

// The paint lap of that frame alone.
void BM_VelkPaintLap(benchmark::State& state) {
  ui::uitest::Window w({1200, 800, 1});
  w.Attach(view);
  for (int i = 0; i < 3; ++i) {
    w.Invalidate();
    w.Frame();
  }
  std::uint64_t allocs = 0;
  std::int64_t laps = 0;
  timed(state, [&] {
    const std::uint64_t before = ui::uitest::Allocations();
    w.Peek().paintOnly(1);
    allocs += ui::uitest::Allocations() - before;
    ++laps;
  });
  state.counters["allocs_per_paint"] = static_cast<double>(allocs) / static_cast<double>(std::max<std::int64_t>(laps, 1));
}
BENCHMARK(BM_VelkPaintLap)->Unit(benchmark::kMicrosecond);

// A repaint-only frame of the same tree: paint and present, no build.
void BM_VelkPaintOnlyFrame(benchmark::State& state) {
  ui::uitest::Window w({1200, 800, 1});
  w.Attach(view);
  for (int i = 0; i < 3; ++i) {
    w.Invalidate();
    w.Frame();
  }
  timed(state, [&] { w.Peek().repaintFrame(1200, 800, 1); });
}
BENCHMARK(BM_VelkPaintOnlyFrame)->Unit(benchmark::kMicrosecond);

// A scroll container of 1,000 rows of which 30 are in view.
void scrollView(ui::Context& c) {
  ui::Scroll(c).Size(400, 600).Children([&] {
    for (int i = 0; i < 1000; ++i) {
      ui::Row(c).Height(20).PaddingX(6).Background(i % 2 ? ui::RGBA(246, 246, 247) : ui::RGBA(255, 255, 255)).Children([&] {
        ui::Text(c, "A row of a long list");
      });
    }
  });
}

void BM_VelkScrollPaint(benchmark::State& state) {
  ui::uitest::Window w({400, 600, 1});
  w.Attach(scrollView);
  for (int i = 0; i < 3; ++i) {
    w.Invalidate();
    w.Frame();
  }
  const std::uint64_t culled = w.Peek().paintState.get().culled, paints = w.Peek().paintState.get().paints;
  timed(state, [&] { w.Peek().paintOnly(1); });
  state.counters["culled_per_paint"] = static_cast<double>(w.Peek().paintState.get().culled - culled) /
                                       static_cast<double>(std::max<std::uint64_t>(w.Peek().paintState.get().paints - paints, 1));
}
BENCHMARK(BM_VelkScrollPaint)->Unit(benchmark::kMicrosecond);

// The console output, then our steady frame's p95 against ImGui's frame.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto it = r.counters.find("p95_us");
      if (r.run_type == Run::RT_Iteration && it != r.counters.end()) p95_[r.benchmark_name()] = it->second.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto ours = p95_.find("BM_VelkSteadyFrame"), theirs = p95_.find("BM_ImGuiFrame");
    if (ours != p95_.end() && theirs != p95_.end() && theirs->second > 0) {
      GetOutputStream() << "steady frame p95 / ImGui frame p95: " << ours->second / theirs->second << "\n";
    }
  }

 private:
  std::map<std::string, double> p95_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  const size_t ran = benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return ran == 0 ? 1 : 0;
}
