// The window host: the engine's only way out to its window. It presents
// frames on the GPU when it can and otherwise in software, paces display
// ticks by the renderer's readiness, switches wide colour, frees memory when
// idle, runs the engine's timers and answers the connection's callbacks.
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <thread>

#include "base/log.h"
#include "velk/internal/text/text.h"
#include "velk/ui/core/engine.h"

namespace velk::ui {
namespace detail {

// ---- The system clock and its timers ----------------------------------------

namespace {

// A timer with a thread of its own, made on first arming.
class ThreadTimer final : public Timer {
 public:
  // fn runs on the timer's own thread, not on the thread that armed it.
  explicit ThreadTimer(std::function<void()> fn) : fn_(std::move(fn)) {}
  // quit_ is set under the lock before the wake, so the loop cannot miss it. join then waits out a
  // fn_ already running, so no callback outlives the timer.
  ~ThreadTimer() override {
    {
      std::lock_guard lock(mu_);
      quit_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  // The thread starts only at the first Reset. The notify wakes a loop waiting on an older
  // deadline so that it reads the new due_.
  void Reset(base::Duration after) override {
    std::lock_guard lock(mu_);
    due_ = std::chrono::steady_clock::now() + after, armed_ = true;
    if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
    cv_.notify_all();
  }
  // Only disarms: the thread stays and waits until the next Reset or destruction.
  void Stop() override {
    std::lock_guard lock(mu_);
    armed_ = false;
    cv_.notify_all();
  }

 private:
  // A notify or a spurious wake returns no_timeout and loops to re-read the state. A timeout fires
  // only if the timer is still armed and now ≥ due_, which covers a Reset that moved the deadline
  // later. armed_ is cleared before fn_ and the lock is dropped around it, so fn_ may call Reset
  // or Stop.
  void loop() {
    std::unique_lock lock(mu_);
    while (!quit_) {
      if (!armed_) {
        cv_.wait(lock);
        continue;
      }
      if (cv_.wait_until(lock, due_) == std::cv_status::timeout && armed_ && !quit_ &&
          std::chrono::steady_clock::now() >= due_) {
        armed_ = false;
        lock.unlock();
        fn_();
        lock.lock();
      }
    }
  }
  std::function<void()> fn_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::chrono::steady_clock::time_point due_;
  bool armed_ = false, quit_ = false;
  std::thread thread_;
};

class System final : public Clock {
 public:
  base::Time Now() override { return base::Time::Now(); }
  std::unique_ptr<Timer> NewTimer(std::function<void()> fn) override {
    return std::make_unique<ThreadTimer>(std::move(fn));
  }
};

std::mutex gpuMu;
// Guarded by gpuMu. Except on Apple the factory starts empty, so newGPURenderer gives ErrNoGPU
// until setNewGPURenderer installs one.
GPUFactory& gpuFactory() {
#if defined(__APPLE__)
  // Toolkit windows draw with Metal when their surface offers a layer; a
  // renderer that cannot be made leaves the window drawing in software.
  static GPUFactory f = [](std::uintptr_t layer) { return newMetalRenderer(layer); };
#else
  static GPUFactory f;
#endif
  return f;
}

inline const base::Error ErrNoLayer = base::Error::New("the surface has no layer");
inline const base::Error ErrNoGPU = base::Error::New("no GPU renderer on this platform");

}  // namespace

Clock& SystemClock() {
  static System s;
  return s;
}

void setNewGPURenderer(GPUFactory f) {
  std::lock_guard lock(gpuMu);
  gpuFactory() = std::move(f);
}

// A zero layer fails before the factory is consulted. The factory is copied under the lock and
// called outside it, so making a renderer does not hold gpuMu.
base::Result<std::unique_ptr<GPURenderer>> newGPURenderer(std::uintptr_t layer) {
  if (layer == 0) return std::unexpected(ErrNoLayer);
  GPUFactory f;
  {
    std::lock_guard lock(gpuMu);
    f = gpuFactory();
  }
  if (!f) return std::unexpected(ErrNoGPU);
  return f(layer);
}

// ---- The host -----------------------------------------------------------------

class WindowHost final : public Host {
 public:
  WindowHost(surface::Conn& conn, Clock& clock) : conn_(conn), clock_(clock) {}
  // Timer threads are stopped and joined before the engine their callbacks reach is destroyed.
  ~WindowHost() override {
    afterT_.reset(), repaintT_.reset(), idleT_.reset();
    rt.reset();
  }

