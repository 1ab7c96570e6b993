// Pages: the program's handle on the web page a window shows. Through a
// Page the program loads URLs, files and HTML text, navigates, zooms, sets
// the user agent, opens the developer tools, prints and captures, and
// registers what decides or observes the page: the window-open and
// permission handlers and the page events.
//
//   if (auto page = w->Page()) {
//     page->OnWillNavigate([](velk::NavigateEvent& e) { if (!allowed(e.URL)) e.PreventDefault(); });
//     page->LoadHTML("<h1>Hello</h1>");
//   }
//
// Trust decides which documents may call the program's services: the
// window's own LoadHTML document, files, the application's scheme, the
// development server, the window's trusted origins and, in development
// runs, localhost. A page a page asked for gets at most its opener's trust
// for "about:" documents.
//
// Every operation may be called from any thread; native work runs on the
// main thread and getters wait for it. A window that shows toolkit content
// has no page; a destroyed window's operations do nothing and its getters
// answer zero values.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "velk/events.h"
#include "velk/internal/platform/window.h"
#include "velk/listeners.h"
#include "velk/window.h"

namespace velk {

// "velk: the window shows Content, not a web page".
inline const base::Error ErrNotAPage = base::Error::New("velk: the window shows Content, not a web page");
// "velk: window has been destroyed".
inline const base::Error ErrWindowDestroyed = base::Error::New("velk: window has been destroyed");

// Paper in inches.
struct PageSize {
  double Width = 0;
  double Height = 0;
};

struct Margins {
  double Top = 0;
  double Right = 0;
  double Bottom = 0;
  double Left = 0;
};

struct PDFOptions {
  velk::PageSize PageSize;  // a side of 0 or less: 8.5 × 11 inches
  bool Landscape = false;
  std::optional<velk::Margins> Margins;  // none: 0.4 inch on every side
  bool Background = false;               // print backgrounds
};

// What the page asked for when it opened a window.
struct WindowOpenRequest {
  std::string URL;
  std::string FrameName;
  std::int64_t Width = 0;  // 0 when not given
  std::int64_t Height = 0;
};

// A capability as the platform names it ("camera", "microphone").
using Permission = std::string;

struct PermissionRequest {
  std::vector<Permission> Permissions;
  std::string Origin;
};

// The options of the window to open for a page's request, none to refuse.
// Runs on the main thread and must not wait for it.
using WindowOpenHandler = std::function<std::optional<WindowOptions>(const WindowOpenRequest&)>;
// Whether to grant a page's request. Main thread.
using PermissionHandler = std::function<bool(const PermissionRequest&)>;

// The page context of a call: the context that ends when its document goes,
// and the window whose page made the call (base contexts carry no values).
struct CallContext {
  base::Context Ctx;
  std::weak_ptr<velk::Window> Caller;
};

// The window whose page made the current call, none outside page calls or
// once the window is gone.
std::shared_ptr<Window> CallerWindow(const CallContext& ctx);

// A script threw: the error's payload (base::As<EvalError>), its text
// "velk: javascript error: <Message>".
struct EvalError {
  std::string Message;
  std::string Error() const { return "velk: javascript error: " + Message; }
};

struct FindOptions {
  bool MatchCase = false;
  bool Backward = false;
  bool FindNext = false;  // move to the next match of the same text
};

struct FindResult {
  std::int64_t Matches = 0;
  std::int64_t Active = 0;  // 1-based; 0 when there is no current match
  friend bool operator==(const FindResult&, const FindResult&) = default;
};

// The error value of a failed load: "velk: failed to load <URL>: <Description> (<Code>)".
base::Error LoadErrorValue(const LoadError& e);

class Page {
 public:
  explicit Page(std::shared_ptr<velk::Window> window) : w_(std::move(window)) {}

  // Loads a URL; a URL without a scheme is resolved against the front end's
  // origin. Load failures are page events, not errors.
  base::Error LoadURL(const std::string& url);
  // Loads a local file found by resolveFile, granting read access to its folder.
  base::Error LoadFile(const std::string& path);
  // Loads HTML text; an empty base URL means "about:blank". A reload shows
  // the same text again.
  void LoadHTML(const std::string& html, const std::string& base_url = "");
  void Reload();
  void ReloadIgnoringCache();
  void Stop();
  void GoBack();
  void GoForward();
  bool CanGoBack();
  bool CanGoForward();
  std::string URL();
  bool IsLoading();
  // Ignored unless above 0.
  void SetZoomFactor(double factor);
  double ZoomFactor();
  void SetUserAgent(const std::string& user_agent);
  std::string UserAgent();
  void OpenDevTools();
  void CloseDevTools();
  bool IsDevToolsOpened();
  void ToggleDevTools();
  // The system's print dialog for the page.
  void Print();
  // The page as PDF bytes.
  base::Result<platform::Bytes> PrintToPDF(const PDFOptions& options);
  // The script's value as JSON data (none when undefined); a throw is an
  // EvalError. The script may await promises; a statement body answers what
  // it returns.
  base::Result<std::optional<base::json::Value>> Eval(const std::string& script);
  // Eval ended early by `ctx` (its error).
  base::Result<std::optional<base::json::Value>> EvalContext(const base::Context& ctx, const std::string& script);
  // Searches the page's text and highlights the matches (the page bridge's find).
  base::Result<FindResult> FindInPage(const std::string& text, const FindOptions& options = {});
  void StopFindInPage();
  // The raw JSON of the script's value ("" when undefined), evaluated in
  // this page itself: an embedded web view's own, never its host's.
  // Framework-internal (EvalAs).
  base::Result<std::string> evalRaw(const base::Context& ctx, const std::string& script) const;
  // None removes the handler.
  void SetWindowOpenHandler(WindowOpenHandler handler);
  void SetPermissionHandler(PermissionHandler handler);
  // The window, or the host of an embedded web view.
  std::shared_ptr<velk::Window> Window() const { return w_->host ? w_->host : w_; }
  // The handle of an embedded web view, none for a window's own page.
  std::shared_ptr<velk::WebView> WebView() const { return w_->webView.lock(); }

