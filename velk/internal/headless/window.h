// The headless backend's windows: each keeps its state in memory (frame,
// visibility, focus, maximised, minimised and full-screen flags, title and
// the rest of its settings) and reports to its handler as a native window
// does: a frame change as Moved and Resized, state changes by name, focus
// moving between windows as Blurred then Focused, and Close as Closed,
// once. A window made for rendered content (WindowOptions::Surface) draws
// into a MemorySurface; any other window has a MemoryPage that records the
// page operations.
//
// Main thread, like every native window; handler calls are made at once,
// from inside the operation that caused them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velk/internal/headless/page.h"
#include "velk/internal/headless/surface.h"
#include "velk/internal/platform/app.h"
#include "velk/internal/platform/window.h"

namespace velk::headless {

class MemoryWindow;

// What the windows of one backend share: the screens they lie on and the
// window that has the keyboard focus.
struct Desk {
  explicit Desk(platform::Screen& s) : screen(s) {}
  platform::Screen& screen;
  MemoryWindow* focused = nullptr;
};

class MemoryWindow final : public platform::Window {
 public:
  MemoryWindow(const platform::WindowOptions& o, platform::WindowHandler& handler, Desk& desk);
  ~MemoryWindow() override;

  platform::WindowHandler& Handler() { return handler_; }
  // The surface of a window made for rendered content; none otherwise.
  MemorySurface* Memory() { return surface_.get(); }
  // The page of a page window; none for a surface window.
  MemoryPage* Page() { return page_.get(); }
  bool Closed() const { return closed_; }

  // What the framework handed over, for tests.
  std::optional<platform::Color> Background;
  std::string ProgressState;
  double Progress = 0;
  int DocumentEditedCalls = 0;
  bool DocumentEdited = false;
  std::string RepresentedFile;
  int FlyoutPlacements = 0;
  std::optional<platform::Flyout> LastFlyout;
  platform::Size LastFlyoutSize;
  platform::Size MinimumSize;
  platform::Size MaximumSize;
  std::string Vibrancy;
  bool IgnoreMouseEvents = false;
  bool ContentProtection = false;
  bool SkipTaskbar = false;
  bool VisibleOnAllWorkspaces = false;
  bool Flashing = false;
  bool AutoHideMenu = false;
  bool Panel = false;

