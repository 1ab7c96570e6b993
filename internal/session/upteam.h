// Bringing the whole team online, as often as asked: each run compares
// team.json with state.json and with the agents the server reports, and for
// every Member leaves its agent running, adjusts it, resumes it or starts it
// anew; Members dropped from the configuration are taken offline after all
// current ones. Then proposal answers still owed are delivered and the
// steward is summoned. A rerun with nothing changed starts nothing.
//
//   session::UpTeamResult r = session::UpTeam(ctx, p, env, [](const session::Result& one) { show(one); });
//   if (r.Upped) ... r.Upped->Results, r.Upped->Started ...
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/file.h"
#include "base/json.h"
#include "internal/session/env.h"
#include "internal/session/project.h"
#include "internal/session/up.h"
#include "internal/team/team.h"

namespace session {

// Called on the run's own thread with each Member's Result, in order, right
// after it was saved. May be empty.
using Progress = std::function<void(const Result&)>;

// One proposal answer handled after the run.
struct Given {
  std::string Proposal;  // the proposal ID
  std::string Notice;    // the answer's delivery state after the attempt

  friend bool operator==(const Given&, const Given&) = default;
};

// What bringing the team online did.
struct Upped {
  // Project-relative paths of collaboration-skill files that belong to the
  // user and were left unchanged.
  std::vector<std::string> Kept;
  std::vector<Result> Results;  // in the order produced
  std::vector<session::Given> Given;
  bool Started = false;    // this run started the steward
  base::Error StewardErr;  // why summoning the steward failed
};

// The record (present once the configuration loaded, holding what was done
// up to an error) and the error that stopped the run.
struct UpTeamResult {
  std::optional<session::Upped> Upped;
  base::Error Err;
};

// Brings the project's team online in the running tavro server.
UpTeamResult UpTeam(const base::Context& ctx, const Project& p, const Env& env, const Progress& progress);

// The member loop: every Member in tree order (only `only` when set), then,
// without a limit, the removed ones. Stops at a failure to save the state
// with the Results so far.
struct Ran {
  std::vector<Result> Results;
  base::Error Err;
};
Ran bringUp(const base::Context& ctx, const Project& p, const Env& env, const Progress& progress,
            std::string_view only);

// A prepared run and the state lock it holds (dropping it releases).
struct Begun {
  up run;
  base::FileLock lock;
};
// Prepares a run: the server check (`not_online` outside the server for a
// team never online), configuration and skills, the team folder, the state
// lock (ErrUpBusy), the binding to this server, briefs and reporter files,
// the workspace, the agents and panes. On error nothing is held.
base::Result<Begun> begin(const base::Context& ctx, const Project& p, const Env& env, const base::Error& not_online,
                          std::string_view only);

// Makes sure the team's workspace exists, creating it (and saving the state)
// when it is gone, unless the run is limited to one Member (ErrTeamGone).
base::Error workspace(const base::Context& ctx, up& u);

// One configured Member's Result: its live agent adopted, observed and
// adjusted when it drifted, or its agent started.
Result member(const base::Context& ctx, up& u, const team::Member& m);

// Delivers the proposal answers still pending to their proposers.
struct Gave {
  std::vector<session::Given> Given;
  base::Error Err;
};
Gave GiveNotices(const base::Context& ctx, const Project& p, const Env& env);

}  // namespace session

template <>
struct base::json::Describe<session::Given> {
  static constexpr auto fields =
      std::tuple{F("proposal", &session::Given::Proposal), F("notice", &session::Given::Notice)};
};
