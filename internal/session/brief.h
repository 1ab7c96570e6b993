// What each Member is told and how its agent program is started: the standing
// brief built from the team configuration and the project skills, the brief
// files `.tavro-team/members/<id>.md`, the launch arguments of each agent
// kind, and the per-kind commands typed to end or compact a session.
//
//   Briefs all = briefs(cfg, skills);
//   BASE_RETURN_IF_ERROR(writeBriefs(p, all));
//   std::vector<std::string> argv = args(p, member, all.at(member.ID), launch{.session = id});
//   binding.Brief = digest(all.at(member.ID));
//   binding.Args = argsDigest(member.Args);
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "internal/session/project.h"
#include "internal/skill/skill.h"
#include "internal/team/team.h"

namespace session {

// A read-only table from agent kind to text; a kind not in it gives the empty
// text, which callers take as "not supported for this kind".
struct KindTable {
  std::array<std::pair<std::string_view, std::string_view>, 3> rows;

  constexpr std::string_view operator[](std::string_view kind) const noexcept {
    for (const auto& [k, v] : rows) {
      if (k == kind) return v;
    }
    return {};
  }
};

// Typed into a session to end it.
inline constexpr KindTable quitCommands{{{{"claude", "/exit"}, {"codex", "/quit"}, {"pi", "/quit"}}}};
// Typed into a session to compact its context.
inline constexpr KindTable compactCommands{{{{"claude", "/compact"}, {"codex", "/compact"}, {"pi", "/compact"}}}};
// The label of where a Member's context use comes from.
inline constexpr KindTable contextSources{{{{"claude", "claude 的状态行"},
                                            {"codex", "codex 不提供按 Member 的来源"},
                                            {"pi", "pi 的上下文统计"}}}};

// Brief texts by Member ID.
using Briefs = std::map<std::string, std::string, std::less<>>;

// The brief of Member `m` of `cfg`, naming the project skills it declares
// (looked up in `skills`, the project's skills from skill::List).
std::string brief(const team::Config& cfg, const team::Member& m, const std::vector<skill::Skill>& skills);
// One brief per Member of the configuration.
Briefs briefs(const team::Config& cfg, const std::vector<skill::Skill>& skills);

// The absolute path of `.tavro-team/members/<id><suffix>`: the brief (".md"),
// claude's settings (".claude.json") or pi's reporter (".usage.ts").
std::string memberFile(const Project& p, std::string_view id, std::string_view suffix);

// Creates `.tavro-team/members` and writes `<id>.md` for each brief (in
// place, 0644). Stops at, and returns unwrapped, the first failure; files
// written before it stay written.
base::Error writeBriefs(const Project& p, const Briefs& all);

// One way to start a Member's session.
struct launch {
  std::string session;  // the identifier to start with or to resume; empty for a new codex session
  std::string path;     // the transcript path to resume from
  bool resume = false;  // continue the saved session instead of starting a new one
  std::string lost;     // why an earlier session is not continued; empty when nothing is lost

  friend bool operator==(const launch&, const launch&) = default;
};

// The arguments the agent program of `m` gets after the tool's "--": the
// kind's own arguments for `l` (brief `brief_text`, session identity,
// reporter), then the Member's extra arguments unchanged. Each element is one
// argument; nothing is shell-quoted.
std::vector<std::string> args(const Project& p, const team::Member& m, std::string_view brief_text,
                              const launch& l);

// `s` as a TOML basic string, double quotes included.
std::string tomlString(std::string_view s);

// SHA-256 of the text, 64 lower-case hex digits.
std::string digest(std::string_view s);
// The digest of the arguments joined with NUL: no argument and one empty
// argument give the same digest.
std::string argsDigest(const std::vector<std::string>& list);

}  // namespace session
