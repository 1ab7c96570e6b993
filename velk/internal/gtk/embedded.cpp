#include "velk/internal/gtk/embedded.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "velk/internal/gtk/keys.h"
#include "velk/internal/gtk/webview.h"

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

int px(double v) { return static_cast<int>(std::lround(v)); }

bool samePlacement(const platform::WebViewPlacement& a, const platform::WebViewPlacement& b) {
  return a.WebView == b.WebView && a.Frame == b.Frame && a.Clip == b.Clip && a.Covers == b.Covers;
}

bool sameList(const std::vector<platform::WebViewPlacement>& a, const std::vector<platform::WebViewPlacement>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), samePlacement);
}

// The page's side of Tab moving between the page and the content: Tab on
// the last focusable element (Shift-Tab on the first) posts to the handler
// instead of moving focus, and focusEnd focuses the first or last one.
//
// The handler goes by a name of the view's own, known only to this script
// (taken at document start): WebKit offers a handler to every frame by name,
// and WebKit queues whatever is posted to it before anything here can look,
// so a fixed name would let any frame make the program hold its messages.
// Its postMessage is bound to it here, at document start: looked up at each
// Tab, a method the page put on the handlers' prototype would be called
// with the handler itself. Only keys the user pressed count: a page's own
// keydown events move no focus out of the view.
constexpr const char* kTabScriptObject = "window.__velkTab";
constexpr const char* kTabScript = R"JS(((tabOut) => {
  const post = Reflect.apply(Function.prototype.bind, tabOut.postMessage, [tabOut]);
  tabOut = null;
  const focusable = () => [...document.querySelectorAll(
      'a[href],area[href],button,input,select,textarea,iframe,[tabindex],[contenteditable=""],[contenteditable=true]')]
    .filter(e => !e.disabled && e.tabIndex >= 0 && e.getClientRects().length > 0);
  Object.defineProperty(window, '__velkTab', {value: Object.freeze({
    focusEnd(backwards) {
      const all = focusable();
      const e = backwards ? all[all.length - 1] : all[0];
      if (e) e.focus();
    }
  })});
  window.addEventListener('keydown', ev => {
    if (!ev.isTrusted || ev.key !== 'Tab' || ev.defaultPrevented || ev.altKey || ev.ctrlKey || ev.metaKey) return;
    const all = focusable();
    const edge = ev.shiftKey ? all[0] : all[all.length - 1];
    if (all.length > 0 && document.activeElement !== edge) return;
    ev.preventDefault();
    post(!!ev.shiftKey);
  }, true);
})(window.webkit.messageHandlers[@HANDLER@]);)JS";

// A handler name no page can guess: "velkTab" and 32 random hex digits.
std::string tabHandlerName() {
  gchar* uuid = g_uuid_string_random();
  std::string name = "velkTab";
  for (const char* c = uuid; *c != 0; ++c) {
    if (*c != '-') name += *c;
  }
  g_free(uuid);
  return name;
}

base::Error destroyedError() { return base::Error::New("velk: window has been destroyed"); }

class EmbeddedView;

// What the layer and its web views share; the web views are owned by the
// framework and may outlive the surface.
struct LayerState {
  GtkWidget* area = nullptr;
  GtkWidget* toplevel = nullptr;  // referenced; its focus chain is watched
  GtkWidget* overlay = nullptr;   // the drawing area's GtkOverlay, referenced
  std::function<bool(const platform::SurfaceEvent&)> send;
  std::vector<EmbeddedView*> views;  // live, in creation order
  std::vector<platform::WebViewPlacement> placed;  // the last list
  std::vector<EmbeddedView*> stacked;  // the placed views, lowest first
  bool closed = false;
};

