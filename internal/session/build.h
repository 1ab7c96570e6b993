// Building a team in a guided conversation: the engine installs the
// team-building and collaboration skills into the project, opens a tab
// labelled "建 Team" in the team's workspace (creating the workspace when the
// team has none) and starts an agent there whose first message asks it to
// analyse the project and agree a team with the user. The agent is no
// Member: it is known only through the building binding of state.json, and
// ending the session closes its tab and clears that binding.
//
//   session::OpenedBuilding o = session::OpenBuilding(ctx, env, dir, "", [](session::BuildStep s) { show(s); });
//   if (o.Err) ... o.Result.At says which step failed ...
//   ...
//   base::Error err = session::EndBuilding(ctx, o.Result.Project, env);
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "internal/session/env.h"
#include "internal/session/project.h"
#include "internal/session/state.h"

namespace session {

// The label of the building tab. A tab is a project's building tab only while
// it lies in the team's workspace and carries exactly this label.
inline constexpr std::string_view kBuildTabLabel = "建 Team";

// The agent kinds the application offers for a building agent, the first the
// default; another kind the server knows is accepted too.
inline constexpr std::array<std::string_view, 2> kBuildKinds{"claude", "codex"};

// How far opening has come: the step that begins.
enum BuildStep : int {
  BuildSkills = 0,  // writing the two skills
  BuildTab = 1,     // preparing the team workspace and the building tab
  BuildAgent = 2,   // starting the building agent
  BuildReady = 3,   // none: the building agent runs
};

// Called on the caller's thread as each step begins (never for BuildReady).
using BuildProgress = std::function<void(BuildStep)>;

// What opening did.
struct BuildResult {
  session::Project Project;
  BuildStep At = BuildSkills;                 // the step reached
  std::optional<session::Building> Building;  // once the tab exists
  bool Rebuild = false;                       // the project already had team.json
  bool Existing = false;                      // a building agent already ran in the tab: nothing was started
};

// The record, holding the step reached also when `Err` is set.
struct OpenedBuilding {
  BuildResult Result;
  base::Error Err;
};

// Opens the team-building session for the project folder `dir` with an agent
// of `kind` (empty: the first of kBuildKinds), acting as the user and as if
// run inside the tavro server. Opening again while the building agent runs in
// its tab starts nothing (Existing).
OpenedBuilding OpenBuilding(const base::Context& ctx, const Env& env, std::string_view dir, std::string_view kind,
                            const BuildProgress& progress);

// Ends the team-building session: closes the building tab while it is still
// the project's, and drops the binding. No binding: nothing to do.
base::Error EndBuilding(const base::Context& ctx, const Project& p, const Env& env);

// The name of the building agent in the server: "<project ID>_build".
std::string buildAgentName(const Project& p);

// Whether `<Dir>/.tavro-team/team.json` exists; an error other than its
// absence is returned.
base::Result<bool> hasConfig(const Project& p);

// Whether `tab` is the project's building tab under the state `st`: it lies
// in st.Workspace and is labelled kBuildTabLabel. False when the server no
// longer knows the tab ("tab_not_found"); any other failure (a time-out, a
// server that does not answer) is returned, since it says nothing about the
// tab.
base::Result<bool> ownsTab(const base::Context& ctx, const Env& env, const State& st, std::string_view tab);

// Finds the project's building tab or makes one (and the team's workspace
// when there is none), and records it in state.json under the state lock.
// `Building` is set once the tab exists, also when saving it failed.
struct BuildingTab {
  std::optional<session::Building> Building;
  base::Error Err;
};
BuildingTab buildingTab(const base::Context& ctx, const Project& p, const Env& env, bool rebuild,
                        std::string_view kind);

// Waits (kStartAttempts checks, kStartPause apart) until the shell of `pane`
// is at its prompt; then names what runs there.
base::Error atPrompt(const base::Context& ctx, const Env& env, std::string_view pane);

}  // namespace session
