// Package metal draws a window's scene on the GPU with Metal into a
// CAMetalLayer: the frame builder's instances and batches encoded with
// pipelines specialised per shader class (compiled by a background worker),
// partial redraws of the damaged part of each drawable, atlas, image, stops,
// canvas, backdrop and blurred-image textures, a presenter thread that
// fetches the next drawable ahead, wide colour and the release of GPU memory
// when the window goes idle. Metal, QuartzCore, Core Graphics, Core
// Foundation and libSystem are reached at run time through a table of bound
// functions (Binding), so the renderer compiles everywhere and its tests
// run against a fake of that table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "velk/internal/objc/objc.h"

namespace velk::scene {
struct Scene;
}

namespace velk::metal {

using objc::Handle;

// Records passed by value in message sends, with the platform's layouts.
struct cgRect {
  double X = 0, Y = 0, W = 0, H = 0;
  friend bool operator==(const cgRect&, const cgRect&) = default;
};
struct cgSize {
  double W = 0, H = 0;
};
struct mtlRegion {
  std::uint64_t X = 0, Y = 0, Z = 0, W = 0, H = 0, D = 0;
};
struct mtlClearColor {
  double R = 0, G = 0, B = 0, A = 0;
};
struct mtlScissorRect {
  std::uint64_t X = 0, Y = 0, W = 0, H = 0;
};
struct cfTimerContext {
  std::intptr_t version = 0;
  void* info = nullptr;
  void* retain = nullptr;
  void* release = nullptr;
  void* copyDescription = nullptr;
};

// The messages the renderer sends, resolved once when the binding is made.
enum class S : std::uint16_t {
#define VELK_METAL_SEL(id, name) id,
#include "velk/internal/gpu/metal/selectors.inc"
#undef VELK_METAL_SEL
  count_
};

// The C callback of a run-loop timer: (timer, info).
using TimerCallback = void (*)(void*, void*);

// The bound functions and values, filled once per process (or by a fake).
struct Binding {
  objc::Runtime rt;

  // Metal and Core Graphics.
  Handle (*MTLCreateSystemDefaultDevice)() = nullptr;
  Handle (*CGColorSpaceCreateWithName)(const void* name) = nullptr;
  const void* kCGColorSpaceSRGB = nullptr;  // values of the constants
  const void* kCGColorSpaceExtendedSRGB = nullptr;

  // libSystem and Core Foundation.
  void* (*dispatch_data_create)(const void* bytes, std::size_t size, void* queue, void* destructor) = nullptr;
  void (*dispatch_release)(void* object) = nullptr;
  double (*CFAbsoluteTimeGetCurrent)() = nullptr;
  void* (*CFRunLoopTimerCreate)(const void* allocator, double fire, double interval, std::uint64_t flags,
                                std::intptr_t order, TimerCallback callback, cfTimerContext* context) = nullptr;
  void (*CFRunLoopTimerSetNextFireDate)(void* timer, double fire) = nullptr;
  void (*CFRunLoopAddTimer)(void* loop, void* timer, const void* mode) = nullptr;
  void* (*CFRunLoopGetMain)() = nullptr;
  void (*CFRunLoopTimerInvalidate)(void* timer) = nullptr;
  void (*CFRelease)(const void* object) = nullptr;
  const void* kCFRunLoopCommonModes = nullptr;
  // Optional: the presenter's quality of service.
  int (*pthread_set_qos_class_self_np)(unsigned qos, int relative) = nullptr;

  // objc_msgSend for messages with record or float arguments or results.
  void (*sendReplaceRegion)(Handle, objc::Sel, mtlRegion, std::uintptr_t level, const void* bytes,
                            std::uintptr_t bytes_per_row) = nullptr;
  void (*sendGetBytes)(Handle, objc::Sel, void* bytes, std::uintptr_t bytes_per_row, mtlRegion,
                       std::uintptr_t level) = nullptr;
  void (*sendClearColor)(Handle, objc::Sel, mtlClearColor) = nullptr;
  void (*sendSize)(Handle, objc::Sel, cgSize) = nullptr;
  void (*sendRect)(Handle, objc::Sel, cgRect) = nullptr;
  void (*sendDouble)(Handle, objc::Sel, double) = nullptr;
  cgRect (*sendGetRect)(Handle, objc::Sel) = nullptr;

