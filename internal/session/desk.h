// The delegation desk: how work moves down the team tree. The user gives a
// Todo to the Orchestrator (the root Member); a Member gives a Task to one of
// its direct children. The desk decides who is calling, checks who may send
// to whom, records the task, types it into the receiver's agent and records
// how far the delivery got; it withdraws tasks for their delegator and tells
// the receiver, and it builds the texts typed for tasks and their notices.
//
//   task::UpdateResult sent = session::Send(ctx, p, env, "lead", "整理发布说明");
//   if (sent.Err) ... show sent.Err.Text() ...     // sent.Record: the record, when one was kept
//   task::UpdateResult withdrawn = session::Cancel(ctx, p, env, sent.Record->ID);
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/file.h"
#include "internal/session/deliver.h"
#include "internal/session/env.h"
#include "internal/session/project.h"
#include "internal/task/task.h"
#include "internal/team/team.h"

namespace session {

struct State;

// The caller is outside any tavro session and the team is not online.
inline const base::Error ErrOutsideTavroTasks = base::Error::New(
    "需要在 Team 所在的 Tavro 会话中执行（没有检测到 TAVRO_ENV=1，Team 也还没有上线），没有改动任何 Task 记录");

// The Member a pane belongs to, or empty for the user.
//
// Identity here is only the TAVRO_PANE_ID the calling process carries: a
// Member is recognised when both its binding in state.json and its agent in
// the server name that pane. Nothing checks the claim further, so an agent
// that unsets (or sets) the variable acts as the user (or as another pane's
// Member). This decides whom a Task comes from, which delegations, rotations
// and compactions are allowed; it is a guide for well-behaved agents, not a
// security boundary.
std::string callerOf(const Project& p, const Env& env, const State& st, const AgentMap& agents);

// Label of a party in messages: "用户" for the empty ID (the user), a
// configured Member's Label(), else the ID itself.
std::string partyLabel(const team::Config& cfg, std::string_view id);

// The project's task store, over its team folder.
task::Store tasks(const Project& p);

// Every task record of the project, by ID number.
base::Result<std::vector<task::Record>> Tasks(const Project& p);

// Delegates `text` to the Member `receiver`: a Todo when the caller is the
// user, a Task when it is a Member. On success the record as last written;
// when the record was written but recording its delivery failed, the record
// and that error; a refusal or a failed first delivery has no record (the
// new record is deleted again, so its number is free).
task::UpdateResult Send(const base::Context& ctx, const Project& p, const Env& env, std::string_view receiver,
                        std::string_view text);

// Withdraws the open task `id` on behalf of its delegator and tells the
// receiver; the changed record (and an error of recording the notice).
task::UpdateResult Cancel(const base::Context& ctx, const Project& p, const Env& env, std::string_view id);

// The texts typed into agents.
// The task as its receiver reads it.
std::string taskText(const team::Config& cfg, const task::Record& rec);
// Placed before the task text when a restarted agent must get its task again.
std::string resendPreamble(std::string_view id);

// A text and whom it is for; To is empty when no Member is to be told.
struct Addressed {
  std::string To;
  std::string Text;

  friend bool operator==(const Addressed&, const Addressed&) = default;
};

// The notice that answers a task: for a withdrawn task the withdrawal notice
// to its receiver; otherwise the result notice to its delegator (nobody for a
// Todo: the user reads results in the application).
Addressed notice(const team::Config& cfg, const task::Record& rec);

// Refusals about the receiver's agent: not running, or waiting for the user
// in the named tab.
base::Error offline(const team::Config& cfg, std::string_view member);
base::Error waiting(const team::Config& cfg, std::string_view member, std::string_view tab);

// Delivers what a record still owes, its task text or its notice, and records
// the outcome under the store lock. The caller holds the record's claim.
task::UpdateResult give(const base::Context& ctx, const Project& p, const Env& env, const team::Config& cfg,
                        const AgentMap& agents, const task::Record& rec);

// A new record and the claim on its delivery (held; dropping it releases).
struct Recorded {
  task::Record Record;
  base::FileLock Claim;
};

// The working context of one desk operation, made by openDesk.
struct desk {
  Project p;
  Env env;
  team::Config c;
  task::Store store{""};
  AgentMap agents;      // the server's agents by name
  std::string caller;   // the calling Member; empty for the user

  // Under the store lock: refuses a receiver that holds an open task, then
  // writes the new record ("pending") and claims its delivery.
  base::Result<Recorded> record(std::string_view receiver, std::string_view text) const;
  // Whom the caller may delegate to ("可以交给：..."), or that it may not.
  std::string children() const;
  // Ends a task: under its claim and the store lock runs `check` on the
  // record, applies `change`, marks the answering notice due and writes it;
  // then, holding the claim, delivers the notice. Without the claim (another
  // process holds it) the record is still changed and the notice left to the
  // holder.
  task::UpdateResult end(const base::Context& ctx, std::string_view id,
                         const std::function<base::Error(const task::Record&)>& check,
                         const std::function<void(task::Record&)>& change) const;
};

// Opens a desk: the session check, the configuration and binding, the team
// online in this server, the prepared team folder, the agents, the caller.
base::Result<desk> openDesk(const base::Context& ctx, const Project& p, const Env& env);

}  // namespace session
