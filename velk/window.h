// Framework windows: a program makes one with NewWindow from a plain
// WindowOptions record; the window shows toolkit content or a web page,
// remembers its geometry under a state key ("window-state.json" in the
// user-data folder), and tells its listeners what happens to it.
//
//   auto w = velk::NewWindow({.Title = "Notes", .Width = 1024, .Height = 700,
//                             .StateKey = "main", .Content = view});
//   w->OnClosed([] { ... });
//   w->SetTitle("Notes — draft");
//
// Every public operation may be called from any thread: it runs on the main
// thread and the caller waits (inline when already there). A closed window
// stays a valid reference: its commands do nothing and its queries answer
// zero values. The window list, the focused window and the id counter sit
// behind one lock that is never held while listeners or the backend run.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "velk/events.h"
#include "velk/i18n/i18n.h"
#include "velk/internal/platform/records.h"
#include "velk/internal/platform/window.h"
#include "velk/listeners.h"

namespace velk {

class Menu;
class Window;
class WebView;
struct WebViewOptions;
struct dragPreview;

namespace transfer {
struct DragOptions;
}  // namespace transfer

namespace surface {

class WebView;

// How an outgoing data drag may end and what it shows.
struct DragOptions {
  transfer::Operation Operations = 0;  // allowed operations; 0 means copy
  platform::Bytes Preview;             // RGBA pixels of the drag image, may be empty
  std::int64_t PreviewWidth = 0;
  std::int64_t PreviewHeight = 0;
  platform::Point Hotspot;  // the image point under the pointer
  // Called once when the drag ends.
  std::function<void(const transfer::Result&)> Done;
};

// What a native window and the toolkit content it hosts hand each other.
// The window fills the first group before AttachContent; the content fills
// the second. A member left empty is skipped (the content's operations then
// do nothing and answer zero values). Main thread unless said otherwise.
struct Conn {
  // Filled by the window.
  platform::Surface* Surface = nullptr;      // always present; outlives the content
  velk::Window* Window = nullptr;            // the window itself
  platform::Clipboard* Clipboard = nullptr;  // any thread
  bool DevTools = false;                     // the window's developer-tools setting
  std::function<void()> StartDrag;           // move the window with the pointer
  std::function<void()> TitleBarDoubleClicked;
  std::function<void(const platform::RectF&)> SetMaximizeButton;
  std::function<void()> Escape;  // an Escape press no element handled
  // Starts a platform data drag: payload, in-process value, options, pointer.
  std::function<base::Error(platform::TransferData data, std::shared_ptr<const void> local, DragOptions options,
                            double x, double y)>
      StartDataDrag;
  std::function<void()> CancelDataDrag;
  std::function<void(const std::vector<transfer::Format>&)> SetDropFormats;  // sorted
  std::function<bool()> IsDark;
  std::function<platform::Preferences()> Preferences;
  std::function<std::string()> Locale;
  std::function<i18n::Region()> Region;
  std::function<bool()> RightToLeft;
  std::function<std::string()> UIFont;
  std::function<platform::FontRendering()> FontRendering;
  std::function<platform::TitleBar()> TitleBar;
  // Opens a URL with the system; done (may be empty) gets the outcome.
  std::function<void(const std::string& url, std::function<void(base::Error)> done)> OpenURL;
  // Asks for a new build. Any thread; always present.
  std::function<void()> Invalidate;
  // Runs fn on the main thread later. Any thread.
  std::function<void(std::function<void()> fn)> Post;
  // The content drew its first frame: the window may be shown.
  std::function<void()> Ready;
  // Shows a menu at (x, y); done gets the chosen index, -1 for none.
  std::function<void(const platform::Menu& menu, double x, double y, std::function<void(std::int64_t)> done)>
      PopupMenu;
  // Replaces the surface's own placement of embedded web views when set.
  std::function<void(const std::vector<platform::WebViewPlacement>&)> PlaceWebViews;

