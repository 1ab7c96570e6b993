// A model of the terminal-workspace server for tests: workspaces, tabs, panes,
// agents, screens, process information and the server's status, with scripted
// faults and behaviours. Fake serves it in process; the fake-tavro program
// serves it from a JSON state file with the real tool's command lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/session/tavro.h"
#include "internal/tavro/records.h"

namespace tavro::tavrotest {

struct ServerState {
  bool Running = true;
  std::string Version = "0.9.5";
  std::string Socket = "/tmp/tavro-fake.sock";
};

struct WorkspaceState {
  std::string ID;
  std::string Label;
  int64_t Number = 0;
  std::string Cwd;
  std::vector<std::string> Env;
};

struct TabState {
  std::string ID;
  std::string Workspace;
  std::string Label;
  std::vector<std::string> Env;
};

struct PaneState {
  std::string ID;
  std::string Tab;
  std::string Workspace;
  std::string Terminal;
  std::string Cwd;
  int64_t Shell = 0;                 // the shell's process ID
  std::vector<std::string> Screen;   // the visible screen, top to bottom
  // A program other than an agent holding the terminal (the shell is not at
  // its prompt) ...
  std::optional<tavro::Process> Running;
  // ... for this many more process-information answers; 0: until changed.
  int64_t RunningFor = 0;
  int64_t BusyStarts = 0;      // the next agent starts fail with "agent_pane_busy"
  int64_t NotReadyStarts = 0;  // the next agents started here wait for the user ("agent_not_ready")
  // The process ID of the "terminal attach" client holding the pane's
  // terminal; 0: none.
  int64_t Attached = 0;
};

struct AgentState {
  std::string Name;
  std::string Kind;
  std::string Pane;
  std::string Status = "idle";
  bool Ready = true;
  std::optional<tavro::Session> Session;
  std::optional<uint64_t> Completion;
  std::string Title;
  int64_t PID = 0;
  std::vector<std::string> Args;     // the program arguments it was started with
  std::vector<std::string> Prompts;  // texts submitted to it, in order
  std::string Input;                 // a text typed but not submitted
  std::vector<std::string> Keys;     // keys sent to it, in order
  // Behaviour: the next this many submissions (prompt or Enter) leave the
  // text standing unsubmitted and the agent idle.
  int64_t Stalls = 0;
  // Behaviour: a submitted text makes the agent "working" for this long, then
  // "idle" with one more completed turn; 0: working until changed.
  int64_t TurnMillis = 0;
  int64_t TurnEndsAt = 0;  // nanoseconds since the epoch; 0: no turn running
  // Behaviour: how long the agent takes to exit after its quit command;
  // negative: it never exits.
  int64_t QuitMillis = 0;
  int64_t QuitsAt = 0;  // nanoseconds since the epoch; 0: not quitting
};

// A one-off failure of the next call of an operation ("StartAgent", ...).
// With a Code it is the tool's error reply; without, a plain standard-error text.
struct Fault {
  std::string Op;
  std::string Code;
  std::string Message;
};

struct State {
  ServerState Server;
  int64_t NextWorkspace = 1;
  int64_t NextTab = 1;
  int64_t NextPane = 1;
  int64_t NextPID = 1000;
  int64_t NextSession = 1;
  std::vector<WorkspaceState> Workspaces;
  std::vector<TabState> Tabs;
  std::vector<PaneState> Panes;
  std::vector<AgentState> Agents;
  std::vector<Fault> Faults;
  // Only the fake-tavro program: how every call misbehaves. "" (answers),
  // "stderr-text" (ModeText on standard error, exit status 1), "empty-stderr"
  // (exit status 1, no output), "bad-stdout" (ModeText or a non-JSON text as
  // the reply), "hang" (sleeps until killed).
  std::string Mode;
  std::string ModeText;
};

// The quit command typed to end an agent of `kind`; empty when unknown.
std::string_view QuitCommand(std::string_view kind);

// The line an agent shows on its screen when the user's Ctrl+C (the key
// "C-c") interrupts it; its mark is one the terminal's font draws.
inline constexpr std::string_view kInterrupted = "✗ 已中断";

// The server's behaviour over a State. Not synchronised: its owner locks.
class Model {
 public:
  Model() = default;
  explicit Model(State s) : state_(std::move(s)) {}

