/*
 * Checks the brief text against golden files and their SHA-256 digests, the form of each skill
 * line, and the NUL-joined argument digest. It also checks the launch arguments of each kind with
 * and without resume, and looks up known and unknown kinds in the kind tables. TOML escaping is
 * tested by decoding the output with a separate decoder. Brief files are written into a temporary
 * project folder that each fixture test creates and removes.
 */
#include "internal/session/brief.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/file.h"
#include "base/strings.h"

namespace session {
namespace {

// A team with every paragraph of a brief: a named root with children, a
// child whose name is its ID, a nameless leaf, a Member whose parent is not
// configured, and skills found, found only in the other root, and missing.
team::Config briefConfig() {
  team::Config cfg;
  cfg.Project = "网店 shop";
  // Two Members have no children and get the leaf paragraph. coder declares a skill present only
  // under .claude/skills and one present nowhere, so both resolve by name alone unless coder's
  // root matches. stray's parent is unconfigured, so it gets the orchestrator paragraph.
  cfg.Members = {
      {.ID = "lead", .Name = "主管", .Instructions = "带队", .Agent = "claude", .Skills = {"review"}},
      {.ID = "coder", .Name = "码农", .Parent = "lead", .Instructions = "写代码", .Agent = "codex",
       .Args = {"--model", "o3"}, .Skills = {"review", "lint", "gone"}},
      {.ID = "tester", .Parent = "coder", .Instructions = "测试\n所有改动", .Agent = "pi"},
      {.ID = "writer", .Name = "writer", .Parent = "lead", .Instructions = "写文档", .Agent = "claude"},
      {.ID = "stray", .Name = "", .Parent = "ghost", .Instructions = "游离", .Agent = "claude"},
  };
  return cfg;
}

// The two review entries differ only in Dir, so which description a Member sees depends on its
// agent's root. The .claude/skills one has whitespace runs that words collapses to "审查 代码 改动".
std::vector<skill::Skill> briefSkills() {
  return {
      {.Name = "lint", .Dir = ".claude/skills", .Description = "只在 claude 那边"},
      {.Name = "review", .Dir = ".agents/skills", .Description = "审查（codex 与 pi）"},
      {.Name = "review", .Dir = ".claude/skills", .Description = "  审查\n  代码   改动\t\n"},
  };
}

// The golden briefs in testdata/brief/<id>.md were checked by hand against
// the brief's wording; after an intended change of the wording regenerate
// them with VELK_UPDATE_GOLDEN=1 and review the diff. Their digests were
// taken with `sha256sum testdata/brief/*.md`.
TEST(Brief, GoldenTextsAndDigests) {
  const team::Config cfg = briefConfig();
  const Briefs all = briefs(cfg, briefSkills());
  // One brief per Member only holds while the configured IDs are distinct.
  ASSERT_EQ(all.size(), cfg.Members.size());
  const std::vector<std::pair<std::string, std::string>> digests = {
      {"lead", "7fe7c08bb3ac1e23b5151e68aaee951cc9605dc13ca355ea5e206035e09d822c"},
      {"coder", "f1082f0005d094bb4420b2a391bb61e2bff65ea0be93cafcca0a1aea5e128a4b"},
      {"tester", "db799579355b13947b8225975b2ddeae2080647b3dc286ae36edd038e2dbf278"},
      {"writer", "aff001d79edf7466067a1823f31534b697966bcab05f4f9417caef6713364547"},
      {"stray", "efb70d96079732d217f2b7f0ee481ee228151d71267af6c4626d805edf19829e"},
  };
  // With the variable set, the golden files are rewritten instead of compared, and the digests are
  // not checked on that run.
  const bool update = std::getenv("VELK_UPDATE_GOLDEN") != nullptr;
  for (const auto& [id, sum] : digests) {
    SCOPED_TRACE(id);
    const std::string golden = "testdata/brief/" + id + ".md";
    const std::string& text = all.at(id);
    // brief called for a single Member must give the same bytes as the whole-map build.
    EXPECT_EQ(text, brief(cfg, *cfg.Member(id), briefSkills()));
    if (update) {
      // base::Error converts to false on success, so these assert that no error came back.
      ASSERT_FALSE(base::MkdirAll("testdata/brief"));
      ASSERT_FALSE(base::WriteFile(golden, text));
      continue;
    }
    // The golden path is relative, so it resolves against the test's working directory.
    base::Result<std::string> want = base::ReadFile(golden);
    ASSERT_TRUE(want) << want.error().Text();
    EXPECT_EQ(text, *want);
    // The digest pins the bytes on its own: regenerating the golden files does not update these
    // sums, which must be changed by hand.
    EXPECT_EQ(digest(text), sum);
  }
}

// The line form depends on whether a description is there: one of blanks
// only keeps the "name：" form with nothing after it.
TEST(Brief, SkillLineForms) {
  team::Config cfg;
  cfg.Project = "p";
  cfg.Members = {{.ID = "lead", .Instructions = "带队", .Agent = "claude", .Skills = {"a", "b", "c"}}};
  const std::vector<skill::Skill> skills = {
      {.Name = "a", .Dir = ".claude/skills", .Description = " \n\t "},
      {.Name = "b", .Dir = ".claude/skills"},
      {.Name = "c", .Dir = ".claude/skills", .Description = "x\n y"},
  };
  const std::string text = brief(cfg, cfg.Members[0], skills);
  // The match starts at the end of the skills heading. a, whose description is blanks only, keeps
  // "- a：" with nothing after; b, which has no description, gives "- b"; c's two words are joined
  // by one blank.
  EXPECT_NE(text.find("：\n\n- a：\n- b\n- c：x y\n\n"), std::string::npos) << text;
}

TEST(Digest, ArgumentsJoinedWithNul) {
  // sha256 of "" and of "a\0b" and "a b", by sha256sum.
  const std::string empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  // All three give the digest of empty input, because {} and {""} both join to the empty text.
  EXPECT_EQ(digest(""), empty);
  EXPECT_EQ(argsDigest({}), empty);
  EXPECT_EQ(argsDigest({""}), empty);
  EXPECT_EQ(argsDigest({"a", "b"}), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138");
  EXPECT_EQ(argsDigest({"a b"}), "c8687a08aa5d6ed2044328fa6a697ab8e96dc34291e8c2034ae8c38e6fcc6d65");
  EXPECT_NE(argsDigest({"a", "b"}), argsDigest({"a b"}));
  // {"a",""} joins to "a\0", one byte more than "a", so the trailing empty argument is seen.
  EXPECT_NE(argsDigest({"a", ""}), argsDigest({"a"}));
}

TEST(Args, PerKindWithAndWithoutResume) {
  // The folder holds a blank and non-ASCII characters, so the expected paths show they are passed
  // as single elements, unquoted.
  const Project p{.Dir = "/work/网店 shop", .ID = "shop-1a2b"};
  const std::string dir = "/work/网店 shop/.tavro-team/members/";
  const std::vector<std::string> own = {"--model", "x y"};
  const std::string brief_text = "第一行\n\"引号\"";
  // This is the brief after tomlString: the newline becomes \n and each quote becomes \".
  const std::string toml = "developer_instructions=\"第一行\\n\\\"引号\\\"\"";
  struct Row {
    const char* label;
    std::string kind;
    launch l;
    std::vector<std::string> want;
  };
  // Rows cover codex with an empty launch, which gets only the override, and pi resuming without a
  // path, which falls back to --session-id. An unknown kind yields nothing but the Member's own
  // arguments.
  const std::vector<Row> rows = {
      {"claude new", "claude", {.session = "s-1"},
       {"--session-id", "s-1", "--append-system-prompt-file", dir + "m.md", "--settings", dir + "m.claude.json"}},
      {"claude resume", "claude", {.session = "s-1", .path = "/t.jsonl", .resume = true},
       {"--resume", "s-1", "--append-system-prompt-file", dir + "m.md", "--settings", dir + "m.claude.json"}},
      {"codex new", "codex", {}, {"-c", toml}},
      {"codex resume", "codex", {.session = "c-9", .resume = true}, {"-c", toml, "resume", "c-9"}},
      {"pi new", "pi", {.session = "p-1"},
       {"--session-id", "p-1", "--append-system-prompt", dir + "m.md", "--extension", dir + "m.usage.ts"}},
      {"pi resume by path", "pi", {.session = "p-1", .path = "/s/p.jsonl", .resume = true},
       {"--session", "/s/p.jsonl", "--append-system-prompt", dir + "m.md", "--extension", dir + "m.usage.ts"}},
      {"pi resume by identifier", "pi", {.session = "p-1", .resume = true},
       {"--session-id", "p-1", "--append-system-prompt", dir + "m.md", "--extension", dir + "m.usage.ts"}},
      {"other kind", "aider", {.session = "z", .resume = true}, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    // Each row runs twice; the own arguments, including "x y" as one element, must follow the
    // kind's arguments unchanged.
    for (bool with_own : {false, true}) {
      team::Member m{.ID = "m", .Agent = r.kind};
      std::vector<std::string> want = r.want;
      if (with_own) {
        m.Args = own;
        want.insert(want.end(), own.begin(), own.end());
      }
      EXPECT_EQ(args(p, m, brief_text, r.l), want);
    }
  }
}

TEST(KindTables, KnownAndUnknownKinds) {
  EXPECT_EQ(quitCommands["claude"], "/exit");
  EXPECT_EQ(quitCommands["codex"], "/quit");
  EXPECT_EQ(quitCommands["pi"], "/quit");
  EXPECT_EQ(compactCommands["pi"], "/compact");
  EXPECT_EQ(contextSources["codex"], "codex 不提供按 Member 的来源");
  EXPECT_EQ(quitCommands["aider"], "");
  EXPECT_EQ(compactCommands[""], "");
  EXPECT_EQ(contextSources["aider"], "");
}

// Decodes a TOML basic string as the TOML 1.0 grammar defines it; nullopt
// for anything else.
std::optional<std::string> decodeToml(std::string_view s) {
  // A lone quote of size 1 fails the size check, so both ends must be separate quotes.
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return std::nullopt;
  s = s.substr(1, s.size() - 2);
  std::string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // A bare quote, a control other than tab, or DEL inside the quotes is invalid; a literal tab
    // is allowed.
    if (c == '"' || (c < 0x20 && c != '\t') || c == 0x7F) return std::nullopt;
    if (c != '\\') {
      out += s[i++];
      continue;
    }
    // A backslash as the last character has nothing left to escape.
    if (++i >= s.size()) return std::nullopt;
    char e = s[i++];
    switch (e) {
      case 'b': out += '\b'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'f': out += '\f'; break;
      case 'r': out += '\r'; break;
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case 'u':
      case 'U': {
        size_t n = e == 'u' ? 4 : 8;
        if (i + n > s.size()) return std::nullopt;
        // The next four or eight characters are read as hexadecimal and appended as one code
        // point.
        char32_t v = static_cast<char32_t>(std::stoul(std::string(s.substr(i, n)), nullptr, 16));
        base::AppendRune(out, v);
        i += n;
        break;
      }
      default: return std::nullopt;
    }
  }
  return out;
}

TEST(TomlString, EscapesAndRoundTrips) {
  struct Row {
    const char* label;
    std::string in;
    std::string want;  // empty: only the round trip is checked
  };
  const std::vector<Row> rows = {
      {"plain", "abc", "\"abc\""},
      {"quote backslash lf tab cr", "a\"b\\c\nd\te\rf", "\"a\\\"b\\\\c\\nd\\te\\u000Df\""},
      {"other controls and delete", std::string("\x01\x1f\x7f", 3) + std::string(1, '\0'),
       "\"\\u0001\\u001F\\u007F\\u0000\""},
      {"unicode unchanged", "中文「」：\u2028", "\"中文「」：\u2028\""},
      {"invalid byte", "a\xff", "\"a\xEF\xBF\xBD\""},
      {"empty", "", "\"\""},
      {"a whole brief", "你是 Project「shop」\n\n- 名称：x\n- 职责：写 \"代码\" 与 C:\\path\n", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    std::string t = tomlString(r.in);
    if (!r.want.empty()) {
      EXPECT_EQ(t, r.want);
    }
    std::optional<std::string> back = decodeToml(t);
    ASSERT_TRUE(back) << t;
    // The round trip is compared with ToValidUTF8 of the input, because invalid bytes are replaced
    // before escaping.
    EXPECT_EQ(*back, base::ToValidUTF8(r.in));
  }
}

class BriefFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in the buffer itself, so tmpl then holds the path of the
    // folder it created.
    std::string tmpl = ::testing::TempDir() + "session_brief_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    p_ = Project{.Dir = tmpl, .ID = "x-0000"};
  }
  // The whole temporary tree goes after each test, including any files the test wrote.
  void TearDown() override { std::filesystem::remove_all(p_.Dir); }
  Project p_;
};

TEST_F(BriefFilesTest, WritesOneFilePerBrief) {
  ASSERT_FALSE(base::MkdirAll(p_.Dir + "/.tavro-team/members"));
  // The old text is longer than the new one, so reading back "新" shows the file is replaced rather
  // than partly overwritten.
  ASSERT_FALSE(base::WriteFile(memberFile(p_, "lead", ".md"), "an older, longer brief that must go away"));
  ASSERT_FALSE(base::WriteFile(memberFile(p_, "gone", ".md"), "kept"));
  ASSERT_FALSE(writeBriefs(p_, {{"lead", "新"}, {"coder", "码"}}));
  EXPECT_EQ(*base::ReadFile(memberFile(p_, "lead", ".md")), "新");
  EXPECT_EQ(*base::ReadFile(memberFile(p_, "coder", ".md")), "码");
  // A file whose ID is not in the map is neither removed nor changed.
  EXPECT_EQ(*base::ReadFile(memberFile(p_, "gone", ".md")), "kept");
  struct stat st {};
  ASSERT_EQ(::stat(memberFile(p_, "coder", ".md").c_str(), &st), 0);
  // Only the permission bits are compared with the 0644 that writeBriefs passes.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(BriefFilesTest, FailureIsReturned) {
  ASSERT_FALSE(base::MkdirAll(p_.Dir + "/.tavro-team"));
  // A plain file at the members path makes creating the folder fail, so writeBriefs must return an
  // error, which converts to true.
  ASSERT_FALSE(base::WriteFile(p_.Dir + "/.tavro-team/members", "a file where the folder goes"));
  EXPECT_TRUE(writeBriefs(p_, {{"lead", "x"}}));
}

}  // namespace
}  // namespace session
