// Small helpers of the backend's tests: an application handler that records
// menu clicks, and a window content hook that gives each page window a
// plain web view.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "velk/internal/darwin/window.h"
#include "velk/internal/headless/headless.h"

namespace velk::darwin::darwintest {

// The application's handler, recording the IDs MenuItemClicked reports;
// OnClick runs after each is recorded (a test destroys a tray there).
class MenuClicks final : public headless::QuietHandler {
 public:
  void MenuItemClicked(std::int64_t id) override;
  std::vector<std::int64_t> Clicked;
  std::function<void()> OnClick;
};

// A Hooks::createWebView: the window's web view is a plain WKWebView (no
// WebKit behind it) of the content size, owned by the record.
std::function<Handle(window&, NSSize)> PlainWebViews(Binding& b);

}  // namespace velk::darwin::darwintest
