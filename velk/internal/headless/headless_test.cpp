/*
 * Tests the headless backend through its public hooks. A Recorder handler logs the name of each
 * callback and notes whether any arrived off the main thread. The loop tests inject events,
 * signals and wake-ups, drive the loop with Run or Step, and then compare the log. Other tests use
 * the in-memory services through the contract (clipboard, locale, theme, notifications, menus,
 * secrets) and, on Linux, a file watch over a real temporary directory.
 */
#include "velk/internal/headless/headless.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace velk::headless {
namespace {

// Records every handler call with the thread it came on.
class Recorder : public platform::AppHandler {
 public:
  // Holds the backend only to ask IsMainThread on each call, so the backend must outlive the
  // recorder; each test declares it first for that reason.
  explicit Recorder(Backend& b) : b_(b) {}
  std::vector<std::string> calls;
  // Set once any callback runs off the main thread and never cleared, so one check after the loop
  // covers every call.
  bool off_main = false;
  // What QuitRequested answers, flipped by tests to see a refused quit and then an accepted one.
  bool agree_to_quit = true;
  // Hooks run after the call is logged, so a test can act from inside the loop.
  std::function<void()> on_dispatch;
  std::function<void()> on_ready;

  void note(std::string s) {
    if (!b_.IsMainThread()) off_main = true;
    calls.push_back(std::move(s));
  }
  void Activated(bool v) override { note(v ? "activated visible" : "activated"); }
  void DidBecomeActive() override { note("active"); }
  void DidResignActive() override { note("inactive"); }
  void Dispatch() override {
    note("dispatch");
    if (on_dispatch) on_dispatch();
  }
  void DisplaysChanged() override { note("displays"); }
  void HotkeyPressed(std::int64_t id) override { note("hotkey " + std::to_string(id)); }
  void LocaleChanged() override { note("locale"); }
  void MenuItemClicked(std::int64_t id) override { note("menu " + std::to_string(id)); }
  void NetworkChanged(const platform::NetworkStatus& s) override { note(s.Online ? "online" : "offline"); }
  void NotificationClicked(const std::string& id) override { note("notification " + id); }
  // at(0) throws on an empty list, so injected paths and URLs must hold at least one entry.
  void OpenFiles(const std::vector<std::string>& p) override { note("files " + p.at(0)); }
  void OpenURLs(const std::vector<std::string>& u) override { note("urls " + u.at(0)); }
  void PowerEvent(const std::string& name) override { note("power " + name); }
  bool QuitRequested() override {
    note("quit?");
    return agree_to_quit;
  }
  void Ready() override {
    note("ready");
    if (on_ready) on_ready();
  }
  void Terminating() override { note("terminating"); }
  void ThemeChanged() override { note("theme"); }

