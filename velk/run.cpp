// Running the application: Run, the ready step, the finish step, the quit
// sequence and relaunching.

#include <cstdlib>
#include <string_view>
#include <thread>

#include "velk/app.h"
#include "velk/deeplinks.h"
#include "velk/documents.h"
#include "velk/filewatch.h"
#include "velk/internal/platform/app.h"
#include "velk/locale.h"
#include "velk/mainthread.h"
#include "velk/menu.h"
#include "velk/modules.h"
#include "velk/roles.h"
#include "velk/window.h"

namespace velk {

namespace {

void installMenu(const velk::Menu* menu) {
  std::optional<platform::Menu> snap = velk::Menu::snapshot(menu);
  backend().SetApplicationMenu(snap ? *snap : platform::Menu{});
}

}  // namespace

base::Error Application::Run() {
  if (const char* gen = std::getenv("VELK_GENERATE"); gen && *gen) return writeClient();
  if (!backend().IsMainThread()) return ErrNotMainThread;
  if (!markRunning()) return ErrRunTwice;
  std::thread(cleanUpdateLeftovers).detach();
  publishAppName();
  if (base::Error err = backend().Init(appHandler(), {Name(), activationPolicy()})) return err;
  initialized = true;
  themeModule().apply();
  startLocale();
  if (std::shared_ptr<velk::Menu> dock = Dock.Menu()) {
    if (std::optional<platform::Menu> snap = velk::Menu::snapshot(dock.get())) backend().App().SetDockMenu(*snap);
  }
  quitOnSignals();
  // Closures posted before this point run as soon as the loop starts.
  backend().Signal();
  base::Error err = backend().Run();
  finish();
  return err;
}

void Application::handleReady() {
  bool menu_set = false;
  {
    std::lock_guard lock(mu_);
    menu_set = menu_set_;
  }
  // Built outside the lock; a SetMenu that comes meanwhile wins below.
  std::shared_ptr<velk::Menu> fallback;
  if (!menu_set) fallback = defaultMenu();
  std::vector<std::function<void()>> callbacks;
  std::shared_ptr<velk::Menu> menu;
  {
    std::lock_guard lock(mu_);
    ready_ = true;
    callbacks.swap(when_ready_);
    if (!menu_set_) menu_ = fallback;
    menu = menu_;
  }
  ready_cv_.notify_all();
  installMenu(menu.get());
  onReady.Fire();
  for (auto& fn : callbacks) fn();
  (void)mainLoop().Post(launchArgs);
}

void Application::SetMenu(std::shared_ptr<velk::Menu> menu) {
  bool ready = false;
  {
    std::lock_guard lock(mu_);
    menu_ = menu;
    menu_set_ = true;
    ready = ready_;
  }
  if (ready) onMain([&] { installMenu(menu.get()); });
}

std::shared_ptr<velk::Menu> Application::Menu() const {
  std::lock_guard lock(mu_);
  return menu_;
}

void Application::finish() {
  if (finished) return;
  finished = true;
  stopFileWatches();
  markClipboardClosed();
  backend().Clipboard().Close();
  saveWindowStates();
  onQuit.Fire();
  if (relaunch) relaunchNow();
  mainLoop().Shutdown();
}

bool Application::prepareQuit() {
  if (quitting) return false;  // a quit is under way or agreed already
  QuitEvent before;
  onBeforeQuit.Fire(before);
  if (before.DefaultPrevented()) return false;
  quitting = true;
  for (const std::shared_ptr<Window>& w : Windows()) {
    if (!w->close()) {
      quitting = false;
      return false;
    }
  }
  QuitEvent will;
  onWillQuit.Fire(will);
  if (will.DefaultPrevented()) {
    quitting = false;
    return false;
  }
  (void)clipboardModule().Flush();  // contents that outlive the process
  return true;
}

void Application::Quit() {
  (void)mainLoop().Post([this] {
    if (prepareQuit()) backend().Quit();
  });
}

void Application::Relaunch() {
  (void)mainLoop().Post([this] {
    relaunch = true;
    backend().App().AllowForeground();
    if (prepareQuit()) {
      backend().Quit();
    } else {
      relaunch = false;
    }
  });
}

void Application::lastWindowClosed() {
  if (quitting) return;  // the quit sequence is closing the windows itself
  if (onWindowAllClosed.Len() > 0) {
    onWindowAllClosed.Fire();
    return;
  }
  Quit();
}

}  // namespace velk
