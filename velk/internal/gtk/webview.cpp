#include "velk/internal/gtk/webview.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/file.h"
#include "base/log.h"
#include "base/strings.h"
#include "velk/internal/gtk/download.h"
#include "velk/internal/gtk/scheme.h"
#include "velk/internal/nativecore/address.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace velk::gtk {

namespace {

template <class F>
GCallback callback(F* f) {
  return reinterpret_cast<GCallback>(f);
}

template <class F>
void connect(gpointer instance, const char* signal, F* f, gpointer data) {
  g_signal_connect_data(instance, signal, callback(f), data, nullptr, GConnectFlags(0));
}

std::string take(gchar* s) {
  std::string out = s != nullptr ? s : "";
  g_free(s);
  return out;
}

base::Error gerror(GError* err) {
  base::Error out = base::Error::New(err != nullptr && err->message != nullptr ? err->message : "unknown error");
  if (err != nullptr) g_error_free(err);
  return out;
}

// The process's one web context.
WebKitWebContext* webContext() {
  static WebKitWebContext* ctx = [] {
    WebKitWebContext* c = webkit_web_context_get_default();
    webkit_web_context_set_cache_model(c, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    watchDownloads(c);
    return c;
  }();
  return ctx;
}

// The text of a script's value: a string as it is, undefined (and null
// for no value) as "", any other value as JSON.
std::string valueText(JSCValue* v) {
  if (v == nullptr || jsc_value_is_undefined(v)) return {};
  if (jsc_value_is_string(v)) return take(jsc_value_to_string(v));
  return take(jsc_value_to_json(v, 0));
}

std::string processGone(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded memory limit";
    default:
      return "terminated";
  }
}

// "scheme://host[:port]" of a URL.
std::string originOf(const char* uri) {
  if (uri == nullptr) return {};
  WebKitSecurityOrigin* o = webkit_security_origin_new_for_uri(uri);
  if (o == nullptr) return {};
  std::string out;
  const char* protocol = webkit_security_origin_get_protocol(o);
  const char* host = webkit_security_origin_get_host(o);
  out = std::string(protocol != nullptr ? protocol : "") + "://" + (host != nullptr ? host : "");
  if (guint16 port = webkit_security_origin_get_port(o); port != 0) out += ":" + std::to_string(port);
  webkit_security_origin_unref(o);
  return out;
}

// Why a page's request for a new window is refused, or "" when the new
// window may load it. WebKit does not load it there itself (the new view is
// not related to the page's, see onCreate): the program does, and so it
// carries only what it can carry as WebKit made it, to addresses any frame
// of the page could load itself; which frame asked, WebKitGTK does not say.
std::string newWindowRefusal(WebKitURIRequest* request, const std::string& url,
                             const std::vector<std::string>& schemes) {
  const char* method = request != nullptr ? webkit_uri_request_get_http_method(request) : nullptr;
  if (method != nullptr && *method != '\0' && g_ascii_strcasecmp(method, "GET") != 0) {
    return fmt::format("a {} request cannot be carried to a new window", method);
  }
  if (url.empty() || url == "about:blank") return {};
  gchar* parsed = g_uri_parse_scheme(url.c_str());
  std::string scheme = base::ToLower(parsed != nullptr ? parsed : "");
  g_free(parsed);
  if (scheme == "http" || scheme == "https") return {};
  if (std::ranges::any_of(schemes, [&](const std::string& s) { return base::EqualFold(s, scheme); })) return {};
  if (scheme == "file") return "web content may not open local files";
  return fmt::format("a new window loads only http, https, about:blank and the application's schemes, not {}",
                     base::Quote(scheme));
}

// The local path a file address names, as a file manager's drag writes it;
// none for any other address. A query or a fragment is no part of the path
// (GLib keeps a query in it and refuses a fragment), and a host other than
// this machine names no file here.
std::optional<std::string> localPath(const std::string& uri) {
  const std::string bare = uri.substr(0, uri.find_first_of("?#"));
  gchar* host = nullptr;
  gchar* path = g_filename_from_uri(bare.c_str(), &host, nullptr);
  std::optional<std::string> out;
  if (path != nullptr && *path != '\0' &&
      (host == nullptr || *host == '\0' || g_ascii_strcasecmp(host, "localhost") == 0 ||
       g_ascii_strcasecmp(host, g_get_host_name()) == 0)) {
    out = path;
  }
  g_free(path);
  g_free(host);
  return out;
}

// The addresses one target of a drag's data carries, as WebKit reads
// them: every one of a "text/uri-list"; the first line of "_NETSCAPE_URL"
// and of Mozilla's "text/x-moz-url" (UTF-16), whose second line is a
// title; a text that is one absolute address and nothing else (`text`).
struct DragAddresses {
  std::vector<std::string> uris;
  bool text = false;
};

DragAddresses dragAddresses(GtkSelectionData* selection) {
  DragAddresses out;
  const guchar* data = gtk_selection_data_get_data(selection);
  const gint length = gtk_selection_data_get_length(selection);
  if (data == nullptr || length <= 0) return out;
  gchar* target_name = gdk_atom_name(gtk_selection_data_get_target(selection));
  const std::string target = base::ToLower(target_name != nullptr ? target_name : "");
  g_free(target_name);
  std::string text;
  if (target == "text/uri-list") {
    if (gchar** uris = gtk_selection_data_get_uris(selection)) {
      for (gchar** u = uris; *u != nullptr; ++u) out.uris.emplace_back(*u);
      g_strfreev(uris);
    }
    return out;
  }
  if (target == "_netscape_url") {
    text.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
    text = text.substr(0, text.find_first_of("\r\n"));
  } else if (target == "text/x-moz-url") {
    std::vector<gunichar2> units(static_cast<std::size_t>(length) / 2);
    std::memcpy(units.data(), data, units.size() * 2);
    if (!units.empty() && units.front() == 0xFEFF) units.erase(units.begin());
    gchar* utf8 = g_utf16_to_utf8(units.data(), static_cast<glong>(units.size()), nullptr, nullptr, nullptr);
    text = take(utf8);
    text = text.substr(0, text.find_first_of("\r\n"));
  } else if (guchar* t = gtk_selection_data_get_text(selection)) {
    text = std::string(base::TrimSpace(reinterpret_cast<const char*>(t)));
    g_free(t);
    if (text.find_first_of(" \t\r\n") != std::string::npos) return out;
    out.text = true;
  }
  text = std::string(base::TrimSpace(text));
  gchar* scheme = text.empty() ? nullptr : g_uri_parse_scheme(text.c_str());
  if (scheme != nullptr) out.uris.push_back(std::move(text));
  g_free(scheme);
  return out;
}

// What the handler is told of a navigation WebKit asks about. WebKitGTK
// does not say which frame a navigation loads, so every one is told as the
// main frame's (a frame's navigation is asked about too rather than let
// through unasked), but for a frame's reload that goes unasked. A reload or
// a move back or forward goes unasked only to an address a navigation was
// allowed to before: WebKit asks about a redirect of one, and about a move
// to an address a page wrote into its history (pushState, replaceState),
// with the move's own type.
platform::Navigation navigationOf(WebKitNavigationAction* action, const std::string& page_url,
                                  const nativecore::AllowedAddresses& allowed) {
  platform::Navigation n;
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  n.URL = uri != nullptr ? uri : "";
  WebKitNavigationType kind = webkit_navigation_action_get_navigation_type(action);
  n.UserInitiated = webkit_navigation_action_is_user_gesture(action) &&
                    (kind == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED || kind == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED ||
                     kind == WEBKIT_NAVIGATION_TYPE_OTHER);
  const bool redirect = webkit_navigation_action_is_redirect(action);
  const bool reload = kind == WEBKIT_NAVIGATION_TYPE_RELOAD && !redirect;
  const bool page_reload = reload && nativecore::sameAddress(n.URL, page_url);
  n.Unasked = (reload || (kind == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD && !redirect)) && allowed.Has(n.URL);
  n.Reload = page_reload || (reload && n.Unasked);
  n.IsMainFrame = !n.Reload || page_reload;
  return n;
}

// Whether a navigation WebKit asks about may be the program's own load
// (webkit_web_view_load_uri and its kin): of no other kind, no redirect, no
// gesture, no target frame named, and no referrer, which a page's navigation
// carries (its frame's too) unless the page withholds it.
bool mayBeTheProgramsLoad(WebKitNavigationAction* action) {
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_OTHER ||
      webkit_navigation_action_is_redirect(action) || webkit_navigation_action_is_user_gesture(action) ||
      webkit_navigation_action_get_frame_name(action) != nullptr) {
    return false;
  }
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(webkit_navigation_action_get_request(action));
  return headers == nullptr || soup_message_headers_get_one(headers, "Referer") == nullptr;
}

