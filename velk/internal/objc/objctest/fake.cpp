/*
 * Test doubles for the bridge: a loader over an in-memory table of libraries and symbols, and a
 * runtime whose static functions stand in for libobjc's and route every call to the single live
 * FakeRuntime. Objects, classes and protocols share one handle counter, 16 apart, and objects and
 * classes share one map; selectors are 1-based indexes into a name list. Messages go through
 * dispatch or sendSuper, which let admit log and judge the call, handle retain, release,
 * autorelease and reflection themselves, and otherwise run a word handler or a method added at run
 * time. In strict mode misuse is recorded as a Violation instead of a Misusef call, and any left
 * at destruction fails the test; pools are per-thread stacks of deferred releases, and blocks are
 * copied to malloc'd memory with reference counts.
 */
#include "velk/internal/objc/objctest/fake.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "base/error.h"
#include "velk/internal/objc/blocks.h"

namespace velk::objc::objctest {

// ---- FakeLoader ----

FakeLoader::FakeLoader() = default;
FakeLoader::~FakeLoader() = default;

// Makes the library on first mention only; a second call leaves its symbols as they are.
void FakeLoader::AddLibrary(const std::string& path) {
  std::lock_guard lock(mu_);
  auto& l = libs_[path];
  if (!l) {
    l = std::make_unique<library>();
    l->path = path;
  }
}

// AddLibrary takes mu_ itself, so it runs before the lock is taken here.
void FakeLoader::AddSymbol(const std::string& path, const std::string& name, void* address) {
  AddLibrary(path);
  std::lock_guard lock(mu_);
  libs_[path]->symbols[name] = address;
}

// The record is moved aside rather than destroyed, so a handle an earlier Open returned still
// points at live memory.
void FakeLoader::RemoveLibrary(const std::string& path) {
  std::lock_guard lock(mu_);
  auto it = libs_.find(path);
  if (it == libs_.end()) return;
  removed_.push_back(std::move(it->second));
  libs_.erase(it);
}

// Takes the name out of every library, not just one.
void FakeLoader::RemoveSymbol(const std::string& name) {
  std::lock_guard lock(mu_);
  for (auto& [path, l] : libs_) l->symbols.erase(name);
}

// Every attempt is recorded in Opened, failed ones too; the handle is the library record's own
// address, which Sym casts back.
base::Result<void*> FakeLoader::Open(const std::string& path) {
  std::lock_guard lock(mu_);
  opened_.push_back(path);
  auto it = libs_.find(path);
  if (it == libs_.end()) return std::unexpected(base::Errorf("{}: image not found", path));
  return static_cast<void*>(it->second.get());
}

// lib must be a handle this loader's Open returned. Each lookup is recorded in order, found or
// not, for Looked.
base::Result<void*> FakeLoader::Sym(void* lib, const std::string& name) {
  std::lock_guard lock(mu_);
  looked_.push_back(name);
  auto* l = static_cast<library*>(lib);
  auto it = l->symbols.find(name);
  if (it == l->symbols.end()) return std::unexpected(base::Errorf("{}: symbol not found", name));
  return it->second;
}

std::vector<std::string> FakeLoader::Opened() const {
  std::lock_guard lock(mu_);
  return opened_;
}

std::vector<std::string> FakeLoader::Looked() const {
  std::lock_guard lock(mu_);
  return looked_;
}

// ---- FakeRuntime ----

namespace {
// The one FakeRuntime the static entry points reach: the constructor claims it by compare-exchange
// and the destructor clears it.
std::atomic<FakeRuntime*> live{nullptr};
// The fake blocks runtime's class words (their addresses are what counts).
void* stackBlockWord[4];
void* mallocBlockWord[4];
// How many of the latest messages each violation carries.
constexpr size_t kRecent = 8;

// Type-encoding characters whose values travel in integer registers; callWords refuses a method
// whose types hold any other character.
bool wordCode(char c) { return std::string_view("@:#qQiIlLsScCB^*v").find(c) != std::string_view::npos; }
}  // namespace

// The thread that makes the fake counts as the main thread until SetMainThread.
FakeRuntime::FakeRuntime() : main_(std::this_thread::get_id()) {
  FakeRuntime* none = nullptr;
  if (!live.compare_exchange_strong(none, this))
    base::Misusef("objctest: a second FakeRuntime made while one lives; destroy the first before making another");
}

// Violations are copied under the lock and reported after it; heap block copies are freed only
// here, so a released block's memory stays readable and a later call still reaches deadInvoke.
FakeRuntime::~FakeRuntime() {
  std::vector<Violation> left;
  {
    std::lock_guard lock(mu_);
    left = violations_;
  }
  for (const auto& v : left)
    fail(fmt::format("objctest: unexpected violation: {} ({} {}); last calls: {}", v.Kind, v.Object, v.Selector,
                     fmt::join(v.LastCalls, "; ")));
  for (void* m : blockMemory_) std::free(m);
  live.store(nullptr);
}

// Reports through gtest without stopping the test.
void FakeRuntime::fail(const std::string& text) { ADD_FAILURE() << text; }

FakeRuntime& FakeRuntime::Current() {
  FakeRuntime* f = live.load();
  if (f == nullptr) base::Misusef("objctest: a fake runtime function called without a live FakeRuntime; make one first");
  return *f;
}

// Fills only the slots BindRuntime would; msgSend stays null, so typed slots come from TypedSend
// instead.
Runtime FakeRuntime::Bind() {
  Runtime rt;
  rt.getClass = &FakeRuntime::getClass;
  rt.registerName = &FakeRuntime::registerName;
  rt.poolPush = &FakeRuntime::poolPush;
  rt.poolPop = &FakeRuntime::poolPop;
  rt.send = &FakeRuntime::Send;
  return rt;
}

// stackBlockClass is the address of the fake's stack class word, which blockCopy checks literals
// against.
Runtime FakeRuntime::BindAll() {
  Runtime rt = Bind();
  rt.getProtocol = &FakeRuntime::getProtocol;
  rt.allocateClassPair = &FakeRuntime::allocateClassPair;
  rt.addMethod = &FakeRuntime::addMethod;
  rt.addProtocol = &FakeRuntime::addProtocol;
  rt.registerClassPair = &FakeRuntime::registerClassPair;
  rt.getSuperclass = &FakeRuntime::getSuperclass;
  rt.sendSuper = &FakeRuntime::sendSuper;
  rt.blockCopy = &FakeRuntime::blockCopy;
  rt.blockRelease = &FakeRuntime::blockRelease;
  rt.stackBlockClass = static_cast<void*>(stackBlockWord);
  return rt;
}

// The five symbols BindRuntime looks up, under the names libobjc gives them.
void FakeRuntime::Register(FakeLoader& loader, const std::string& path) {
  loader.AddSymbol(path, "objc_getClass", reinterpret_cast<void*>(&FakeRuntime::getClass));
  loader.AddSymbol(path, "sel_registerName", reinterpret_cast<void*>(&FakeRuntime::registerName));
  loader.AddSymbol(path, "objc_autoreleasePoolPush", reinterpret_cast<void*>(&FakeRuntime::poolPush));
  loader.AddSymbol(path, "objc_autoreleasePoolPop", reinterpret_cast<void*>(&FakeRuntime::poolPop));
  loader.AddSymbol(path, "objc_msgSend", reinterpret_cast<void*>(&FakeRuntime::Send));
}

void FakeRuntime::RegisterAll(FakeLoader& loader, const std::string& path, const std::string& blocks_path) {
  Register(loader, path);
  loader.AddSymbol(path, "objc_getProtocol", reinterpret_cast<void*>(&FakeRuntime::getProtocol));
  loader.AddSymbol(path, "objc_allocateClassPair", reinterpret_cast<void*>(&FakeRuntime::allocateClassPair));
  loader.AddSymbol(path, "class_addMethod", reinterpret_cast<void*>(&FakeRuntime::addMethod));
  loader.AddSymbol(path, "class_addProtocol", reinterpret_cast<void*>(&FakeRuntime::addProtocol));
  loader.AddSymbol(path, "objc_registerClassPair", reinterpret_cast<void*>(&FakeRuntime::registerClassPair));
  loader.AddSymbol(path, "class_getSuperclass", reinterpret_cast<void*>(&FakeRuntime::getSuperclass));
  loader.AddSymbol(path, "objc_msgSendSuper", reinterpret_cast<void*>(&FakeRuntime::sendSuper));
  // With no blocks path the block symbols join the main library.
  const std::string& bp = blocks_path.empty() ? path : blocks_path;
  loader.AddSymbol(bp, "_Block_copy", reinterpret_cast<void*>(&FakeRuntime::blockCopy));
  loader.AddSymbol(bp, "_Block_release", reinterpret_cast<void*>(&FakeRuntime::blockRelease));
  loader.AddSymbol(bp, "_NSConcreteStackBlock", static_cast<void*>(stackBlockWord));
}

// A name seen before returns its class unchanged, super included. Classes are entries with cls 0,
// which is how the rest of the fake tells them from instances.
Class FakeRuntime::AddClass(const std::string& name, Class super) {
  std::lock_guard lock(mu_);
  auto it = classes_.find(name);
  if (it != classes_.end()) return it->second;
  Class c = next_;
  next_ += 16;
  object o;
  o.super = super;
  o.name = name;
  o.retains = 1;
  objects_[c] = std::move(o);
  classes_[name] = c;
  return c;
}

// Ids share the counter with objects, so a protocol id never equals a handle; a repeated name gets
// its first id.
uintptr_t FakeRuntime::AddProtocol(const std::string& name) {
  std::lock_guard lock(mu_);
  auto& p = protocols_[name];
  if (p == 0) {
    p = next_;
    next_ += 16;
  }
  return p;
}

bool FakeRuntime::Conforms(Class cls, const std::string& protocol) const {
  std::lock_guard lock(mu_);
  auto it = objects_.find(cls);
  if (it == objects_.end()) return false;
  auto& ps = it->second.protocols;
  return std::find(ps.begin(), ps.end(), protocol) != ps.end();
}

// A class handle has cls 0, so this gives an empty string for classes and for unknown handles.
std::string FakeRuntime::ClassName(Handle h) const {
  std::lock_guard lock(mu_);
  Class c = classOfLocked(h);
  auto it = objects_.find(c);
  return it == objects_.end() ? std::string() : it->second.name;
}

// Only the name lookup goes, so getClass and AddClass no longer find it; the entry itself stays
// for handles already given out.
void FakeRuntime::RemoveClass(const std::string& name) {
  std::lock_guard lock(mu_);
  classes_.erase(name);
}

// The caller holds mu_. An empty name takes the class's, or "object" for an unknown class; the
// serial orders objects for Leaks and MarkLeaks.
Handle FakeRuntime::newObjectLocked(Class cls, const std::string& name) {
  Handle h = next_;
  next_ += 16;
  std::string n = name;
  if (n.empty()) {
    auto it = objects_.find(cls);
    n = it != objects_.end() ? it->second.name : "object";
  }
  object o;
  o.cls = cls;
  o.name = std::move(n);
  o.retains = 1;
  o.serial = ++serial_;
  objects_[h] = std::move(o);
  return h;
}

Handle FakeRuntime::NewObject(Class cls, const std::string& name) {
  std::lock_guard lock(mu_);
  return newObjectLocked(cls, name);
}

// Makes an entry for an unknown handle. Clearing the withdrawal lets a selector taken away by Off
// answer again.
void FakeRuntime::On(Handle receiver, const std::string& selector, Handler h) {
  std::lock_guard lock(mu_);
  auto& o = objects_[receiver];
  o.handlers[selector] = std::move(h);
  o.withdrawn.erase(selector);
}

// Drops the word and typed handlers and marks the selector withdrawn, which judge reports as
// undeclared whatever the table says.
void FakeRuntime::Off(Handle receiver, const std::string& selector) {
  std::lock_guard lock(mu_);
  auto& o = objects_[receiver];
  o.handlers.erase(selector);
  o.withdrawn.insert(selector);
  typed_.erase({receiver, selector});
}

// The calling thread's stack, made on first use; the caller holds mu_.
FakeRuntime::poolStack& FakeRuntime::pools() { return pools_[std::this_thread::get_id()]; }

// Queues any function on this thread's top pool, run when that pool pops. With no pool, strict
// mode records a violation and non-strict calls Misusef.
void FakeRuntime::Autorelease(Handle h, std::function<void()> release) {
  std::lock_guard lock(mu_);
  auto& stack = pools();
  if (stack.empty()) {
    if (strict_) return violate("autorelease without a pool", h, "autorelease");
    base::Misusef("objctest: an object autoreleased with no pool in place; push a pool first");
  }
  stack.back().push_back(std::move(release));
}

// Looks only at methods added at run time on the receiver's class chain, not at handlers; a class
// handle has no class here and answers false.
bool FakeRuntime::HasMethod(Handle obj, const std::string& selector) {
  std::lock_guard lock(mu_);
  return methodLocked(classOfLocked(obj), selector).imp != nullptr;
}

void FakeRuntime::SetStrict(bool on) {
  std::lock_guard lock(mu_);
  strict_ = on;
}

// Off the main thread, admit refuses any selector not in any_thread for cls, its instances and
// those of its subclasses.
void FakeRuntime::MainThreadOnly(Class cls, std::vector<std::string> any_thread) {
  std::lock_guard lock(mu_);
  auto& o = objects_[cls];
  o.mainOnly = true;
  o.anyThread = std::move(any_thread);
}

void FakeRuntime::SetMainThread(std::thread::id id) {
  std::lock_guard lock(mu_);
  main_ = id;
}

bool FakeRuntime::OnMainThread() const {
  std::lock_guard lock(mu_);
  return std::this_thread::get_id() == main_;
}

std::vector<Violation> FakeRuntime::Violations() const {
  std::lock_guard lock(mu_);
  return violations_;
}

// Leaves the list empty, so the destructor reports none of these.
std::vector<Violation> FakeRuntime::TakeViolations() {
  std::lock_guard lock(mu_);
  return std::exchange(violations_, {});
}

void FakeRuntime::MarkLeaks() {
  std::lock_guard lock(mu_);
  mark_ = serial_;
}

// Instances only, made after the mark and still retained, in the order they were made.
std::vector<std::string> FakeRuntime::Leaks() const {
  std::lock_guard lock(mu_);
  std::vector<std::pair<uint64_t, std::string>> found;
  for (auto& [h, o] : objects_)
    if (o.cls != 0 && o.serial > mark_ && o.retains > 0) found.emplace_back(o.serial, o.name);
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  for (auto& f : found) out.push_back(f.second);
  return out;
}

int FakeRuntime::BlockCopies() const {
  std::lock_guard lock(mu_);
  return blockCopies_;
}

int FakeRuntime::LiveBlocks() const {
  std::lock_guard lock(mu_);
  int n = 0;
  for (auto& [p, b] : blocks_)
    if (!b.dead) n++;
  return n;
}

// Copies as a system object would: for a heap block this adds a reference and returns the same
// pointer.
Handle FakeRuntime::KeepBlock(Handle b) {
  return reinterpret_cast<Handle>(blockCopy(reinterpret_cast<const void*>(b)));
}

// Gives up the reference KeepBlock took.
void FakeRuntime::DropBlock(Handle b) { blockRelease(reinterpret_cast<const void*>(b)); }

int FakeRuntime::Retains(Handle h) const {
  std::lock_guard lock(mu_);
  auto it = objects_.find(h);
  return it == objects_.end() ? 0 : it->second.retains;
}

// Counts only instances with retains left; classes never count.
int FakeRuntime::Live() const {
  std::lock_guard lock(mu_);
  int n = 0;
  for (auto& [h, o] : objects_)
    if (o.cls != 0 && o.retains > 0) n++;
  return n;
}

// The depth on the calling thread only.
int FakeRuntime::PoolDepth() const {
  std::lock_guard lock(mu_);
  auto it = pools_.find(std::this_thread::get_id());
  return it == pools_.end() ? 0 : static_cast<int>(it->second.size());
}

void FakeRuntime::SetLogging(bool on) {
  std::lock_guard lock(mu_);
  logging_ = on;
}

std::vector<std::string> FakeRuntime::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::string FakeRuntime::SelName(Sel sel) const {
  std::lock_guard lock(mu_);
  return selName(sel);
}

// Registers the name if it is new, so it also works before any send.
Sel FakeRuntime::SelOf(const std::string& name) { return registerName(name.c_str()); }

// Selectors are 1-based indexes into sels_; 0 or one past the end gives "?".
const std::string& FakeRuntime::selName(Sel sel) const {
  static const std::string unknown = "?";
  if (sel == 0 || sel > sels_.size()) return unknown;
  return sels_[sel - 1];
}

// The caller holds mu_; an unknown handle is shown in hex, as for the 0 given by block violations.
std::string FakeRuntime::nameOf(Handle h) const {
  auto it = objects_.find(h);
  if (it == objects_.end()) return fmt::format("{:#x}", h);
  return it->second.name;
}

std::string FakeRuntime::nameOfLocked(Handle h) const {
  std::lock_guard lock(mu_);
  return nameOf(h);
}

// Gives 0 for a class and for an unknown handle, so methods are looked up only for instances.
Class FakeRuntime::classOfLocked(Handle h) const {
  auto it = objects_.find(h);
  if (it == objects_.end()) return 0;
  return it->second.cls != 0 ? it->second.cls : 0;
}

Class FakeRuntime::objectClass(Handle h) const {
  std::lock_guard lock(mu_);
  return classOfLocked(h);
}

// Walks from cls up the super chain; the first class holding the selector wins, and an unknown
// class or 0 ends with an empty method.
FakeRuntime::method FakeRuntime::methodLocked(Class cls, const std::string& sel) const {
  for (Class c = cls; c != 0;) {
    auto it = objects_.find(c);
    if (it == objects_.end()) break;
    auto m = it->second.methods.find(sel);
    if (m != it->second.methods.end()) return m->second;
    c = it->second.super;
  }
  return {};
}

FakeRuntime::method FakeRuntime::findMethod(Class cls, const std::string& sel) {
  std::lock_guard lock(mu_);
  return methodLocked(cls, sel);
}

// The caller holds mu_; the violation keeps a copy of the recent calls so far.
void FakeRuntime::violate(const std::string& kind, Handle self, const std::string& sel) {
  violations_.push_back(Violation{kind, nameOf(self), sel, {recent_.begin(), recent_.end()}});
}

void FakeRuntime::violateUnlocked(const std::string& kind, Handle self, const std::string& sel) {
  std::lock_guard lock(mu_);
  violate(kind, self, sel);
}

// The caller holds mu_. Every message is logged when logging is on; without strict mode it then
// passes unchecked. In strict mode, unknown receivers pass, freed ones are refused, the table
// judges the selector starting from from (the Super record's class in a super send, else the
// receiver's class), and off the main thread the first main-only class up the chain decides by its
// any-thread list.
bool FakeRuntime::admit(Handle self, const std::string& sel, Class from) {
  std::string line = nameOf(self) + " " + sel;
  if (logging_) calls_.push_back(line);
  if (!strict_) return true;
  recent_.push_back(std::move(line));
  if (recent_.size() > kRecent) recent_.erase(recent_.begin());
  auto it = objects_.find(self);
  if (it == objects_.end()) return true;
  if (it->second.freed) {
    violate(sel == "release" ? "over-release" : "message to a freed object", self, sel);
    return false;
  }
  switch (judge(self, sel, from, false)) {
    case verdict::undeclared: violate("message its class does not declare", self, sel); return false;
    case verdict::unknownClass: violate("message to a class the table leaves out", self, sel); return false;
    case verdict::declared:
    case verdict::unchecked: break;
  }
  if (std::this_thread::get_id() != main_) {
    for (Handle c = it->second.cls != 0 ? it->second.cls : self; c != 0;) {
      auto o = objects_.find(c);
      if (o == objects_.end()) break;
      if (o->second.mainOnly) {
        auto& ok = o->second.anyThread;
        if (std::find(ok.begin(), ok.end(), sel) == ok.end()) {
          violate("main-thread-only class messaged off the main thread", self, sel);
          return false;
        }
        break;
      }
      c = o->second.super;
    }
  }
  return true;
}

// True only when an instance's last retain goes; classes never dealloc and a count already at 0 is
// left alone. Strict mode marks the object freed so admit catches later messages.
bool FakeRuntime::releaseLocked(Handle self) {
  auto o = objects_.find(self);
  if (o == objects_.end() || o->second.retains <= 0) return false;
  if (--o->second.retains > 0 || o->second.cls == 0) return false;
  if (strict_) o->second.freed = true;
  return true;
}

void FakeRuntime::OnDealloc(std::function<void(Handle)> fn) {
  std::lock_guard lock(mu_);
  onDealloc_ = std::move(fn);
}

// Runs the callback outside the lock, so it may send messages to the fake.
void FakeRuntime::dealloced(Handle self) {
  std::function<void(Handle)> fn;
  {
    std::lock_guard lock(mu_);
    fn = onDealloc_;
  }
  if (fn) fn(self);
}

// Runs a run-time method through the word form; the caller must not hold mu_, since
// violateUnlocked and SelName take it.
uintptr_t FakeRuntime::callWords(const method& m, Handle self, Sel sel, const Words& w) {
  // A word send reaches only methods whose arguments all travel in integer
  // registers; anything else needs a typed send.
  for (char c : m.types)
    if (!wordCode(c)) {
      violateUnlocked("word send to a method with float or record arguments", self, SelName(sel));
      return 0;
    }
  using F = uintptr_t (*)(Handle, Sel, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                          uintptr_t, uintptr_t, uintptr_t);
  uintptr_t r = reinterpret_cast<F>(m.imp)(self, sel, w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9]);
  // The first type character is the return type; narrower results are masked to their width, so a
  // BOOL method leaving 0x101 in the register answers 1, and void answers 0.
  switch (m.types.empty() ? 'v' : m.types[0]) {
    case 'v': return 0;
    case 'B': case 'c': case 'C': return r & 0xff;
    case 's': case 'S': return r & 0xffff;
    case 'i': case 'I': return r & 0xffffffff;
    default: return r;
  }
}

