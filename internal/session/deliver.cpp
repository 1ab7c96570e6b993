#include "internal/session/deliver.h"

#include "base/filepath.h"
#include "internal/task/task.h"

namespace session {

namespace {

// An ID names one file inside the record folder: no separators, no walking up.
bool plainName(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
         id.find('\\') == std::string_view::npos && id.find('\0') == std::string_view::npos;
}

}  // namespace

AgentMap agentMap(const std::vector<tavro::Agent>& agents) {
  AgentMap out;
  for (const tavro::Agent& a : agents) out.emplace(a.Name, a);
  return out;
}

std::string agentName(const Project& p, std::string_view member) {
  std::string name;
  name.reserve(p.ID.size() + 1 + member.size());
  name += p.ID;
  name += '-';
  name += member;
  return name;
}

Delivered deliver(const base::Context& ctx, const Project& p, const Env& env, std::string_view member,
                  std::string_view text) {
  const std::string name = agentName(p, member);
  base::Result<tavro::Agent> r = env.Tavro->PromptAgentWait(ctx, name, text, kPromptWait);
  if (r) return {Typed::Submitted, {}};
  // The text went in but the agent did not start in time: it may stand in
  // the prompt, so Enter is worth one try.
  if (tavro::HasCode(r.error(), "agent_prompt_stalled") || tavro::HasCode(r.error(), "timeout")) {
    return {enter(ctx, p, env, member) ? Typed::Submitted : Typed::Unsubmitted, {}};
  }
  return {Typed::Failed, r.error()};
}

bool enter(const base::Context& ctx, const Project& p, const Env& env, std::string_view member) {
  const std::string name = agentName(p, member);
  if (env.Tavro->SendKeys(ctx, name, {"enter"})) return false;
  return env.Tavro->WaitAgent(ctx, name, kEnterWait, {"working", "blocked"}).has_value();
}

Handed hand(const base::Context& ctx, const Project& p, const Env& env, const team::Config& cfg,
            const AgentMap& agents, std::string_view member, std::string_view text, bool unsubmitted) {
  auto it = agents.find(agentName(p, member));
  if (it == agents.end()) {
    // Offline: a Member still configured gets it later; one that left never will.
    if (cfg.Member(member)) return {std::string(task::kPending), false};
    return {std::string(task::kMissed), false};
  }
  // Waiting for the user: typing now would land in the user's dialogue.
  if (it->second.Status == "blocked") return {std::string(task::kPending), unsubmitted};
  if (unsubmitted) {
    if (enter(ctx, p, env, member)) return {std::string(task::kSent), false};
    return {std::string(task::kPending), true};
  }
  Delivered d = deliver(ctx, p, env, member, text);
  switch (d.Outcome) {
    case Typed::Submitted:
      return {std::string(task::kSent), false};
    case Typed::Unsubmitted:
      return {std::string(task::kPending), true};
    case Typed::Failed:
      break;
  }
  // The message stays due; the next delivery tries again.
  return {std::string(task::kPending), false};
}

base::Result<base::FileLock> claim(const Project& p, std::string_view folder, std::string_view id) {
  if (!plainName(folder) || !plainName(id)) {
    return std::unexpected(base::Errorf("{}/{}：不是有效的记录 ID", folder, id));
  }
  const std::string dir = p.teamPath(folder);
  BASE_RETURN_IF_ERROR(base::MkdirAll(dir, 0755));
  std::string name(id);
  name += ".deliver.lock";
  base::Result<base::FileLock> lock = base::FileLock::TryLock(base::filepath::Join({dir, name}));
  if (!lock && base::Is(lock.error(), base::ErrLockBusy)) return base::FileLock{};
  return lock;
}

}  // namespace session