// One embedded web view: its page view, inside a GtkLayout that clips it
// to the visible part; the layout's own GDK window carries the shape with
// the covers cut out.
class EmbeddedView final : public platform::WebView {
 public:
  EmbeddedView(std::shared_ptr<LayerState> layer, std::unique_ptr<PageView> page)
      : layer_(std::move(layer)), page_(std::move(page)) {
    view_ = static_cast<GtkWidget*>(page_->Widget());
    // WebKit's accelerated drawing lands off its place inside a child GDK
    // window; embedded pages draw in software.
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view_)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    clip_ = gtk_layout_new(nullptr, nullptr);
    g_object_ref_sink(clip_);
    gtk_widget_set_can_focus(clip_, FALSE);
    gtk_widget_add_events(view_, GDK_BUTTON_PRESS_MASK);
    gtk_layout_put(GTK_LAYOUT(clip_), view_, 0, 0);
    gtk_widget_show(view_);
    // Above the drawing area, below the window buttons of a hidden title bar.
    gtk_overlay_add_overlay(GTK_OVERLAY(layer_->overlay), clip_);
    gtk_overlay_reorder_overlay(GTK_OVERLAY(layer_->overlay), clip_, static_cast<int>(layer_->views.size()));
    connect(view_, "button-press-event", &EmbeddedView::onPress, this);
    ucm_ = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view_));
    g_object_ref(ucm_);
    webkit_user_content_manager_register_script_message_handler(ucm_, tab_handler_.c_str());
    connect(ucm_, fmt::format("script-message-received::{}", tab_handler_).c_str(), &EmbeddedView::onTabOut, this);
    addTabScript();
    g_signal_connect_data(clip_, "realize", callback(&EmbeddedView::onRealize), this, nullptr, G_CONNECT_AFTER);
  }
  ~EmbeddedView() override { Close(); }
  EmbeddedView(const EmbeddedView&) = delete;
  EmbeddedView& operator=(const EmbeddedView&) = delete;

  GtkWidget* view() const { return page_ ? view_ : nullptr; }
  // The container's allocation in the overlay: the visible part.
  GdkRectangle clipBox() const {
    return {px(clip_rect_.X), px(clip_rect_.Y), std::max(px(clip_rect_.W), 1), std::max(px(clip_rect_.H), 1)};
  }
  GtkWidget* clip() const { return clip_; }
  bool shown() const { return clip_ && gtk_widget_get_visible(clip_); }

  // Moves, sizes and cuts the view for `p`; only what changed is touched.
  void place(const platform::WebViewPlacement& p) {
    bool moved = p.Clip != clip_rect_ || !placed_;
    double dx = p.Frame.X - p.Clip.X, dy = p.Frame.Y - p.Clip.Y;
    if (dx != frame_.X - clip_rect_.X || dy != frame_.Y - clip_rect_.Y || !placed_) {
      gtk_layout_move(GTK_LAYOUT(clip_), view_, px(dx), px(dy));
    }
    if (p.Frame.W != frame_.W || p.Frame.H != frame_.H || !placed_) {
      gtk_widget_set_size_request(view_, std::max(px(p.Frame.W), 1), std::max(px(p.Frame.H), 1));
    }
    bool reshape = p.Covers != covers_ || (!covers_.empty() && p.Clip != clip_rect_);
    frame_ = p.Frame;
    clip_rect_ = p.Clip;
    covers_ = p.Covers;
    placed_ = true;
    if (moved) gtk_widget_queue_resize(clip_);
    if (!gtk_widget_get_visible(clip_)) {
      gtk_widget_show(clip_);
      reshape = true;
    }
    if (reshape) applyShape();
  }

  // Leaves the layout: focus goes back to the drawing area first.
  void hide() {
    if (!shown()) return;
    if (hasFocus()) gtk_widget_grab_focus(layer_->area);
    gtk_widget_hide(clip_);
  }

  bool hasFocus() const {
    if (!page_ || !layer_->toplevel || !GTK_IS_WINDOW(layer_->toplevel)) return false;
    GtkWidget* f = gtk_window_get_focus(GTK_WINDOW(layer_->toplevel));
    return f != nullptr && (f == view_ || gtk_widget_is_ancestor(f, view_));
  }

  // Tab left the page: the drawing area takes focus and the content hears it.
  void tabOut(bool backwards) {
    if (layer_->closed) return;
    gtk_widget_grab_focus(layer_->area);
    platform::SurfaceEvent e;
    e.Kind = platform::kEventWebViewTabOut;
    e.Key = platform::kKeyTab;
    e.Mods = backwards ? platform::kModShift : 0;
    e.WebView = this;
    layer_->send(e);
  }

  // The surface went: the WebKit view leaves the widget tree before GTK
  // destroys the tree, so that only its page view ends it.
  void unparent() {
    if (view_ && clip_ && gtk_widget_get_parent(view_) == clip_) gtk_container_remove(GTK_CONTAINER(clip_), view_);
  }

  // platform::WebView.
  void CallAsyncFunction(const std::string& body, platform::StringCallback cb) override {
    if (page_) {
      page_->CallAsyncFunction(body, std::move(cb));
    } else if (cb) {
      cb({}, destroyedError());
    }
  }
  bool CanGoBack() override { return page_ && page_->CanGoBack(); }
  bool CanGoForward() override { return page_ && page_->CanGoForward(); }
  void CapturePage(platform::BytesCallback cb) override {
    if (page_) {
      page_->CapturePage(std::move(cb));
    } else if (cb) {
      cb({}, destroyedError());
    }
  }
  void Close() override;
  void CloseDevTools() override {
    if (page_) page_->CloseDevTools();
  }
  std::vector<std::string> DroppedFiles() override { return page_ ? page_->DroppedFiles() : std::vector<std::string>{}; }
  void Eval(const std::string& script) override {
    if (page_) page_->Eval(script);
  }
  void Focus() override {
    if (page_ && !layer_->closed) page_->Focus();
  }
  void GoBack() override {
    if (page_) page_->GoBack();
  }
  void GoForward() override {
    if (page_) page_->GoForward();
  }
  bool IsDevToolsOpened() override { return page_ && page_->IsDevToolsOpened(); }
  bool IsLoading() override { return page_ && page_->IsLoading(); }
  void LoadFile(const std::string& path, const std::string& read_access) override {
    if (page_) page_->LoadFile(path, read_access);
  }
  void LoadHTML(const std::string& html, const std::string& base_url) override {
    if (page_) page_->LoadHTML(html, base_url);
  }
  void LoadURL(const std::string& url) override {
    if (page_) page_->LoadURL(url);
  }
  void OpenDevTools() override {
    if (page_) page_->OpenDevTools();
  }
  void Print() override {
    if (page_) page_->Print();
  }
  void PrintToPDF(const platform::PDFOptions& options, platform::BytesCallback cb) override {
    if (page_) {
      page_->PrintToPDF(options, std::move(cb));
    } else if (cb) {
      cb({}, destroyedError());
    }
  }
  void Reload(bool bypass_cache) override {
    if (page_) page_->Reload(bypass_cache);
  }
  void SetBackgroundColor(const platform::Color& color) override {
    if (page_) page_->SetBackgroundColor(color);
  }
  void SetUserAgent(const std::string& user_agent) override {
    if (page_) page_->SetUserAgent(user_agent);
  }
  void SetUserScripts(const std::vector<platform::UserScript>& scripts) override {
    if (!page_) return;
    page_->SetUserScripts(scripts);
    addTabScript();
  }
  void SetZoom(double zoom) override {
    if (page_) page_->SetZoom(zoom);
  }
  void StopLoading() override {
    if (page_) page_->StopLoading();
  }
  std::string URL() override { return page_ ? page_->URL() : ""; }
  std::string UserAgent() override { return page_ ? page_->UserAgent() : ""; }
  std::uintptr_t WebViewHandle() override { return page_ ? page_->WebViewHandle() : 0; }
  double Zoom() override { return page_ ? page_->Zoom() : 0; }
  void TabInto(bool backwards) override {
    if (!page_ || layer_->closed || !shown()) return;
    gtk_widget_grab_focus(view_);
    page_->Eval(fmt::format("{}.focusEnd({})", kTabScriptObject, backwards ? "true" : "false"));
  }

 private:
  // The covers, cut out of what shows and what takes the pointer: on the
  // container's window and on the overlay's window around it, which has
  // the same place and would take the pointer in the holes otherwise.
  void applyShape() {
    GdkWindow* w = gtk_widget_get_window(clip_);
    if (w == nullptr) return;
    // Nothing to cut: the container stays a client-side window, as WebKit
    // paints nothing into one made native without a shape.
    if (covers_.empty() && !gdk_window_has_native(w)) return;
    // Shapes act on native windows only.
    gdk_window_ensure_native(w);
    GdkWindow* windows[] = {w, gdk_window_get_parent(w)};
    cairo_region_t* region = nullptr;
    if (!covers_.empty()) {
      cairo_rectangle_int_t whole{0, 0, std::max(px(clip_rect_.W), 0), std::max(px(clip_rect_.H), 0)};
      region = cairo_region_create_rectangle(&whole);
      for (const platform::RectF& c : covers_) {
        int x0 = static_cast<int>(std::floor(c.X - clip_rect_.X)), y0 = static_cast<int>(std::floor(c.Y - clip_rect_.Y));
        int x1 = static_cast<int>(std::ceil(c.X + c.W - clip_rect_.X));
        int y1 = static_cast<int>(std::ceil(c.Y + c.H - clip_rect_.Y));
        cairo_rectangle_int_t cut{x0, y0, x1 - x0, y1 - y0};
        cairo_region_subtract_rectangle(region, &cut);
      }
    }
    for (GdkWindow* g : windows) {
      if (g == nullptr || gdk_window_get_window_type(g) != GDK_WINDOW_CHILD) continue;
      gdk_window_shape_combine_region(g, region, 0, 0);
      gdk_window_input_shape_combine_region(g, region, 0, 0);
    }
    if (region != nullptr) cairo_region_destroy(region);
  }

  // The script that finds where Tab leaves the page and moves focus to the
  // page's first or last focusable element.
  void addTabScript() {
    std::string text = kTabScript;
    const std::string_view mark = "@HANDLER@";
    text.replace(text.find(mark), mark.size(), fmt::format("\"{}\"", tab_handler_));
    WebKitUserScript* script =
        webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm_, script);
    webkit_user_script_unref(script);
  }

  // Tab (or Shift-Tab) left the page's last (or first) focusable element.
  static void onTabOut(WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer data) {
    auto* self = static_cast<EmbeddedView*>(data);
    JSCValue* v = webkit_javascript_result_get_js_value(r);
    bool backwards = v != nullptr && jsc_value_is_boolean(v) && jsc_value_to_boolean(v);
    if (self->page_ && self->hasFocus()) self->tabOut(backwards);
  }

  static void onRealize(GtkWidget*, gpointer data) { static_cast<EmbeddedView*>(data)->applyShape(); }

  // A press inside the page: the content hears it before WebKit takes it.
  static gboolean onPress(GtkWidget*, GdkEventButton* e, gpointer data) {
    auto* self = static_cast<EmbeddedView*>(data);
    if (e->type != GDK_BUTTON_PRESS || self->layer_->closed) return FALSE;
    GdkWindow* area = gtk_widget_get_window(self->layer_->area);
    if (area == nullptr) return FALSE;
    gint ox = 0, oy = 0;
    gdk_window_get_origin(area, &ox, &oy);
    platform::SurfaceEvent ev;
    ev.Kind = platform::kEventWebViewPointer;
    ev.X = e->x_root - ox;
    ev.Y = e->y_root - oy;
    ev.Button = e->button == 1 ? 0 : e->button == 3 ? 1 : 2;
    ev.Mods = modifiersOf(e->state);
    self->layer_->send(ev);
    return FALSE;
  }

  std::shared_ptr<LayerState> layer_;
  std::unique_ptr<PageView> page_;
  GtkWidget* view_ = nullptr;
  GtkWidget* clip_ = nullptr;
  WebKitUserContentManager* ucm_ = nullptr;
  std::string tab_handler_ = tabHandlerName();
  platform::RectF frame_, clip_rect_;
  std::vector<platform::RectF> covers_;
  bool placed_ = false;
};

