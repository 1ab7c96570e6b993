/*
 * Tests how a bring-online run reacts when a running Member no longer matches the binding recorded
 * in state: which differences count and how they are worded, when a Member counts as busy, and
 * whether a change is applied by typing a new brief, by restarting, by deferring or by removing.
 * AdjustTest brings the team up once in SetUp, so each test starts with the agents adopted and
 * their digests recorded. Each test then edits cfg_, saves it and calls Up() again, reading each
 * Member's Result outcome and reason. putTask writes task records that make Members busy, and
 * RemoveTest drops the writer from the configuration.
 */
#include "internal/session/adjust.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/file.h"
#include "internal/session/brief.h"
#include "internal/session/desk.h"
#include "internal/session/run_fixture_test.h"

namespace session {
namespace {

using tavro::tavrotest::AgentState;
using tavro::tavrotest::Model;

// The closing clause shared by deferred and kept reasons; expected reasons are built as the
// specific part followed by kTail.
constexpr std::string_view kTail = "空闲且没有未完成的 Task 时再让调整生效";

// drifted() compares a recorded Binding with the Member and its current brief text. Kind is always
// compared, but a Brief or Args digest that is empty reports no drift, as the second row shows.
TEST(DriftTest, WhatDriftedAndWhy) {
  const team::Member m{.ID = "coder", .Agent = "codex", .Args = {"--model", "o3"}};
  const std::string brief_text = "brief";
  struct Row {
    const char* name;
    Binding b;
    drift want;
    std::string why;
  };
  // The "args" row digests the single string "--model o3" rather than the two arguments, so its
  // digest differs from m.Args. The "all three" row shows why() joining kind, arguments and brief
  // in that order.
  const Row rows[] = {
      {"nothing", {.Kind = "codex", .Brief = digest(brief_text), .Args = argsDigest(m.Args)}, {}, ""},
      {"empty digests never drift", {.Kind = "codex"}, {}, ""},
      {"kind", {.Kind = "claude"}, {.kind = true}, "Agent 类型由 claude 改为 codex"},
      {"args", {.Kind = "codex", .Args = argsDigest({"--model o3"})}, {.args = true}, "附加启动参数已改变"},
      {"all three",
       {.Kind = "pi", .Brief = digest("old"), .Args = argsDigest({})},
       {true, true, true},
       "Agent 类型由 pi 改为 codex，附加启动参数已改变，身份说明已改变"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const drift d = drifted(row.b, m, brief_text);
    EXPECT_EQ(d, row.want);
    // In every row any() agrees with whether why() produces text, so an empty explanation means
    // nothing drifted.
    EXPECT_EQ(d.any(), !row.why.empty());
    EXPECT_EQ(d.why(row.b, m), row.why);
  }
}

// Fixture whose SetUp leaves a team already online and recorded, so a later Up() only sees the
// edits a test makes.
class AdjustTest : public teamtest::RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    // The first run adopts the running agents and records their digests.
    UpTeamResult r = Up();
    ASSERT_FALSE(r.Err) << r.Err.Text();
    // Drops the calls made by the adopting run, so callsFor and CallsOf in the tests count only
    // calls from the run under test.
    fake_->ClearCalls();
  }
  // Writes one task dated by the fake clock; returned=true sets Returned, which closes it so it
  // never makes anyone busy. The ASSERT inside this void helper ends only the helper, not the
  // calling test.
  void putTask(std::string id, std::string from, std::string to, bool returned = false) {
    task::Record rec{
        .ID = std::move(id), .From = std::move(from), .To = std::move(to), .Task = "x", .Sent = fake_->Now()};
    if (returned) rec.Returned = fake_->Now();
    ASSERT_FALSE(tasks(p_).Put(rec));
  }
  // Renders the briefs of the current cfg_ and picks this Member's, the text a re-brief should
  // type; .at() throws for an unknown Member.
  std::string briefOf(std::string_view member) { return briefs(cfg_, {}).at(std::string(member)); }
};

// claim() decides per row whether a Member is busy. Status is checked before tasks: coder is
// working and also holds T2, yet it is reported as working. Holding a task as its To is checked
// before waiting as its From: coder is To of T2 and From of T3, and it is reported as holding T2.
// An empty status is worded as unknown, and the returned T1 never makes the writer busy.
TEST_F(AdjustTest, BusyReasons) {
  putTask("T1", "lead", "writer", /*returned=*/true);  // not open: never counts
  putTask("T2", "lead", "coder");
  putTask("T3", "coder", "tester");
  struct Row {
    const char* name;
    std::string member;
    std::optional<std::string> status;  // nullopt: no agent
    std::string busy;
  };
  const Row rows[] = {
      {"idle and free", "writer", "idle", ""},
      {"done and free", "writer", "done", ""},
      {"no agent, free", "writer", std::nullopt, ""},
      {"blocked", "writer", "blocked", "它正在等待用户"},
      {"working", "writer", "working", "它正在工作"},
      {"other status", "writer", "starting", "Tavro 报告它的状态为 starting"},
      {"empty status", "writer", "", "Tavro 报告它的状态为 unknown"},
      {"status before tasks", "coder", "working", "它正在工作"},
      {"holds a task (To before From)", "coder", "idle", "它承担着 T2"},
      {"waits for a result", "lead", "idle", "它交出的 T2 还没有交回 Result"},
      {"receiver of the later task", "tester", std::nullopt, "它承担着 T3"},
  };
  // An up with only its project set is all claim() needs for these rows.
  up u;
  u.project = p_;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The agent's name comes from agentName so it matches p_. A nullopt status passes nullptr,
    // which stands for a Member with no running agent.
    tavro::Agent a{.Name = agentName(p_, row.member), .Status = row.status.value_or("")};
    Claimed c = claim(u, row.member, row.status ? &a : nullptr);
    EXPECT_FALSE(c.err) << c.err.Text();
    EXPECT_EQ(c.busy, row.busy);
    // A successful claim holds the task store's lock; a busy one holds nothing.
    EXPECT_EQ(c.lock.held(), row.busy.empty());
    // A second attempt on tasks.lock succeeds only when the claim took nothing, which shows that a
    // busy claim leaves the task store unlocked.
    base::Result<base::FileLock> other = base::FileLock::TryLock(p_.teamPath("tasks.lock"));
    EXPECT_EQ(other.has_value(), !row.busy.empty());
  }
}

