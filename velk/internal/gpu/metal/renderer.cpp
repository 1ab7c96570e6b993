/*
 * Holds the process-wide log sink and precompiled library, each behind its own mutex, and the
 * Renderer front end, which forwards to rendererState. New and NewWith build that state, check the
 * device's selectors, and create a CAMetalLayer attached to the caller's superlayer. If either
 * step fails, the renderer is released and the error returned. The GPU queue, sampler and empty
 * texture come later and lazily from initGPU. Textures are made through newTexture, and a
 * precompiled library is used only when its sum matches the current Metal source.
 */
#include <cstdio>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "velk/internal/gpu/metal/metal.h"
#include "velk/internal/gpu/metal/renderer_state.h"

namespace velk::metal {

namespace {

// Function-local statics are built on first use, so the order in which statics are initialised
// does not matter.
std::mutex& logMu() {
  static std::mutex mu;
  return mu;
}
std::function<void(std::string_view)>& logSink() {
  static std::function<void(std::string_view)> sink;
  return sink;
}
std::mutex& precompiledMu() {
  static std::mutex mu;
  return mu;
}
Precompiled& precompiledLib() {
  static Precompiled p;
  return p;
}

}  // namespace

// The sink is copied under the lock and called outside it, so a sink that itself logs or calls
// setLogSink cannot deadlock. With no sink, the text goes to stderr with a newline.
void logLine(std::string_view text) {
  std::function<void(std::string_view)> sink;
  {
    std::lock_guard lock(logMu());
    sink = logSink();
  }
  if (sink) {
    sink(text);
    return;
  }
  fmt::print(stderr, "{}\n", text);
}

void setLogSink(std::function<void(std::string_view)> sink) {
  std::lock_guard lock(logMu());
  logSink() = std::move(sink);
}

// compiledLibrary reads this on each call, so the setting applies to libraries loaded after it.
void SetPrecompiled(Precompiled p) {
  std::lock_guard lock(precompiledMu());
  precompiledLib() = std::move(p);
}

// Returns a copy, so the caller uses it without holding the lock.
Precompiled precompiled() {
  std::lock_guard lock(precompiledMu());
  return precompiledLib();
}

// ---- the renderer ---------------------------------------------------------

Renderer::Renderer(std::unique_ptr<rendererState> s) : s_(std::move(s)) {}

// Destruction releases the state. A Release called earlier makes this a no-op.
Renderer::~Renderer() { Release(); }

// The `released` flag makes a second call return early, and it also makes Render a no-op
// afterwards.
void Renderer::Release() {
  if (s_->released) return;
  s_->releaseAll();
  s_->released = true;
}

base::Error Renderer::Render(const scene::Scene& s) {
  // A released renderer, an empty scene size or a missing layer draws nothing and returns no
  // error.
  if (s_->released || s.Width <= 0 || s.Height <= 0 || s_->layer == 0) return {};
  objc::Pool pool(s_->b->rt);
  // The scene is flattened into the reused `flat` scene, and the autorelease pool drains objects
  // created during the frame.
  return s_->render(scene::Flat(s, s_->flat));
}

// Only the latest wake is kept; a later call while a frame is still pending replaces it.
bool Renderer::Ready(std::function<void()> wake) {
  if (s_->pending.cb != 0) {
    s_->wake = std::move(wake);
    return false;
  }
  return true;
}

std::string Renderer::FrameInfo() const { return s_->frameInfo(); }

base::Result<std::unique_ptr<Renderer>> New(Handle superlayer) {
  if (superlayer == 0) return std::unexpected(base::Error::New("metal: no layer"));
  auto b = load();
  if (!b) return std::unexpected(b.error());
  return NewWith(**b, superlayer);
}

// The state stores &b and lambdas capture it by reference, so the Binding must outlive the
// renderer.
base::Result<std::unique_ptr<Renderer>> NewWith(const Binding& b, Handle superlayer) {
  if (superlayer == 0) return std::unexpected(base::Error::New("metal: no layer"));
  auto st = std::make_unique<rendererState>();
  rendererState& s = *st;
  s.b = &b;
  s.superlayer = superlayer;
  s.diff.Reach = 2.0f;
  // When the ages tracker forgets an id, the handle with that id is released.
  s.ages.Forget = [&b](std::uintptr_t id) {
    Handle h = id;
    release(b, h);
  };
  s.resetBuilder(s.ds.b);
  // formats[0] is the sRGB target and formats[1] the wide one. The renderer starts on sRGB.
  s.formats[0].format = kBGRA8;
  s.formats[1].format = kRGBA16F;
  s.cur = &s.formats[0];
  s.pre.b = &b;
  // These lambdas capture the heap-allocated state, whose address stays fixed once it is moved
  // into the Renderer.
  s.imageTextureFn = [&s](const scene::Image& img) { return s.imageTexture(img); };
  s.blurredFn = [&s](const scene::Image& img, const scene::Backdrop& bd) { return s.blurImage(s.frameCB, img, bd); };
  // The Renderer exists before setup runs, so a failure can Release whatever was already made.
  std::unique_ptr<Renderer> r(new Renderer(std::move(st)));
  base::Error failed;
  {
    objc::Pool pool(b.rt);
    failed = s.init();
  }
  if (!failed) {
    objc::Pool pool(b.rt);
    failed = s.makeLayer();
  }
  if (failed) {
    r->Release();
    return std::unexpected(failed);
  }
  return r;
}

void rendererState::resetBuilder(gpu::Builder& bl) {
  bl.Release();
  bl.Classes = true;
  bl.Opaque = true;
}

// Fails with need's message when there is no device or the device lacks one of the listed
// selectors. Queue and sampler creation is left to initGPU.
base::Error rendererState::init() {
  device = b->MTLCreateSystemDefaultDevice();
  return need(*b, device, "Metal device",
              {S::newCommandQueue, S::newLibraryWithSourceOptionsError_, S::newRenderPipelineStateWithDescriptorError_,
               S::newSamplerStateWithDescriptor_, S::newTextureWithDescriptor_, S::newBufferWithLengthOptions_});
}

base::Error rendererState::makeLayer() {
  const objc::Class cls = classOf(*b, "CAMetalLayer");
  if (cls == 0) return base::Error::New("metal: no CAMetalLayer");
  Handle l = send(*b, send(*b, cls, S::alloc), S::init);
  if (auto e = need(*b, l, "CAMetalLayer",
                      {S::setDevice_, S::setPixelFormat_, S::setFramebufferOnly_, S::setPresentsWithTransaction_,
                       S::setColorspace_, S::setDrawableSize_, S::setContentsScale_, S::setFrame_,
                       S::setAutoresizingMask_, S::nextDrawable})) {
    // If the new layer lacks any required selector, it is released before the error is returned.
    release(*b, l);
    return e;
  }
  send(*b, l, S::setDevice_, device);
  send(*b, l, S::setPixelFormat_, kBGRA8);
  send(*b, l, S::setFramebufferOnly_, 0);
  // The maximum drawable count is set only where the layer supports it.
  if (respondsTo(*b, l, S::setMaximumDrawableCount_)) send(*b, l, S::setMaximumDrawableCount_, 3);
  send(*b, l, S::setPresentsWithTransaction_, 1);
  // Presenting with the transaction is switched on, and `synced` records that.
  synced = true;
  send(*b, l, S::setColorspace_, b->srgb);
  send(*b, l, S::setOpaque_, 0);
  send(*b, l, S::setAutoresizingMask_, 18);
  // The layer is added to the superlayer before it is stored in `layer`.
  send(*b, superlayer, S::addSublayer_, l);
  layer = l;
  return {};
}

// Runs only once: a non-zero queue means setup already succeeded.
base::Error rendererState::initGPU() {
  if (queue != 0) return {};
  Handle q = send(*b, device, S::newCommandQueue);
  if (q == 0) return base::Error::New("metal: no command queue");
  Handle desc = send(*b, send(*b, classOf(*b, "MTLSamplerDescriptor"), S::alloc), S::init);
  Handle smp = 0;
  if (desc != 0) {
    send(*b, desc, S::setMinFilter_, 1);
    send(*b, desc, S::setMagFilter_, 1);
    smp = send(*b, device, S::newSamplerStateWithDescriptor_, desc);
  }
  // A 1×1 zeroed kRGBA8 texture with 4 bytes per row, kept as `empty`.
  const std::uint8_t zero[4] = {};
  Handle e = newTexture(1, 1, kRGBA8, kShaderRead, zero, 4);
  // The descriptor is released on both paths. If it was never made, `smp` stays 0 and the call
  // fails.
  release(*b, desc);
  // On failure all three objects are released and the fields stay 0, so a later call tries again.
  if (smp == 0 || e == 0) {
    release(*b, smp);
    release(*b, e);
    release(*b, q);
    return base::Error::New("metal: cannot create a texture");
  }
  queue = q;
  sampler = smp;
  empty = e;
  return {};
}

Handle rendererState::newTexture(std::int64_t tw, std::int64_t th, std::uint32_t format, std::uint32_t usage,
                                 const void* pixels, std::int64_t bytes_per_row) {
  Handle desc = send(*b, classOf(*b, "MTLTextureDescriptor"), S::texture2DDescriptorWithPixelFormatWidthHeightMipmapped_,
                     format, static_cast<std::uintptr_t>(tw), static_cast<std::uintptr_t>(th), 0);
  if (desc == 0) return 0;
  send(*b, desc, S::setUsage_, usage);
  // Only render-target textures get the non-default storage mode.
  if ((usage & kRenderTarget) != 0) send(*b, desc, S::setStorageMode_, 1);
  Handle t = send(*b, device, S::newTextureWithDescriptor_, desc);
  // When pixels are given, they are copied into mip level 0 over the whole tw×th region.
  if (t != 0 && pixels != nullptr) {
    b->sendReplaceRegion(t, (*b)[S::replaceRegionMipmapLevelWithBytesBytesPerRow_],
                         mtlRegion{0, 0, 0, static_cast<std::uint64_t>(tw), static_cast<std::uint64_t>(th), 1}, 0,
                         pixels, static_cast<std::uintptr_t>(bytes_per_row));
  }
  return t;
}

Handle rendererState::compiledLibrary() {
  const Precompiled p = precompiled();
  // Returns 0 when no library is installed or its sum does not match the current Metal source.
  if (p.Library.empty() || p.Sum != gpu::SourceSum(gpu::MetalSource())) return 0;
  return libraryFromData(p.Library);
}

Handle rendererState::libraryFromData(std::span<const std::uint8_t> bytes) {
  // Returns 0 when dispatch_data_create is missing, the device cannot load library data, or no
  // data object was made. The NSError is ignored, and the dispatch data is released once the
  // library has been created.
  if (b->dispatch_data_create == nullptr || !respondsTo(*b, device, S::newLibraryWithDataError_)) return 0;
  void* data = b->dispatch_data_create(bytes.data(), bytes.size(), nullptr, nullptr);
  if (data == nullptr) return 0;
  Handle ns_error = 0;
  Handle l = send(*b, device, S::newLibraryWithDataError_, data, &ns_error);
  b->dispatch_release(data);
  return l;
}

}  // namespace velk::metal
