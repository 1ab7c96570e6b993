// Package velk is the framework's application runtime: the one application
// object of the process (velk::App), the main-thread queue (mainthread.h),
// listener lists and events (listeners.h, events.h), named paths, plugins,
// the shown-locale record and file watching, all standing on the platform
// backend (velk/internal/platform).
//
// The program configures velk::App (version, listeners, when-ready
// callbacks) and hands it the main thread; everything that touches the
// native application happens there.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "velk/events.h"
#include "velk/listeners.h"

namespace velk {

namespace platform {
class Backend;
}

// A path name: "exe", "home", "temp", "logs", "cache", "appData", "userData",
// "resources", "desktop", "documents", "downloads", "music", "pictures",
// "videos" (compared exactly).
using PathName = std::string;

// The activation policy word handed to the backend: "regular" (the default),
// "accessory" or "prohibited".
using ActivationPolicy = std::string;

// The process-wide application object; velk::App is the only one.
class Application {
 public:
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Runs `fn` on the main thread once the application is ready: kept until the
  // ready step, or, once ready, posted to the main-thread queue (a later pass
  // of the loop, never inline; dropped when the queue has stopped). Any thread.
  void WhenReady(std::function<void()> fn);
  // Whether the ready step has run. Any thread.
  bool IsReady() const;
  // The name set by the program, else the executable's file name, else "VeLk".
  std::string Name() const;
  std::string Version() const;
  void SetVersion(std::string version);
  // Sets the program's own path for a name (wins over the default).
  void SetPath(const PathName& name, std::string path);
  // The path for a name, creating the folder first where that name's default
  // is one to create (mode 0755). "velk: unknown path %q" for other names.
  base::Result<std::string> Path(const PathName& name) const;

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

  // Framework-internal.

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

  // Quit state, main thread only (written by running and quitting).
  bool quitting = false;
  bool relaunch = false;
  bool initialized = false;

 private:
  friend Application& appInstance();
  Application() = default;

  mutable std::mutex mu_;
  mutable std::condition_variable ready_cv_;
  std::string name_;
  std::string version_;
  ActivationPolicy policy_;
  bool running_ = false;
  bool ready_ = false;
  std::vector<std::function<void()>> when_ready_;
  std::map<PathName, std::string> paths_;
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
// The absolute path of the running executable, or the system's error.
base::Result<std::string> executablePath();
}  // namespace startup

}  // namespace velk
