/*
 * Checks plan against a table of bindings, and checks the codes that notReady accepts. Also runs
 * start against the fixture's fake tool: retrying a busy pane, falling back from a failed resume
 * to a new session, codex taking its identifier from the agent, refusing a pane with a program in
 * the foreground, replacing a vanished tab, and treating agent_not_ready as waiting. The fixture's
 * prepared run removes one Member's agent and clears the fake's call log, so call counts cover
 * only the start under test.
 */
#include "internal/session/start.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/file.h"
#include "internal/session/run_fixture_test.h"

namespace session {
namespace {

using tavro::tavrotest::PaneState;

TEST(PlanTest, Table) {
  // kept is written so its transcript exists; gone is never created, so pathExists is false for
  // it.
  std::string tmpl = ::testing::TempDir() + "session_plan_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const std::string kept = tmpl + "/kept.jsonl";
  const std::string gone = tmpl + "/gone.jsonl";
  ASSERT_FALSE(base::WriteFile(kept, "{}\n"));

  // NewID is stubbed to return "new", so every non-codex fresh launch has that session, while
  // codex fresh launches have none.
  const launch fresh{.session = "new"};
  const launch codex_fresh{};
  struct Row {
    const char* name;
    std::string kind;  // the Member's
    Binding b;
    // Sets u.fresh, the rotation case, which ignores the binding.
    bool rotating = false;
    std::vector<launch> want;
  };
  // A gone path matters only once the session was talked to, so the never-used row with that path
  // still tries the kept identifier first.
  const Row rows[] = {
      {"never started", "claude", {}, false, {fresh}},
      {"never started, codex", "codex", {}, false, {codex_fresh}},
      {"rotation starts anew", "claude", {.Kind = "claude", .Session = "s1", .Talked = true}, true, {fresh}},
      {"kind changed, session used",
       "codex",
       {.Kind = "claude", .Session = "s1", .Talked = true},
       false,
       {{.lost = "Agent 类型由 claude 改为 codex"}}},
      {"kind changed, never used", "codex", {.Kind = "claude", .Session = "s1"}, false, {codex_fresh}},
      {"transcript gone",
       "pi",
       {.Kind = "pi", .Path = gone, .Talked = true},
       false,
       {{.session = "new", .lost = "会话记录已不存在"}}},
      {"used, with identifier",
       "claude",
       {.Kind = "claude", .Session = "s1", .Talked = true},
       false,
       {{.session = "s1", .resume = true}, {.session = "new", .lost = "无法恢复原会话"}}},
      {"transcript exists, so used",
       "pi",
       {.Kind = "pi", .Session = "s1", .Path = kept},
       false,
       {{.session = "s1", .path = kept, .resume = true}, {.session = "new", .lost = "无法恢复原会话"}}},
      {"used, no identity",
       "claude",
       {.Kind = "claude", .Talked = true},
       false,
       {{.session = "new", .lost = "没有保存的会话身份"}}},
      {"never used, identifier kept",
       "claude",
       {.Kind = "claude", .Session = "s1", .Path = gone},
       false,
       {{.session = "s1"},
        {.session = "s1", .path = gone, .resume = true},
        {.session = "new", .lost = "无法恢复原会话"}}},
      {"never used codex", "codex", {.Kind = "codex", .Session = "s1"}, false, {codex_fresh}},
      {"never used, no identifier", "claude", {.Kind = "claude"}, false, {fresh}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    up u;
    u.env.NewID = [] { return std::string("new"); };
    u.fresh = row.rotating;
    const team::Member m{.ID = "coder", .Agent = row.kind};
    // Launches are compared whole, lost reasons included, so order and count both matter.
    EXPECT_EQ(plan(u, m, row.b), row.want);
  }
  std::filesystem::remove_all(tmpl);
}

TEST(NotReadyTest, Codes) {
  EXPECT_TRUE(notReady(tavro::NewError("agent_pane_busy", "x")));
  EXPECT_TRUE(notReady(tavro::NewError("pane_send_failed", "x")));
  EXPECT_FALSE(notReady(tavro::NewError("agent_not_ready", "x")));
  // The same text in a plain error carries no tool code, so it is not retried.
  EXPECT_FALSE(notReady(base::Error::New("agent_pane_busy")));
  EXPECT_FALSE(notReady({}));
}

class StartTest : public teamtest::RunTest {
 protected:
  // A prepared run over the online team, with `member`'s agent gone.
  Begun prepared(std::string_view member) {
    removeAgent(member);
    base::Result<Begun> b = begin(ctx_, p_, env_, ErrOutsideTavroUp, "");
    EXPECT_TRUE(b) << (b ? "" : b.error().Text());
    // Clearing after begin leaves only what start itself asks of the fake.
    fake_->ClearCalls();
    return b ? std::move(*b) : Begun{};
  }
  Started startOf(Begun& b, std::string_view member, bool wait = false) {
    const team::Member& m = *b.run.cfg.Member(member);
    // The binding comes from the run's own state, so the updates start makes are visible to the
    // test.
    return start(ctx_, b.run, m, b.run.state.Members[std::string(member)],
                 Result{.Member = m.ID, .Agent = agentName(p_, m.ID)}, wait);
  }
};

TEST_F(StartTest, BusyPaneRetried) {
  struct Row {
    int busy;
    Outcome want;
    size_t starts;
  };
  // With 39 busy calls the 40th starts; with 40 every call is busy and the error stands. Both rows
  // sleep 39 pauses, since the bound tab's prompt is checked once without sleeping.
  for (const Row& row : {Row{39, kStarted, 40}, Row{40, kFailed, 40}}) {
    SCOPED_TRACE(row.busy);
    Online();
    runEnv();
    setPane("writer", [&](PaneState& p) { p.BusyStarts = row.busy; });
    Begun b = prepared("writer");
    const base::Duration slept_before = fake_->Slept();
    Started s = startOf(b, "writer");
    EXPECT_EQ(s.result.Outcome, row.want);
    EXPECT_EQ(fake_->CallsOf("StartAgent").size(), row.starts);
    EXPECT_EQ(fake_->Slept() - slept_before, 39 * kStartPause);  // no real waiting
    if (row.want == kFailed) {
      EXPECT_TRUE(s.result.Reason.starts_with("无法启动 Agent 会话：")) << s.result.Reason;
      // The reason carries the last tool error, code included.
      EXPECT_NE(s.result.Reason.find("agent_pane_busy"), std::string::npos);
      EXPECT_TRUE(s.agent.Name.empty());
      EXPECT_FALSE(b.run.agents.contains(agentName(p_, "writer")));
    } else {
      EXPECT_EQ(s.agent.Name, agentName(p_, "writer"));
      EXPECT_TRUE(b.run.agents.contains(agentName(p_, "writer")));
    }
  }
}

TEST_F(StartTest, ResumeFailsThenNewSession) {
  Begun b = prepared("lead");
  Binding& binding = b.run.state.Members["lead"];
  // A talked-to session with an identifier and no path plans a resume followed by a new session.
  binding.Session = "old";
  binding.Talked = true;
  binding.Brief = "old-digest";
  fake_->Fail("StartAgent", "agent_start_failed", "no conversation found");
  Started s = startOf(b, "lead");
  EXPECT_EQ(s.result.Outcome, kStarted);
  EXPECT_TRUE(s.result.Lost);
  // The plan's reason and the resume error's text are joined by a colon.
  EXPECT_EQ(s.result.Reason, "无法恢复原会话：no conversation found（agent_start_failed）");
  const std::vector<tavro::tavrotest::Call> calls = fake_->CallsOf("StartAgent");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].Args[3], "--resume");
  EXPECT_EQ(calls[1].Args[3], "--session-id");
  // The binding takes the identifier handed to the new session.
  EXPECT_EQ(binding.Session, calls[1].Args[4]);
  EXPECT_FALSE(binding.Talked);
  EXPECT_EQ(binding.Brief, digest(b.run.briefs.at("lead")));  // a new session has the current brief
}

TEST_F(StartTest, CodexIdentifierFromTheAgent) {
  Begun b = prepared("coder");
  // Without a saved identifier, the binding must take the one the agent reports.
  b.run.state.Members["coder"].Session.clear();
  Started s = startOf(b, "coder");
  EXPECT_EQ(s.result.Outcome, kStarted);
  EXPECT_EQ(b.run.state.Members["coder"].Session, "codex-session-1");
  EXPECT_EQ(agent("coder").Args[0], "-c");
}

TEST_F(StartTest, ForegroundProgramInThePane) {
  const tavro::Process vim{.PID = 7777, .Name = "vim", .Argv = {"vim"}, .Cmdline = "vim notes.md"};
  {
    SCOPED_TRACE("bound tab: refused at once");
    // A bound tab without wait means one process check, and the refusal comes before any start.
    setPane("writer", [&](PaneState& p) { p.Running = vim; });
    Begun b = prepared("writer");
    Started s = startOf(b, "writer");
    EXPECT_EQ(s.result.Outcome, kFailed);
    EXPECT_EQ(s.result.Reason, "Named Tab 中正在运行 vim notes.md，没有启动 Agent 会话");
    EXPECT_EQ(fake_->CallsOf("Processes").size(), 1u);
    EXPECT_TRUE(fake_->CallsOf("StartAgent").empty());
  }
  {
    SCOPED_TRACE("just ended: 40 checks");
    // The program still runs, so waiting makes all 40 checks before refusing.
    Begun b = prepared("writer");
    Started s = startOf(b, "writer", /*wait=*/true);
    EXPECT_EQ(s.result.Outcome, kFailed);
    EXPECT_EQ(fake_->CallsOf("Processes").size(), 40u);
  }
  {
    SCOPED_TRACE("the program leaves after a few checks");
    setPane("writer", [&](PaneState& p) { p.RunningFor = 3; });
    Begun b = prepared("writer");
    Started s = startOf(b, "writer", /*wait=*/true);
    EXPECT_EQ(s.result.Outcome, kStarted);
  }
}

TEST_F(StartTest, BoundTabGoneGetsANewTab) {
  const std::string old_tab = tabOf("writer");
  // With its tab closed, no listed pane belongs to the bound tab, so namedTab must create one.
  ASSERT_FALSE(fake_->CloseTab(ctx_, old_tab));
  Begun b = prepared("writer");
  Started s = startOf(b, "writer");
  EXPECT_EQ(s.result.Outcome, kStarted);
  EXPECT_NE(s.result.Tab, old_tab);
  EXPECT_EQ(b.run.state.Members["writer"].Tab, s.result.Tab);
  const std::vector<tavro::tavrotest::Call> created = fake_->CallsOf("CreateTab");
  ASSERT_EQ(created.size(), 1u);
  // The workspace, the project directory and the Member's ID as tab name are what CreateTab
  // receives.
  EXPECT_EQ(created[0].Args, (std::vector<std::string>{ws_, p_.Dir, "writer"}));
}

TEST_F(StartTest, NotReadyIsWaiting) {
  // The first start reports agent_not_ready.
  setPane("tester", [](PaneState& p) { p.NotReadyStarts = 1; });
  Begun b = prepared("tester");
  Started s = startOf(b, "tester");
  EXPECT_EQ(s.result.Outcome, kWaiting);
  EXPECT_TRUE(b.run.state.Members["tester"].Waiting);
  // The kind is recorded even though the agent only waits.
  EXPECT_EQ(b.run.state.Members["tester"].Kind, "pi");
  EXPECT_EQ(fake_->CallsOf("StartAgent").size(), 1u);  // not tried again
}

}  // namespace
}  // namespace session