cairo_status_t appendPNG(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<platform::Bytes*>(closure);
  out->insert(out->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

class PageViewImpl;

// One print to PDF: the temporary file and the caller's callback, which a
// closing window answers at once.
struct PDFJob {
  PageViewImpl* view = nullptr;  // none once the window closed
  std::string path;
  platform::BytesCallback cb;
  bool failed = false;
  base::Error err;
  bool restore_backgrounds = false;
  bool backgrounds = false;
  WebKitSettings* settings = nullptr;
};

class PageViewImpl final : public PageView {
 public:
  PageViewImpl(const platform::WindowOptions& o, platform::WindowHandler& handler, std::function<void*()> toplevel);
  ~PageViewImpl() override;
  PageViewImpl(const PageViewImpl&) = delete;
  PageViewImpl& operator=(const PageViewImpl&) = delete;

  void* Widget() override { return view_; }
  void Detach() override;

  void CallAsyncFunction(const std::string& body, platform::StringCallback cb) override;
  bool CanGoBack() override { return view_ && webkit_web_view_can_go_back(view()); }
  bool CanGoForward() override { return view_ && webkit_web_view_can_go_forward(view()); }
  void CapturePage(platform::BytesCallback cb) override;
  void Close() override {}
  void CloseDevTools() override {
    if (view_ && dev_tools_) webkit_web_inspector_close(webkit_web_view_get_inspector(view()));
  }
  // The view reports each drop of files itself, from the drag and drop of
  // the toolkit, whatever the page's script does; WebKitGTK gives a page no
  // files of a drag from another program anyway. The bridge's drop message
  // therefore finds none here.
  std::vector<std::string> DroppedFiles() override { return {}; }
  void Eval(const std::string& script) override {
    if (view_) {
      webkit_web_view_evaluate_javascript(view(), script.data(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    }
  }
  void Focus() override {
    if (view_) gtk_widget_grab_focus(view_);
  }
  void GoBack() override {
    if (view_) webkit_web_view_go_back(view());
  }
  void GoForward() override {
    if (view_) webkit_web_view_go_forward(view());
  }
  bool IsDevToolsOpened() override { return dev_tools_open_; }
  bool IsLoading() override { return view_ && webkit_web_view_is_loading(view()); }
  void LoadFile(const std::string& path, const std::string&) override {
    if (!view_) return;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (uri != nullptr) {
      own_ = uri;
      webkit_web_view_load_uri(view(), uri);
    }
    g_free(uri);
  }
  void LoadHTML(const std::string& html, const std::string& base_url) override {
    if (!view_) return;
    own_ = base_url.empty() ? "about:blank" : base_url;
    webkit_web_view_load_html(view(), html.c_str(), base_url.empty() ? nullptr : base_url.c_str());
  }
  void LoadURL(const std::string& url) override {
    if (!view_) return;
    own_ = url;
    webkit_web_view_load_uri(view(), url.c_str());
  }
  void OpenDevTools() override {
    if (!view_ || !dev_tools_) return;
    webkit_web_inspector_show(webkit_web_view_get_inspector(view()));
    dev_tools_open_ = true;
  }
  void Print() override;
  void PrintToPDF(const platform::PDFOptions& options, platform::BytesCallback cb) override;
  void Reload(bool bypass_cache) override {
    if (!view_) return;
    if (bypass_cache) {
      webkit_web_view_reload_bypass_cache(view());
    } else {
      webkit_web_view_reload(view());
    }
  }
  void SetBackgroundColor(const platform::Color& c) override {
    if (!view_) return;
    GdkRGBA rgba{c.R / 255.0, c.G / 255.0, c.B / 255.0, c.A / 255.0};
    webkit_web_view_set_background_color(view(), &rgba);
  }
  void SetUserAgent(const std::string& user_agent) override;
  void SetUserScripts(const std::vector<platform::UserScript>& scripts) override;
  void SetZoom(double zoom) override {
    if (view_ && zoom > 0) webkit_web_view_set_zoom_level(view(), zoom);
  }
  void StopLoading() override {
    if (view_) webkit_web_view_stop_loading(view());
  }
  std::string URL() override {
    const char* u = view_ ? webkit_web_view_get_uri(view()) : nullptr;
    return u != nullptr ? u : "";
  }
  std::string UserAgent() override {
    return view_ ? webkit_settings_get_user_agent(webkit_web_view_get_settings(view())) : "";
  }
  std::uintptr_t WebViewHandle() override { return reinterpret_cast<std::uintptr_t>(view_); }
  double Zoom() override { return view_ ? webkit_web_view_get_zoom_level(view()) : 0; }
  void TabInto(bool) override { Focus(); }

  // A PDF job ended (the operation's finished signal).
  static void pdfDone(WebKitPrintOperation* op, PDFJob* job);

 private:
  WebKitWebView* view() { return WEBKIT_WEB_VIEW(view_); }
  void addScripts();
  // Whether `url` is an address the last drop (of no files) carried: WebKit
  // loads what a page lets drop.
  bool dropTarget(const std::string& url) const;
  void forgetDrag();
  void handDrop(std::vector<std::string> uris);

  static void onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);
  static gboolean onDecide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                           gpointer data);
  static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data);
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data);
  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data);
  static void onTitle(GObject*, GParamSpec*, gpointer data);
  static void onTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data);
  static gboolean onPermission(WebKitWebView*, WebKitPermissionRequest* request, gpointer data);
  static void onClose(WebKitWebView*, gpointer data);
  static void onInspectorClosed(WebKitWebInspector*, gpointer data);
  static void onDragData(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint,
                         gpointer self);
  static gboolean onDragDrop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer self);
  static gboolean reportDrops(gpointer self);
  static gboolean askAfterDrop(gpointer self);
  static void dropHandled(GObject* source, GAsyncResult* result, gpointer wait);

  platform::WindowOptions options_;
  platform::WindowHandler* handler_;
  std::function<void*()> toplevel_;
  GtkWidget* view_ = nullptr;
  WebKitUserContentManager* ucm_ = nullptr;
  GCancellable* cancel_ = nullptr;
  bool dev_tools_ = false;
  bool dev_tools_open_ = false;
  // The address of the program's own load until the main frame's load of
  // it starts: a navigation to it that may be the program's is asked of
  // nobody. A load that never starts (one to a fragment of the page) leaves
  // it naming only its own address.
  std::optional<std::string> own_;
  // Where the view's navigations were allowed to go.
  nativecore::AllowedAddresses allowed_;
  // The drag over the view (held, so that its identity is not reused) and
  // the addresses its data carried, once WebKit has asked for them (as the
  // drag enters).
  GdkDragContext* drag_ = nullptr;
  std::vector<std::string> drag_uris_;  // from its lists of addresses
  std::vector<std::string> drag_text_;  // from its text
  // The addresses of the last drop WebKit took (one of no files), until the
  // page has had it: a navigation to one of them that nobody but WebKit
  // started meanwhile is the drop's own, refused once. Drops are counted,
  // so that the end of one leaves a later one's addresses.
  std::vector<std::string> drop_uris_;
  std::uint64_t drop_count_ = 0;
  guint drop_ask_ = 0;
  // Drops of files on their way to the window's file-drop listeners.
  std::vector<platform::SurfaceEvent> drops_;
  guint drop_report_ = 0;
  std::set<PDFJob*> jobs_;
};