// The receiver's own entry first, then its class chain; a class receiver has class 0, so only its
// own entry is checked.
std::any* FakeRuntime::typedHandler(Handle self, const std::string& sel) {
  auto it = typed_.find({self, sel});
  if (it != typed_.end()) return &it->second;
  for (Class c = classOfLocked(self) != 0 ? classOfLocked(self) : 0; c != 0;) {
    it = typed_.find({c, sel});
    if (it != typed_.end()) return &it->second;
    auto o = objects_.find(c);
    if (o == objects_.end()) break;
    c = o->second.super;
  }
  return nullptr;
}

// Like typedHandler but starting at a given class, as a super send does.
std::any* FakeRuntime::typedHandlerFrom(Class cls, const std::string& sel) {
  for (Class c = cls; c != 0;) {
    auto it = typed_.find({c, sel});
    if (it != typed_.end()) return &it->second;
    auto o = objects_.find(c);
    if (o == objects_.end()) break;
    c = o->second.super;
  }
  return nullptr;
}

// Merges: selectors add up across calls, and the superclass is set by the latest one.
void FakeRuntime::Declare(const std::vector<Declared>& classes) {
  std::lock_guard lock(mu_);
  for (const Declared& d : classes) {
    auto& c = declared_[d.Name];
    c.super = d.Super;
    c.selectors.insert(d.Selectors.begin(), d.Selectors.end());
  }
}

