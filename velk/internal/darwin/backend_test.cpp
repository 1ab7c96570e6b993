/*
 * Tests the macOS backend's lifecycle against a fake AppKit loaded into a Binding, so no real
 * windows or run loop are needed. Each test builds the fake, loads it into the Binding and creates
 * the Backend, then calls Init before driving the backend. A recorder stands in for the platform
 * handler and lists each callback as a short string, so tests can compare order exactly. The tests
 * cover posting from other threads, modal sessions, quit requests, delegate and notification
 * forwarding, window classes, single steps of the loop and services that need a bundle.
 */
#include "velk/internal/darwin/backend.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "velk/internal/darwin/bridge.h"
#include "velk/internal/darwin/darwintest/fake_appkit.h"

namespace velk::darwin {
namespace {

using darwintest::Center;
using darwintest::FakeAppKit;

// Records the handler's calls, in order (main thread).
class recorder final : public platform::AppHandler {
 public:
  // Every handler callback appends one entry here, so a test compares both which callbacks ran and
  // their order.
  std::vector<std::string> calls;
  // What QuitRequested answers; tests set it to false to check that a refused quit keeps the loop
  // running.
  bool allowQuit = true;
  // Runs after "dispatch" is recorded, so a test can put dispatches in line with its own posted
  // work.
  std::function<void()> onDispatch;

  void Activated(bool visible) override { calls.push_back(visible ? "activated visible" : "activated hidden"); }
  void DidBecomeActive() override { calls.push_back("active"); }
  void DidResignActive() override { calls.push_back("inactive"); }
  void Dispatch() override {
    calls.push_back("dispatch");
    if (onDispatch) onDispatch();
  }
  void DisplaysChanged() override { calls.push_back("displays"); }
  void HotkeyPressed(std::int64_t) override { calls.push_back("hotkey"); }
  void LocaleChanged() override { calls.push_back("locale"); }
  void MenuItemClicked(std::int64_t) override { calls.push_back("menu"); }
  void NetworkChanged(const platform::NetworkStatus&) override { calls.push_back("network"); }
  void NotificationClicked(const std::string&) override { calls.push_back("notification"); }
  // Paths are joined with commas, so {"/tmp/a.txt", "/tmp/b"} is recorded as "files
  // /tmp/a.txt,/tmp/b".
  void OpenFiles(const std::vector<std::string>& paths) override { calls.push_back("files " + join(paths)); }
  void OpenURLs(const std::vector<std::string>& urls) override { calls.push_back("urls " + join(urls)); }
  void PowerEvent(const std::string& name) override { calls.push_back("power " + name); }
  bool QuitRequested() override {
    calls.push_back("quit?");
    return allowQuit;
  }
  void Ready() override { calls.push_back("ready"); }
  void Terminating() override { calls.push_back("terminating"); }
  void ThemeChanged() override { calls.push_back("theme"); }

