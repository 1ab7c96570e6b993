// Package darwin is the macOS backend: it opens the system frameworks at run
// time, reaches them through the Objective-C runtime (package objc), runs the
// native event loop with its own main-thread queue, turns the application
// delegate's callbacks into calls of the framework's handler and implements
// the platform contract. No Apple header is included: every function,
// constant, record and class it uses is declared here and bound through a
// Binding that Load fills, from the system in production and from a fake
// (darwintest::FakeAppKit) in tests, so the whole backend builds and is
// tested on every platform.
//
// This file: the Binding (the bound libraries, functions, typed sends and
// the selector and class caches), Load, and the C-layout records. bridge.h
// holds the conversions and helpers; backend.h the Backend.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "base/error.h"
#include "velk/internal/objc/classes.h"
#include "velk/internal/objc/objc.h"

namespace velk::darwin {

// What every image setter of the backend (the dock icon, a status-bar
// item's image, the clipboard's image) answers for bytes NSImage cannot
// decode.
inline const base::Error ErrInvalidImage = base::Error::New("velk: invalid image data");

using objc::Class;
using objc::Handle;
using objc::Int;
using objc::Sel;
using objc::UInt;

struct NSPoint {
  double X = 0, Y = 0;
  static constexpr std::string_view kObjCType = "{CGPoint=dd}";
};
struct NSSize {
  double Width = 0, Height = 0;
  static constexpr std::string_view kObjCType = "{CGSize=dd}";
};
struct NSRect {
  NSPoint Origin;
  NSSize Size;
  static constexpr std::string_view kObjCType = "{CGRect={CGPoint=dd}{CGSize=dd}}";
};
struct nsRange {
  std::uint64_t Location = 0, Length = 0;
  static constexpr std::string_view kObjCType = "{_NSRange=QQ}";
};
struct cgRect {
  double X = 0, Y = 0, W = 0, H = 0;
  static constexpr std::string_view kObjCType = "{CGRect={CGPoint=dd}{CGSize=dd}}";
};
static_assert(sizeof(NSPoint) == 16 && offsetof(NSPoint, Y) == 8);
static_assert(sizeof(NSSize) == 16 && offsetof(NSSize, Height) == 8);
static_assert(sizeof(NSRect) == 32 && offsetof(NSRect, Size) == 16);
static_assert(sizeof(nsRange) == 16 && offsetof(nsRange, Length) == 8);
static_assert(sizeof(cgRect) == 32 && offsetof(cgRect, H) == 24);

// Carbon's hot-key identifier and event type records.
struct eventHotKeyID {
  std::uint32_t signature = 0, id = 0;
};
struct eventTypeSpec {
  std::uint32_t eventClass = 0, eventKind = 0;
};

// A version-0 run-loop source context of Core Foundation.
struct runLoopSourceContext {
  long version = 0;
  void* info = nullptr;
  const void* (*retain)(const void*) = nullptr;
  void (*release)(const void*) = nullptr;
  Handle (*copyDescription)(const void*) = nullptr;
  unsigned char (*equal)(const void*, const void*) = nullptr;
  unsigned long (*hash)(const void*) = nullptr;
  void (*schedule)(void*, Handle, Handle) = nullptr;
  void (*cancel)(void*, Handle, Handle) = nullptr;
  void (*perform)(void*) = nullptr;
};

// The library paths opened by Load, required ones first.
inline constexpr std::string_view kLibObjC = "/usr/lib/libobjc.A.dylib";
inline constexpr std::string_view kFoundation = "/System/Library/Frameworks/Foundation.framework/Foundation";
inline constexpr std::string_view kCoreFoundation =
    "/System/Library/Frameworks/CoreFoundation.framework/CoreFoundation";
inline constexpr std::string_view kCoreGraphics = "/System/Library/Frameworks/CoreGraphics.framework/CoreGraphics";
inline constexpr std::string_view kAppKit = "/System/Library/Frameworks/AppKit.framework/AppKit";
inline constexpr std::string_view kWebKit = "/System/Library/Frameworks/WebKit.framework/WebKit";
inline constexpr std::string_view kCarbon = "/System/Library/Frameworks/Carbon.framework/Carbon";
inline constexpr std::string_view kCoreServices = "/System/Library/Frameworks/CoreServices.framework/CoreServices";
inline constexpr std::string_view kUniformTypeIdentifiers =
    "/System/Library/Frameworks/UniformTypeIdentifiers.framework/UniformTypeIdentifiers";
inline constexpr std::string_view kUserNotifications =
    "/System/Library/Frameworks/UserNotifications.framework/UserNotifications";
inline constexpr std::string_view kServiceManagement =
    "/System/Library/Frameworks/ServiceManagement.framework/ServiceManagement";
inline constexpr std::string_view kIOKit = "/System/Library/Frameworks/IOKit.framework/IOKit";

// objc_msgSend typed for each signature with float or record arguments or
// results that the backend sends (receiver and selector first).
struct TypedSends {
  using H = Handle;
  using S = Sel;
  NSRect (*rect)(H, S) = nullptr;  // frame, bounds, visibleFrame, contentLayoutRect
  NSRect (*rectRectUInt)(H, S, NSRect, UInt) = nullptr;  // contentRectForFrameRect:styleMask:
  NSRect (*rectRect)(H, S, NSRect) = nullptr;  // frameRectForContentRect:, convertRectToScreen:, ...
  NSRect (*rectRectObj)(H, S, NSRect, H) = nullptr;  // convertRect:toView:, convertRect:fromView:
  void (*voidRect)(H, S, NSRect) = nullptr;  // setFrame:, setPositioningRect:
  void (*voidRectRectUIntDouble)(H, S, NSRect, NSRect, UInt, double) = nullptr;  // drawInRect:fromRect:...
  H (*initBitmap)(H, S, void*, Int, Int, Int, Int, bool, bool, H, Int, Int) = nullptr;
  void (*voidRectBool)(H, S, NSRect, bool) = nullptr;  // setFrame:display:
  double (*dbl)(H, S) = nullptr;  // backingScaleFactor, alphaValue, timestamp, ...
  void (*voidDouble)(H, S, double) = nullptr;  // setAlphaValue:, setContentsScale:, ...
  NSSize (*size)(H, S) = nullptr;  // size
  void (*voidSize)(H, S, NSSize) = nullptr;  // setContentSize:, setMinSize:, ...
  NSPoint (*point)(H, S) = nullptr;  // mouseLocation, locationInWindow, ...
  void (*voidPoint)(H, S, NSPoint) = nullptr;  // setFrameOrigin:
  H (*objRect)(H, S, NSRect) = nullptr;  // initWithFrame:
  H (*objRectObj)(H, S, NSRect, H) = nullptr;  // initWithFrame:configuration:
  void (*voidRectObjUInt)(H, S, NSRect, H, UInt) = nullptr;  // showRelativeToRect:ofView:preferredEdge:
  H (*objObjPoint)(H, S, H, NSPoint) = nullptr;  // initWithImage:hotSpot:
  H (*objRectUIntUIntBool)(H, S, NSRect, UInt, UInt, bool) = nullptr;  // initWithContentRect:styleMask:...
  H (*obj4Double)(H, S, double, double, double, double) = nullptr;  // colorWithSRGBRed:green:blue:alpha:
  // otherEventWithType:location:modifierFlags:timestamp:windowNumber:context:subtype:data1:data2:
  H (*otherEvent)(H, S, UInt, NSPoint, UInt, double, Int, H, short, Int, Int) = nullptr;
  bool (*boolObjPointObj)(H, S, H, NSPoint, H) = nullptr;  // popUpMenuPositioningItem:atLocation:inView:
  H (*nextEvent)(H, S, UInt, H, H, bool) = nullptr;  // nextEventMatchingMask:untilDate:inMode:dequeue:
  NSPoint (*pointPointObj)(H, S, NSPoint, H) = nullptr;  // convertPoint:fromView:
  H (*objDouble)(H, S, double) = nullptr;  // dateWithTimeIntervalSinceNow:, numberWithDouble:, ...
  H (*timer)(H, S, double, H, S, H, bool) = nullptr;  // timerWithTimeInterval:target:selector:userInfo:repeats:
  H (*objDoubleDouble)(H, S, double, double) = nullptr;  // systemFontOfSize:weight:, ...
  H (*objObjUIntIntDouble)(H, S, H, UInt, Int, double) = nullptr;  // fontWithFamily:traits:weight:size:
  H (*objRectUIntObjObj)(H, S, NSRect, UInt, H, H) = nullptr;  // initWithRect:options:owner:userInfo:
  // enterExitEventWithType:location:modifierFlags:timestamp:windowNumber:context:eventNumber:trackingNumber:userData:
  H (*enterExitEvent)(H, S, UInt, NSPoint, UInt, double, Int, H, Int, Int, H) = nullptr;
  // Accessibility: frames to the screen and back, text ranges.
  NSPoint (*pointPoint)(H, S, NSPoint) = nullptr;  // convertPointFromScreen:
  void (*voidRange)(H, S, nsRange) = nullptr;  // setAccessibilitySelectedTextRange:
  void (*voidObjObjRange)(H, S, H, H, nsRange) = nullptr;  // addAttribute:value:range:
  void (*voidRectObj)(H, S, NSRect, H) = nullptr;  // setDraggingFrame:contents:
  // keyEventWithType:location:modifierFlags:timestamp:windowNumber:context:characters:
  // charactersIgnoringModifiers:isARepeat:keyCode:
  H (*keyEvent)(H, S, UInt, NSPoint, UInt, double, Int, H, H, H, bool, std::uint16_t) = nullptr;
  // objc_msgSendSuper typed.
  void (*superVoidSize)(const objc::Runtime::Super*, S, NSSize) = nullptr;
  H (*superObjPoint)(const objc::Runtime::Super*, S, NSPoint) = nullptr;
  void (*superVoidRange)(const objc::Runtime::Super*, S, nsRange) = nullptr;

