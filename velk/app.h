// Package velk is the framework's application runtime: the one application
// object of the process (velk::App) with its lifecycle (running, quitting,
// relaunching), the main-thread queue (mainthread.h), listener lists and
// events (listeners.h, events.h), menus and roles (menu.h, roles.h), the
// window list (window.h), named paths, plugins, the shown-locale record and
// file watching, all standing on the platform backend (velk/internal/platform).
//
// The program configures velk::App (version, listeners, when-ready
// callbacks) and hands it the main thread; everything that touches the
// native application happens there.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "velk/events.h"
#include "velk/listeners.h"

namespace velk {

namespace platform {
class AppHandler;
class Backend;
}  // namespace platform

class Menu;

// Run called off the main thread.
inline const base::Error ErrNotMainThread =
    base::Error::New("velk: App.Run must be called from the main thread (the thread that started the program)");
// Run called a second time.
inline const base::Error ErrRunTwice = base::Error::New("velk: App.Run called twice");

// A path name: "exe", "home", "temp", "logs", "cache", "appData", "userData",
// "resources", "desktop", "documents", "downloads", "music", "pictures",
// "videos" (compared exactly).
using PathName = std::string;

// The activation policy word handed to the backend: "regular" (the default),
// "accessory" or "prohibited".
using ActivationPolicy = std::string;

// Settings of the application's Dock tile: an optional menu, handed to the
// backend when the application runs. Any thread.
class Dock {
 public:
  std::shared_ptr<velk::Menu> Menu() const {
    std::lock_guard lock(mu_);
    return menu_;
  }
  void SetMenu(std::shared_ptr<velk::Menu> menu) {
    std::lock_guard lock(mu_);
    menu_ = std::move(menu);
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<velk::Menu> menu_;
};

// The process-wide application object; velk::App is the only one.
class Application {
 public:
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Runs the application: initialises the backend, applies the theme,
  // starts the application locale, installs the termination-signal watcher
  // (a first SIGINT or SIGTERM quits in order, a second ends the process with
  // status 128 plus the signal's number) and runs the native event loop until
  // a quit sequence stops it; then finishes (window states saved, quit
  // listeners, relaunch when asked) and returns the loop's error. Main thread
  // only, once: ErrNotMainThread, ErrRunTwice. With VELK_GENERATE set it only
  // runs the page-client generator.
  base::Error Run();
  // Asks for an orderly quit: the before-quit listeners may cancel, every
  // window is asked to close (one refusal cancels), the will-quit listeners
  // may cancel; then the loop stops. Any thread; dropped once the loop stopped.
  void Quit();
  // Quit, and start the application again once it has finished. A vetoed
  // quit forgets the relaunch. Any thread.
  void Relaunch();
  // The application menu; none removes it. Before the application is ready
  // the menu is only recorded (and no default menu is built); afterwards it
  // is installed at once. Any thread.
  void SetMenu(std::shared_ptr<velk::Menu> menu);
  std::shared_ptr<velk::Menu> Menu() const;

  // Runs `fn` on the main thread once the application is ready: kept until the
  // ready step, or, once ready, posted to the main-thread queue (a later pass
  // of the loop, never inline; dropped when the queue has stopped). Any thread.
  void WhenReady(std::function<void()> fn);
  // Whether the ready step has run. Any thread.
  bool IsReady() const;
  // The name set by the program, else the package record's, else the
  // executable's file name, else "VeLk".
  std::string Name() const;
  std::string Version() const;
  void SetVersion(std::string version);
  // Sets the program's own path for a name (wins over the default).
  void SetPath(const PathName& name, std::string path);
  // The path for a name, creating the folder first where that name's default
  // is one to create (mode 0755). "velk: unknown path %q" for other names.
  base::Result<std::string> Path(const PathName& name) const;
  // The application's locale tag (any thread; see velk/locale.h).
  std::string Locale() const;
  // The recent documents, newest first, and clearing them (see velk/documents.h).
  std::vector<std::string> RecentDocuments() const;
  base::Error ClearRecentDocuments();

  // Registration of the application's listeners; each returns its remover.
  Remover OnReady(std::function<void()> fn) { return onReady.Add(std::move(fn)); }
  Remover OnWindowAllClosed(std::function<void()> fn) { return onWindowAllClosed.Add(std::move(fn)); }
  Remover OnBeforeQuit(std::function<void(QuitEvent&)> fn) { return onBeforeQuit.Add(std::move(fn)); }
  Remover OnWillQuit(std::function<void(QuitEvent&)> fn) { return onWillQuit.Add(std::move(fn)); }
  Remover OnQuit(std::function<void()> fn) { return onQuit.Add(std::move(fn)); }
  Remover OnActivate(std::function<void(bool)> fn) { return onActivate.Add(std::move(fn)); }
  Remover OnDidBecomeActive(std::function<void()> fn) { return onDidBecomeActive.Add(std::move(fn)); }
  Remover OnDidResignActive(std::function<void()> fn) { return onDidResignActive.Add(std::move(fn)); }
  Remover OnOpenURL(std::function<void(const std::string&)> fn) { return onOpenURL.Add(std::move(fn)); }
  Remover OnOpenFile(std::function<void(const std::string&)> fn) { return onOpenFile.Add(std::move(fn)); }
  Remover OnWindowCreated(std::function<void(Window&)> fn) { return onWindowCreated.Add(std::move(fn)); }
  Remover OnNotificationClick(std::function<void(const std::string&)> fn) {
    return onNotificationClick.Add(std::move(fn));
  }
  Remover OnDisplaysChanged(std::function<void()> fn) { return onDisplaysChanged.Add(std::move(fn)); }

