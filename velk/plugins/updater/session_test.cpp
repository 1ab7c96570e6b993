/*
 * Tests the update session on the headless backend, with a fake front-end that makes and shows the
 * window as the real ones do. Calls that touch windows run on a spare thread through offMain while
 * the test thread drains the main loop. The cases cover window options and resizing, a size asked
 * for before the window is kept, showing after close, answer filtering, the size table, and
 * concurrent answers and views.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "velk/app.h"
#include "velk/internal/headless/headless.h"
#include "velk/internal/headless/window.h"
#include "velk/mainthread.h"
#include "velk/menu.h"
#include "velk/plugins/updater/plugin.h"

namespace velk::updater {
namespace {

using namespace std::chrono_literals;

// English texts with no overrides.
text en() { return newText("en", {}); }

// An updater whose hooks make real windows on the headless backend.
Hooks windowHooks() {
  Hooks h;
  h.Enabled = [] { return true; };
  h.Production = [] { return false; };
  h.Name = [] { return "Tavro"; };
  h.Version = [] { return "1.0.0"; };
  h.Locale = [] { return "en"; };
  // No user-data directory is available, and Resources reuses the same failing function.
  h.UserData = []() -> base::Result<std::string> { return std::unexpected(base::Error::New("none")); };
  h.Resources = h.UserData;
  h.Now = [] { return base::Time(); };
  h.NewWindow = [](velk::WindowOptions o) { return velk::NewWindow(std::move(o)); };
  return h;
}

// The front-end every session test uses: it makes the window with no
// toolkit content and shows it as the real ones do.
struct FakeFrontEnd {
  // Counts calls of the open callback, so a test can check that only the first show opened.
  std::atomic<int> opened = 0;
  std::mutex mu;
  std::shared_ptr<velk::Window> win;
  frontend::Open open() {
    return [this](std::shared_ptr<frontend::Session> s) {
      ++opened;
      // Passes no content. The window comes back hidden, and Show makes it visible, taking focus
      // only for a user session.
      auto w = s->NewWindow(nullptr);
      ASSERT_TRUE(w);
      frontend::Show(*w, s->User());
      std::lock_guard lock(mu);
      win = *w;
    };
  }
  std::shared_ptr<velk::Window> window() {
    std::lock_guard lock(mu);
    return win;
  }
};

// The casts to references throw std::bad_cast unless the headless backend is the one running.
headless::Backend& headlessBackend() { return dynamic_cast<headless::Backend&>(velk::backend()); }
headless::MemoryWindow& memory(const std::shared_ptr<velk::Window>& w) {
  return dynamic_cast<headless::MemoryWindow&>(*w->native);
}

class SessionTest : public ::testing::Test {
 protected:
  // Picks the headless backend through the environment and initialises it once for the whole
  // suite. The static handler and remover stay alive across tests.
  static void SetUpTestSuite() {
    ::setenv("VELK_BACKEND", "headless", 1);
    static headless::QuietHandler app;
    ASSERT_FALSE(headlessBackend().Init(app, {}));
    for (auto& fn : App.markReady()) fn();
    // The last window closing does not quit the test's application.
    static Remover keep = App.OnWindowAllClosed([] {});
  }
  // A single 1920 x 1080 primary display, so a centred 620 x 440 window lands at (650, 320).
  void SetUp() override {
    platform::Display d;
    d.Bounds = {0, 0, 1920, 1080};
    d.WorkArea = {0, 0, 1920, 1080};
    d.Primary = true;
    headlessBackend().SetDisplays({d});
  }
  void TearDown() override {
    // Destroys every window the test left and runs the posted work, so the next test starts with
    // none.
    for (const auto& w : Windows()) w->Destroy();
    mainLoop().Drain();
  }
  // Runs what other threads posted to the main thread until `pred` holds.
  static bool pump(const std::function<bool()>& pred) {
    // Runs at most 60000 rounds of about 1 ms, roughly a minute, then returns the predicate's last
    // value.
    for (int i = 0; i < 60000; ++i) {
      mainLoop().Drain();
      if (pred()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return pred();
  }
  // Runs fn on another thread (as the plugin's threads do), serving the
  // main thread until it returns.
  static void offMain(const std::function<void()>& fn) {
    std::atomic<bool> done = false;
    std::thread t([&] {
      fn();
      done = true;
    });
    // The test thread must keep draining here, or a call on t that waits for the main thread would
    // never return.
    EXPECT_TRUE(pump([&] { return done.load(); }));
    t.join();
  }
};

// Checks the options handed to the hook, the visible and focused window of a user session,
// resizing on a change of kind, and the close path.
TEST_F(SessionTest, WindowOptionsResizingAndClosing) {
  std::optional<velk::WindowOptions> made;
  Hooks h = windowHooks();
  h.NewWindow = [&](velk::WindowOptions o) {
    made = o;
    return velk::NewWindow(std::move(o));
  };
  FakeFrontEnd fe;
  updater u(Options{}, fe.open(), h);
  auto s = std::make_shared<session>(u, en(), true);
  s->set(en().checkingView());

  offMain([&] { s->show(); });
  ASSERT_TRUE(made);
  EXPECT_EQ(made->Title, "Software Update");
  EXPECT_EQ(made->Width, 480);
  EXPECT_EQ(made->Height, 148);
  EXPECT_TRUE(made->UseContentSize && made->Hidden && made->DisableResize && made->DisableMaximize &&
              made->DisableFullScreen);
  EXPECT_EQ(made->BackgroundColor, "light-dark(#ececec, #1e1e1e)");
  EXPECT_TRUE(made->StateKey.empty());
  auto win = fe.window();
  ASSERT_TRUE(win->menu);
  EXPECT_TRUE(win->menu->Items().empty());
  EXPECT_TRUE(memory(win).IsVisible());
  EXPECT_TRUE(memory(win).IsFocused()) << "a user session takes the focus";
  EXPECT_TRUE(memory(win).Background.has_value());

  // A change of kind re-sizes and centres; a view of the same kind keeps the size.
  offMain([&] {
    s->set(en().availableView("Tavro", "2.0.0", "1.0.0", "# Notes", false));
    s->Fit(300, 40);  // a release window keeps 620 x 440
  });
  EXPECT_EQ(memory(win).Bounds().Width, 620);
  platform::Rect b = memory(win).Bounds();
  EXPECT_EQ(b.Height, 440);
  // Centred on the display: X is (1920 - 620) / 2 = 650, and Y is (1080 - 440) / 2 = 320.
  EXPECT_EQ(b.X, (1920 - 620) / 2);
  EXPECT_EQ(b.Y, (1080 - 440) / 2);
  offMain([&] {
    // Empty notes make a non-release view. The kind changes back, the window returns to the small
    // size, and Fit's 300 x 40 is clamped to 480 x 80.
    s->set(en().availableView("Tavro", "2.0.0", "1.0.0", "", false));
    s->Fit(300, 40);
  });
  EXPECT_EQ(memory(win).Bounds().Height, 80);
  EXPECT_EQ(memory(win).Bounds().Width, 480);

  // Closing the window answers "close" to a waiting plugin.
  std::atomic<bool> closed = false;
  std::thread waiter([&] {
    EXPECT_EQ(s->wait().action, "close");
    closed = true;
  });
  // Step lets the backend deliver the injected close. The window's close callback then ends the
  // session, which wakes wait.
  headlessBackend().InjectClose(memory(win));
  ASSERT_TRUE(pump([&] {
    headlessBackend().Step();
    return closed.load();
  }));
  waiter.join();
  EXPECT_TRUE(s->Done().Fired());
  offMain([&] { s->close(); });
  // Only the first show made a window.
  EXPECT_EQ(fe.opened, 1);
}

// Fit runs inside the NewWindow hook, before the session keeps the window. It takes the early-fit
// path, and NewWindow applies 480 x 120 afterwards.
TEST_F(SessionTest, ASizeAskedForWhileTheWindowIsMadeIsKept) {
  std::shared_ptr<session> s;
  Hooks h = windowHooks();
  h.NewWindow = [&](velk::WindowOptions o) {
    std::shared_ptr<velk::Window> w = velk::NewWindow(std::move(o));
    // The front-end's content measures itself as soon as its window exists,
    // before the session has kept the window; it asks only once.
    s->Fit(300, 120);
    return w;
  };
  FakeFrontEnd fe;
  updater u(Options{}, fe.open(), h);
  s = std::make_shared<session>(u, en(), true);
  s->set(en().checkingView());
  offMain([&] { s->show(); });
  auto win = fe.window();
  ASSERT_TRUE(win);
  EXPECT_EQ(memory(win).Bounds().Width, 480);
  EXPECT_EQ(memory(win).Bounds().Height, 120);
  offMain([&] { s->close(); });
}

// An automatic session shows its window without focus, and close destroys it. A show after close
// opens nothing, and neither does a show on a session closed before it was first shown.
TEST_F(SessionTest, AnAutomaticSessionShowsWithoutFocusAndNeverAfterClose) {
  FakeFrontEnd fe;
  updater u(Options{}, fe.open(), windowHooks());
  auto s = std::make_shared<session>(u, en(), false);
  s->set(en().availableView("Tavro", "2.0.0", "1.0.0", "", true));
  offMain([&] { s->show(); });
  EXPECT_TRUE(memory(fe.window()).IsVisible());
  EXPECT_FALSE(memory(fe.window()).IsFocused());
  offMain([&] { s->close(); });
  EXPECT_TRUE(fe.window()->IsDestroyed());
  s->show();
  EXPECT_EQ(fe.opened, 1) << "a closed session opens nothing";

  auto closed_first = std::make_shared<session>(u, en(), true);
  closed_first->close();
  closed_first->show();
  EXPECT_EQ(fe.opened, 1);
}

TEST(Session, Answers) {
  int opened = 0;
  // The open callback only counts, and no window is ever made; the test expects it never to run.
  updater u(Options{}, [&](std::shared_ptr<frontend::Session>) { ++opened; }, windowHooks());
  auto s = std::make_shared<session>(u, en(), false);
  text t = en();

  s->set(t.availableView("Tavro", "2.0.0", "1.0.0", "", false));
  auto [v, changed] = s->Current();
  // The first view brings buttons, so the prompt rises to 1.
  EXPECT_EQ(v.Prompt, 1);
  EXPECT_FALSE(changed.Fired());
  // A double click counts once; a stale prompt or an action not offered is ignored.
  s->Respond(v.Prompt, "install", true);
  // After the first click the prompt is 2, so this click is stale. The skip at 2 matches and
  // raises the prompt to 3, but it finds the one-answer queue full. The later at 0 is stale.
  s->Respond(v.Prompt, "install", false);
  s->Respond(v.Prompt + 1, "skip", false);
  s->Respond(v.Prompt - 1, "later", false);
  session::response r = s->wait();
  EXPECT_EQ(r.action, "install");
  EXPECT_TRUE(r.automaticDownloads);

  // Progress keeps the prompt: cancel during the download still counts.
  s->set(t.downloadingView(0, 0));
  EXPECT_TRUE(changed.Fired());
  int downloading = s->Current().first.Prompt;
  // The button list is unchanged, so the prompt stays. 500000 of 1000000 bytes reads as 0.5 and
  // 1.0 megabytes.
  s->set(t.downloadingView(500000, 1000000));
  EXPECT_EQ(s->Current().first.Prompt, downloading);
  EXPECT_EQ(s->Current().first.Message, "0.5 MB of 1.0 MB");

  // Installing disables cancel.
  s->set(t.installingView());
  // The cancel button is disabled, so Respond finds no offered button and the session goes on.
  s->Respond(s->Current().first.Prompt, "cancel", false);
  EXPECT_FALSE(s->Done().Fired());

  s->set(t.downloadingView(0, 10));
  // An enabled cancel ends the context: Done fires and wait answers "close".
  s->Respond(s->Current().first.Prompt, "cancel", false);
  EXPECT_TRUE(s->Done().Fired());
  EXPECT_EQ(s->wait().action, "close");
  EXPECT_EQ(opened, 0);
}

TEST(Session, FitTable) {
  struct Row {
    bool release;
    double w, h;
    std::int64_t want_w, want_h;
  };
  // In the last row, -5 becomes 0 and is raised to the minimum 480, and 1e300 is capped, then
  // clamped to 600.
  std::vector<Row> rows = {{false, 300, 40, 480, 80},   {false, 1400, 900, 1000, 600}, {true, 300, 40, 620, 440},
                           {true, 800.2, 900, 801, 440}, {false, 500.5, 120.1, 501, 121}, {false, -5, 1e300, 480, 600}};
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.release << " " << r.w << "x" << r.h);
    EXPECT_EQ(fitSize(r.release, r.w, r.h), std::make_pair(r.want_w, r.want_h));
  }
}

// Four threads answer the same prompt while a watcher keeps reading views and waiting on their
// signals. Exactly one answer is accepted, since the first raises the prompt. A hundred progress
// views then fire signals under the watcher.
TEST(Session, ConcurrentAnswersAndViews) {
  updater u(Options{}, nullptr, windowHooks());
  auto s = std::make_shared<session>(u, en(), true);
  text t = en();
  s->set(t.availableView("Tavro", "2.0.0", "1.0.0", "", false));
  std::atomic<bool> stop = false;
  std::thread watcher([&] {
    while (!stop) {
      auto [v, changed] = s->Current();
      (void)changed.WaitFor(1ms);
    }
  });
  std::vector<std::thread> clickers;
  for (int i = 0; i < 4; ++i) {
    clickers.emplace_back([&] {
      auto [v, _] = s->Current();
      s->Respond(v.Prompt, "later", false);
    });
  }
  for (auto& c : clickers) c.join();
  EXPECT_EQ(s->wait().action, "later");
  for (int i = 0; i < 100; ++i) s->set(t.downloadingView(i, 100));
  stop = true;
  watcher.join();
  s->close();
}

}  // namespace
}  // namespace velk::updater
