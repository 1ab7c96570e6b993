/*
 * Binds the entry points of the Objective-C and blocks runtimes by name through a Loader, and
 * caches selectors. Each Bind function fills a copy of the Runtime and writes it back only when
 * every symbol was found, so a failed bind leaves the caller's Runtime unchanged. BindRuntime
 * starts from an empty Runtime, while BindDefinition and BindBlocks start from `rt` and add to it;
 * BindRuntime therefore goes first, since a later call would drop what the others bound. DlLoader
 * is the dlopen and dlsym Loader.
 */
#include "velk/internal/objc/objc.h"

#include <dlfcn.h>

#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace velk::objc {

namespace {

// dlerror clears the pending message when read; with none pending, the path or symbol name stands
// in as the reason.
std::string dlReason(std::string_view what) {
  const char* e = dlerror();
  return e != nullptr ? std::string(e) : std::string(what);
}

}  // namespace

base::Result<void*> DlLoader::Open(const std::string& path) {
  // RTLD_NOW resolves every symbol at open, so an unresolvable one fails here; RTLD_GLOBAL lets
  // libraries opened later use this one's symbols.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (h == nullptr) return std::unexpected(base::Error::New(dlReason(path)));
  return h;
}

base::Result<void*> DlLoader::Sym(void* library, const std::string& name) {
  // Clears any earlier message, so dlReason reports only this lookup's failure.
  dlerror();
  void* p = dlsym(library, name.c_str());
  // A symbol whose address is null counts as missing.
  if (p == nullptr) return std::unexpected(base::Error::New(dlReason(name)));
  return p;
}

base::Error BindRuntime(Runtime& rt, Loader& loader, void* libobjc) {
  Runtime r;
  std::vector<std::string> missing;
  // A failed lookup records the name and returns null instead of stopping, so one error lists
  // every missing symbol, e.g. "missing objc_getClass, sel_registerName".
  auto look = [&](const char* name) -> void* {
    auto p = loader.Sym(libobjc, name);
    if (!p) {
      missing.emplace_back(name);
      return nullptr;
    }
    return *p;
  };
  r.getClass = reinterpret_cast<decltype(r.getClass)>(look("objc_getClass"));
  r.registerName = reinterpret_cast<decltype(r.registerName)>(look("sel_registerName"));
  r.poolPush = reinterpret_cast<decltype(r.poolPush)>(look("objc_autoreleasePoolPush"));
  r.poolPop = reinterpret_cast<decltype(r.poolPop)>(look("objc_autoreleasePoolPop"));
  // Kept both raw and cast to SendFn.
  r.msgSend = look("objc_msgSend");
  r.send = reinterpret_cast<Runtime::SendFn>(r.msgSend);
  if (!missing.empty()) return base::Errorf("missing {}", fmt::join(missing, ", "));
  rt = r;
  return {};
}

base::Error BindDefinition(Runtime& rt, Loader& loader, void* libobjc) {
  Runtime r = rt;
  std::vector<std::string> missing;
  auto look = [&](const char* name) -> void* {
    auto p = loader.Sym(libobjc, name);
    if (!p) {
      missing.emplace_back(name);
      return nullptr;
    }
    return *p;
  };
  r.getProtocol = reinterpret_cast<decltype(r.getProtocol)>(look("objc_getProtocol"));
  r.allocateClassPair = reinterpret_cast<decltype(r.allocateClassPair)>(look("objc_allocateClassPair"));
  r.addMethod = reinterpret_cast<decltype(r.addMethod)>(look("class_addMethod"));
  r.addProtocol = reinterpret_cast<decltype(r.addProtocol)>(look("class_addProtocol"));
  r.registerClassPair = reinterpret_cast<decltype(r.registerClassPair)>(look("objc_registerClassPair"));
  r.getSuperclass = reinterpret_cast<decltype(r.getSuperclass)>(look("class_getSuperclass"));
  r.msgSendSuper = look("objc_msgSendSuper");
  r.sendSuper = reinterpret_cast<Runtime::SendSuperFn>(r.msgSendSuper);
  if (!missing.empty()) return base::Errorf("missing {}", fmt::join(missing, ", "));
  rt = r;
  return {};
}

base::Error BindBlocks(Runtime& rt, Loader& loader, void* library) {
  Runtime r = rt;
  std::vector<std::string> missing;
  auto look = [&](const char* name) -> void* {
    auto p = loader.Sym(library, name);
    if (!p) {
      missing.emplace_back(name);
      return nullptr;
    }
    return *p;
  };
  r.blockCopy = reinterpret_cast<decltype(r.blockCopy)>(look("_Block_copy"));
  r.blockRelease = reinterpret_cast<decltype(r.blockRelease)>(look("_Block_release"));
  // A data symbol: its address is what NewBlock puts in a literal's isa.
  r.stackBlockClass = look("_NSConcreteStackBlock");
  if (!missing.empty()) return base::Errorf("missing {}", fmt::join(missing, ", "));
  rt = r;
  return {};
}

namespace {
struct nameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
}  // namespace

// Lookups share the lock and allocate nothing; a miss registers outside it.
struct Selectors::state {
  std::shared_mutex mu;
  // The transparent hash with std::equal_to<> lets find take a string_view without building a
  // string.
  std::unordered_map<std::string, Sel, nameHash, std::equal_to<>> byName;
};

Selectors::Selectors(const Runtime& rt) : rt_(rt), s_(std::make_unique<state>()) {}
Selectors::~Selectors() = default;

Sel Selectors::Get(std::string_view name) {
  {
    std::shared_lock lock(s_->mu);
    auto it = s_->byName.find(name);
    if (it != s_->byName.end()) return it->second;
  }
  // Two threads missing the same name both register it; emplace keeps the first entry and drops
  // the second.
  std::string key(name);
  Sel sel = rt_.registerName(key.c_str());
  // A zero selector is returned but not cached, so the next Get tries again.
  if (sel != 0) {
    std::unique_lock lock(s_->mu);
    s_->byName.emplace(std::move(key), sel);
  }
  return sel;
}

}  // namespace velk::objc
