/*
 * Implements the test model of the terminal-workspace server: the Describe tables let a State go
 * to and from JSON through Marshal and Unmarshal, and Model's operations read and change that
 * State in place. Begin is meant to run before each operation: its tick applies elapsed model
 * time, ending turns and removing quitting agents, and it takes any scripted Fault. Returned
 * records are built on demand by the *Record methods, which join agents to panes by pane ID. IDs
 * and PIDs come from the State's Next* counters, and time is the nanosecond counter now_, which
 * moves only through set_now, advance and the waiting operations.
 */
#include "internal/tavro/tavrotest/model.h"

#include <algorithm>

#include "base/json_read.h"
#include "base/strings.h"

// Each Describe specialisation pairs a JSON key with a member; Marshal and Unmarshal at the end of
// this file use these tables.
template <>
struct base::json::Describe<tavro::tavrotest::ServerState> {
  using T = tavro::tavrotest::ServerState;
  static constexpr auto fields = std::tuple{F("running", &T::Running), F("version", &T::Version),
                                            F("socket", &T::Socket)};
};
template <>
struct base::json::Describe<tavro::tavrotest::WorkspaceState> {
  using T = tavro::tavrotest::WorkspaceState;
  static constexpr auto fields = std::tuple{F("id", &T::ID), F("label", &T::Label), F("number", &T::Number),
                                            F("cwd", &T::Cwd), F("env", &T::Env, kOmitEmpty)};
};
template <>
struct base::json::Describe<tavro::tavrotest::TabState> {
  using T = tavro::tavrotest::TabState;
  static constexpr auto fields = std::tuple{F("id", &T::ID), F("workspace", &T::Workspace), F("label", &T::Label),
                                            F("env", &T::Env, kOmitEmpty)};
};
template <>
struct base::json::Describe<tavro::tavrotest::PaneState> {
  using T = tavro::tavrotest::PaneState;
  static constexpr auto fields = std::tuple{F("id", &T::ID),
                                            F("tab", &T::Tab),
                                            F("workspace", &T::Workspace),
                                            F("terminal", &T::Terminal),
                                            F("cwd", &T::Cwd),
                                            F("shell", &T::Shell),
                                            F("screen", &T::Screen, kOmitEmpty),
                                            F("running", &T::Running, kOmitEmpty),
                                            F("running_for", &T::RunningFor, kOmitEmpty),
                                            F("busy_starts", &T::BusyStarts, kOmitEmpty),
                                            F("not_ready_starts", &T::NotReadyStarts, kOmitEmpty),
                                            F("attached", &T::Attached, kOmitEmpty)};
};
template <>
struct base::json::Describe<tavro::tavrotest::AgentState> {
  using T = tavro::tavrotest::AgentState;
  static constexpr auto fields = std::tuple{F("name", &T::Name),
                                            F("kind", &T::Kind),
                                            F("pane", &T::Pane),
                                            F("status", &T::Status),
                                            F("ready", &T::Ready),
                                            F("session", &T::Session, kOmitEmpty),
                                            F("completion", &T::Completion, kOmitEmpty),
                                            F("title", &T::Title, kOmitEmpty),
                                            F("pid", &T::PID),
                                            F("args", &T::Args, kOmitEmpty),
                                            F("prompts", &T::Prompts, kOmitEmpty),
                                            F("input", &T::Input, kOmitEmpty),
                                            F("keys", &T::Keys, kOmitEmpty),
                                            F("stalls", &T::Stalls, kOmitEmpty),
                                            F("turn_ms", &T::TurnMillis, kOmitEmpty),
                                            F("turn_ends_at", &T::TurnEndsAt, kOmitEmpty),
                                            F("quit_ms", &T::QuitMillis, kOmitEmpty),
                                            F("quits_at", &T::QuitsAt, kOmitEmpty)};
};
template <>
struct base::json::Describe<tavro::tavrotest::Fault> {
  using T = tavro::tavrotest::Fault;
  static constexpr auto fields = std::tuple{F("op", &T::Op), F("code", &T::Code, kOmitEmpty),
                                            F("message", &T::Message, kOmitEmpty)};
};
template <>
struct base::json::Describe<tavro::tavrotest::State> {
  using T = tavro::tavrotest::State;
  // Storing the next_* counters with the state keeps IDs, PIDs and minted sessions from repeating
  // once the state is written out and read back.
  static constexpr auto fields = std::tuple{F("server", &T::Server),
                                            F("next_workspace", &T::NextWorkspace),
                                            F("next_tab", &T::NextTab),
                                            F("next_pane", &T::NextPane),
                                            F("next_pid", &T::NextPID),
                                            F("next_session", &T::NextSession),
                                            F("workspaces", &T::Workspaces),
                                            F("tabs", &T::Tabs),
                                            F("panes", &T::Panes),
                                            F("agents", &T::Agents),
                                            F("faults", &T::Faults, kOmitEmpty),
                                            F("mode", &T::Mode, kOmitEmpty),
                                            F("mode_text", &T::ModeText, kOmitEmpty)};
};

