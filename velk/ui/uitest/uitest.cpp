/*
 * The test harness: a window driven without a real platform, a virtual clock, a scripted clipboard
 * and process-wide allocation counters. Attaching a view hands the window's connection to a host.
 * The window calls the host's Event callback with each synthesized event. The host requests
 * frames, posts tasks and opens drags and menus through callbacks the window records. Each event
 * is followed by settling, which runs posted tasks and frames until none is wanted. Timers fire
 * only when Advance moves virtual time, earliest first.
 */
#include "velk/ui/uitest/uitest.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string_view>
#include <utility>

#include "velk/internal/raster/rastertest/png.h"
#include "velk/internal/text/text.h"
#include "velk/internal/text/texttest/boxglyphs.h"
#include "velk/transfer/transfer.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/paint/paint.h"

namespace {
std::atomic<std::uint64_t> allocations{0};
std::atomic<std::uint64_t> allocatedBytes{0};
}  // namespace

// Counts every heap allocation of the process (tests and frame statistics).
void* operator new(std::size_t n) {
  // Relaxed order is enough because only the totals are read.
  allocations.fetch_add(1, std::memory_order_relaxed);
  allocatedBytes.fetch_add(n, std::memory_order_relaxed);
  // malloc may return null for zero bytes, so a zero-byte request asks for one byte and success
  // still yields a distinct pointer.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
// Every delete form frees with free, pairing with the malloc in operator new.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace velk::ui::uitest {

std::uint64_t Allocations() { return allocations.load(std::memory_order_relaxed); }

namespace {
detail::MemoryMetrics metrics() {
  // Installed in the Window constructor as the engine's source of memory figures for frame
  // statistics.
  return {static_cast<double>(allocations.load()), static_cast<double>(allocatedBytes.load())};
}
}  // namespace

// ---- Virtual clock ---------------------------------------------------------

struct VirtualClock::Entry {
  std::function<void()> fn;
  // Meaningful only while armed is set.
  base::Time due;
  bool armed = false;
};

class VirtualTimer final : public detail::Timer {
 public:
  VirtualTimer(VirtualClock& c, VirtualClock::Entry* e) : c_(c), e_(e) {}
  ~VirtualTimer() override {
    // Unlinks the entry under the clock's lock before freeing it, so NextDue and Advance never
    // reach a freed entry. The timer owns its entry.
    std::lock_guard lock(c_.mu_);
    std::erase(c_.timers_, e_);
    delete e_;
  }
  void Reset(base::Duration after) override {
    std::lock_guard lock(c_.mu_);
    // Re-arming replaces any earlier due time. after counts from virtual now, not wall time.
    e_->due = c_.now_.Add(after), e_->armed = true;
  }
  void Stop() override {
    std::lock_guard lock(c_.mu_);
    e_->armed = false;
  }

 private:
  VirtualClock& c_;
  VirtualClock::Entry* e_;
};

// Starts every clock at the same fixed time, so runs see identical times.
VirtualClock::VirtualClock() : now_(base::Time::FromUnix(1'800'000'000, 0)) {}

base::Time VirtualClock::Now() {
  std::lock_guard lock(mu_);
  return now_;
}

std::unique_ptr<detail::Timer> VirtualClock::NewTimer(std::function<void()> fn) {
  // Entries live on the heap, so the pointers in timers_ stay valid while the vector grows.
  auto* e = new Entry{std::move(fn), {}, false};
  std::lock_guard lock(mu_);
  timers_.push_back(e);
  return std::make_unique<VirtualTimer>(*this, e);
}

base::Time VirtualClock::NextDue() {
  std::lock_guard lock(mu_);
  // A zero Time is returned when no timer is armed.
  base::Time t;
  for (Entry* e : timers_)
    if (e->armed && (t.IsZero() || e->due < t)) t = e->due;
  return t;
}

// Fires armed timers due by now + d one at a time, earliest first, setting now to each due time
// before its callback. Callbacks run unlocked, so they may reset, stop or create timers, and a
// timer re-armed within the window fires again in this call. For example, with timers at +5 and
// +20, Advance(10) fires the first at +5, then ends at +10 while the other waits.
void VirtualClock::Advance(base::Duration d) {
  base::Time end;
  {
    std::lock_guard lock(mu_);
    end = now_.Add(d);
  }
  while (true) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mu_);
      Entry* first = nullptr;
      for (Entry* e : timers_)
        if (e->armed && e->due <= end && (!first || e->due < first->due)) first = e;
      if (!first) {
        now_ = end;
        return;
      }
      // max keeps now from moving backwards when the chosen due time lies before it.
      now_ = std::max(now_, first->due);
      first->armed = false;
      // Copied so the callback stays alive even if it destroys its own timer.
      fn = first->fn;
    }
    fn();
  }
}