 private:
  // Adds a comma only once out is non-empty: {"a", "b"} gives "a,b", and an empty list gives "".
  static std::string join(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v) out += (out.empty() ? "" : ",") + s;
    return out;
  }
};

class Lifecycle : public ::testing::Test {
 protected:
  // The fake must be loaded into the Binding before the Backend is built, because the Backend is
  // constructed from that Binding.
  void SetUp() override {
    fake.Load(b);
    be = std::make_unique<Backend>(b, hooks);
  }
  // Init returns an error value; ASSERT_FALSE requires that it is empty, and an empty policy text
  // is the default case.
  void init(const std::string& policy = "") {
    ASSERT_FALSE(be->Init(h, platform::AppOptions{.Name = "Test", .ActivationPolicy = policy}));
  }
  FakeAppKit fake;
  Binding b;
  Hooks hooks;
  std::unique_ptr<Backend> be;
  recorder h;
};

TEST_F(Lifecycle, InitSetsUpTheApplicationAndKeepsOnlyWhatLivesOn) {
  EXPECT_EQ(be->Name(), "darwin/wkwebview");
  // Neither call may fail or reach the handler while nothing is initialised yet.
  be->Signal();  // before Init: nothing to signal
  be->Wake();
  init();
  EXPECT_EQ(Backend::current(), be.get());
  EXPECT_FALSE(fake.AutomaticTabbing());
  EXPECT_EQ(fake.Delegate(), be->delegate());
  EXPECT_EQ(fake.Runtime.ClassName(be->delegate()), "VeLkAppDelegate");
  EXPECT_TRUE(fake.Runtime.Conforms(b.cls("VeLkAppDelegate"), "NSApplicationDelegate"));
  EXPECT_EQ(fake.Runtime.ClassName(be->menuTarget()), "VeLkMenuTarget");
  EXPECT_EQ(fake.Sources(), 1);
  EXPECT_EQ(fake.Observers(), (std::vector<std::string>{
                                  "kvo effectiveAppearance",
                                  "default NSApplicationDidChangeScreenParametersNotification screensChanged:",
                                  "default NSSystemColorsDidChangeNotification preferencesChanged:",
                                  "default NSCurrentLocaleDidChangeNotification localeChanged:",
                                  "workspace NSWorkspaceAccessibilityDisplayOptionsDidChangeNotification "
                                  "preferencesChanged:",
                                  "distributed AppleLanguagePreferencesChangedNotification localeChanged:",
                                  "distributed AppleTimePreferencesChangedNotification localeChanged:",
                                  "distributed AppleDatePreferencesChangedNotification localeChanged:",
                              }));
  // Owned for the life of the process: the delegate, the menu target, the
  // source. Everything else Init made went with its pool.
  EXPECT_EQ(fake.Runtime.Leaks(), (std::vector<std::string>{"VeLkAppDelegate", "VeLkMenuTarget", "CFRunLoopSource"}));
  // Init by itself reaches no handler callback; "ready" arrives only once launching finishes.
  EXPECT_TRUE(h.calls.empty());
}

TEST(Policy, MapsTheOptionsText) {
  struct Row {
    const char* policy;
    std::uint64_t want;
    // Launch activates the application only for the regular policy, which is why the accessory and
    // prohibited rows expect zero.
    int activations;  // at launch: only regular applications activate
  };
  // The empty text and both capitalisations of regular map to 0, accessory to 1 and prohibited to
  // 2.
  for (const Row& row : {Row{"", 0, 1}, Row{"Regular", 0, 1}, Row{"regular", 0, 1}, Row{"accessory", 1, 0},
                         Row{"prohibited", 2, 0}}) {
    SCOPED_TRACE(row.policy);
    FakeAppKit fake;
    Binding b;
    fake.Load(b);
    Backend be(b);
    recorder h;
    ASSERT_FALSE(be.Init(h, platform::AppOptions{.Name = {}, .ActivationPolicy = row.policy}));
    EXPECT_EQ(fake.ActivationPolicy(), row.want);
    // Finishing launching must report "ready" to the handler whatever the policy.
    fake.CallDelegate("applicationDidFinishLaunching:");
    EXPECT_EQ(fake.Activations(), row.activations);
    EXPECT_EQ(h.calls, std::vector<std::string>{"ready"});
  }
}

TEST_F(Lifecycle, PostsFromAnotherThreadRunInOrderBeforeDispatch) {
  init();
  std::vector<std::string> ran;
  // Every post is made and the thread joined before Run starts, so the queue already holds five
  // items when the loop begins.
  std::thread([&] {
    for (std::string s : {"1", "2", "3"}) be->post([&ran, s] { ran.push_back(s); });
    be->post([&] { be->Quit(); });
  }).join();
  // Set after posting but before Run, so the dispatch entry shows where Dispatch ran relative to
  // the posted work.
  h.onDispatch = [&] { ran.push_back("dispatch"); };
  ASSERT_FALSE(be->Run());
  EXPECT_EQ(ran, (std::vector<std::string>{"1", "2", "3", "dispatch"}));
  EXPECT_EQ(h.calls.front(), "ready");  // launching finished before the loop
  EXPECT_FALSE(fake.Running());
}

// Work posted by a running item is not drained in the same pass: each drain ends with one Dispatch
// before the next item runs.
TEST_F(Lifecycle, APostMadeDuringADrainRunsAtTheNextPerform) {
  init();
  std::vector<std::string> ran;
  h.onDispatch = [&] { ran.push_back("dispatch"); };
  be->post([&] {
    ran.push_back("first");
    be->post([&] {
      ran.push_back("second");
      be->post([&] { be->Quit(); });
    });
  });
  ASSERT_FALSE(be->Run());
  // The Quit item may be followed by further dispatches, so only the first four entries are
  // compared.
  ASSERT_GE(ran.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(ran.begin(), ran.begin() + 4),
            (std::vector<std::string>{"first", "dispatch", "second", "dispatch"}));
}

// The poster thread runs while the loop drains, so posts and drains overlap; all 2000 items must
// still arrive, each once and in order.
TEST_F(Lifecycle, PostsRaceDrainsWithoutLosingOrReordering) {
  init();
  constexpr int kPosts = 2000;
  std::vector<int> ran;  // main thread only
  std::thread poster([&] {
    for (int i = 0; i < kPosts; i++) be->post([&ran, i] { ran.push_back(i); });
    be->post([&] { be->Quit(); });
  });
  ASSERT_FALSE(be->Run());
  poster.join();
  ASSERT_EQ(ran.size(), static_cast<size_t>(kPosts));
  for (int i = 0; i < kPosts; i++) ASSERT_EQ(ran[static_cast<size_t>(i)], i);
}

// The Quit posted inside the first item only runs once the modal session is under way; it ends the
// session, and the loop must still be running afterwards.
TEST_F(Lifecycle, QuitDuringAModalSessionAbortsItAndStopsOnlyAtTheNextQuit) {
  init();
  std::vector<std::string> ran;
  be->post([&] {
    be->post([&] { be->Quit(); });  // arrives while the session runs
    std::int64_t code = fake.RunModal();
    // quitAfterModal records that a quit came during the session; the test reads it right after
    // RunModal returns.
    ran.push_back(fmt::format("modal ended {} quitAfterModal={}", code, be->quitAfterModal()));
    be->post([&] {
      ran.push_back(fake.Running() ? "still running" : "stopped");
      // The flag is cleared before Quit so that this Quit stops the loop instead of being treated
      // as one that arrived during a session.
      be->setQuitAfterModal(false);
      be->Quit();
    });
  });
  ASSERT_FALSE(be->Run());
  EXPECT_EQ(ran, (std::vector<std::string>{"modal ended -1001 quitAfterModal=true", "still running"}));
  EXPECT_FALSE(fake.Running());
}

TEST_F(Lifecycle, QuitRequestsGoToTheHandler) {
  init();
  // The quit event handler is installed at will-finish-launching; the fake reports the installed
  // handler as text.
  fake.CallDelegate("applicationWillFinishLaunching:");
  EXPECT_EQ(fake.QuitHandler(), "0x61657674 0x71756974 set");

  h.allowQuit = false;
  // With allowQuit false, each path asks the handler once: the quit event with a reply, the one
  // without, and AppKit's terminate.
  EXPECT_EQ(fake.SendQuitEvent(), -128);  // a refused log-out is cancelled
  EXPECT_EQ(fake.SendQuitEvent(/*with_reply=*/false), 0);
  EXPECT_EQ(fake.Terminate(), 0u);  // AppKit's own termination never proceeds
  EXPECT_EQ(h.calls, (std::vector<std::string>{"quit?", "quit?", "quit?"}));

  // Agreed: the backend stops the loop itself, even with no other event.
  h.allowQuit = true;
  // Each agreed quit stops Run with no further post or event; the loop is started again for the
  // second case.
  be->post([&] { EXPECT_EQ(fake.SendQuitEvent(), 0); });
  ASSERT_FALSE(be->Run());
  EXPECT_FALSE(fake.Running());
  be->post([&] { EXPECT_EQ(fake.Terminate(), 0u); });
  ASSERT_FALSE(be->Run());
  EXPECT_FALSE(fake.Running());
}

TEST_F(Lifecycle, DelegateCallsReachTheHandlerWithoutLeaks) {
  init();
  // Leaks are counted from this point on, so the delegate, menu target and source that Init keeps
  // are not reported.
  fake.Runtime.MarkLeaks();
  // file URLs become paths for OpenFiles, still percent-encoded; any other scheme goes to
  // OpenURLs.
  fake.OpenURLs({"file:///tmp/a.txt", "velk://open?x=1", "file:///tmp/b%20c"});
  // Reopen without visible windows is reported as "activated hidden" and answers true.
  EXPECT_TRUE(fake.Reopen(false));
  fake.ChangeAppearance();
  fake.ChangeAppearance("effectiveAppearanceName");  // another key path: ignored
  fake.Notify(Center::Default, "NSApplicationDidChangeScreenParametersNotification");
  fake.Notify(Center::Default, "NSSystemColorsDidChangeNotification");
  fake.Notify(Center::Workspace, "NSWorkspaceAccessibilityDisplayOptionsDidChangeNotification");
  fake.Notify(Center::Distributed, "AppleTimePreferencesChangedNotification");
  fake.CallDelegate("applicationDidBecomeActive:");
  fake.CallDelegate("applicationDidResignActive:");
  fake.CallDelegate("applicationWillTerminate:");
  EXPECT_EQ(fake.DockMenu(), 0u);
  EXPECT_TRUE((fake.Runtime.Invoke<bool, Handle>(be->delegate(), "applicationSupportsSecureRestorableState:",
                                                 fake.App())));
  EXPECT_FALSE((fake.Runtime.Invoke<bool, Handle>(be->delegate(), "applicationShouldTerminateAfterLastWindowClosed:",
                                                  fake.App())));
  // Screen changes give "displays"; system colours, accessibility display options and appearance
  // changes give "theme"; time preferences give "locale".
  EXPECT_EQ(h.calls, (std::vector<std::string>{"files /tmp/a.txt,/tmp/b%20c", "urls velk://open?x=1",
                                               "activated hidden", "theme", "displays", "theme", "theme", "locale",
                                               "active", "inactive", "terminating"}));
  EXPECT_TRUE(fake.Runtime.Leaks().empty());
}

TEST_F(Lifecycle, PowerNotificationsNameTheirEvent) {
  init();
  // The test registers the delegate for the sleep notification itself; the pool releases the
  // temporary string it creates.
  withPool(b, [&] {
    b.send(b.send(b.cls("NSNotificationCenter"), "defaultCenter"), "addObserver:selector:name:object:",
           be->delegate(), b.sel("velkPowerNotification:"), nsString(b, "NSWorkspaceWillSleepNotification"),
           uintptr_t{0});
  });
  fake.Notify(Center::Default, "NSWorkspaceWillSleepNotification");
  EXPECT_EQ(h.calls, std::vector<std::string>{"power suspend"});
  for (auto [name, event] : {std::pair{"NSWorkspaceDidWakeNotification", "resume"},
                             std::pair{"com.apple.screenIsLocked", "lock-screen"},
                             std::pair{"com.apple.screenIsUnlocked", "unlock-screen"}, std::pair{"Other", ""}}) {
    // Notification names map to event names; any other name gives an empty event.
    EXPECT_EQ(powerEvent(name), event);
  }
}

TEST_F(Lifecycle, WindowClassesAnswerForTheirKind) {
  init();
  struct Row {
    const char* cls;
    bool key, main;
  };
  // Each row checks which window class may become key or main: the window may be both, the panel
  // only key, the flyout neither.
  for (const Row& row : {Row{"VeLkWindow", true, true}, Row{"VeLkPanel", true, false}, Row{"VeLkFlyout", false, false}}) {
    SCOPED_TRACE(row.cls);
    Handle w = b.send(b.cls(row.cls), "new");
    EXPECT_EQ(fake.Runtime.Invoke<bool>(w, "canBecomeKeyWindow"), row.key);
    EXPECT_EQ(fake.Runtime.Invoke<bool>(w, "canBecomeMainWindow"), row.main);
    // No embedded web view holds the focus: AppKit's key-view loop runs.
    fake.Runtime.Invoke<void, Handle>(w, "selectKeyViewFollowingView:", 0);
    fake.Runtime.Invoke<void, Handle>(w, "selectKeyViewPrecedingView:", 0);
    release(b, w);
  }
  // Three classes each ran the following and the preceding key-view step once, so the fake saw six
  // calls.
  EXPECT_EQ(fake.KeyViewLoop().size(), 6u);
  Handle panel = b.send(b.cls("VeLkPanel"), "new");
  fake.Runtime.Invoke<void, Handle>(panel, "cancelOperation:", 0);  // Escape: nothing
  release(b, panel);
}

// Takes the arguments of applicationShouldTerminate: but returns nothing, so its signature differs
// from the system's.
void wrongTerminate(Handle, Sel, Handle) {}

TEST(FakeAppKit, RefusesAMethodWhoseSignatureDiffersFromTheSystems) {
  FakeAppKit fake;
  Binding b;
  fake.Load(b);
  const objc::MethodDef methods[] = {objc::Method<&wrongTerminate>("applicationShouldTerminate:")};
  // Defining the class fails, and the fake records exactly one violation for the mismatched
  // signature.
  EXPECT_FALSE(objc::DefineClass(b.rt, "VeLkWrongDelegate", "NSObject", {}, methods));
  auto v = fake.Runtime.TakeViolations();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].Kind, "method registered with another signature");
}

