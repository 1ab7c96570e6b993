#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/log.h"
#include "velk/internal/gtk/dragdrop.h"
#include "velk/internal/gtk/embedded.h"
#include "velk/internal/gtk/gtk.h"
#include "velk/internal/gtk/input.h"
#include "velk/internal/gtk/internal.h"
#include "velk/internal/gtk/keys.h"
#include "velk/internal/gtk/menu.h"
#include "velk/internal/gtk/webview.h"
#include "velk/internal/nativecore/pacer.h"
#include "velk/transfer/transfer.h"

// Last: Xlib's macros (Bool, Status, None) would break the headers above.
#include <gtk/gtk.h>
#include <gdk/gdkx.h>

namespace velk::gtk {

namespace {

// The height of a hidden title bar when the options give none, in points.
constexpr std::int64_t kTitleBarHeight = 52;

// GLib's callback type from a function of any signature (G_CALLBACK's cast,
// spelled without an old-style cast).
template <class F>
GCallback callback(F* f) {
  return reinterpret_cast<GCallback>(f);
}

template <class F>
void connect(gpointer instance, const char* signal, F* f, gpointer data) {
  g_signal_connect_data(instance, signal, callback(f), data, nullptr, GConnectFlags(0));
}

bool hiddenTitleBar(const platform::WindowOptions& o) {
  return !o.Frameless && (o.TitleBarStyle == "hidden" || o.TitleBarStyle == "hiddenInset");
}

class WindowImpl;

// The surface of a window made for rendered content: a GtkDrawingArea that
// paints the last presented frame from a Cairo image, paced on the frame
// clock of GDK.
class SurfaceImpl final : public platform::Surface,
                          public platform::DamageSurface,
                          public platform::OccludableSurface,
                          public platform::PacedSurface,
                          public platform::IdleSurface,
                          private nativecore::FrameLink {
 public:
  SurfaceImpl(WindowImpl& window, GtkWidget* area);
  ~SurfaceImpl() override { close(); }
  SurfaceImpl(const SurfaceImpl&) = delete;
  SurfaceImpl& operator=(const SurfaceImpl&) = delete;

  // The window went: no further event, tick or paint.
  void close();
  // Sends a surface event to the window's handler; false once closed.
  bool send(const platform::SurfaceEvent& event);
  // The window's visibility may have changed: a window visible again after
  // being covered, minimised or hidden sends kind 20.
  void visibilityChanged();
  void setBackground(const platform::Color& color) { background_ = color; }
  SurfaceProbe probe() const {
    return {tick_id_ != 0, ticks_, paints_, presents_, image_ != nullptr, input_ ? input_->cursorShown() : "",
            input_ ? input_->candidateAt() : platform::Rect{}};
  }
  Input* input() { return closed_ ? nullptr : input_.get(); }

  // platform::Surface.
  void CancelDataDrag() override {
    if (source_) source_->cancel();
  }
  platform::SurfaceNative Native() override { return {}; }
  base::Result<std::unique_ptr<platform::WebView>> NewWebView(const platform::WindowOptions& options,
                                                               platform::WindowHandler& handler) override {
    if (closed_ || !area_) return std::unexpected(base::Error::New("velk: window has been destroyed"));
    if (!web_views_) web_views_ = NewWebViewLayer(area_, [this](const platform::SurfaceEvent& e) { return send(e); });
    return web_views_->NewWebView(options, handler);
  }
  void PlaceWebViews(const std::vector<platform::WebViewPlacement>& placements) override {
    if (web_views_ && !closed_) web_views_->Place(placements);
  }
  void PresentPixels(std::span<const std::uint8_t> pixels, std::int64_t stride, std::int64_t width,
                     std::int64_t height) override;
  double RefreshRate() override;
  void RequestFrame() override { pacer_.RequestFrame(); }
  void SetCursor(platform::Cursor cursor) override {
    if (input_ && !closed_) input_->setCursor(cursor);
  }
  void SetDropFormats(const std::vector<transfer::Format>& formats) override {
    if (drop_ && !closed_) drop_->setFormats(formats);
  }
  void SetTextInput(const platform::TextInputState& state) override {
    if (input_ && !closed_) input_->setTextInput(state);
  }
  platform::SurfaceSize Size() override;
  void StartDataDrag(platform::DragRequest request) override {
    if (source_ && !closed_) {
      source_->start(std::move(request));
    } else if (request.Done) {
      transfer::Result result;
      result.Err = base::Error::New("velk: native drag needs a pointer gesture");
      request.Done(result);
    }
  }
  void UpdateAccessibility(const platform::AccessTree&) override {}
  platform::DamageSurface* AsDamageSurface() override { return this; }
  platform::OccludableSurface* AsOccludableSurface() override { return this; }
  platform::PacedSurface* AsPacedSurface() override { return this; }
  platform::IdleSurface* AsIdleSurface() override { return this; }

  // The capabilities.
  void PresentDamage(std::span<const std::uint8_t> pixels, std::int64_t stride, std::int64_t width,
                     std::int64_t height, const std::vector<platform::Rect>& damage) override;
  bool Occluded() override;
  void FrameNow() override { pacer_.FrameNow(); }
  void Idle() override;

 private:
  // nativecore::FrameLink on the frame clock.
  void Start() override;
  void Stop() override;
  std::uint64_t Cycle() override;

  static gboolean onTick(GtkWidget*, GdkFrameClock*, gpointer data);
  // One more frame presented.
  void counted();
  static gboolean onDraw(GtkWidget*, cairo_t* cr, gpointer data);
  static void onSizeAllocate(GtkWidget*, GdkRectangle*, gpointer data);
  static void onScaleChanged(GObject*, GParamSpec*, gpointer data);
  static gboolean onFocusIn(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean onFocusOut(GtkWidget*, GdkEvent*, gpointer data);
  // A size or scale change: kind 1, then a frame.
  void sizeChanged();
  // Whether the pixels are a frame this surface can take.
  static bool valid(std::span<const std::uint8_t> pixels, std::int64_t stride, std::int64_t width,
                    std::int64_t height);
  // Makes the image `width` × `height` (keeping it when it has that size).
  void ensureImage(std::int64_t width, std::int64_t height);
  void copyRect(std::span<const std::uint8_t> pixels, std::int64_t stride, const platform::Rect& r);
  void freeImage();

  WindowImpl& window_;
  GtkWidget* area_;
  nativecore::FramePacer pacer_;
  std::unique_ptr<Input> input_;
  std::unique_ptr<DropTarget> drop_;
  std::unique_ptr<DragSource> source_;
  std::unique_ptr<WebViewLayer> web_views_;  // made with the first embedded web view
  guint tick_id_ = 0;
  cairo_surface_t* image_ = nullptr;
  std::optional<platform::Color> background_;
  bool presented_ = false;  // a frame was presented at least once
  bool closed_ = false;
  bool occluded_ = false;   // as last reported
  int last_width_ = 0, last_height_ = 0, last_scale_ = 0;
  std::int64_t ticks_ = 0, paints_ = 0, presents_ = 0;
};

class WindowImpl final : public platform::Window {
 public:
  WindowImpl(const platform::WindowOptions& options, platform::WindowHandler& handler);
  ~WindowImpl() override;
  WindowImpl(const WindowImpl&) = delete;
  WindowImpl& operator=(const WindowImpl&) = delete;

  platform::WindowHandler& handler() { return handler_; }
  // The content widget: the surface's drawing area, else the window's child.
  GtkWidget* content() {
    if (!win_) return nullptr;
    return area_ ? area_ : gtk_bin_get_child(GTK_BIN(win_));
  }
  // A key press for the window's own menu, then the application's; true
  // when one of them took it.
  bool menuKey(const GdkEventKey* e);
  // A Ctrl chord the content reading keys itself left (a terminal with no
  // bytes for it): the menus' after all.
  void declinedChord(const GdkEventKey* e);
  // A key event as GTK delivers it: the menus, then the surface.
  void key(GdkEventKey* e);
  bool closed() const { return closed_; }
  GtkWindow* gtkWindow() { return win_ ? GTK_WINDOW(win_) : nullptr; }
  GdkWindowState state() const { return state_; }
  // Whether the window cannot be seen: hidden, minimised or fully covered.
  bool occluded() const {
    return !win_ || !gtk_widget_get_mapped(win_) || (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0 || obscured_;
  }

  // platform::Window.
  void Blur() override {
    if (GdkWindow* g = gdkWindow()) gdk_window_lower(g);
  }
  platform::Rect Bounds() override;
  void SetBounds(const platform::Rect& bounds) override;
  platform::Rect ContentBounds() override;
  void SetContentBounds(const platform::Rect& bounds) override;
  void CallAsyncFunction(const std::string& body, platform::StringCallback cb) override {
    if (page_) page_->CallAsyncFunction(body, std::move(cb));
  }
  bool CanGoBack() override { return page_ && page_->CanGoBack(); }
  bool CanGoForward() override { return page_ && page_->CanGoForward(); }
  void GoBack() override {
    if (page_) page_->GoBack();
  }
  void GoForward() override {
    if (page_) page_->GoForward();
  }
  void CapturePage(platform::BytesCallback cb) override {
    if (page_) page_->CapturePage(std::move(cb));
  }
  void Center() override;
  void Close() override {
    if (win_) gtk_widget_destroy(win_);
  }
  void OpenDevTools() override {
    if (page_) page_->OpenDevTools();
  }
  void CloseDevTools() override {
    if (page_) page_->CloseDevTools();
  }
  bool IsDevToolsOpened() override { return page_ && page_->IsDevToolsOpened(); }
  std::vector<std::string> DroppedFiles() override {
    return page_ ? page_->DroppedFiles() : std::vector<std::string>{};
  }
  void Eval(const std::string& script) override {
    if (page_) page_->Eval(script);
  }
  void FlashFrame(bool flash) override {
    if (win_) gtk_window_set_urgency_hint(gtkWindow(), flash);
  }
  void Focus() override {
    if (win_) gtk_window_present(gtkWindow());
  }
  std::uintptr_t Handle() override;
  bool HasShadow() override { return has_shadow_; }
  void SetHasShadow(bool shadow) override { has_shadow_ = shadow; }
  void Hide() override {
    if (win_) gtk_widget_hide(win_);
  }
  void Show() override;
  void ShowInactive() override;
  bool IsAlwaysOnTop() override { return always_on_top_; }
  void SetAlwaysOnTop(bool on_top) override {
    always_on_top_ = on_top;
    if (win_) gtk_window_set_keep_above(gtkWindow(), on_top);
  }
  bool IsClosable() override { return win_ && gtk_window_get_deletable(gtkWindow()); }
  void SetClosable(bool closable) override {
    if (win_) gtk_window_set_deletable(gtkWindow(), closable);
    updateButtons();
  }
  bool IsMaximizable() override { return maximizable_; }
  void SetMaximizable(bool maximizable) override {
    maximizable_ = maximizable;
    updateButtons();
  }
  bool IsMinimizable() override { return minimizable_; }
  void SetMinimizable(bool minimizable) override {
    minimizable_ = minimizable;
    updateButtons();
  }
  bool IsMovable() override { return movable_; }
  void SetMovable(bool movable) override { movable_ = movable; }
  bool IsResizable() override { return win_ && gtk_window_get_resizable(gtkWindow()); }
  void SetResizable(bool resizable) override;
  bool IsFocused() override { return win_ && gtk_window_is_active(gtkWindow()); }
  bool IsFullScreen() override { return (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0; }
  bool IsMaximized() override {
    return (state_ & GDK_WINDOW_STATE_MAXIMIZED) != 0 && (state_ & GDK_WINDOW_STATE_FULLSCREEN) == 0;
  }
  bool IsMinimized() override { return (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0; }
  bool IsVisible() override { return win_ && gtk_widget_get_visible(win_); }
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
  void Maximize() override {
    if (win_ && !IsMaximized()) gtk_window_maximize(gtkWindow());
  }
  void Unmaximize() override {
    if (win_ && IsMaximized()) gtk_window_unmaximize(gtkWindow());
  }
  void Minimize() override {
    if (win_) gtk_window_iconify(gtkWindow());
  }
  void Restore() override {
    if (win_ && IsMinimized()) gtk_window_deiconify(gtkWindow());
  }
  double Opacity() override { return win_ ? gtk_widget_get_opacity(win_) : 0; }
  void SetOpacity(double opacity) override {
    if (win_) gtk_widget_set_opacity(win_, std::clamp(opacity, 0.0, 1.0));
  }
  void PlaceFlyout(const platform::Flyout&, const platform::Size&) override {}
  void Print() override {
    if (page_) page_->Print();
  }
  void PrintToPDF(const platform::PDFOptions& options, platform::BytesCallback cb) override {
    if (page_) {
      page_->PrintToPDF(options, std::move(cb));
    } else if (cb) {
      cb({}, base::Error::New("velk: window has been destroyed"));
    }
  }
  void Reload(bool bypass_cache) override {
    if (page_) page_->Reload(bypass_cache);
  }
  void SetAutoHideMenu(bool) override {}
  void SetSkipTaskbar(bool skip) override {
    if (win_) gtk_window_set_skip_taskbar_hint(gtkWindow(), skip);
  }
  void SetBackgroundColor(const platform::Color& color) override {
    if (page_) page_->SetBackgroundColor(color);
    if (surface_) surface_->setBackground(color);
    if (area_) gtk_widget_queue_draw(area_);
  }
  void SetContentProtection(bool) override {}
  void SetDocumentEdited(bool) override {}
  void SetFullScreen(bool full_screen) override {
    if (!win_ || full_screen == IsFullScreen()) return;
    if (full_screen) {
      gtk_window_fullscreen(gtkWindow());
    } else {
      gtk_window_unfullscreen(gtkWindow());
    }
  }
  base::Error SetIcon(std::span<const std::uint8_t> image) override;
  void SetIgnoreMouseEvents(bool) override {}
  void SetMaximizeButton(const platform::RectF&) override {}
  void SetMaximumSize(const platform::Size& size) override {
    max_ = size;
    applyLimits();
  }
  void SetMinimumSize(const platform::Size& size) override {
    min_ = size;
    applyLimits();
  }
  void SetMenu(const platform::Menu& menu) override { menu_keys_.set(&menu); }
  void SetProgressBar(const std::string&, double) override {}
  void SetRepresentedFile(const std::string&) override {}
  void SetTitle(const std::string& title) override {
    if (win_) gtk_window_set_title(gtkWindow(), title.c_str());
  }
  std::string Title() override {
    const char* t = win_ ? gtk_window_get_title(gtkWindow()) : nullptr;
    return t ? t : "";
  }
  void SetUserAgent(const std::string& user_agent) override {
    if (page_) page_->SetUserAgent(user_agent);
  }
  std::string UserAgent() override { return page_ ? page_->UserAgent() : ""; }
  void SetUserScripts(const std::vector<platform::UserScript>& scripts) override {
    if (page_) page_->SetUserScripts(scripts);
  }
  void SetVibrancy(const std::string&) override {}
  void SetVisibleOnAllWorkspaces(bool visible) override {
    if (!win_) return;
    if (visible) {
      gtk_window_stick(gtkWindow());
    } else {
      gtk_window_unstick(gtkWindow());
    }
  }
  void SetZoom(double zoom) override {
    if (page_) page_->SetZoom(zoom);
  }
  double Zoom() override { return page_ ? page_->Zoom() : 0; }
  void StartDrag() override;
  void StopLoading() override {
    if (page_) page_->StopLoading();
  }
  platform::Surface* Surface() override { return surface_.get(); }
  platform::TitleBar TitleBar() override;
  void TitleBarDoubleClicked() override;
  std::string URL() override { return page_ ? page_->URL() : ""; }
  std::uintptr_t WebViewHandle() override { return page_ ? page_->WebViewHandle() : 0; }

 private:
  GdkWindow* gdkWindow() { return win_ ? gtk_widget_get_window(win_) : nullptr; }
  // The content area's offset from the frame's top-left corner and the
  // frame's extra width and height, from the window system once mapped.
  struct Decorations {
    std::int64_t Left = 0, Top = 0, Width = 0, Height = 0;
  };
  Decorations decorations();
  void applyLimits();
  void makeButtons(GtkWidget* overlay);
  void updateButtons();
  // The bar's buttons' right edge, in points from the content's left.
  std::int64_t buttonsRight();
  void destroyed();

  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data);
  static void onDestroy(GtkWidget*, gpointer data);
  static gboolean onConfigure(GtkWidget*, GdkEventConfigure*, gpointer data);
  static gboolean onState(GtkWidget*, GdkEventWindowState* event, gpointer data);
  static gboolean onFocusIn(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean onFocusOut(GtkWidget*, GdkEvent*, gpointer data);
  static void onPress(GtkGestureMultiPress* gesture, gint, gdouble, gdouble, gpointer data);
  static gboolean onMap(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean onUnmap(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean onVisibility(GtkWidget*, GdkEventVisibility* event, gpointer data);
  static gboolean onKeyPress(GtkWidget*, GdkEventKey* event, gpointer data);
  // The window's menu, then the application's, for a key press (only their
  // quit items' keys when `quit_only`).
  bool menuTables(const GdkEventKey* e, bool quit_only = false);
  static gboolean onLeave(GtkWidget*, GdkEventCrossing* event, gpointer data);
  static gboolean onButtonLeave(GtkWidget*, GdkEventCrossing* event, gpointer data);

  platform::WindowOptions options_;
  platform::WindowHandler& handler_;
  GtkWidget* win_ = nullptr;
  GtkWidget* area_ = nullptr;
  GtkWidget* buttons_ = nullptr;  // the box of window buttons of a hidden title bar
  GtkWidget* close_button_ = nullptr;
  GtkWidget* min_button_ = nullptr;
  GtkWidget* max_button_ = nullptr;
  std::unique_ptr<SurfaceImpl> surface_;
  std::unique_ptr<PageView> page_;  // a window without a surface shows a page
  bool closed_ = false;
  // False once the window is destroyed: a native callback that calls several
  // handlers stops when one of them destroyed it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool hidden_bar_ = false;
  bool frame_sized_ = false;  // the frame size was turned into a content size
  bool placed_ = false;       // the first map asked for the options' position again
  // The content size last asked of GTK, until a configure shows it: a resize
  // lands later, and Center in between centres the size to come.
  std::optional<std::pair<std::int64_t, std::int64_t>> requested_;
  void holdSize();
  // A resize the window system lost is asked for again once the geometry
  // has been quiet for a moment, a few times at most. Under openbox a move
  // sent while GTK's resize is on its way confuses GTK's count of answers,
  // and a fixed-size window then keeps its old size hints, so the window
  // manager holds the old size. Only a window back at its size from before
  // the request is resized again: any other size is the user's or the
  // window manager's choice, and stands. A fixed-size window, which the user
  // cannot resize, is asked again until it has the size asked for (the
  // window manager may take half a request, the width without the height).
  using Size2 = std::pair<std::int64_t, std::int64_t>;
  void resizeAsked(Size2 want, Size2 before);
  void checkSizeLater();
  void stopSizeCheck();
  static gboolean onSizeCheck(gpointer data);
  struct SizeCheck {
    Size2 want, before;
    int retries = 0;
  };
  std::optional<SizeCheck> size_check_;
  guint size_check_source_ = 0;
  // The size last asked for a window the user cannot resize, and how often
  // it was asked again. The window manager can also bring an old size back
  // after the check of a request has ended (openbox does, given a move while
  // the resize was on its way): any later change of such a window's size is
  // checked again, with at most kMaxReasks requests sent again in all.
  static constexpr int kMaxReasks = 6;
  std::optional<Size2> fixed_want_;
  int reasks_ = 0;
  // A move the window system lost (the same race with the move lost
  // instead; openbox on a loaded machine also drops one sent while it is
  // still placing a window it has just mapped) is asked for again in the
  // same way: only a window still where it was before the move is moved
  // again, and the toplevel is asked directly, since GTK takes its own
  // request as answered.
  using Point2 = std::pair<std::int64_t, std::int64_t>;
  struct MoveCheck {
    Point2 from, seen;  // where the window was: as last reported, and as queried
    std::optional<Point2> to;  // none: the centre, worked out when checked
    int retries = 0, waits = 0;
  };
  bool centreTarget(gint& x, gint& y);
  void moveAsked(std::optional<Point2> to);
  void checkMoveLater();
  void stopMoveCheck();
  static gboolean onMoveCheck(gpointer data);
  std::optional<MoveCheck> move_check_;
  guint move_check_source_ = 0;
  GdkWindowState state_ = GdkWindowState(0);
  bool obscured_ = false;
  std::int64_t x_ = 0, y_ = 0, width_ = 0, height_ = 0;  // as last reported by Moved and Resized
  bool geometry_known_ = false;
  platform::Size min_, max_;
  KeyTable menu_keys_;  // of the window's own menu
  bool movable_, minimizable_, maximizable_, has_shadow_, always_on_top_;
  // The last button press in the window, for StartDrag, seen in the capture
  // phase: a web view takes the presses on its page before they bubble up.
  GtkGesture* press_ = nullptr;
  bool pressed_ = false;
  guint press_button_ = 0;
  gint press_x_ = 0, press_y_ = 0;
  guint32 press_time_ = 0;
};

// The window.

WindowImpl::WindowImpl(const platform::WindowOptions& options, platform::WindowHandler& handler)
    : options_(options),
      handler_(handler),
      min_(options.MinSize),
      max_(options.MaxSize),
      movable_(options.Movable),
      minimizable_(options.Minimizable),
      maximizable_(options.Maximizable),
      has_shadow_(options.HasShadow),
      always_on_top_(options.AlwaysOnTop) {
  options_.Parent = nullptr;  // not kept: the parent may go first
  win_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = gtkWindow();
  gtk_window_set_title(w, options.Title.c_str());
  hidden_bar_ = hiddenTitleBar(options);
  if (options.Frameless) {
    gtk_window_set_decorated(w, FALSE);
  } else if (hidden_bar_) {
    // An empty title-bar widget makes the window decorate itself: the content
    // reaches the top edge and the resize edges stay.
    GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_size_request(bar, -1, 0);
    gtk_window_set_titlebar(w, bar);
  }
  if (options.Panel) gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_UTILITY);
  gtk_window_set_deletable(w, options.Closable);
  gtk_window_set_keep_above(w, options.AlwaysOnTop);
  gtk_window_set_skip_taskbar_hint(w, options.SkipTaskbar);
  if (options.Opacity > 0 && options.Opacity < 1) gtk_widget_set_opacity(win_, options.Opacity);
  if (options.Parent) {
    if (GtkWindow* parent = static_cast<GtkWindow*>(NativeWindow(*options.Parent))) {
      gtk_window_set_transient_for(w, parent);
      gtk_window_set_modal(w, options.Modal);
    }
  }

  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(win_), overlay);
  if (options.Surface) {
    area_ = gtk_drawing_area_new();
    gtk_widget_set_can_focus(area_, TRUE);
    gtk_widget_add_events(area_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_FOCUS_CHANGE_MASK);
    gtk_container_add(GTK_CONTAINER(overlay), area_);
    surface_ = std::make_unique<SurfaceImpl>(*this, area_);
    if (options.BackgroundColor && !options.Transparent) surface_->setBackground(*options.BackgroundColor);
  } else {
    page_ = NewPageView(options, handler, [this]() -> void* { return win_; });
    gtk_container_add(GTK_CONTAINER(overlay), static_cast<GtkWidget*>(page_->Widget()));
  }
  if (hidden_bar_ && !options.HideWindowButtons) makeButtons(overlay);

  // Size: the frame's unless UseContentSize; the frame's own share is only
  // known once mapped (onMap).
  if (options.Width > 0 && options.Height > 0) {
    gtk_window_set_default_size(w, static_cast<gint>(options.Width), static_cast<gint>(options.Height));
    if (!options.Resizable) {
      gtk_widget_set_size_request(overlay, static_cast<gint>(options.Width), static_cast<gint>(options.Height));
    }
  }
  frame_sized_ = options.UseContentSize || options.Frameless;
  gtk_window_set_resizable(w, options.Resizable);
  applyLimits();
  if (options.Center) {
    gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  } else {
    gtk_window_move(w, static_cast<gint>(options.X), static_cast<gint>(options.Y));
  }
  if (options.FullScreen) {
    gtk_window_fullscreen(w);
  } else if (options.Maximized) {
    gtk_window_maximize(w);
  }

  gtk_widget_add_events(win_, GDK_BUTTON_PRESS_MASK | GDK_STRUCTURE_MASK | GDK_VISIBILITY_NOTIFY_MASK |
                                  GDK_FOCUS_CHANGE_MASK | GDK_KEY_PRESS_MASK | GDK_LEAVE_NOTIFY_MASK);
  connect(win_, "delete-event", &WindowImpl::onDelete, this);
  connect(win_, "destroy", &WindowImpl::onDestroy, this);
  connect(win_, "configure-event", &WindowImpl::onConfigure, this);
  connect(win_, "window-state-event", &WindowImpl::onState, this);
  connect(win_, "focus-in-event", &WindowImpl::onFocusIn, this);
  connect(win_, "focus-out-event", &WindowImpl::onFocusOut, this);
  press_ = gtk_gesture_multi_press_new(win_);
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(press_), 0);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(press_), GTK_PHASE_CAPTURE);
  connect(press_, "pressed", &WindowImpl::onPress, this);
  connect(win_, "map-event", &WindowImpl::onMap, this);
  connect(win_, "unmap-event", &WindowImpl::onUnmap, this);
  connect(win_, "visibility-notify-event", &WindowImpl::onVisibility, this);
  // Before GTK's own key handling: menu shortcuts come first.
  connect(win_, "key-press-event", &WindowImpl::onKeyPress, this);
  connect(win_, "leave-notify-event", &WindowImpl::onLeave, this);
  gtk_widget_show_all(overlay);
  if (area_) gtk_widget_grab_focus(area_);
}

WindowImpl::~WindowImpl() {
  *alive_ = false;
  stopSizeCheck();
  stopMoveCheck();
  if (press_) {
    g_signal_handlers_disconnect_by_data(press_, this);
    g_object_unref(press_);
  }
  if (!win_) return;
  // Destroyed by its owner without a close: silently, no Closed.
  closed_ = true;
  if (surface_) surface_->close();
  page_.reset();
  g_signal_handlers_disconnect_by_data(win_, this);
  GtkWidget* w = win_;
  win_ = area_ = buttons_ = close_button_ = min_button_ = max_button_ = nullptr;
  gtk_widget_destroy(w);
}

void WindowImpl::destroyed() {
  stopSizeCheck();
  stopMoveCheck();
  if (surface_) surface_->close();
  page_.reset();  // pending prints fail; WebKit reports nothing more
  win_ = area_ = buttons_ = close_button_ = min_button_ = max_button_ = nullptr;
  if (closed_) return;
  closed_ = true;
  handler_.Closed();  // last: the owner may delete the window here
}

void WindowImpl::applyLimits() {
  if (!win_) return;
  GdkGeometry g{};
  int hints = 0;
  if (min_.Width > 0 || min_.Height > 0) {
    g.min_width = static_cast<gint>(std::max<std::int64_t>(min_.Width, 0));
    g.min_height = static_cast<gint>(std::max<std::int64_t>(min_.Height, 0));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (max_.Width > 0 || max_.Height > 0) {
    // A dimension of 0 or less is unbounded.
    g.max_width = max_.Width > 0 ? static_cast<gint>(max_.Width) : G_MAXSHORT;
    g.max_height = max_.Height > 0 ? static_cast<gint>(max_.Height) : G_MAXSHORT;
    hints |= GDK_HINT_MAX_SIZE;
  }
  gtk_window_set_geometry_hints(gtkWindow(), nullptr, &g, GdkWindowHints(hints));
}

void WindowImpl::SetResizable(bool resizable) {
  if (!win_) return;
  if (!resizable) {
    // A window GTK may not resize takes its content's requested size.
    gint w = 0, h = 0;
    gtk_window_get_size(gtkWindow(), &w, &h);
    gtk_widget_set_size_request(gtk_bin_get_child(GTK_BIN(win_)), w, h);
  } else {
    gtk_widget_set_size_request(gtk_bin_get_child(GTK_BIN(win_)), -1, -1);
  }
  // A size asked for before belongs to the window as it was.
  fixed_want_.reset();
  gtk_window_set_resizable(gtkWindow(), resizable);
}

WindowImpl::Decorations WindowImpl::decorations() {
  Decorations d;
  // A window that decorates itself has no frame beyond its content: its
  // title bar is empty and the margins around it are invisible resize edges.
  if (hidden_bar_ || options_.Frameless) return d;
  GdkWindow* g = gdkWindow();
  if (!g || !gtk_widget_get_realized(win_) || !gtk_widget_get_mapped(win_)) return d;
  // The frame, the window's origin and its size come from the window system
  // as they are now, the allocations from GTK only once it has handled the
  // configure event of a resize. Between the two, the frame against the
  // content's allocation would count the resize as decorations (and Center
  // would place the window off centre by it): the frame's share is taken
  // against the window system's size of the window, the content's place in
  // the window from GTK's allocations.
  GdkRectangle frame;
  gdk_window_get_frame_extents(g, &frame);
  gint ox = 0, oy = 0;
  gdk_window_get_origin(g, &ox, &oy);
  gint gw = 0, gh = 0;
  gdk_window_get_geometry(g, nullptr, nullptr, &gw, &gh);
  GtkAllocation outer, content;
  gtk_widget_get_allocation(win_, &outer);
  gtk_widget_get_allocation(gtk_bin_get_child(GTK_BIN(win_)), &content);
  d.Left = ox + content.x - frame.x;
  d.Top = oy + content.y - frame.y;
  d.Width = frame.width - gw + outer.width - content.width;
  d.Height = frame.height - gh + outer.height - content.height;
  return d;
}

platform::Rect WindowImpl::ContentBounds() {
  if (!win_) return {};
  GdkWindow* g = gdkWindow();
  if (!g || !gtk_widget_get_mapped(win_)) {
    gint x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(gtkWindow(), &x, &y);
    gtk_window_get_size(gtkWindow(), &w, &h);
    return {x, y, w, h};
  }
  gint ox = 0, oy = 0;
  gdk_window_get_origin(g, &ox, &oy);
  GtkAllocation content;
  gtk_widget_get_allocation(gtk_bin_get_child(GTK_BIN(win_)), &content);
  return {ox + content.x, oy + content.y, content.width, content.height};
}

platform::Rect WindowImpl::Bounds() {
  platform::Rect c = ContentBounds();
  Decorations d = decorations();
  return {c.X - d.Left, c.Y - d.Top, c.Width + d.Width, c.Height + d.Height};
}

void WindowImpl::SetBounds(const platform::Rect& bounds) {
  if (!win_) return;
  Decorations d = decorations();
  const std::pair<std::int64_t, std::int64_t> size{std::max<std::int64_t>(bounds.Width - d.Width, 1),
                                                   std::max<std::int64_t>(bounds.Height - d.Height, 1)};
  // Bounds given back with the size they were read with are a move. While
  // a resize is on its way that size is stale (the window system answers
  // later, and the frame and the content report their new sizes at
  // different moments), and sending it would undo the resize: only the
  // place is asked for, and the size stays as it is or as asked before.
  const platform::Rect current = Bounds();
  gtk_window_move(gtkWindow(), static_cast<gint>(bounds.X), static_cast<gint>(bounds.Y));
  moveAsked(Point2{bounds.X, bounds.Y});
  if (bounds.Width == current.Width && bounds.Height == current.Height) return;
  const platform::Rect now = ContentBounds();
  gtk_window_resize(gtkWindow(), static_cast<gint>(size.first), static_cast<gint>(size.second));
  requested_ = size;
  holdSize();
  resizeAsked(size, {now.Width, now.Height});
}

void WindowImpl::SetContentBounds(const platform::Rect& bounds) {
  if (!win_) return;
  Decorations d = decorations();
  // A move to where the window already is, sent with a smaller size, had
  // the window manager (openbox) put the old size back once the new one
  // had landed: only a real move is asked for.
  const platform::Rect now = ContentBounds();
  if (now.X != bounds.X || now.Y != bounds.Y) {
    gtk_window_move(gtkWindow(), static_cast<gint>(bounds.X - d.Left), static_cast<gint>(bounds.Y - d.Top));
    moveAsked(Point2{bounds.X - d.Left, bounds.Y - d.Top});
  }
  gtk_window_resize(gtkWindow(), static_cast<gint>(std::max<std::int64_t>(bounds.Width, 1)),
                    static_cast<gint>(std::max<std::int64_t>(bounds.Height, 1)));
  requested_ = {std::max<std::int64_t>(bounds.Width, 1), std::max<std::int64_t>(bounds.Height, 1)};
  holdSize();
  resizeAsked(*requested_, {now.Width, now.Height});
}

void WindowImpl::resizeAsked(Size2 want, Size2 before) {
  fixed_want_ = want, reasks_ = 0;
  if (!gtk_widget_get_mapped(win_) || want == before) {
    // An unmapped window takes its size when it is shown.
    stopSizeCheck();
    size_check_.reset();
    return;
  }
  // A request on top of one still checked keeps the size from before both.
  if (size_check_) before = size_check_->before;
  size_check_ = SizeCheck{want, before, 0};
  checkSizeLater();
}

namespace {

// Stops a pending check.
void stopSource(guint& source) {
  if (source != 0) g_source_remove(source);
  source = 0;
}

// (Re)starts a check that runs once the geometry has been quiet for a
// moment: every configure starts it again.
void whenQuiet(guint& source, GSourceFunc check, gpointer data) {
  stopSource(source);
  constexpr guint kQuietMs = 200;
  source = g_timeout_add(kQuietMs, check, data);
}

}  // namespace

void WindowImpl::checkSizeLater() { whenQuiet(size_check_source_, &WindowImpl::onSizeCheck, this); }
void WindowImpl::stopSizeCheck() { stopSource(size_check_source_); }

gboolean WindowImpl::onSizeCheck(gpointer data) {
  auto* self = static_cast<WindowImpl*>(data);
  self->size_check_source_ = 0;
  if (!self->win_ || self->closed_ || !self->size_check_) return G_SOURCE_REMOVE;
  constexpr int kRetries = 3;
  SizeCheck& c = *self->size_check_;
  const platform::Rect now = self->ContentBounds();
  const Size2 size{now.Width, now.Height};
  GdkWindow* g = self->gdkWindow();
  const bool fixed = !gtk_window_get_resizable(self->gtkWindow());
  const bool answered = fixed ? size == c.want : size != c.before;
  // A fixed-size window is asked again, each time its geometry is quiet at
  // another size, until its request's budget is spent: a check that stopped
  // after its own few requests, as the window manager answered the last one
  // with another size, would leave the window there.
  const bool spent = fixed ? self->reasks_ >= kMaxReasks : c.retries >= kRetries;
  if (answered || !g || self->IsMaximized() || self->IsFullScreen() || spent) {
    if (size == c.want) self->requested_.reset();
    self->size_check_.reset();
    return G_SOURCE_REMOVE;
  }
  ++c.retries;
  if (fixed) ++self->reasks_;
  const Size2 want = c.want;
  // GTK believes its request was answered and would not send it again: the
  // toplevel is asked directly, and GTK takes the answer as any size the
  // window manager gives.
  GtkAllocation outer, content;
  gtk_widget_get_allocation(self->win_, &outer);
  gtk_widget_get_allocation(gtk_bin_get_child(GTK_BIN(self->win_)), &content);
  const gint w = static_cast<gint>(want.first + outer.width - content.width);
  const gint h = static_cast<gint>(want.second + outer.height - content.height);
  if (fixed) {
    // The window manager keeps a fixed-size window to the size in its
    // hints, which GTK may not have sent yet.
    GdkGeometry hints{};
    hints.min_width = hints.max_width = w;
    hints.min_height = hints.max_height = h;
    gdk_window_set_geometry_hints(g, &hints, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }
  gdk_window_resize(g, w, h);
  self->checkSizeLater();
  return G_SOURCE_REMOVE;
}

void WindowImpl::holdSize() {
  // A window GTK may not resize takes its content's requested size, so the
  // request follows the size asked for (larger or smaller); and GTK keeps
  // such a window no smaller than its default size, which follows too.
  if (gtk_window_get_resizable(gtkWindow()) || !requested_) return;
  const gint w = static_cast<gint>(requested_->first), h = static_cast<gint>(requested_->second);
  gtk_widget_set_size_request(gtk_bin_get_child(GTK_BIN(win_)), w, h);
  gtk_window_set_default_size(gtkWindow(), w, h);
}

bool WindowImpl::centreTarget(gint& x, gint& y) {
  GdkDisplay* display = gtk_widget_get_display(win_);
  GdkMonitor* monitor = nullptr;
  if (GdkWindow* g = gdkWindow()) monitor = gdk_display_get_monitor_at_window(display, g);
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return false;
  GdkRectangle work;
  gdk_monitor_get_workarea(monitor, &work);
  platform::Rect b = Bounds();
  if (requested_) {
    // A resize asked for but not yet shown: centre the size it brings.
    Decorations d = decorations();
    b.Width = requested_->first + d.Width;
    b.Height = requested_->second + d.Height;
  }
  x = static_cast<gint>(work.x + (work.width - b.Width) / 2);
  y = static_cast<gint>(work.y + (work.height - b.Height) / 2);
  return true;
}

void WindowImpl::Center() {
  if (!win_) return;
  gint x = 0, y = 0;
  if (!centreTarget(x, y)) return;
  gtk_window_move(gtkWindow(), x, y);
  moveAsked(std::nullopt);
}

void WindowImpl::moveAsked(std::optional<Point2> to) {
  // Where the window was is asked twice, since openbox's reports and its
  // frame disagree for a moment after a move: a query may see the frame
  // still on its way to a place already reported, or already at a place not
  // reported yet. A window back at either place has lost the move.
  const platform::Rect b = Bounds();
  const Point2 seen{b.X, b.Y};
  Point2 from = seen;
  if (geometry_known_) {
    const Decorations d = decorations();
    from = {x_ - d.Left, y_ - d.Top};
  }
  if (!gtk_widget_get_mapped(win_) || (to && *to == from && *to == seen)) {
    // An unmapped window is placed when it is shown.
    stopMoveCheck();
    move_check_.reset();
    return;
  }
  // A move on top of one still checked starts from where the window is: the
  // earlier move has landed, or the window is still where both started.
  move_check_ = MoveCheck{from, seen, to};
  checkMoveLater();
}

void WindowImpl::checkMoveLater() { whenQuiet(move_check_source_, &WindowImpl::onMoveCheck, this); }
void WindowImpl::stopMoveCheck() { stopSource(move_check_source_); }

gboolean WindowImpl::onMoveCheck(gpointer data) {
  auto* self = static_cast<WindowImpl*>(data);
  self->move_check_source_ = 0;
  if (!self->win_ || self->closed_ || !self->move_check_) return G_SOURCE_REMOVE;
  constexpr int kRetries = 3, kWaits = 10, kResizeWaits = 50;
  MoveCheck& c = *self->move_check_;
  // Nothing is moved while a resize is on its way: the centre of that size
  // is not known yet, and a move racing GTK's resize is what makes openbox
  // lose the resize (and the move). A resize still being checked is waited
  // for longer, up to 10 s: on a loaded machine it can take seconds, and
  // moves sent meanwhile are lost, retries and all.
  const int waits = self->size_check_ ? kResizeWaits : kWaits;
  if ((self->requested_ || self->size_check_) && ++c.waits <= waits) {
    self->checkMoveLater();
    return G_SOURCE_REMOVE;
  }
  const platform::Rect b = self->Bounds();
  auto at = [&](Point2 p) { return std::abs(b.X - p.first) <= 1 && std::abs(b.Y - p.second) <= 1; };
  const bool stayed = at(c.from) || at(c.seen);
  gint x = 0, y = 0;
  bool known = true;
  if (c.to) {
    x = static_cast<gint>(c.to->first), y = static_cast<gint>(c.to->second);
  } else {
    known = self->centreTarget(x, y);
  }
  GdkWindow* g = self->gdkWindow();
  if (!stayed || !known || !g || self->IsMaximized() || self->IsFullScreen() || c.retries >= kRetries ||
      (std::abs(b.X - x) <= 1 && std::abs(b.Y - y) <= 1)) {
    self->move_check_.reset();
    return G_SOURCE_REMOVE;
  }
  ++c.retries;
  gdk_window_move(g, x, y);
  self->checkMoveLater();
  return G_SOURCE_REMOVE;
}

std::uintptr_t WindowImpl::Handle() {
  if (!win_) return 0;
  gtk_widget_realize(win_);
  GdkWindow* g = gdkWindow();
  if (!g || !GDK_IS_X11_WINDOW(g)) return 0;
  return static_cast<std::uintptr_t>(gdk_x11_window_get_xid(g));
}

void WindowImpl::Show() {
  if (!win_) return;
  gtk_window_set_focus_on_map(gtkWindow(), !options_.Panel);
  gtk_widget_show(win_);
  if (!options_.Panel) gtk_window_present(gtkWindow());
}

void WindowImpl::ShowInactive() {
  if (!win_) return;
  gtk_window_set_focus_on_map(gtkWindow(), FALSE);
  gtk_widget_show(win_);
}

base::Error WindowImpl::SetIcon(std::span<const std::uint8_t> image) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  bool ok = gdk_pixbuf_loader_write(loader, image.data(), image.size(), nullptr) != FALSE;
  ok = gdk_pixbuf_loader_close(loader, nullptr) != FALSE && ok;
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!pixbuf) {
    g_object_unref(loader);
    return base::Error::New("velk: invalid image data");
  }
  if (win_) gtk_window_set_icon(gtkWindow(), pixbuf);
  g_object_unref(loader);
  return {};
}

void WindowImpl::StartDrag() {
  if (!win_ || !pressed_) return;
  gtk_window_begin_move_drag(gtkWindow(), static_cast<gint>(press_button_), press_x_, press_y_, press_time_);
}

// The hidden title bar.

void WindowImpl::makeButtons(GtkWidget* overlay) {
  buttons_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  auto button = [&](const char* icon, auto* on_click) {
    GtkWidget* b = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_MENU);
    gtk_widget_set_can_focus(b, FALSE);
    gtk_button_set_relief(GTK_BUTTON(b), GTK_RELIEF_NONE);
    connect(b, "clicked", on_click, this);
    connect(b, "leave-notify-event", &WindowImpl::onButtonLeave, this);
    gtk_container_add(GTK_CONTAINER(buttons_), b);
    return b;
  };
  close_button_ = button("window-close-symbolic", +[](GtkButton*, gpointer data) {
    auto* self = static_cast<WindowImpl*>(data);
    if (self->win_) gtk_window_close(self->gtkWindow());
  });
  min_button_ = button("window-minimize-symbolic", +[](GtkButton*, gpointer data) {
    static_cast<WindowImpl*>(data)->Minimize();
  });
  max_button_ = button("window-maximize-symbolic", +[](GtkButton*, gpointer data) {
    auto* self = static_cast<WindowImpl*>(data);
    if (self->IsMaximized()) {
      self->Unmaximize();
    } else {
      self->Maximize();
    }
  });
  gtk_widget_set_halign(buttons_, GTK_ALIGN_START);
  gtk_widget_set_valign(buttons_, GTK_ALIGN_START);
  gint height = 0;
  gtk_widget_get_preferred_height(buttons_, nullptr, &height);
  std::int64_t bar = options_.TitleBarHeight > 0 ? options_.TitleBarHeight : kTitleBarHeight;
  gint left = 0, top = 0;
  if (options_.TrafficLightPosition) {
    left = static_cast<gint>(options_.TrafficLightPosition->X);
    top = static_cast<gint>(options_.TrafficLightPosition->Y);
  } else {
    // Centred in the bar, as far from the left edge as from the top.
    top = std::max(0, static_cast<gint>(bar - height) / 2);
    left = top;
  }
  gtk_widget_set_margin_start(buttons_, left);
  gtk_widget_set_margin_top(buttons_, top);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), buttons_);
  updateButtons();
}

void WindowImpl::updateButtons() {
  if (!buttons_) return;
  gtk_widget_set_sensitive(close_button_, gtk_window_get_deletable(gtkWindow()));
  gtk_widget_set_sensitive(min_button_, minimizable_);
  gtk_widget_set_sensitive(max_button_, maximizable_);
}

std::int64_t WindowImpl::buttonsRight() {
  GtkAllocation a;
  gtk_widget_get_allocation(buttons_, &a);
  if (gtk_widget_get_realized(buttons_) && a.width > 1) return a.x + a.width;
  // Not laid out yet: the margin and the natural width.
  gint width = 0;
  gtk_widget_get_preferred_width(buttons_, nullptr, &width);
  return gtk_widget_get_margin_start(buttons_) + width;
}

platform::TitleBar WindowImpl::TitleBar() {
  if (!hidden_bar_ || closed_ || !buttons_ || IsFullScreen() || options_.HideWindowButtons) return {};
  std::int64_t height = options_.TitleBarHeight > 0 ? options_.TitleBarHeight : kTitleBarHeight;
  return {height, buttonsRight(), 0};
}

void WindowImpl::TitleBarDoubleClicked() {
  if (!win_) return;
  gchar* action = nullptr;
  g_object_get(gtk_widget_get_settings(win_), "gtk-titlebar-double-click", &action, nullptr);
  std::string a = action ? action : "toggle-maximize";
  g_free(action);
  if (a == "minimize") {
    Minimize();
  } else if (a == "lower") {
    Blur();
  } else if (a.starts_with("toggle-maximize")) {
    if (IsMaximized()) {
      Unmaximize();
    } else if (maximizable_) {
      // A window that cannot be maximized (a panel) is not, whatever asks.
      Maximize();
    }
  }
  // "none" and "menu" (no window menu here) do nothing.
}

// Native events.

gboolean WindowImpl::onDelete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<WindowImpl*>(data);
  if (self->closed_) return FALSE;
  // TRUE keeps the window.
  return self->handler_.ShouldClose() ? FALSE : TRUE;
}

