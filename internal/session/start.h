// Starting one Member's agent session in a run: find or make the Member's
// named tab, make sure its shell waits at the prompt, choose the ways the
// session may start (resume the saved session, reuse its identifier, start a
// new one), try them in order through the tool's agent start, and record in
// the binding what was started. Used by bringing the team online, adjusting
// a live agent and rotation; everything works on the run record `up`.
//
//   Started s = start(ctx, run, member, run.state.Members[member.ID], r, /*wait=*/false);
//   if (s.result.Outcome == kFailed) ... s.result.Reason ...
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "internal/session/brief.h"
#include "internal/session/state.h"
#include "internal/session/up.h"
#include "internal/tavro/records.h"
#include "internal/team/team.h"

namespace session {

// Prompt checks and start attempts are both made at most this often, this
// far apart (so each waits at most 39 pauses).
inline constexpr int kStartAttempts = 40;
inline constexpr base::Duration kStartPause = std::chrono::milliseconds(250);

// What a start came to: the Result, and the started agent (empty when the
// start failed).
struct Started {
  Result result;
  tavro::Agent agent;
};

// Starts the Member's agent and updates its binding `b` (in memory; the run
// saves the state) and the run's agent map. `r` has Member and Agent set;
// `wait` says an agent was just ended in the Member's pane, so its shell may
// need a moment to come back to its prompt.
Started start(const base::Context& ctx, up& u, const team::Member& m, Binding& b, Result r, bool wait);

// The launches to try, in order (one to three).
std::vector<launch> plan(up& u, const team::Member& m, const Binding& b);

// The Member's named tab and its pane, and whether the tab is new to the
// Member (created, or the spare tab taken); `err` when it could not be had.
struct NamedTab {
  std::string tab;
  std::string pane;
  bool fresh = false;
  base::Error err;
};
NamedTab namedTab(const base::Context& ctx, up& u, const team::Member& m, const Binding& b);

// Success when the pane's shell waits at its prompt; with `wait`, checks up
// to kStartAttempts times before naming what runs there.
base::Error atPrompt(const base::Context& ctx, up& u, std::string_view pane, bool wait);

// The tool could not start the agent yet (the pane is still busy, or typing
// into it failed): worth trying again shortly.
bool notReady(const base::Error& err) noexcept;

// Checks the pane's processes up to `checks` times (at least once),
// kStartPause apart, until its shell waits at the prompt; the processes last
// seen.
base::Result<tavro::Processes> promptChecks(const base::Context& ctx, const Env& env, std::string_view pane,
                                            int checks);

// Starts an agent of `kind` under `name` in `pane`, trying again (up to
// kStartAttempts tries, kStartPause apart) while the tool is notReady.
base::Result<tavro::Agent> startAgent(const base::Context& ctx, const Env& env, std::string_view name,
                                      std::string_view kind, std::string_view pane,
                                      const std::vector<std::string>& argv);

}  // namespace session
