// Package skill: the project skills that the agent programs read, each a
// folder with a SKILL.md file under one of two skill roots of the project
// (claude reads `.claude/skills`, codex and pi read `.agents/skills`).
//
// The engine lists the skills with their descriptions, and installs the two
// skills it brings itself (the collaboration skill every Member uses and the
// team-building skill) without ever touching a skill file the user owns: a
// file is the engine's only when its front matter carries the marker line
// "managed-by: tavro-team" under "metadata:".
//
//   base::Result<std::vector<skill::Skill>> all = skill::List(project_dir);
//   skill::Installed in = skill::install(project_dir, skill::kCollaboration,
//                                        skill::CollaborationText());
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace skill {

// The skill roots inside a project, in the order they are listed and
// installed into.
inline constexpr std::array<std::string_view, 2> kRoots{".agents/skills", ".claude/skills"};

// The marker of the engine's own skill files: a "managed-by" entry of the
// front matter's metadata.
inline constexpr std::string_view kMarker = "managed-by: tavro-team";

// The names of the two built-in skills.
inline constexpr std::string_view kCollaboration = "tavro-team";
inline constexpr std::string_view kBuilding = "tavro-team-build";

// A skill file would be written through a symbolic link that leads out of the
// project: nothing is written there.
inline const base::Error ErrOutsideProject =
    base::Error::New("Skill 文件经符号链接指向 Project 之外，没有写入");

// The root an agent kind reads: ".claude/skills" for "claude", else
// ".agents/skills".
std::string_view RootOf(std::string_view kind) noexcept;

// One skill found in the project. A skill present in both roots is two
// skills, one per root.
struct Skill {
  std::string Name;         // the skill folder's name
  std::string Dir;          // the root it was found in
  std::string Description;  // from the front matter; empty when there is none
  bool Collaboration = false;  // the engine's "tavro-team", carrying the marker
  bool Building = false;       // the engine's "tavro-team-build", carrying the marker

  friend bool operator==(const Skill&, const Skill&) = default;
};

// The skills of the project folder `project`, sorted by name (byte order;
// ".agents/skills" before ".claude/skills" for equal names). Missing roots and
// folders without SKILL.md are skipped; any other read error fails the list.
base::Result<std::vector<Skill>> List(std::string_view project);

// What installing one skill did: project-relative paths of the files written
// and of the user's own files left unchanged. On `err` the lists hold what was
// done before it.
struct Installed {
  std::vector<std::string> written;
  std::vector<std::string> kept;
  base::Error err;
};

// Writes `text` as `<root>/<name>/SKILL.md` into every root where that file is
// missing or is the engine's own (managed), byte for byte; a file of the user
// is kept. Stops at the first failure; a target reached through a symbolic
// link that leads out of the project fails with ErrOutsideProject.
Installed install(std::string_view project, std::string_view name, std::string_view text);

// Whether the SKILL.md text is the engine's own: its front matter holds the
// marker as an entry of its "metadata:" block.
bool managed(std::string_view file);

// The description of a SKILL.md text from its front matter; empty when the
// front matter is missing, malformed or has none.
std::string description(std::string_view file);

// A front-matter value without its quoting (double quotes with backslash
// escapes, or single quotes with '' for one quote); other text unchanged.
std::string unquote(std::string_view s);

// The built-in skill texts, installed byte for byte.
std::string_view CollaborationText() noexcept;
std::string_view BuildingText() noexcept;

}  // namespace skill

template <>
struct base::json::Describe<skill::Skill> {
  static constexpr auto fields = std::tuple{
      F("name", &skill::Skill::Name),
      F("dir", &skill::Skill::Dir),
      F("description", &skill::Skill::Description, kOmitEmpty),
      F("collaboration", &skill::Skill::Collaboration, kOmitEmpty),
      F("building", &skill::Skill::Building, kOmitEmpty)};
};
