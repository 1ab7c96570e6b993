// The program's start: its command line, the repair of PATH for a launch from
// an application bundle, the lookup of the `tavro-team` tool, and opening a
// project folder as an App.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "internal/session/env.h"

namespace app {

struct App;

// The command line. `dirSet` tells whether -dir was given.
struct Flags {
  std::string dir;
  bool dirSet = false;
  bool preview = false;
};

// How a command line ends the program instead: the text for standard error
// and the exit status (2 for a bad flag, 0 for -h).
struct FlagExit {
  std::string message;
  int code = 2;
};

// Parses `args` (after the program name) with Go's flag syntax: "-dir x",
// "-dir=x", "--dir x", "-preview", "-preview=false"; parsing stops at the
// first argument that is no flag and after "--". `cwd` is -dir's default.
std::expected<Flags, FlagExit> parseFlags(std::span<const std::string> args, std::string_view program,
                                          std::string cwd);

// The folder to open: `dir` when given explicitly or anything but "/";
// otherwise (a desktop launch, whose working folder is "/") the newest recent
// folder whose project lies exactly there, else the home folder, else "/".
std::string startDir(const std::string& dir, bool explicitDir, const std::string& cfg);

// Whether the executable lies in the Contents/MacOS folder of an application
// bundle (symbolic links resolved). The overload takes the path to test.
bool inBundle();
bool inBundle(const std::string& exe);

// The text between the first and the last `marker`, when both are there and
// do not overlap.
std::optional<std::string_view> between(std::string_view text, std::string_view marker);

// The login shell's entries, then the current ones, without empty entries or
// repeats, joined with ":".
std::string mergePATH(std::string_view login, std::string_view inherited);

// Replaces PATH with the login shell's (SHELL, else /bin/zsh, run as an
// interactive login shell) merged with the current one, the whole run bounded
// by 5 s. The shell runs in a process group of its own which is killed whole
// when the run ends, so a profile that leaves a background job holding the
// output cannot hang the start.
base::Error loginPATH();
// loginPATH bounded by `ctx` instead: its end kills the shell's group and
// gives the context's error.
base::Error loginPATH(const base::Context& ctx);

// The `tavro-team` lookup: `env` (TAVRO_TEAM_BIN) as it is; else an entry of
// that name that is no folder in `resources`, then beside `exe`; else `look`
// on PATH.
base::Result<std::string> findTeamBin(std::string_view env, std::string_view resources, std::string_view exe,
                                      const std::function<base::Result<std::string>(const std::string&)>& look);
// findTeamBin with the process's TAVRO_TEAM_BIN, the application's resources
// folder, its executable and PATH.
base::Result<std::string> teamBin();

// The engine's spawner: starts `tavro-team` (looked up again) with `args`,
// detached in a session of its own and never waited for.
base::Error spawnTeam(const std::vector<std::string>& args);

// The engine environment for an opened project: the `tavro` client of `bin`,
// the process's lookups as the user, the detached spawner and the found
// `tavro-team`.
session::Env projectEnv(const std::string& bin);

// Opens `dir` as an App: a live one when a project is found there, else one
// marked missing for the welcome page. Its opener opens other folders alike.
std::shared_ptr<App> openProject(const std::string& dir, const std::string& cfg);

}  // namespace app