PageViewImpl::PageViewImpl(const platform::WindowOptions& o, platform::WindowHandler& handler,
                           std::function<void*()> toplevel)
    : options_(o), handler_(&handler), toplevel_(std::move(toplevel)), dev_tools_(o.DevTools) {
  options_.Parent = nullptr;
  cancel_ = g_cancellable_new();
  WebKitWebContext* ctx = webContext();
  for (const std::string& scheme : o.Schemes) ensureScheme(ctx, scheme);

  ucm_ = webkit_user_content_manager_new();
  // The handler goes by the window's own name, which only the bridge script
  // is told: WebKit offers every frame the handlers by name, so under a
  // known name any frame could make the program take in whatever it posts.
  if (!o.MessageHandler.empty()) {
    webkit_user_content_manager_register_script_message_handler(ucm_, o.MessageHandler.c_str());
    connect(ucm_, ("script-message-received::" + o.MessageHandler).c_str(), &PageViewImpl::onMessage, this);
  }
  addScripts();

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, o.DevTools);
  webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
  webkit_settings_set_enable_fullscreen(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  if (!o.UserAgent.empty()) {
    std::string ua = o.UserAgent;
    if (!o.UserAgentSuffix.empty()) ua += " " + o.UserAgentSuffix;
    webkit_settings_set_user_agent(settings, ua.c_str());
  } else if (!o.UserAgentSuffix.empty()) {
    std::string ua = std::string(webkit_settings_get_user_agent(settings)) + " " + o.UserAgentSuffix;
    webkit_settings_set_user_agent(settings, ua.c_str());
  }

  auto* related = reinterpret_cast<WebKitWebView*>(o.Native);
  if (related != nullptr) {
    view_ = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", ucm_,
                                    "settings", settings, nullptr));
  } else {
    view_ = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm_,
                                    "settings", settings, nullptr));
  }
  g_object_unref(settings);
  g_object_ref_sink(view_);
  registerView(view(), handler_);

  if (o.Transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view(), &clear);
  } else if (o.BackgroundColor) {
    SetBackgroundColor(*o.BackgroundColor);
  }
  if (o.Zoom > 0 && o.Zoom != 1) webkit_web_view_set_zoom_level(view(), o.Zoom);

  connect(view_, "decide-policy", &PageViewImpl::onDecide, this);
  connect(view_, "create", &PageViewImpl::onCreate, this);
  connect(view_, "load-changed", &PageViewImpl::onLoadChanged, this);
  connect(view_, "load-failed", &PageViewImpl::onLoadFailed, this);
  connect(view_, "notify::title", &PageViewImpl::onTitle, this);
  connect(view_, "web-process-terminated", &PageViewImpl::onTerminated, this);
  connect(view_, "permission-request", &PageViewImpl::onPermission, this);
  connect(view_, "close", &PageViewImpl::onClose, this);
  connect(view_, "drag-data-received", &PageViewImpl::onDragData, this);
  connect(view_, "drag-drop", &PageViewImpl::onDragDrop, this);
  connect(webkit_web_view_get_inspector(view()), "closed", &PageViewImpl::onInspectorClosed, this);
}

