/*
 * Tests how a Member's context report is read back into a ContextUsage and rendered, how reporter
 * files are written for each agent kind, and how paths are shell-quoted for the status-line
 * command. The fixture makes a project folder whose name holds a blank and a single quote, so
 * every written path and command has to survive quoting. It also saves and restores the global
 * teamTool hook, which one test replaces. Two tests run the output for real: commands go through
 * /bin/sh, and the generated reporter runs under Node with a harness.
 */
#include "internal/session/context.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/file.h"
#include "base/filepath.h"
#include "base/json_read.h"
#include "base/process.h"
#include "base/strings.h"
#include "internal/session/brief.h"

namespace session {
namespace {

// The rows pin the rounding: 0.425 and 0.125 render as 42% and 12%, while 0.995 renders as 100%.
// Values above one are not capped (1.5 gives 150%), and no value gives the placeholder text.
TEST(ContextUsage, String) {
  struct Row {
    std::optional<double> used;
    const char* want;
  };
  const std::vector<Row> rows = {
      {std::nullopt, "未知"}, {0.0, "0%"},    {0.425, "42%"}, {0.125, "12%"},
      {0.995, "100%"},        {1.0, "100%"}, {1.5, "150%"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.want);
    EXPECT_EQ((ContextUsage{.Used = r.used}).String(), r.want);
  }
}

// Each row is checked against its exact quoted form and also by handing that form to /bin/sh.
// Words made only of characters such as letters, / _ . : @ and - stay bare. Anything else, the
// empty string included, is wrapped in single quotes, and an inner quote becomes '\'' (close,
// escaped quote, reopen).
TEST(ShellQuote, FormsAndShellRoundTrip) {
  struct Row {
    std::string in;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"/Users/me/proj-1", "/Users/me/proj-1"},
      {"a_b.c:d@e", "a_b.c:d@e"},
      {"", "''"},
      {"it's", "'it'\\''s'"},
      {"/my proj", "'/my proj'"},
      {"$(rm -rf x) `y` \"z\" \\ * ; |", "'$(rm -rf x) `y` \"z\" \\ * ; |'"},
      {"中文", "'中文'"},
      {"line\nbreak", "'line\nbreak'"},
  };
  const base::Context ctx = base::Background();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in);
    std::string q = shellQuote(r.in);
    EXPECT_EQ(q, r.want);
    // printf %s adds no newline, so stdout must equal the input byte for byte, including the row
    // that holds a line break.
    base::RunOutput out = base::Run(ctx, {"/bin/sh", "-c", "printf %s " + q});
    ASSERT_FALSE(out.err) << out.err.Text();
    EXPECT_EQ(out.stdout_data, r.in);
  }
}

class ContextTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the trailing XXXXXX in place and returns null when no folder can be made; the
  // quote and blank make every path in these tests need quoting.
  void SetUp() override {
    // A blank and a single quote in the project folder.
    std::string tmpl = ::testing::TempDir() + "session_ctx it's XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    p_ = Project{.Dir = tmpl, .ID = "x-0000"};
    // teamTool is process-wide and ReporterFilesPerKind points it at a script, so it is saved here
    // and restored in TearDown for later tests.
    saved_ = teamTool;
  }
  void TearDown() override {
    teamTool = saved_;
    std::filesystem::remove_all(p_.Dir);
  }
  void writeContext(std::string_view id, std::string_view text) {
    ASSERT_FALSE(base::MkdirAll(base::filepath::Dir(contextPath(p_, id))));
    ASSERT_FALSE(base::WriteFile(contextPath(p_, id), text));
  }

  Project p_;
  std::function<std::string()> saved_;
};

