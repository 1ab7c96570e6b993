/*
 * Loads the macOS system libraries through a Loader and binds the Objective-C runtime, the typed
 * message-send functions and the C functions the backend calls. Load runs once per Binding and
 * stops the process with a message on stderr if a required library or symbol is missing; optional
 * ones are only opened. After loading, the Binding caches selectors, classes and superclasses by
 * name in three tables that readers search without a lock. On a miss it asks the runtime with no
 * lock held and stores the answer, and super sends use the cached superclass.
 */
#include <atomic>
#include <cstdio>
#include <deque>
#include <memory>
#include <cstdlib>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "velk/internal/darwin/darwin.h"

namespace velk::darwin {

namespace {

// Names to values with lookups that take no lock: an open-addressing table
// whose slots are filled once (the value first, then the key, released), so
// a reader that sees a key sees its value. Writers take the lock; past three
// quarters full, names go to a locked map instead.
class nameTable {
 public:
  nameTable() : slots_(std::make_unique<slot[]>(kSlots)) {}

  // Linear probing from the hash's low 12 bits; an empty slot ends the search, because slots are
  // filled in order and never emptied. A result of 0 means the name is not known.
  uintptr_t find(std::string_view name) const {
    const size_t h = std::hash<std::string_view>{}(name);
    // n bounds the probe to one pass over all 4096 slots, though a table held to three quarters
    // full always has an empty slot to stop at.
    for (size_t i = h & kMask, n = 0; n < kSlots; i = (i + 1) & kMask, n++) {
      // Acquire pairs with the release in store, so the value stored before this key is visible
      // here.
      const std::string* k = slots_[i].key.load(std::memory_order_acquire);
      if (k == nullptr) break;
      if (*k == name) return slots_[i].value.load(std::memory_order_relaxed);
    }
    // The locked map is only searched once something has spilled into it.
    if (!spilled_.load(std::memory_order_acquire)) return 0;
    std::shared_lock lock(mu_);
    auto it = overflow_.find(name);
    return it == overflow_.end() ? 0 : it->second;
  }

  void store(std::string_view name, uintptr_t v) {
    std::unique_lock lock(mu_);
    const size_t h = std::hash<std::string_view>{}(name);
    // kSlots / 4 * 3 is 3072: the first 3072 distinct names take slots, and later names go to the
    // overflow map.
    if (count_ < kSlots / 4 * 3) {
      for (size_t i = h & kMask;; i = (i + 1) & kMask) {
        const std::string* k = slots_[i].key.load(std::memory_order_relaxed);
        if (k != nullptr && *k == name) {
          // Only reached when two threads missed the same name; both store the value the runtime
          // gave.
          slots_[i].value.store(v, std::memory_order_relaxed);  // an equal value
          return;
        }
        if (k == nullptr) {
          // The key's string is kept in keys_, and the slot points at it; a deque never moves its
          // elements, so a reader's pointer stays valid.
          keys_.emplace_back(name);
          slots_[i].value.store(v, std::memory_order_relaxed);
          // The key is published last, with release, so a lock-free reader never sees a key whose
          // value is not yet set.
          slots_[i].key.store(&keys_.back(), std::memory_order_release);
          count_++;
          return;
        }
      }
    }
    overflow_.insert_or_assign(std::string(name), v);
    // Set after the insert, under the lock, so a reader that sees true finds the map already
    // filled.
    spilled_.store(true, std::memory_order_release);
  }

 private:
  // Transparent hashing lets find search the map with a string_view without building a
  // std::string.
  struct nameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  struct slot {
    std::atomic<const std::string*> key{nullptr};
    std::atomic<uintptr_t> value{0};
  };
  // A power of two, so kMask = 4095 keeps the low 12 bits as the slot index.
  static constexpr size_t kSlots = 4096, kMask = kSlots - 1;