// ---- Clipboard ---------------------------------------------------------------

base::Result<platform::TransferData> Clipboard::ReadData(const std::vector<transfer::Format>&) {
  // A set FailReads error fails ReadData, and ReadText then returns an empty string.
  if (FailReads) return std::unexpected(FailReads);
  return Data;
}
std::vector<transfer::Format> Clipboard::Formats() { return Data ? Data->Formats() : std::vector<transfer::Format>{}; }
std::string Clipboard::ReadText() { return FailReads ? std::string{} : Text; }
// The completion callback is ignored; tests read Data directly.
base::Error Clipboard::WriteData(platform::TransferData data, std::function<void()>) {
  if (FailWrites) return FailWrites;
  Data = std::move(data);
  return {};
}

// ---- Window ----------------------------------------------------------------

}  // namespace velk::ui::uitest

namespace velk::ui::detail {
class WindowHost;
std::shared_ptr<WindowHost> attach(std::function<void(Context&)> view, const std::shared_ptr<surface::Conn>& conn,
                                   Clock& clock);
Engine& engineOfHost(WindowHost& h);
void awaitFontPreload();
}  // namespace velk::ui::detail

namespace velk::ui::uitest {

// Every connection callback points back at this window, which is why the destructor detaches the
// host before releasing it.
Window::Window(Options o) : surface_(o.Width, o.Height, o.Scale), conn_(std::make_shared<surface::Conn>()) {
  detail::setMemoryMetrics(&metrics);
  surface_.OnRequestFrame = [this] { frameWanted_ = true; };
  // Clearing waiting_ lets Run deliver a frame at the next tick even after the host answered the
  // last paced frame with true.
  surface_.OnFrameNow = [this] { waiting_ = false, frameWanted_ = true; };
  conn_->Surface = &surface_;
  conn_->Clipboard = &clipboard_;
  conn_->Invalidate = [this] { Invalidate(); };
  // Tasks may be posted from other threads, hence the lock; they run only inside RunPosted.
  conn_->Post = [this](std::function<void()> fn) {
    std::lock_guard lock(mu_);
    posted_.push_back(std::move(fn));
  };
  conn_->Ready = [this] { ++readies_; };
  conn_->StartDataDrag = [this](platform::TransferData data, std::shared_ptr<const void> local,
                                surface::DragOptions options, double x, double y) -> base::Error {
    if (FailDataDrag) return FailDataDrag;
    DataDrags.push_back({std::move(data), std::move(local), std::move(options), x, y});
    return {};
  };
  conn_->CancelDataDrag = [this] { ++DataDragCancels; };
  conn_->PopupMenu = [this](const platform::Menu& menu, double x, double y, std::function<void(std::int64_t)> done) {
    Popups.push_back({menu, x, y});
    // Only the latest popup's callback is kept, and ChooseMenuItem or Dismiss answers it once.
    popupDone_ = std::move(done);
  };
}

void Window::ChooseMenuItem(std::int64_t id) {
  // exchange clears the callback before calling it, so a second answer does nothing and the
  // callback may open another popup.
  if (auto done = std::exchange(popupDone_, nullptr)) done(id);
  Settle();
}

void Window::Dismiss() {
  if (auto done = std::exchange(popupDone_, nullptr)) done(-1);
  Settle();
}

void Window::EndDataDrag(const transfer::Result& r) {
  // Only the latest drag can be ended, and only once, since Done is cleared before it runs.
  if (DataDrags.empty() || !DataDrags.back().Options.Done) return;
  auto done = std::move(DataDrags.back().Options.Done);
  DataDrags.back().Options.Done = nullptr;
  done(r);
  Settle();
}

Window::~Window() {
  // Detaches first so the host stops calling back, then drops the host before the connection it
  // uses.
  Detach();
  host_.reset();
  conn_.reset();
}

ViewWindow::ViewWindow(std::unique_ptr<text::System> text, Options o) : sys(std::move(text)), options_(o) {
  // The engine takes the text system it is made with.
  detail::setEngineTextSystem(sys.get());
  w = std::make_unique<Window>(o);
  w->Attach([this](Context& c) { view(c); });
  // Cleared right after attaching, so the text system is seen only by this window's engine.
  detail::setEngineTextSystem(nullptr);
}

ViewWindow::ViewWindow() : ViewWindow(nullptr) {}
ViewWindow::~ViewWindow() = default;

const scene::Scene& ViewWindow::scene() { return engine().scene(); }

void ViewWindow::frame() {
  w->Invalidate();
  w->Frame();
}

Painter& ViewWindow::painter(float scale) {
  frame();
  Painter& p = engine().paintState.get().painter;
  scene::Scene& s = *p.s;
  // Empties every list of the frame's scene and resets the painter's state. A test then paints
  // into a blank scene at the given scale, clipped to the window's size.
  s.Ops.clear(), s.Glyphs.clear(), s.Stops.clear(), s.Effects.clear(), s.Words.clear(), s.Wide.clear();
  s.Canvases.clear();
  p.scale = scale, p.opacity = 1, p.transform = {}, p.opaque = false;
  p.clip = {0, 0, static_cast<float>(options_.Width), static_cast<float>(options_.Height)};
  return p;
}

BoxGlyphWindow::BoxGlyphWindow(Options o) : ViewWindow(text::texttest::NewBoxGlyphSystem(&eng), o) {}

void Window::Attach(std::function<void(Context&)> view) {
  host_ = detail::attach(std::move(view), conn_, clock_);
  // The font load runs on a thread of its own: tests that count allocations
  // or time frames must not see it.
  detail::awaitFontPreload();
}

// Takes one task at a time under the lock and runs it unlocked, so tasks may post more tasks,
// which run in the same call.
void Window::RunPosted() {
  while (true) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mu_);
      if (posted_.empty()) return;
      fn = std::move(posted_.front());
      posted_.pop_front();
    }
    fn();
  }
}

