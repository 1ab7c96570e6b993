#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "velk/internal/gtk/testenv_test.h"

namespace velk::gtk {
namespace {

TEST(LoopTest, NameAndRefusals) {
  TestApp& app = testApp();
  EXPECT_EQ(app.backend->Name(), "linux/webkitgtk");
  EXPECT_TRUE(app.backend->IsMainThread());
  bool off_main = true;
  base::Error off;
  std::thread t([&] {
    off_main = app.backend->IsMainThread();
    off = app.backend->Run();
  });
  t.join();
  EXPECT_FALSE(off_main);
  EXPECT_TRUE(off) << "Run off the main thread";
  auto fresh = New();
  EXPECT_TRUE(fresh->Run()) << "Run before Init";
  gtktest::RecordingWindow w;
  EXPECT_FALSE(fresh->NewWindow({}, w).has_value()) << "NewWindow before Init";
}

// Init on a display that cannot be opened fails with its name, in a child
// process (GTK opens its display once per process).
TEST(LoopTest, InitReportsADisplayThatCannotBeOpened) {
  if (std::getenv("VELK_GTK_NO_DISPLAY_CHILD")) {
    auto b = New();
    gtktest::RecordingApp handler;
    base::Error err = b->Init(handler, {});
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), "velk: gtk: cannot open display \":4321\"");
    return;
  }
  const gtktest::ChildRun run = gtktest::RunSelf("LoopTest.InitReportsADisplayThatCannotBeOpened",
                                                 {{"DISPLAY", ":4321"}, {"VELK_GTK_NO_DISPLAY_CHILD", "1"}});
  ASSERT_TRUE(run.spawned) << run.error;
  EXPECT_TRUE(run.ok) << run.output;
}

// Runs the shared backend's loop with `ready` as the Ready reaction of this
// run (Ready itself comes once per backend: later runs call `ready` at once).
void runWith(TestApp& app, std::function<void()> ready) {
  bool first = app.handler.Calls.empty() || app.handler.Calls.front() != "ready";
  if (first) {
    app.handler.OnReady = std::move(ready);
  } else {
    app.backend->Signal();
    auto once = std::make_shared<bool>(false);
    app.handler.OnDispatch = [once, ready = std::move(ready)] {
      if (!*once) {
        *once = true;
        ready();
      }
    };
  }
  ASSERT_FALSE(app.backend->Run());
  app.handler.OnReady = nullptr;
  app.handler.OnDispatch = nullptr;
}

TEST(LoopTest, ReadyFirstAndSignalsFromManyThreadsFoldAndDispatchOnMain) {
  TestApp& app = testApp();
  std::atomic<int> dispatches{0};
  std::atomic<bool> off_main{false};
  runWith(app, [&] {
    ASSERT_EQ(app.handler.Calls.front(), "ready");
    app.handler.OnDispatch = [&] {
      if (!app.backend->IsMainThread()) off_main = true;
      if (++dispatches == 1) app.backend->Quit();
    };
    std::vector<std::thread> ts;
    for (int i = 0; i < 8; ++i) {
      ts.emplace_back([&] {
        for (int j = 0; j < 50; ++j) app.backend->Signal();
      });
    }
    for (auto& t : ts) t.join();
  });
  EXPECT_FALSE(off_main);
  // 400 signals before the loop turned: folded into one pending dispatch.
  EXPECT_EQ(dispatches.load(), 1);
  EXPECT_EQ(std::count(app.handler.Calls.begin(), app.handler.Calls.end(), "ready"), 1);
}

TEST(LoopTest, QuitBeforeRunEndsTheNextRun) {
  TestApp& app = testApp();
  app.backend->Quit();
  ASSERT_FALSE(app.backend->Run());
  // The quit was used up: the next run turns until its own quit.
  int dispatched = 0;
  app.backend->Signal();
  app.handler.OnDispatch = [&] {
    ++dispatched;
    app.backend->Quit();
  };
  ASSERT_FALSE(app.backend->Run());
  app.handler.OnDispatch = nullptr;
  EXPECT_EQ(dispatched, 1);
}

TEST(LoopTest, StepServesOneEventAndWakeEndsAWait) {
  TestApp& app = testApp();
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  int dispatched = 0;
  app.handler.OnDispatch = [&] { ++dispatched; };
  app.backend->Signal();
  app.backend->Step();
  EXPECT_EQ(dispatched, 1);
  // A wake before the step ends the step's wait at once; one from another
  // thread ends a step that waits. Neither dispatches.
  app.backend->Wake();
  app.backend->Step();
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    app.backend->Wake();
  });
  app.backend->Step();
  waker.join();
  EXPECT_EQ(dispatched, 1);
  app.handler.OnDispatch = nullptr;
}

}  // namespace
}  // namespace velk::gtk
