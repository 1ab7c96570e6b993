// The whole status of a project's team at one moment: the configuration,
// every Member's status, agent, tab, context use, current task and nudges,
// the task and proposal records, the last screen lines of each live Member,
// the team-building session, the steward and, when the team cannot be
// reached, why. The application reads it every 2 seconds on a background
// thread under a deadline; it only reads, except that what it sees of the
// agents' sessions is written back into state.json when the state lock is
// free at that moment.
//
//   auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(10));
//   base::Result<session::Snapshot> s = session::TakeSnapshot(ctx, p, env);
//   cancel();
//   if (s && s->Unreachable) show(s->Unreachable->Error());
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/proposal/proposal.h"
#include "internal/session/context.h"
#include "internal/session/env.h"
#include "internal/session/project.h"
#include "internal/session/state.h"
#include "internal/session/steward.h"
#include "internal/task/task.h"
#include "internal/team/team.h"

namespace session {

// One Member's row.
struct MemberStatus {
  std::string ID;
  std::string Name;   // from the configuration; empty for a removed Member
  std::string Kind;   // the running agent's kind, else the configured (or bound) one
  std::string Agent;  // "<project ID>-<member ID>"
  std::string Tab;    // the running agent's tab, else the binding's
  std::string Status; // "offline" when no such agent is listed, else the server's word
  ContextUsage Context;
  std::string Task;   // the Member's open task
  bool InConfig = false;
  std::vector<std::string> Skills;
  std::string Pending;  // why the live agent no longer matches the configuration
  int64_t Nudged = 0;   // how often the steward nudged it about its open task
  bool Stalled = false; // the steward gave up on it for that task

  friend bool operator==(const MemberStatus&, const MemberStatus&) = default;
};

// The live view of a Member whose agent the server lists.
struct Seen {
  std::string Activity;  // the agent's terminal title
  std::string Pane;
  std::string Terminal;
  std::vector<std::string> Screen;  // the visible screen's last lines
  std::string Unread;               // why the screen could not be read

  friend bool operator==(const Seen&, const Seen&) = default;
};

// The team-building session: its binding and what the server shows of it.
struct BuildingStatus : session::Building {
  std::string Status;
  std::string Activity;
  std::string Terminal;
  std::vector<std::string> Screen;
  std::string Unread;

  friend bool operator==(const BuildingStatus&, const BuildingStatus&) = default;
};

// Why the team cannot be reached.
struct Unreachable {
  std::string Why;     // "never-online", "other-session", "tavro-down" or "team-down"
  std::string Detail;  // the state's socket (other-session) or the failure (tavro-down)

  // The text shown: "Team 还没有上线", ...; any other Why reads as other-session.
  std::string Error() const;

  friend bool operator==(const Unreachable&, const Unreachable&) = default;
};

inline constexpr std::string_view kNeverOnline = "never-online";
inline constexpr std::string_view kOtherSession = "other-session";
inline constexpr std::string_view kTavroDown = "tavro-down";
inline constexpr std::string_view kTeamDown = "team-down";

// The number of screen lines read per live agent.
inline constexpr int kScreenLines = 200;

struct Snapshot {
  team::Config Config;    // during team building without team.json, an empty one
  std::string Workspace;  // the team's workspace; cleared when the server lost it
  std::string Socket;     // the server the state binds the team to
  std::vector<MemberStatus> Members;  // tree order, then bound Members no longer configured
  std::map<std::string, task::Record, std::less<>> Tasks;  // each Member's open task
  std::vector<task::Record> FromUser;                      // the user's Todos, open or not
  std::optional<proposal::Record> Proposal;                // the first pending proposal
  std::vector<proposal::Record> Unsent;                    // answers not yet delivered
  std::vector<task::Record> Records;
  std::vector<proposal::Record> Proposals;
  std::map<std::string, Seen, std::less<>> Sessions;  // by Member ID
  std::optional<BuildingStatus> Building;             // while one is bound and the team is reachable
  std::optional<session::Unreachable> Unreachable;    // absent when reachable
  std::optional<session::Steward> Steward;
  bool StewardPresent = false;  // a steward process runs
};

// Reads the team's status. `ctx` bounds the whole read: once the server was
// found reachable, a deadline that passes during a question to it ends the
// snapshot with "读取 Tavro 超时：..." rather than running on. A server that
// cannot be asked, is not running or is too old is not an error (Unreachable
// says so). Failures to read the team folder or to list the agents are
// errors. Writes state.json only when the state lock is free.
base::Result<Snapshot> TakeSnapshot(const base::Context& ctx, const Project& p, const Env& env);

// The deadline error: "读取 Tavro 超时：<the context's error>".
base::Error late(const base::Context& ctx);

}  // namespace session

template <>
struct base::json::Describe<session::MemberStatus> {
  static constexpr auto fields = std::tuple{
      F("id", &session::MemberStatus::ID),
      F("name", &session::MemberStatus::Name, kOmitEmpty),
      F("kind", &session::MemberStatus::Kind),
      F("agent", &session::MemberStatus::Agent),
      F("tab", &session::MemberStatus::Tab, kOmitEmpty),
      F("status", &session::MemberStatus::Status),
      F("context", &session::MemberStatus::Context),
      F("task", &session::MemberStatus::Task, kOmitEmpty),
      F("in_config", &session::MemberStatus::InConfig),
      F("skills", &session::MemberStatus::Skills, kOmitEmpty),
      F("pending", &session::MemberStatus::Pending, kOmitEmpty),
      F("nudged", &session::MemberStatus::Nudged, kOmitEmpty),
      F("stalled", &session::MemberStatus::Stalled, kOmitEmpty)};
};
