// Package objc: the bridge to the Objective-C runtime and to system libraries
// found at run time. Nothing here includes an Apple header: objects,
// selectors and classes are pointer-sized integers, libraries are opened and
// their symbols looked up through a Loader, and messages are sent through a
// table of function pointers filled once. Consumers (the Metal renderer, the
// Core Text engine, the macOS backend) declare their own typed send slots
// for messages with float or record arguments or results. Classes whose
// methods are C++ functions are made with DefineClass (classes.h); blocks
// with NewBlock and CallBlock (blocks.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.h"

namespace velk::objc {

// A reference to an Objective-C object, 0 for none.
using Handle = uintptr_t;
// A registered selector, 0 for none.
using Sel = uintptr_t;
// A class object, 0 for none.
using Class = uintptr_t;

// Opens libraries and looks up their symbols.
class Loader {
 public:
  virtual ~Loader() = default;
  // Opens a library for immediate binding with global visibility: its
  // handle, or the loader's reason.
  virtual base::Result<void*> Open(const std::string& path) = 0;
  // The address of a symbol of an opened library, or the loader's reason.
  virtual base::Result<void*> Sym(void* library, const std::string& name) = 0;
};

// The loader over dlopen and dlsym.
class DlLoader final : public Loader {
 public:
  base::Result<void*> Open(const std::string& path) override;
  base::Result<void*> Sym(void* library, const std::string& name) override;
};

// The runtime's functions, filled once (by BindRuntime or by a fake).
struct Runtime {
  // The word form of a message: receiver, selector and up to 10 integer or
  // pointer arguments, an integer or pointer result.
  using SendFn = uintptr_t (*)(Handle, Sel, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                               uintptr_t, uintptr_t, uintptr_t, uintptr_t);

  Class (*getClass)(const char* name) = nullptr;  // objc_getClass
  Sel (*registerName)(const char* name) = nullptr;  // sel_registerName
  void* (*poolPush)() = nullptr;  // objc_autoreleasePoolPush
  void (*poolPop)(void* pool) = nullptr;  // objc_autoreleasePoolPop
  SendFn send = nullptr;  // objc_msgSend, word form
  // objc_msgSend's own address, from which a consumer's typed slots are
  // made on Apple (arm64 has no _stret variants). Empty in fakes, which fill
  // typed slots themselves.
  void* msgSend = nullptr;

  // Class definition and super sends (BindDefinition).
  uintptr_t (*getProtocol)(const char* name) = nullptr;  // objc_getProtocol
  Class (*allocateClassPair)(Class super, const char* name, size_t extra) = nullptr;  // objc_allocateClassPair
  unsigned char (*addMethod)(Class cls, Sel sel, void* imp, const char* types) = nullptr;  // class_addMethod
  unsigned char (*addProtocol)(Class cls, uintptr_t protocol) = nullptr;  // class_addProtocol
  void (*registerClassPair)(Class cls) = nullptr;  // objc_registerClassPair
  Class (*getSuperclass)(Class cls) = nullptr;  // class_getSuperclass
  // objc_msgSendSuper, word form: the first argument is a Super record.
  using SendSuperFn = uintptr_t (*)(const void* super, Sel, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                                    uintptr_t, uintptr_t, uintptr_t);
  SendSuperFn sendSuper = nullptr;
  void* msgSendSuper = nullptr;  // its address, for typed super slots

  // Blocks (BindBlocks).
  void* (*blockCopy)(const void* block) = nullptr;  // _Block_copy
  void (*blockRelease)(const void* block) = nullptr;  // _Block_release
  void* stackBlockClass = nullptr;  // &_NSConcreteStackBlock

  // Whether every slot of BindRuntime is filled.
  bool Ready() const noexcept { return getClass && registerName && poolPush && poolPop && send; }
  // Whether BindDefinition's and BindBlocks' slots are filled too.
  bool CanDefine() const noexcept {
    return getProtocol && allocateClassPair && addMethod && addProtocol && registerClassPair && getSuperclass &&
           sendSuper;
  }
  bool HasBlocks() const noexcept { return blockCopy && blockRelease && stackBlockClass; }

  // A message with word arguments (integers, pointers, handles).
  template <class... Args>
  uintptr_t Send(Handle receiver, Sel sel, Args... args) const {
    static_assert(sizeof...(Args) <= 10, "objc: at most 10 word arguments");
    uintptr_t w[10] = {word(args)...};
    return send(receiver, sel, w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9]);
  }

  // The record objc_msgSendSuper takes: the receiver and the class whose
  // implementation runs.
  struct Super {
    Handle receiver;
    Class superClass;
  };
  // Runs the implementation `sel` has above `method_class`, the class whose
  // method is running (never the receiver's own class: a subclass's
  // instance would loop back into the same method).
  template <class... Args>
  uintptr_t SendSuper(Class method_class, Handle receiver, Sel sel, Args... args) const {
    static_assert(sizeof...(Args) <= 8, "objc: at most 8 word arguments in a super send");
    Super sup{receiver, getSuperclass(method_class)};
    uintptr_t w[8] = {word(args)...};
    return sendSuper(&sup, sel, w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]);
  }

  // objc_msgSend as a function of the given type; null when there is none.
  template <class F>
  F Typed() const noexcept {
    return reinterpret_cast<F>(msgSend);
  }
  // objc_msgSendSuper as a function of the given type (its first argument a
  // const Super*); null when there is none.
  template <class F>
  F TypedSuper() const noexcept {
    return reinterpret_cast<F>(msgSendSuper);
  }

 private:
  template <class T>
  static uintptr_t word(T v) noexcept {
    if constexpr (std::is_pointer_v<T>) {
      return reinterpret_cast<uintptr_t>(v);
    } else {
      static_assert(std::is_integral_v<T> || std::is_enum_v<T>, "objc: word arguments only; use a typed slot");
      return static_cast<uintptr_t>(v);
    }
  }
};

// Fills `rt` from libobjc opened by `loader` (objc_getClass,
// sel_registerName, objc_autoreleasePoolPush, objc_autoreleasePoolPop,
// objc_msgSend). On failure the error is "missing <names>" and `rt` is left
// as it was.
base::Error BindRuntime(Runtime& rt, Loader& loader, void* libobjc);
// Fills the class-definition and super-send slots (objc_getProtocol,
// objc_allocateClassPair, class_addMethod, class_addProtocol,
// objc_registerClassPair, class_getSuperclass, objc_msgSendSuper) the same
// way.
base::Error BindDefinition(Runtime& rt, Loader& loader, void* libobjc);
// Fills the block slots (_Block_copy, _Block_release, _NSConcreteStackBlock)
// from `library` (libobjc on Apple, which reaches the system's blocks
// runtime) the same way.
base::Error BindBlocks(Runtime& rt, Loader& loader, void* library);

// An autorelease pool for the scope; the runtime's slots must be filled.
class Pool {
 public:
  explicit Pool(const Runtime& rt) : rt_(rt), pool_(rt.poolPush()) {}
  ~Pool() { rt_.poolPop(pool_); }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

 private:
  const Runtime& rt_;
  void* pool_;
};

// Selectors by name, registered once each; safe from any thread.
class Selectors {
 public:
  explicit Selectors(const Runtime& rt);
  ~Selectors();
  Selectors(const Selectors&) = delete;
  Selectors& operator=(const Selectors&) = delete;

  Sel Get(std::string_view name);

 private:
  struct state;
  const Runtime& rt_;
  std::unique_ptr<state> s_;
};

}  // namespace velk::objc