  // Filled by the content.
  // A surface event for the content; true when it acted on it.
  std::function<bool(const platform::SurfaceEvent&)> Event;
  // The content re-reads the theme and redraws.
  std::function<void()> ThemeChanged;
  std::function<void()> TitleBarChanged;
  // The application's data changed: build again.
  std::function<void()> Changed;
  // The content re-reads locale, region and direction and redraws.
  std::function<void()> LocaleChanged;
  // The content's current frame: width, height and RGBA pixels.
  std::function<void(std::int64_t& width, std::int64_t& height, std::vector<std::uint8_t>& rgba)> Capture;
  // The content's own inspector.
  std::function<void()> ToggleDevTools;
  // The window lets go of the content; it stops drawing.
  std::function<void()> Detach;
};

// The platform web view behind a framework web view shown in content.
class WebView {
 public:
  virtual ~WebView() = default;
  virtual platform::WebView* SurfaceWebView(const Conn& conn) = 0;
};
}  // namespace surface

// The toolkit content a window hosts (the UI engine's content implements it).
class Content {
 public:
  virtual ~Content() = default;
  virtual void AttachContent(std::shared_ptr<surface::Conn> conn) = 0;
};

// ---- Options ------------------------------------------------------------------

struct Point {
  std::int64_t X = 0;
  std::int64_t Y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// A frame in the platform's window coordinates.
struct Rectangle {
  std::int64_t X = 0;
  std::int64_t Y = 0;
  std::int64_t Width = 0;
  std::int64_t Height = 0;
  friend bool operator==(const Rectangle&, const Rectangle&) = default;
};

// "normal", "indeterminate", "error", "paused" or empty (none).
using ProgressState = std::string;
struct ProgressBar {
  ProgressState State;
  double Value = 0;  // 0 to 1
};

// "", "hidden" or "hiddenInset"; the last two hide the title bar.
using TitleBarStyle = std::string;
// The name of a material behind the window; empty for none.
using Vibrancy = std::string;

// Whether a page may open the developer tools.
using DevTools = std::int64_t;
inline constexpr DevTools kDevToolsAuto = 0;  // in development runs only
inline constexpr DevTools kDevToolsOn = 1;
inline constexpr DevTools kDevToolsOff = 2;

struct PageOptions {
  std::string PreloadScript;
  std::vector<std::string> TrustedOrigins;
  velk::DevTools DevTools = kDevToolsAuto;
  double ZoomFactor = 0;  // 0 or less: 1
  std::string UserAgent;
  bool SafariTabFocus = false;
  std::string UserAgentSuffix;
};

// What NewWindow makes; a zero field means the default given.
struct WindowOptions {
  std::string Title;  // empty: the application's name
  std::string URL;    // a page to load (ignored with Content)
  std::int64_t Width = 0;   // 0: 800
  std::int64_t Height = 0;  // 0: 600
  bool UseContentSize = false;
  std::int64_t X = 0;  // X and Y both 0: centred
  std::int64_t Y = 0;
  std::int64_t MinWidth = 0;
  std::int64_t MinHeight = 0;
  std::int64_t MaxWidth = 0;
  std::int64_t MaxHeight = 0;
  bool Hidden = false;
  bool Frameless = false;
  velk::TitleBarStyle TitleBarStyle;
  std::optional<Point> TrafficLightPosition;
  std::int64_t TitleBarHeight = 0;
  bool HideWindowButtons = false;
  bool DisableResize = false;
  bool DisableMove = false;
  bool DisableMinimize = false;
  bool DisableMaximize = false;
  bool DisableClose = false;
  bool DisableFullScreen = false;
  bool DisableShadow = false;
  bool AlwaysOnTop = false;
  bool FullScreen = false;
  bool Maximized = false;
  bool SkipTaskbar = false;
  bool AutoHideMenuBar = false;
  bool Transparent = false;
  std::string BackgroundColor;  // the syntax of parseBackground; empty: none
  velk::Vibrancy Vibrancy;
  double Opacity = 0;  // outside (0, 1]: 1
  std::shared_ptr<Window> Parent;
  bool Modal = false;
  bool Panel = false;  // never minimisable, maximisable or full screen; on top; not in the task bar
  PageOptions Page;
  std::string StateKey;  // remember the geometry under this key
  std::shared_ptr<velk::Content> Content;
};

// Makes a window: the native window, its handler, the remembered geometry
// applied, shown unless Hidden. Any thread; on the main thread only once the
// application is ready (else the process stops), elsewhere it waits for
// readiness. After the main loop stopped it answers a destroyed window.
std::shared_ptr<Window> NewWindow(WindowOptions options);

// Whether this is a development run: false when the program was built with
// the production flag (the CMake option VELK_PRODUCTION) or VELK_ENV is
// "production".
bool IsDev();

// ---- Background colours -------------------------------------------------------

// A window's background for the light and the dark appearance (equal for one colour).
struct background {
  platform::Color light;
  platform::Color dark;
  friend bool operator==(const background&, const background&) = default;
};

// A colour, or "light-dark(<light>, <dark>)" whose halves may hold commas
// inside parentheses; "velk: invalid color %q" otherwise.
base::Result<background> parseBackground(std::string_view text);
// None for an empty text, else parseBackground.
base::Result<std::optional<background>> backgroundOption(std::string_view text);

// ---- Window state ---------------------------------------------------------------

// A window's remembered geometry, kept under its state key.
struct WindowState {
  std::int64_t X = 0;
  std::int64_t Y = 0;
  std::int64_t Width = 0;
  std::int64_t Height = 0;
  bool Maximized = false;
  bool FullScreen = false;
  friend bool operator==(const WindowState&, const WindowState&) = default;
};
using WindowStates = std::map<std::string, WindowState>;

// Where window states are kept; by default "window-state.json" in the
// user-data folder.
class WindowStateStore {
 public:
  virtual ~WindowStateStore() = default;
  // An empty table when there is none yet.
  virtual base::Result<WindowStates> LoadWindowStates() = 0;
  virtual base::Error SaveWindowStates(const WindowStates& states) = 0;
};

// The file store: one JSON object from state key to state, indented by two
// spaces, keys in ascending order, no final newline; written whole to
// "<path>.tmp" (0644) and renamed over the file.
std::unique_ptr<WindowStateStore> NewFileWindowStateStore(std::string path);
// The bytes the file store writes.
std::string marshalWindowStates(const WindowStates& states);

// A one-shot delay whose expiry calls a function on the timer's own thread;
// Reset restarts it, Stop cancels it. Made through the process's timer
// factory, so tests can drive the delay with a virtual clock.
class DelayTimer {
 public:
  virtual ~DelayTimer() = default;
  virtual void Reset(base::Duration delay) = 0;
  virtual void Stop() = 0;
};
using DelayTimerFactory = std::function<std::unique_ptr<DelayTimer>(std::function<void()> fire)>;
// Replaces the factory (none: the default, one thread per timer).
void setDelayTimerFactory(DelayTimerFactory factory);
// The default timer: a thread of its own, whatever the factory.
std::unique_ptr<DelayTimer> NewThreadDelayTimer(std::function<void()> fire);

// How long the geometry must rest before it is captured.
inline constexpr base::Duration kStateDelay = std::chrono::milliseconds(300);

// ---- Flyouts ----------------------------------------------------------------------

// What a flyout-making operation hands to window creation.
struct flyoutOptions {
  platform::Flyout flyout;
  // The status-bar item to anchor to, when set: answers its native item,
  // none once the item was destroyed.
  std::function<platform::Tray*()> tray;
};

// ---- Pages (page.h) ------------------------------------------------------------------

class Page;
struct CallContext;
struct htmlDocument;
struct WindowOpenRequest;
struct PermissionRequest;

// ---- Page bridge (bridge.h) -----------------------------------------------------------

struct ThemePreferences;

// One message for a page: head, value and tail written one after the other;
// the value apart, so a channel reuses a prepared head.
struct message {
  std::string head;
  std::string value;
  std::string tail;
  // The page context of the document a reply or channel message answers;
  // once it has ended (the window moved on) the message is never sent.
  // Empty for messages to whatever document is shown (events).
  base::Context doc;
  size_t size() const { return head.size() + value.size() + tail.size(); }
};

// ---- The window -------------------------------------------------------------------

class Window : public std::enable_shared_from_this<Window> {
 public:
  // A window over its native window (none: a window whose native window is
  // gone or not made). It joins the window list through addWindow.
  explicit Window(std::unique_ptr<platform::Window> native);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Read from the record, any thread.
  std::int64_t ID() const { return id; }
  bool IsDestroyed() const { return destroyed.load(); }
  std::shared_ptr<Window> Parent() const { return parent.lock(); }
  bool IsPanel() const { return panel; }
  bool IsFlyout() const { return flyout.has_value(); }
  // Moves a flyout's anchor and places it again; other windows ignore it.
  void SetAnchor(const Rectangle& anchor);

