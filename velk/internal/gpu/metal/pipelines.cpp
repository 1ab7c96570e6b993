/*
 * Builds and caches the Metal render pipelines a renderer draws with. makePipelines gets the
 * shader library and each format's base pipelines (general, hole, opaque, down and blur), then
 * startPipelines starts one worker thread and queues that format's warm set. pipeFor answers each
 * draw from the renderer's ready map or the process-wide cache; otherwise it queues the key and
 * returns the general fallback for now. The worker builds each queued key in buildPipeline and
 * records it in ready. pipes.mu guards the per-renderer queue state and the shared cache has its
 * own mutex, and no code here holds both at once.
 */
#include <array>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "velk/internal/gpu/metal/metal.h"
#include "velk/internal/gpu/metal/renderer_state.h"

namespace velk::metal {

namespace {

// The process-wide cache of specialised pipelines, shared by every renderer
// on the same device and kept for the life of the process.
struct deviceKey {
  // The device is part of the key because a pipeline state can only be used on the device that
  // made it.
  Handle device = 0;
  pipeKey key;
  friend bool operator==(const deviceKey&, const deviceKey&) = default;
};
struct deviceKeyHash {
  std::size_t operator()(const deviceKey& k) const noexcept {
    // The device hash is multiplied before the XOR so that its bits don't simply cancel against
    // the key hash's low bits.
    return pipeKeyHash{}(k.key) ^ (std::hash<Handle>{}(k.device) * 31u);
  }
};
struct pipelineCache {
  std::mutex mu;
  std::unordered_map<deviceKey, Handle, deviceKeyHash> pipes;
};
// A function-local static is built on first use under C++'s thread-safe initialisation, so the
// order of static initialisers never matters.
pipelineCache& cache() {
  static pipelineCache c;
  return c;
}

// Looks the key up without building anything; 0 means no renderer on this device has built it yet.
Handle cached(Handle device, const pipeKey& k) {
  auto& c = cache();
  std::lock_guard lock(c.mu);
  auto it = c.pipes.find({device, k});
  return it == c.pipes.end() ? 0 : it->second;
}

}  // namespace

// Empties the shared cache, so later lookups miss and keys get built again.
void ForgetPipelines() {
  auto& c = cache();
  std::lock_guard lock(c.mu);
  c.pipes.clear();
}

// The keys come out in this order: for each class set, cont false then true, with normal blending.
// RGBA16F drops sets with bit 8, and BGRA8 adds opaque keys for sets 2 and 4. That makes 8×2+2×2 =
// 20 keys for BGRA8 and 6×2 = 12 keys for RGBA16F.
std::vector<pipeKey> warmSet(std::uint32_t format) {
  // The worker pops from the front of the queue, so this order is the order of building.
  constexpr std::array<std::uint32_t, 8> sets = {2, 16, 64, 4, 8, 32, 10, 18};
  std::vector<pipeKey> keys;
  for (std::uint32_t set : sets) {
    // pipeFor sends RGBA16F class sets with bit 8 straight to the fallback, so warming them would
    // build pipelines that are never asked for.
    if (format == kRGBA16F && (set & 8u) != 0) continue;
    for (bool cont : {false, true}) {
      keys.push_back({format, set, cont, blendMode::normal});
      // Only BGRA8 needs opaque keys, because pipeFor turns opaque into normal on RGBA16F.
      if (format == kBGRA8 && (set == 2 || set == 4)) keys.push_back({format, set, cont, blendMode::opaque});
    }
  }
  return keys;
}

// The queue is bounded. A false return means the key was not queued, and callers then leave it out
// of queued so a later pipeFor can offer it again. Every caller holds pipes.mu.
bool pipeState::offer(const pipeKey& k) {
  if (work.size() >= kQueue) return false;
  work.push_back(k);
  more.notify_one();
  return true;
}

base::Error rendererState::makePipelines(formatState& f) {
  if (lib == 0) {
    // A prebuilt library comes first, and the runtime compile of the bundled source is only the
    // fallback. lib is kept, so the second format reuses it.
    lib = compiledLibrary();
    if (lib == 0) {
      Handle ns_error = 0;
      lib = send(*b, device, S::newLibraryWithSourceOptionsError_, nsString(*b, gpu::MetalSource()), 0, &ns_error);
      if (lib == 0) return base::Errorf("metal: cannot compile the shader: {}", describe(*b, ns_error));
    }
  }
  base::Error failed;
  // take records only the first error. After that, later results are not stored into their fields.
  auto take = [&](Handle& into, base::Result<Handle> r) {
    if (failed) return;
    if (!r) {
      failed = r.error();
      return;
    }
    into = *r;
  };
  take(f.pipeline, newClassPipeline(lib, "ps", f.format, blendMode::normal, 1, true));
  take(f.holePipe, newClassPipeline(lib, "ps", f.format, blendMode::hole, 1, true));
  if (f.format == kRGBA16F) {
    // RGBA16F has no separate opaque pipeline. The normal one is retained again so that releasing
    // both fields stays balanced.
    if (!failed) f.opaquePipe = send(*b, f.pipeline, S::retain);
  } else {
    take(f.opaquePipe, newClassPipeline(lib, "ps", f.format, blendMode::opaque, 1, true));
  }
  take(f.downPipe, passPipeline(lib, "down", f.format));
  take(f.blurPipe, passPipeline(lib, "blur", f.format));
  if (failed) {
    // On failure every base field of the format is released, including any built before the error.
    for (Handle* p : {&f.pipeline, &f.holePipe, &f.opaquePipe, &f.downPipe, &f.blurPipe}) release(*b, *p);
    return failed;
  }
  // The worker starts only once the base pipelines exist, since pipeFor falls back on them while
  // keys are being built.
  startPipelines(f);
  return {};
}

// Returns {function, error}. When class bit 0 is set and the function declares no constants, the
// plain function is returned unspecialised. Otherwise each of the eight bool constants is set. Bit
// 0 turns all of them on, index 1 follows cont, and class bit c for c from 1 to 6 turns on index
// c+1. Example: classes 2|16 with cont true turns on indices 1, 2 and 5.
std::pair<Handle, Handle> rendererState::specialized(Handle l, const char* fn, std::uint32_t classes, bool cont) {
  if ((classes & 1u) != 0) {
    Handle f = send(*b, l, S::newFunctionWithName_, nsString(*b, fn));
    // A missing function gives {0, 0}, and the caller reports it with an empty error description.
    if (f == 0) return {0, 0};
    Handle dict = send(*b, f, S::functionConstantsDictionary);
    if (send(*b, dict, S::count) == 0) return {f, 0};
    // The function has constants, so it is dropped and rebuilt specialised below.
    release(*b, f);
  }
  Handle values = send(*b, send(*b, classOf(*b, "MTLFunctionConstantValues"), S::alloc), S::init);
  for (std::uintptr_t i = 0; i < 8; i++) {
    bool on = (classes & 1u) != 0 || (i == 1 && cont);
    for (std::uint32_t c = 1; c <= 6 && !on; c++) on = ((classes >> c) & 1u) != 0 && i == c + 1;
    const std::uint8_t v = on ? 1 : 0;
    // Every index gets an explicit one-byte value, including the zeros.
    send(*b, values, S::setConstantValueTypeAtIndex_, &v, 53, i);
  }
  Handle ns_error = 0;
  Handle f = send(*b, l, S::newFunctionWithNameConstantValuesError_, nsString(*b, fn), values, &ns_error);
  release(*b, values);
  return {f, ns_error};
}

// Pairs the shader's "vs" with the specialised fragment function. Blending is off only for opaque,
// and the source factor is 0 for hole and 1 for the other modes. The caller owns the returned
// pipeline.
base::Result<Handle> rendererState::newClassPipeline(Handle l, const char* fn, std::uint32_t format, blendMode mode,
                                                     std::uint32_t classes, bool cont) {
  Handle vs = send(*b, l, S::newFunctionWithName_, nsString(*b, "vs"));
  auto [frag, spec_err] = specialized(l, fn, classes, cont);
  // If either function is missing, both are released and spec_err, which may be 0, goes into the
  // message.
  if (vs == 0 || frag == 0) {
    release(*b, vs);
    release(*b, frag);
    return std::unexpected(base::Errorf("metal: the shader has no vs or {}: {}", fn, describe(*b, spec_err)));
  }
  Handle desc = send(*b, send(*b, classOf(*b, "MTLRenderPipelineDescriptor"), S::alloc), S::init);
  send(*b, desc, S::setVertexFunction_, vs);
  send(*b, desc, S::setFragmentFunction_, frag);
  Handle att = send(*b, send(*b, desc, S::colorAttachments), S::objectAtIndexedSubscript_, 0);
  send(*b, att, S::setPixelFormat_, format);
  send(*b, att, S::setBlendingEnabled_, mode == blendMode::opaque ? 0 : 1);
  const std::uintptr_t src = mode == blendMode::hole ? 0 : 1;
  send(*b, att, S::setSourceRGBBlendFactor_, src);
  send(*b, att, S::setSourceAlphaBlendFactor_, src);
  send(*b, att, S::setDestinationRGBBlendFactor_, 16);
  send(*b, att, S::setDestinationAlphaBlendFactor_, 18);
  Handle ns_error = 0;
  Handle pipe = send(*b, device, S::newRenderPipelineStateWithDescriptorError_, desc, &ns_error);
  // The functions and the descriptor are released as soon as the pipeline exists, on both the
  // success and the failure path.
  release(*b, vs);
  release(*b, frag);
  release(*b, desc);
  if (pipe == 0)
    return std::unexpected(base::Errorf("metal: cannot create the {} pipeline: {}", fn, describe(*b, ns_error)));
  return pipe;
}

// Builds the full-screen passes (down and blur) from passVS, with no specialisation and no
// blending.
base::Result<Handle> rendererState::passPipeline(Handle l, const char* fn, std::uint32_t format) {
  Handle vs = send(*b, l, S::newFunctionWithName_, nsString(*b, "passVS"));
  Handle frag = send(*b, l, S::newFunctionWithName_, nsString(*b, fn));
  if (vs == 0 || frag == 0) {
    release(*b, vs);
    release(*b, frag);
    return std::unexpected(base::Errorf("metal: the shader has no passVS or {}", fn));
  }
  Handle desc = send(*b, send(*b, classOf(*b, "MTLRenderPipelineDescriptor"), S::alloc), S::init);
  send(*b, desc, S::setVertexFunction_, vs);
  send(*b, desc, S::setFragmentFunction_, frag);
  Handle att = send(*b, send(*b, desc, S::colorAttachments), S::objectAtIndexedSubscript_, 0);
  send(*b, att, S::setPixelFormat_, format);
  send(*b, att, S::setBlendingEnabled_, 0);
  Handle ns_error = 0;
  Handle pipe = send(*b, device, S::newRenderPipelineStateWithDescriptorError_, desc, &ns_error);
  release(*b, vs);
  release(*b, frag);
  release(*b, desc);
  if (pipe == 0)
    return std::unexpected(base::Errorf("metal: cannot create the {} pipeline: {}", fn, describe(*b, ns_error)));
  return pipe;
}

// Results are cached per format by effect address, and the first lookup decides. A failure leaves
// pipe at 0, so later frames get 0 without compiling or logging again. keep holds the scene's
// shared pointer, so the address can't be reused by another effect while the entry lives.
Handle rendererState::effectPipeline(const scene::Effect& e) {
  auto [it, fresh] = cur->effects.try_emplace(&e);
  effectPipe& ep = it->second;
  if (!fresh) return ep.pipe;
  if (building != nullptr) {
    // Only the scene being built can supply the owning pointer. An effect not found there gets an
    // entry without keep.
    for (const scene::EffectOp& eo : building->Effects) {
      if (eo.Effect.get() == &e) {
        ep.keep = eo.Effect;
        break;
      }
    }
  }
  const bool complete = e.Shader.has_value();
  // An effect with Shader set is compiled as written with shader_ps as its entry. Otherwise its
  // source is wrapped by EffectSource and the entry is effect_ps.
  const std::string code = complete ? e.Metal.Source : EffectSource(e.Metal.Source);
  const char* fn = complete ? "shader_ps" : "effect_ps";
  Handle l = 0;
  // Precompiled data is used only when the checksum of the code about to be compiled matches Sum,
  // so stale data falls through to a source compile.
  if (!e.Metal.Compiled.empty() && gpu::SourceSum(code) == e.Metal.Sum) l = libraryFromData(e.Metal.Compiled);
  if (l == 0) {
    Handle ns_error = 0;
    l = send(*b, device, S::newLibraryWithSourceOptionsError_, nsString(*b, code), 0, &ns_error);
    if (l == 0) ep.err = base::Errorf("metal: cannot compile the effect {}: {}", e.Name, describe(*b, ns_error));
  }
  if (l != 0) {
    auto p = newClassPipeline(l, fn, cur->format, blendMode::normal, 1, true);
    release(*b, l);
    if (p) {
      ep.pipe = *p;
    } else {
      ep.err = p.error();
    }
  }
  // The failure is logged only while the renderer holds no error of its own.
  if (ep.err && !err) logLine(ep.err.Text());
  return ep.pipe;
}

// The thread starts once per renderer, and each format's warm set is queued once. Keys already
// queued or ready are skipped. Keys the full queue refuses stay unmarked so pipeFor can offer them
// later.
void rendererState::startPipelines(formatState& f) {
  std::lock_guard lock(pipes.mu);
  if (pipes.closed) return;
  if (!pipes.started) {
    pipes.started = true;
    pipes.worker = std::thread([this] { pipelineWorker(); });
  }
  // warmed has two slots: index 1 for RGBA16F and index 0 for every other format.
  const std::size_t idx = f.format == kRGBA16F ? 1 : 0;
  if (pipes.warmed[idx]) return;
  pipes.warmed[idx] = true;
  for (const pipeKey& k : warmSet(f.format)) {
    if (pipes.queued.contains(k) || pipes.ready.contains(k)) continue;
    if (pipes.offer(k)) pipes.queued[k] = true;
  }
}

void rendererState::pipelineWorker() {
  for (;;) {
    pipeKey k;
    std::function<void()> before;
    {
      std::unique_lock lock(pipes.mu);
      // closed wins even with work waiting, so stopPipelines doesn't have to wait for the queue to
      // drain.
      pipes.more.wait(lock, [&] { return !pipes.work.empty() || pipes.closed; });
      if (pipes.closed) return;
      k = pipes.work.front();
      pipes.work.pop_front();
      // The hook is copied under the lock but run without it, so it may block without stalling
      // pipeFor.
      before = pipes.beforeBuild;
    }
    if (before) before();
    // A fresh autorelease pool per build frees each build's temporary objects before the next one
    // starts.
    objc::Pool pool(b->rt);
    buildPipeline(k);
  }
}

void rendererState::buildPipeline(const pipeKey& k) {
  // Another renderer may already have built this key, so the shared cache is checked before
  // compiling.
  Handle pipe = cached(device, k);
  bool failed = false;
  if (pipe == 0) {
    auto p = newClassPipeline(lib, "ps", k.format, k.mode, k.classes, k.cont);
    if (!p) {
      logLine(fmt::format("{}: drawing with the general shader", p.error()));
      failed = true;
    } else {
      auto& c = cache();
      std::lock_guard lock(c.mu);
      // Two renderers can build the same key at once. The loser releases its own pipeline and uses
      // the cached one, so each device and key has a single entry.
      auto [it, fresh] = c.pipes.try_emplace({device, k}, *p);
      if (!fresh) {
        Handle mine = *p;
        release(*b, mine);
      }
      pipe = it->second;
    }
  }
  std::lock_guard lock(pipes.mu);
  pipes.queued.erase(k);
  if (failed) {
    pipes.nfailed++;
    // kFailed in ready makes pipeFor return the fallback for this key for good, so a failing key
    // is built at most once.
    pipes.ready[k] = kFailed;
  } else {
    pipes.nbuilt++;
    pipes.ready[k] = pipe;
  }
}

void rendererState::stopPipelines() {
  {
    std::lock_guard lock(pipes.mu);
    pipes.closed = true;
    // The waiting keys are dropped. queued is cleared with them so that pipeFor never sees keys
    // that will not be built.
    pipes.work.clear();
    pipes.queued.clear();
    pipes.more.notify_all();
  }
  // The join happens outside the lock, because the worker needs pipes.mu to see closed and return.
  if (pipes.worker.joinable()) pipes.worker.join();
  for (Handle& p : pipes.owned) release(*b, p);
  pipes.owned.clear();
}

// Example: classes 1|4 has bit 0 and returns f.pipeline. Classes 2 with opaque on BGRA8 returns
// the warmed opaque pipeline once it is ready.
Handle rendererState::pipeFor(formatState& f, std::uint32_t classes, bool cont, blendMode mode) {
  if (mode == blendMode::opaque && f.format == kRGBA16F) mode = blendMode::normal;
  const Handle fallback = mode == blendMode::hole     ? f.holePipe
                          : mode == blendMode::opaque ? f.opaquePipe
                                                      : f.pipeline;
  // Bit 0 or any bit from 7 up means only the general shader covers the batch. RGBA16F sets with
  // bit 8 are never specialised.
  if ((classes & 1u) != 0 || classes >= 128 || (f.format == kRGBA16F && (classes & 8u) != 0)) return fallback;
  const pipeKey k{f.format, classes, cont, mode};
  {
    std::lock_guard lock(pipes.mu);
    if (auto it = pipes.ready.find(k); it != pipes.ready.end()) return it->second == kFailed ? fallback : it->second;
    if (pipes.closed || lib == 0) return fallback;
    // The batch is counted as awaiting. The count is taken back below if the shared cache answers.
    pipes.fallbacks++;
  }
  // pipes.mu is released before the cache mutex is taken, so the two locks are never held
  // together.
  const Handle shared = cached(device, k);
  std::lock_guard lock(pipes.mu);
  if (shared != 0) {
    pipes.ready[k] = shared;
    pipes.fallbacks--;
    return shared;
  }
  // queued and ready are checked again because the lock was dropped during the cache lookup.
  if (!pipes.queued.contains(k) && !pipes.ready.contains(k) && pipes.offer(k)) pipes.queued[k] = true;
  return fallback;
}

// Effect batches take their own pipeline. For the rest, hole wins over opaque, and normal is the
// default.
Handle rendererState::batchPipe(const gpu::Batch& batch) {
  if (batch.Effect != nullptr) return effectPipeline(*batch.Effect);
  const blendMode mode = batch.Hole ? blendMode::hole : batch.Opaque ? blendMode::opaque : blendMode::normal;
  return pipeFor(*cur, batch.Classes(), batch.Continuous, mode);
}

}  // namespace velk::metal