  // The trimming timer's callback.
  TimerCallback timerCallback = nullptr;

  // Cached: the render pass descriptor class, every selector, the two
  // colour spaces (either may be 0).
  objc::Class renderPassDescriptor = 0;
  objc::Sel sels[static_cast<std::size_t>(S::count_)] = {};
  Handle srgb = 0, extendedSRGB = 0;
  // Selectors by name beyond the cached ones.
  std::unique_ptr<objc::Selectors> names;

  objc::Sel operator[](S s) const { return sels[static_cast<std::size_t>(s)]; }
};

// The library paths, in opening order.
inline constexpr const char* kObjcPath = "/usr/lib/libobjc.A.dylib";
inline constexpr const char* kMetalPath = "/System/Library/Frameworks/Metal.framework/Metal";
inline constexpr const char* kQuartzCorePath = "/System/Library/Frameworks/QuartzCore.framework/QuartzCore";
inline constexpr const char* kCoreGraphicsPath = "/System/Library/Frameworks/CoreGraphics.framework/CoreGraphics";
inline constexpr const char* kSystemPath = "/usr/lib/libSystem.B.dylib";
inline constexpr const char* kCoreFoundationPath =
    "/System/Library/Frameworks/CoreFoundation.framework/CoreFoundation";

// Opens the libraries and fills a binding: "metal: cannot load <path>:
// <reason>" or "metal: <reason>" for a missing symbol (the first error).
base::Result<std::unique_ptr<Binding>> LoadBinding(objc::Loader& loader);

// A binding made once: the first outcome is kept for every later call.
class BindingOnce {
 public:
  BindingOnce();
  ~BindingOnce();
  BindingOnce(const BindingOnce&) = delete;
  BindingOnce& operator=(const BindingOnce&) = delete;
  base::Result<const Binding*> Get(objc::Loader& loader);

 private:
  struct state;
  std::unique_ptr<state> s_;
};

// The process's binding over the system's libraries.
base::Result<const Binding*> load();

// Partial redraw is off when VELK_PARTIAL was "0" at start; tests set it.
bool PartialOff();
void SetPartialOff(bool off);

// The Metal source of an effect's library around the effect's code.
std::string EffectSource(std::string_view code);

// A precompiled library of the instance shader and the digest of the source
// it was built from; none is shipped (making one needs Apple's compiler), so
// the source is compiled unless a test installs one.
struct Precompiled {
  std::span<const std::uint8_t> Library;
  std::string Sum;
};
void SetPrecompiled(Precompiled p);

// Forgets the process-wide pipeline cache (tests that make a new fake
// device whose handles may repeat an earlier one's).
void ForgetPipelines();

struct rendererState;

// A window's renderer. Every call comes from the main thread.
class Renderer {
 public:
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Draws and presents the scene; a failure makes the caller draw in
  // software. A failed command buffer makes every later call fail too.
  base::Error Render(const scene::Scene& s);
  // Whether a frame can be drawn now; when not, wake is kept and called
  // once, from any thread, when it can.
  bool Ready(std::function<void()> wake);
  // Asks for wide-colour drawing from the next frame on; whether it is on.
  bool SetWide(bool on);
  // Installs the posted-frame mode: a frame whose drawable is not there is
  // encoded ahead and finished on the main thread through post.
  void SetPost(std::function<void(std::function<void()>)> post);
  // One line of statistics about the last frame.
  std::string FrameInfo() const;
  // Tears the renderer down; later calls do nothing.
  void Release();

  // For tests: the renderer's state.
  rendererState& state() { return *s_; }

 private:
  friend base::Result<std::unique_ptr<Renderer>> NewWith(const Binding& b, Handle superlayer);
  explicit Renderer(std::unique_ptr<rendererState> s);
  std::unique_ptr<rendererState> s_;
};

// A renderer drawing into a new layer hosted by superlayer.
base::Result<std::unique_ptr<Renderer>> New(Handle superlayer);
// The same over a given binding.
base::Result<std::unique_ptr<Renderer>> NewWith(const Binding& b, Handle superlayer);

}  // namespace velk::metal