void WindowImpl::onDestroy(GtkWidget*, gpointer data) { static_cast<WindowImpl*>(data)->destroyed(); }

gboolean WindowImpl::onConfigure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* self = static_cast<WindowImpl*>(data);
  if (self->closed_) return FALSE;
  platform::Rect b = self->ContentBounds();
  bool moved = self->geometry_known_ && (b.X != self->x_ || b.Y != self->y_);
  bool resized = self->geometry_known_ && (b.Width != self->width_ || b.Height != self->height_);
  self->geometry_known_ = true;
  self->x_ = b.X, self->y_ = b.Y, self->width_ = b.Width, self->height_ = b.Height;
  if (self->requested_ && *self->requested_ == std::pair<std::int64_t, std::int64_t>{b.Width, b.Height}) {
    self->requested_.reset();
  }
  if (self->size_check_) {
    self->checkSizeLater();
  } else if (self->fixed_want_ && self->reasks_ < kMaxReasks && !gtk_window_get_resizable(self->gtkWindow())) {
    // Checked once the geometry is quiet: a window that still has the size
    // asked for ends the check at once.
    self->size_check_ = SizeCheck{*self->fixed_want_, *self->fixed_want_, 0};
    self->checkSizeLater();
  }
  if (self->move_check_) self->checkMoveLater();
  // The owner may close or destroy the window from either call.
  std::shared_ptr<bool> alive = self->alive_;
  platform::WindowHandler& h = self->handler_;
  if (moved) h.Moved();
  if (resized && *alive && !self->closed_) h.Resized();
  return FALSE;
}

