// Popovers: flyouts made as AppKit popovers that point at their anchor, a
// rectangle in the parent window or a status-bar item. AppKit makes the
// popover's window when it is shown; the record adopts it then and forgets
// it when the popover closes. A close the backend did not start (a
// transient popover dismissed by AppKit) ends the window: clean-up, then
// Closed, last.
#include <utility>

#include "velk/internal/darwin/bridge.h"
#include "velk/internal/darwin/popups.h"

namespace velk::darwin {

namespace {

constexpr uintptr_t kSizableBoth = 0x12;
constexpr uintptr_t kBehaviorApplicationDefined = 0, kBehaviorTransient = 1;

struct anchorOf {
  Handle view = 0;
  NSRect rect;
  UInt edge{0};
};

anchorOf popoverAnchor(window& w) {
  Binding& b = w.b.binding();
  anchorOf a;
  a.edge = popoverEdge(w.flyout.Side);
  if (tray* t = trayOf(w.b, w.flyout.Tray); t != nullptr) {
    if (t->item == 0) return a;
    a.view = t->button;
    a.rect = b.typed.rect(t->button, b.sel("bounds"));
    return a;
  }
  if (w.parent == nullptr || w.parent->closed || w.parent->view == 0) return a;
  a.view = w.parent->view;
  a.rect = popoverAnchorRect(w.flyout.Anchor, b.typed.rect(a.view, b.sel("bounds")).Size.Height);
  return a;
}

NSSize sizeOf(const platform::Size& s) { return {static_cast<double>(s.Width), static_cast<double>(s.Height)}; }

void highlightTray(window& w, bool on) {
  if (tray* t = trayOf(w.b, w.flyout.Tray); t != nullptr && t->item != 0)
    w.b.binding().send(t->button, "highlight:", boolArg(on));
}

void forgetPopoverWindow(window& w) {
  if (w.win == 0) return;
  auto it = w.b.byNSWindow.find(w.win);
  if (it != w.b.byNSWindow.end() && it->second == &w) w.b.byNSWindow.erase(it);
  w.win = 0;
}

void adoptPopoverWindow(window& w) {
  Binding& b = w.b.binding();
  const Handle p = b.send(w.view, "window");
  if (p == 0 || p == w.win) return;
  forgetPopoverWindow(w);
  w.win = p;
  w.b.byNSWindow[p] = &w;
  if (w.surface != nullptr && w.surfaceView() != 0) b.send(p, "makeFirstResponder:", w.surfaceView());
}

bool shouldClose(Handle self, Sel, Handle) {
  Backend* be = Backend::current();
  window* w = be != nullptr ? be->windowFor(self) : nullptr;
  if (w == nullptr) return true;
  // The press on the item's own button will toggle the popover itself.
  if (tray* t = trayOf(w->b, w->flyout.Tray); t != nullptr && t->pressed()) return false;
  platform::WindowHandler* h = w->handler();
  return h == nullptr || h->ShouldClose();
}

void didClose(Handle self, Sel, Handle) {
  Backend* be = Backend::current();
  window* w = be != nullptr ? be->windowFor(self) : nullptr;
  if (w == nullptr) return;
  highlightTray(*w, false);
  forgetPopoverWindow(*w);
  if (w->popoverClosing) {
    w->popoverClosing = false;
    return;
  }
  platform::WindowHandler* h = w->handler();
  w->cleanup();
  if (h != nullptr) h->Closed();
}

}  // namespace

std::vector<objc::MethodDef> popoverDelegateMethods() {
  return {objc::Method<&shouldClose>("popoverShouldClose:"), objc::Method<&didClose>("popoverDidClose:")};
}

void createPopover(window& w, NSSize content) {
  Binding& b = w.b.binding();
  w.delegate = alloc(b, "VeLkWindowDelegate");
  w.createContent(content);
  b.send(w.view, "setAutoresizingMask:", kSizableBoth);
  w.popoverController = alloc(b, "NSViewController");
  b.send(w.popoverController, "setView:", w.view);
  w.popover = alloc(b, "NSPopover");
  b.send(w.popover, "setContentViewController:", w.popoverController);
  b.typed.voidSize(w.popover, b.sel("setContentSize:"), content);
  b.send(w.popover, "setBehavior:", w.flyout.Focusable ? kBehaviorTransient : kBehaviorApplicationDefined);
  b.send(w.popover, "setDelegate:", w.delegate);
  w.registerRecord();
}

void showPopover(window& w) {
  if (w.closed || w.popover == 0) return;
  Binding& b = w.b.binding();
  withPool(b, [&] {
    const anchorOf a = popoverAnchor(w);
    if (a.view == 0 || b.sendBool(w.popover, "isShown")) return;
    w.popoverClosing = false;
    if (w.flyout.Tray != nullptr) b.send(w.b.app(), "activateIgnoringOtherApps:", boolArg(true));
    b.typed.voidSize(w.popover, b.sel("setContentSize:"), sizeOf(w.flyoutSize));
    b.typed.voidRectObjUInt(w.popover, b.sel("showRelativeToRect:ofView:preferredEdge:"), a.rect, a.view,
                            a.edge);
    adoptPopoverWindow(w);
    highlightTray(w, true);
  });
}

void placePopover(window& w) {
  Binding& b = w.b.binding();
  if (!b.sendBool(w.popover, "isShown")) return;
  b.typed.voidSize(w.popover, b.sel("setContentSize:"), sizeOf(w.flyoutSize));
  const anchorOf a = popoverAnchor(w);
  // A popover of a status-bar item keeps pointing at its button.
  if (w.flyout.Tray == nullptr) b.typed.voidRect(w.popover, b.sel("setPositioningRect:"), a.rect);
}

void hidePopover(window& w) {
  if (w.closed || w.popover == 0) return;
  Binding& b = w.b.binding();
  if (!b.sendBool(w.popover, "isShown")) return;
  const bool key = w.win != 0 && b.sendBool(w.win, "isKeyWindow");
  w.popoverClosing = true;
  b.send(w.popover, "close");
  window* p = w.parent;
  if (key && p != nullptr && !p->closed && b.sendBool(p->win, "isVisible")) b.send(p->win, "makeKeyWindow");
}

void closePopover(window& w) {
  if (w.closed || w.popover == 0) return;
  Binding& b = w.b.binding();
  withPool(b, [&] {
    b.send(w.popover, "setAnimates:", boolArg(false));
    hidePopover(w);
    platform::WindowHandler* h = w.handler();
    w.cleanup();
    if (h != nullptr) h->Closed();
  });
}

void cleanupPopover(window& w) {
  Binding& b = w.b.binding();
  forgetPopoverWindow(w);
  b.send(w.popover, "setDelegate:", uintptr_t{0});
  if (b.sendBool(w.popover, "isShown")) {
    highlightTray(w, false);
    b.send(w.popover, "setAnimates:", boolArg(false));
    b.send(w.popover, "close");
  }
  b.send(w.popover, "setContentViewController:", uintptr_t{0});
  // The record no longer has a popover: every operation on it now finds a
  // closed flyout and does nothing.
  release(b, std::exchange(w.popover, 0));
  release(b, std::exchange(w.popoverController, 0));
}

}  // namespace velk::darwin
