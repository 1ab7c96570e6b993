/*
 * Tests the team package. Save is checked against a golden file byte for byte and with mode 0644,
 * and Load is checked through round trips and the shape of its errors. Other tests cover the tree
 * look-ups and depth-first order, labels and summaries, and the JSON form of a Change. The TempDir
 * fixture gives each file test a fresh directory that TearDown removes.
 */
#include "internal/team/team.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/file.h"
#include "base/json_read.h"

namespace team {
namespace {

// A missing or unreadable file yields an empty string, which the golden test guards against with
// its non-empty check.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so each test gets its own directory name.
    std::string tmpl = ::testing::TempDir() + "team_test_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(std::string_view name) const { return dir_ + "/" + std::string(name); }

  std::string dir_;
};

// The configuration of testdata/team.golden.json. That file was written by
// Go's encoding/json, as the companion tool writes team.json; regenerate it
// with `go run golden_gen.go` in testdata/ after changing both.
Config goldenConfig() {
  // The strings carry <, >, &, quotes, backslashes, control characters, line and paragraph
  // separators and non-ASCII text, so Save's escaping must match the golden bytes exactly. coder
  // leaves name and instructions empty, and t-1's name equals its ID.
  Config cfg;
  cfg.Project = "演示 <项目> & co\u2028next\u2029end";
  cfg.Members = {
      {.ID = "lead",
       .Name = "编排者",
       .Instructions = "拆分任务 <a> & <b>\n\t\"quoted\" \\ back\x01\x1f\x7f\r",
       .Agent = "claude",
       .Args = {"--model", "a<b>&c"}},
      {.ID = "coder", .Parent = "lead", .Agent = "codex", .Skills = {"go&rust", "中文技能"}},
      {.ID = "t-1",
       .Name = "t-1",
       .Parent = "coder",
       .Instructions = "测试\u00a0空格\u3000与 emoji 😀",
       .Agent = "pi"},
  };
  return cfg;
}

using SaveLoad = TempDir;

TEST_F(SaveLoad, GoldenBytes) {
  // The path is relative, so the golden file is read from the working directory the runner sets.
  const std::string golden = readAll("testdata/team.golden.json");
  ASSERT_FALSE(golden.empty());

  std::string path = Path("team.json");
  ASSERT_FALSE(Save(path, goldenConfig()));
  EXPECT_EQ(readAll(path), golden);

  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // No temporary file is left behind after the replacing write.
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST_F(SaveLoad, RoundTripIsByteExact) {
  std::string first = Path("first.json");
  std::string second = Path("second.json");
  ASSERT_FALSE(Save(first, goldenConfig()));

  base::Result<Config> loaded = Load(first);
  ASSERT_TRUE(loaded) << loaded.error().Text();
  // Loading gives back the same Config, and saving that again writes the same bytes.
  EXPECT_EQ(*loaded, goldenConfig());

  ASSERT_FALSE(Save(second, *loaded));
  EXPECT_EQ(readAll(second), readAll(first));
}

TEST_F(SaveLoad, SaveReplacesWholeFile) {
  std::string path = Path("team.json");
  Config big = goldenConfig();
  ASSERT_FALSE(Save(path, big));
  Config small;
  small.Project = "p";
  small.Members = {{.ID = "a", .Agent = "pi"}};
  // Overwriting with a smaller configuration must leave no tail of the larger file. Parent, args
  // and skills are omitted when empty, while name and instructions are written as empty strings.
  ASSERT_FALSE(Save(path, small));
  EXPECT_EQ(readAll(path),
            "{\n  \"project\": \"p\",\n  \"members\": [\n    {\n      \"id\": \"a\",\n      \"name\": \"\",\n"
            "      \"instructions\": \"\",\n      \"agent\": \"pi\"\n    }\n  ]\n}\n");
}

TEST_F(SaveLoad, SaveIntoMissingFolderFails) {
  // Save creates no folders, so writing into a missing one returns an error, which tests true.
  EXPECT_TRUE(Save(Path("missing/team.json"), goldenConfig()));
}

TEST_F(SaveLoad, LoadErrors) {
  // A missing file is returned as the read failure itself.
  std::string missing = Path("team.json");
  base::Result<Config> r = Load(missing);
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), base::ErrNotExist)) << r.error().Text();

  // A syntax error: the path, "：" and the decoder's own error.
  std::string broken = Path("broken.json");
  const std::string text = "{\"project\": \"p\", \"members\": [}";
  ASSERT_FALSE(base::WriteFile(broken, text));
  Config scratch;
  // The expected message is built from the decoder's own error on the same text, so the test does
  // not depend on the decoder's wording.
  base::Error decode_err = base::json::Unmarshal(text, scratch);
  ASSERT_TRUE(decode_err);
  r = Load(broken);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), broken + "：" + decode_err.Text());
  // The wrapped error keeps the decoder error as its cause.
  EXPECT_EQ(r.error().Cause().Text(), decode_err.Text());

  // A type error is a decoding failure as well; nothing is partly used.
  std::string wrong = Path("wrong.json");
  ASSERT_FALSE(base::WriteFile(wrong, "{\"project\": 3, \"members\": []}"));
  r = Load(wrong);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().starts_with(wrong + "："));

  // Validation problems: the path, "：" and every problem, each findable.
  std::string invalid = Path("invalid.json");
  // The uppercase ID and the unknown agent are both reported, joined by a newline, while the
  // unknown "extra" key is ignored.
  ASSERT_FALSE(base::WriteFile(invalid,
                               R"({"project": "p", "members": [{"id": "Lead", "agent": "gpt"}], "extra": 1})"));
  r = Load(invalid);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), invalid +
                                  "：Member Lead：Member ID 只能由小写字母、数字和连字符组成，以字母开头，至多 16 个字符\n"
                                  "Member Lead：不支持的 Agent 类型 \"gpt\"，可用 claude、codex、pi");
  // As finds a Problem payload inside the wrapped error, and the one found names Lead.
  const Problem* p = base::As<Problem>(r.error());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Member, "Lead");
  EXPECT_EQ(r.error().Cause().Joined().size(), 2u);
}

