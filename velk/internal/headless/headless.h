// Package headless is a backend of the platform contract that needs no window
// system: the framework runs on it wherever there is no native backend, and
// every framework test runs on it.
//
// Its native loop runs on the process's main thread and sleeps on a condition
// variable: Signal queues one Dispatch, injected events queue handler calls,
// Wake ends a Step's wait. Everything that needs no display is real: an
// in-memory clipboard and secret store, settable languages, region, screens,
// theme and network, recorded notifications and menus, file watching over the
// system's change source. Windows keep their state in memory and report to
// their handlers as native ones do (window.h); one made for rendered content
// (WindowOptions::Surface) draws into a MemorySurface (surface.h). Pages,
// trays, web views, dialogs and the desktop shell answer
// platform::Unsupported() or zero values.
//
// Tests (and programs run without a display) drive it through the Inject*
// hooks and the Set* state, from any thread; handler calls always happen on
// the main thread, inside Run or Step.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velk/internal/platform/app.h"
#include "velk/internal/platform/window.h"

namespace velk::headless {

class MemoryWindow;
struct Desk;

// An application handler that ignores every callback and agrees to quit: a
// base for programs and tests that care about a few of them.
class QuietHandler : public platform::AppHandler {
 public:
  void Activated(bool) override {}
  void DidBecomeActive() override {}
  void DidResignActive() override {}
  void Dispatch() override {}
  void DisplaysChanged() override {}
  void HotkeyPressed(std::int64_t) override {}
  void LocaleChanged() override {}
  void MenuItemClicked(std::int64_t) override {}
  void NetworkChanged(const platform::NetworkStatus&) override {}
  void NotificationClicked(const std::string&) override {}
  void OpenFiles(const std::vector<std::string>&) override {}
  void OpenURLs(const std::vector<std::string>&) override {}
  void PowerEvent(const std::string&) override {}
  bool QuitRequested() override { return true; }
  void Ready() override {}
  void Terminating() override {}
  void ThemeChanged() override {}
};

class Backend final : public platform::Backend {
 public:
  Backend();
  ~Backend() override;
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  // The contract.
  platform::AppController& App() override;
  base::Result<std::vector<platform::Application>> Applications() override;
  platform::Clipboard& Clipboard() override;
  platform::Dialogs& Dialogs() override;
  void EnableNotificationSenders() override;
  base::Error Init(platform::AppHandler& handler, const platform::AppOptions& options) override;
  bool IsMainThread() override;
  std::string Name() override;
  platform::Network& Network() override;
  base::Result<std::unique_ptr<platform::FileWatch>> NewFileWatch(
      std::function<void(const platform::FileWatchNotice&)> notify) override;
  base::Result<std::unique_ptr<platform::Tray>> NewTray(platform::TrayHandler& handler) override;
  base::Result<std::unique_ptr<platform::Window>> NewWindow(const platform::WindowOptions& options,
                                                            platform::WindowHandler& handler) override;
  bool NotificationsSupported() override;
  void PopupMenu(const platform::Menu& menu, platform::Window* window,
                 std::optional<platform::Point> point) override;
  platform::Power& Power() override;
  void Quit() override;
  base::Error RegisterHotkey(std::int64_t id, const std::string& accelerator) override;
  void RemoveAllNotifications() override;
  void RemoveNotification(const std::string& id) override;
  base::Error ReplaceFile(const std::string& destination, const std::string& source) override;
  base::Error Run() override;
  platform::Screen& Screen() override;
  platform::Secrets& Secrets() override;
  void SetApplicationMenu(const platform::Menu& menu) override;
  platform::Shell& Shell() override;
  void ShowNotification(const platform::Notification& notification,
                        platform::ErrorCallback callback) override;
  void Signal() override;
  void Step() override;
  platform::Theme& Theme() override;
  void UnregisterHotkey(std::int64_t id) override;
  void UpdateMenuItem(const platform::MenuItem& item) override;
  void Wake() override;
  bool WebViewAvailable() override;

  // Injection hooks: each queues one native event that the loop delivers to
  // the handler on the main thread. Events injected before Init wait for it.
  void Inject(std::function<void(platform::AppHandler&)> event);
  // The system asks to quit; when the handler agrees the loop stops.
  void InjectQuitRequested();
  void InjectOpenFiles(std::vector<std::string> paths);
  void InjectOpenURLs(std::vector<std::string> urls);
  void InjectLocaleChanged();
  void InjectThemeChanged();
  // Sets the status and, once the network is watched, reports it.
  void InjectNetworkChanged(platform::NetworkStatus status);
  void InjectMenuClick(std::int64_t id);
  void InjectNotificationClick(const std::string& id);
  void InjectHotkey(std::int64_t id);
  void InjectActivated(bool has_visible_windows);
  void InjectPowerEvent(const std::string& name);
  void InjectDisplaysChanged();
  // A surface event for a window made with WindowOptions::Surface, handed to
  // its handler on the main thread; the window must outlive the delivery.
  void InjectSurfaceEvent(MemoryWindow& window, platform::SurfaceEvent event);
  // The user asks to close a window: its handler's ShouldClose, and when that
  // agrees, the window closes (Closed follows). The window must outlive the
  // delivery.
  void InjectClose(MemoryWindow& window);
  // The user gives a window the focus (the focused one is blurred first).
  void InjectFocus(MemoryWindow& window);

