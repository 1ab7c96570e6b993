// The macOS backend record: the native application, its run loop and the
// backend's own main-thread queue, the application delegate VeLkAppDelegate
// and the platform contract. The windowing backend and the system services
// live in their own files; Hooks lets tests replace the windowing parts.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "velk/internal/darwin/darwin.h"
#include "velk/internal/darwin/hotkeys.h"
#include "velk/internal/darwin/pasteboard.h"
#include "velk/internal/platform/app.h"
#include "velk/internal/platform/window.h"

namespace velk::darwin {

class Backend;
class window;
class surface;
class tray;
struct accessElement;

// The application-defined event subtypes the backend posts.
inline constexpr short kQuitSubtype = 0;
inline constexpr short kWakeSubtype = 0x766B;
inline constexpr std::uint64_t kAnyEvent = ~std::uint64_t{0};
inline constexpr UInt kApplicationDefined{15};

// What other parts of the backend plug into the spine.
struct Hooks {
  // Class registration after VeLkAppDelegate, in this order; an empty one
  // is skipped, except the window classes, which default to
  // darwin::registerWindowClasses, and the menu target, which gets a plain
  // class so that Init can make its instance. The surface's hooks default
  // to darwin::registerSurfaceClass, createSurface, destroySurface and
  // surfaceKeyChanged.
  std::function<void(Backend&)> registerWindowClasses;  // with the clip view
  std::function<void(Backend&)> registerSurfaceClass;  // with the drag classes
  std::function<void(Backend&)> registerClipboardProvider;
  std::function<void(Backend&)> registerAccessClass;
  std::function<void(Backend&)> registerMenuTarget;
  std::function<void(Backend&)> registerSchemeHandler;
  std::function<void(Backend&)> registerTrayTarget;
  std::function<void(Backend&)> registerNotificationDelegate;
  // Attaches the notification delegate at Init.
  std::function<void(Backend&)> attachNotifications;
  // The print-job table: finishes the job entered under `context`, if any
  // (runs on the main thread).
  std::function<void(Backend&, uintptr_t context, bool success)> printDone;
  // Whether the current Apple event marks a launch at login.
  std::function<bool(Backend&)> openedAtLogin;
  // Draws or removes the progress bar over the dock tile (inside a pool).
  std::function<void(Backend&, const std::string& state, double fraction)> setDockProgress;

  // A window's content: the surface work makes the toolkit surface of a
  // window (setting its `surface`) and answers the surface view; the page
  // work makes the web view (setting `web` and `ucc`) and answers it. Without
  // them a window has an empty container view.
  std::function<Handle(window&, NSSize content)> createSurface;
  std::function<void(window&)> destroySurface;
  std::function<void(window&, bool key)> surfaceKeyChanged;
  std::function<Handle(window&, NSSize content)> createWebView;
  // Flyouts, popovers and web views embedded in a surface, each made and
  // shown by its own work; an empty hook does nothing.
  std::function<void(window&)> createFlyout;
  std::function<void(window&, bool activate)> showFlyout;
  std::function<void(window&)> hideFlyout;
  std::function<void(window&)> dismissFlyout;
  std::function<void(window&)> showPopover;
  std::function<void(window&)> hidePopover;
  std::function<void(window&)> closePopover;
  std::function<void(window&)> cleanupPopover;
  std::function<void(window&)> closeEmbedded;
  // The window delegate's further methods: the popover's first, the
  // pages' after the window's own.
  std::vector<objc::MethodDef> popoverDelegateMethods;
  std::vector<objc::MethodDef> pageDelegateMethods;
};

class Backend final : public platform::Backend {
 public:
  // `b` must be loaded and outlive the backend.
  explicit Backend(Binding& b, Hooks hooks = {});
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
  void ShowNotification(const platform::Notification& notification, platform::ErrorCallback callback) override;
  void Signal() override;
  void Step() override;
  platform::Theme& Theme() override;
  void UnregisterHotkey(std::int64_t id) override;
  void UpdateMenuItem(const platform::MenuItem& item) override;
  void Wake() override;
  bool WebViewAvailable() override;

  // The backend's own queue: any thread. post always queues and signals;
  // runOnMain runs fn at once on the main thread, else posts it.
  void post(std::function<void()> fn);
  void runOnMain(std::function<void()> fn);
  // Posts an application-defined event at the head of the event queue.
  void postEvent(short subtype);

  // The backend native callbacks reach: the last one Init ran on, or null.
  static Backend* current();

  Binding& binding() { return b_; }
  platform::AppHandler* handler() { return h_; }
  Handle app() const { return app_.load(); }
  Handle delegate() const { return delegate_; }
  Handle menuTarget() const { return menu_target_; }
  int stepping() const { return stepping_; }
  bool quitAfterModal() const { return quit_after_modal_; }
  void setQuitAfterModal(bool v) { quit_after_modal_ = v; }
  bool openedAtLogin() const { return opened_at_login_; }
  Handle dockMenu() const { return dock_menu_; }
  void setDockMenu(Handle menu) { dock_menu_ = menu; }
  // The dock menu's owner number, 0 until the first dock menu.
  std::int64_t& dockMenuOwner() { return dock_menu_owner_; }
  const Hooks& hooks() const { return hooks_; }

  // Delegate helpers (main thread).
  void noteLaunching();
  void performSource();

  // The dock tile's progress bar (inside a pool).
  void setDockProgress(const std::string& state, double fraction);

