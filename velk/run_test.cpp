/*
 * Tests the application's run and quit sequence against the headless backend. Each scenario
 * function registers listeners, drives Run or prepareQuit, and records each failed check in a
 * Problems object; its text is the scenario's result. EXPECT_SCENARIO runs each scenario in a
 * fresh copy of the test process, because the application and its backend exist once per process
 * and Run can only run once. The ProcessTest cases instead start a separate test application
 * through Child and read its standard output line by line, to check signal handling and
 * relaunching from outside.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "velk/app.h"
#include "velk/fake_native_window_test.h"
#include "velk/i18n/internal.h"
#include "velk/internal/headless/headless.h"
#include "velk/internal/platform/app.h"
#include "velk/mainthread.h"
#include "velk/menu.h"
#include "velk/modules.h"
#include "velk/window.h"

namespace velk {
namespace {

using Lines = std::vector<std::string>;
using velk::testing::FakeNativeWindow;

// Quotes each element and puts a space after it, so an empty label still shows: {"a", ""} becomes
// "a" "" with its quotes and trailing space.
std::string join(const Lines& v) {
  std::string out;
  for (const std::string& s : v) out += "\"" + s + "\" ";
  return out;
}

// What a scenario found wrong, one line per problem.
struct Problems {
  // Empty when every check passed; EXPECT_SCENARIO exits with 0 only then.
  std::string text;
  void operator()(bool ok, const std::string& what) {
    if (!ok) text += what + "\n";
  }
  // Records both lists, so a failed order check shows what arrived and what was expected.
  void eq(const Lines& got, const Lines& want, const std::string& what) {
    if (got != want) text += what + ": got " + join(got) + "want " + join(want) + "\n";
  }
};

// The application object and its backend exist once per process, and Run
// runs once: each scenario runs in a fresh copy of the test process and
// reports its problems on standard error.
#define EXPECT_SCENARIO(scenario)                                     \
  do {                                                                \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                   \
    EXPECT_EXIT(                                                      \
        {                                                             \
          std::string problems = scenario();                          \
          std::fputs(problems.c_str(), stderr);                       \
          std::_Exit(problems.empty() ? 0 : 1);                       \
        },                                                            \
        ::testing::ExitedWithCode(0), "");                            \
  } while (0)

// The dynamic_cast to a reference throws std::bad_cast when the backend is not the headless one,
// so a scenario cannot quietly use another backend.
headless::Backend& headlessBackend() { return dynamic_cast<headless::Backend&>(backend()); }

std::vector<std::string> topLabels() {
  std::optional<platform::Menu> m = headlessBackend().ApplicationMenu();
  Lines out;
  if (!m) return {"<none>"};
  for (const auto& it : m->Items) out.push_back(it.Label);
  return out;
}

// refuse is held by reference, so a scenario can change a window's answer later; asked and refuse
// must outlive the window.
std::shared_ptr<Window> addTestWindow(Lines& asked, std::string name, const bool& refuse) {
  auto w = std::make_shared<Window>(std::make_unique<FakeNativeWindow>());
  w->OnClose([&asked, &refuse, name](CloseEvent& e) {
    asked.push_back(name);
    if (refuse) e.PreventDefault();
  });
  addWindow(w);
  return w;
}

// Walks one window list through each kind of veto (before-quit, a refusing window, a vetoed
// relaunch, will-quit) and then through an agreed quit.
std::string quitVetoes() {
  Problems p;
  App.initialized = true;  // the clipboard is flushed at the end of an agreed quit
  Lines asked;
  // Only the second window refuses at first, so the first is closed and the third is never asked.
  bool refuse_one = false, refuse_two = true, refuse_three = false;
  auto w1 = addTestWindow(asked, "one", refuse_one);
  auto w2 = addTestWindow(asked, "two", refuse_two);
  auto w3 = addTestWindow(asked, "three", refuse_three);

  int before = 0;
  bool veto_before = true;
  App.OnBeforeQuit([&](QuitEvent& e) {
    ++before;
    if (veto_before) e.PreventDefault();
  });
  p(!App.prepareQuit(), "a before-quit listener cancels the quit");
  p(asked.empty(), "no window is asked after a before-quit veto");
  p(!App.quitting, "quitting stays clear after a before-quit veto");

  veto_before = false;
  // With the before-quit veto lifted, "one" closes and "two" refuses, so the loop stops before
  // "three".
  p(!App.prepareQuit(), "the second window refuses");
  p(before == 2, "the next quit asks the before-quit listeners again");
  p.eq(asked, {"one", "two"}, "windows asked");
  p(Windows() == std::vector<std::shared_ptr<Window>>{w2, w3}, "the first window closed, the others stay open");
  p(!App.quitting, "quitting is clear after a window refused");

  // Relaunch only posts its work, and Drain runs it; "two" refuses again, so the relaunch flag
  // must be cleared.
  App.Relaunch();
  mainLoop().Drain();
  p(!App.relaunch, "a vetoed relaunch is forgotten");
  p.eq(asked, {"one", "two", "two"}, "windows asked by the relaunch");

  refuse_two = false;
  int will = 0;
  bool veto_will = true;
  App.OnWillQuit([&](QuitEvent& e) {
    ++will;
    if (veto_will) e.PreventDefault();
  });
  p(!App.prepareQuit(), "a will-quit listener cancels the quit");
  // Every window is closed before the will-quit listeners are asked, and the will-quit veto does
  // not reopen them.
  p(Windows().empty(), "the windows are closed before will-quit");
  p(!App.quitting, "quitting is clear after a will-quit veto");
  const int before_drain = before;
  mainLoop().Drain();  // lets go of the closed native windows
  // The windows closed inside the quit sequence reach lastWindowClosed while quitting is set, so
  // draining starts no further quit.
  p(before == before_drain, "windows closed by the quit sequence start no second quit");

  veto_will = false;
  p(App.prepareQuit(), "an agreed quit");
  p(App.quitting, "quitting stays set once agreed");
  int before_now = before;
  // quitting stays set after the agreed quit, so this call returns false before any listener is
  // called.
  p(!App.prepareQuit(), "a second quit while one is agreed");
  p(before == before_now, "a quit under way asks no listener");
  return p.text;
}

TEST(QuitTest, Vetoes) { EXPECT_SCENARIO(quitVetoes); }

// Closing the last window first with an all-closed listener and then without one. Only the second
// close should start a quit, posted and run by Drain.
std::string lastWindowRule() {
  Problems p;
  bool no = false;
  Lines asked;
  int all_closed = 0;
  int before = 0;
  App.OnBeforeQuit([&](QuitEvent&) { ++before; });
  App.initialized = true;
  Remover off = App.OnWindowAllClosed([&] { ++all_closed; });
  auto w = addTestWindow(asked, "w", no);
  p(w->close(), "the window closes");
  p(all_closed == 1, "the all-closed listener is called");
  mainLoop().Drain();
  p(before == 0 && !App.quitting, "with an all-closed listener the application keeps running");
  // Removing the listener makes lastWindowClosed fall through to Quit for the next window.
  off();
  auto w2 = addTestWindow(asked, "w2", no);
  p(w2->close(), "the window closes");
  mainLoop().Drain();
  // No window is left to refuse and there is no will-quit listener, so the posted quit is agreed.
  p(before == 1 && App.quitting, "without one, the last window closed runs the quit sequence");
  return p.text;
}

TEST(QuitTest, LastWindowClosed) { EXPECT_SCENARIO(lastWindowRule); }

// The expected order is onReady first, then the WhenReady callbacks in the order they were
// registered. A callback registered from inside one ("c") runs after the ones already queued
// ("b").
std::string readyOrder() {
  Problems p;
  Lines log;
  // The menu is set before Run, so handleReady keeps it rather than building the default one.
  App.SetMenu(NewMenu({NewMenuItem({.Label = "Mine"})}));
  std::thread waiter([] { App.waitReady(); });  // released by the ready step
  App.OnReady([&] {
    log.push_back("onReady");
    p.eq(topLabels(), {"Mine"}, "the program's menu is installed before the ready listeners");
  });
  App.WhenReady([&] {
    log.push_back("a");
    App.WhenReady([&] {
      log.push_back("c");
      App.SetMenu(NewMenu({NewMenuItem({.Label = "Later"})}));
      p.eq(topLabels(), {"Later"}, "SetMenu after ready installs at once");
      App.Quit();
    });
    log.push_back("a-end");
  });
  App.WhenReady([&] { log.push_back("b"); });
  base::Error err = App.Run();
  // Joined after Run has returned; the ready step must already have released the waiter.
  waiter.join();
  p(!err, "Run: " + err.Text());
  p.eq(log, {"onReady", "a", "a-end", "b", "c"}, "ready order");
  return p.text;
}

TEST(RunTest, ReadyOrder) { EXPECT_SCENARIO(readyOrder); }

// Without SetMenu, the ready step installs the default menu, and Run has already handed over the
// Dock menu set before it.
std::string defaultMenuAtReady() {
  Problems p;
  App.Dock.SetMenu(NewMenu({NewMenuItem({.Label = "New Window"})}));
  App.WhenReady([&] {
    std::optional<platform::Menu> dock = headlessBackend().DockMenu();
    p(dock && dock->Items.size() == 1 && dock->Items[0].Label == "New Window", "the Dock menu is handed over by Run");
    // Five top-level items are expected, the first with an empty label.
    p.eq(topLabels(), {"", "File", "Edit", "View", "Window"}, "the default menu");
    p(App.Menu() != nullptr, "the default menu becomes the application menu");
    App.Quit();
  });
  base::Error err = App.Run();
  p(!err, "Run: " + err.Text());
  return p.text;
}

TEST(RunTest, DefaultMenuWithoutSetMenu) { EXPECT_SCENARIO(defaultMenuAtReady); }

// Role labels name the application; the package record behind the name may
// come from the backend, which is called on the main thread only and never
// under the menu lock, wherever items are prepared.
std::string backendOutsideMenuLock() {
  Problems p;
  std::mutex mu;
  Lines misplaced;
  headlessBackend().SetPackage(platform::PackageInfo{"Tavro Desk", "2.0", "com.example.desk"});
  headlessBackend().SetCallWatcher([&](std::string_view call) {
    bool lock_free = false;
    std::thread([&] {
      // Probing from a fresh thread tells whether any thread holds the mutex, including the
      // caller, on which try_lock of a std::mutex it already owns is undefined.
      if (menuMutex().try_lock()) {
        lock_free = true;
        menuMutex().unlock();
      }
    }).join();
    // Backend calls may arrive from several threads, so misplaced is guarded by mu.
    std::lock_guard lock(mu);
    if (!backend().IsMainThread()) misplaced.push_back(std::string(call) + " off the main thread");
    if (!lock_free) misplaced.push_back(std::string(call) + " under the menu lock");
  });
  auto quitLabel = [](const std::shared_ptr<Menu>& m) { return m->Items().at(0)->Label; };
  // Prepared on another thread before Run: the name known without the backend.
  std::shared_ptr<Menu> menu;
  // Built on another thread before Run, so the quit role's label uses the name known without the
  // backend.
  std::thread([&] { menu = NewMenu({NewMenuItem({.Role = "quit"}), NewMenuItem({.Label = "Mine", .Role = "about"})}); })
      .join();
  p(quitLabel(menu) == "Quit Sunny Tavro", "before Run: " + quitLabel(menu));
  App.SetMenu(menu);
  App.WhenReady([&] {
    // After Run the role label switches to the package name set on the headless backend, and the
    // item with its own label keeps it.
    p(quitLabel(menu) == "Quit Tavro Desk", "relabelled once Run read the name: " + quitLabel(menu));
    p(menu->Items().at(1)->Label == "Mine", "a label of the program's own stays");
    std::optional<platform::Menu> installed = headlessBackend().ApplicationMenu();
    p(installed && installed->Items.at(0).Label == "Quit Tavro Desk", "the installed menu has the new label");
    std::shared_ptr<Menu> later;
    // A menu prepared on another thread after Run already gets the package name.
    std::thread([&] { later = NewMenu({NewMenuItem({.Role = "hide"})}); }).join();
    p(quitLabel(later) == "Hide Tavro Desk", "prepared on another thread after Run: " + quitLabel(later));
    App.Quit();
  });
  base::Error err = App.Run();
  p(!err, "Run: " + err.Text());
  std::lock_guard lock(mu);
  p.eq(misplaced, {}, "backend calls");
  return p.text;
}

TEST(RunTest, BackendIsCalledOnTheMainThreadOutsideTheMenuLock) { EXPECT_SCENARIO(backendOutsideMenuLock); }

// The backend's reports through the real application handler.
std::string handlerCallbacks() {
  Problems p;
  auto order = std::make_shared<Lines>();
  // A page window with a background per appearance, and one showing content.
  auto page_native = std::make_unique<FakeNativeWindow>();
  // The page's native window logs its calls into the same order list as the content window and the
  // Theme listener, so their order can be compared.
  page_native->calls = order;
  auto page = std::make_shared<Window>(std::move(page_native));
  page->background = background{{1, 1, 1, 255}, {2, 2, 2, 255}};
  page->userScripts = {{.Source = "bridge"}, {.Source = "old preferences"}};
  addWindow(page);
  auto content = std::make_shared<Window>(std::make_unique<FakeNativeWindow>());
  content->conn = std::make_shared<surface::Conn>();
  content->conn->ThemeChanged = [order] { order->push_back("content"); };
  addWindow(content);
  Theme.OnUpdated([order] {
    order->push_back(std::string("updated ") + (Theme.preferences().Accent.R == 10 ? "new" : "old"));
  });

  Lines opened;
  App.OnOpenURL([&](const std::string& u) { opened.push_back("url " + u); });
  App.OnOpenFile([&](const std::string& f) { opened.push_back("file " + f); });
  std::vector<bool> activations;
  App.OnActivate([&](bool visible) { activations.push_back(visible); });
  int displays = 0;
  App.OnDisplaysChanged([&] { ++displays; });
  int before_quit = 0;
  App.OnBeforeQuit([&](QuitEvent&) { ++before_quit; });

  App.WhenReady([&] {
    headlessBackend().Inject([&](platform::AppHandler& h) {
      h.OpenURLs({"tavro://a", "tavro://b"});
      // An empty URL list must add nothing to opened.
      h.OpenURLs({});
      h.OpenFiles({"/x/1", "/x/2", "/x/3"});
      h.Activated(true);
      h.Activated(false);
      h.DisplaysChanged();
      // The locale change is done from the queue, not inside the report.
      const size_t pending = mainLoop().Pending();
      h.LocaleChanged();
      p(mainLoop().Pending() == pending + 1, "LocaleChanged posts its work to the queue");
      // The theme: backgrounds, content, fresh preferences for the listeners, then pages.
      p(Theme.preferences().Accent.R != 10, "the preferences are cached before the change");
      // With the system set to dark, the expected log starts with "background 2", the second of
      // the page's two colours.
      headlessBackend().SetSystemDark(true);
      platform::Preferences prefs;
      prefs.Accent = {10, 11, 12, 255};
      headlessBackend().SetPreferences(prefs);
      h.ThemeChanged();
      // Expected order: the page background, the content window, the Theme listener (already
      // seeing the new preferences), then the page's user scripts.
      p.eq(*order, {"background 2", "content", "updated new", "set user scripts"}, "theme change order");
      {
        // The page gets the new preferences once its document is ready.
        std::lock_guard lock(page->outMu);
        // The accent {10, 11, 12} becomes "#0a0b0c" in hex.
        p(page->held.size() == 1 && page->held[0].head.find("velk:preferences") != std::string::npos &&
              page->held[0].value.find("\"#0a0b0c\"") != std::string::npos,
          "the page holds one preferences event with the new accent");
      }
      // The page keeps two user scripts; the second one now carries the new accent.
      p(page->userScripts.size() == 2 && page->userScripts[1].Source.find("#0a0b0c") != std::string::npos,
        "the page's preferences script carries the new accent");
      // A quit agreed, then asked for again: the second asks no listener.
      p(h.QuitRequested(), "the first quit request is agreed");
      // The first agreed request left quitting set, so the second is refused without calling the
      // before-quit listeners again.
      p(!h.QuitRequested(), "a quit request while one is agreed is refused");
      p(before_quit == 1, "the before-quit listeners ran once: " + std::to_string(before_quit));
      // Ends the loop directly, without another quit request.
      backend().Quit();
    });
  });
  base::Error err = App.Run();
  p(!err, "Run: " + err.Text());
  p.eq(opened, {"url tavro://a", "url tavro://b", "file /x/1", "file /x/2", "file /x/3"}, "opened in list order");
  p(activations == std::vector<bool>{true, false}, "onActivate with whether windows are visible");
  p(displays == 1, "onDisplaysChanged");
  return p.text;
}

TEST(HandlerTest, CallbacksReachTheApplication) { EXPECT_SCENARIO(handlerCallbacks); }

// Run's own steps: a theme source chosen before Run is applied at its step,
// closures posted before Run run once the loop starts.
std::string runSteps() {
  Problems p;
  Theme.SetSource("dark");
  p(!backend().Theme().IsDark(), "before Run the source is only recorded");
  bool posted_ran = false;
  p(mainLoop().Post([&] {
    posted_ran = true;
    p(backend().IsMainThread(), "a closure posted before Run runs on the main thread");
  }), "posting before Run is accepted");
  App.WhenReady([&] {
    p(backend().Theme().IsDark(), "the recorded source is applied by Run");
    App.Quit();
  });
  base::Error err = App.Run();
  p(!err, "Run: " + err.Text());
  p(posted_ran, "the closure posted before Run ran");
  return p.text;
}

TEST(RunTest, StepsBeforeTheLoop) { EXPECT_SCENARIO(runSteps); }

// A backend that cannot start: Run returns its error without a finish step,
// and Run cannot be called again.
std::string initFails() {
  Problems p;
  headlessBackend().SetInitError(base::Error::New("no display"));
  int quits = 0;
  App.OnQuit([&] { ++quits; });
  base::Error err = App.Run();
  p(err.Text() == "no display", "Run returns Init's error: " + err.Text());
  // A failed Init must leave initialized false, run no finish step, and call no onQuit listener.
  p(!App.initialized && !App.finished && quits == 0, "no finish step after a failed Init");
  p(!App.IsReady(), "the application never became ready");
  headlessBackend().SetInitError({});
  base::Error again = App.Run();
  p(base::Is(again, ErrRunTwice), "a second Run: " + again.Text());
  return p.text;
}

TEST(RunTest, InitFailure) { EXPECT_SCENARIO(initFails); }

// Menu changes reach the backend's menus: setters (a radio item's siblings
// too), appending before and after the ready step, context menus, and role
// labels after a language change.
std::string menusReachTheBackend() {
  Problems p;
  auto de = i18n::newCatalog(i18n::NewMemFS({{"en.json", "{}"}, {"de.json", R"({"velk.menuQuitApp": "{app} beenden"})"}}), "en");
  p(de.has_value(), "an application catalog");
  i18n::registerCatalog(de->get());
  const std::string german[] = {"de"};
  i18n::declare("en", german);  // the languages the program is written in
  int updates = 0;
  headlessBackend().SetCallWatcher([&](std::string_view call) {
    if (call == "UpdateMenuItem") ++updates;
  });
  auto r1 = NewMenuItem({.Label = "One", .Type = "radio", .Checked = true});
  auto r2 = NewMenuItem({.Label = "Two", .Type = "radio"});
  auto plain = NewMenuItem({.Label = "Plain"});
  auto quit = NewMenuItem({.Role = "quit"});
  std::shared_ptr<Menu> menu = NewMenu({r1, r2, plain, quit});
  App.SetMenu(menu);
  // Appended before the ready step, so it is part of the menu installed there.
  menu->Append({NewMenuItem({.Label = "Early"})});
  p(!headlessBackend().ApplicationMenu(), "nothing is installed before the ready step");
  auto labels = [] {
    Lines out;
    if (std::optional<platform::Menu> m = headlessBackend().ApplicationMenu()) {
      for (const platform::MenuItem& it : m->Items) out.push_back(it.Label + (it.Checked ? "*" : ""));
    }
    return out;
  };
  App.WhenReady([&] {
    p.eq(labels(), {"One*", "Two", "Plain", "Quit Sunny Tavro", "Early"}, "installed at the ready step");
    r2->SetChecked(true);
    plain->SetLabel("Renamed");
    mainLoop().Drain();
    // Three updates: r2 checked, its radio sibling r1 unchecked, and plain renamed.
    p(updates == 3, "updates sent: " + std::to_string(updates) + ", the radio sibling included");
    p.eq(labels(), {"One", "Two*", "Renamed", "Quit Sunny Tavro", "Early"}, "after the setters");
    menu->Append({NewMenuItem({.Label = "Late"})});
    mainLoop().Drain();  // the installed menus are rebuilt from the queue
    p.eq(labels(), {"One", "Two*", "Renamed", "Quit Sunny Tavro", "Early", "Late"}, "appended after ready");
    // The popup reaches the backend with all six items, "Late" included.
    menu->PopupAt(nullptr, 5, 6);
    std::optional<platform::Menu> popped = headlessBackend().LastPopupMenu();
    p(popped && popped->Items.size() == 6, "the context menu reached the backend");
    headlessBackend().SetPreferredLanguages({"de-DE"});
    // The locale change is posted to the queue, so the relabelling is checked from an injected
    // report after Drain has run it.
    headlessBackend().InjectLocaleChanged();
    headlessBackend().Inject([&](platform::AppHandler&) {
      mainLoop().Drain();
      p.eq(labels(), {"One", "Two*", "Renamed", "Sunny Tavro beenden", "Early", "Late"}, "relabelled natively");
      App.Quit();
    });
  });
  base::Error err = App.Run();
  p(!err, "Run: " + err.Text());
  i18n::unregisterCatalog(de->get());
  return p.text;
}

TEST(MenuBackendTest, ChangesReachTheBackend) { EXPECT_SCENARIO(menusReachTheBackend); }

// Popup and PopupAt before Run end the process with a message telling when to call them.
TEST(MenuBackendDeathTest, PopupBeforeRunStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto menu = NewMenu({NewMenuItem({.Label = "x"})});
  EXPECT_DEATH(menu->Popup(nullptr), "velk: Menu.Popup called before App.Run; call it once the application is ready");
  EXPECT_DEATH(menu->PopupAt(nullptr, 1, 2), "velk: Menu.PopupAt called before App.Run");
}

// Checks that a Run off the main thread is refused, and that the finish step runs once when the
// backend reports termination. After it, the queue refuses posts and Run is refused.
std::string finishOnce() {
  Problems p;
  ::setenv("VELK_GENERATE", "", 1);  // empty: Run runs normally
  base::Error off_main;
  // The main-thread check comes before the run is marked, so the later Run on the main thread
  // still starts.
  std::thread([&] { off_main = App.Run(); }).join();
  p(base::Is(off_main, ErrNotMainThread), "Run off the main thread: " + off_main.Text());
  int quits = 0;
  App.OnQuit([&] { ++quits; });
  App.WhenReady([&] {
    // The system terminates the application: the finish step runs from the
    // handler, then the loop returns and Run reaches it again.
    headlessBackend().Inject([](platform::AppHandler& h) { h.Terminating(); });
    headlessBackend().Inject([](platform::AppHandler&) { backend().Quit(); });
  });
  base::Error err = App.Run();
  p(!err, "Run: " + err.Text());
  // The finished flag makes Run's own finish call do nothing, so onQuit fires only once.
  p(quits == 1, "the finish step ran " + std::to_string(quits) + " times");
  p(App.finished, "finished");
  p(mainLoop().Stopped(), "the main-thread queue is stopped");
  p(!mainLoop().Post([] {}), "posts are refused once finished");
  base::Error again = App.Run();
  p(base::Is(again, ErrRunTwice), "a second Run: " + again.Text());
  return p.text;
}

TEST(RunTest, FinishRunsOnceAndRunOnlyOnce) { EXPECT_SCENARIO(finishOnce); }

// A non-empty VELK_GENERATE makes Run return the client generator's result without initialising
// the backend.
std::string generateOnly() {
  Problems p;
  ::setenv("VELK_GENERATE", "1", 1);
  setClientGenerator([] { return base::Error::New("generated"); });
  base::Error err = App.Run();
  p(err.Text() == "generated", "Run returns the generator's result: " + err.Text());
  p(!App.initialized, "no backend is initialised");
  return p.text;
}

TEST(RunTest, GenerateOnly) { EXPECT_SCENARIO(generateOnly); }

// The test program in a child process, its standard output read line by line.
class Child {
 public:
  // The child's standard output goes to the pipe. An ignored SIGINT stays ignored across execl,
  // and _exit(127) reports a failed exec. VELK_TESTAPP_RELAUNCHED is removed so the program starts
  // as a first instance.
  Child(const std::string& mode, bool ignore_sigint = false) {
    const char* dir = std::getenv("VELK_TEST_BINARY_DIR");
    std::string exe = std::string(dir ? dir : "") + "/velk/velk-testapp";
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      ::close(fds[1]);
      if (ignore_sigint) ::signal(SIGINT, SIG_IGN);
      ::unsetenv("VELK_TESTAPP_RELAUNCHED");
      ::execl(exe.c_str(), exe.c_str(), mode.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    // The parent closes its write end, so reads reach end of file once every process holding the
    // pipe has exited, a relaunched instance included.
    out_ = fds[0];
  }
  ~Child() {
    // A child that was never waited for is killed and reaped, so no test leaves a process running.
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    ::close(out_);
  }
  // The next line; empty at the end of the output.
  std::string line() {
    std::string l;
    char c = 0;
    // Reads one byte at a time so nothing past the newline is consumed. At end of output, or on a
    // read error, the partial line is returned, which is empty when nothing was left.
    while (::read(out_, &c, 1) == 1) {
      if (c == '\n') return l;
      l += c;
    }
    return l;
  }
  Lines rest() {
    Lines out;
    // Stops at the first empty line, so an empty line in the output reads like the end.
    for (std::string l = line(); !l.empty(); l = line()) out.push_back(l);
    return out;
  }
  void signal(int signo) { ::kill(pid_, signo); }
  // The wait status.
  int wait() {
    // status_ stays -1 until waitpid fills it, so repeated calls return the same status.
    if (status_ < 0) ::waitpid(pid_, &status_, 0);
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int status_ = -1;
};

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipped when VELK_TEST_BINARY_DIR is not set, because the test application's path is built
    // from it.
    if (!std::getenv("VELK_TEST_BINARY_DIR")) GTEST_SKIP() << "run through CTest, which sets VELK_TEST_BINARY_DIR";
  }
};

// A SIGTERM runs the full quit sequence, and Run returns normally with exit status 0.
TEST_F(ProcessTest, QuitsInOrderOnSigterm) {
  Child c("sigterm");
  ASSERT_EQ(c.line(), "ready");
  EXPECT_EQ(c.line(), "menu [|About Sunny Tavro||Services||Hide Sunny Tavro|Hide Others|Show All||Quit Sunny Tavro]"
                      "[Team|Up||Close Window]");
  c.signal(SIGTERM);
  EXPECT_EQ(c.rest(), (Lines{"before-quit", "will-quit", "quit", "returned ok"}));
  int status = c.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The "veto" mode vetoes the first quit. A second signal must then end the process at once with
// 128 plus the signal number, as an exit status rather than death by signal: SIGTERM 15 gives 143,
// SIGINT 2 gives 130.
TEST_F(ProcessTest, SecondSignalExitsAtOnce) {
  struct Row {
    const char* label;
    bool ignore_sigint;
    std::vector<int> first;   // signals sent before the vetoed quit is seen
    std::vector<int> second;  // signals sent after it
    int want;                 // exit status
  } rows[] = {
      {"SIGTERM twice", false, {SIGTERM}, {SIGTERM}, 143},
      {"SIGTERM then SIGINT", false, {SIGTERM}, {SIGINT}, 130},
      {"ignored SIGINT stays ignored", true, {SIGTERM}, {SIGINT, SIGTERM}, 143},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    // In the third row SIGINT is ignored from the start, so the second SIGINT does nothing and the
    // following SIGTERM gives 143.
    Child c("veto", r.ignore_sigint);
    ASSERT_EQ(c.line(), "ready");
    (void)c.line();  // the menu
    for (int s : r.first) c.signal(s);
    EXPECT_EQ(c.line(), "before-quit");
    EXPECT_EQ(c.line(), "vetoed");
    for (int s : r.second) c.signal(s);
    EXPECT_EQ(c.rest(), Lines{});  // no quit listener, no finish step
    int status = c.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), r.want);
  }
}

TEST_F(ProcessTest, RelaunchStartsTheProgramAgain) {
  Child c("relaunch");
  // The process exits with status 0, and the new instance writes "relaunched relaunch" to the same
  // output after the first instance's quit lines.
  Lines all = c.rest();  // to the end: the new instance writes to the same output
  int status = c.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  auto has = [&](const std::string& l) { return std::find(all.begin(), all.end(), l) != all.end(); };
  EXPECT_TRUE(has("before-quit") && has("quit") && has("returned ok")) << join(all);
  EXPECT_TRUE(has("relaunched relaunch")) << join(all);
}

}  // namespace
}  // namespace velk