  // Visibility, focus and state.
  void Show();
  void ShowInactive();
  void Hide();
  // Asks the window to close (the close listeners may refuse) and waits.
  void Close();
  // Closes without asking.
  void Destroy();
  void Focus();
  void Blur();
  void Minimize();
  void Maximize();
  void Unmaximize();
  void Restore();
  void Center();
  void ToggleMaximize();
  void SetFullScreen(bool full_screen);
  void ToggleFullScreen();
  bool IsVisible();
  bool IsFocused();
  bool IsMinimized();
  bool IsMaximized();
  bool IsFullScreen();
  bool IsResizable();
  bool IsMovable();
  bool IsMinimizable();
  bool IsMaximizable();
  bool IsClosable();
  bool IsAlwaysOnTop();
  bool HasShadow();
  double Opacity();
  std::uintptr_t NativeHandle();

  // Title and document.
  void SetTitle(std::string title);
  std::string Title();
  // A relative path is made absolute against the current folder.
  void SetRepresentedFile(std::string path);
  std::string RepresentedFile();
  void SetDocumentEdited(bool edited);
  bool IsDocumentEdited();

  // Geometry.
  void SetBounds(const Rectangle& bounds);
  void SetContentBounds(const Rectangle& bounds);
  Rectangle Bounds();
  Rectangle ContentBounds();
  std::pair<std::int64_t, std::int64_t> Size();
  std::pair<std::int64_t, std::int64_t> ContentSize();
  std::pair<std::int64_t, std::int64_t> Position();
  // Keeps the position (a flyout takes the size as its own and is placed again).
  void SetSize(std::int64_t width, std::int64_t height);
  void SetContentSize(std::int64_t width, std::int64_t height);
  // Keeps the size.
  void SetPosition(std::int64_t x, std::int64_t y);
  void SetMinimumSize(std::int64_t width, std::int64_t height);
  void SetMaximumSize(std::int64_t width, std::int64_t height);

