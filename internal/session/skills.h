// Whether every project skill the Members declare can be read by their agent
// programs: a bring-online run and an approval refuse a configuration whose
// skills cannot be used.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "internal/skill/skill.h"
#include "internal/team/team.h"

namespace session {

// A bring-online run refused for skills; the payload of the error that
// SkillsError::Make builds (base::As<SkillsError>).
struct SkillsError {
  std::vector<std::string> Missing;  // one problem per declared skill that cannot be used

  // "有 Member 使用的项目 Skill 读不到，Team 没有上线，Tavro 中没有任何改动：\n- ..."
  std::string Error() const;
  // The error value carrying this record.
  base::Error Make() const;
};

// The problems of the Members' declared skills, in tree order; empty when
// every declared skill can be read by its Member's agent kind.
std::vector<std::string> missingSkills(const team::Config& cfg, const std::vector<skill::Skill>& skills);

}  // namespace session
