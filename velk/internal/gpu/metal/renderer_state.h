// The renderer's own records: textures, pipelines and their compile worker,
// draw states, the presenter and the renderer's state, with the message
// helpers every step uses. Private to the package and its tests.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "velk/internal/gpu/gpu.h"
#include "velk/internal/gpu/metal/metal.h"
#include "velk/internal/scene/differ.h"
#include "velk/internal/scene/scene.h"

namespace velk::metal {

// Pixel formats.
inline constexpr std::uint32_t kR8 = 10, kRGBA8 = 70, kBGRA8 = 80, kRGBA16F = 115, kRGBA32F = 125;
// Texture usage bits.
inline constexpr std::uint32_t kShaderRead = 1, kRenderTarget = 4;
// A command buffer's status when it failed.
inline constexpr std::uintptr_t kStatusError = 5;

// ---- message helpers ------------------------------------------------------

// A word message with a cached selector.
template <class... Args>
inline std::uintptr_t send(const Binding& b, Handle o, S s, Args... args) {
  return b.rt.Send(o, b[s], args...);
}
// The selector of a name, registered once.
objc::Sel sel(const Binding& b, std::string_view name);
// Sends `release` when h is not 0 and sets it to 0.
inline void release(const Binding& b, Handle& h) {
  if (h != 0) send(b, h, S::release);
  h = 0;
}
// Whether the object answers yes to respondsToSelector:.
bool respondsTo(const Binding& b, Handle o, S s);
// "metal: no <what>" for 0, "metal: <what> has no <selector>" for the first
// selector it lacks.
base::Error need(const Binding& b, Handle o, std::string_view what, std::initializer_list<S> sels);
// An autoreleased NSString of the text.
Handle nsString(const Binding& b, std::string_view text);
// An NSError's localizedDescription, or "unknown error".
std::string describe(const Binding& b, Handle error);
// The class of a name.
inline objc::Class classOf(const Binding& b, const char* name) { return b.rt.getClass(name); }

// ---- records ----------------------------------------------------------------

// One texture the renderer owns.
struct texture {
  Handle tex = 0;
  std::int64_t w = 0, h = 0;
  std::uint64_t gen = 0, ver = 0;
  std::uint64_t lastFrame = 0;
};

enum class blendMode : int { normal = 0, hole = 1, opaque = 2 };

// The identity of a class pipeline.
struct pipeKey {
  std::uint32_t format = 0;
  std::uint32_t classes = 0;
  bool cont = false;
  blendMode mode = blendMode::normal;
  friend bool operator==(const pipeKey&, const pipeKey&) = default;
};
struct pipeKeyHash {
  std::size_t operator()(const pipeKey& k) const noexcept {
    return (std::size_t{k.format} * 1000003u) ^ (std::size_t{k.classes} << 3) ^ (k.cont ? 1u : 0u) ^
           (static_cast<std::size_t>(k.mode) << 1);
  }
};
// A key whose build failed.
inline constexpr Handle kFailed = ~Handle{0};

// The outcome of one effect's pipeline for one format, kept either way.
// The effect is kept alive while its entry exists, so that its address,
// the entry's key, cannot come back as another effect's.
struct effectPipe {
  Handle pipe = 0;
  base::Error err;
  std::shared_ptr<const scene::Effect> keep;
};

// The pipelines and textures of one target format.
struct formatState {
  std::uint32_t format = 0;
  Handle pipeline = 0, holePipe = 0, opaquePipe = 0;
  Handle downPipe = 0, blurPipe = 0;
  std::array<texture, 2> backdrop{};
  Handle clear = 0;
  std::unordered_map<const scene::Effect*, effectPipe> effects;
};

// Specialised pipelines and their compile worker.
struct pipeState {
  std::mutex mu;
  std::condition_variable more;  // a key was queued or the queue closed
  std::unordered_map<pipeKey, Handle, pipeKeyHash> ready;
  std::unordered_map<pipeKey, bool, pipeKeyHash> queued;
  std::deque<pipeKey> work;  // at most kQueue keys
  bool started = false;
  std::thread worker;
  bool closed = false;
  std::array<bool, 2> warmed{};
  std::vector<Handle> owned;
  std::int64_t nbuilt = 0, nfailed = 0;
  std::function<void()> beforeBuild;
  std::int64_t fallbacks = 0;

