// Relieving a Member whose agent context fills up. Compaction types the agent
// program's own compaction command into the running session. Rotation
// replaces the session: it asks the agent for a hand-off summary in
// `.tavro-team/handoff/<id>.md`, waits until the agent is idle and the file is
// not blank, ends the session, starts a fresh one in the same named tab and
// types the summary in as its first message. Rotation refuses a busy Member,
// so that no task or delegation is cut in half, and reports each step while it
// runs. Both are open to the user and to the Member's direct parent; only the
// user may compact or rotate the Orchestrator.
//
//   session::RotateResult r = session::Rotate(ctx, p, env, "coder", false,
//                                             [](const session::Step& s) { show(s); });
//   if (base::Is(r.Err, session::ErrNoHandoff)) ... offer to rotate without a summary ...
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/time.h"
#include "internal/session/deliver.h"
#include "internal/session/env.h"
#include "internal/session/project.h"
#include "internal/team/team.h"

namespace session {

// The agent did not write its hand-off summary in time; callers may offer to
// rotate without one.
inline const base::Error ErrNoHandoff = base::Error::New("没有拿到交接摘要");
// The caller runs outside any tavro session and the team is not online.
inline const base::Error ErrOutsideTavroAgents = base::Error::New(
    "需要在 Team 所在的 Tavro 会话中执行（没有检测到 TAVRO_ENV=1，Team 也还没有上线），没有改动任何 Agent 会话");

// The steps of a rotation, in the order they run.
inline constexpr std::string_view kStepHandoff = "等待交接摘要";  // only with a hand-off
inline constexpr std::string_view kStepQuit = "结束会话";
inline constexpr std::string_view kStepStart = "启动新会话";
inline constexpr std::string_view kStepDeliver = "送入交接摘要";

// The hand-off summary is looked for this often, this far apart; the first
// look comes one pause after the request was typed.
inline constexpr base::Duration kHandoffPause = std::chrono::seconds(2);
inline constexpr base::Duration kHandoffWait = std::chrono::seconds(180);

// One timed step.
struct Step {
  std::string What;
  base::Duration Took{0};
  bool Done = false;

  friend bool operator==(const Step&, const Step&) = default;
};

// The record of one rotation.
struct Rotation {
  std::string Member;
  // The old agent's tab, replaced by the binding's once the new session was started.
  std::string Tab;
  std::string Session;               // the new session's identifier, as bound
  std::string Handoff;               // the summary file, once a summary is to be delivered
  std::vector<session::Step> Steps;  // run so far, in order
  std::string Note;                  // what the user still has to do

  friend bool operator==(const Rotation&, const Rotation&) = default;
};

// Called on the caller's thread as each step starts (not done, no duration)
// and again when it succeeded (done, with its duration). A failed step is
// reported only in the record and the error.
using StepProgress = std::function<void(const Step&)>;

// The record (present once the checks passed, holding the steps run up to an
// error) and the error that stopped the rotation.
struct RotateResult {
  std::optional<session::Rotation> Rotation;
  base::Error Err;
};

// Types the compaction command into the Member's agent without waiting for
// it; the confirmation to show.
base::Result<std::string> Compact(const base::Context& ctx, const Project& p, const Env& env, std::string_view member);

// Rotates the Member's agent session; with `no_handoff` no summary is asked
// for and the new session is told where to find the history.
RotateResult Rotate(const base::Context& ctx, const Project& p, const Env& env, std::string_view member,
                    bool no_handoff, const StepProgress& progress);

// The checks compaction and rotation share, and what they found.
struct operation {
  team::Config c;
  AgentMap agents;     // the server's agents when the operation began
  std::string caller;  // the calling Member; empty for the user
  team::Member target;
};
// `verb` ("压缩", "轮换") names the operation in refusals.
base::Result<operation> operate(const base::Context& ctx, const Project& p, const Env& env, std::string_view member,
                                std::string_view verb);

// Why the Member may not be disturbed because of the tasks: the first open
// task it holds or delegated; empty when none (or when the tasks cannot be
// listed).
std::string engaged(const Project& p, std::string_view member);

// The path of the Member's hand-off summary file.
std::string handoffPath(const Project& p, std::string_view member);

// Asks the Member's agent for its summary and waits for it: the file's whole
// content once the agent is idle (or done) and the file holds more than white
// space.
base::Result<std::string> handoff(const base::Context& ctx, const Project& p, const Env& env, const team::Member& m);

}  // namespace session

// A duration is written as whole nanoseconds.
template <>
struct base::json::Codec<session::Step> {
  static void Write(Writer& w, const session::Step& s);
  static Error Read(const Value& v, session::Step& s);
  static bool Empty(const session::Step&) { return false; }
};

template <>
struct base::json::Describe<session::Rotation> {
  static constexpr auto fields = std::tuple{F("member", &session::Rotation::Member),
                                            F("tab", &session::Rotation::Tab),
                                            F("session", &session::Rotation::Session, kOmitEmpty),
                                            F("handoff", &session::Rotation::Handoff, kOmitEmpty),
                                            F("steps", &session::Rotation::Steps),
                                            F("note", &session::Rotation::Note, kOmitEmpty)};
};
