/*
 * Creates, lists and closes framework windows, and reads the background colour syntax.
 * createWindow hands creation to the main thread. There, newWindow fills the Window record, turns
 * the options into platform options, makes the handler and the native window, attaches content or
 * loads a URL, and adds the window to the process-wide list. The list, the focused window and the
 * id counter share one mutex, which is released before listeners or the backend run. Closing runs
 * close, then destroy, then closed: closed lets go of the native window through a graveyard swept
 * later from the main loop, destroys the children, cancels the page context and tells the
 * application when no window is left.
 */
#include "velk/window.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "base/json.h"
#include "base/log.h"
#include "base/strings.h"
#include "velk/app.h"
#include "velk/bridge.h"
#include "velk/internal/platform/app.h"
#include "velk/locale.h"
#include "velk/mainthread.h"
#include "velk/modules.h"
#include "velk/page.h"
#include "velk/scheme.h"

namespace velk {

namespace {

// The window list, the focused window and the id counter, under the
// window-list lock.
struct WindowList {
  std::mutex mu;
  std::vector<std::shared_ptr<Window>> windows;
  std::weak_ptr<Window> focused;
  std::int64_t next_id = 0;
};

WindowList& windowList() {
  // Allocated once and never freed, so the list stays usable while static objects are destroyed at
  // exit.
  static WindowList* l = new WindowList();
  return *l;
}

// Children being destroyed by a closing parent: while above 0 the last
// window's reaction waits for the parent. Main thread.
int nested_closes = 0;

// Native windows whose close sequence ran. A native window may report its
// close from inside its own Close, so it is let go only later, from the
// main-thread queue; each keeps its framework window (and so its handler)
// alive until then. Main thread.
struct Retired {
  std::shared_ptr<Window> window;
  std::unique_ptr<platform::Window> native;
};
std::vector<Retired>& graveyard() {
  static auto* g = new std::vector<Retired>();
  return *g;
}

void sweepGraveyard() {
  std::vector<Retired> gone;
  // Taking the whole vector first means windows retired while this sweep runs go into a fresh
  // graveyard, and their closed() posts a new sweep.
  gone.swap(graveyard());
  for (Retired& r : gone) r.native.reset();  // natives first, then their windows
}

std::function<base::Error()>& clientGenerator() {
  static auto* g = new std::function<base::Error()>();
  return *g;
}
std::mutex& generatorMu() {
  static auto* mu = new std::mutex();
  return *mu;
}

}  // namespace

// The compile-time flag wins when it is "1"; otherwise only VELK_ENV equal to "production" makes
// this false, and an unset variable counts as development.
bool IsDev() {
#if defined(VELK_PRODUCTION_FLAG)
  if (std::string_view(VELK_PRODUCTION_FLAG) == "1") return false;
#endif
  const char* env = std::getenv("VELK_ENV");
  return !(env != nullptr && std::string_view(env) == "production");
}

// ---- Background colours -------------------------------------------------------

base::Result<background> parseBackground(std::string_view text) {
  // The lowercased, trimmed copy only picks the form; a single colour is parsed from the text as
  // given.
  std::string s = base::ToLower(base::TrimSpace(text));
  constexpr std::string_view kPrefix = "light-dark(";
  if (!s.starts_with(kPrefix)) {
    platform::Color c = BASE_TRY(parseColor(text));
    return background{c, c};
  }
  auto invalid = [&] { return std::unexpected(base::Errorf("velk: invalid color {}", base::Quote(text))); };
  if (!s.ends_with(')')) return invalid();
  // Example: "light-dark(#fff, rgb(0,0,0))" gives the inner text "#fff, rgb(0,0,0)". The commas
  // inside rgb are at depth 1, so the split happens at index 4, into "#fff" and " rgb(0,0,0)". If
  // either half fails to parse, the loop tries the next depth-0 comma, and it fails once none is
  // left.
  std::string_view inner = std::string_view(s).substr(kPrefix.size(), s.size() - kPrefix.size() - 1);
  int depth = 0;
  for (size_t i = 0; i < inner.size(); ++i) {
    char c = inner[i];
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (c == ',' && depth == 0) {
      base::Result<platform::Color> light = parseColor(inner.substr(0, i));
      base::Result<platform::Color> dark = parseColor(inner.substr(i + 1));
      if (light && dark) return background{*light, *dark};
    }
  }
  return invalid();
}

base::Result<std::optional<background>> backgroundOption(std::string_view text) {
  // Only an exactly empty text means no background; whitespace alone goes on to the parser and its
  // error.
  if (text.empty()) return std::optional<background>();
  background bg = BASE_TRY(parseBackground(text));
  return std::optional<background>(bg);
}

std::optional<platform::Color> Window::backgroundColor() {
  if (!background) return std::nullopt;
  // The theme is asked only when the two colours differ.
  if (background->light != background->dark && backend().Theme().IsDark()) return background->dark;
  return background->light;
}

void updateBackgrounds() {
  for (const std::shared_ptr<Window>& w : pageWindows()) {
    // Content windows, windows without a native window and windows with no background are skipped.
    // Transparent windows have already had their background cleared, so they are skipped too.
    if (!w->native || w->showsContent() || !w->background) continue;
    // A single colour looks the same in both appearances, so nothing is applied again.
    if (w->background->light == w->background->dark) continue;
    if (std::optional<platform::Color> c = w->backgroundColor()) w->native->SetBackgroundColor(*c);
  }
}

// ---- Creation -------------------------------------------------------------------

std::shared_ptr<Window> NewWindow(WindowOptions options) {
  base::Result<std::optional<background>> bg = backgroundOption(options.BackgroundColor);
  // An invalid colour text stops the process before anything is created.
  if (!bg) base::Misuse(bg.error().Text());
  return createWindow("NewWindow", options, *bg, nullptr);
}

std::shared_ptr<Window> createWindow(std::string_view caller, const WindowOptions& options,
                                     std::optional<velk::background> bg, const flyoutOptions* fo) {
  // On the main thread, creating a window before the application is ready is misuse; any other
  // thread blocks until it is ready.
  if (isMainThread()) {
    if (!App.IsReady()) {
      base::Misusef("velk: {} called before the application is ready; create windows in App.WhenReady", caller);
    }
  } else {
    App.waitReady();
  }
  std::shared_ptr<Window> w;
  onMain([&] { w = newWindow(options, bg, 0, fo); });
  // onMain left w empty, so no native window exists; the caller gets a window that is already
  // destroyed, whose commands do nothing.
  if (!w) {
    // The main loop has stopped: a window that is closed from the start.
    w = std::make_shared<Window>(nullptr);
    w->destroyed = true;
  }
  return w;
}

// Zero and out-of-range values get defaults. For example, width 0 becomes 800, X = Y = 0 centres
// the window, opacity 1.5 or 0 becomes 1 while 0.5 is kept, zoom 0 becomes 1, and a negative
// title-bar height becomes 0.
platform::WindowOptions Window::platformOptions(const WindowOptions& o) {
  platform::WindowOptions p;
  p.Title = o.Title.empty() ? App.Name() : o.Title;
  p.X = o.X;
  p.Y = o.Y;
  p.Width = o.Width == 0 ? 800 : o.Width;
  p.Height = o.Height == 0 ? 600 : o.Height;
  p.Center = o.X == 0 && o.Y == 0;
  p.UseContentSize = o.UseContentSize;
  p.MinSize = {o.MinWidth, o.MinHeight};
  p.MaxSize = {o.MaxWidth, o.MaxHeight};
  p.Resizable = !o.DisableResize;
  p.Movable = !o.DisableMove;
  p.Minimizable = !o.DisableMinimize;
  p.Maximizable = !o.DisableMaximize;
  p.Closable = !o.DisableClose;
  p.Fullscreenable = !o.DisableFullScreen;
  p.HasShadow = !o.DisableShadow;
  p.Focusable = true;
  p.AlwaysOnTop = o.AlwaysOnTop;
  p.FullScreen = o.FullScreen;
  p.Maximized = o.Maximized;
  p.SkipTaskbar = o.SkipTaskbar;
  p.Frameless = o.Frameless;
  p.Transparent = o.Transparent;
  p.HideWindowButtons = o.HideWindowButtons;
  p.Modal = o.Modal;
  p.Panel = o.Panel;
  p.AutoHideMenu = o.AutoHideMenuBar;
  p.TitleBarStyle = o.TitleBarStyle;
  p.Vibrancy = o.Vibrancy;
  p.TitleBarHeight = std::max<std::int64_t>(o.TitleBarHeight, 0);
  if (o.TrafficLightPosition) p.TrafficLightPosition = platform::Point{o.TrafficLightPosition->X, o.TrafficLightPosition->Y};
  p.Opacity = (o.Opacity <= 0 || o.Opacity > 1) ? 1 : o.Opacity;
  if (o.Parent && o.Parent->native) p.Parent = o.Parent->native.get();
  p.UserAgent = o.Page.UserAgent;
  p.UserAgentSuffix = std::string(base::TrimSpace(o.Page.UserAgentSuffix));
  p.Zoom = o.Page.ZoomFactor <= 0 ? 1 : o.Page.ZoomFactor;
  p.TabFocusesLinks = !o.Page.SafariTabFocus;
  // The URL schemes the scheme server answers (scheme.cpp).
  p.Schemes = Protocol().schemes();
  // Auto follows IsDev; On means true; Off and any other value mean false.
  p.DevTools = o.Page.DevTools == kDevToolsAuto ? IsDev() : o.Page.DevTools == kDevToolsOn;
  preload = o.Page.PreloadScript;
  // Only page windows get the page scripts and the message handler; a content window passes its
  // userScripts as they stand.
  if (!content) {
    userScripts = pageScripts();
    p.MessageHandler = messageHandler;
  }
  p.UserScripts = userScripts;
  // Applied last, so the panel's settings override the matching Disable and AlwaysOnTop options.
  if (o.Panel) {
    p.Minimizable = false;
    p.Maximizable = false;
    p.Fullscreenable = false;
    p.AlwaysOnTop = true;
    p.SkipTaskbar = true;
  }
  return p;
}

std::shared_ptr<Window> newWindow(const WindowOptions& options, std::optional<velk::background> bg,
                                  std::uintptr_t native_handle, const flyoutOptions* fo) {
  auto w = std::make_shared<Window>(nullptr);
  w->id = newWindowID();
  w->secret = randomBase32(26);
  w->messageHandler = pageMessageHandler();
  w->parent = options.Parent;
  w->trustedOrigins = options.Page.TrustedOrigins;
  w->stateKey = options.StateKey;
  w->background = bg;
  w->content = options.Content;
  // A flyout is never treated as a panel, even when Panel is set.
  w->panel = options.Panel && fo == nullptr;
  w->hiddenTitleBar =
      !options.Frameless && (options.TitleBarStyle == "hidden" || options.TitleBarStyle == "hiddenInset");
  w->resetPage();

  platform::WindowOptions po = w->platformOptions(options);
  // Read before the transparent case clears the background, so a transparent window still starts
  // with its colour.
  po.BackgroundColor = w->backgroundColor();
  po.Surface = options.Content != nullptr;
  // A transparent window keeps the colour it starts with; theme changes no
  // longer apply one.
  if (options.Transparent) w->background.reset();
  po.Native = native_handle;
  if (fo != nullptr) {
    w->flyout = fo->flyout;
    if (fo->tray) {
      platform::Tray* tray = fo->tray();
      // A tray that was destroyed before the flyout was made stops the process.
      if (tray == nullptr) base::Misuse("velk: NewFlyout: the tray was destroyed");
      w->flyout->Tray = tray;
    }
    w->flyoutSize = {po.Width, po.Height};
    po.Flyout = w->flyout;
    po.Focusable = w->flyout->Focusable;
    // A flyout is placed against its anchor by placeFlyout, so centring is turned off.
    po.Center = false;
  }
  w->devTools = po.DevTools;
  // The remembered geometry adjusts po before the native window exists. The title is read
  // afterwards, so it is the final one.
  if (!w->stateKey.empty()) restoreWindowState(w->stateKey, po);
  w->title = po.Title;

  // The handler lives in the Window. The graveyard keeps that Window alive until the native window
  // is gone, so the handler outlives every report from it.
  w->handler = newWindowHandler(*w);
  base::Result<std::unique_ptr<platform::Window>> native = backend().NewWindow(po, *w->handler);
  if (!native) base::Misusef("velk: cannot create window: {}", native.error());
  w->native = std::move(*native);
  if (!w->stateKey.empty()) w->initState(po);
  if (w->content) w->attachContent();
  // Listing comes after the native window and content exist, so the window-created listeners see a
  // usable window. A failed URL load afterwards is only logged.
  addWindow(w);
  if (!w->content && !options.URL.empty()) {
    if (base::Error err = velk::Page(w).LoadURL(options.URL)) base::Logf("velk: NewWindow: {}", err);
  }
  if (!options.Hidden) w->Show();
  return w;
}

Window::Window(std::unique_ptr<platform::Window> native_window) : native(std::move(native_window)) {}
Window::~Window() = default;

void Window::resetPage() {
  base::CancelFunc old;
  {
    std::lock_guard lock(mu);
    old = std::move(pageCancel);
    base::WithCancelResult page = base::WithCancel(base::Background());
    pageCtx = page.ctx;
    pageCancel = page.cancel;
  }
  // The old context is cancelled outside mu, so whatever reacts to the cancellation runs without
  // the window lock held.
  if (old) old();
}

// ---- Closing --------------------------------------------------------------------

bool Window::close() {
  // A window without a native window counts as already closed.
  if (!native) return true;
  CloseEvent e;
  e.Window = this;
  onClose.Fire(e);
  if (e.DefaultPrevented()) return false;
  destroy();
  return true;
}

void Window::destroy() {
  // Holding self keeps the window alive while native->Close reports back and closed() drops the
  // list's reference. State is saved first, while the native window still answers.
  std::shared_ptr<Window> self = shared_from_this();  // kept alive to the end
  if (!native) return;
  closeState();
  native->Close();  // its Closed may run the close sequence at once
  // If Close already ran the close sequence, native is now empty and this call returns at once.
  closed();
}

void Window::closed() {
  // native is moved into the graveyard below, so the sequence runs at most once.
  if (!native) return;
  std::shared_ptr<Window> self = shared_from_this();
  cancelDataDrag();
  destroyWebViews();
  detachContent();
  graveyard().push_back({self, std::move(native)});
  // Only the first entry posts a sweep; entries added before the sweep runs are taken by the same
  // one.
  if (graveyard().size() == 1) mainLoop().Post(sweepGraveyard);
  destroyed = true;
  // A move or resize after the accepted close may have started the state
  // timer again; its capture could find no window now.
  if (stateTimer) {
    stateTimer->Stop();
    stateTimer.reset();
  }

  // Children are collected under the list lock but destroyed after it is released, because
  // destroying them fires listeners and calls the backend.
  bool was_listed = false;
  std::vector<std::shared_ptr<Window>> children;
  {
    WindowList& l = windowList();
    std::lock_guard lock(l.mu);
    auto it = std::find(l.windows.begin(), l.windows.end(), self);
    if (it != l.windows.end()) {
      l.windows.erase(it);
      was_listed = true;
    }
    if (l.focused.lock() == self) l.focused.reset();
    for (const std::shared_ptr<Window>& w : l.windows) {
      if (w->parent.lock() == self) children.push_back(w);
    }
  }
  // The parent has already left the list. With a parent and one child as the only windows, the
  // child's closed() finds the list empty; the counter keeps that child from telling the
  // application, so only the parent does.
  ++nested_closes;
  for (const std::shared_ptr<Window>& child : children) child->destroy();
  --nested_closes;

  base::CancelFunc cancel;
  {
    std::lock_guard lock(mu);
    // The cancel function is copied under mu and called outside it.
    cancel = pageCancel;
  }
  if (cancel) cancel();

  onClosed.Fire();
  // A window that was never listed, or a child closed by its parent, does not report the last
  // window.
  if (!was_listed || nested_closes != 0) return;
  bool none_left = false;
  {
    WindowList& l = windowList();
    std::lock_guard lock(l.mu);
    none_left = l.windows.empty();
  }
  if (none_left) App.lastWindowClosed();
}

void Window::escape() {
  // Only flyouts and panels react to Escape. The close is posted, so it runs after the current
  // event. The weak pointer skips a window that is already gone, and the close listeners may still
  // refuse.
  if (!flyout && !panel) return;
  std::weak_ptr<Window> weak = weak_from_this();
  mainLoop().Post([weak] {
    if (std::shared_ptr<Window> w = weak.lock()) w->close();
  });
}

void Window::readyToShow() {
  // Ready-to-show fires at most once per window.
  if (readyShow) return;
  readyShow = true;
  onReadyToShow.Fire();
}

// ---- Flyouts ----------------------------------------------------------------------

void Window::placeFlyout() {
  if (flyout && native) native->PlaceFlyout(*flyout, flyoutSize);
}

bool Window::setFlyoutSize(std::int64_t width, std::int64_t height) {
  if (!flyout) return false;
  // Each side is at least 1; for example, (0, 250) becomes (1, 250).
  flyoutSize = {std::max<std::int64_t>(width, 1), std::max<std::int64_t>(height, 1)};
  placeFlyout();
  return true;
}

void Window::placeFlyouts() {
  // Works on a copy of the list, so no lock is held while flyouts are placed.
  for (const std::shared_ptr<Window>& w : Windows()) {
    if (w->parent.lock().get() == this && w->flyout && w->native) w->placeFlyout();
  }
}

void Window::SetAnchor(const Rectangle& anchor) {
  // Capturing by reference is sound because onMain waits for the lambda.
  onMain([&] {
    if (!flyout || !native) return;
    flyout->Anchor = {anchor.X, anchor.Y, anchor.Width, anchor.Height};
    placeFlyout();
  });
}

// ---- The list -----------------------------------------------------------------------

std::vector<std::shared_ptr<Window>> Windows() {
  WindowList& l = windowList();
  std::lock_guard lock(l.mu);
  return l.windows;
}

std::vector<std::shared_ptr<Window>> pageWindows() {
  WindowList& l = windowList();
  std::lock_guard lock(l.mu);
  std::vector<std::shared_ptr<Window>> all = l.windows;
  // Embedded web views come after all top-level windows. Their vectors are guarded by this same
  // lock.
  for (const std::shared_ptr<Window>& w : l.windows) all.insert(all.end(), w->webViews.begin(), w->webViews.end());
  return all;
}

std::int64_t newWindowID() {
  WindowList& l = windowList();
  std::lock_guard lock(l.mu);
  // Pre-increment makes the first id 1, so 0 stays on windows that were never given an id, such as
  // the already-closed window createWindow returns.
  return ++l.next_id;
}

std::mutex& windowListLock() { return windowList().mu; }

std::shared_ptr<Window> FocusedWindow() {
  WindowList& l = windowList();
  std::lock_guard lock(l.mu);
  return l.focused.lock();
}

void addWindow(const std::shared_ptr<Window>& window) {
  {
    WindowList& l = windowList();
    std::lock_guard lock(l.mu);
    // Adding the same window twice does nothing; the listeners fire once, outside the lock.
    if (std::find(l.windows.begin(), l.windows.end(), window) != l.windows.end()) return;
    l.windows.push_back(window);
  }
  App.onWindowCreated.Fire(*window);
}

void setFocusedWindow(const std::shared_ptr<Window>& window) {
  WindowList& l = windowList();
  std::lock_guard lock(l.mu);
  l.focused = window;
}

void clearFocusedWindow(const Window* window) {
  WindowList& l = windowList();
  std::lock_guard lock(l.mu);
  // Forgets focus only if this window still holds it, so a late report from one window does not
  // erase focus recorded for another.
  if (l.focused.lock().get() == window) l.focused.reset();
}

// ---- Broadcasts ---------------------------------------------------------------------

void contentThemeChanged() {
  for (const std::shared_ptr<Window>& w : Windows()) {
    // Windows without a connection, or whose content left the callback empty, are skipped.
    if (w->conn && w->conn->ThemeChanged) w->conn->ThemeChanged();
  }
}

void contentLocaleChanged() {
  for (const std::shared_ptr<Window>& w : Windows()) {
    if (w->conn && w->conn->LocaleChanged) w->conn->LocaleChanged();
  }
}

base::Error writeClient() {
  std::function<base::Error()> gen;
  {
    std::lock_guard lock(generatorMu());
    // The generator is copied under its lock and called without it. No generator means success.
    gen = clientGenerator();
  }
  if (!gen) return {};
  return gen();
}

void setClientGenerator(std::function<base::Error()> generator) {
  std::lock_guard lock(generatorMu());
  clientGenerator() = std::move(generator);
}

}  // namespace velk
