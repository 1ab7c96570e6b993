// Package team: a project's team as described by `.tavro-team/team.json`.
//
// A configuration is a project name and a list of Members that form a tree
// under one root Member (the Orchestrator). The package reads, validates and
// writes the file, walks the tree, and gives the texts with which a proposed
// change of the team is shown to the user.
//
//   base::Result<team::Config> cfg = team::Load(path);   // read and validate
//   for (const team::Member& m : cfg->Order()) ...       // the Orchestrator first
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace team {

// The longest Member ID, in bytes.
inline constexpr size_t kMaxIDLength = 16;
// The agent programs a Member can run, in the order the validation message
// lists them.
inline constexpr std::array<std::string_view, 3> kAgents{"claude", "codex", "pi"};

// One Member of the team.
struct Member {
  std::string ID;            // 1 to 16 of a-z, 0-9 and "-", a letter first
  std::string Name;          // display name
  std::string Parent;        // the Member this one reports to; empty for the root
  std::string Instructions;  // the Member's responsibilities
  std::string Agent;         // "claude", "codex" or "pi"
  std::vector<std::string> Args;    // extra launch arguments of the agent program
  std::vector<std::string> Skills;  // project skills the Member needs

  // "coder（写代码的人）", or the bare ID when the name is empty or the ID.
  std::string Label() const;

  friend bool operator==(const Member&, const Member&) = default;
};

// The member list and the walks over its tree. The order of `Members` is
// significant: look-ups take the first match and children keep list order.
struct Template {
  std::vector<team::Member> Members;

  // The first Member with `id`, or null. The pointer is into `Members`.
  const team::Member* Member(std::string_view id) const;
  team::Member* Member(std::string_view id);
  // The Members whose parent is `id`, in list order.
  std::vector<team::Member> Children(std::string_view id) const;
  // The first Member without a parent, or null.
  const team::Member* Root() const;
  // Every Member of the tree under the root, depth first: the root, then each
  // child's subtree in list order. Empty without a root.
  std::vector<team::Member> Order() const;
  // Success for a valid member list, else every problem found, joined; each
  // is a Problem payload (base::As<team::Problem>, or walk Joined()).
  base::Error Validate() const;

  friend bool operator==(const Template&, const Template&) = default;
};

// The content of team.json. It is a Template with a project name, so the
// member list and its operations are used on it directly (cfg.Members,
// cfg.Order()), as the file keeps "members" beside "project".
struct Config : Template {
  std::string Project;  // the project's display name

  friend bool operator==(const Config&, const Config&) = default;
};

// One validation problem: `Member` names the Member it concerns ("#3" or its
// label), empty for a problem of the team as a whole.
struct Problem {
  std::string Member;
  std::string Reason;

  // `Reason`, or "Member <Member>：<Reason>".
  std::string Error() const;

  friend bool operator==(const Problem&, const Problem&) = default;
};

// One changed field of an adjusted Member: its JSON key and the texts before
// and after.
struct Field {
  std::string Field;
  std::string Before;
  std::string After;

  friend bool operator==(const team::Field&, const team::Field&) = default;
};

// One change of a team change proposal.
struct Change {
  std::string Kind;  // "added", "removed" or "adjusted"
  std::string Member;
  std::string Name;
  std::vector<team::Field> Fields;  // of an adjusted Member

  // The Member's label, as Member::Label gives it.
  std::string Label() const;
  // "新增 <label>", "移出 <label>" or "调整 <label>：<field labels>".
  std::string Summary() const;

  friend bool operator==(const Change&, const Change&) = default;
};

// The Chinese label of a Member field named by its JSON key ("instructions"
// gives "职责说明"); empty for a key without one.
std::string_view FieldLabel(std::string_view field);

// Reads, decodes and validates a configuration file. A read failure is
// returned unchanged (a missing file stays base::ErrNotExist); a decoding or
// validation failure reads "<path>：<cause>".
base::Result<Config> Load(const std::string& path);
// Writes the configuration whole (through "<path>.tmp", 0644). It does not
// validate: callers validate first.
base::Error Save(const std::string& path, const Config& cfg);

}  // namespace team

template <>
struct base::json::Describe<team::Member> {
  static constexpr auto fields = std::tuple{
      F("id", &team::Member::ID),
      F("name", &team::Member::Name),
      F("parent", &team::Member::Parent, kOmitEmpty),
      F("instructions", &team::Member::Instructions),
      F("agent", &team::Member::Agent),
      F("args", &team::Member::Args, kOmitEmpty),
      F("skills", &team::Member::Skills, kOmitEmpty)};
};

template <>
struct base::json::Describe<team::Template> {
  static constexpr auto fields = std::tuple{F("members", &team::Template::Members)};
};

// The template's fields sit at the top level of the object, after "project".
template <>
struct base::json::Describe<team::Config> {
  static constexpr auto fields = std::tuple{
      F("project", &team::Config::Project),
      F<team::Config, std::vector<team::Member>>("members", &team::Config::Members)};
};

template <>
struct base::json::Describe<team::Field> {
  static constexpr auto fields = std::tuple{
      F("field", &team::Field::Field),
      F("before", &team::Field::Before, kOmitEmpty),
      F("after", &team::Field::After, kOmitEmpty)};
};

template <>
struct base::json::Describe<team::Change> {
  static constexpr auto fields = std::tuple{
      F("kind", &team::Change::Kind),
      F("member", &team::Change::Member),
      F("name", &team::Change::Name),
      F("fields", &team::Change::Fields, kOmitEmpty)};
};
