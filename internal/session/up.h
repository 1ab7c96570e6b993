// What runs that bring Members online report, and the check that comes
// before them: bringing the team online, starting one Member's agent,
// adjusting a live agent, approving a proposal and rotating a session all
// report each Member's outcome as a Result and share one working record of
// the run (`up`); before any of them, and before delegating, taking the team
// down or building a team, the engine makes sure it talks to the `tavro`
// server the team lives in (tavroContext).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/session/env.h"
#include "internal/session/project.h"
#include "internal/session/state.h"
#include "internal/tavro/records.h"
#include "internal/team/team.h"

namespace session {

// How one Member came out of a run: one of the words below, or any other
// word read from elsewhere (which has no label).
class Outcome {
 public:
  Outcome() = default;
  explicit Outcome(std::string word) : word_(std::move(word)) {}

  const std::string& Word() const noexcept { return word_; }
  // The Chinese label of the word ("在线"); empty for a word outside the table.
  std::string_view Label() const noexcept;

  friend bool operator==(const Outcome&, const Outcome&) = default;

 private:
  std::string word_;
};

inline const Outcome kOnline{"online"};      // running, left unchanged
inline const Outcome kResumed{"resumed"};    // its saved session resumed in its tab
inline const Outcome kStarted{"started"};    // a new session started
inline const Outcome kWaiting{"waiting"};    // up, but waits for the user before it can work
inline const Outcome kFailed{"failed"};      // not brought online; Reason says why
inline const Outcome kAdjusted{"adjusted"};  // restarted or re-briefed to match a changed configuration
inline const Outcome kDeferred{"deferred"};  // an adjustment put off while the Member is busy
inline const Outcome kRemoved{"removed"};    // no longer configured: taken offline, binding dropped
inline const Outcome kKept{"kept"};          // no longer configured, left running while busy

// One Member's result of a run.
struct Result {
  std::string Member;       // the Member ID
  session::Outcome Outcome;
  bool Lost = false;        // its earlier session could not be continued; a new one was started
  std::string Reason;       // why it failed, was deferred or adjusted, or why the session was lost
  std::string Tab;          // the Member's named tab
  std::string Agent;        // its agent name

  friend bool operator==(const Result&, const Result&) = default;
};

// The caller runs outside the server and the team has never been online from
// this project, so nothing can be found or created.
extern const base::Error ErrOutsideTavroUp;
// The team's workspace no longer exists in the server.
extern const base::Error ErrTeamGone;

// The working record of one run; not stored.
struct up {
  Project project;
  Env env;
  team::Config cfg;
  State state;
  std::map<std::string, std::string, std::less<>> briefs;  // brief text by Member ID
  // The server's agents by agent name, as at the start of the run and kept up
  // to date as agents are started and ended.
  std::map<std::string, tavro::Agent, std::less<>> agents;
  std::vector<tavro::Pane> panes;  // of the team workspace
  // The first tab (and its pane) of a workspace this run created, not yet
  // given to a Member.
  std::string spare_tab;
  std::string spare_pane;
  std::string only;    // when set, the one Member the run is limited to
  bool fresh = false;  // every launch starts a new session (rotation)
};

// Makes sure the engine talks to the server the team lives in and returns its
// status. Outside the server (TAVRO_ENV not "1") a team that was never online
// gives `not_online`, and a team bound to another server's socket gives the
// other-session error; a server that does not run or is too old fails.
// `read`, when given, receives the state.json read for the check outside the
// server (nothing inside, where it is not read), so that a caller that needs
// it without the state lock need not read it again.
base::Result<tavro::Server> tavroContext(const base::Context& ctx, const Project& p, const Env& env,
                                         const base::Error& not_online, std::optional<State>* read = nullptr);

// The IDs bound in the state that are not Members of the configuration, in
// ascending byte order.
std::vector<std::string> removed(const team::Config& cfg, const State& st);

}  // namespace session

template <>
struct base::json::Codec<session::Outcome> {
  static void Write(Writer& w, const session::Outcome& o) { w.String(o.Word()); }
  static Error Read(const Value& v, session::Outcome& o);
  static bool Empty(const session::Outcome& o) { return o.Word().empty(); }
};

template <>
struct base::json::Describe<session::Result> {
  static constexpr auto fields = std::tuple{
      F("member", &session::Result::Member),
      F("outcome", &session::Result::Outcome),
      F("lost", &session::Result::Lost, kOmitEmpty),
      F("reason", &session::Result::Reason, kOmitEmpty),
      F("tab", &session::Result::Tab, kOmitEmpty),
      F("agent", &session::Result::Agent)};
};