namespace tavro::tavrotest {

namespace {

// Nanoseconds per millisecond: turn, quit and timeout lengths are given in milliseconds while now_
// counts nanoseconds, so TurnMillis 250 ends a turn 250'000'000 later.
constexpr int64_t kMilli = 1'000'000;

// The error code is built from `what`: notFound("pane", "pane-3") gives code pane_not_found and
// message "no such pane: pane-3".
base::Error notFound(std::string_view what, std::string_view id) {
  return NewError(fmt::format("{}_not_found", what), fmt::format("no such {}: {}", what, id));
}

// The first element of `v` whose `key` is `value`; null when none is.
template <class T>
T* findBy(std::vector<T>& v, std::string T::*key, std::string_view value) {
  // A linear scan. For agent names the first match is the only one, because AddAgent, StartAgent
  // and RenameAgent refuse names already in use. AddAgent does not check the pane, so when agents
  // share a pane AgentInPane returns the earliest of them.
  for (T& e : v) {
    if (e.*key == value) return &e;
  }
  return nullptr;
}

bool contains(const std::vector<std::string>& v, std::string_view s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// The session an agent program reports, from its launch arguments.
std::optional<tavro::Session> launchedSession(std::string_view kind, const std::vector<std::string>& args,
                                              int64_t& next_session) {
  // Gives the argument that follows the first occurrence of `flag`. A flag standing last has no
  // value and yields nullopt.
  auto value = [&](std::string_view flag) -> std::optional<std::string> {
    for (size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == flag) return args[i + 1];
    }
    return std::nullopt;
  };
  // Every session found here is marked "detected" and carries the agent kind; `k` says whether the
  // value is an id or a path.
  auto session = [&](std::string_view k, std::string v) {
    return tavro::Session{"detected", std::string(kind), std::string(k), std::move(v)};
  };
  // For codex, "resume <id>" as the first two arguments reuses that id; otherwise an id is minted,
  // so next_session 4 gives codex-session-4 and leaves the counter at 5. A codex agent therefore
  // always gets a session and never reaches the flag checks below.
  if (kind == "codex") {
    if (args.size() > 1 && args[0] == "resume") return session("id", args[1]);
    return session("id", fmt::format("codex-session-{}", next_session++));
  }
  // pi takes --session as a path; without that flag it falls through to the generic flags.
  if (kind == "pi") {
    if (auto p = value("--session")) return session("path", *p);
  }
  // For other kinds, and for pi without --session, --session-id wins over --resume; with neither
  // flag no session is reported.
  if (auto id = value("--session-id")) return session("id", *id);
  if (auto id = value("--resume")) return session("id", *id);
  return std::nullopt;
}

}  // namespace

// submit compares the submitted text with this value to decide whether a prompt is a quit rather
// than a turn.
std::string_view QuitCommand(std::string_view kind) {
  if (kind == "claude") return "/exit";
  if (kind == "codex" || kind == "pi") return "/quit";
  return {};
}

// Every working agent whose turn end has passed goes idle, with Completion one higher (counting
// from 0 when unset). Then every agent whose quit time has passed is removed. A TurnEndsAt or
// QuitsAt of 0 means nothing is pending, so tick leaves that agent alone.
void Model::tick() {
  for (AgentState& a : state_.Agents) {
    if (a.Status == "working" && a.TurnEndsAt != 0 && now_ >= a.TurnEndsAt) {
      a.Status = "idle";
      a.TurnEndsAt = 0;
      a.Completion = a.Completion.value_or(0) + 1;
    }
  }
  // This runs after the turn loop, so an agent that both finishes and quits is still removed. The
  // erase can invalidate pointers into Agents, which is why WaitAgent looks its agent up again
  // after tick.
  std::erase_if(state_.Agents, [&](const AgentState& a) { return a.QuitsAt != 0 && now_ >= a.QuitsAt; });
}

// Ticks first so that the operation sees current state. Only the first fault scripted for `op` is
// taken and removed, so two faults for one op fail two successive calls.
std::optional<Fault> Model::Begin(std::string_view op) {
  tick();
  auto it = std::find_if(state_.Faults.begin(), state_.Faults.end(), [&](const Fault& f) { return f.Op == op; });
  if (it == state_.Faults.end()) return std::nullopt;
  Fault f = std::move(*it);
  state_.Faults.erase(it);
  return f;
}

// No operation in this file checks Server.Running; the error is returned only by whoever calls
// this.
base::Error Model::Stopped() const { return NewError("server_not_running", "the tavro server is not running"); }

WorkspaceState* Model::FindWorkspace(std::string_view id) { return findBy(state_.Workspaces, &WorkspaceState::ID, id); }
TabState* Model::FindTab(std::string_view id) { return findBy(state_.Tabs, &TabState::ID, id); }
PaneState* Model::FindPane(std::string_view id) { return findBy(state_.Panes, &PaneState::ID, id); }
AgentState* Model::FindAgent(std::string_view name) { return findBy(state_.Agents, &AgentState::Name, name); }
// Matches on the agent's pane field, not on its name.
AgentState* Model::AgentInPane(std::string_view pane) { return findBy(state_.Agents, &AgentState::Pane, pane); }

tavro::Workspace Model::WorkspaceRecord(const WorkspaceState& w) const { return {w.ID, w.Label, w.Number}; }

tavro::Tab Model::TabRecord(const TabState& t) const { return {t.ID, t.Workspace, t.Label}; }

// Pane fields come from the PaneState. Agent, Session and Status stay empty unless an agent
// occupies the pane, in which case they are copied from that agent.
tavro::Pane Model::PaneRecord(const PaneState& p) {
  tavro::Pane r{p.ID, p.Tab, p.Workspace, p.Terminal, p.Cwd, {}, std::nullopt, {}};
  if (const AgentState* a = AgentInPane(p.ID)) {
    r.Agent = a->Name;
    r.Session = a->Session;
    r.Status = a->Status;
  }
  return r;
}

// Workspace, Tab, Terminal and Cwd are looked up through the agent's pane, and they keep their
// defaults when that pane no longer exists.
tavro::Agent Model::AgentRecord(const AgentState& a) {
  tavro::Agent r;
  r.Name = a.Name;
  r.Kind = a.Kind;
  r.Session = a.Session;
  r.Status = a.Status;
  r.Ready = a.Ready;
  r.Pane = a.Pane;
  r.Title = a.Title;
  r.Completion = a.Completion;
  if (const PaneState* p = FindPane(a.Pane)) {
    r.Workspace = p->Workspace;
    r.Tab = p->Tab;
    r.Terminal = p->Terminal;
    r.Cwd = p->Cwd;
  }
  return r;
}

// Unlike StartAgent, this skips the busy and not-ready scripting, the Running-program and
// occupied-pane checks and session detection. It still needs an existing pane and a free name, and
// it takes its PID from the shared NextPID counter.
base::Result<tavro::Agent> Model::AddAgent(std::string_view pane, std::string_view name, std::string_view kind,
                                           std::string_view status) {
  if (!FindPane(pane)) return std::unexpected(notFound("pane", pane));
  if (FindAgent(name)) return std::unexpected(NewError("agent_exists", fmt::format("agent {} already exists", name)));
  AgentState a;
  a.Name = name;
  a.Kind = kind;
  a.Pane = pane;
  a.Status = status;
  a.Title = kind;
  a.PID = state_.NextPID++;
  state_.Agents.push_back(std::move(a));
  // back() is the agent just pushed, so the record is built from the stored element rather than
  // the moved-from local.
  return AgentRecord(state_.Agents.back());
}

std::vector<tavro::Agent> Model::Agents() {
  std::vector<tavro::Agent> out;
  for (const AgentState& a : state_.Agents) out.push_back(AgentRecord(a));
  return out;
}

// Agents are removed first, matched on their pane, and then the panes themselves. Tabs and
// workspaces are left to the callers.
void Model::removePanes(const std::vector<std::string>& panes) {
  std::erase_if(state_.Agents, [&](const AgentState& a) { return contains(panes, a.Pane); });
  std::erase_if(state_.Panes, [&](const PaneState& p) { return contains(panes, p.ID); });
}

// The tab's pane IDs are collected before anything is erased, so that removePanes can also drop
// the agents in those panes.
base::Error Model::CloseTab(std::string_view tab) {
  if (!FindTab(tab)) return notFound("tab", tab);
  std::vector<std::string> panes;
  for (const PaneState& p : state_.Panes)
    if (p.Tab == tab) panes.push_back(p.ID);
  removePanes(panes);
  std::erase_if(state_.Tabs, [&](const TabState& t) { return t.ID == tab; });
  return {};
}

// Panes and tabs are matched on their own Workspace field rather than through the tabs. Every
// agent, pane and tab of the workspace goes before the workspace itself.
base::Error Model::CloseWorkspace(std::string_view workspace) {
  if (!FindWorkspace(workspace)) return notFound("workspace", workspace);
  std::vector<std::string> panes;
  for (const PaneState& p : state_.Panes)
    if (p.Workspace == workspace) panes.push_back(p.ID);
  removePanes(panes);
  std::erase_if(state_.Tabs, [&](const TabState& t) { return t.Workspace == workspace; });
  std::erase_if(state_.Workspaces, [&](const WorkspaceState& w) { return w.ID == workspace; });
  return {};
}

base::Result<session::CreatedTab> Model::CreateTab(std::string_view workspace, std::string_view cwd,
                                                   std::string_view label, const std::vector<std::string>& env) {
  if (!FindWorkspace(workspace)) return std::unexpected(notFound("workspace", workspace));
  // The tab and its first pane each take one counter value: NextTab 2 and NextPane 5 give tab-2,
  // pane-5 and term-5. The pane's shell takes its PID from NextPID.
  TabState t{fmt::format("tab-{}", state_.NextTab++), std::string(workspace), std::string(label), env};
  int64_t n = state_.NextPane++;
  PaneState p;
  p.ID = fmt::format("pane-{}", n);
  p.Tab = t.ID;
  p.Workspace = t.Workspace;
  p.Terminal = fmt::format("term-{}", n);
  p.Cwd = cwd;
  p.Shell = state_.NextPID++;
  // Copies are pushed, and the returned records are built from the locals t and p.
  state_.Tabs.push_back(t);
  state_.Panes.push_back(p);
  return session::CreatedTab{TabRecord(t), PaneRecord(p)};
}

session::CreatedWorkspace Model::CreateWorkspace(std::string_view cwd, std::string_view label,
                                                 const std::vector<std::string>& env) {
  // The workspace's number and ID share one counter value, so NextWorkspace 3 gives ws-3 with
  // Number 3.
  int64_t n = state_.NextWorkspace++;
  WorkspaceState w{fmt::format("ws-{}", n), std::string(label), n, std::string(cwd), env};
  state_.Workspaces.push_back(w);
  // Dereferenced unchecked because the workspace was pushed just above, so CreateTab's lookup
  // finds it. The first tab is labelled "shell" and gets the workspace's cwd and env.
  session::CreatedTab t = *CreateTab(w.ID, cwd, "shell", env);
  return session::CreatedWorkspace{WorkspaceRecord(w), std::move(t.Tab), std::move(t.Pane)};
}

base::Result<tavro::Pane> Model::PaneGet(std::string_view pane) {
  PaneState* p = FindPane(pane);
  if (!p) return std::unexpected(notFound("pane", pane));
  return PaneRecord(*p);
}

// An unknown workspace is an error; a known workspace with no panes gives an empty list.
base::Result<std::vector<tavro::Pane>> Model::Panes(std::string_view workspace) {
  if (!FindWorkspace(workspace)) return std::unexpected(notFound("workspace", workspace));
  std::vector<tavro::Pane> out;
  for (const PaneState& p : state_.Panes)
    if (p.Workspace == workspace) out.push_back(PaneRecord(p));
  return out;
}

// Three cases are tried in order: a scripted Running program, else the pane's agent, else the idle
// shell.
base::Result<tavro::Processes> Model::Processes(std::string_view pane) {
  PaneState* p = FindPane(pane);
  if (!p) return std::unexpected(notFound("pane", pane));
  tavro::Processes r;
  r.Shell = p->Shell;
  if (p->Running) {
    r.Group = p->Running->PID;
    r.Foreground = {*p->Running};
    // RunningFor counts down only when it is positive. With RunningFor 2 the program shows in two
    // answers and is gone from the third; 0 keeps it until the state is changed.
    if (p->RunningFor > 0 && --p->RunningFor == 0) p->Running.reset();
  } else if (const AgentState* a = AgentInPane(pane)) {
    // The argv is the agent's kind followed by its launch arguments: kind codex with args resume x
    // gives the command line "codex resume x".
    std::vector<std::string> argv{a->Kind};
    argv.insert(argv.end(), a->Args.begin(), a->Args.end());
    r.Group = a->PID;
    r.Foreground = {tavro::Process{a->PID, a->Kind, argv, base::Join(argv, " ")}};
  } else {
    r.Group = p->Shell;
    // With no program running, the shell itself is the foreground group, reported as a login zsh.
    r.Foreground = {tavro::Process{p->Shell, "zsh", {"-zsh"}, "-zsh"}};
  }
  return r;
}

// A stalled submission keeps the text in Input and records no prompt, so a later Enter sent
// through SendKeys can submit it. Otherwise the text is recorded and the input is cleared.
bool Model::submit(AgentState& a, std::string_view text) {
  if (a.Stalls > 0) {
    --a.Stalls;
    a.Input = text;
    return false;
  }
  a.Prompts.emplace_back(text);
  a.Input.clear();
  // The quit command starts no turn. QuitMillis 0 removes the agent at the next tick, and a
  // positive value removes it that many milliseconds later. A negative value leaves QuitsAt at 0,
  // so the agent never goes.
  if (text == QuitCommand(a.Kind)) {
    if (a.QuitMillis == 0) {
      a.QuitsAt = now_;  // gone at the next look
    } else if (a.QuitMillis > 0) {
      a.QuitsAt = now_ + a.QuitMillis * kMilli;
    }
    return true;
  }
  a.Status = "working";
  // TurnMillis 0 leaves TurnEndsAt at 0, so tick never ends the turn. With now_ 0 and TurnMillis
  // 20 the turn ends at 20'000'000.
  a.TurnEndsAt = a.TurnMillis > 0 ? now_ + a.TurnMillis * kMilli : 0;
  return true;
}

// kInterrupted is appended to the pane's screen whatever the agent's status; only a working or
// blocked agent also has a turn ended and counted.
void Model::interrupt(AgentState& a) {
  a.Input.clear();
  if (a.Status == "working" || a.Status == "blocked") {
    // The stopped turn ends like a finished one: the agent waits for input.
    a.Status = "idle";
    a.TurnEndsAt = 0;
    a.Completion = a.Completion.value_or(0) + 1;
  }
  if (PaneState* p = FindPane(a.Pane)) p->Screen.emplace_back(kInterrupted);
}

// Blocked is checked before Ready, so an agent that is both blocked and not ready, as StartAgent's
// not-ready path leaves it, reports agent_blocked.
base::Result<AgentState*> Model::promptable(std::string_view agent) {
  AgentState* a = FindAgent(agent);
  if (!a) return std::unexpected(notFound("agent", agent));
  if (a->Status == "blocked") {
    return std::unexpected(NewError("agent_blocked", fmt::format("agent {} is waiting for the user", agent)));
  }
  if (!a->Ready) {
    return std::unexpected(NewError("agent_not_ready", fmt::format("agent {} does not accept input yet", agent)));
  }
  return a;
}

base::Result<tavro::Agent> Model::PromptAgent(std::string_view agent, std::string_view text) {
  // A stall is not an error here: the returned record simply shows the status unchanged.
  AgentState* a = BASE_TRY(promptable(agent));
  submit(*a, text);
  return AgentRecord(*a);
}

base::Result<tavro::Agent> Model::PromptAgentWait(std::string_view agent, std::string_view text,
                                                  int64_t timeout_ms) {
  AgentState* a = BASE_TRY(promptable(agent));
  // A stall becomes an error only after the model clock has moved by the whole timeout, as a real
  // wait would.
  if (!submit(*a, text)) {
    advance(timeout_ms * kMilli);
    return std::unexpected(
        NewError("agent_prompt_stalled", fmt::format("agent {} did not start working after the prompt", agent)));
  }
  return AgentRecord(*a);
}

// Works on a copy, so the pane's Screen itself is untouched. A missing pane reads as an empty
// screen.
base::Result<std::vector<std::string>> Model::Read(std::string_view agent, int lines) {
  AgentState* a = FindAgent(agent);
  if (!a) return std::unexpected(notFound("agent", agent));
  PaneState* p = FindPane(a->Pane);
  std::vector<std::string> screen = p ? p->Screen : std::vector<std::string>{};
  for (std::string& line : screen) {
    // Strips trailing spaces, tabs and carriage returns, so an all-blank line becomes empty.
    size_t end = line.find_last_not_of(" \t\r");
    line.resize(end == std::string::npos ? 0 : end + 1);
  }
  while (!screen.empty() && screen.back().empty()) screen.pop_back();
  if (lines >= 0 && screen.size() > static_cast<size_t>(lines)) {
    screen.erase(screen.begin(), screen.end() - lines);
  }
  return screen;
}

base::Error Model::RenameTab(std::string_view tab, std::string_view label) {
  TabState* t = FindTab(tab);
  if (!t) return notFound("tab", tab);
  t->Label = label;
  return {};
}

base::Error Model::SendKeys(std::string_view agent, const std::vector<std::string>& keys) {
  AgentState* a = FindAgent(agent);
  if (!a) return notFound("agent", agent);
  for (const std::string& k : keys) {
    a->Keys.push_back(k);
    // Enter is matched case-insensitively and submits only when text is standing; C-c is matched
    // exactly. Every key is recorded in Keys whatever it does.
    if (base::ToLower(k) == "enter" && !a->Input.empty()) {
      // Copied first because submit clears a->Input, the buffer that a view passed to submit would
      // still refer to.
      std::string text = a->Input;
      submit(*a, text);
    } else if (k == "C-c") {
      interrupt(*a);
    }
  }
  return {};
}

tavro::Server Model::Server() const {
  return tavro::Server{state_.Server.Running, state_.Server.Version, state_.Server.Socket};
}

base::Result<tavro::Agent> Model::StartAgent(std::string_view agent, std::string_view kind, std::string_view pane,
                                             const std::vector<std::string>& args) {
  // The checks run in order: name taken, unknown pane, scripted busy start, then a program or
  // agent already in the pane. Of these, only the scripted busy start uses up a counter before
  // failing.
  if (FindAgent(agent)) {
    return std::unexpected(NewError("agent_exists", fmt::format("agent {} already exists", agent)));
  }
  PaneState* p = FindPane(pane);
  if (!p) return std::unexpected(notFound("pane", pane));
  // Each scripted busy start is used up by one failed attempt, so BusyStarts 1 fails once and lets
  // the next start proceed.
  if (p->BusyStarts > 0) {
    --p->BusyStarts;
    return std::unexpected(NewError("agent_pane_busy", fmt::format("pane {} is not at its prompt yet", pane)));
  }
  if (p->Running || AgentInPane(pane)) {
    return std::unexpected(NewError("agent_pane_busy", fmt::format("pane {} is running another program", pane)));
  }
  // A not-ready start still creates the agent, blocked and not ready, and then reports
  // agent_not_ready; the agent stays in the state for later calls.
  bool not_ready = p->NotReadyStarts > 0;
  if (not_ready) --p->NotReadyStarts;
  AgentState a;
  a.Name = agent;
  a.Kind = kind;
  a.Pane = pane;
  a.Args = args;
  a.Title = kind;
  a.PID = state_.NextPID++;
  // For codex this may advance NextSession.
  a.Session = launchedSession(kind, args, state_.NextSession);
  if (not_ready) {
    a.Status = "blocked";
    a.Ready = false;
  }
  state_.Agents.push_back(std::move(a));
  if (not_ready) {
    return std::unexpected(NewError("agent_not_ready", fmt::format("agent {} waits for the user", agent)));
  }
  return AgentRecord(state_.Agents.back());
}

base::Result<tavro::Tab> Model::Tab(std::string_view tab) {
  TabState* t = FindTab(tab);
  if (!t) return std::unexpected(notFound("tab", tab));
  return TabRecord(*t);
}

base::Result<tavro::Agent> Model::WaitAgent(std::string_view agent, int64_t timeout_ms,
                                            const std::vector<std::string>& states) {
  AgentState* a = FindAgent(agent);
  if (!a) return std::unexpected(notFound("agent", agent));
  // An agent already in a wanted status is answered at once, without moving the clock.
  if (contains(states, a->Status)) return AgentRecord(*a);
  int64_t deadline = now_ + timeout_ms * kMilli;
  // The clock jumps straight to the turn's end only when the turn finishes within the timeout and
  // idle is among the wanted states. tick then ends the turn; the agent is looked up again by name
  // because a due quit can remove it and the erase invalidates the pointer.
  if (a->Status == "working" && a->TurnEndsAt != 0 && a->TurnEndsAt <= deadline && contains(states, "idle")) {
    now_ = a->TurnEndsAt;
    std::string name = a->Name;
    tick();
    if (AgentState* still = FindAgent(name)) return AgentRecord(*still);
    return std::unexpected(notFound("agent", name));
  }
  // Otherwise the whole timeout passes: the clock moves to the deadline and a timeout is reported,
  // with states {idle, blocked} joined as "idle or blocked".
  now_ = deadline;
  tick();
  return std::unexpected(NewError("timeout", fmt::format("agent {} did not reach {} in time", agent,
                                                         base::Join(states, " or "))));
}

base::Result<tavro::Workspace> Model::Workspace(std::string_view workspace) {
  WorkspaceState* w = FindWorkspace(workspace);
  if (!w) return std::unexpected(notFound("workspace", workspace));
  return WorkspaceRecord(*w);
}

std::vector<tavro::Workspace> Model::Workspaces() {
  std::vector<tavro::Workspace> out;
  for (const WorkspaceState& w : state_.Workspaces) out.push_back(WorkspaceRecord(w));
  return out;
}

// Renaming an agent to its current name fails with agent_exists, because the lookup finds the
// agent itself.
base::Error Model::RenameAgent(std::string_view agent, std::string_view name) {
  AgentState* a = FindAgent(agent);
  if (!a) return notFound("agent", agent);
  if (FindAgent(name)) return NewError("agent_exists", fmt::format("agent {} already exists", name));
  a->Name = name;
  return {};
}

// Writes the state as indented JSON with a trailing newline.
std::string Marshal(const State& s) { return base::json::MarshalIndent(s) + "\n"; }

// Fills `s` from the JSON text using the Describe tables at the top of this file.
base::Error Unmarshal(std::string_view text, State& s) { return base::json::Unmarshal(text, s); }

}  // namespace tavro::tavrotest
