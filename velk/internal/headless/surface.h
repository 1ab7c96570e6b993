// A surface that draws in memory: what the headless backend gives a window
// made for rendered content. Presented pixels land in a framebuffer (only
// the damaged rectangles when damage is presented); every optional
// capability can be switched off; everything handed to it is recorded.
// Main thread, like every surface; the counters may be read from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "velk/internal/platform/window.h"

namespace velk::headless {

class MemorySurface final : public platform::Surface,
                            public platform::DamageSurface,
                            public platform::OccludableSurface,
                            public platform::WideGamutSurface,
                            public platform::MaterialSurface,
                            public platform::PacedSurface,
                            public platform::IdleSurface {
 public:
  // Which optional capabilities the surface offers.
  struct Capabilities {
    bool Damage = true, Occludable = true, WideGamut = true, Material = true, Paced = true, Idle = true;
  };

  MemorySurface(double width, double height, double scale) : size_{width, height, scale} {}

  // Settable state.
  void SetSize(double width, double height, double scale) { size_ = {width, height, scale}; }
  void SetNative(platform::SurfaceNative n) { native_ = n; }
  void SetOccluded(bool v) { occluded_ = v; }
  void SetWide(bool v) { wide_ = v; }
  void SetShowsMaterial(bool v) { material_ = v; }
  Capabilities Caps;
  // Called by RequestFrame and FrameNow (the test's display link).
  std::function<void()> OnRequestFrame;
  std::function<void()> OnFrameNow;

  // What was handed over.
  std::int64_t Width() const { return w_; }
  std::int64_t Height() const { return h_; }
  // The framebuffer: blue, green, red, alpha, premultiplied, rows of Width·4 bytes.
  const std::vector<std::uint8_t>& Pixels() const { return fb_; }
  int FullPresents = 0, DamagePresents = 0, FrameRequests = 0, FrameNows = 0, Idles = 0;
  std::vector<platform::Rect> LastDamage;
  platform::Cursor LastCursor = 0;
  std::vector<transfer::Format> DropFormats;
  int DropFormatSets = 0;  // SetDropFormats calls
  std::vector<platform::TextInputState> TextInputs;  // every state handed over, in order

  // platform::Surface.
  void CancelDataDrag() override {}
  platform::SurfaceNative Native() override { return native_; }
  base::Result<std::unique_ptr<platform::WebView>> NewWebView(const platform::WindowOptions&,
                                                               platform::WindowHandler&) override;
  void PlaceWebViews(const std::vector<platform::WebViewPlacement>&) override {}
  void PresentPixels(std::span<const std::uint8_t> pixels, std::int64_t stride, std::int64_t width,
                     std::int64_t height) override;
  double RefreshRate() override { return 60; }
  void RequestFrame() override;
  void SetCursor(platform::Cursor c) override { LastCursor = c; }
  void SetDropFormats(const std::vector<transfer::Format>& f) override { DropFormats = f, ++DropFormatSets; }
  void SetTextInput(const platform::TextInputState& st) override { TextInputs.push_back(st); }
  platform::SurfaceSize Size() override { return size_; }
  void StartDataDrag(platform::DragRequest) override {}
  void UpdateAccessibility(const platform::AccessTree&) override {}
  platform::DamageSurface* AsDamageSurface() override { return Caps.Damage ? this : nullptr; }
  platform::OccludableSurface* AsOccludableSurface() override { return Caps.Occludable ? this : nullptr; }
  platform::WideGamutSurface* AsWideGamutSurface() override { return Caps.WideGamut ? this : nullptr; }
  platform::MaterialSurface* AsMaterialSurface() override { return Caps.Material ? this : nullptr; }
  platform::PacedSurface* AsPacedSurface() override { return Caps.Paced ? this : nullptr; }
  platform::IdleSurface* AsIdleSurface() override { return Caps.Idle ? this : nullptr; }

  // The capabilities.
  void PresentDamage(std::span<const std::uint8_t> pixels, std::int64_t stride, std::int64_t width,
                     std::int64_t height, const std::vector<platform::Rect>& damage) override;
  bool Occluded() override { return occluded_; }
  bool WideGamut() override { return wide_; }
  bool ShowsMaterial() override { return material_; }
  void FrameNow() override;
  void Idle() override { ++Idles; }

 private:
  void copyRows(std::span<const std::uint8_t> pixels, std::int64_t stride, std::int64_t x, std::int64_t y,
                std::int64_t w, std::int64_t h);
  platform::SurfaceSize size_;
  platform::SurfaceNative native_;
  bool occluded_ = false, wide_ = false, material_ = false;
  std::int64_t w_ = 0, h_ = 0;
  std::vector<std::uint8_t> fb_;
};

// A window made for rendered content (WindowOptions::Surface): no page, a
// MemorySurface. Its surface events come from Backend::InjectSurfaceEvent.
class SurfaceWindow final : public platform::Window {
 public:
  SurfaceWindow(const platform::WindowOptions& o, platform::WindowHandler& handler)
      : handler_(handler),
        surface_(std::make_unique<MemorySurface>(static_cast<double>(o.Width), static_cast<double>(o.Height), 1)),
        title_(o.Title) {}
  platform::WindowHandler& Handler() { return handler_; }
  MemorySurface& Memory() { return *surface_; }
  bool Closed() const { return closed_; }

