// Web views embedded in a surface: page views (webview.h) shown inside the
// window's overlay above the drawing area, each in a clipping container of
// its own. Once per frame the content lists where each lies, which part of
// it shows and which rectangles of its own UI lie over it; the layer moves,
// clips, stacks, shows and hides the native views to match, and cuts the
// covering rectangles out of each container's visible and input region so
// that toolkit popovers over a page show and take their clicks. A press in
// a view is reported to the content before WebKit takes it (kind 25); Tab
// leaving a view hands focus back to the drawing area and reports it
// (kind 26).
//
// Main thread only; GTK's headers stay in the .cpp file.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "base/error.h"
#include "velk/internal/platform/window.h"

namespace velk::gtk {

class WebViewLayer {
 public:
  virtual ~WebViewLayer() = default;
  // A web view for `options` reporting its page to `handler`, hidden until placed.
  virtual base::Result<std::unique_ptr<platform::WebView>> NewWebView(const platform::WindowOptions& options,
                                                                      platform::WindowHandler& handler) = 0;
  // One frame's placements; the same list as last time changes nothing.
  virtual void Place(const std::vector<platform::WebViewPlacement>& placements) = 0;
  // The surface goes: no further event; web views still held do nothing.
  virtual void Close() = 0;
};

// The layer of the drawing area `area` (a GtkWidget* inside a GtkOverlay);
// `send` delivers surface events to the window's handler.
std::unique_ptr<WebViewLayer> NewWebViewLayer(void* area,
                                              std::function<bool(const platform::SurfaceEvent&)> send);

// What a test can see of an embedded web view made by this backend: its
// WebKitWebView and its clipping container (GtkWidget*), none once closed.
struct EmbeddedProbe {
  void* View = nullptr;
  void* Clip = nullptr;
};
EmbeddedProbe ProbeWebView(platform::WebView& view);

}  // namespace velk::gtk