  // Calls f(slot) for each objc_msgSend slot, then g(slot) for each
  // objc_msgSendSuper slot: one list for whoever fills them.
  template <class F, class G>
  void Each(F&& f, G&& g) {
    f(rect), f(rectRectUInt), f(rectRect), f(rectRectObj), f(voidRect), f(voidRectRectUIntDouble), f(initBitmap),
        f(voidRectBool), f(dbl), f(voidDouble), f(size), f(voidSize), f(point), f(voidPoint), f(objRect),
        f(objRectObj), f(voidRectObjUInt), f(objObjPoint), f(objRectUIntUIntBool), f(obj4Double), f(otherEvent),
        f(boolObjPointObj), f(nextEvent), f(pointPointObj), f(objDouble), f(timer), f(objDoubleDouble),
        f(objObjUIntIntDouble), f(objRectUIntObjObj), f(enterExitEvent), f(voidRectObj), f(keyEvent);
    f(pointPoint), f(voidRange), f(voidObjObjRange);
    g(superVoidSize), g(superObjPoint);
    g(superVoidRange);
  }
};

// What Load binds. One per process in production (the backend and every
// service hold a reference); one per test, from that test's fake.
class Binding {
 public:
  Binding();
  ~Binding();
  Binding(const Binding&) = delete;
  Binding& operator=(const Binding&) = delete;