  State& state() { return state_; }
  const State& state() const { return state_; }

  // The model's clock, nanoseconds since the epoch. Waits of the server (a
  // wait that times out) move it forward.
  int64_t now() const { return now_; }
  void set_now(int64_t ns) { now_ = ns; }
  void advance(int64_t ns) { now_ += ns; }

  // Before every operation: applies what time has done (turns ending, agents
  // exiting) and takes the operation's scripted fault, if any.
  std::optional<Fault> Begin(std::string_view op);
  // The failure every operation but Server gives while the server is stopped.
  base::Error Stopped() const;

  // Lookups; null when absent.
  WorkspaceState* FindWorkspace(std::string_view id);
  TabState* FindTab(std::string_view id);
  PaneState* FindPane(std::string_view id);
  AgentState* FindAgent(std::string_view name);
  AgentState* AgentInPane(std::string_view pane);

  // The records as the server reports them.
  tavro::Workspace WorkspaceRecord(const WorkspaceState& w) const;
  tavro::Tab TabRecord(const TabState& t) const;
  tavro::Pane PaneRecord(const PaneState& p);
  tavro::Agent AgentRecord(const AgentState& a);

  // Scripting helper: an agent running in `pane` without the start checks.
  base::Result<tavro::Agent> AddAgent(std::string_view pane, std::string_view name, std::string_view kind,
                                      std::string_view status = "idle");

  // The operations.
  std::vector<tavro::Agent> Agents();
  base::Error CloseTab(std::string_view tab);
  base::Error CloseWorkspace(std::string_view workspace);
  base::Result<session::CreatedTab> CreateTab(std::string_view workspace, std::string_view cwd,
                                              std::string_view label, const std::vector<std::string>& env);
  session::CreatedWorkspace CreateWorkspace(std::string_view cwd, std::string_view label,
                                            const std::vector<std::string>& env);
  base::Result<tavro::Pane> PaneGet(std::string_view pane);
  base::Result<std::vector<tavro::Pane>> Panes(std::string_view workspace);
  base::Result<tavro::Processes> Processes(std::string_view pane);
  base::Result<tavro::Agent> PromptAgent(std::string_view agent, std::string_view text);
  base::Result<tavro::Agent> PromptAgentWait(std::string_view agent, std::string_view text, int64_t timeout_ms);
  base::Result<std::vector<std::string>> Read(std::string_view agent, int lines);
  base::Error RenameTab(std::string_view tab, std::string_view label);
  // "enter" submits the text standing in the prompt; "C-c" interrupts the
  // agent: the text goes, a running turn stops and the screen says so.
  base::Error SendKeys(std::string_view agent, const std::vector<std::string>& keys);
  tavro::Server Server() const;
  base::Result<tavro::Agent> StartAgent(std::string_view agent, std::string_view kind, std::string_view pane,
                                        const std::vector<std::string>& args);
  base::Result<tavro::Tab> Tab(std::string_view tab);
  base::Result<tavro::Agent> WaitAgent(std::string_view agent, int64_t timeout_ms,
                                       const std::vector<std::string>& states);
  base::Result<tavro::Workspace> Workspace(std::string_view workspace);
  std::vector<tavro::Workspace> Workspaces();
  base::Error RenameAgent(std::string_view agent, std::string_view name);

 private:
  void tick();
  // Submits `text` to `a`; false when the submission stalled.
  bool submit(AgentState& a, std::string_view text);
  void interrupt(AgentState& a);
  base::Result<AgentState*> promptable(std::string_view agent);
  void removePanes(const std::vector<std::string>& panes);

  State state_;
  int64_t now_ = 0;
};

// The state as the fake-tavro program stores it, and back.
std::string Marshal(const State& s);
base::Error Unmarshal(std::string_view text, State& s);

}  // namespace tavro::tavrotest
