/*
 * Resolves the Objective-C runtime, Metal, CoreGraphics, libSystem and CoreFoundation entry points
 * that the renderer calls at run time into one Binding. It also registers every selector named in
 * the kSelNames table and creates the two sRGB colour spaces. LoadBinding drives a binder that
 * stops at the first failed open or lookup, so one error is reported and the later steps do
 * nothing. BindingOnce runs LoadBinding once per instance and afterwards hands out the cached
 * pointer or the cached error, and load() shares one such instance across the process. The rest
 * are message helpers: checking that an object answers selectors, making NSStrings, reading an
 * NSError's text, and a process-wide switch for partial redraws.
 */
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "velk/internal/gpu/metal/metal.h"
#include "velk/internal/gpu/metal/renderer_state.h"

namespace velk::metal {

// Its address is stored in the binding as the timer callback.
void trimTimerFired(void* timer, void* info);

namespace {

// Selector strings in the order of the S enum, taken from the same list, so kSelNames[i] and
// sels[i] describe the same selector.
constexpr const char* kSelNames[] = {
#define VELK_METAL_SEL(id, name) name,
#include "velk/internal/gpu/metal/selectors.inc"
#undef VELK_METAL_SEL
};
// Fails the build if the name table and S::count_ differ in length, which would let the names and
// the enum drift apart.
static_assert(std::size(kSelNames) == static_cast<std::size_t>(S::count_));

// Opens libraries and looks symbols up, keeping the first error; every step
// after an error does nothing.
struct binder {
  objc::Loader& loader;
  // The first error; once it is set, open and find return null without touching the loader.
  base::Error err;

