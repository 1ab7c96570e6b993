// The engine and its frame cycle: full frames of up to three build passes,
// paint-only frames, holding frames while the window is hidden, the next
// frame's decision, wake-ups, the theme a pass starts from, and closing.
// Layout is layout.cpp's, commit commit.cpp's and painting paint.cpp's.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/log.h"
#include "base/strings.h"
#include "velk/internal/text/text.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/core/fonts.h"

namespace velk::ui {
namespace detail {

std::uint32_t registerEngine(Engine* e);
void unregisterEngine(std::uint32_t owner);
std::uint64_t nextEpoch();

namespace {

const StatsSetting& statsSetting() {
  static const StatsSetting s = [] {
    const char* v = std::getenv("VELK_FRAME_STATS");
    std::string raw = v ? v : "";
    bool warn = false;
    StatsSetting st = frameStatsSetting(raw, &warn);
    if (warn) {
      base::Logf("velk: VELK_FRAME_STATS={} is not a number of milliseconds: logging frames over 8 ms",
                 base::Quote(raw));
    }
    return st;
  }();
  return s;
}

text::System* textOverride = nullptr;

text::System& engineTextSystem() { return textOverride ? *textOverride : text::Shared(); }

int windowDirection() {
  static const int d = [] {
    const char* v = std::getenv("VELK_DIRECTION");
    std::string_view s = v ? v : "";
    return s == "ltr" ? 0 : s == "rtl" ? 1 : -1;
  }();
  return d;
}

}  // namespace

void setEngineTextSystem(text::System* s) { textOverride = s; }

}  // namespace detail

std::vector<FontFamily> FontFamilies() {
  std::vector<text::FontFamily> got = detail::engineTextSystem().FontFamilies();
  std::vector<FontFamily> out;
  out.reserve(got.size());
  for (text::FontFamily& f : got) out.push_back({std::move(f.Name), f.Monospaced, f.Registered});
  return out;
}

namespace detail {

Engine::Engine(std::function<void(Context&)> view, Host& host)
    : view_(std::move(view)), host_(host), core_(std::make_shared<Core>()), text_(engineTextSystem()) {
  core_->engine = this;
  public_ = Context(core_);
  owner_ = registerEngine(this);
  if (statsSetting().on) stats_ = std::make_unique<FrameStats>(statsSetting().threshold, host.clock());
}

Engine::~Engine() {
  unregisterEngine(owner_);
  std::lock_guard lock(core_->mu);
  core_->engine = nullptr;
  core_->closed = true;
}

base::Time Engine::frameTime() {
  if (!frameAt_.IsZero()) {
    base::Time t = frameAt_;
    frameAt_ = {};
    return t;
  }
  return host_.now();
}

bool Engine::holdFrame() {
  if (input_ || inFrame_ || !host_.occluded()) return false;
  redraw_ = false, held_ = true, repaintDue_ = {};
  host_.repaintTimer({});
  return true;
}

void Engine::surfaceFrame() {
  if (holdFrame()) return;
  float sw = 0, sh = 0, scale = 0;
  host_.size(sw, sh, scale);
  if (redraw_ && !inFrame_ && root_ && painted_ == std::array<float, 3>{sw, sh, scale} &&
      text_.Generation() == gen_) {
    repaintFrame(sw, sh, scale);
  } else {
    runFrame();
  }
}

void Engine::reset() {
  epoch_ = nextEpoch();
  keySet = false;
  dirty_ = std::max(used_, dirty_), used_ = 0;
  arena_.Reset();
  beginBindings(binds);
  passTheme = defaultTheme();
  lang_ = host_.locale();
  overlay_ = nullptr;
  router = nullptr, routers = 0, inert = false;  // routers of the pass
  committed.kept.clear();                         // kept pages are marked again by the routers built
  Node* r = alloc();
  r->id = 1;
  r->width = {w, 1}, r->height = {h, 1};
  bool already = false;
  r->st = lookState(1, &already);
  r->bg = passTheme.Background;
  r->ts.family = passTheme.Font, r->ts.size = passTheme.FontSize, r->ts.color = passTheme.Text;
  r->ts.set = 0x13;
  if (!lang_.empty()) r->ts.lang = arena_.Copy(lang_), r->ts.set |= 0x8000;
  int d = windowDirection();
  if (d < 0 ? host_.rightToLeft() : d == 1) r->dir = 1;
  root_ = parent = r;
}

void Engine::endPass() {
  // Only states that received one-pass results are looked at; a result
  // is cleared by the first pass that built its element.
  std::erase_if(inputs_, [&](State* s) {
    if (s->seen != frame_ || s->pass != pass_) return false;
    s->clicks = s->rightClicks = s->doubleClicks = 0;
    s->pressPending = false, s->dragX = s->dragY = 0, s->released = false, s->hasDropped = false;
    s->in.changed = s->in.submitted = false;
    s->dropped.clear();
    clearDrops(*s);
    return true;
  });
  for (std::uint64_t id : clickLater_) {
    if (State* s = states_.Find(id)) ++s->clicks, s->clickMods = 0, noteInput(s);
  }
  clickLater_.clear();
  inputEndPass();
}

namespace {

// Tells the window the area acting as its maximize button when it changed
// since it was last told; an empty area when no element is one.
void sendMaximizeButton(Engine& e) {
  Committed& C = e.committed;
  if (C.maxButton == C.maxSent) return;
  C.maxSent = C.maxButton;
  std::shared_ptr<surface::Conn> conn;
  {
    std::lock_guard lock(e.core()->mu);
    conn = e.core()->conn.lock();
  }
  const ui::Rect r = C.maxSent;
  if (conn && conn->SetMaximizeButton) {
    conn->SetMaximizeButton(
        {static_cast<double>(r.X), static_cast<double>(r.Y), static_cast<double>(r.W), static_cast<double>(r.H)});
  }
}

}  // namespace

void Engine::runFrame() {
  if (inFrame_ || closed_) return;
  inFrame_ = true;
  ++frame_;
  input_ = false;
  if (stats_) stats_->Begin(text_.LayoutsMade());
  base::Time t = frameTime();
  float scale = 0;
  host_.size(w, h, scale);
  titleBarBand = host_.titleBar();
  vibrancyOn = host_.vibrancy();
  gen_ = text_.Generation();
  painted_ = {w, h, scale};
  animating_ = repainting_ = false, repaintAt_ = {};
  disableAnimations = false;
  glideWheels(*this, t);
  if (exitsBuilt) keepBuild();  // exit ghosts are copied from the last build
  if (listDrag) listDrag(*this);  // a list under a drag selection scrolls near its edges
  scrollTextSelection(*this);     // so does the container under a static text selection's drag
  passesRun_ = 0;
  inputStartFrame();
  beginDragFrame(*this);
  for (pass_ = 0; pass_ < 3; ++pass_) {
    consumed_ = false;
    nextRegs_.clear();
    now = t;
    reset();
    ++passesRun_;
    view_(public_);
    if (closing_) return endFrame();
    buildToasts(*this);  // the toast stack, after the view
    finalizeInputs(*this, true);
    runPassActions();
    if (closing_) return endFrame();
    prepareSelectable(*this, *root_);  // scopes and editors of selectable texts
    resolveMenu(*this);  // an ask no menu setter took: a text element's edit menu
    parent = nullptr;
    endPass();
    if (closing_) return endFrame();
    if (!consumed_) break;
  }
  if (pass_ == 3) pass_ = 2;
  if (stats_) stats_->SetPasses(passesRun_), stats_->Lap(0);
  layout();
  if (root_) collectSelectable(*this, *root_), syncTextSelection(*this);  // the static text selection
  if (stats_) stats_->Lap(1);
  paint(scale);
  if (stats_) stats_->Lap(2);
  host_.present(scene_);
  placeWebViews(*this);
  sendMaximizeButton(*this);
  if (stats_) stats_->Lap(3);
  dragPrune(*this);
  prune();
  syncDropFormats(*this);
  for (auto it = svgs_.begin(); it != svgs_.end();) {
    it = frame_ - it->second.used > 30 ? svgs_.erase(it) : std::next(it);
  }
  text_.EndFrame();
  accessAfterFrame(*this);
  inputEndFrame();
  std::swap(regs_, nextRegs_);
  next();
  // A key waiting for its retry is routed only by a full frame: the next
  // one must build, even when painters asked for a paint-only frame.
  if (!in.retried.empty()) {
    redraw_ = false, repaintDue_ = {};
    host_.repaintTimer({});
    host_.requestFrame();
  }
  armTimer();
  showMenu(*this);  // the menu collected in this frame, after it was presented
  finish();
  if (stats_) {
    std::string line = stats_->End(frame_, text_.LayoutsMade(), host_.framePath());
    if (!line.empty()) base::Log(line);
  }
  endFrame();
}

void Engine::buildOnly() {
  if (inFrame_ || closed_) return;
  inFrame_ = true;
  ++frame_;
  pass_ = 0;
  now = frameTime();
  reset();
  view_(public_);
  finalizeInputs(*this, true);
  parent = nullptr;
  endPass();
  prune();
  finish();
  endFrame();
}

void Engine::repaintFrame(float pw, float ph, float scale) {
  inFrame_ = true;
  if (stats_) stats_->Begin(text_.LayoutsMade()), stats_->SetPasses(0);
  now = frameTime();
  repainting_ = false, repaintAt_ = {};
  (void)pw, (void)ph;
  repose(*this);
  paint(scale);
  if (stats_) stats_->Lap(2);
  host_.present(scene_);
  if (stats_) stats_->Lap(3);
  text_.EndFrame();
  next();
  if (stats_) {
    std::string line = stats_->End(frame_, text_.LayoutsMade(), host_.framePath());
    if (!line.empty()) base::Log(line);
  }
  endFrame();
}

void Engine::endFrame() {
  inFrame_ = false;
  parent = nullptr;
  if (closing_) close();
}

void Engine::next() {
  redraw_ = false, repaintDue_ = {}, held_ = false;
  bool moving = animating_ || repainting_ || !repaintAt_.IsZero();
  if (moving && host_.occluded()) {
    held_ = true;
  } else if (animating_) {
    host_.requestFrame();
  } else if (repainting_) {
    redraw_ = true;
    host_.requestFrame();
  } else if (!repaintAt_.IsZero()) {
    redraw_ = true, repaintDue_ = repaintAt_;
  }
  host_.repaintTimer(repaintDue_);
}

void Engine::repaintNow() {
  if (repaintDue_.IsZero() || host_.now() < repaintDue_.Add(-std::chrono::milliseconds(1))) return;
  repaintDue_ = {};
  host_.requestFrame();
}

void Engine::requestFrame() {
  if (inFrame_) return;
  changed();
}

void Engine::changed() {
  redraw_ = false, repaintDue_ = {};
  host_.requestFrame();
}

void Engine::scheduleAt(base::Time t) {
  std::lock_guard lock(wakeMu_);
  if (wakeAt_.IsZero() || t < wakeAt_) wakeAt_ = t;
}

void Engine::armTimer() {
  base::Time t;
  {
    std::lock_guard lock(wakeMu_);
    t = wakeAt_, wakeAt_ = {};
  }
  host_.afterTimer(t);
}

bool Engine::event(const platform::SurfaceEvent& e) {
  if (closed_) return false;
  if (e.Kind == platform::kEventFrame) {
    // Drawn (or held): false. A paced surface reads true as "waiting for the
    // renderer, FrameNow follows" and would tick on at the display's rate.
    surfaceFrame();
    return false;
  }
  redraw_ = false;
  if (e.Kind != platform::kEventResized && e.Kind != platform::kEventUncovered) input_ = true;
  if (e.Kind == platform::kEventResized) {
    requestFrame();
    updateTextInput();
    return false;
  }
  // Assistive technology and embedded web pages.
  switch (e.Kind) {
    case platform::kEventAccessStart: accessibilityOn(*this); return true;
    case platform::kEventAccessAction: return accessAction(*this, e);
    case platform::kEventWebViewPointer: {
      const bool r = inputEvent(e);
      webViewPress(*this, static_cast<float>(e.X), static_cast<float>(e.Y), e.Button);
      return r;
    }
    default: break;
  }
  return inputEvent(e);
}

void Engine::close() {
  if (inFrame_) {
    closing_ = true;
    return;
  }
  if (closed_) return;
  // Unfinished compositions are accepted as typed before the text input closes.
  states_.Each([&](State* s) { releaseTextClient(*this, *s); });
  closed_ = true, closing_ = false;
  dragClose(*this);
  {
    std::lock_guard lock(core_->mu);
    core_->closed = true;
  }
  host_.afterTimer({});
  host_.repaintTimer({});
}

Engine* engineOf(const Context& c) { return c.building(); }

}  // namespace detail
}  // namespace velk::ui
