// Package model: the application's display model of one team. Each good read
// of the team engine (a session::Snapshot) becomes a Team of Members, task
// Records and Proposals that every view reads; the package also holds the
// model's queries, the token-usage totals of a read and the sample team of the
// preview mode. Pure: no input or output besides the usage book, no threads.
//
//   model::Team t = model::FromSnapshot(snap, p.Dir, now);
//   t.withUsage(model::Read(book, snap, now));
//   const model::Member* root = t.Root();
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/time.h"
#include "internal/proposal/proposal.h"
#include "internal/session/context.h"
#include "internal/session/snapshot.h"
#include "internal/session/steward.h"
#include "internal/task/task.h"
#include "internal/usage/usage.h"

namespace app::model {

// A Member's state for display.
enum class Status : int {
  Offline = 0,  // "offline"
  Idle = 1,     // "idle"
  Working = 2,  // "working"
  Blocked = 3,  // "blocked": waits for the user
  Done = 4,     // "done": a result to look at
  Unknown = 5,  // "unknown", and every word not in the table
};

// The status of an engine status word; words outside the table read Unknown.
Status StatusOf(std::string_view word) noexcept;
// "离线", "空闲", "工作中", "等待你", "待查看", "未知"; values outside the
// table read "离线".
std::string_view Label(Status s) noexcept;

// The ID and name of the team-building card.
inline constexpr std::string_view kBuilding = "建 Team";

struct Member {
  std::string ID;
  std::string Name;  // the ID when the engine gives none
  std::string Parent;  // empty for the root
  std::string Agent;   // "claude", "codex", "pi"
  std::string Instructions;
  std::string Tab;
  std::string Pane;
  std::string Terminal;
  std::vector<std::string> Skills;
  std::string Pending;  // a change waiting to take effect
  bool Removed = false;  // no longer in the configuration
  model::Status Status = model::Status::Offline;
  std::string Activity;
  std::vector<std::string> Screen;
  std::string Unread;
  std::vector<model::Status> History;  // one a minute, oldest first, at most 30
  std::string Task;
  std::string Headline;
  std::string Source;  // who gave the task; empty: the user
  base::Duration Elapsed{0};
  int64_t Nudged = 0;
  bool Stalled = false;
  session::ContextUsage Context;
  usage::Sum Usage;

  // How long the Member has been in its current status: the trailing History
  // entries equal to it, a minute each.
  base::Duration Since() const noexcept;

  friend bool operator==(const Member&, const Member&) = default;
};

// A task.
struct Record {
  std::string ID;
  std::string From;  // empty: the user (a Todo)
  std::string To;
  std::string Task;
  base::Time Sent;
  base::Time Returned;   // zero while not returned
  base::Time Cancelled;  // zero while not withdrawn
  std::string Result;
  std::string Notice;
  std::string Delivery;
  std::string Unsubmitted;
  bool Resend = false;

  // Neither returned nor withdrawn.
  bool Open() const noexcept { return Returned.IsZero() && Cancelled.IsZero(); }
  // From sending to its return, else its withdrawal, else `now`; never negative.
  base::Duration Took(const base::Time& now) const noexcept;

  friend bool operator==(const Record&, const Record&) = default;
};

struct Field {
  std::string Field;  // the field's name: "name", "agent", "parent", "instructions", "skills"
  std::string Before;
  std::string After;

  friend bool operator==(const model::Field&, const model::Field&) = default;
};

struct Change {
  std::string Kind;  // "added" and "adjusted" mean something here; "removed" shows through Pending
  std::string Member;
  std::string Name;
  std::vector<model::Field> Fields;

  // Sets the Member fields the change names to their new values; skills are
  // split at ", ".
  void apply(model::Member& m) const;

