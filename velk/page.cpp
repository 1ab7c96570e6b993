#include "velk/page.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include "base/file.h"
#include "base/filepath.h"
#include "base/json.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/url.h"
#include "velk/app.h"
#include "velk/bridge.h"
#include "velk/mainthread.h"
#include "velk/modules.h"
#include "velk/webview.h"

namespace velk {

namespace {

// The hooks of this file, behind one lock: set rarely, read per decision.
struct Hooks {
  std::mutex mu;
  std::function<bool(const std::string&)> scheme_check;
  std::function<void(const std::string&)> external_opener;
};

Hooks& hooks() {
  static auto* h = new Hooks();
  return *h;
}

bool schemeHandled(const std::string& scheme) {
  std::function<bool(const std::string&)> check;
  {
    std::lock_guard lock(hooks().mu);
    check = hooks().scheme_check;
  }
  return check && check(scheme);
}

void openExternally(const std::string& url) {
  std::function<void(const std::string&)> opener;
  {
    std::lock_guard lock(hooks().mu);
    opener = hooks().external_opener;
  }
  if (opener) {
    opener(url);
    return;
  }
  // The callback returns at once; the shell waits for the main thread.
  std::thread([url] {
    if (base::Error err = Shell.OpenExternal(url)) base::Logf("velk: open {}: {}", url, err);
  }).detach();
}

// Drops everything from the first "#" and one trailing "/".
std::string_view addressPart(std::string_view u) {
  if (size_t hash = u.find('#'); hash != std::string_view::npos) u = u.substr(0, hash);
  if (u.ends_with('/')) u.remove_suffix(1);
  return u;
}

// The cleaned local path of a "file" URL, "" for any other.
std::string filePath(const std::string& url) {
  base::Result<base::URL> u = base::ParseURL(url);
  if (!u || base::ToLower(u->Scheme) != "file" || u->Path.empty()) return {};
  return base::filepath::Clean(u->Path);
}

// What names a local document among the program's own: the cleaned path of
// a "file" URL, and after a NUL (no path holds one) the query it was given
// with; "" for any other URL. A document reads its query: one a page chose
// is not the program's.
std::string fileDocument(const std::string& url) {
  std::string path = filePath(url);
  if (path.empty()) return {};
  base::Result<base::URL> u = base::ParseURL(url);
  if (u->ForceQuery || !u->RawQuery.empty()) path += '\0' + u->RawQuery;
  return path;
}

// A load the program itself makes: its document answers to the program,
// not to whoever asked for the window; a local file it names is its own
// (`file` as fileDocument names it). `url` is the address loaded, as the
// program gave it.
void ownLoad(Window& w, const std::string& url, const std::string& file) {
  w.askerUntrusted = false;
  w.programLoad = url;
  if (file.empty()) return;
  constexpr size_t kMaxOwnFiles = 256;
  if (std::ranges::find(w.ownFiles, file) != w.ownFiles.end()) return;
  if (w.ownFiles.size() >= kMaxOwnFiles) w.ownFiles.erase(w.ownFiles.begin());
  w.ownFiles.push_back(file);
}

// Schemes whose documents a web page must not move a window it asked for
// to: they would run as the application's own, or as no site at all.
bool privilegedScheme(const std::string& scheme) {
  return scheme == "data" || scheme == "velk" || (!scheme.empty() && schemeHandled(scheme));
}

bool exists(const std::string& path) {
  struct ::stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

std::string workingDir() {
  std::string buf(4096, '\0');
  if (::getcwd(buf.data(), buf.size()) == nullptr) return {};
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

using BytesResult = std::pair<platform::Bytes, base::Error>;

// Starts an asynchronous native operation on the main thread and waits for
// its one result; "velk: window has been destroyed" when the window has no
// native window by then.
base::Result<platform::Bytes> awaitNative(Window& w,
                                          const std::function<void(platform::Window&, platform::BytesCallback)>& start) {
  auto q = std::make_shared<ResultQueue<BytesResult>>();
  bool started = onMainValue<bool>([&] {
    if (!w.native) return false;
    start(*w.native, [q](platform::Bytes bytes, base::Error err) {
      deliver(*q, BytesResult{std::move(bytes), std::move(err)});
    });
    return true;
  });
  if (!started) return std::unexpected(ErrWindowDestroyed);
  BytesResult r = await(*q);
  if (r.second) return std::unexpected(std::move(r.second));
  return std::move(r.first);
}

// The page of a page window as a query: the zero value for a content or
// destroyed window.
template <class T>
T pageGet(Window& w, const std::function<T(platform::Window&)>& fn) {
  T out{};
  w.page([&](platform::Window& n) { out = fn(n); });
  return out;
}

void loadHTML(Window& w, platform::Window& native, std::shared_ptr<htmlDocument> doc) {
  w.html = std::move(doc);
  native.LoadHTML(w.html->html, w.html->baseURL);
}

}  // namespace

// ---- Records and helpers ------------------------------------------------------------

std::shared_ptr<Window> CallerWindow(const CallContext& ctx) { return ctx.Caller.lock(); }

base::Error LoadErrorValue(const LoadError& e) {
  return base::Errorf("velk: failed to load {}: {} ({})", e.URL, e.Description, e.Code);
}

bool htmlDocument::isAt(std::string_view u) const {
  std::string_view base = baseURL.empty() ? std::string_view("about:blank") : std::string_view(baseURL);
  return addressPart(base) == addressPart(u);
}

base::Result<std::string> resolveFile(const std::string& path) {
  if (base::filepath::IsAbs(path)) {
    struct ::stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(base::MakePathError("stat", path, errno));
    return path;
  }
  std::vector<std::string> bases;
  if (std::string wd = workingDir(); !wd.empty()) bases.push_back(wd);
  if (base::Result<std::string> exe = startup::executablePath(); exe && !exe->empty()) {
    std::string dir = base::filepath::Dir(*exe);
    bases.push_back(dir);
    bases.push_back(base::filepath::Join({dir, "..", "Resources"}));
  }
  for (const std::string& b : bases) {
    std::string candidate = base::filepath::Join({b, path});
    if (exists(candidate)) return candidate;
  }
  return std::unexpected(base::Errorf("velk: file {} not found", base::Quote(path)));
}

std::string devURL() {
  if (!IsDev()) return {};
  const char* v = std::getenv("VELK_DEV_URL");
  return v != nullptr ? v : "";
}

base::Result<std::string> resolveURL(const std::string& text) {
  base::URL ref = BASE_TRY(base::ParseURL(text));
  if (!ref.Scheme.empty()) return text;
  std::string dev = devURL();
  base::URL base = BASE_TRY(base::ParseURL(dev.empty() ? "velk://localhost/" : dev));
  return base.ResolveReference(ref).String();
}

bool isDevOrigin(std::string_view origin) {
  std::string dev = devURL();
  if (dev.empty()) return false;
  base::Result<base::URL> u = base::ParseURL(dev);
  if (!u) return false;
  return base::EqualFold(origin, u->Scheme + "://" + u->Host);
}

void setSchemeCheck(std::function<bool(const std::string& scheme)> check) {
  std::lock_guard lock(hooks().mu);
  hooks().scheme_check = std::move(check);
}

void setExternalOpener(std::function<void(const std::string& url)> opener) {
  std::lock_guard lock(hooks().mu);
  hooks().external_opener = std::move(opener);
}

// ---- The window's page ------------------------------------------------------------------

std::optional<velk::Page> Window::Page() {
  if (showsContent()) return std::nullopt;
  return velk::Page(shared_from_this());
}

base::Result<std::vector<std::uint8_t>> Window::CapturePage() {
  if (showsContent()) return captureContent();
  return awaitNative(*this, [](platform::Window& n, platform::BytesCallback cb) { n.CapturePage(std::move(cb)); });
}

CallContext Window::pageContext() {
  std::lock_guard lock(mu);
  return CallContext{pageCtx, top().weak_from_this()};
}

bool Window::isTrusted(const std::string& url) {
  if (askerUntrusted) return false;
  base::Result<base::URL> u = base::ParseURL(url);
  if (!u) return false;
  std::string scheme = base::ToLower(u->Scheme);
  if (scheme == "about") {
    // Only the window's own LoadHTML document, or a popup a frame of a
    // trusted origin opened: any other frame's window.open("about:blank")
    // would otherwise get a trusted window it can script.
    return (html && html->isAt(url)) || openerTrusted.value_or(false);
  }
  if (scheme == "file") {
    // Only a file the program loaded: a page can save a file of its own
    // and have a navigation (a drop, a link) reach it. The origin of local
    // files ("file://") is as trusted as the file document shown, or as the
    // blank popup a trusted local frame opened.
    std::string document = fileDocument(url);
    if (document.empty()) return ownFileShown || openerTrusted.value_or(false);
    return (html && html->isAt(url)) || std::ranges::find(ownFiles, document) != ownFiles.end();
  }
  if (scheme == "velk") return true;
  if (!scheme.empty() && schemeHandled(scheme)) return true;
  std::string origin = scheme + "://" + base::ToLower(u->Host);
  if (isDevOrigin(origin)) return true;
  for (const std::string& entry : trustedOrigins) {
    if (entry == "*") return true;
    std::string_view e = entry;
    if (e.ends_with('/')) e.remove_suffix(1);
    if (base::EqualFold(e, origin)) return true;
  }
  if (IsDev() && (scheme == "http" || scheme == "https")) {
    std::string host_name = u->Hostname();
    if (host_name == "localhost" || host_name == "127.0.0.1" || host_name == "::1") return true;
  }
  return false;
}

// ---- Page operations ------------------------------------------------------------------

base::Error Page::LoadURL(const std::string& url) {
  if (w_->showsContent()) return ErrNotAPage;
  base::Result<std::string> resolved = resolveURL(url);
  if (!resolved) return resolved.error();
  w_->page([&](platform::Window& n) {
    w_->html.reset();
    ownLoad(*w_, *resolved, fileDocument(*resolved));
    n.LoadURL(*resolved);
  });
  return {};
}

base::Error Page::LoadFile(const std::string& path) {
  if (w_->showsContent()) return ErrNotAPage;
  base::Result<std::string> file = resolveFile(path);
  if (!file) return file.error();
  w_->page([&](platform::Window& n) {
    w_->html.reset();
    ownLoad(*w_, "file://" + *file, base::filepath::Clean(*file));
    n.LoadFile(*file, base::filepath::Dir(*file));
  });
  return {};
}

void Page::LoadHTML(const std::string& html, const std::string& base_url) {
  w_->page([&](platform::Window& n) {
    ownLoad(*w_, base_url.empty() ? "about:blank" : base_url, {});
    loadHTML(*w_, n, std::make_shared<htmlDocument>(htmlDocument{html, base_url}));
  });
}

void Page::Reload() {
  w_->page([](platform::Window& n) { n.Reload(false); });
}
void Page::ReloadIgnoringCache() {
  w_->page([](platform::Window& n) { n.Reload(true); });
}
void Page::Stop() {
  w_->page([](platform::Window& n) { n.StopLoading(); });
}
void Page::GoBack() {
  w_->page([](platform::Window& n) { n.GoBack(); });
}
void Page::GoForward() {
  w_->page([](platform::Window& n) { n.GoForward(); });
}
bool Page::CanGoBack() {
  return pageGet<bool>(*w_, [](platform::Window& n) { return n.CanGoBack(); });
}
bool Page::CanGoForward() {
  return pageGet<bool>(*w_, [](platform::Window& n) { return n.CanGoForward(); });
}
std::string Page::URL() {
  return pageGet<std::string>(*w_, [](platform::Window& n) { return n.URL(); });
}
bool Page::IsLoading() {
  return pageGet<bool>(*w_, [](platform::Window& n) { return n.IsLoading(); });
}

void Page::SetZoomFactor(double factor) {
  if (!(factor > 0)) return;
  w_->page([&](platform::Window& n) {
    n.SetZoom(factor);
    w_->sendTitleBar();  // the page's title-bar geometry follows the zoom
  });
}
double Page::ZoomFactor() {
  return pageGet<double>(*w_, [](platform::Window& n) { return n.Zoom(); });
}
void Page::SetUserAgent(const std::string& user_agent) {
  w_->page([&](platform::Window& n) { n.SetUserAgent(user_agent); });
}
std::string Page::UserAgent() {
  return pageGet<std::string>(*w_, [](platform::Window& n) { return n.UserAgent(); });
}
void Page::OpenDevTools() {
  w_->page([](platform::Window& n) { n.OpenDevTools(); });
}
void Page::CloseDevTools() {
  w_->page([](platform::Window& n) { n.CloseDevTools(); });
}
bool Page::IsDevToolsOpened() {
  return pageGet<bool>(*w_, [](platform::Window& n) { return n.IsDevToolsOpened(); });
}
void Page::ToggleDevTools() {
  w_->page([](platform::Window& n) {
    if (n.IsDevToolsOpened()) {
      n.CloseDevTools();
    } else {
      n.OpenDevTools();
    }
  });
}
void Page::Print() {
  w_->page([](platform::Window& n) { n.Print(); });
}

base::Result<platform::Bytes> Page::PrintToPDF(const PDFOptions& options) {
  if (w_->showsContent()) return std::unexpected(ErrNotAPage);
  platform::PDFOptions p;
  p.Landscape = options.Landscape;
  p.PageWidth = options.PageSize.Width;
  p.PageHeight = options.PageSize.Height;
  if (!(p.PageWidth > 0) || !(p.PageHeight > 0)) {
    p.PageWidth = 8.5;
    p.PageHeight = 11;
  }
  Margins m = options.Margins.value_or(Margins{0.4, 0.4, 0.4, 0.4});
  p.MarginTop = m.Top;
  p.MarginRight = m.Right;
  p.MarginBottom = m.Bottom;
  p.MarginLeft = m.Left;
  p.Background = options.Background;
  return awaitNative(*w_, [&p](platform::Window& n, platform::BytesCallback cb) { n.PrintToPDF(p, std::move(cb)); });
}

void Page::SetWindowOpenHandler(WindowOpenHandler handler) {
  std::lock_guard lock(w_->mu);
  w_->openHandler = std::move(handler);
}

void Page::SetPermissionHandler(PermissionHandler handler) {
  std::lock_guard lock(w_->mu);
  w_->permissionHandler = std::move(handler);
}

// ---- Page callbacks ------------------------------------------------------------------------

namespace {

// Whether a window a page asked for may go to `url` on a navigation but the
// program's own load. It is not moved by its page, nor by a server's
// redirect, nor by a reload or a history move, into the application's own
// schemes or a document of no site, but from a document of that same
// scheme; its first document, the one the page asked for (which the open
// handler allowed), is no move.
bool pageWindowMayGo(const Window& w, const std::string& url) {
  base::Result<base::URL> to = base::ParseURL(url);
  if (!to) return true;
  const std::string scheme = base::ToLower(to->Scheme);
  if (!privilegedScheme(scheme)) return true;
  if (scheme == "data") return false;
  if (w.shown.empty()) return addressPart(url) == addressPart(w.openedOn);
  base::Result<base::URL> from = base::ParseURL(w.shown);
  return from && base::ToLower(from->Scheme) == scheme;
}

}  // namespace

bool pageWillNavigate(Window& w, const platform::Navigation& navigation) {
  if (navigation.IsMainFrame && navigation.Reload && w.html && w.html->shown) {
    // A document loaded from text survives a reload: its text is loaded again.
    std::weak_ptr<Window> weak = w.weak_from_this();
    std::shared_ptr<htmlDocument> doc = w.html;
    mainLoop().Post([weak, doc] {
      std::shared_ptr<Window> win = weak.lock();
      if (!win || win->html != doc || !win->native || win->showsContent()) return;
      loadHTML(*win, *win->native, std::make_shared<htmlDocument>(htmlDocument{doc->html, doc->baseURL}));
    });
    return false;
  }
  if (!navigation.IsMainFrame) return true;
  // The program's own load, which the platform tells unasked as it tells a
  // reload or a move back or forward.
  const bool own = navigation.Unasked && !navigation.Reload && w.programLoad &&
                   addressPart(*w.programLoad) == addressPart(navigation.URL);
  if (own) w.programLoad.reset();
  // A popup's blank document shares the origin of the frame that made it:
  // once a frame the popup's rules do not trust (or one the platform cannot
  // name) moves it, what it shows next owes nothing to its opener.
  if (w.openerTrusted.value_or(false) && !navigation.Unasked &&
      (navigation.SourceOrigin.empty() || !w.isTrusted(navigation.SourceOrigin))) {
    w.openerTrusted = false;
  }
  if (!own && !w.openedOn.empty() && !pageWindowMayGo(w, navigation.URL)) {
    base::Logf("velk: a page's window is not moved to {}", navigation.URL);
    return false;
  }
  if (navigation.Unasked) return true;
  NavigateEvent e;
  e.URL = navigation.URL;
  e.UserInitiated = navigation.UserInitiated;
  w.onWillNavigate.Fire(e);
  return !e.DefaultPrevented();
}

void pageNavigationCommitted(Window& w, const std::string& url) {
  if (w.html) {
    if (w.html->shown) {
      w.html.reset();
    } else if (w.html->isAt(url)) {
      w.html->shown = true;
    }
  }
  // A popup owes its opener's trust only to the document it was opened on:
  // once it shows anything else, it stands on its own address, even when it
  // comes back to about:blank.
  if (w.openerTrusted && addressPart(url) != addressPart(w.openedOn)) w.openerTrusted.reset();
  w.shown = url;
  w.trusted = w.isTrusted(url);
  w.ownFileShown = w.trusted && !filePath(url).empty();
  w.pageNavigated();
  w.resetPage();
  w.onDidNavigate.Fire(url);
}

void pageLoadFinished(Window& w) {
  w.onDidFinishLoad.Fire();
  w.readyToShow();
}

void pageLoadFailed(Window& w, const std::string& url, std::int64_t code, const std::string& description) {
  LoadError e{url, code, description};
  w.onDidFailLoad.Fire(e);
}

void pageTitleChanged(Window& w, const std::string& title) {
  if (title.empty()) return;
  TitleEvent e;
  e.Title = title;
  w.onTitle.Fire(e);
  if (e.DefaultPrevented() || !w.native) return;
  w.title = title;
  w.applyTitle();
}

platform::Window* pageNewWindow(Window& w, const platform::NewWindowRequest& request) {
  WindowOpenHandler handler;
  {
    std::lock_guard lock(w.mu);
    handler = w.openHandler;
  }
  if (!handler) {
    base::Result<base::URL> u = base::ParseURL(request.URL);
    if (u) {
      std::string scheme = base::ToLower(u->Scheme);
      if (scheme == "http" || scheme == "https") openExternally(request.URL);
    }
    return nullptr;
  }
  std::optional<WindowOptions> answer = handler(WindowOpenRequest{request.URL, request.FrameName, request.Width,
                                                                  request.Height});
  if (!answer) return nullptr;
  WindowOptions o = *answer;
  if (o.Width == 0 && request.Width > 0) {
    o.Width = request.Width;
    o.Height = request.Height;
  }
  o.URL.clear();  // the new page loads the request's URL by itself
  std::optional<background> bg;
  if (base::Result<std::optional<background>> parsed = backgroundOption(o.BackgroundColor); parsed) {
    bg = *parsed;
  } else {
    base::Logf("velk: window open handler: {}", parsed.error());
    o.BackgroundColor.clear();
  }
  std::shared_ptr<Window> opened = newWindow(o, bg, request.Native, nullptr);
  if (!opened) return nullptr;
  // A blank popup's document takes the origin of the frame that asked for
  // it, which may be a frame of another site inside a trusted page: it is
  // trusted only when that frame's origin is, in a trusted window.
  opened->openerTrusted =
      w.trusted && !request.SourceOrigin.empty() && w.isTrusted(request.SourceOrigin);
  // Whoever asked: the frame the platform names, else the opener's current
  // document.
  opened->askerUntrusted =
      !w.trusted || (!request.SourceOrigin.empty() && !w.isTrusted(request.SourceOrigin));
  opened->openedOn = request.URL.empty() ? "about:blank" : request.URL;
  return opened->native.get();
}

bool pagePermissionRequested(Window& w, const std::vector<std::string>& kinds, const std::string& origin) {
  PermissionHandler handler;
  {
    std::lock_guard lock(w.mu);
    handler = w.permissionHandler;
  }
  if (!handler) return w.isTrusted(origin);
  return handler(PermissionRequest{kinds, origin});
}

void pageRenderProcessGone(Window& w, const std::string& reason) { w.onContentProcessGone.Fire(reason); }

void pageFilesDropped(Window& w, const std::vector<std::string>& paths, double x, double y) {
  if (paths.empty()) return;
  if (w.host) {
    // An embedded web view's point, moved into its host's coordinates.
    platform::RectF frame = webViewFrame(w);
    x += frame.X;
    y += frame.Y;
  }
  FileDropEvent e{paths, static_cast<std::int64_t>(x), static_cast<std::int64_t>(y)};
  w.top().onFileDrop.Fire(e);
  if (!w.trusted) return;
  if (base::Result<message> m = encodeEvent("velk:file-drop", e)) w.enqueue(std::move(*m), true);
}

}  // namespace velk
