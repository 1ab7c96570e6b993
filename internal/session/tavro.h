// The operations of the `tavro` server as the team engine uses them. The real
// client is tavro::Client; tests use tavro::tavrotest::Fake.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "internal/tavro/records.h"

namespace session {

// A new tab and its root pane.
struct CreatedTab {
  tavro::Tab Tab;
  tavro::Pane Pane;
};

// A new workspace, its first tab and that tab's root pane.
struct CreatedWorkspace {
  tavro::Workspace Workspace;
  tavro::Tab Tab;
  tavro::Pane Pane;
};

// Every call runs one server operation and waits for it; the context bounds it.
// Implementations are safe to call from any number of threads at once.
class Tavro {
 public:
  virtual ~Tavro() = default;

  virtual base::Result<std::vector<tavro::Agent>> Agents(const base::Context& ctx) = 0;
  virtual base::Error CloseTab(const base::Context& ctx, std::string_view tab) = 0;
  virtual base::Error CloseWorkspace(const base::Context& ctx, std::string_view workspace) = 0;
  // `env` entries are "NAME=value" and go to every shell of the tab.
  virtual base::Result<CreatedTab> CreateTab(const base::Context& ctx, std::string_view workspace,
                                             std::string_view cwd, std::string_view label,
                                             const std::vector<std::string>& env) = 0;
  virtual base::Result<CreatedWorkspace> CreateWorkspace(const base::Context& ctx, std::string_view cwd,
                                                         std::string_view label,
                                                         const std::vector<std::string>& env) = 0;
  virtual base::Result<tavro::Pane> PaneGet(const base::Context& ctx, std::string_view pane) = 0;
  virtual base::Result<std::vector<tavro::Pane>> Panes(const base::Context& ctx, std::string_view workspace) = 0;
  virtual base::Result<tavro::Processes> Processes(const base::Context& ctx, std::string_view pane) = 0;
  // Types `text` into the agent and submits it, without waiting for the agent.
  virtual base::Result<tavro::Agent> PromptAgent(const base::Context& ctx, std::string_view agent,
                                                 std::string_view text) = 0;
  // Like PromptAgent, then waits up to `timeout` until the agent is "working" or "blocked".
  virtual base::Result<tavro::Agent> PromptAgentWait(const base::Context& ctx, std::string_view agent,
                                                     std::string_view text, base::Duration timeout) = 0;
  // The last `lines` lines of the agent's visible screen, trailing blanks removed.
  virtual base::Result<std::vector<std::string>> Read(const base::Context& ctx, std::string_view agent,
                                                      int lines) = 0;
  virtual base::Error RenameTab(const base::Context& ctx, std::string_view tab, std::string_view label) = 0;
  virtual base::Error SendKeys(const base::Context& ctx, std::string_view agent,
                               const std::vector<std::string>& keys) = 0;
  virtual base::Result<tavro::Server> Server(const base::Context& ctx) = 0;
  // Starts `kind` in `pane` under the name `agent`, with `args` for the program.
  virtual base::Result<tavro::Agent> StartAgent(const base::Context& ctx, std::string_view agent,
                                                std::string_view kind, std::string_view pane,
                                                const std::vector<std::string>& args) = 0;
  virtual base::Result<tavro::Tab> Tab(const base::Context& ctx, std::string_view tab) = 0;
  // Waits up to `timeout` until the agent's status is one of `states`.
  virtual base::Result<tavro::Agent> WaitAgent(const base::Context& ctx, std::string_view agent,
                                               base::Duration timeout, const std::vector<std::string>& states) = 0;
  virtual base::Result<tavro::Workspace> Workspace(const base::Context& ctx, std::string_view workspace) = 0;
  virtual base::Result<std::vector<tavro::Workspace>> Workspaces(const base::Context& ctx) = 0;
};

}  // namespace session
