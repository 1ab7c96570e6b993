/*
 * Tests for the skill package, in two layers. Pure table tests feed front-matter texts to
 * description, unquote and managed. ProjectTest tests run List and install against a real
 * temporary project folder, including symbolic links that point inside and outside it. A last test
 * checks the two built-in texts: their exact front matter, their heading outline, and the phrases
 * the agents rely on. Each TEST_F gets a fresh folder from SetUp, and TearDown removes it.
 */
#include "internal/skill/skill.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/file.h"
#include "base/filepath.h"
#include "base/strings.h"

namespace skill {
namespace {

// Covers the front-matter subset that description understands: trailing spaces are trimmed; double
// quotes decode escapes, but an invalid escape such as \q keeps the raw quoted value; single
// quotes turn '' into one quote; a ">" block is joined with spaces and a "|" block with newlines;
// CRLF is accepted; the first key wins; an indented key does not count. Missing or unterminated
// front matter gives an empty result.
TEST(Description, FrontMatterValues) {
  struct Row {
    const char* label;
    std::string file;
    std::string want;
  };
  // In the folded row, "  one" and "  two" become "one two", and the block ends at "name: x"
  // because that line starts at column zero again.
  const std::vector<Row> rows = {
      {"plain", "---\nname: x\ndescription: 做事  \n---\n# x\n", "做事"},
      {"double quoted with escaped quote", "---\ndescription: \"say \\\"hi\\\"\\n\"\n---\n", "say \"hi\"\n"},
      {"bad double quotes stay", "---\ndescription: \"a\\qb\"\n---\n", "\"a\\qb\""},
      {"single quoted", "---\ndescription: 'it''s'\n---\n", "it's"},
      {"folded block", "---\ndescription: >\n  one\n  two\nname: x\n---\n", "one two"},
      {"literal block", "---\ndescription: |\n  one\n  two\n---\n", "one\ntwo"},
      {"empty value then indented lines", "---\ndescription:\n  one\n\ttwo\n---\n", "one two"},
      {"windows line ends", "---\r\ndescription: 做事\r\nname: x\r\n---\r\n", "做事"},
      {"first description wins", "---\ndescription: a\ndescription: b\n---\n", "a"},
      {"indented key is not the key", "---\nmeta:\n  description: a\n---\n", ""},
      {"no front matter", "# x\ndescription: a\n", ""},
      {"unterminated", "---\ndescription: a\n", ""},
      {"no description", "---\nname: x\n---\n", ""},
  };
  // SCOPED_TRACE adds the row label to any failure, so a broken row can be found without counting
  // table entries.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    EXPECT_EQ(description(r.file), r.want);
  }
}

TEST(Unquote, Forms) {
  // A lone double quote is too short to be a quoted pair, so it comes back unchanged; the next
  // line is an empty quoted pair and gives "".
  EXPECT_EQ(unquote("\""), "\"");
  EXPECT_EQ(unquote("\"\""), "");
  EXPECT_EQ(unquote("'a'"), "a");
  EXPECT_EQ(unquote("\"\\u4e2d\\x41\\101\""), "中AA");
  EXPECT_EQ(unquote("\"a\"b\""), "\"a\"b\"");  // an unescaped quote inside is no Go literal
  EXPECT_EQ(unquote("plain"), "plain");
}

// The marker counts only as an indented entry of a top-level "metadata:" block inside the front
// matter. A quoted value and CRLF line ends are still accepted. The same words in the body, in a
// description value, as a top-level key, under a later block, or with another owner do not count.
TEST(Managed, OnlyTheMetadataEntryCounts) {
  struct Row {
    const char* label;
    std::string file;
    bool want;
  };
  const std::vector<Row> rows = {
      {"metadata entry", "---\nname: x\nmetadata:\n  managed-by: tavro-team\n---\n", true},
      {"among other entries", "---\nmetadata:\n  version: 1\n  managed-by: tavro-team\nname: x\n---\n", true},
      {"quoted value", "---\nmetadata:\n  managed-by: \"tavro-team\"\n---\n", true},
      {"windows line ends", "---\r\nmetadata:\r\n  managed-by: tavro-team\r\n---\r\n", true},
      {"mentioned in the body", "---\nname: x\n---\n不要改 managed-by: tavro-team 的文件\n", false},
      {"mentioned in the description", "---\ndescription: managed-by: tavro-team\n---\n", false},
      {"top-level key", "---\nmanaged-by: tavro-team\n---\n", false},
      {"after the metadata block", "---\nmetadata:\n  a: b\nother:\n  managed-by: tavro-team\n---\n", false},
      {"another owner", "---\nmetadata:\n  managed-by: someone\n---\n", false},
      {"no front matter", "metadata:\n  managed-by: tavro-team\n", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    EXPECT_EQ(managed(r.file), r.want);
  }
}

// Gives each test its own empty project folder under the gtest temp dir. Symbolic-link tests may
// also create a sibling folder, and they must remove it themselves.
class ProjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "skill_XXXXXX";
    // mkdtemp replaces the XXXXXX suffix in place, so after the call tmpl holds the created path.
    // If it returns null, the ASSERT ends SetUp and dir_ stays unset.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(std::string_view rel) const { return base::filepath::Join({dir_, rel}); }
  // Creates the parent folders first, so a test can write a deep skill path in one call. The base
  // calls return an error that is false on success, hence ASSERT_FALSE.
  void write(std::string_view rel, std::string_view text) {
    ASSERT_FALSE(base::MkdirAll(base::filepath::Dir(path(rel))));
    ASSERT_FALSE(base::WriteFile(path(rel), text));
  }
  // On a read failure this records a non-fatal failure and returns "", so the caller's comparison
  // also fails but the test keeps running.
  std::string read(std::string_view rel) {
    base::Result<std::string> s = base::ReadFile(path(rel));
    EXPECT_TRUE(s) << rel;
    return s ? *s : std::string();
  }

  std::string dir_;
};

using ListTest = ProjectTest;

// A project with neither root is not an error: missing roots are skipped, and the list is empty.
TEST_F(ListTest, NoRoots) {
  base::Result<std::vector<Skill>> all = List(dir_);
  ASSERT_TRUE(all) << all.error().Text();
  EXPECT_TRUE(all->empty());
}

TEST_F(ListTest, SortedOncePerRootSkippingStrayEntries) {
  write(".claude/skills/review/SKILL.md", "---\ndescription: 审查\n---\n");
  write(".agents/skills/review/SKILL.md", "---\ndescription: 审查 A\n---\n");
  write(".claude/skills/api/SKILL.md", "# no front matter\n");
  write(".claude/skills/README.md", "a plain file in the root\n");
  write(".claude/skills/empty/notes.md", "a folder without SKILL.md\n");
  write(".agents/skills/tavro-team/SKILL.md", CollaborationText());
  write(".claude/skills/tavro-team-build/SKILL.md", BuildingText());
  write(".claude/skills/tavro-team/SKILL.md", "---\ndescription: 用户自己的\n---\n");

  base::Result<std::vector<Skill>> all = List(dir_);
  ASSERT_TRUE(all) << all.error().Text();
  // Expected order: by name bytes, and for equal names ".agents/skills" before ".claude/skills",
  // matching kRoots.
  std::vector<Skill> want = {
      {.Name = "api", .Dir = ".claude/skills"},
      {.Name = "review", .Dir = ".agents/skills", .Description = "审查 A"},
      {.Name = "review", .Dir = ".claude/skills", .Description = "审查"},
      {.Name = "tavro-team", .Dir = ".agents/skills", .Description = description(CollaborationText()),
       .Collaboration = true},
      {.Name = "tavro-team", .Dir = ".claude/skills", .Description = "用户自己的"},
      {.Name = "tavro-team-build", .Dir = ".claude/skills", .Description = description(BuildingText()),
       .Building = true},
  };
  EXPECT_EQ(*all, want);
}

TEST_F(ListTest, UnreadableSkillFails) {
  // SKILL.md is made a folder here, so reading it fails with something other than not-found. That
  // error fails the whole List instead of skipping the entry.
  write(".agents/skills/x/SKILL.md/inner", "SKILL.md is a folder");
  EXPECT_FALSE(List(dir_));
}

using InstallTest = ProjectTest;

TEST_F(InstallTest, WritesMissingAndManagedKeepsTheUsers) {
  // The user's file mentions the marker only in its body, so managed() is false for it and install
  // must keep it.
  const std::string user = "---\nname: tavro-team\ndescription: 我的\n---\n这里提到 managed-by: tavro-team 也不算\n";
  write(".claude/skills/tavro-team/SKILL.md", user);

  Installed first = install(dir_, kCollaboration, CollaborationText());
  ASSERT_FALSE(first.err) << first.err.Text();
  EXPECT_EQ(first.written, std::vector<std::string>{".agents/skills/tavro-team/SKILL.md"});
  EXPECT_EQ(first.kept, std::vector<std::string>{".claude/skills/tavro-team/SKILL.md"});
  EXPECT_EQ(read(".agents/skills/tavro-team/SKILL.md"), CollaborationText());
  EXPECT_EQ(read(".claude/skills/tavro-team/SKILL.md"), user);

  // Once the user's file is gone, both are the engine's, and rewritten every time.
  ASSERT_FALSE(base::Remove(path(".claude/skills/tavro-team/SKILL.md")));
  // This file is managed but stale; install has to overwrite it with the current text.
  write(".agents/skills/tavro-team/SKILL.md", "---\nmetadata:\n  managed-by: tavro-team\n---\nold\n");
  // Running install twice shows that managed copies are rewritten on every run. Both appear in
  // written, in kRoots order, and kept stays empty.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    Installed again = install(dir_, kCollaboration, CollaborationText());
    ASSERT_FALSE(again.err) << again.err.Text();
    EXPECT_EQ(again.written,
              (std::vector<std::string>{".agents/skills/tavro-team/SKILL.md", ".claude/skills/tavro-team/SKILL.md"}));
    EXPECT_TRUE(again.kept.empty());
    EXPECT_EQ(read(".agents/skills/tavro-team/SKILL.md"), CollaborationText());
    EXPECT_EQ(read(".claude/skills/tavro-team/SKILL.md"), CollaborationText());
  }
}