  // Behaviour and decoration.
  void SetResizable(bool v);
  void SetMovable(bool v);
  void SetMinimizable(bool v);
  void SetMaximizable(bool v);
  void SetClosable(bool v);
  void SetAlwaysOnTop(bool v);
  void SetHasShadow(bool v);
  void SetIgnoreMouseEvents(bool v);
  void SetContentProtection(bool v);
  void SetSkipTaskbar(bool v);
  void SetVisibleOnAllWorkspaces(bool v);
  void FlashFrame(bool v);
  void SetAutoHideMenuBar(bool v);
  // The parse error of the colour text; the window keeps its background then.
  base::Error SetBackgroundColor(std::string_view color);
  // Limited to 0..1.
  void SetOpacity(double opacity);
  void SetVibrancy(const velk::Vibrancy& vibrancy);
  // The value limited to 0..1; an empty state with a value above 0 is "normal".
  void SetProgressBar(ProgressBar bar);
  base::Error SetIcon(std::span<const std::uint8_t> image);
  // Stored also after the window closed.
  void SetMenu(std::shared_ptr<velk::Menu> menu);

  // Asks the content for a new build; many calls before the main thread
  // gets to it cost one. Nothing for a window without content. Any thread.
  void Invalidate();
  // Runs `fn` on the main thread later, then has the content build again.
  // Any thread.
  void Update(std::function<void()> fn);

  // A web page shown inside this window's toolkit content (webview.h): the
  // colour's parse error; "velk: web views go in windows showing native UI
  // (WindowOptions.Content)"; "velk: window has been destroyed" once closed;
  // "velk: cannot create a web view: ..." when the surface cannot make one.
  // Any thread; waits for the main thread.
  base::Result<std::shared_ptr<velk::WebView>> NewWebView(WebViewOptions options);

  // Drags `data` out of the window from the pointer gesture in progress;
  // options.Done hears how it ended (never when an error is answered). The
  // preview's pixels are RGBA with premultiplied alpha, as the toolkit draws
  // them; a preview outside 1..4096 pixels a side stops the process. One
  // data drag runs in the process at a time. Any thread.
  base::Error StartDataDrag(transfer::Data data, transfer::DragOptions options);
  // Cancels the data drag this window started, if one runs. Any thread.
  void CancelDataDrag();

