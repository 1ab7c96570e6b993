// Private to the package: custom URL schemes of page web views. Each scheme
// is registered once on the web context; a request is handed to the handler
// of the window whose view asked, as a platform::SchemeRequest whose
// responder answers WebKit with a response over a stream of its own, so
// that no body is kept whole.
#pragma once

#include <string>

#include "velk/internal/platform/window.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace velk::gtk {

// Registers `scheme` on the context unless done before. Main thread.
void ensureScheme(WebKitWebContext* context, const std::string& scheme);
// The handler that serves the requests of `view`, until unregistered.
void registerView(WebKitWebView* view, platform::WindowHandler* handler);
void unregisterView(WebKitWebView* view);
// The handler serving `view`, none once unregistered.
platform::WindowHandler* viewHandler(WebKitWebView* view);
// "content-type" → "Content-Type": Go's canonical MIME header key; a key
// holding a character not allowed in header names stays as it is.
std::string canonicalHeaderKey(const std::string& key);

}  // namespace velk::gtk