// A task file that does not parse stops the claim. The run as a whole reports no error, but the
// drifted lead ends in kFailed and no brief is typed.
TEST_F(AdjustTest, UnreadableTaskStoreFailsTheClaim) {
  ASSERT_FALSE(base::MkdirAll(p_.teamPath("tasks")));
  ASSERT_FALSE(base::WriteFile(p_.teamPath("tasks/T1.json"), "{broken"));
  cfg_.Members[0].Instructions = "带队，也管发布";
  saveConfig();
  UpTeamResult r = Up();
  ASSERT_FALSE(r.Err) << r.Err.Text();
  EXPECT_EQ(of(r, "lead").Outcome, kFailed);
  EXPECT_TRUE(fake_->CallsOf("PromptAgent").empty());
}

// Changing tester's instructions also changes coder's brief, because coder's brief lists tester,
// so three Members drift. The claude and codex Members get the re-brief preamble plus the new
// brief typed, with no restart. The pi Member is restarted in its own pane, and its only prompt is
// the quit command. The state then holds the new brief digests, so a further run finds everyone
// online.
TEST_F(AdjustTest, ClaudeIsReBriefedPiIsRestarted) {
  cfg_.Members[0].Instructions = "带队，也管发布";  // lead (claude)
  cfg_.Members[2].Instructions = "测试，也写基准";  // tester (pi); coder's brief lists it too
  saveConfig();
  // Taken before the run so the restart can be checked to reuse the very same pane.
  const std::string pane = paneOf("tester");
  UpTeamResult r = Up();
  ASSERT_FALSE(r.Err) << r.Err.Text();

  for (std::string_view id : {"lead", "coder"}) {
    SCOPED_TRACE(id);
    const Result one = of(r, id);
    EXPECT_EQ(one.Outcome, kAdjusted);
    EXPECT_EQ(one.Reason, "身份说明已改变");
    EXPECT_EQ(agent(id).Prompts, (std::vector<std::string>{std::string(kRebriefPreamble) + briefOf(id)}));
    EXPECT_EQ(callsFor("StartAgent", id), 0u);
  }

  const Result tester = of(r, "tester");
  EXPECT_EQ(tester.Outcome, kAdjusted);
  EXPECT_EQ(tester.Reason, "身份说明已改变");
  EXPECT_FALSE(tester.Lost);
  EXPECT_EQ(callsFor("StartAgent", "tester"), 1u);
  EXPECT_EQ(callsFor("PromptAgent", "tester"), 1u);  // only its quit command
  EXPECT_EQ(agent("tester").Pane, pane);             // the same tab and pane

  const State st = state();
  EXPECT_EQ(st.Members.at("coder").Brief, digest(briefOf("coder")));
  EXPECT_EQ(st.Members.at("tester").Brief, digest(briefOf("tester")));

  // Both are in line now.
  fake_->ClearCalls();
  r = Up();
  for (std::string_view id : {"lead", "coder", "tester"}) EXPECT_EQ(of(r, id).Outcome, kOnline) << id;
}

