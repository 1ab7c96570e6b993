/*
 * Converts the engine's session snapshot, task records and proposals into the view's Team model,
 * and answers lookups over that model. FromSnapshot drives the conversion. Each member status
 * becomes a Member through FromStatus, then takes its current task through FromRecord and its
 * session data. Records and proposals are copied field by field, and a building member is kept
 * apart, under kBuilding. Lookups are linear scans that return pointers into the Team, valid only
 * while it is unchanged. After previews a proposal by applying its changes to a copy of the team.
 */
#include "app/model/model.h"

#include <algorithm>
#include <array>
#include <chrono>

namespace app::model {

namespace {

// StatusOf casts an index into these arrays to Status, so their order is the enum's order, and
// kLabels runs parallel to kWords.
constexpr std::array<std::string_view, 6> kWords{"offline", "idle", "working", "blocked", "done", "unknown"};
constexpr std::array<std::string_view, 6> kLabels{"离线", "空闲", "工作中", "等待你", "待查看", "未知"};

// Splits at ", " exactly: "a,b" stays one skill, as the engine joins them.
std::vector<std::string> splitSkills(std::string_view s) {
  std::vector<std::string> out;
  if (s.empty()) return out;
  for (;;) {
    size_t i = s.find(", ");
    if (i == std::string_view::npos) {
      out.emplace_back(s);
      return out;
    }
    out.emplace_back(s.substr(0, i));
    s.remove_prefix(i + 2);
  }
}

}  // namespace

Status StatusOf(std::string_view word) noexcept {
  for (size_t i = 0; i < kWords.size(); ++i) {
    if (kWords[i] == word) return static_cast<Status>(i);
  }
  // Any other word, including a different letter case, becomes Unknown.
  return Status::Unknown;
}

std::string_view Label(Status s) noexcept {
  int i = static_cast<int>(s);
  // An out-of-range value shows the first label, "离线".
  if (i < 0 || i >= static_cast<int>(kLabels.size())) return kLabels[0];
  return kLabels[static_cast<size_t>(i)];
}

base::Duration Member::Since() const noexcept {
  int64_t n = 0;
  // Counts the trailing History entries equal to the current status, at one minute each. [idle,
  // working, working] with status working gives 2 minutes.
  for (auto it = History.rbegin(); it != History.rend() && *it == Status; ++it) ++n;
  return std::chrono::minutes(n);
}

base::Duration Record::Took(const base::Time& now) const noexcept {
  base::Time end = now;
  // Returned wins over Cancelled. With neither set, the record is still running until `now`, and a
  // negative span counts as 0.
  if (!Returned.IsZero()) {
    end = Returned;
  } else if (!Cancelled.IsZero()) {
    end = Cancelled;
  }
  return std::max(end.Sub(Sent), base::Duration{0});
}

// Fields with other names are ignored, and a later field with the same name overrides an earlier
// one.
void Change::apply(model::Member& m) const {
  for (const model::Field& f : Fields) {
    if (f.Field == "name") {
      m.Name = f.After;
    } else if (f.Field == "agent") {
      m.Agent = f.After;
    } else if (f.Field == "parent") {
      m.Parent = f.After;
    } else if (f.Field == "instructions") {
      m.Instructions = f.After;
    } else if (f.Field == "skills") {
      m.Skills = splitSkills(f.After);
    }
  }
}

const model::Change* Proposal::Change(std::string_view member) const noexcept {
  for (const model::Change& c : Changes) {
    if (c.Member == member) return &c;
  }
  return nullptr;
}

const model::Member* Team::Member(std::string_view id) const noexcept {
  // The building member lives outside Members and is found only by this id.
  if (id == kBuilding) return Building ? &*Building : nullptr;
  for (const model::Member& m : Members) {
    if (m.ID == id) return &m;
  }
  return nullptr;
}

const model::Member* Team::Root() const noexcept {
  for (const model::Member& m : Members) {
    // Returns the first member that has no parent and is not removed, or null when there is none.
    if (m.Parent.empty() && !m.Removed) return &m;
  }
  return nullptr;
}

std::vector<std::string> Team::Children(std::string_view id) const {
  std::vector<std::string> out;
  for (const model::Member& m : Members) {
    // Removed members are included.
    if (m.Parent == id) out.push_back(m.ID);
  }
  return out;
}

int Team::Count(model::Status s) const noexcept {
  return static_cast<int>(std::ranges::count_if(Members, [s](const model::Member& m) { return m.Status == s; }));
}

std::vector<model::Record> Team::FromUser() const {
  std::vector<model::Record> out;
  for (const model::Record& r : Records) {
    if (r.From.empty()) out.push_back(r);
  }
  return out;
}

const model::Record* Team::Record(std::string_view id) const noexcept {
  for (const model::Record& r : Records) {
    if (r.ID == id) return &r;
  }
  return nullptr;
}

const model::Proposal* Team::ProposalOf(std::string_view id) const noexcept {
  for (const model::Proposal& p : Proposals) {
    if (p.ID == id) return &p;
  }
  return nullptr;
}

int Team::pending() const noexcept {
  // A member counts as pending when it has a pending change or has been removed.
  return static_cast<int>(
      std::ranges::count_if(Members, [](const model::Member& m) { return !m.Pending.empty() || m.Removed; }));
}

std::vector<std::string> Team::Nudged() const {
  std::vector<std::string> out;
  if (!Steward) return out;
  for (const auto& [task_id, n] : Steward->Nudges) out.push_back(n.Member);
  std::ranges::sort(out);
  out.erase(std::ranges::unique(out).begin(), out.end());  // nudged about two tasks: listed once
  return out;
}

void Team::withUsage(const TeamUsage& u) {
  Today = u.Today;
  Tasks = u.Tasks;
  for (model::Member& m : Members) {
    auto it = u.Members.find(m.ID);
    // Members missing from the usage get a zero Sum, so earlier figures don't linger.
    m.Usage = it == u.Members.end() ? usage::Sum{} : it->second;
  }
}

// Adjusted changes are applied to existing members, and added members are appended with their ID
// and fields. Any other kind leaves the copy unchanged.
Team Team::After(const model::Proposal& p) const {
  Team t = *this;
  for (model::Member& m : t.Members) {
    const model::Change* c = p.Change(m.ID);
    if (c && c->Kind == "adjusted") c->apply(m);
  }
  for (const model::Change& c : p.Changes) {
    if (c.Kind != "added") continue;
    model::Member m;
    m.ID = c.Member;
    c.apply(m);
    t.Members.push_back(std::move(m));
  }
  return t;
}

Member FromStatus(const team::Config& cfg, const session::MemberStatus& ms) {
  Member m;
  m.ID = ms.ID;
  // When there is no name, the ID is shown.
  m.Name = ms.Name.empty() ? ms.ID : ms.Name;
  m.Agent = ms.Kind;
  m.Tab = ms.Tab;
  m.Task = ms.Task;
  m.Skills = ms.Skills;
  m.Pending = ms.Pending;
  m.Nudged = ms.Nudged;
  m.Stalled = ms.Stalled;
  m.Context = ms.Context;
  m.Status = StatusOf(ms.Status);
  // A member missing from the config is marked removed and gets no parent or instructions.
  m.Removed = !ms.InConfig;
  if (ms.InConfig) {
    for (const team::Member& c : cfg.Members) {
      if (c.ID == ms.ID) {
        m.Parent = c.Parent;
        m.Instructions = c.Instructions;
        break;
      }
    }
  }
  return m;
}

void FromRecord(Member& m, const task::Record& r, const base::Time& now) {
  m.Task = r.ID;
  m.Headline = task::Headline(r.Task);
  m.Source = r.From;
  // Elapsed is clamped at zero when the sent time lies after `now`.
  m.Elapsed = std::max(now.Sub(r.Sent), base::Duration{0});
}

Record FromTaskRecord(const task::Record& r) {
  Record out;
  out.ID = r.ID;
  out.From = r.From;
  out.To = r.To;
  out.Task = r.Task;
  out.Sent = r.Sent;
  // Absent times stay zero, which Took reads as "not set".
  if (r.Returned) out.Returned = *r.Returned;
  if (r.Cancelled) out.Cancelled = *r.Cancelled;
  out.Result = r.Result;
  out.Notice = r.Notice;
  out.Delivery = r.Delivery;
  out.Unsubmitted = r.Unsubmitted;
  out.Resend = r.Resend;
  return out;
}

Proposal FromProposal(const proposal::Record& r) {
  Proposal p;
  p.ID = r.ID;
  p.From = r.From;
  p.Reason = r.Reason;
  p.Submitted = r.Submitted;
  p.Status = r.Status;
  if (r.Decided) p.Decided = *r.Decided;
  p.Note = r.Note;
  p.By = r.By;
  p.Notice = r.Notice;
  p.Unsubmitted = r.Unsubmitted;
  p.Changes.reserve(r.Changes.size());
  for (const team::Change& c : r.Changes) {
    model::Change mc{.Kind = c.Kind, .Member = c.Member, .Name = c.Name, .Fields = {}};
    mc.Fields.reserve(c.Fields.size());
    for (const team::Field& f : c.Fields) mc.Fields.push_back({f.Field, f.Before, f.After});
    p.Changes.push_back(std::move(mc));
  }
  return p;
}

Team FromSnapshot(const session::Snapshot& s, std::string_view dir, const base::Time& now) {
  Team t;
  t.Undelivered = session::UndeliveredOf(s.Steward ? &*s.Steward : nullptr, s.Config, s.Records, s.Proposals);
  t.Project = s.Config.Project;
  t.Dir = dir;
  t.Workspace = s.Workspace;
  t.Socket = s.Socket;
  t.Offline = s.Unreachable;
  t.Steward = s.Steward;
  t.StewardPresent = s.StewardPresent;
  t.Members.reserve(s.Members.size());
  for (const session::MemberStatus& ms : s.Members) {
    Member m = FromStatus(s.Config, ms);
    // Only members with an entry in Tasks get task fields.
    if (auto it = s.Tasks.find(m.ID); it != s.Tasks.end()) FromRecord(m, it->second, now);
    if (auto it = s.Sessions.find(m.ID); it != s.Sessions.end()) {
      m.Activity = it->second.Activity;
      m.Pane = it->second.Pane;
      m.Terminal = it->second.Terminal;
      m.Screen = it->second.Screen;
      m.Unread = it->second.Unread;
    }
    t.Members.push_back(std::move(m));
  }
  t.Records.reserve(s.Records.size());
  for (const task::Record& r : s.Records) t.Records.push_back(FromTaskRecord(r));
  t.Proposals.reserve(s.Proposals.size());
  for (const proposal::Record& r : s.Proposals) t.Proposals.push_back(FromProposal(r));
  for (const proposal::Record& r : s.Unsent) t.Unsent.push_back(r.ID);
  if (s.Proposal) {
    const model::Proposal* listed = t.ProposalOf(s.Proposal->ID);
    // Uses the already converted entry when the ID is listed among Proposals, and otherwise
    // converts the snapshot's own proposal.
    t.Proposal = listed ? *listed : FromProposal(*s.Proposal);
  }
  // The building member is not in Members, so Root, Children, Count and pending never see it. Only
  // Member(kBuilding) finds it.
  if (s.Building) {
    model::Member b;
    b.ID = std::string(kBuilding);
    b.Name = std::string(kBuilding);
    b.Agent = s.Building->Kind;
    b.Tab = s.Building->Tab;
    b.Pane = s.Building->Pane;
    b.Terminal = s.Building->Terminal;
    b.Activity = s.Building->Activity;
    b.Screen = s.Building->Screen;
    b.Unread = s.Building->Unread;
    b.Status = StatusOf(s.Building->Status);
    t.Building = std::move(b);
  }
  return t;
}

}  // namespace app::model
