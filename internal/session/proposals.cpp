/*
 * Ties proposals to a project. The store lives in the team folder, listings read through it, and
 * an answer's delivery goes through hand, whose outcome is turned into proposal::Handed.
 */
#include "internal/session/proposals.h"

namespace session {

proposal::Store proposals(const Project& p) { return proposal::Store(p.teamDir()); }

base::Result<std::vector<proposal::Record>> Proposals(const Project& p) { return proposals(p).List(); }

proposal::UpdateResult answer(const base::Context& ctx, const Project& p, const Env& env, const team::Config& cfg,
                              const AgentMap& agents, const proposal::Record& rec) {
  return proposal::Answer(proposals(p), rec, [&](std::string_view to, std::string_view text, bool unsubmitted) {
    Handed h = hand(ctx, p, env, cfg, agents, to, text, unsubmitted);
    return proposal::Handed{std::move(h.State), h.Unsubmitted};
  });
}

}  // namespace session