void EmbeddedView::Close() {
  if (!page_) return;
  LayerState& s = *layer_;
  if (!s.closed && hasFocus()) gtk_widget_grab_focus(s.area);
  std::erase(s.views, this);
  std::erase(s.stacked, this);
  std::erase_if(s.placed, [this](const platform::WebViewPlacement& p) { return p.WebView == this; });
  page_->Detach();
  g_signal_handlers_disconnect_by_data(ucm_, this);
  webkit_user_content_manager_unregister_script_message_handler(ucm_, tab_handler_.c_str());
  g_object_unref(ucm_);
  ucm_ = nullptr;
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(clip_, this);
  unparent();
  gtk_widget_destroy(clip_);
  g_object_unref(clip_);
  clip_ = nullptr;
  // The page view goes later: it may be reporting from inside a call of its own.
  g_idle_add_full(
      G_PRIORITY_DEFAULT, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, page_.release(),
      [](gpointer p) { delete static_cast<PageView*>(p); });
}

class LayerImpl final : public WebViewLayer {
 public:
  LayerImpl(GtkWidget* area, std::function<bool(const platform::SurfaceEvent&)> send)
      : s_(std::make_shared<LayerState>()) {
    s_->area = area;
    s_->send = std::move(send);
  }
  ~LayerImpl() override { Close(); }
  LayerImpl(const LayerImpl&) = delete;
  LayerImpl& operator=(const LayerImpl&) = delete;