// A report counts only when its kind equals the kind the Member is configured as now and its
// fraction is a non-negative number; otherwise Used is empty. The codex kind never yields a value,
// and a kind with no label in contextSources is still read. Source always follows the configured
// kind, not the file.
TEST_F(ContextTest, UsageOnlyFromAValidReportOfTheCurrentKind) {
  struct Row {
    const char* label;
    const char* file;  // null: no file
    std::string kind;
    std::optional<double> want;
  };
  const std::vector<Row> rows = {
      {"claude report", R"({"kind":"claude","used":0.425,"at":"2026-12-13T10:00:00Z"})", "claude", 0.425},
      {"now configured as pi", R"({"kind":"claude","used":0.425,"at":"2026-12-13T10:00:00Z"})", "pi", std::nullopt},
      {"codex never", R"({"kind":"codex","used":0.5,"at":"2026-12-13T10:00:00Z"})", "codex", std::nullopt},
      {"pi above one", R"({"kind":"pi","used":1.25,"at":"2026-12-13T10:00:00Z"})", "pi", 1.25},
      {"no fraction yet", R"({"kind":"pi","at":"2026-12-13T10:00:00Z"})", "pi", std::nullopt},
      {"null fraction", R"({"kind":"pi","used":null,"at":"2026-12-13T10:00:00Z"})", "pi", std::nullopt},
      {"negative", R"({"kind":"pi","used":-0.1,"at":"2026-12-13T10:00:00Z"})", "pi", std::nullopt},
      {"malformed", R"({"kind":"pi","used":)", "pi", std::nullopt},
      {"wrong type", R"({"kind":"pi","used":"0.5"})", "pi", std::nullopt},
      {"missing", nullptr, "claude", std::nullopt},
      {"other kind, no source label", R"({"kind":"aider","used":0.5})", "aider", 0.5},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    // Clearing the folder between rows keeps an earlier row's file from answering a row that
    // writes none.
    std::filesystem::remove_all(p_.Dir + "/.tavro-team/context");
    if (r.file != nullptr) writeContext("m", r.file);
    ContextUsage u = ContextUsageOf(p_, "m", r.kind);
    EXPECT_EQ(u.Used, r.want);
    EXPECT_EQ(u.Source, contextSources[r.kind]);
  }
  writeContext("m", R"({"kind":"claude","used":0.425,"at":"2026-12-13T10:00:00Z"})");
  EXPECT_EQ(ContextUsageOf(p_, "m", "claude").String(), "42%");
  EXPECT_EQ(base::json::Marshal(ContextUsageOf(p_, "m", "codex")),
            R"({"used":null,"source":"codex 不提供按 Member 的来源"})");
}

// forgetContext returns no error both when there is nothing to delete and when it deletes;
// afterwards the file can no longer be read.
TEST_F(ContextTest, ForgetContext) {
  EXPECT_FALSE(forgetContext(p_, "m"));  // never written
  writeContext("m", "{}");
  EXPECT_FALSE(forgetContext(p_, "m"));
  EXPECT_FALSE(base::ReadFile(contextPath(p_, "m")));
}

