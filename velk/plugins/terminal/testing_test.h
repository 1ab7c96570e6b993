// Helpers of the package's tests: a clock the tests fire by hand, a
// connection that records what the session writes, and a terminal view in a
// window without a display.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <list>
#include <mutex>
#include <thread>

#include "base/file.h"
#include "velk/internal/text/engine_linux.h"
#include "velk/internal/text/text.h"
#include "velk/plugins/terminal/internal/vt/vttest/vttest.h"
#include "velk/plugins/terminal/session.h"
#include "velk/plugins/terminal/view.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/uitest/uitest.h"

namespace velk::terminal {

using namespace std::chrono_literals;

// A clock whose waits end only when raised or fired by the test.
class fakeClock final : public Clock {
 public:
  bool Wait(const Signal& s, std::chrono::nanoseconds d) override {
    waiter w{d, &s};
    {
      std::lock_guard lock(mu_);
      waiters_.push_back(&w);
    }
    cv_.notify_all();
    bool raised = false;
    {
      std::unique_lock lock(s.mu());
      s.cv().wait(lock, [&] { return s.raisedLocked() || w.fired; });
      raised = s.raisedLocked();
    }
    std::lock_guard lock(mu_);
    waiters_.remove(&w);
    return raised;
  }

  std::chrono::steady_clock::time_point Now() override {
    std::lock_guard lock(mu_);
    return now_;
  }
  // Moves Now on (waits are fired by hand).
  void Advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(mu_);
    now_ += d;
  }

  // Lets the first wait of length `d` run out, once one is waiting.
  void Fire(std::chrono::nanoseconds d) {
    std::unique_lock lock(mu_);
    waiter* w = nullptr;
    cv_.wait(lock, [&] {
      for (waiter* x : waiters_) {
        if (x->d == d && !x->fired) w = x;
      }
      return w != nullptr;
    });
    {
      std::lock_guard signal(w->s->mu());
      w->fired = true;
    }
    w->s->cv().notify_all();
  }

 private:
  struct waiter {
    std::chrono::nanoseconds d;
    const Signal* s;
    bool fired = false;
  };
  std::mutex mu_;
  std::condition_variable cv_;
  std::list<waiter*> waiters_;
  std::chrono::steady_clock::time_point now_{};
};

// Polls `cond` until it holds; false after a minute (a guard, not a timing).
template <class F>
bool eventually(F cond) {
  for (int i = 0; i < 6000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return cond();
}



// A connection that records what the view writes and reads nothing until closed.
class recordConn final : public Conn {
 public:
  pty::IO Read(std::span<char>) override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return closed_; });
    return {0, base::ErrEOF};
  }
  pty::IO Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    written_ += data;
    cv_.notify_all();
    return {data.size(), {}};
  }
  base::Error Close() override {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
    return {};
  }
  // What was written once it holds at least n bytes (the writer runs on its own thread).
  std::string written(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return written_.size() >= n; });
    return std::exchange(written_, {});
  }
  std::string drain() {
    std::lock_guard lock(mu_);
    return std::exchange(written_, {});
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string written_;
  bool closed_ = false;
};

class ViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (vt::vttest::StandinPath().empty()) GTEST_SKIP() << "run through CTest, which sets VELK_TEST_BINARY_DIR";
    ::setenv("VELK_GHOSTTY_VT", vt::vttest::StandinPath().c_str(), 1);
    fonts = text::newSystem([]() -> std::unique_ptr<text::engine> {
      // Tests run from the package folder; the text engine's pinned fonts.
      auto e = text::newLinuxEngine({.FontconfigFile = "../../internal/text/testdata/fonts.conf"});
      if (e) return std::move(*e);
      return std::make_unique<text::stubEngine>();
    });
    ui::detail::setEngineTextSystem(fonts.get());
  }
  // The session's threads end before the process does.
  void TearDown() override {
    if (term) {
      (void)term->Close();
      for (int i = 0; i < 2000 && !term->Done().Raised(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_TRUE(term->Done().Raised());
    }
    w.reset();
    term.reset();
    ui::detail::setEngineTextSystem(nullptr);
  }

  // A terminal over a recording connection shown in a window of w × h points.
  void open(double width, double height, double scale, Options o = {}) {
    ui::detail::setEngineTextSystem(fonts.get());
    if (o.Command.empty()) o.Conn = conn;
    if (o.Font.Family.empty()) o.Font = {.Family = "DejaVu Sans Mono", .Size = 13};
    base::Result<std::shared_ptr<Terminal>> t = New(std::move(o));
    ASSERT_TRUE(t) << t.error().Text();
    term = *t;
    w = std::make_unique<ui::uitest::Window>(ui::uitest::Options{width, height, scale});
    w->Attach([this](ui::Context& c) {
      ui::Element e = View(c, term).Fill();
      if (focus) e.AutoFocus();
    });
    w->Settle();
  }
  void feed(std::string_view s) {
    term->Feed(s);
    w->Settle();
    w->Frame();
  }
  void golden(const std::string& name) {
    w->Frame();
    EXPECT_FALSE(ui::uitest::Golden(w->Capture(), name)) << "regenerate with VELK_UPDATE_GOLDENS=1 and look at it";
  }

  std::unique_ptr<text::System> fonts;
  std::shared_ptr<recordConn> conn = std::make_shared<recordConn>();
  std::shared_ptr<Terminal> term;
  std::unique_ptr<ui::uitest::Window> w;
  bool focus = true;
};

}  // namespace velk::terminal
