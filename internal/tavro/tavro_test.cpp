/*
 * Tests for the tavro command client, driven through a Recorder runner that captures each argument
 * vector and returns a canned Output instead of starting a process. Table tests fix how a run's
 * stdout, stderr and run error become either a decoded answer or an error. A JSON error envelope
 * on stderr yields a coded Error, other stderr text is prefixed with the command words, and blank
 * stderr wraps the run error. Further tables fix the exact argument list each Client method
 * builds, the parsing of `status server` text, the version check, the record helpers' predicates,
 * and how AttachEnded classifies the end of a terminal attach.
 */
#include "internal/tavro/tavro.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/strings.h"

namespace tavro {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

// One run error shared by every failing row, so a test can ask base::Is whether this very error is
// still reachable through what the client returned.
const base::Error kExit1 = base::Error::New("exit status 1");

// A runner that records the arguments of each run and replies with `out`.
struct Recorder {
  // Each run's argument vector in call order; CommandLines expects exactly one entry per Client
  // call.
  std::vector<Args> calls;
  // Returned by every run and read anew each time, so a test may change it between calls, as
  // AnswersOfEveryShape does with Stdout.
  Output out;
  // The lambda captures this, so the Recorder must outlive every Client built from the runner;
  // each test keeps both in the same scope.
  Runner runner() {
    return [this](const base::Context&, const Args& args) {
      calls.push_back(args);
      return out;
    };
  }
};

// Each row runs one call: CloseTab when `close` is set, which reads no answer, or Workspace, which
// decodes result.workspace. The rows show that an error envelope on stderr wins even over a valid
// reply, that unreadable stdout is quoted after the command words, and that only a well-formed
// error object carries a code.
TEST(ClientTest, ReplyAndErrorEnvelopes) {
  struct Row {
    const char* label;
    bool close;  // CloseTab (no answer) instead of Workspace (answer)
    std::string out, err;
    bool failed;  // the run failed
    std::string want_err;
    std::string want_code;
    // Rows that expect an error leave this default, which also checks that `got` stays untouched
    // on failure.
    tavro::Workspace want;
  };
  // 300 characters, so the quoted-output row can check that the quote is cut to the first 200.
  const std::string long_out(300, 'x');
  // A null result decodes to an empty Workspace, but a reply with no result key, non-JSON or empty
  // output is an error quoting that output; the result key matches in any case and unknown keys
  // are skipped.
  const Row rows[] = {
      {"workspace answer", false, R"({"result":{"workspace":{"workspace_id":"ws-1","label":"x","number":2}}})", "",
       false, "", "", {"ws-1", "x", 2}},
      {"unknown keys ignored", false, R"({"ok":true,"result":{"workspace":{"workspace_id":"ws-1","extra":[1]}}})",
       "", false, "", "", {"ws-1", "", 0}},
      {"result key matched case-insensitively", false, R"({"Result":{"workspace":{"number":3}}})", "", false, "",
       "", {"", "", 3}},
      {"null result is empty", false, R"({"result":null})", "", false, "", "", {}},
      {"no result", false, R"({"ok":true})", "", false, R"(tavro workspace get：无法读取输出 "{\"ok\":true}")", "",
       {}},
      {"not JSON", false, "oops\n", "", false, R"(tavro workspace get：无法读取输出 "oops\n")", "", {}},
      {"empty output", false, "", "", false, R"(tavro workspace get：无法读取输出 "")", "", {}},
      {"output quoted to 200 characters", false, long_out, "", false,
       "tavro workspace get：无法读取输出 \"" + std::string(200, 'x') + "\"", "", {}},
      {"error envelope", false, "", R"({"error":{"code":"tab_not_found","message":"no such tab"}})", true,
       "no such tab（tab_not_found）", "tab_not_found", {}},
      {"error envelope wins over a valid reply", false, R"({"result":{}})",
       R"({"error":{"code":"workspace_not_found","message":"gone"}})", true, "gone（workspace_not_found）",
       "workspace_not_found", {}},
      {"stderr text", true, "", "boom\n", true, "tavro tab close：boom", "", {}},
      {"null error is text", true, "", R"({"error":null})", true, R"(tavro tab close：{"error":null})", "", {}},
      {"malformed error is text", true, "", R"({"error":"bad"})", true, R"(tavro tab close：{"error":"bad"})", "",
       {}},
      {"empty stderr wraps the run error", true, "", " \n", true, "tavro tab close：exit status 1", "", {}},
      {"no answer ignores output", true, "garbage", "", false, "", "", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Recorder rec;
    // Failing rows carry kExit1 as the run error; the others pass an empty base::Error, so in
    // those rows only the stdout decode can fail.
    rec.out = Output{row.out, row.err, row.failed ? kExit1 : base::Error()};
    Client c(rec.runner());
    base::Error err;
    tavro::Workspace got;
    // CloseTab reads no answer, so the "garbage" row shows stdout is never decoded when the run
    // succeeds with blank stderr.
    if (row.close) {
      err = c.CloseTab(base::Background(), "t1");
    } else if (auto r = c.Workspace(base::Background(), "ws-1")) {
      got = *r;
    } else {
      err = r.error();
    }
    EXPECT_EQ(err.Text(), row.want_err);
    EXPECT_EQ(got, row.want);
    // HasCode must be true exactly when the row names a code, so plain stderr text and a wrapped
    // run error carry no code.
    EXPECT_EQ(HasCode(err, row.want_code), !row.want_code.empty());
    // Only when stderr is blank does the client wrap the run error, and then kExit1 must still be
    // found; envelope rows replace the run error instead, as ErrorPayload checks.
    if (row.failed && row.want_code.empty() && base::TrimSpace(row.err).empty()) {
      EXPECT_TRUE(base::Is(err, kExit1)) << "the run error stays reachable";
    }
  }
}

// An error envelope comes back as a tavro Error reachable through base::As, with code and message
// split, and the run error is dropped from the chain.
TEST(ClientTest, ErrorPayload) {
  Recorder rec;
  rec.out = Output{"", R"({"error":{"code":"agent_blocked","message":"waits"}})", kExit1};
  Client c(rec.runner());
  auto r = c.PromptAgent(base::Background(), "a", "hi");
  ASSERT_FALSE(r);
  const Error* e = base::As<Error>(r.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(*e, (Error{"agent_blocked", "waits"}));
  EXPECT_FALSE(base::Is(r.error(), kExit1)) << "the tool's own error replaces the run error";
  // Callers find the code through their own wrapping.
  base::Error wrapped = base::Wrapf(r.error(), "无法送入：{}", r.error());
  // HasCode looks through a caller's own wrapping to the inner code, and a different code does not
  // match.
  EXPECT_TRUE(HasCode(wrapped, "agent_blocked"));
  EXPECT_FALSE(HasCode(wrapped, "agent_not_found"));
}

// The reply is valid JSON with a wrongly typed field, so the failure is the decoder's own error,
// not the quoted-output message used for unparsable output.
TEST(ClientTest, DecodeErrorOfAnswerIsReturned) {
  Recorder rec;
  rec.out = Output{R"({"result":{"workspace":{"number":"two"}}})", "", {}};
  Client c(rec.runner());
  auto r = c.Workspace(base::Background(), "ws-1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text().find("无法读取输出"), std::string::npos);
}

// Every Client method is called once with fixed arguments, and the single recorded argument vector
// must match exactly; return values are discarded because only the command line matters.
TEST(ClientTest, CommandLines) {
  const base::Context ctx = base::Background();
  struct Row {
    const char* label;
    std::function<void(Client&)> call;
    Args want;
  };
  // Timeouts become whole milliseconds, truncated (1999 microseconds gives "1"); env entries
  // become repeated --env flags and wait states repeated --until flags; PromptAgentWait adds
  // --until working and --until blocked; StartAgent ends its own flags with `--` even when no
  // agent arguments follow.
  const Row rows[] = {
      {"Agents", [&](Client& c) { (void)c.Agents(ctx); }, {"agent", "list"}},
      {"CloseTab", [&](Client& c) { (void)c.CloseTab(ctx, "tab-1"); }, {"tab", "close", "tab-1"}},
      {"CloseWorkspace", [&](Client& c) { (void)c.CloseWorkspace(ctx, "ws-1"); }, {"workspace", "close", "ws-1"}},
      {"CreateTab", [&](Client& c) { (void)c.CreateTab(ctx, "ws-1", "/p", "coder", {"A=1", "B=2"}); },
       {"tab", "create", "--workspace", "ws-1", "--cwd", "/p", "--label", "coder", "--no-focus", "--env", "A=1",
        "--env", "B=2"}},
      {"CreateTab without env", [&](Client& c) { (void)c.CreateTab(ctx, "ws-1", "/p", "coder", {}); },
       {"tab", "create", "--workspace", "ws-1", "--cwd", "/p", "--label", "coder", "--no-focus"}},
      {"CreateWorkspace", [&](Client& c) { (void)c.CreateWorkspace(ctx, "/p", "shop Team", {"PATH=/x"}); },
       {"workspace", "create", "--cwd", "/p", "--label", "shop Team", "--no-focus", "--env", "PATH=/x"}},
      {"PaneGet", [&](Client& c) { (void)c.PaneGet(ctx, "pane-1"); }, {"pane", "get", "pane-1"}},
      {"Panes", [&](Client& c) { (void)c.Panes(ctx, "ws-1"); }, {"pane", "list", "--workspace", "ws-1"}},
      {"Processes", [&](Client& c) { (void)c.Processes(ctx, "pane-1"); },
       {"pane", "process-info", "--pane", "pane-1"}},
      {"PromptAgent", [&](Client& c) { (void)c.PromptAgent(ctx, "p-coder", "do it"); },
       {"agent", "prompt", "p-coder", "do it"}},
      {"PromptAgentWait 8 s", [&](Client& c) { (void)c.PromptAgentWait(ctx, "p-coder", "do it", 8s); },
       {"agent", "prompt", "p-coder", "do it", "--wait", "--until", "working", "--until", "blocked", "--timeout",
        "8000"}},
      {"PromptAgentWait truncates to whole milliseconds",
       [&](Client& c) { (void)c.PromptAgentWait(ctx, "a", "t", std::chrono::microseconds(1999)); },
       {"agent", "prompt", "a", "t", "--wait", "--until", "working", "--until", "blocked", "--timeout", "1"}},
      {"Read", [&](Client& c) { (void)c.Read(ctx, "p-coder", 200); },
       {"agent", "read", "p-coder", "--source", "visible", "--lines", "200"}},
      {"RenameTab", [&](Client& c) { (void)c.RenameTab(ctx, "tab-1", "coder"); }, {"tab", "rename", "tab-1", "coder"}},
      {"SendKeys", [&](Client& c) { (void)c.SendKeys(ctx, "p-coder", {"enter", "C-c"}); },
       {"agent", "send-keys", "p-coder", "enter", "C-c"}},
      {"Server", [&](Client& c) { (void)c.Server(ctx); }, {"status", "server"}},
      {"StartAgent", [&](Client& c) { (void)c.StartAgent(ctx, "p-coder", "claude", "pane-1", {"--resume", "x"}); },
       {"agent", "start", "p-coder", "--kind", "claude", "--pane", "pane-1", "--", "--resume", "x"}},
      {"StartAgent without arguments ends with --",
       [&](Client& c) { (void)c.StartAgent(ctx, "p-coder", "codex", "pane-1", {}); },
       {"agent", "start", "p-coder", "--kind", "codex", "--pane", "pane-1", "--"}},
      {"Tab", [&](Client& c) { (void)c.Tab(ctx, "tab-1"); }, {"tab", "get", "tab-1"}},
      {"WaitAgent", [&](Client& c) { (void)c.WaitAgent(ctx, "p-coder", 5s, {"working", "blocked"}); },
       {"agent", "wait", "p-coder", "--until", "working", "--until", "blocked", "--timeout", "5000"}},
      {"WaitAgent without states", [&](Client& c) { (void)c.WaitAgent(ctx, "a", 1500ms, {}); },
       {"agent", "wait", "a", "--timeout", "1500"}},
      {"Workspace", [&](Client& c) { (void)c.Workspace(ctx, "ws-1"); }, {"workspace", "get", "ws-1"}},
      {"Workspaces", [&](Client& c) { (void)c.Workspaces(ctx); }, {"workspace", "list"}},
      {"RenameAgent", [&](Client& c) { (void)c.RenameAgent(ctx, "a", "b"); }, {"agent", "rename", "a", "b"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Recorder rec;
    // An empty result object decodes for every method, so each call ends normally after its single
    // run.
    rec.out = Output{R"({"result":{}})", "", {}};
    Client c(rec.runner());
    row.call(c);
    // One run per method: none of them retries or issues a second command.
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0], row.want);
  }
}

// One Client is reused while Stdout is swapped between calls; each block checks how reply field
// names map to record fields, such as agent to Kind, interactive_ready to Ready,
// terminal_title_stripped to Title and completion_seq to Completion.
TEST(ClientTest, AnswersOfEveryShape) {
  Recorder rec;
  Client c(rec.runner());
  const base::Context ctx = base::Background();

  rec.out.Stdout = R"({"result":{"agents":[{"name":"p-coder","agent":"claude","agent_status":"idle",
    "interactive_ready":true,"agent_session":{"source":"s","agent":"claude","kind":"id","value":"u1"},
    "workspace_id":"ws-1","tab_id":"tab-1","pane_id":"pane-1","terminal_id":"term-1","cwd":"/p",
    "terminal_title_stripped":"claude","completion_seq":7}]}})";
  auto agents = c.Agents(ctx);
  ASSERT_TRUE(agents);
  ASSERT_EQ(agents->size(), 1u);
  const Agent& a = agents->front();
  EXPECT_EQ(a.Name, "p-coder");
  EXPECT_EQ(a.Kind, "claude");
  // The session's kind is "id", so SessionID yields its value "u1".
  EXPECT_EQ(SessionID(a.Session), "u1");
  EXPECT_TRUE(a.Ready);
  EXPECT_EQ(a.Terminal, "term-1");
  EXPECT_EQ(a.Title, "claude");
  EXPECT_EQ(a.Completion, 7u);

  // CreateWorkspace decodes three objects at once: workspace, tab and root_pane fill Workspace,
  // Tab and Pane.
  rec.out.Stdout = R"({"result":{"workspace":{"workspace_id":"ws-2","number":2},"tab":{"tab_id":"tab-3"},
    "root_pane":{"pane_id":"pane-4","tab_id":"tab-3"}}})";
  auto ws = c.CreateWorkspace(ctx, "/p", "x", {});
  ASSERT_TRUE(ws);
  EXPECT_EQ(ws->Workspace.ID, "ws-2");
  EXPECT_EQ(ws->Tab.ID, "tab-3");
  EXPECT_EQ(ws->Pane.ID, "pane-4");

  rec.out.Stdout = R"({"result":{"process_info":{"shell_pid":10,"foreground_process_group_id":12,
    "foreground_processes":[{"pid":11,"cmdline":"a"},{"pid":12,"name":"vim","argv":["vim"],"cmdline":"vim x"}]}}})";
  auto procs = c.Processes(ctx, "pane-4");
  ASSERT_TRUE(procs);
  // The foreground group 12 differs from the shell pid 10, so the pane is not at a prompt, and
  // Command picks the process whose pid equals the group, pid 12, giving its cmdline "vim x".
  EXPECT_FALSE(procs->AtPrompt());
  EXPECT_EQ(procs->Command(), "vim x");

  rec.out.Stdout = R"({"result":{"panes":[{"pane_id":"pane-1","agent":"p-coder","agent_status":"working"}]}})";
  auto panes = c.Panes(ctx, "ws-1");
  ASSERT_TRUE(panes);
  ASSERT_EQ(panes->size(), 1u);
  EXPECT_EQ((*panes)[0].Agent, "p-coder");
  EXPECT_EQ((*panes)[0].Status, "working");
}

