/*
 * Tests the wording and tree order of the skill problems, and that SkillsError's text and payload
 * survive wrapping.
 */
#include "internal/session/skills.h"

#include <gtest/gtest.h>

namespace session {
namespace {

TEST(MissingSkills, ProblemsInTreeOrder) {
  team::Config cfg;
  // tester is listed first, but its parent chain coder then lead puts it last in tree order, so
  // its problem comes last.
  cfg.Members = {
      // Listed before its parent: problems still come in tree order.
      {.ID = "tester", .Parent = "coder", .Agent = "pi", .Skills = {"api"}},
      {.ID = "lead", .Name = "主管", .Agent = "claude", .Skills = {"review", "tavro-team"}},
      {.ID = "coder", .Name = "coder", .Parent = "lead", .Agent = "codex",
       .Skills = {"review", "tavro-team-build", "nowhere"}},
  };
  // review exists under both roots, so lead (claude) and coder (codex) can each read it. api
  // exists only under .claude/skills, which pi does not read.
  const std::vector<skill::Skill> skills = {
      {.Name = "api", .Dir = ".claude/skills"},
      {.Name = "review", .Dir = ".agents/skills"},
      {.Name = "review", .Dir = ".claude/skills"},
  };
  EXPECT_EQ(missingSkills(cfg, skills),
            (std::vector<std::string>{
                "lead（主管） 声明了 tavro-team：它是协作 Skill，每个 Member 都在用，不需要声明",
                "coder 声明了 tavro-team-build：它是建 Team Skill，只给建 Team 会话用，Member 不声明",
                "coder 使用的项目 Skill nowhere 不在 .agents/skills/nowhere/SKILL.md",
                "tester 使用的项目 Skill api 不在 .agents/skills/api/SKILL.md：Project 只在 .claude/skills/api 中有它，pi 读不到",
            }));
  // With the built-in names and unreadable skills removed, every remaining declaration resolves,
  // so the check returns no problems.
  cfg.Members[0].Skills.clear();
  cfg.Members[1].Skills = {"review"};
  cfg.Members[2].Skills = {"review"};
  EXPECT_TRUE(missingSkills(cfg, skills).empty());
}

TEST(SkillsError, TextAndPayload) {
  SkillsError e{.Missing = {"a", "b"}};
  EXPECT_EQ(e.Error(), "有 Member 使用的项目 Skill 读不到，Team 没有上线，Tavro 中没有任何改动：\n- a\n- b");
  base::Error err = e.Make();
  EXPECT_EQ(err.Text(), e.Error());
  // As<SkillsError> still finds the record after Wrapf adds a prefix, so wrapping does not lose
  // the payload.
  const SkillsError* got = base::As<SkillsError>(base::Wrapf(err, "up：{}", err));
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->Missing, e.Missing);
}

}  // namespace
}  // namespace session