PageViewImpl::~PageViewImpl() {
  Detach();
  if (view_ != nullptr) {
    unregisterView(view());
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_inspector(view()), this);
    g_signal_handlers_disconnect_by_data(view_, this);
    webkit_web_view_stop_loading(view());
    g_object_unref(view_);
    view_ = nullptr;
  }
  if (ucm_ != nullptr) {
    g_signal_handlers_disconnect_by_data(ucm_, this);
    if (!options_.MessageHandler.empty()) {
      webkit_user_content_manager_unregister_script_message_handler(ucm_, options_.MessageHandler.c_str());
    }
    webkit_user_content_manager_remove_all_scripts(ucm_);
    g_object_unref(ucm_);
  }
  g_cancellable_cancel(cancel_);
  g_object_unref(cancel_);
  forgetDrag();
  if (drop_report_ != 0) g_source_remove(drop_report_);
  if (drop_ask_ != 0) g_source_remove(drop_ask_);
}

void PageViewImpl::Detach() {
  for (PDFJob* job : jobs_) {
    job->view = nullptr;
    if (platform::BytesCallback cb = std::exchange(job->cb, nullptr)) {
      cb({}, base::Error::New("velk: window has been destroyed"));
    }
  }
  jobs_.clear();
  if (view_ != nullptr) unregisterView(view());
  handler_ = nullptr;
}