// An empty table or an unknown receiver leaves the message unchecked. Class receivers are judged
// on "+sel" unless instances asks about their instances. A selector withdrawn on the receiver or
// any class from from upward is undeclared. Then program classes answer for their own instance
// methods and otherwise pass to their superclass; the first system class must be in the table, or
// the verdict is unknownClass, and its declared chain decides. Example: a super send of setTitle:
// from VeLkClipView starts at NSView; NSView, NSResponder and NSObject lack it, so it is
// undeclared.
FakeRuntime::verdict FakeRuntime::judge(Handle self, const std::string& sel, Class from, bool instances) const {
  if (declared_.empty()) return verdict::unchecked;
  auto it = objects_.find(self);
  if (it == objects_.end()) return verdict::unchecked;
  const bool is_class = it->second.cls == 0 && !instances;
  const std::string key = is_class ? "+" + sel : sel;
  if (from == 0) from = it->second.cls == 0 ? self : it->second.cls;
  // A selector the test took away (Off) is missing whatever the table says,
  // as on a system too old to have it.
  if (it->second.withdrawn.contains(sel)) return verdict::undeclared;
  for (Class c = from; c != 0;) {
    auto o = objects_.find(c);
    if (o == objects_.end()) break;
    if (o->second.withdrawn.contains(sel)) return verdict::undeclared;
    c = o->second.super;
  }
  for (Class c = from; c != 0;) {
    auto o = objects_.find(c);
    if (o == objects_.end()) return verdict::unchecked;
    if (o->second.program) {
      if (!is_class && o->second.methods.contains(sel)) return verdict::declared;  // the program's own
      c = o->second.super;
      continue;
    }
    if (!declared_.contains(o->second.name)) return verdict::unknownClass;
    for (std::string name = o->second.name; !name.empty();) {
      auto d = declared_.find(name);
      if (d == declared_.end()) break;
      if (d->second.selectors.contains(key)) return verdict::declared;
      name = d->second.super;
    }
    return verdict::undeclared;
  }
  return verdict::unchecked;
}