  void* open(const char* path) {
    if (err) return nullptr;
    auto h = loader.Open(path);
    if (!h) {
      // Only the first failing library is reported, with its path and the loader's message.
      err = base::Wrapf(h.error(), "metal: cannot load {}: {}", path, h.error());
      return nullptr;
    }
    return *h;
  }
  void* find(void* lib, const char* name) {
    // A null lib means its open already failed, so the earlier error is kept.
    if (err || lib == nullptr) return nullptr;
    auto p = loader.Sym(lib, name);
    if (!p) {
      err = base::Wrapf(p.error(), "metal: {}", p.error());
      return nullptr;
    }
    return *p;
  }
  template <class F>
  void fn(void* lib, F& slot, const char* name) {
    // A failed lookup leaves the slot null; LoadBinding returns before any slot is called.
    slot = reinterpret_cast<F>(find(lib, name));
  }
  // A constant: the value stored in the exported variable.
  void value(void* lib, const void*& slot, const char* name) {
    void* p = find(lib, name);
    // The exported symbol is a variable holding the constant, so its address is read through once.
    slot = p != nullptr ? *static_cast<const void* const*>(p) : nullptr;
  }
};

}  // namespace

// Opens every library first, then looks up symbols; QuartzCore is opened but its handle is not
// used afterwards.
base::Result<std::unique_ptr<Binding>> LoadBinding(objc::Loader& loader) {
  auto b = std::make_unique<Binding>();
  binder d{loader, {}};
  void* objc = d.open(kObjcPath);
  void* metal = d.open(kMetalPath);
  d.open(kQuartzCorePath);
  void* cg = d.open(kCoreGraphicsPath);

  objc::Runtime& rt = b->rt;
  rt.msgSend = d.find(objc, "objc_msgSend");
  // The untyped sender is a cast of objc_msgSend; the typed forms below come from rt.Typed.
  rt.send = reinterpret_cast<objc::Runtime::SendFn>(rt.msgSend);
  d.fn(objc, rt.poolPush, "objc_autoreleasePoolPush");
  d.fn(objc, rt.poolPop, "objc_autoreleasePoolPop");
  d.fn(objc, rt.getClass, "objc_getClass");
  d.fn(objc, rt.registerName, "sel_registerName");
  d.fn(metal, b->MTLCreateSystemDefaultDevice, "MTLCreateSystemDefaultDevice");
  d.value(cg, b->kCGColorSpaceSRGB, "kCGColorSpaceSRGB");
  d.value(cg, b->kCGColorSpaceExtendedSRGB, "kCGColorSpaceExtendedSRGB");
  d.fn(cg, b->CGColorSpaceCreateWithName, "CGColorSpaceCreateWithName");

  void* sys = d.open(kSystemPath);
  void* cf = d.open(kCoreFoundationPath);
  d.fn(sys, b->dispatch_data_create, "dispatch_data_create");
  d.fn(sys, b->dispatch_release, "dispatch_release");
  d.fn(cf, b->CFAbsoluteTimeGetCurrent, "CFAbsoluteTimeGetCurrent");
  d.fn(cf, b->CFRunLoopTimerCreate, "CFRunLoopTimerCreate");
  d.fn(cf, b->CFRunLoopTimerSetNextFireDate, "CFRunLoopTimerSetNextFireDate");
  d.fn(cf, b->CFRunLoopAddTimer, "CFRunLoopAddTimer");
  d.fn(cf, b->CFRunLoopGetMain, "CFRunLoopGetMain");
  d.fn(cf, b->CFRunLoopTimerInvalidate, "CFRunLoopTimerInvalidate");
  d.fn(cf, b->CFRelease, "CFRelease");
  d.value(cf, b->kCFRunLoopCommonModes, "kCFRunLoopCommonModes");
  // Any missing required symbol stops loading here, before anything found is called.
  if (d.err) return std::unexpected(d.err);
  // Optional: a system without it runs the presenter at default priority.
  if (auto q = loader.Sym(sys, "pthread_set_qos_class_self_np"))
    b->pthread_set_qos_class_self_np = reinterpret_cast<decltype(b->pthread_set_qos_class_self_np)>(*q);

  // The typed forms of objc_msgSend (arm64 has no _stret variants).
  b->sendReplaceRegion = rt.Typed<decltype(b->sendReplaceRegion)>();
  b->sendGetBytes = rt.Typed<decltype(b->sendGetBytes)>();
  b->sendClearColor = rt.Typed<decltype(b->sendClearColor)>();
  b->sendSize = rt.Typed<decltype(b->sendSize)>();
  b->sendRect = rt.Typed<decltype(b->sendRect)>();
  b->sendDouble = rt.Typed<decltype(b->sendDouble)>();
  b->sendGetRect = rt.Typed<decltype(b->sendGetRect)>();
  b->timerCallback = &trimTimerFired;

  // Looks selectors up by string on demand, as opposed to the fixed table registered next.
  b->names = std::make_unique<objc::Selectors>(b->rt);
  b->renderPassDescriptor = rt.getClass("MTLRenderPassDescriptor");
  // Registers each selector once, so hot paths index b.sels instead of calling sel_registerName.
  for (std::size_t i = 0; i < std::size(kSelNames); i++) b->sels[i] = rt.registerName(kSelNames[i]);

  b->srgb = b->CGColorSpaceCreateWithName(b->kCGColorSpaceSRGB);
  b->extendedSRGB = b->CGColorSpaceCreateWithName(b->kCGColorSpaceExtendedSRGB);
  return b;
}

struct BindingOnce::state {
  std::once_flag once;
  base::Result<std::unique_ptr<Binding>> outcome = std::unexpected(base::Error::New("metal: not loaded"));
};

BindingOnce::BindingOnce() : s_(std::make_unique<state>()) {}
BindingOnce::~BindingOnce() = default;

base::Result<const Binding*> BindingOnce::Get(objc::Loader& loader) {
  // Concurrent first callers block until LoadBinding finishes. A failure is cached like a success,
  // so later calls return the same error without retrying, and the loader they pass is ignored.
  std::call_once(s_->once, [&] { s_->outcome = LoadBinding(loader); });
  if (!s_->outcome) return std::unexpected(s_->outcome.error());
  return s_->outcome->get();
}

// Function-local statics give one loader and one BindingOnce per process, initialised on the first
// call.
base::Result<const Binding*> load() {
  static objc::DlLoader loader;
  static BindingOnce once;
  return once.Get(loader);
}

namespace {
std::atomic<bool>& partialSwitch() {
  // Read from VELK_PARTIAL once: only the exact value "0" turns partial redraws off, so an unset
  // variable or "false" leaves them on.
  static std::atomic<bool> off{[] {
    const char* v = std::getenv("VELK_PARTIAL");
    return v != nullptr && std::strcmp(v, "0") == 0;
  }()};
  return off;
}
}  // namespace

// Relaxed order is enough because no other data is published with the flag.
bool PartialOff() { return partialSwitch().load(std::memory_order_relaxed); }
void SetPartialOff(bool off) { partialSwitch().store(off, std::memory_order_relaxed); }

// ---- message helpers ------------------------------------------------------

objc::Sel sel(const Binding& b, std::string_view name) { return b.names->Get(name); }

// respondsToSelector: returns a BOOL, so any nonzero result means yes.
bool respondsTo(const Binding& b, Handle o, S s) { return send(b, o, S::respondsToSelector_, b[s]) != 0; }

// Checks for a nil object first, then reports the first selector it lacks by name; a non-nil
// object with an empty list passes.
base::Error need(const Binding& b, Handle o, std::string_view what, std::initializer_list<S> sels) {
  if (o == 0) return base::Errorf("metal: no {}", what);
  for (S s : sels) {
    if (!respondsTo(b, o, s)) return base::Errorf("metal: {} has no {}", what, kSelNames[static_cast<std::size_t>(s)]);
  }
  return {};
}

Handle nsString(const Binding& b, std::string_view text) {
  // Copied so that the text passed on is NUL-terminated, which a string_view need not be.
  std::string z(text);
  return send(b, classOf(b, "NSString"), S::stringWithUTF8String_, z.c_str());
}

// Each step can yield nil, and any nil gives "unknown error". The UTF-8 text is copied into the
// returned std::string.
std::string describe(const Binding& b, Handle error) {
  if (error == 0) return "unknown error";
  Handle text = send(b, error, S::localizedDescription);
  if (text == 0) return "unknown error";
  const auto* p = reinterpret_cast<const char*>(send(b, text, S::UTF8String));
  if (p == nullptr) return "unknown error";
  return p;
}

}  // namespace velk::metal