void PageViewImpl::addScripts() {
  for (const platform::UserScript& s : options_.UserScripts) {
    WebKitUserScript* script = webkit_user_script_new(
        s.Source.c_str(), s.AllFrames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        s.AtDocumentEnd ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm_, script);
    webkit_user_script_unref(script);
  }
}

void PageViewImpl::SetUserScripts(const std::vector<platform::UserScript>& scripts) {
  if (ucm_ == nullptr || view_ == nullptr) return;
  options_.UserScripts = scripts;
  webkit_user_content_manager_remove_all_scripts(ucm_);
  addScripts();
}

void PageViewImpl::SetUserAgent(const std::string& user_agent) {
  if (!view_) return;
  WebKitSettings* settings = webkit_web_view_get_settings(view());
  if (user_agent.empty()) {
    webkit_settings_set_user_agent(settings, nullptr);  // WebKit's own
    return;
  }
  std::string ua = user_agent;
  if (!options_.UserAgentSuffix.empty()) ua += " " + options_.UserAgentSuffix;
  webkit_settings_set_user_agent(settings, ua.c_str());
}

void PageViewImpl::CallAsyncFunction(const std::string& body, platform::StringCallback cb) {
  if (!view_) {
    if (cb) cb("", base::Error::New("velk: window has been destroyed"));
    return;
  }
  auto* pending = new platform::StringCallback(std::move(cb));
  webkit_web_view_call_async_javascript_function(
      view(), body.data(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, cancel_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<platform::StringCallback> done(static_cast<platform::StringCallback*>(data));
        GError* err = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &err);
        if (value == nullptr) {
          if (*done) (*done)("", gerror(err));
          return;
        }
        std::string text = valueText(value);
        g_object_unref(value);
        if (*done) (*done)(std::move(text), {});
      },
      pending);
}

void PageViewImpl::CapturePage(platform::BytesCallback cb) {
  if (!view_) {
    if (cb) cb({}, base::Error::New("velk: window has been destroyed"));
    return;
  }
  auto* pending = new platform::BytesCallback(std::move(cb));
  webkit_web_view_get_snapshot(
      view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, cancel_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<platform::BytesCallback> done(static_cast<platform::BytesCallback*>(data));
        GError* err = nullptr;
        cairo_surface_t* image = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &err);
        if (image == nullptr) {
          if (*done) (*done)({}, gerror(err));
          return;
        }
        platform::Bytes png;
        cairo_status_t status = cairo_surface_write_to_png_stream(image, appendPNG, &png);
        cairo_surface_destroy(image);
        if (!*done) return;
        if (status != CAIRO_STATUS_SUCCESS) {
          (*done)({}, base::Errorf("velk: capture: {}", cairo_status_to_string(status)));
          return;
        }
        (*done)(std::move(png), {});
      },
      pending);
}

void PageViewImpl::Print() {
  if (!view_) return;
  WebKitPrintOperation* op = webkit_print_operation_new(view());
  webkit_print_operation_run_dialog(op, toplevel_ ? GTK_WINDOW(toplevel_()) : nullptr);
  g_object_unref(op);
}

