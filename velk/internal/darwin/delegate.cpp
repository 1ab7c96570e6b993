// VeLkAppDelegate: AppKit's application callbacks, turned into calls of the
// framework's handler. AppKit calls every method on the main thread.
#include <string>
#include <vector>

#include "velk/internal/darwin/backend.h"
#include "velk/internal/darwin/bridge.h"

namespace velk::darwin {

namespace {

// 'errn', the error-number keyword of an Apple event reply, and the
// user-cancelled error.
constexpr uintptr_t kErrorNumberKeyword = 0x6572726E;
// Widened through uint32 at the descriptorWithInt32: call, so the argument word carries exactly
// the 32-bit pattern of -128 (0xFFFFFF80) rather than a sign-extended 64-bit value.
constexpr std::int32_t kUserCanceled = -128;

// Null when there is no current backend or it has no handler, and each caller then skips its call.
platform::AppHandler* handlerOf() {
  Backend* be = Backend::current();
  return be != nullptr ? be->handler() : nullptr;
}

// The context pointer carries back the integer context the print operation was started with. The
// hook runs later through runOnMain rather than inside AppKit's callback, and whether printDone is
// set is checked only when it runs.
void printOperationDidRun(Handle, Sel, Handle, bool success, void* context) {
  Backend* be = Backend::current();
  if (be == nullptr) return;
  auto ctx = reinterpret_cast<uintptr_t>(context);
  be->runOnMain([be, ctx, success] {
    if (be->hooks().printDone) be->hooks().printDone(*be, ctx, success);
  });
}

void willFinishLaunching(Handle, Sel, Handle) {
  if (Backend* be = Backend::current()) be->noteLaunching();
}

// The app is brought forward only when its activation policy is 0; the handler hears Ready after
// that, either way.
void didFinishLaunching(Handle, Sel, Handle) {
  Backend* be = Backend::current();
  if (be == nullptr) return;
  Binding& b = be->binding();
  if (b.send(be->app(), "activationPolicy") == 0) b.send(be->app(), "activateIgnoringOtherApps:", boolArg(true));
  if (be->handler() != nullptr) be->handler()->Ready();
}

// AppKit's own termination never proceeds: when the framework agrees, Quit
// stops the loop and the framework ends the process.
UInt shouldTerminate(Handle, Sel, Handle) {
  // AppKit's own termination is cancelled even when the handler agrees, because the framework ends
  // the process itself once Quit has stopped the loop.
  Backend* be = Backend::current();
  if (be != nullptr && be->handler() != nullptr && be->handler()->QuitRequested()) be->Quit();
  return UInt{0};  // NSTerminateCancel
}

void powerNotification(Handle, Sel, Handle notification) {
  Backend* be = Backend::current();
  if (be == nullptr || be->handler() == nullptr) return;
  // powerEvent maps the notification's name to the framework's event name; an empty result means
  // the notification is not forwarded.
  std::string name = goString(be->binding(), be->binding().send(notification, "name"));
  if (std::string_view event = powerEvent(name); !event.empty()) be->handler()->PowerEvent(std::string(event));
}

// An agreed quit stops the loop. A refused one writes the user-cancelled error number into the
// reply event, so the sender sees the quit refused; with no reply event there is nothing to write.
void handleQuitEvent(Handle, Sel, Handle, Handle reply) {
  Backend* be = Backend::current();
  if (be == nullptr || be->handler() == nullptr) return;
  if (be->handler()->QuitRequested()) {
    be->Quit();
    return;
  }
  if (reply == 0) return;
  Binding& b = be->binding();
  Handle code = b.send(b.cls("NSAppleEventDescriptor"), "descriptorWithInt32:",
                       static_cast<uintptr_t>(static_cast<std::uint32_t>(kUserCanceled)));
  b.send(reply, "setParamDescriptor:forKeyword:", code, kErrorNumberKeyword);
}

void willTerminate(Handle, Sel, Handle) {
  if (auto* h = handlerOf()) h->Terminating();
}

Handle dockMenu(Handle, Sel, Handle) {
  Backend* be = Backend::current();
  return be != nullptr ? be->dockMenu() : 0;
}

// The handler hears whether any windows are visible, and YES lets AppKit go on with its usual
// reopen handling.
bool shouldHandleReopen(Handle, Sel, Handle, bool has_visible_windows) {
  if (auto* h = handlerOf()) h->Activated(has_visible_windows);
  return true;
}

void didBecomeActive(Handle, Sel, Handle) {
  if (auto* h = handlerOf()) h->DidBecomeActive();
}

void didResignActive(Handle, Sel, Handle) {
  if (auto* h = handlerOf()) h->DidResignActive();
}

// File URLs go to OpenFiles as paths, and all other URLs go to OpenURLs as absolute strings. A nil
// or unreadable array counts as empty, and each call is made only when its list is non-empty.
void openURLs(Handle, Sel, Handle, Handle urls) {
  Backend* be = Backend::current();
  if (be == nullptr || be->handler() == nullptr) return;
  Binding& b = be->binding();
  std::vector<std::string> paths, others;
  for (Handle url : arrayItems(b, urls).value_or(std::vector<Handle>{})) {
    if (b.sendBool(url, "isFileURL")) {
      paths.push_back(goString(b, b.send(url, "path")));
    } else {
      others.push_back(goString(b, b.send(url, "absoluteString")));
    }
  }
  if (!paths.empty()) be->handler()->OpenFiles(paths);
  if (!others.empty()) be->handler()->OpenURLs(others);
}

// Fixed answers: yes for secure restorable state, no for terminating after the last window closes.
bool yes(Handle, Sel, Handle) { return true; }
bool no(Handle, Sel, Handle) { return false; }

void observeValue(Handle, Sel, Handle key_path, Handle, Handle, void*) {
  Backend* be = Backend::current();
  if (be == nullptr || be->handler() == nullptr) return;
  // Only effectiveAppearance triggers ThemeChanged; the object, change and context arguments are
  // ignored.
  if (goString(be->binding(), key_path) == "effectiveAppearance") be->handler()->ThemeChanged();
}

void screensChanged(Handle, Sel, Handle) {
  if (auto* h = handlerOf()) h->DisplaysChanged();
}

// A change of system preferences is reported as a theme change as well.
void preferencesChanged(Handle, Sel, Handle) {
  if (auto* h = handlerOf()) h->ThemeChanged();
}

void localeChanged(Handle, Sel, Handle) {
  if (auto* h = handlerOf()) h->LocaleChanged();
}

}  // namespace

// Builds VeLkAppDelegate as an NSObject subclass conforming to NSApplicationDelegate. Each
// function's arguments after the receiver and selector must match the colons of its selector, for
// example the bool and the void* of velkPrintOperationDidRun:success:contextInfo:.
void registerAppDelegate(Binding& b) {
  using objc::Method;
  const objc::MethodDef methods[] = {
      Method<&printOperationDidRun>("velkPrintOperationDidRun:success:contextInfo:"),
      Method<&willFinishLaunching>("applicationWillFinishLaunching:"),
      Method<&didFinishLaunching>("applicationDidFinishLaunching:"),
      Method<&shouldTerminate>("applicationShouldTerminate:"),
      Method<&powerNotification>("velkPowerNotification:"),
      Method<&handleQuitEvent>("velkHandleQuitEvent:withReplyEvent:"),
      Method<&willTerminate>("applicationWillTerminate:"),
      Method<&dockMenu>("applicationDockMenu:"),
      Method<&shouldHandleReopen>("applicationShouldHandleReopen:hasVisibleWindows:"),
      Method<&didBecomeActive>("applicationDidBecomeActive:"),
      Method<&didResignActive>("applicationDidResignActive:"),
      Method<&openURLs>("application:openURLs:"),
      Method<&yes>("applicationSupportsSecureRestorableState:"),
      Method<&no>("applicationShouldTerminateAfterLastWindowClosed:"),
      Method<&observeValue>("observeValueForKeyPath:ofObject:change:context:"),
      Method<&screensChanged>("screensChanged:"),
      Method<&preferencesChanged>("preferencesChanged:"),
      Method<&localeChanged>("localeChanged:"),
  };
  const std::string_view protocols[] = {"NSApplicationDelegate"};
  classDef(b, "VeLkAppDelegate", "NSObject", protocols, methods);
}

}  // namespace velk::darwin