  // Listeners.
  Remover OnClose(std::function<void(CloseEvent&)> fn) { return onClose.Add(std::move(fn)); }
  Remover OnClosed(std::function<void()> fn) { return onClosed.Add(std::move(fn)); }
  Remover OnFocus(std::function<void()> fn) { return onFocus.Add(std::move(fn)); }
  Remover OnBlur(std::function<void()> fn) { return onBlur.Add(std::move(fn)); }
  Remover OnShow(std::function<void()> fn) { return onShow.Add(std::move(fn)); }
  Remover OnHide(std::function<void()> fn) { return onHide.Add(std::move(fn)); }
  Remover OnReadyToShow(std::function<void()> fn) { return onReadyToShow.Add(std::move(fn)); }
  Remover OnResize(std::function<void()> fn) { return onResize.Add(std::move(fn)); }
  Remover OnFileDrop(std::function<void(FileDropEvent&)> fn) { return onFileDrop.Add(std::move(fn)); }
  Remover OnMove(std::function<void()> fn) { return onMove.Add(std::move(fn)); }
  Remover OnMaximize(std::function<void()> fn) { return onMaximize.Add(std::move(fn)); }
  Remover OnUnmaximize(std::function<void()> fn) { return onUnmaximize.Add(std::move(fn)); }
  Remover OnMinimize(std::function<void()> fn) { return onMinimize.Add(std::move(fn)); }
  Remover OnRestore(std::function<void()> fn) { return onRestore.Add(std::move(fn)); }
  Remover OnEnterFullScreen(std::function<void()> fn) { return onEnterFullScreen.Add(std::move(fn)); }
  Remover OnLeaveFullScreen(std::function<void()> fn) { return onLeaveFullScreen.Add(std::move(fn)); }
  Remover OnWillDownload(std::function<void(DownloadEvent&)> fn) { return onWillDownload.Add(std::move(fn)); }
  Remover OnDownloadDone(std::function<void(Download&)> fn) { return onDownloadDone.Add(std::move(fn)); }
  Remover OnTitle(std::function<void(TitleEvent&)> fn) { return onTitle.Add(std::move(fn)); }
  Remover OnWillNavigate(std::function<void(NavigateEvent&)> fn) { return onWillNavigate.Add(std::move(fn)); }
  Remover OnDidNavigate(std::function<void(const std::string&)> fn) { return onDidNavigate.Add(std::move(fn)); }
  Remover OnDOMReady(std::function<void()> fn) { return onDOMReady.Add(std::move(fn)); }
  Remover OnDidFinishLoad(std::function<void()> fn) { return onDidFinishLoad.Add(std::move(fn)); }
  Remover OnDidFailLoad(std::function<void(LoadError&)> fn) { return onDidFailLoad.Add(std::move(fn)); }
  Remover OnContentProcessGone(std::function<void(const std::string&)> fn) {
    return onContentProcessGone.Add(std::move(fn));
  }

  // Framework-internal; main thread unless said otherwise.

  // The platform options for `options` (the record's own steps: defaults,
  // the panel's overrides, the resolved developer tools); keeps the preload
  // script and the page scripts.
  platform::WindowOptions platformOptions(const WindowOptions& options);
  // Asks the window to close: true at once without a native window; else the
  // close listeners decide, and unless one prevented it the window is
  // destroyed.
  bool close();
  // Saves the state, closes the native window and runs the close sequence,
  // without asking the close listeners.
  void destroy();
  // The close sequence, once: the native window let go, the window out of
  // the list, its children destroyed, the page context cancelled, the
  // closed listeners, and the application told when no window is left.
  void closed();
  // Escape in a panel or flyout: closes it later (the listeners may refuse).
  void escape();
  // The ready-to-show step: fires its listeners once.
  void readyToShow();
  // Toolkit content: attaching it at creation (the window's half of the
  // connection filled, then the content's AttachContent), letting go of it
  // when the native window closed, asking it to build again, delivering an
  // edit command ("copy", "undo", ...) and routing a surface event: content
  // first, then the window's own file drops; true when taken.
  void attachContent();
  void detachContent();
  void contentChanged();
  bool contentCommand(const std::string& command);
  bool routeSurfaceEvent(const platform::SurfaceEvent& event);
  // Data drags: the connection's start (the content's payload, its value
  // for drops inside the process, its options and the start point), the
  // cancel (also from the close sequence), and the checks and start both
  // starts share.
  base::Error startDataDrag(platform::TransferData data, std::shared_ptr<const void> local,
                            surface::DragOptions options, double x, double y);
  void cancelDataDrag();
  base::Error startDataDragPrepared(platform::TransferData data, std::shared_ptr<const void> local,
                                    transfer::Operation operations,
                                    std::function<void(const transfer::Result&)> done, dragPreview preview,
                                    platform::Point hotspot, double x, double y);
  // Runs a page operation with the native window; nothing for a content window.
  void page(const std::function<void(platform::Window&)>& fn);
  // The content drawn now, as PNG; "velk: window has been destroyed" without
  // content to capture, "velk: the window's content has no size" for an
  // empty one. Any thread but a main thread the caller blocks.
  base::Result<std::vector<std::uint8_t>> captureContent();
  // Whether the window shows native toolkit content (else a web page).
  bool showsContent() const { return content != nullptr; }
  // The colour for the current appearance; none without background.
  std::optional<platform::Color> backgroundColor();
  // Fresh page context (the old one cancelled).
  void resetPage();
  // The flyout's size, raised to 1 × 1, placing it; false for other windows.
  bool setFlyoutSize(std::int64_t width, std::int64_t height);
  // Places again this window's flyout children that still have native windows.
  void placeFlyouts();
  void placeFlyout();
  // Applies the stored title to the native window.
  void applyTitle();
  // Window state: right after the native window exists; after each move,
  // resize or state change (captured once the geometry rested for 300 ms);
  // the capture itself; and the close step (timer stopped, captured, saved).
  void initState(const platform::WindowOptions& used);
  void stateChanged();
  void captureState();
  void closeState();