  // Framework-internal.

  // The path for a name like Path, without creating any folder: for readers
  // of files that may not exist yet. `create` tells whether Path would make it.
  struct PathLookup {
    std::string path;
    bool create = false;
  };
  base::Result<PathLookup> lookupPath(const PathName& name) const;
  // The name as Name gives it but without the running package's record (so
  // without asking the backend): the built one stands in. Any thread.
  std::string localName() const;
  // The policy word, "regular" unless the program chose another.
  ActivationPolicy activationPolicy() const;
  // The ready step's bookkeeping (main thread): marks the application ready,
  // releases the threads waiting for it and hands back the when-ready
  // callbacks in registration order. Later WhenReady calls post.
  std::vector<std::function<void()>> markReady();
  // Blocks until the ready step has run (window creation on other threads).
  void waitReady() const;
  // Marks Run as called; false when it already was.
  bool markRunning();
  // The ready step (the backend reported the application launched): builds
  // the default menu unless the program set one, marks the application
  // ready, releases the waiters, installs the menu, fires the ready
  // listeners, runs the when-ready callbacks in order and posts the
  // launch-arguments step. Main thread.
  void handleReady();
  // The quit sequence; whether the application may quit now. Main thread.
  bool prepareQuit();
  // The finish step, once (later calls do nothing): file watchers stopped,
  // clipboard closed, window states saved, quit listeners, relaunch, the
  // main-thread queue run out and stopped. Main thread.
  void finish();
  // The last window closed: quits unless an all-closed listener is
  // registered (then only that fires) or a quit is closing the windows.
  // Main thread.
  void lastWindowClosed();

  // The Dock tile's settings; this program sets no Dock menu.
  velk::Dock Dock;
  // The application's listener lists, fired by the framework on the main thread.
  Listeners<> onReady;
  Listeners<> onWindowAllClosed;
  Listeners<QuitEvent&> onBeforeQuit;
  Listeners<QuitEvent&> onWillQuit;
  Listeners<> onQuit;
  Listeners<bool> onActivate;
  Listeners<> onDidBecomeActive;
  Listeners<> onDidResignActive;
  Listeners<const std::string&> onOpenURL;
  Listeners<const std::string&> onOpenFile;
  Listeners<Window&> onWindowCreated;
  Listeners<const std::string&> onNotificationClick;
  Listeners<> onDisplaysChanged;

  // Quit state, main thread only (written by running and quitting).
  bool quitting = false;
  bool relaunch = false;
  bool initialized = false;
  bool finished = false;

 private:
  friend Application& appInstance();
  Application() = default;
  // The program's name, else `package_name`, else the executable's, else "VeLk".
  std::string nameWith(std::string_view package_name) const;

  mutable std::mutex mu_;
  mutable std::condition_variable ready_cv_;
  std::string name_;
  std::string version_;
  ActivationPolicy policy_;
  bool running_ = false;
  bool ready_ = false;
  std::vector<std::function<void()>> when_ready_;
  std::map<PathName, std::string> paths_;
  std::shared_ptr<velk::Menu> menu_;
  bool menu_set_ = false;
};

// The process-wide application object.
Application& appInstance();
inline Application& App = appInstance();

// The process arguments with the launch-at-login marker
// ("--velk-opened-at-login", first occurrence after the program path) taken
// out. Programs parse their options from these.
const std::vector<std::string>& Args();

// The backend of this process, made once on first use, from any thread.
platform::Backend& backend();
// What start-up logs when the process runs on the headless backend where a
// native one belongs (`native_platform` names it, "macOS"); "" when none
// does, as on Linux.
std::string headlessNotice(std::string_view native_platform);
// The backend a process runs on, "headless" or "gtk": VELK_BACKEND=headless
// forces the headless one; a Linux build with a display (DISPLAY or
// WAYLAND_DISPLAY not empty), or with VELK_BACKEND=gtk, runs on GTK; anything
// else runs headless.
std::string_view chooseBackend(std::string_view velk_backend, std::string_view display,
                               std::string_view wayland_display, bool linux_build);
// What a Linux build logs when it runs headless for want of a display.
inline constexpr std::string_view kNoDisplayNotice =
    "velk: no display (DISPLAY and WAYLAND_DISPLAY are not set): running on the headless backend, which shows no "
    "windows";

// The application handler that Run hands to the backend: every backend
// report becomes a lifecycle step, a queue drain, a listener firing or a
// module's event.
platform::AppHandler& appHandler();
// Installs the termination-signal watcher (Run does, once).
void quitOnSignals();
// Starts the application's executable again (the process's arguments, the
// start folder, standard output and error passed on) without waiting for it;
// with the development marker set, ends the process with status 75 instead.
void relaunchNow();
// Removes what interrupted updates left beside the bundle: temporary and
// probe folders no live process holds, aside bundles of ended processes.
void cleanUpdateLeftovers();

// Package start-up state.
namespace startup {
// Removes the first "--velk-opened-at-login" after the program path.
std::vector<std::string> takeLoginArg(std::vector<std::string> args);
// Whether VELK_DEV is exactly "1" in a development build; removes VELK_DEV
// from the environment in every case so no child inherits it.
bool takeDevMarker();
// Whether the process was started by the framework's development runner.
bool devMarker();
// The working folder when the process started; empty when unreadable.
const std::string& startFolder();
// The absolute path of the running executable as it was at start, or the
// system's error.
base::Result<std::string> executablePath();
// The system's answer now (per platform).
base::Result<std::string> readExecutablePath();
}  // namespace startup

}  // namespace velk