  Remover OnPageTitleUpdated(std::function<void(TitleEvent&)> fn) { return w_->onTitle.Add(std::move(fn)); }
  Remover OnWillNavigate(std::function<void(NavigateEvent&)> fn) { return w_->onWillNavigate.Add(std::move(fn)); }
  Remover OnDidNavigate(std::function<void(const std::string&)> fn) { return w_->onDidNavigate.Add(std::move(fn)); }
  Remover OnDOMReady(std::function<void()> fn) { return w_->onDOMReady.Add(std::move(fn)); }
  Remover OnDidFinishLoad(std::function<void()> fn) { return w_->onDidFinishLoad.Add(std::move(fn)); }
  Remover OnDidFailLoad(std::function<void(LoadError&)> fn) { return w_->onDidFailLoad.Add(std::move(fn)); }
  Remover OnRenderProcessGone(std::function<void(const std::string&)> fn) {
    return w_->onContentProcessGone.Add(std::move(fn));
  }
  // Downloads (download.cpp): the destination may be changed or refused;
  // the end is reported with the path and the error.
  Remover OnWillDownload(std::function<void(DownloadEvent&)> fn) { return w_->onWillDownload.Add(std::move(fn)); }
  Remover OnDownloadDone(std::function<void(Download&)> fn) { return w_->onDownloadDone.Add(std::move(fn)); }

 private:
  std::shared_ptr<velk::Window> w_;
};

// ---- Framework-internal ---------------------------------------------------------

// The find expression: "window.__velk.find(<text as JSON>, {"backward":…,"matchCase":…,"next":…})".
std::string findScript(const std::string& text, const FindOptions& options);

// The HTML text a window last loaded with LoadHTML.
struct htmlDocument {
  std::string html;
  std::string baseURL;  // empty: "about:blank"
  bool shown = false;   // committed as the current page
  // Whether `u` is the document's address: the base URL ("about:blank" when
  // empty) and `u` equal once each lost everything from its first "#" and
  // one trailing "/".
  bool isAt(std::string_view u) const;
};

// The file to load for `path`: an absolute path that exists; else the first
// that exists of the path in the working folder, beside the executable and
// in its "../Resources"; else "velk: file %q not found".
base::Result<std::string> resolveFile(const std::string& path);
// The development server's URL: VELK_DEV_URL in a development run, else empty.
std::string devURL();
// The URL to load for `text`: unchanged when it has a scheme, else resolved
// against the development server, or "velk://localhost/" without one.
base::Result<std::string> resolveURL(const std::string& text);
// Whether `origin` (scheme://host[:port]) is the development server's, in any case.
bool isDevOrigin(std::string_view origin);
// Whether the application's scheme server answers `scheme` (lower case);
// none until a scheme is registered.
void setSchemeCheck(std::function<bool(const std::string& scheme)> check);

// How a window without a window-open handler opens http and https
// addresses: by default Shell.OpenExternal on a thread of its own. Tests
// replace it; none restores the default.
void setExternalOpener(std::function<void(const std::string& url)> opener);

// The page callbacks of a window's handler. Main thread.
bool pageWillNavigate(Window& w, const platform::Navigation& navigation);
void pageNavigationCommitted(Window& w, const std::string& url);
void pageLoadFinished(Window& w);
void pageLoadFailed(Window& w, const std::string& url, std::int64_t code, const std::string& description);
void pageTitleChanged(Window& w, const std::string& title);
platform::Window* pageNewWindow(Window& w, const platform::NewWindowRequest& request);
bool pagePermissionRequested(Window& w, const std::vector<std::string>& kinds, const std::string& origin);
void pageRenderProcessGone(Window& w, const std::string& reason);
// The page's file drop at (x, y) in page coordinates.
void pageFilesDropped(Window& w, const std::vector<std::string>& paths, double x, double y);

}  // namespace velk
