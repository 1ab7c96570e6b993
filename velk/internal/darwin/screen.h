// The displays and the mouse position in the framework's coordinates: top
// left of the primary screen at 0,0, y growing downwards, whole points.
// AppKit's are bottom-left based, so every rectangle is flipped against the
// primary screen's height (rectFromMac, primaryScreenHeight). Main thread
// only.
#pragma once

#include <cstdint>
#include <vector>

#include "velk/internal/darwin/darwin.h"
#include "velk/internal/platform/app.h"

namespace velk::darwin {

class screen final : public platform::Screen {
 public:
  explicit screen(Binding& b) : b_(b) {}
  platform::Point CursorPoint() override;
  std::vector<platform::Display> Displays() override;

 private:
  Binding& b_;
};

}  // namespace velk::darwin
