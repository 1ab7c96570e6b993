// The team's change proposals as the engine reaches them from a project: the
// store in its team folder, the listing the snapshot shows, and the delivery
// of a recorded answer to its proposer.
#pragma once

#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/proposal/proposal.h"
#include "internal/session/deliver.h"
#include "internal/session/env.h"
#include "internal/session/project.h"
#include "internal/team/team.h"

namespace session {

// The folder, inside the team folder, of the proposals' delivery claims.
inline constexpr std::string_view kProposalsFolder = "proposals";

// The proposal store of the project, over `<Dir>/.tavro-team`.
proposal::Store proposals(const Project& p);

// Every proposal of the project, by number.
base::Result<std::vector<proposal::Record>> Proposals(const Project& p);

// Delivers a recorded answer that is still pending to its proposer once
// (`hand`, given the agents listed shortly before) and records how that went
// in the record's Notice and Unsubmitted. A record whose Notice is not
// pending comes back unchanged. The caller holds the answer's delivery claim.
proposal::UpdateResult answer(const base::Context& ctx, const Project& p, const Env& env, const team::Config& cfg,
                              const AgentMap& agents, const proposal::Record& rec);

}  // namespace session