gboolean WindowImpl::onState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<WindowImpl*>(data);
  if (self->closed_) return FALSE;
  bool was_maximized = self->IsMaximized();
  GdkWindowState changed = event->changed_mask;
  self->state_ = event->new_window_state;
  // Collected first: a handler may close the window.
  std::vector<void (*)(WindowImpl&)> calls;
  if (changed & GDK_WINDOW_STATE_ICONIFIED) {
    calls.push_back((self->state_ & GDK_WINDOW_STATE_ICONIFIED)
                        ? +[](WindowImpl& w) { w.handler_.Minimized(); }
                        : +[](WindowImpl& w) { w.handler_.Restored(); });
  }
  if (self->IsMaximized() != was_maximized) {
    calls.push_back(self->IsMaximized() ? +[](WindowImpl& w) { w.handler_.Maximized(); }
                                        : +[](WindowImpl& w) { w.handler_.Unmaximized(); });
  }
  if (changed & GDK_WINDOW_STATE_FULLSCREEN) {
    calls.push_back(self->IsFullScreen() ? +[](WindowImpl& w) { w.handler_.EnteredFullScreen(); }
                                         : +[](WindowImpl& w) { w.handler_.LeftFullScreen(); });
    if (self->hidden_bar_) calls.push_back(+[](WindowImpl& w) { w.handler_.TitleBarChanged(); });
  }
  if (changed & GDK_WINDOW_STATE_ICONIFIED && self->surface_) {
    calls.push_back(+[](WindowImpl& w) {
      if (w.surface_) w.surface_->visibilityChanged();
    });
  }
  std::shared_ptr<bool> alive = self->alive_;
  for (auto call : calls) {
    if (!*alive || self->closed_) break;
    call(*self);
  }
  return FALSE;
}