void Window::Frame(bool paced) {
  RunPosted();
  // Cleared before the event, so a request made during the frame schedules another one for Settle.
  frameWanted_ = false;
  platform::SurfaceEvent e;
  e.Kind = platform::kEventFrame;
  e.Paced = paced;
  if (conn_->Event) conn_->Event(e);
}

int Window::Run(base::Duration d, int rate) {
  // One frame period: rate 60 gives 16666666 ns, and a rate below 1 is treated as 1.
  const base::Duration tick = std::chrono::nanoseconds(1'000'000'000 / std::max(rate, 1));
  int ticks = 0;
  // Only whole ticks run: 100 ms at 60 Hz gives 6 ticks, since a seventh would end past 100 ms.
  for (base::Duration run{0}; run + tick <= d; run += tick) {
    clock_.Advance(tick);
    RunPosted();
    // A tick frames only when the host asked for a frame or answered the last paced frame with
    // true; ticks counts frames, not steps.
    if (!frameWanted_ && !waiting_) continue;
    RunPosted();
    frameWanted_ = false;
    platform::SurfaceEvent e;
    e.Kind = platform::kEventFrame;
    e.Paced = true;
    waiting_ = conn_->Event && conn_->Event(e);
    ++ticks;
  }
  return ticks;
}

// Runs frames while one is wanted, with posted tasks before and after each, and stops at limit.
// Something that keeps requesting frames therefore returns limit.
int Window::Settle(int limit) {
  int n = 0;
  RunPosted();
  while (frameWanted_ && n < limit) {
    Frame();
    ++n;
    RunPosted();
  }
  return n;
}

raster::Image Window::Capture() {
  std::int64_t w = 0, h = 0;
  std::vector<std::uint8_t> rgba;
  // With no capture callback the image is 0×0.
  if (conn_->Capture) conn_->Capture(w, h, rgba);
  raster::Image img = raster::NewImage(w, h);
  // Back to the renderer's order (blue, green, red, alpha) for comparisons.
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    img.Pix[i] = rgba[i + 2], img.Pix[i + 1] = rgba[i + 1], img.Pix[i + 2] = rgba[i], img.Pix[i + 3] = rgba[i + 3];
  }
  return img;
}

base::Error Window::WritePNG(const std::string& path) { return raster::rastertest::WritePNG(path, Capture()); }

void Window::Detach() {
  if (conn_ && conn_->Detach) conn_->Detach();
}

bool Window::Event(const platform::SurfaceEvent& e) {
  // Settles after every event, so tests see the state after all frames the event caused. Returns
  // the host's answer, or false with no host.
  bool r = conn_->Event ? conn_->Event(e) : false;
  Settle();
  return r;
}

namespace {
platform::SurfaceEvent pointer(platform::SurfaceEventKind k, double x, double y, Modifiers m) {
  platform::SurfaceEvent e;
  e.Kind = k, e.X = x, e.Y = y, e.Mods = m;
  return e;
}
}  // namespace