  objc::Runtime rt;
  TypedSends typed;
  // The loader Load used, for libraries opened later on first use and
  // constants looked up later; it outlives the binding.
  objc::Loader* loader = nullptr;
  // Library handles.
  void* libobjc = nullptr;
  void* foundation = nullptr;
  void* coreFoundation = nullptr;
  void* coreGraphics = nullptr;
  void* appKit = nullptr;
  void* webKit = nullptr;
  void* carbon = nullptr;
  void* coreServices = nullptr;

  // Core Foundation.
  Handle (*CFRunLoopGetMain)() = nullptr;
  Handle (*CFRunLoopSourceCreate)(Handle allocator, long order, runLoopSourceContext* context) = nullptr;
  void (*CFRunLoopAddSource)(Handle loop, Handle source, Handle mode) = nullptr;
  void (*CFRunLoopSourceSignal)(Handle source) = nullptr;
  void (*CFRunLoopWakeUp)(Handle loop) = nullptr;
  void (*CFRelease)(Handle object) = nullptr;
  using observerCallback = void (*)(Handle observer, unsigned long activity, void* info);
  Handle (*CFRunLoopObserverCreate)(Handle allocator, unsigned long activities, unsigned char repeats, long order,
                                    observerCallback callout, void* context) = nullptr;
  void (*CFRunLoopAddObserver)(Handle loop, Handle observer, Handle mode) = nullptr;
  Handle kCFRunLoopCommonModes = 0;
  // Core Services.
  std::int32_t (*LSSetDefaultHandlerForURLScheme)(Handle scheme, Handle bundle_id) = nullptr;
  Handle (*LSCopyDefaultHandlerForURLScheme)(Handle scheme) = nullptr;
  // IOKit, optional: both null when the library is missing.
  Handle (*IOPSCopyPowerSourcesInfo)() = nullptr;
  Handle (*IOPSGetProvidingPowerSourceType)(Handle info) = nullptr;
  // Core Graphics.
  double (*CGEventSourceSecondsSinceLastEventType)(std::int32_t state, std::uint32_t type) = nullptr;
  std::uint32_t (*CGDisplayIsBuiltin)(std::uint32_t display) = nullptr;
  double (*CGDisplayRotation)(std::uint32_t display) = nullptr;
  std::int64_t (*CGEventGetIntegerValueField)(Handle event, std::uint32_t field) = nullptr;
  Handle (*CFDataCreate)(Handle allocator, const std::uint8_t* bytes, long length) = nullptr;
  Handle (*CGDataProviderCreateWithCFData)(Handle data) = nullptr;
  void (*CGDataProviderRelease)(Handle provider) = nullptr;
  Handle (*CGImageCreate)(std::size_t width, std::size_t height, std::size_t bits_per_component,
                          std::size_t bits_per_pixel, std::size_t bytes_per_row, Handle space, std::uint32_t info,
                          Handle provider, const double* decode, bool interpolate, std::int32_t intent) = nullptr;
  void (*CGImageRelease)(Handle image) = nullptr;
  Handle (*CGColorSpaceCreateWithName)(Handle name) = nullptr;
  Handle kCGColorSpaceSRGB = 0;
  Handle srgb = 0;  // made by the first surface, kept
  // AppKit.
  void (*NSBeep)() = nullptr;
  // Carbon.
  Handle (*GetApplicationEventTarget)() = nullptr;
  std::int32_t (*RegisterEventHotKey)(std::uint32_t key_code, std::uint32_t modifiers, eventHotKeyID id,
                                      Handle target, std::uint32_t options, Handle* out) = nullptr;
  std::int32_t (*UnregisterEventHotKey)(Handle ref) = nullptr;
  std::int32_t (*InstallEventHandler)(Handle target, void* handler, std::uint32_t count, const eventTypeSpec* types,
                                      void* user_data, Handle* out) = nullptr;
  std::uint32_t (*KBGetLayoutType)(std::int16_t keyboard_type) = nullptr;
  std::uint8_t (*LMGetKbdType)() = nullptr;
  std::int32_t (*GetEventParameter)(Handle event, std::uint32_t name, std::uint32_t type, std::uint32_t* actual_type,
                                    unsigned long size, unsigned long* actual_size, void* out) = nullptr;
  // libSystem.
  int (*pthread_main_np)() = nullptr;

