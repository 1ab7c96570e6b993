/*
 * Routes the downloads of a web context to the window handler of each download's web view. When a
 * download asks for a destination, the handler picks a path or refuses. An accepted download stays
 * in entries() until its failed or finished signal reports it back, and a failure also removes the
 * partial file. decideResponse separately chooses whether a response is shown, handed to WebKit as
 * a download, or left to the framework for custom schemes.
 */
#include "velk/internal/gtk/download.h"

#include <unistd.h>

#include <map>
#include <string>

#include "base/strings.h"
#include "velk/internal/gtk/scheme.h"
#include "velk/internal/gtk/webview.h"

#include <webkit2/webkit2.h>

namespace velk::gtk {

namespace {

// A download given a destination, until it ends.
struct Entry {
  WebKitWebView* view = nullptr;
  std::string url;
  std::string path;
};

// Heap-allocated and never freed, so it lives until process exit; it is keyed by download and
// holds only downloads that were given a path.
std::map<WebKitDownload*, Entry>& entries() {
  static auto* m = new std::map<WebKitDownload*, Entry>();
  return *m;
}

// Returning TRUE tells WebKit the destination is decided, even after a cancel. A download whose
// view has no handler, or whose handler answers an empty path, is cancelled and never entered, so
// its later signals find nothing.
gboolean onDecideDestination(WebKitDownload* d, gchar* suggested, gpointer) {
  WebKitWebView* view = webkit_download_get_web_view(d);
  platform::WindowHandler* h = view != nullptr ? viewHandler(view) : nullptr;
  if (h == nullptr) {
    webkit_download_cancel(d);
    return TRUE;
  }
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(d));
  std::string url = uri != nullptr ? uri : "";
  std::string path = h->DownloadStarted(url, suggested != nullptr ? suggested : "");
  if (path.empty()) {
    webkit_download_cancel(d);
    return TRUE;
  }
  // The destination may already hold the file made to claim its name, or
  // one a listener chose to replace.
  webkit_download_set_allow_overwrite(d, TRUE);
  webkit_download_set_destination(d, path.c_str());
  entries()[d] = Entry{view, std::move(url), std::move(path)};
  return TRUE;
}

// WebKit emits failed before finished, so erasing the entry here keeps onFinished from reporting
// the same download a second time.
void onFailed(WebKitDownload* d, GError* err, gpointer) {
  auto it = entries().find(d);
  if (it == entries().end()) return;
  Entry e = std::move(it->second);
  entries().erase(it);
  ::unlink(e.path.c_str());
  // The handler is looked up again, because viewHandler may now return null; in that case the end
  // goes unreported.
  if (platform::WindowHandler* h = viewHandler(e.view)) {
    h->DownloadFinished(e.url, e.path,
                        base::Error::New(err != nullptr && err->message != nullptr ? err->message : "download failed"));
  }
}

void onFinished(WebKitDownload* d, gpointer) {
  auto it = entries().find(d);
  if (it == entries().end()) return;  // failed, refused or never placed
  Entry e = std::move(it->second);
  entries().erase(it);
  if (platform::WindowHandler* h = viewHandler(e.view)) h->DownloadFinished(e.url, e.path, {});
}

void onDownloadStarted(WebKitWebContext*, WebKitDownload* d, gpointer) {
  g_signal_connect(d, "decide-destination", G_CALLBACK(onDecideDestination), nullptr);
  g_signal_connect(d, "failed", G_CALLBACK(onFailed), nullptr);
  g_signal_connect(d, "finished", G_CALLBACK(onFinished), nullptr);
}

}  // namespace

void watchDownloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(onDownloadStarted), nullptr);
}

bool decideResponse(WebKitPolicyDecision* decision, platform::WindowHandler* handler) {
  auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(rd);
  const char* uri = webkit_uri_response_get_uri(response);
  std::string url = uri != nullptr ? uri : "";
  const std::string* scheme_disposition = SchemeDisposition(url);
  std::string disposition;
  if (scheme_disposition != nullptr) {
    disposition = *scheme_disposition;
  } else if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response)) {
    if (const char* v = soup_message_headers_get_one(headers, "Content-Disposition")) disposition = v;
  }
  // A disposition of " Attachment; filename=a.txt" counts once trimmed and lowercased, while
  // "inline" or a missing header does not. A custom scheme's disposition takes the place of the
  // HTTP header.
  bool attachment = base::ToLower(base::TrimSpace(disposition)).starts_with("attachment");
  if (!attachment && webkit_response_policy_decision_is_mime_type_supported(rd)) {
    webkit_policy_decision_use(decision);
  } else if (scheme_disposition != nullptr) {
    // The web view cannot download a custom scheme: the framework does.
    webkit_policy_decision_ignore(decision);
    if (handler != nullptr) handler->SchemeDownload(url);
  } else {
    webkit_policy_decision_download(decision);
  }
  // Always true, because every branch has already used, ignored or downloaded the decision.
  return true;
}

}  // namespace velk::gtk
