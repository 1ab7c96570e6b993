/*
 * Emulates the Metal, QuartzCore, Core Graphics, Core Foundation and libSystem calls the renderer
 * makes, so renderer tests run without a GPU. The constructor registers C functions as loader
 * symbols and Objective-C handlers on a FakeRuntime; each handler records the objects it makes in
 * impl's maps, keyed by handle and guarded by mu. Draws are recorded and, when Execute is set, run
 * through the gputest emulator into the target texture's bytes, so Screen can be compared with the
 * CPU renderer. Only one FakeMetal may be live at a time, because the bound C functions have no
 * context argument and reach its state through `live`. The accessors return copies of the logs
 * taken under the lock.
 */
#include "velk/internal/gpu/metal/metaltest/fake.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <utility>

#include "velk/internal/gpu/gputest/emulator.h"
#include "velk/internal/scene/scene.h"

namespace velk::metal::metaltest {

using objc::objctest::FakeRuntime;
using objc::objctest::Words;

namespace {

// Bytes per texel by pixel format: two formats are special-cased, and every other is taken as 4,
// which is what target and clear require before they write.
std::int64_t bppOf(std::uint32_t format) {
  switch (format) {
    case 10:
      return 1;
    case 125:
      return 16;
    default:
      return 4;
  }
}

// The emulator's texel layout per format; any format not listed is read as BGRA8.
gpu::gputest::Texels::Layout layoutOf(std::uint32_t format) {
  using L = gpu::gputest::Texels::Layout;
  switch (format) {
    case 10:
      return L::R8;
    case 70:
      return L::RGBA8;
    case 125:
      return L::RGBA32F;
    default:
      return L::BGRA8;
  }
}

}  // namespace

// All of the fake's state. mu guards every map and log; holdMu is separate, so that nextDrawable
// can block on it without holding mu.
struct FakeMetal::impl {
  // What setters on a colour attachment descriptor stored; the RGB and alpha source-factor setters
  // both write src, so the later call wins.
  struct attachment {
    std::uint64_t format = 0;
    bool blending = false;
    std::uint64_t src = 0, dstRGB = 0, dstA = 0;
    Handle texture = 0;
    std::uint64_t load = 0, store = 0;
    mtlClearColor clear;
  };
  // A function from a library; unspecialised functions keep constants 0xFF, while specialised ones
  // carry the bits set on their constant values.
  struct function {
    std::string name;
    bool specialised = false;
    unsigned constants = 0xFFu;
  };
  struct pipelineDesc {
    Handle vs = 0, frag = 0, attachments = 0;
  };
  struct texDesc {
    std::uint32_t format = 0;
    std::int64_t w = 0, h = 0;
    std::uint32_t usage = 0;
    std::uint64_t storage = 0;
  };
  // status and error are set by commit; present is the drawable to log when the buffer commits.
  struct commandBuffer {
    std::uintptr_t status = 0;
    Handle error = 0;
    Handle present = 0;
  };
  // One encoder's bindings at the time of each draw; the scissor starts huge so that unscissored
  // draws cover the whole target, and the ten texture slots match setFragmentTexture's bound.
  struct encoder {
    Handle target = 0;
    Handle pipeline = 0;
    std::array<Handle, 10> textures{};
    Handle vbuf = 0;
    std::array<float, 4> globals{};
    gpu::Pass pass;
    gpu::Scissor scissor{0, 0, 1 << 30, 1 << 30};
  };
  // A run-loop timer; its address is the handle returned to the renderer, and FireTimers calls
  // only timers that are valid, added and due.
  struct timer {
    double fire = 0;
    TimerCallback callback = nullptr;
    void* info = nullptr;
    bool added = false, valid = true, released = false;
  };

  explicit impl(FakeMetal& owner) : f(owner) {}
  FakeMetal& f;
  mutable std::mutex mu;
  // The clock read by CFAbsoluteTimeGetCurrent; it moves only through SetNow.
  double now = 1000;
  std::map<Handle, FakeTexture> textures;
  std::map<Handle, std::vector<std::uint8_t>> buffers;
  std::map<Handle, std::string> strings;
  std::map<Handle, Handle> errors;  // NSError → description
  std::map<Handle, std::string> libraries;
  std::map<Handle, function> functions;
  std::map<Handle, std::uintptr_t> dicts;
  std::map<Handle, unsigned> constantValues;
  std::map<Handle, pipelineDesc> pipelineDescs;
  std::map<Handle, Handle> arrays;  // colour attachment arrays → attachment 0
  std::map<Handle, attachment> attachments;
  std::map<Handle, Handle> passDescs;  // render pass descriptor → its attachment array
  std::map<Handle, texDesc> texDescs;
  std::map<Handle, FakePipeline> pipelines;
  std::vector<FakePipeline> pipelineLog;
  std::map<Handle, commandBuffer> cbs;
  std::map<Handle, encoder> encoders;
  std::map<Handle, Handle> drawables;  // drawable → texture
  // Held by unique_ptr so that each timer's address stays fixed while the vector grows, since that
  // address is the timer handle.
  std::vector<std::unique_ptr<timer>> timers;
  std::vector<FakeDraw> draws;
  std::vector<FakePresent> presents;
  std::vector<std::int64_t> bufferLengths;
  std::vector<std::thread::id> nextDrawableThreads;
  std::vector<unsigned> qos;
  // Counts of libraries made from source and from data, and of dispatch data not yet released.
  int fromSource = 0, fromData = 0, dispatchLive = 0;
  std::string failNext;

  Handle device = 0;
  std::mutex holdMu;
  std::condition_variable holdCv;
  bool held = false;
  // The layer.
  Handle layer = 0;
  cgSize drawableSize;
  // The layer's format until setPixelFormat: changes it.
  std::uint64_t layerFormat = 80;
  Handle colorspace = 0;
  bool pwt = false;
  cgRect bounds{0, 0, 100, 100};
  // The three textures handed out in turn by nextDrawable; rotationSize and rotationFormat record
  // what they were made for.
  std::vector<Handle> rotation;
  std::size_t rotationNext = 0;
  cgSize rotationSize;
  std::uint64_t rotationFormat = 0;

