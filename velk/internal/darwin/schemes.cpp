/*
 * Handles URL schemes and lists installed applications. RegisterURLScheme makes the main bundle
 * Launch Services' default handler, but only for a scheme its Info declares. IsURLSchemeRegistered
 * compares the current handler with the main bundle's ID, ignoring case. Applications runs
 * appDirs, then applicationPaths, which walks the folders and drops duplicates by resolved path.
 * applicationsAt then turns the paths that are real bundles into records.
 */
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

struct entry {
  std::string name;
  // Entries with this flag have their key found through realpath rather than from the folder's
  // resolved path.
  bool link;  // a symbolic link, or of a kind the folder listing does not tell
};

// The entries of a folder in byte order of their names; none when it cannot
// be read.
std::vector<entry> entries(const std::string& folder) {
  std::vector<entry> out;
  // The directory is closed however the function returns.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return out;
  while (const dirent* e = ::readdir(dir.get())) {
    std::string_view name = e->d_name;
    // DT_UNKNOWN counts as a link, because only realpath can tell where such an entry points.
    if (name != "." && name != "..") out.push_back({std::string(name), e->d_type == DT_LNK || e->d_type == DT_UNKNOWN});
  }
  std::ranges::sort(out, {}, &entry::name);
  return out;
}

// filepath::Join(folder, name) for a plain entry name, with the folder
// cleaned once for all its entries.
std::string joined(const std::string& clean_folder, std::string_view name) {
  std::string p;
  p.reserve(clean_folder.size() + 1 + name.size());
  p += clean_folder;
  // Avoids a doubled slash when the cleaned folder is "/": "/" and "x" give "/x", while
  // "/Applications" and "Mail.app" give "/Applications/Mail.app".
  if (!p.ends_with('/')) p += '/';
  p += name;
  return p;
}

std::string resolved(const std::string& path) {
  // A path realpath cannot resolve, such as a missing one, stands for itself.
  std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), std::free);
  return real ? std::string(real.get()) : path;
}

bool isFolder(const std::string& path) {
  struct ::stat st;
  // stat follows links, so a link to a folder counts as a folder.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string mainBundleID(Binding& b) {
  return goString(b, b.send(b.send(b.cls("NSBundle"), "mainBundle"), "bundleIdentifier"));
}

}  // namespace

bool declaresScheme(Binding& b, Handle bundle, std::string_view scheme) {
  auto types = arrayItems(b, b.send(bundle, "objectForInfoDictionaryKey:", nsString(b, "CFBundleURLTypes")));
  // No CFBundleURLTypes array means nothing is declared. Types without a CFBundleURLSchemes array
  // are skipped.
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
  // Keeps a path only if its key is new, so the first path with a given resolved form wins.
  auto take = [&](std::string path, std::string key) {
    if (seen.insert(std::move(key)).second) paths.push_back(std::move(path));
  };
  // The resolved form of an entry that is not a link is its folder's
  // resolved form and its name: one resolution per folder, not per entry.
  auto keyOf = [](const std::string& path, const std::string& real_folder, const entry& e) {
    // An empty real folder, which resolved gives only for an empty path, falls back to resolving
    // each entry. A link is resolved on its own, so A/Link.app pointing to S/Sys.app takes that
    // key and the later S/Sys.app is skipped.
    return e.link || real_folder.empty() ? resolved(path) : joined(real_folder, e.name);
  };
  for (const std::string& folder : folders) {
    const std::vector<entry> list = entries(folder);
    // An unreadable or empty folder is skipped before any realpath call.
    if (list.empty()) continue;
    const std::string real_folder = resolved(folder), clean = base::filepath::Clean(folder);
    for (const entry& e : list) {
      std::string path = joined(clean, e.name);
      // Any ".app" name is taken, even a plain file; applicationsAt later drops what is not a
      // bundle.
      if (e.name.ends_with(".app")) {
        std::string key = keyOf(path, real_folder, e);
        take(std::move(path), std::move(key));
        continue;
      }
      // Other entries are descended into only if they are folders, links included. Inside them
      // only ".app" names count, with no deeper descent.
      if (!isFolder(path)) continue;
      const std::vector<entry> inner = entries(path);
      const std::string real_inner = inner.empty() ? std::string() : resolved(path);
      for (const entry& i : inner) {
        if (!i.name.ends_with(".app")) continue;
        std::string p = joined(path, i.name);
        std::string key = keyOf(p, real_inner, i);
        take(std::move(p), std::move(key));
      }
    }
  }
  // `last` comes after every folder and is dropped if a link already reached it.
  take(std::string(last), resolved(std::string(last)));
  return paths;
}

std::vector<platform::Application> applicationsAt(Binding& b, std::span<const std::string> paths) {
  std::vector<platform::Application> apps;
  withPool(b, [&] {
    Handle manager = b.send(b.cls("NSFileManager"), "defaultManager");
    for (const std::string& path : paths) {
      Handle ns_path = nsString(b, path);
      Handle bundle = b.send(b.cls("NSBundle"), "bundleWithPath:", ns_path);
      // Paths that NSBundle cannot open, such as missing ones or plain files, give no record.
      if (bundle == 0) continue;
      platform::Application a;
      a.Name = goString(b, b.send(manager, "displayNameAtPath:", ns_path));
      // A display name ending in ".app" loses the extension, so "B.app" becomes "B".
      if (a.Name.ends_with(".app")) a.Name.resize(a.Name.size() - 4);
      a.ID = goString(b, b.send(bundle, "bundleIdentifier"));
      // A bundle without an identifier uses its path as ID.
      if (a.ID.empty()) a.ID = path;
      a.Path = path;
      apps.push_back(std::move(a));
    }
  });
  return apps;
}

base::Result<std::vector<platform::Application>> Backend::Applications() {
  const char* home = std::getenv("HOME");
  // With HOME unset, the user's Applications folder is left out. The Finder's bundle always comes
  // last.
  const std::vector<std::string> paths = applicationPaths(appDirs(home == nullptr ? "" : home), kFinderApp);
  return applicationsAt(b_, paths);
}

// Only the scheme is used; the other two arguments are ignored.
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
    // Any nonzero Launch Services status becomes an error that carries the status number.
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
    // No handler for the scheme means not registered. A handler that was copied is released after
    // the compare.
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
