/*
 * Keeps a live team in line with its configuration, all on the run record `up`. `drifted` compares
 * a binding with its Member. `adjust` first claims the Member through `claim`, then either quits
 * and restarts the session (`quit`, `start`) or only types the new brief into it (`sendBrief`,
 * `rebrief`). `remove` claims the same way, then closes the Member's own tab or quits its agent,
 * and drops the binding. The task-store lock won by `claim` sits in a local `Claimed` until the
 * calling function returns, so no task can be given to or returned by the Member meanwhile.
 */
#include "internal/session/adjust.h"

#include <chrono>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "internal/session/brief.h"
#include "internal/session/deliver.h"
#include "internal/session/desk.h"
#include "internal/session/start.h"

namespace session {

namespace {

// Sleep before each quit check; with kQuitChecks at 20, `quit` waits about 20 seconds at most.
constexpr base::Duration kQuitPause = std::chrono::seconds(1);

// A Member with no entry in `u.briefs` gets a static empty string, so the returned reference
// outlives the call.
const std::string& briefOf(const up& u, std::string_view member) {
  static const std::string kNone;
  auto it = u.briefs.find(member);
  return it == u.briefs.end() ? kNone : it->second;
}

}  // namespace

// Kind drift is any difference. Args and brief drift only when the binding holds a digest, so an
// empty digest never counts.
drift drifted(const Binding& b, const team::Member& m, std::string_view brief_text) {
  return drift{
      .kind = b.Kind != m.Agent,
      .args = !b.Args.empty() && b.Args != argsDigest(m.Args),
      .brief = !b.Brief.empty() && b.Brief != digest(brief_text),
  };
}

// The parts are joined with "，" in the fixed order kind, args, brief; none yields an empty string.
std::string drift::why(const Binding& b, const team::Member& m) const {
  std::vector<std::string> parts;
  if (kind) parts.push_back(fmt::format("Agent 类型由 {} 改为 {}", b.Kind, m.Agent));
  if (args) parts.emplace_back("附加启动参数已改变");
  if (brief) parts.emplace_back("身份说明已改变");
  return base::Join(parts, "，");
}

// Compares the binding with the Member's brief held in `u.briefs`, not with a passed text.
bool stale(const up& u, const team::Member& m, const Binding& b) {
  return m.Agent != "pi" && !b.Brief.empty() && b.Brief != digest(briefOf(u, m.ID));
}

std::string deferred(std::string_view reason) { return fmt::format("{}，{}", reason, kDeferralTail); }

std::string busyStatus(const tavro::Agent& agent) {
  const std::string& status = agent.Status;
  if (status == "blocked") return "它正在等待用户";
  if (status == "working") return "它正在工作";
  // Any other status is busy, and an empty one is reported as "unknown".
  if (status == "idle" || status == "done") return {};
  return "Tavro 报告它的状态为 " + (status.empty() ? std::string("unknown") : status);
}

// Scans in list order and reports only the first open record the Member holds (`To`) or handed out
// (`From`); closed records are skipped.
std::string busyTasks(const std::vector<task::Record>& tasks, std::string_view member) {
  for (const task::Record& rec : tasks) {
    if (!rec.Open()) continue;
    if (rec.To == member) return "它承担着 " + rec.ID;
    if (rec.From == member) return "它交出的 " + rec.ID + " 还没有交回 Result";
  }
  return {};
}

// The status check comes first and returns before any lock is taken. Only then is the task list
// read under the lock, which moves into the result only when no task makes the Member busy;
// otherwise `lock` releases it on return, so a busy or failed claim holds nothing.
Claimed claim(const up& u, std::string_view member, const tavro::Agent* agent) {
  Claimed c;
  if (agent) {
    c.busy = busyStatus(*agent);
    if (!c.busy.empty()) return c;
  }
  const task::Store store = tasks(u.project);
  base::Result<base::FileLock> lock = store.Lock();
  if (!lock) {
    c.err = lock.error();
    return c;
  }
  base::Result<std::vector<task::Record>> list = store.List();
  if (!list) {
    c.err = list.error();  // the lock goes with `lock`
    return c;
  }
  c.busy = busyTasks(*list, member);
  if (c.busy.empty()) c.lock = std::move(*lock);
  return c;
}

// The name is copied first because the erase below may destroy `agent` when it refers to the entry
// in `u.agents`.
base::Error quit(const base::Context& ctx, up& u, const tavro::Agent& agent) {
  // `agent` may be the run's own entry, which is dropped below.
  const std::string name = agent.Name;
  const std::string_view command = quitCommands[agent.Kind];
  if (command.empty()) return base::Errorf("不知道如何结束 {} 的 Agent 会话", agent.Kind);
  if (base::Result<tavro::Agent> typed = u.env.Tavro->PromptAgent(ctx, name, command); !typed) {
    return base::Wrapf(typed.error(), "无法结束 Agent 会话：{}", typed.error().Text());
  }
  // The first listing without the name counts as gone. A listing error ends the wait at once.
  for (int i = 0; i < kQuitChecks; ++i) {
    u.env.Sleep(kQuitPause);
    base::Result<std::vector<tavro::Agent>> list = u.env.Tavro->Agents(ctx);
    if (!list) return list.error();
    bool listed = false;
    for (const tavro::Agent& a : *list) listed = listed || a.Name == name;
    if (!listed) {
      u.agents.erase(name);
      return {};
    }
  }
  return base::Errorf("Agent 会话在 {} 秒内没有退出", kQuitChecks);
}

Rebriefed rebrief(const base::Context& ctx, up& u, std::string_view agent, Binding& b, std::string_view brief_text) {
  std::string text(kRebriefPreamble);
  text += brief_text;
  base::Result<tavro::Agent> typed = u.env.Tavro->PromptAgent(ctx, agent, text);
  if (!typed) {
    // A blocked agent is not delivered but is no error; the digest moves only after typing
    // succeeds, so a failed send stays stale for a later run.
    if (tavro::HasCode(typed.error(), "agent_blocked")) return {};
    return {false, base::Wrapf(typed.error(), "无法送入新的身份说明：{}", typed.error().Text())};
  }
  b.Brief = digest(brief_text);
  return {true, {}};
}

Sent sendBrief(const base::Context& ctx, up& u, const team::Member& m, Binding& b) {
  Rebriefed r = rebrief(ctx, u, agentName(u.project, m.ID), b, briefOf(u, m.ID));
  if (r.err) return {{}, r.err};
  if (!r.delivered) return {"它正在等待用户", {}};
  return {};
}

Result adjust(const base::Context& ctx, up& u, const team::Member& m, Binding& b, const drift& d,
              const tavro::Agent& agent, Result r) {
  // A claim error fails the adjustment; a busy Member defers it with "why；busy".
  const std::string why = d.why(b, m);
  Claimed c = claim(u, m.ID, &agent);
  if (c.err) {
    r.Outcome = kFailed;
    r.Reason = c.err.Text();
    return r;
  }
  if (!c.busy.empty()) {
    r.Outcome = kDeferred;
    r.Reason = deferred(why + "；" + c.busy);
    return r;
  }
  // The claim (c.lock) is held until this function returns.

  // A pi session reads its brief file only when it starts.
  const bool restart = d.kind || d.args || (d.brief && m.Agent == "pi");
  if (restart) {
    if (base::Error err = quit(ctx, u, agent)) {
      r.Outcome = kFailed;
      r.Reason = why + "；" + err.Text();
      return r;
    }
    // The shell must come back to its prompt before the new start.
    Started s = start(ctx, u, m, b, Result{.Member = r.Member, .Agent = r.Agent}, true);
    r = std::move(s.result);
    r.Lost = r.Lost || d.kind;
    if (r.Outcome == kResumed || r.Outcome == kStarted) {
      r.Outcome = kAdjusted;
      r.Reason = why;
    } else if (r.Outcome == kWaiting) {
      r.Reason = why;
      return r;
    } else {
      r.Reason = why + "；" + r.Reason;
      return r;
    }
  } else {
    r.Outcome = kAdjusted;
    r.Reason = why;
  }

  // After either path a stale brief is sent. If it is busy, or it fails after a restart that took
  // effect, the outcome stays and the reason says the brief is deferred. A failure without a
  // restart fails the adjustment.
  if (stale(u, m, b)) {
    Sent sent = sendBrief(ctx, u, m, b);
    if (sent.busy.empty() && !sent.err) return r;
    if (!sent.busy.empty() || restart) {
      r.Reason = deferred(why + "；新的身份说明推迟送达：" + (sent.busy.empty() ? sent.err.Text() : sent.busy));
    } else {
      r.Outcome = kFailed;
      r.Reason = why + "；" + sent.err.Text();
    }
  }
  return r;
}

Result remove(const base::Context& ctx, up& u, std::string_view id) {
  // `operator[]` adds an empty binding when `id` is unbound.
  Binding& b = u.state.Members[std::string(id)];
  const std::string name = agentName(u.project, id);
  Result r{.Member = std::string(id), .Tab = b.Tab, .Agent = name};

  std::optional<tavro::Agent> agent;
  // A live agent's tab overrides the recorded one.
  if (auto it = u.agents.find(name); it != u.agents.end()) {
    agent = it->second;
    r.Tab = agent->Tab;
    b.Tab = agent->Tab;
  }

  Claimed c = claim(u, id, agent ? &*agent : nullptr);
  if (c.err) {
    r.Outcome = kFailed;
    r.Reason = c.err.Text();
    return r;
  }
  if (!c.busy.empty()) {
    r.Outcome = kKept;
    r.Reason = deferred(c.busy);
    return r;
  }
  // The claim (c.lock) is held until this function returns.

  bool own = false;
  // Only a tab in this run's workspace is the Member's own; "tab_not_found" means not own rather
  // than failure.
  if (!b.Tab.empty()) {
    base::Result<tavro::Tab> tab = u.env.Tavro->Tab(ctx, b.Tab);
    if (tab) {
      own = tab->Workspace == u.state.Workspace;
    } else if (!tavro::HasCode(tab.error(), "tab_not_found")) {
      r.Outcome = kFailed;
      r.Reason = tab.error().Text();
      return r;
    }
  }
  if (own) {
    base::Error err = u.env.Tavro->CloseTab(ctx, b.Tab);
    if (err && !tavro::HasCode(err, "tab_not_found")) {
      r.Outcome = kFailed;
      r.Reason = "无法关闭 Named Tab：" + err.Text();
      return r;
    }
    // Closing the tab ended the session.
    u.agents.erase(name);
  } else if (agent) {
    if (base::Error err = quit(ctx, u, *agent)) {
      r.Outcome = kFailed;
      r.Reason = err.Text();
      return r;
    }
  }
  u.state.Members.erase(std::string(id));
  r.Outcome = kRemoved;
  return r;
}

}  // namespace session
