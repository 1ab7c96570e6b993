/*
 * Runs the team bring-up in a fixed order: it loads the configuration, installs the collaboration
 * skill, runs the member loop, delivers pending proposal answers, then summons the steward.
 * bringUp gets a prepared run from begin, which holds the state lock for as long as the returned
 * Begun lives. It calls member for each configured Member and remove for each dropped one, saving
 * the state after every step. begin checks the server binding, writes briefs and reporter files,
 * makes sure of the workspace and snapshots the server's agents and panes into the shared up
 * record, which member then reads and updates.
 */
#include "internal/session/upteam.h"

#include <utility>

#include "internal/session/adjust.h"
#include "internal/session/brief.h"
#include "internal/session/context.h"
#include "internal/session/deliver.h"
#include "internal/session/proposals.h"
#include "internal/session/skills.h"
#include "internal/session/start.h"
#include "internal/session/steward.h"
#include "internal/skill/skill.h"

namespace session {

UpTeamResult UpTeam(const base::Context& ctx, const Project& p, const Env& env, const Progress& progress) {
  // The configuration is loaded here only as a gate. On failure no Upped record is returned, which
  // is how a caller tells a run that attempted nothing from a partial one.
  if (base::Result<team::Config> cfg = p.Config(); !cfg) return {std::nullopt, cfg.error()};
  // Upped is emplaced before any work, so every later early return carries what was done up to
  // that point.
  UpTeamResult out{Upped{}, {}};
  Upped& rec = *out.Upped;

  // install writes to every skill root. An existing file that lacks the managed marker belongs to
  // the user, so it is reported in kept and not overwritten.
  skill::Installed in = skill::install(p.Dir, skill::kCollaboration, skill::CollaborationText());
  // Kept is moved before the error check, so a failed install still reports which user files were
  // left alone.
  rec.Kept = std::move(in.kept);
  if (in.err) {
    out.Err = base::Wrapf(in.err, "无法写入协作 Skill：{}", in.err.Text());
    return out;
  }

  // An empty only means no limit: every configured Member, then the removed ones.
  Ran ran = bringUp(ctx, p, env, progress, "");
  rec.Results = std::move(ran.Results);
  if (ran.Err) {
    out.Err = ran.Err;
    return out;
  }

  // Notices are given only after a member loop without error. A failed loop returns before any
  // proposal answer is sent.
  Gave gave = GiveNotices(ctx, p, env);
  rec.Given = std::move(gave.Given);
  if (gave.Err) {
    out.Err = gave.Err;
    return out;
  }

  // A steward that cannot be summoned does not fail the run.
  Summoned s = SummonSteward(p, env);
  // Started is true only when the steward started and reported no error. Its error goes to
  // StewardErr and never to out.Err.
  rec.Started = s.Started && !s.Err;
  rec.StewardErr = s.Err;
  return out;
}

Ran bringUp(const base::Context& ctx, const Project& p, const Env& env, const Progress& progress,
            std::string_view only) {
  Ran out;
  base::Result<Begun> begun = begin(ctx, p, env, ErrOutsideTavroUp, only);
  if (!begun) {
    out.Err = begun.error();
    return out;
  }
  // u lives inside begun, so the state lock stays held for the whole loop and is released only
  // when begun goes out of scope.
  up& u = begun->run;
  // Every Result is saved before it is reported, so that a run stopped
  // halfway leaves the Members handled so far bound.
  auto record = [&](Result r) -> bool {
    if (base::Error err = SaveState(p, u.state)) {
      out.Err = err;
      return false;
    }
    out.Results.push_back(std::move(r));
    // progress may be empty, so it is checked before the call. It receives the Result already
    // stored in out.Results.
    if (progress) progress(out.Results.back());
    return true;
  };
  for (const team::Member& m : u.cfg.Order()) {
    // With only set, every other Member is skipped. If no Member matches, Results stays empty and
    // no error is raised.
    if (!only.empty() && m.ID != only) continue;
    if (!record(member(ctx, u, m))) return out;
  }
  // Removed Members are handled only on an unlimited run, so a one-Member run leaves their
  // bindings and tabs in place.
  if (only.empty()) {
    // This runs after the loop, so every configured Member already has its binding in u.state when
    // removed compares it with the configuration.
    for (const std::string& id : removed(u.cfg, u.state)) {
      if (!record(remove(ctx, u, id))) return out;
    }
  }
  return out;  // the state lock goes with `begun`
}

base::Result<Begun> begin(const base::Context& ctx, const Project& p, const Env& env, const base::Error& not_online,
                          std::string_view only) {
  const tavro::Server srv = BASE_TRY(tavroContext(ctx, p, env, not_online));
  team::Config cfg = BASE_TRY(p.Config());
  const std::vector<skill::Skill> skills = BASE_TRY(skill::List(p.Dir));
  // Every skill that a Member names must exist in the project. All missing names are gathered into
  // one SkillsError, not reported one at a time.
  if (std::vector<std::string> missing = missingSkills(cfg, skills); !missing.empty()) {
    return std::unexpected(SkillsError{std::move(missing)}.Make());
  }
  BASE_RETURN_IF_ERROR(p.prepare());

  Begun b;
  b.lock = BASE_TRY(LockState(p));
  // From here on the lock is released with `b` on every error return.
  State st = BASE_TRY(ReadState(p));
  // The run is refused only when a workspace is recorded and a different socket owns it. For
  // example, Workspace "w1" with Tavro "/tmp/other.sock" while this server is "/tmp/a.sock" fails;
  // an empty Workspace or Tavro lets this server claim the team.
  if (!st.Workspace.empty() && !st.Tavro.empty() && st.Tavro != srv.Socket) {
    return std::unexpected(
        base::Errorf("Team 的 Runtime Binding 属于另一个 Tavro 会话（{}），在那个会话中上线", st.Tavro));
  }
  // The new socket is set only in memory. It reaches disk at the next SaveState, either in
  // workspace or after the first Member.
  st.Tavro = srv.Socket;

  // The briefs are built once and kept in u, so member can compare each Member's digest against
  // the same text that was written.
  Briefs all = briefs(cfg, skills);
  BASE_RETURN_IF_ERROR(writeBriefs(p, all));
  BASE_RETURN_IF_ERROR(writeReporters(p, cfg));

  up& u = b.run;
  u.project = p;
  u.env = env;
  u.cfg = std::move(cfg);
  u.state = std::move(st);
  u.briefs = std::move(all);
  u.only = std::string(only);

  BASE_RETURN_IF_ERROR(workspace(ctx, u));
  // Agents are keyed by name because member looks them up by agentName.
  std::vector<tavro::Agent> listed = BASE_TRY(env.Tavro->Agents(ctx));
  for (tavro::Agent& a : listed) {
    u.agents.insert_or_assign(a.Name, std::move(a));  // a later duplicate replaces an earlier one
  }
  // Panes are listed for the recorded workspace, which workspace() may have just replaced.
  u.panes = BASE_TRY(env.Tavro->Panes(ctx, u.state.Workspace));
  return b;
}

base::Error workspace(const base::Context& ctx, up& u) {
  // A workspace that still exists is kept. Only a workspace_not_found error leads to recreation;
  // any other error is returned as is.
  if (!u.state.Workspace.empty()) {
    base::Result<tavro::Workspace> ws = u.env.Tavro->Workspace(ctx, u.state.Workspace);
    if (ws) return {};
    if (!tavro::HasCode(ws.error(), "workspace_not_found")) return ws.error();
  }
  // A limited run never creates a workspace. It returns ErrTeamGone and leaves the recorded
  // workspace ID unchanged.
  if (!u.only.empty()) return ErrTeamGone;
  base::Result<CreatedWorkspace> created =
      u.env.Tavro->CreateWorkspace(ctx, u.project.Dir, u.cfg.Project + " Team", tabEnv(u.env));
  if (!created) return base::Wrapf(created.error(), "无法创建工作空间：{}", created.error().Text());
  u.state.Workspace = created->Workspace.ID;
  // The new workspace's first tab and pane are kept as spares in u. The tests show the first
  // Member taking over that tab.
  u.spare_tab = created->Tab.ID;
  u.spare_pane = created->Pane.ID;
  // The state is saved at once, so the new workspace ID is on disk before any agent starts.
  return SaveState(u.project, u.state);
}

Result member(const base::Context& ctx, up& u, const team::Member& m) {
  const std::string name = agentName(u.project, m.ID);
  // operator[] creates an empty Binding for a Member seen for the first time.
  Binding& b = u.state.Members[m.ID];
  Result r{.Member = m.ID, .Agent = name};
  const std::string& brief_text = u.briefs[m.ID];

  if (auto it = u.agents.find(name); it != u.agents.end()) {
    const tavro::Agent agent = it->second;  // a copy: ending the agent drops the entry
    b.Tab = agent.Tab;
    b.Pane = agent.Pane;
    b.Kind = agent.Kind;
    // An agent found running without digests is adopted as it is.
    if (b.Brief.empty()) b.Brief = digest(brief_text);
    if (b.Args.empty()) b.Args = argsDigest(m.Args);
    b.observe(agent);
    // A waiting binding is cleared only once the server reports the agent as ready; until then the
    // outcome stays kWaiting.
    if (b.Waiting && agent.Ready) b.Waiting = false;
    r.Tab = agent.Tab;
    r.Outcome = b.Waiting ? kWaiting : kOnline;
    // drifted compares the binding's digests and kind with the configured Member and the current
    // brief. Any drift hands the Member to adjust, which produces the Result.
    if (drift d = drifted(b, m, brief_text); d.any()) return adjust(ctx, u, m, b, d, agent, std::move(r));
    return r;
  }

  Started s = start(ctx, u, m, b, std::move(r), false);
  // Only a resumed session can hold an outdated brief. A freshly started agent does not need one
  // typed in.
  if (s.result.Outcome == kResumed && stale(u, m, b)) {
    // The resumed session holds an older brief: type the new one in, unless
    // the Member is busy.
    std::string busy;
    base::Error err;
    {
      // The claim is scoped to the block, so it is released before the Result is returned. A
      // non-empty busy says why the Member cannot take the brief now.
      Claimed c = claim(u, m.ID, &s.agent);
      busy = std::move(c.busy);
      err = c.err;
      if (busy.empty() && !err) {
        Sent sent = sendBrief(ctx, u, m, b);
        busy = std::move(sent.busy);
        err = sent.err;
      }
    }  // the claim is released here
    if (busy.empty() && !err) {
      s.result.Reason = "已送入新的身份说明";
    } else {
      // A busy reason takes precedence over the error text when the delivery is deferred.
      s.result.Reason = deferred("身份说明已改变，新的身份说明推迟送达：" + (busy.empty() ? err.Text() : busy));
    }
  }
  return s.result;
}

Gave GiveNotices(const base::Context& ctx, const Project& p, const Env& env) {
  Gave out;
  base::Result<std::vector<proposal::Record>> list = Proposals(p);
  if (!list) return {{}, list.error()};
  base::Result<team::Config> cfg = p.Config();
  if (!cfg) return {{}, cfg.error()};
  base::Result<std::vector<tavro::Agent>> listed = env.Tavro->Agents(ctx);
  if (!listed) return {{}, listed.error()};
  // The agent list is fetched once and shared by every answer in the loop.
  const AgentMap agents = agentMap(*listed);

  for (const proposal::Record& rec : *list) {
    if (rec.Notice != proposal::kPending) continue;
    // Each proposal has its own file lock, so two runs never deliver the same answer at once.
    base::Result<base::FileLock> held = claim(p, kProposalsFolder, rec.ID);
    if (!held) {
      out.Err = held.error();
      return out;
    }
    if (!held->held()) {
      // Another process is delivering it.
      out.Given.push_back({rec.ID, rec.Notice});
      continue;
    }
    proposal::UpdateResult answered = answer(ctx, p, env, *cfg, agents, rec);
    // The lock is released before the error check, so a failed answer does not keep the proposal
    // claimed.
    held->Unlock();
    if (answered.Err) {
      out.Err = answered.Err;
      return out;
    }
    // When answer returns no record, the notice state that was read before is reported.
    out.Given.push_back({rec.ID, answered.Record ? answered.Record->Notice : rec.Notice});
  }
  return out;
}

}  // namespace session
