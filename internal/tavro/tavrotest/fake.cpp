/*
 * Serves the tavro client operations from a model on a virtual clock that always starts at the
 * same instant, recording each call. Every method except the constructors and begin locks mu_, so
 * calls from several threads are serialized. Each client operation first passes through begin,
 * which logs the call with its flattened arguments, then fails on a cancelled context, on a fault
 * the model reports for that operation, or on a stopped server, before the model runs the
 * operation. Setup helpers change the model directly without logging a call, and Sleep advances
 * the clock instead of blocking.
 */
#include "internal/tavro/tavrotest/fake.h"

#include "internal/tavro/tavro.h"

namespace tavro::tavrotest {

namespace {

// 2026-01-01T00:00:00Z.
constexpr int64_t kStart = 1'767'225'600LL * 1'000'000'000LL;

// Makes an owned copy, since Call argument lists outlive the string_views they are built from.
std::string str(std::string_view s) { return std::string(s); }

// head is taken by value and extended, so fixed arguments come first and the variable list
// follows, e.g. {agent} plus keys for SendKeys.
std::vector<std::string> concat(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

}  // namespace

// Maps an operation name to the command words used in error text, matching the leading arguments
// the real client builds; PromptAgent and PromptAgentWait share "agent prompt", and an unknown
// name is returned unchanged.
std::string_view CommandOf(std::string_view op) {
  static constexpr std::pair<std::string_view, std::string_view> kOps[] = {
      {"Agents", "agent list"},         {"CloseTab", "tab close"},
      {"CloseWorkspace", "workspace close"}, {"CreateTab", "tab create"},
      {"CreateWorkspace", "workspace create"}, {"PaneGet", "pane get"},
      {"Panes", "pane list"},           {"Processes", "pane process-info"},
      {"PromptAgent", "agent prompt"},  {"PromptAgentWait", "agent prompt"},
      {"Read", "agent read"},           {"RenameTab", "tab rename"},
      {"SendKeys", "agent send-keys"},  {"Server", "status server"},
      {"StartAgent", "agent start"},    {"Tab", "tab get"},
      {"WaitAgent", "agent wait"},      {"Workspace", "workspace get"},
      {"Workspaces", "workspace list"}, {"RenameAgent", "agent rename"},
  };
  for (const auto& [name, words] : kOps) {
    if (name == op) return words;
  }
  return op;
}

// Both constructors set the clock to kStart, so Now and every model timestamp start from the same
// instant in each run.
Fake::Fake() { model_.set_now(kStart); }

Fake::Fake(State s) : model_(std::move(s)) { model_.set_now(kStart); }

// Appends a Fault with a code; when begin gets it back from the model, the operation fails with a
// coded tavro Error, as an error envelope from the real tool would.
void Fake::Fail(std::string op, std::string code, std::string message) {
  std::lock_guard lock(mu_);
  model_.state().Faults.push_back(Fault{std::move(op), std::move(code), std::move(message)});
}

// An empty code makes begin return plain text prefixed with the command words and carrying no
// code, like stderr text from the real tool.
void Fake::FailPlain(std::string op, std::string text) {
  std::lock_guard lock(mu_);
  model_.state().Faults.push_back(Fault{std::move(op), {}, std::move(text)});
}

// Returns State by value, so the caller gets a copy taken under the lock.
State Fake::Snapshot() const {
  std::lock_guard lock(mu_);
  return model_.state();
}

// Setup path: no call is logged and neither faults nor a stopped server are checked, unlike
// CreateWorkspace.
session::CreatedWorkspace Fake::AddWorkspace(std::string_view cwd, std::string_view label) {
  std::lock_guard lock(mu_);
  return model_.CreateWorkspace(cwd, label, {});
}

base::Result<session::CreatedTab> Fake::AddTab(std::string_view workspace, std::string_view cwd,
                                               std::string_view label) {
  std::lock_guard lock(mu_);
  return model_.CreateTab(workspace, cwd, label, {});
}

base::Result<tavro::Agent> Fake::AddAgent(std::string_view pane, std::string_view name, std::string_view kind,
                                          std::string_view status) {
  std::lock_guard lock(mu_);
  return model_.AddAgent(pane, name, kind, status);
}

void Fake::SetStatus(std::string_view agent, std::string_view status) {
  std::lock_guard lock(mu_);
  AgentState* a = model_.FindAgent(agent);
  // Misusef reports a setup mistake when the agent was never added; zeroing TurnEndsAt accompanies
  // every status set here.
  if (!a) base::Misusef("tavrotest: SetStatus of agent {}, which does not exist; add it first", agent);
  a->Status = status;
  a->TurnEndsAt = 0;
}

void Fake::SetScreen(std::string_view pane, std::vector<std::string> lines) {
  std::lock_guard lock(mu_);
  PaneState* p = model_.FindPane(pane);
  if (!p) base::Misusef("tavrotest: SetScreen of pane {}, which does not exist; add it first", pane);
  p->Screen = std::move(lines);
}

void Fake::SetServer(ServerState s) {
  std::lock_guard lock(mu_);
  model_.state().Server = std::move(s);
}

std::vector<Call> Fake::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::vector<Call> Fake::CallsOf(std::string_view op) const {
  std::lock_guard lock(mu_);
  std::vector<Call> out;
  for (const Call& c : calls_)
    if (c.Op == op) out.push_back(c);
  return out;
}

void Fake::ClearCalls() {
  std::lock_guard lock(mu_);
  calls_.clear();
}

base::Time Fake::Now() const {
  std::lock_guard lock(mu_);
  return base::Time::FromUnixNano(model_.now());
}

void Fake::Sleep(base::Duration d) {
  std::lock_guard lock(mu_);
  // Only positive durations advance the model's clock; slept_ sums every duration as given.
  if (d.count() > 0) model_.advance(d.count());
  slept_ += d;
}

base::Duration Fake::Slept() const {
  std::lock_guard lock(mu_);
  return slept_;
}

// Caller must hold mu_. The call is logged first, so failing calls still appear in Calls and
// CallsOf. Server is exempt from the stopped check so a test can read the status of a stopped
// server.
base::Error Fake::begin(const base::Context& ctx, std::string_view op, std::vector<std::string> args) {
  calls_.push_back(Call{std::string(op), std::move(args)});
  std::string_view words = CommandOf(op);
  // A cancelled context on CloseTab, for example, gives the command words "tab close" before the
  // context's error, which stays reachable through the wrap.
  if (base::Error err = ctx.Err()) return base::Wrapf(err, "tavro {}：{}", words, err);
  if (std::optional<Fault> f = model_.Begin(op)) {
    // A fault with a code becomes a tavro Error, so HasCode finds it just as it does for the real
    // client.
    if (!f->Code.empty()) return NewError(std::move(f->Code), std::move(f->Message));
    return base::Errorf("tavro {}：{}", words, f->Message);
  }
  if (op != "Server" && !model_.state().Server.Running) return model_.Stopped();
  return {};
}

base::Result<std::vector<tavro::Agent>> Fake::Agents(const base::Context& ctx) {
  std::lock_guard lock(mu_);
  // BASE_RETURN_IF_ERROR returns begin's error at once, so the model is not touched by a failed
  // call.
  BASE_RETURN_IF_ERROR(begin(ctx, "Agents", {}));
  return model_.Agents();
}

base::Error Fake::CloseTab(const base::Context& ctx, std::string_view tab) {
  std::lock_guard lock(mu_);
  BASE_RETURN_IF_ERROR(begin(ctx, "CloseTab", {str(tab)}));
  return model_.CloseTab(tab);
}

base::Error Fake::CloseWorkspace(const base::Context& ctx, std::string_view workspace) {
  std::lock_guard lock(mu_);
  BASE_RETURN_IF_ERROR(begin(ctx, "CloseWorkspace", {str(workspace)}));
  return model_.CloseWorkspace(workspace);
}

base::Result<session::CreatedTab> Fake::CreateTab(const base::Context& ctx, std::string_view workspace,
                                                  std::string_view cwd, std::string_view label,
                                                  const std::vector<std::string>& env) {
  std::lock_guard lock(mu_);
  BASE_RETURN_IF_ERROR(begin(ctx, "CreateTab", concat({str(workspace), str(cwd), str(label)}, env)));
  return model_.CreateTab(workspace, cwd, label, env);
}

base::Result<session::CreatedWorkspace> Fake::CreateWorkspace(const base::Context& ctx, std::string_view cwd,
                                                              std::string_view label,
                                                              const std::vector<std::string>& env) {
  std::lock_guard lock(mu_);
  BASE_RETURN_IF_ERROR(begin(ctx, "CreateWorkspace", concat({str(cwd), str(label)}, env)));
  return model_.CreateWorkspace(cwd, label, env);
}

base::Result<tavro::Pane> Fake::PaneGet(const base::Context& ctx, std::string_view pane) {
  std::lock_guard lock(mu_);
  BASE_RETURN_IF_ERROR(begin(ctx, "PaneGet", {str(pane)}));
  return model_.PaneGet(pane);
}

base::Result<std::vector<tavro::Pane>> Fake::Panes(const base::Context& ctx, std::string_view workspace) {
  std::lock_guard lock(mu_);
  BASE_RETURN_IF_ERROR(begin(ctx, "Panes", {str(workspace)}));
  return model_.Panes(workspace);
}

base::Result<tavro::Processes> Fake::Processes(const base::Context& ctx, std::string_view pane) {
  std::lock_guard lock(mu_);
  BASE_RETURN_IF_ERROR(begin(ctx, "Processes", {str(pane)}));
  return model_.Processes(pane);
}

base::Result<tavro::Agent> Fake::PromptAgent(const base::Context& ctx, std::string_view agent,
                                             std::string_view text) {
  std::lock_guard lock(mu_);
  BASE_RETURN_IF_ERROR(begin(ctx, "PromptAgent", {str(agent), str(text)}));
  return model_.PromptAgent(agent, text);
}

base::Result<tavro::Agent> Fake::PromptAgentWait(const base::Context& ctx, std::string_view agent,
                                                 std::string_view text, base::Duration timeout) {
  std::lock_guard lock(mu_);
  // The call log holds the timeout as text from Millis, while the model gets integer milliseconds;
  // duration_cast truncates, so 1999 microseconds gives 1.
  BASE_RETURN_IF_ERROR(begin(ctx, "PromptAgentWait", {str(agent), str(text), Millis(timeout)}));
  return model_.PromptAgentWait(agent, text, std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count());
}

base::Result<std::vector<std::string>> Fake::Read(const base::Context& ctx, std::string_view agent, int lines) {
  std::lock_guard lock(mu_);
  // The line count is logged as decimal text after the agent name.
  BASE_RETURN_IF_ERROR(begin(ctx, "Read", {str(agent), std::to_string(lines)}));
  return model_.Read(agent, lines);
}

base::Error Fake::RenameTab(const base::Context& ctx, std::string_view tab, std::string_view label) {
  std::lock_guard lock(mu_);
  BASE_RETURN_IF_ERROR(begin(ctx, "RenameTab", {str(tab), str(label)}));
  return model_.RenameTab(tab, label);
}

base::Error Fake::SendKeys(const base::Context& ctx, std::string_view agent, const std::vector<std::string>& keys) {
  std::lock_guard lock(mu_);
  BASE_RETURN_IF_ERROR(begin(ctx, "SendKeys", concat({str(agent)}, keys)));
  return model_.SendKeys(agent, keys);
}

base::Result<tavro::Server> Fake::Server(const base::Context& ctx) {
  std::lock_guard lock(mu_);
  BASE_RETURN_IF_ERROR(begin(ctx, "Server", {}));
  return model_.Server();
}

base::Result<tavro::Agent> Fake::StartAgent(const base::Context& ctx, std::string_view agent, std::string_view kind,
                                            std::string_view pane, const std::vector<std::string>& args) {
  std::lock_guard lock(mu_);
  BASE_RETURN_IF_ERROR(begin(ctx, "StartAgent", concat({str(agent), str(kind), str(pane)}, args)));
  return model_.StartAgent(agent, kind, pane, args);
}

base::Result<tavro::Tab> Fake::Tab(const base::Context& ctx, std::string_view tab) {
  std::lock_guard lock(mu_);
  BASE_RETURN_IF_ERROR(begin(ctx, "Tab", {str(tab)}));
  return model_.Tab(tab);
}

base::Result<tavro::Agent> Fake::WaitAgent(const base::Context& ctx, std::string_view agent, base::Duration timeout,
                                           const std::vector<std::string>& states) {
  std::lock_guard lock(mu_);
  // Logged as agent, timeout, then each wanted state, the same order the model receives them in.
  BASE_RETURN_IF_ERROR(begin(ctx, "WaitAgent", concat({str(agent), Millis(timeout)}, states)));
  return model_.WaitAgent(agent, std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count(), states);
}

base::Result<tavro::Workspace> Fake::Workspace(const base::Context& ctx, std::string_view workspace) {
  std::lock_guard lock(mu_);
  BASE_RETURN_IF_ERROR(begin(ctx, "Workspace", {str(workspace)}));
  return model_.Workspace(workspace);
}

base::Result<std::vector<tavro::Workspace>> Fake::Workspaces(const base::Context& ctx) {
  std::lock_guard lock(mu_);
  BASE_RETURN_IF_ERROR(begin(ctx, "Workspaces", {}));
  return model_.Workspaces();
}

base::Error Fake::RenameAgent(const base::Context& ctx, std::string_view agent, std::string_view name) {
  std::lock_guard lock(mu_);
  BASE_RETURN_IF_ERROR(begin(ctx, "RenameAgent", {str(agent), str(name)}));
  return model_.RenameAgent(agent, name);
}

}  // namespace tavro::tavrotest