  friend bool operator==(const Change&, const Change&) = default;
};

struct Proposal {
  std::string ID;
  std::string From;
  std::string Reason;
  base::Time Submitted;
  std::vector<model::Change> Changes;
  std::string Status;
  base::Time Decided;  // zero while undecided
  std::string Note;
  std::string By;
  std::string Notice;
  bool Unsubmitted = false;

  // The first change of that Member; null when none.
  const model::Change* Change(std::string_view member) const noexcept;

  friend bool operator==(const Proposal&, const Proposal&) = default;
};

// The token totals of one read.
struct TeamUsage {
  std::map<std::string, usage::Sum, std::less<>> Members;  // each Member over its whole ledger
  usage::Sum Today;                                         // the project since local midnight
  std::map<std::string, usage::TaskUsage, std::less<>> Tasks;

  friend bool operator==(const TeamUsage&, const TeamUsage&) = default;
};

struct Team {
  std::string Project;
  std::string Dir;
  std::string Workspace;  // empty: offline
  std::vector<model::Member> Members;
  std::optional<model::Proposal> Proposal;  // the pending one
  bool Preview = false;
  std::optional<session::Unreachable> Offline;
  std::string Socket;
  std::vector<model::Record> Records;
  std::vector<model::Proposal> Proposals;
  std::vector<std::string> Unsent;
  std::optional<session::Steward> Steward;
  bool StewardPresent = false;
  std::vector<session::Undelivered> Undelivered;
  usage::Sum Today;
  std::map<std::string, usage::TaskUsage, std::less<>> Tasks;
  std::optional<model::Member> Building;  // the team-building card

  // kBuilding gives Building; else the first Member with that ID; null when none.
  const model::Member* Member(std::string_view id) const noexcept;
  // The first Member without a Parent that is not Removed.
  const model::Member* Root() const noexcept;
  std::vector<std::string> Children(std::string_view id) const;
  int Count(model::Status s) const noexcept;
  // The user's Todos, in Records order.
  std::vector<model::Record> FromUser() const;
  const model::Record* Record(std::string_view id) const noexcept;
  const model::Proposal* ProposalOf(std::string_view id) const noexcept;
  // Members with a Pending change or Removed.
  int pending() const noexcept;
  // The Members in the steward's nudge table, sorted; none without a steward.
  std::vector<std::string> Nudged() const;
  // Takes Today and Tasks, and gives each Member its sum (zero when missing).
  void withUsage(const TeamUsage& u);
  // The team as it will be after the proposal.
  Team After(const model::Proposal& p) const;

  friend bool operator==(const Team&, const Team&) = default;
};

// Conversion from the engine's records.
Team FromSnapshot(const session::Snapshot& s, std::string_view dir, const base::Time& now);
Member FromStatus(const team::Config& cfg, const session::MemberStatus& ms);
void FromRecord(Member& m, const task::Record& r, const base::Time& now);
Record FromTaskRecord(const task::Record& r);
Proposal FromProposal(const proposal::Record& r);

// Token totals: each Member's whole ledger, the project's day and each task.
// `Read` catches the book up with the snapshot's Members first (a read error
// leaves the totals at what the book holds).
TeamUsage Tally(const usage::Summer& summer, const std::vector<std::string>& members,
                const std::vector<usage::Span>& spans, const base::Time& now);
TeamUsage Read(usage::Book& book, const session::Snapshot& s, const base::Time& now);

// One span per record, ending at its return, else its withdrawal, else open.
std::vector<usage::Span> spansOf(const std::vector<Record>& records);

// The sample team of the preview mode, timed relative to `now`.
Team PreviewTeam(std::string_view dir, const base::Time& now);
Proposal PreviewProposal(const base::Time& now);
std::vector<Record> PreviewRecords(const base::Time& now);
// Generated ledger records for each Member of the team.
usage::ByMember PreviewUsage(const Team& t, const base::Time& now);
// Runs of (status, count) spelled out, oldest first.
std::vector<Status> history(std::initializer_list<std::pair<Status, int>> runs);

}  // namespace app::model
