#include "velk/internal/objc/objctest/fake.h"

#include <atomic>
#include <utility>

#include "base/error.h"

namespace velk::objc::objctest {

// ---- FakeLoader ----

FakeLoader::FakeLoader() = default;
FakeLoader::~FakeLoader() = default;

void FakeLoader::AddLibrary(const std::string& path) {
  std::lock_guard lock(mu_);
  auto& l = libs_[path];
  if (!l) {
    l = std::make_unique<library>();
    l->path = path;
  }
}

void FakeLoader::AddSymbol(const std::string& path, const std::string& name, void* address) {
  AddLibrary(path);
  std::lock_guard lock(mu_);
  libs_[path]->symbols[name] = address;
}

void FakeLoader::RemoveLibrary(const std::string& path) {
  std::lock_guard lock(mu_);
  auto it = libs_.find(path);
  if (it == libs_.end()) return;
  removed_.push_back(std::move(it->second));
  libs_.erase(it);
}

void FakeLoader::RemoveSymbol(const std::string& name) {
  std::lock_guard lock(mu_);
  for (auto& [path, l] : libs_) l->symbols.erase(name);
}

base::Result<void*> FakeLoader::Open(const std::string& path) {
  std::lock_guard lock(mu_);
  opened_.push_back(path);
  auto it = libs_.find(path);
  if (it == libs_.end()) return std::unexpected(base::Errorf("{}: image not found", path));
  return static_cast<void*>(it->second.get());
}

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
std::atomic<FakeRuntime*> live{nullptr};
}  // namespace

FakeRuntime::FakeRuntime() {
  FakeRuntime* none = nullptr;
  if (!live.compare_exchange_strong(none, this))
    base::Misusef("objctest: a second FakeRuntime made while one lives; destroy the first before making another");
}

FakeRuntime::~FakeRuntime() { live.store(nullptr); }

FakeRuntime& FakeRuntime::Current() {
  FakeRuntime* f = live.load();
  if (f == nullptr) base::Misusef("objctest: a fake runtime function called without a live FakeRuntime; make one first");
  return *f;
}

Runtime FakeRuntime::Bind() {
  Runtime rt;
  rt.getClass = &FakeRuntime::getClass;
  rt.registerName = &FakeRuntime::registerName;
  rt.poolPush = &FakeRuntime::poolPush;
  rt.poolPop = &FakeRuntime::poolPop;
  rt.send = &FakeRuntime::Send;
  return rt;
}

void FakeRuntime::Register(FakeLoader& loader, const std::string& path) {
  loader.AddSymbol(path, "objc_getClass", reinterpret_cast<void*>(&FakeRuntime::getClass));
  loader.AddSymbol(path, "sel_registerName", reinterpret_cast<void*>(&FakeRuntime::registerName));
  loader.AddSymbol(path, "objc_autoreleasePoolPush", reinterpret_cast<void*>(&FakeRuntime::poolPush));
  loader.AddSymbol(path, "objc_autoreleasePoolPop", reinterpret_cast<void*>(&FakeRuntime::poolPop));
  loader.AddSymbol(path, "objc_msgSend", reinterpret_cast<void*>(&FakeRuntime::Send));
}

Class FakeRuntime::AddClass(const std::string& name) {
  std::lock_guard lock(mu_);
  auto it = classes_.find(name);
  if (it != classes_.end()) return it->second;
  Class c = next_;
  next_ += 16;
  objects_[c] = object{.cls = 0, .name = name, .retains = 1, .handlers = {}};
  classes_[name] = c;
  return c;
}

void FakeRuntime::RemoveClass(const std::string& name) {
  std::lock_guard lock(mu_);
  classes_.erase(name);
}

Handle FakeRuntime::NewObject(Class cls, const std::string& name) {
  std::lock_guard lock(mu_);
  Handle h = next_;
  next_ += 16;
  std::string n = name;
  if (n.empty()) {
    auto it = objects_.find(cls);
    n = it != objects_.end() ? it->second.name : "object";
  }
  objects_[h] = object{.cls = cls, .name = std::move(n), .retains = 1, .handlers = {}};
  return h;
}

void FakeRuntime::On(Handle receiver, const std::string& selector, Handler h) {
  std::lock_guard lock(mu_);
  objects_[receiver].handlers[selector] = std::move(h);
}

void FakeRuntime::Off(Handle receiver, const std::string& selector) {
  std::lock_guard lock(mu_);
  objects_[receiver].handlers.erase(selector);
  typed_.erase({receiver, selector});
}

FakeRuntime::poolStack& FakeRuntime::pools() { return pools_[std::this_thread::get_id()]; }

void FakeRuntime::Autorelease(Handle, std::function<void()> release) {
  std::lock_guard lock(mu_);
  auto& stack = pools();
  if (stack.empty())
    base::Misusef("objctest: an object autoreleased with no pool in place; push a pool first");
  stack.back().push_back(std::move(release));
}

