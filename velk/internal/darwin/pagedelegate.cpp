// VeLkWindowDelegate, WebKit side: page messages, navigation and response
// decisions, downloads, load progress and failures, new windows, closing by
// the page, script panels and media permissions, each turned into a call of
// the window's handler. Every decision and completion handler WebKit hands
// over is answered exactly once on every path, with or without a window:
// WebKit raises on one that is never called. Also the page classes:
// VeLkWebView and VeLkSchemeHandler's registration.
#include <filesystem>
#include <string>
#include <vector>

#include "velk/internal/darwin/bridge.h"
#include "velk/internal/darwin/dialogs.h"
#include "velk/internal/darwin/pages.h"
#include "velk/internal/darwin/window.h"
#include "velk/internal/objc/blocks.h"

namespace velk::darwin {

void registerSchemeClass(Backend& be);  // scheme.cpp

namespace {

using H = Handle;
using objc::Int;

constexpr char kWebViewClass[] = "VeLkWebView";

void decide(H handler, uintptr_t policy) { objc::CallBlock<void, Int>(handler, static_cast<Int>(policy)); }
void complete(H handler, H value) { objc::CallBlock<void, H>(handler, value); }

window* recordFor(H delegate) {
  Backend* be = Backend::current();
  return be != nullptr ? be->windowFor(delegate) : nullptr;
}

std::string urlText(Binding& b, H url) { return url == 0 ? std::string() : goString(b, b.send(url, "absoluteString")); }

// The origin of the document in a frame (a WKFrameInfo); "" without a frame
// or for an opaque origin, which no rule trusts.
std::string frameOrigin(Binding& b, H frame) {
  H origin = frame != 0 ? b.send(frame, "securityOrigin") : H{0};
  if (origin == 0) return {};
  std::string protocol = goString(b, b.send(origin, "protocol"));
  if (protocol.empty()) return {};
  return securityOrigin(protocol, goString(b, b.send(origin, "host")), b.sendInt(origin, "port"));
}

// 2: media-capture permission.
void mediaPermission(H self, Sel, H, H origin, H, Int type, H handler) {
  window* w = recordFor(self);
  platform::WindowHandler* h = w != nullptr ? w->handler() : nullptr;
  if (h == nullptr) {
    decide(handler, kPermissionDeny);
    return;
  }
  Binding& b = w->b.binding();
  std::string o;
  withPool(b, [&] {
    o = securityOrigin(goString(b, b.send(origin, "protocol")), goString(b, b.send(origin, "host")),
                       b.sendInt(origin, "port"));
  });
  const bool granted = h->PermissionRequested(mediaKinds(static_cast<std::int64_t>(type)), o);
  decide(handler, granted ? kPermissionGrant : kPermissionDeny);
}

// 14: a page message; only the main frame's strings count.
void scriptMessage(H self, Sel, H, H message) {
  window* w = recordFor(self);
  if (w == nullptr || w->handler() == nullptr) return;
  Binding& b = w->b.binding();
  std::optional<std::string> text;
  withPool(b, [&] {
    H frame = b.send(message, "frameInfo");
    if (frame == 0 || !b.sendBool(frame, "isMainFrame")) return;
    H body = b.send(message, "body");
    if (body == 0 || !b.sendBool(body, "isKindOfClass:", b.cls("NSString"))) return;
    text = goString(b, body);
  });
  if (text) w->handler()->Message(*text);
}

// 16: the navigation decision.
void decideNavigation(H self, Sel, H, H action, H handler) {
  Backend* be = Backend::current();
  if (be == nullptr) {
    decide(handler, kPolicyAllow);
    return;
  }
  Binding& b = be->binding();
  if (respondsTo(b, action, "shouldPerformDownload") && b.sendBool(action, "shouldPerformDownload")) {
    decide(handler, kPolicyDownload);
    return;
  }
  window* w = be->windowFor(self);
  platform::WindowHandler* h = w != nullptr ? w->handler() : nullptr;
  if (h == nullptr) {
    decide(handler, kPolicyAllow);
    return;
  }
  navigationAction a;
  withPool(b, [&] {
    a.url = urlText(b, b.send(b.send(action, "request"), "URL"));
    H frame = b.send(action, "targetFrame");
    a.hasTargetFrame = frame != 0;
    a.targetIsMain = frame != 0 && b.sendBool(frame, "isMainFrame");
    a.type = b.sendInt(action, "navigationType");
    a.sourceOrigin = frameOrigin(b, b.send(action, "sourceFrame"));
  });
  if (isDropNavigation(a, w->dropPaths, w->ownLoad)) {
    // A drop never moves the page, whatever its script did with the drop;
    // when the script kept the drop from the bridge, the window hears of it
    // here. Refused once: a later navigation to the file is the page's.
    decide(handler, kPolicyCancel);
    w->dropPaths.clear();
    if (std::vector<std::string> files = std::exchange(w->dropped, {}); !files.empty()) {
      platform::SurfaceEvent e;
      e.Kind = platform::kEventFileDrop;
      e.X = w->dropX;
      e.Y = w->dropY;
      e.Files = std::move(files);
      (void)h->SurfaceEvent(e);
    }
    return;
  }
  const platform::Navigation n = navigationFor(a, w->ownLoad, w->allowed);
  auto token = w->token();
  const bool allow = h->WillNavigate(n);
  // The handler may have closed the window.
  if (allow && n.IsMainFrame && !token.expired() && !w->closed) w->allowed.Add(n.URL);
  decide(handler, allow ? kPolicyAllow : kPolicyCancel);
}

// 17: the response decision: attachments become downloads.
void decideResponse(H self, Sel, H, H navigation_response, H handler) {
  Backend* be = Backend::current();
  if (be == nullptr) {
    decide(handler, kPolicyAllow);
    return;
  }
  Binding& b = be->binding();
  std::string url, disposition;
  bool scheme = false, shows = false;
  withPool(b, [&] {
    H response = b.send(navigation_response, "response");
    url = urlText(b, b.send(response, "URL"));
    if (const std::string* d = be->pages().dispositions.find(url)) {
      scheme = true;
      disposition = *d;
    } else if (respondsTo(b, response, "allHeaderFields")) {
      disposition = goString(b, b.send(b.send(response, "allHeaderFields"), "objectForKey:",
                                       nsString(b, "Content-Disposition")));
    }
    shows = b.sendBool(navigation_response, "canShowMIMEType");
  });
  if (!isAttachment(disposition) && shows) {
    decide(handler, kPolicyAllow);
    return;
  }
  if (scheme) {
    decide(handler, kPolicyCancel);
    window* w = be->windowFor(self);
    if (w != nullptr && w->handler() != nullptr) w->handler()->SchemeDownload(url);
    return;
  }
  decide(handler, b.rt.getClass("WKDownload") != 0 ? kPolicyDownload : kPolicyCancel);
}

// 18, 19: the delegate follows the download.
void becameDownload(H self, Sel, H, H, H download) {
  if (Backend* be = Backend::current()) be->binding().send(download, "setDelegate:", self);
}

// 20: where the download goes; none cancels it.
void downloadDestination(H self, Sel, H download, H, H suggested, H handler) {
  window* w = recordFor(self);
  platform::WindowHandler* h = w != nullptr ? w->handler() : nullptr;
  if (h == nullptr) {
    complete(handler, 0);
    return;
  }
  Binding& b = w->b.binding();
  std::string url, name;
  withPool(b, [&] {
    url = urlText(b, b.send(b.send(download, "originalRequest"), "URL"));
    name = goString(b, suggested);
  });
  auto token = w->token();
  const std::string path = h->DownloadStarted(url, name);
  if (path.empty()) {
    complete(handler, 0);
    return;
  }
  std::error_code ec;
  std::filesystem::remove(path, ec);  // WebKit refuses to write over a file
  if (!token.expired() && !w->closed) w->downloads[download] = {url, path};
  withPool(b, [&] { complete(handler, fileURL(b, path)); });
}

void downloadEnded(H self, H download, base::Error err) {
  window* w = recordFor(self);
  if (w == nullptr) return;
  auto it = w->downloads.find(download);
  if (it == w->downloads.end()) return;
  auto [url, path] = std::move(it->second);
  w->downloads.erase(it);
  if (w->handler() != nullptr) w->handler()->DownloadFinished(url, path, std::move(err));
}

// 21, 22.
void downloadFinished(H self, Sel, H download) { downloadEnded(self, download, {}); }
void downloadFailed(H self, Sel, H download, H error, H) {
  Backend* be = Backend::current();
  if (be == nullptr) return;
  Binding& b = be->binding();
  std::string text;
  withPool(b, [&] { text = goString(b, b.send(error, "localizedDescription")); });
  downloadEnded(self, download, base::Error::New(text));
}

// 23 to 25.
void provisionalStarted(H self, Sel, H, H) {
  window* w = recordFor(self);
  if (w != nullptr && w->handler() != nullptr) w->handler()->NavigationStarted(w->URL());
}
void committed(H self, Sel, H, H) {
  window* w = recordFor(self);
  if (w != nullptr && w->handler() != nullptr) w->handler()->NavigationCommitted(w->URL());
}
void finished(H self, Sel, H, H) {
  window* w = recordFor(self);
  if (w != nullptr && w->handler() != nullptr) w->handler()->LoadFinished();
}

// 26, 27: cancelled loads and policy interruptions are no failures.
void loadFailed(H self, Sel, H, H, H error) {
  window* w = recordFor(self);
  if (w == nullptr || w->handler() == nullptr) return;
  Binding& b = w->b.binding();
  const std::int64_t code = b.sendInt(error, "code");
  if (code == kErrorCancelled || code == kErrorPolicyChange) return;
  std::string url, text;
  withPool(b, [&] {
    H info = b.send(error, "userInfo");
    if (info != 0) url = goString(b, b.send(info, "objectForKey:", nsString(b, "NSErrorFailingURLStringKey")));
    text = goString(b, b.send(error, "localizedDescription"));
  });
  w->handler()->LoadFailed(url, code, text);
}

// 28.
void processTerminated(H self, Sel, H) {
  window* w = recordFor(self);
  if (w != nullptr && w->handler() != nullptr) w->handler()->RenderProcessGone("terminated");
}

std::int64_t feature(Binding& b, H features, std::string_view name) {
  if (features == 0) return 0;
  H v = b.send(features, name);
  return v == 0 ? 0 : b.sendInt(v, "integerValue");
}

// 29: a page asks for a new window; its web view, or none.
H createWindowWebView(H self, Sel, H, H configuration, H action, H features) {
  window* w = recordFor(self);
  platform::WindowHandler* h = w != nullptr ? w->handler() : nullptr;
  if (h == nullptr) return 0;
  Backend& be = w->b;
  Binding& b = be.binding();
  platform::NewWindowRequest r;
  withPool(b, [&] {
    r.URL = urlText(b, b.send(b.send(action, "request"), "URL"));
    r.X = feature(b, features, "x");
    r.Y = feature(b, features, "y");
    r.Width = feature(b, features, "width");
    r.Height = feature(b, features, "height");
    // The popup stays related to its opener (WebKit requires the view made
    // from its configuration) and WebKit loads the request in it: what the
    // frame that asked may load, as it asked. Its blank document has that
    // frame's origin, by which it is judged.
    r.SourceOrigin = frameOrigin(b, b.send(action, "sourceFrame"));
  });
  r.Native = configuration;
  window* made = be.recordOf(h->NewWindow(r));
  if (made == nullptr || made->closed) return 0;
  return made->web;
}

// 30.
void closedByPage(H self, Sel, H) {
  window* w = recordFor(self);
  if (w != nullptr && w->handler() != nullptr) w->handler()->ClosedByPage();
}

// 31 to 34: the panels run without a window too, application-modal.
void alertPanel(H self, Sel, H, H message, H, H handler) {
  Backend* be = Backend::current();
  if (be == nullptr) return complete(handler, 0);
  jsAlert(*be, be->windowFor(self), goString(be->binding(), message), handler);
}
void confirmPanel(H self, Sel, H, H message, H, H handler) {
  Backend* be = Backend::current();
  if (be == nullptr) return objc::CallBlock<void, bool>(handler, false);
  jsConfirm(*be, be->windowFor(self), goString(be->binding(), message), handler);
}
void promptPanel(H self, Sel, H, H prompt, H default_text, H, H handler) {
  Backend* be = Backend::current();
  if (be == nullptr) return complete(handler, 0);
  Binding& b = be->binding();
  jsPrompt(*be, be->windowFor(self), goString(b, prompt), goString(b, default_text), handler);
}
void openPanel(H self, Sel, H, H parameters, H, H handler) {
  Backend* be = Backend::current();
  if (be == nullptr) return complete(handler, 0);
  jsFileInput(*be, be->windowFor(self), parameters, handler);
}

// VeLkWebView.
window* webRecord(Backend& be, H web) {
  auto it = be.byWebView.find(web);
  return it == be.byWebView.end() ? nullptr : it->second;
}

void webMouseDown(H self, Sel, H event) {
  Backend* be = Backend::current();
  if (be == nullptr) return;
  Binding& b = be->binding();
  if (window* w = webRecord(*be, self)) {
    if (w->host != nullptr) embeddedPressed(*w, event, 0);
    // The press may have closed the web view.
    if (window* r = webRecord(*be, self)) {
      window* top = r->host != nullptr ? r->host : r;
      release(b, std::exchange(top->lastMouseDown, retain(b, event)));
    }
  }
  b.sendSuper(self, kWebViewClass, "mouseDown:", event);
}

// Whether a drag comes from a page of this application: WebKit is the
// source of a page's drag, and AppKit names the source of a drag from
// within the application only.
bool fromPage(Binding& b, H info) {
  bool page = false;
  withPool(b, [&] {
    H source = b.send(info, "draggingSource");
    page = source != 0 && b.sendBool(source, "isKindOfClass:", b.cls("WKWebView"));
  });
  return page;
}

bool webPerformDrag(H self, Sel, H info) {
  Backend* be = Backend::current();
  if (be == nullptr) return false;
  Binding& b = be->binding();
  if (window* w = webRecord(*be, self)) {
    w->dropPaths = draggedFiles(b, info);
    // What a page set on its drag, file addresses among it, is that page's
    // data, never files the user dropped: the window hears of none, and
    // WebKit's load of such a file is refused all the same.
    w->dropped = fromPage(b, info) ? std::vector<std::string>{} : w->dropPaths;
    withPool(b, [&] {
      const NSPoint in_window = b.typed.point(info, b.sel("draggingLocation"));
      const NSPoint p = b.typed.pointPointObj(self, b.sel("convertPoint:fromView:"), in_window, 0);
      w->dropX = p.X;  // WKWebView is flipped: from its top left
      w->dropY = p.Y;
    });
  }
  return (b.sendSuper(self, kWebViewClass, "performDragOperation:", info) & 0xff) != 0;
}

}  // namespace

std::vector<objc::MethodDef> pageDelegateMethods() {
  using objc::Method;
  return {
      Method<&mediaPermission>("webView:requestMediaCapturePermissionForOrigin:initiatedByFrame:type:decisionHandler:"),
      Method<&scriptMessage>("userContentController:didReceiveScriptMessage:"),
      Method<&decideNavigation>("webView:decidePolicyForNavigationAction:decisionHandler:"),
      Method<&decideResponse>("webView:decidePolicyForNavigationResponse:decisionHandler:"),
      Method<&becameDownload>("webView:navigationAction:didBecomeDownload:"),
      Method<&becameDownload>("webView:navigationResponse:didBecomeDownload:"),
      Method<&downloadDestination>("download:decideDestinationUsingResponse:suggestedFilename:completionHandler:"),
      Method<&downloadFinished>("downloadDidFinish:"),
      Method<&downloadFailed>("download:didFailWithError:resumeData:"),
      Method<&provisionalStarted>("webView:didStartProvisionalNavigation:"),
      Method<&committed>("webView:didCommitNavigation:"),
      Method<&finished>("webView:didFinishNavigation:"),
      Method<&loadFailed>("webView:didFailProvisionalNavigation:withError:"),
      Method<&loadFailed>("webView:didFailNavigation:withError:"),
      Method<&processTerminated>("webViewWebContentProcessDidTerminate:"),
      Method<&createWindowWebView>("webView:createWebViewWithConfiguration:forNavigationAction:windowFeatures:"),
      Method<&closedByPage>("webViewDidClose:"),
      Method<&alertPanel>("webView:runJavaScriptAlertPanelWithMessage:initiatedByFrame:completionHandler:"),
      Method<&confirmPanel>("webView:runJavaScriptConfirmPanelWithMessage:initiatedByFrame:completionHandler:"),
      Method<&promptPanel>("webView:runJavaScriptTextInputPanelWithPrompt:defaultText:initiatedByFrame:completionHandler:"),
      Method<&openPanel>("webView:runOpenPanelWithParameters:initiatedByFrame:completionHandler:"),
  };
}

void registerPageClasses(Backend& be) {
  using objc::Method;
  Binding& b = be.binding();
  registerSchemeClass(be);
  if (b.rt.getClass("WKWebView") != 0) {
    std::vector<objc::MethodDef> methods = embeddedWebViewMethods();
    methods.push_back(Method<&webMouseDown>("mouseDown:"));
    methods.push_back(Method<&webPerformDrag>("performDragOperation:"));
    classDef(b, kWebViewClass, "WKWebView", {}, methods);
  }
  registerClipViewClass(be);
}

}  // namespace velk::darwin