// Read strips trailing spaces, tabs and carriage returns from each line and drops trailing blank
// lines, while leading spaces and inner blank lines stay; a last line without a newline still
// counts.
TEST(ClientTest, Read) {
  struct Row {
    const char* label;
    std::string out;
    std::vector<std::string> want;
  };
  const Row rows[] = {
      {"trailing blanks, tabs and carriage returns", "a  \nb\t\r\n\n\n", {"a", "b"}},
      {"only newlines", "\n\n", {}},
      {"empty", "", {}},
      {"inner empty lines stay", "a\n\n  b\n", {"a", "", "  b"}},
      {"no final newline", "x\ny", {"x", "y"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Recorder rec;
    rec.out.Stdout = row.out;
    auto r = Client(rec.runner()).Read(base::Background(), "a", 10);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, row.want);
  }
  Recorder rec;
  // Stdout holds a screen line but stderr holds an error envelope, and the envelope wins: Read
  // fails with that code.
  rec.out = Output{"a\n", R"({"error":{"code":"agent_not_found","message":"no"}})", kExit1};
  auto r = Client(rec.runner()).Read(base::Background(), "a", 10);
  ASSERT_FALSE(r);
  EXPECT_TRUE(HasCode(r.error(), "agent_not_found"));
}

// `status server` output is read as key: value lines. In the "spaces" row, "Status" and "status
// :x" are skipped while spaces around a line and its value are ignored, the first matching line
// wins (version 1.0, not 2.0), and only the first colon splits (socket "a:b"). A missing version
// is an error quoting the output; a failed run reports trimmed stderr or, when that is blank, the
// run error.
TEST(ClientTest, ServerStatus) {
  struct Row {
    const char* label;
    std::string out, err;
    bool failed;
    std::string want_err;
    tavro::Server want;
    // Text of Check on the parsed Server: empty when running and new enough, otherwise the stopped
    // or too-old message.
    std::string want_check;
  };
  const Row rows[] = {
      {"running", "status: running\nversion: 0.9.5\nsocket: /tmp/s.sock\n", "", false, "",
       {true, "0.9.5", "/tmp/s.sock"}, ""},
      {"stopped", "status: stopped\nversion: 0.9.5\n", "", false, "", {false, "0.9.5", ""}, "Tavro 服务没有运行"},
      {"too old", "status: running\nversion: 0.9.4\n", "", false, "", {true, "0.9.4", ""},
       "Tavro 0.9.4 太旧，需要 0.9.5 或更新"},
      {"spaces, first match wins, keys exact", "  status :x\nStatus: running\n status: running \nversion:1.0\n"
       "version: 2.0\nsocket: a:b\n", "", false, "", {true, "1.0", "a:b"}, ""},
      {"not running unless exactly running", "status: Running\nversion: 1.0\n", "", false, "",
       {false, "1.0", ""}, "Tavro 服务没有运行"},
      {"no version", "status: running\n", "", false, R"(无法从 tavro status 读出版本："status: running\n")", {}, ""},
      {"run fails with text", "", "  cannot connect\n", true, "无法读取 Tavro 状态：cannot connect", {}, ""},
      {"run fails silently", "", "", true, "无法读取 Tavro 状态：exit status 1", {}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Recorder rec;
    rec.out = Output{row.out, row.err, row.failed ? kExit1 : base::Error()};
    auto r = Client(rec.runner()).Server(base::Background());
    if (!row.want_err.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), row.want_err);
      continue;
    }
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(*r, row.want);
    EXPECT_EQ(r->Check().Text(), row.want_check);
  }
}

