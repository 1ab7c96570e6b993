/*
 * Presents frames to the layer and frees GPU resources when rendering goes idle. presenter fetches
 * the layer's next drawable on its own thread, so a frame can wait for it or be woken when it
 * arrives. stash prepares a frame's command buffer and holds it as pending. finishPending then
 * draws it into a drawable, presents and commits it, either directly or through the posted
 * callback SetPost installs. After each presented frame armTrim sets a main-run-loop timer, and
 * once no render has happened for kIdle it trims textures and shrinks the drawable. releaseAll
 * stops the threads and the timer before freeing the objects they use.
 */
#include <algorithm>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "velk/internal/gpu/metal/metal.h"
#include "velk/internal/gpu/metal/renderer_state.h"

namespace velk::metal {

namespace {

// Renderers by the handle their trim timer carries as its info, so that no
// reference to a renderer crosses into the C side.
struct timerRegistry {
  std::mutex mu;
  // Handles are handed out by pre-increment from 0, so 0 always means no handle yet.
  std::uintptr_t next = 0;
  std::unordered_map<std::uintptr_t, rendererState*> renderers;
};
timerRegistry& timers() {
  static timerRegistry r;
  return r;
}

// Runs fn when the scope ends.
template <class F>
struct atExit {
  F fn;
  ~atExit() { fn(); }
};
template <class F>
atExit(F) -> atExit<F>;

// kIdle is in the units now() returns, and kFar pushes the timer's next fire out of reach.
constexpr double kIdle = 2.0;
constexpr double kFar = 1e9;

}  // namespace

void trimTimerFired(void*, void* info) {
  rendererState* r = nullptr;
  {
    auto& t = timers();
    std::lock_guard lock(t.mu);
    // The lookup happens under the lock, but the call is made outside it. A handle unregistered by
    // releaseAll finds nothing, so the timer does nothing.
    auto it = t.renderers.find(reinterpret_cast<std::uintptr_t>(info));
    if (it != t.renderers.end()) r = it->second;
  }
  if (r != nullptr) r->trimIfIdle();
}

// ---- the presenter ----------------------------------------------------------

void presenter::start(Handle l) {
  std::lock_guard lock(mu);
  // Does nothing while a fetch is running or a fetched drawable is still waiting to be taken.
  if (fetching || drawable != 0) return;
  fetching = true;
  if (!started) {
    started = true;
    closing = false;
    // The layer and the thread are set only on the first start after a stop. Later calls keep that
    // layer.
    layer = l;
    thread = std::thread([this] { run(); });
  }
  requested = true;
  fetch.notify_one();
}

void presenter::run() {
  // The thread's QoS class is set only when the platform function is available.
  if (b->pthread_set_qos_class_self_np != nullptr) b->pthread_set_qos_class_self_np(0x21, 0);
  for (;;) {
    {
      std::unique_lock lock(mu);
      fetch.wait(lock, [&] { return requested || closing; });
      if (closing) return;
      requested = false;
    }
    Handle d = 0;
    {
      objc::Pool pool(b->rt);
      // nextDrawable can block, so it runs without mu. The retain keeps the drawable alive past
      // the autorelease pool.
      d = send(*b, layer, S::nextDrawable);
      if (d != 0) send(*b, d, S::retain);
    }
    std::function<void()> w;
    {
      std::lock_guard lock(mu);
      drawable = d;
      fetching = false;
      // The wake callback is taken under the lock and run outside it, so it may call back into the
      // presenter.
      w = std::move(wake);
      wake = nullptr;
      fetched++;
      done.notify_all();
    }
    if (w) w();
  }
}

// Returns true when no fetch is in flight. Otherwise w is stored, replacing any earlier one, and
// runs once the fetch finishes.
bool presenter::ready(std::function<void()> w) {
  std::lock_guard lock(mu);
  if (!fetching) return true;
  wake = std::move(w);
  return false;
}

void presenter::wait() {
  std::unique_lock lock(mu);
  done.wait(lock, [&] { return !fetching; });
  wake = nullptr;
}

// Waits for any fetch in flight, then hands the drawable's reference to the caller. It returns 0
// if there is none and leaves the presenter free to fetch again.
Handle presenter::take() {
  std::unique_lock lock(mu);
  done.wait(lock, [&] { return !fetching; });
  wake = nullptr;
  const Handle d = drawable;
  drawable = 0;
  return d;
}

void presenter::drain() {
  Handle d = take();
  if (d != 0) release(*b, d);
}

void presenter::stop() {
  // Draining first waits out any fetch, so the thread is idle when closing is set.
  drain();
  {
    std::lock_guard lock(mu);
    if (!started) return;
    closing = true;
    started = false;
    fetch.notify_all();
  }
  if (thread.joinable()) thread.join();
}

// ---- wide colour --------------------------------------------------------------

bool Renderer::SetWide(bool on) {
  rendererState& s = *s_;
  if (s.released) return false;
  // The wide pipelines are built lazily, once. wideErr is set to the missing-colour-space error up
  // front, and any failure stays recorded so it is never retried.
  if (on && s.formats[1].pipeline == 0 && !s.wideErr) {
    s.wideErr = base::Error::New("metal: no extended sRGB color space");
    if (s.b->extendedSRGB != 0) {
      objc::Pool pool(s.b->rt);
      s.wideErr = s.makePipelines(s.formats[1]);
    }
    if (s.wideErr) logLine(fmt::format("{}: drawing the nearest sRGB colors", s.wideErr));
  }
  // A failed wide setup leaves wide false, so drawing continues in sRGB.
  s.wide = on && !s.wideErr;
  return s.wide;
}

bool rendererState::setLayerWide(bool on) {
  // Returns true only when it actually changed the layer.
  if (on == layerWide || layer == 0) return false;
  const objc::Class tx = classOf(*b, "CATransaction");
  // Actions are disabled inside a transaction so the format and colour-space change is not
  // animated.
  send(*b, tx, S::begin);
  send(*b, tx, S::setDisableActions_, 1);
  send(*b, layer, S::setPixelFormat_, on ? kRGBA16F : kBGRA8);
  send(*b, layer, S::setColorspace_, on ? b->extendedSRGB : b->srgb);
  send(*b, tx, S::commit);
  layerWide = on;
  return true;
}

bool rendererState::layerChanges(const scene::Scene& s, double sc) {
  // trimmed forces true after a trim, so the next render sets the layer up again.
  return layerWide != wide || s.Width != w || s.Height != h || sc != scale || trimmed ||
         b->sendGetRect(superlayer, (*b)[S::bounds]) != bounds;
}

// ---- posted frames --------------------------------------------------------------

void Renderer::SetPost(std::function<void(std::function<void()>)> post) {
  rendererState& s = *s_;
  s.post = std::move(post);
  if (!s.post) {
    s.fetched = nullptr;
    return;
  }
  rendererState* r = &s;
  // The posted task checks the weak alive pointer first, because the renderer may be gone by the
  // time it runs.
  s.fetched = [r] {
    r->post([r, alive = std::weak_ptr<char>(r->alive)] {
      if (alive.expired()) return;
      objc::Pool pool(r->b->rt);
      // A pending frame already finished or dropped leaves cb at 0, so the task has nothing to do.
      if (r->pending.cb == 0) return;
      // A frame error is kept only if the renderer holds none yet.
      if (auto e = r->finishPending(true); e && !r->err) r->err = e;
    });
  };
}

base::Error rendererState::stash(const scene::Scene& s, std::optional<std::span<const scene::IRect>> damage_of) {
  auto prepared = prepare(s);
  if (!prepared) {
    resetDamage();
    return prepared.error();
  }
  const Handle cb = prepared->first;
  damage.clear();
  // Without damage_of the list stays empty, and the frame is treated as whole when ages is updated
  // below.
  if (damage_of) damage.assign(damage_of->begin(), damage_of->end());
  pipelines.Damage(
      ds.b, [this](std::size_t i) { return static_cast<std::uint64_t>(i < ds.pipes.size() ? ds.pipes[i] : 0); },
      diff, damage, damage_of.has_value());
  scene::IRect all;
  for (const scene::IRect& r : damage) all = all.Union(r);
  ages.Add(all, !damage_of.has_value());
  const bool effects = std::any_of(s.Ops.begin(), s.Ops.end(),
                                   [](const scene::Op& op) { return op.Kind == scene::Kind::Effect; });
  // pending owns the retained command buffer until finishPending or dropPending hands it on.
  pending = {send(*b, cb, S::retain), s.Width, s.Height, s.Clear, effects};
  diff.Remember(s);
  pipelines.Remember();
  return {};
}

base::Error rendererState::finishPending(bool restart) {
  const pendingFrame p = pending;
  // pending is cleared first, so any call made during this function sees no frame waiting.
  pending = {};
  // woken runs wakeContent on every return path, including the early ones.
  atExit woken{[this] { wakeContent(); }};
  if (p.cb == 0) return {};
  Handle drawable = prefetched();
  if (drawable == 0) drawable = send(*b, layer, S::nextDrawable);
  const Handle tex = drawable != 0 ? send(*b, drawable, S::texture) : 0;
  // Without a drawable texture the buffer is still committed and recorded in its slot, so the
  // two-slot accounting keeps moving.
  if (tex == 0) {
    resetDamage();
    send(*b, p.cb, S::commit);
    inflight[static_cast<std::size_t>(inUse)] = p.cb;
    // The two slots alternate: with inUse 0 the next slot is 1, and with inUse 1 it is 0.
    slot = (inUse + 1) % 2;
    return {};
  }
  const auto part = p.whole ? std::nullopt : partOf(p.w, p.h, tex, false, nullptr);
  scene::Scene header;
  header.Width = p.w;
  header.Height = p.h;
  header.Clear = p.clear;
  if (auto e = drawBuilt(p.cb, header, tex, ds, part)) {
    resetDamage();
    Handle cb = p.cb;
    release(*b, cb);
    // On a draw error the buffer is released without being committed.
    return e;
  }
  send(*b, p.cb, S::presentDrawable_, drawable);
  send(*b, p.cb, S::commit);
  // The next drawable is fetched ahead of time only when the caller asks for it.
  if (restart) pre.start(layer);
  inflight[static_cast<std::size_t>(inUse)] = p.cb;
  slot = (inUse + 1) % 2;
  lastRender = now();
  armTrim();
  return {};
}

void rendererState::dropPending() {
  if (pending.cb == 0) return;
  send(*b, pending.cb, S::commit);
  // The slot's earlier buffer must finish before this one takes its place.
  waitSlot(inUse);
  inflight[static_cast<std::size_t>(inUse)] = pending.cb;
  slot = (inUse + 1) % 2;
  pending = {};
  resetDamage();
}

void rendererState::wakeContent() {
  // The callback is moved out before it is called, so it can install a new wake.
  std::function<void()> fn = std::move(wake);
  wake = nullptr;
  if (fn) fn();
}

// ---- trimming -------------------------------------------------------------------

void rendererState::armTrim() {
  // Once the timer is armed, later frames only update lastRender, and trimIfIdle reschedules from
  // that.
  if (trimArmed) return;
  if (trimHandle == 0) {
    auto& t = timers();
    {
      std::lock_guard lock(t.mu);
      trimHandle = ++t.next;
    }
    // The info pointer carries only the registry handle, never the renderer's address.
    cfTimerContext ctx{0, reinterpret_cast<void*>(trimHandle), nullptr, nullptr, nullptr};
    trimTimer = b->CFRunLoopTimerCreate(nullptr, now() + kFar, 0, 0, 0, b->timerCallback, &ctx);
    if (trimTimer == nullptr) return;
    {
      std::lock_guard lock(t.mu);
      // The renderer is registered only after the timer exists. If creation fails, trimTimer stays
      // null and every later call returns at the check below.
      t.renderers[trimHandle] = this;
    }
    b->CFRunLoopAddTimer(b->CFRunLoopGetMain(), trimTimer, b->kCFRunLoopCommonModes);
  }
  if (trimTimer == nullptr) return;
  b->CFRunLoopTimerSetNextFireDate(trimTimer, now() + kIdle);
  trimArmed = true;
}

void rendererState::trimIfIdle() {
  const double t = now();
  const double idle = t - lastRender;
  // Example: rendered at 11.5 and fired at 12 gives idle 0.5, so the timer is moved to 13.5
  // without trimming.
  if (idle < kIdle) {
    b->CFRunLoopTimerSetNextFireDate(trimTimer, t + (kIdle - idle));
    return;
  }
  trimArmed = false;
  b->CFRunLoopTimerSetNextFireDate(trimTimer, t + kFar);
  trim();
}

void rendererState::trim() {
  // Trims at most once until trimmed is reset, and never without a layer.
  if (layer == 0 || trimmed) return;
  {
    objc::Pool pool(b->rt);
    dropPending();
  }
  // A prefetched drawable is released so the layer can shrink.
  pre.drain();
  {
    objc::Pool pool(b->rt);
    // Both in-flight buffers must finish before the textures they use are released.
    waitSlot(0);
    waitSlot(1);
    releaseTextures();
    ages.Reset();
    diff.Release();
    const objc::Class tx = classOf(*b, "CATransaction");
    send(*b, tx, S::begin);
    send(*b, tx, S::setDisableActions_, 1);
    // A 1×1 drawable size gives up the large drawables while the renderer is idle.
    b->sendSize(layer, (*b)[S::setDrawableSize_], cgSize{1, 1});
    send(*b, tx, S::commit);
  }
  trimmed = true;
}

void drawState::release(const Binding& bd) {
  for (Handle& h : instBufs) metal::release(bd, h);
  instCaps = {};
  for (texture& t : stops) {
    metal::release(bd, t.tex);
    t = texture{};
  }
  b.Release();
  pipes.clear();
}

void rendererState::releaseTextures() {
  releaseTexture(mask);
  releaseTexture(color);
  // Images and canvases are released and their maps emptied, so all of them are recreated on next
  // use.
  for (auto& [id, t] : images) release(*b, t.tex);
  images.clear();
  for (auto& [id, c] : canvases) {
    release(*b, c.tex.tex);
    c.ds.release(*b);
  }
  canvases.clear();
  ds.release(*b);
  for (texture& t : blurred) release(*b, t.tex);
  blurred.clear();
  // used goes back to 0 together with the emptied blurred list.
  used = 0;
  for (texture& t : blurTmp) releaseTexture(t);
  for (formatState& f : formats) {
    for (texture& t : f.backdrop) releaseTexture(t);
  }
  resetBuilder(ds.b);
}

void rendererState::sweep(const scene::Scene*) {
  for (auto it = images.begin(); it != images.end();) {
    // Example: with lastFrame 100 the image is released at frame 341, since 241 is more than 240.
    if (frame - it->second.lastFrame > 240) {
      release(*b, it->second.tex);
      it = images.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = canvases.begin(); it != canvases.end();) {
    const auto img = it->second.canvas.lock();
    // A canvas is dropped once its image is gone, or when the image is transient and wasn't drawn
    // this frame.
    if (!img || (img->Transient && it->second.tex.lastFrame != frame)) {
      release(*b, it->second.tex.tex);
      it->second.ds.release(*b);
      it = canvases.erase(it);
    } else {
      ++it;
    }
  }
}

void rendererState::releaseAll() {
  {
    objc::Pool pool(b->rt);
    // The pending buffer is committed before the presenter stops, so it is not lost.
    dropPending();
  }
  pre.stop();
  ds.b.Release();
  // The timer is invalidated and unregistered here, so a late fire finds no renderer.
  if (trimTimer != nullptr) {
    b->CFRunLoopTimerInvalidate(trimTimer);
    b->CFRelease(trimTimer);
    trimTimer = nullptr;
  }
  if (trimHandle != 0) {
    auto& t = timers();
    std::lock_guard lock(t.mu);
    t.renderers.erase(trimHandle);
  }
  // The pipeline worker is joined before lib and device are released below.
  stopPipelines();
  objc::Pool pool(b->rt);
  // The GPU must finish both in-flight buffers before the textures and pipelines they use are
  // freed.
  waitSlot(0);
  waitSlot(1);
  if (layer != 0) {
    const objc::Class tx = classOf(*b, "CATransaction");
    send(*b, tx, S::begin);
    send(*b, tx, S::setDisableActions_, 1);
    send(*b, layer, S::removeFromSuperlayer);
    send(*b, tx, S::commit);
    release(*b, layer);
  }
  releaseTextures();
  ages.Reset();
  release(*b, empty);
  release(*b, sampler);
  for (formatState& f : formats) {
    for (Handle* p : {&f.pipeline, &f.holePipe, &f.opaquePipe, &f.downPipe, &f.blurPipe, &f.clear}) release(*b, *p);
    for (auto& [e, p] : f.effects) release(*b, p.pipe);
    f.effects.clear();
  }
  release(*b, lib);
  release(*b, queue);
  release(*b, device);
}

std::string rendererState::frameInfo() const {
  std::string out;
  switch (redrew) {
    case redrawn::part:
      // A partial redraw reports its width×height at left,top, followed by the builder's summary.
      out = fmt::format("redrew {}×{} at {},{}, {}", redrewPart.Right - redrewPart.Left,
                        redrewPart.Bottom - redrewPart.Top, redrewPart.Left, redrewPart.Top, ds.b.Summary());
      break;
    case redrawn::unchanged:
      out = "unchanged";
      break;
    case redrawn::whole:
      out = ds.b.Summary();
      break;
  }
  // lastFallbacks counts the batches that drew with a fallback while their specialised pipeline
  // was pending.
  if (lastFallbacks != 0) out += fmt::format(", {} batches awaiting specialized pipelines", lastFallbacks);
  return out;
}

}  // namespace velk::metal
