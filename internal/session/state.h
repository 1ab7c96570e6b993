// The runtime binding of the team: in which `tavro` server and workspace it
// is online, and for each Member the tab and pane of its agent, the agent
// kind, its session and the fingerprints of the brief and arguments it was
// started with. Kept in `.tavro-team/state.json`; its writers exclude each
// other, across processes, with the lock `state.lock`, which nobody waits
// for: a busy lock is a busy team.
//
//   base::Result<base::FileLock> lock = session::LockState(p);   // ErrUpBusy when held
//   session::State st = BASE_TRY(session::ReadState(p));
//   ... change st ...
//   BASE_RETURN_IF_ERROR(session::SaveState(p, st));
#pragma once

#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "base/error.h"
#include "base/file.h"
#include "base/json.h"
#include "internal/session/project.h"
#include "internal/tavro/records.h"

namespace session {

// One Member's binding.
struct Binding {
  std::string Tab;      // the Member's named tab
  std::string Pane;     // the pane its agent runs in
  std::string Kind;     // the agent kind it was started with
  std::string Session;  // the agent program's session identifier
  std::string Path;     // the session's transcript path, as the server reports it
  bool Talked = false;  // the session has taken at least one turn
  bool Waiting = false; // it was left waiting for the user when brought online
  std::string Brief;    // SHA-256 (hex) of the brief it was started with
  std::string Args;     // SHA-256 (hex) of its extra launch arguments joined with NUL

  // Updates the binding from what the server reports of the Member's running
  // agent; whether anything changed.
  bool observe(const tavro::Agent& agent);

  friend bool operator==(const Binding&, const Binding&) = default;
};

// The team-building session's tab, present while one runs.
struct Building {
  std::string Tab;
  std::string Pane;
  std::string Kind;
  std::string Agent;  // its tavro agent name

  friend bool operator==(const Building&, const Building&) = default;
};

// Bindings by Member ID. Written as an object, `{}` when empty.
using Bindings = std::map<std::string, Binding, std::less<>>;

// The content of state.json.
struct State {
  std::string Tavro;      // socket path of the server the team is online in; empty when never
  std::string Workspace;  // the team's workspace
  Bindings Members;       // one per Member brought online
  std::optional<Building> Build;

  friend bool operator==(const State&, const State&) = default;
};

// The state lock is held by someone else: "另一个 tavro-team up 正在执行".
// Callers add their own context.
extern const base::Error ErrUpBusy;

// Reads `.tavro-team/state.json`. A missing file is the empty state; a file
// that does not decode fails with the decoder's error.
base::Result<State> ReadState(const Project& p);
// Writes the state whole ("state.json.tmp", then renamed over it).
base::Error SaveState(const Project& p, const State& st);
// Takes the state lock without waiting: ErrUpBusy when another holder
// (process or thread) has it. Dropping the result releases it. The team
// folder must exist.
base::Result<base::FileLock> LockState(const Project& p);

}  // namespace session

template <>
struct base::json::Describe<session::Binding> {
  static constexpr auto fields = std::tuple{
      F("tab", &session::Binding::Tab),
      F("pane", &session::Binding::Pane),
      F("kind", &session::Binding::Kind),
      F("session", &session::Binding::Session, kOmitEmpty),
      F("path", &session::Binding::Path, kOmitEmpty),
      F("talked", &session::Binding::Talked, kOmitEmpty),
      F("waiting", &session::Binding::Waiting, kOmitEmpty),
      F("brief", &session::Binding::Brief, kOmitEmpty),
      F("args", &session::Binding::Args, kOmitEmpty)};
};

template <>
struct base::json::Describe<session::Building> {
  static constexpr auto fields = std::tuple{
      F("tab", &session::Building::Tab), F("pane", &session::Building::Pane),
      F("kind", &session::Building::Kind), F("agent", &session::Building::Agent)};
};

// Never null: a state always has its member map, empty or not.
template <>
struct base::json::Codec<session::Bindings> {
  static void Write(Writer& w, const session::Bindings& m);
  static Error Read(const Value& v, session::Bindings& m);
  static bool Empty(const session::Bindings& m) { return m.empty(); }
};

template <>
struct base::json::Describe<session::State> {
  static constexpr auto fields = std::tuple{
      F("tavro", &session::State::Tavro, kOmitEmpty),
      F("workspace", &session::State::Workspace, kOmitEmpty),
      F("members", &session::State::Members),
      F("build", &session::State::Build, kOmitEmpty)};
};
