// Flyouts: borderless panels beside an anchor rectangle or a status-bar
// item, shown as children of their parent, and closed when the user clicks
// in another application, presses the anchor again or moves keyboard focus
// away. A handler call may close or destroy any window, so the monitors
// re-find each flyout before acting on it.
#include <utility>
#include <vector>

#include "velk/internal/darwin/bridge.h"
#include "velk/internal/darwin/popups.h"
#include "velk/internal/objc/blocks.h"
#include "velk/internal/platform/helpers.h"

namespace velk::darwin {

namespace {

// AppKit's non-activating panel style, so clicking the flyout does not activate the application.
constexpr uintptr_t kNonActivatingPanel = 128;
// AppKit's buffered backing store.
constexpr UInt kBackingBuffered{2};
constexpr uintptr_t kFlyoutCollection = 328;  // transient, ignores cycle, full-screen auxiliary
// AppKit's NSWindowAbove, for addChildWindow:ordered:.
constexpr uintptr_t kOrderedAbove = 1;

// A null handle counts as not visible and is never messaged.
bool visible(Binding& b, Handle native) { return native != 0 && b.sendBool(native, "isVisible"); }

// A focusable flyout shown as a panel, open and visible.
bool openPanelFlyout(Binding& b, const window& r) {
  // Popover flyouts and non-focusable flyouts are left out.
  return r.kind() == windowKind::Flyout && r.popover == 0 && r.flyout.Focusable && !r.closed && visible(b, r.win);
}

// Asks the flyout's handler and closes it when it agrees; the handler may
// destroy the record.
void closeIfAgreed(window& w) {
  // The token is taken before ShouldClose runs, because the handler may destroy the record. A null
  // handler counts as agreeing.
  auto token = w.token();
  platform::WindowHandler* h = w.handler();
  if (h != nullptr && !h->ShouldClose()) return;
  if (auto alive = token.lock(); alive && !w.closed) w.Close();
}

// The first pass only collects candidates, skipping a flyout whose tray is pressed. The second
// pass re-finds each candidate by native handle and token, because closing one may close or
// destroy others or change byNSWindow. A candidate whose entry now maps to another record is
// skipped.
void outsideClick(Handle) {
  Backend* be = Backend::current();
  if (be == nullptr) return;
  Binding& b = be->binding();
  std::vector<std::pair<Handle, std::weak_ptr<window* const>>> found;
  for (auto& [native, r] : be->byNSWindow) {
    if (!openPanelFlyout(b, *r)) continue;
    if (tray* t = trayOf(*be, r->flyout.Tray); t != nullptr && t->pressed()) continue;
    found.emplace_back(native, r->token());
  }
  for (auto& [native, token] : found) {
    auto it = be->byNSWindow.find(native);
    auto alive = token.lock();
    if (!alive || it == be->byNSWindow.end() || it->second != *alive || (*alive)->closed) continue;
    closeIfAgreed(**alive);
  }
}

// The local monitor's return value decides the event's fate: returning the event passes it on,
// returning 0 swallows it. The releaseSwallower answers first; only for FindAnchor is an anchored
// flyout looked up, and swallow.pressed then decides whether the press is consumed and the flyout
// asked to close.
Handle anchorPress(Handle event) {
  Backend* be = Backend::current();
  if (be == nullptr) return event;
  Binding& b = be->binding();
  releaseSwallower& swallow = be->popups().swallow;
  const uintptr_t type = b.send(event, "type");
  switch (swallow.onEvent(type)) {
    case releaseSwallower::verdict::Pass: return event;
    case releaseSwallower::verdict::Swallow: return 0;
    case releaseSwallower::verdict::FindAnchor: break;
  }
  window* f = flyoutAnchoredAt(*be, event);
  if (!swallow.pressed(type, f != nullptr)) return event;
  closeIfAgreed(*f);
  return 0;
}

}  // namespace

// Only unset hooks are filled in, so hooks set beforehand are kept.
void defaultPopupHooks(Hooks& h) {
  if (!h.registerMenuTarget) h.registerMenuTarget = registerMenuTarget;
  if (!h.registerTrayTarget) h.registerTrayTarget = registerTrayTarget;
  if (!h.createFlyout) h.createFlyout = createFlyout;
  if (!h.showFlyout) h.showFlyout = showFlyout;
  if (!h.hideFlyout) h.hideFlyout = hideFlyout;
  if (!h.dismissFlyout) h.dismissFlyout = dismissFlyout;
  if (!h.showPopover) h.showPopover = showPopover;
  if (!h.hidePopover) h.hidePopover = hidePopover;
  if (!h.closePopover) h.closePopover = closePopover;
  if (!h.cleanupPopover) h.cleanupPopover = cleanupPopover;
  if (h.popoverDelegateMethods.empty()) h.popoverDelegateMethods = popoverDelegateMethods();
}

// A popover flyout returns early after createPopover. Otherwise a panel is built, given its
// delegate, title and behaviour, filled, rounded and registered, and only then placed.
void createFlyout(window& w) {
  Binding& b = w.b.binding();
  w.flyout = *w.opts.Flyout;
  w.flyoutSize = {w.opts.Width, w.opts.Height};
  const NSSize content{static_cast<double>(w.opts.Width), static_cast<double>(w.opts.Height)};
  if (w.flyout.Popover) {
    createPopover(w, content);
    return;
  }
  w.win = b.typed.objRectUIntUIntBool(b.send(b.cls("VeLkFlyout"), "alloc"),
                                      b.sel("initWithContentRect:styleMask:backing:defer:"), NSRect{{}, content},
                                      UInt{kNonActivatingPanel}, kBackingBuffered, false);
  // Closing the panel must not free it while the record still holds its handle.
  b.send(w.win, "setReleasedWhenClosed:", boolArg(false));
  w.delegate = alloc(b, "VeLkWindowDelegate");
  b.send(w.win, "setDelegate:", w.delegate);
  b.send(w.win, "setTitle:", nsString(b, w.opts.Title));
  b.send(w.win, "setHidesOnDeactivate:", boolArg(false));
  b.send(w.win, "setCollectionBehavior:", kFlyoutCollection);
  // A tray flyout sits at the pop-up menu level.
  if (w.flyout.Tray != nullptr) b.send(w.win, "setLevel:", static_cast<uintptr_t>(kLevelPopUpMenu));
  w.fillWindow(content);
  roundFlyout(w);
  w.registerRecord();
  w.PlaceFlyout(w.flyout, w.flyoutSize);
}

// Rounds both the content view and the effect view, when present, with continuous corners and
// masking. The shadow is then recomputed so it follows the rounded shape.
void roundFlyout(window& w) {
  if (w.flyout.Radius <= 0) return;
  Binding& b = w.b.binding();
  const auto radius = static_cast<double>(w.flyout.Radius);
  for (Handle v : {w.view, w.effect}) {
    if (v == 0) continue;
    b.send(v, "setWantsLayer:", boolArg(true));
    Handle layer = b.send(v, "layer");
    b.typed.voidDouble(layer, b.sel("setCornerRadius:"), radius);
    b.send(layer, "setCornerCurve:", nsString(b, "continuous"));
    b.send(layer, "setMasksToBounds:", boolArg(true));
  }
  b.send(w.win, "invalidateShadow");
}

// Stores the new flyout and size even for a popover. A tray anchor comes from the tray's own
// bounds, and a hidden item (zero size) centres the flyout in the primary work area. A rectangle
// anchor is relative to the parent's content and is moved by the content origin. f.Place fits the
// result into the work area of the anchor's display, and rectToMac flips it about the primary
// screen's height.
void window::PlaceFlyout(const platform::Flyout& f, const platform::Size& size) {
  if (!opts.Flyout || closed) return;
  flyout = f;
  flyoutSize = size;
  if (popover != 0) {
    placePopover(*this);
    return;
  }
  Binding& bd = b.binding();
  withPool(bd, [&] {
    const std::vector<platform::Display> displays = b.Screen().Displays();
    const double pivot = primaryScreenHeight(bd);
    platform::Rect anchor = f.Anchor;
    if (tray* t = trayOf(b, f.Tray); t != nullptr) {
      anchor = t->Bounds();
      if (anchor.Width == 0 || anchor.Height == 0) {
        // The item is not shown: the flyout goes to the middle of the
        // primary work area.
        const platform::Rect r = centredIn(primaryWorkArea(displays), size);
        bd.typed.voidRectBool(win, bd.sel("setFrame:display:"), rectToMac(r, pivot), true);
        return;
      }
    } else if (parent != nullptr && !parent->closed) {
      const platform::Rect content = parent->ContentBounds();
      anchor.X += content.X;
      anchor.Y += content.Y;
    }
    const platform::Rect area = platform::WorkAreaFor(anchor, displays);
    const platform::Rect r = f.Place(anchor, size, area).Rect;
    bd.typed.voidRectBool(win, bd.sel("setFrame:display:"), rectToMac(r, pivot), true);
  });
}

// An activating show starts the outside-click monitors and makes the panel key; otherwise the
// panel is ordered front without taking the keyboard. The panel becomes the parent's child only
// when it has no parent window yet.
void showFlyout(window& w, bool activate) {
  if (w.closed) return;
  Binding& b = w.b.binding();
  withPool(b, [&] {
    if (activate) {
      watchOutsideClicks(w.b);
      b.send(w.win, "makeKeyAndOrderFront:", uintptr_t{0});
    } else {
      b.send(w.win, "orderFront:", uintptr_t{0});
    }
    if (w.parent != nullptr && !w.parent->closed && b.send(w.win, "parentWindow") == 0)
      b.send(w.parent->win, "addChildWindow:ordered:", w.win, kOrderedAbove);
  });
}

void hideFlyout(window& w) {
  if (w.closed) return;
  Binding& b = w.b.binding();
  // Read before the panel is detached, so the parent is made key again only when the flyout had
  // the keyboard and the parent is visible.
  const bool key = b.sendBool(w.win, "isKeyWindow");
  if (w.parent != nullptr && !w.parent->closed) {
    b.send(w.parent->win, "removeChildWindow:", w.win);
    if (key && visible(b, w.parent->win)) b.send(w.parent->win, "makeKeyWindow");
  }
  b.send(w.win, "orderOut:", uintptr_t{0});
}

void dismissFlyout(window& w) {
  Binding& b = w.b.binding();
  // Only a focusable flyout that is showing can be dismissed this way.
  if (w.closed || !w.flyout.Focusable || !visible(b, w.win)) return;
  const Handle key = b.send(w.b.app(), "keyWindow");
  auto it = w.b.byNSWindow.find(key);
  const window* key_record = it == w.b.byNSWindow.end() ? nullptr : it->second;
  // Focus that went to the flyout itself or to a window opened from it
  // keeps the flyout.
  if (inParentChain(key_record, &w)) return;
  closeIfAgreed(w);
}

// Installed once: a set outsideMonitor returns at once. The global monitor sees events sent to
// other applications, and the anchor monitor is installed alongside it.
void watchOutsideClicks(Backend& be) {
  Backend::popupState& s = be.popups();
  if (s.outsideMonitor != 0) return;
  Binding& b = be.binding();
  // The monitors stay for the life of the process; each keeps its own copy
  // of its handler block, so ours is given up once handed over.
  Handle block = objc::NewBlock(b.rt, [](Handle event) { outsideClick(event); });
  s.outsideMonitor = retain(b, b.send(b.cls("NSEvent"), "addGlobalMonitorForEventsMatchingMask:handler:",
                                      kOutsideClickMask, block));
  objc::ReleaseBlock(b.rt, block);
  watchAnchorPresses(be);
}

// Unguarded itself; in this file it is reached only from watchOutsideClicks, after that function's
// once-only check.
void watchAnchorPresses(Backend& be) {
  Backend::popupState& s = be.popups();
  Binding& b = be.binding();
  Handle block = objc::NewBlock(b.rt, [](Handle event) -> Handle { return anchorPress(event); });
  s.anchorMonitor = retain(b, b.send(b.cls("NSEvent"), "addLocalMonitorForEventsMatchingMask:handler:",
                                     kAnchorPressMask, block));
  objc::ReleaseBlock(b.rt, block);
}

// Finds the record of the window the event went to, converts the click into that window's content
// coordinates, and returns a focusable, open, visible panel flyout parented to it whose anchor
// contains the point.
window* flyoutAnchoredAt(Backend& be, Handle event) {
  Binding& b = be.binding();
  auto host_it = be.byNSWindow.find(b.send(event, "window"));
  if (host_it == be.byNSWindow.end() || host_it->second->closed) return nullptr;
  window* host = host_it->second;
  const NSRect frame = b.typed.rect(host->win, b.sel("frame"));
  const NSRect content = b.typed.rectRect(host->win, b.sel("contentRectForFrameRect:"), frame);
  const NSPoint p = contentPoint(frame, content, b.typed.point(event, b.sel("locationInWindow")));
  for (auto& [native, r] : be.byNSWindow) {
    if (r->parent == host && openPanelFlyout(b, *r) && anchorHit(r->flyout.Anchor, p)) return r;
  }
  return nullptr;
}

}  // namespace velk::darwin