void PageViewImpl::PrintToPDF(const platform::PDFOptions& o, platform::BytesCallback cb) {
  if (!view_) {
    if (cb) cb({}, base::Error::New("velk: window has been destroyed"));
    return;
  }
  GError* err = nullptr;
  gchar* path = nullptr;
  gint fd = g_file_open_tmp("velk-XXXXXX.pdf", &path, &err);
  if (fd < 0) {
    if (cb) cb({}, gerror(err));
    return;
  }
  ::close(fd);
  auto* job = new PDFJob{this, take(path), std::move(cb)};
  jobs_.insert(job);

  GtkPrintSettings* print = gtk_print_settings_new();
  gtk_print_settings_set_printer(print, "Print to File");
  gchar* uri = g_filename_to_uri(job->path.c_str(), nullptr, nullptr);
  gtk_print_settings_set(print, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  g_free(uri);
  gtk_print_settings_set(print, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  GtkPageSetup* setup = gtk_page_setup_new();
  GtkPaperSize* paper = gtk_paper_size_new_custom("velk", "velk", 72 * o.PageWidth, 72 * o.PageHeight, GTK_UNIT_POINTS);
  gtk_page_setup_set_paper_size(setup, paper);
  gtk_paper_size_free(paper);
  gtk_page_setup_set_orientation(setup, o.Landscape ? GTK_PAGE_ORIENTATION_LANDSCAPE : GTK_PAGE_ORIENTATION_PORTRAIT);
  gtk_page_setup_set_top_margin(setup, 72 * o.MarginTop, GTK_UNIT_POINTS);
  gtk_page_setup_set_right_margin(setup, 72 * o.MarginRight, GTK_UNIT_POINTS);
  gtk_page_setup_set_bottom_margin(setup, 72 * o.MarginBottom, GTK_UNIT_POINTS);
  gtk_page_setup_set_left_margin(setup, 72 * o.MarginLeft, GTK_UNIT_POINTS);

  WebKitSettings* settings = webkit_web_view_get_settings(view());
  job->settings = WEBKIT_SETTINGS(g_object_ref(settings));
  job->backgrounds = webkit_settings_get_print_backgrounds(settings);
  job->restore_backgrounds = true;
  webkit_settings_set_print_backgrounds(settings, o.Background);

  WebKitPrintOperation* op = webkit_print_operation_new(view());
  webkit_print_operation_set_print_settings(op, print);
  webkit_print_operation_set_page_setup(op, setup);
  g_object_unref(print);
  g_object_unref(setup);
  connect(op, "failed", +[](WebKitPrintOperation*, GError* error, gpointer data) {
    auto* j = static_cast<PDFJob*>(data);
    j->failed = true;
    if (error != nullptr && error->message != nullptr) j->err = base::Error::New(error->message);
  }, job);
  connect(op, "finished", &PageViewImpl::pdfDone, job);
  webkit_print_operation_print(op);
}

void PageViewImpl::pdfDone(WebKitPrintOperation* op, PDFJob* job) {
  std::unique_ptr<PDFJob> owned(job);
  if (job->restore_backgrounds) webkit_settings_set_print_backgrounds(job->settings, job->backgrounds);
  g_object_unref(job->settings);
  base::Result<std::string> read = base::ReadFile(job->path);
  ::unlink(job->path.c_str());
  if (job->view != nullptr) job->view->jobs_.erase(job);
  g_signal_handlers_disconnect_by_data(op, job);
  g_object_unref(op);
  platform::BytesCallback cb = std::exchange(job->cb, nullptr);
  if (!cb) return;
  if (!read) {
    cb({}, read.error());
    return;
  }
  platform::Bytes bytes(read->begin(), read->end());
  if (job->failed || bytes.empty()) {
    cb(std::move(bytes), job->err ? base::Wrapf(job->err, "velk: printing to PDF failed: {}", job->err)
                                   : base::Error::New("velk: printing to PDF failed"));
    return;
  }
  cb(std::move(bytes), {});
}

// ---- Signals ------------------------------------------------------------------------------

void PageViewImpl::onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* self = static_cast<PageViewImpl*>(data);
  if (self->handler_ == nullptr) return;
  JSCValue* v = webkit_javascript_result_get_js_value(result);
  if (v == nullptr || !jsc_value_is_string(v)) return;
  self->handler_->Message(take(jsc_value_to_string(v)));
}

gboolean PageViewImpl::onDecide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer data) {
  auto* self = static_cast<PageViewImpl*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Responses to show or to download (download.cpp).
    return decideResponse(decision, self->handler_) ? TRUE : FALSE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;  // WebKit's own answer
  if (self->handler_ == nullptr) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Decided here, before the request leaves: any later and the server has
  // it, whatever is refused then.
  auto* nav_decision = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav_decision);
  platform::Navigation n = navigationOf(action, self->URL(), self->allowed_);
  if (self->own_ && mayBeTheProgramsLoad(action) && nativecore::sameAddress(*self->own_, n.URL)) {
    // The program's own load: a file the window's file-drop listeners
    // chose to open after a drop is loaded, not taken for the drop. The mark
    // stays until the main frame's load of it starts (a frame's navigation
    // to the address, which WebKitGTK does not tell from it, takes nothing
    // from the program's).
    n.IsMainFrame = n.Unasked = true;
  } else if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_OTHER &&
             self->dropTarget(n.URL)) {
    // A drop never moves the page, whatever its script did with the drop:
    // the window hears of the drop's files instead. The drop's navigation
    // is refused once; a link to the same address the user clicks later is
    // the page's own again.
    webkit_policy_decision_ignore(decision);
    self->drop_uris_.clear();
    return TRUE;
  }
  if (self->handler_->WillNavigate(n)) {
    self->allowed_.Add(n.URL);
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

bool PageViewImpl::dropTarget(const std::string& url) const {
  return std::ranges::any_of(drop_uris_, [&](const std::string& u) { return nativecore::sameAddress(u, url); });
}

GtkWidget* PageViewImpl::onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* self = static_cast<PageViewImpl*>(data);
  if (self->handler_ == nullptr) return nullptr;
  platform::NewWindowRequest r;
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  r.URL = uri != nullptr ? uri : "";
  if (const char* frame = webkit_navigation_action_get_frame_name(action)) r.FrameName = frame;
  // A view made related to this one would get this page's own configuration
  // from WebKit, whatever is asked for: its user-content manager, so its
  // scripts, its window's secret and its message handler, and the popup
  // would speak as this window. The new window's view is therefore made
  // unrelated, with its own, and loads the request itself; the page's
  // window.open answers null, as for a link with rel=noopener.
  r.Native = 0;
  // Which frame asked, WebKitGTK does not say: SourceOrigin stays empty, so
  // a blank popup is never trusted.
  if (std::string why = newWindowRefusal(webkit_navigation_action_get_request(action), r.URL, self->options_.Schemes);
      !why.empty()) {
    base::Logf("velk: a page's new window for {} is refused: {}", r.URL.empty() ? "about:blank" : r.URL, why);
    return nullptr;
  }
  platform::Window* w = self->handler_->NewWindow(r);
  if (w == nullptr) return nullptr;
  w->LoadURL(r.URL.empty() ? "about:blank" : r.URL);
  return nullptr;
}

