// Framework windows as the runtime sees them: the process's window list and
// the focused window, closing a window through its close listeners, the
// window states saved at the end, and the theme and locale notices that
// reach each window's content or page.
//
// This is the part of the window layer that the application lifecycle, the
// menus and the locale stand on; making native windows, hosting toolkit
// content and web pages build on it (a window is added to the list once its
// native window exists).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "velk/i18n/i18n.h"
#include "velk/events.h"
#include "velk/internal/platform/records.h"
#include "velk/internal/platform/window.h"
#include "velk/listeners.h"

namespace velk {

class Menu;
class Window;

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
  platform::Clipboard* Clipboard = nullptr;  // any thread
  std::function<void()> DevTools;            // not used by the content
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
  virtual base::Result<WindowStates> Load() = 0;
  virtual base::Error Save(const WindowStates& states) = 0;
};

// The file store: one JSON object from state key to state.
std::unique_ptr<WindowStateStore> NewFileWindowStateStore(std::string path);

class Window : public std::enable_shared_from_this<Window> {
 public:
  // A window over its native window (none: a window whose native window is
  // gone or not made). It joins the window list through addWindow.
  explicit Window(std::unique_ptr<platform::Window> native);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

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

  // Asks the window to close: true at once without a native window; else the
  // close listeners decide, and unless one prevented it the window is
  // destroyed.
  bool close();
  // Closes the native window, leaves the window list and fires the closed
  // listeners; the last window gone hands over to App.lastWindowClosed.
  void destroy();
  // Hands a surface event to the hosted content; true when it acted on it.
  bool surfaceEvent(const platform::SurfaceEvent& event);
  // Whether the window shows native toolkit content (else a web page).
  bool showsContent() const { return content != nullptr; }

  // The native window; none once destroyed.
  std::unique_ptr<platform::Window> native;
  // The hosted toolkit content and its connection; none for a page window.
  std::shared_ptr<Content> content;
  std::shared_ptr<surface::Conn> conn;
  // The window's own menu, or none.
  std::shared_ptr<velk::Menu> menu;
  // A page window's background colours for the light and dark appearance.
  std::optional<platform::Color> lightBackground;
  std::optional<platform::Color> darkBackground;
  // A page window's event channel to its page (name, JSON payload), and the
  // refresh of its bridge scripts; empty until the page bridge is attached.
  std::function<void(const std::string& name, const std::string& payload)> pageEvent;
  std::function<void()> refreshBridge;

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
};

// A copy of the open windows in the order they were added; the caller may
// walk it while windows close. Any thread.
std::vector<std::shared_ptr<Window>> Windows();
// The window that has focus, or none. Any thread.
std::shared_ptr<Window> FocusedWindow();

// Framework-internal.

// Adds a window to the list (once its native window exists) and fires the
// application's window-created listeners. Main thread.
void addWindow(const std::shared_ptr<Window>& window);
// Records which window has focus (none: no window). Any thread.
void setFocusedWindow(const std::shared_ptr<Window>& window);

// Records a window's geometry under its state key; the next save writes it.
void recordWindowState(const std::string& key, const WindowState& state);
// A copy of the recorded states.
WindowStates windowStates();
// Replaces where window states are saved (none: the default file store).
void setWindowStateStore(std::unique_ptr<WindowStateStore> store);
// Hands the recorded states to the store when they changed since the last
// successful save; a failed save keeps them marked changed (and is logged).
void saveWindowStates();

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