gboolean WindowImpl::onFocusIn(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<WindowImpl*>(data);
  if (!self->closed_) self->handler_.Focused();
  return FALSE;
}

gboolean WindowImpl::onFocusOut(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<WindowImpl*>(data);
  if (!self->closed_) self->handler_.Blurred();
  return FALSE;
}

void WindowImpl::onPress(GtkGestureMultiPress* gesture, gint, gdouble, gdouble, gpointer data) {
  auto* self = static_cast<WindowImpl*>(data);
  GtkGesture* g = GTK_GESTURE(gesture);
  const GdkEvent* event = gtk_gesture_get_last_event(g, gtk_gesture_single_get_current_sequence(GTK_GESTURE_SINGLE(g)));
  guint button = 0;
  gdouble x = 0, y = 0;
  if (!event || !gdk_event_get_button(event, &button) || !gdk_event_get_root_coords(event, &x, &y)) return;
  self->pressed_ = true;
  self->press_button_ = button;
  self->press_x_ = static_cast<gint>(std::lround(x));
  self->press_y_ = static_cast<gint>(std::lround(y));
  self->press_time_ = gdk_event_get_time(event);
}

gboolean WindowImpl::onMap(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<WindowImpl*>(data);
  if (self->closed_) return FALSE;
  if (!self->frame_sized_) {
    // The window system's frame is known now: the options' size was the
    // frame's, so the content gives up the frame's share.
    self->frame_sized_ = true;
    Decorations d = self->decorations();
    if ((d.Width > 0 || d.Height > 0) && self->options_.Width > 0 && self->options_.Height > 0 &&
        !self->IsMaximized() && !self->IsFullScreen()) {
      gint w = static_cast<gint>(std::max<std::int64_t>(self->options_.Width - d.Width, 1));
      gint h = static_cast<gint>(std::max<std::int64_t>(self->options_.Height - d.Height, 1));
      if (!self->options_.Resizable) gtk_widget_set_size_request(gtk_bin_get_child(GTK_BIN(self->win_)), w, h);
      gtk_window_resize(self->gtkWindow(), w, h);
    }
  }
  if (!self->placed_) {
    // A window manager may place a new window by its own rule (openbox puts
    // windows that decorate themselves at its first free spot): the first
    // map asks for the options' place again.
    self->placed_ = true;
    if (!self->options_.Center && !self->IsMaximized() && !self->IsFullScreen()) {
      gtk_window_move(self->gtkWindow(), static_cast<gint>(self->options_.X), static_cast<gint>(self->options_.Y));
    }
  }
  if (self->surface_) self->surface_->visibilityChanged();
  return FALSE;
}

