// Package platform is the seam between the framework and the operating system:
// the framework's runtime, windows and toolkit reach the system only through a
// Backend and the service objects it hands out, and the backend calls back
// through the handler interfaces that the framework implements. The contract
// knows no particular backend. Its parts: app.h (this file), window.h (windows,
// web views, surfaces), access.h (accessibility and text input), records.h
// (records of the application services, the unsupported error, the standard
// texts) and helpers.h (the shared computations).
//
// The application services of the platform contract: the backend object that
// runs the native application, the callbacks it makes into the framework, and
// the service objects it hands out (application control, clipboard, dialogs,
// shell, screens, theme, power, network, secrets, file watching, status-bar
// items, custom URL scheme replies).
//
// Threads: the framework calls every operation on the main thread (the
// process's first thread, which runs the native event loop), except
// Backend::IsMainThread, Backend::Signal and Backend::Wake and the FileWatch
// operations, which any thread may call. The backend makes every AppHandler,
// WindowHandler and TrayHandler call on the main thread. Completion callbacks
// may come on any thread and are called exactly once, also on failure.
//
// Failures: operations with an error result report the backend's failures as
// errors ("velk: ..." for its own texts) and Unsupported() for what the
// platform cannot provide; operations without one do nothing when they cannot
// act and answer zero values.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "velk/internal/platform/records.h"
#include "velk/internal/platform/transfer_fwd.h"

namespace velk::platform {

class AppController;
class AppHandler;
class Clipboard;
class Dialogs;
class FileWatch;
class Network;
class Power;
class Screen;
class Secrets;
class Shell;
class Theme;
class Tray;
class TrayHandler;
// Windows and surfaces (window.h).
class Window;
class WindowHandler;
struct WindowOptions;

// A callback that receives the outcome of an asynchronous operation.
using ErrorCallback = std::function<void(base::Error)>;

// The operating-system backend. The framework makes one per process, calls Init
// and then Run on the main thread; the service objects it hands out live as long
// as the backend and are the same object on every call.
class Backend {
 public:
  virtual ~Backend() = default;

  virtual AppController& App() = 0;
  // The installed applications the user can start.
  virtual base::Result<std::vector<Application>> Applications() = 0;
  virtual platform::Clipboard& Clipboard() = 0;
  virtual platform::Dialogs& Dialogs() = 0;
  // Switches on the showing of a notification's sender (name and avatar), once
  // per process; later calls do nothing. Any thread.
  virtual void EnableNotificationSenders() = 0;
  // Once, before Run: prepares the native application and binds the handler,
  // which receives every later application callback and must outlive the
  // backend's loop. An error ends the application's Run with it.
  virtual base::Error Init(AppHandler& handler, const AppOptions& options) = 0;
  // Any thread.
  virtual bool IsMainThread() = 0;
  // A short identifier of the backend, such as "darwin/wkwebview".
  virtual std::string Name() = 0;
  virtual platform::Network& Network() = 0;
  // A new file watch; notices go to `notify` on the watch's own thread.
  virtual base::Result<std::unique_ptr<FileWatch>> NewFileWatch(
      std::function<void(const FileWatchNotice&)> notify) = 0;
  // A new status-bar item reporting to `handler` until it is destroyed.
  virtual base::Result<std::unique_ptr<Tray>> NewTray(TrayHandler& handler) = 0;
  // A new native window reporting to `handler` until its Closed.
  virtual base::Result<std::unique_ptr<Window>> NewWindow(const WindowOptions& options,
                                                          WindowHandler& handler) = 0;
  virtual bool NotificationsSupported() = 0;
  // Shows a context menu at `point` in `window` (none: the mouse position); a
  // chosen item comes back through AppHandler::MenuItemClicked.
  virtual void PopupMenu(const Menu& menu, Window* window, std::optional<Point> point) = 0;
  virtual platform::Power& Power() = 0;
  // Makes Run return (ending a modal session first); does not exit the process.
  virtual void Quit() = 0;
  // A system-wide key combination; each press calls AppHandler::HotkeyPressed.
  virtual base::Error RegisterHotkey(std::int64_t id, const std::string& accelerator) = 0;
  virtual void RemoveAllNotifications() = 0;
  virtual void RemoveNotification(const std::string& id) = 0;
  // Puts `source` in place of `destination` in one step.
  virtual base::Error ReplaceFile(const std::string& destination, const std::string& source) = 0;
  // Runs the native event loop until Quit; success after a normal stop.
  virtual base::Error Run() = 0;
  virtual platform::Screen& Screen() = 0;
  virtual platform::Secrets& Secrets() = 0;
  virtual void SetApplicationMenu(const Menu& menu) = 0;
  virtual platform::Shell& Shell() = 0;
  // Calls `callback` once: success when the system took the notification, else
  // the failure (Unsupported() when there is no notification service). A later
  // click calls AppHandler::NotificationClicked with its ID.
  virtual void ShowNotification(const Notification& notification, ErrorCallback callback) = 0;
  // Any thread: asks the main thread to call AppHandler::Dispatch soon, waking
  // the loop. Several signals before the dispatch may fold into one.
  virtual void Signal() = 0;
  // Main thread: processes at most one native event, waiting at most 0.5 s.
  virtual void Step() = 0;
  virtual platform::Theme& Theme() = 0;
  virtual void UnregisterHotkey(std::int64_t id) = 0;
  // Applies an item's changed label, accelerator, flags and tooltip to every
  // native item built for its ID.
  virtual void UpdateMenuItem(const MenuItem& item) = 0;
  // Any thread: ends a pending Step wait at once (or the next one).
  virtual void Wake() = 0;
  virtual bool WebViewAvailable() = 0;
};

// Application-level services of the backend.
class AppController {
 public:
  virtual ~AppController() = default;