void PageViewImpl::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<PageViewImpl*>(data);
  if (self->handler_ == nullptr) return;
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      if (self->own_ && nativecore::sameAddress(*self->own_, self->URL())) self->own_.reset();
      self->handler_->NavigationStarted(self->URL());
      break;
    case WEBKIT_LOAD_COMMITTED:
      self->handler_->NavigationCommitted(self->URL());
      break;
    case WEBKIT_LOAD_FINISHED:
      self->handler_->LoadFinished();
      break;
    default:
      break;
  }
}

gboolean PageViewImpl::onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  auto* self = static_cast<PageViewImpl*>(data);
  if (self->handler_ == nullptr || error == nullptr) return FALSE;
  // Cancelled loads and loads a policy decision stopped are no failures.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    return FALSE;
  }
  self->handler_->LoadFailed(uri != nullptr ? uri : "", error->code, error->message != nullptr ? error->message : "");
  return FALSE;
}

void PageViewImpl::onTitle(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<PageViewImpl*>(data);
  if (self->handler_ == nullptr) return;
  const char* title = webkit_web_view_get_title(self->view());
  self->handler_->TitleChanged(title != nullptr ? title : "");
}

void PageViewImpl::onTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* self = static_cast<PageViewImpl*>(data);
  if (self->handler_ != nullptr) self->handler_->RenderProcessGone(processGone(reason));
}

gboolean PageViewImpl::onPermission(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  auto* self = static_cast<PageViewImpl*>(data);
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;  // WebKit's default: denied
  auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  std::vector<std::string> kinds;
  if (webkit_user_media_permission_is_for_video_device(media)) kinds.emplace_back("camera");
  if (webkit_user_media_permission_is_for_audio_device(media)) kinds.emplace_back("microphone");
  bool grant = self->handler_ != nullptr && !kinds.empty() &&
               self->handler_->PermissionRequested(kinds, originOf(webkit_web_view_get_uri(self->view())));
  if (grant) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

void PageViewImpl::onClose(WebKitWebView*, gpointer data) {
  auto* self = static_cast<PageViewImpl*>(data);
  if (self->handler_ != nullptr) self->handler_->ClosedByPage();
}

void PageViewImpl::onInspectorClosed(WebKitWebInspector*, gpointer data) {
  static_cast<PageViewImpl*>(data)->dev_tools_open_ = false;
}

// The data WebKit asks for as a drag enters (the point GTK gives here is
// not the drag's): the addresses of every target it reads, the drop's
// files among them.
void PageViewImpl::onDragData(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                              guint, guint, gpointer data) {
  auto* self = static_cast<PageViewImpl*>(data);
  if (gtk_drag_get_source_widget(context) == self->view_) return;  // the page's own drag
  if (context != self->drag_) {
    self->forgetDrag();
    self->drag_ = GDK_DRAG_CONTEXT(g_object_ref(context));
  }
  DragAddresses found = dragAddresses(selection);
  std::vector<std::string>& into = found.text ? self->drag_text_ : self->drag_uris_;
  for (std::string& u : found.uris) {
    if (std::ranges::find(into, u) == into.end()) into.push_back(std::move(u));
  }
}

// Whether a drag comes from a page of this program: WebKit starts a page's
// drag on its view, and GTK knows the source of a drag in this process.
bool fromPage(GdkDragContext* context) {
  static const GType base = g_type_from_name("WebKitWebViewBase");
  const GType view = base != 0 ? base : WEBKIT_TYPE_WEB_VIEW;
  for (GtkWidget* w = gtk_drag_get_source_widget(context); w != nullptr; w = gtk_widget_get_parent(w)) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(w, view)) return true;
  }
  return false;
}

