// Package tavrotest holds stand-ins for the `tavro` tool: Fake, an in-process
// session::Tavro over a model of the server, and the fake-tavro program with
// the tool's command lines over a JSON state file.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/time.h"
#include "internal/session/tavro.h"
#include "internal/tavro/tavrotest/model.h"

namespace tavro::tavrotest {

// One call of an operation: its name ("StartAgent") and its arguments as
// given (lists flattened in order, durations in whole milliseconds).
struct Call {
  std::string Op;
  std::vector<std::string> Args;
  friend bool operator==(const Call&, const Call&) = default;
};

// An in-process server. Answers like the tool, records every call, fails
// calls as scripted, and keeps a clock that only its waits and Sleep move, so
// that polling loops given Now and Sleep take no real time. Thread-safe.
class Fake final : public session::Tavro {
 public:
  // An empty running server, version 0.9.5; the clock starts 2026-01-01 00:00 UTC.
  Fake();
  explicit Fake(State s);

  // Scripting. The next call of `op` fails with the tool's error `code`.
  void Fail(std::string op, std::string code, std::string message = "scripted failure");
  // The next call of `op` fails with a plain standard-error text.
  void FailPlain(std::string op, std::string text);
  // Runs `f(model)` under the lock; for setting up and inspecting the server.
  template <class F>
  decltype(auto) With(F&& f) {
    std::lock_guard lock(mu_);
    return std::forward<F>(f)(model_);
  }
  State Snapshot() const;

  // Shortcuts over With.
  session::CreatedWorkspace AddWorkspace(std::string_view cwd, std::string_view label = "Team");
  base::Result<session::CreatedTab> AddTab(std::string_view workspace, std::string_view cwd, std::string_view label);
  base::Result<tavro::Agent> AddAgent(std::string_view pane, std::string_view name, std::string_view kind,
                                      std::string_view status = "idle");
  void SetStatus(std::string_view agent, std::string_view status);
  void SetScreen(std::string_view pane, std::vector<std::string> lines);
  void SetServer(ServerState s);

  // The call log.
  std::vector<Call> Calls() const;
  std::vector<Call> CallsOf(std::string_view op) const;
  void ClearCalls();

  // The clock: inject as the environment's Now and Sleep.
  base::Time Now() const;
  void Sleep(base::Duration d);
  // The total of all Sleep calls.
  base::Duration Slept() const;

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
  base::Error RenameAgent(const base::Context& ctx, std::string_view agent, std::string_view name);

 private:
  // Logs the call and decides whether it fails before reaching the model.
  base::Error begin(const base::Context& ctx, std::string_view op, std::vector<std::string> args);

  mutable std::mutex mu_;
  Model model_;
  std::vector<Call> calls_;
  base::Duration slept_{0};
};

// The tool's command words of an operation ("agent list" for "Agents"); how
// failures name it.
std::string_view CommandOf(std::string_view op);

}  // namespace tavro::tavrotest
