/*
 * Fakes Launch Services' default-handler functions, CFRelease, the main bundle's Info dictionary,
 * bundleWithPath: and NSFileManager's display names on a FakeAppKit. The constructor points the
 * file-level `ls` at its own state and registers C symbols and handlers, all of which read that
 * state under its mutex. The destructor clears `ls`, so the handlers must not run after the object
 * is gone. SetMainBundle builds fake array and dictionary objects whose handlers read `schemes` by
 * index at call time. Handler strings from lsCopy are retained and tracked in `handed`, so
 * cfRelease can tell them apart from every other object.
 */
#include "velk/internal/darwin/darwintest/apps_fake.h"

#include <mutex>
#include <set>
#include <sys/stat.h>

#include "base/filepath.h"
#include "base/strings.h"
#include "velk/internal/darwin/darwintest/fake_objects.h"

namespace velk::darwin::darwintest {

// CFRelease of the fake system (fake_windows.cpp).
void fakeCFRelease(Handle h);

using fakeobjects::msg;
using objc::objctest::FakeRuntime;
using objc::objctest::Words;

struct FakeLaunchServices::state {
  mutable std::mutex mu;
  Class nsArray = 0, nsDict = 0, nsBundle = 0;
  std::string identifier;
  // Rebuilt by each SetMainBundle call that passes URL types.
  Handle types = 0;  // the outer array, 0 for none
  std::vector<std::vector<std::string>> schemes;
  // The per-entry dictionary and scheme-list objects. `dicts` is also what the outer array counts
  // and indexes.
  std::vector<Handle> dicts, inner;  // per entry, kept
  std::map<std::string, std::string> handlers;
  // A one-shot status consumed by the next lsSet, whatever its result.
  std::int32_t refusal = 0;
  // Strings handed out by lsCopy and not yet passed to cfRelease.
  std::set<Handle> handed;
  std::map<std::string, std::string> ids, names;
};

namespace {

FakeLaunchServices::state* ls = nullptr;

std::string text(Handle h) { return FakeAppKit::Current().Text(h); }

// The scheme is lower-cased on both set and lookup, so "HTTP" and "http" share an entry. After
// RefuseNext(5), the next call answers 5 and leaves the table unchanged, and the call after that
// succeeds.
std::int32_t lsSet(Handle scheme, Handle id) {
  std::string s = base::ToLower(text(scheme)), bundle = text(id);
  std::lock_guard lock(ls->mu);
  if (std::int32_t r = std::exchange(ls->refusal, 0); r != 0) return r;
  ls->handlers[s] = bundle;
  return 0;
}

// An unknown scheme answers 0, and nothing is tracked for it.
Handle lsCopy(Handle scheme) {
  std::string s = base::ToLower(text(scheme)), bundle;
  {
    std::lock_guard lock(ls->mu);
    auto it = ls->handlers.find(s);
    if (it == ls->handlers.end()) return 0;
    bundle = it->second;
  }
  Handle h = FakeAppKit::Current().NewString(bundle);  // autoreleased in the caller's pool
  // The extra retain balances the release the caller makes through CFRelease.
  msg(h, "retain");                                    // the copy the caller releases
  std::lock_guard lock(ls->mu);
  ls->handed.insert(h);
  return h;
}

// Handed-out strings are released by message. Every other handle goes to the fake system's
// CFRelease.
void cfRelease(Handle h) {
  bool ours;
  {
    std::lock_guard lock(ls->mu);
    ours = ls->handed.erase(h) != 0;
  }
  if (ours) msg(h, "release");
  else fakeCFRelease(h);
}

}  // namespace

FakeLaunchServices::FakeLaunchServices(FakeAppKit& f) : s_(std::make_unique<state>()) {
  ls = s_.get();
  f.Loader.AddSymbol(std::string(kCoreServices), "LSSetDefaultHandlerForURLScheme", reinterpret_cast<void*>(&lsSet));
  f.Loader.AddSymbol(std::string(kCoreServices), "LSCopyDefaultHandlerForURLScheme",
                     reinterpret_cast<void*>(&lsCopy));
  f.Loader.AddSymbol(std::string(kCoreFoundation), "CFRelease", reinterpret_cast<void*>(&cfRelease));
  FakeRuntime& rt = f.Runtime;
  Class object = rt.AddClass("NSObject");
  s_->nsArray = rt.AddClass("NSArray", object);
  s_->nsDict = rt.AddClass("NSDictionary", object);
  s_->nsBundle = rt.AddClass("NSBundle", object);
  Handle main = msg(s_->nsBundle, "mainBundle");
  rt.On(main, "objectForInfoDictionaryKey:", [](Handle, const Words& w) -> uintptr_t {
    std::string key = text(w[0]), id;
    {
      std::lock_guard lock(ls->mu);
      // Answers the array, or 0 when no URL types are set. The identifier is answered only when it
      // is non-empty, and every other key answers 0.
      if (key == "CFBundleURLTypes") return ls->types;
      if (key != "CFBundleIdentifier" || ls->identifier.empty()) return 0;
      id = ls->identifier;
    }
    return FakeAppKit::Current().NewString(id);
  });
  // Routed through objectForInfoDictionaryKey: so that both paths agree.
  rt.On(main, "bundleIdentifier", [main](Handle, const Words&) -> uintptr_t {
    return msg(main, "objectForInfoDictionaryKey:", FakeAppKit::Current().NewString("CFBundleIdentifier"));
  });

  rt.On(s_->nsBundle, "bundleWithPath:", [](Handle, const Words& w) -> uintptr_t {
    std::string path = text(w[0]);
    struct ::stat st;
    // The path must end in ".app" and name an existing directory, otherwise 0.
    if (!path.ends_with(".app") || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
    Handle bundle = FakeRuntime::Current().NewObject(ls->nsBundle, "NSBundle");
    msg(bundle, "autorelease");
    // The identifier is looked up at call time, so SetBundleID after the bundle is made still
    // applies. An unset path answers "".
    FakeRuntime::Current().On(bundle, "bundleIdentifier", [path](Handle, const Words&) -> uintptr_t {
      std::string id;
      {
        std::lock_guard lock(ls->mu);
        id = ls->ids[path];
      }
      return FakeAppKit::Current().NewString(id);
    });
    return bundle;
  });
  Class manager_class = rt.AddClass("NSFileManager", object);
  // A single manager object, which defaultManager always returns.
  Handle manager = rt.NewObject(manager_class, "defaultManager");
  rt.On(manager_class, "defaultManager", [manager](Handle, const Words&) -> uintptr_t { return manager; });
  rt.On(manager, "displayNameAtPath:", [](Handle, const Words& w) -> uintptr_t {
    std::string path = text(w[0]), name;
    {
      std::lock_guard lock(ls->mu);
      auto it = ls->names.find(path);
      // Falls back to the last element of the path.
      name = it != ls->names.end() ? it->second : base::filepath::Base(path);
    }
    return FakeAppKit::Current().NewString(name);
  });
}

FakeLaunchServices::~FakeLaunchServices() { ls = nullptr; }

void FakeLaunchServices::SetMainBundle(const std::string& identifier,
                                       std::optional<std::vector<std::vector<std::string>>> url_types) {
  FakeRuntime& rt = FakeRuntime::Current();
  std::lock_guard guard(s_->mu);
  s_->identifier = identifier;
  // Cleared first, so nullopt leaves the Info dictionary without URL types. The old scheme objects
  // are only dropped when new types are given.
  s_->types = 0;
  if (!url_types) return;
  s_->schemes = *url_types;
  s_->dicts.clear();
  s_->inner.clear();
  s_->types = rt.NewObject(s_->nsArray, "CFBundleURLTypes");
  for (std::size_t i = 0; i < s_->schemes.size(); i++) {
    Handle dict = rt.NewObject(s_->nsDict, "URLType");
    Handle list = rt.NewObject(s_->nsArray, "CFBundleURLSchemes");
    s_->dicts.push_back(dict);
    s_->inner.push_back(list);
    // Each entry dictionary answers only CFBundleURLSchemes, with its own list.
    rt.On(dict, "objectForKey:", [list](Handle, const Words& w) -> uintptr_t {
      return text(w[0]) == "CFBundleURLSchemes" ? list : 0;
    });
    // Captures the index and reads `schemes` when called, through `ls`, which points at this same
    // state.
    rt.On(list, "count", [i](Handle, const Words&) -> uintptr_t {
      std::lock_guard lock(ls->mu);
      return ls->schemes[i].size();
    });
    rt.On(list, "objectAtIndex:", [i](Handle, const Words& w) -> uintptr_t {
      std::string s;
      {
        std::lock_guard lock(ls->mu);
        // at() throws for an index past the end of that entry's schemes.
        s = ls->schemes[i].at(w[0]);
      }
      return FakeAppKit::Current().NewString(s);
    });
  }
  rt.On(s_->types, "count", [](Handle, const Words&) -> uintptr_t {
    std::lock_guard lock(ls->mu);
    return ls->dicts.size();
  });
  rt.On(s_->types, "objectAtIndex:", [](Handle, const Words& w) -> uintptr_t {
    std::lock_guard lock(ls->mu);
    return ls->dicts.at(w[0]);
  });
}

void FakeLaunchServices::SetHandler(const std::string& scheme, const std::string& bundle_id) {
  std::lock_guard lock(s_->mu);
  s_->handlers[base::ToLower(scheme)] = bundle_id;
}

std::map<std::string, std::string> FakeLaunchServices::Handlers() const {
  std::lock_guard lock(s_->mu);
  return s_->handlers;
}

void FakeLaunchServices::RefuseNext(std::int32_t status) {
  std::lock_guard lock(s_->mu);
  s_->refusal = status;
}

int FakeLaunchServices::Unreleased() const {
  std::lock_guard lock(s_->mu);
  return static_cast<int>(s_->handed.size());
}

void FakeLaunchServices::SetBundleID(const std::string& path, const std::string& id) {
  std::lock_guard lock(s_->mu);
  s_->ids[path] = id;
}

void FakeLaunchServices::SetDisplayName(const std::string& path, const std::string& name) {
  std::lock_guard lock(s_->mu);
  s_->names[path] = name;
}

}  // namespace velk::darwin::darwintest