// The fake reports a detected session transcript. The first Up records it in the binding, and the
// restart caused by the brief change then launches with --session and that path as its first two
// arguments.
TEST_F(AdjustTest, PiResumesItsSession) {
  const std::string transcript = p_.Dir + "/tester-session.jsonl";
  ASSERT_FALSE(base::WriteFile(transcript, "{}\n"));
  setAgent("tester", [&](AgentState& a) { a.Session = tavro::Session{"detected", "pi", "path", transcript}; });
  ASSERT_FALSE(Up().Err);  // the binding learns the transcript
  cfg_.Members[2].Instructions = "测试，也写基准";
  saveConfig();
  UpTeamResult r = Up();
  EXPECT_EQ(of(r, "tester").Outcome, kAdjusted);
  const std::vector<std::string>& args = agent("tester").Args;
  ASSERT_GE(args.size(), 2u);
  EXPECT_EQ(args[0], "--session");
  EXPECT_EQ(args[1], transcript);
}

// Changed extra arguments force a restart. The state records the new arguments digest, and the new
// arguments sit at the end of the launch arguments.
TEST_F(AdjustTest, ArgumentsChangedRestarts) {
  cfg_.Members[3].Args = {"--model", "opus"};
  saveConfig();
  UpTeamResult r = Up();
  const Result writer = of(r, "writer");
  EXPECT_EQ(writer.Outcome, kAdjusted);
  EXPECT_EQ(writer.Reason, "附加启动参数已改变");
  EXPECT_EQ(state().Members.at("writer").Args, argsDigest({"--model", "opus"}));
  const std::vector<std::string>& args = agent("writer").Args;
  ASSERT_GE(args.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(args.end() - 2, args.end()), (std::vector<std::string>{"--model", "opus"}));
}