  virtual void Activate() = 0;
  virtual base::Error AddRecentDocument(const std::string& path) = 0;
  virtual void AllowForeground() = 0;
  virtual std::string Badge() = 0;
  // Requests the user's attention; answers a request ID.
  virtual std::int64_t Bounce(bool critical) = 0;
  virtual void CancelBounce(std::int64_t id) = 0;
  virtual void ClearBrowsingData(ErrorCallback callback) = 0;
  virtual void ClearCookies(ErrorCallback callback) = 0;
  virtual base::Error ClearRecentDocuments() = 0;
  // Deletes the one cookie the key matches; several matches are an error.
  virtual void DeleteCookie(const CookieKey& key, ErrorCallback callback) = 0;
  virtual void Hide() = 0;
  virtual bool IsHidden() = 0;
  virtual bool IsURLSchemeRegistered(const std::string& scheme, const std::string& name,
                                     const std::string& path) = 0;
  // The stored cookies that apply to `url` (CookieMatchesURL); a URL that does
  // not parse is the callback's error.
  virtual void ListCookies(const std::string& url,
                           std::function<void(std::vector<Cookie>, base::Error)> callback) = 0;
  // Whether the login item `identifier` opens the application at login.
  virtual bool OpenAtLogin(const std::string& identifier, const std::string& name,
                           const std::string& argument) = 0;
  virtual bool OpenedAtLogin() = 0;
  // The running application package; none when the program runs from none.
  virtual std::optional<PackageInfo> Package() = 0;
  // Language tags, most preferred first.
  virtual std::vector<std::string> PreferredLanguages() = 0;
  virtual platform::Region Region() = 0;
  virtual base::Error RegisterURLScheme(const std::string& scheme, const std::string& name,
                                        const std::string& path) = 0;
  // Stores the application's own interface-language choice; false when that failed.
  virtual bool SaveLocale(const std::string& locale) = 0;
  // The stored choice; none when nothing is stored.
  virtual std::optional<std::string> SavedLocale() = 0;
  // As AppOptions::ActivationPolicy; "regular" also activates the application.
  virtual void SetActivationPolicy(const std::string& policy) = 0;
  // Empty removes the badge.
  virtual void SetBadge(const std::string& text) = 0;
  virtual void SetCookie(const Cookie& cookie, ErrorCallback callback) = 0;
  virtual base::Error SetDockIcon(std::span<const std::uint8_t> image) = 0;
  virtual void SetDockMenu(const Menu& menu) = 0;
  virtual base::Error SetJumpList(const JumpList& list) = 0;
  virtual void SetLanguages(const std::vector<std::string>& languages, bool right_to_left) = 0;
  // The login item's identifier, the application's name (shown where the
  // user must approve) and the one argument the application gets at login.
  virtual base::Error SetOpenAtLogin(bool open, const std::string& identifier, const std::string& name,
                                     const std::string& argument) = 0;
  virtual void ShowAboutPanel(const AboutPanelOptions& options) = 0;
  virtual void Unhide() = 0;
  virtual base::Error UnregisterURLScheme(const std::string& scheme, const std::string& name,
                                          const std::string& path) = 0;
};

// The framework's side of the application: every call comes on the main thread.
class AppHandler {
 public:
  virtual ~AppHandler() = default;