  base::Result<std::unique_ptr<platform::WebView>> NewWebView(const platform::WindowOptions& options,
                                                              platform::WindowHandler& handler) override {
    if (s_->closed || s_->area == nullptr) return std::unexpected(destroyedError());
    if (s_->overlay == nullptr) {
      GtkWidget* overlay = gtk_widget_get_parent(s_->area);
      if (overlay == nullptr || !GTK_IS_OVERLAY(overlay)) {
        return std::unexpected(base::Error::New("velk: the surface has no overlay for web views"));
      }
      s_->overlay = overlay;
      g_object_ref(overlay);
      connect(overlay, "get-child-position", &LayerImpl::onChildPosition, s_.get());
      s_->toplevel = gtk_widget_get_toplevel(s_->area);
      g_object_ref(s_->toplevel);
      connect(s_->toplevel, "focus", &LayerImpl::onFocus, s_.get());
    }
    GtkWidget* top = s_->toplevel;
    std::unique_ptr<PageView> page = NewPageView(options, handler, [top]() -> void* { return top; });
    auto view = std::make_unique<EmbeddedView>(s_, std::move(page));
    s_->views.push_back(view.get());
    return std::unique_ptr<platform::WebView>(std::move(view));
  }

  void Place(const std::vector<platform::WebViewPlacement>& placements) override {
    LayerState& s = *s_;
    if (s.closed || sameList(placements, s.placed)) return;
    s.placed = placements;
    std::vector<EmbeddedView*> order;
    for (const platform::WebViewPlacement& p : placements) {
      auto it = std::find_if(s.views.begin(), s.views.end(),
                             [&](EmbeddedView* v) { return static_cast<platform::WebView*>(v) == p.WebView; });
      if (it == s.views.end()) continue;  // closed, or another surface's
      (*it)->place(p);
      std::erase(order, *it);
      order.push_back(*it);
    }
    for (EmbeddedView* v : s.views) {
      if (std::find(order.begin(), order.end(), v) == order.end()) v->hide();
    }
    if (order != s.stacked) {
      int i = 0;
      for (EmbeddedView* v : order) gtk_overlay_reorder_overlay(GTK_OVERLAY(s.overlay), v->clip(), i++);
      s.stacked = std::move(order);
    }
  }