// The table decides when it has a verdict; otherwise the built-in memory messages, any typed
// handler, and word handlers or methods on the receiver, then its class and that class's supers,
// answer yes.
bool FakeRuntime::responds(Handle self, const std::string& sel) {
  switch (judge(self, sel, 0, false)) {
    case verdict::declared: return true;
    case verdict::undeclared: return false;
    case verdict::unchecked:
    case verdict::unknownClass: break;
  }
  if (sel == "retain" || sel == "release" || sel == "autorelease" || sel == "respondsToSelector:") return true;
  if (typedHandler(self, sel) != nullptr) return true;
  for (Handle h = self; h != 0;) {
    auto o = objects_.find(h);
    if (o == objects_.end()) return false;
    if (o->second.handlers.contains(sel) || o->second.methods.contains(sel)) return true;
    h = o->second.cls != 0 ? o->second.cls : o->second.super;
  }
  return false;
}

// Bookkeeping happens under mu_, but the chosen handler or method runs after the lock is released,
// so it may send messages itself, as a method making a super send does.
uintptr_t FakeRuntime::dispatch(Handle self, Sel sel, const Words& w) {
  Handler h;
  method m;
  bool gone = false;
  {
    std::lock_guard lock(mu_);
    const std::string& name = selName(sel);
    if (!admit(self, name)) return 0;
    auto o = objects_.find(self);
    // retain answers the receiver.
    if (name == "retain") {
      if (o != objects_.end()) o->second.retains++;
      return self;
    }
    // Only the last release goes on; the dealloc callback then runs after the lock, and release
    // answers 0 either way.
    if (name == "release") {
      if (!releaseLocked(self)) return 0;
      gone = true;
    }
    if (name == "autorelease") {
      auto& stack = pools();
      if (stack.empty()) {
        if (strict_) {
          violate("autorelease without a pool", self, name);
          return self;
        }
        base::Misusef("objctest: {} autoreleased with no pool in place; push a pool first", nameOf(self));
      }
      // Runs later from poolPop outside the lock, so it takes mu_ itself.
      stack.back().push_back([this, self] {
        bool last = false;
        {
          std::lock_guard l(mu_);
          last = releaseLocked(self);
        }
        if (last) dealloced(self);
      });
      return self;
    }
    // w[0] carries the selector being asked about.
    if (name == "respondsToSelector:") return responds(self, selName(w[0])) ? 1 : 0;
    // Only class receivers are judged here; with no verdict the message falls through to handlers
    // like any other.
    if (name == "instancesRespondToSelector:" && o != objects_.end() && o->second.cls == 0) {
      switch (judge(self, selName(w[0]), 0, true)) {
        case verdict::declared: return 1;
        case verdict::undeclared: return 0;
        case verdict::unchecked:
        case verdict::unknownClass: break;
      }
    }
    // Handlers of the object, then of its class chain; run-time methods of
    // the class chain.
    for (Handle r = self; r != 0 && !h;) {
      auto it = objects_.find(r);
      if (it == objects_.end()) break;
      auto hit = it->second.handlers.find(name);
      if (hit != it->second.handlers.end()) h = hit->second;
      r = it->second.cls != 0 ? it->second.cls : it->second.super;
    }
    if (!h) m = methodLocked(classOfLocked(self), name);
    if (!h && !m.imp && o != objects_.end()) {
      bool is_class = o->second.cls == 0;
      // With nothing to run, alloc and new on a class make an instance with one retain, and init
      // on an instance answers it.
      if (is_class && (name == "alloc" || name == "new")) return newObjectLocked(self, {});
      if (!is_class && name == "init") return self;
    }
  }
  if (gone) {
    dealloced(self);
    return 0;
  }
  // A word handler wins over a method; an unknown selector answers 0.
  if (h) return h(self, w);
  if (m.imp) return callWords(m, self, sel, w);
  return 0;
}

