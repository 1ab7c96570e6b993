// Package objctest: fakes of the Objective-C bridge for tests of its
// consumers. FakeLoader maps library paths and symbol names to addresses
// (any of them removable); FakeRuntime holds fake classes and objects whose
// messages are answered by per-selector handlers, with retain counts, an
// autorelease pool depth and a log of the messages sent. Classes defined at
// run time (objc::DefineClass) get their methods called as the system would,
// super sends included, and blocks are copied and released by a counting
// stand-in of the blocks runtime. A consumer's own fake builds its typed
// send slots on FakeRuntime::TypedSend.
//
// Strict mode (SetStrict) turns the mistakes a real runtime punishes with a
// crash into named violations, each answered with 0: a message to a freed
// object, a release too many, a block released too often or called after
// its last release, an autorelease without a pool, a pool popped out of
// order, a main-thread-only class messaged off the main thread, a message
// (super sends included) the receiver's real class does not declare, or
// sent to a class the table leaves out (Declare). A test that ends with a
// violation it has not taken (TakeViolations) fails.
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
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "velk/internal/objc/classes.h"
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

// A mistake strict mode caught.
struct Violation {
  std::string Kind;    // "message to a freed object", "over-release", ...
  std::string Object;  // the object's name
  std::string Selector;
  std::vector<std::string> LastCalls;  // the calls before it, oldest first
};