  static constexpr std::size_t kQueue = 128;
  // Queues the key without waiting; whether there was room. Under mu.
  bool offer(const pipeKey& k);
};

// A builder with its per-slot buffers.
struct drawState {
  gpu::Builder b;
  std::array<Handle, 2> instBufs{};
  std::array<std::int64_t, 2> instCaps{};
  std::array<texture, 2> stops{};
  std::vector<Handle> pipes;

  void release(const Binding& bd);
};

struct canvasTexture {
  texture tex;
  drawState ds;
  std::weak_ptr<scene::Image> canvas;
};

// Fetches the layer's next drawable ahead on a thread of its own.
struct presenter {
  const Binding* b = nullptr;
  Handle layer = 0;
  std::mutex mu;
  std::condition_variable done;   // a fetch ended
  std::condition_variable fetch;  // a request arrived or the queue closed
  bool requested = false;         // the request queue's one place
  bool closing = false;
  Handle drawable = 0;
  bool fetching = false;
  std::function<void()> wake;
  bool started = false;
  std::thread thread;
  // Drawables fetched by the thread (for tests).
  std::int64_t fetched = 0;

  void start(Handle layer);
  void run();
  bool ready(std::function<void()> w);
  void wait();
  Handle take();
  void drain();
  void stop();
};

// A frame encoded but not yet drawn into a drawable.
struct pendingFrame {
  Handle cb = 0;
  std::int64_t w = 0, h = 0;
  scene::Color clear;
  bool whole = false;
};

enum class redrawn : std::uint8_t { whole = 0, part = 1, unchanged = 2 };

struct rendererState {
  const Binding* b = nullptr;
  Handle device = 0, queue = 0, sampler = 0;
  std::vector<std::uint8_t> shaderBytes;
  mtlScissorRect scissor;
  Handle lib = 0;
  std::string source;
  pipeState pipes;
  std::array<formatState, 2> formats{};
  formatState* cur = nullptr;
  bool wide = false, layerWide = false;
  base::Error wideErr;
  bool wideTried = false;
  Handle layer = 0, superlayer = 0;
  std::int64_t w = 0, h = 0;
  cgRect bounds;
  double scale = 0;
  bool synced = false;
  bool holes = false;
  presenter pre;
  pendingFrame pending;
  std::function<void(std::function<void()>)> post;
  std::function<void()> fetched;
  std::function<void()> wake;
  texture mask, color;
  Handle empty = 0;
  std::unordered_map<std::uint64_t, texture> images;
  std::unordered_map<std::uint64_t, canvasTexture> canvases;
  std::vector<texture> blurred;
  std::int64_t used = 0;
  std::array<texture, 2> blurTmp{};
  Handle stopsTex = 0;
  std::uint64_t frame = 0;
  std::array<Handle, 2> inflight{};
  std::int64_t slot = 0, inUse = 0;
  base::Error err;
  bool checked = false;
  double lastRender = 0;
  void* trimTimer = nullptr;
  std::uintptr_t trimHandle = 0;
  bool trimArmed = false, trimmed = false;
  scene::Differ diff;
  // The frame with its shared blocks copied in: the builder draws ops one
  // by one and matches them with the differ's by place.
  scene::Scene flat;
  gpu::Ages ages;
  redrawn redrew = redrawn::whole;
  gpu::Scissor redrewPart;
  gpu::Pipelines pipelines;
  drawState ds;
  bool released = false;
  std::int64_t lastFallbacks = 0;  // the fallback count of the last prepared frame
  // Scratch of the frame path, kept to avoid allocating every frame.
  std::vector<scene::IRect> damage;
  gpu::ImageTextureFn imageTextureFn;
  gpu::BlurredImageFn blurredFn;
  Handle frameCB = 0;  // the command buffer of the frame being built
  const scene::Scene* building = nullptr;  // the scene being built
  // Lives as long as the renderer: a posted task that runs later finds it
  // gone and does nothing.
  std::shared_ptr<char> alive = std::make_shared<char>();

  // Setup.
  base::Error init();
  base::Error makeLayer();
  base::Error initGPU();
  Handle newTexture(std::int64_t w, std::int64_t h, std::uint32_t format, std::uint32_t usage,
                    const void* pixels, std::int64_t bytes_per_row);
  Handle compiledLibrary();
  Handle libraryFromData(std::span<const std::uint8_t> bytes);

