// Team change proposals as the `tavro-team` tool files them, for the
// demonstration team and for tests: the record the application reads, made
// the way the tool makes it, never written by hand.
//
//   base::Result<proposal::Record> p = tavrotest::Propose(project, cfg, {.From = "orchestrator",
//       .Reason = "需要审查", .Members = with_reviewer, .Submitted = now});
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "internal/proposal/proposal.h"
#include "internal/session/project.h"
#include "internal/team/team.h"

namespace tavro::tavrotest {

// The changes from the member list `before` to `after`, Member by Member as
// `after` lists them, then the Members it drops in `before`'s order: an
// added Member carries every field it sets (Before empty, After its value),
// an adjusted one the fields whose values differ, a removed one none. Lists
// (args, skills) are joined with ", ".
std::vector<team::Change> Changes(const std::vector<team::Member>& before, const std::vector<team::Member>& after);

// What a proposal says: who proposes, why, and the whole member list after it.
struct Proposing {
  std::string From;
  std::string Reason;
  std::vector<team::Member> Members;
  base::Time Submitted;
};

// Files a pending proposal against the configuration `cfg` under the store
// lock: the next free ID, `cfg`'s base digest and the Changes from its
// Members to the proposed ones.
base::Result<proposal::Record> Propose(const session::Project& p, const team::Config& cfg, Proposing what);

}  // namespace tavro::tavrotest
