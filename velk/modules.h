// The system modules: the operating system's services as process-wide
// objects of the application: the shell (open a URL or a path), the theme
// (appearance source and system preferences), global shortcuts, desktop
// notifications, power events, network status and the clipboard's flush.
// Each is a thin layer over one backend service that runs it on the main
// thread, refuses calls made too early, caches and keeps listener lists.
//
//   velk::Theme.SetSource("dark");
//   auto n = velk::NewNotification({.Title = "Done", .Body = "3 tasks"});
//   n->OnClick([] { ... });
//   if (base::Error err = n->Show()) ...
//
// Calls that need the native application (Shell.OpenExternal, Shell.OpenPath,
// Notification.Show, Clipboard.Flush) stop the process when made on the main
// thread before App.Run initialised the backend; from other threads they wait
// in the main-thread queue until the loop runs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "velk/events.h"
#include "velk/internal/platform/records.h"
#include "velk/listeners.h"

namespace velk {

// Stops the process when the caller is on the main thread and App.Run has not
// initialised the backend yet; `operation` is named in the message
// ("Shell.OpenExternal").
void requireRunning(std::string_view operation);

// ---- Shell ----------------------------------------------------------------

class ShellModule {
 public:
  // Opens a URL with the system's handler for it.
  base::Error OpenExternal(const std::string& url);
  // Opens a file or folder with its default application.
  base::Error OpenPath(const std::string& path);
};

// ---- Theme ----------------------------------------------------------------

// "system", "dark" or "light"; empty is read as "system".
using ThemeSource = std::string;

// The system's appearance preferences.
struct ThemePreferences {
  platform::Color Accent;
  bool ReduceMotion = false;
  bool ReduceTransparency = false;
  bool HighContrast = false;
  double TextScale = 0;
  friend bool operator==(const ThemePreferences&, const ThemePreferences&) = default;
};
// The form web pages receive: {"accent":"#rrggbb[aa]"|null,"reduceMotion":..,
// "reduceTransparency":..,"highContrast":..,"textScale":..}.
std::string MarshalThemePreferences(const ThemePreferences& prefs);
base::Error UnmarshalThemePreferences(std::string_view data, ThemePreferences& out);

// A CSS-like colour: "transparent", "#" with 3, 4, 6 or 8 hex digits, or
// rgb(...) / rgba(...) with 3 or 4 components separated by commas, spaces or
// "/" (numbers or percentages; the alpha a fraction). Case and surrounding
// space do not matter; "velk: invalid color %q" with the lower-cased,
// trimmed text otherwise.
base::Result<platform::Color> parseColor(std::string_view text);
// One component of an rgb() colour: a number, or a percentage with a
// trailing "%"; an alpha number is a fraction of 255. Limited to 0..255 and
// rounded half away from zero; a number that does not read, or is not
// finite, is an error.
base::Result<std::uint8_t> colorComponent(std::string_view text, bool alpha);

class ThemeModule {
 public:
  // Stores the source and, once the backend runs, applies it and tells the
  // windows. Any thread.
  void SetSource(ThemeSource source);
  ThemeSource Source() const;
  // Called after the system's appearance or preferences changed.
  Remover OnUpdated(std::function<void()> fn) { return on_updated_.Add(std::move(fn)); }

  // Framework-internal.

  // Hands the stored source to the backend. Main thread.
  void apply();
  // The system preferences, cached until the theme changes. Main thread.
  ThemePreferences preferences();
  // The theme changed: forget the cached preferences, fire OnUpdated. Main thread.
  void themeChanged();

 private:
  mutable std::mutex mu_;
  ThemeSource source_;
  Listeners<> on_updated_;
  ThemePreferences prefs_;  // main thread
  bool prefs_ok_ = false;   // main thread
};

// The application handler's ThemeChanged: backgrounds, native content, the
// theme module's cache and listeners, then the pages. Main thread.
void themeChangedFromSystem();

// ---- Global shortcuts -------------------------------------------------------

class GlobalShortcutModule {
 public:
  // Registers a system-wide key combination; `fn` runs on the main thread at
  // each press. Returns the shortcut's ID.
  base::Result<std::int64_t> Register(const std::string& accelerator, std::function<void()> fn);
  void Unregister(std::int64_t id);

  // The application handler's HotkeyPressed.
  void pressed(std::int64_t id);