// Rows run one after another on the same project. The reason is built as the drift text, then "；",
// then the busy text, then "，", then kTail. The third row has an idle lead that waits on T9, a
// task it sent.
TEST_F(AdjustTest, DeferredWhileBusy) {
  cfg_.Members[0].Instructions = "带队，也管发布";  // only the lead's brief changes
  saveConfig();
  const State before = state();
  struct Row {
    const char* name;
    std::string status;
    bool task;
    std::string reason;
  };
  const Row rows[] = {
      {"working", "working", false, "身份说明已改变；它正在工作，"},
      {"waiting for the user", "blocked", false, "身份说明已改变；它正在等待用户，"},
      {"waiting for a result", "idle", true, "身份说明已改变；它交出的 T9 还没有交回 Result，"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fake_->SetStatus(agentName(p_, "lead"), row.status);
    if (row.task) putTask("T9", "lead", "coder");
    UpTeamResult r = Up();
    const Result lead = of(r, "lead");
    EXPECT_EQ(lead.Outcome, kDeferred);
    EXPECT_EQ(lead.Reason, row.reason + std::string(kTail));
    // The stored brief digest stays the old one, so the same drift is found again on the next run.
    EXPECT_EQ(state().Members.at("lead").Brief, before.Members.at("lead").Brief);  // found again next run
    EXPECT_TRUE(fake_->CallsOf("PromptAgent").empty());
  }
}

// A blocked agent while the brief is being typed still yields kAdjusted, with a reason saying
// delivery is postponed. Any other typing error makes the adjustment kFailed, and the reason
// quotes the message with the code in parentheses.
TEST_F(AdjustTest, BlockedWhenTheBriefIsTyped) {
  cfg_.Members[0].Instructions = "带队，也管发布";
  saveConfig();
  fake_->Fail("PromptAgent", "agent_blocked", "waiting for the user");
  UpTeamResult r = Up();
  const Result lead = of(r, "lead");
  EXPECT_EQ(lead.Outcome, kAdjusted);
  EXPECT_EQ(lead.Reason, "身份说明已改变；新的身份说明推迟送达：它正在等待用户，" + std::string(kTail));

  // Any other typing failure, without a restart, fails the adjustment.
  fake_->Fail("PromptAgent", "pane_gone", "no pane");
  r = Up();
  EXPECT_EQ(of(r, "lead").Outcome, kFailed);
  EXPECT_EQ(of(r, "lead").Reason, "身份说明已改变；无法送入新的身份说明：no pane（pane_gone）");
}

// A kind change restarts the agent as the new kind in the same pane, and marks the Result Lost.
// The pi restart of an unchanged kind in ClaudeIsReBriefedPiIsRestarted left Lost false.
TEST_F(AdjustTest, KindChangedRestartsWithLost) {
  cfg_.Members[3].Agent = "pi";  // writer
  saveConfig();
  UpTeamResult r = Up();
  const Result writer = of(r, "writer");
  EXPECT_EQ(writer.Outcome, kAdjusted);
  EXPECT_TRUE(writer.Lost);
  EXPECT_TRUE(writer.Reason.starts_with("Agent 类型由 claude 改为 pi")) << writer.Reason;
  EXPECT_EQ(agent("writer").Kind, "pi");
  EXPECT_EQ(agent("writer").Pane, paneOf("writer"));
}

// QuitMillis = -1 makes the fake agent never exit. The run waits exactly 20 seconds on the fake
// clock before failing, which the Slept() difference confirms without any real waiting.
TEST_F(AdjustTest, QuitThatNeverEndsFails) {
  cfg_.Members[3].Args = {"--verbose"};
  saveConfig();
  setAgent("writer", [](AgentState& a) { a.QuitMillis = -1; });
  const base::Duration before = fake_->Slept();
  UpTeamResult r = Up();
  const Result writer = of(r, "writer");
  EXPECT_EQ(writer.Outcome, kFailed);
  EXPECT_EQ(writer.Reason, "附加启动参数已改变；Agent 会话在 20 秒内没有退出");
  EXPECT_EQ(fake_->Slept() - before, std::chrono::seconds(20));
}

// dropWriter erases index 3, the writer in the fixture's configuration, and saves the file.
class RemoveTest : public AdjustTest {
 protected:
  void dropWriter() {
    cfg_.Members.erase(cfg_.Members.begin() + 3);
    saveConfig();
  }
};

// A removed Member that still holds a task is kept. Its Result comes last, and both its state
// entry and its agent stay in place.
TEST_F(RemoveTest, KeptWhileHoldingATask) {
  putTask("T3", "lead", "writer");
  dropWriter();
  UpTeamResult r = Up();
  const Result writer = of(r, "writer");
  EXPECT_EQ(r.Upped->Results.back().Member, "writer");
  EXPECT_EQ(writer.Outcome, kKept);
  EXPECT_EQ(writer.Reason, "它承担着 T3，" + std::string(kTail));
  EXPECT_TRUE(state().Members.contains("writer"));
  EXPECT_FALSE(agent("writer").Name.empty());
}

// The writer's tab is first moved to another workspace. If the agent will not quit, the removal
// fails and the state entry stays so a later run retries. Once the agent quits, the writer is
// removed without any CloseTab call, the tab still exists and the state entry is dropped.
TEST_F(RemoveTest, TabMovedAwayOnlyEndsTheAgent) {
  const std::string tab = tabOf("writer");
  const std::string other = fake_->AddWorkspace(p_.Dir, "elsewhere").Workspace.ID;
  // The tab and each of its panes are moved together so that the fake model stays consistent.
  fake_->With([&](Model& m) {
    m.FindTab(tab)->Workspace = other;
    for (auto& pane : m.state().Panes) {
      if (pane.Tab == tab) pane.Workspace = other;
    }
  });
  dropWriter();
  {
    SCOPED_TRACE("the agent does not leave");
    setAgent("writer", [](AgentState& a) { a.QuitMillis = -1; });
    UpTeamResult r = Up();
    EXPECT_EQ(of(r, "writer").Outcome, kFailed);
    EXPECT_EQ(of(r, "writer").Reason, "Agent 会话在 20 秒内没有退出");
    EXPECT_TRUE(state().Members.contains("writer"));  // tried again next run
  }
  {
    SCOPED_TRACE("the agent leaves");
    setAgent("writer", [](AgentState& a) {
      // The previous block left QuitMillis at -1; both quit fields are reset so that this run sees
      // the agent leave.
      a.QuitMillis = 0;
      a.QuitsAt = 0;
    });
    fake_->ClearCalls();
    UpTeamResult r = Up();
    EXPECT_EQ(of(r, "writer").Outcome, kRemoved);
    EXPECT_TRUE(fake_->CallsOf("CloseTab").empty());
    EXPECT_TRUE(agent("writer").Name.empty());
    EXPECT_TRUE(fake_->With([&](Model& m) { return m.FindTab(tab) != nullptr; }));
    EXPECT_FALSE(state().Members.contains("writer"));
  }
}

}  // namespace
}  // namespace session