// Ahead of WebKit's own handling. A drop of files is the window's: WebKit
// never has it, so it neither loads a file nor hands it to the page (which
// WebKitGTK gives no files of another program's drag anyway), and the
// window's file-drop listeners hear of it at its point, whatever the page's
// script does. Any other drop is WebKit's, for the page; the navigation
// WebKit may start to its address is refused. So is a drag from a page of
// this program, whatever addresses it carries: what a page set, file
// addresses among them, is that page's data, never files the user dropped.
gboolean PageViewImpl::onDragDrop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* self = static_cast<PageViewImpl*>(data);
  // The page's own drag, or a drop before its data came (WebKit, without
  // the data, takes no drop either).
  if (gtk_drag_get_source_widget(context) == self->view_ || context != self->drag_) return FALSE;
  std::vector<std::string> uris = std::exchange(self->drag_uris_, {});
  std::vector<std::string> text = std::exchange(self->drag_text_, {});
  self->forgetDrag();
  platform::SurfaceEvent e;
  e.Kind = platform::kEventFileDrop;
  e.X = x;
  e.Y = y;
  if (!fromPage(context)) {
    for (const std::string& u : uris) {
      if (std::optional<std::string> path = localPath(u)) e.Files.push_back(std::move(*path));
    }
  }
  if (e.Files.empty()) {
    uris.insert(uris.end(), std::make_move_iterator(text.begin()), std::make_move_iterator(text.end()));
    self->handDrop(std::move(uris));
    return FALSE;
  }
  gtk_drag_finish(context, TRUE, FALSE, time);
  // Heard from the loop rather than inside the toolkit's drop, so that a
  // listener may close the window or load the file.
  self->drops_.push_back(std::move(e));
  if (self->drop_report_ == 0) self->drop_report_ = g_idle_add(&PageViewImpl::reportDrops, self);
  return TRUE;
}

// A drop WebKit takes, with the addresses it carries. WebKit sends it to
// the page's process once this signal is over; that process hands it to the
// page and asks about the navigation it makes for it before it runs a
// script sent after: the script's answer ends the drop.
void PageViewImpl::handDrop(std::vector<std::string> uris) {
  drop_uris_ = std::move(uris);
  ++drop_count_;
  if (drop_ask_ == 0) drop_ask_ = g_idle_add(&PageViewImpl::askAfterDrop, this);
}

gboolean PageViewImpl::askAfterDrop(gpointer data) {
  auto* self = static_cast<PageViewImpl*>(data);
  self->drop_ask_ = 0;
  webkit_web_view_evaluate_javascript(self->view(), "0", -1, nullptr, nullptr, self->cancel_,
                                      &PageViewImpl::dropHandled,
                                      new std::pair<PageViewImpl*, std::uint64_t>(self, self->drop_count_));
  return G_SOURCE_REMOVE;
}

void PageViewImpl::dropHandled(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::pair<PageViewImpl*, std::uint64_t>> wait(
      static_cast<std::pair<PageViewImpl*, std::uint64_t>*>(data));
  GError* err = nullptr;
  if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &err)) {
    g_object_unref(v);
  }
  const bool gone = g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED);  // the view's end
  if (err != nullptr) g_error_free(err);
  if (gone) return;
  auto [self, count] = *wait;
  if (count == self->drop_count_) self->drop_uris_.clear();
}

// One drop a turn: a listener may close the window, and with it this view
// (whose end removes the source while more wait).
gboolean PageViewImpl::reportDrops(gpointer data) {
  auto* self = static_cast<PageViewImpl*>(data);
  if (self->drops_.empty() || self->handler_ == nullptr) {
    self->drops_.clear();
    self->drop_report_ = 0;
    return G_SOURCE_REMOVE;
  }
  platform::SurfaceEvent e = std::move(self->drops_.front());
  self->drops_.erase(self->drops_.begin());
  const bool more = !self->drops_.empty();
  if (!more) self->drop_report_ = 0;
  (void)self->handler_->SurfaceEvent(e);
  return more ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void PageViewImpl::forgetDrag() {
  if (drag_ != nullptr) g_object_unref(drag_);
  drag_ = nullptr;
  drag_uris_.clear();
  drag_text_.clear();
}

}  // namespace

std::unique_ptr<PageView> NewPageView(const platform::WindowOptions& options, platform::WindowHandler& handler,
                                      std::function<void*()> toplevel) {
  return std::make_unique<PageViewImpl>(options, handler, std::move(toplevel));
}

}  // namespace velk::gtk
