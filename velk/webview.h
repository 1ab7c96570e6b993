// Embedded web views: web pages shown inside a window's toolkit content.
// Window::NewWebView makes one; the caller gets a WebView handle, which the
// UI engine's WebView element places in the layout each frame. The web view
// is a framework window of its own (id, page, secret, bridge scripts, page
// listeners) whose native side is a platform web view made by the host's
// surface; where the page needs "the window" as the user sees it (the caller
// of a page call, the window id the page script is given, file drops), the
// host stands in.
//
//   auto view = w->NewWebView({.Page = {.TrustedOrigins = {"https://docs.example"}}});
//   if (view) (*view)->Page().LoadHTML("<h1>Hello</h1>");
//   ... ui::WebView(*view) in the content's build ...
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "velk/page.h"
#include "velk/window.h"

namespace velk {

// What NewWebView makes; a zero field means the default.
struct WebViewOptions {
  std::string URL;  // loaded right after creation; empty loads nothing
  PageOptions Page;
  std::string BackgroundColor;  // the syntax of window backgrounds; empty: none
  bool Transparent = false;     // no background; theme changes never recolour it
};

// The handle of an embedded web view.
class WebView final : public surface::WebView {
 public:
  explicit WebView(std::shared_ptr<velk::Window> child) : w(std::move(child)) {}

  // The web view's page (also once destroyed). Any thread.
  velk::Page Page() const { return velk::Page(w); }
  // The host window. Any thread.
  std::shared_ptr<velk::Window> Window() const { return w->host; }
  // Gives the page the keyboard focus; nothing once destroyed. Any thread, waits.
  void Focus();
  // The colour's parse error; otherwise the web view gets the colour for the
  // current appearance.
  base::Error SetBackgroundColor(std::string_view color);
  // The page as PNG bytes.
  base::Result<std::vector<std::uint8_t>> CapturePage();
  // Removes the web view for good. Any thread, waits.
  void Destroy();
  bool IsDestroyed() const { return w->IsDestroyed(); }
  // The platform web view when `conn` is the host's connection, else none
  // (logged once per web view). Main thread.
  platform::WebView* SurfaceWebView(const surface::Conn& conn) override;

  // The web view's own framework window.
  std::shared_ptr<velk::Window> w;
};

// ---- Framework-internal ------------------------------------------------------------

// Where an embedded web view was last placed in its host's surface (zero
// until placed, and for any other window). Main thread.
platform::RectF webViewFrame(Window& child);

}  // namespace velk