  void Close() override {
    LayerState& s = *s_;
    if (s.closed) return;
    s.closed = true;
    for (EmbeddedView* v : s.views) v->unparent();
    if (s.toplevel) {
      g_signal_handlers_disconnect_by_data(s.toplevel, s_.get());
      g_object_unref(s.toplevel);
      s.toplevel = nullptr;
    }
    if (s.overlay) {
      g_signal_handlers_disconnect_by_data(s.overlay, s_.get());
      g_object_unref(s.overlay);
      s.overlay = nullptr;
    }
  }

 private:
  // The window moves focus along its chain (WebKit does so when Tab leaves
  // the page's last element): out of a web view it goes to the content.
  static gboolean onFocus(GtkWidget*, GtkDirectionType direction, gpointer data) {
    auto* s = static_cast<LayerState*>(data);
    if (s->closed || (direction != GTK_DIR_TAB_FORWARD && direction != GTK_DIR_TAB_BACKWARD)) return FALSE;
    for (EmbeddedView* v : s->views) {
      if (v->hasFocus()) {
        v->tabOut(direction == GTK_DIR_TAB_BACKWARD);
        return TRUE;
      }
    }
    return FALSE;
  }

  // Each web view's container lies at its visible part.
  static gboolean onChildPosition(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer data) {
    auto* s = static_cast<LayerState*>(data);
    for (EmbeddedView* v : s->views) {
      if (v->clip() == widget) {
        *allocation = v->clipBox();
        return TRUE;
      }
    }
    return FALSE;
  }

  std::shared_ptr<LayerState> s_;
};

}  // namespace

std::unique_ptr<WebViewLayer> NewWebViewLayer(void* area, std::function<bool(const platform::SurfaceEvent&)> send) {
  return std::make_unique<LayerImpl>(static_cast<GtkWidget*>(area), std::move(send));
}

EmbeddedProbe ProbeWebView(platform::WebView& view) {
  auto* v = dynamic_cast<EmbeddedView*>(&view);
  if (v == nullptr) return {};
  return {v->view(), v->clip()};
}

}  // namespace velk::gtk
