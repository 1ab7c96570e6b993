// The records the `tavro` tool reports (workspaces, tabs, panes, agents,
// process information, server status) and the structured error it replies
// with. Kept apart from the client so that the engine's interface to the tool
// (internal/session/tavro.h) needs nothing more.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace tavro {

// The error the tool reports in its error envelope. Carried as the payload of
// a base::Error: find it with base::As<tavro::Error>(err), test its code with
// HasCode.
struct Error {
  std::string Code;
  std::string Message;

  // "Message（Code）".
  std::string Text() const;
  friend bool operator==(const Error&, const Error&) = default;
};

// A base::Error carrying `e`, whose text is e.Text().
base::Error NewError(Error e);
inline base::Error NewError(std::string code, std::string message) {
  return NewError(Error{std::move(code), std::move(message)});
}
// Whether `err` or anything it wraps is a tavro::Error with `code`.
bool HasCode(const base::Error& err, std::string_view code) noexcept;

struct Workspace {
  std::string ID;
  std::string Label;
  int64_t Number = 0;
  friend bool operator==(const Workspace&, const Workspace&) = default;
};

struct Tab {
  std::string ID;
  std::string Workspace;
  std::string Label;
  friend bool operator==(const Tab&, const Tab&) = default;
};

// An agent program's session as the server detected it.
struct Session {
  std::string Source;
  std::string Agent;
  std::string Kind;  // "id": Value is a session identifier; "path": a transcript path
  std::string Value;
  friend bool operator==(const Session&, const Session&) = default;
};

// The session identifier of `s`: Value when present and of kind "id", else empty.
std::string SessionID(const std::optional<Session>& s);
// The transcript path of `s`: Value when present and of kind "path", else empty.
std::string SessionPath(const std::optional<Session>& s);

struct Pane {
  std::string ID;
  std::string Tab;
  std::string Workspace;
  std::string Terminal;
  std::string Cwd;
  std::string Agent;
  std::optional<tavro::Session> Session;
  std::string Status;
  friend bool operator==(const Pane&, const Pane&) = default;
};

struct Agent {
  std::string Name;  // unique in the server
  std::string Kind;  // "claude", "codex" or "pi"
  std::optional<tavro::Session> Session;
  std::string Status;  // "idle", "working", "blocked", "done", ...
  bool Ready = false;  // the program accepts input
  std::string Workspace;
  std::string Tab;
  std::string Pane;
  std::string Terminal;
  std::string Cwd;
  std::string Title;  // terminal title without decorations
  std::optional<uint64_t> Completion;  // set once the agent completed a turn

  // Whether the agent has ever taken a turn.
  bool Worked() const noexcept;
  friend bool operator==(const Agent&, const Agent&) = default;
};

struct Process {
  int64_t PID = 0;
  std::string Name;
  std::vector<std::string> Argv;
  std::string Cmdline;
  friend bool operator==(const Process&, const Process&) = default;
};

// The process information of a pane.
struct Processes {
  int64_t Shell = 0;  // the pane's shell
  int64_t Group = 0;  // the terminal's foreground process group
  std::vector<Process> Foreground;

  // The shell itself holds the terminal: nothing runs in the pane.
  bool AtPrompt() const noexcept { return Shell != 0 && Group == Shell; }
  // The command line of what holds the terminal, for messages ("未知进程"
  // when nothing is known).
  std::string Command() const;
  friend bool operator==(const Processes&, const Processes&) = default;
};

// The oldest server version the engine works with.
inline constexpr std::string_view kMinVersion = "0.9.5";

// The server's status, read from the tool's status text.
struct Server {
  bool Running = false;
  std::string Version;
  std::string Socket;  // identifies one running server

  // Fails unless the server runs a version of at least kMinVersion.
  base::Error Check() const;
  friend bool operator==(const Server&, const Server&) = default;
};

// Whether `version` is at least `minimum` ("v" prefix, pre-release and build
// suffixes ignored; parts that are not numbers count as 0).
bool VersionAtLeast(std::string_view version, std::string_view minimum);

}  // namespace tavro

template <>
struct base::json::Describe<tavro::Error> {
  static constexpr auto fields = std::tuple{F("code", &tavro::Error::Code), F("message", &tavro::Error::Message)};
};
template <>
struct base::json::Describe<tavro::Workspace> {
  static constexpr auto fields = std::tuple{F("workspace_id", &tavro::Workspace::ID),
                                            F("label", &tavro::Workspace::Label),
                                            F("number", &tavro::Workspace::Number)};
};
template <>
struct base::json::Describe<tavro::Tab> {
  static constexpr auto fields = std::tuple{F("tab_id", &tavro::Tab::ID), F("workspace_id", &tavro::Tab::Workspace),
                                            F("label", &tavro::Tab::Label)};
};
template <>
struct base::json::Describe<tavro::Session> {
  static constexpr auto fields = std::tuple{F("source", &tavro::Session::Source), F("agent", &tavro::Session::Agent),
                                            F("kind", &tavro::Session::Kind), F("value", &tavro::Session::Value)};
};
template <>
struct base::json::Describe<tavro::Pane> {
  static constexpr auto fields = std::tuple{
      F("pane_id", &tavro::Pane::ID),           F("tab_id", &tavro::Pane::Tab),
      F("workspace_id", &tavro::Pane::Workspace), F("terminal_id", &tavro::Pane::Terminal),
      F("cwd", &tavro::Pane::Cwd),              F("agent", &tavro::Pane::Agent),
      F("agent_session", &tavro::Pane::Session), F("agent_status", &tavro::Pane::Status)};
};
template <>
struct base::json::Describe<tavro::Agent> {
  static constexpr auto fields = std::tuple{
      F("name", &tavro::Agent::Name),
      F("agent", &tavro::Agent::Kind),
      F("agent_session", &tavro::Agent::Session),
      F("agent_status", &tavro::Agent::Status),
      F("interactive_ready", &tavro::Agent::Ready),
      F("workspace_id", &tavro::Agent::Workspace),
      F("tab_id", &tavro::Agent::Tab),
      F("pane_id", &tavro::Agent::Pane),
      F("terminal_id", &tavro::Agent::Terminal),
      F("cwd", &tavro::Agent::Cwd),
      F("terminal_title_stripped", &tavro::Agent::Title),
      F("completion_seq", &tavro::Agent::Completion)};
};
template <>
struct base::json::Describe<tavro::Process> {
  static constexpr auto fields = std::tuple{F("pid", &tavro::Process::PID), F("name", &tavro::Process::Name),
                                            F("argv", &tavro::Process::Argv),
                                            F("cmdline", &tavro::Process::Cmdline)};
};
template <>
struct base::json::Describe<tavro::Processes> {
  static constexpr auto fields = std::tuple{F("shell_pid", &tavro::Processes::Shell),
                                            F("foreground_process_group_id", &tavro::Processes::Group),
                                            F("foreground_processes", &tavro::Processes::Foreground)};
};