gboolean WindowImpl::onUnmap(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<WindowImpl*>(data);
  if (!self->closed_ && self->surface_) self->surface_->visibilityChanged();
  return FALSE;
}

bool WindowImpl::menuKey(const GdkEventKey* e) {
  if (closed_ || e->type != GDK_KEY_PRESS || e->is_modifier) return false;
  // Ctrl is the menus' command modifier here, and a terminal's control key:
  // a content that reads keys itself takes its Ctrl chords (^C, ^W, ^Z)
  // while it has the focus, all but the quit item's, which quits as its
  // label says.
  Input* in = surface_ ? surface_->input() : nullptr;
  if (in && in->readsKeys() && controlChord(e->state) && gtk_window_get_focus(gtkWindow()) == area_) {
    return menuTables(e, /*quit_only=*/true);
  }
  return menuTables(e);
}

void WindowImpl::declinedChord(const GdkEventKey* e) {
  if (closed_ || e->type != GDK_KEY_PRESS || e->is_modifier) return;
  (void)menuTables(e);
}

bool WindowImpl::menuTables(const GdkEventKey* e, bool quit_only) {
  platform::Modifiers mods = modifiersOf(e->state);
  auto match = [&](const KeyTable& t) {
    return quit_only ? t.matchQuit(e->keyval, mods) : t.match(e->keyval, mods);
  };
  if (auto id = match(menu_keys_)) {
    handler_.MenuItemClicked(*id);
    return true;
  }
  AppMenus& app = appMenus();
  if (auto id = match(app.Table)) {
    if (app.Handler) app.Handler->MenuItemClicked(*id);
    return true;
  }
  return false;
}