 private:
  Backend& b_;
};

TEST(HeadlessTest, RunDeliversReadyThenInjectedEventsInOrder) {
  Backend b;
  Recorder h(b);
  // The second option is empty here and the policy reads "regular"; RunRefusals passes "accessory"
  // instead.
  ASSERT_FALSE(b.Init(h, {"t", ""}));
  EXPECT_EQ(b.ActivationPolicy(), "regular");
  // Watch must come first: InjectNetworkChanged reports only once the network is watched, and
  // without it "offline" would be missing from the log.
  b.Network().Watch();
  b.InjectOpenFiles({"/a"});
  b.InjectOpenURLs({"x://y"});
  b.InjectLocaleChanged();
  b.InjectThemeChanged();
  b.InjectNetworkChanged({false, false});
  b.InjectMenuClick(4);
  b.InjectNotificationClick("n1");
  b.InjectHotkey(2);
  b.InjectActivated(true);
  b.InjectPowerEvent("suspend");
  b.InjectDisplaysChanged();
  // The first request is refused. The injected lambda runs between the two requests because events
  // run in the order queued, so the second request is agreed to and ends Run; the log shows
  // "quit?" twice.
  h.agree_to_quit = false;
  b.InjectQuitRequested();  // refused: the loop goes on
  b.Inject([&](platform::AppHandler&) { h.agree_to_quit = true; });
  b.InjectQuitRequested();
  ASSERT_FALSE(b.Run());
  EXPECT_FALSE(h.off_main);
  // Ready comes first even though every event was queued before Run, then the events in injection
  // order.
  EXPECT_EQ(h.calls, (std::vector<std::string>{"ready", "files /a", "urls x://y", "locale", "theme", "offline",
                                               "menu 4", "notification n1", "hotkey 2", "activated visible",
                                               "power suspend", "displays", "quit?", "quit?"}));
  EXPECT_FALSE(b.Running());
}

TEST(HeadlessTest, SignalsFromOtherThreadsDispatchOnMain) {
  Backend b;
  Recorder h(b);
  b.Signal();  // before Init: nothing
  ASSERT_FALSE(b.Init(h, {}));
  std::atomic<int> dispatches{0};
  // The first Dispatch quits the loop. The four signals are not checked to give four dispatches,
  // only at least one.
  h.on_dispatch = [&] {
    if (++dispatches == 1) b.Quit();
  };
  // The signals come from threads started and joined inside Ready, so all of them are sent while
  // the loop is running.
  h.on_ready = [&] {
    std::vector<std::thread> ts;
    for (int i = 0; i < 4; ++i) ts.emplace_back([&] { b.Signal(); });
    for (auto& t : ts) t.join();
  };
  ASSERT_FALSE(b.Run());
  EXPECT_FALSE(h.off_main);
  EXPECT_GE(dispatches.load(), 1);
}

TEST(HeadlessTest, StepServesOneEventAndWakeEndsAWait) {
  Backend b;
  Recorder h(b);
  ASSERT_FALSE(b.Init(h, {}));
  // A Wake with nothing waiting stays pending, and the next Step consumes it instead of serving an
  // event.
  b.Wake();
  b.Step();  // returns at once: the wake-up was pending
  EXPECT_TRUE(h.calls.empty());
  b.InjectLocaleChanged();
  b.InjectThemeChanged();
  // One Step serves exactly one event; "theme" stays queued.
  b.Step();
  EXPECT_EQ(h.calls, (std::vector<std::string>{"locale"}));
  // The waker races the Step. Either Step serves "theme" and the later Step consumes the wake, or
  // the wake ends this Step and the later one serves "theme"; the final log is the same both ways.
  std::thread waker([&] { b.Wake(); });
  b.Step();  // serves "theme" or returns on the wake
  waker.join();
  b.Step();
  EXPECT_EQ(h.calls, (std::vector<std::string>{"locale", "theme"}));
}

TEST(HeadlessTest, RunRefusals) {
  Backend b;
  EXPECT_TRUE(b.Run());  // before Init
  Recorder h(b);
  ASSERT_FALSE(b.Init(h, {"", "accessory"}));
  EXPECT_EQ(b.ActivationPolicy(), "accessory");
  base::Error off;
  // Run from a thread other than the main one answers an error instead of running the loop.
  std::thread t([&] { off = b.Run(); });
  t.join();
  EXPECT_TRUE(off);
}

TEST(HeadlessTest, Services) {
  Backend b;
  // Clipboard.
  platform::Clipboard& cb = b.Clipboard();
  cb.WriteText("hello");
  EXPECT_EQ(cb.ReadText(), "hello");
  EXPECT_EQ(cb.Formats(), (std::vector<std::string>{"text/plain"}));
  cb.WriteHTML("<b>x</b>");
  EXPECT_EQ(cb.ReadHTML(), "<b>x</b>");
  int released = 0;
  // The release callback given to WriteData runs once when Clear drops the data.
  ASSERT_FALSE(cb.WriteData(nullptr, [&] { ++released; }));
  cb.Clear();
  EXPECT_EQ(released, 1);
  EXPECT_TRUE(cb.Formats().empty());
  // Application controller.
  b.SetPreferredLanguages({"de-CH", "fr"});
  b.SetRegion({"de_CH@rg=gbzzzz", 1, 24});
  EXPECT_EQ(b.App().PreferredLanguages(), (std::vector<std::string>{"de-CH", "fr"}));
  EXPECT_EQ(b.App().Region().Locale, "de_CH@rg=gbzzzz");
  EXPECT_FALSE(b.App().SavedLocale());
  EXPECT_TRUE(b.App().SaveLocale("fr"));
  EXPECT_EQ(b.App().SavedLocale(), "fr");
  // Services the backend lacks answer ErrUnsupported; ClearCookies reports it through its callback
  // before returning, as the check right after shows.
  EXPECT_TRUE(base::Is(b.App().RegisterURLScheme("x", "", ""), base::ErrUnsupported));
  base::Error cookie_err;
  b.App().ClearCookies([&](base::Error e) { cookie_err = e; });
  EXPECT_TRUE(base::Is(cookie_err, base::ErrUnsupported));
  // Theme.
  b.SetSystemDark(true);
  EXPECT_TRUE(b.Theme().IsDark());
  // An explicit source overrides the system appearance, and "system" goes back to following
  // SetSystemDark.
  b.Theme().SetSource("light");
  EXPECT_FALSE(b.Theme().IsDark());
  b.Theme().SetSource("system");
  EXPECT_TRUE(b.Theme().IsDark());
  // Notifications: a later one with the same ID replaces the earlier.
  base::Error shown = base::Error::New("not called");
  b.ShowNotification({"a", "one"}, [&](base::Error e) { shown = e; });
  EXPECT_FALSE(shown);
  b.ShowNotification({"b", "two"}, [](base::Error) {});
  b.ShowNotification({"a", "three"}, [](base::Error) {});
  auto ns = b.Notifications();
  // The replaced notification moves to the end: after "a", "b", "a" the list reads "b", "a".
  ASSERT_EQ(ns.size(), 2u);
  EXPECT_EQ(ns[1].Title, "three");
  b.RemoveNotification("b");
  EXPECT_EQ(b.Notifications().size(), 1u);
  // A refusal set for the test is answered and nothing is recorded.
  b.SetNotificationError(platform::ErrNotificationsDenied);
  b.ShowNotification({"c", "four"}, [&](base::Error e) { shown = e; });
  EXPECT_TRUE(base::Is(shown, platform::ErrNotificationsDenied));
  EXPECT_EQ(b.Notifications().size(), 1u);
  // An empty error restores success for later notifications.
  b.SetNotificationError({});
  // Menus.
  platform::Menu m;
  platform::MenuItem item;
  item.ID = 3;
  item.Label = "Old";
  m.Items.push_back(item);
  b.SetApplicationMenu(m);
  item.Label = "New";
  // The stored application menu takes the new label of the item with the same ID.
  b.UpdateMenuItem(item);
  EXPECT_EQ(b.ApplicationMenu()->Items[0].Label, "New");
  // Secrets.
  std::vector<std::uint8_t> v{1, 2};
  ASSERT_FALSE(b.Secrets().SetSecret("s", "a", v));
  EXPECT_EQ(*b.Secrets().Secret("s", "a"), v);
  ASSERT_FALSE(b.Secrets().DeleteSecret("s", "a"));
  EXPECT_FALSE(b.Secrets().DeleteSecret("s", "a"));  // deleting a missing secret succeeds
  EXPECT_TRUE(base::Is(b.Secrets().Secret("s", "a").error(), platform::ErrSecretNotFound));
  // Windows need a display.
  EXPECT_FALSE(b.WebViewAvailable());
  // A fresh backend reports one display without SetDisplays.
  EXPECT_EQ(b.Screen().Displays().size(), 1u);
}

#if defined(__linux__)
TEST(HeadlessTest, FileWatch) {
  Backend b;
  // The process ID in the name keeps concurrent runs from sharing the directory.
  auto dir = std::filesystem::temp_directory_path() / ("headless-watch-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::mutex mu;
  std::condition_variable cv;
  std::vector<platform::FileWatchNotice> got;
  auto w = b.NewFileWatch([&](const platform::FileWatchNotice& n) {
    std::lock_guard lock(mu);
    got.push_back(n);
    cv.notify_all();
  });
  ASSERT_TRUE(w.has_value());
  ASSERT_FALSE((*w)->Add({1, dir.string(), true, {}, false}));
  std::ofstream(dir / "x") << "1";
  {
    std::unique_lock lock(mu);
    // Notices arrive on the watch's own thread, so the test waits on the condition variable, up to
    // 20 seconds, rather than checking at once.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return !got.empty(); }));
    EXPECT_EQ(got[0].Name, "x");
  }
  (*w)->Close();
  std::filesystem::remove_all(dir);
}
#endif

}  // namespace
}  // namespace velk::headless
