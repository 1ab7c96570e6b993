// The other teams the running tavro server holds, and its workspaces that
// hold none: both derived from the server alone (the agents it runs and the
// working folders of its panes, each traced up to a project folder). Nothing
// is written and no lock is taken.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/session/tavro.h"

namespace session {

// A project whose team is online.
struct Known {
  std::string Name;  // the configuration's project name
  std::string Dir;   // the project folder
  int Members = 0;   // the number of configured Members

  friend bool operator==(const Known&, const Known&) = default;
};

// A tavro workspace whose working folder holds no team.
struct Workspace {
  std::string ID;
  std::string Label;
  std::string Dir;  // the folder most of its panes work in

  friend bool operator==(const Workspace&, const Workspace&) = default;
};

// The projects with at least one agent of their team's naming running at or
// under the project folder, sorted by folder (byte order). Fails only when
// the agents cannot be listed; a project that cannot be read is left out.
base::Result<std::vector<Known>> OnlineProjects(const base::Context& ctx, Tavro& server);

// The workspaces, by number, whose folder exists and lies in no project
// with a team; of several working in one folder only the first is listed.
// Fails when the workspaces, or the panes of one that still exists, cannot be
// listed.
base::Result<std::vector<Workspace>> WorkspacesWithoutTeam(const base::Context& ctx, Tavro& server);

}  // namespace session
