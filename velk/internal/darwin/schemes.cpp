#include "velk/internal/darwin/schemes.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <unordered_set>

#include <fmt/format.h>

#include "base/filepath.h"
#include "base/strings.h"
#include "velk/internal/darwin/appcontroller.h"
#include "velk/internal/darwin/backend.h"
#include "velk/internal/darwin/bridge.h"

namespace velk::darwin {

namespace {

// The entry names of a folder in byte order; none when it cannot be read.
std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return names;
  while (const dirent* e = ::readdir(dir.get())) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  std::ranges::sort(names);
  return names;
}

std::string resolved(const std::string& path) {
  std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), std::free);
  return real ? std::string(real.get()) : path;
}

bool isFolder(const std::string& path) {
  struct ::stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string mainBundleID(Binding& b) {
  return goString(b, b.send(b.send(b.cls("NSBundle"), "mainBundle"), "bundleIdentifier"));
}

}  // namespace

bool declaresScheme(Binding& b, Handle bundle, std::string_view scheme) {
  auto types = arrayItems(b, b.send(bundle, "objectForInfoDictionaryKey:", nsString(b, "CFBundleURLTypes")));
  if (!types) return false;
  Handle key = nsString(b, "CFBundleURLSchemes");
  for (Handle type : *types) {
    auto schemes = arrayItems(b, b.send(type, "objectForKey:", key));
    if (!schemes) continue;
    for (Handle s : *schemes)
      if (base::EqualFold(goString(b, s), scheme)) return true;
  }
  return false;
}

std::vector<std::string> appDirs(std::string_view home) {
  std::vector<std::string> dirs{"/Applications", "/System/Applications", "/System/Library/CoreServices/Applications"};
  if (!home.empty()) dirs.push_back(base::filepath::Join({home, "Applications"}));
  return dirs;
}

std::vector<std::string> applicationPaths(std::span<const std::string> folders, std::string_view last) {
  std::vector<std::string> paths;
  std::unordered_set<std::string> seen;
  auto take = [&](std::string path) {
    if (seen.insert(resolved(path)).second) paths.push_back(std::move(path));
  };
  for (const std::string& folder : folders) {
    for (const std::string& name : entries(folder)) {
      std::string path = base::filepath::Join({folder, name});
      if (name.ends_with(".app")) {
        take(std::move(path));
        continue;
      }
      if (!isFolder(path)) continue;
      for (const std::string& inner : entries(path))
        if (inner.ends_with(".app")) take(base::filepath::Join({path, inner}));
    }
  }
  take(std::string(last));
  return paths;
}

std::vector<platform::Application> applicationsAt(Binding& b, std::span<const std::string> paths) {
  std::vector<platform::Application> apps;
  withPool(b, [&] {
    Handle manager = b.send(b.cls("NSFileManager"), "defaultManager");
    for (const std::string& path : paths) {
      Handle ns_path = nsString(b, path);
      Handle bundle = b.send(b.cls("NSBundle"), "bundleWithPath:", ns_path);
      if (bundle == 0) continue;
      platform::Application a;
      a.Name = goString(b, b.send(manager, "displayNameAtPath:", ns_path));
      if (a.Name.ends_with(".app")) a.Name.resize(a.Name.size() - 4);
      a.ID = goString(b, b.send(bundle, "bundleIdentifier"));
      if (a.ID.empty()) a.ID = path;
      a.Path = path;
      apps.push_back(std::move(a));
    }
  });
  return apps;
}

base::Result<std::vector<platform::Application>> Backend::Applications() {
  const char* home = std::getenv("HOME");
  const std::vector<std::string> paths = applicationPaths(appDirs(home == nullptr ? "" : home), kFinderApp);
  return applicationsAt(b_, paths);
}

base::Error appController::RegisterURLScheme(const std::string& scheme, const std::string&, const std::string&) {
  Binding& b = be_.binding();
  base::Error err;
  withPool(b, [&] {
    if (!declaresScheme(b, b.send(b.cls("NSBundle"), "mainBundle"), scheme)) {
      err = base::Error::New(fmt::format(
          "velk: the app does not declare the URL scheme {}: list it in urlSchemes in velk.config.ts",
          base::Quote(scheme)));
      return;
    }
    Handle id = b.send(b.send(b.cls("NSBundle"), "mainBundle"), "bundleIdentifier");
    if (std::int32_t status = b.LSSetDefaultHandlerForURLScheme(nsString(b, scheme), id); status != 0)
      err = base::Error::New(
          fmt::format("velk: cannot handle the URL scheme {} (Launch Services error {})", base::Quote(scheme), status));
  });
  return err;
}

bool appController::IsURLSchemeRegistered(const std::string& scheme, const std::string&, const std::string&) {
  Binding& b = be_.binding();
  bool registered = false;
  withPool(b, [&] {
    Handle handler = b.LSCopyDefaultHandlerForURLScheme(nsString(b, scheme));
    if (handler == 0) return;
    registered = base::EqualFold(goString(b, handler), mainBundleID(b));
    b.CFRelease(handler);
  });
  return registered;
}

base::Error appController::UnregisterURLScheme(const std::string&, const std::string&, const std::string&) {
  return platform::Unsupported();
}

}  // namespace velk::darwin