  // Runs `fn` with the native window on the main thread, when there is one.
  void run(const std::function<void(platform::Window&)>& fn);

  // The page (page.cpp): none for a window that shows toolkit content.
  std::optional<velk::Page> Page();
  // PNG bytes of the page, or of the content of a content window.
  base::Result<std::vector<std::uint8_t>> CapturePage();
  // Whether a document at `url` may call the program's services.
  bool isTrusted(const std::string& url);
  // The current page context, read under the window lock.
  CallContext pageContext();
  // The raw JSON of a script's value in the page ("" when undefined), or its
  // error (eval.cpp). Any thread; a main-thread caller keeps the loop turning.
  base::Result<std::string> eval(const base::Context& ctx, const std::string& script);
  // The HTML text of the last LoadHTML, none after a load elsewhere. Main thread.
  std::shared_ptr<htmlDocument> html;
  // Guarded by mu.
  std::function<std::optional<WindowOptions>(const WindowOpenRequest&)> openHandler;
  std::function<bool(const PermissionRequest&)> permissionHandler;
  // For a window a page asked for: whether the frame that asked was of a
  // trusted origin, in a trusted window; its blank document is trusted only
  // then, and only until a frame of no trusted origin moves it.
  std::optional<bool> openerTrusted;
  // For a window a page asked for: whoever asked was not trusted (the frame
  // that asked, or where the platform cannot name it the opener's
  // document), so no document of the window is, whatever its address,
  // until the program loads one itself. Main thread.
  bool askerUntrusted = false;
  // The local files the program itself loaded (cleaned paths, and after a
  // NUL the query a file was loaded with): a file document is trusted only
  // as one of these, never because a navigation reached it. Main thread.
  std::vector<std::string> ownFiles;
  // The address of the program's last load until the platform tells of it
  // (unasked). Main thread.
  std::optional<std::string> programLoad;
  // The document shown is one of them. Main thread.
  bool ownFileShown = false;
  // The address of the document shown, as it committed. Main thread.
  std::string shown;

  std::int64_t id = 0;
  std::weak_ptr<Window> parent;
  std::optional<platform::Flyout> flyout;
  platform::Size flyoutSize;
  bool panel = false;
  // The native window; none once destroyed.
  std::unique_ptr<platform::Window> native;
  std::unique_ptr<platform::WindowHandler> handler;
  std::atomic<bool> destroyed{false};
  // The hosted toolkit content and its connection; none for a page window.
  std::shared_ptr<Content> content;
  std::shared_ptr<surface::Conn> conn;
  std::atomic<bool> invalidating{false};
  bool devTools = false;
  std::vector<platform::UserScript> userScripts;
  std::string secret;
  // The name of the page's script-message handler (platform::WindowOptions::
  // MessageHandler), drawn at creation; only the bridge script is told it.
  std::string messageHandler;
  // The secret the current document made for itself and introduced with the
  // window's secret, and the key it asked its batches to carry; empty until
  // it did. Main thread.
  std::string docSecret;
  std::string docKey;
  // Documents committed so far. Main thread.
  std::int64_t documents = 0;
  // For a window a page asked for: the URL it was opened on. Main thread.
  std::string openedOn;
  std::string preload;
  bool readyShow = false;
  std::optional<velk::background> background;
  bool hiddenTitleBar = false;
  // The window's own menu, or none.
  std::shared_ptr<velk::Menu> menu;
  std::string title;
  std::string representedFile;
  bool documentEdited = false;
  std::string stateKey;
  std::unique_ptr<DelayTimer> stateTimer;
  bool trusted = false;
  std::vector<std::string> trustedOrigins;
  // Guards the page context.
  std::mutex mu;
  base::Context pageCtx;
  base::CancelFunc pageCancel;