// Versions compare as numbers, not text: a leading v and a -prerelease or +build suffix are
// ignored, so "0.10.0" and "0.09.05" pass, a missing part counts as lower ("0.9" fails, "1.0"
// passes), and a fourth part, an empty or a non-numeric string fails.
TEST(VersionTest, AtLeastMinimum) {
  struct Row {
    const char* version;
    bool ok;
  };
  const Row rows[] = {
      {"0.9.5", true}, {"v0.9.5", true}, {"0.9.5-rc1", true}, {"0.9.5+build.7", true}, {"0.10.0", true},
      {"1.0", true},   {"0.9.6", true},  {"0.9.4", false},    {"0.9", false},          {"0.9.5.1", false},
      {"", false},     {"x.y.z", false},  {"0.09.05", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.version);
    EXPECT_EQ(VersionAtLeast(row.version, kMinVersion), row.ok);
    // Check on a running server must agree with VersionAtLeast against kMinVersion for every row.
    EXPECT_EQ((tavro::Server{true, row.version, ""}.Check().ok()), row.ok);
  }
}

TEST(RecordsTest, Operations) {
  Error e{"tab_not_found", "no such tab"};
  // Error text is the message followed by the code in full-width parentheses, and NewError keeps
  // that text.
  EXPECT_EQ(e.Text(), "no such tab（tab_not_found）");
  EXPECT_EQ(NewError(e).Text(), "no such tab（tab_not_found）");

  std::optional<Session> id = Session{"", "claude", "id", "u1"};
  std::optional<Session> path = Session{"", "pi", "path", "/t.jsonl"};
  // SessionID answers only for kind "id" and SessionPath only for kind "path"; both give empty
  // strings otherwise, including for no session.
  EXPECT_EQ(SessionID(id), "u1");
  EXPECT_EQ(SessionPath(id), "");
  EXPECT_EQ(SessionID(path), "");
  EXPECT_EQ(SessionPath(path), "/t.jsonl");
  EXPECT_EQ(SessionID(std::nullopt), "");

  struct Row {
    const char* label;
    std::string status;
    bool ready;
    std::optional<uint64_t> completion;
    bool worked;
  };
  const Row rows[] = {
      {"idle", "idle", true, std::nullopt, false},         {"working", "working", false, std::nullopt, true},
      {"done", "done", false, std::nullopt, true},         {"blocked and ready", "blocked", true, std::nullopt, true},
      {"blocked, not ready", "blocked", false, std::nullopt, false}, {"completed", "idle", false, 0u, true},
  };
  // Worked is true for working or done, for blocked only when Ready, and whenever a completion
  // count is present, even 0; idle, even when ready, is not work.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Agent a;
    a.Status = row.status;
    a.Ready = row.ready;
    a.Completion = row.completion;
    EXPECT_EQ(a.Worked(), row.worked);
  }

  // At a prompt only when the foreground group equals the shell pid and that pid is nonzero.
  EXPECT_TRUE((Processes{5, 5, {}}.AtPrompt()));
  EXPECT_FALSE((Processes{0, 0, {}}.AtPrompt()));
  EXPECT_FALSE((Processes{5, 6, {}}.AtPrompt()));
  // Command falls back to a fixed text with no processes, to the first process when none has the
  // group's pid, and otherwise to the process whose pid matches.
  EXPECT_EQ((Processes{5, 6, {}}.Command()), "未知进程");
  EXPECT_EQ((Processes{5, 6, {{7, "", {}, "first"}, {8, "", {}, "second"}}}.Command()), "first");
  EXPECT_EQ((Processes{5, 8, {{7, "", {}, "first"}, {8, "", {}, "second"}}}.Command()), "second");
}

