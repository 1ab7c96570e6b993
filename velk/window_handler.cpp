// The window handler: every native callback about one window arrives here,
// on the main thread, and becomes the window list's bookkeeping, a state
// capture, a flyout placement, the close sequence or the window's listeners.
#include <memory>
#include <utility>

#include "velk/download.h"
#include "velk/menu.h"
#include "velk/page.h"
#include "velk/scheme.h"
#include "velk/window.h"

namespace velk {

namespace {

class WindowHandlerImpl final : public platform::WindowHandler {
 public:
  explicit WindowHandlerImpl(Window& w) : w_(w) {}

  void Blurred() override {
    clearFocusedWindow(&w_);
    w_.onBlur.Fire();
  }
  void Focused() override {
    setFocusedWindow(w_.shared_from_this());
    w_.onFocus.Fire();
  }
  void Closed() override {
    if (w_.host) {
      w_.destroyWebView();
      return;
    }
    w_.closed();
  }
  void ClosedByPage() override {
    // A web view embedded in content never closes its host window.
    if (!w_.host) w_.close();
  }
  bool ShouldClose() override {
    CloseEvent e;
    e.Window = &w_;
    w_.onClose.Fire(e);
    if (e.DefaultPrevented()) return false;
    w_.closeState();
    return true;
  }
  void EnteredFullScreen() override { changed(w_.onEnterFullScreen); }
  void LeftFullScreen() override { changed(w_.onLeaveFullScreen); }
  void Maximized() override { changed(w_.onMaximize); }
  void Unmaximized() override { changed(w_.onUnmaximize); }
  void Minimized() override { changed(w_.onMinimize); }
  void Restored() override { changed(w_.onRestore); }
  void Moved() override {
    w_.stateChanged();
    w_.placeFlyouts();
    w_.onMove.Fire();
  }
  void Resized() override {
    w_.stateChanged();
    w_.placeFlyouts();
    w_.onResize.Fire();
  }
  void MenuItemClicked(std::int64_t id) override {
    if (w_.native) menuItemClicked(id, &w_);
  }
  void TitleBarChanged() override {
    w_.sendTitleBar();
    if (w_.conn && w_.conn->TitleBarChanged) w_.conn->TitleBarChanged();
  }
  bool SurfaceEvent(const platform::SurfaceEvent& event) override {
    // Files dropped on a page that the native page reports itself (on
    // Linux every drop of files, on macOS one the page's script kept from
    // the bridge).
    if (event.Kind == platform::kEventFileDrop && !w_.showsContent()) {
      pageFilesDropped(w_, event.Files, event.X, event.Y);
      return true;
    }
    return w_.routeSurfaceEvent(event);
  }

  // Downloads (download.cpp).
  std::string DownloadStarted(const std::string& url, const std::string& suggested_name) override {
    return downloadStarted(w_, url, suggested_name);
  }
  void DownloadFinished(const std::string& url, const std::string& path, base::Error err) override {
    downloadFinished(w_, url, path, std::move(err));
  }
  void SchemeDownload(const std::string& url) override { schemeDownload(w_.shared_from_this(), url); }
  // Requests of the framework's URL schemes (scheme.cpp).
  void SchemeRequest(platform::SchemeRequest request) override {
    Protocol().serve(w_.shared_from_this(), std::move(request));
  }

  // Page callbacks (page.cpp); messages are ignored until their part exists.
  void LoadFailed(const std::string& url, std::int64_t code, const std::string& description) override {
    pageLoadFailed(w_, url, code, description);
  }
  void LoadFinished() override { pageLoadFinished(w_); }
  void Message(const std::string& text) override { w_.handleMessage(text); }
  void NavigationStarted(const std::string&) override {}
  void NavigationCommitted(const std::string& url) override { pageNavigationCommitted(w_, url); }
  platform::Window* NewWindow(const platform::NewWindowRequest& request) override {
    return pageNewWindow(w_, request);
  }
  bool PermissionRequested(const std::vector<std::string>& kinds, const std::string& origin) override {
    return pagePermissionRequested(w_, kinds, origin);
  }
  void RenderProcessGone(const std::string& reason) override { pageRenderProcessGone(w_, reason); }
  void TitleChanged(const std::string& title) override { pageTitleChanged(w_, title); }
  bool WillNavigate(const platform::Navigation& navigation) override { return pageWillNavigate(w_, navigation); }

 private:
  void changed(Listeners<>& listeners) {
    w_.stateChanged();
    listeners.Fire();
  }

  Window& w_;
};

}  // namespace

std::unique_ptr<platform::WindowHandler> newWindowHandler(Window& window) {
  return std::make_unique<WindowHandlerImpl>(window);
}

}  // namespace velk
