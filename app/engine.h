// The team engine as the application calls it: one function per operation,
// each defaulting to the engine's own. Tests run the real engine over the
// in-process tavro stand-in and replace one entry only to block or fail that
// call.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/proposal/proposal.h"
#include "internal/session/approve.h"
#include "internal/session/build.h"
#include "internal/session/desk.h"
#include "internal/session/down.h"
#include "internal/session/env.h"
#include "internal/session/online.h"
#include "internal/session/project.h"
#include "internal/session/rotate.h"
#include "internal/session/snapshot.h"
#include "internal/session/steward.h"
#include "internal/session/upteam.h"
#include "internal/task/task.h"

namespace app {

// Each member is a std::function that starts as the session function of the same name, so a
// default-built Engine runs the real engine. Assigning one member replaces only that operation,
// and the others keep their defaults. Ctx, P and E shorten the context, project and environment
// references that most operations take first.
struct Engine {
  using Ctx = const base::Context&;
  using P = const session::Project&;
  using E = const session::Env&;

  // Live::refresh calls this on every read, with a context limited by the link's timeout and also
  // ended when the link stops. A failed Result becomes that read's error.
  std::function<base::Result<session::Snapshot>(Ctx, P, E)> TakeSnapshot = session::TakeSnapshot;
  std::function<task::UpdateResult(Ctx, P, E, std::string_view receiver, std::string_view text)> Send =
      session::Send;
  std::function<task::UpdateResult(Ctx, P, E, std::string_view id)> Cancel = session::Cancel;
  std::function<session::ApproveResult(Ctx, P, E, std::string_view id, const session::Progress&)> Approve =
      session::Approve;
  std::function<proposal::UpdateResult(Ctx, P, E, std::string_view id, std::string_view reason)> Reject =
      session::Reject;
  std::function<base::Result<std::string>(Ctx, P, E, std::string_view member)> Compact = session::Compact;
  // Rotate reports each step through a StepProgress rather than the Progress that Approve and
  // UpTeam take.
  std::function<session::RotateResult(Ctx, P, E, std::string_view member, bool no_handoff,
                                      const session::StepProgress&)>
      Rotate = session::Rotate;
  std::function<session::UpTeamResult(Ctx, P, E, const session::Progress&)> UpTeam = session::UpTeam;
  std::function<session::DownResult(Ctx, P, E, bool force)> Down = session::Down;
  // This is the only operation that takes no context, just the project and environment.
  std::function<session::Summoned(P, E)> SummonSteward = session::SummonSteward;
  // This takes a directory and a kind rather than a project, since no team exists yet.
  std::function<session::OpenedBuilding(Ctx, E, std::string_view dir, std::string_view kind,
                                        const session::BuildProgress&)>
      OpenBuilding = session::OpenBuilding;
  std::function<base::Error(Ctx, P, E)> EndBuilding = session::EndBuilding;
  // The two listing operations work from a session::Tavro instead of a project and environment.
  std::function<base::Result<std::vector<session::Known>>(Ctx, session::Tavro&)> OnlineProjects =
      session::OnlineProjects;
  std::function<base::Result<std::vector<session::Workspace>>(Ctx, session::Tavro&)> WorkspacesWithoutTeam =
      session::WorkspacesWithoutTeam;
};

}  // namespace app
