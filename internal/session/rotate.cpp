/*
 * Implements compaction and rotation of a Member's agent session. Both start with operate, which
 * checks that the team is online in this Tavro server, that the Member is configured, and that the
 * caller is the user or the target's direct parent. Compact looks the agent up and types the
 * compaction command for its kind. Rotate refuses a busy Member and can first collect a hand-off
 * summary through handoff. It then takes the state lock and the task claim through begin and
 * claim, quits the old agent, starts a new one on the same binding, saves state and types the
 * first message. Each timed part becomes a Step that is reported through the progress callback,
 * and the json codec at the end writes a Step's duration as an integer count.
 */
#include "internal/session/rotate.h"

#include <cstdint>
#include <utility>

#include "base/file.h"
#include "base/filepath.h"
#include "base/json_read.h"
#include "base/strings.h"
#include "internal/session/adjust.h"
#include "internal/session/brief.h"
#include "internal/session/desk.h"
#include "internal/session/start.h"
#include "internal/session/state.h"
#include "internal/session/up.h"
#include "internal/session/upteam.h"

namespace session {

namespace {

constexpr std::string_view kHandoffFolder = "handoff";

// The request the old agent receives names the summary path and asks for a short reply. handoff
// never reads that reply; it only watches the agent's status and the file.
std::string requestText(std::string_view path) {
  return fmt::format(
      "[tavro-team] 来自 Team 的消息：你的 Agent 会话即将轮换，之后以空历史的新会话继续，身份说明照常附带。\n"
      "把交接摘要写到 {}，写清：正在进行的事、已作的决定、下一步、要注意的事。持久的事实已在委派记录、Team "
      "配置和仓库里，摘要只写新会话接手需要的。写完回复一句“已写”。",
      path);
}

// The summary is appended verbatim, untrimmed, after a prefix that names its path. Blank lines or
// leading white space the agent wrote reach the new session unchanged.
std::string summaryText(std::string_view path, std::string_view summary) {
  std::string text = fmt::format(
      "[tavro-team] 你的 Agent 会话已轮换。这是你上一个会话留下的交接摘要（{}），委派记录用 tavro-team task list "
      "查看：\n\n",
      path);
  text += summary;
  return text;
}

// Sent as the first message when rotating with no_handoff. It points the new session at the task
// list, the config and the repository instead of a summary.
constexpr std::string_view kNoSummaryText =
    "[tavro-team] 你的 Agent 会话已轮换。上一个会话没有留下交接摘要：从委派记录（tavro-team task list）、Team "
    "配置和仓库了解进展。";

}  // namespace

// One file per Member id under the team's handoff folder, so each rotation of the same Member
// reuses the same path.
std::string handoffPath(const Project& p, std::string_view member) {
  return base::filepath::Join({p.teamDir(), kHandoffFolder, std::string(member) + ".md"});
}

// The checks run in order: server context, config, state, the online check, the same-socket check,
// the target lookup, then the caller's rights. The first failure is returned.
base::Result<operation> operate(const base::Context& ctx, const Project& p, const Env& env, std::string_view member,
                                std::string_view verb) {
  std::optional<State> read;
  // When tavroContext already read the state, that copy is moved in below instead of reading the
  // file a second time.
  const tavro::Server srv = BASE_TRY(tavroContext(ctx, p, env, ErrOutsideTavroAgents, &read));
  operation op;
  op.c = BASE_TRY(p.Config());
  const State st = read ? std::move(*read) : BASE_TRY(ReadState(p));
  // An empty Tavro socket or Workspace means the team was never brought online in any server.
  if (st.Tavro.empty() || st.Workspace.empty()) {
    return std::unexpected(base::Error::New("Team 还没有上线，先让它上线"));
  }
  if (st.Tavro != srv.Socket) {
    return std::unexpected(base::Errorf("Team 在另一个 Tavro 会话（{}）中上线，需要在那个会话中执行", st.Tavro));
  }
  const team::Member* target = op.c.Member(member);
  if (!target) return std::unexpected(base::Errorf("Team 配置中没有 Member {}", member));
  op.target = *target;
  // The agent list is taken once here. Rotate later uses this snapshot for its lock-free busy
  // check and re-lists under the lock.
  op.agents = agentMap(BASE_TRY(env.Tavro->Agents(ctx)));
  op.caller = callerOf(p, env, st, op.agents);

  if (op.caller.empty()) return op;  // the user may operate on any Member
  // A Member without a Parent is the root. Only the user may act on it, and that includes the root
  // acting on itself.
  if (op.target.Parent.empty()) {
    return std::unexpected(base::Errorf("只有用户能{} {}", verb, op.target.Label()));
  }
  // Only the direct parent passes. A grandparent, a sibling or the Member itself gets this
  // refusal, which names the parent's raw id when that id is not in the config.
  if (op.target.Parent != op.caller) {
    const team::Member* parent = op.c.Member(op.target.Parent);
    return std::unexpected(base::Errorf("只有用户和 {} 的父 Member {} 能{}它", op.target.Label(),
                                        parent ? parent->Label() : op.target.Parent, verb));
  }
  return op;
}

// Types the command and returns at once, without waiting for compaction to finish. A Member
// waiting for the user is refused whether that shows in the listing or is reported by PromptAgent
// as agent_blocked, and both paths give the same message.
base::Result<std::string> Compact(const base::Context& ctx, const Project& p, const Env& env, std::string_view member) {
  const operation op = BASE_TRY(operate(ctx, p, env, member, "压缩"));
  const std::string label = op.target.Label();
  auto it = op.agents.find(agentName(p, op.target.ID));
  if (it == op.agents.end()) return std::unexpected(base::Errorf("{} 不在线，没有可压缩的 Agent 会话", label));
  const tavro::Agent& agent = it->second;
  auto blocked = [&] {
    return base::Errorf("{} 正在等待用户，没有向它发送任何内容；在它的 Named Tab 中处理后再压缩", label);
  };
  if (agent.Status == "blocked") return std::unexpected(blocked());
  // An agent kind without a known command gives an empty view, which is refused rather than typing
  // nothing.
  const std::string_view command = compactCommands[agent.Kind];
  if (command.empty()) return std::unexpected(base::Errorf("不知道如何压缩 {} 的 Agent 会话", agent.Kind));
  if (base::Result<tavro::Agent> typed = env.Tavro->PromptAgent(ctx, agent.Name, command); !typed) {
    if (tavro::HasCode(typed.error(), "agent_blocked")) return std::unexpected(blocked());
    return std::unexpected(base::Wrapf(typed.error(), "无法送入 {}：{}", command, typed.error()));
  }
  return fmt::format("已把 {} 送入 {} 的 Agent 会话；几秒后看它的终端，上下文占用在它下一次响应后更新", command, label);
}

// A failing task list counts as not engaged (empty string). The claim taken under lock in Rotate
// is the check that decides.
std::string engaged(const Project& p, std::string_view member) {
  base::Result<std::vector<task::Record>> list = tasks(p).List();
  return list ? busyTasks(*list, member) : std::string();
}

// Polls after typing the request. A look is skipped while the agent is busy, and the file's
// content is accepted once the agent is idle and the file holds more than white space. An
// unsubmitted or failed request is an error and leaves the session as it was.
base::Result<std::string> handoff(const base::Context& ctx, const Project& p, const Env& env, const team::Member& m) {
  const std::string path = handoffPath(p, m.ID);
  const std::string label = m.Label();
  // The folder is created first, so the only error Remove may ignore is a missing file.
  BASE_RETURN_IF_ERROR(base::MkdirAll(base::filepath::Dir(path), 0755));
  // An old summary must not pass for the new one.
  if (base::Error err = base::Remove(path); err && !base::Is(err, base::ErrNotExist)) return std::unexpected(err);

  Delivered asked = deliver(ctx, p, env, m.ID, requestText(path));
  if (asked.Outcome == Typed::Unsubmitted) {
    return std::unexpected(base::Errorf("请 {} 写交接摘要的消息没有提交，它的 Agent 会话保持不变", label));
  }
  if (asked.Outcome == Typed::Failed) {
    return std::unexpected(base::Wrapf(asked.Err, "无法请 {} 写交接摘要：{}", label, asked.Err));
  }

  const std::string name = agentName(p, m.ID);
  std::string last_status;
  // The loop sleeps before each look, so the first look comes one pause after the request. With 2
  // s pauses and 180 s of waiting, looks happen at waited = 2, 4, …, 180, which is 90 looks in
  // all.
  for (base::Duration waited{0}; waited < kHandoffWait;) {
    env.Sleep(kHandoffPause);
    waited += kHandoffPause;
    const AgentMap agents = agentMap(BASE_TRY(env.Tavro->Agents(ctx)));
    auto it = agents.find(name);
    // The agents are re-listed on every look. An agent that disappears ends the wait at once,
    // without ErrNoHandoff.
    if (it == agents.end()) return std::unexpected(base::Errorf("{} 的 Agent 会话在写交接摘要时退出了", label));
    last_status = it->second.Status;
    // A summary counts only once the agent has finished writing it.
    if (!busyStatus(it->second).empty()) continue;
    base::Result<std::string> summary = base::ReadFile(path);
    // A read error (file not yet written) or a whitespace-only file just means another look. The
    // returned text is the untrimmed content.
    if (summary && !base::TrimSpace(*summary).empty()) return std::move(*summary);
  }
  // The blocked hint depends only on the status seen at the last look.
  return std::unexpected(base::Wrapf(ErrNoHandoff,
                                     "{}：{} 在 {} 秒内没有写出交接摘要（{}）{}。它的 Agent "
                                     "会话保持不变；可以不带交接摘要轮换（-no-handoff），新会话不延续上下文",
                                     ErrNoHandoff, label,
                                     std::chrono::duration_cast<std::chrono::seconds>(kHandoffWait).count(), path,
                                     last_status == "blocked" ? "，它正在等待用户" : ""));
}

// Always returns a result. Rotation is set only once the lock-free checks pass, and from then on
// it holds the steps run before any error.
RotateResult Rotate(const base::Context& ctx, const Project& p, const Env& env, std::string_view member,
                    bool no_handoff, const StepProgress& progress) {
  RotateResult out;
  base::Result<operation> checked = operate(ctx, p, env, member, "轮换");
  if (!checked) {
    out.Err = checked.error();
    return out;
  }
  const team::Member m = checked->target;
  const std::string label = m.Label();
  const std::string name = agentName(p, m.ID);
  auto listed = checked->agents.find(name);
  if (listed == checked->agents.end()) {
    out.Err = base::Errorf("{} 不在线，没有可轮换的 Agent 会话", label);
    return out;
  }
  auto refused = [&](std::string_view reason) {
    return base::Errorf("{} 现在不能轮换：{}；它的 Agent 会话保持不变", label, reason);
  };
  // A first look without locks, so that a busy Member is not asked for a
  // summary at all; the claim below decides.
  std::string busy = busyStatus(listed->second);
  if (busy.empty()) busy = engaged(p, m.ID);
  if (!busy.empty()) {
    out.Err = refused(busy);
    return out;
  }

  // Tab starts as the old agent's tab and is overwritten from the binding after the start step.
  out.Rotation = Rotation{.Member = m.ID, .Tab = listed->second.Tab};
  Rotation& rec = *out.Rotation;
  // Reports the start (zero duration, not done), runs the work, then appends the Step with its
  // elapsed time and success. Completion is reported only on success, so a failed step is seen
  // once by progress and appears in Steps with Done false.
  auto step = [&](std::string_view what, auto&& work) -> base::Error {
    const base::Time started = env.Now();
    if (progress) progress(Step{std::string(what), base::Duration{0}, false});
    base::Error err = work();
    rec.Steps.push_back(Step{std::string(what), env.Now().Sub(started), !err});
    if (progress && !err) progress(rec.Steps.back());
    return err;
  };

  std::string summary;
  if (!no_handoff) {
    out.Err = step(kStepHandoff, [&]() -> base::Error {
      summary = BASE_TRY(handoff(ctx, p, env, m));
      return {};
    });
    if (out.Err) return out;
  }

  // begin takes the state lock. When another up holds it, the error is reworded but still wraps
  // ErrUpBusy, so callers can match it.
  base::Result<Begun> begun = begin(ctx, p, env, ErrOutsideTavroAgents, m.ID);
  if (!begun) {
    if (base::Is(begun.error(), ErrUpBusy)) {
      out.Err = base::Wrapf(begun.error(), "{}，{} 的 Agent 会话保持不变；稍后再轮换", begun.error(), label);
    } else {
      out.Err = begun.error();
    }
    return out;
  }
  // The state lock is released with `begun` on every return below.
  up& u = begun->run;
  u.fresh = true;  // only a new session may start

  // Looked up again under the lock, because the agent may have left during the summary wait.
  auto current = u.agents.find(name);
  if (current == u.agents.end()) {
    out.Err = base::Errorf("{} 的 Agent 会话已不在线，没有轮换", label);
    return out;
  }
  const tavro::Agent agent = current->second;  // ending it drops the entry
  // Held to the end: no task can reach or leave the Member meanwhile.
  Claimed c = claim(u, m.ID, &agent);
  // A task given or delegated during the summary wait shows up here as busy, even though the
  // lock-free check passed.
  if (c.err) {
    out.Err = c.err;
    return out;
  }
  if (!c.busy.empty()) {
    out.Err = refused(c.busy);
    return out;
  }

  // start fills this binding. Its Tab and Session are copied into the record after the start step.
  Binding& b = u.state.Members[m.ID];
  // Quit comes before start. Once it succeeds the old session is gone, so a later start failure
  // leaves the Member without an agent.
  out.Err = step(kStepQuit, [&] { return quit(ctx, u, agent); });
  if (out.Err) return out;

  Outcome outcome;
  out.Err = step(kStepStart, [&]() -> base::Error {
    Started s = start(ctx, u, m, b, Result{.Member = m.ID, .Agent = name}, true);
    outcome = s.result.Outcome;
    // State is saved before the outcome check, so whatever start wrote to the binding is kept even
    // when it failed.
    BASE_RETURN_IF_ERROR(SaveState(p, u.state));
    if (outcome == kFailed) return base::Error::New(s.result.Reason);
    return {};
  });
  // Copied whether or not the start step succeeded.
  rec.Tab = b.Tab;
  rec.Session = b.Session;
  if (out.Err) return out;

  std::string first;
  if (no_handoff) {
    first = kNoSummaryText;
  } else {
    // Handoff is set only here, so it stays empty with no_handoff or after a failed start.
    rec.Handoff = handoffPath(p, m.ID);
    first = summaryText(rec.Handoff, summary);
  }
  if (outcome == kWaiting) {
    // Typing now would land in the start-up question the user must answer.
    rec.Note = "新会话停在等待用户的启动界面，交接摘要还没有送入：在它的 Named Tab 中处理后，让它读取 " +
               (rec.Handoff.empty() ? std::string("委派记录") : rec.Handoff);
    return out;
  }

  // A failed delivery fails the step. An unsubmitted one still counts as done but leaves a note
  // telling the user to press Enter.
  out.Err = step(kStepDeliver, [&]() -> base::Error {
    Delivered d = deliver(ctx, p, env, m.ID, first);
    if (d.Outcome == Typed::Failed) return base::Wrapf(d.Err, "交接摘要没有送入：{}", d.Err);
    if (d.Outcome == Typed::Unsubmitted) rec.Note = "交接摘要留在新会话的输入框中，没有提交：到它的 Named Tab 中按回车";
    return {};
  });
  return out;
}

}  // namespace session

namespace base::json {

namespace {

// Mirrors Step with Took as a plain integer count, which the json Describe machinery can encode.
struct stepWire {
  std::string What;
  int64_t Took = 0;
  bool Done = false;
};

}  // namespace

template <>
struct Describe<stepWire> {
  static constexpr auto fields =
      std::tuple{F("what", &stepWire::What), F("took", &stepWire::Took), F("done", &stepWire::Done)};
};

void Codec<session::Step>::Write(Writer& w, const session::Step& s) {
  // The duration's count() is written as is. Two seconds become 2000000000, as the header's
  // nanosecond rule expects.
  Encode(w, stepWire{s.What, static_cast<int64_t>(s.Took.count()), s.Done});
}

Error Codec<session::Step>::Read(const Value& v, session::Step& s) {
  stepWire wire;
  Error err = Decode(v, wire);
  // s is overwritten even when Decode fails, taking whatever fields were decoded, and the error is
  // returned alongside.
  s = session::Step{std::move(wire.What), base::Duration{wire.Took}, wire.Done};
  return err;
}

}  // namespace base::json