  objc::Class cls(const char* name) { return f.Runtime.AddClass(name); }
  Handle make(objc::Class c, const std::string& name = {}) { return f.Runtime.NewObject(c, name); }
  // Sends autorelease and returns the same handle, so calls can be chained.
  Handle autoreleased(Handle h) {
    FakeRuntime::Send(h, f.Runtime.SelOf("autorelease"), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    return h;
  }
  Handle nsString(const std::string& s) {
    Handle h = make(cls("NSString"));
    strings[h] = s;
    return h;
  }
  // An autoreleased NSError whose description is `text`.
  Handle nsError(const std::string& text) {
    Handle e = make(cls("NSError"));
    // The description string is autoreleased as well, so both objects go with the pool.
    errors[e] = autoreleased(nsString(text));
    return autoreleased(e);
  }
  // The bytes start zeroed, w * h * bpp long and clamped at 0; a 4 by 3 texture of a 4-byte format
  // holds 48 bytes.
  Handle newTexture(std::uint32_t format, std::int64_t w, std::int64_t h, std::uint32_t usage, std::uint64_t storage) {
    Handle t = make(f.TextureClass);
    FakeTexture& r = textures[t];
    r.Format = format;
    r.W = w;
    r.H = h;
    r.Usage = usage;
    r.StorageMode = storage;
    r.BPP = bppOf(format);
    r.Bytes.assign(static_cast<std::size_t>(std::max<std::int64_t>(w * h * r.BPP, 0)), 0);
    return t;
  }
  // Missing or empty textures give empty texels, which the emulator sees as nothing bound.
  gpu::gputest::Texels texels(Handle t) const {
    auto it = textures.find(t);
    if (it == textures.end() || it->second.Bytes.empty()) return {};
    return {layoutOf(it->second.Format), it->second.Bytes.data(), static_cast<std::uint32_t>(it->second.W),
            static_cast<std::uint32_t>(it->second.H)};
  }
  // Only 4-byte textures can be drawn into, with rows of W * 4 bytes.
  std::optional<gpu::gputest::Target> target(Handle t) {
    auto it = textures.find(t);
    if (it == textures.end() || it->second.BPP != 4) return std::nullopt;
    return gpu::gputest::Target{it->second.Bytes.data(), it->second.W, it->second.H, it->second.W * 4};
  }
  // Fills every texel with the clear colour, blue byte first; textures that are not 4-byte are
  // left as they are.
  void clear(Handle t, const mtlClearColor& c) {
    auto it = textures.find(t);
    if (it == textures.end() || it->second.BPP != 4) return;
    const std::uint8_t px[4] = {scene::ToByte(static_cast<float>(c.B)), scene::ToByte(static_cast<float>(c.G)),
                                scene::ToByte(static_cast<float>(c.R)), scene::ToByte(static_cast<float>(c.A))};
    for (std::size_t i = 0; i + 4 <= it->second.Bytes.size(); i += 4) std::memcpy(&it->second.Bytes[i], px, 4);
  }
  // With NoDrawables set, returns 0 before logging the calling thread. Otherwise the three
  // textures are rebuilt, and the old ones released, whenever the drawable size or layer format
  // changed. The counter then restarts, so the first three drawables get textures 0, 1 and 2 and
  // the fourth gets texture 0 again.
  Handle nextDrawable() {
    if (f.NoDrawables) return 0;
    nextDrawableThreads.push_back(std::this_thread::get_id());
    if (rotation.empty() || rotationSize.W != drawableSize.W || rotationSize.H != drawableSize.H ||
        rotationFormat != layerFormat) {
      for (Handle t : rotation) FakeRuntime::Send(t, f.Runtime.SelOf("release"), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
      rotation.clear();
      for (int i = 0; i < 3; i++) {
        rotation.push_back(newTexture(static_cast<std::uint32_t>(layerFormat), static_cast<std::int64_t>(drawableSize.W),
                                      static_cast<std::int64_t>(drawableSize.H), 5, 0));
      }
      rotationSize = drawableSize;
      rotationFormat = layerFormat;
      rotationNext = 0;
    }
    Handle d = make(cls("CAMetalDrawable"));
    drawables[d] = rotation[rotationNext++ % 3];
    return autoreleased(d);
  }
  // Records the draw when Record is set, and executes it only when Execute is set, the pipeline is
  // known and the target is a 4-byte texture. a[3] is the count and a[4] the base instance for
  // instanced draws.
  void draw(Handle enc, const Words& a, bool instanced) {
    auto eit = encoders.find(enc);
    if (eit == encoders.end()) return;
    encoder& e = eit->second;
    FakeDraw d;
    d.Target = e.target;
    d.Pipeline = e.pipeline;
    auto pit = pipelines.find(e.pipeline);
    if (pit != pipelines.end()) d.Function = pit->second.Function;
    d.Instanced = instanced;
    d.Start = instanced ? static_cast<std::int64_t>(a[4]) : 0;
    d.Count = static_cast<std::int64_t>(a[3]);
    d.Scissor = e.scissor;
    d.Textures = e.textures;
    d.Pass = e.pass;
    if (f.Record) draws.push_back(d);
    if (!f.Execute || pit == pipelines.end()) return;
    auto tgt = target(e.target);
    if (!tgt) return;
    const FakePipeline& p = pit->second;
    // Without instancing, only the down and blur passes are emulated, reading from texture slot 0.
    if (!instanced) {
      if (p.Function == "down" || p.Function == "blur")
        gpu::gputest::DrawPass(p.Function == "blur", e.pass, texels(e.textures[0]), e.scissor, *tgt);
      return;
    }
    if (p.Function != "ps") return;  // effects are their own code
    auto bit = buffers.find(e.vbuf);
    if (bit == buffers.end()) return;
    gpu::gputest::InstancedDraw id;
    // The vertex buffer's bytes are read as instances; a trailing partial instance is dropped by
    // the division.
    id.Instances = {reinterpret_cast<const gpu::Instance*>(bit->second.data()),
                    bit->second.size() / sizeof(gpu::Instance)};
    id.Start = d.Start;
    id.Count = d.Count;
    id.Constants = p.Constants;
    // Blend mode chosen from the pipeline: 2 when blending is off, 1 when the source factor is 0,
    // otherwise 0.
    id.Blend = !p.Blending ? 2 : p.SourceFactor == 0 ? 1 : 0;
    id.Scissor = e.scissor;
    id.Globals = e.globals;
    // Slots 0, 1, 2, 4 and 9 feed the emulator's mask, colour, image, clip and stops.
    id.Mask = texels(e.textures[0]);
    id.Colour = texels(e.textures[1]);
    id.Image = texels(e.textures[2]);
    id.Clip = texels(e.textures[4]);
    id.Stops = texels(e.textures[9]);
    gpu::gputest::DrawInstances(id, *tgt);
  }
};

namespace {

// The single live fake, so the context-free C functions below can reach it.
std::atomic<FakeMetal::impl*> live{nullptr};

// Calling a bound function with no live fake is reported as misuse.
FakeMetal::impl& cur() {
  FakeMetal::impl* m = live.load();
  if (m == nullptr) base::Misusef("metaltest: a fake Metal function called without a live FakeMetal; make one first");
  return *m;
}

// The bound C functions.
Handle createDevice() {
  // The device is made again once no retains remain on it; otherwise it is retained again, so
  // every call hands out one more reference to the same handle.
  auto& m = cur();
  if (m.f.NoDevice) return 0;
  std::lock_guard lock(m.mu);
  if (m.device == 0 || m.f.Runtime.Retains(m.device) == 0) {
    m.device = m.make(m.f.DeviceClass, "device");
    return m.device;
  }
  return FakeRuntime::Send(m.device, m.f.Runtime.SelOf("retain"), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
}
// The name pointer itself serves as the colour space handle; extended sRGB gives 0 when
// NoExtendedSRGB is set.
Handle colorSpace(const void* name) {
  auto& m = cur();
  if (name == reinterpret_cast<const void*>(FakeMetal::kExtendedSRGB) && m.f.NoExtendedSRGB) return 0;
  return reinterpret_cast<Handle>(name);
}
// The dispatch data is a heap copy of the bytes, which newLibraryWithData:error: reads back as
// that vector; dispatchLive counts the copies not yet released.
void* dispatchCreate(const void* bytes, std::size_t size, void*, void*) {
  auto& m = cur();
  std::lock_guard lock(m.mu);
  m.dispatchLive++;
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  return new std::vector<std::uint8_t>(p, p + size);
}
void dispatchRelease(void* d) {
  auto& m = cur();
  std::lock_guard lock(m.mu);
  m.dispatchLive--;
  delete static_cast<std::vector<std::uint8_t>*>(d);
}
double absoluteTime() {
  auto& m = cur();
  std::lock_guard lock(m.mu);
  return m.now;
}
// Keeps only the fire time, callback and info; with NoTimers it returns null, as a failed create
// would.
void* timerCreate(const void*, double fire, double, std::uint64_t, std::intptr_t, TimerCallback cb,
                  cfTimerContext* ctx) {
  auto& m = cur();
  std::lock_guard lock(m.mu);
  if (m.f.NoTimers) return nullptr;
  auto t = std::make_unique<FakeMetal::impl::timer>();
  t->fire = fire;
  t->callback = cb;
  t->info = ctx->info;
  m.timers.push_back(std::move(t));
  return m.timers.back().get();
}
void timerSetNext(void* t, double fire) {
  auto& m = cur();
  std::lock_guard lock(m.mu);
  static_cast<FakeMetal::impl::timer*>(t)->fire = fire;
}
void addTimer(void*, void* t, const void*) {
  auto& m = cur();
  std::lock_guard lock(m.mu);
  static_cast<FakeMetal::impl::timer*>(t)->added = true;
}
// The loop pointer is never read: addTimer ignores its loop argument.
void* mainLoop() { return reinterpret_cast<void*>(0x4000); }
void timerInvalidate(void* t) {
  auto& m = cur();
  std::lock_guard lock(m.mu);
  static_cast<FakeMetal::impl::timer*>(t)->valid = false;
}
// Only timers are tracked; releasing any other object does nothing here.
void cfRelease(const void* t) {
  auto& m = cur();
  std::lock_guard lock(m.mu);
  for (auto& tm : m.timers) {
    if (tm.get() == t) tm->released = true;
  }
}
// Logs each requested class so tests can check the presenter's quality of service.
int setQos(unsigned qos, int) {
  auto& m = cur();
  std::lock_guard lock(m.mu);
  m.qos.push_back(qos);
  return 0;
}

// Loader symbols for constants resolve to these variables' addresses, so the value read through a
// symbol is the FakeMetal constant or the fixed modes pointer.
const void* kSRGBName = reinterpret_cast<const void*>(FakeMetal::kSRGB);
const void* kExtendedName = reinterpret_cast<const void*>(FakeMetal::kExtendedSRGB);
const void* kCommonModes = reinterpret_cast<const void*>(0x4100);

}  // namespace

// The compare-exchange claims the live slot, so a second live fake is reported as misuse.
FakeMetal::FakeMetal() : m_(std::make_unique<impl>(*this)) {
  impl* none = nullptr;
  if (!live.compare_exchange_strong(none, m_.get()))
    base::Misusef("metaltest: a second FakeMetal made while one lives; destroy the first before making another");
  // Forgets the pipeline cache first, because this fake's handles may repeat an earlier fake's.
  ForgetPipelines();
  impl& m = *m_;
  Runtime.Register(Loader, kObjcPath);
  Loader.AddSymbol(kMetalPath, "MTLCreateSystemDefaultDevice", reinterpret_cast<void*>(&createDevice));
  // QuartzCore is opened but needs no symbols; its classes are reached through the runtime.
  Loader.AddLibrary(kQuartzCorePath);
  Loader.AddSymbol(kCoreGraphicsPath, "kCGColorSpaceSRGB", const_cast<void**>(&kSRGBName));
  Loader.AddSymbol(kCoreGraphicsPath, "kCGColorSpaceExtendedSRGB", const_cast<void**>(&kExtendedName));
  Loader.AddSymbol(kCoreGraphicsPath, "CGColorSpaceCreateWithName", reinterpret_cast<void*>(&colorSpace));
  Loader.AddSymbol(kSystemPath, "dispatch_data_create", reinterpret_cast<void*>(&dispatchCreate));
  Loader.AddSymbol(kSystemPath, "dispatch_release", reinterpret_cast<void*>(&dispatchRelease));
  Loader.AddSymbol(kSystemPath, "pthread_set_qos_class_self_np", reinterpret_cast<void*>(&setQos));
  Loader.AddSymbol(kCoreFoundationPath, "CFAbsoluteTimeGetCurrent", reinterpret_cast<void*>(&absoluteTime));
  Loader.AddSymbol(kCoreFoundationPath, "CFRunLoopTimerCreate", reinterpret_cast<void*>(&timerCreate));
  Loader.AddSymbol(kCoreFoundationPath, "CFRunLoopTimerSetNextFireDate", reinterpret_cast<void*>(&timerSetNext));
  Loader.AddSymbol(kCoreFoundationPath, "CFRunLoopAddTimer", reinterpret_cast<void*>(&addTimer));
  Loader.AddSymbol(kCoreFoundationPath, "CFRunLoopGetMain", reinterpret_cast<void*>(&mainLoop));
  Loader.AddSymbol(kCoreFoundationPath, "CFRunLoopTimerInvalidate", reinterpret_cast<void*>(&timerInvalidate));
  Loader.AddSymbol(kCoreFoundationPath, "CFRelease", reinterpret_cast<void*>(&cfRelease));
  Loader.AddSymbol(kCoreFoundationPath, "kCFRunLoopCommonModes", const_cast<void**>(&kCommonModes));

  auto& rt = Runtime;
  auto on = [&rt](objc::Class c, const char* sel, objc::objctest::Handler h) { rt.On(c, sel, std::move(h)); };
  // Every handler below takes mu through lk for the length of its body.
  auto lk = [&m] { return std::unique_lock(m.mu); };
  auto allocInit = [&](objc::Class c) {
    on(c, "alloc", [&m, c](Handle, const Words&) { return m.make(c); });
    on(c, "init", [](Handle self, const Words&) { return self; });
  };

  // Strings and errors.
  const objc::Class nsstring = m.cls("NSString");
  // Copies the C string in a[0] into a new autoreleased string.
  on(nsstring, "stringWithUTF8String:", [&m, lk](Handle, const Words& a) {
    auto l = lk();
    return m.autoreleased(m.nsString(reinterpret_cast<const char*>(a[0])));
  });
  on(nsstring, "UTF8String", [&m, lk](Handle self, const Words&) {
    auto l = lk();
    // The pointer stays valid while the string is unchanged, because map nodes do not move.
    return reinterpret_cast<std::uintptr_t>(m.strings[self].c_str());
  });
  on(m.cls("NSError"), "localizedDescription", [&m, lk](Handle self, const Words&) {
    auto l = lk();
    return m.errors[self];
  });

  // The device.
  DeviceClass = m.cls("MTLDevice");
  // NoCommandQueue makes the device fail to give a queue.
  on(DeviceClass, "newCommandQueue", [&m, lk](Handle, const Words&) -> std::uintptr_t {
    auto l = lk();
    if (m.f.NoCommandQueue) return 0;
    return m.make(m.cls("MTLCommandQueue"));
  });
  // A source containing FailSourceWith fails with FailSourceError; otherwise the library remembers
  // its source.
  auto library = [&m](const std::string& source) -> std::pair<Handle, std::string> {
    if (!m.f.FailSourceWith.empty() && source.find(m.f.FailSourceWith) != std::string::npos)
      return {0, m.f.FailSourceError};
    Handle l = m.make(m.f.LibraryClass);
    m.libraries[l] = source;
    return {l, {}};
  };
  // a[0] is the source string and a[2] the error out-pointer, written only on failure when it is
  // non-null; fromSource counts failed attempts too.
  on(DeviceClass, "newLibraryWithSource:options:error:", [&m, lk, library](Handle, const Words& a) -> std::uintptr_t {
    auto l = lk();
    m.fromSource++;
    auto [lib, why] = library(m.strings[a[0]]);
    if (lib == 0 && a[2] != 0) *reinterpret_cast<Handle*>(a[2]) = m.nsError(why);
    return lib;
  });
  // Data not starting with "MTLB" fails without an error and is not counted; otherwise the whole
  // data becomes the library's text.
  on(DeviceClass, "newLibraryWithData:error:", [&m, lk, library](Handle, const Words& a) -> std::uintptr_t {
    auto l = lk();
    const auto* data = reinterpret_cast<const std::vector<std::uint8_t>*>(a[0]);
    if (data == nullptr || data->size() < 4 || std::memcmp(data->data(), "MTLB", 4) != 0) return 0;
    m.fromData++;
    return library(std::string(data->begin(), data->end())).first;
  });
  // The pipeline is described by the fragment function and attachment 0; the vertex function is
  // ignored. FailPipeline sees the would-be pipeline, and only pipelines that succeed are logged,
  // together with the thread that built them.
  on(DeviceClass, "newRenderPipelineStateWithDescriptor:error:", [&m, lk](Handle, const Words& a) -> std::uintptr_t {
    auto l = lk();
    const impl::pipelineDesc& d = m.pipelineDescs[a[0]];
    const impl::function& fr = m.functions[d.frag];
    const impl::attachment& at = m.attachments[m.arrays[d.attachments]];
    FakePipeline p;
    p.Function = fr.name;
    p.Specialised = fr.specialised;
    p.Constants = fr.constants;
    p.Format = static_cast<std::uint32_t>(at.format);
    p.Blending = at.blending;
    p.SourceFactor = at.src;
    p.DestRGB = at.dstRGB;
    p.DestAlpha = at.dstA;
    p.Thread = std::this_thread::get_id();
    if (m.f.FailPipeline && m.f.FailPipeline(p)) {
      if (a[1] != 0) *reinterpret_cast<Handle*>(a[1]) = m.nsError("pipeline failed");
      return 0;
    }
    p.Pipe = m.make(m.cls("MTLRenderPipelineState"));
    m.pipelines[p.Pipe] = p;
    m.pipelineLog.push_back(p);
    return p.Pipe;
  });
  on(DeviceClass, "newSamplerStateWithDescriptor:", [&m, lk](Handle, const Words&) {
    auto l = lk();
    return m.make(m.cls("MTLSamplerState"));
  });
  on(DeviceClass, "newTextureWithDescriptor:", [&m, lk](Handle, const Words& a) -> std::uintptr_t {
    auto l = lk();
    const impl::texDesc d = m.texDescs[a[0]];
    // FailTexture can refuse by size and format, returning 0 as a failed allocation would.
    if (m.f.FailTexture && m.f.FailTexture(d.w, d.h, d.format)) return 0;
    return m.newTexture(d.format, d.w, d.h, d.usage, d.storage);
  });
  // Buffers start zeroed and may copy initial bytes. With FailBuffers set nothing is logged;
  // otherwise each length is logged in creation order, which the instance-buffer test compares.
  auto newBuffer = [&m](std::size_t len, const void* bytes) -> std::uintptr_t {
    if (m.f.FailBuffers) return 0;
    Handle buf = m.make(m.cls("MTLBuffer"));
    auto& v = m.buffers[buf];
    v.assign(len, 0);
    if (bytes != nullptr) std::memcpy(v.data(), bytes, len);
    m.bufferLengths.push_back(static_cast<std::int64_t>(len));
    return buf;
  };
  on(DeviceClass, "newBufferWithLength:options:", [lk, newBuffer](Handle, const Words& a) {
    auto l = lk();
    return newBuffer(a[0], nullptr);
  });
  on(DeviceClass, "newBufferWithBytes:length:options:", [lk, newBuffer](Handle, const Words& a) {
    auto l = lk();
    return newBuffer(a[1], reinterpret_cast<const void*>(a[0]));
  });
  // The pointer stays valid because a buffer's vector is never resized after creation.
  on(m.cls("MTLBuffer"), "contents", [&m, lk](Handle self, const Words&) {
    auto l = lk();
    return reinterpret_cast<std::uintptr_t>(m.buffers[self].data());
  });

  // Descriptors.
  const objc::Class sampler_desc = m.cls("MTLSamplerDescriptor");
  allocInit(sampler_desc);
  on(sampler_desc, "setMinFilter:", [](Handle, const Words&) { return 0; });
  on(sampler_desc, "setMagFilter:", [](Handle, const Words&) { return 0; });
  const objc::Class tex_desc = m.cls("MTLTextureDescriptor");
  // a[0] to a[2] are the format, width and height; mipmapping is ignored, and usage and storage
  // stay 0 until set.
  on(tex_desc, "texture2DDescriptorWithPixelFormat:width:height:mipmapped:", [&m, lk, tex_desc](Handle, const Words& a) {
    auto l = lk();
    Handle d = m.make(tex_desc);
    m.texDescs[d] = {static_cast<std::uint32_t>(a[0]), static_cast<std::int64_t>(a[1]), static_cast<std::int64_t>(a[2]),
                     0, 0};
    return m.autoreleased(d);
  });
  on(tex_desc, "setUsage:", [&m, lk](Handle self, const Words& a) {
    auto l = lk();
    m.texDescs[self].usage = static_cast<std::uint32_t>(a[0]);
    return 0;
  });
  on(tex_desc, "setStorageMode:", [&m, lk](Handle self, const Words& a) {
    auto l = lk();
    m.texDescs[self].storage = a[0];
    return 0;
  });
  const objc::Class array_cls = m.cls("MTLColorAttachmentArray");
  const objc::Class att_cls = m.cls("MTLColorAttachmentDescriptor");
  // Each array holds one attachment, and objectAtIndexedSubscript: ignores the index, so every
  // index gives that attachment.
  auto newArray = [&m, array_cls, att_cls] {
    Handle arr = m.make(array_cls);
    m.arrays[arr] = m.make(att_cls);
    return arr;
  };
  on(array_cls, "objectAtIndexedSubscript:", [&m, lk](Handle self, const Words&) {
    auto l = lk();
    return m.arrays[self];
  });
  // Registers a setter that stores its first argument into the given attachment field.
  auto attr = [&](const char* sel, std::uint64_t impl::attachment::*field) {
    on(att_cls, sel, [&m, lk, field](Handle self, const Words& a) {
      auto l = lk();
      m.attachments[self].*field = a[0];
      return 0;
    });
  };
  attr("setPixelFormat:", &impl::attachment::format);
  attr("setSourceRGBBlendFactor:", &impl::attachment::src);
  attr("setSourceAlphaBlendFactor:", &impl::attachment::src);
  attr("setDestinationRGBBlendFactor:", &impl::attachment::dstRGB);
  attr("setDestinationAlphaBlendFactor:", &impl::attachment::dstA);
  attr("setLoadAction:", &impl::attachment::load);
  attr("setStoreAction:", &impl::attachment::store);
  on(att_cls, "setBlendingEnabled:", [&m, lk](Handle self, const Words& a) {
    auto l = lk();
    m.attachments[self].blending = a[0] != 0;
    return 0;
  });
  on(att_cls, "setTexture:", [&m, lk](Handle self, const Words& a) {
    auto l = lk();
    m.attachments[self].texture = a[0];
    return 0;
  });
  // A typed handler, because the clear colour is passed as a record.
  Runtime.OnTyped<void(Handle, mtlClearColor)>(att_cls, "setClearColor:", [&m](Handle self, mtlClearColor c) {
    std::lock_guard l(m.mu);
    m.attachments[self].clear = c;
  });
  const objc::Class pdesc = m.cls("MTLRenderPipelineDescriptor");
  // alloc builds the descriptor together with its attachment array, so colorAttachments always has
  // one to return.
  on(pdesc, "alloc", [&m, lk, pdesc, newArray](Handle, const Words&) {
    auto l = lk();
    Handle d = m.make(pdesc);
    m.pipelineDescs[d].attachments = newArray();
    return d;
  });
  on(pdesc, "init", [](Handle self, const Words&) { return self; });
  on(pdesc, "setVertexFunction:", [&m, lk](Handle self, const Words& a) {
    auto l = lk();
    m.pipelineDescs[self].vs = a[0];
    return 0;
  });
  on(pdesc, "setFragmentFunction:", [&m, lk](Handle self, const Words& a) {
    auto l = lk();
    m.pipelineDescs[self].frag = a[0];
    return 0;
  });
  on(pdesc, "colorAttachments", [&m, lk](Handle self, const Words&) {
    auto l = lk();
    return m.pipelineDescs[self].attachments;
  });
  const objc::Class rpd = m.cls("MTLRenderPassDescriptor");
  on(rpd, "renderPassDescriptor", [&m, lk, rpd, newArray](Handle, const Words&) {
    auto l = lk();
    Handle d = m.make(rpd);
    Handle arr = newArray();
    m.passDescs[d] = arr;
    // The descriptor owns its array; both go with the pool.
    m.autoreleased(arr);
    return m.autoreleased(d);
  });
  on(rpd, "colorAttachments", [&m, lk](Handle self, const Words&) {
    auto l = lk();
    return m.passDescs[self];
  });
  const objc::Class constants = m.cls("MTLFunctionConstantValues");
  allocInit(constants);
  // a[0] points at the value's byte. Only true values of type 53 set a bit, at index a[2], so true
  // at index 3 sets bit 8.
  on(constants, "setConstantValue:type:atIndex:", [&m, lk](Handle self, const Words& a) {
    auto l = lk();
    const bool v = *reinterpret_cast<const std::uint8_t*>(a[0]) != 0;
    if (a[1] == 53 && v) m.constantValues[self] |= 1u << a[2];
    return 0;
  });

  // Libraries and functions.
  LibraryClass = m.cls("MTLLibrary");
  const objc::Class fn_cls = m.cls("MTLFunction");
  const objc::Class dict_cls = m.cls("NSDictionary");
  // MissingFunctions makes the lookup return 0 with no error.
  on(LibraryClass, "newFunctionWithName:", [&m, lk, fn_cls](Handle, const Words& a) -> std::uintptr_t {
    auto l = lk();
    const std::string name = m.strings[a[0]];
    if (m.f.MissingFunctions.contains(name)) return 0;
    Handle fnh = m.make(fn_cls);
    m.functions[fnh] = {name, false, 0xFFu};
    return fnh;
  });
  // A specialised function takes the bits set on the constant-values object in a[1], or 0 if none
  // were set; a missing function writes an error when a[2] is non-null.
  on(LibraryClass, "newFunctionWithName:constantValues:error:", [&m, lk, fn_cls](Handle, const Words& a) -> std::uintptr_t {
    auto l = lk();
    const std::string name = m.strings[a[0]];
    if (m.f.MissingFunctions.contains(name)) {
      if (a[2] != 0) *reinterpret_cast<Handle*>(a[2]) = m.nsError("no function " + name);
      return 0;
    }
    Handle fnh = m.make(fn_cls);
    m.functions[fnh] = {name, true, m.constantValues[a[1]]};
    return fnh;
  });
  // Reports eight function constants for "ps" and none for any other function.
  on(fn_cls, "functionConstantsDictionary", [&m, lk, dict_cls](Handle self, const Words&) {
    auto l = lk();
    Handle d = m.make(dict_cls);
    m.dicts[d] = m.functions[self].name == "ps" ? 8 : 0;
    return m.autoreleased(d);
  });
  on(dict_cls, "count", [&m, lk](Handle self, const Words&) {
    auto l = lk();
    return m.dicts[self];
  });

  // Textures.
  TextureClass = m.cls("MTLTexture");
  on(TextureClass, "width", [&m, lk](Handle self, const Words&) {
    auto l = lk();
    return static_cast<std::uintptr_t>(m.textures[self].W);
  });
  on(TextureClass, "height", [&m, lk](Handle self, const Words&) {
    auto l = lk();
    return static_cast<std::uintptr_t>(m.textures[self].H);
  });
  // Counts uploads and copies the region row by row, W * BPP bytes from the source's stride,
  // stopping at the first row that runs past the end. For X=2, Y=1, W=3 on a 10-wide 4-byte
  // texture, the first row starts at (1 * 10 + 2) * 4 = 48 and copies 12 bytes.
  Runtime.OnTyped<void(Handle, mtlRegion, std::uintptr_t, const void*, std::uintptr_t)>(
      TextureClass, "replaceRegion:mipmapLevel:withBytes:bytesPerRow:",
      [&m](Handle self, mtlRegion r, std::uintptr_t, const void* bytes, std::uintptr_t bpr) {
        std::lock_guard l(m.mu);
        FakeTexture& t = m.textures[self];
        t.Uploads++;
        const auto* src = static_cast<const std::uint8_t*>(bytes);
        const auto row = static_cast<std::size_t>(r.W) * static_cast<std::size_t>(t.BPP);
        for (std::uint64_t y = 0; y < r.H; y++) {
          const std::size_t at =
              (static_cast<std::size_t>(r.Y + y) * static_cast<std::size_t>(t.W) + r.X) * static_cast<std::size_t>(t.BPP);
          if (at + row > t.Bytes.size()) break;
          std::memcpy(t.Bytes.data() + at, src + y * bpr, row);
        }
      });

  // Command buffers and encoders.
  const objc::Class queue_cls = m.cls("MTLCommandQueue");
  CommandBufferClass = m.cls("MTLCommandBuffer");
  EncoderClass = m.cls("MTLRenderCommandEncoder");
  on(queue_cls, "commandBuffer", [&m, lk](Handle, const Words&) {
    auto l = lk();
    Handle cb = m.make(m.f.CommandBufferClass);
    m.cbs[cb] = {};
    return m.autoreleased(cb);
  });
  // The encoder draws into the pass's attachment texture; load action 2 clears it first, but only
  // when Execute is set.
  on(CommandBufferClass, "renderCommandEncoderWithDescriptor:", [&m, lk](Handle, const Words& a) {
    auto l = lk();
    const impl::attachment at = m.attachments[m.arrays[m.passDescs[a[0]]]];
    Handle enc = m.make(m.f.EncoderClass);
    impl::encoder& e = m.encoders[enc];
    e.target = at.texture;
    if (at.load == 2 && m.f.Execute) m.clear(at.texture, at.clear);
    return m.autoreleased(enc);
  });
  on(CommandBufferClass, "presentDrawable:", [&m, lk](Handle self, const Words& a) {
    auto l = lk();
    m.cbs[self].present = a[0];
    return 0;
  });
  // Commit sets status 4, or 5 with an error from failNext, which it consumes so that only one
  // buffer fails. A present attached to the buffer is logged here with Sync false.
  on(CommandBufferClass, "commit", [&m, lk](Handle self, const Words&) {
    auto l = lk();
    impl::commandBuffer& c = m.cbs[self];
    c.status = 4;
    if (!m.failNext.empty()) {
      c.status = 5;
      c.error = m.make(m.cls("NSError"));
      m.errors[c.error] = m.nsString(m.failNext);
      m.failNext.clear();
    }
    if (c.present != 0) m.presents.push_back({m.drawables[c.present], false});
    return 0;
  });
  // Commit finishes everything at once, so the waits return immediately.
  on(CommandBufferClass, "waitUntilScheduled", [](Handle, const Words&) { return 0; });
  on(CommandBufferClass, "waitUntilCompleted", [](Handle, const Words&) { return 0; });
  on(CommandBufferClass, "status", [&m, lk](Handle self, const Words&) {
    auto l = lk();
    return m.cbs[self].status;
  });
  on(CommandBufferClass, "error", [&m, lk](Handle self, const Words&) {
    auto l = lk();
    return m.cbs[self].error;
  });
  on(CommandBufferClass, "blitCommandEncoder", [](Handle, const Words&) { return 0; });
  // Registers an encoder selector that edits the encoder's record under the lock.
  auto encField = [&](const char* sel, std::function<void(impl::encoder&, const Words&)> set) {
    on(EncoderClass, sel, [&m, lk, set](Handle self, const Words& a) {
      auto l = lk();
      set(m.encoders[self], a);
      return 0;
    });
  };
  encField("setRenderPipelineState:", [](impl::encoder& e, const Words& a) { e.pipeline = a[0]; });
  // Only index 1 with at least 16 bytes is kept, as the four floats of the globals.
  encField("setVertexBytes:length:atIndex:", [](impl::encoder& e, const Words& a) {
    if (a[2] == 1 && a[1] >= 16) std::memcpy(e.globals.data(), reinterpret_cast<const void*>(a[0]), 16);
  });
  // The buffer at index 0 is the one read as instances.
  encField("setVertexBuffer:offset:atIndex:", [](impl::encoder& e, const Words& a) {
    if (a[2] == 0) e.vbuf = a[0];
  });
  encField("setFragmentBuffer:offset:atIndex:", [](impl::encoder&, const Words&) {});
  // Only index 0 bytes exactly the size of gpu::Pass are kept as the pass parameters.
  encField("setFragmentBytes:length:atIndex:", [](impl::encoder& e, const Words& a) {
    if (a[2] == 0 && a[1] == sizeof(gpu::Pass)) std::memcpy(&e.pass, reinterpret_cast<const void*>(a[0]), a[1]);
  });
  encField("setFragmentTexture:atIndex:", [](impl::encoder& e, const Words& a) {
    if (a[1] < 10) e.textures[a[1]] = a[0];
  });
  encField("setFragmentSamplerState:atIndex:", [](impl::encoder&, const Words&) {});
  // Origin and size become edges: X=5, W=10 gives a scissor from 5 to 15.
  encField("setScissorRects:count:", [](impl::encoder& e, const Words& a) {
    const auto* r = reinterpret_cast<const mtlScissorRect*>(a[0]);
    e.scissor = {static_cast<std::int32_t>(r->X), static_cast<std::int32_t>(r->Y), static_cast<std::int32_t>(r->X + r->W),
                 static_cast<std::int32_t>(r->Y + r->H)};
  });
  encField("endEncoding", [](impl::encoder&, const Words&) {});
  on(EncoderClass, "drawPrimitives:vertexStart:vertexCount:instanceCount:", [&m, lk](Handle self, const Words& a) {
    auto l = lk();
    m.draw(self, a, false);
    return 0;
  });
  on(EncoderClass, "drawPrimitives:vertexStart:vertexCount:instanceCount:baseInstance:",
     [&m, lk](Handle self, const Words& a) {
       auto l = lk();
       m.draw(self, a, true);
       return 0;
     });

  // The layer, its drawables and the transaction.
  LayerClass = m.cls("CAMetalLayer");
  allocInit(LayerClass);
  // Replaces allocInit's init to remember the most recently initialised layer.
  on(LayerClass, "init", [&m, lk](Handle self, const Words&) {
    auto l = lk();
    m.layer = self;
    return self;
  });
  for (const char* sel : {"setDevice:", "setFramebufferOnly:", "setMaximumDrawableCount:", "setOpaque:",
                          "setAutoresizingMask:", "removeFromSuperlayer"})
    on(LayerClass, sel, [](Handle, const Words&) { return 0; });
  on(LayerClass, "setPixelFormat:", [&m, lk](Handle, const Words& a) {
    auto l = lk();
    m.layerFormat = a[0];
    return 0;
  });
  on(LayerClass, "setColorspace:", [&m, lk](Handle, const Words& a) {
    auto l = lk();
    m.colorspace = a[0];
    return 0;
  });
  on(LayerClass, "setPresentsWithTransaction:", [&m, lk](Handle, const Words& a) {
    auto l = lk();
    m.pwt = a[0] != 0;
    return 0;
  });
  // Blocks while drawables are held, without holding mu, so other calls go on meanwhile.
  on(LayerClass, "nextDrawable", [&m, lk](Handle, const Words&) {
    {
      std::unique_lock hold(m.holdMu);
      m.holdCv.wait(hold, [&] { return !m.held; });
    }
    auto l = lk();
    return m.nextDrawable();
  });
  // The new size takes effect when nextDrawable next compares it and rebuilds the three textures.
  Runtime.OnTyped<void(Handle, cgSize)>(LayerClass, "setDrawableSize:", [&m](Handle, cgSize s) {
    std::lock_guard l(m.mu);
    m.drawableSize = s;
  });
  Runtime.OnTyped<void(Handle, double)>(LayerClass, "setContentsScale:", [](Handle, double) {});
  Runtime.OnTyped<void(Handle, cgRect)>(LayerClass, "setFrame:", [](Handle, cgRect) {});
  const objc::Class drawable_cls = m.cls("CAMetalDrawable");
  on(drawable_cls, "texture", [&m, lk](Handle self, const Words&) {
    auto l = lk();
    return m.drawables[self];
  });
  // A present sent to the drawable itself is logged with Sync true.
  on(drawable_cls, "present", [&m, lk](Handle self, const Words&) {
    auto l = lk();
    m.presents.push_back({m.drawables[self], true});
    return 0;
  });
  const objc::Class calayer = m.cls("CALayer");
  // The layer handed to NewWith, on which the renderer adds its own layer.
  Superlayer = m.make(calayer, "superlayer");
  on(calayer, "addSublayer:", [](Handle, const Words&) { return 0; });
  Runtime.OnTyped<cgRect(Handle)>(calayer, "bounds", [&m](Handle) {
    std::lock_guard l(m.mu);
    return m.bounds;
  });
  const objc::Class tx = m.cls("CATransaction");
  // Transactions are accepted and ignored.
  for (const char* sel : {"begin", "setDisableActions:", "commit"}) on(tx, sel, [](Handle, const Words&) { return 0; });
}

// Frees the live slot so that another fake can be made.
FakeMetal::~FakeMetal() { live.store(nullptr); }

// Fills the binding from the fake loader, then points the record and float senders at
// FakeRuntime::TypedSend so that they reach the OnTyped handlers.
base::Result<std::unique_ptr<Binding>> FakeMetal::Load() {
  auto b = LoadBinding(Loader);
  if (!b) return b;
  Binding& bd = **b;
  bd.sendReplaceRegion = &FakeRuntime::TypedSend<void, mtlRegion, std::uintptr_t, const void*, std::uintptr_t>;
  bd.sendGetBytes = &FakeRuntime::TypedSend<void, void*, std::uintptr_t, mtlRegion, std::uintptr_t>;
  bd.sendClearColor = &FakeRuntime::TypedSend<void, mtlClearColor>;
  bd.sendSize = &FakeRuntime::TypedSend<void, cgSize>;
  bd.sendRect = &FakeRuntime::TypedSend<void, cgRect>;
  bd.sendDouble = &FakeRuntime::TypedSend<void, double>;
  bd.sendGetRect = &FakeRuntime::TypedSend<cgRect>;
  return b;
}

// Built once on first use; a failure means a test removed something the binding needs, which is
// reported as misuse.
const Binding& FakeMetal::Bind() {
  if (!binding_) {
    auto b = Load();
    if (!b) base::Misusef("metaltest: the fake binding failed: {}; restore what the test removed first", b.error());
    binding_ = std::move(*b);
  }
  return *binding_;
}

base::Result<std::unique_ptr<Renderer>> FakeMetal::New() { return NewWith(Bind(), Superlayer); }

void FakeMetal::SetBounds(cgRect r) {
  std::lock_guard l(m_->mu);
  m_->bounds = r;
}

// Makes every later nextDrawable wait until ReleaseDrawables.
void FakeMetal::HoldDrawables() {
  std::lock_guard l(m_->holdMu);
  m_->held = true;
}

void FakeMetal::ReleaseDrawables() {
  std::lock_guard l(m_->holdMu);
  m_->held = false;
  m_->holdCv.notify_all();
}

void FakeMetal::FailNextCommandBuffer(std::string why) {
  std::lock_guard l(m_->mu);
  m_->failNext = std::move(why);
}

void FakeMetal::SetNow(double t) {
  std::lock_guard l(m_->mu);
  m_->now = t;
}

double FakeMetal::Now() const {
  std::lock_guard l(m_->mu);
  return m_->now;
}

// Collects the due timers under the lock and calls them after it is released, so a callback can
// call back into the fake. A timer's fire time is not moved, so it fires again on the next call
// unless its callback moves it.
int FakeMetal::FireTimers() {
  std::vector<std::pair<TimerCallback, std::pair<void*, void*>>> due;
  {
    std::lock_guard l(m_->mu);
    for (auto& t : m_->timers) {
      if (t->valid && t->added && t->fire <= m_->now) due.push_back({t->callback, {t.get(), t->info}});
    }
  }
  for (auto& [cb, args] : due) cb(args.first, args.second);
  return static_cast<int>(due.size());
}

// Counts timers neither invalidated nor released.
int FakeMetal::Timers() const {
  std::lock_guard l(m_->mu);
  int n = 0;
  for (auto& t : m_->timers) n += t->valid && !t->released ? 1 : 0;
  return n;
}

// Only the first timer made is read; 0 when there is none.
double FakeMetal::NextFire() const {
  std::lock_guard l(m_->mu);
  return m_->timers.empty() ? 0 : m_->timers.front()->fire;
}

std::vector<FakeDraw> FakeMetal::Draws() const {
  std::lock_guard l(m_->mu);
  return m_->draws;
}

void FakeMetal::ClearDraws() {
  std::lock_guard l(m_->mu);
  m_->draws.clear();
}

std::vector<FakePipeline> FakeMetal::Pipelines() const {
  std::lock_guard l(m_->mu);
  return m_->pipelineLog;
}

std::vector<FakePresent> FakeMetal::Presented() const {
  std::lock_guard l(m_->mu);
  return m_->presents;
}

std::vector<std::int64_t> FakeMetal::BufferLengths() const {
  std::lock_guard l(m_->mu);
  return m_->bufferLengths;
}

int FakeMetal::LibrariesFromSource() const {
  std::lock_guard l(m_->mu);
  return m_->fromSource;
}

int FakeMetal::LibrariesFromData() const {
  std::lock_guard l(m_->mu);
  return m_->fromData;
}

int FakeMetal::DispatchDataLive() const {
  std::lock_guard l(m_->mu);
  return m_->dispatchLive;
}

std::vector<std::thread::id> FakeMetal::NextDrawableThreads() const {
  std::lock_guard l(m_->mu);
  return m_->nextDrawableThreads;
}

std::vector<unsigned> FakeMetal::QosSet() const {
  std::lock_guard l(m_->mu);
  return m_->qos;
}

std::optional<FakeTexture> FakeMetal::Texture(Handle t) const {
  std::lock_guard l(m_->mu);
  auto it = m_->textures.find(t);
  if (it == m_->textures.end()) return std::nullopt;
  return it->second;
}

// Copies the last presented texture's bytes unchanged into an image of its size; an empty image
// when nothing was presented.
raster::Image FakeMetal::Screen() const {
  std::lock_guard l(m_->mu);
  if (m_->presents.empty()) return {};
  const FakeTexture& t = m_->textures.at(m_->presents.back().Texture);
  raster::Image img = raster::NewImage(t.W, t.H);
  std::copy(t.Bytes.begin(), t.Bytes.end(), img.Pix.begin());
  return img;
}

Handle FakeMetal::Device() const {
  std::lock_guard l(m_->mu);
  return m_->device;
}

Handle FakeMetal::Layer() const {
  std::lock_guard l(m_->mu);
  return m_->layer;
}

cgSize FakeMetal::DrawableSize() const {
  std::lock_guard l(m_->mu);
  return m_->drawableSize;
}

std::uint64_t FakeMetal::LayerFormat() const {
  std::lock_guard l(m_->mu);
  return m_->layerFormat;
}

Handle FakeMetal::LayerColorspace() const {
  std::lock_guard l(m_->mu);
  return m_->colorspace;
}

bool FakeMetal::PresentsWithTransaction() const {
  std::lock_guard l(m_->mu);
  return m_->pwt;
}

// 0 for a drawable the fake never handed out.
Handle FakeMetal::DrawableTexture(Handle drawable) const {
  std::lock_guard l(m_->mu);
  auto it = m_->drawables.find(drawable);
  return it == m_->drawables.end() ? 0 : it->second;
}

}  // namespace velk::metal::metaltest