  std::unique_ptr<slot[]> slots_;
  mutable std::shared_mutex mu_;
  std::deque<std::string> keys_;  // the slots' keys; a deque never moves them
  size_t count_ = 0;
  std::unordered_map<std::string, uintptr_t, nameHash, std::equal_to<>> overflow_;
  std::atomic<bool> spilled_{false};
};

}  // namespace

// Selectors, classes and superclasses by name. Lookups take no lock; the
// runtime is asked outside any lock, and two threads that miss together
// store the same value twice.
struct Binding::caches {
  nameTable sels, classes, supers;
};

Binding::Binding() : c_(std::make_unique<caches>()) {}
Binding::~Binding() = default;

// Writes the message and a newline to stderr and flushes it before abort, so the text is not lost
// when the process ends.
void Fatal(std::string_view message) {
  std::fputs(fmt::format("{}\n", message).c_str(), stderr);
  std::fflush(stderr);
  std::abort();
}

// A selector name is registered on a miss; the runtime gives the same value for the same name.
Sel Binding::sel(std::string_view name) {
  if (Sel s = c_->sels.find(name); s != 0) return s;
  Sel s = rt.registerName(std::string(name).c_str());
  c_->sels.store(name, s);
  return s;
}

Class Binding::cls(std::string_view name) {
  if (Class c = c_->classes.find(name); c != 0) return c;
  // A missing class is fatal here, so cls never returns 0 and a zero cache entry always means a
  // miss.
  Class c = rt.getClass(std::string(name).c_str());
  if (c == 0) Fatal(fmt::format("velk: Objective-C class {} not found", name));
  c_->classes.store(name, c);
  return c;
}

Class Binding::superclass(std::string_view class_name) {
  if (Class c = c_->supers.find(class_name); c != 0) return c;
  // Looks the class up through cls, so an unknown class name is fatal here too; a superclass of 0
  // is cached as 0 and so is asked for again on each call.
  Class c = rt.getSuperclass(cls(class_name));
  c_->supers.store(class_name, c);
  return c;
}

void Binding::storeClass(std::string_view name, Class c) { c_->classes.store(name, c); }

void Binding::sendSuperSize(Handle receiver, std::string_view class_name, std::string_view selector, NSSize size) {
  // The receiver is paired with the cached superclass, so the message goes to that superclass's
  // implementation.
  objc::Runtime::Super sup{receiver, superclass(class_name)};
  typed.superVoidSize(&sup, sel(selector), size);
}

Handle Binding::sendSuperPoint(Handle receiver, std::string_view class_name, std::string_view selector,
                               NSPoint point) {
  objc::Runtime::Super sup{receiver, superclass(class_name)};
  return typed.superObjPoint(&sup, sel(selector), point);
}

void BindTyped(Binding& b) {
  // Each typed slot gets the runtime's generic send cast to the slot's own function type; Each
  // decides which slots go to the first callback (msgSend) and which to the second (msgSendSuper).
  b.typed.Each([&](auto& slot) { slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(b.rt.msgSend); },
               [&](auto& slot) {
                 slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(b.rt.msgSendSuper);
               });
}

namespace {

// Returns the handle of the opened library, and stops the process with the path and the loader's
// error if it cannot be opened.
void* mustDlopen(objc::Loader& loader, std::string_view path) {
  auto h = loader.Open(std::string(path));
  if (!h) Fatal(fmt::format("velk: cannot load {}: {}", path, h.error().Text()));
  return *h;
}

void* mustDlsym(objc::Loader& loader, void* lib, std::string_view name) {
  auto p = loader.Sym(lib, std::string(name));
  if (!p) Fatal(fmt::format("velk: {}", p.error().Text()));
  return *p;
}

template <class F>
void bind(F& slot, objc::Loader& loader, void* lib, std::string_view name) {
  // The symbol's address is cast to the exact pointer type of the field it fills.
  slot = reinterpret_cast<F>(mustDlsym(loader, lib, name));
}

void loadCF(Binding& b, objc::Loader& loader) {
  bind(b.CFRunLoopGetMain, loader, b.coreFoundation, "CFRunLoopGetMain");
  bind(b.CFRunLoopSourceCreate, loader, b.coreFoundation, "CFRunLoopSourceCreate");
  bind(b.CFRunLoopAddSource, loader, b.coreFoundation, "CFRunLoopAddSource");
  bind(b.CFRunLoopSourceSignal, loader, b.coreFoundation, "CFRunLoopSourceSignal");
  bind(b.CFRunLoopWakeUp, loader, b.coreFoundation, "CFRunLoopWakeUp");
  bind(b.CFRelease, loader, b.coreFoundation, "CFRelease");
  bind(b.CFRunLoopObserverCreate, loader, b.coreFoundation, "CFRunLoopObserverCreate");
  bind(b.CFRunLoopAddObserver, loader, b.coreFoundation, "CFRunLoopAddObserver");
  // This symbol is the address of a variable, so it is read through once to get the mode value.
  auto modes = loader.Sym(b.coreFoundation, "kCFRunLoopCommonModes");
  if (!modes) Fatal(modes.error().Text());
  b.kCFRunLoopCommonModes = *static_cast<Handle*>(*modes);

  bind(b.LSSetDefaultHandlerForURLScheme, loader, b.coreServices, "LSSetDefaultHandlerForURLScheme");
  bind(b.LSCopyDefaultHandlerForURLScheme, loader, b.coreServices, "LSCopyDefaultHandlerForURLScheme");

  // IOKit is optional: without it the power service reports no battery.
  if (auto iokit = loader.Open(std::string(kIOKit))) {
    auto info = loader.Sym(*iokit, "IOPSCopyPowerSourcesInfo");
    auto type = loader.Sym(*iokit, "IOPSGetProvidingPowerSourceType");
    if (info && type) {
      b.IOPSCopyPowerSourcesInfo = reinterpret_cast<decltype(b.IOPSCopyPowerSourcesInfo)>(*info);
      b.IOPSGetProvidingPowerSourceType = reinterpret_cast<decltype(b.IOPSGetProvidingPowerSourceType)>(*type);
    }
  }

  bind(b.CGEventSourceSecondsSinceLastEventType, loader, b.coreGraphics, "CGEventSourceSecondsSinceLastEventType");
  bind(b.CGDisplayIsBuiltin, loader, b.coreGraphics, "CGDisplayIsBuiltin");
  bind(b.CGDisplayRotation, loader, b.coreGraphics, "CGDisplayRotation");
  bind(b.CGEventGetIntegerValueField, loader, b.coreGraphics, "CGEventGetIntegerValueField");
  bind(b.CFDataCreate, loader, b.coreFoundation, "CFDataCreate");
  bind(b.CGDataProviderCreateWithCFData, loader, b.coreGraphics, "CGDataProviderCreateWithCFData");
  bind(b.CGDataProviderRelease, loader, b.coreGraphics, "CGDataProviderRelease");
  bind(b.CGImageCreate, loader, b.coreGraphics, "CGImageCreate");
  bind(b.CGImageRelease, loader, b.coreGraphics, "CGImageRelease");
  bind(b.CGColorSpaceCreateWithName, loader, b.coreGraphics, "CGColorSpaceCreateWithName");
  // Like the run loop mode, the colour space name is a variable read through its address.
  auto srgb = loader.Sym(b.coreGraphics, "kCGColorSpaceSRGB");
  if (!srgb) Fatal(srgb.error().Text());
  b.kCGColorSpaceSRGB = *static_cast<Handle*>(*srgb);
  bind(b.NSBeep, loader, b.appKit, "NSBeep");
  bind(b.GetApplicationEventTarget, loader, b.carbon, "GetApplicationEventTarget");
  bind(b.RegisterEventHotKey, loader, b.carbon, "RegisterEventHotKey");
  bind(b.UnregisterEventHotKey, loader, b.carbon, "UnregisterEventHotKey");
  bind(b.InstallEventHandler, loader, b.carbon, "InstallEventHandler");
  bind(b.GetEventParameter, loader, b.carbon, "GetEventParameter");
  bind(b.KBGetLayoutType, loader, b.carbon, "KBGetLayoutType");
  bind(b.LMGetKbdType, loader, b.carbon, "LMGetKbdType");
}

}  // namespace

void Load(Binding& b, objc::Loader& loader) {
  // call_once makes repeated and concurrent Load calls on the same Binding load only once.
  std::call_once(b.loaded_, [&] {
    b.loader = &loader;
    b.libobjc = mustDlopen(loader, kLibObjC);
    b.foundation = mustDlopen(loader, kFoundation);
    b.coreFoundation = mustDlopen(loader, kCoreFoundation);
    b.coreGraphics = mustDlopen(loader, kCoreGraphics);
    b.appKit = mustDlopen(loader, kAppKit);
    b.webKit = mustDlopen(loader, kWebKit);
    b.carbon = mustDlopen(loader, kCarbon);
    // Each of these libraries is required; a failure here ends the process.
    b.coreServices = mustDlopen(loader, kCoreServices);
    // Optional: their classes become known to the runtime when they load;
    // the code that uses them looks them up and copes with absence.
    for (std::string_view path : {kUniformTypeIdentifiers, kUserNotifications, kServiceManagement})
      (void)loader.Open(std::string(path));

    // The runtime is bound into a local copy and only assigned to b.rt after all three bindings
    // succeed, since any failure is fatal.
    objc::Runtime rt;
    if (base::Error err = objc::BindRuntime(rt, loader, b.libobjc)) Fatal(fmt::format("velk: {}", err.Text()));
    if (base::Error err = objc::BindDefinition(rt, loader, b.libobjc)) Fatal(fmt::format("velk: {}", err.Text()));
    if (base::Error err = objc::BindBlocks(rt, loader, b.libobjc)) Fatal(fmt::format("velk: {}", err.Text()));
    b.rt = rt;
    // Must follow the assignment to b.rt, because it reads b.rt's send functions.
    BindTyped(b);
    // libobjc's handle reaches libSystem, where the main-thread test lives.
    bind(b.pthread_main_np, loader, b.libobjc, "pthread_main_np");
    loadCF(b, loader);
  });
}

}  // namespace velk::darwin