// A class of the real system as its public documentation gives it: its
// superclass and the selectors it declares, instance methods by name and
// class methods as "+name" (those the code under test sends, not the whole
// interface).
struct Declared {
  std::string Name;
  std::string Super;  // "" for a root class
  std::vector<std::string> Selectors;
};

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

  // Adds the class-definition, super-send and block functions too
  // (objc_getProtocol ... objc_msgSendSuper to `path`, _Block_copy,
  // _Block_release and _NSConcreteStackBlock to `blocks_path`, the same
  // library when empty).
  void RegisterAll(FakeLoader& loader, const std::string& path, const std::string& blocks_path = {});
  // Bind() with every slot filled, definition and blocks included.
  Runtime BindAll();

  // A class found by objc_getClass under its name, below `super` (none for
  // a root class). Classes answer alloc (a new instance, retained once) and
  // new, instances init (themselves), unless a handler says otherwise.
  Class AddClass(const std::string& name, Class super = 0);
  // A protocol objc_getProtocol finds.
  uintptr_t AddProtocol(const std::string& name);
  // Whether a class conforms to a protocol by name (through addProtocol).
  bool Conforms(Class cls, const std::string& protocol) const;
  // The name of an object's class ("" for none).
  std::string ClassName(Handle h) const;
  // Forgets a class: objc_getClass no longer finds it.
  void RemoveClass(const std::string& name);
  // A new object of a class, retained once; `name` names it in the log
  // (the class's name when empty).
  Handle NewObject(Class cls, const std::string& name = {});
  // Answers `selector` sent to a class or an object; an object without its
  // own handler uses its class's.
  void On(Handle receiver, const std::string& selector, Handler h);
  // Removes the word and typed handlers of `selector` from a class or an
  // object, so that it no longer responds to it: under a table (Declare)
  // the selector is missing below `receiver` whatever the table says, as on
  // a system too old to have it, until a handler is given again.
  void Off(Handle receiver, const std::string& selector);
  // A handler of a typed message: F is R(Handle self, Args...).
  template <class F>
  void OnTyped(Handle receiver, const std::string& selector, std::function<F> h) {
    std::lock_guard lock(mu_);
    typed_[{receiver, selector}] = std::move(h);
    objects_[receiver].withdrawn.erase(selector);
  }
  // A foreign object (another fake's) put in the current pool: `release`
  // runs when the pool is popped.
  void Autorelease(Handle h, std::function<void()> release);

  // Calls the method `selector` of obj's class (or a superclass) as the
  // system would, with the signature R(Handle, Sel, Args...); a method
  // whose type encoding differs, or none, fails the test and answers R{}.
  template <class R, class... Args>
  R Invoke(Handle obj, const std::string& selector, Args... args) {
    static_assert(Encodable<R> && (Encodable<Args> && ...), "objctest: Invoke needs encodable types");
    Sel sel = SelOf(selector);
    auto m = findMethod(objectClass(obj), selector);
    if (!m.imp || m.types != MethodEncoding<R, Args...>) {
      fail(fmt::format("objctest: {} has no method {} of type {} (found {})", nameOfLocked(obj), selector,
                       MethodEncoding<R, Args...>, m.imp ? m.types : "none"));
      if constexpr (!std::is_void_v<R>) return R();
      else return;
    }
    return reinterpret_cast<R (*)(Handle, Sel, Args...)>(m.imp)(obj, sel, args...);
  }
  // Whether obj's class chain has a run-time method for `selector`.
  bool HasMethod(Handle obj, const std::string& selector);

  // The system's documented signature of selectors a class may implement:
  // class_addMethod refuses (answers NO, a violation) one registered with
  // another type encoding. Offsets in encodings are ignored.
  void Document(const std::map<std::string, std::string>& signatures);

  // Called (without the fake's lock) with each object whose last reference
  // goes, so that a fake system can drop what it keeps for it.
  void OnDealloc(std::function<void(Handle)> fn);

  // The real classes behind fake classes of the same names (a later entry
  // of a name adds selectors to it). Once a table is given, an object of a
  // declared class, or of a class the program derived from one, answers
  // respondsToSelector: as the real class would, from the table alone:
  // YES for a selector it declares though no fake answers it, NO for one it
  // does not declare whatever handler a fake gave it. In strict mode a
  // message the real class does not declare is a violation, as the real
  // runtime throws, and so is a message to an object of a fake class the
  // table leaves out. Methods the program added to its own classes are its
  // own; a super send is judged from the superclass it names, so that the
  // program's override does not stand for the system's method. A declared
  // class answers instancesRespondToSelector: from the table the same way.
  void Declare(const std::vector<Declared>& classes);

  // Strict mode (see the package comment).
  void SetStrict(bool on);
  // Messages to these classes, their subclasses and instances must come from
  // the main thread, except the selectors in `any_thread`.
  void MainThreadOnly(Class cls, std::vector<std::string> any_thread = {});
  // The main thread (the thread that made the fake, at first).
  void SetMainThread(std::thread::id id);
  bool OnMainThread() const;
  // The violations so far, and taking them (so that the test does not fail).
  std::vector<Violation> Violations() const;
  std::vector<Violation> TakeViolations();
  // Objects made after MarkLeaks that are still retained, by name.
  void MarkLeaks();
  std::vector<std::string> Leaks() const;

  // Blocks: copies and releases made through the fake blocks runtime.
  int BlockCopies() const;
  // Heap blocks alive (copied and not finally released).
  int LiveBlocks() const;
  // A system object keeping a block (a copy) and dropping it.
  Handle KeepBlock(Handle b);
  void DropBlock(Handle b);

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
    method m;
    {
      std::lock_guard lock(f.mu_);
      const std::string& name = f.selName(sel);
      if (!f.admit(self, name)) return R();
      if (auto* a = f.typedHandler(self, name)) {
        if (auto* fn = std::any_cast<std::function<R(Handle, Args...)>>(a)) h = *fn;
      } else {
        m = f.methodLocked(f.classOfLocked(self), name);
      }
    }
    if (!h && m.imp) return f.callTyped<R, Args...>(m, self, sel, args...);
    if constexpr (std::is_void_v<R>) {
      if (h) h(self, args...);
    } else {
      if (!h) return R();
      return h(self, args...);
    }
  }
  // A typed objc_msgSendSuper for a slot of type R(*)(const Runtime::Super*, Sel, Args...).
  template <class R, class... Args>
  static R TypedSuperSend(const Runtime::Super* sup, Sel sel, Args... args) {
    auto& f = Current();
    method m;
    std::function<R(Handle, Args...)> h;
    {
      std::lock_guard lock(f.mu_);
      const std::string& name = f.selName(sel);
      if (!f.admit(sup->receiver, name, sup->superClass)) return R();
      m = f.methodLocked(sup->superClass, name);
      // Without a run-time method, a fake system class's typed handler.
      if (!m.imp)
        if (auto* a = f.typedHandlerFrom(sup->superClass, name))
          if (auto* fn = std::any_cast<std::function<R(Handle, Args...)>>(a)) h = *fn;
    }
    if (m.imp) return f.callTyped<R, Args...>(m, sup->receiver, sel, args...);
    if constexpr (std::is_void_v<R>) {
      if (h) h(sup->receiver, args...);
    } else {
      if (!h) return R();
      return h(sup->receiver, args...);
    }
  }

 private:
  struct method {
    void* imp = nullptr;
    std::string types;
  };
  struct object {
    Class cls = 0;  // an instance's class; 0 for a class
    Class super = 0;  // a class's superclass
    std::string name;
    int retains = 0;
    bool freed = false;
    bool registered = true;
    bool program = false;  // defined by the program (objc_allocateClassPair)
    bool mainOnly = false;
    std::vector<std::string> anyThread;
    uint64_t serial = 0;
    std::map<std::string, Handler> handlers;
    std::map<std::string, method> methods;
    std::vector<std::string> protocols;
    std::unordered_set<std::string> withdrawn;  // taken away by Off
  };
  struct blockState {
    int refs = 0;
    bool dead = false;
  };
  template <class R, class... Args>
  R callTyped(const method& m, Handle self, Sel sel, Args... args) {
    if constexpr (Encodable<R> && (Encodable<Args> && ...)) {
      if (m.types != MethodEncoding<R, Args...>) {
        violateUnlocked("typed send of another signature", self, SelName(sel));
        if constexpr (std::is_void_v<R>) return;
        else return R();
      }
    }
    return reinterpret_cast<R (*)(Handle, Sel, Args...)>(m.imp)(self, sel, args...);
  }
  method findMethod(Class cls, const std::string& sel);
  method methodLocked(Class cls, const std::string& sel) const;
  Class objectClass(Handle h) const;
  Class classOfLocked(Handle h) const;
  std::string nameOfLocked(Handle h) const;
  void fail(const std::string& text);
  // Checks a message in strict mode (lock held): false when it must answer 0.
  // A super send names the class its lookup starts from.
  bool admit(Handle self, const std::string& sel, Class from = 0);
  void violate(const std::string& kind, Handle self, const std::string& sel);  // lock held
  void violateUnlocked(const std::string& kind, Handle self, const std::string& sel);
  Handle newObjectLocked(Class cls, const std::string& name);
  // Drops one reference; true when it was the last.
  bool releaseLocked(Handle self);
  void dealloced(Handle self);
  std::function<void(Handle)> onDealloc_;
  const std::string& selName(Sel sel) const;
  std::string nameOf(Handle h) const;
  std::any* typedHandler(Handle self, const std::string& sel);
  // The typed handler of `sel` on a class or its superclasses (lock held).
  std::any* typedHandlerFrom(Class cls, const std::string& sel);
  bool responds(Handle self, const std::string& sel);
  // What the table says of `sel` sent to `self` (lock held), looked up from
  // `from` (a super send's class) or else the receiver's class; with
  // `instances`, of `sel` sent to an instance of the class `self`.
  // Unchecked without a table or for an object the fake does not know;
  // unknownClass when the first class of the fake's that the lookup meets
  // is missing from the table.
  enum class verdict { unchecked, declared, undeclared, unknownClass };
  verdict judge(Handle self, const std::string& sel, Class from, bool instances) const;
  uintptr_t dispatch(Handle self, Sel sel, const Words& w);

  static Class getClass(const char* name);
  static Sel registerName(const char* name);
  static void* poolPush();
  static void poolPop(void* pool);
  static uintptr_t getProtocol(const char* name);
  static Class allocateClassPair(Class super, const char* name, size_t extra);
  static unsigned char addMethod(Class cls, Sel sel, void* imp, const char* types);
  static unsigned char addProtocol(Class cls, uintptr_t protocol);
  static void registerClassPair(Class cls);
  static Class getSuperclass(Class cls);
  static uintptr_t sendSuper(const void* sup, Sel sel, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                             uintptr_t, uintptr_t, uintptr_t);
  static void* blockCopy(const void* b);
  static void blockRelease(const void* b);
  static uintptr_t deadInvoke(void* b);
  uintptr_t callWords(const method& m, Handle self, Sel sel, const Words& w);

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
  std::vector<std::string> recent_;  // the last calls, for violations
  bool logging_ = true;
  bool strict_ = false;
  std::thread::id main_;
  std::vector<Violation> violations_;
  uint64_t serial_ = 0, mark_ = 0;
  std::unordered_map<std::string, uintptr_t> protocols_;
  std::map<std::string, std::string> documented_;
  struct declaredClass {
    std::string super;
    std::unordered_set<std::string> selectors;
  };
  std::unordered_map<std::string, declaredClass> declared_;
  std::unordered_map<const void*, blockState> blocks_;
  std::vector<void*> blockMemory_;
  int blockCopies_ = 0;
};

}  // namespace velk::objc::objctest