  // ---- Embedded web views (webview.cpp) ----
  // The creation itself, with the parsed background. Main thread.
  base::Result<std::shared_ptr<velk::WebView>> newWebView(const WebViewOptions& options,
                                                          std::optional<velk::background> bg);
  // The connection's placements of a frame: the frames recorded, the list
  // handed unchanged to the surface. Main thread.
  void placeWebViews(const std::vector<platform::WebViewPlacement>& placements);
  // On a web view: closes it, once. On a host: closes all of its web views
  // (the close sequence, before the content detaches). Main thread.
  void destroyWebView();
  void destroyWebViews();
  // The host of an embedded web view, otherwise the window itself.
  Window& top() { return host ? *host : *this; }
  // Set only on an embedded web view: the window whose content shows it.
  std::shared_ptr<Window> host;
  // An embedded web view's handle.
  std::weak_ptr<velk::WebView> webView;
  // A host's web views in creation order, under the window-list lock.
  std::vector<std::shared_ptr<Window>> webViews;

  // ---- Page bridge (bridge.cpp) ----
  // The bridge script of this window's configuration.
  std::string bridgeScript();
  // The bridge script, the preferences script, the preload script when set,
  // and, once the native window exists, the hidden title bar's script.
  std::vector<platform::UserScript> pageScripts();
  // One message of the page (the secret, then JSON). Main thread.
  void handleMessage(const std::string& s);
  void pageMessageIn(const std::string& s);
  // Another document's introduction while the current one's stands (body
  // after the window's secret): answered with a refusal. Main thread.
  void refuseIntroduction(std::string_view body);
  // A call message of the current document: refused at once, or handed to
  // the pool of page calls, which runs it or queues it behind the window's
  // running calls. Main thread.
  void pageCall(std::string_view body);
  // Queues a message for the page; `hold` keeps it until the page's DOM is
  // ready. Any thread.
  void enqueue(message m, bool hold);
  // Sends the queued messages in one evaluation. Main thread.
  void flush();
  // Queue the "velk:locale" and "velk:title-bar" events. Main thread.
  void sendLocale();
  void sendTitleBar();
  // Installs the new preferences script and queues the event, unless the
  // window's script is already that one. Main thread.
  void sendPreferences(const ThemePreferences& prefs, const std::string& script);
  // A committed main-frame navigation: events wait for the new document.
  void pageNavigated();
  // The page acknowledged channel `c` of load key `k` up to value `n`, or
  // closed it (services.cpp).
  void channelAck(std::int64_t c, const std::string& k, std::int64_t n);
  void pageClosedChannel(std::int64_t c, const std::string& k);
  // Guards the four below; never held while calling out.
  std::mutex outMu;
  std::vector<message> outbox;
  std::deque<message> held;
  bool flushing = false;
  bool domReady = false;

  Listeners<CloseEvent&> onClose;
  Listeners<> onClosed;
  Listeners<> onFocus;
  Listeners<> onBlur;
  Listeners<> onShow;
  Listeners<> onHide;
  Listeners<> onReadyToShow;
  Listeners<> onResize;
  Listeners<FileDropEvent&> onFileDrop;
  Listeners<> onMove;
  Listeners<> onMaximize;
  Listeners<> onUnmaximize;
  Listeners<> onMinimize;
  Listeners<> onRestore;
  Listeners<> onEnterFullScreen;
  Listeners<> onLeaveFullScreen;
  Listeners<DownloadEvent&> onWillDownload;
  Listeners<Download&> onDownloadDone;
  Listeners<TitleEvent&> onTitle;
  Listeners<NavigateEvent&> onWillNavigate;
  Listeners<const std::string&> onDidNavigate;
  Listeners<> onDOMReady;
  Listeners<> onDidFinishLoad;
  Listeners<LoadError&> onDidFailLoad;
  Listeners<const std::string&> onContentProcessGone;

