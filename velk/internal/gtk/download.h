// Private to the package: downloads of page web views. Every download of
// the process's web context asks the window of its view for a destination
// (WindowHandler::DownloadStarted, which may refuse) and reports its end
// (DownloadFinished); a response the view should not show becomes a
// download, and one of a custom scheme is downloaded by the framework
// itself (WindowHandler::SchemeDownload). Main thread.
#pragma once

#include "velk/internal/platform/window.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitPolicyDecision WebKitPolicyDecision;

namespace velk::gtk {

// Hands the context's downloads to the windows of their views. Once per context.
void watchDownloads(WebKitWebContext* context);
// Answers a response decision of a view reporting to `handler` (none once
// the window closed): shown, downloaded, or cancelled and downloaded by
// the framework.
bool decideResponse(WebKitPolicyDecision* decision, platform::WindowHandler* handler);

}  // namespace velk::gtk