  std::unique_ptr<Engine> rt;

  // Connection callbacks.
  bool event(const platform::SurfaceEvent& e);
  void capture(std::int64_t& w, std::int64_t& h, std::vector<std::uint8_t>& rgba);
  void detach();

  // Host.
  void afterTimer(base::Time t) override { arm(afterT_, t, [this] { conn_.Invalidate ? conn_.Invalidate() : void(); }); }
  void repaintTimer(base::Time t) override {
    arm(repaintT_, t, [this] { post([this] { if (rt) rt->repaintNow(); }); });
  }
  void invalidate() override {
    if (conn_.Invalidate) conn_.Invalidate();
  }
  bool isDark() override { return conn_.IsDark && conn_.IsDark(); }
  platform::Preferences preferences() override {
    return conn_.Preferences ? conn_.Preferences() : platform::Preferences{};
  }
  std::string locale() override { return conn_.Locale ? conn_.Locale() : std::string{}; }
  i18n::Region region() override { return conn_.Region ? conn_.Region() : i18n::Region{}; }
  // False until the first frame has been presented.
  bool occluded() override {
    if (!shown_) return false;
    auto* o = conn_.Surface ? conn_.Surface->AsOccludableSurface() : nullptr;
    return o && o->Occluded();
  }
  void openURL(const std::string& url, std::function<void(base::Error)> done) override {
    if (conn_.OpenURL) conn_.OpenURL(url, std::move(done));
  }
  // Without Post, fn is not kept; the host asks for an invalidate instead.
  void post(std::function<void()> fn) override {
    if (conn_.Post) {
      conn_.Post(std::move(fn));
    } else {
      invalidate();
    }
  }
  void present(const scene::Scene& s) override;
  bool accelerated() override;
  std::string readClipboard() override { return conn_.Clipboard ? conn_.Clipboard->ReadText() : std::string{}; }
  platform::TransferData readClipboardData(const std::vector<transfer::Format>& formats) override {
    if (!conn_.Clipboard) return nullptr;
    auto data = conn_.Clipboard->ReadData(formats);
    if (!data) {
      // A failed read returns nothing rather than a part passed off as whole.
      base::Logf("velk: reading the clipboard: {}", data.error());
      return nullptr;
    }
    return *data;
  }
  std::vector<transfer::Format> clipboardFormats() override {
    return conn_.Clipboard ? conn_.Clipboard->Formats() : std::vector<transfer::Format>{};
  }
  void requestFrame() override {
    if (conn_.Surface) conn_.Surface->RequestFrame();
  }
  bool rightToLeft() override { return conn_.RightToLeft && conn_.RightToLeft(); }
  void setCursor(Cursor c) override {
    if (conn_.Surface) conn_.Surface->SetCursor(c);
  }
  // With no surface, all three come back as zero.
  void size(float& w, float& h, float& scale) override {
    if (!conn_.Surface) return void(w = h = scale = 0);
    platform::SurfaceSize s = conn_.Surface->Size();
    w = static_cast<float>(s.Width), h = static_cast<float>(s.Height), scale = static_cast<float>(s.Scale);
  }
  ui::TitleBar titleBar() override {
    if (!conn_.TitleBar) return {};
    platform::TitleBar t = conn_.TitleBar();
    return {static_cast<float>(t.Height), static_cast<float>(t.Left), static_cast<float>(t.Right)};
  }
  bool vibrancy() override {
    auto* m = conn_.Surface ? conn_.Surface->AsMaterialSurface() : nullptr;
    return m && m->ShowsMaterial();
  }
  void writeClipboard(const std::string& s) override {
    if (conn_.Clipboard) conn_.Clipboard->WriteText(s);
  }
  void writeClipboardData(platform::TransferData data) override {
    if (!conn_.Clipboard) return;
    if (base::Error err = conn_.Clipboard->WriteData(std::move(data), nullptr)) {
      base::Logf("velk: writing the clipboard: {}", err);
    }
  }
  // path_ is set by present; renderer details are added only for a GPU frame whose renderer
  // reports some.
  std::string framePath() override {
    if (path_ == "drawn on the GPU" && gpu_) {
      std::string info = gpu_->FrameInfo();
      if (!info.empty()) return path_ + ": " + info;
    }
    return path_;
  }
  base::Time now() override { return clock_.Now(); }
  Clock& clock() override { return clock_; }
  void setTextInput(const platform::TextInputState& st) override {
    if (conn_.Surface) conn_.Surface->SetTextInput(st);
  }
  void escape() override {
    if (conn_.Escape) conn_.Escape();
  }
  void startDrag() override {
    if (conn_.StartDrag) conn_.StartDrag();
  }
  void titleBarDoubleClicked() override {
    if (conn_.TitleBarDoubleClicked) conn_.TitleBarDoubleClicked();
  }
  // Web views and accessibility.
  void placeWebViews(const std::vector<PlacedWebView>& list) override { sendWebViewPlaces(web_.get(), list, conn_); }
  void updateAccessibility(const platform::AccessTree& tree) override {
    if (conn_.Surface) conn_.Surface->UpdateAccessibility(tree);
  }
  platform::WebView* platformWebView(surface::WebView* v) override { return v ? v->SurfaceWebView(conn_) : nullptr; }
  // Platform data drags.
  base::Error startDataDrag(platform::TransferData data, std::shared_ptr<const void> local,
                            surface::DragOptions options, float x, float y) override {
    if (!conn_.StartDataDrag) return base::Error::New("ui: the window cannot start data drags");
    return conn_.StartDataDrag(std::move(data), std::move(local), std::move(options), static_cast<double>(x),
                               static_cast<double>(y));
  }
  void cancelDataDrag() override {
    if (conn_.CancelDataDrag) conn_.CancelDataDrag();
  }
  void setDropFormats(const std::vector<transfer::Format>& formats) override {
    if (conn_.Surface) conn_.Surface->SetDropFormats(formats);
  }
  // Menus: the window's popup service, when it has one. A dismissal (no
  // index) reports nothing; a pick reaches the UI thread in a turn of its
  // own, never inside the frame that showed the menu.
  void popupMenu(const platform::Menu& menu, float x, float y, std::function<void(std::int64_t)> done) override {
    if (!conn_.PopupMenu) return;
    conn_.PopupMenu(menu, static_cast<double>(x), static_cast<double>(y),
                    [post = conn_.Post, done = std::move(done)](std::int64_t id) {
                      if (id < 0 || !done) return;
                      if (post) {
                        post([done, id] { done(id); });
                      } else {
                        done(id);
                      }
                    });
  }