 private:
  // A query: `fn`'s answer with the native window on the main thread, the
  // zero value without one.
  template <class T>
  T get(const std::function<T(platform::Window&)>& fn);
};

// A copy of the open windows in the order they were added; the caller may
// walk it while windows close. Any thread.
std::vector<std::shared_ptr<Window>> Windows();
// The window that has focus, or none. Any thread.
std::shared_ptr<Window> FocusedWindow();
// Every window that can show a page: the open windows in list order, then
// window by window its embedded web views in creation order. Any thread.
std::vector<std::shared_ptr<Window>> pageWindows();

// Framework-internal.

class MenuItem;
// A content's context menu as framework menu items; every item's click, a
// separator's too, reports the platform item's ID to `clicked`.
std::vector<std::shared_ptr<MenuItem>> contentMenu(const platform::Menu& menu,
                                                   const std::function<void(std::int64_t)>& clicked);

// A data drag's preview as the surface takes it: blue, green, red, alpha,
// premultiplied, rows of width pixels; empty and 0 × 0 without a preview.
struct dragPreview {
  platform::Bytes pixels;
  std::int64_t width = 0;
  std::int64_t height = 0;
};
// The preview of premultiplied RGBA pixels `width` × `height` (missing
// pixels transparent); a side outside 1..4096 stops the process.
dragPreview dragImage(std::span<const std::uint8_t> rgba, std::int64_t width, std::int64_t height);
// Recognises the process's own drag in an incoming drag event (none: nothing):
// its payload, its local value and its formats are attached. First step of
// routing every surface event. Main thread.
void resolveDataDrag(platform::DataDragEvent* drag);

// Makes a window on the main thread once the application is ready; `caller`
// names the public operation in the misuse message.
std::shared_ptr<Window> createWindow(std::string_view caller, const WindowOptions& options,
                                     std::optional<velk::background> bg, const flyoutOptions* fo);
// The main-thread part of creation; `native_handle` is a native web view to
// adopt (0 for none).
std::shared_ptr<Window> newWindow(const WindowOptions& options, std::optional<velk::background> bg,
                                  std::uintptr_t native_handle, const flyoutOptions* fo);
// The next id of the one counter of windows and web views; the lock of the
// window list (it also guards every host's web views). Any thread.
std::int64_t newWindowID();
std::mutex& windowListLock();
// Adds a window to the list (once its native window exists) and fires the
// application's window-created listeners. Main thread.
void addWindow(const std::shared_ptr<Window>& window);
// Records which window has focus (none: no window), or forgets `window`
// when it is the focused one. Any thread.
void setFocusedWindow(const std::shared_ptr<Window>& window);
void clearFocusedWindow(const Window* window);
// The handler through which a native window reports to `window`.
std::unique_ptr<platform::WindowHandler> newWindowHandler(Window& window);

// The state table: loaded from the store at most once; recorded states mark
// it dirty; saving writes it when dirty (a failed save keeps it dirty).
// Main thread.
void loadWindowStates();
void recordWindowState(const std::string& key, const WindowState& state);
WindowStates windowStates();
bool windowStatesDirty();
// Replaces the store (none: the file in the user-data folder) and forgets the
// table, so that the next use loads again.
void setWindowStateStore(std::unique_ptr<WindowStateStore> store);
void saveWindowStates();
// Adjusts a new window's platform options from its remembered geometry.
void restoreWindowState(const std::string& key, platform::WindowOptions& options);

// After a theme change: re-applies the background colour of every page
// window whose light and dark colours differ; tells every window's native
// content; pushes the appearance preferences to every page. Main thread.
void updateBackgrounds();
void contentThemeChanged();
void sendPreferences();
// After a locale change: every hosted content re-reads its locale; every page
// gets fresh bridge scripts and the "velk:locale" event. Main thread.
void contentLocaleChanged();
void pagesLocaleChanged(const std::string& locale);

// The page-client generator used when VELK_GENERATE is set; none without a
// generator hook (this program has none).
base::Error writeClient();
void setClientGenerator(std::function<base::Error()> generator);

}  // namespace velk
