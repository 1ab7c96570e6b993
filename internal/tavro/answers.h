// The answers the `tavro` tool gives under "result" of its reply envelope, one
// record per operation. The client reads them and the fake-tavro stand-in
// writes them, so that both keep to one format.
#pragma once

#include <tuple>
#include <vector>

#include "base/json.h"
#include "internal/tavro/records.h"

namespace tavro::answers {

struct agentsAnswer {
  std::vector<tavro::Agent> agents;
};
struct agentAnswer {
  tavro::Agent agent;
};
// "tab create": the new tab and its root pane.
struct tabAnswer {
  tavro::Tab tab;
  tavro::Pane root_pane;
};
struct tabGetAnswer {
  tavro::Tab tab;
};
// "workspace create": the new workspace, its first tab and that tab's root pane.
struct workspaceAnswer {
  tavro::Workspace workspace;
  tavro::Tab tab;
  tavro::Pane root_pane;
};
struct workspaceGetAnswer {
  tavro::Workspace workspace;
};
struct workspacesAnswer {
  std::vector<tavro::Workspace> workspaces;
};
struct paneAnswer {
  tavro::Pane pane;
};
struct panesAnswer {
  std::vector<tavro::Pane> panes;
};
struct processesAnswer {
  tavro::Processes process_info;
};

}  // namespace tavro::answers

template <>
struct base::json::Describe<tavro::answers::agentsAnswer> {
  static constexpr auto fields = std::tuple{F("agents", &tavro::answers::agentsAnswer::agents)};
};
template <>
struct base::json::Describe<tavro::answers::agentAnswer> {
  static constexpr auto fields = std::tuple{F("agent", &tavro::answers::agentAnswer::agent)};
};
template <>
struct base::json::Describe<tavro::answers::tabAnswer> {
  static constexpr auto fields =
      std::tuple{F("tab", &tavro::answers::tabAnswer::tab), F("root_pane", &tavro::answers::tabAnswer::root_pane)};
};
template <>
struct base::json::Describe<tavro::answers::tabGetAnswer> {
  static constexpr auto fields = std::tuple{F("tab", &tavro::answers::tabGetAnswer::tab)};
};
template <>
struct base::json::Describe<tavro::answers::workspaceAnswer> {
  static constexpr auto fields = std::tuple{F("workspace", &tavro::answers::workspaceAnswer::workspace),
                                            F("tab", &tavro::answers::workspaceAnswer::tab),
                                            F("root_pane", &tavro::answers::workspaceAnswer::root_pane)};
};
template <>
struct base::json::Describe<tavro::answers::workspaceGetAnswer> {
  static constexpr auto fields = std::tuple{F("workspace", &tavro::answers::workspaceGetAnswer::workspace)};
};
template <>
struct base::json::Describe<tavro::answers::workspacesAnswer> {
  static constexpr auto fields = std::tuple{F("workspaces", &tavro::answers::workspacesAnswer::workspaces)};
};
template <>
struct base::json::Describe<tavro::answers::paneAnswer> {
  static constexpr auto fields = std::tuple{F("pane", &tavro::answers::paneAnswer::pane)};
};
template <>
struct base::json::Describe<tavro::answers::panesAnswer> {
  static constexpr auto fields = std::tuple{F("panes", &tavro::answers::panesAnswer::panes)};
};
template <>
struct base::json::Describe<tavro::answers::processesAnswer> {
  static constexpr auto fields = std::tuple{F("process_info", &tavro::answers::processesAnswer::process_info)};
};