TEST(PrintJobs, CompletionRunsThroughTheMainQueue) {
  FakeAppKit fake;
  Binding b;
  fake.Load(b);
  std::vector<std::string> done;
  Hooks hooks;
  hooks.printDone = [&](Backend&, uintptr_t ctx, bool ok) { done.push_back(fmt::format("{} {}", ctx, ok)); };
  Backend be(b, hooks);
  recorder h;
  ASSERT_FALSE(be.Init(h, {}));
  // The context pointer carries the number 42, which must reach the hook unchanged as the ctx
  // argument.
  fake.Runtime.Invoke<void, Handle, bool, void*>(be.delegate(), "velkPrintOperationDidRun:success:contextInfo:", 0,
                                                 true, reinterpret_cast<void*>(uintptr_t{42}));
  EXPECT_EQ(done, std::vector<std::string>{"42 true"});  // on the main thread: at once
}

// Step waits for one event at most; a wake only ends the wait, and stepping() is 1 while a Step
// runs and 0 after it.
TEST_F(Lifecycle, StepHandlesAtMostOneEvent) {
  init();
  // The wake event only ends the wait.
  std::thread([&] { be->Wake(); }).join();
  be->Step();
  EXPECT_TRUE(fake.SentEvents().empty());
  EXPECT_EQ(be->stepping(), 0);

  // A key press is dispatched, one per call.
  fake.PostKeyEvent();
  fake.PostKeyEvent();
  // Two key events are queued; each Step sends just one of them.
  be->Step();
  EXPECT_EQ(fake.SentEvents(), std::vector<uintptr_t>{darwintest::kKeyDown});
  be->Step();
  EXPECT_EQ(fake.SentEvents().size(), 2u);

  // Queued work runs during the wait; its Wake ends it.
  std::vector<std::string> ran;
  std::thread([&] {
    be->post([&] {
      ran.push_back(fmt::format("queued, stepping={}", be->stepping()));
      be->Wake();
    });
  }).join();
  // The posted work runs inside the wait, sees stepping equal to 1, and its own Wake ends the Step
  // without sending an event.
  be->Step();
  EXPECT_EQ(ran, std::vector<std::string>{"queued, stepping=1"});
  EXPECT_EQ(be->stepping(), 0);
  EXPECT_EQ(fake.SentEvents().size(), 2u);
}

