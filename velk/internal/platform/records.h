// Records of the application services of the platform contract: the plain
// values that the framework and a backend exchange (options, screen geometry,
// cookies, dialogs, notifications, preferences, file-watch notices, menus),
// the unsupported error and the current standard texts.
//
// Conventions: integers are signed 64-bit; `Rect` and `Point` are whole points
// of the screen, origin at the top left of the primary display, y down;
// strings are UTF-8; a byte sequence is an owned `Bytes`.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace velk::platform {

// An owned byte sequence (encoded images, pixels, secrets).
using Bytes = std::vector<std::uint8_t>;
// Header fields of a request or response: name to its values.
using Header = std::map<std::string, std::vector<std::string>>;

// The error of an operation the platform cannot provide: "not supported on this
// platform", which base::Is also reports as base::ErrUnsupported, also when a
// caller wraps it. One value is shared by every backend. A function rather than
// a constant so that it never sees base::ErrUnsupported before that exists.
const base::Error& Unsupported() noexcept;

// The shared sentinels of the services, one value for every backend (programs
// reach them through velk/modules.h and test with base::Is).
// The user refused the application's notifications.
inline const base::Error ErrNotificationsDenied = base::Error::New("velk: the user does not allow notifications");
// The secret store holds nothing under that service and account.
inline const base::Error ErrSecretNotFound = base::Error::New("velk: secret not found");
// Changes were lost (the system's queue or the watch's buffer was full): the
// notice carrying it asks to look again, and the watch goes on.
inline const base::Error ErrWatchOverflow = base::Error::New("file watch queue overflow");
// Another writer changed the clipboard during a read or a flush.
inline const base::Error ErrClipboardChanged = base::Error::New("velk: clipboard contents changed while reading");

struct AppOptions {
  std::string Name;              // the application name shown by the system
  std::string ActivationPolicy;  // "regular", "accessory" or "prohibited"; anything else is "regular"
};

struct PackageInfo {
  std::string Name;        // display name of the installed package
  std::string Version;     // its short version text
  std::string Identifier;  // its bundle identifier
};

struct Region {
  std::string Locale;             // identifier of the user's regional locale
  std::int64_t FirstWeekday = 0;  // 0 Sunday .. 6 Saturday, -1 when unknown
  std::int64_t HourCycle = 0;     // 12 or 24, 0 when unknown
};

struct Application {
  std::string Name;  // display name
  std::string ID;    // bundle identifier
  std::string Path;  // location of the application package
};

struct Cookie {
  std::string Name;
  std::string Value;
  std::string Domain;  // a leading "." also matches sub-domains
  std::string Path;
  base::Time Expires;
  bool Secure = false;  // only sent over "https"
  bool HTTPOnly = false;
  std::string SameSite;  // as written in a cookie header
};

// Identifies one stored cookie; empty Domain and Path match any.
struct CookieKey {
  std::string Name;
  std::string Domain;
  std::string Path;
};

struct AboutPanelOptions {
  std::string ApplicationName;
  std::string ApplicationVersion;
  std::string Version;
  std::string Copyright;
  std::string Credits;
};

struct JumpListTask {
  std::string Title;
  std::string Description;
  std::string Path;  // program to start
  std::vector<std::string> Args;
  std::string WorkingDir;
  std::string IconPath;
  std::int64_t IconIndex = 0;
};

struct JumpList {
  std::vector<JumpListTask> Tasks;
};