  // Pipelines.
  base::Error makePipelines(formatState& f);
  base::Result<Handle> newClassPipeline(Handle lib, const char* fn, std::uint32_t format, blendMode mode,
                                        std::uint32_t classes, bool cont);
  std::pair<Handle, Handle> specialized(Handle lib, const char* fn, std::uint32_t classes, bool cont);
  base::Result<Handle> passPipeline(Handle lib, const char* fn, std::uint32_t format);
  Handle effectPipeline(const scene::Effect& e);
  void startPipelines(formatState& f);
  void pipelineWorker();
  void buildPipeline(const pipeKey& k);
  void stopPipelines();
  Handle pipeFor(formatState& f, std::uint32_t classes, bool cont, blendMode mode);
  Handle batchPipe(const gpu::Batch& batch);

  // Frames.
  base::Error render(const scene::Scene& s);
  base::Result<Handle> drawFrame(const scene::Scene& s, std::optional<std::span<const scene::IRect>> damage,
                                 bool sync, Handle& drawable);
  base::Result<std::pair<Handle, const scene::Scene*>> prepare(const scene::Scene& s);
  base::Result<const scene::Scene*> build(Handle cb, const scene::Scene& s, drawState& d);
  base::Error drawBuilt(Handle cb, const scene::Scene& s, Handle target, drawState& d,
                        std::optional<gpu::Scissor> part);
  Handle begin(Handle cb, Handle target, std::uintptr_t load, const scene::Scene& s, drawState& d,
               base::Error& err);
  void bindInstances(Handle enc, Handle buf);
  void bindShader(Handle enc, const gpu::Batch& batch, const scene::Scene& s);
  void setScissor(Handle enc, const gpu::Scissor& sc);
  void clearTexel(Handle cb, const scene::Scene& s);
  void clearArea(Handle enc, const gpu::Scissor& part);
  void waitSlot(std::int64_t slot);
  bool fit(double scale, std::int64_t width, std::int64_t height);
  Handle prefetched();
  std::optional<gpu::Scissor> partOf(std::int64_t width, std::int64_t height, Handle tex, bool backdrops,
                                     const scene::Scene* s);
  void resetDamage();

  // Textures.
  base::Error syncAtlas(texture& t, const scene::Atlas* a, std::uint32_t format);
  Handle imageTexture(const scene::Image& img);
  base::Error syncStops(drawState& d);
  base::Error drawCanvas(Handle cb, const std::shared_ptr<scene::Image>& img);
  base::Error drawInto(Handle cb, const scene::Scene& s, Handle target, drawState& d);
  void readBackdrop(Handle cb, Handle src, const scene::Backdrop& bd);
  void pass(Handle cb, Handle pipe, Handle src, Handle dst, std::int64_t w, std::int64_t h, const gpu::Pass& p);
  base::Error fitBackdrop(const gpu::Builder& bl);
  Handle blurImage(Handle cb, const scene::Image& img, const scene::Backdrop& bd);
  base::Error growTexture(texture& t, std::int64_t w, std::int64_t h, std::uint32_t format, bool exact);

  // Presentation and trimming.
  bool setLayerWide(bool on);
  bool layerChanges(const scene::Scene& s, double scale);
  base::Error stash(const scene::Scene& s, std::optional<std::span<const scene::IRect>> damage);
  base::Error finishPending(bool restart);
  void dropPending();
  void wakeContent();
  void armTrim();
  void trimIfIdle();
  void trim();
  void releaseTextures();
  void sweep(const scene::Scene* shown);
  void releaseAll();
  void resetBuilder(gpu::Builder& bl);
  std::string frameInfo() const;

  double now() const { return b->CFAbsoluteTimeGetCurrent(); }
  void releaseTexture(texture& t) {
    release(*b, t.tex);
    t = texture{};
  }
};

// The class sets warmed at start for a target format, in order.
std::vector<pipeKey> warmSet(std::uint32_t format);

// Prints one line to standard error (without date), or to the sink a test
// installed.
void logLine(std::string_view text);
void setLogSink(std::function<void(std::string_view)> sink);

// The installed precompiled library (none unless a test installs one).
Precompiled precompiled();

// The effect library template's text (the instance shader's shared part
// comes first).
std::string_view effectTemplate();

}  // namespace velk::metal