TEST_F(Lifecycle, StepReturnsWhenItsHalfSecondPasses) {
  init();
  std::atomic<bool> done{false};
  // Moves the fake clock on by 100 ms each turn until Step returns, so Step's half-second wait
  // ends after about five turns.
  std::thread clock([&] {
    while (!done) {
      fake.Advance(std::chrono::milliseconds(100));
      std::this_thread::yield();
    }
  });
  be->Step();
  done = true;
  clock.join();
  EXPECT_TRUE(fake.SentEvents().empty());
  EXPECT_EQ(be->stepping(), 0);
}

TEST_F(Lifecycle, RunOnMainRunsInlineOnTheMainThreadAndPostsFromOthers) {
  init();
  std::vector<std::string> ran;
  // On the main thread runOnMain runs the function before it returns.
  be->runOnMain([&] { ran.push_back("inline"); });
  EXPECT_EQ(ran, std::vector<std::string>{"inline"});
  std::thread([&] {
    EXPECT_FALSE(be->IsMainThread());
    // From another thread the function is only queued; it runs once Run drains the queue on the
    // main thread.
    be->runOnMain([&] {
      ran.push_back("posted");
      be->Quit();
    });
  }).join();
  EXPECT_TRUE(be->IsMainThread());
  ASSERT_FALSE(be->Run());
  EXPECT_EQ(ran, (std::vector<std::string>{"inline", "posted"}));
}

// Notifications need the application bundle: a process without one is
// told they are unsupported.
TEST(Services, NotificationsOutsideABundleAnswerUnsupported) {
  // No Init is called; the test process has no application bundle, so the callback gets an
  // Unsupported error.
  FakeAppKit fake;
  Binding b;
  fake.Load(b);
  Backend be(b);
  base::Error got;
  be.ShowNotification({}, [&](base::Error err) { got = err; });
  EXPECT_TRUE(base::Is(got, platform::Unsupported()));
}

}  // namespace
}  // namespace velk::darwin
