/*
 * Builds a Snapshot of one team. It first reads the state, configuration, tasks, skills and
 * steward record from the team folder. It then decides whether the Tavro server can reach the
 * team, and only then lists the agents and fills the Member rows, the building row and each live
 * Member's session. After the server has been found reachable, a context that ends during any
 * later server question turns the result into the late() error. Sessions seen on agents of the
 * bound kind are written back to the state last, only if the lock is free, and that step never
 * fails the snapshot.
 */
#include "internal/session/snapshot.h"

#include <utility>

#include "base/file.h"
#include "base/filepath.h"
#include "internal/session/adjust.h"
#include "internal/session/brief.h"
#include "internal/session/build.h"
#include "internal/session/deliver.h"
#include "internal/session/desk.h"
#include "internal/session/proposals.h"
#include "internal/session/up.h"
#include "internal/skill/skill.h"
#include "internal/tavro/records.h"

namespace session {

namespace {

// The status word for rows whose agent is not listed. Comparing against it decides whether context
// usage and screens are read at all.
constexpr std::string_view kOffline = "offline";

// The team folder's files as one snapshot reads them.
struct files {
  State state;
  team::Config cfg;
  std::vector<task::Record> tasks;
  std::vector<skill::Skill> skills;
  std::optional<session::Steward> steward;
};

// Reads in a fixed order and stops at the first failure. The one failure that may be tolerated is
// a missing configuration.
base::Result<files> records(const Project& p) {
  files f;
  f.state = BASE_TRY(ReadState(p));
  base::Result<team::Config> cfg = p.Config();
  if (cfg) {
    f.cfg = std::move(*cfg);
  } else {
    // While a team is being built there is no configuration yet.
    base::Result<bool> exists = f.state.Build ? hasConfig(p) : base::Result<bool>(true);
    // Without a build binding, any configuration error is returned. With one, the error is
    // tolerated only when team.json is confirmed absent; an existing but unloadable file, or a
    // failed check, still returns the configuration error.
    if (!exists || *exists) return std::unexpected(cfg.error());
    // The placeholder holds only the project folder's name and no Members, so every bound Member
    // shows up as a row that is no longer configured.
    f.cfg.Project = base::filepath::Base(p.Dir);
  }
  f.tasks = BASE_TRY(Tasks(p));
  f.skills = BASE_TRY(skill::List(p.Dir));
  f.steward = BASE_TRY(ReadSteward(p));
  return f;
}

// Whether the server is reachable for this team: no value when it is,
// else why not. Only a deadline passing while the server is asked is an
// error.
base::Result<std::optional<Unreachable>> reach(const base::Context& ctx, const Env& env, const State& st) {
  base::Result<tavro::Server> srv = env.Tavro->Server(ctx);
  // A failed Server question and a failed Check are treated alike, as the server being down.
  base::Error failed = srv ? srv->Check() : srv.error();
  if (failed) {
    // The question's own failure is returned here, not late(ctx), so a deadline hit during the
    // status question carries no "读取 Tavro 超时" prefix.
    if (ctx.Err()) return std::unexpected(failed);
    return Unreachable{std::string(kTavroDown), failed.Text()};
  }
  // Reachability is judged against the state. A missing socket or workspace means the team was
  // never brought online. A different socket means another session, with the state's socket as
  // Detail.
  if (st.Tavro.empty() || st.Workspace.empty()) return Unreachable{std::string(kNeverOnline), {}};
  if (st.Tavro != srv->Socket) return Unreachable{std::string(kOtherSession), st.Tavro};
  return std::optional<Unreachable>{};
}

// Reads the agent's last kScreenLines screen lines into `screen`, or why
// they could not be read into `unread`.
void readScreen(const base::Context& ctx, const Env& env, std::string_view agent, std::vector<std::string>& screen,
                std::string& unread) {
  // A failed read is not an error. Its text goes into `unread`, and `screen` is left as it was.
  base::Result<std::vector<std::string>> lines = env.Tavro->Read(ctx, agent, kScreenLines);
  if (lines) {
    screen = std::move(*lines);
  } else {
    unread = lines.error().Text();
  }
}

// Precondition: st.Build is set, since it is dereferenced without a check.
base::Result<std::optional<BuildingStatus>> building(const base::Context& ctx, const Env& env, const State& st,
                                                     const AgentMap& agents) {
  BuildingStatus row;
  // Copies the binding into the row's base part; the live fields are then filled in on top of it.
  static_cast<session::Building&>(row) = *st.Build;
  row.Status = std::string(kOffline);
  // An agent counts as the building session only when both its name and its pane match the
  // binding. In that case its kind replaces the bound one.
  if (auto it = agents.find(row.Agent); it != agents.end() && it->second.Pane == row.Pane) {
    const tavro::Agent& a = it->second;
    row.Status = a.Status;
    row.Activity = a.Title;
    row.Terminal = a.Terminal;
    row.Kind = a.Kind;
  } else if (base::Result<bool> owned = ownsTab(ctx, env, st, row.Tab); !owned || !*owned) {
    // A tab that cannot be asked about is not shown as ours in this snapshot.
    if (ctx.Err()) return std::unexpected(late(ctx));
    // With no matching agent, the row is kept, offline, only when the tab is still ours. A tab
    // that cannot be checked, or has been relabelled, drops the row without an error, unless ctx
    // has ended.
    return std::optional<BuildingStatus>{};
  }
  // The Terminal comes from the agent or, failing that, from a pane question whose failure is
  // ignored.
  if (row.Terminal.empty()) {
    if (base::Result<tavro::Pane> pane = env.Tavro->PaneGet(ctx, row.Pane)) row.Terminal = pane->Terminal;
  }
  // The screen is read only for a live agent, so an offline building row costs no Read.
  if (row.Status != kOffline) readScreen(ctx, env, row.Agent, row.Screen, row.Unread);
  // One check after both questions: a failure caused by the ended context becomes the late()
  // error.
  if (ctx.Err()) return std::unexpected(late(ctx));
  return std::optional<BuildingStatus>{std::move(row)};
}

// The first open task addressed to each Member, in record order.
using OpenTasks = std::map<std::string, const task::Record*, std::less<>>;

// try_emplace keeps the first open record per recipient. With T2 and T3 both open to coder, T2 is
// coder's task.
OpenTasks openTasks(const std::vector<task::Record>& tasks) {
  OpenTasks out;
  for (const task::Record& r : tasks) {
    if (r.Open()) out.try_emplace(r.To, &r);
  }
  return out;
}

using Matched = std::map<std::string, tavro::Agent, std::less<>>;

// The rows of the configured Members in tree order, then of the bound ones
// no longer configured; and the agents that run as their binding says.
struct memberRows {
  std::vector<MemberStatus> list;
  Matched matched;
};

MemberStatus makeRow(const Project& p, const files& f, const OpenTasks& open, const AgentMap& agents, Matched& matched,
                 const std::string& id, std::string_view kind) {
  // A row starts offline, with the configured or bound kind and the binding's tab. A listed agent
  // then overrides Kind, Tab and Status.
  MemberStatus r;
  r.ID = id;
  r.Kind = std::string(kind);
  r.Agent = agentName(p, id);
  r.Status = std::string(kOffline);
  auto bound = f.state.Members.find(id);
  if (bound != f.state.Members.end()) r.Tab = bound->second.Tab;
  if (auto t = open.find(id); t != open.end()) {
    r.Task = t->second->ID;
    // The nudge count and the stall come from the steward's record for this task only. With no
    // steward, or no nudge, they stay 0 and false.
    if (f.steward) {
      if (const Nudge* n = f.steward->NudgeOf(r.Task)) {
        r.Nudged = static_cast<int64_t>(n->Times.size());
        r.Stalled = n->Stalled.has_value();
      }
    }
  }
  if (auto it = agents.find(r.Agent); it != agents.end()) {
    const tavro::Agent& a = it->second;
    r.Kind = a.Kind;
    r.Tab = a.Tab;
    r.Status = a.Status;
    // Only an agent of the bound kind is kept for write-back, so an agent running another kind
    // never lends its session to that binding.
    if (bound != f.state.Members.end() && bound->second.Kind == a.Kind) matched.insert_or_assign(id, a);
  }
  // An offline row gets only its kind's source name. Context usage is read only for agents that
  // are listed.
  if (r.Status == kOffline) {
    r.Context.Source = std::string(contextSources[r.Kind]);
  } else {
    r.Context = ContextUsageOf(p, id, r.Kind);
  }
  return r;
}

memberRows statuses(const Project& p, const files& f, const OpenTasks& open, const AgentMap& agents) {
  memberRows out;
  for (const team::Member& m : f.cfg.Order()) {
    MemberStatus r = makeRow(p, f, open, agents, out.matched, m.ID, m.Agent);
    r.Name = m.Name;
    r.InConfig = true;
    r.Skills = m.Skills;
    if (r.Status != kOffline) {
      // Drift against the kind that runs now.
      Binding b;
      // Drift is checked on a copy of the binding whose Kind is the running one, so Pending
      // compares what runs now against the configuration.
      if (auto it = f.state.Members.find(m.ID); it != f.state.Members.end()) b = it->second;
      b.Kind = r.Kind;
      r.Pending = drifted(b, m, brief(f.cfg, m, f.skills)).why(b, m);
    }
    out.list.push_back(std::move(r));
  }
  // Bound Members missing from the configuration follow, with their bound kind, an empty Name and
  // InConfig false.
  for (const std::string& id : removed(f.cfg, f.state)) {
    out.list.push_back(makeRow(p, f, open, agents, out.matched, id, f.state.Members.at(id).Kind));
  }
  return out;
}

// Writes what was seen of the matched agents' sessions back into the state,
// only when nobody holds the state lock. Never fails the snapshot.
void record(const Project& p, const Matched& matched) {
  // With nothing to write, no lock is taken.
  if (matched.empty()) return;
  // A failure to lock or to read simply skips the write-back. The state is re-read under the lock
  // instead of reusing f.state, so changes made since records() are kept.
  base::Result<base::FileLock> lock = LockState(p);
  if (!lock) return;
  base::Result<State> st = ReadState(p);
  if (!st) return;
  bool changed = false;
  for (const auto& [id, agent] : matched) {
    auto it = st->Members.find(id);
    if (it != st->Members.end() && it->second.observe(agent)) changed = true;
  }
  // The state is saved only when observe reported a change, and a failed save is ignored.
  if (changed) (void)SaveState(p, *st);
}

bool ownAgent(const Project& p, const AgentMap& agents) {
  // Agent names have the form "<project ID>-<member ID>". Any listed agent with this prefix is
  // taken as proof that the workspace still exists.
  const std::string prefix = p.ID + "-";
  for (const auto& [name, agent] : agents) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

// Any Why other than these three falls through to the other-session wording.
std::string Unreachable::Error() const {
  if (Why == kNeverOnline) return "Team 还没有上线";
  if (Why == kTavroDown) return "Tavro 不可用：" + Detail;
  if (Why == kTeamDown) return "Team 已下线：它的工作空间已不在 Tavro 中";
  return fmt::format("Team 在另一个 Tavro 会话（{}）中上线", Detail);
}

base::Error late(const base::Context& ctx) {
  // Wraps the context's own error, so base::Is still matches ErrCanceled or ErrDeadlineExceeded
  // beneath the prefix.
  base::Error err = ctx.Err();
  return base::Wrapf(err, "读取 Tavro 超时：{}", err);
}

base::Result<Snapshot> TakeSnapshot(const base::Context& ctx, const Project& p, const Env& env) {
  files f = BASE_TRY(records(p));
  Snapshot s;
  // Proposal records come from the folder, before any server question.
  s.Proposals = BASE_TRY(Proposals(p));
  s.StewardPresent = f.steward && f.steward->Present();
  s.Workspace = f.state.Workspace;
  s.Socket = f.state.Tavro;

  // Proposal keeps the first pending record in record order. Unsent collects every record whose
  // notice is still pending, whatever its status.
  for (const proposal::Record& r : s.Proposals) {
    if (!s.Proposal && r.Status == proposal::kPending) s.Proposal = r;
    if (r.Notice == proposal::kPending) s.Unsent.push_back(r);
  }
  // Tasks with an empty From are the user's, whether open or returned.
  for (const task::Record& r : f.tasks) {
    if (r.From.empty()) s.FromUser.push_back(r);
  }

  // reach fails only when ctx has ended; every other problem becomes an Unreachable value.
  s.Unreachable = BASE_TRY(reach(ctx, env, f.state));
  AgentMap agents;
  // Agents are listed only when the team is reachable. Otherwise the map stays empty, so every row
  // is offline and Sessions stays empty.
  if (!s.Unreachable) {
    agents = agentMap(BASE_TRY(env.Tavro->Agents(ctx)));
    // The workspace is asked about only when none of the project's agents is listed. Only a
    // workspace_not_found answer marks the team down; other failures leave it reachable.
    if (!ownAgent(p, agents)) {
      base::Result<tavro::Workspace> ws = env.Tavro->Workspace(ctx, f.state.Workspace);
      if (ctx.Err()) return std::unexpected(late(ctx));
      if (!ws && tavro::HasCode(ws.error(), "workspace_not_found")) {
        s.Unreachable = Unreachable{std::string(kTeamDown), {}};
        s.Workspace.clear();
      }
    }
  }
  // The building row is looked at only while the team is reachable.
  if (f.state.Build && !s.Unreachable) s.Building = BASE_TRY(building(ctx, env, f.state, agents));

  const OpenTasks open = openTasks(f.tasks);
  memberRows computed = statuses(p, f, open, agents);
  // A team that is down shows no tabs, not even the ones its bindings name.
  if (s.Unreachable && s.Unreachable->Why == kTeamDown) {
    for (MemberStatus& r : computed.list) r.Tab.clear();
  }

  // Sessions and Tasks are keyed by Member ID. A Member with no listed agent gets no Seen entry.
  for (const MemberStatus& r : computed.list) {
    if (auto t = open.find(r.ID); t != open.end()) s.Tasks.insert_or_assign(r.ID, *t->second);
    auto it = agents.find(r.Agent);
    if (it == agents.end()) continue;
    const tavro::Agent& a = it->second;
    Seen seen{.Activity = a.Title, .Pane = a.Pane, .Terminal = a.Terminal};
    // The pane question is asked only when the agent reported no terminal. Its failure is ignored,
    // but an ended ctx stops the snapshot.
    if (seen.Terminal.empty() && !seen.Pane.empty()) {
      if (base::Result<tavro::Pane> pane = env.Tavro->PaneGet(ctx, seen.Pane)) seen.Terminal = pane->Terminal;
      if (ctx.Err()) return std::unexpected(late(ctx));
    }
    readScreen(ctx, env, r.Agent, seen.Screen, seen.Unread);
    if (ctx.Err()) return std::unexpected(late(ctx));
    s.Sessions.insert_or_assign(r.ID, std::move(seen));
  }

  // Write-back comes after every server question, so a snapshot that ends on the deadline writes
  // nothing.
  record(p, computed.matched);

  s.Members = std::move(computed.list);
  s.Config = std::move(f.cfg);
  s.Records = std::move(f.tasks);
  s.Steward = std::move(f.steward);
  return s;
}

}  // namespace session
