// The UI engine's build pass of a 10,000-element view (5,000 texts, 5,000
// styled boxes) beside a whole Dear ImGui frame of 5,000 texts and 5,000
// buttons, both headless and on one thread; and the heap allocations of a
// whole frame of ours after warm-up. Each benchmark reports its p95.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include <imgui/imgui.h>

#include "velk/ui/engine.h"
#include "velk/ui/uitest/uitest.h"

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

}  // namespace
