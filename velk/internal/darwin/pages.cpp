// The web view of a page window or embedded web view: its configuration,
// user scripts and the page operations of the window record, capture,
// printing and printing to PDF with the process-wide job table.
#include "velk/internal/darwin/pages.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <utility>

#include "base/file.h"
#include "velk/internal/bridge/bridge.h"
#include "velk/internal/darwin/bridge.h"
#include "velk/internal/darwin/window.h"
#include "velk/internal/objc/blocks.h"

namespace velk::darwin {

namespace {

using H = Handle;

// AppKit and WebKit enumeration values, passed to the runtime as raw integers; each is used with
// the single selector it is named for.
constexpr uintptr_t kSizableBoth = 18;
constexpr uintptr_t kObserveNew = 1;
constexpr uintptr_t kInjectAtStart = 0, kInjectAtEnd = 1;
constexpr uintptr_t kBitmapPNG = 4;
// PrintToPDF sets these as horizontal and vertical pagination: the page width is fitted to the
// paper, and the height is split into pages as needed.
constexpr uintptr_t kPaginationFit = 1, kPaginationAuto = 0;

// Errors handed to callbacks: when the web view lacks the selector that CallAsyncFunction or
// PrintToPDF needs, when the PDF comes out empty or the print operation reports no success, and
// when a window is destroyed with PDF jobs still pending.
inline const base::Error ErrEvalUnsupported = base::Error::New("velk: Eval requires macOS 11 or later");
inline const base::Error ErrPDFUnsupported = base::Error::New("velk: printing to PDF needs macOS 11 or later");
inline const base::Error ErrPDFFailed = base::Error::New("velk: printing to PDF failed");
inline const base::Error ErrWindowDestroyed = base::Error::New("velk: window has been destroyed");

// Deleter stored with pages_ by Backend::pages, so the state is freed with a plain delete when the
// pointer goes.
void deletePages(Backend::pageState* p) { delete p; }

// Page operations do nothing once the window is closed or when createWebView made no web view (no
// WebKit), so every public method below checks this first.
bool hasPage(const window& w) { return w.web != 0 && !w.closed; }

// The alloc'd script is released after it is added: the release drops only this function's
// reference. main_only limits injection to the main frame, and at_end picks injection at document
// end over document start.
void addScript(Binding& b, H ucc, const std::string& source, bool at_end, bool main_only) {
  H script = b.send(b.send(b.cls("WKUserScript"), "alloc"), "initWithSource:injectionTime:forMainFrameOnly:",
                    nsString(b, source), at_end ? kInjectAtEnd : kInjectAtStart, boolArg(main_only));
  b.send(ucc, "addUserScript:", script);
  release(b, script);
}

// A temporary "velk-*.pdf" file, closed; its path.
base::Result<std::string> tempPDF() {
  // The system temporary directory is used, or "/tmp" if it cannot be found. mkstemps replaces the
  // six X's and keeps the four-character ".pdf" suffix; it creates the file itself, so the name is
  // reserved before the descriptor is closed.
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  std::string name = (dir / "velk-XXXXXX.pdf").string();
  int fd = ::mkstemps(name.data(), 4);
  if (fd < 0) return std::unexpected(base::Error::New(fmt::format("velk: cannot create a temporary file: {}",
                                                                  std::strerror(errno))));
  ::close(fd);
  return name;
}

// Looks up an AppKit string constant by its symbol name through the loader; without a loader it
// falls back to an NSString of the same text.
H constant(Binding& b, std::string_view name) {
  return b.loader != nullptr ? appKitString(b, *b.loader, name) : nsString(b, name);
}

// Copies the string's bytes, including any zero bytes, since both iterators span the full size.
Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace

// The state is created on first use; every later call returns the same object until the Backend
// frees it.
Backend::pageState& Backend::pages() {
  if (!pages_) pages_ = {new pageState(), &deletePages};
  return *pages_;
}

// Only hooks left unset are filled in, so a caller that set one beforehand keeps its own.
void defaultPageHooks(Hooks& h) {
  if (!h.registerSchemeHandler) h.registerSchemeHandler = registerPageClasses;
  if (!h.createWebView) h.createWebView = createWebView;
  if (!h.printDone) h.printDone = printDone;
  if (!h.closeEmbedded) h.closeEmbedded = closeWebView;
  if (h.pageDelegateMethods.empty()) h.pageDelegateMethods = pageDelegateMethods();
}

// ---- making the web view ----

Handle createWebView(window& w, NSSize content) {
  Binding& b = w.b.binding();
  // Without WebKit a page window keeps an empty container.
  if (b.rt.getClass("WKWebView") == 0) return 0;
  const platform::WindowOptions& o = w.opts;
  H config = 0;
  // A configuration given through the options, such as the one WebKit passes to
  // createWindowWebView for a popup, is retained and used as it is; scheme handlers are only
  // installed on a freshly allocated one. Either way the single release after init balances the
  // reference.
  if (o.Native != 0) {
    config = retain(b, o.Native);
  } else {
    config = alloc(b, "WKWebViewConfiguration");
    for (const auto& scheme : o.Schemes)
      b.send(config, "setURLSchemeHandler:forURLScheme:", schemeHandler(w.b), nsString(b, scheme));
  }
  H prefs = b.send(config, "preferences");
  // These two preferences are set by key through key-value coding rather than by named setters.
  b.send(prefs, "setValue:forKey:", nsBool(b, o.DevTools), nsString(b, "developerExtrasEnabled"));
  b.send(prefs, "setValue:forKey:", nsBool(b, true), nsString(b, "allowFileAccessFromFileURLs"));
  // Setters that not every WebKit has are sent only after respondsTo confirms them.
  if (respondsTo(b, prefs, "setElementFullscreenEnabled:")) b.send(prefs, "setElementFullscreenEnabled:", boolArg(true));
  if (respondsTo(b, prefs, "setTabFocusesLinks:")) b.send(prefs, "setTabFocusesLinks:", boolArg(o.TabFocusesLinks));

  // Each window gets its own content controller; on a borrowed configuration it replaces the one
  // the configuration carried.
  w.ucc = alloc(b, "WKUserContentController");
  // The handler goes by the window's own name, which only the bridge script
  // is told: WebKit offers every frame the handlers by name, and holds what
  // any of them posts before the delegate can look at the frame.
  if (!o.MessageHandler.empty())
    b.send(w.ucc, "addScriptMessageHandler:name:", w.delegate, nsString(b, o.MessageHandler));
  addUserScripts(w, o.Zoom);
  b.send(config, "setUserContentController:", w.ucc);
  // A borrowed configuration always has its application name set, to nil when there is no suffix,
  // so the name it came with does not carry over into this window.
  if (!o.UserAgentSuffix.empty() || o.Native != 0)
    b.send(config, "setApplicationNameForUserAgent:",
           o.UserAgentSuffix.empty() ? H{0} : nsString(b, o.UserAgentSuffix));

  // The web view is the VeLkWebView subclass registered by registerPageClasses, placed at the
  // origin with the content size.
  w.web = b.typed.objRectObj(b.send(b.cls("VeLkWebView"), "alloc"), b.sel("initWithFrame:configuration:"),
                             NSRect{{}, content}, config);
  release(b, config);
  H web = w.web;
  // One delegate serves as both navigation and UI delegate, receiving the calls listed in
  // pageDelegateMethods.
  b.send(web, "setNavigationDelegate:", w.delegate);
  b.send(web, "setUIDelegate:", w.delegate);
  b.send(web, "setAutoresizingMask:", kSizableBoth);
  // The background is turned off for transparency, a background colour or vibrancy, so whatever
  // lies behind the web view shows through where the page draws nothing.
  if (o.Transparent || o.BackgroundColor || !o.Vibrancy.empty())
    b.send(web, "setValue:forKey:", nsBool(b, false), nsString(b, "drawsBackground"));
  if (o.BackgroundColor && respondsTo(b, web, "setUnderPageBackgroundColor:"))
    b.send(web, "setUnderPageBackgroundColor:", nsColor(b, *o.BackgroundColor));
  if (respondsTo(b, web, "setInspectable:")) b.send(web, "setInspectable:", boolArg(o.DevTools));
  if (!o.UserAgent.empty())
    b.send(web, "setCustomUserAgent:", nsString(b, composeUserAgent(o.UserAgent, o.UserAgentSuffix)));
  // A zoom of 0 or below, or exactly 1, leaves WebKit's default page zoom in place.
  if (o.Zoom > 0 && o.Zoom != 1) b.typed.voidDouble(web, b.sel("setPageZoom:"), o.Zoom);
  // Key-value observation of "title" with the new-value option: title changes reach the delegate's
  // observer method.
  b.send(web, "addObserver:forKeyPath:options:context:", w.delegate, nsString(b, "title"), kObserveNew,
         uintptr_t{0});
  return web;
}

// Called at creation and again by SetUserScripts after the controller is emptied, so the title bar
// script is re-added each time the title bar is hidden. AllFrames false maps to main frame only.
void addUserScripts(window& w, double zoom) {
  Binding& b = w.b.binding();
  for (const auto& s : w.opts.UserScripts) addScript(b, w.ucc, s.Source, s.AtDocumentEnd, !s.AllFrames);
  if (w.hiddenTitleBar()) {
    const platform::TitleBar t = w.TitleBar();
    addScript(b, w.ucc, bridge::TitleBarScript(t.Height, t.Left, t.Right, zoom), false, true);
  }
}

// ---- page operations ----

namespace {

// The program's own load of a file just dropped: the load WebKit may start
// for the drop is no longer refused (it goes as the program's, and the
// program's own load follows it).
void ownLoadOfADrop(window& w) {
  // The drop check runs as a main-frame navigation of type "other" to the own-load URL, with no
  // source origin and no own load passed in, so the load is not excused by being the program's
  // own. If it matches a drop, the drop paths are cleared, and decideNavigation then lets the load
  // through.
  if (w.ownLoad && isDropNavigation({*w.ownLoad, true, true, kNavigationOther, {}}, w.dropPaths, std::nullopt)) {
    w.dropPaths.clear();
  }
}

}  // namespace

// 0 when no web view was made.
std::uintptr_t window::WebViewHandle() { return web; }

// ownLoad is set before the request is sent, so decideNavigation can recognise the navigation that
// follows as the program's own load.
void window::LoadURL(const std::string& url) {
  if (!hasPage(*this)) return;
  ownLoad = url;
  ownLoadOfADrop(*this);
  Binding& bd = b.binding();
  withPool(bd, [&] {
    bd.send(web, "loadRequest:", bd.send(bd.cls("NSURLRequest"), "requestWithURL:", nsURL(bd, url)));
  });
}

void window::LoadHTML(const std::string& html, const std::string& base_url) {
  if (!hasPage(*this)) return;
  // Without a base URL the document loads as "about:blank", and that is what is recorded as the
  // own load.
  ownLoad = base_url.empty() ? "about:blank" : base_url;
  Binding& bd = b.binding();
  withPool(bd, [&] {
    bd.send(web, "loadHTMLString:baseURL:", nsString(bd, html), base_url.empty() ? H{0} : nsURL(bd, base_url));
  });
}

// ownLoad is the file URL's absolute string, the same form decideNavigation reads from the request
// URL, or empty if no file URL could be made. read_access is the file or directory WebKit may read
// from.
void window::LoadFile(const std::string& path, const std::string& read_access) {
  if (!hasPage(*this)) return;
  Binding& bd = b.binding();
  withPool(bd, [&] {
    H file = fileURL(bd, path);
    ownLoad = file == 0 ? std::string() : goString(bd, bd.send(file, "absoluteString"));
    ownLoadOfADrop(*this);
    bd.send(web, "loadFileURL:allowingReadAccessToURL:", file, fileURL(bd, read_access));
  });
}

// Navigation commands are forwarded unchanged and do nothing without a page.
void window::Reload(bool bypass_cache) {
  if (hasPage(*this)) b.binding().send(web, bypass_cache ? "reloadFromOrigin" : "reload");
}
void window::StopLoading() {
  if (hasPage(*this)) b.binding().send(web, "stopLoading");
}
void window::GoBack() {
  if (hasPage(*this)) b.binding().send(web, "goBack");
}
void window::GoForward() {
  if (hasPage(*this)) b.binding().send(web, "goForward");
}
// Each query answers false without a page.
bool window::CanGoBack() { return hasPage(*this) && b.binding().sendBool(web, "canGoBack"); }
bool window::CanGoForward() { return hasPage(*this) && b.binding().sendBool(web, "canGoForward"); }
bool window::IsLoading() { return hasPage(*this) && b.binding().sendBool(web, "isLoading"); }

// Empty without a page, or while the web view has no URL yet.
std::string window::URL() {
  if (!hasPage(*this)) return {};
  Binding& bd = b.binding();
  std::string url;
  withPool(bd, [&] {
    H u = bd.send(web, "URL");
    if (u != 0) url = goString(bd, bd.send(u, "absoluteString"));
  });
  return url;
}

// The stored list is replaced, and the controller is rebuilt from it, including the title bar
// script at the current zoom.
void window::SetUserScripts(const std::vector<platform::UserScript>& scripts) {
  if (ucc == 0 || closed) return;
  opts.UserScripts = scripts;
  Binding& bd = b.binding();
  withPool(bd, [&] {
    bd.send(ucc, "removeAllUserScripts");
    addUserScripts(*this, Zoom());
  });
}

// The script runs with no completion handler; its result and any error are dropped.
void window::Eval(const std::string& script) {
  if (!hasPage(*this)) return;
  Binding& bd = b.binding();
  withPool(bd, [&] { bd.send(web, "evaluateJavaScript:completionHandler:", nsString(bd, script), uintptr_t{0}); });
}

// The body runs with no arguments, in the main frame, in the page's content world. The callback
// gets Unsupported without a page, ErrEvalUnsupported when the selector is missing, the error if
// the script fails, and otherwise the result only when it is a string; any other result arrives as
// empty text with no error.
void window::CallAsyncFunction(const std::string& body, platform::StringCallback callback) {
  if (!hasPage(*this)) {
    if (callback) callback({}, platform::Unsupported());
    return;
  }
  Binding& bd = b.binding();
  if (!respondsTo(bd, web, "callAsyncJavaScript:arguments:inFrame:inContentWorld:completionHandler:")) {
    if (callback) callback({}, ErrEvalUnsupported);
    return;
  }
  withPool(bd, [&] {
    H block = objc::NewBlock(bd.rt, [&bd, cb = std::move(callback)](H result, H error) {
      if (!cb) return;
      if (error != 0) {
        cb({}, nsError(bd, error));
        return;
      }
      std::string text;
      withPool(bd, [&] {
        if (result != 0 && bd.sendBool(result, "isKindOfClass:", bd.cls("NSString"))) text = goString(bd, result);
      });
      cb(std::move(text), {});
    });
    bd.send(web, "callAsyncJavaScript:arguments:inFrame:inContentWorld:completionHandler:", nsString(bd, body),
            uintptr_t{0}, uintptr_t{0}, bd.send(bd.cls("WKContentWorld"), "pageWorld"), block);
    objc::ReleaseBlock(bd.rt, block);
  });
}

// The value is passed to WebKit unchecked.
void window::SetZoom(double zoom) {
  if (hasPage(*this)) b.binding().typed.voidDouble(web, b.binding().sel("setPageZoom:"), zoom);
}
// Answers 0 without a page, which addUserScripts then passes on to the title bar script.
double window::Zoom() {
  if (!hasPage(*this)) return 0;
  return b.binding().typed.dbl(web, b.binding().sel("pageZoom"));
}

// The agent is combined with the configured suffix; an empty result clears the custom agent so
// WebKit's default applies again.
void window::SetUserAgent(const std::string& user_agent) {
  if (!hasPage(*this)) return;
  Binding& bd = b.binding();
  withPool(bd, [&] {
    const std::string ua = composeUserAgent(user_agent, opts.UserAgentSuffix);
    bd.send(web, "setCustomUserAgent:", ua.empty() ? H{0} : nsString(bd, ua));
  });
}

// The custom agent comes first; if there is none, the agent from the private "_userAgent" is used
// when the web view answers it.
std::string window::UserAgent() {
  if (!hasPage(*this)) return {};
  Binding& bd = b.binding();
  std::string ua;
  withPool(bd, [&] {
    ua = goString(bd, bd.send(web, "customUserAgent"));
    if (ua.empty() && respondsTo(bd, web, "_userAgent")) ua = goString(bd, bd.send(web, "_userAgent"));
  });
  return ua;
}

namespace {
// The inspector is returned only when the DevTools option is on and the private selector exists;
// otherwise 0, and the three DevTools methods do nothing or answer false.
H inspector(window& w) {
  Binding& b = w.b.binding();
  if (!hasPage(w) || !w.opts.DevTools || !respondsTo(b, w.web, "_inspector")) return 0;
  return b.send(w.web, "_inspector");
}
}  // namespace

void window::OpenDevTools() {
  if (H i = inspector(*this)) b.binding().send(i, "show");
}
void window::CloseDevTools() {
  if (H i = inspector(*this)) b.binding().send(i, "close");
}
bool window::IsDevToolsOpened() {
  H i = inspector(*this);
  Binding& bd = b.binding();
  return i != 0 && respondsTo(bd, i, "isVisible") && bd.sendBool(i, "isVisible");
}

// Hands over and clears the pending drop. decideNavigation drains the same vector, so whichever
// comes first receives the files.
std::vector<std::string> window::DroppedFiles() { return std::exchange(dropped, {}); }

// The image goes through its TIFF data into a bitmap representation, then to PNG with no
// properties; nullopt when no representation can be made from the TIFF data.
std::optional<Bytes> pngFromImage(Binding& b, Handle image) {
  H rep = b.send(b.cls("NSBitmapImageRep"), "imageRepWithData:", b.send(image, "TIFFRepresentation"));
  if (rep == 0) return std::nullopt;
  H dict = b.send(b.cls("NSDictionary"), "dictionary");
  return goBytes(b, b.send(rep, "representationUsingType:properties:", kBitmapPNG, dict));
}

// The snapshot is taken with no configuration. If it fails, the callback gets the error; if the
// PNG conversion fails, the callback gets empty bytes and no error.
void window::CapturePage(platform::BytesCallback callback) {
  if (!hasPage(*this)) {
    if (callback) callback({}, platform::Unsupported());
    return;
  }
  Binding& bd = b.binding();
  withPool(bd, [&] {
    H block = objc::NewBlock(bd.rt, [&bd, cb = std::move(callback)](H image, H error) {
      if (!cb) return;
      if (error != 0 || image == 0) {
        cb({}, nsError(bd, error));
        return;
      }
      Bytes png;
      withPool(bd, [&] { png = pngFromImage(bd, image).value_or(Bytes{}); });
      cb(std::move(png), {});
    });
    bd.send(web, "takeSnapshotWithConfiguration:completionHandler:", uintptr_t{0}, block);
    objc::ReleaseBlock(bd.rt, block);
  });
}

void window::Print() {
  if (!hasPage(*this)) return;
  Binding& bd = b.binding();
  if (!respondsTo(bd, web, "printOperationWithPrintInfo:")) return;
  withPool(bd, [&] {
    H info = bd.send(bd.cls("NSPrintInfo"), "sharedPrintInfo");
    // AppKit runs the sheet after this returns: the operation is kept.
    H op = retain(bd, bd.send(web, "printOperationWithPrintInfo:", info));
    // The print view is given the web view's bounds, so the page lays out at the width it is shown
    // at.
    bd.typed.voidRect(bd.send(op, "view"), bd.sel("setFrame:"), bd.typed.rect(web, bd.sel("bounds")));
    bd.send(op, "runOperationModalForWindow:delegate:didRunSelector:contextInfo:", win, uintptr_t{0}, uintptr_t{0},
            uintptr_t{0});
  });
}

// The shared print info is copied and autoreleased, so the application-wide settings are left
// untouched. The job saves to the temporary file with the paper and margins from the options.
// Background printing is switched for the run and restored in done.
void window::PrintToPDF(const platform::PDFOptions& options, platform::BytesCallback callback) {
  if (!hasPage(*this)) {
    if (callback) callback({}, platform::Unsupported());
    return;
  }
  Binding& bd = b.binding();
  if (!respondsTo(bd, web, "printOperationWithPrintInfo:")) {
    if (callback) callback({}, ErrPDFUnsupported);
    return;
  }
  auto path = tempPDF();
  if (!path) {
    if (callback) callback({}, path.error());
    return;
  }
  Backend& be = b;
  withPool(bd, [&] {
    H info = bd.send(bd.send(bd.cls("NSPrintInfo"), "sharedPrintInfo"), "copy");
    bd.send(info, "autorelease");
    bd.send(info, "setJobDisposition:", constant(bd, "NSPrintSaveJob"));
    bd.send(bd.send(info, "dictionary"), "setObject:forKey:", fileURL(bd, *path),
            constant(bd, "NSPrintJobSavingURL"));
    const paperSetup paper = paperFor(options);
    bd.typed.voidSize(info, bd.sel("setPaperSize:"), paper.paper);
    bd.send(info, "setOrientation:", static_cast<uintptr_t>(paper.orientation));
    bd.typed.voidDouble(info, bd.sel("setTopMargin:"), paper.top);
    bd.typed.voidDouble(info, bd.sel("setRightMargin:"), paper.right);
    bd.typed.voidDouble(info, bd.sel("setBottomMargin:"), paper.bottom);
    bd.typed.voidDouble(info, bd.sel("setLeftMargin:"), paper.left);
    bd.send(info, "setHorizontalPagination:", kPaginationFit);
    bd.send(info, "setVerticalPagination:", kPaginationAuto);
    bd.send(info, "setHorizontallyCentered:", boolArg(false));
    bd.send(info, "setVerticallyCentered:", boolArg(false));

    H prefs = retain(bd, bd.send(bd.send(web, "configuration"), "preferences"));
    bool restore = false, was = false;
    if (respondsTo(bd, prefs, "setShouldPrintBackgrounds:")) {
      restore = true;
      was = bd.sendBool(prefs, "shouldPrintBackgrounds");
      bd.send(prefs, "setShouldPrintBackgrounds:", boolArg(options.Background));
    }
    H op = retain(bd, bd.send(web, "printOperationWithPrintInfo:", info));
    bd.send(op, "setShowsPrintPanel:", boolArg(false));
    bd.send(op, "setShowsProgressPanel:", boolArg(false));
    bd.typed.voidRect(bd.send(op, "view"), bd.sel("setFrame:"), bd.typed.rect(web, bd.sel("bounds")));

    auto& jobs = be.pages().printJobs;
    // The number both keys the job table and travels as the operation's contextInfo, so the
    // backend delegate's did-run selector can lead back to printDone with it.
    const uintptr_t number = jobNumber(jobs.size(), [&](uintptr_t n) { return jobs.contains(n); });
    printJob job;
    job.w = this;
    job.cb = std::move(callback);
    // The callback arrives as an argument, not a capture, because failPrintJobs may already have
    // taken it. The file is always read and removed. A read failure gives the read error; success
    // with bytes gives the bytes; anything else gives the bytes, possibly empty, with
    // ErrPDFFailed.
    job.done = [&bd, op, prefs, restore, was, file = *path](bool success, platform::BytesCallback cb) {
      release(bd, op);
      if (restore) bd.send(prefs, "setShouldPrintBackgrounds:", boolArg(was));
      release(bd, prefs);
      auto read = base::ReadFile(file);
      std::remove(file.c_str());
      if (!cb) return;
      if (!read) {
        cb({}, read.error());
      } else if (success && !read->empty()) {
        cb(bytesOf(*read), {});
      } else {
        cb(bytesOf(*read), ErrPDFFailed);
      }
    };
    jobs.emplace(number, std::move(job));
    bd.send(op, "runOperationModalForWindow:delegate:didRunSelector:contextInfo:", win, be.delegate(),
            reinterpret_cast<uintptr_t>(bd.sel("velkPrintOperationDidRun:success:contextInfo:")), number);
  });
}

// An unknown context, such as a second report for the same job, is ignored. The job is erased
// before done runs, so a callback that starts another PDF does not disturb the table while it is
// in use.
void printDone(Backend& be, uintptr_t context, bool success) {
  auto& jobs = be.pages().printJobs;
  auto it = jobs.find(context);
  if (it == jobs.end()) return;
  printJob job = std::move(it->second);
  jobs.erase(it);
  if (job.done) job.done(success, std::move(job.cb));
}

// Jobs stay in the table, detached from the window, so printDone still releases the operation and
// removes the file. Callbacks are collected first and called after the loop, so a callback that
// touches the table cannot disturb the iteration.
void failPrintJobs(window& w) {
  std::vector<platform::BytesCallback> failed;
  for (auto& [n, job] : w.b.pages().printJobs) {
    if (job.w != &w) continue;
    job.w = nullptr;
    if (job.cb) failed.push_back(std::exchange(job.cb, nullptr));
  }
  for (auto& cb : failed) cb({}, ErrWindowDestroyed);
}

// Only file URLs are read from the dragging pasteboard; filePathURL turns each into a path URL.
// Items with an empty path are skipped, and a pasteboard with no such items gives an empty vector.
std::vector<std::string> draggedFiles(Binding& b, Handle info) {
  std::vector<std::string> out;
  withPool(b, [&] {
    H options = b.send(b.cls("NSMutableDictionary"), "dictionary");
    b.send(options, "setObject:forKey:", nsBool(b, true), nsString(b, "NSPasteboardURLReadingFileURLsOnlyKey"));
    H classes = nsArray(b, std::vector<H>{static_cast<H>(b.cls("NSURL"))});
    H urls = b.send(b.send(info, "draggingPasteboard"), "readObjectsForClasses:options:", classes, options);
    for (H url : arrayItems(b, urls).value_or(std::vector<H>{})) {
      std::string path = goString(b, b.send(b.send(url, "filePathURL"), "path"));
      if (!path.empty()) out.push_back(std::move(path));
    }
  });
  return out;
}

}  // namespace velk::darwin
