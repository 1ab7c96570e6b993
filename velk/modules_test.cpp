/*
 * Exercises the process's modules, first one at a time on their own objects and then together on
 * the headless backend's running loop. The pure parts are checked alone: theme preferences JSON,
 * colour parsing, the recorded theme source, network and power listener filtering, and
 * notification creation. The live test starts the backend with a handler that forwards its reports
 * to the modules, like the application's handler. It then injects one main-thread closure that
 * calls the modules and queues further reports, and checks the results once Run returns. Tests
 * share the process-wide modules and App.initialized, so each test that sets it restores it.
 */
#include "velk/modules.h"

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "base/file.h"
#include "base/strings.h"
#include "velk/app.h"
#include "velk/documents.h"
#include "velk/internal/headless/headless.h"
#include "velk/mainthread.h"

namespace velk {
namespace {

using Strings = std::vector<std::string>;

// Each row is marshalled, read back and compared. An accent with alpha 0 is written as null, so
// the expected value is adjusted before the round-trip comparison.
TEST(ThemeModuleTest, PreferencesJSON) {
  struct Row {
    const char* label;
    platform::Color accent;
    std::string want;
  } rows[] = {
      {"opaque", {0, 122, 255, 255},
       R"({"accent":"#007aff","reduceMotion":true,"reduceTransparency":false,"highContrast":true,"textScale":1.25})"},
      {"transparent", {1, 2, 3, 0},
       R"({"accent":null,"reduceMotion":true,"reduceTransparency":false,"highContrast":true,"textScale":1.25})"},
      {"translucent", {255, 0, 16, 128},
       R"({"accent":"#ff001080","reduceMotion":true,"reduceTransparency":false,"highContrast":true,"textScale":1.25})"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    ThemePreferences p{r.accent, true, false, true, 1.25};
    EXPECT_EQ(MarshalThemePreferences(p), r.want);
    ThemePreferences back;
    ASSERT_FALSE(UnmarshalThemePreferences(r.want, back));
    if (r.accent.A == 0) p.Accent = {};  // null reads as no colour
    EXPECT_EQ(back, p);
  }
  ThemePreferences out;
  // A bad accent fails with parseColor's error, naming the quoted text.
  EXPECT_EQ(UnmarshalThemePreferences(R"({"accent":"nope"})", out).Text(), "velk: invalid color \"nope\"");
  // An object with only textScale sets TextScale to 2 and leaves Accent as the zero colour.
  ASSERT_FALSE(UnmarshalThemePreferences(R"({"textScale":2})", out));
  EXPECT_EQ(out.Accent, (platform::Color{}));
  EXPECT_EQ(out.TextScale, 2);
}

// Worked values: "#0008" doubles each digit, so alpha 8 becomes 0x88 = 136. "50%" is 127.5 of 255,
// and "0.5" alpha is 0.5 × 255 = 127.5; both round half away from zero to 128. In "rgb(+1.5e1, 2.,
// .5)", 1.5e1 reads as 15 and .5 rounds to 1. Out-of-range parts such as 300, -5 or alpha 2 are
// limited rather than refused.
TEST(ThemeModuleTest, ParseColor) {
  using C = platform::Color;
  struct Row {
    std::string text;
    std::optional<platform::Color> want;  // none: invalid
  } rows[] = {
      {"transparent", C{0, 0, 0, 0}},
      {"  TRANSPARENT ", C{0, 0, 0, 0}},
      {"#fff", C{255, 255, 255, 255}},
      {"#0008", C{0, 0, 0, 136}},
      {"#007AFF", C{0, 122, 255, 255}},
      {"#11223344", C{17, 34, 51, 68}},
      {"#12345", std::nullopt},
      {"#ggg", std::nullopt},
      {"rgb(1, 2, 3)", C{1, 2, 3, 255}},
      {"RGB(1,2,3)", C{1, 2, 3, 255}},
      {"rgb(255 0 0 / 50%)", C{255, 0, 0, 128}},
      {"rgba(0, 0, 255, 0.5)", C{0, 0, 255, 128}},
      {"rgb(50%, 0, 0)", C{128, 0, 0, 255}},
      {"rgb(300, -5, 0)", C{255, 0, 0, 255}},
      {"rgba(1,2,3,2)", C{1, 2, 3, 255}},  // alpha limited, not refused
      {"rgb(+1.5e1, 2., .5)", C{15, 2, 1, 255}},
      {"rgb(1,2)", std::nullopt},
      {"rgb(1,2,3,4,5)", std::nullopt},
      {"rgb 1 2 3", std::nullopt},
      {"rgb(1,2,3", std::nullopt},
      {"rgb)1,2,3(", std::nullopt},
      {"rgb(x,2,3)", std::nullopt},
      {"rgb(nan,0,0)", std::nullopt},  // not finite: no colour
      {"rgb(0,inf,0)", std::nullopt},
      {"rgb(0,0,0,infinity)", std::nullopt},
      {"Red", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    base::Result<platform::Color> c = parseColor(r.text);
    // Invalid rows expect the error to quote the lower-cased, trimmed input, so "  X " would be
    // reported as "x".
    if (!r.want) {
      ASSERT_FALSE(c);
      EXPECT_EQ(c.error().Text(), "velk: invalid color " + base::Quote(base::ToLower(base::TrimSpace(r.text))));
      continue;
    }
    ASSERT_TRUE(c) << c.error().Text();
    EXPECT_EQ(*c, *r.want);
  }
  // colorComponent is tested directly: nan is refused, and a percentage used as alpha is a share
  // of 255, so "100%" gives 255.
  EXPECT_EQ(colorComponent("nan", false).has_value(), false);
  EXPECT_EQ(*colorComponent("100%", true), 255);
}

// A fresh local module, not the process's Theme, reports "system" until a non-empty source is set.
// An empty source also reads back as "system".
TEST(ThemeModuleTest, SourceBeforeRunIsOnlyRecorded) {
  ThemeModule theme;
  EXPECT_EQ(theme.Source(), "system");
  theme.SetSource("");
  EXPECT_EQ(theme.Source(), "system");
  theme.SetSource("dark");
  EXPECT_EQ(theme.Source(), "dark");
}

// changed fires only when Online or Metered differs from the last status. Of the four reports, the
// second repeats the first, so three firings are expected.
TEST(NetworkModuleTest, FiresOnlyOnChange) {
  NetworkModule net;
  std::vector<NetworkStatus> seen;
  Remover off = net.OnChange([&](const NetworkStatus& s) { seen.push_back(s); });
  net.changed({true, false});
  net.changed({true, false});  // the same flags: no second firing
  net.changed({true, true});   // metered alone is a change
  net.changed({false, true});
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(seen[1].Metered);
  EXPECT_FALSE(seen[2].Online);
  EXPECT_FALSE(net.Status().Online);
  off();
}

// "sleep" and "" are not among the four names, so they are dropped. The remaining listeners fire
// in the order the events arrive.
TEST(PowerModuleTest, Events) {
  PowerModule power;
  Strings seen;
  Remover a = power.OnSuspend([&] { seen.push_back("suspend"); });
  Remover b = power.OnResume([&] { seen.push_back("resume"); });
  Remover c = power.OnLockScreen([&] { seen.push_back("lock"); });
  Remover d = power.OnUnlockScreen([&] { seen.push_back("unlock"); });
  for (const char* name : {"resume", "sleep", "lock-screen", "", "unlock-screen", "suspend"}) power.event(name);
  EXPECT_EQ(seen, (Strings{"resume", "lock", "unlock", "suspend"}));
}

// A generated ID is "velk-" plus 26 base32 characters, 31 in all. Two generated IDs must differ.
TEST(NotificationTest, New) {
  auto& headless = dynamic_cast<headless::Backend&>(backend());
  const int senders_before = headless.NotificationSenderCalls();
  auto n = NewNotification({.Title = "Build done"});
  EXPECT_EQ(headless.NotificationSenderCalls(), senders_before);  // no sender: nothing to switch on
  ASSERT_EQ(n->ID().size(), 5u + 26u);
  EXPECT_TRUE(n->ID().starts_with("velk-"));
  EXPECT_EQ(n->ID().substr(5).find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos);
  EXPECT_NE(NewNotification({})->ID(), n->ID());

  // The sender's empty Name is replaced by the notification's Title, and its Avatar bytes are
  // kept.
  auto named = NewNotification({.ID = "r-1", .Title = "Reminder", .Sender = NotificationSender{"s", "", {1, 2}}});
  EXPECT_EQ(named->ID(), "r-1");
  ASSERT_TRUE(named->Options().Sender);
  EXPECT_EQ(named->Options().Sender->Name, "Reminder");  // the title stands in
  EXPECT_EQ(named->Options().Sender->Avatar, (platform::Bytes{1, 2}));
  auto own = NewNotification({.Title = "T", .Sender = NotificationSender{"s", "Ann", {}}});
  EXPECT_EQ(own->Options().Sender->Name, "Ann");
  // Each notification with a sender switches the backend's senders on (the
  // backend does it once).
  EXPECT_EQ(headless.NotificationSenderCalls(), senders_before + 2);
}

// An ID with no registered notification skips the own-listener step but still reaches
// App.OnNotificationClick.
TEST(NotificationTest, ClickOnAnUnknownIDReachesTheApplication) {
  Strings seen;
  Remover off = App.OnNotificationClick([&](const std::string& id) { seen.push_back(id); });
  notificationClicked("never-shown");
  off();
  EXPECT_EQ(seen, Strings{"never-shown"});
}

using BeforeRunDeathTest = ::testing::Test;

// early clears App.initialized on the main thread, so requireRunning must stop the process. The
// threadsafe style re-runs the test binary for each death. The expected messages are regular
// expressions, which is why the parentheses in tail are escaped.
TEST_F(BeforeRunDeathTest, MainThreadCallsStopTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string tail = " called before App.Run; call it once the application is ready \\(App.WhenReady\\)";
  auto early = [](auto fn) {
    App.initialized = false;
    fn();
  };
  EXPECT_DEATH(early([] { (void)Shell.OpenExternal("https://example.com"); }), "velk: Shell.OpenExternal" + tail);
  EXPECT_DEATH(early([] { (void)Shell.OpenPath("/tmp"); }), "velk: Shell.OpenPath" + tail);
  EXPECT_DEATH(early([] { (void)NewNotification({})->Show(); }), "velk: Notification.Show" + tail);
  EXPECT_DEATH(early([] { (void)Clipboard.Flush(); }), "velk: Clipboard.Flush" + tail);
  EXPECT_DEATH(early([] { (void)ClearRecentDocuments(); }), "velk: App.ClearRecentDocuments" + tail);
}

// Hands the backend's reports to the modules, as the application's handler
// does.
class ModulesHandler : public headless::QuietHandler {
 public:
  // Dispatch drains the main loop's queue, which is how posted main-thread work runs under the
  // headless backend.
  void Dispatch() override { mainLoop().Drain(); }
  void HotkeyPressed(std::int64_t id) override { GlobalShortcuts.pressed(id); }
  // The platform's status is converted field by field into the module's NetworkStatus.
  void NetworkChanged(const platform::NetworkStatus& s) override { Network.changed({s.Online, s.Metered}); }
  void NotificationClicked(const std::string& id) override { notificationClicked(id); }
  void PowerEvent(const std::string& name) override { Power.event(name); }
  void ThemeChanged() override { Theme.themeChanged(); }
};

// The modules on the process's running loop: their calls reach the
// backend on the main thread, from the main thread and from others.
TEST(ModulesLiveTest, OnTheRunningLoop) {
  auto* b = dynamic_cast<headless::Backend*>(&backend());
  ASSERT_NE(b, nullptr);
  // A loop that has already stopped cannot be run again in this process, so the test is skipped.
  if (mainLoop().Stopped()) GTEST_SKIP() << "an earlier test of this process finished the application";
  std::string dir = ::testing::TempDir() + "velk-modules-live";
  std::filesystem::remove_all(dir);
  ASSERT_FALSE(base::MkdirAll(dir));
  std::string kept = dir + "/kept.txt";
  ASSERT_FALSE(base::WriteFile(kept, "x"));
  // The recents file lists kept.txt and a gone.txt that is never created. The menu built later
  // shows only the file that exists.
  ASSERT_FALSE(base::WriteFile(dir + "/recent-documents.json", "[\"" + kept + "\",\"" + dir + "/gone.txt\"]"));
  App.SetPath("userData", dir);
  ASSERT_FALSE(b->App().AddRecentDocument(kept));

  // The handler is static because the backend keeps a reference to it past this test's scope.
  static ModulesHandler handler;  // the process's backend keeps it
  ASSERT_FALSE(b->Init(handler, {App.Name(), App.activationPolicy()}));
  // With initialized set, calls on the main thread pass requireRunning instead of stopping the
  // process.
  App.initialized = true;

  Strings seen;
  base::Error shown_err, shell_err, flush_err, clear_err, worker_err;
  std::vector<RecentMenuEntry> before, after;
  std::shared_ptr<Notification> n;
  std::thread worker;
  ThemePreferences prefs_cached, prefs_fresh;
  // The closure runs on the main thread after Run starts the loop. The reports it injects run
  // later, in the order they were queued.
  b->Inject([&](platform::AppHandler&) {
    // Main thread, loop running.
    n = NewNotification({.ID = "reminder-1", .Title = "Todo", .Body = "Check T3"});
    n->OnClick([&] { seen.push_back("own click"); });
    shown_err = n->Show();
    // The headless backend has no shell handler, so ErrUnsupported is expected here.
    shell_err = Shell.OpenExternal("https://example.com");
    flush_err = Clipboard.Flush();

    Theme.SetSource("dark");
    prefs_cached = Theme.preferences();
    // Changing the backend's preferences does not reach preferences() until themeChanged clears
    // the cache.
    b->SetPreferences({{1, 2, 3, 255}, true, false, false, 0});
    EXPECT_EQ(Theme.preferences(), prefs_cached);  // cached until the theme changes

    before = recentMenuEntries("Clear Menu");
    clear_err = ClearRecentDocuments();
    after = recentMenuEntries("Clear Menu");

    Remover r1 = Network.OnChange([&](const NetworkStatus& s) { seen.push_back(s.Metered ? "metered" : "network"); });
    Remover r2 = App.OnNotificationClick([&](const std::string& id) { seen.push_back("app click " + id); });
    b->Network().Watch();
    b->InjectNotificationClick("reminder-1");
    b->InjectNetworkChanged({true, true});
    b->InjectThemeChanged();
    // This read is queued after InjectThemeChanged, so the cache has been cleared and it sees the
    // new accent. Its TextScale of 0 reads back as 1.
    b->Inject([&](platform::AppHandler&) { prefs_fresh = Theme.preferences(); });
    // Another thread's call waits in the queue until the loop serves it.
    worker = std::thread([&] {
      // Show from this thread blocks until the main loop serves it. Quit is injected only
      // afterwards, so the loop is still running when it is served.
      worker_err = NewNotification({.ID = "from-worker"})->Show();
      b->Inject([b](platform::AppHandler&) { b->Quit(); });
    });
  });
  ASSERT_FALSE(b->Run());
  worker.join();
  // Restore the process-wide state that later tests start from.
  App.initialized = false;
  App.SetPath("userData", "");

  EXPECT_FALSE(shown_err);
  EXPECT_FALSE(worker_err);
  EXPECT_TRUE(base::Is(shell_err, base::ErrUnsupported)) << shell_err.Text();
  EXPECT_FALSE(flush_err);
  EXPECT_FALSE(clear_err) << clear_err.Text();
  std::vector<platform::Notification> shown = b->Notifications();
  // Earlier tests in the same process may have shown notifications, so only the last two entries
  // are checked.
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown[shown.size() - 2].ID, "reminder-1");
  EXPECT_EQ(shown[shown.size() - 2].Body, "Check T3");
  EXPECT_EQ(shown.back().ID, "from-worker");
  EXPECT_EQ(registeredNotification("reminder-1"), n);
  // The notification's own click listener runs before the application's, and the network listener
  // fires once, for the metered report.
  EXPECT_EQ(seen, (Strings{"own click", "app click reminder-1", "metered"}));
  EXPECT_EQ(prefs_fresh.Accent, (platform::Color{1, 2, 3, 255}));
  EXPECT_EQ(prefs_fresh.TextScale, 1);  // 0 reads as 1

  // The recent menu: the existing document, a separator and the clear item;
  // after clearing, only the disabled clear item.
  ASSERT_EQ(before.size(), 3u);
  EXPECT_EQ(before[0].Label, "kept.txt");
  EXPECT_EQ(before[0].ToolTip, kept);
  EXPECT_EQ(before[1].Type, RecentMenuEntry::kSeparator);
  EXPECT_EQ(before[2].Type, RecentMenuEntry::kClear);
  EXPECT_FALSE(before[2].Disabled);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].Label, "Clear Menu");
  EXPECT_TRUE(after[0].Disabled);
  // Clearing rewrites the recents file as an empty JSON array and empties the backend's list.
  EXPECT_EQ(base::ReadFile(dir + "/recent-documents.json"), "[]");
  EXPECT_TRUE(b->RecentDocuments().empty());
}

}  // namespace
}  // namespace velk