 private:
  // The timer is made once with the first fn; later calls only reset its deadline. A time already
  // past waits 1 ms, so a deadline 5 ms ago fires after 1 ms.
  void arm(std::unique_ptr<Timer>& t, base::Time at, std::function<void()> fn) {
    if (at.IsZero()) {
      if (t) t->Stop();
      return;
    }
    if (!t) t = clock_.NewTimer(std::move(fn));
    t->Reset(std::max<base::Duration>(at.Sub(clock_.Now()), std::chrono::milliseconds(1)));
  }
  bool waitDisplay();
  void makeGPU();
  void recheck();
  bool render(const scene::Scene& s);
  void retryLater();
  void useWide(const scene::Scene& s);
  void armIdle(base::Duration d);
  void idle();
  void releaseGPU() {
    if (gpu_) gpu_->Release(), gpu_.reset();
  }

  surface::Conn& conn_;
  Clock& clock_;
  std::unique_ptr<GPURenderer> gpu_;
  bool gpuTried_ = false;
  bool told_ = false, asked_ = false;  // the answer last given to painters, and whether they asked this frame
  // gpuSince_ is when the current renderer was made; a zero retryAt_ means no retry is scheduled.
  base::Time gpuSince_, retryAt_;
  // Doubles per scheduled retry, kept between 1 s and 30 s.
  base::Duration backoff_{0};
  raster::Renderer soft_;
  std::vector<platform::Rect> damageRects_;  // the damage a frame presents, kept across frames
  const scene::Scene* last_ = nullptr;
  base::Time lastFrame_;
  // True only while the engine handles a frame event; present outside one asks for a frame
  // instead.
  bool framing_ = false;
  std::string path_;
  bool wide_ = false;
  // Wide colour stays wanted until 2 s after the last scene that had wide content.
  base::Time wideUntil_;
  std::unique_ptr<Timer> idleT_, afterT_, repaintT_;
  base::Time idleAt_;
  bool idleArmed_ = false;
  bool detached_ = false, shown_ = false;
  // A paced frame is being held until the renderer named by waitingOn_ is ready; waitedAt_ is when
  // the wait began.
  bool waiting_ = false;
  GPURenderer* waitingOn_ = nullptr;
  base::Time waitedAt_;
  Lazy<WebViewHost> web_;  // the web-view placement last sent
  friend class ui::Content;
};

// A device reset drops the renderer and clears gpuTried_ and retryAt_, so the next present makes a
// new one at once.
bool WindowHost::event(const platform::SurfaceEvent& e) {
  if (!rt) return false;
  switch (e.Kind) {
    case platform::kEventFrame: {
      if (e.Paced && waitDisplay()) return true;
      waiting_ = false, waitingOn_ = nullptr;
      framing_ = true;
      bool r = rt->event(e);
      framing_ = false;
      return r;
    }
    case platform::kEventDeviceReset:
      releaseGPU();
      gpuTried_ = false, retryAt_ = {};
      requestFrame();
      return false;
    case platform::kEventWebViewTabOut:
      webViewTabOut(*rt, web_.get(), e.WebView, (e.Mods & ModShift) != 0);
      return true;
    default:
      return rt->event(e);
  }
}

// Returns true to skip this frame. A wait already pending on the same renderer skips again without
// registering a second wake; a new renderer is not held by a wait on an old one. The wake posts to
// the UI thread, dates the frame at the moment waiting began and asks the paced surface for a
// frame now.
bool WindowHost::waitDisplay() {
  auto* paced = conn_.Surface ? conn_.Surface->AsPacedSurface() : nullptr;
  if (!gpu_ || !gpu_->HasReady() || !paced || !conn_.Post) return false;
  if (waiting_ && waitingOn_ == gpu_.get()) return true;
  base::Time t = now();
  auto wake = [this] {
    conn_.Post([this] {
      if (!waiting_ || detached_) return;
      waiting_ = false, waitingOn_ = nullptr;
      if (rt) rt->setFrameAt(waitedAt_);
      if (auto* p = conn_.Surface->AsPacedSurface()) p->FrameNow();
    });
  };
  if (gpu_->Ready(wake)) return false;
  waiting_ = true, waitingOn_ = gpu_.get(), waitedAt_ = t;
  return true;
}

// The Recheck guard runs recheck on every return, the early ones included. path_ is cleared first,
// so a skipped frame reports no path.
void WindowHost::present(const scene::Scene& s) {
  last_ = &s;
  path_.clear();
  struct Recheck {
    WindowHost& h;
    ~Recheck() { h.recheck(); }
  } recheck{*this};
  if (s.Width < 1 || s.Height < 1) return;
  if (!framing_) return requestFrame();
  base::Time t = now();
  bool retry_due = !retryAt_.IsZero() && t >= retryAt_;
  // Makes the renderer on the first present, or later only once a scheduled retry is due.
  if (!gpuTried_ || (!gpu_ && retry_due)) makeGPU();
  lastFrame_ = t;
  armIdle(std::chrono::seconds(2));
  useWide(s);
  if (render(s)) {
    path_ = "drawn on the GPU";
  } else {
    path_ = "drawn in memory";
    auto damage = soft_.Render(s);
    const raster::Image& img = soft_.Image;
    std::span<const std::uint8_t> pix(img.Pix.data(), img.Pix.size());
    if (auto* d = conn_.Surface->AsDamageSurface()) {
      std::vector<platform::Rect>& rects = damageRects_;
      rects.clear();
      // Damage comes as min/max corners and goes out as x, y, width, height; with no damage
      // nothing is presented.
      for (const auto& r : damage) rects.push_back({r.MinX, r.MinY, r.MaxX - r.MinX, r.MaxY - r.MinY});
      if (!rects.empty()) d->PresentDamage(pix, img.Stride, img.W, img.H, rects);
    } else {
      conn_.Surface->PresentPixels(pix, img.Stride, img.W, img.H);
    }
  }
  // Ready is posted once, after the first present, and only when both Ready and Post exist.
  if (!shown_) {
    shown_ = true;
    if (conn_.Ready && conn_.Post) conn_.Post(conn_.Ready);
  }
}

// May make the renderer during a frame, so painters get the same answer that present will use.
bool WindowHost::accelerated() {
  if (framing_ && !gpuTried_) makeGPU();
  told_ = gpu_ != nullptr, asked_ = true;
  return told_;
}

void WindowHost::recheck() {
  // Painters that chose how to draw by the answer build again when the
  // renderer came or went since they asked.
  if (asked_ && (gpu_ != nullptr) != told_) invalidate();
  asked_ = false;
}

// before tells whether an attempt was made already; a failure on the first attempt schedules no
// retry. VELK_GPU=0 or a surface with no native handle leaves drawing in software without a log.
// wide_ is cleared so that useWide asks the new renderer again.
void WindowHost::makeGPU() {
  bool before = gpuTried_;
  gpuTried_ = true, retryAt_ = {};
  platform::SurfaceNative native = conn_.Surface->Native();
  const char* env = std::getenv("VELK_GPU");
  bool zero = native.HWND == 0 && !native.Composed && native.View == 0 && native.Layer == 0 && native.Widget == 0 &&
              native.GLArea == 0 && native.Canvas == 0;
  if ((env && std::string_view(env) == "0") || zero) return;
  auto made = newGPURenderer(native.Layer);
  if (!made) {
    base::Logf("velk: drawing without the GPU: {}", made.error());
    if (before) retryLater();
    return;
  }
  if (before) base::Log("velk: drawing with the GPU again");
  gpu_ = std::move(*made);
  gpuSince_ = now(), wide_ = false;
  if (conn_.Post) gpu_->SetPost(conn_.Post);
}

// On the first failure the renderer is dropped and a new one is made and tried once. backoff_ is
// reset if the old renderer ran over 60 s. A second failure schedules a retry; a failed remake
// ends the loop at the !gpu_ test.
bool WindowHost::render(const scene::Scene& s) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!gpu_) return false;
    base::Error err = gpu_->Render(s);
    if (!err) return true;
    base::Logf("velk: drawing without the GPU: {}", err);
    base::Duration ran = now().Sub(gpuSince_);
    releaseGPU();
    if (attempt == 1) {
      retryLater();
      return false;
    }
    if (ran > std::chrono::seconds(60)) backoff_ = base::Duration{0};
    makeGPU();
  }
  return false;
}

// From 0 the first retry waits 1 s (0·2 clamped up), then 2 s, 4 s, up to 30 s.
void WindowHost::retryLater() {
  backoff_ = std::clamp<base::Duration>(backoff_ * 2, std::chrono::seconds(1), std::chrono::seconds(30));
  retryAt_ = now().Add(backoff_);
}

void WindowHost::useWide(const scene::Scene& s) {
  if (!gpu_ || !gpu_->HasSetWide()) return;
  base::Time t = now();
  if (!s.Wide.empty()) wideUntil_ = t.Add(std::chrono::seconds(2));
  auto* g = conn_.Surface->AsWideGamutSurface();
  // Wide is wanted only while wideUntil_ lies ahead and the surface reports wide gamut; wide_
  // keeps what SetWide returned.
  bool want = t < wideUntil_ && g && g->WideGamut();
  if (want != wide_) wide_ = gpu_->SetWide(want);
}

// Only moves the deadline earlier. If a frame at t arms t + 2 s and a frame at t + 1.5 s wants t +
// 3.5 s, nothing changes; idle at t + 2 s sees 0.5 s since the frame and re-arms for 1.5 s.
void WindowHost::armIdle(base::Duration d) {
  if (!conn_.Post) return;
  base::Time want = now().Add(d);
  if (idleArmed_ && idleAt_ <= want) return;
  idleAt_ = want, idleArmed_ = true;
  if (!idleT_) idleT_ = clock_.NewTimer([this] { conn_.Post([this] { idle(); }); });
  idleT_->Reset(d);
}

// Frees the software buffers and tells an idle surface; the GPU renderer is kept.
void WindowHost::idle() {
  idleArmed_ = false;
  if (detached_) return;
  base::Duration since = now().Sub(lastFrame_);
  if (since < std::chrono::seconds(2)) return armIdle(std::chrono::seconds(2) - since);
  soft_.Release();
  if (auto* i = conn_.Surface->AsIdleSurface()) i->Idle();
}

// Runs a frame if none has been presented or the engine is held. It then renders the last scene
// into a fresh image in software, whichever path presented it.
void WindowHost::capture(std::int64_t& w, std::int64_t& h, std::vector<std::uint8_t>& rgba) {
  w = h = 0, rgba.clear();
  if (!rt) return;
  if (!last_ || rt->held()) rt->runFrame();
  if (!last_ || last_->Width < 1 || last_->Height < 1) return;
  raster::Image img = raster::NewImage(last_->Width, last_->Height);
  raster::Render(img, *last_);
  w = img.W, h = img.H, rgba = img.RGBA();
}

// detached_ makes pending wake and idle posts do nothing.
void WindowHost::detach() {
  detached_ = true;
  if (idleT_) idleT_->Stop();
  if (rt) rt->close();
  soft_.Release();
  releaseGPU();
}

// Loads the default font off the UI thread, once for the process, so the
// first frame seldom waits for the font search. The future is a static: the
// process waits for the load at exit instead of tearing the text system
// down under it.
const std::shared_future<void>& fontPreload() {
  static const std::shared_future<void> loaded =
      std::async(std::launch::async, [] { text::Shared().Preload(); }).share();
  return loaded;
}

void awaitFontPreload() { fontPreload().wait(); }

namespace {
// Passes the system's interface font and its rendering settings to the
// shared text system: at attach and again when the system's look changes.
void uiFont(const surface::Conn& conn) {
  text::System& ts = text::Shared();
  if (conn.UIFont) ts.SetUIFamily(conn.UIFont());
  if (conn.FontRendering) {
    platform::FontRendering r = conn.FontRendering();
    ts.SetFontRendering(r.Antialias, r.Hinting, r.Subpixels);
  }
}
}  // namespace

// The host of a connection, for tests that look inside.
std::shared_ptr<WindowHost> attach(std::function<void(Context&)> view, const std::shared_ptr<surface::Conn>& conn,
                                   Clock& clock);

// conn->Event holds the host strongly, so the connection keeps it alive. Every other callback
// holds it weakly and does nothing once it is gone. The callbacks are set before the first frame
// is requested.
std::shared_ptr<WindowHost> attach(std::function<void(Context&)> view, const std::shared_ptr<surface::Conn>& conn,
                                   Clock& clock) {
  auto host = std::make_shared<WindowHost>(*conn, clock);
  host->rt = std::make_unique<Engine>(std::move(view), *host);
  {
    std::lock_guard lock(host->rt->core()->mu);
    host->rt->core()->conn = conn;
  }
  std::weak_ptr<WindowHost> weak = host;
  conn->Event = [host](const platform::SurfaceEvent& e) { return host->event(e); };
  // A theme change passes the font and rendering settings to the text system again and drops the
  // engine's remembered repaints before asking for a frame.
  conn->ThemeChanged = [weak, c = conn.get()] {
    auto h = weak.lock();
    if (!h || !h->rt) return;
    h->rt->themeChanged();
    uiFont(*c);
    h->rt->forgetRepaint();
    h->requestFrame();
  };
  conn->TitleBarChanged = [weak] {
    if (auto h = weak.lock(); h && h->rt) h->rt->requestFrame();
  };
  conn->Changed = [weak] {
    if (auto h = weak.lock(); h && h->rt) h->rt->changed();
  };
  conn->LocaleChanged = [weak, c = conn.get()] {
    auto h = weak.lock();
    if (!h || !h->rt) return;
    text::Shared().SetLanguage(c->Locale ? c->Locale() : std::string{});
    h->rt->forgetRepaint();
    h->requestFrame();
  };
  conn->Capture = [weak](std::int64_t& w, std::int64_t& h, std::vector<std::uint8_t>& rgba) {
    if (auto h2 = weak.lock()) h2->capture(w, h, rgba);
  };
  conn->ToggleDevTools = [] {};
  conn->Detach = [weak] {
    if (auto h = weak.lock()) h->detach();
  };
  uiFont(*conn);
  text::Shared().SetLanguage(conn->Locale ? conn->Locale() : std::string{});
  (void)fontPreload();
  host->requestFrame();
  return host;
}

Engine& engineOfHost(WindowHost& h) { return *h.rt; }

}  // namespace detail

// The returned host is not kept here; the connection's Event callback owns it.
void Content::AttachContent(std::shared_ptr<surface::Conn> conn) {
  detail::attach(view_, conn, detail::SystemClock());
}

}  // namespace velk::ui
