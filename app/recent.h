// The recently opened project folders ("recent.json" in the settings folder)
// and the lookup of the project a folder belongs to. Any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "internal/session/project.h"

namespace app {

// The recent folders, newest first. A missing, unreadable or malformed file
// (anything but a JSON array of strings) reads as an empty list.
std::vector<std::string> loadRecent(const std::string& cfg);

// Puts `dir` first in the list (no duplicates, at most 10), creating the
// settings folder when needed; the file is replaced whole, never rewritten in
// place, so a failed write keeps the old list.
base::Error remember(const std::string& cfg, const std::string& dir);

// The project of a folder: the nearest folder upwards holding a team
// configuration; else the folder itself when a team is still being built in
// it (it has runtime state but no configuration yet); else the upward
// search's error.
base::Result<session::Project> findProject(std::string_view dir);

}  // namespace app
