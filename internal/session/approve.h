// Deciding the team's change proposals. Only the user decides: approving
// replaces the member list of team.json with the proposed one, brings the
// online team in line with it, summons the steward, delivers the answers
// still owed and tells the proposer how each change went; rejecting records
// the user's reason and tells the proposer.
//
//   session::ApproveResult r = session::Approve(ctx, p, env, "P3", [](const session::Result& one) { show(one); });
//   if (r.Approval) ... r.Approval->Results, r.Approval->Unapplied ...
//   proposal::UpdateResult rej = session::Reject(ctx, p, env, "P4", "先不加人");
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "internal/proposal/proposal.h"
#include "internal/session/env.h"
#include "internal/session/project.h"
#include "internal/session/up.h"
#include "internal/session/upteam.h"
#include "internal/team/team.h"

namespace session {

// What approving did.
struct Approval {
  // The approved record as last written, with the answer's delivery state.
  proposal::Record Record;
  // One per Member the bring-online run touched, in the order produced.
  std::vector<Result> Results;
  // Why the team could not be brought in line with the new configuration;
  // success when the run completed.
  base::Error Unapplied;
};

// The Approval (present once the decision was recorded) and the error that
// ended the operation.
struct ApproveResult {
  std::optional<session::Approval> Approval;
  base::Error Err;
};

// Approves the proposal `id` as the user. `progress` (may be empty) sees each
// Member's Result of the bring-online run, in order, on this thread. The
// proposer is told whenever the decision was recorded, even when the run or
// the delivery of other answers failed; those errors come back joined.
ApproveResult Approve(const base::Context& ctx, const Project& p, const Env& env, std::string_view id,
                      const Progress& progress);

// Rejects the proposal `id` as the user, with `reason` (trimmed; may be
// blank), and tells the proposer. The record is the rejected record as last
// written.
proposal::UpdateResult Reject(const base::Context& ctx, const Project& p, const Env& env, std::string_view id,
                              std::string_view reason);

// Verbs of the permission message.
inline constexpr std::string_view kApproveVerb = "批准";
inline constexpr std::string_view kRejectVerb = "拒绝";

// Refuses anyone but the user: the team must be online in this server, and
// a caller running in a Member's pane is that Member.
base::Error answering(const base::Context& ctx, const Project& p, const Env& env, std::string_view verb);

// The record `id`, refused unless it is still pending.
base::Result<proposal::Record> undecided(const proposal::Store& store, std::string_view id);

// The decision under the store lock: the approved record as written and the
// configuration saved with it.
struct Decided {
  proposal::Record Record;
  team::Config Config;
};
// Checks the proposal against the current configuration and the project
// skills, saves team.json and then the approved record. When the record
// cannot be written the previous team.json is put back, so that the team and
// the record never disagree.
base::Result<Decided> approve(const Project& p, const proposal::Store& store, std::string_view id, base::Time at);

// The digest of a configuration's member list, as a proposal's Base names it:
// SHA-256 (64 lower-case hex digits) of {"members": [...]} encoded like
// team.json, indented by two spaces, with a final newline. The project name is
// not part of it.
std::string baseDigest(const team::Config& cfg);

// The answer typed to the proposer of an approved proposal.
std::string approvedNotice(const Approval& a);
// The answer typed to the proposer of a rejected proposal; `note` is the
// user's trimmed reason, may be empty.
std::string rejectedNotice(std::string_view id, std::string_view note);
// How one change came out, from the run's last Result for its Member (null
// when the run had none) and the change's kind.
std::string changeStatus(const Result* r, std::string_view kind);

// Records `text` as the answer of proposal `id` ("pending") and delivers it
// once when this process can claim the delivery; otherwise the holder of the
// claim delivers it. The record as last written, when there is one.
proposal::UpdateResult tell(const base::Context& ctx, const Project& p, const Env& env, const team::Config& cfg,
                            std::string_view id, std::string_view text);

}  // namespace session
