/*
 * Implements the delegation desk. openDesk gathers the project, configuration, state, agents and
 * caller into a desk, and Send and Cancel each open one before they act. Send checks who may
 * delegate to whom, desk::record writes a pending record under the store lock and takes that ID's
 * delivery claim, deliver types the text, and the outcome is then written back, or the record is
 * removed when nothing arrived. Cancel goes through desk::end, which changes the record under the
 * claim and the store lock and then hands any due notice to give. No agent is prompted while the
 * store lock is held; the per-ID claim is what keeps other processes from typing the same record
 * meanwhile.
 */
#include "internal/session/desk.h"

#include <utility>

#include "base/strings.h"
#include "internal/session/state.h"
#include "internal/session/up.h"

namespace session {

namespace {

// Folder name given to claim by both record and end, so a new record's delivery and its later
// withdrawal contend for the same claim on an ID.
constexpr std::string_view kTasksFolder = "tasks";

std::string_view kindOf(const task::Record& rec) { return rec.From.empty() ? "Todo" : "Task"; }

}  // namespace

// The pane counts as a Member only when both the state binding and that Member's agent name the
// same pane. A missing variable, an unbound pane, or a binding whose agent runs in another pane
// all fall through to the empty ID, the user. For example, with the variable set to pane-77 and
// coder's binding moved there, the agent still reports coder's old pane, so the result is empty.
std::string callerOf(const Project& p, const Env& env, const State& st, const AgentMap& agents) {
  const std::string pane = env.Getenv("TAVRO_PANE_ID");
  if (pane.empty()) return {};
  for (const auto& [id, binding] : st.Members) {
    if (binding.Pane != pane) continue;
    auto it = agents.find(agentName(p, id));
    if (it != agents.end() && it->second.Pane == pane) return id;
  }
  return {};
}


// The empty ID is checked first, so the user is never looked up in the configuration.
std::string partyLabel(const team::Config& cfg, std::string_view id) {
  if (id.empty()) return "用户";
  if (const team::Member* m = cfg.Member(id)) return m->Label();
  return std::string(id);
}

// A new Store is built over the team folder on each call; Tasks and Send's record all reach the
// same files through it.
task::Store tasks(const Project& p) { return task::Store(p.teamDir()); }

base::Result<std::vector<task::Record>> Tasks(const Project& p) { return tasks(p).List(); }

// The ID appears twice: in the heading and in the result command the receiver is told to run.
std::string taskText(const team::Config& cfg, const task::Record& rec) {
  const std::string from = rec.From.empty() ? std::string("来自用户") : "来自 " + partyLabel(cfg, rec.From);
  return fmt::format(
      "[tavro-team] Task {}，{}\n\n{}\n\n完成后，或确定无法完成时，交回 Result（交付物、结论和验证证据）：\n"
      "tavro-team task result {} <<'EOF'\n……\nEOF",
      rec.ID, from, rec.Task, rec.ID);
}

std::string resendPreamble(std::string_view id) {
  return fmt::format(
      "[tavro-team] 重送：你的 Agent 会话退出过，值守已恢复它。下面是你承担着的 {} 的原文；已经在做就继续，做完了就交回 "
      "Result。\n\n",
      id);
}

Addressed notice(const team::Config& cfg, const task::Record& rec) {
  if (rec.Cancelled) {
    const std::string by = rec.From.empty() ? std::string("用户") : " " + partyLabel(cfg, rec.From) + " ";
    return {rec.To, fmt::format("[tavro-team] Task {} 已被{}撤回。停止这个 Task 的工作，不需要交回 Result。", rec.ID, by)};
  }
  return {rec.From,
          fmt::format("[tavro-team] Task {} 的 Result，来自 {}\n\n{}", rec.ID, partyLabel(cfg, rec.To), rec.Result)};
}

base::Error offline(const team::Config& cfg, std::string_view member) {
  return base::Errorf("{} 离线，在 Team 视图中点「上线」让它上线", partyLabel(cfg, member));
}

base::Error waiting(const team::Config& cfg, std::string_view member, std::string_view tab) {
  return base::Errorf("{} 正在等待用户（Named Tab {}），用户处理完后再交", partyLabel(cfg, member), tab);
}

// Steps run in order: the session check (which may hand back the state it already read), the
// configuration, the state, the refusal of a team that is not online or is online in another
// server, folder preparation, and only then the agent list and the caller. Every failure returns
// before a desk exists.
base::Result<desk> openDesk(const base::Context& ctx, const Project& p, const Env& env) {
  std::optional<State> read;
  tavro::Server srv = BASE_TRY(tavroContext(ctx, p, env, ErrOutsideTavroTasks, &read));
  desk d;
  d.p = p;
  d.env = env;
  d.store = tasks(p);
  d.c = BASE_TRY(p.Config());
  // Reuses the state read by tavroContext when there is one, saving a second read of the file.
  State st = read ? std::move(*read) : BASE_TRY(ReadState(p));
  // An empty socket or workspace in the state means the team was never brought online, or has been
  // taken down.
  if (st.Tavro.empty() || st.Workspace.empty()) {
    return std::unexpected(base::Error::New("Team 还没有上线，在 Team 视图中点「上线」让它上线"));
  }
  // The team is bound to one server socket; task commands from any other server are refused with
  // that socket in the message.
  if (st.Tavro != srv.Socket) {
    return std::unexpected(
        base::Errorf("Team 在另一个 Tavro 会话（{}）中上线，task 命令需要在那个会话中执行", st.Tavro));
  }
  BASE_RETURN_IF_ERROR(p.prepare());
  d.agents = agentMap(BASE_TRY(env.Tavro->Agents(ctx)));
  d.caller = callerOf(p, env, st, d.agents);
  return d;
}

std::string desk::children() const {
  std::vector<std::string> labels;
  for (const team::Member& m : c.Children(caller)) labels.push_back(m.Label());
  if (labels.empty()) return partyLabel(c, caller) + " 没有直接子 Member，不能委派";
  return "可以交给：" + base::Join(labels, "、");
}

// Under the store lock, any open record whose To is the receiver is a refusal, so a receiver holds
// at most one open record created here. NextID is read while the lock is held, so two senders
// cannot get the same number. The claim is taken without waiting; held() false means another
// process owns that ID's delivery. The claim is handed back to the caller so that it outlives the
// store lock, which is released on return.
base::Result<Recorded> desk::record(std::string_view receiver, std::string_view text) const {
  base::FileLock lock = BASE_TRY(store.Lock());
  for (const task::Record& r : BASE_TRY(store.List())) {
    if (r.Open() && r.To == receiver) {
      return std::unexpected(base::Errorf("{} 正在承担 {} {}，等它交回 Result 或撤回 {} 后再交",
                                          partyLabel(c, receiver), kindOf(r), r.ID, r.ID));
    }
  }
  std::string id = BASE_TRY(store.NextID());
  base::FileLock claimed = BASE_TRY(claim(p, kTasksFolder, id));
  // A claim that is not held is a refusal, and nothing has been written yet.
  if (!claimed.held()) return std::unexpected(base::Errorf("{} 正在由另一个进程送达", id));
  task::Record rec{.ID = std::move(id),
                   .From = caller,
                   .To = std::string(receiver),
                   .Task = std::string(base::TrimSpace(text)),
                   .Sent = env.Now(),
                   .Delivery = std::string(task::kPending)};
  // A failed write drops the claim with the record it was for.
  BASE_RETURN_IF_ERROR(store.Put(rec));
  return Recorded{std::move(rec), std::move(claimed)};
}

// Checks run in this order: the receiver exists; then either the user-only rule (the root only,
// with non-empty text) or the direct-child rule plus task::Check; then the agent exists and is not
// blocked. Each check returns before a record is written.
task::UpdateResult Send(const base::Context& ctx, const Project& p, const Env& env, std::string_view receiver,
                        std::string_view text) {
  base::Result<desk> opened = openDesk(ctx, p, env);
  if (!opened) return {std::nullopt, opened.error()};
  const desk& d = *opened;

  const team::Member* to = d.c.Member(receiver);
  if (!to) return {std::nullopt, base::Errorf("Team 中没有 Member {}", receiver)};
  if (d.caller.empty()) {
    const team::Member* root = d.c.Root();
    if (!root || to->ID != root->ID) {
      return {std::nullopt,
              base::Errorf("在 Member 的 Named Tab 之外执行时委派方是用户，用户只能把 Todo 交给 Orchestrator {}",
                           root ? root->Label() : std::string())};
    }
    if (base::TrimSpace(text).empty()) return {std::nullopt, base::Error::New("Todo 是空的：写下要 Orchestrator 做的事")};
  } else {
    if (to->Parent != d.caller) {
      return {std::nullopt, base::Errorf("{} 不是 {} 的直接子 Member；{}", to->Label(), partyLabel(d.c, d.caller),
                                         d.children())};
    }
    if (base::Error err = task::Check(text)) return {std::nullopt, err};
  }

  auto agent = d.agents.find(agentName(p, to->ID));
  if (agent == d.agents.end()) return {std::nullopt, offline(d.c, to->ID)};
  if (agent->second.Status == "blocked") return {std::nullopt, waiting(d.c, to->ID, agent->second.Tab)};

  base::Result<Recorded> made = d.record(to->ID, text);
  if (!made) return {std::nullopt, made.error()};
  // The claim stays held until the delivery is recorded, so that no other
  // process (the steward) types this task meanwhile.
  const base::FileLock claimed = std::move(made->Claim);
  const task::Record& rec = made->Record;

  // Submitted becomes sent. Unsubmitted stays pending and is marked as a typed task. Failed falls
  // through to removing the record.
  Delivered typed = deliver(ctx, p, env, to->ID, taskText(d.c, rec));
  switch (typed.Outcome) {
    case Typed::Submitted:
      return d.store.Update(rec.ID, [](task::Record& r) { r.Delivery = task::kSent; });
    case Typed::Unsubmitted:
      // The steward presses Enter later.
      return d.store.Update(rec.ID, [](task::Record& r) {
        r.Delivery = task::kPending;
        r.Unsubmitted = task::kUnsubmittedTask;
      });
    case Typed::Failed:
      break;
  }
  // Nothing reached the agent: take the record back, so that its number is
  // free again. Without the store lock the record stays for the steward.
  if (base::Result<base::FileLock> lock = d.store.Lock()) {
    (void)d.store.Remove(rec.ID);
  }
  // The two known codes map to the same refusals as the checks made before recording. Any other
  // error is wrapped, so its code can still be detected by callers (for example HasCode "boom").
  if (tavro::HasCode(typed.Err, "agent_blocked")) return {std::nullopt, waiting(d.c, to->ID, agent->second.Tab)};
  if (tavro::HasCode(typed.Err, "agent_not_found")) return {std::nullopt, offline(d.c, to->ID)};
  return {std::nullopt, base::Wrapf(typed.Err, "Task 没有送达 {}：{}", to->Label(), typed.Err)};
}

// The claim is taken before the store lock, and a claim that is held elsewhere does not stop the
// change. check sees the stored record; change edits a copy, and the copy is what gets written.
task::UpdateResult desk::end(const base::Context& ctx, std::string_view id,
                             const std::function<base::Error(const task::Record&)>& check,
                             const std::function<void(task::Record&)>& change) const {
  // The ID names files (the record and its claim): refuse anything else
  // before a file is made for it.
  if (base::Error err = task::CheckID(id)) return {std::nullopt, err};
  base::Result<base::FileLock> claimed = claim(p, kTasksFolder, id);
  if (!claimed) return {std::nullopt, claimed.error()};

  task::Record rec;
  {
    base::Result<base::FileLock> lock = store.Lock();
    if (!lock) return {std::nullopt, lock.error()};
    base::Result<task::Record> got = store.Get(id);
    if (!got) return {std::nullopt, got.error()};
    if (base::Error err = check(*got)) return {std::nullopt, err};
    rec = std::move(*got);
    change(rec);
    // A notice is marked due only when it has a recipient. The typed-but-unsubmitted marker is
    // cleared so give does not carry an older marker over to this notice.
    if (!notice(c, rec).To.empty()) {
      rec.Notice = task::kPending;
      rec.Unsubmitted.clear();
    }
    // When the write fails, the changed record comes back with the error.
    if (base::Error err = store.Put(rec)) return {rec, err};
  }
  // Held elsewhere: the holder delivers the notice now marked due.
  if (rec.Notice.empty() || !claimed->held()) return {rec, {}};
  return give(ctx, p, env, c, agents, rec);
}

// The checks run in order: only the delegator may withdraw, then a returned task cannot be
// withdrawn, then a second withdrawal is refused. The time is taken once, before end runs.
task::UpdateResult Cancel(const base::Context& ctx, const Project& p, const Env& env, std::string_view id) {
  base::Result<desk> opened = openDesk(ctx, p, env);
  if (!opened) return {std::nullopt, opened.error()};
  const desk& d = *opened;
  auto check = [&](const task::Record& rec) -> base::Error {
    if (rec.From != d.caller) return base::Errorf("只有委派方 {} 能撤回 {}", partyLabel(d.c, rec.From), rec.ID);
    if (rec.Returned) return base::Errorf("{} 已经交回 Result，不能撤回", rec.ID);
    if (rec.Cancelled) return base::Errorf("{} 已经撤回", rec.ID);
    return {};
  };
  const base::Time now = env.Now();
  return d.end(ctx, id, check, [now](task::Record& rec) { rec.Cancelled = now; });
}

// The task text is owed first, with the resend preamble when Resend is set. Otherwise a pending
// notice is owed. Otherwise nothing is owed, and the record comes back unchanged without any
// server call.
task::UpdateResult give(const base::Context& ctx, const Project& p, const Env& env, const team::Config& cfg,
                        const AgentMap& agents, const task::Record& rec) {
  std::string to, text;
  std::string_view kind;
  if (rec.Undelivered()) {
    to = rec.To;
    text = taskText(cfg, rec);
    if (rec.Resend) text.insert(0, resendPreamble(rec.ID));
    kind = task::kUnsubmittedTask;
  } else if (rec.Notice == task::kPending) {
    Addressed n = notice(cfg, rec);
    to = std::move(n.To);
    text = std::move(n.Text);
    kind = task::kUnsubmittedNotice;
  } else {
    return {rec, {}};
  }

  // The last argument tells hand whether this same kind of text was already typed and left
  // unsubmitted.
  const Handed h = hand(ctx, p, env, cfg, agents, to, text, rec.Unsubmitted == kind);
  // Resend is cleared only once the task is actually sent. Unsubmitted names the kind still
  // waiting for Enter, or is cleared.
  return tasks(p).Update(rec.ID, [&](task::Record& r) {
    if (kind == task::kUnsubmittedTask) {
      r.Delivery = h.State;
      if (h.State == task::kSent) r.Resend = false;
    } else {
      r.Notice = h.State;
    }
    r.Unsubmitted = h.Unsubmitted ? std::string(kind) : std::string();
  });
}

}  // namespace session