void WindowImpl::key(GdkEventKey* e) {
  std::shared_ptr<bool> alive = alive_;
  if (menuKey(e) || !*alive || closed_) return;
  if (Input* in = surface_ ? surface_->input() : nullptr) in->key(e);
}

gboolean WindowImpl::onKeyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
  return static_cast<WindowImpl*>(data)->menuKey(event) ? TRUE : FALSE;
}

gboolean WindowImpl::onLeave(GtkWidget*, GdkEventCrossing* event, gpointer data) {
  auto* self = static_cast<WindowImpl*>(data);
  if (self->closed_ || event->detail == GDK_NOTIFY_INFERIOR) return FALSE;
  if (Input* in = self->surface_ ? self->surface_->input() : nullptr) in->windowLeft();
  return FALSE;
}

// The pointer left a window button: when not for the surface below, it left
// the window.
gboolean WindowImpl::onButtonLeave(GtkWidget*, GdkEventCrossing* event, gpointer data) {
  auto* self = static_cast<WindowImpl*>(data);
  Input* in = !self->closed_ && self->surface_ ? self->surface_->input() : nullptr;
  GdkWindow* g = self->area_ ? gtk_widget_get_window(self->area_) : nullptr;
  if (!in || !g) return FALSE;
  gint ox = 0, oy = 0;
  gdk_window_get_origin(g, &ox, &oy);
  double x = event->x_root - ox, y = event->y_root - oy;
  if (x < 0 || y < 0 || x >= gtk_widget_get_allocated_width(self->area_) ||
      y >= gtk_widget_get_allocated_height(self->area_)) {
    in->windowLeft();
  }
  return FALSE;
}

