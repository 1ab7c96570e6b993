// The recently opened project folders ("recent.json" in the settings folder),
// the lookup of the project a folder belongs to, the search that lists the
// projects one may switch to, and the path helpers wherever a folder is
// shown. Any thread.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/engine.h"
#include "base/context.h"
#include "base/error.h"
#include "internal/session/env.h"
#include "internal/session/project.h"

namespace app {

struct Choice;
struct ProjectList;

// The recent folders, newest first. A missing, unreadable or malformed file
// (anything but a JSON array of strings) reads as an empty list.
std::vector<std::string> loadRecent(const std::string& cfg);

// Puts `dir` first in the list (no duplicates, at most 10), creating the
// settings folder when needed. The read-modify-write holds a process-wide
// mutex and the lock file "recent.json.lock", which other instances take
// too, and the file is replaced whole through a temporary of its own, so two
// writers never lose each other's entry nor rename a half-written file.
base::Error remember(const std::string& cfg, const std::string& dir);

// The project of a folder: the nearest folder upwards holding a team
// configuration; else the folder itself when a team is still being built in
// it (it has runtime state but no configuration yet); else the upward
// search's error.
base::Result<session::Project> findProject(std::string_view dir);

// A folder to switch to: the project found upwards (`upward`) or in the
// folder itself (its configuration loads, or a team is being built there).
// The errors are the switcher's notes.
base::Result<session::Project> locate(std::string_view dir, bool upward);

// A listed folder: its team's name and size, or why it cannot be opened.
Choice describe(const std::string& dir, const std::set<std::string, std::less<>>& online);

// The projects to switch to: the current folder (`cur`, may be empty)
// described, the online teams of the environment's tavro server, its
// workspaces without a team, then the recent folders. Never fails: the
// queries' errors are kept as text in the list.
ProjectList listProjects(const base::Context& ctx, const session::Env& env, const std::string& cfg,
                         const std::string& cur, const Engine& engine = {});

// Typed text as a folder: trimmed, a leading "~" or "~/" is the home folder;
// "~user" stays as it is.
std::string expand(std::string_view text);
// The home folder as "~" at the front of a path inside it.
std::string homed(std::string_view path);
// homed, shortened past 52 code points to its first 17, "…" and its last 34.
std::string shownDir(std::string_view path);

}  // namespace app