TEST_F(SaveLoad, LoadIgnoresUnknownKeysAndMatchesCase) {
  std::string path = Path("team.json");
  // Keys match regardless of case, and unknown keys are skipped both at the top level and inside a
  // Member.
  ASSERT_FALSE(base::WriteFile(
      path, R"({"Project": "demo", "version": 2, "MEMBERS": [{"id": "lead", "agent": "claude", "note": "x"}]})"));
  base::Result<Config> r = Load(path);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Project, "demo");
  ASSERT_EQ(r->Members.size(), 1u);
  EXPECT_EQ(r->Members[0].ID, "lead");
}

Template tree() {
  Template t;
  // The root is third and two children come before their parents in the list, so Order must follow
  // Parent links rather than list positions.
  t.Members = {
      {.ID = "b1", .Parent = "b", .Agent = "pi"},
      {.ID = "a", .Parent = "root", .Agent = "pi"},
      {.ID = "root", .Agent = "claude"},
      {.ID = "b", .Parent = "root", .Agent = "codex"},
      {.ID = "a1", .Parent = "a", .Agent = "pi"},
      {.ID = "b2", .Parent = "b", .Agent = "pi"},
  };
  return t;
}

std::vector<std::string> ids(const std::vector<Member>& ms) {
  std::vector<std::string> out;
  for (const Member& m : ms) out.push_back(m.ID);
  return out;
}

TEST(Tree, LookupsAndOrder) {
  Template t = tree();
  ASSERT_NE(t.Root(), nullptr);
  EXPECT_EQ(t.Root()->ID, "root");
  ASSERT_NE(t.Member("b"), nullptr);
  EXPECT_EQ(t.Member("b")->Agent, "codex");
  EXPECT_EQ(t.Member("zz"), nullptr);
  EXPECT_EQ(ids(t.Children("b")), (std::vector<std::string>{"b1", "b2"}));
  EXPECT_TRUE(t.Children("a1").empty());
  // Depth first: a's subtree comes before b's because a is listed before b, then b1 and b2 follow
  // in list order.
  EXPECT_EQ(ids(t.Order()), (std::vector<std::string>{"root", "a", "a1", "b", "b1", "b2"}));

  // The first match wins.
  t.Members.push_back({.ID = "b", .Agent = "pi"});
  EXPECT_EQ(t.Member("b")->Agent, "codex");

  // A Config offers the template's operations directly.
  Config cfg;
  cfg.Members = tree().Members;
  EXPECT_EQ(ids(cfg.Order()), ids(tree().Order()));
  // The same tree also passes validation.
  EXPECT_FALSE(cfg.Validate());
}