  // The user re-opened the running application (dock click).
  virtual void Activated(bool has_visible_windows) = 0;
  virtual void DidBecomeActive() = 0;
  virtual void DidResignActive() = 0;
  // After Backend::Signal: the framework drains its main-thread queue here.
  virtual void Dispatch() = 0;
  virtual void DisplaysChanged() = 0;
  virtual void HotkeyPressed(std::int64_t id) = 0;
  // The user's languages or regional settings changed.
  virtual void LocaleChanged() = 0;
  // An item of the application, dock or pop-up menu was chosen.
  virtual void MenuItemClicked(std::int64_t id) = 0;
  virtual void NetworkChanged(const NetworkStatus& status) = 0;
  virtual void NotificationClicked(const std::string& id) = 0;
  virtual void OpenFiles(const std::vector<std::string>& paths) = 0;
  virtual void OpenURLs(const std::vector<std::string>& urls) = 0;
  // "suspend", "resume", "lock-screen" or "unlock-screen".
  virtual void PowerEvent(const std::string& name) = 0;
  // The user or the system asks to quit; true means quit now.
  virtual bool QuitRequested() = 0;
  // The native application finished launching; called once.
  virtual void Ready() = 0;
  virtual void Terminating() = 0;
  virtual void ThemeChanged() = 0;
};

// The system clipboard. Formats are MIME types.
class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // The raw type names present on the system clipboard.
  virtual std::vector<std::string> AvailableFormats() = 0;
  virtual void Clear() = 0;
  // At the end: clears the clipboard if it still holds this process's lazily
  // supplied items, and releases them.
  virtual void Close() = 0;
  // Replaces this process's lazily supplied items by their plain data.
  virtual base::Error Flush() = 0;
  // The MIME formats on the clipboard (images as "image/png").
  virtual std::vector<transfer::Format> Formats() = 0;
  // The contents restricted to the wanted formats, read lazily.
  virtual base::Result<TransferData> ReadData(const std::vector<transfer::Format>& formats) = 0;
  virtual std::string ReadHTML() = 0;
  // PNG bytes, empty when none.
  virtual Bytes ReadImage() = 0;
  virtual std::string ReadText() = 0;
  // Replaces the contents with the items of `data`, each format supplied on
  // demand; `release` (may be empty) is called once the system no longer needs
  // the lazily supplied data.
  virtual base::Error WriteData(TransferData data, std::function<void()> release) = 0;
  // HTML with a plain-text alternative.
  virtual void WriteHTML(const std::string& html) = 0;
  // An encoded image, written as "image/png".
  virtual base::Error WriteImage(std::span<const std::uint8_t> image) = 0;
  virtual void WriteText(const std::string& text) = 0;
};

// Dialogs. `window` is the parent, or none for an application-wide dialog; the
// callback is called once when the dialog ends.
class Dialogs {
 public:
  virtual ~Dialogs() = default;

  virtual void ShowMessageBox(Window* window, const MessageBoxOptions& options,
                              std::function<void(MessageBoxResult, base::Error)> callback) = 0;
  // The chosen paths; an empty list when cancelled.
  virtual void ShowOpenDialog(Window* window, const OpenDialogOptions& options,
                              std::function<void(std::vector<std::string>, base::Error)> callback) = 0;
  // The chosen path; empty when cancelled.
  virtual void ShowSaveDialog(Window* window, const SaveDialogOptions& options,
                              std::function<void(std::string, base::Error)> callback) = 0;
};

// The desktop shell.
class Shell {
 public:
  virtual ~Shell() = default;

  virtual void Beep() = 0;
  // The system icon of a file as PNG of `size` pixels.
  virtual base::Result<Bytes> FileIcon(const std::string& path, std::int64_t size) = 0;
  virtual base::Error OpenApplication(const std::string& path) = 0;
  // An invalid URL, or no application for it, is an error.
  virtual base::Error OpenExternal(const std::string& url) = 0;
  virtual base::Error OpenPath(const std::string& path) = 0;
  virtual void ShowItemInFolder(const std::string& path) = 0;
  virtual base::Error TrashItem(const std::string& path) = 0;
};

class Screen {
 public:
  virtual ~Screen() = default;

  // The mouse position in screen coordinates.
  virtual Point CursorPoint() = 0;
  // The primary display first.
  virtual std::vector<Display> Displays() = 0;
};

// The appearance.
class Theme {
 public:
  virtual ~Theme() = default;