// Each row places one symbolic link at a different point on the target path, always leading
// outside the project. Install must fail with ErrOutsideProject and leave no regular file outside.
TEST_F(InstallTest, RefusesSymbolicLinksOutOfTheProject) {
  // The outside folder is a sibling "<dir_>-outside": it is still in the temp dir, but not under
  // the project.
  std::string outside = dir_ + "-outside";
  ASSERT_FALSE(base::MkdirAll(outside));
  struct Row {
    const char* label;
    std::string link;    // project-relative
    std::string target;  // absolute
  };
  const std::vector<Row> rows = {
      {"skill root", ".agents", outside},
      {"skill folder", ".agents/skills/tavro-team", outside},
      {"dangling SKILL.md", ".agents/skills/tavro-team/SKILL.md", outside + "/new/SKILL.md"},
      {"relative link", ".agents/skills", "../../" + base::filepath::Base(outside)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    // Both folders are reset for each row so the previous row's link cannot affect this one.
    std::filesystem::remove_all(path(".agents"));
    std::filesystem::remove_all(outside);
    ASSERT_FALSE(base::MkdirAll(outside));
    // Only the link's parent is created, so the link itself takes the last path component.
    ASSERT_FALSE(base::MkdirAll(base::filepath::Dir(path(r.link))));
    ASSERT_EQ(::symlink(r.target.c_str(), path(r.link).c_str()), 0);

    Installed in = install(dir_, kCollaboration, CollaborationText());
    // ".agents/skills" is the first root and every link is under it, so install stops before
    // reaching ".claude/skills" and written stays empty.
    EXPECT_TRUE(base::Is(in.err, ErrOutsideProject)) << in.err.Text();
    EXPECT_TRUE(in.written.empty());
    std::vector<std::string> escaped;
    for (const auto& e : std::filesystem::recursive_directory_iterator(outside)) {
      if (e.is_regular_file()) escaped.push_back(e.path().string());
    }
    // gtest evaluates the streamed message only on failure, so front() is called only when escaped
    // is non-empty.
    EXPECT_TRUE(escaped.empty()) << escaped.front();
  }
  std::filesystem::remove_all(outside);
}

TEST_F(InstallTest, FollowsSymbolicLinksInsideTheProject) {
  ASSERT_FALSE(base::MkdirAll(path("shared/skills")));
  // The relative target "shared" resolves inside the project, so install follows the link and
  // writes into shared/skills, while .claude/skills is created as a normal folder.
  ASSERT_EQ(::symlink("shared", path(".agents").c_str()), 0);
  Installed in = install(dir_, kBuilding, BuildingText());
  ASSERT_FALSE(in.err) << in.err.Text();
  EXPECT_EQ(read("shared/skills/tavro-team-build/SKILL.md"), BuildingText());
  EXPECT_EQ(read(".claude/skills/tavro-team-build/SKILL.md"), BuildingText());
}

// The headings of a Markdown text, outside fenced code, as "<level> <text>".
std::vector<std::string> headings(std::string_view text) {
  // Collects the lines that start with '#' as "<count of #> <rest>". For example, "### 收到 Task"
  // becomes "3 收到 Task".
  std::vector<std::string> out;
  bool fenced = false;
  for (std::string_view line : base::Split(text, "\n")) {
    // A line starting with ``` opens or closes a fence. The lines between fences, such as "## 要求"
    // inside a heredoc example, are not counted as headings.
    if (line.starts_with("```")) fenced = !fenced;
    if (fenced || !line.starts_with("#")) continue;
    // level is the number of leading '#' characters; level + 1 also skips the single space after
    // them.
    size_t level = line.find_first_not_of('#');
    out.push_back(std::to_string(level) + " " + std::string(line.substr(level + 1)));
  }
  return out;
}

// Pins each built-in text exactly. The front matter must be name, a one-line unquoted description,
// then the metadata marker, followed by a blank line and the first heading. The text must end with
// one newline and contain no CR, and it must be valid UTF-8. It must be managed, its description
// must round-trip, its headings must match the outline, and every listed must phrase must appear.
TEST(BuiltIn, FrontMatterAndOutline) {
  struct Row {
    const char* label;
    std::string_view text;
    std::string_view name;
    std::string_view description;
    std::vector<std::string> outline;
    std::vector<std::string_view> musts;  // commands, prefixes and limits the agents rely on
  };
  const std::vector<Row> rows = {
      {"collaboration", CollaborationText(), "tavro-team",
       "在 tavro-team 的 Team 中协作：把 Task 交给直接子 Member、交回 Result、撤回 Task；Orchestrator 提出 Team "
       "变更提议；外部 Agent 代用户把 Todo 交给 Orchestrator 并取回 Result、增减或调整 Member、转告 Team "
       "变更提议。需要委派、交回 Result、调整 Team、提出或转告 Team 变更提议，或收到以 [tavro-team] 开头的消息时使用。",
       {"1 在 Team 中协作", "2 作为 Member", "3 收到 Task", "3 收到用户的 Todo（只有 Orchestrator）", "3 共用工作区",
        "3 委派给直接子 Member", "3 交出后不要等着", "3 交回 Result", "3 撤回 Task", "3 收到催促时", "3 压缩与轮换",
        "3 查看记录", "3 身份说明更新", "3 提出 Team 变更提议（只有 Orchestrator）", "2 作为外部 Agent", "3 调整 Team",
        "3 转告 Team 变更提议"},
       {"`tavro agent prompt`", "[tavro-team] Task T<n>，来自 …", "[tavro-team] 重送：",
        "[tavro-team] Task T<n>，来自用户", "## 要求", "## 期望交付", "## 验收条件", "## 背景",
        "tavro-team task send coder <<'EOF'", "「上线」", "[tavro-team] Task T<n> 的 Result，来自 …",
        "tavro-team task list", "tavro-team task result T3 <<'EOF'", "## 交付物", "## 结论", "## 验证证据",
        "tavro-team task cancel T3", "[tavro-team] Task T<n> 已被…撤回", "[tavro-team] 催促：", "最多催促 3 次",
        "对 T<n> 没有进展", "的 Agent 会话退出了，值守没能恢复它", "「上下文」", "tavro-team session compact <Member ID>",
        "tavro-team session rotate <Member ID>", ".tavro-team/handoff/<Member ID>.md", "180 秒", "-no-handoff",
        "[tavro-team] 来自 Team 的消息：你的 Agent 会话即将轮换", "[tavro-team] 你的 Agent 会话已轮换",
        "tavro-team task show T3", "[tavro-team] 你的身份说明已更新", "tavro-team template export -o .tavro-team/draft.json",
        "tavro-team proposal submit .tavro-team/draft.json <<'EOF'", "tavro-team skills",
        "[tavro-team] Team 变更提议 P<n> 已获用户批准", "「已上线，可以交 Task」",
        "[tavro-team] Team 变更提议 P<n> 未获用户批准", "tavro-team proposal list",
        "tavro-team task send orchestrator <<'EOF'", "tavro-team task wait T1 -timeout 9m", "退出状态 3", "退出状态 4",
        "tavro-team task cancel T1", "tavro-team up", "「等待生效」", "tavro-team proposal show P1",
        "tavro-team proposal approve P1", "tavro-team proposal reject P1 -reason \"用户的理由\"", "新启动", "已调整",
        "上下文未延续", "调整推迟", "已移出", "未移出", "| `id` |", "| `skills` |"}},
      {"building", BuildingText(), "tavro-team-build",
       "作为建 Team 会话，为 Project 搭配一支 tavro-team 的 Team：分析项目，和用户商定 Member，写入 Team "
       "配置并让它上线；重建已有的 Team 也用它。只在 Team 视图开出的建 Team 会话中使用，Member 不用它。",
       {"1 为 Project 搭配 Team", "2 1. 分析 Project", "2 2. 提出 Team", "2 3. 写入并上线", "3 新建", "3 重建",
        "3 告诉用户结果", "2 4. 结束", "2 不要做的事"},
       {"`git log --oneline -20`", "`command -v claude codex pi`", "tavro-team usage", "tavro-team template list",
        "tavro-team template show openspec", "`solo`", "`small`", "`openspec`", "`general`",
        "tavro-team template show small -o .tavro-team/draft.json", "tavro-team init -template .tavro-team/draft.json",
        "「让调整生效」", "「结束」", "tavro-team down", "tavro-team task send", "最多 16 个字符", "`orchestrator`",
        "| `args` |"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    // The head is built from the row, so the description in the text must be one unquoted line
    // identical to the expected one.
    std::string head = "---\nname: " + std::string(r.name) + "\ndescription: " + std::string(r.description) +
                       "\nmetadata:\n  managed-by: tavro-team\n---\n\n# ";
    EXPECT_TRUE(r.text.starts_with(head)) << r.text.substr(0, 200);
    EXPECT_TRUE(r.text.ends_with("\n"));
    // Together with the previous check: the text ends in exactly one newline.
    EXPECT_FALSE(r.text.ends_with("\n\n"));
    EXPECT_EQ(r.text.find('\r'), std::string_view::npos);
    EXPECT_TRUE(base::ValidUTF8(r.text));
    EXPECT_TRUE(managed(r.text));
    EXPECT_EQ(description(r.text), r.description);
    EXPECT_EQ(headings(r.text), r.outline);
    for (std::string_view must : r.musts) EXPECT_NE(r.text.find(must), std::string_view::npos) << must;
  }
}

}  // namespace
}  // namespace skill
