/*
 * Exercises UpTeam and bringUp against the fake server from RunTest. It covers a fresh project
 * brought up twice, refusals, adoption of running agents, waiting for readiness, recreation of a
 * deleted workspace, removal of dropped Members, runs limited to one Member, a failing steward,
 * pending proposal answers and new briefs for resumed sessions. Each test arranges the project
 * through the fixture's helpers, calls Up or bringUp, then checks the outcome words, the saved
 * state and the calls the fake recorded.
 */
#include "internal/session/upteam.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/file.h"
#include "internal/session/adjust.h"
#include "internal/session/brief.h"
#include "internal/session/desk.h"
#include "internal/session/proposals.h"
#include "internal/session/run_fixture_test.h"
#include "internal/session/skills.h"

namespace session {
namespace {

using tavro::tavrotest::AgentState;
using tavro::tavrotest::Model;
using tavro::tavrotest::PaneState;

class UpTeamTest : public teamtest::RunTest {
 protected:
  // Renders each Result as "member:outcome", for example "lead:started". The list is empty when
  // Upped is absent, so one vector comparison checks the whole run and its order.
  std::vector<std::string> words(const UpTeamResult& r) {
    std::vector<std::string> out;
    if (r.Upped) {
      for (const Result& one : r.Upped->Results) out.push_back(one.Member + ":" + one.Outcome.Word());
    }
    return out;
  }
};

TEST_F(UpTeamTest, NewProjectInsideTheServer) {
  Fresh();
  UpTeamResult r = Up();
  ASSERT_FALSE(r.Err) << r.Err.Text();
  ASSERT_TRUE(r.Upped);
  // The Results follow the configuration's order: lead, coder, tester, writer.
  EXPECT_EQ(words(r), (std::vector<std::string>{"lead:started", "coder:started", "tester:started", "writer:started"}));

  tavro::tavrotest::State s = fake_->Snapshot();
  ASSERT_EQ(s.Workspaces.size(), 1u);
  EXPECT_EQ(s.Workspaces[0].Label, "shop Team");
  // The workspace's first tab became the first Member's; the others got tabs of their own.
  std::vector<std::string> labels;
  for (const auto& t : s.Tabs) labels.push_back(t.Label);
  EXPECT_EQ(labels, (std::vector<std::string>{"lead", "coder", "tester", "writer"}));
  // Only one RenameTab call is made: the workspace's first tab is relabelled for lead, and the
  // other Members get tabs created with their labels.
  EXPECT_EQ(fake_->CallsOf("RenameTab").size(), 1u);
  EXPECT_EQ(s.Agents.size(), 4u);

  const State st = state();
  EXPECT_EQ(st.Tavro, s.Server.Socket);
  EXPECT_EQ(st.Workspace, s.Workspaces[0].ID);
  for (const team::Member& m : cfg_.Members) {
    SCOPED_TRACE(m.ID);
    const Binding& b = st.Members.at(m.ID);
    EXPECT_EQ(b.Kind, m.Agent);
    EXPECT_FALSE(b.Brief.empty());
    // No Member configures args here, so every Args digest equals the digest of an empty list.
    EXPECT_EQ(b.Args, argsDigest({}));
    EXPECT_EQ(of(r, m.ID).Tab, b.Tab);
    EXPECT_TRUE(std::filesystem::exists(memberFile(p_, m.ID, ".md")));
  }
  EXPECT_EQ(st.Members.at("coder").Session, "codex-session-1");  // reported by the agent
  EXPECT_EQ(st.Members.at("lead").Session, "id-1");

  EXPECT_TRUE(std::filesystem::exists(p_.Dir + "/.agents/skills/tavro-team/SKILL.md"));
  EXPECT_TRUE(std::filesystem::exists(p_.Dir + "/.claude/skills/tavro-team/SKILL.md"));
  EXPECT_TRUE(r.Upped->Started);
  EXPECT_FALSE(r.Upped->StewardErr);
  // The steward is spawned exactly once, as "steward run -dir" with the project folder.
  ASSERT_EQ(spawned_.size(), 1u);
  EXPECT_EQ(spawned_[0], (std::vector<std::string>{"steward", "run", "-dir", p_.Dir}));

  // Nothing changed: the rerun starts, creates and types nothing.
  fake_->ClearCalls();
  r = Up();
  ASSERT_FALSE(r.Err) << r.Err.Text();
  EXPECT_EQ(words(r), (std::vector<std::string>{"lead:online", "coder:online", "tester:online", "writer:online"}));
  for (std::string_view op : {"StartAgent", "CreateTab", "CreateWorkspace", "RenameTab", "PromptAgent", "CloseTab"}) {
    SCOPED_TRACE(op);
    EXPECT_TRUE(fake_->CallsOf(op).empty());
  }
  // The whole saved state is compared, so the rerun must write back exactly what the first run
  // left.
  EXPECT_EQ(state(), st);
}

TEST_F(UpTeamTest, OutsideTheServerNeverOnline) {
  Fresh();
  // Without TAVRO_ENV in the fixture's variables, the run is treated as outside the server.
  vars_.erase("TAVRO_ENV");
  UpTeamResult r = Up();
  EXPECT_EQ(r.Err, ErrOutsideTavroUp);
  // Upped is present because the configuration loads before the server check stops the run.
  ASSERT_TRUE(r.Upped);  // the configuration loaded
  EXPECT_TRUE(r.Upped->Results.empty());
  EXPECT_TRUE(fake_->Snapshot().Workspaces.empty());
  EXPECT_TRUE(fake_->CallsOf("StartAgent").empty());
  // The collaboration skill is written all the same.
  EXPECT_TRUE(std::filesystem::exists(p_.Dir + "/.agents/skills/tavro-team/SKILL.md"));
  // No steward is spawned because the run stops before notices and summoning.
  EXPECT_TRUE(spawned_.empty());
}

TEST_F(UpTeamTest, Refusals) {
  {
    SCOPED_TRACE("no configuration");
    // Moving team.json away makes the configuration fail to load. Each sub-case restores what it
    // changed, because all of them share one project.
    std::filesystem::rename(p_.teamPath("team.json"), p_.teamPath("team.bak"));
    UpTeamResult r = Up();
    EXPECT_TRUE(r.Err);
    EXPECT_FALSE(r.Upped);
    std::filesystem::rename(p_.teamPath("team.bak"), p_.teamPath("team.json"));
  }
  {
    SCOPED_TRACE("bound to another server");
    State st = state();
    st.Tavro = "/tmp/other.sock";
    ASSERT_FALSE(SaveState(p_, st));
    UpTeamResult r = Up();
    EXPECT_EQ(r.Err.Text(), "Team 的 Runtime Binding 属于另一个 Tavro 会话（/tmp/other.sock），在那个会话中上线");
    EXPECT_TRUE(fake_->CallsOf("StartAgent").empty());
    // The binding is pointed back at the fake's own socket so the later sub-cases can run.
    st.Tavro = fake_->Snapshot().Server.Socket;
    ASSERT_FALSE(SaveState(p_, st));
  }
  {
    SCOPED_TRACE("another run holds the state lock");
    // The lock is held here, and bringUp is called directly, so the busy error surfaces. The lock
    // is released when held leaves scope.
    base::Result<base::FileLock> held = LockState(p_);
    ASSERT_TRUE(held);
    Ran ran = bringUp(ctx_, p_, env_, {}, "");
    EXPECT_TRUE(base::Is(ran.Err, ErrUpBusy));
  }
  {
    SCOPED_TRACE("a skill no Member can read");
    // Naming a skill that the project lacks makes begin fail with a SkillsError before anything
    // starts.
    cfg_.Members[1].Skills = {"deploy"};
    saveConfig();
    UpTeamResult r = Up();
    ASSERT_TRUE(r.Err);
    EXPECT_NE(base::As<SkillsError>(r.Err), nullptr) << r.Err.Text();
    cfg_.Members[1].Skills.clear();
    saveConfig();
  }
}

TEST_F(UpTeamTest, AdoptsRunningAgents) {
  // Agents found running without digests are adopted; one of another kind
  // than configured is restarted.
  cfg_.Members[1].Agent = "claude";  // coder runs codex in the server
  saveConfig();
  UpTeamResult r = Up();
  ASSERT_FALSE(r.Err) << r.Err.Text();
  EXPECT_EQ(words(r), (std::vector<std::string>{"lead:online", "coder:adjusted", "tester:online", "writer:online"}));
  const Result coder = of(r, "coder");
  // Lost is set on the coder that was restarted because its kind changed.
  EXPECT_TRUE(coder.Lost);
  EXPECT_EQ(coder.Reason, "Agent 类型由 codex 改为 claude");
  EXPECT_EQ(agent("coder").Kind, "claude");
  const State st = state();
  // The adopted lead gets the digest of its current brief, built with no skills, and of its empty
  // args. This shows the missing digests were filled in.
  EXPECT_EQ(st.Members.at("lead").Brief, digest(briefs(cfg_, {}).at("lead")));
  EXPECT_EQ(st.Members.at("lead").Args, argsDigest({}));
  // Adoption starts nothing for lead.
  EXPECT_EQ(callsFor("StartAgent", "lead"), 0u);
}

TEST_F(UpTeamTest, WaitingUntilReady) {
  removeAgent("writer");
  // The fake's pane setting makes writer's restarted agent come up not ready.
  setPane("writer", [](PaneState& p) { p.NotReadyStarts = 1; });
  UpTeamResult r = Up();
  ASSERT_FALSE(r.Err) << r.Err.Text();
  EXPECT_EQ(of(r, "writer").Outcome, kWaiting);
  EXPECT_TRUE(state().Members.at("writer").Waiting);

  // Writer still waits on a second run because the fake agent is not yet ready.
  r = Up();
  EXPECT_EQ(of(r, "writer").Outcome, kWaiting);
  // Only after the fake marks the agent ready and idle does writer count as online and its Waiting
  // flag clear.
  setAgent("writer", [](AgentState& a) {
    a.Ready = true;
    a.Status = "idle";
  });
  r = Up();
  EXPECT_EQ(of(r, "writer").Outcome, kOnline);
  EXPECT_FALSE(state().Members.at("writer").Waiting);
}

TEST_F(UpTeamTest, WorkspaceDeletedIsRecreatedAndSessionsResumed) {
  ASSERT_FALSE(Up().Err);
  State st = state();
  // Talked and a Session make lead resumable. The other Members have no used session and are
  // started anew.
  st.Members["lead"].Talked = true;  // the lead's session has been used
  st.Members["lead"].Session = "lead-session";
  ASSERT_FALSE(SaveState(p_, st));
  // Closing the workspace behind the run's back forces workspace() to create a new one.
  ASSERT_FALSE(fake_->CloseWorkspace(ctx_, ws_));

  UpTeamResult r = Up();
  ASSERT_FALSE(r.Err) << r.Err.Text();
  EXPECT_EQ(words(r), (std::vector<std::string>{"lead:resumed", "coder:started", "tester:started", "writer:started"}));
  const tavro::tavrotest::State s = fake_->Snapshot();
  ASSERT_EQ(s.Workspaces.size(), 1u);
  EXPECT_NE(s.Workspaces[0].ID, ws_);
  EXPECT_EQ(state().Workspace, s.Workspaces[0].ID);
  const std::vector<std::string>& lead_args = agent("lead").Args;
  ASSERT_GE(lead_args.size(), 2u);
  // The resumed lead is started with --resume and its recorded session.
  EXPECT_EQ(lead_args[0], "--resume");
  EXPECT_EQ(lead_args[1], "lead-session");
}

TEST_F(UpTeamTest, RemovedMemberHandledLast) {
  ASSERT_FALSE(Up().Err);
  const std::string writer_tab = tabOf("writer");
  // Index 3 is writer, the last Member.
  cfg_.Members.erase(cfg_.Members.begin() + 3);  // writer
  saveConfig();

  UpTeamResult r = Up();
  ASSERT_FALSE(r.Err) << r.Err.Text();
  EXPECT_EQ(words(r), (std::vector<std::string>{"lead:adjusted", "coder:online", "tester:online", "writer:removed"}));
  // The removed writer is reported last, with the tab it had.
  EXPECT_EQ(of(r, "writer").Tab, writer_tab);
  EXPECT_FALSE(state().Members.contains("writer"));
  EXPECT_EQ(fake_->CallsOf("CloseTab").size(), 1u);
  EXPECT_TRUE(agent("writer").Name.empty());
}

// A run limited to one Member (as rotation makes) leaves removed Members
// alone, and a team whose workspace is gone is reported as gone rather than
// made anew for one Member.
TEST_F(UpTeamTest, RunLimitedToOneMember) {
  ASSERT_FALSE(Up().Err);
  cfg_.Members.erase(cfg_.Members.begin() + 3);  // writer
  saveConfig();
  fake_->ClearCalls();

  // Limited to coder: exactly one Result, and the removed writer keeps its binding, tab and agent.
  Ran one = bringUp(ctx_, p_, env_, {}, "coder");
  ASSERT_FALSE(one.Err) << one.Err.Text();
  ASSERT_EQ(one.Results.size(), 1u);
  EXPECT_EQ(one.Results[0].Member, "coder");
  EXPECT_TRUE(state().Members.contains("writer"));  // removed, but left alone
  EXPECT_TRUE(fake_->CallsOf("CloseTab").empty());
  EXPECT_FALSE(agent("writer").Name.empty());

  // With the workspace gone, a limited run reports ErrTeamGone instead of creating a workspace,
  // and the recorded ID stays the old one.
  ASSERT_FALSE(fake_->CloseWorkspace(ctx_, ws_));
  fake_->ClearCalls();
  Ran gone = bringUp(ctx_, p_, env_, {}, "coder");
  EXPECT_TRUE(base::Is(gone.Err, ErrTeamGone)) << gone.Err.Text();
  EXPECT_EQ(gone.Err.Text(), "Team 的工作空间不在 Tavro 中，Team 已下线");
  EXPECT_TRUE(gone.Results.empty());
  EXPECT_TRUE(fake_->CallsOf("CreateWorkspace").empty());
  EXPECT_EQ(state().Workspace, ws_);
}

TEST_F(UpTeamTest, StewardFailureDoesNotFailTheRun) {
  // The steward spawn is made to fail. The run still succeeds and reports the error only in
  // StewardErr.
  spawn_err_ = base::Error::New("cannot start tavro-team");
  UpTeamResult r = Up();
  ASSERT_FALSE(r.Err) << r.Err.Text();
  EXPECT_FALSE(r.Upped->Started);
  EXPECT_EQ(r.Upped->StewardErr, spawn_err_);
  EXPECT_EQ(r.Upped->Results.size(), 4u);
}

TEST_F(UpTeamTest, GivesPendingProposalAnswers) {
  // P1 is still pending and P2 is already sent, so only P1 is delivered and listed in Given.
  proposal::Record rec{.ID = "P1",
                       .From = "coder",
                       .Reason = "加人",
                       .Status = "rejected",
                       .Notice = "pending",
                       .Message = "[tavro-team] P1 被拒绝"};
  rec.Submitted = fake_->Now();
  ASSERT_FALSE(proposals(p_).Put(rec));
  proposal::Record done = rec;
  done.ID = "P2";
  done.Notice = "sent";
  ASSERT_FALSE(proposals(p_).Put(done));

  UpTeamResult r = Up();
  ASSERT_FALSE(r.Err) << r.Err.Text();
  EXPECT_EQ(r.Upped->Given, (std::vector<Given>{{"P1", "sent"}}));
  // The answer's message is typed into the proposer's agent.
  EXPECT_EQ(agent("coder").Prompts, (std::vector<std::string>{"[tavro-team] P1 被拒绝"}));
}

TEST_F(UpTeamTest, ResumedSessionGetsTheNewBrief) {
  ASSERT_FALSE(Up().Err);
  State st = state();
  // Lead is made resumable, its agent removed and its instructions changed, so the resumed session
  // holds an outdated brief.
  st.Members["lead"].Talked = true;
  st.Members["lead"].Session = "lead-session";
  ASSERT_FALSE(SaveState(p_, st));
  removeAgent("lead");
  cfg_.Members[0].Instructions = "带队，也管发布";
  saveConfig();

  UpTeamResult r = Up();
  ASSERT_FALSE(r.Err) << r.Err.Text();
  const Result lead = of(r, "lead");
  EXPECT_EQ(lead.Outcome, kResumed);
  EXPECT_EQ(lead.Reason, "已送入新的身份说明");
  const std::string brief_text = briefs(cfg_, {}).at("lead");
  // The typed prompt is kRebriefPreamble followed by the whole new brief.
  EXPECT_EQ(agent("lead").Prompts, (std::vector<std::string>{std::string(kRebriefPreamble) + brief_text}));
  // After delivery the saved digest matches the new brief.
  EXPECT_EQ(state().Members.at("lead").Brief, digest(brief_text));

  // Resumed while the Member holds a task: the brief waits for a later run.
  st = state();
  // Setting the digest to "old" makes the brief stale again. The open task T3 from lead then makes
  // lead busy, so delivery is deferred.
  st.Members["lead"].Brief = "old";
  ASSERT_FALSE(SaveState(p_, st));
  removeAgent("lead");
  ASSERT_FALSE(tasks(p_).Put({.ID = "T3", .From = "lead", .To = "coder", .Task = "x", .Sent = fake_->Now()}));
  r = Up();
  EXPECT_EQ(of(r, "lead").Outcome, kResumed);
  EXPECT_EQ(
      of(r, "lead").Reason,
      "身份说明已改变，新的身份说明推迟送达：它交出的 T3 还没有交回 Result，空闲且没有未完成的 Task 时再让调整生效");
  // The digest stays "old" when delivery is deferred.
  EXPECT_EQ(state().Members.at("lead").Brief, "old");
}

}  // namespace
}  // namespace session