TEST_F(ContextTest, ReporterFilesPerKind) {
  // The status-line command is run by a shell: a stand-in for the tool, in a
  // folder with a blank, prints the words it gets.
  const std::string bin = p_.Dir + "/bin dir/tavro-team";
  ASSERT_FALSE(base::MkdirAll(base::filepath::Dir(bin)));
  ASSERT_FALSE(base::WriteFile(bin, "#!/bin/sh\nprintf '%s\\n' \"$@\"\n", 0755));
  teamTool = [&] { return bin; };

  team::Config cfg;
  cfg.Members = {{.ID = "lead", .Agent = "claude"}, {.ID = "coder", .Agent = "codex"}, {.ID = "tester", .Agent = "pi"}};
  ASSERT_FALSE(base::MkdirAll(p_.Dir + "/.tavro-team/members"));
  // The existing file is longer than the new one, so the check shows it is replaced whole, with no
  // tail of old bytes left.
  ASSERT_FALSE(base::WriteFile(memberFile(p_, "lead", ".claude.json"), "an older and much longer settings file"));
  ASSERT_FALSE(writeReporters(p_, cfg));

  // The folder holds exactly one quote, so its quoted path splits there: for a folder
  // /t/session_ctx it's A1 the tool becomes '/t/session_ctx it'\''s A1/bin dir/tavro-team',
  // followed by session usage, the kind, the Member and -dir with the quoted folder.
  const std::string command = "'" + p_.Dir.substr(0, p_.Dir.find('\'')) + "'\\''" +
                              p_.Dir.substr(p_.Dir.find('\'') + 1) + "/bin dir/tavro-team' session usage claude lead -dir " +
                              shellQuote(p_.Dir);
  std::string escaped;
  base::json::AppendString(escaped, command);
  EXPECT_EQ(*base::ReadFile(memberFile(p_, "lead", ".claude.json")),
            "{\n  \"statusLine\": {\n    \"command\": " + escaped + ",\n    \"type\": \"command\"\n  }\n}\n");
  // Running the command proves that sh splits it into exactly these words, with the blank and the
  // quote kept inside their words.
  base::RunOutput out = base::Run(base::Background(), {"/bin/sh", "-c", command});
  ASSERT_FALSE(out.err) << out.err.Text();
  EXPECT_EQ(out.stdout_data, "session\nusage\nclaude\nlead\n-dir\n" + p_.Dir + "\n");

  // Only tester, configured as pi, gets a .usage.ts holding piReporter's text for its context file
  // and its ledger under .tavro-team/usage. The codex Member gets neither file, and lead gets only
  // the settings file.
  EXPECT_EQ(*base::ReadFile(memberFile(p_, "tester", ".usage.ts")),
            piReporter("tester", contextPath(p_, "tester"), p_.Dir + "/.tavro-team/usage/tester.jsonl"));
  EXPECT_FALSE(base::ReadFile(memberFile(p_, "coder", ".usage.ts")));
  EXPECT_FALSE(base::ReadFile(memberFile(p_, "coder", ".claude.json")));
  EXPECT_FALSE(base::ReadFile(memberFile(p_, "lead", ".usage.ts")));
  struct stat st {};
  ASSERT_EQ(::stat(memberFile(p_, "tester", ".usage.ts").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// A plain file where the members folder belongs makes folder creation fail, and writeReporters
// must return that error.
TEST_F(ContextTest, WriteReportersFailure) {
  ASSERT_FALSE(base::MkdirAll(p_.Dir + "/.tavro-team"));
  ASSERT_FALSE(base::WriteFile(p_.Dir + "/.tavro-team/members", "a file where the folder goes"));
  team::Config cfg;
  cfg.Members = {{.ID = "lead", .Agent = "claude"}};
  EXPECT_TRUE(writeReporters(p_, cfg));
}

// Paths go into the module as string literals, so the double quote comes out escaped. The text
// must open with the generated header, then the two imports and the file and ledger constants, in
// that order.
TEST(PiReporter, Header) {
  std::string text = piReporter("coder", "/p/a\"b.json", "/p/usage/coder.jsonl");
  EXPECT_TRUE(text.starts_with("// 由 tavro-team 生成，每次上线时重写：把 Member coder 的 Agent 会话的上下文占用\n"
                               "// 写到 Project 中，供 Team 状态和 Team 视图读取；每条 assistant 消息结束时把\n"
                               "// 它的用量记录追加到 Project 的账本。\n"
                               "import { appendFileSync, mkdirSync, renameSync, writeFileSync } from \"node:fs\";\n"
                               "import { dirname } from \"node:path\";\n\n"
                               "const file = \"/p/a\\\"b.json\";\n"
                               "const ledger = \"/p/usage/coder.jsonl\";\n"))
      << text;
  EXPECT_NE(text.find("\n\t\tconst usage = ctx.getContextUsage();\n"), std::string::npos);
}

// The reporter is run under Node with a harness (testdata/pi_harness.mjs)
// that plays pi's extension host. The generated text carries no type
// annotations, so it is valid TypeScript for pi and a plain ES module for
// Node: no TypeScript tool is needed. Skipped where `node` is not installed.
TEST_F(ContextTest, PiReporterUnderNode) {
  const base::Context ctx = base::Background();
  base::RunOutput version = base::Run(ctx, {"node", "--version"});
  if (version.err) GTEST_SKIP() << "node is not installed, so the pi reporter is not run: " << version.err.Text();

  team::Config cfg;
  cfg.Members = {{.ID = "tester", .Agent = "pi"}};
  ASSERT_FALSE(writeReporters(p_, cfg));
  const std::string module = p_.Dir + "/reporter.mjs";
  ASSERT_FALSE(base::WriteFile(module, *base::ReadFile(memberFile(p_, "tester", ".usage.ts"))));
  const std::string ledger = p_.Dir + "/.tavro-team/usage/tester.jsonl";

  // The steps run in order: session starts at 42.5 and 99.5 percent, six message ends with varied
  // roles and usage shapes, a settle without a percentage, and a compaction whose host call
  // throws.
  const std::string steps = R"([
    {"event": "session_start", "usage": {"percent": 42.5, "tokens": 85000}},
    {"event": "message_end", "sessionFile": "/s/sess-1.jsonl", "message": {"role": "assistant",
      "timestamp": 1700000000000, "responseId": "r1", "responseModel": "m-resp", "model": "m", "provider": "anthropic",
      "usage": {"input": 10, "output": 5, "cacheRead": 0, "cacheWrite": -3}}},
    {"event": "message_end", "message": {"role": "user", "timestamp": 1700000001000, "usage": {"input": 99}}},
    {"event": "message_end", "message": {"role": "assistant", "timestamp": 1700000002000, "usage": {"input": 0}}},
    {"event": "message_end", "message": {"role": "assistant", "timestamp": 1700000003000}},
    {"event": "message_end", "message": {"role": "assistant", "timestamp": 1700000004000, "model": "m",
      "provider": "openai", "usage": {"input": "7", "output": 2, "cacheRead": 4, "cacheWrite": 1}}},
    {"event": "agent_settled", "usage": {"percent": null}},
    {"event": "session_compact", "throws": true},
    {"event": "session_start", "usage": {"percent": 99.5}}
  ])";
  const std::string steps_file = p_.Dir + "/steps.json";
  ASSERT_FALSE(base::WriteFile(steps_file, steps));

  base::RunOutput out =
      base::Run(ctx, {"node", "testdata/pi_harness.mjs", module, steps_file, contextPath(p_, "tester")});
  ASSERT_FALSE(out.err) << out.err.Text() << "\n" << out.stderr_data;
  std::vector<std::string_view> lines = base::Split(base::TrimSpace(out.stdout_data), "\n");
  // The harness prints one line naming the registered events, then one line per step (nine in
  // all), each carrying the context file's text after that step.
  ASSERT_EQ(lines.size(), 10u) << out.stdout_data;
  EXPECT_EQ(lines[0], R"({"registered":["session_start","agent_settled","session_compact","message_end"]})");

  // The context file after each step.
  std::vector<base::json::Value> context;
  for (size_t i = 1; i < lines.size(); ++i) {
    base::Result<base::json::Value> v = base::json::Parse(lines[i]);
    ASSERT_TRUE(v) << lines[i];
    base::json::Value file;
    if (v->at("context").is_string()) {
      base::Result<base::json::Value> f = base::json::Parse(v->at("context").get<std::string>());
      ASSERT_TRUE(f) << lines[i];
      file = *f;
    }
    context.push_back(file);
  }
  auto keys = [](const base::json::Value& v) {
    std::vector<std::string> k;
    for (auto it = v.begin(); it != v.end(); ++it) k.push_back(it.key());
    return k;
  };
  // Key order is fixed as kind, at, used, and the 42.5 percent is stored as the fraction 0.425.
  EXPECT_EQ(keys(context[0]), (std::vector<std::string>{"kind", "at", "used"}));
  EXPECT_EQ(context[0]["kind"], "pi");
  EXPECT_DOUBLE_EQ(context[0]["used"].get<double>(), 0.425);
  EXPECT_TRUE(base::Time::ParseRFC3339(context[0]["at"].get<std::string>()));
  EXPECT_EQ(context[5], context[0]);  // messages leave it alone
  EXPECT_EQ(keys(context[6]), (std::vector<std::string>{"kind", "at"}));  // settled without a percentage
  EXPECT_EQ(context[7], context[6]);  // a failing host call changes nothing and throws nothing
  EXPECT_DOUBLE_EQ(context[8]["used"].get<double>(), 0.995);
  EXPECT_FALSE(base::ReadFile(contextPath(p_, "tester") + ".tmp"));

  // What the engine reads of it.
  EXPECT_EQ(ContextUsageOf(p_, "tester", "pi").String(), "100%");

  // Only two ledger lines appear: the user message and the assistant messages with usage {input:0}
  // or no usage add nothing. Bad counts become 0 (cacheWrite -3, input "7"), and responseModel
  // wins over model. A missing responseId falls back to the timestamp in milliseconds. The session
  // name sess-1 carries over to later messages, while source is empty where the event names no
  // file.
  EXPECT_EQ(*base::ReadFile(ledger),
            R"({"at":"2023-11-14T22:13:20.000Z","kind":"pi","session":"sess-1","request":"r1","model":"m-resp",)"
            R"("provider":"anthropic","input":10,"output":5,"cache_read":0,"cache_write":0,"source":"/s/sess-1.jsonl"})"
            "\n"
            R"({"at":"2023-11-14T22:13:24.000Z","kind":"pi","session":"sess-1","request":"1700000004000","model":"m",)"
            R"("provider":"openai","input":0,"output":2,"cache_read":4,"cache_write":1,"source":""})"
            "\n");
}

// The test binary copied under the tool's name asks itself for the path.
TEST(TeamTool, NamesItselfWhenItIsTheTool) {
  // In the child run the variable is set, so this test only prints teamTool's answer and passes.
  if (std::getenv("VELK_PRINT_TEAM_TOOL") != nullptr) {
    std::printf("%s\n", teamTool().c_str());
    return;
  }
  const std::string self = base::Executable();
  if (self.empty()) GTEST_SKIP() << "the system does not say where this program is";
  std::string tmpl = ::testing::TempDir() + "session_tool_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const std::string tool = tmpl + "/tavro-team";
  std::error_code ec;
  std::filesystem::copy_file(self, tool, ec);
  ASSERT_FALSE(ec) << ec.message();
  // The copy runs just this test with the variable set, so it takes the printing branch above. The
  // folder is removed before the checks, so a failed check leaves nothing behind.
  base::RunOutput out = base::Run(base::Background(), {tool, "--gtest_filter=TeamTool.NamesItselfWhenItIsTheTool"},
                                  {.env = {"VELK_PRINT_TEAM_TOOL=1"}});
  std::filesystem::remove_all(tmpl);
  ASSERT_FALSE(out.err) << out.err.Text() << out.stderr_data;
  // gtest prints its own lines around the answer.
  EXPECT_NE(out.stdout_data.find(tool + "\n"), std::string::npos) << out.stdout_data;
}

}  // namespace
}  // namespace session
