// Package tavro is the engine's only way to the terminal-workspace server: a
// client that runs the `tavro` tool once per operation, waits for it and turns
// its reply envelope into records or errors. It keeps no state between calls.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/session/tavro.h"
#include "internal/tavro/records.h"

namespace tavro {

// What one run of the tool gave: its standard output and error, whole, and the
// run's failure (start, non-zero exit, ended context).
struct Output {
  std::string Stdout;
  std::string Stderr;
  base::Error Err;
};

// Runs the tool with `args` (without the program name) under `ctx`.
using Runner = std::function<Output(const base::Context& ctx, const std::vector<std::string>& args)>;

// The real runner: starts the program at `path` (searched on PATH when it has
// no "/") with standard input on the null device, captures both outputs whole
// and kills the program when `ctx` ends. Environment and working folder are
// the caller's.
Runner Exec(std::string path);

// The client of the tool. Safe for concurrent use: each call runs its own process.
class Client final : public session::Tavro {
 public:
  explicit Client(Runner run) : run_(std::move(run)) {}

  base::Result<std::vector<tavro::Agent>> Agents(const base::Context& ctx) override;
  base::Error CloseTab(const base::Context& ctx, std::string_view tab) override;
  base::Error CloseWorkspace(const base::Context& ctx, std::string_view workspace) override;
  base::Result<session::CreatedTab> CreateTab(const base::Context& ctx, std::string_view workspace,
                                              std::string_view cwd, std::string_view label,
                                              const std::vector<std::string>& env) override;
  base::Result<session::CreatedWorkspace> CreateWorkspace(const base::Context& ctx, std::string_view cwd,
                                                          std::string_view label,
                                                          const std::vector<std::string>& env) override;
  base::Result<tavro::Pane> PaneGet(const base::Context& ctx, std::string_view pane) override;
  base::Result<std::vector<tavro::Pane>> Panes(const base::Context& ctx, std::string_view workspace) override;
  base::Result<tavro::Processes> Processes(const base::Context& ctx, std::string_view pane) override;
  base::Result<tavro::Agent> PromptAgent(const base::Context& ctx, std::string_view agent,
                                         std::string_view text) override;
  base::Result<tavro::Agent> PromptAgentWait(const base::Context& ctx, std::string_view agent, std::string_view text,
                                             base::Duration timeout) override;
  base::Result<std::vector<std::string>> Read(const base::Context& ctx, std::string_view agent, int lines) override;
  base::Error RenameTab(const base::Context& ctx, std::string_view tab, std::string_view label) override;
  base::Error SendKeys(const base::Context& ctx, std::string_view agent, const std::vector<std::string>& keys) override;
  base::Result<tavro::Server> Server(const base::Context& ctx) override;
  base::Result<tavro::Agent> StartAgent(const base::Context& ctx, std::string_view agent, std::string_view kind,
                                        std::string_view pane, const std::vector<std::string>& args) override;
  base::Result<tavro::Tab> Tab(const base::Context& ctx, std::string_view tab) override;
  base::Result<tavro::Agent> WaitAgent(const base::Context& ctx, std::string_view agent, base::Duration timeout,
                                       const std::vector<std::string>& states) override;
  base::Result<tavro::Workspace> Workspace(const base::Context& ctx, std::string_view workspace) override;
  base::Result<std::vector<tavro::Workspace>> Workspaces(const base::Context& ctx) override;

  // Not used by the engine.
  base::Error RenameAgent(const base::Context& ctx, std::string_view agent, std::string_view name);

 private:
  Runner run_;
};

// A duration as the tool takes it: whole milliseconds, truncated.
std::string Millis(base::Duration d);

// How an attached terminal session ended.
enum class AttachEnd : int {
  Other = 0,            // the attach command exited for another or an unknown reason
  Detached = 1,         // the user detached
  AlreadyAttached = 2,  // another client is attached to that terminal
  TakenOver = 3,        // another client took the attachment over
  Ended = 4,            // the attachment was ended
};

struct AttachEnding {
  AttachEnd End = AttachEnd::Other;
  std::string Line;  // the line that explains it
};

// Explains how "tavro terminal attach" ended from the text it left in the
// terminal and its exit code.
AttachEnding AttachEnded(std::string_view text, int exit_code);

}  // namespace tavro
