/*
 * Brings one Member's agent up in its named tab. namedTab finds the bound pane, takes the spare
 * tab or creates a tab, and atPrompt makes sure the shell is idle. plan orders the launches, and
 * start runs them through startAgent until one succeeds or leaves the agent waiting. Busy panes
 * and failed typing are retried inside startAgent; any other failure moves on to the next launch
 * once the prompt has been checked again. The tab and pane are written to the binding first, while
 * the rest of the binding and the run's agent map change only after a start succeeds or is
 * waiting.
 */
#include "internal/session/start.h"

#include "internal/session/context.h"
#include "internal/session/deliver.h"

namespace session {

bool notReady(const base::Error& err) noexcept {
  // Only tool errors carrying these codes count; a plain error with the same text, or an empty
  // error, does not.
  return tavro::HasCode(err, "agent_pane_busy") || tavro::HasCode(err, "pane_send_failed");
}

base::Result<tavro::Processes> promptChecks(const base::Context& ctx, const Env& env, std::string_view pane,
                                            int checks) {
  // The count starts at 1, so a `checks` of 0 or 1 still looks once, and at most checks - 1 pauses
  // are slept; a failing Processes call ends the loop with its error.
  for (int check = 1;; ++check) {
    tavro::Processes procs = BASE_TRY(env.Tavro->Processes(ctx, pane));
    if (procs.AtPrompt() || check >= checks) return procs;
    env.Sleep(kStartPause);
  }
}

base::Result<tavro::Agent> startAgent(const base::Context& ctx, const Env& env, std::string_view name,
                                      std::string_view kind, std::string_view pane,
                                      const std::vector<std::string>& argv) {
  base::Result<tavro::Agent> res = env.Tavro->StartAgent(ctx, name, kind, pane, argv);
  // At most kStartAttempts calls in all. A pane busy on 39 calls starts on the 40th after 39
  // pauses, while one busy on all 40 returns the 40th error with no pause after it. Any other
  // error is returned at once.
  for (int attempts = 1; !res && notReady(res.error()) && attempts < kStartAttempts; ++attempts) {
    env.Sleep(kStartPause);
    res = env.Tavro->StartAgent(ctx, name, kind, pane, argv);
  }
  return res;
}

std::vector<launch> plan(up& u, const team::Member& m, const Binding& b) {
  // codex chooses its own identifier for a new session.
  const launch fresh{.session = m.Agent == "codex" ? std::string() : u.env.NewID()};
  const launch saved{.session = b.Session, .path = b.Path, .resume = true};
  auto lostFresh = [&](std::string why) {
    launch l = fresh;
    l.lost = std::move(why);
    return l;
  };
  // Rotation ignores whatever the binding saved.
  if (u.fresh) return {fresh};

  const bool has_path = !b.Path.empty();
  const bool path_exists = has_path && pathExists(b.Path);
  // A session counts as used once it was talked to or its transcript exists; gone means a used
  // binding whose recorded transcript has disappeared.
  const bool used = b.Talked || path_exists;
  const bool gone = used && has_path && !path_exists;

  // No recorded kind means the Member was never started.
  if (b.Kind.empty()) return {fresh};
  if (b.Kind != m.Agent) {
    if (used) return {lostFresh(fmt::format("Agent 类型由 {} 改为 {}", b.Kind, m.Agent))};
    return {fresh};
  }
  if (gone) return {lostFresh("会话记录已不存在")};
  // Resume first; should it fail, the fresh launch carries the reason the session was lost.
  if (used && (!b.Session.empty() || has_path)) return {saved, lostFresh("无法恢复原会话")};
  if (used) return {lostFresh("没有保存的会话身份")};
  if (!b.Session.empty() && m.Agent != "codex") {
    // The earlier start may never have created its transcript: start anew
    // under the same identifier first, so that the identifier is kept.
    return {launch{.session = b.Session}, saved, lostFresh("无法恢复原会话")};
  }
  return {fresh};
}

NamedTab namedTab(const base::Context& ctx, up& u, const team::Member& m, const Binding& b) {
  // A bound tab counts only while some listed pane belongs to it: the bound pane wins, otherwise
  // the tab's first pane, and with none the tab is treated as gone.
  if (!b.Tab.empty()) {
    const tavro::Pane* first = nullptr;
    for (const tavro::Pane& pane : u.panes) {
      if (pane.Tab != b.Tab) continue;
      if (pane.ID == b.Pane) return {b.Tab, pane.ID, false, {}};
      if (!first) first = &pane;
    }
    if (first) return {b.Tab, first->ID, false, {}};
  }
  if (!u.spare_tab.empty()) {
    // exchange empties the spare tab and pane, so only one Member can take them; a failed rename
    // still returns the tab, with its error.
    NamedTab t{std::exchange(u.spare_tab, {}), std::exchange(u.spare_pane, {}), true, {}};
    t.err = u.env.Tavro->RenameTab(ctx, t.tab, m.ID);
    return t;
  }
  base::Result<CreatedTab> created = u.env.Tavro->CreateTab(ctx, u.state.Workspace, u.project.Dir, m.ID, tabEnv(u.env));
  if (!created) return {{}, {}, false, created.error()};
  // Recording the new pane lets later lookups in this run find it.
  u.panes.push_back(created->Pane);
  return {created->Tab.ID, created->Pane.ID, true, {}};
}

base::Error atPrompt(const base::Context& ctx, up& u, std::string_view pane, bool wait) {
  // Errors from Processes pass through unchanged; only a shell still busy after the checks becomes
  // the refusal naming its command.
  const tavro::Processes procs = BASE_TRY(promptChecks(ctx, u.env, pane, wait ? kStartAttempts : 1));
  if (procs.AtPrompt()) return {};
  return base::Errorf("Named Tab 中正在运行 {}，没有启动 Agent 会话", procs.Command());
}

Started start(const base::Context& ctx, up& u, const team::Member& m, Binding& b, Result r, bool wait) {
  auto failed = [&](std::string reason) {
    r.Outcome = kFailed;
    r.Reason = std::move(reason);
    return Started{std::move(r), {}};
  };

  NamedTab t = namedTab(ctx, u, m, b);
  if (t.err) return failed(fmt::format("无法建立 Named Tab：{}", t.err.Text()));
  // The tab and pane stay in the binding even if the prompt check or every launch then fails.
  b.Tab = t.tab;
  b.Pane = t.pane;
  r.Tab = t.tab;

  // A tab new to the Member may still be starting its shell, so it gets the full wait too.
  if (base::Error err = atPrompt(ctx, u, t.pane, t.fresh || wait)) return failed(err.Text());

  const std::string name = agentName(u.project, m.ID);
  const std::string& brief_text = u.briefs[m.ID];
  std::vector<launch> launches = plan(u, m, b);
  launch chosen;
  // Seeded with an error so `res` always holds a value before the first launch.
  base::Result<tavro::Agent> res = std::unexpected(base::Error::New("no launch"));
  for (size_t i = 0; i < launches.size(); ++i) {
    launch& l = launches[i];
    if (i > 0) {
      // Before each later launch the pane is checked again, since the failed start may have left
      // something running; the earlier error is kept to explain either outcome.
      const base::Error previous = res.error();
      if (base::Error err = atPrompt(ctx, u, t.pane, true)) {
        return failed(fmt::format("无法启动 Agent 会话（{}），{}", previous.Text(), err.Text()));
      }
      // For example, a resume failing with "no conversation found" (code agent_start_failed) gives
      // the fallback's reason followed by a colon and that error's text.
      if (!l.lost.empty()) l.lost += "：" + previous.Text();
    }
    res = startAgent(ctx, u.env, name, m.Agent, t.pane, args(u.project, m, brief_text, l));
    chosen = l;
    // agent_not_ready ends the loop too, so a waiting agent is not launched again; other errors
    // fall through to the next launch.
    if (res || tavro::HasCode(res.error(), "agent_not_ready")) break;
  }

  tavro::Agent agent;
  if (res) {
    agent = *res;
    r.Outcome = chosen.resume ? kResumed : kStarted;
    b.Waiting = false;
  } else if (tavro::HasCode(res.error(), "agent_not_ready")) {
    // The agent runs but waits for the user; the tool reports nothing more.
    agent.Name = name;
    agent.Kind = m.Agent;
    agent.Tab = t.tab;
    agent.Pane = t.pane;
    agent.Workspace = u.state.Workspace;
    r.Outcome = kWaiting;
    b.Waiting = true;
  } else {
    return failed(fmt::format("无法启动 Agent 会话：{}", res.error().Text()));
  }

  b.Kind = m.Agent;
  // Only a resumed session counts as talked to; a new one starts unused, and the Member's saved
  // context is dropped.
  b.Talked = chosen.resume;
  if (!chosen.resume) (void)forgetContext(u.project, m.ID);  // a new session reports afresh
  const std::string id = tavro::SessionID(agent.Session);
  // The identifier the agent reports wins; a fresh codex launch has none of its own, so the report
  // is its only source.
  b.Session = id.empty() ? chosen.session : id;
  const std::string path = tavro::SessionPath(agent.Session);
  // A new session without a reported path keeps no path, so an old transcript is not carried over.
  b.Path = !path.empty() ? path : (chosen.resume ? chosen.path : std::string());
  b.Args = argsDigest(m.Args);
  // A resumed session still holds the brief it was given; the digest keeps
  // saying so until the new brief is typed in. pi reads its brief file at
  // every start.
  if (!(chosen.resume && m.Agent != "pi" && !b.Brief.empty())) b.Brief = digest(brief_text);

  // Lost is set whenever the chosen launch is a fallback carrying a reason.
  r.Lost = !chosen.lost.empty();
  r.Reason = chosen.lost;
  // Replaces any earlier record under this name.
  u.agents[name] = agent;
  return {std::move(r), std::move(agent)};
}

}  // namespace session