TEST(Tree, OrderWithoutRoot) {
  EXPECT_TRUE(Template{}.Order().empty());
  Template t;
  // Two Members that name each other as parent leave no root, so Order returns nothing.
  t.Members = {{.ID = "a", .Parent = "b"}, {.ID = "b", .Parent = "a"}};
  EXPECT_EQ(t.Root(), nullptr);
  EXPECT_TRUE(t.Order().empty());
}

TEST(Tree, OrderOfUnvalidatedListEnds) {
  Template t;
  // Both Members have ID a, and the second is the first's child. Order starts at the first and
  // reaches the second through its parent. The visited flag stops the second from visiting itself
  // again, which gives two entries.
  t.Members = {{.ID = "a"}, {.ID = "a", .Parent = "a"}};
  EXPECT_EQ(t.Order().size(), 2u);
}

TEST(Labels, MemberAndChange) {
  struct Row {
    std::string id, name, want;
  } rows[] = {
      {"coder", "写代码的人", "coder（写代码的人）"},
      {"coder", "", "coder"},
      {"coder", "coder", "coder"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id + "/" + row.name);
    EXPECT_EQ((Member{.ID = row.id, .Name = row.name}.Label()), row.want);
    // A Change labels its Member exactly as a Member labels itself.
    EXPECT_EQ((Change{.Kind = "added", .Member = row.id, .Name = row.name}.Label()), row.want);
  }
}

// Covers each kind and every labelled field. A field without a label still gets its "、" separator,
// and an empty Kind is summarized as an adjustment.
TEST(Labels, Summary) {
  struct Row {
    const char* label;
    Change change;
    std::string want;
  } rows[] = {
      {"added", {.Kind = "added", .Member = "coder", .Name = "写代码的人"}, "新增 coder（写代码的人）"},
      {"removed", {.Kind = "removed", .Member = "qa", .Name = "qa"}, "移出 qa"},
      {"adjusted",
       {.Kind = "adjusted",
        .Member = "coder",
        .Name = "写代码的人",
        .Fields = {{.Field = "instructions", .Before = "a", .After = "b"}, {.Field = "skills"}}},
       "调整 coder（写代码的人）：职责说明、项目 Skill"},
      {"every field",
       {.Kind = "adjusted",
        .Member = "x",
        .Fields = {{.Field = "name"}, {.Field = "parent"}, {.Field = "agent"}, {.Field = "args"}}},
       "调整 x：名称、父 Member、Agent 类型、附加启动参数"},
      {"unknown field", {.Kind = "adjusted", .Member = "x", .Fields = {{.Field = "id"}, {.Field = "agent"}}},
       "调整 x：、Agent 类型"},
      {"unknown kind", {.Kind = "", .Member = "x"}, "调整 x："},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(row.change.Summary(), row.want);
  }
}

TEST(Changes, JSON) {
  // An empty Before is omitted while the empty name stays, and a Change without fields writes no
  // fields key. Decoding the output gives the Change back.
  Change c{.Kind = "adjusted", .Member = "coder", .Name = "", .Fields = {{.Field = "args", .After = "--fast"}}};
  EXPECT_EQ(base::json::Marshal(c),
            R"({"kind":"adjusted","member":"coder","name":"","fields":[{"field":"args","after":"--fast"}]})");
  EXPECT_EQ(base::json::Marshal(Change{.Kind = "added", .Member = "a", .Name = "A"}),
            R"({"kind":"added","member":"a","name":"A"})");
  Change back;
  ASSERT_FALSE(base::json::Unmarshal(base::json::Marshal(c), back));
  EXPECT_EQ(back, c);
}

}  // namespace
}  // namespace team
