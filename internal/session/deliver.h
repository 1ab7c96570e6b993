// Typing messages into Members' agents. Every message the engine gives a
// Member (a delegated task, a result or withdrawal notice, a proposal answer,
// a hand-off summary) is typed into the Member's agent and submitted as if a
// person had pressed Enter; these are the steps all callers share, and the
// per-record claim that keeps two processes from typing one message twice.
//
//   base::Result<base::FileLock> c = session::claim(p, "tasks", "T3");
//   if (c && c->held()) {
//     session::Handed h = session::hand(ctx, p, env, cfg, agents, "coder", text, false);
//     ... record h.State and h.Unsubmitted ...
//   }  // dropping the lock releases the claim
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/file.h"
#include "base/time.h"
#include "internal/session/env.h"
#include "internal/session/project.h"
#include "internal/tavro/records.h"
#include "internal/team/team.h"

namespace session {

// How long typing waits for the agent to start, and how long the Enter
// fallback waits after pressing Enter.
inline constexpr base::Duration kPromptWait = std::chrono::seconds(8);
inline constexpr base::Duration kEnterWait = std::chrono::seconds(5);

// The server's agents by agent name, as listed by Tavro::Agents.
using AgentMap = std::map<std::string, tavro::Agent, std::less<>>;

// The agents of a listing keyed by name (a later duplicate name is dropped).
AgentMap agentMap(const std::vector<tavro::Agent>& agents);

// The name of a Member's agent in the server: "<project ID>-<member ID>".
std::string agentName(const Project& p, std::string_view member);

// What typing one text came to.
enum class Typed {
  Submitted,    // the agent reached "working" or "blocked" after the text
  Unsubmitted,  // the text stands in the prompt; Enter did not start the agent
  Failed,       // nothing is known to have been typed; Err says why
};

struct Delivered {
  Typed Outcome = Typed::Failed;
  base::Error Err;  // the tool's error, only when Failed
};

// Types `text` into the Member's agent and waits (kPromptWait) for it to
// start; a stalled prompt or a time-out gets the Enter fallback.
Delivered deliver(const base::Context& ctx, const Project& p, const Env& env, std::string_view member,
                  std::string_view text);

// Presses Enter in the Member's agent and waits (kEnterWait) for it to start
// working or to block; whether it did.
bool enter(const base::Context& ctx, const Project& p, const Env& env, std::string_view member);

// What to record after handing over one message: a delivery state
// (task::kPending, kSent or kMissed) and whether the text now stands typed,
// unsubmitted, in the Member's prompt.
struct Handed {
  std::string State;
  bool Unsubmitted = false;

  friend bool operator==(const Handed&, const Handed&) = default;
};

// Delivers one message to a Member as far as its agent allows, given the
// agents listed shortly before and whether this very text already stands
// unsubmitted in its prompt (then only Enter is pressed, so nothing is typed
// twice). Never fails: the worst result is "pending".
Handed hand(const base::Context& ctx, const Project& p, const Env& env, const team::Config& cfg,
            const AgentMap& agents, std::string_view member, std::string_view text, bool unsubmitted);

// Tries once, without waiting, to claim the delivery of one record's message:
// the lock file `<team folder>/<folder>/<id>.deliver.lock`, shared with the
// `tavro-team` tool and its steward. A lock that is not held() means another
// process (or another open of the file) has the claim: leave the message to
// it. Fails when the folder or the file cannot be made, and for an `id` that
// is not a plain file name.
base::Result<base::FileLock> claim(const Project& p, std::string_view folder, std::string_view id);

}  // namespace session
