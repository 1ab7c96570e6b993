/*
 * Manages the macOS window records that Backend::NewWindow hands out. A record enters records_
 * when constructed and the delegate, web view and NSWindow tables during create, so delegate
 * callbacks can find it. create builds the NSWindow, unless a flyout hook builds everything, then
 * a container view holding a surface or web view from the backend's hooks. Public operations
 * return early once closed is set, then message win. cleanup, reached from the destructor or
 * elsewhere, unhooks observers, closes embedded views, leaves the tables and releases every
 * handle.
 */
#include "velk/internal/darwin/window.h"

#include <algorithm>
#include <utility>

#include "base/log.h"
#include "base/strings.h"
#include "velk/internal/darwin/bridge.h"
#include "velk/internal/darwin/pages.h"

namespace velk::darwin {

namespace {

using H = objc::Handle;

constexpr UInt kBackingBuffered{2};
constexpr uintptr_t kTabbingDisallowed = 2;
constexpr uintptr_t kTitleHidden = 1;
constexpr uintptr_t kCloseButton = 0, kMiniaturizeButton = 1, kZoomButton = 2;
constexpr uintptr_t kInformationalRequest = 10;
constexpr uintptr_t kOrderedAbove = 1;
constexpr uintptr_t kVisualBehindWindow = 0, kVisualActive = 1, kSizableBoth = 18;
// Ordering argument for addSubview:positioned:relativeTo:, placing the effect view beneath the
// content.
constexpr auto kBelow = static_cast<uintptr_t>(-1);
constexpr uintptr_t kSharingNone = 0, kSharingReadOnly = 1;

NSRect frameOf(Binding& b, H obj) { return b.typed.rect(obj, b.sel("frame")); }

}  // namespace

// Each byte is divided by 255 into an sRGB component, so 128 becomes about 0.502 and 255 becomes
// 1.
H nsColor(Binding& b, const platform::Color& c) {
  return b.typed.obj4Double(b.cls("NSColor"), b.sel("colorWithSRGBRed:green:blue:alpha:"), c.R / 255.0, c.G / 255.0,
                            c.B / 255.0, c.A / 255.0);
}

// Height of the first entry of NSScreen screens, used to flip Y between AppKit's bottom-left
// origin and the platform's top-left. With no screens it is 0.
double primaryScreenHeight(Binding& b) {
  double height = 0;
  withPool(b, [&] {
    auto screens = arrayItems(b, b.send(b.cls("NSScreen"), "screens"));
    if (screens && !screens->empty()) height = frameOf(b, screens->front()).Size.Height;
  });
  return height;
}

// ---- the backend's tables ----

window* Backend::windowFor(H delegate) const {
  // Closed records answer nullptr even if an entry lingers, so delegate callbacks after close are
  // ignored.
  auto it = byDelegate.find(delegate);
  if (it == byDelegate.end() || it->second->closed) return nullptr;
  return it->second;
}

window* Backend::recordOf(const platform::Window* w) const {
  auto it = records_.find(w);
  return it == records_.end() ? nullptr : it->second;
}

void Backend::adopt(window* w) { records_[w] = w; }

// Clears every other record's parent and host links to w and removes w from their webViews lists,
// so none keeps a dangling pointer.
void Backend::forget(window* w) {
  records_.erase(w);
  for (auto& [key, r] : records_) {
    if (r->parent == w) r->parent = nullptr;
    if (r->host == w) r->host = nullptr;
    std::erase(r->webViews, w);
  }
}

// Without a setDockProgress hook nothing happens.
void Backend::setDockProgress(const std::string& state, double fraction) {
  withPool(b_, [&] {
    if (hooks_.setDockProgress) hooks_.setDockProgress(*this, state, fraction);
  });
}

// The window is built inside an autorelease pool. The record is returned even when the hooks
// supplied no web view or surface.
base::Result<std::unique_ptr<platform::Window>> Backend::NewWindow(const platform::WindowOptions& options,
                                                                   platform::WindowHandler& handler) {
  auto w = std::make_unique<window>(*this, handler, options);
  withPool(b_, [&] { w->create(); });
  return w;
}

// ---- the record ----

window::window(Backend& be, platform::WindowHandler& handler, const platform::WindowOptions& o)
    : b(be), h(&handler), opts(o), alive_(std::make_shared<window* const>(this)) {
  // Set only from the options; its presence turns on custom traffic-light layout and the
  // appearance observer that goes with it.
  trafficLights = opts.TrafficLightPosition;
  // Only this backend's own windows can be parents; any other is ignored.
  if (opts.Parent != nullptr) parent = be.recordOf(opts.Parent);
  // Registered before create runs, so recordOf can already resolve this window as another's
  // parent.
  be.adopt(this);
}

// alive_ is reset first, so every token expires. An open embedded view is closed through its hook.
// An open ordinary window is cleaned up and then closed, with silent_ set before either path. A
// popover gets no close message here, because native stays 0. forget always runs last.
window::~window() {
  alive_.reset();
  if (!closed && host != nullptr) {
    // An embedded web view destroyed by its owner.
    silent_ = true;
    if (b.hooks().closeEmbedded) b.hooks().closeEmbedded(*this);
  } else if (!closed) {
    // The owner is done with the window: close it without telling anyone.
    silent_ = true;
    Binding& bd = b.binding();
    withPool(bd, [&] {
      H native = popover == 0 ? win : 0;  // cleanup autoreleases it; the pool keeps it for close
      cleanup();
      if (native != 0) bd.send(native, "close");
    });
  }
  b.forget(this);
}

// Precedence: a host makes a window embedded, then a popover handle, then the Flyout option;
// anything else is ordinary.
windowKind window::kind() const {
  if (host != nullptr) return windowKind::Embedded;
  if (popover != 0) return windowKind::Popover;
  if (opts.Flyout) return windowKind::Flyout;
  return windowKind::Ordinary;
}

// A frameless window never counts as having a hidden title bar, whatever its style name.
bool window::hiddenTitleBar() const {
  return !opts.Frameless && (opts.TitleBarStyle == "hidden" || opts.TitleBarStyle == "hiddenInset");
}

bool window::hasStyle(std::uint64_t bit) {
  return (b.binding().send(win, "styleMask") & bit) != 0;
}

// Read-modify-write of the style mask, so the other bits stay as they are.
void window::setStyle(std::uint64_t bit, bool on) {
  Binding& bd = b.binding();
  std::uint64_t mask = bd.send(win, "styleMask");
  mask = on ? (mask | bit) : (mask & ~bit);
  bd.send(win, "setStyleMask:", mask);
}

// When the flyout hook exists it builds the window itself and nothing below runs. Without that
// hook a flyout falls through to an ordinary NSWindow, but keeps its flyout settings.
void window::create() {
  Binding& bd = b.binding();
  if (opts.Flyout) {
    flyout = *opts.Flyout;
    if (b.hooks().createFlyout) {
      b.hooks().createFlyout(*this);
      return;
    }
  }
  const windowStyle style = styleFor(opts);
  NSSize content{static_cast<double>(opts.Width), static_cast<double>(opts.Height)};
  // Without UseContentSize, Width and Height describe the frame, so they are converted to the
  // content rect for this style mask before init.
  if (!opts.UseContentSize) {
    content = bd.typed
                  .rectRectUInt(bd.cls("NSWindow"), bd.sel("contentRectForFrameRect:styleMask:"),
                                NSRect{{}, content}, UInt{style.mask})
                  .Size;
  }
  H raw = bd.send(bd.cls(style.className), "alloc");
  win = bd.typed.objRectUIntUIntBool(raw, bd.sel("initWithContentRect:styleMask:backing:defer:"), NSRect{{}, content},
                                     UInt{style.mask}, kBackingBuffered, false);
  // Close then leaves the object alive; cleanup autoreleases it instead.
  bd.send(win, "setReleasedWhenClosed:", boolArg(false));
  // One delegate per window; it is the key in byDelegate and the observer of the appearance and
  // title key paths.
  delegate = alloc(bd, "VeLkWindowDelegate");
  bd.send(win, "setDelegate:", delegate);
  bd.send(win, "setTitle:", nsString(bd, opts.Title));
  bd.send(win, "setTabbingMode:", kTabbingDisallowed);
  if (style.hiddenTitleBar) {
    bd.send(win, "setTitlebarAppearsTransparent:", boolArg(true));
    bd.send(win, "setTitleVisibility:", kTitleHidden);
  }
  if (style.hideButtons) {
    for (uintptr_t button : {kCloseButton, kMiniaturizeButton, kZoomButton})
      bd.send(bd.send(win, "standardWindowButton:", button), "setHidden:", boolArg(true));
  }
  if (style.toolbar) {
    H toolbar = bd.send(bd.send(bd.cls("NSToolbar"), "alloc"), "initWithIdentifier:", nsString(bd, "velk.titlebar"));
    bd.send(toolbar, "setShowsBaselineSeparator:", boolArg(false));
    bd.send(win, "setToolbar:", toolbar);
    // The window holds the toolbar, so the reference from alloc is released here.
    release(bd, toolbar);
  }
  if (style.minSize) bd.typed.voidSize(win, bd.sel("setMinSize:"), *style.minSize);
  if (style.maxSize) bd.typed.voidSize(win, bd.sel("setMaxSize:"), *style.maxSize);
  bd.send(win, "setMovable:", boolArg(opts.Movable));
  if (style.zoomDisabled) bd.send(bd.send(win, "standardWindowButton:", kZoomButton), "setEnabled:", boolArg(false));
  if (style.panel) bd.send(win, "setHidesOnDeactivate:", boolArg(false));
  bd.send(win, "setCollectionBehavior:", style.collection);
  if (style.level != kLevelNormal) bd.send(win, "setLevel:", style.level);

  // Filled before positioning, so centring and the frame work on the final content.
  fillWindow(content);

  // Centred, or kept at AppKit's size with its top-left corner moved to X, Y in platform
  // coordinates.
  if (opts.Center) {
    bd.send(win, "center");
  } else {
    // Keep the frame AppKit chose; move its top-left corner to X, Y.
    const double pivot = primaryScreenHeight(bd);
    const platform::Rect now = rectFromMac(frameOf(bd, win), pivot);
    bd.typed.voidRectBool(win, bd.sel("setFrame:display:"),
                          rectToMac(platform::Rect{opts.X, opts.Y, now.Width, now.Height}, pivot), false);
  }
  // Lays out the traffic lights and observes effectiveAppearance. cleanup removes this observer
  // only when trafficLights is set, which keeps the two paired.
  if (trafficLights) {
    layoutTrafficLights();
    bd.send(win, "addObserver:forKeyPath:options:context:", delegate, nsString(bd, "effectiveAppearance"),
            uintptr_t{0}, uintptr_t{0});
  }
  // Registered after the content is built, so the web view handle, if any, is already known.
  registerRecord();
  // FullScreen takes precedence over Maximized.
  if (opts.FullScreen) {
    bd.send(win, "toggleFullScreen:", uintptr_t{0});
  } else if (opts.Maximized) {
    bd.send(win, "zoom:", uintptr_t{0});
  }
}

void window::fillWindow(NSSize content) {
  Binding& bd = b.binding();
  bd.send(win, "setHasShadow:", boolArg(opts.HasShadow));
  // Zero is the field's default, not a request for an invisible window.
  if (opts.Opacity > 0 && opts.Opacity < 1) bd.typed.voidDouble(win, bd.sel("setAlphaValue:"), opts.Opacity);
  // Transparent wins over BackgroundColor.
  if (opts.Transparent) {
    bd.send(win, "setOpaque:", boolArg(false));
    bd.send(win, "setBackgroundColor:", bd.send(bd.cls("NSColor"), "clearColor"));
  } else if (opts.BackgroundColor) {
    bd.send(win, "setBackgroundColor:", nsColor(bd, *opts.BackgroundColor));
  }
  createContent(content);
  // The surface view is made first responder so it receives keys.
  if (surface != nullptr && surfaceView_ != 0) bd.send(win, "makeFirstResponder:", surfaceView_);
  bd.send(win, "setContentView:", view);
  // Applied after the content view is set, because applyVibrancy sizes the effect view from view's
  // bounds.
  if (!opts.Vibrancy.empty()) applyVibrancy(opts.Vibrancy);
}

// Uses the createSurface hook for a Surface window, otherwise the createWebView hook. A missing
// hook leaves an empty container, and the container becomes the content view either way.
void window::createContent(NSSize content) {
  Binding& bd = b.binding();
  H inner = 0;
  if (opts.Surface) {
    if (b.hooks().createSurface) inner = surfaceView_ = b.hooks().createSurface(*this, content);
  } else if (b.hooks().createWebView) {
    inner = b.hooks().createWebView(*this, content);
  }
  view = bd.typed.objRect(bd.send(bd.cls("NSView"), "alloc"), bd.sel("initWithFrame:"), NSRect{{}, content});
  if (inner != 0) bd.send(view, "addSubview:", inner);
}

// Only non-zero handles are entered.
void window::registerRecord() {
  b.byDelegate[delegate] = this;
  if (web != 0) b.byWebView[web] = this;
  if (win != 0) b.byNSWindow[win] = this;
}

// Once closed is set, a second call returns at once. Embedded web views are closed first. If the
// hook did not remove an embedded view from webViews itself, the pop_back does, so the loop always
// ends. Observers, message handlers and delegates are removed before the handles are released. The
// delegate and the window are autoreleased rather than released, so they survive the current pool.
// A popover's window is left to the cleanupPopover hook.
void window::cleanup() {
  if (closed) return;
  Binding& bd = b.binding();
  const Hooks& hooks = b.hooks();
  while (!webViews.empty()) {
    window* embedded = webViews.back();
    if (hooks.closeEmbedded) hooks.closeEmbedded(*embedded);
    if (!webViews.empty() && webViews.back() == embedded) webViews.pop_back();
  }
  closed = true;
  failPrintJobs(*this);
  if (web != 0) bd.send(web, "removeObserver:forKeyPath:", delegate, nsString(bd, "title"));
  if (trafficLights && win != 0)
    bd.send(win, "removeObserver:forKeyPath:", delegate, nsString(bd, "effectiveAppearance"));
  if (ucc != 0) {
    if (!opts.MessageHandler.empty())
      bd.send(ucc, "removeScriptMessageHandlerForName:", nsString(bd, opts.MessageHandler));
    bd.send(ucc, "removeAllUserScripts");
  }
  if (web != 0) {
    bd.send(web, "stopLoading");
    bd.send(web, "setNavigationDelegate:", uintptr_t{0});
    bd.send(web, "setUIDelegate:", uintptr_t{0});
  }
  if (popover != 0) {
    if (hooks.cleanupPopover) hooks.cleanupPopover(*this);
  } else if (win != 0) {
    bd.send(win, "setDelegate:", uintptr_t{0});
    // Detached from a live parent only; a closed parent no longer has a window.
    if (parent != nullptr && !parent->closed) bd.send(parent->win, "removeChildWindow:", win);
  }
  // Erases an entry only if it still points at this record, so a later record registered under the
  // same handle keeps its entry.
  auto drop = [this](std::unordered_map<H, window*>& table, H key) {
    auto it = table.find(key);
    if (it != table.end() && it->second == this) table.erase(it);
  };
  drop(b.byDelegate, delegate);
  drop(b.byWebView, web);
  drop(b.byNSWindow, win);
  release(bd, std::exchange(lastMouseDown, 0));
  release(bd, std::exchange(ucc, 0));
  if (surface != nullptr) {
    if (hooks.destroySurface) hooks.destroySurface(*this);
    surface.reset();
  }
  surfaceView_ = 0;
  release(bd, std::exchange(effect, 0));
  release(bd, std::exchange(web, 0));
  release(bd, std::exchange(view, 0));
  if (H d = std::exchange(delegate, 0); d != 0) bd.send(d, "autorelease");
  H native = std::exchange(win, 0);
  if (popover == 0 && native != 0) bd.send(native, "autorelease");
}

// Does nothing in full screen or without custom positions. The close button's grandparent is the
// title-bar container. Button spacing is the miniaturize button's x minus the close button's x, or
// 0 without it. The container is pinned to the window's top at the height layoutButtons gives,
// then each button is moved to its origin.
void window::layoutTrafficLights() {
  if (!trafficLights || closed || win == 0 || hasStyle(kStyleFullScreen)) return;
  Binding& bd = b.binding();
  H close = bd.send(win, "standardWindowButton:", kCloseButton);
  if (close == 0) return;
  H container = bd.send(bd.send(close, "superview"), "superview");
  if (container == 0) return;
  const NSRect close_frame = frameOf(bd, close);
  H mini = bd.send(win, "standardWindowButton:", kMiniaturizeButton);
  const double spacing = mini != 0 ? frameOf(bd, mini).Origin.X - close_frame.Origin.X : 0;
  const darwin::trafficLights lights = layoutButtons(*trafficLights, close_frame.Size.Height, spacing);
  const NSRect bar = frameOf(bd, container);
  const double window_height = frameOf(bd, win).Size.Height;
  bd.typed.voidRect(container, bd.sel("setFrame:"),
                    NSRect{{bar.Origin.X, window_height - lights.height}, {bar.Size.Width, lights.height}});
  for (uintptr_t i : {kCloseButton, kMiniaturizeButton, kZoomButton}) {
    if (H button = bd.send(win, "standardWindowButton:", i); button != 0)
      bd.typed.voidPoint(button, bd.sel("setFrameOrigin:"), lights.origins[i]);
  }
}

// Empty metrics unless the title bar is hidden, the window open, the buttons shown and full screen
// off. Otherwise the close and zoom button frames, the frame height and the content layout rect go
// to titleBarMetrics.
platform::TitleBar window::TitleBar() {
  titleBarInputs in;
  in.hidden = hiddenTitleBar();
  in.closed = closed || win == 0;
  in.hideButtons = opts.HideWindowButtons;
  in.custom = trafficLights;
  if (!in.hidden || in.closed || in.hideButtons) return {};
  in.fullScreen = hasStyle(kStyleFullScreen);
  if (in.fullScreen) return {};
  Binding& bd = b.binding();
  H close = bd.send(win, "standardWindowButton:", kCloseButton);
  H zoom = bd.send(win, "standardWindowButton:", kZoomButton);
  if (close != 0) in.close = frameOf(bd, close);
  if (zoom != 0) in.zoom = frameOf(bd, zoom);
  in.frameHeight = frameOf(bd, win).Size.Height;
  in.contentLayout = bd.typed.rect(win, bd.sel("contentLayoutRect"));
  return titleBarMetrics(in);
}

void window::TitleBarDoubleClicked() {
  if (closed) return;
  Binding& bd = b.binding();
  withPool(bd, [&] {
    H defaults = bd.send(bd.cls("NSUserDefaults"), "standardUserDefaults");
    // A missing default is passed on as nullopt, and doubleClickAction chooses the action for that
    // case.
    H value = bd.send(defaults, "stringForKey:", nsString(bd, "AppleActionOnDoubleClick"));
    std::optional<std::string> setting;
    if (value != 0) setting = goString(bd, value);
    switch (doubleClickAction(setting)) {
      case titleBarAction::None: break;
      case titleBarAction::Minimize: bd.send(win, "performMiniaturize:", uintptr_t{0}); break;
      case titleBarAction::Zoom:
        // A window that cannot be maximized (a panel) is not, whatever asks.
        if (IsMaximized() || IsMaximizable()) bd.send(win, "performZoom:", uintptr_t{0});
        break;
    }
  });
}

void window::SetVibrancy(const std::string& material) {
  if (closed) return;
  withPool(b.binding(), [&] { applyVibrancy(material); });
}

// An unknown or empty material removes the effect view; only a non-empty unknown name is logged.
// The effect view is created once, behind the content, resizing with the view, and the web view
// stops drawing its background so the effect shows through. Later calls only change the material.
void window::applyVibrancy(const std::string& material) {
  Binding& bd = b.binding();
  const auto found = vibrancyMaterial(material);
  if (!found) {
    if (!material.empty()) base::Logf("velk: unknown vibrancy {}", base::Quote(material));
    if (effect != 0) {
      bd.send(effect, "removeFromSuperview");
      release(bd, std::exchange(effect, 0));
    }
    return;
  }
  if (effect == 0) {
    const NSRect bounds = bd.typed.rect(view, bd.sel("bounds"));
    effect = bd.typed.objRect(bd.send(bd.cls("NSVisualEffectView"), "alloc"), bd.sel("initWithFrame:"), bounds);
    bd.send(effect, "setBlendingMode:", kVisualBehindWindow);
    bd.send(effect, "setState:", kVisualActive);
    bd.send(effect, "setAutoresizingMask:", kSizableBoth);
    bd.send(view, "addSubview:positioned:relativeTo:", effect, kBelow, uintptr_t{0});
    if (web != 0) bd.send(web, "setValue:forKey:", nsBool(bd, false), nsString(bd, "drawsBackground"));
  }
  bd.send(effect, "setMaterial:", *found);
}

// An embedded view has no window of its own, so its colour goes to the view's layer. The web
// view's own background is turned off so this colour shows.
void window::SetBackgroundColor(const platform::Color& color) {
  if (closed) return;
  Binding& bd = b.binding();
  withPool(bd, [&] {
    H c = nsColor(bd, color);
    if (kind() == windowKind::Embedded) {
      clipBackground(*this, color);  // a plain view: its layer holds the colour
    } else {
      bd.send(win, "setBackgroundColor:", c);
    }
    if (web != 0) {
      bd.send(web, "setValue:forKey:", nsBool(bd, false), nsString(bd, "drawsBackground"));
      if (respondsTo(bd, web, "setUnderPageBackgroundColor:")) bd.send(web, "setUnderPageBackgroundColor:", c);
    }
  });
}

// ---- operations ----

std::uintptr_t window::Handle() { return win; }

void window::SetTitle(const std::string& title) {
  if (closed) return;
  Binding& bd = b.binding();
  withPool(bd, [&] { bd.send(win, "setTitle:", nsString(bd, title)); });
  // Title changes can make AppKit lay out the title bar again, so custom traffic-light positions
  // are reapplied; SetRepresentedFile and SetDocumentEdited do the same.
  layoutTrafficLights();
}

std::string window::Title() {
  if (closed) return {};
  Binding& bd = b.binding();
  std::string title;
  withPool(bd, [&] { title = goString(bd, bd.send(win, "title")); });
  return title;
}

void window::SetRepresentedFile(const std::string& path) {
  if (closed) return;
  Binding& bd = b.binding();
  // An empty path clears the represented URL.
  withPool(bd, [&] { bd.send(win, "setRepresentedURL:", path.empty() ? H{0} : fileURL(bd, path)); });
  layoutTrafficLights();
}

void window::SetDocumentEdited(bool edited) {
  if (closed) return;
  b.binding().send(win, "setDocumentEdited:", boolArg(edited));
  layoutTrafficLights();
}

void window::SetBounds(const platform::Rect& bounds) {
  if (closed) return;
  Binding& bd = b.binding();
  // Platform top-left bounds are flipped to AppKit's bottom-left frame with the primary screen's
  // height.
  bd.typed.voidRectBool(win, bd.sel("setFrame:display:"), rectToMac(bounds, primaryScreenHeight(bd)), true);
}

platform::Rect window::Bounds() {
  if (closed) return {};
  Binding& bd = b.binding();
  return rectFromMac(frameOf(bd, win), primaryScreenHeight(bd));
}

void window::SetContentBounds(const platform::Rect& bounds) {
  if (closed) return;
  Binding& bd = b.binding();
  const NSRect frame =
      bd.typed.rectRect(win, bd.sel("frameRectForContentRect:"), rectToMac(bounds, primaryScreenHeight(bd)));
  bd.typed.voidRectBool(win, bd.sel("setFrame:display:"), frame, true);
}

platform::Rect window::ContentBounds() {
  if (closed) return {};
  Binding& bd = b.binding();
  const NSRect content = bd.typed.rectRect(win, bd.sel("contentRectForFrameRect:"), frameOf(bd, win));
  return rectFromMac(content, primaryScreenHeight(bd));
}

void window::SetMinimumSize(const platform::Size& size) {
  if (closed) return;
  Binding& bd = b.binding();
  bd.typed.voidSize(win, bd.sel("setMinSize:"),
                    NSSize{static_cast<double>(size.Width), static_cast<double>(size.Height)});
}

// A zero or negative axis means no limit on that axis.
void window::SetMaximumSize(const platform::Size& size) {
  if (closed) return;
  Binding& bd = b.binding();
  bd.typed.voidSize(win, bd.sel("setMaxSize:"),
                    NSSize{size.Width > 0 ? static_cast<double>(size.Width) : kUnbounded,
                           size.Height > 0 ? static_cast<double>(size.Height) : kUnbounded});
}

void window::SetResizable(bool on) {
  if (!closed) setStyle(kStyleResizable, on);
}
bool window::IsResizable() { return !closed && hasStyle(kStyleResizable); }
void window::SetMinimizable(bool on) {
  if (!closed) setStyle(kStyleMiniaturizable, on);
}
bool window::IsMinimizable() { return !closed && hasStyle(kStyleMiniaturizable); }
void window::SetClosable(bool on) {
  if (!closed) setStyle(kStyleClosable, on);
}
bool window::IsClosable() { return !closed && hasStyle(kStyleClosable); }

void window::SetMovable(bool on) {
  if (!closed) b.binding().send(win, "setMovable:", boolArg(on));
}
bool window::IsMovable() { return !closed && b.binding().sendBool(win, "isMovable"); }

void window::SetMaximizable(bool on) {
  if (closed) return;
  Binding& bd = b.binding();
  bd.send(bd.send(win, "standardWindowButton:", kZoomButton), "setEnabled:", boolArg(on));
}
bool window::IsMaximizable() {
  if (closed) return false;
  Binding& bd = b.binding();
  return bd.sendBool(bd.send(win, "standardWindowButton:", kZoomButton), "isEnabled");
}

void window::SetAlwaysOnTop(bool on) {
  if (!closed) b.binding().send(win, "setLevel:", on ? kLevelFloating : kLevelNormal);
}
// Any level other than 0 counts as always on top.
bool window::IsAlwaysOnTop() { return !closed && b.binding().sendInt(win, "level") != 0; }

bool window::IsVisible() {
  // A popover asks its popover whether it is shown, without checking closed.
  if (kind() == windowKind::Popover) return b.binding().sendBool(popover, "isShown");
  return !closed && b.binding().sendBool(win, "isVisible");
}

void window::Blur() {
  if (!closed) b.binding().send(win, "orderBack:", uintptr_t{0});
}
bool window::IsFocused() { return !closed && b.binding().sendBool(win, "isKeyWindow"); }

void window::Minimize() {
  if (!closed) b.binding().send(win, "miniaturize:", uintptr_t{0});
}
bool window::IsMinimized() { return !closed && b.binding().sendBool(win, "isMiniaturized"); }

// Full screen also reports zoomed, so it is excluded.
bool window::IsMaximized() {
  return !closed && b.binding().sendBool(win, "isZoomed") && !hasStyle(kStyleFullScreen);
}
// zoom: toggles, so Maximize and Unmaximize send it only when the current state differs.
void window::Maximize() {
  if (!closed && !IsMaximized()) b.binding().send(win, "zoom:", uintptr_t{0});
}
void window::Unmaximize() {
  if (!closed && IsMaximized()) b.binding().send(win, "zoom:", uintptr_t{0});
}
void window::Restore() {
  if (!closed && IsMinimized()) b.binding().send(win, "deminiaturize:", uintptr_t{0});
}

void window::SetFullScreen(bool full_screen) {
  // toggleFullScreen: toggles, so it is sent only when the state must change.
  if (!closed && hasStyle(kStyleFullScreen) != full_screen) b.binding().send(win, "toggleFullScreen:", uintptr_t{0});
}
bool window::IsFullScreen() { return !closed && hasStyle(kStyleFullScreen); }

void window::Center() {
  if (!closed) b.binding().send(win, "center");
}

void window::SetOpacity(double opacity) {
  if (closed) return;
  Binding& bd = b.binding();
  bd.typed.voidDouble(win, bd.sel("setAlphaValue:"), opacity);
}
double window::Opacity() {
  if (closed) return 0;
  Binding& bd = b.binding();
  return bd.typed.dbl(win, bd.sel("alphaValue"));
}

void window::SetHasShadow(bool shadow) {
  if (!closed) b.binding().send(win, "setHasShadow:", boolArg(shadow));
}
bool window::HasShadow() { return !closed && b.binding().sendBool(win, "hasShadow"); }

void window::SetIgnoreMouseEvents(bool ignore) {
  if (!closed) b.binding().send(win, "setIgnoresMouseEvents:", boolArg(ignore));
}

void window::SetContentProtection(bool protect) {
  if (!closed) b.binding().send(win, "setSharingType:", protect ? kSharingNone : kSharingReadOnly);
}

// The progress is shown on the Dock for the whole application, not for this window.
void window::SetProgressBar(const std::string& state, double progress) { b.setDockProgress(state, progress); }

void window::StartDrag() {
  // Drags with the last retained mouse-down event; nothing happens before one exists.
  if (!closed && lastMouseDown != 0) b.binding().send(win, "performWindowDragWithEvent:", lastMouseDown);
}

void window::SetVisibleOnAllWorkspaces(bool visible) {
  if (closed) return;
  Binding& bd = b.binding();
  const std::uint64_t now = bd.send(win, "collectionBehavior");
  bd.send(win, "setCollectionBehavior:", workspaceBehavior(now, visible, auxiliary));
}

// Any earlier request is cancelled first; false only cancels. This runs whether or not the window
// is closed.
void window::FlashFrame(bool flash) {
  Binding& bd = b.binding();
  if (attention != 0) {
    bd.send(b.app(), "cancelUserAttentionRequest:", attention);
    attention = 0;
  }
  if (flash) attention = bd.sendInt(b.app(), "requestUserAttention:", kInformationalRequest);
}

// The child window is attached after ordering front, so it moves with its parent. Panels never
// activate the application.
void window::showOrdinary(bool activate) {
  Binding& bd = b.binding();
  bd.send(win, "makeKeyAndOrderFront:", uintptr_t{0});
  if (parent != nullptr && !parent->closed) bd.send(parent->win, "addChildWindow:ordered:", win, kOrderedAbove);
  if (activate && !opts.Panel) bd.send(b.app(), "activateIgnoringOtherApps:", boolArg(true));
}

// Dispatches by kind. A modal window with an open parent is shown once as a sheet; the sheet flag
// stops a second beginSheet and tells Hide and Close to end it.
void window::Show() {
  const Hooks& hooks = b.hooks();
  switch (kind()) {
    case windowKind::Embedded: return;
    case windowKind::Popover:
      if (hooks.showPopover) hooks.showPopover(*this);
      return;
    case windowKind::Flyout:
      if (hooks.showFlyout) hooks.showFlyout(*this, flyout.Focusable);
      return;
    case windowKind::Ordinary: break;
  }
  if (closed) return;
  if (parent != nullptr && !parent->closed && opts.Modal && !sheet) {
    sheet = true;
    b.binding().send(parent->win, "beginSheet:completionHandler:", win, uintptr_t{0});
    return;
  }
  showOrdinary(true);
}

// Orders the window front without making it key or activating the application; a flyout is shown
// unfocusable.
void window::ShowInactive() {
  const Hooks& hooks = b.hooks();
  switch (kind()) {
    case windowKind::Embedded: return;
    case windowKind::Popover:
      if (hooks.showPopover) hooks.showPopover(*this);
      return;
    case windowKind::Flyout:
      if (hooks.showFlyout) hooks.showFlyout(*this, false);
      return;
    case windowKind::Ordinary: break;
  }
  if (closed) return;
  Binding& bd = b.binding();
  bd.send(win, "orderFrontRegardless");
  if (parent != nullptr && !parent->closed) bd.send(parent->win, "addChildWindow:ordered:", win, kOrderedAbove);
}

// A sheet is ended on its parent rather than ordered out.
void window::Hide() {
  const Hooks& hooks = b.hooks();
  switch (kind()) {
    case windowKind::Embedded: return;
    case windowKind::Popover:
      if (hooks.hidePopover) hooks.hidePopover(*this);
      return;
    case windowKind::Flyout:
      if (hooks.hideFlyout) hooks.hideFlyout(*this);
      return;
    case windowKind::Ordinary: break;
  }
  if (closed) return;
  Binding& bd = b.binding();
  if (sheet) {
    sheet = false;
    if (parent != nullptr) bd.send(parent->win, "endSheet:", win);
    return;
  }
  bd.send(win, "orderOut:", uintptr_t{0});
}

// An embedded view focuses its web view inside the hosting window. A flyout is focused by showing
// it.
void window::Focus() {
  Binding& bd = b.binding();
  switch (kind()) {
    case windowKind::Embedded:
      if (!closed && web != 0) bd.send(bd.send(web, "window"), "makeFirstResponder:", web);
      return;
    case windowKind::Flyout: Show(); return;
    case windowKind::Popover:
    case windowKind::Ordinary: break;
  }
  if (closed) return;
  bd.send(win, "makeKeyAndOrderFront:", uintptr_t{0});
  if (!opts.Panel) bd.send(b.app(), "activateIgnoringOtherApps:", boolArg(true));
}

// An embedded close goes to its hook even when already closed, and a popover's close goes to its
// own hook. Otherwise an open sheet is ended and a flyout hidden before the window itself is
// closed.
void window::Close() {
  const Hooks& hooks = b.hooks();
  if (kind() == windowKind::Embedded) {
    if (hooks.closeEmbedded) hooks.closeEmbedded(*this);
    return;
  }
  if (closed) return;
  if (kind() == windowKind::Popover) {
    if (hooks.closePopover) hooks.closePopover(*this);
    return;
  }
  Binding& bd = b.binding();
  withPool(bd, [&] {
    if (sheet) {
      sheet = false;
      if (parent != nullptr) bd.send(parent->win, "endSheet:", win);
    }
    if (opts.Flyout && hooks.hideFlyout) hooks.hideFlyout(*this);
    // AppKit answers with windowWillClose:, whose handler call may destroy
    // this record: nothing of it is touched after close.
    bd.send(win, "close");
  });
}

// Operations that do nothing on macOS.
void window::SetSkipTaskbar(bool) {}
// Returns no error, so callers treat the icon as set.
base::Error window::SetIcon(std::span<const std::uint8_t>) { return {}; }
void window::SetMenu(const platform::Menu&) {}
void window::SetAutoHideMenu(bool) {}
void window::SetMaximizeButton(const platform::RectF&) {}

// Null unless a surface was created for this window.
platform::Surface* window::Surface() { return surface.get(); }

}  // namespace velk::darwin