// AttachEnded takes the last line that, trimmed, starts with "tavro:" and classifies shutdown
// lines by phrase, checking the already-attached phrase before the ended one; with no such line it
// reports a fixed text with the exit code.
TEST(AttachEndedTest, Table) {
  struct Row {
    const char* label;
    std::string text;
    int code;
    AttachEnd want;
    std::string line;
  };
  const Row rows[] = {
      {"detached", "hello\n  tavro: detached from term-1  \n$ ", 0, AttachEnd::Detached, "tavro: detached from term-1"},
      {"taken over", "tavro: detached from x\ntavro: server shut down: terminal attach taken over by another\n", 0,
       AttachEnd::TakenOver, "tavro: server shut down: terminal attach taken over by another"},
      {"already attached", "tavro: server shut down: term-1 already has an attached client", 1,
       AttachEnd::AlreadyAttached, "tavro: server shut down: term-1 already has an attached client"},
      {"ended", "tavro: server shut down: terminal attach ended", 0, AttachEnd::Ended,
       "tavro: server shut down: terminal attach ended"},
      {"first phrase in table order wins",
       "tavro: server shut down: terminal attach ended; already has an attached client", 0,
       AttachEnd::AlreadyAttached, "tavro: server shut down: terminal attach ended; already has an attached client"},
      {"shut down for another reason", "tavro: server shut down: upgrade", 0, AttachEnd::Other,
       "tavro: server shut down: upgrade"},
      {"other tavro line", "tavro: lost connection\nbye", 2, AttachEnd::Other, "tavro: lost connection"},
      {"no tavro line", "some output\n", 130, AttachEnd::Other, "tavro terminal attach 退出（退出码 130）"},
      {"empty", "", 1, AttachEnd::Other, "tavro terminal attach 退出（退出码 1）"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    AttachEnding got = AttachEnded(row.text, row.code);
    EXPECT_EQ(got.End, row.want);
    EXPECT_EQ(got.Line, row.line);
  }
  // Pins the numeric values of two enumerators, so reordering AttachEnd fails this test.
  EXPECT_EQ(static_cast<int>(AttachEnd::Ended), 4);
  EXPECT_EQ(static_cast<int>(AttachEnd::TakenOver), 3);
}

}  // namespace
}  // namespace tavro