  // File watches: `notice` reaches every live watch's callback through the
  // watch's own thread, as if its driver had reported it.
  void InjectFileWatchNotice(const platform::FileWatchNotice& notice);
  // Notices of the system's driver for which `keep` answers false are dropped
  // (none: every one is kept), to stand for changes the system lost.
  void SetFileWatchFilter(std::function<bool(const platform::FileWatchNotice&)> keep);
  // What those two share with the watches' drivers, which may outlive the backend.
  struct WatchHooks;

  // Settable system state (any thread).
  void SetPreferredLanguages(std::vector<std::string> languages);
  void SetRegion(platform::Region region);
  void SetSavedLocale(std::optional<std::string> locale);
  void SetDisplays(std::vector<platform::Display> displays);
  void SetCursorPoint(platform::Point point);
  // The system appearance (SetSource can force another).
  void SetSystemDark(bool dark);
  void SetPreferences(platform::Preferences preferences);
  void SetFontRendering(platform::FontRendering rendering);
  void SetUIFont(std::string family);
  void SetOnBattery(bool on_battery);
  // What the next Init returns (success at first); an error leaves the
  // handler unbound, as a native backend that could not start.
  void SetInitError(base::Error err);
  // What ShowNotification answers from now on (success at first): the
  // denial, base::ErrUnsupported or any error, as a system would. A failed
  // notification is not recorded.
  void SetNotificationError(base::Error err);
  // What the application controller's Package answers (none at first).
  void SetPackage(std::optional<platform::PackageInfo> package);
  // Called with the call's name ("Package", "SetApplicationMenu",
  // "UpdateMenuItem", "PopupMenu") on the calling thread at the start of those
  // calls: tests check where the framework calls the backend from.
  void SetCallWatcher(std::function<void(std::string_view call)> watcher);

  // What the framework handed over (any thread).
  std::vector<platform::Notification> Notifications();
  // How many times EnableNotificationSenders was called.
  int NotificationSenderCalls();
  std::optional<platform::Menu> ApplicationMenu();
  std::optional<platform::Menu> DockMenu();
  std::optional<platform::Menu> LastPopupMenu();
  // Where the last context menu was asked for (none: at the mouse).
  std::optional<platform::Point> LastPopupPoint();
  std::vector<std::string> RecentDocuments();
  std::map<std::int64_t, std::string> Hotkeys();
  std::string ActivationPolicy();
  std::vector<std::string> Languages();  // from SetLanguages
  bool Running();

 private:
  class AppControllerImpl;
  class ClipboardImpl;
  class DialogsImpl;
  class NetworkImpl;
  class PowerImpl;
  class ScreenImpl;
  class SecretsImpl;
  class ShellImpl;
  class ThemeImpl;

  // Takes one event, waiting until `deadline` (or without limit when none)
  // unless woken or quitting; runs it outside the lock. Main thread.
  void processOne(const std::optional<std::chrono::steady_clock::time_point>& deadline, bool in_run);

  // The native loop.
  std::mutex loop_mu_;
  std::condition_variable loop_cv_;
  std::deque<std::function<void(platform::AppHandler&)>> events_;
  bool dispatch_queued_ = false;
  bool woken_ = false;
  bool quit_ = false;
  bool running_ = false;
  bool ready_sent_ = false;
  platform::AppHandler* handler_ = nullptr;

  // Settable state and what the framework handed over.
  struct State;
  std::unique_ptr<State> state_;

  std::unique_ptr<AppControllerImpl> app_;
  std::unique_ptr<ClipboardImpl> clipboard_;
  std::unique_ptr<DialogsImpl> dialogs_;
  std::unique_ptr<NetworkImpl> network_;
  std::unique_ptr<PowerImpl> power_;
  std::unique_ptr<ScreenImpl> screen_;
  std::unique_ptr<SecretsImpl> secrets_;
  std::unique_ptr<ShellImpl> shell_;
  std::unique_ptr<ThemeImpl> theme_;
  std::unique_ptr<Desk> desk_;
  static std::shared_ptr<WatchHooks> newWatchHooks();
  std::shared_ptr<WatchHooks> watch_hooks_ = newWatchHooks();
};

std::unique_ptr<Backend> New();

}  // namespace velk::headless