// Stands in for objc_msgSend: the ten words become the Words the handlers see.
uintptr_t FakeRuntime::Send(Handle self, Sel sel, uintptr_t a0, uintptr_t a1, uintptr_t a2, uintptr_t a3,
                            uintptr_t a4, uintptr_t a5, uintptr_t a6, uintptr_t a7, uintptr_t a8, uintptr_t a9) {
  return Current().dispatch(self, sel, Words{a0, a1, a2, a3, a4, a5, a6, a7, a8, a9});
}

// Lookup starts at the Super record's class: methods first, then handlers up the chain; the
// receiver's own handlers are skipped. Only eight words pass, so w[8] and w[9] are 0.
uintptr_t FakeRuntime::sendSuper(const void* sup, Sel sel, uintptr_t a0, uintptr_t a1, uintptr_t a2, uintptr_t a3,
                                 uintptr_t a4, uintptr_t a5, uintptr_t a6, uintptr_t a7) {
  auto& f = Current();
  auto* s = static_cast<const Runtime::Super*>(sup);
  method m;
  Handler h;
  {
    std::lock_guard lock(f.mu_);
    const std::string& name = f.selName(sel);
    if (!f.admit(s->receiver, name, s->superClass)) return 0;
    m = f.methodLocked(s->superClass, name);
    if (!m.imp) {
      for (Class c = s->superClass; c != 0 && !h;) {
        auto it = f.objects_.find(c);
        if (it == f.objects_.end()) break;
        auto hit = it->second.handlers.find(name);
        if (hit != it->second.handlers.end()) h = hit->second;
        c = it->second.super;
      }
    }
  }
  Words w{a0, a1, a2, a3, a4, a5, a6, a7, 0, 0};
  if (m.imp) return f.callWords(m, s->receiver, sel, w);
  if (h) return h(s->receiver, w);
  return 0;
}

