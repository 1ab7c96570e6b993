// Package library finds the file of libghostty-vt, the terminal-emulation
// library opened at run time, for the running platform: the path the
// environment names, else a copy in the application's resources folder or
// beside the executable, else the user's cache, which is filled from the
// download address of the natives manifest embedded in the program and
// checked against the digest the manifest pins.
//
//   library::Env env = library::ProcessEnv();
//   env.Resources = app.Path("resources");
//   base::Result<std::string> path = library::Find(ctx, library::EmbeddedManifest(), env);
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "velk/internal/download/download.h"

namespace velk::library {

// What the search reads of its surroundings, so that it runs without an
// application.
struct Env {
  // VELK_GHOSTTY_VT: when not empty, the library's path, used unchanged.
  std::string GhosttyVT;
  // The application's resources folder, or why it is unknown.
  base::Result<std::string> Resources = std::unexpected(base::Error::New("library: no resources folder"));
  // The running executable's folder; empty when unknown.
  std::string ExecutableDir;
  // The user's cache folder, or why it is unknown.
  base::Result<std::string> UserCache = std::unexpected(base::Error::New("library: no user cache folder"));
  // The application has a package identity: it carries its own copy and
  // never downloads one.
  bool Packaged = false;
  // The client of downloads; none means the system's trust store.
  std::shared_ptr<download::Client> Client;
};

// The environment of this process: VELK_GHOSTTY_VT, the executable's folder
// and the user cache folder. Resources and Packaged are the caller's.
Env ProcessEnv();

// The user cache folder as the system places it: on Linux XDG_CACHE_HOME
// (which must be absolute) or ~/.cache, on macOS ~/Library/Caches. `getenv`
// looks a variable up ("" when unset).
base::Result<std::string> UserCacheDir(const std::function<std::string(const char*)>& getenv);

// The key of the running platform in the manifest, fixed by the build:
// "linux-amd64", "darwin-arm64", ...
std::string_view PlatformKey();

// The natives manifest built into the program.
std::string_view EmbeddedManifest();

// The library's path; a missing cache copy is downloaded first (at most two
// minutes) unless the application is packaged. A copy in the cache counts
// only when its SHA-256 is the manifest's: the folder is the user's to
// write, so a damaged or planted file there is fetched again, never used.
base::Result<std::string> Find(const base::Context& ctx, std::string_view manifest, const Env& env);

}  // namespace velk::library