void Window::Move(double x, double y, Modifiers m) { Event(pointer(platform::kEventPointerMove, x, y, m)); }
void Window::Press(double x, double y, std::int64_t button, std::int64_t clicks, Modifiers m) {
  platform::SurfaceEvent e = pointer(platform::kEventPointerDown, x, y, m);
  e.Button = button, e.Clicks = clicks;
  Event(e);
}
void Window::Release(double x, double y, std::int64_t button, std::int64_t clicks, Modifiers m) {
  platform::SurfaceEvent e = pointer(platform::kEventPointerUp, x, y, m);
  e.Button = button, e.Clicks = clicks;
  Event(e);
}
void Window::Click(double x, double y, std::int64_t clicks) {
  Move(x, y);
  Press(x, y, 0, clicks);
  Release(x, y, 0, clicks);
}
void Window::Leave() { Event(pointer(platform::kEventPointerLeave, 0, 0, 0)); }
void Window::Scroll(double x, double y, double dx, double dy, bool precise, Modifiers m) {
  platform::SurfaceEvent e = pointer(platform::kEventScroll, x, y, m);
  e.DX = dx, e.DY = dy, e.Precise = precise;
  Event(e);
}
bool Window::KeyDown(ui::Key k, Modifiers m, ui::Key physical, bool repeat) {
  platform::SurfaceEvent e;
  e.Kind = platform::kEventKeyDown, e.Key = k, e.PhysicalKey = physical, e.Mods = m, e.Repeat = repeat;
  return Event(e);
}
void Window::KeyUp(ui::Key k, Modifiers m, ui::Key physical) {
  platform::SurfaceEvent e;
  e.Kind = platform::kEventKeyUp, e.Key = k, e.PhysicalKey = physical, e.Mods = m;
  Event(e);
}
void Window::Key(ui::Key k, Modifiers m) {
  KeyDown(k, m, k);
  KeyUp(k, m, k);
}
void Window::Type(std::string_view text) {
  platform::SurfaceEvent e;
  e.Kind = 10, e.Text = std::string(text);
  Event(e);
}
void Window::Mark(std::string_view text, std::int64_t caret) {
  platform::SurfaceEvent e;
  e.Kind = 11, e.Text = std::string(text), e.Caret = caret;
  Event(e);
}
void Window::Command(std::string_view name) {
  platform::SurfaceEvent e;
  e.Kind = platform::kEventEditCommand, e.Text = std::string(name);
  Event(e);
}
void Window::WindowFocus(bool on) {
  platform::SurfaceEvent e;
  e.Kind = on ? platform::kEventFocus : platform::kEventBlur;
  Event(e);
}

bool Window::FileDragOver(double x, double y) {
  platform::SurfaceEvent e = pointer(platform::kEventFileDragOver, x, y, 0);
  return Event(e);
}
void Window::FileDragLeave() { Event(pointer(platform::kEventFileDragLeave, -1, -1, 0)); }
bool Window::FileDrop(double x, double y, std::vector<std::string> files) {
  platform::SurfaceEvent e = pointer(platform::kEventFileDrop, x, y, 0);
  e.Files = std::move(files);
  return Event(e);
}
bool Window::DataDragOver(double x, double y, platform::DataDragEvent& d) {
  platform::SurfaceEvent e = pointer(platform::kEventDataDragOver, x, y, 0);
  e.Drag = &d;
  return Event(e);
}
void Window::DataDragLeave(platform::DataDragEvent& d) {
  platform::SurfaceEvent e = pointer(platform::kEventDataDragLeave, 0, 0, 0);
  e.Drag = &d;
  Event(e);
}
bool Window::DataDrop(double x, double y, platform::DataDragEvent& d) {
  platform::SurfaceEvent e = pointer(platform::kEventDataDrop, x, y, 0);
  e.Drag = &d;
  return Event(e);
}

detail::Engine& Window::Peek() {
  // Valid only after Attach; host_ holds the host that attach returned.
  return detail::engineOfHost(*std::static_pointer_cast<detail::WindowHost>(host_));
}

// Saves a copy as "ui-" + name. When VELK_UPDATE_GOLDENS is exactly "1" it rewrites the golden
// file; otherwise it compares against it with CompareGolden, passing 2.
base::Error Golden(const raster::Image& img, const std::string& name) {
  raster::rastertest::Save(img, "ui-" + name);
  const std::string path = "testdata/golden/" + name + ".png";
  if (const char* u = std::getenv("VELK_UPDATE_GOLDENS"); u && std::string_view(u) == "1") {
    return raster::rastertest::WritePNG(path, img);
  }
  return raster::rastertest::CompareGolden(img, path, 2);
}

}  // namespace velk::ui::uitest
