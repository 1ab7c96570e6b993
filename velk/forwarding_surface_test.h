// A surface for tests of web views in toolkit windows: every operation goes
// to the memory surface the window was made with, but for the two a test
// decides (making web views and placing them).
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "velk/internal/platform/window.h"

namespace velk::testing {

class ForwardingSurface : public platform::Surface {
 public:
  explicit ForwardingSurface(platform::Surface& inner) : inner_(inner) {}

  void CancelDataDrag() override { inner_.CancelDataDrag(); }
  platform::SurfaceNative Native() override { return inner_.Native(); }
  void PresentPixels(std::span<const std::uint8_t> pixels, std::int64_t stride, std::int64_t width,
                     std::int64_t height) override {
    inner_.PresentPixels(pixels, stride, width, height);
  }
  double RefreshRate() override { return inner_.RefreshRate(); }
  void RequestFrame() override { inner_.RequestFrame(); }
  void SetCursor(platform::Cursor c) override { inner_.SetCursor(c); }
  void SetDropFormats(const std::vector<transfer::Format>& f) override { inner_.SetDropFormats(f); }
  void SetTextInput(const platform::TextInputState& s) override { inner_.SetTextInput(s); }
  platform::SurfaceSize Size() override { return inner_.Size(); }
  void StartDataDrag(platform::DragRequest r) override { inner_.StartDataDrag(std::move(r)); }
  void UpdateAccessibility(const platform::AccessTree& t) override { inner_.UpdateAccessibility(t); }

 private:
  platform::Surface& inner_;
};

}  // namespace velk::testing
