// The tests' fixture: a FakeMetal, log lines collected, scenes to draw.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "velk/internal/gpu/gputest/ops.h"
#include "velk/internal/gpu/metal/metal.h"
#include "velk/internal/gpu/metal/metaltest/fake.h"
#include "velk/internal/gpu/metal/renderer_state.h"
#include "velk/internal/scene/scene.h"

namespace velk::metal {

class MetalTest : public ::testing::Test {
 protected:
  static constexpr std::int64_t kW = 64, kH = 48;

  void SetUp() override {
    setLogSink([this](std::string_view s) {
      std::lock_guard l(log_mu_);
      logs_.emplace_back(s);
    });
    SetPartialOff(false);
    SetPrecompiled({});
    NewFake();
  }

  // A fresh fake in place of the last one.
  void NewFake() {
    fake.reset();
    fake.emplace();
    fake->SetBounds({0, 0, static_cast<double>(kW), static_cast<double>(kH)});
  }
  void TearDown() override { setLogSink(nullptr); }

  std::vector<std::string> Logs() {
    std::lock_guard l(log_mu_);
    return logs_;
  }

  std::unique_ptr<Renderer> NewRenderer() {
    auto r = fake->New();
    if (!r) {
      ADD_FAILURE() << r.error().Text();
      return nullptr;
    }
    return std::move(*r);
  }

  // A scene of a few fills; `shift` moves the second one.
  static scene::Scene Cards(int shift = 0, std::int64_t w = kW, std::int64_t h = kH) {
    scene::Scene s;
    s.Reset(w, h, {250, 250, 250, 255});
    s.Scale = 2;
    s.Ops.push_back(gpu::gputest::Fill({4, 4, 24, 16}, {30, 120, 200, 255}, 4));
    s.Ops.push_back(gpu::gputest::Fill({static_cast<float>(10 + shift), 24, 20, 12}, {200, 60, 40, 200}, 3));
    s.Ops.push_back(gpu::gputest::Fill({40, 6, 16, 30}, {20, 160, 90, 255}));
    return s;
  }

  // Waits until the renderer's worker has built or failed n pipelines.
  static void WaitBuilt(rendererState& s, std::int64_t n) {
    for (;;) {
      {
        std::lock_guard l(s.pipes.mu);
        if (s.pipes.nbuilt + s.pipes.nfailed >= n) return;
      }
      std::this_thread::yield();
    }
  }

  // Waits until the renderer's worker has nothing queued.
  static void WaitIdle(rendererState& s) {
    for (;;) {
      {
        std::lock_guard l(s.pipes.mu);
        if (s.pipes.queued.empty()) return;
      }
      std::this_thread::yield();
    }
  }

  std::optional<metaltest::FakeMetal> fake;

 private:
  std::mutex log_mu_;
  std::vector<std::string> logs_;
};

// Holds a renderer's compile worker before each build until opened; opens
// when it goes, so that the renderer can stop its worker.
class WorkerGate {
 public:
  explicit WorkerGate(rendererState& s) : st_(std::make_shared<state>()) {
    std::lock_guard l(s.pipes.mu);
    s.pipes.beforeBuild = [st = st_] {
      std::unique_lock l2(st->mu);
      st->waiting++;
      st->cv.notify_all();
      st->cv.wait(l2, [&] { return st->open; });
    };
  }
  ~WorkerGate() { Open(); }
  void Open() {
    std::lock_guard l(st_->mu);
    st_->open = true;
    st_->cv.notify_all();
  }
  // Waits until the worker is held.
  void Held() {
    std::unique_lock l(st_->mu);
    st_->cv.wait(l, [&] { return st_->waiting > 0; });
  }

 private:
  struct state {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    int waiting = 0;
  };
  std::shared_ptr<state> st_;
};

}  // namespace velk::metal
