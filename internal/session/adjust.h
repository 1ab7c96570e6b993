// Keeping an online team in line with its configuration without disturbing
// work in progress: a live Member whose agent kind, extra arguments or brief
// changed is re-briefed (the new brief typed into its session) or restarted;
// a Member dropped from the configuration is taken offline. A Member that is
// working, waiting for the user, holding an open task or waiting for a
// delegated task's result is left alone: the change is deferred to a later
// run. All of it works on the run record `up`.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/file.h"
#include "internal/session/state.h"
#include "internal/session/up.h"
#include "internal/tavro/records.h"
#include "internal/task/task.h"
#include "internal/team/team.h"

namespace session {

// Appended, after "，", to every deferred change.
inline constexpr std::string_view kDeferralTail = "空闲且没有未完成的 Task 时再让调整生效";
// Typed into a session before its new brief.
inline constexpr std::string_view kRebriefPreamble =
    "[tavro-team] 你的身份说明已更新。以下内容取代你常设指令中的身份说明，以此为准：\n\n";
// How often, one second apart, ending a session is checked.
inline constexpr int kQuitChecks = 20;

// What changed between a binding and its Member. An empty digest in the
// binding never counts.
struct drift {
  bool kind = false;   // the agent kind
  bool args = false;   // the extra launch arguments
  bool brief = false;  // the brief

  bool any() const noexcept { return kind || args || brief; }
  // "Agent 类型由 claude 改为 codex，附加启动参数已改变，身份说明已改变" (the
  // parts that apply); empty when nothing drifted.
  std::string why(const Binding& b, const team::Member& m) const;

  friend bool operator==(const drift&, const drift&) = default;
};

drift drifted(const Binding& b, const team::Member& m, std::string_view brief_text);

// The session still holds an older brief than the current one; never for
// pi, which reads its brief file at every start.
bool stale(const up& u, const team::Member& m, const Binding& b);

// Why an agent of this status may not be disturbed; empty when it is idle or
// done.
std::string busyStatus(const tavro::Agent& agent);
// Why the Member may not be disturbed because of `tasks`: the first open task
// it holds or delegated; empty when none.
std::string busyTasks(const std::vector<task::Record>& tasks, std::string_view member);

// `reason`, "，" and kDeferralTail: a change put off.
std::string deferred(std::string_view reason);

// A claim on a Member: while `lock` is held no task can be given to or
// returned by it. When `busy` and `err` are both empty the claim succeeded;
// otherwise nothing is held.
struct Claimed {
  base::FileLock lock;
  std::string busy;  // why the Member may not be disturbed
  base::Error err;
};
// `agent` is the Member's agent as last reported; null when none runs.
Claimed claim(const up& u, std::string_view member, const tavro::Agent* agent);

// Ends the agent's session with its kind's quit command and waits (one
// second apart, kQuitChecks times) for it to leave; then drops it from the
// run's agent map.
base::Error quit(const base::Context& ctx, up& u, const tavro::Agent& agent);

// Types the re-brief message with `brief_text` into the agent; on delivery the
// binding's brief digest follows. Not delivered (and no error) when the
// agent waits for the user.
struct Rebriefed {
  bool delivered = false;
  base::Error err;
};
Rebriefed rebrief(const base::Context& ctx, up& u, std::string_view agent, Binding& b, std::string_view brief_text);

// Sends the Member its current brief: a busy reason when it waits for the
// user, the error of typing, or neither.
struct Sent {
  std::string busy;
  base::Error err;
};
Sent sendBrief(const base::Context& ctx, up& u, const team::Member& m, Binding& b);

// Brings a live agent that drifted in line (re-brief or restart), or defers
// it while the Member is busy; `r` is the Result so far.
Result adjust(const base::Context& ctx, up& u, const team::Member& m, Binding& b, const drift& d,
              const tavro::Agent& agent, Result r);

// Takes offline a Member bound in the state but no longer configured, unless
// it is busy ("kept"); its binding is dropped once it is gone.
Result remove(const base::Context& ctx, up& u, std::string_view id);

}  // namespace session