  using Rect = platform::Rect;
  using StringCallback = platform::StringCallback;
  using BytesCallback = platform::BytesCallback;
  using PDFOptions = platform::PDFOptions;
  using Flyout = platform::Flyout;
  using Size = platform::Size;
  using RectF = platform::RectF;
  using Menu = platform::Menu;
  using Color = platform::Color;
  using UserScript = platform::UserScript;
  void Blur() override {}
  Rect Bounds() override { return {}; }
  void SetBounds(const Rect&) override {}
  Rect ContentBounds() override { return {}; }
  void SetContentBounds(const Rect&) override {}
  void CallAsyncFunction(const std::string&, StringCallback) override {}
  bool CanGoBack() override { return {}; }
  bool CanGoForward() override { return {}; }
  void GoBack() override {}
  void GoForward() override {}
  void CapturePage(BytesCallback) override {}
  void Center() override {}
  void Close() override { closed_ = true; }
  void OpenDevTools() override {}
  void CloseDevTools() override {}
  bool IsDevToolsOpened() override { return {}; }
  std::vector<std::string> DroppedFiles() override { return {}; }
  void Eval(const std::string&) override {}
  void FlashFrame(bool) override {}
  void Focus() override {}
  std::uintptr_t Handle() override { return {}; }
  bool HasShadow() override { return {}; }
  void SetHasShadow(bool) override {}
  void Hide() override { visible_ = false; }
  void Show() override { visible_ = true; }
  void ShowInactive() override { visible_ = true; }
  bool IsAlwaysOnTop() override { return {}; }
  void SetAlwaysOnTop(bool) override {}
  bool IsClosable() override { return {}; }
  void SetClosable(bool) override {}
  bool IsMaximizable() override { return {}; }
  void SetMaximizable(bool) override {}
  bool IsMinimizable() override { return {}; }
  void SetMinimizable(bool) override {}
  bool IsMovable() override { return {}; }
  void SetMovable(bool) override {}
  bool IsResizable() override { return {}; }
  void SetResizable(bool) override {}
  bool IsFocused() override { return {}; }
  bool IsFullScreen() override { return {}; }
  bool IsMaximized() override { return {}; }
  bool IsMinimized() override { return {}; }
  bool IsVisible() override { return visible_; }
  bool IsLoading() override { return {}; }
  void LoadFile(const std::string&, const std::string&) override {}
  void LoadHTML(const std::string&, const std::string&) override {}
  void LoadURL(const std::string&) override {}
  void Maximize() override {}
  void Unmaximize() override {}
  void Minimize() override {}
  void Restore() override {}
  double Opacity() override { return {}; }
  void SetOpacity(double) override {}
  void PlaceFlyout(const Flyout&, const Size&) override {}
  void Print() override {}
  void PrintToPDF(const PDFOptions&, BytesCallback) override {}
  void Reload(bool) override {}
  void SetAutoHideMenu(bool) override {}
  void SetSkipTaskbar(bool) override {}
  void SetBackgroundColor(const Color&) override {}
  void SetContentProtection(bool) override {}
  void SetDocumentEdited(bool) override {}
  void SetFullScreen(bool) override {}
  base::Error SetIcon(std::span<const std::uint8_t>) override { return platform::Unsupported(); }
  void SetIgnoreMouseEvents(bool) override {}
  void SetMaximizeButton(const RectF&) override {}
  void SetMaximumSize(const Size&) override {}
  void SetMinimumSize(const Size&) override {}
  void SetMenu(const Menu&) override {}
  void SetProgressBar(const std::string&, double) override {}
  void SetRepresentedFile(const std::string&) override {}
  void SetTitle(const std::string& a0) override { title_ = a0; }
  std::string Title() override { return title_; }
  void SetUserAgent(const std::string&) override {}
  std::string UserAgent() override { return {}; }
  void SetUserScripts(const std::vector<UserScript>&) override {}
  void SetVibrancy(const std::string&) override {}
  void SetVisibleOnAllWorkspaces(bool) override {}
  void SetZoom(double) override {}
  double Zoom() override { return {}; }
  void StartDrag() override {}
  void StopLoading() override {}
  platform::Surface* Surface() override { return surface_.get(); }
  platform::TitleBar TitleBar() override { return {}; }
  void TitleBarDoubleClicked() override {}
  std::string URL() override { return {}; }
  std::uintptr_t WebViewHandle() override { return {}; }

 private:
  platform::WindowHandler& handler_;
  std::unique_ptr<MemorySurface> surface_;
  std::string title_;
  bool closed_ = false, visible_ = false;
};

// Writes the surface's last frame as an 8-bit RGBA PNG of unpremultiplied
// colours.
base::Error WritePNG(const MemorySurface& s, const std::string& path);

}  // namespace velk::headless
