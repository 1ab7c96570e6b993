// Page web views on WebKitGTK: the web page of a window made without a
// surface. One web context serves the process, each view has a user-content
// manager of its own with the message handler "velk", and each custom
// scheme is registered once on the context, its requests routed to the
// window of the view that asked. WebKit's signals become calls of the
// window's handler: messages, navigation decisions, load progress and
// failures, titles, requests for new windows, permissions, the page's own
// close and the end of its web process.
//
// Main thread only. WebKit's headers stay in the .cpp files.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "velk/internal/platform/window.h"

namespace velk::gtk {

class PageView : public platform::WebView {
 public:
  // The view's widget (a WebKitWebView, a GtkWidget*).
  virtual void* Widget() = 0;
  // The window closes: pending prints fail with "velk: window has been
  // destroyed" and no further handler call is made.
  virtual void Detach() = 0;
};

// A view for `options` reporting to `handler`; `toplevel` answers the
// window the view lies in (a GtkWindow*, for dialogs). With options.Native
// set, the view is made related to that view (a page's request for a new
// window).
std::unique_ptr<PageView> NewPageView(const platform::WindowOptions& options, platform::WindowHandler& handler,
                                      std::function<void*()> toplevel);

// The Content-Disposition header last answered for a custom-scheme URL
// ("" when none), for telling downloads apart; none when the URL was not
// answered by a scheme handler.
const std::string* SchemeDisposition(const std::string& url);

}  // namespace velk::gtk
