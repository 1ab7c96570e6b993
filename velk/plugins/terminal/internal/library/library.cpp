/*
 * Finds the libghostty-vt shared library for the terminal. Find tries, in order, a path given in
 * VELK_GHOSTTY_VT, then the file the embedded manifest names for this OS and architecture in the
 * app's resources or next to the executable, then a cached copy whose SHA-256 matches the
 * manifest, and, unless the app is packaged, a download into the cache under a time limit.
 * ProcessEnv gathers these inputs from the process; PlatformKey and EmbeddedManifest are each
 * computed once.
 */
#include "velk/plugins/terminal/internal/library/library.h"

#include <sys/stat.h>

#include <cstdlib>

#include "base/filepath.h"
#include "base/json_read.h"
#include "base/log.h"
#include "base/process.h"
#include "velk/i18n/fs.h"
#include "velk/plugins/terminal/internal/library/manifest.h"

namespace velk::library {

std::shared_ptr<const velk::i18n::FS> embeddedNatives();

namespace {

// The library the terminal needs.
constexpr std::string_view kLibrary = "libghostty-vt";
// The longest a download of it may take.
constexpr auto kDownloadLimit = std::chrono::seconds(120);

// Joined with kArch by PlatformKey, as in "linux-amd64"; "unknown" finds no manifest entry unless
// one has that key.
constexpr std::string_view kOS =
#if defined(__APPLE__)
    "darwin";
#elif defined(__linux__)
    "linux";
#elif defined(_WIN32)
    "windows";
#else
    "unknown";
#endif

constexpr std::string_view kArch =
#if defined(__aarch64__) || defined(__arm64__)
    "arm64";
#elif defined(__x86_64__)
    "amd64";
#else
    "unknown";
#endif

// lstat does not follow links, so a link counts as present even when its target is missing.
bool exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string envOr(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

base::Result<nativeLibraries> readManifest(std::string_view text) {
  nativeLibraries out;
  BASE_RETURN_IF_ERROR(base::json::Unmarshal(text, out));
  return out;
}

std::string_view PlatformKey() {
  // A static string, so the returned view stays valid for the whole run.
  static const std::string key = std::string(kOS) + "-" + std::string(kArch);
  return key;
}

std::string_view EmbeddedManifest() {
  static const std::string text = [] {
    base::Result<std::string> t = embeddedNatives()->ReadFile("natives.json", 1 << 20);
    if (!t) base::Misusef("terminal: the built-in natives manifest is missing: {}", t.error());
    return *t;
  }();
  return text;
}

// The lookup is a parameter, so the result depends only on it. On macOS the cache is
// $HOME/Library/Caches; elsewhere an absolute XDG_CACHE_HOME, else $HOME/.cache, and a relative
// XDG_CACHE_HOME is an error.
base::Result<std::string> UserCacheDir(const std::function<std::string(const char*)>& getenv) {
#if defined(__APPLE__)
  std::string home = getenv("HOME");
  if (home.empty()) return std::unexpected(base::Error::New("$HOME is not defined"));
  return base::filepath::Join({home, "Library", "Caches"});
#else
  std::string dir = getenv("XDG_CACHE_HOME");
  if (dir.empty()) {
    std::string home = getenv("HOME");
    if (home.empty()) return std::unexpected(base::Error::New("neither $XDG_CACHE_HOME nor $HOME are defined"));
    return base::filepath::Join({home, ".cache"});
  }
  if (!base::filepath::IsAbs(dir)) return std::unexpected(base::Error::New("path in $XDG_CACHE_HOME is relative"));
  return dir;
#endif
}

Env ProcessEnv() {
  Env e;
  e.GhosttyVT = envOr("VELK_GHOSTTY_VT");
  // ExecutableDir stays empty when the executable path is unknown; Resources and Packaged are not
  // filled here.
  if (std::string exe = base::Executable(); !exe.empty()) e.ExecutableDir = base::filepath::Dir(exe);
  e.UserCache = UserCacheDir([](const char* name) { return envOr(name); });
  return e;
}

base::Result<std::string> Find(const base::Context& ctx, std::string_view manifest, const Env& env) {
  // The override is returned without checking that the file exists.
  if (!env.GhosttyVT.empty()) return env.GhosttyVT;

  nativeLibraries libs = BASE_TRY(readManifest(manifest));
  const nativeFile* file = nullptr;
  for (const nativeLibrary& lib : libs.Libraries) {
    if (lib.Name != kLibrary) continue;
    // Takes the first library of that name with a build for this platform.
    if (auto it = lib.Files.find(std::string(PlatformKey())); it != lib.Files.end()) {
      file = &it->second;
      break;
    }
  }
  if (!file) return std::unexpected(base::Errorf("terminal: libghostty-vt has no build for {}", PlatformKey()));

  // A file the application carries is used as found.
  for (const base::Result<std::string>& dir : {env.Resources, base::Result<std::string>(env.ExecutableDir)}) {
    if (!dir || dir->empty()) continue;
    if (std::string path = base::filepath::Join({*dir, file->Name}); exists(path)) return path;
  }
  // One in the cache only when it is the very build the manifest pins.
  base::Result<std::string> cached;
  if (env.UserCache) {
    // The hash is part of the cache path, so builds with different hashes never share a file.
    cached = base::filepath::Join({*env.UserCache, "velk", "natives", file->SHA256, file->Name});
    if (!file->SHA256.empty()) {
      if (base::Result<std::string> have = download::FileSHA256(*cached); have && *have == file->SHA256) {
        return cached;
      }
    }
  } else {
    cached = std::unexpected(env.UserCache.error());
  }

  // A packaged app never downloads; a missing library is its build's error.
  if (env.Packaged) {
    return std::unexpected(base::Errorf("terminal: {} is missing from the app: build it with velk build", file->Name));
  }
  if (!cached) return std::unexpected(cached.error());
  if (file->URL.empty() || file->SHA256.empty()) {
    return std::unexpected(base::Errorf("terminal: no download of {} for {}/{}", file->Name, kOS, kArch));
  }
  base::Logf("terminal: downloading {} into {}", file->URL, base::filepath::Dir(*cached));
  // The download gets at most 120 seconds, counted from here; cancel frees the timeout as soon as
  // it ends.
  auto [dctx, cancel] = base::WithTimeout(ctx, kDownloadLimit);
  base::Error err = download::Cached(dctx, {.URL = file->URL, .SHA256 = file->SHA256, .Client = env.Client}, *cached);
  cancel();
  if (err) return std::unexpected(base::Wrapf(err, "terminal: downloading {}: {}", file->Name, err));
  return cached;
}

}  // namespace velk::library
