// The backend's window classes: VeLkWindow, VeLkPanel and VeLkFlyout, then
// the window delegate's class.
#include "velk/internal/darwin/backend.h"
#include "velk/internal/darwin/bridge.h"
#include "velk/internal/darwin/pages.h"
#include "velk/internal/darwin/window.h"

namespace velk::darwin {

namespace {

bool yes(Handle, Sel) { return true; }
bool no(Handle, Sel) { return false; }

// Escape must not close a panel.
void ignoreCancel(Handle, Sel, Handle) {}

// A flyout becomes key only when its flyout is focusable; NO when no record
// has the receiver as its native window.
bool flyoutCanBecomeKey(Handle self, Sel) {
  Backend* be = Backend::current();
  if (be == nullptr) return false;
  auto it = be->byNSWindow.find(self);
  return it != be->byNSWindow.end() && it->second->flyout.Focusable;
}

// Keyboard focus moving out of an embedded web view goes back to its
// surface; with none, AppKit's own key-view loop runs (the superclass's
// implementation for the class whose method this is).
template <const char* kClass>
void selectFollowing(Handle self, Sel, Handle view) {
  Backend* be = Backend::current();
  if (be == nullptr) return;
  if (window* w = webViewOf(*be, view); w != nullptr && w->host != nullptr) return tabOut(*w, false);
  be->binding().sendSuper(self, kClass, "selectKeyViewFollowingView:", view);
}
template <const char* kClass>
void selectPreceding(Handle self, Sel, Handle view) {
  Backend* be = Backend::current();
  if (be == nullptr) return;
  if (window* w = webViewOf(*be, view); w != nullptr && w->host != nullptr) return tabOut(*w, true);
  be->binding().sendSuper(self, kClass, "selectKeyViewPrecedingView:", view);
}

constexpr char kWindow[] = "VeLkWindow";
constexpr char kPanel[] = "VeLkPanel";
constexpr char kFlyout[] = "VeLkFlyout";

}  // namespace

void registerWindowClasses(Backend& be) {
  using objc::Method;
  Binding& b = be.binding();
  const objc::MethodDef window[] = {
      Method<&yes>("canBecomeKeyWindow"),
      Method<&yes>("canBecomeMainWindow"),
      Method<&selectFollowing<kWindow>>("selectKeyViewFollowingView:"),
      Method<&selectPreceding<kWindow>>("selectKeyViewPrecedingView:"),
  };
  classDef(b, kWindow, "NSWindow", {}, window);
  const objc::MethodDef panel[] = {
      Method<&yes>("canBecomeKeyWindow"),
      Method<&no>("canBecomeMainWindow"),
      Method<&ignoreCancel>("cancelOperation:"),
      Method<&selectFollowing<kPanel>>("selectKeyViewFollowingView:"),
      Method<&selectPreceding<kPanel>>("selectKeyViewPrecedingView:"),
  };
  classDef(b, kPanel, "NSPanel", {}, panel);
  const objc::MethodDef flyout[] = {
      Method<&flyoutCanBecomeKey>("canBecomeKeyWindow"),
      Method<&no>("canBecomeMainWindow"),
      Method<&selectFollowing<kFlyout>>("selectKeyViewFollowingView:"),
      Method<&selectPreceding<kFlyout>>("selectKeyViewPrecedingView:"),
  };
  classDef(b, kFlyout, "NSPanel", {}, flyout);
  registerWindowDelegate(be);
}

}  // namespace velk::darwin
