/*
 * Resolves a named application folder (such as exe, home, temp, logs, cache, appData, userData,
 * resources or a user folder like desktop) to a path. processPathEnv snapshots environment
 * variables, the executable path and the working folder into a PathEnv. defaultPath maps a name to
 * a path using that snapshot, following macOS or XDG rules. Application::Path uses a non-empty
 * override from paths_ if there is one. Otherwise it takes the default and creates that folder
 * with mode 0755 when the default asks for it; overrides are never created.
 */
#include "velk/paths.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "base/file.h"
#include "base/filepath.h"
#include "base/strings.h"

namespace velk {

namespace {

// An unset variable and one set to empty both give "", so callers treat them alike.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The user's cache and configuration folders, as the platform places them.
base::Result<std::string> cacheDir(const PathEnv& e) {
#if defined(__APPLE__)
  if (e.Home.empty()) return std::unexpected(base::Error::New("velk: $HOME is not defined"));
  return base::filepath::Join({e.Home, "Library", "Caches"});
#else
  // XDG_CACHE_HOME wins over HOME; for example, Home "/home/a" with no CacheHome gives
  // "/home/a/.cache".
  if (!e.CacheHome.empty()) return e.CacheHome;
  if (e.Home.empty()) return std::unexpected(base::Error::New("velk: neither $XDG_CACHE_HOME nor $HOME are defined"));
  return base::filepath::Join({e.Home, ".cache"});
#endif
}

base::Result<std::string> configDir(const PathEnv& e) {
#if defined(__APPLE__)
  if (e.Home.empty()) return std::unexpected(base::Error::New("velk: $HOME is not defined"));
  return base::filepath::Join({e.Home, "Library", "Application Support"});
#else
  if (!e.ConfigHome.empty()) return e.ConfigHome;
  if (e.Home.empty()) return std::unexpected(base::Error::New("velk: neither $XDG_CONFIG_HOME nor $HOME are defined"));
  return base::filepath::Join({e.Home, ".config"});
#endif
}

// Unlike cacheDir this never fails on an empty Home, and it reads XDG_STATE_HOME directly rather
// than from the PathEnv. For example, Home "/home/a" and AppName "x" give
// "/home/a/.local/state/x/logs".
std::string logsDir(const PathEnv& e) {
#if defined(__APPLE__)
  return base::filepath::Join({e.Home, "Library", "Logs", e.AppName});
#else
  // The state folder is where Linux keeps logs of a user's programs.
  std::string state = env("XDG_STATE_HOME");
  if (state.empty()) state = base::filepath::Join({e.Home, ".local", "state"});
  return base::filepath::Join({state, e.AppName, "logs"});
#endif
}

// Why the environment has no executable path, or no working folder.
base::Error exeError(const PathEnv& e) {
  // The generic error covers an empty path for which no error was recorded.
  return e.ExeErr ? e.ExeErr : base::Error::New("velk: executable path unknown");
}
base::Error workingDirError(const PathEnv& e) {
  return e.WorkingDirErr ? e.WorkingDirErr : base::Error::New("velk: working folder unknown");
}

// Built once on first call; the keys are the user-folder names defaultPath accepts, and the values
// are folder names under home.
const std::map<std::string_view, std::string_view>& userDirs() {
  static const std::map<std::string_view, std::string_view> dirs = {
      {"desktop", "Desktop"}, {"documents", "Documents"}, {"downloads", "Downloads"},
      {"music", "Music"},     {"pictures", "Pictures"},
#if defined(__APPLE__)
      {"videos", "Movies"},
#else
      {"videos", "Videos"},
#endif
  };
  return dirs;
}

}  // namespace

// Reads the live environment each call, and lookupPath builds a fresh one on every default lookup.
PathEnv processPathEnv() {
  PathEnv e;
  e.Home = env("HOME");
  e.TmpDir = env("TMPDIR");
  e.CacheHome = env("XDG_CACHE_HOME");
  e.ConfigHome = env("XDG_CONFIG_HOME");
  e.AppName = App.Name();
  base::Result<std::string> exe = startup::executablePath();
  if (exe) e.Executable = *exe;
  else e.ExeErr = exe.error();
  char buf[4096];
  // A working folder longer than the buffer makes getcwd fail, which is recorded as WorkingDirErr.
  if (::getcwd(buf, sizeof buf)) e.WorkingDir = buf;
  else e.WorkingDirErr = base::MakePathError("getwd", ".", errno);
  return e;
}

std::string userDir(const std::string& home, const PathName& name) {
  auto it = userDirs().find(name);
  // An unknown name gives an empty string rather than an error.
  if (it == userDirs().end()) return {};
  return base::filepath::Join({home, it->second});
}

std::string resourcesDir(const std::string& executable, const std::string& working_dir) {
  std::error_code ec;
  // Symlinks are resolved so a linked executable finds its real folder; if that fails, the path is
  // used as given.
  std::filesystem::path resolved = std::filesystem::canonical(executable, ec);
  std::string exe = ec ? executable : resolved.string();
  std::string d = base::filepath::Dir(exe);
  std::string parent = base::filepath::Dir(d);
  // App bundle case: "/A/X.app/Contents/MacOS/x" gives "/A/X.app/Contents/Resources".
  if (base::filepath::Base(d) == "MacOS" && base::filepath::Base(parent) == "Contents") {
    return base::filepath::Join({parent, "Resources"});
  }
  std::string dir = d;
  // Checks the executable's folder, its parent and its grandparent for the dev-build prefix; a
  // match means resources are read from the working folder.
  for (int i = 0; i < 3; ++i) {
    if (base::filepath::Base(dir).starts_with(kDevBuildDirPrefix)) {
      return base::filepath::Join({working_dir, "resources"});
    }
    dir = base::filepath::Dir(dir);
  }
  return d;
}

base::Result<DefaultPath> defaultPath(const PathName& name, const PathEnv& e) {
  if (name == "exe") {
    if (e.Executable.empty()) return std::unexpected(exeError(e));
    return DefaultPath{e.Executable, false};
  }
  // An empty Home yields an empty path here, not an error.
  if (name == "home") return DefaultPath{e.Home, false};
  if (name == "temp") return DefaultPath{e.TmpDir.empty() ? std::string("/tmp") : e.TmpDir, false};
  if (name == "logs") return DefaultPath{logsDir(e), true};
  if (name == "cache") return DefaultPath{base::filepath::Join({BASE_TRY(cacheDir(e)), e.AppName}), true};
  if (name == "appData") return DefaultPath{BASE_TRY(configDir(e)), false};
  if (name == "userData") return DefaultPath{base::filepath::Join({BASE_TRY(configDir(e)), e.AppName}), true};
  if (name == "resources") {
    if (e.Executable.empty()) return std::unexpected(exeError(e));
    if (e.WorkingDir.empty()) return std::unexpected(workingDirError(e));
    return DefaultPath{resourcesDir(e.Executable, e.WorkingDir), false};
  }
  // User folders are tried only after the fixed names; any other name is an error.
  if (userDirs().contains(name)) return DefaultPath{userDir(e.Home, name), false};
  return std::unexpected(base::Errorf("velk: unknown path {}", base::Quote(name)));
}

base::Result<std::string> Application::Path(const PathName& name) const {
  PathLookup found = BASE_TRY(lookupPath(name));
  // Only defaults flagged for creation are made, and a mkdir failure is returned in place of the
  // path.
  if (found.create) BASE_RETURN_IF_ERROR(base::MkdirAll(found.path, 0755));
  return found.path;
}

base::Result<Application::PathLookup> Application::lookupPath(const PathName& name) const {
  {
    std::lock_guard lock(mu_);
    auto it = paths_.find(name);
    // The lock covers only the map lookup, so defaultPath runs without holding mu_; an empty
    // override counts as absent.
    if (it != paths_.end() && !it->second.empty()) return PathLookup{it->second, false};
  }
  DefaultPath d = BASE_TRY(defaultPath(name, processPathEnv()));
  return PathLookup{std::move(d.Path), d.Create};
}

}  // namespace velk