int FakeRuntime::Retains(Handle h) const {
  std::lock_guard lock(mu_);
  auto it = objects_.find(h);
  return it == objects_.end() ? 0 : it->second.retains;
}

int FakeRuntime::Live() const {
  std::lock_guard lock(mu_);
  int n = 0;
  for (auto& [h, o] : objects_)
    if (o.cls != 0 && o.retains > 0) n++;
  return n;
}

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

Sel FakeRuntime::SelOf(const std::string& name) { return registerName(name.c_str()); }

const std::string& FakeRuntime::selName(Sel sel) const {
  static const std::string unknown = "?";
  if (sel == 0 || sel > sels_.size()) return unknown;
  return sels_[sel - 1];
}

std::string FakeRuntime::nameOf(Handle h) const {
  auto it = objects_.find(h);
  if (it == objects_.end()) return fmt::format("{:#x}", h);
  return it->second.name;
}

std::any* FakeRuntime::typedHandler(Handle self, const std::string& sel) {
  auto it = typed_.find({self, sel});
  if (it != typed_.end()) return &it->second;
  auto o = objects_.find(self);
  if (o == objects_.end() || o->second.cls == 0) return nullptr;
  it = typed_.find({o->second.cls, sel});
  return it != typed_.end() ? &it->second : nullptr;
}

bool FakeRuntime::responds(Handle self, const std::string& sel) {
  if (sel == "retain" || sel == "release" || sel == "autorelease" || sel == "respondsToSelector:") return true;
  if (typedHandler(self, sel) != nullptr) return true;
  for (Handle h = self; h != 0;) {
    auto o = objects_.find(h);
    if (o == objects_.end()) return false;
    if (o->second.handlers.contains(sel)) return true;
    h = o->second.cls;
  }
  return false;
}

uintptr_t FakeRuntime::dispatch(Handle self, Sel sel, const Words& w) {
  Handler h;
  {
    std::lock_guard lock(mu_);
    const std::string& name = selName(sel);
    if (logging_) calls_.push_back(nameOf(self) + " " + name);
    auto o = objects_.find(self);
    if (name == "retain") {
      if (o != objects_.end()) o->second.retains++;
      return self;
    }
    if (name == "release") {
      if (o != objects_.end() && o->second.retains > 0) o->second.retains--;
      return 0;
    }
    if (name == "autorelease") {
      auto& stack = pools();
      if (stack.empty())
        base::Misusef("objctest: {} autoreleased with no pool in place; push a pool first", nameOf(self));
      stack.back().push_back([this, self] {
        std::lock_guard l(mu_);
        auto it = objects_.find(self);
        if (it != objects_.end() && it->second.retains > 0) it->second.retains--;
      });
      return self;
    }
    if (name == "respondsToSelector:") return responds(self, selName(w[0])) ? 1 : 0;
    for (Handle r = self; r != 0 && !h;) {
      auto it = objects_.find(r);
      if (it == objects_.end()) break;
      auto hit = it->second.handlers.find(name);
      if (hit != it->second.handlers.end()) h = hit->second;
      r = it->second.cls;
    }
  }
  return h ? h(self, w) : 0;
}

uintptr_t FakeRuntime::Send(Handle self, Sel sel, uintptr_t a0, uintptr_t a1, uintptr_t a2, uintptr_t a3,
                            uintptr_t a4, uintptr_t a5, uintptr_t a6, uintptr_t a7, uintptr_t a8, uintptr_t a9) {
  return Current().dispatch(self, sel, Words{a0, a1, a2, a3, a4, a5, a6, a7, a8, a9});
}

Class FakeRuntime::getClass(const char* name) {
  auto& f = Current();
  std::lock_guard lock(f.mu_);
  auto it = f.classes_.find(name);
  return it == f.classes_.end() ? 0 : it->second;
}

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

void* FakeRuntime::poolPush() {
  auto& f = Current();
  std::lock_guard lock(f.mu_);
  auto& stack = f.pools();
  stack.emplace_back();
  return reinterpret_cast<void*>(stack.size());
}

void FakeRuntime::poolPop(void* pool) {
  auto& f = Current();
  auto depth = reinterpret_cast<uintptr_t>(pool);
  std::vector<std::function<void()>> drained;
  {
    std::lock_guard lock(f.mu_);
    auto& stack = f.pools();
    if (depth == 0 || depth > stack.size())
      base::Misusef("objctest: pool {} popped at depth {}; pop pools in reverse order of pushing", depth,
                    stack.size());
    while (stack.size() >= depth) {
      for (auto& r : stack.back()) drained.push_back(std::move(r));
      stack.pop_back();
    }
  }
  for (auto& r : drained) r();
}

}  // namespace velk::objc::objctest