  // The backend's classes are registered once per binding, by the first
  // Backend::Init.
  std::once_flag classesRegistered;
  // The surfaces' run-loop observer is added once per binding, before the
  // first surface.
  std::once_flag surfacesLoaded;

  // The cached selector of a name; any name succeeds.
  Sel sel(std::string_view name);
  // The cached class of a name; a class that does not exist stops the
  // process. Code that copes with absence asks rt.getClass itself.
  Class cls(std::string_view name);
  // The cached superclass of the named class.
  Class superclass(std::string_view class_name);
  // Stores a class made at run time under its name.
  void storeClass(std::string_view name, Class cls);

  // A message with word arguments (Algorithm of the word send: at most 10).
  template <class... Args>
  uintptr_t send(Handle receiver, std::string_view selector, Args... args) {
    return rt.Send(receiver, sel(selector), args...);
  }
  template <class... Args>
  bool sendBool(Handle receiver, std::string_view selector, Args... args) {
    return (send(receiver, selector, args...) & 0xff) != 0;
  }
  template <class... Args>
  std::int64_t sendInt(Handle receiver, std::string_view selector, Args... args) {
    return static_cast<std::int64_t>(send(receiver, selector, args...));
  }
  // Runs the superclass's implementation for a method of `class_name`.
  template <class... Args>
  uintptr_t sendSuper(Handle receiver, std::string_view class_name, std::string_view selector, Args... args) {
    objc::Runtime::Super sup{receiver, superclass(class_name)};
    return sendSuperWith(&sup, sel(selector), args...);
  }
  void sendSuperSize(Handle receiver, std::string_view class_name, std::string_view selector, NSSize size);
  Handle sendSuperPoint(Handle receiver, std::string_view class_name, std::string_view selector, NSPoint point);

 private:
  template <class... Args>
  uintptr_t sendSuperWith(const objc::Runtime::Super* sup, Sel s, Args... args) {
    static_assert(sizeof...(Args) <= 8, "darwin: at most 8 word arguments in a super send");
    uintptr_t w[8] = {static_cast<uintptr_t>(args)...};
    return rt.sendSuper(sup, s, w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]);
  }

  friend void Load(Binding& b, objc::Loader& loader);
  struct caches;
  std::unique_ptr<caches> c_;
  std::once_flag loaded_;
};

// Opens the system libraries through `loader` and binds everything, once per
// binding: a later call does nothing. A missing required library, symbol or
// constant stops the process ("velk: cannot load <path>: <reason>", "velk:
// <reason>"); the optional libraries may be missing.
void Load(Binding& b, objc::Loader& loader);

// Fills the typed slots from objc_msgSend and objc_msgSendSuper.
void BindTyped(Binding& b);

// Stops the process with `message` on a broken installation.
[[noreturn]] void Fatal(std::string_view message);

}  // namespace velk::darwin