  virtual platform::FontRendering FontRendering() = 0;
  // The application's effective appearance is dark.
  virtual bool IsDark() = 0;
  virtual platform::Preferences Preferences() = 0;
  // "dark" or "light" forces that appearance; anything else ("system") follows
  // the system.
  virtual void SetSource(const std::string& source) = 0;
  // The system user-interface font family; empty when there is no such setting.
  virtual std::string UIFont() = 0;
};

class Power {
 public:
  virtual ~Power() = default;

  // The time since the last user input.
  virtual base::Duration IdleTime() = 0;
  // Prevents idle system sleep (and idle display sleep when `display`) until
  // the returned function is called.
  virtual std::function<void()> KeepAwake(bool display, const std::string& reason) = 0;
  virtual bool OnBattery() = 0;
  // Starts reporting through AppHandler::PowerEvent; later calls do nothing more.
  virtual void Watch() = 0;
};

class Network {
 public:
  virtual ~Network() = default;

  // May wait up to 1 s for the first measurement.
  virtual NetworkStatus Status() = 0;
  // Starts reporting changes through AppHandler::NetworkChanged.
  virtual void Watch() = 0;
};

// The system's secret store; a service and an account name one secret.
class Secrets {
 public:
  virtual ~Secrets() = default;

  virtual base::Error DeleteSecret(const std::string& service, const std::string& account) = 0;
  virtual base::Result<Bytes> Secret(const std::string& service, const std::string& account) = 0;
  // Creates or replaces.
  virtual base::Error SetSecret(const std::string& service, const std::string& account,
                                std::span<const std::uint8_t> value) = 0;
};

// A file watch; any thread may call its operations.
class FileWatch {
 public:
  virtual ~FileWatch() = default;

  virtual base::Error Add(const FileWatchTarget& target) = 0;
  virtual void Close() = 0;
  virtual void Remove(std::uint64_t id) = 0;
};

// A status-bar item.
class Tray {
 public:
  virtual ~Tray() = default;

  // The item on screen.
  virtual Rect Bounds() = 0;
  // The item is drawn on a dark bar.
  virtual bool Dark() = 0;
  // Removes the item.
  virtual void Destroy() = 0;
  // Shows a menu from the item once.
  virtual void PopUpMenu(const Menu& menu) = 0;
  // A stable name under which the system remembers the item's position.
  virtual void SetID(const std::string& id) = 0;
  // An encoded image scaled to the bar's height; a template image is recoloured
  // by the system.
  virtual base::Error SetImage(std::span<const std::uint8_t> image, bool template_image) = 0;
  // The menu shown on click; none for no menu.
  virtual void SetMenu(const Menu* menu) = 0;
  virtual void SetTitle(const std::string& title) = 0;
  virtual void SetToolTip(const std::string& text) = 0;
};

// The framework's side of a status-bar item; calls come on the main thread.
class TrayHandler {
 public:
  virtual ~TrayHandler() = default;

  virtual void AppearanceChanged() = 0;
  virtual void Clicked() = 0;
  virtual void RightClicked() = 0;
};

// Streams a response body chunk and reports a failure; offered by responders
// that can (SchemeResponder::AsBodyWriter).
class SchemeBodyWriter {
 public:
  virtual ~SchemeBodyWriter() = default;

  virtual base::Error WriteBody(std::span<const std::uint8_t> chunk) = 0;
};

// The answer to one SchemeRequest, in this order: one Respond, any number of
// Write, then Finish; or Fail at any point instead.
class SchemeResponder {
 public:
  virtual ~SchemeResponder() = default;

  // The request fails with the error's text.
  virtual void Fail(base::Error err) = 0;
  virtual void Finish() = 0;
  // The status line and headers.
  virtual void Respond(std::int64_t status, const Header& header) = 0;
  // Body bytes; ignored once the page stopped the request.
  virtual void Write(std::span<const std::uint8_t> chunk) = 0;

  // The responder's body writer, when it has one.
  virtual SchemeBodyWriter* AsBodyWriter() { return nullptr; }
};

// The body of a request, read in order and closed by its reader.
class BodyReader {
 public:
  virtual ~BodyReader() = default;

  // Reads up to buffer.size() bytes; 0 at the end of the body.
  virtual base::Result<std::size_t> Read(std::span<std::uint8_t> buffer) = 0;
  virtual void Close() = 0;
};

// One request of a page for a custom URL scheme, made by the backend and handed
// to WindowHandler::SchemeRequest.
struct SchemeRequest {
  base::Context Context;  // cancelled when the page abandons the request
  std::string Method;
  std::string URL;
  platform::Header Header;
  std::shared_ptr<BodyReader> Body;  // none without a body
  std::shared_ptr<SchemeResponder> Responder;
};

}  // namespace velk::platform
