// Web views embedded in a surface: each lives in a VeLkClipView below the
// surface view of its host; placements move, clip, show, hide and stack
// them; clicks fall through the surface where a web view shows; presses and
// Tab leaving a web view are reported to the toolkit.
#include <algorithm>
#include <utility>

#include "velk/internal/darwin/bridge.h"
#include "velk/internal/darwin/inputcore.h"
#include "velk/internal/darwin/pages.h"
#include "velk/internal/darwin/window.h"

namespace velk::darwin {

namespace {

using H = Handle;

constexpr uintptr_t kFlexibleBottomMargin = 8;
// The positioned: argument for addSubview:positioned:relativeTo: (AppKit's NSWindowBelow), so a
// clip goes directly beneath the surface view.
constexpr auto kBelow = static_cast<uintptr_t>(-1);
// AppKit's mouse-exited event type, used to build the synthetic exit in leave.
constexpr UInt kMouseExited{9};
constexpr char kWebViewClass[] = "VeLkWebView";

// A window record is the platform::WebView it hands out, so this pointer is what placements'
// WebView fields are compared against.
platform::WebView* asWebView(window& w) { return &w; }

// Null when the record has no host, the host is closed or the host has no surface view; otherwise
// it is the surface registered for that view.
surface* hostSurface(window& w) {
  window* host = w.host;
  if (host == nullptr || host->closed || host->surfaceView() == 0) return nullptr;
  return host->b.surfaceOf(host->surfaceView());
}

// Converts the event's window location into the surface view's coordinates; passing 0 as the
// from-view means window coordinates.
NSPoint locationIn(surface& s, H event) {
  Binding& b = s.w.b.binding();
  const NSPoint in_window = b.typed.point(event, b.sel("locationInWindow"));
  return b.typed.pointPointObj(s.view, b.sel("convertPoint:fromView:"), in_window, 0);
}

// The live embedded record of `host` behind a placement's web view.
window* placedRecord(window& host, platform::WebView* v) {
  for (window* r : host.webViews)
    if (asWebView(*r) == v && !r->closed) return r;
  return nullptr;
}

// True when the window's first responder is an NSView inside the web view, or is the web view
// itself, since isDescendantOf: answers yes for the view itself.
bool hasKeyboard(window& w) {
  if (w.web == 0 || w.win == 0) return false;
  Binding& b = w.b.binding();
  H fr = b.send(w.win, "firstResponder");
  return fr != 0 && b.sendBool(fr, "isKindOfClass:", b.cls("NSView")) && b.sendBool(fr, "isDescendantOf:", w.web);
}

// Makes the clips' subview order match `order`, last topmost, and leaves the hierarchy untouched
// when inStackOrder says it already matches. With fewer than two clips there is no order to fix.
void stackWebViews(surface& s, const std::vector<window*>& order) {
  if (order.size() < 2) return;
  window& host = s.w;
  Binding& b = host.b.binding();
  std::vector<H> clips;
  clips.reserve(order.size());
  for (window* r : order) clips.push_back(r->clip);
  const auto subviews = arrayItems(b, b.send(host.view, "subviews")).value_or(std::vector<H>{});
  if (inStackOrder(subviews, clips)) return;
  // Removing a view that holds the first responder takes focus out of it, so the responder is
  // saved here and restored afterwards.
  H focus = b.send(host.win, "firstResponder");
  for (H clip : clips) {
    // The retain keeps the clip alive while it is out of its superview, between removal and
    // re-adding.
    retain(b, clip);
    b.send(clip, "removeFromSuperview");
    // Each clip goes directly below the surface view and so above the clips added before it: for
    // order {a, b}, b ends above a and the surface stays on top.
    b.send(host.view, "addSubview:positioned:relativeTo:", clip, kBelow, s.view);
    release(b, clip);
  }
  if (focus != 0 && b.send(host.win, "firstResponder") != focus) b.send(host.win, "makeFirstResponder:", focus);
}

// Makes WebKit end its hover state: a synthetic exit far outside.
void leave(window& w, H event) {
  Binding& b = w.b.binding();
  H exit = b.typed.enterExitEvent(b.cls("NSEvent"), b.sel(
      "enterExitEventWithType:location:modifierFlags:timestamp:windowNumber:context:eventNumber:trackingNumber:"
      "userData:"), kMouseExited, NSPoint{-100000, -100000}, UInt{0}, b.typed.dbl(event, b.sel("timestamp")),
      static_cast<Int>(b.sendInt(w.win, "windowNumber")), H{0}, Int{0}, Int{0}, H{0});
  // Calls the WebKit superclass directly, bypassing this class's own mouseExited: override
  // (exited).
  b.sendSuper(w.web, kWebViewClass, "mouseExited:", exit);
}

// Only records with a host are embedded. For a top-level web view this returns null, so the
// overrides below fall back to plain WebKit behaviour.
window* embeddedRecord(H web) {
  Backend* be = Backend::current();
  if (be == nullptr) return nullptr;
  auto it = be->byWebView.find(web);
  if (it == be->byWebView.end() || it->second->host == nullptr) return nullptr;
  return it->second;
}

constexpr char kRightMouseDown[] = "rightMouseDown:", kOtherMouseDown[] = "otherMouseDown:",
               kMouseMoved[] = "mouseMoved:", kMouseEntered[] = "mouseEntered:", kCursorUpdate[] = "cursorUpdate:",
               kWillStartLiveResize[] = "viewWillStartLiveResize", kDidEndLiveResize[] = "viewDidEndLiveResize";

// The press is reported to the toolkit before WebKit handles it. kButton is 1 for right presses
// and 2 for other presses, as registered in embeddedWebViewMethods.
template <std::int64_t kButton, const char* kSel>
void pressThen(H self, Sel, H event) {
  if (window* w = embeddedRecord(self)) embeddedPressed(*w, event, kButton);
  if (Backend* be = Backend::current()) be->binding().sendSuper(self, kWebViewClass, kSel, event);
}

// The hover rule: over a covered part the page loses its hover once.
template <const char* kSel>
void hover(H self, Sel, H event) {
  Backend* be = Backend::current();
  if (be == nullptr) return;
  window* w = embeddedRecord(self);
  if (w != nullptr) {
    surface* s = hostSurface(*w);
    const bool covered = s != nullptr && webViewAt(*s, locationIn(*s, event)) != w;
    if (covered) {
      if (std::exchange(w->pointerIn, false)) leave(*w, event);
      return;
    }
    w->pointerIn = true;
  }
  // Uncovered points and non-embedded web views get WebKit's normal handling.
  be->binding().sendSuper(self, kWebViewClass, kSel, event);
}

void exited(H self, Sel, H event) {
  if (window* w = embeddedRecord(self)) w->pointerIn = false;
  if (Backend* be = Backend::current()) be->binding().sendSuper(self, kWebViewClass, "mouseExited:", event);
}

template <const char* kSel>
void liveResize(H self, Sel) {
  // Embedded web views drop both live-resize notifications; only top-level web views pass them to
  // WebKit.
  if (embeddedRecord(self) != nullptr) return;
  if (Backend* be = Backend::current()) be->binding().sendSuper(self, kWebViewClass, kSel);
}

// An embedded web view with a stored accessParent reports it; otherwise the answer is WebKit's
// own, or 0 when there is no backend.
H accessibilityParent(H self, Sel) {
  Backend* be = Backend::current();
  if (be == nullptr) return 0;
  if (window* w = embeddedRecord(self); w != nullptr && w->accessParent != 0) return w->accessParent;
  return be->binding().sendSuper(self, kWebViewClass, "accessibilityParent");
}

// Registered as the clip view's isFlipped, so its coordinates run top-down.
bool yes(H, Sel) { return true; }
// Registered as the clip view's accessibilityChildren: an empty NSArray, or 0 with no backend.
H noChildren(H, Sel) {
  Backend* be = Backend::current();
  return be != nullptr ? nsArray(be->binding(), {}) : H{0};
}

}  // namespace

// The new record shares the host's NSWindow and starts with a hidden, zero-sized clip until
// placeWebViews shows it. The three registrations at the end (byDelegate, byWebView,
// host.webViews) are what closeWebView later undoes.
base::Result<std::unique_ptr<platform::WebView>> newEmbeddedWebView(surface& s, const platform::WindowOptions& o,
                                                                    platform::WindowHandler& handler) {
  window& host = s.w;
  Backend& be = host.b;
  Binding& b = be.binding();
  auto w = std::make_unique<window>(be, handler, o);
  w->win = host.win;
  w->host = &host;
  withPool(b, [&] {
    w->delegate = alloc(b, "VeLkWindowDelegate");
    createWebView(*w, NSSize{});
    // With no autoresizing, the web view's frame changes only through placeWebViews.
    if (w->web != 0) b.send(w->web, "setAutoresizingMask:", uintptr_t{0});
    w->clip = b.typed.objRect(b.send(b.cls("VeLkClipView"), "alloc"), b.sel("initWithFrame:"), NSRect{});
    b.send(w->clip, "setWantsLayer:", boolArg(true));
    // Masking to bounds lets the clip cut the page at its edges, which is how a placement's Clip
    // trims a larger Frame.
    b.send(b.send(w->clip, "layer"), "setMasksToBounds:", boolArg(true));
    b.send(w->clip, "setAutoresizingMask:", kFlexibleBottomMargin);
    b.send(w->clip, "setHidden:", boolArg(true));
    if (o.BackgroundColor && !o.Transparent) clipBackground(*w, *o.BackgroundColor);
    if (w->web != 0) b.send(w->clip, "addSubview:", w->web);
    b.send(host.view, "addSubview:positioned:relativeTo:", w->clip, kBelow, s.view);
  });
  be.byDelegate[w->delegate] = w.get();
  if (w->web != 0) be.byWebView[w->web] = w.get();
  host.webViews.push_back(w.get());
  return std::unique_ptr<platform::WebView>(std::move(w));
}

void clipBackground(window& w, const platform::Color& c) {
  if (w.clip == 0) return;
  Binding& b = w.b.binding();
  withPool(b, [&] { b.send(b.send(w.clip, "layer"), "setBackgroundColor:", b.send(nsColor(b, c), "CGColor")); });
}

// Frames and shows the record of each placement, hides the others and then stacks the shown ones
// in placement order. A repeated record keeps its first placement's frame. The host view's height
// drives clipFrame: clip {10, 20, 300, 200} in a 600-high view lands at y = 600 − 20 − 200 = 380.
void placeWebViews(surface& s, const std::vector<platform::WebViewPlacement>& placements) {
  window& host = s.w;
  if (host.closed) return;
  // The full list is kept, repeats included, for webViewAt and passesThrough to read.
  s.placed = placements;
  Binding& b = host.b.binding();
  const double height = b.typed.rect(host.view, b.sel("bounds")).Size.Height;
  withPool(b, [&] {
    std::vector<window*> order;
    for (const auto& p : placements) {
      window* r = placedRecord(host, p.WebView);
      if (r == nullptr || std::ranges::find(order, r) != order.end()) continue;
      b.typed.voidRect(r->clip, b.sel("setFrame:"), clipFrame(p.Clip, height));
      if (r->web != 0) b.typed.voidRect(r->web, b.sel("setFrame:"), webFrame(p.Frame, p.Clip));
      if (b.sendBool(r->clip, "isHidden")) b.send(r->clip, "setHidden:", boolArg(false));
      order.push_back(r);
    }
    for (window* r : host.webViews) {
      if (r->closed || std::ranges::find(order, r) != order.end() || b.sendBool(r->clip, "isHidden")) continue;
      // Focus moves to the surface before the clip hides, so the keyboard is not left in a page
      // that cannot be seen.
      if (hasKeyboard(*r)) b.send(host.win, "makeFirstResponder:", s.view);
      b.send(r->clip, "setHidden:", boolArg(true));
    }
    stackWebViews(s, order);
  });
}

// Only placements whose record is still live are candidates. Which of overlapping placements wins,
// and how covers count, is decided by placementAt.
window* webViewAt(surface& s, NSPoint p) {
  auto i = placementAt(s.placed, p.X, p.Y, [&](platform::WebView* v) { return placedRecord(s.w, v) != nullptr; });
  return i ? placedRecord(s.w, s.placed[*i].WebView) : nullptr;
}

// Takes a point in the surface view's superview coordinates; true means a web view shows there, so
// the click goes through the surface.
bool passesThrough(surface& s, NSPoint in_superview) {
  if (!s.live() || s.placed.empty()) return false;
  Binding& b = s.w.b.binding();
  const NSPoint p =
      b.typed.pointPointObj(s.view, b.sel("convertPoint:fromView:"), in_superview, b.send(s.view, "superview"));
  return webViewAt(s, p) != nullptr;
}

// Walks up the superviews from `view` to the first registered web view, which may be a top-level
// one as well as an embedded one.
window* webViewOf(Backend& be, Handle view) {
  Binding& b = be.binding();
  for (H v = view; v != 0; v = b.send(v, "superview")) {
    auto it = be.byWebView.find(v);
    if (it != be.byWebView.end()) return it->second;
  }
  return nullptr;
}

// The closed flag makes repeated calls do nothing. Focus moves to the surface first, while the
// page is still in the window. Handles are swapped to 0 as they are released, so nothing later
// sees a freed one.
void closeWebView(window& w) {
  if (w.closed) return;
  w.closed = true;
  Backend& be = w.b;
  Binding& b = be.binding();
  window* host = w.host;
  withPool(b, [&] {
    if (host != nullptr && host->surfaceView() != 0 && !host->closed && hasKeyboard(w))
      b.send(w.win, "makeFirstResponder:", host->surfaceView());
    if (w.web != 0) b.send(w.web, "removeObserver:forKeyPath:", w.delegate, nsString(b, "title"));
    if (w.ucc != 0) {
      if (!w.opts.MessageHandler.empty())
        b.send(w.ucc, "removeScriptMessageHandlerForName:", nsString(b, w.opts.MessageHandler));
      b.send(w.ucc, "removeAllUserScripts");
    }
    if (w.web != 0) {
      b.send(w.web, "stopLoading");
      b.send(w.web, "setNavigationDelegate:", uintptr_t{0});
      b.send(w.web, "setUIDelegate:", uintptr_t{0});
    }
    if (w.clip != 0) b.send(w.clip, "removeFromSuperview");
    // Erases an entry only when it still maps to this record, so an entry belonging to another
    // record is left alone.
    auto drop = [&](std::unordered_map<H, window*>& table, H key) {
      auto it = table.find(key);
      if (it != table.end() && it->second == &w) table.erase(it);
    };
    drop(be.byDelegate, w.delegate);
    drop(be.byWebView, w.web);
    release(b, std::exchange(w.lastMouseDown, 0));
    release(b, std::exchange(w.ucc, 0));
    release(b, std::exchange(w.web, 0));
    release(b, std::exchange(w.clip, 0));
    if (H d = std::exchange(w.delegate, 0); d != 0) b.send(d, "autorelease");
  });
  failPrintJobs(w);
  w.downloads.clear();
  if (host == nullptr) return;
  std::erase(host->webViews, &w);
  if (surface* s = host->surfaceView() != 0 ? be.surfaceOf(host->surfaceView()) : nullptr)
    std::erase_if(s->placed, [&](const platform::WebViewPlacement& p) { return p.WebView == asWebView(w); });
}

// Links the surface view's next key view to the page, or the page's next key view back to the
// surface, then has AppKit select the view after or before the surface.
void window::TabInto(bool backward) {
  if (closed || host == nullptr || web == 0) return;
  darwin::surface* s = hostSurface(*this);
  if (s == nullptr) return;
  Binding& bd = b.binding();
  withPool(bd, [&] {
    if (!backward) {
      bd.send(s->view, "setNextKeyView:", web);
      bd.send(win, "selectKeyViewFollowingView:", s->view);
    } else {
      bd.send(web, "setNextKeyView:", s->view);
      bd.send(win, "selectKeyViewPrecedingView:", s->view);
    }
  });
}

// The surface takes first responder before the toolkit hears of the Tab, and Shift in the event
// marks a backward Tab.
void tabOut(window& w, bool backward) {
  surface* s = hostSurface(w);
  if (s == nullptr) return;
  w.b.binding().send(w.win, "makeFirstResponder:", s->view);
  platform::SurfaceEvent e;
  e.Kind = platform::kEventWebViewTabOut;
  e.Key = platform::kKeyTab;
  e.Mods = backward ? platform::kModShift : 0;
  e.WebView = asWebView(w);
  s->send(e);
}

// Reports the press at the point converted into surface coordinates, together with the button and
// the modifier flags.
void embeddedPressed(window& w, Handle event, std::int64_t button) {
  surface* s = hostSurface(w);
  if (s == nullptr) return;
  Binding& b = w.b.binding();
  const NSPoint p = locationIn(*s, event);
  platform::SurfaceEvent e;
  e.Kind = platform::kEventWebViewPointer;
  e.X = p.X;
  e.Y = p.Y;
  e.Button = button;
  e.Mods = eventMods(b.send(event, "modifierFlags"));
  s->send(e);
}

// The web view overrides: the right- and other-press handlers, hover for moves, entries and cursor
// updates, exit, live resize and accessibility parent. Each passes on to WebKit through sendSuper
// with kWebViewClass.
std::vector<objc::MethodDef> embeddedWebViewMethods() {
  using objc::Method;
  return {
      Method<&pressThen<1, kRightMouseDown>>(kRightMouseDown),
      Method<&pressThen<2, kOtherMouseDown>>(kOtherMouseDown),
      Method<&hover<kMouseMoved>>(kMouseMoved),
      Method<&hover<kMouseEntered>>(kMouseEntered),
      Method<&exited>("mouseExited:"),
      Method<&hover<kCursorUpdate>>(kCursorUpdate),
      Method<&liveResize<kWillStartLiveResize>>(kWillStartLiveResize),
      Method<&liveResize<kDidEndLiveResize>>(kDidEndLiveResize),
      Method<&accessibilityParent>("accessibilityParent"),
  };
}

void registerClipViewClass(Backend& be) {
  using objc::Method;
  const objc::MethodDef methods[] = {
      Method<&yes>("isFlipped"),
      Method<&noChildren>("accessibilityChildren"),
  };
  classDef(be.binding(), "VeLkClipView", "NSView", {}, methods);
}

}  // namespace velk::darwin