  using Rect = platform::Rect;
  void Blur() override;
  Rect Bounds() override { return bounds_; }
  void SetBounds(const Rect& bounds) override;
  // The content area is the frame: memory windows have no decorations.
  Rect ContentBounds() override { return bounds_; }
  void SetContentBounds(const Rect& bounds) override { SetBounds(bounds); }
  void CallAsyncFunction(const std::string& body, platform::StringCallback callback) override {
    if (page_) page_->CallAsyncFunction(body, callback);
  }
  bool CanGoBack() override { return page_ && page_->BackHistory; }
  bool CanGoForward() override { return page_ && page_->ForwardHistory; }
  void GoBack() override {
    if (page_) page_->GoBack();
  }
  void GoForward() override {
    if (page_) page_->GoForward();
  }
  void CapturePage(platform::BytesCallback callback) override {
    if (page_) page_->CapturePage(callback);
  }
  void Center() override;
  void Close() override;
  void OpenDevTools() override {
    if (page_) page_->OpenDevTools();
  }
  void CloseDevTools() override {
    if (page_) page_->CloseDevTools();
  }
  bool IsDevToolsOpened() override { return page_ && page_->IsDevToolsOpened(); }
  std::vector<std::string> DroppedFiles() override { return page_ ? page_->DroppedFiles() : std::vector<std::string>{}; }
  void Eval(const std::string& script) override {
    if (page_) page_->Eval(script);
  }
  void FlashFrame(bool flash) override { Flashing = flash; }
  void Focus() override;
  std::uintptr_t Handle() override { return reinterpret_cast<std::uintptr_t>(this); }
  bool HasShadow() override { return shadow_; }
  void SetHasShadow(bool shadow) override { shadow_ = shadow; }
  void Hide() override;
  // Shows the window and gives it the focus.
  void Show() override;
  void ShowInactive() override;
  bool IsAlwaysOnTop() override { return on_top_; }
  void SetAlwaysOnTop(bool v) override { on_top_ = v; }
  bool IsClosable() override { return closable_; }
  void SetClosable(bool v) override { closable_ = v; }
  bool IsMaximizable() override { return maximizable_; }
  void SetMaximizable(bool v) override { maximizable_ = v; }
  bool IsMinimizable() override { return minimizable_; }
  void SetMinimizable(bool v) override { minimizable_ = v; }
  bool IsMovable() override { return movable_; }
  void SetMovable(bool v) override { movable_ = v; }
  bool IsResizable() override { return resizable_; }
  void SetResizable(bool v) override { resizable_ = v; }
  bool IsFocused() override { return focused_; }
  bool IsFullScreen() override { return full_screen_; }
  bool IsMaximized() override { return maximized_ && !full_screen_; }
  bool IsMinimized() override { return minimized_; }
  bool IsVisible() override { return visible_; }
  bool IsLoading() override { return page_ && page_->Loading; }
  void LoadFile(const std::string& path, const std::string& read_access) override {
    if (page_) page_->LoadFile(path, read_access);
  }
  void LoadHTML(const std::string& html, const std::string& base_url) override {
    if (page_) page_->LoadHTML(html, base_url);
  }
  void LoadURL(const std::string& url) override {
    if (page_) page_->LoadURL(url);
  }
  void Maximize() override;
  void Unmaximize() override;
  void Minimize() override;
  void Restore() override;
  double Opacity() override { return opacity_; }
  void SetOpacity(double opacity) override { opacity_ = opacity; }
  void PlaceFlyout(const platform::Flyout& flyout, const platform::Size& size) override;
  void Print() override {
    if (page_) page_->Print();
  }
  void PrintToPDF(const platform::PDFOptions& options, platform::BytesCallback callback) override {
    if (page_) page_->PrintToPDF(options, callback);
  }
  void Reload(bool bypass_cache) override {
    if (page_) page_->Reload(bypass_cache);
  }
  void SetAutoHideMenu(bool hide) override { AutoHideMenu = hide; }
  void SetSkipTaskbar(bool skip) override { SkipTaskbar = skip; }
  void SetBackgroundColor(const platform::Color& color) override { Background = color; }
  void SetContentProtection(bool v) override { ContentProtection = v; }
  void SetDocumentEdited(bool edited) override {
    ++DocumentEditedCalls;
    DocumentEdited = edited;
  }
  void SetFullScreen(bool full_screen) override;
  base::Error SetIcon(std::span<const std::uint8_t>) override { return platform::Unsupported(); }
  void SetIgnoreMouseEvents(bool v) override { IgnoreMouseEvents = v; }
  void SetMaximizeButton(const platform::RectF&) override {}
  void SetMaximumSize(const platform::Size& size) override { MaximumSize = size; }
  void SetMinimumSize(const platform::Size& size) override { MinimumSize = size; }
  void SetMenu(const platform::Menu&) override {}
  void SetProgressBar(const std::string& state, double progress) override {
    ProgressState = state;
    Progress = progress;
  }
  void SetRepresentedFile(const std::string& path) override { RepresentedFile = path; }
  void SetTitle(const std::string& title) override { title_ = title; }
  std::string Title() override { return title_; }
  void SetUserAgent(const std::string& user_agent) override {
    if (page_) page_->SetUserAgent(user_agent);
  }
  std::string UserAgent() override { return page_ ? page_->UserAgent() : ""; }
  void SetUserScripts(const std::vector<platform::UserScript>& scripts) override {
    if (page_) page_->SetUserScripts(scripts);
  }
  void SetVibrancy(const std::string& material) override { Vibrancy = material; }
  void SetVisibleOnAllWorkspaces(bool v) override { VisibleOnAllWorkspaces = v; }
  void SetZoom(double zoom) override {
    if (page_) page_->SetZoom(zoom);
  }
  double Zoom() override { return page_ ? page_->Zoom() : 0; }
  void StartDrag() override {}
  void StopLoading() override {
    if (page_) page_->StopLoading();
  }
  platform::Surface* Surface() override { return surface_.get(); }
  platform::TitleBar TitleBar() override { return {}; }
  void TitleBarDoubleClicked() override {}
  std::string URL() override { return page_ ? page_->URL() : ""; }
  std::uintptr_t WebViewHandle() override { return 0; }

 private:
  // Moves the frame, reporting a move and a resize as they happened.
  void setFrame(const Rect& frame);
  Rect workArea();
  Rect displayBounds();

  platform::WindowHandler& handler_;
  Desk& desk_;
  std::unique_ptr<MemorySurface> surface_;
  std::unique_ptr<MemoryPage> page_;
  std::string title_;
  Rect bounds_;
  Rect normal_;  // the frame to go back to from maximised and full screen
  double opacity_ = 1;
  bool closed_ = false, visible_ = false, focused_ = false;
  bool maximized_ = false, minimized_ = false, full_screen_ = false;
  bool shadow_ = true, on_top_ = false, closable_ = true, maximizable_ = true, minimizable_ = true;
  bool movable_ = true, resizable_ = true;
};

}  // namespace velk::headless
