// Package session: the team engine's operations on a project, the folder of
// the user's source code that holds the team folder `.tavro-team`.
//
// Every operation is a method of `Project` and takes the injected environment
// `Env` (env.h) by value; the engine starts no threads of its own.
//
//   base::Result<session::Project> p = session::Find(".");
//   base::Result<team::Config> cfg = p->Config();
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "internal/team/team.h"

namespace session {

// The name of the team folder inside a project.
inline constexpr std::string_view kTeamDir = ".tavro-team";

// A project: a plain value, copied freely.
struct Project {
  // Absolute, lexically cleaned path of the folder that holds `.tavro-team`.
  std::string Dir;
  // ProjectID(Dir); a Member's agent is named "<ID>-<member ID>".
  std::string ID;

  // Loads and validates `.tavro-team/team.json`. A missing file reads
  // "<Dir> 没有 Team 配置，先执行 tavro-team init"; other failures are those of
  // team::Load.
  base::Result<team::Config> Config() const;

  // Makes the team folder ready before an operation writes its first file into
  // it: the folder exists and its .gitignore lists the runtime files. Idempotent.
  base::Error prepare() const;
  // The path of the team folder, or of `name` inside it.
  std::string teamDir() const;
  std::string teamPath(std::string_view name) const;

  friend bool operator==(const Project&, const Project&) = default;
};

// The project of `dir`, made absolute against the working folder and cleaned.
// The folder need not exist nor hold a team folder. Fails only when the path
// cannot be made absolute.
base::Result<Project> Open(std::string_view dir);

// The project of the nearest folder, `start` itself first and then each
// parent, that holds `.tavro-team/team.json` (which is not read).
base::Result<Project> Find(std::string_view start);

// Whether something exists at `path` (stat succeeds).
bool pathExists(const std::string& path);

// The short identifier of the project at the absolute path `dir`: up to 10
// characters of its lower-cased base name ("my-project"), "-", and 4 hex digits
// of the SHA-256 of the cleaned path, so that folders of one name differ.
std::string ProjectID(std::string_view dir);

}  // namespace session