// A class from allocateClassPair stays hidden until registerClassPair marks it.
Class FakeRuntime::getClass(const char* name) {
  auto& f = Current();
  std::lock_guard lock(f.mu_);
  auto it = f.classes_.find(name);
  if (it == f.classes_.end()) return 0;
  auto o = f.objects_.find(it->second);
  return o != f.objects_.end() && o->second.registered ? it->second : 0;
}

// Ids are handed out in order from 1, so the first name registered is 1; a repeated name gets its
// first id.
Sel FakeRuntime::registerName(const char* name) {
  auto& f = Current();
  std::lock_guard lock(f.mu_);
  auto it = f.selIDs_.find(name);
  if (it != f.selIDs_.end()) return it->second;
  f.sels_.emplace_back(name);
  Sel s = f.sels_.size();
  f.selIDs_[name] = s;
  return s;
}

uintptr_t FakeRuntime::getProtocol(const char* name) {
  auto& f = Current();
  std::lock_guard lock(f.mu_);
  auto it = f.protocols_.find(name);
  return it == f.protocols_.end() ? 0 : it->second;
}

// A taken name gives 0, which is how DefineClass of an existing name fails. program marks the
// class as the program's, whose methods judge counts as declared; the extra size is not used.
Class FakeRuntime::allocateClassPair(Class super, const char* name, size_t) {
  auto& f = Current();
  std::lock_guard lock(f.mu_);
  if (f.classes_.contains(name)) return 0;
  Class c = f.next_;
  f.next_ += 16;
  object o;
  o.super = super;
  o.name = name;
  o.retains = 1;
  o.registered = false;
  o.program = true;
  f.objects_[c] = std::move(o);
  f.classes_[name] = c;
  return c;
}

