/*
 * Embeds web pages in a host window. NewWebView checks the colour and the content on the calling
 * thread, then on the main thread builds a child framework Window. That child's native side wraps
 * the platform web view the host's surface makes, and the child is registered in the host's
 * webViews list. SurfaceWebView hands that platform web view only to the host's own connection,
 * and placeWebViews records each child's last frame under the window-list lock before passing the
 * list on. destroyWebView closes the page, defers freeing the native object to the main loop,
 * unregisters the child and cancels its page; destroyWebViews does that for every child of a host.
 */
#include "velk/webview.h"

#include <algorithm>
#include <utility>

#include "base/log.h"
#include "velk/app.h"
#include "velk/bridge.h"
#include "velk/mainthread.h"
#include "velk/modules.h"

namespace velk {

namespace {

// An embedded web view's native window: page operations go to the platform
// web view the host's surface made; every other window operation acts on
// the host's native window. It has no surface and no title bar of its own,
// and a page's title never retitles the host.
class webViewNative final : public platform::Window {
 public:
  // The host is held by reference, so forwarded calls rely on the host's native window still
  // existing; the platform web view is owned here.
  webViewNative(platform::Window& host, std::unique_ptr<platform::WebView> web)
      : host_(host), web_(std::move(web)) {}

  // placeWebViews matches placements against this address, and SurfaceWebView hands it out.
  platform::WebView& web() { return *web_; }
  // Where the web view was last placed in the host's surface (zero until
  // placed); guarded by the window-list lock.
  platform::RectF frame;
  // The warning about a web view shown in another window's content was logged.
  bool misplaced = false;

  platform::Surface* Surface() override { return nullptr; }
  platform::TitleBar TitleBar() override { return {}; }
  void SetTitle(const std::string&) override {}

