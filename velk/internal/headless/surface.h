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
  // Web-view placements and accessibility trees, every one handed over, in order.
  std::vector<std::vector<platform::WebViewPlacement>> Placements;
  std::vector<platform::AccessTree> Trees;
  // Outgoing data drags as handed over, in order; a test ends one by calling
  // its Done. CancelDataDrag only counts.
  std::vector<platform::DragRequest> DataDrags;
  int DataDragCancels = 0;

  // platform::Surface.
  void CancelDataDrag() override { ++DataDragCancels; }
  platform::SurfaceNative Native() override { return native_; }
  base::Result<std::unique_ptr<platform::WebView>> NewWebView(const platform::WindowOptions&,
                                                               platform::WindowHandler&) override;
  void PlaceWebViews(const std::vector<platform::WebViewPlacement>& p) override { Placements.push_back(p); }
  void PresentPixels(std::span<const std::uint8_t> pixels, std::int64_t stride, std::int64_t width,
                     std::int64_t height) override;
  double RefreshRate() override { return 60; }
  void RequestFrame() override;
  void SetCursor(platform::Cursor c) override { LastCursor = c; }
  void SetDropFormats(const std::vector<transfer::Format>& f) override { DropFormats = f, ++DropFormatSets; }
  void SetTextInput(const platform::TextInputState& st) override { TextInputs.push_back(st); }
  platform::SurfaceSize Size() override { return size_; }
  void StartDataDrag(platform::DragRequest r) override { DataDrags.push_back(std::move(r)); }
  void UpdateAccessibility(const platform::AccessTree& t) override { Trees.push_back(t); }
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

// Writes the surface's last frame as an 8-bit RGBA PNG of unpremultiplied
// colours.
base::Error WritePNG(const MemorySurface& s, const std::string& path);

}  // namespace velk::headless