void FakeRuntime::Document(const std::map<std::string, std::string>& signatures) {
  std::lock_guard lock(mu_);
  for (auto& [sel, types] : signatures) documented_[sel] = types;
}

// When Document gave a signature for the selector, both encodings are compared with their digits
// removed, so "v16@0:8" matches "v@:"; a mismatch is recorded as a violation in any mode and
// refused. An existing method of the same name keeps its first implementation and the call answers
// 0.
unsigned char FakeRuntime::addMethod(Class cls, Sel sel, void* imp, const char* types) {
  auto& f = Current();
  std::lock_guard lock(f.mu_);
  auto it = f.objects_.find(cls);
  if (it == f.objects_.end()) return 0;
  auto doc = f.documented_.find(f.selName(sel));
  if (doc != f.documented_.end()) {
    auto bare = [](std::string_view t) {
      std::string out;
      for (char c : t)
        if (c < '0' || c > '9') out += c;
      return out;
    };
    if (bare(doc->second) != bare(types)) {
      f.violations_.push_back(Violation{"method registered with another signature", it->second.name,
                                        f.selName(sel) + " " + types + " (documented " + doc->second + ")",
                                        {}});
      return 0;
    }
  }
  return it->second.methods.try_emplace(f.selName(sel), method{imp, types}).second ? 1 : 0;
}

// Finds the protocol's name by its id; an id no AddProtocol gave answers 0.
unsigned char FakeRuntime::addProtocol(Class cls, uintptr_t protocol) {
  auto& f = Current();
  std::lock_guard lock(f.mu_);
  auto it = f.objects_.find(cls);
  if (it == f.objects_.end()) return 0;
  for (auto& [name, p] : f.protocols_)
    if (p == protocol) {
      it->second.protocols.push_back(name);
      return 1;
    }
  return 0;
}