gboolean WindowImpl::onVisibility(GtkWidget*, GdkEventVisibility* event, gpointer data) {
  auto* self = static_cast<WindowImpl*>(data);
  self->obscured_ = event->state == GDK_VISIBILITY_FULLY_OBSCURED;
  if (!self->closed_ && self->surface_) self->surface_->visibilityChanged();
  return FALSE;
}

// The surface.

SurfaceImpl::SurfaceImpl(WindowImpl& window, GtkWidget* area)
    : window_(window), area_(area), pacer_(*this, [this](bool paced) {
        platform::SurfaceEvent e;
        e.Kind = platform::kEventFrame;
        e.Paced = paced;
        return send(e);
      }) {
  connect(area_, "draw", &SurfaceImpl::onDraw, this);
  connect(area_, "size-allocate", &SurfaceImpl::onSizeAllocate, this);
  connect(area_, "notify::scale-factor", &SurfaceImpl::onScaleChanged, this);
  connect(area_, "focus-in-event", &SurfaceImpl::onFocusIn, this);
  connect(area_, "focus-out-event", &SurfaceImpl::onFocusOut, this);
  source_ = std::make_unique<DragSource>(area_);  // before the input, whose press handler takes the press
  input_ = std::make_unique<Input>(area_, [this](const platform::SurfaceEvent& e) { return send(e); });
  input_->onDeclinedChord([this](const void* e) { window_.declinedChord(static_cast<const GdkEventKey*>(e)); });
  drop_ = std::make_unique<DropTarget>(area_, [this](const platform::SurfaceEvent& e) { return send(e); });
}

void SurfaceImpl::close() {
  if (closed_) return;
  closed_ = true;
  pacer_.Close();
  if (input_) input_->close();
  if (drop_) drop_->close();
  if (source_) source_->close();
  if (web_views_) web_views_->Close();
  if (area_) g_signal_handlers_disconnect_by_data(area_, this);
  area_ = nullptr;
  freeImage();
}

bool SurfaceImpl::send(const platform::SurfaceEvent& event) {
  if (closed_ || window_.closed()) return false;
  return window_.handler().SurfaceEvent(event);
}

void SurfaceImpl::visibilityChanged() {
  if (closed_) return;
  bool now = window_.occluded();
  bool was = occluded_;
  occluded_ = now;
  if (was && !now) {
    platform::SurfaceEvent e;
    e.Kind = platform::kEventUncovered;
    send(e);
  }
}

bool SurfaceImpl::Occluded() { return !closed_ && window_.occluded(); }

void SurfaceImpl::Start() {
  if (area_ && tick_id_ == 0) tick_id_ = gtk_widget_add_tick_callback(area_, &SurfaceImpl::onTick, this, nullptr);
}

void SurfaceImpl::Stop() {
  if (area_ && tick_id_ != 0) gtk_widget_remove_tick_callback(area_, tick_id_);
  tick_id_ = 0;
}

std::uint64_t SurfaceImpl::Cycle() {
  GdkFrameClock* clock = area_ ? gtk_widget_get_frame_clock(area_) : nullptr;
  return clock ? static_cast<std::uint64_t>(gdk_frame_clock_get_frame_counter(clock)) : 0;
}

gboolean SurfaceImpl::onTick(GtkWidget*, GdkFrameClock*, gpointer data) {
  auto* self = static_cast<SurfaceImpl*>(data);
  ++self->ticks_;
  self->pacer_.Tick();
  return G_SOURCE_CONTINUE;
}