 private:
  std::mutex mu_;
  std::int64_t next_ = 0;
  std::map<std::int64_t, std::function<void()>> fns_;
};

// ---- Shared errors ----------------------------------------------------------

// The services' sentinels, the same values every backend returns; test with
// base::Is(err, velk::ErrNotificationsDenied).
inline const base::Error& ErrNotificationsDenied = platform::ErrNotificationsDenied;
inline const base::Error& ErrSecretNotFound = platform::ErrSecretNotFound;
inline const base::Error& ErrClipboardChanged = platform::ErrClipboardChanged;

// ---- Notifications ----------------------------------------------------------

struct NotificationSender {
  std::string ID;
  std::string Name;
  platform::Bytes Avatar;
};

struct NotificationOptions {
  std::string ID;  // empty: a new random one ("velk-" and 26 base32 characters)
  std::string Title;
  std::string Subtitle;
  std::string Body;
  bool Silent = false;
  std::string Group;
  std::optional<NotificationSender> Sender;
};

class Notification : public std::enable_shared_from_this<Notification> {
 public:
  const std::string& ID() const { return id_; }
  const NotificationOptions& Options() const { return opts_; }
  // Shows it; the backend's error (unsupported, refused) otherwise. Waits for
  // the main thread.
  base::Error Show();
  // Called when the user clicks it, before the application's listeners.
  Remover OnClick(std::function<void()> fn) { return on_click_.Add(std::move(fn)); }


 private:
  friend std::shared_ptr<Notification> NewNotification(NotificationOptions options);
  friend void notificationClicked(const std::string& id);
  Notification() = default;
  Listeners<> on_click_;
  std::string id_;
  NotificationOptions opts_;
};

// `n` random characters of the base32 alphabet ("A"-"Z", "2"-"7"): the
// random part of notification IDs and of the framework's temporary files.
std::string randomBase32(size_t n);

// A notification ready to show; nothing is shown yet.
std::shared_ptr<Notification> NewNotification(NotificationOptions options);
// The application handler's NotificationClicked: the notification's own
// listeners, then the application's.
void notificationClicked(const std::string& id);
// The notification shown under an ID, if any (for tests and the handler).
std::shared_ptr<Notification> registeredNotification(const std::string& id);

// ---- Power ------------------------------------------------------------------

class PowerModule {
 public:
  Remover OnSuspend(std::function<void()> fn) { return add(suspend_, std::move(fn)); }
  Remover OnResume(std::function<void()> fn) { return add(resume_, std::move(fn)); }
  Remover OnLockScreen(std::function<void()> fn) { return add(lock_screen_, std::move(fn)); }
  Remover OnUnlockScreen(std::function<void()> fn) { return add(unlock_screen_, std::move(fn)); }

  // The application handler's PowerEvent: "suspend", "resume", "lock-screen"
  // or "unlock-screen"; other names are ignored.
  void event(const std::string& name);

 private:
  Remover add(Listeners<>& list, std::function<void()> fn);

  std::mutex mu_;
  bool watching_ = false;
  Listeners<> suspend_;
  Listeners<> resume_;
  Listeners<> lock_screen_;
  Listeners<> unlock_screen_;
};

// ---- Network ----------------------------------------------------------------

class NetworkModule {
 public:
  // The last reported status.
  NetworkStatus Status() const;
  Remover OnChange(std::function<void(const NetworkStatus&)> fn) { return on_change_.Add(std::move(fn)); }

  // The application handler's NetworkChanged: fires only when a flag differs.
  void changed(const NetworkStatus& status);

 private:
  mutable std::mutex mu_;
  NetworkStatus last_;
  Listeners<const NetworkStatus&> on_change_;
};

// ---- Clipboard --------------------------------------------------------------

class ClipboardModule {
 public:
  // Makes this process's lazily supplied clipboard contents permanent.
  base::Error Flush();
};

// Runs a clipboard operation on the main thread; ErrLoopStopped (without
// running it) once the loop has stopped or the clipboard was closed.
base::Error clipboardOnMain(const std::function<base::Error()>& op);
// The finish step's mark: later clipboard operations fail with ErrLoopStopped.
void markClipboardClosed();

// ---- The process's modules ----------------------------------------------------

ShellModule& shellModule();
ThemeModule& themeModule();
GlobalShortcutModule& globalShortcutModule();
PowerModule& powerModule();
NetworkModule& networkModule();
ClipboardModule& clipboardModule();

inline ShellModule& Shell = shellModule();
inline ThemeModule& Theme = themeModule();
inline GlobalShortcutModule& GlobalShortcuts = globalShortcutModule();
inline PowerModule& Power = powerModule();
inline NetworkModule& Network = networkModule();
inline ClipboardModule& Clipboard = clipboardModule();

}  // namespace velk