// Makes the class visible to getClass.
void FakeRuntime::registerClassPair(Class cls) {
  auto& f = Current();
  std::lock_guard lock(f.mu_);
  auto it = f.objects_.find(cls);
  if (it != f.objects_.end()) it->second.registered = true;
}

// 0 for a root class and for an unknown one.
Class FakeRuntime::getSuperclass(Class cls) {
  auto& f = Current();
  std::lock_guard lock(f.mu_);
  auto it = f.objects_.find(cls);
  return it == f.objects_.end() ? 0 : it->second.super;
}

// A stack literal is copied to malloc'd memory, its descriptor's size when it has copy and dispose
// helpers or the bare literal's otherwise, re-tagged as a heap block with one reference; its copy
// helper runs after unlocking. A known heap block gains a reference; a pointer the fake never
// copied is treated as global and returned as is. Every call counts in BlockCopies.
void* FakeRuntime::blockCopy(const void* b) {
  auto& f = Current();
  auto* lit = static_cast<const BlockLiteral*>(b);
  std::unique_lock lock(f.mu_);
  f.blockCopies_++;
  if (lit->isa == static_cast<void*>(stackBlockWord)) {
    size_t size = (lit->flags & kBlockHasCopyDispose) != 0 ? lit->descriptor->size : sizeof(BlockLiteral);
    void* heap = std::malloc(size);
    std::memcpy(heap, b, size);
    auto* h = static_cast<BlockLiteral*>(heap);
    h->isa = static_cast<void*>(mallocBlockWord);
    f.blocks_[heap] = blockState{1, false};
    f.blockMemory_.push_back(heap);
    lock.unlock();
    if ((lit->flags & kBlockHasCopyDispose) != 0) lit->descriptor->copy(heap, b);
    return heap;
  }
  auto it = f.blocks_.find(b);
  if (it == f.blocks_.end()) return const_cast<void*>(b);  // a global block
  if (it->second.dead) {
    if (f.strict_) f.violate("block copied after its last release", 0, "_Block_copy");
    return const_cast<void*>(b);
  }
  it->second.refs++;
  return const_cast<void*>(b);
}

// A pointer the fake never copied is ignored. A release after the last is recorded in any mode;
// the last one marks the block dead and runs dispose outside the lock.
void FakeRuntime::blockRelease(const void* b) {
  auto& f = Current();
  std::unique_lock lock(f.mu_);
  auto it = f.blocks_.find(b);
  if (it == f.blocks_.end()) return;
  if (it->second.dead) {
    f.violate("block released too often", 0, "_Block_release");
    return;
  }
  if (--it->second.refs > 0) return;
  it->second.dead = true;
  lock.unlock();
  auto* lit = static_cast<BlockLiteral*>(const_cast<void*>(b));
  if ((lit->flags & kBlockHasCopyDispose) != 0) lit->descriptor->dispose(b);
  // Kept, not freed, so that a later call is caught rather than a crash.
  lit->invoke = reinterpret_cast<void*>(&FakeRuntime::deadInvoke);
}

// Takes the place of a dead block's invoke; the call records a violation and answers 0.
uintptr_t FakeRuntime::deadInvoke(void*) {
  Current().violateUnlocked("block called after its last release", 0, "invoke");
  return 0;
}

// The token is the new depth, from 1 up, so 0 never names a pushed pool.
void* FakeRuntime::poolPush() {
  auto& f = Current();
  std::lock_guard lock(f.mu_);
  auto& stack = f.pools();
  stack.emplace_back();
  return reinterpret_cast<void*>(stack.size());
}

// Pops the token's pool and every pool above it, collecting their releases; they run after the
// lock, since each takes mu_ again and may dealloc. Example: pushes give 1 and 2; popping 1 at
// depth 2 is recorded as out of order in strict mode and drains both.
void FakeRuntime::poolPop(void* pool) {
  auto& f = Current();
  auto depth = reinterpret_cast<uintptr_t>(pool);
  std::vector<std::function<void()>> drained;
  {
    std::lock_guard lock(f.mu_);
    auto& stack = f.pools();
    // A token of 0 or deeper than the stack has no pool to pop.
    if (depth == 0 || depth > stack.size()) {
      if (f.strict_) return f.violate("pool popped out of order", 0, "objc_autoreleasePoolPop");
      base::Misusef("objctest: pool {} popped at depth {}; pop pools in reverse order of pushing", depth,
                    stack.size());
    }
    if (depth != stack.size() && f.strict_) f.violate("pool popped out of order", 0, "objc_autoreleasePoolPop");
    while (stack.size() >= depth) {
      for (auto& r : stack.back()) drained.push_back(std::move(r));
      stack.pop_back();
    }
  }
  for (auto& r : drained) r();
}

}  // namespace velk::objc::objctest
