/*
 * Checks, for each Member in tree order, that every project skill it declares is one its agent
 * kind can read, and writes one line per failure. The two built-in skill names are refused by name
 * alone. SkillsError joins those lines under one heading and carries itself as the error's
 * payload.
 */
#include "internal/session/skills.h"

#include <fmt/format.h>

#include "base/strings.h"

namespace session {

std::string SkillsError::Error() const {
  // Joining with "\n- " after a leading "- " puts each problem on its own bullet line; the test's
  // "\n- a\n- b" shows the result.
  return "有 Member 使用的项目 Skill 读不到，Team 没有上线，Tavro 中没有任何改动：\n- " + base::Join(Missing, "\n- ");
}

base::Error SkillsError::Make() const { return base::Error::WithPayload(Error(), *this); }

std::vector<std::string> missingSkills(const team::Config& cfg, const std::vector<skill::Skill>& skills) {
  std::vector<std::string> problems;
  for (const team::Member& m : cfg.Order()) {
    for (const std::string& name : m.Skills) {
      // The collaboration and team-building skills are refused by name alone and are never looked
      // up in `skills`.
      if (name == skill::kCollaboration) {
        problems.push_back(fmt::format("{} 声明了 {}：它是协作 Skill，每个 Member 都在用，不需要声明", m.Label(), name));
        continue;
      }
      if (name == skill::kBuilding) {
        problems.push_back(
            fmt::format("{} 声明了 {}：它是建 Team Skill，只给建 Team 会话用，Member 不声明", m.Label(), name));
        continue;
      }
      std::string_view root = skill::RootOf(m.Agent);
      const skill::Skill* readable = nullptr;
      const skill::Skill* elsewhere = nullptr;
      // A copy under the agent's root wins at once. Otherwise the first copy found under another
      // root is kept only to name it in the message. For example, tester runs pi and declares api,
      // which exists only in .claude/skills, so its line gets the "only in .claude/skills/api"
      // suffix.
      for (const skill::Skill& s : skills) {
        if (s.Name != name) continue;
        if (s.Dir == root) {
          readable = &s;
          break;
        }
        if (elsewhere == nullptr) elsewhere = &s;
      }
      if (readable != nullptr) continue;
      std::string problem = fmt::format("{} 使用的项目 Skill {} 不在 {}/{}/SKILL.md", m.Label(), name, root, name);
      if (elsewhere != nullptr) {
        problem += fmt::format("：Project 只在 {}/{} 中有它，{} 读不到", elsewhere->Dir, name, m.Agent);
      }
      problems.push_back(std::move(problem));
    }
  }
  return problems;
}

}  // namespace session