void SurfaceImpl::Idle() {
  pacer_.Idle();
  freeImage();
}

bool SurfaceImpl::valid(std::span<const std::uint8_t> pixels, std::int64_t stride, std::int64_t width,
                        std::int64_t height) {
  if (width <= 0 || height <= 0 || stride < width * 4) return false;
  return static_cast<std::uint64_t>(pixels.size()) >= static_cast<std::uint64_t>(stride) * static_cast<std::uint64_t>(height);
}

void SurfaceImpl::ensureImage(std::int64_t width, std::int64_t height) {
  if (image_ && cairo_image_surface_get_width(image_) == width && cairo_image_surface_get_height(image_) == height) {
    return;
  }
  freeImage();
  image_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height));
}

void SurfaceImpl::freeImage() {
  if (image_) cairo_surface_destroy(image_);
  image_ = nullptr;
}

void SurfaceImpl::copyRect(std::span<const std::uint8_t> pixels, std::int64_t stride, const platform::Rect& r) {
  // Cairo's ARGB32 is native-endian 32-bit words: on little-endian machines
  // the same bytes as blue, green, red, alpha.
  cairo_surface_flush(image_);
  std::uint8_t* dst = cairo_image_surface_get_data(image_);
  auto dst_stride = static_cast<std::int64_t>(cairo_image_surface_get_stride(image_));
  auto row_bytes = static_cast<std::size_t>(r.Width * 4);
  for (std::int64_t y = r.Y; y < r.Y + r.Height; ++y) {
    std::memcpy(dst + y * dst_stride + r.X * 4, pixels.data() + y * stride + r.X * 4, row_bytes);
  }
  cairo_surface_mark_dirty_rectangle(image_, static_cast<int>(r.X), static_cast<int>(r.Y),
                                     static_cast<int>(r.Width), static_cast<int>(r.Height));
}

void SurfaceImpl::PresentPixels(std::span<const std::uint8_t> pixels, std::int64_t stride, std::int64_t width,
                                std::int64_t height) {
  if (closed_ || !valid(pixels, stride, width, height)) return;
  ensureImage(width, height);
  if (cairo_surface_status(image_) != CAIRO_STATUS_SUCCESS) {
    freeImage();
    return;
  }
  copyRect(pixels, stride, {0, 0, width, height});
  presented_ = true;
  gtk_widget_queue_draw(area_);
  counted();
}

void SurfaceImpl::PresentDamage(std::span<const std::uint8_t> pixels, std::int64_t stride, std::int64_t width,
                                std::int64_t height, const std::vector<platform::Rect>& damage) {
  if (closed_ || !valid(pixels, stride, width, height)) return;
  if (!image_ || cairo_image_surface_get_width(image_) != width || cairo_image_surface_get_height(image_) != height) {
    PresentPixels(pixels, stride, width, height);  // nothing to patch: the whole frame
    return;
  }
  double scale = std::max(1, gtk_widget_get_scale_factor(area_));
  for (const platform::Rect& d : damage) {
    std::int64_t x0 = std::clamp<std::int64_t>(d.X, 0, width), y0 = std::clamp<std::int64_t>(d.Y, 0, height);
    std::int64_t x1 = std::clamp<std::int64_t>(d.X + d.Width, 0, width);
    std::int64_t y1 = std::clamp<std::int64_t>(d.Y + d.Height, 0, height);
    if (x1 <= x0 || y1 <= y0) continue;
    copyRect(pixels, stride, {x0, y0, x1 - x0, y1 - y0});
    // In points, rounded outwards.
    auto px0 = static_cast<int>(std::floor(static_cast<double>(x0) / scale));
    auto py0 = static_cast<int>(std::floor(static_cast<double>(y0) / scale));
    auto px1 = static_cast<int>(std::ceil(static_cast<double>(x1) / scale));
    auto py1 = static_cast<int>(std::ceil(static_cast<double>(y1) / scale));
    gtk_widget_queue_draw_area(area_, px0, py0, px1 - px0, py1 - py0);
  }
  presented_ = true;
  counted();
}

void SurfaceImpl::counted() {
  ++presents_;
  // VELK_PRESENTED=1: a line per presented frame, for counting the frames a
  // window draws from outside the process.
  static const bool log = [] {
    const char* v = std::getenv("VELK_PRESENTED");
    return v && std::string_view(v) == "1";
  }();
  if (log) base::Logf("velk: presented frame {}", presents_);
}

gboolean SurfaceImpl::onDraw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* self = static_cast<SurfaceImpl*>(data);
  if (self->image_) {
    double scale = std::max(1, gtk_widget_get_scale_factor(widget));
    cairo_surface_set_device_scale(self->image_, scale, scale);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, self->image_, 0, 0);
    cairo_paint(cr);
    ++self->paints_;
    return TRUE;
  }
  if (self->background_ && !self->presented_) {
    const platform::Color& c = *self->background_;
    cairo_set_source_rgba(cr, c.R / 255.0, c.G / 255.0, c.B / 255.0, c.A / 255.0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
  }
  // The frame was let go (Idle) and the window needs painting again: the
  // content draws a new one.
  if (self->presented_) self->pacer_.RequestFrame();
  return FALSE;
}

void SurfaceImpl::sizeChanged() {
  if (closed_ || !area_) return;
  int w = gtk_widget_get_allocated_width(area_), h = gtk_widget_get_allocated_height(area_);
  int s = gtk_widget_get_scale_factor(area_);
  if (w == last_width_ && h == last_height_ && s == last_scale_) return;
  last_width_ = w, last_height_ = h, last_scale_ = s;
  platform::SurfaceEvent e;
  e.Kind = platform::kEventResized;
  send(e);
  pacer_.RequestFrame();
}

void SurfaceImpl::onSizeAllocate(GtkWidget*, GdkRectangle*, gpointer data) {
  static_cast<SurfaceImpl*>(data)->sizeChanged();
}

void SurfaceImpl::onScaleChanged(GObject*, GParamSpec*, gpointer data) {
  static_cast<SurfaceImpl*>(data)->sizeChanged();
}

gboolean SurfaceImpl::onFocusIn(GtkWidget*, GdkEvent*, gpointer data) {
  platform::SurfaceEvent e;
  e.Kind = platform::kEventFocus;
  static_cast<SurfaceImpl*>(data)->send(e);
  return FALSE;
}

gboolean SurfaceImpl::onFocusOut(GtkWidget*, GdkEvent*, gpointer data) {
  platform::SurfaceEvent e;
  e.Kind = platform::kEventBlur;
  static_cast<SurfaceImpl*>(data)->send(e);
  return FALSE;
}

platform::SurfaceSize SurfaceImpl::Size() {
  if (closed_ || !area_) return {};
  return {static_cast<double>(gtk_widget_get_allocated_width(area_)),
          static_cast<double>(gtk_widget_get_allocated_height(area_)),
          static_cast<double>(std::max(1, gtk_widget_get_scale_factor(area_)))};
}

double SurfaceImpl::RefreshRate() {
  if (closed_ || !area_) return 0;
  GdkWindow* g = gtk_widget_get_window(area_);
  if (!g) return 0;
  GdkMonitor* m = gdk_display_get_monitor_at_window(gtk_widget_get_display(area_), g);
  if (!m) return 0;
  int millihertz = gdk_monitor_get_refresh_rate(m);
  return millihertz > 0 ? millihertz / 1000.0 : 0;
}

}  // namespace

std::unique_ptr<platform::Window> newWindow(const platform::WindowOptions& options,
                                            platform::WindowHandler& handler) {
  return std::make_unique<WindowImpl>(options, handler);
}

SurfaceProbe Probe(platform::Surface& surface) {
  auto* s = dynamic_cast<SurfaceImpl*>(&surface);
  return s ? s->probe() : SurfaceProbe{};
}

void* NativeWindow(platform::Window& window) {
  auto* w = dynamic_cast<WindowImpl*>(&window);
  return w ? static_cast<void*>(w->gtkWindow()) : nullptr;
}

void* contentWidget(platform::Window& window) {
  auto* w = dynamic_cast<WindowImpl*>(&window);
  return w ? static_cast<void*>(w->content()) : nullptr;
}

void HandleKey(platform::Window& window, void* event) {
  if (auto* w = dynamic_cast<WindowImpl*>(&window)) w->key(static_cast<GdkEventKey*>(event));
}

std::uintptr_t PopupMenuHandle() { return openPopupMenu(); }

}  // namespace velk::gtk
