// Named paths: the folders the framework and programs find by name instead of
// building platform paths themselves (velk::App.Path).
#pragma once

#include <string>

#include "base/error.h"
#include "velk/app.h"

namespace velk {

// The platform default for a name and whether Path must create it.
struct DefaultPath {
  std::string Path;
  bool Create = false;
};

// The environment the defaults are computed from; fields read from the
// process when not given.
struct PathEnv {
  std::string Home;         // HOME
  std::string TmpDir;       // TMPDIR
  std::string CacheHome;    // XDG_CACHE_HOME (not on Apple platforms)
  std::string ConfigHome;   // XDG_CONFIG_HOME (not on Apple platforms)
  std::string AppName;      // velk::App.Name()
  std::string Executable;   // the executable's path; empty: exe_err
  base::Error ExeErr;
  std::string WorkingDir;   // the current working folder; empty: wd_err
  base::Error WorkingDirErr;
};
// The environment of this process.
PathEnv processPathEnv();

base::Result<DefaultPath> defaultPath(const PathName& name, const PathEnv& env);
// The resources folder for an executable.
std::string resourcesDir(const std::string& executable, const std::string& working_dir);
// A standard folder in the home folder ("desktop", "documents", "downloads",
// "music", "pictures", "videos").
std::string userDir(const std::string& home, const PathName& name);

// The folder-name prefix of the temporary folders in which the development
// runner builds and starts an executable.
inline constexpr std::string_view kDevBuildDirPrefix = "velk-dev-build";

}  // namespace velk
