// Taking the team down: closing the team's workspace in the tavro server,
// which ends every Member's pane and agent at once. Only the user may do it,
// and by default only while no Member holds an open task. A team that is
// already offline, or whose workspace is gone, is reported as such, not as an
// error. The team folder and state.json stay as they are, so that bringing
// the team online again starts from the kept binding.
//
//   session::DownResult r = session::Down(ctx, p, env, /*force=*/false);
//   if (base::Is(r.Err, session::ErrTasksOpen)) ... show r.Downed->Open ...
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/session/env.h"
#include "internal/session/project.h"
#include "internal/session/state.h"
#include "internal/task/task.h"
#include "internal/team/team.h"

namespace session {

// The team has never been online from this project: "Team 还没有上线". Down
// reports it in Downed::Already, not as an error.
inline const base::Error ErrNotOnline = base::Error::New("Team 还没有上线");
// Down refused because Members hold open tasks.
inline const base::Error ErrTasksOpen = base::Error::New("有 Member 承担着未完成的 Task");

// What taking the team down came to.
struct Downed {
  std::string Workspace;  // the workspace bound in state.json; empty when never bound
  std::string Already;    // why nothing had to be closed; empty when this call closed it
  std::vector<task::Record> Open;  // the open tasks found before closing, in store order
};

// The result, when there is one (also with ErrTasksOpen), and the error.
struct DownResult {
  std::optional<session::Downed> Downed;
  base::Error Err;
};

// Closes the team's workspace. `force` closes it even while tasks are open
// (they stay recorded as unfinished). Holds the state lock throughout, so it
// never overlaps a bring-online run.
DownResult Down(const base::Context& ctx, const Project& p, const Env& env, bool force);

// Where a pane of the team's tab `tab` is, for messages: " <label> 的 Named
// Tab " when a Member is bound to the tab, else " Team 的工作空间".
std::string where(const team::Config& cfg, const State& st, std::string_view tab);

// "T3 由 coder 承担，T5 由 writer 承担".
std::string Takers(const team::Config& cfg, const std::vector<task::Record>& records);

}  // namespace session