  void Blur() override { host_.Blur(); }
  platform::Rect Bounds() override { return host_.Bounds(); }
  void SetBounds(const platform::Rect& bounds) override { host_.SetBounds(bounds); }
  platform::Rect ContentBounds() override { return host_.ContentBounds(); }
  void SetContentBounds(const platform::Rect& bounds) override { host_.SetContentBounds(bounds); }
  void CallAsyncFunction(const std::string& body, platform::StringCallback callback) override { web_->CallAsyncFunction(body, std::move(callback)); }
  bool CanGoBack() override { return web_->CanGoBack(); }
  bool CanGoForward() override { return web_->CanGoForward(); }
  void GoBack() override { web_->GoBack(); }
  void GoForward() override { web_->GoForward(); }
  void CapturePage(platform::BytesCallback callback) override { web_->CapturePage(std::move(callback)); }
  void Center() override { host_.Center(); }
  // Close ends only the platform web view and leaves the host window open; destroyWebView calls it
  // before releasing this object.
  void Close() override { web_->Close(); }
  void OpenDevTools() override { web_->OpenDevTools(); }
  void CloseDevTools() override { web_->CloseDevTools(); }
  bool IsDevToolsOpened() override { return web_->IsDevToolsOpened(); }
  std::vector<std::string> DroppedFiles() override { return web_->DroppedFiles(); }
  void Eval(const std::string& script) override { web_->Eval(script); }
  void FlashFrame(bool flash) override { host_.FlashFrame(flash); }
  // Focus goes to the web view rather than the host, which is how WebView::Focus moves the
  // keyboard into the page.
  void Focus() override { web_->Focus(); }
  // Handle is the host's native handle; WebViewHandle below is the web view's own.
  std::uintptr_t Handle() override { return host_.Handle(); }
  bool HasShadow() override { return host_.HasShadow(); }
  void SetHasShadow(bool shadow) override { host_.SetHasShadow(shadow); }
  void Hide() override { host_.Hide(); }
  void Show() override { host_.Show(); }
  void ShowInactive() override { host_.ShowInactive(); }
  bool IsAlwaysOnTop() override { return host_.IsAlwaysOnTop(); }
  void SetAlwaysOnTop(bool on_top) override { host_.SetAlwaysOnTop(on_top); }
  bool IsClosable() override { return host_.IsClosable(); }
  void SetClosable(bool closable) override { host_.SetClosable(closable); }
  bool IsMaximizable() override { return host_.IsMaximizable(); }
  void SetMaximizable(bool maximizable) override { host_.SetMaximizable(maximizable); }
  bool IsMinimizable() override { return host_.IsMinimizable(); }
  void SetMinimizable(bool minimizable) override { host_.SetMinimizable(minimizable); }
  bool IsMovable() override { return host_.IsMovable(); }
  void SetMovable(bool movable) override { host_.SetMovable(movable); }
  bool IsResizable() override { return host_.IsResizable(); }
  void SetResizable(bool resizable) override { host_.SetResizable(resizable); }
  bool IsFocused() override { return host_.IsFocused(); }
  bool IsFullScreen() override { return host_.IsFullScreen(); }
  bool IsMaximized() override { return host_.IsMaximized(); }
  bool IsMinimized() override { return host_.IsMinimized(); }
  bool IsVisible() override { return host_.IsVisible(); }
  bool IsLoading() override { return web_->IsLoading(); }
  void LoadFile(const std::string& path, const std::string& read_access) override { web_->LoadFile(path, read_access); }
  void LoadHTML(const std::string& html, const std::string& base_url) override { web_->LoadHTML(html, base_url); }
  void LoadURL(const std::string& url) override { web_->LoadURL(url); }
  void Maximize() override { host_.Maximize(); }
  void Unmaximize() override { host_.Unmaximize(); }
  void Minimize() override { host_.Minimize(); }
  void Restore() override { host_.Restore(); }
  double Opacity() override { return host_.Opacity(); }
  void SetOpacity(double opacity) override { host_.SetOpacity(opacity); }
  void PlaceFlyout(const platform::Flyout& flyout, const platform::Size& size) override { host_.PlaceFlyout(flyout, size); }
  void Print() override { web_->Print(); }
  void PrintToPDF(const platform::PDFOptions& options, platform::BytesCallback callback) override { web_->PrintToPDF(options, std::move(callback)); }
  void Reload(bool bypass_cache) override { web_->Reload(bypass_cache); }
  void SetAutoHideMenu(bool hide) override { host_.SetAutoHideMenu(hide); }
  void SetSkipTaskbar(bool skip) override { host_.SetSkipTaskbar(skip); }
  void SetBackgroundColor(const platform::Color& color) override { web_->SetBackgroundColor(color); }
  void SetContentProtection(bool protect) override { host_.SetContentProtection(protect); }
  void SetDocumentEdited(bool edited) override { host_.SetDocumentEdited(edited); }
  void SetFullScreen(bool full_screen) override { host_.SetFullScreen(full_screen); }
  base::Error SetIcon(std::span<const std::uint8_t> image) override { return host_.SetIcon(image); }
  void SetIgnoreMouseEvents(bool ignore) override { host_.SetIgnoreMouseEvents(ignore); }
  void SetMaximizeButton(const platform::RectF& rect) override { host_.SetMaximizeButton(rect); }
  void SetMaximumSize(const platform::Size& size) override { host_.SetMaximumSize(size); }
  void SetMinimumSize(const platform::Size& size) override { host_.SetMinimumSize(size); }
  void SetMenu(const platform::Menu& menu) override { host_.SetMenu(menu); }
  void SetProgressBar(const std::string& state, double progress) override { host_.SetProgressBar(state, progress); }
  void SetRepresentedFile(const std::string& path) override { host_.SetRepresentedFile(path); }
  // Reads return the host's title while SetTitle above drops its input, so a page title change
  // leaves Title() unchanged.
  std::string Title() override { return host_.Title(); }
  void SetUserAgent(const std::string& user_agent) override { web_->SetUserAgent(user_agent); }
  std::string UserAgent() override { return web_->UserAgent(); }
  void SetUserScripts(const std::vector<platform::UserScript>& scripts) override { web_->SetUserScripts(scripts); }
  void SetVibrancy(const std::string& material) override { host_.SetVibrancy(material); }
  void SetVisibleOnAllWorkspaces(bool visible) override { host_.SetVisibleOnAllWorkspaces(visible); }
  void SetZoom(double zoom) override { web_->SetZoom(zoom); }
  double Zoom() override { return web_->Zoom(); }
  void StartDrag() override { host_.StartDrag(); }
  void StopLoading() override { web_->StopLoading(); }
  void TitleBarDoubleClicked() override { host_.TitleBarDoubleClicked(); }
  std::string URL() override { return web_->URL(); }
  std::uintptr_t WebViewHandle() override { return web_->WebViewHandle(); }