struct Point {
  std::int64_t X = 0;
  std::int64_t Y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  std::int64_t Width = 0;
  std::int64_t Height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  std::int64_t X = 0;
  std::int64_t Y = 0;
  std::int64_t Width = 0;
  std::int64_t Height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// A rectangle of fractional points in a surface (origin top left of the content
// area, y down).
struct RectF {
  double X = 0;
  double Y = 0;
  double W = 0;
  double H = 0;
  // Left and top edges inside, right and bottom edges outside.
  bool Contains(double x, double y) const noexcept { return X <= x && x < X + W && Y <= y && y < Y + H; }
  friend bool operator==(const RectF&, const RectF&) = default;
};

struct Display {
  std::int64_t ID = 0;
  std::string Label;  // the display's localized name
  Rect Bounds;        // the whole display
  Rect WorkArea;      // the part not covered by menu bar and dock
  double ScaleFactor = 0;  // device pixels per point
  std::int64_t Rotation = 0;
  bool Internal = false;  // built-in display
  bool Primary = false;   // the display with the menu bar; listed first
};

struct MessageBoxOptions {
  std::string Type;  // "error" critical, "warning", anything else informational
  std::string Title;
  std::string Message;  // the main text
  std::string Detail;   // the secondary text
  std::vector<std::string> Buttons;
  std::int64_t DefaultID = 0;  // button chosen by Return
  std::int64_t CancelID = 0;   // button chosen by Escape
  std::string CheckboxLabel;   // a check box is shown when not empty
  bool CheckboxChecked = false;
};

struct MessageBoxResult {
  std::int64_t Response = 0;  // index of the button pressed
  bool CheckboxChecked = false;
};

struct FileFilter {
  std::string Name;
  std::vector<std::string> Extensions;  // without the dot
};

struct OpenDialogOptions {
  std::string Title;
  std::string DefaultPath;
  std::string ButtonLabel;
  std::string Message;
  std::vector<FileFilter> Filters;
  bool OpenFiles = false;
  bool OpenDirectories = false;
  bool Multiple = false;
  bool ShowHiddenFiles = false;
  bool CreateDirectories = false;
  bool TreatPackagesAsDirectories = false;
};

struct SaveDialogOptions {
  std::string Title;
  std::string DefaultPath;
  std::string ButtonLabel;
  std::string Message;
  std::string NameFieldLabel;
  std::vector<FileFilter> Filters;
  bool ShowHiddenFiles = false;
  bool CreateDirectories = false;
  bool TreatPackagesAsDirectories = false;
};

// The person or agent a communication notification comes from.
struct NotificationSender {
  std::string ID;
  std::string Name;  // display name
  Bytes Avatar;      // encoded image, may be empty
};

struct Notification {
  std::string ID;  // a later notification with the same ID replaces it; a click reports it
  std::string Title;
  std::string Subtitle;
  std::string Body;
  bool Silent = false;  // no sound
  std::string Group;    // thread identifier grouping notifications
  std::optional<NotificationSender> Sender;
};

struct NetworkStatus {
  bool Online = false;   // a usable path to the network exists
  bool Metered = false;  // the path is expensive or constrained
  friend bool operator==(const NetworkStatus&, const NetworkStatus&) = default;
};

struct Color {
  std::uint8_t R = 0;
  std::uint8_t G = 0;
  std::uint8_t B = 0;
  std::uint8_t A = 0;  // 255 is opaque
  friend bool operator==(const Color&, const Color&) = default;
};

struct Preferences {
  Color Accent;  // the system accent colour in sRGB
  bool ReduceMotion = false;
  bool ReduceTransparency = false;
  bool HighContrast = false;
  double TextScale = 0;  // text size factor; 0 or less means 1
};

// The system's font-rendering overrides; empty means the system default.
struct FontRendering {
  std::string Antialias;
  std::string Hinting;
  std::string Subpixels;
};

// What was known of a watched path when it was added.
struct FileInfo {
  std::string Name;  // base name
  std::int64_t Size = 0;
  std::uint32_t Mode = 0;  // permission bits
  base::Time ModTime;
  bool IsDir = false;
  // The file's identity (device and inode numbers), to tell a folder from
  // another put in its place; both zero when unknown.
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
};

struct FileWatchTarget {
  std::uint64_t ID = 0;  // chosen by the caller, reported back in notices
  std::string Path;
  bool Directory = false;  // the path is a folder
  std::optional<FileInfo> Info;
  bool Subtree = false;  // also report changes in all nested folders
};

// The kind of a file-watch notice. Backends report at least these; others are
// theirs to define.
using FileWatchKind = std::uint8_t;
inline constexpr FileWatchKind kFileWatchChanged = 0;   // something changed at or under Name; look again
inline constexpr FileWatchKind kFileWatchModified = 1;  // the contents of the file Name were modified
inline constexpr FileWatchKind kFileWatchGone = 6;      // the volume went away; the target is gone

struct FileWatchNotice {
  std::uint64_t Target = 0;  // the target's ID
  FileWatchKind Kind = 0;
  std::string Name;  // path relative to the target; empty for the target itself
  // ErrWatchOverflow: changes were lost; look again at the target, or at
  // everything when Target is 0; the watch goes on. Any other error is set
  // only in the last notice of a failed watch; the rest is then zero.
  base::Error Err;
};

// Menus as the backend receives them: a snapshot of a framework menu.
using MenuItemType = std::int64_t;
inline constexpr MenuItemType kMenuNormal = 0;
inline constexpr MenuItemType kMenuSeparator = 1;
inline constexpr MenuItemType kMenuSubmenu = 2;
inline constexpr MenuItemType kMenuCheckbox = 3;
inline constexpr MenuItemType kMenuRadio = 4;

struct MenuItem;

struct Menu {
  std::vector<MenuItem> Items;
  bool RightToLeft = false;  // lay the menu out right to left
};

struct MenuItem {
  std::int64_t ID = 0;  // the number reported back on a click
  MenuItemType Type = kMenuNormal;
  std::string Label;
  std::string Role;         // a standard role the backend may carry out itself
  std::string Accelerator;  // an accelerator string such as "CmdOrCtrl+Z"
  // The accelerator names the modifier keys as pressed (SurfaceEvent::
  // PhysicalMods), as a content that reads keys itself binds them, rather
  // than as shortcuts read them.
  bool AcceleratorPressed = false;
  bool Enabled = false;
  bool Visible = false;
  bool Checked = false;
  std::string ToolTip;
  std::optional<Menu> Submenu;
};

// The standard button and menu texts in the current interface language.
struct Texts {
  std::string OK;
  std::string Cancel;
  std::string Open;
  std::string Save;
  std::string SelectFolder;
  std::string About;
};

// The current standard texts: none until the framework first stores them, and
// then the backend uses its own. SetTexts replaces the record as a whole;
// CurrentTexts reads it without a lock. Any thread. A record once published
// stays valid for the life of the process (they change only with the
// interface language, so few are ever made).
const Texts* CurrentTexts() noexcept;
void SetTexts(Texts texts);

}  // namespace velk::platform
