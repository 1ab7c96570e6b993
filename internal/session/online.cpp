/*
 * Reads a tavro server's agents, workspaces and panes to list the projects whose teams have agents
 * online and the workspaces that have no team yet. OnlineProjects maps each agent's working folder
 * to a project, caching each lookup, and keeps a project only when an agent's name carries that
 * project's ID prefix. WorkspacesWithoutTeam takes each workspace's most common pane folder and
 * keeps it only if the folder exists and is not inside a project.
 */
#include "internal/session/online.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "internal/session/project.h"
#include "internal/tavro/records.h"

namespace session {

namespace {

// The folder most panes work in; the first in pane order among equals.
// Empty when no pane has one.
std::string mainFolder(const std::vector<tavro::Pane>& panes) {
  // A vector rather than a map keeps first-occurrence order, so ties go to the earlier pane.
  std::vector<std::pair<std::string, int>> counts;  // in order of first occurrence
  for (const tavro::Pane& pane : panes) {
    if (pane.Cwd.empty()) continue;
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == pane.Cwd; });
    if (it == counts.end()) {
      counts.emplace_back(pane.Cwd, 1);
    } else {
      ++it->second;
    }
  }
  std::string best;
  int most = 0;
  for (const auto& [dir, n] : counts) {
    // Strict > keeps the first of equal counts: with a:2 and b:2 seen in that order, a wins.
    if (n > most) {
      best = dir;
      most = n;
    }
  }
  return best;
}

}  // namespace

base::Result<std::vector<Known>> OnlineProjects(const base::Context& ctx, Tavro& server) {
  std::vector<tavro::Agent> agents = BASE_TRY(server.Agents(ctx));
  // Failed lookups are cached as nullopt too, so each folder is searched with Find only once.
  std::map<std::string, std::optional<Project>, std::less<>> found;  // working folder -> its project
  std::set<std::string, std::less<>> listed;
  std::vector<Known> out;
  for (const tavro::Agent& a : agents) {
    if (a.Name.empty() || a.Cwd.empty()) continue;
    auto it = found.find(a.Cwd);
    if (it == found.end()) {
      base::Result<Project> p = Find(a.Cwd);
      it = found.emplace(a.Cwd, p ? std::optional<Project>(std::move(*p)) : std::nullopt).first;
    }
    if (!it->second) continue;
    const Project& p = *it->second;
    // Only an agent named for this project's team makes it online; another
    // project's agent may well run in this folder.
    if (listed.contains(p.Dir) || !a.Name.starts_with(p.ID + "-")) continue;
    base::Result<team::Config> cfg = p.Config();
    // A project whose configuration cannot be read is left out silently.
    if (!cfg) continue;
    out.push_back(Known{cfg->Project, p.Dir, static_cast<int>(cfg->Members.size())});
    listed.insert(p.Dir);
  }
  // Sorting by folder makes the result independent of the server's agent order.
  std::sort(out.begin(), out.end(), [](const Known& a, const Known& b) { return a.Dir < b.Dir; });
  return out;
}

base::Result<std::vector<Workspace>> WorkspacesWithoutTeam(const base::Context& ctx, Tavro& server) {
  std::vector<tavro::Workspace> workspaces = BASE_TRY(server.Workspaces(ctx));
  // stable_sort keeps the server's order among workspaces with equal numbers.
  std::stable_sort(workspaces.begin(), workspaces.end(),
                   [](const tavro::Workspace& a, const tavro::Workspace& b) { return a.Number < b.Number; });
  std::set<std::string, std::less<>> seen;
  std::vector<Workspace> out;
  for (const tavro::Workspace& w : workspaces) {
    base::Result<std::vector<tavro::Pane>> panes = server.Panes(ctx, w.ID);
    if (!panes) {
      if (tavro::HasCode(panes.error(), "workspace_not_found")) continue;  // closed meanwhile
      // Any other pane error aborts the whole listing.
      return std::unexpected(panes.error());
    }
    std::string dir = mainFolder(*panes);
    // Of several workspaces sharing a main folder, only the first in Number order is offered.
    if (dir.empty() || !seen.insert(dir).second) continue;
    // The folder must still exist and must not already belong to a project that Find can locate.
    if (!pathExists(dir) || Find(dir)) continue;
    out.push_back(Workspace{w.ID, w.Label, std::move(dir)});
  }
  return out;
}

}  // namespace session
