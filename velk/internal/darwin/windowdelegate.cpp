// VeLkWindowDelegate, window side: AppKit's callbacks about one native
// window, turned into calls of its record's handler. Each method finds its
// record under the receiving delegate and does nothing once the record is
// closed. A handler call may destroy the record, so a method that goes on
// after one checks the record's liveness token first; Closed is the last
// thing a method does.
#include <string>
#include <vector>

#include "velk/internal/darwin/backend.h"
#include "velk/internal/darwin/bridge.h"
#include "velk/internal/darwin/popups.h"
#include "velk/internal/darwin/window.h"

namespace velk::darwin {

namespace {

constexpr std::uint64_t kOcclusionVisible = 2;

window* recordFor(Handle delegate) {
  Backend* be = Backend::current();
  return be != nullptr ? be->windowFor(delegate) : nullptr;
}

// Posts fn(record) to the main queue; it runs only while the record lives
// and is open.
template <class F>
void postTo(window& w, F fn) {
  w.b.post([token = w.token(), fn = std::move(fn)] {
    if (auto alive = token.lock(); alive && !(*alive)->closed) fn(**alive);
  });
}

bool shouldClose(Handle self, Sel, Handle) {
  window* w = recordFor(self);
  if (w == nullptr || w->handler() == nullptr) return true;
  return w->handler()->ShouldClose();
}

void willClose(Handle self, Sel, Handle) {
  window* w = recordFor(self);
  if (w == nullptr) return;
  platform::WindowHandler* h = w->handler();
  w->cleanup();
  if (h != nullptr) h->Closed();
}

void keyChanged(Handle self, bool key) {
  window* w = recordFor(self);
  if (w == nullptr) return;
  auto token = w->token();
  if (auto* h = w->handler()) key ? h->Focused() : h->Blurred();
  if (token.expired() || w->closed) return;
  if (w->surface != nullptr && w->b.hooks().surfaceKeyChanged) w->b.hooks().surfaceKeyChanged(*w, key);
  if (!key && w->kind() == windowKind::Flyout && w->popover == 0) {
    // A press on the flyout's own status-bar button takes focus from it
    // before the button acts; the button's action decides (it toggles the
    // flyout), and closing it here as well would have that press open it
    // again.
    if (tray* t = trayOf(w->b, w->flyout.Tray); t != nullptr && t->pressed()) return;
    // Dismissed after AppKit's own processing of the key change.
    postTo(*w, [](window& r) {
      if (r.b.hooks().dismissFlyout) r.b.hooks().dismissFlyout(r);
    });
  }
}

void didBecomeKey(Handle self, Sel, Handle) { keyChanged(self, true); }
void didResignKey(Handle self, Sel, Handle) { keyChanged(self, false); }

void didResize(Handle self, Sel, Handle) {
  window* w = recordFor(self);
  if (w == nullptr) return;
  w->layoutTrafficLights();
  Binding& b = w->b.binding();
  const bool zoomed = b.sendBool(w->win, "isZoomed");
  const bool full_screen = w->hasStyle(kStyleFullScreen);
  auto token = w->token();
  platform::WindowHandler* h = w->handler();
  if (h == nullptr) return;
  if (auto change = maximizedChange(zoomed, full_screen, w->maximized)) {
    *change ? h->Maximized() : h->Unmaximized();
    if (token.expired() || w->closed) return;
  }
  h->Resized();
}

void didMove(Handle self, Sel, Handle) {
  window* w = recordFor(self);
  if (w != nullptr && w->handler() != nullptr) w->handler()->Moved();
}

void occlusionChanged(Handle self, Sel, Handle) {
  window* w = recordFor(self);
  if (w == nullptr || w->surface == nullptr || w->handler() == nullptr) return;
  if ((w->b.binding().send(w->win, "occlusionState") & kOcclusionVisible) == 0) return;
  platform::SurfaceEvent e;
  e.Kind = platform::kEventUncovered;
  w->handler()->SurfaceEvent(e);
}

void didMiniaturize(Handle self, Sel, Handle) {
  window* w = recordFor(self);
  if (w != nullptr && w->handler() != nullptr) w->handler()->Minimized();
}

void didDeminiaturize(Handle self, Sel, Handle) {
  window* w = recordFor(self);
  if (w != nullptr && w->handler() != nullptr) w->handler()->Restored();
}

// Needs no record: the answer depends on the native window alone.
UInt presentationOptions(Handle, Sel, Handle native, UInt proposed) {
  Backend* be = Backend::current();
  if (be == nullptr) return proposed;
  const bool toolbar = be->binding().send(native, "toolbar") != 0;
  return UInt{fullScreenPresentation(toolbar, static_cast<std::uint64_t>(proposed))};
}

void fullScreenChanged(Handle self, bool entered) {
  window* w = recordFor(self);
  if (w == nullptr) return;
  if (!entered) w->layoutTrafficLights();
  platform::WindowHandler* h = w->handler();
  if (h == nullptr) return;
  auto token = w->token();
  entered ? h->EnteredFullScreen() : h->LeftFullScreen();
  if (token.expired() || w->closed) return;
  if (w->hiddenTitleBar()) h->TitleBarChanged();
}

void didEnterFullScreen(Handle self, Sel, Handle) { fullScreenChanged(self, true); }
void didExitFullScreen(Handle self, Sel, Handle) { fullScreenChanged(self, false); }

void observeValue(Handle self, Sel, Handle key_path, Handle, Handle, void*) {
  window* w = recordFor(self);
  if (w == nullptr) return;
  Binding& b = w->b.binding();
  const std::string key = goString(b, key_path);
  if (key == "title") {
    if (w->web != 0 && w->handler() != nullptr) w->handler()->TitleChanged(goString(b, b.send(w->web, "title")));
  } else if (key == "effectiveAppearance") {
    // AppKit is in the middle of its own appearance change: lay the
    // buttons out once it is done.
    postTo(*w, [](window& r) { r.layoutTrafficLights(); });
  }
}

}  // namespace

std::vector<objc::MethodDef> windowDelegateMethods() {
  using objc::Method;
  return {
      Method<&shouldClose>("windowShouldClose:"),
      Method<&willClose>("windowWillClose:"),
      Method<&didBecomeKey>("windowDidBecomeKey:"),
      Method<&didResignKey>("windowDidResignKey:"),
      Method<&didResize>("windowDidResize:"),
      Method<&didMove>("windowDidMove:"),
      Method<&occlusionChanged>("windowDidChangeOcclusionState:"),
      Method<&didMiniaturize>("windowDidMiniaturize:"),
      Method<&didDeminiaturize>("windowDidDeminiaturize:"),
      Method<&presentationOptions>("window:willUseFullScreenPresentationOptions:"),
      Method<&didEnterFullScreen>("windowDidEnterFullScreen:"),
      Method<&didExitFullScreen>("windowDidExitFullScreen:"),
      Method<&observeValue>("observeValueForKeyPath:ofObject:change:context:"),
  };
}

void registerWindowDelegate(Backend& be) {
  std::vector<objc::MethodDef> methods = be.hooks().popoverDelegateMethods;
  for (auto& m : windowDelegateMethods()) methods.push_back(std::move(m));
  for (const auto& m : be.hooks().pageDelegateMethods) methods.push_back(m);
  const std::string_view protocols[] = {"NSWindowDelegate",      "WKNavigationDelegate",
                                        "WKUIDelegate",          "WKScriptMessageHandler",
                                        "WKDownloadDelegate",    "NSPopoverDelegate"};
  classDef(be.binding(), "VeLkWindowDelegate", "NSObject", protocols, methods);
}

}  // namespace velk::darwin