 private:
  platform::Window& host_;
  std::unique_ptr<platform::WebView> web_;
};

// Null when the window has no native object (after destroyWebView moved it out) or is an ordinary
// window; callers treat null as "no live web view".
webViewNative* nativeOf(Window& w) { return dynamic_cast<webViewNative*>(w.native.get()); }

}  // namespace

platform::RectF webViewFrame(Window& child) {
  // The lock pairs with the writes in placeWebViews; destroyed or ordinary windows give an
  // all-zero rect.
  std::lock_guard lock(windowListLock());
  webViewNative* n = nativeOf(child);
  return n ? n->frame : platform::RectF{};
}

// ---- Creation ---------------------------------------------------------------------

base::Result<std::shared_ptr<WebView>> Window::NewWebView(WebViewOptions options) {
  // The colour is parsed before the content check, so "nope" on a window without content reports
  // the colour error; BASE_TRY returns that error at once.
  std::optional<velk::background> bg = BASE_TRY(backgroundOption(options.BackgroundColor));
  // Checked on the calling thread, without a trip to the main thread.
  if (!content) {
    return std::unexpected(base::Error::New("velk: web views go in windows showing native UI (WindowOptions.Content)"));
  }
  // Stays empty when the main-thread lambda finds the host's native window or connection gone,
  // which is reported as ErrWindowDestroyed; the reads below depend on onMain having run the
  // lambda before returning.
  std::optional<base::Result<std::shared_ptr<WebView>>> made;
  onMain([&] {
    if (native && conn) made = newWebView(options, bg);
  });
  if (!made) return std::unexpected(ErrWindowDestroyed);
  return std::move(*made);
}

base::Result<std::shared_ptr<WebView>> Window::newWebView(const WebViewOptions& options,
                                                          std::optional<velk::background> bg) {
  auto child = std::make_shared<Window>(nullptr);
  // Windows and web views draw ids from one counter, so a view made right after its host gets the
  // host's id plus one.
  child->id = newWindowID();
  // Each child gets its own 26-character secret, distinct from the host's.
  child->secret = randomBase32(26);
  child->messageHandler = pageMessageHandler();
  child->host = shared_from_this();
  child->trustedOrigins = options.Page.TrustedOrigins;
  child->background = bg;
  child->resetPage();

  // The page settings as a window with these page options gets them; every
  // window-level setting at its default.
  platform::WindowOptions po = child->platformOptions(WindowOptions{.Transparent = options.Transparent,
                                                                    .Page = options.Page});
  // Computed before the reset below, so a transparent view still starts with bg's colour for the
  // current appearance; light-dark(#030303, #040404) in light mode gives R 3.
  po.BackgroundColor = child->backgroundColor();
  // A transparent web view keeps the colour it starts with; theme changes
  // no longer apply one.
  if (options.Transparent) child->background.reset();
  child->devTools = po.DevTools;

  // The handler is stored on the child before the surface is handed a reference to it.
  child->handler = newWindowHandler(*child);
  base::Result<std::unique_ptr<platform::WebView>> web = conn->Surface->NewWebView(po, *child->handler);
  // Returning here leaves webViews untouched; the message wraps the surface's, e.g. "velk: cannot
  // create a web view: no web kit".
  if (!web) return std::unexpected(base::Wrapf(web.error(), "velk: cannot create a web view: {}", web.error()));
  child->native = std::make_unique<webViewNative>(*native, std::move(*web));
  auto handle = std::make_shared<WebView>(child);
  // The child points back at its handle, so Page().WebView() can return it.
  child->webView = handle;
  {
    std::lock_guard lock(windowListLock());
    // Registered under the same lock that placeWebViews and webViewFrame take.
    webViews.push_back(child);
  }
  // The URL loads only after registration; a load error is only logged, and creation still
  // succeeds.
  if (!options.URL.empty()) {
    if (base::Error err = velk::Page(child).LoadURL(options.URL)) base::Logf("velk: web view: {}", err);
  }
  return handle;
}

// ---- The handle ---------------------------------------------------------------------

void WebView::Focus() {
  onMain([&] {
    // nativeOf is null after destruction, so Focus then does nothing.
    if (webViewNative* n = nativeOf(*w)) n->Focus();
  });
}

base::Error WebView::SetBackgroundColor(std::string_view color) { return w->SetBackgroundColor(color); }

base::Result<std::vector<std::uint8_t>> WebView::CapturePage() { return w->CapturePage(); }

void WebView::Destroy() {
  // A second call finds no native object and returns at once, so Destroy runs its effects once.
  onMain([&] { w->destroyWebView(); });
}

platform::WebView* WebView::SurfaceWebView(const surface::Conn& conn) {
  webViewNative* n = nativeOf(*w);
  if (n == nullptr) return nullptr;
  // Only the connection whose window is the host gets the view.
  if (conn.Window == w->host.get()) return &n->web();
  // The flag limits the warning to once per web view; a connection with no window is logged as
  // window 0.
  if (!n->misplaced) {
    n->misplaced = true;
    base::Logf("velk: the content of window {} shows a web view of window {}", conn.Window ? conn.Window->id : 0,
               w->host->id);
  }
  return nullptr;
}

// ---- Placing and destroying ---------------------------------------------------------------

void Window::placeWebViews(const std::vector<platform::WebViewPlacement>& placements) {
  {
    // Frames are written under the lock that webViewFrame reads under.
    std::lock_guard lock(windowListLock());
    for (const std::shared_ptr<Window>& child : webViews) {
      webViewNative* n = nativeOf(*child);
      if (n == nullptr) continue;
      // A view absent from the list keeps its old frame; if it appears twice the last entry wins,
      // so entries at x 1 then 100.7 leave X at 100.7.
      for (const platform::WebViewPlacement& p : placements) {
        if (p.WebView == &n->web()) n->frame = p.Frame;
      }
    }
  }
  // The surface gets the list unchanged, after the frames are recorded; nothing is sent once the
  // connection or its surface is gone.
  if (conn && conn->Surface) conn->Surface->PlaceWebViews(placements);
}

void Window::destroyWebView() {
  // Null means already destroyed or not a web view, which makes repeated calls harmless.
  webViewNative* n = nativeOf(*this);
  if (n == nullptr) return;
  // Keeps this Window alive while it erases itself from the host's list, which may hold its last
  // other reference.
  std::shared_ptr<Window> self = shared_from_this();
  // Closed first, while native is still set.
  n->Close();
  // Let go later: the platform web view may be reporting from inside a call
  // of its own.
  std::shared_ptr<platform::Window> gone = std::move(native);
  // native is moved into a shared_ptr so a copyable task can hold it; the object lives until the
  // main loop has run that task.
  mainLoop().Post([gone] {});
  destroyed = true;
  if (host) {
    std::lock_guard lock(windowListLock());
    std::vector<std::shared_ptr<Window>>& list = host->webViews;
    // Only the first matching entry is erased.
    if (auto it = std::find(list.begin(), list.end(), self); it != list.end()) list.erase(it);
  }
  base::CancelFunc cancel;
  {
    std::lock_guard lock(mu);
    cancel = pageCancel;
  }
  // pageCancel is copied under mu and invoked after the lock is released; cancelling marks the
  // page context done.
  if (cancel) cancel();
}

void Window::destroyWebViews() {
  // The list is copied and the lock released before the loop, because each destroyWebView takes
  // windowListLock again and erases itself from webViews.
  std::vector<std::shared_ptr<Window>> children;
  {
    std::lock_guard lock(windowListLock());
    children = webViews;
  }
  for (const std::shared_ptr<Window>& child : children) child->destroyWebView();
}

}  // namespace velk