  // Window records by native object (main thread). A record is entered by
  // window::registerRecord and removed by its cleanup.
  std::unordered_map<Handle, window*> byNSWindow, byDelegate, byWebView;
  // The open record registered under a delegate; none when there is none
  // or its cleanup has run.
  window* windowFor(Handle delegate) const;
  // The record behind a contract window of this backend, open or closed;
  // none for any other window.
  window* recordOf(const platform::Window* w) const;
  // Every record alive (main thread): records enter when made and leave
  // when destroyed, clearing the pointers other records hold to them.
  void adopt(window* w);
  void forget(window* w);
  // Surfaces by view (main thread); surfaceOf finds only a live one.
  std::unordered_map<Handle, surface*> bySurface;
  surface* surfaceOf(Handle view) const;
  // Accessibility element records by native element (main thread).
  std::unordered_map<Handle, accessElement*> byAccess;
  // The hidden cursor, made on first use and kept.
  Handle hiddenCursor = 0;
  // The pasteboard type mapping of the clipboard and of drag and drop,
  // made on first use (main thread).
  pasteboardTypes& types();

  // Menus, status-bar items and flyouts (menus.cpp, tray.cpp, flyout.cpp),
  // main thread. The native menu builder serves the menu bar, popups, the
  // status-bar items and the dock menu, each under an owner number of its
  // own (0 is the menu bar's); an owner's native items live until it is
  // dropped. buildMenu and buildItem answer autoreleased objects.
  struct popupState;
  popupState& popups();
  Handle buildMenu(const platform::Menu& m, std::string_view title, std::int64_t owner);
  Handle buildItem(const platform::MenuItem& item, std::int64_t owner);
  void dropOwner(std::int64_t owner);
  std::int64_t newOwner();
  // Status-bar items by their button.
  std::unordered_map<Handle, tray*> trays;
  // Page web views' process-wide state (pages.cpp), main thread: the
  // URL-scheme handler with its task and disposition tables, and the
  // print-to-PDF jobs.
  struct pageState;
  pageState& pages();
  // Global hot keys (hotkeys.cpp), main thread: the Carbon reference of
  // each registered identifier and the shortcut it holds, and whether the
  // press handler is installed.
  std::map<std::int64_t, Handle> hotkeys;
  std::map<std::int64_t, hotkeySpec> hotkeyShortcuts;
  bool hkInstalled = false;
  // Desktop notifications (notifications.cpp): the delegate, the
  // authorisation queue and the notifications being prepared (main
  // thread), and the once-guarded sender hook (any thread). Made with the
  // backend.
  struct notifyState;
  notifyState& notifications() { return *notify_; }
  // The language preference functions (locale.cpp), bound on first use
  // from any thread.
  struct prefFunctions;
  const prefFunctions& preferences();

 private:
  struct services;
  void drainMainQueue();
  void registerClasses();

  Binding& b_;
  Hooks hooks_;
  platform::AppHandler* h_ = nullptr;
  // Read by Signal and Wake on any thread, set once by Init.
  std::atomic<Handle> app_{0};
  Handle delegate_ = 0;
  std::atomic<Handle> source_{0};
  std::atomic<Handle> main_loop_{0};
  Handle menu_target_ = 0;
  int stepping_ = 0;
  bool quit_after_modal_ = false;
  bool opened_at_login_ = false;
  Handle dock_menu_ = 0;
  std::int64_t dock_menu_owner_ = 0;

  std::mutex queue_mu_;
  std::vector<std::function<void()>> queue_;
  std::vector<std::function<void()>> spare_;  // main thread: storage for the next pass

  std::unordered_map<const platform::Window*, window*> records_;
  std::unique_ptr<pasteboardTypes> types_;

  std::unique_ptr<services> s_;
  std::unique_ptr<popupState, void (*)(popupState*)> popups_{nullptr, nullptr};
  std::unique_ptr<pageState, void (*)(pageState*)> pages_{nullptr, nullptr};
  std::unique_ptr<notifyState, void (*)(notifyState*)> notify_;
  std::once_flag prefs_once_;
  std::unique_ptr<prefFunctions, void (*)(prefFunctions*)> prefs_{nullptr, nullptr};
};

// Fills the notification delegate's hooks that are still empty.
void defaultNotificationHooks(Hooks& hooks);

// Fills the hooks that menus, status-bar items, flyouts and popovers
// provide and that are still empty (called by the constructor).
void defaultPopupHooks(Hooks& hooks);
// The same for page web views, the scheme handler and print jobs.
void defaultPageHooks(Hooks& hooks);

// Forgets `be` as the current backend (when it is).
void detachCurrent(Backend* be);

// The activation policy AppKit takes for a policy text: "accessory" 1,
// "prohibited" 2, anything else (the empty text included) 0, regular.
UInt activationPolicy(std::string_view policy);

// The power event named by a workspace notification; empty for others.
std::string_view powerEvent(std::string_view notification);

// Registers VeLkAppDelegate once per binding.
void registerAppDelegate(Binding& b);
// Registers VeLkWindow, VeLkPanel, VeLkFlyout and VeLkWindowDelegate.
void registerWindowClasses(Backend& be);
// Registers VeLkWindowDelegate: the hooks' popover methods, the window's
// own (windowDelegateMethods), the hooks' page methods.
void registerWindowDelegate(Backend& be);
std::vector<objc::MethodDef> windowDelegateMethods();

// The backend of this process, loaded from the system (Apple only; it stops
// the process where the system frameworks are missing).
std::unique_ptr<platform::Backend> New();

}  // namespace velk::darwin
