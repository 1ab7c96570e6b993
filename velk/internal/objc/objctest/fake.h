// Package objctest: fakes of the Objective-C bridge for tests of its
// consumers. FakeLoader maps library paths and symbol names to addresses
// (any of them removable); FakeRuntime holds fake classes and objects whose
// messages are answered by per-selector handlers, with retain counts, an
// autorelease pool depth and a log of the messages sent. A consumer's own
// fake builds its typed send slots on FakeRuntime::TypedSend.
#pragma once

#include <any>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "velk/internal/objc/objc.h"

namespace velk::objc::objctest {

class FakeLoader final : public Loader {
 public:
  FakeLoader();
  ~FakeLoader() override;

  // Makes `path` openable (once made, it stays until removed).
  void AddLibrary(const std::string& path);
  // Adds a symbol to a library, making the library openable.
  void AddSymbol(const std::string& path, const std::string& name, void* address);
  void RemoveLibrary(const std::string& path);
  // Removes a symbol wherever it is.
  void RemoveSymbol(const std::string& name);

  base::Result<void*> Open(const std::string& path) override;
  base::Result<void*> Sym(void* library, const std::string& name) override;

  // The paths opened and the names looked up, in order.
  std::vector<std::string> Opened() const;
  std::vector<std::string> Looked() const;

 private:
  struct library {
    std::string path;
    std::map<std::string, void*> symbols;
  };
  mutable std::mutex mu_;
  std::map<std::string, std::unique_ptr<library>> libs_;
  std::vector<std::unique_ptr<library>> removed_;  // kept so that old handles stay valid
  std::vector<std::string> opened_, looked_;
};

// The arguments of a word message.
using Words = std::array<uintptr_t, 10>;
// Answers a word message sent to `self`.
using Handler = std::function<uintptr_t(Handle self, const Words& args)>;

// One fake runtime at a time: the bound functions reach the live instance.
class FakeRuntime {
 public:
  FakeRuntime();
  ~FakeRuntime();
  FakeRuntime(const FakeRuntime&) = delete;
  FakeRuntime& operator=(const FakeRuntime&) = delete;

  // The live instance; stops the process when there is none.
  static FakeRuntime& Current();

  // A runtime whose slots reach this fake (msgSend stays empty: typed slots
  // are the consumer fake's).
  Runtime Bind();
  // Adds objc_getClass, sel_registerName, the pool functions and
  // objc_msgSend to the library at `path`.
  void Register(FakeLoader& loader, const std::string& path);

  // A class found by objc_getClass under its name.
  Class AddClass(const std::string& name);
  // Forgets a class: objc_getClass no longer finds it.
  void RemoveClass(const std::string& name);
  // A new object of a class, retained once; `name` names it in the log
  // (the class's name when empty).
  Handle NewObject(Class cls, const std::string& name = {});
  // Answers `selector` sent to a class or an object; an object without its
  // own handler uses its class's.
  void On(Handle receiver, const std::string& selector, Handler h);
  // Removes the word and typed handlers of `selector` from a class or an
  // object, so that it no longer responds to it.
  void Off(Handle receiver, const std::string& selector);
  // A handler of a typed message: F is R(Handle self, Args...).
  template <class F>
  void OnTyped(Handle receiver, const std::string& selector, std::function<F> h) {
    std::lock_guard lock(mu_);
    typed_[{receiver, selector}] = std::move(h);
  }
  // A foreign object (another fake's) put in the current pool: `release`
  // runs when the pool is popped.
  void Autorelease(Handle h, std::function<void()> release);

  // The retain count of an object (0 once released for good).
  int Retains(Handle h) const;
  // Objects retained at least once.
  int Live() const;
  // Pools open on the calling thread (each thread has its own stack).
  int PoolDepth() const;
  // "<receiver> <selector>" of every message, in order, while logging is on
  // (it is at first; benchmarks turn it off).
  std::vector<std::string> Calls() const;
  void SetLogging(bool on);
  std::string SelName(Sel sel) const;
  Sel SelOf(const std::string& name);

  // The word form of objc_msgSend.
  static uintptr_t Send(Handle self, Sel sel, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                        uintptr_t, uintptr_t, uintptr_t, uintptr_t);
  // A typed objc_msgSend for a consumer's slot of type R(*)(Handle, Sel, Args...).
  template <class R, class... Args>
  static R TypedSend(Handle self, Sel sel, Args... args) {
    auto& f = Current();
    std::function<R(Handle, Args...)> h;
    {
      std::lock_guard lock(f.mu_);
      const std::string& name = f.selName(sel);
      if (f.logging_) f.calls_.push_back(f.nameOf(self) + " " + name);
      if (auto* a = f.typedHandler(self, name)) {
        if (auto* fn = std::any_cast<std::function<R(Handle, Args...)>>(a)) h = *fn;
      }
    }
    if constexpr (std::is_void_v<R>) {
      if (h) h(self, args...);
    } else {
      if (!h) return R{};
      return h(self, args...);
    }
  }

 private:
  struct object {
    Class cls = 0;
    std::string name;
    int retains = 0;
    std::map<std::string, Handler> handlers;
  };
  const std::string& selName(Sel sel) const;
  std::string nameOf(Handle h) const;
  std::any* typedHandler(Handle self, const std::string& sel);
  bool responds(Handle self, const std::string& sel);
  uintptr_t dispatch(Handle self, Sel sel, const Words& w);

  static Class getClass(const char* name);
  static Sel registerName(const char* name);
  static void* poolPush();
  static void poolPop(void* pool);

  mutable std::mutex mu_;
  uintptr_t next_ = 0x10000;
  std::unordered_map<Handle, object> objects_;  // classes too
  std::unordered_map<std::string, Class> classes_;
  std::vector<std::string> sels_;
  std::unordered_map<std::string, Sel> selIDs_;
  std::map<std::pair<Handle, std::string>, std::any> typed_;
  // Per thread: its pools, innermost last, each with what it will release.
  using poolStack = std::vector<std::vector<std::function<void()>>>;
  poolStack& pools();
  std::map<std::thread::id, poolStack> pools_;
  std::vector<std::string> calls_;
  bool logging_ = true;
};

}  // namespace velk::objc::objctest
