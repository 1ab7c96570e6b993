#include "velk/internal/headless/surface.h"

#include <algorithm>
#include <cstring>

namespace velk::headless {

base::Result<std::unique_ptr<platform::WebView>> MemorySurface::NewWebView(const platform::WindowOptions&,
                                                                          platform::WindowHandler&) {
  return std::unexpected(platform::Unsupported());
}

void MemorySurface::copyRows(std::span<const std::uint8_t> pixels, std::int64_t stride, std::int64_t x,
                             std::int64_t y, std::int64_t w, std::int64_t h) {
  for (std::int64_t row = y; row < y + h; ++row) {
    std::memcpy(fb_.data() + (row * w_ + x) * 4, pixels.data() + row * stride + x * 4,
                static_cast<std::size_t>(w * 4));
  }
}

void MemorySurface::PresentPixels(std::span<const std::uint8_t> pixels, std::int64_t stride, std::int64_t width,
                                  std::int64_t height) {
  if (width <= 0 || height <= 0 || static_cast<std::int64_t>(pixels.size()) < stride * height) return;
  ++FullPresents;
  w_ = width, h_ = height;
  fb_.assign(static_cast<std::size_t>(width * height * 4), 0);
  copyRows(pixels, stride, 0, 0, width, height);
}

void MemorySurface::PresentDamage(std::span<const std::uint8_t> pixels, std::int64_t stride, std::int64_t width,
                                  std::int64_t height, const std::vector<platform::Rect>& damage) {
  if (width <= 0 || height <= 0 || static_cast<std::int64_t>(pixels.size()) < stride * height) return;
  ++DamagePresents;
  LastDamage = damage;
  if (width != w_ || height != h_) {
    w_ = width, h_ = height;
    fb_.assign(static_cast<std::size_t>(width * height * 4), 0);
  }
  for (const platform::Rect& r : damage) {
    std::int64_t x0 = std::clamp<std::int64_t>(r.X, 0, width), y0 = std::clamp<std::int64_t>(r.Y, 0, height);
    std::int64_t x1 = std::clamp<std::int64_t>(r.X + r.Width, 0, width);
    std::int64_t y1 = std::clamp<std::int64_t>(r.Y + r.Height, 0, height);
    if (x1 > x0 && y1 > y0) copyRows(pixels, stride, x0, y0, x1 - x0, y1 - y0);
  }
}

void MemorySurface::RequestFrame() {
  ++FrameRequests;
  if (OnRequestFrame) OnRequestFrame();
}

void MemorySurface::FrameNow() {
  ++FrameNows;
  if (OnFrameNow) OnFrameNow();
}

}  // namespace velk::headless
