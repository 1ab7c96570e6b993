/*
 * Tests that baseDigest matches golden files made by a companion tool, pins the wording of
 * changeStatus and approvedNotice, and drives Approve, Reject and tell end to end against the fake
 * server of the RunTest fixture. ApproveTest::propose stores a pending record whose Base is the
 * digest of the current cfg_, and proposeQA proposes adding qa under lead and dropping writer.
 * approveP collects each progress report and checks that it equals the Approval's Results in the
 * same order.
 */
#include "internal/session/approve.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/json.h"
#include "base/strings.h"
#include "internal/session/deliver.h"
#include "internal/session/proposals.h"
#include "internal/session/run_fixture_test.h"

namespace session {
namespace {

// The member list of testdata/approve_base.golden.json, made by
// testdata/approve_base_gen.go (regenerate with `go run approve_base_gen.go`
// in testdata).
team::Config goldenConfig() {
  team::Config cfg;
  cfg.Project = "任何名字";
  // The values mix HTML-sensitive characters, U+2028 and U+2029, a control character, an emoji, a
  // backslash and an empty argument, so every JSON escaping choice must match the companion tool
  // byte for byte.
  cfg.Members = {
      {.ID = "lead", .Name = "主管", .Instructions = "带队 <b>&\"引号\"</b>\n\t分派", .Agent = "claude"},
      {.ID = "coder",
       .Name = "码农",
       .Parent = "lead",
       .Instructions = "写代码\u2028第二段\u2029完",
       .Agent = "codex",
       .Args = {"--model", "o3 & <fast>"},
       .Skills = {"go-style", "review"}},
      {.ID = "tester", .Parent = "coder", .Instructions = "测试 \x01 控制符 😀 \\ 反斜杠", .Agent = "pi", .Args = {""}},
  };
  return cfg;
}

// The encoding is compared with the golden file first, so a digest mismatch can be told apart from
// an encoding mismatch. A renamed project keeps the digest, while one extra character in the
// instructions changes it.
TEST(SessionBaseDigest, MatchesTheCompanionTool) {
  const team::Config cfg = goldenConfig();
  base::Result<std::string> golden = base::ReadFile("testdata/approve_base.golden.json");
  ASSERT_TRUE(golden) << golden.error().Text();
  base::Result<std::string> digest = base::ReadFile("testdata/approve_base.sha256");
  ASSERT_TRUE(digest) << digest.error().Text();
  EXPECT_EQ(base::json::MarshalIndent(team::Template{cfg.Members}) + "\n", *golden);
  EXPECT_EQ(baseDigest(cfg), base::TrimSpace(*digest));

  team::Config renamed = cfg;
  renamed.Project = "另一个名字";
  EXPECT_EQ(baseDigest(renamed), baseDigest(cfg));
  team::Config edited = cfg;
  edited.Members[2].Instructions += "。";
  EXPECT_NE(baseDigest(edited), baseDigest(cfg));
}

// Each row pins one branch of changeStatus. Failed and waiting override the kind, and an added
// Member reports online even when its Result is deferred.
TEST(SessionApprovedNotice, StatusOfEachChange) {
  const Result failed{.Member = "m", .Outcome = kFailed, .Reason = "启动失败"};
  const Result waiting{.Member = "m", .Outcome = kWaiting};
  const Result started{.Member = "m", .Outcome = kStarted};
  const Result kept{.Member = "m", .Outcome = kKept};
  const Result removed_{.Member = "m", .Outcome = kRemoved};
  const Result deferred{.Member = "m", .Outcome = kDeferred};
  const Result adjusted{.Member = "m", .Outcome = kAdjusted};
  struct Row {
    const char* label;
    const Result* result;
    std::string_view kind;
    std::string_view want;
  };
  const Row rows[] = {
      {"failed wins over kind", &failed, "added", "没有完成：启动失败"},
      {"waiting wins over kind", &waiting, "removed", "Agent 会话停在启动界面，等待用户处理"},
      {"added", &started, "added", "已上线，可以交 Task"},
      {"added though deferred", &deferred, "added", "已上线，可以交 Task"},
      {"removed but kept", &kept, "removed", "它空闲且没有未完成的 Task 后移出"},
      {"removed", &removed_, "removed", "已移出"},
      {"adjusted, deferred", &deferred, "adjusted", "它空闲且没有未完成的 Task 后生效"},
      {"adjusted", &adjusted, "adjusted", "已生效"},
      {"unknown kind with a result", &adjusted, "renamed", "已生效"},
      {"added, no result", nullptr, "added", "还没有上线"},
      {"removed, no result", nullptr, "removed", "还没有移出"},
      {"adjusted, no result", nullptr, "adjusted", "还没有生效"},
      {"unknown kind, no result", nullptr, "renamed", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(changeStatus(row.result, row.kind), row.want);
  }

  // Three changes of different kinds; the adjusted change's summary names the changed field.
  Approval a;
  a.Record.ID = "P7";
  a.Record.Changes = {{.Kind = "added", .Member = "qa", .Name = "质检"},
                      {.Kind = "adjusted", .Member = "coder", .Name = "码农", .Fields = {{.Field = "instructions"}}},
                      {.Kind = "removed", .Member = "writer", .Name = "writer"}};
  // The last Result of a Member counts.
  a.Results = {{.Member = "coder", .Outcome = kDeferred},
               {.Member = "qa", .Outcome = kStarted},
               {.Member = "coder", .Outcome = kAdjusted}};
  // qa's line comes from its started Result and coder's from its last Result. Writer has no
  // Result, so its line falls back to the kind's "not yet removed" text.
  EXPECT_EQ(approvedNotice(a),
            "[tavro-team] Team 变更提议 P7 已获用户批准，Team 配置已更新：\n"
            "\n- 新增 qa（质检）：已上线，可以交 Task"
            "\n- 调整 coder（码农）：职责说明：已生效"
            "\n- 移出 writer：还没有移出");
  // With no Results, every change uses its kind's fallback, and the Unapplied text is appended as
  // a final paragraph.
  a.Results.clear();
  a.Unapplied = base::Error::New("另一个 tavro-team up 正在执行");
  EXPECT_EQ(approvedNotice(a),
            "[tavro-team] Team 变更提议 P7 已获用户批准，Team 配置已更新：\n"
            "\n- 新增 qa（质检）：还没有上线"
            "\n- 调整 coder（码农）：职责说明：还没有生效"
            "\n- 移出 writer：还没有移出"
            "\n\n上线没有完成（另一个 tavro-team up 正在执行），用户之后会再让调整生效。");
}

class ApproveTest : public teamtest::RunTest {
 protected:
  // Proposes `members` against the current configuration.
  proposal::Record propose(std::string id, std::vector<team::Member> members, std::vector<team::Change> changes) {
    // Base is taken from cfg_, so the proposal passes the base check unless team.json changes
    // afterwards.
    proposal::Record r;
    r.ID = std::move(id);
    r.From = "lead";
    r.Reason = "需要专职质检";
    r.Members = std::move(members);
    r.Base = baseDigest(cfg_);
    r.Changes = std::move(changes);
    r.Submitted = fake_->Now();
    r.Status = std::string(proposal::kPending);
    EXPECT_FALSE(proposals(p_).Put(r));
    return r;
  }
  // Adds qa under lead and drops writer.
  proposal::Record proposeQA(std::string id = "P1") {
    std::vector<team::Member> members = cfg_.Members;
    std::erase_if(members, [](const team::Member& m) { return m.ID == "writer"; });
    members.push_back({.ID = "qa", .Name = "质检", .Parent = "lead", .Instructions = "验收", .Agent = "claude"});
    return propose(std::move(id), std::move(members),
                   {{.Kind = "added", .Member = "qa", .Name = "质检"},
                    {.Kind = "removed", .Member = "writer", .Name = "writer"}});
  }
  // The EXPECT flags a missing record, and an empty Record is returned so callers can keep
  // comparing.
  proposal::Record get(std::string_view id) {
    base::Result<proposal::Record> r = proposals(p_).Get(id);
    EXPECT_TRUE(r) << r.error().Text();
    return r ? *r : proposal::Record{};
  }
  // The raw bytes of team.json are returned so tests can check that a refusal left the file
  // unchanged, or "" when it cannot be read.
  std::string teamJSON() { return base::ReadFile(p_.teamPath("team.json")).value_or(""); }

  // Comparing the collected reports with Results checks that progress saw every Result, in the
  // order they were produced.
  ApproveResult approveP(std::string_view id = "P1") {
    std::vector<Result> seen;
    ApproveResult r = Approve(ctx_, p_, env_, id, [&](const Result& one) { seen.push_back(one); });
    if (r.Approval) {
      EXPECT_EQ(seen, r.Approval->Results);
    }
    return r;
  }
};

// writer is reported as kept because the test that uses this notice sets it to working.
constexpr std::string_view kQANotice =
    "[tavro-team] Team 变更提议 P1 已获用户批准，Team 配置已更新：\n"
    "\n- 新增 qa（质检）：已上线，可以交 Task"
    "\n- 移出 writer：它空闲且没有未完成的 Task 后移出";

// The Results list the existing Members, then the started qa, and finally the busy writer, which
// is kept. The stored record equals the one returned and its notice is marked sent. A second
// approval is refused and leaves team.json, the record and the agents unchanged.
TEST_F(ApproveTest, AddsAMemberKeepsABusyOneAndTellsTheProposer) {
  proposeQA();
  fake_->SetStatus(agentName(p_, "writer"), "working");
  ApproveResult r = approveP();
  ASSERT_FALSE(r.Err) << r.Err.Text();
  ASSERT_TRUE(r.Approval);
  const Approval& a = *r.Approval;
  EXPECT_FALSE(a.Unapplied);

  std::vector<std::string> words;
  for (const Result& one : a.Results) words.push_back(one.Member + ":" + one.Outcome.Word());
  EXPECT_EQ(words, (std::vector<std::string>{"lead:online", "coder:online", "tester:online", "qa:started",
                                             "writer:kept"}));

  base::Result<team::Config> now = p_.Config();
  ASSERT_TRUE(now);
  EXPECT_EQ(now->Project, "shop");
  ASSERT_NE(now->Member("qa"), nullptr);
  EXPECT_EQ(now->Member("writer"), nullptr);

  const proposal::Record rec = get("P1");
  EXPECT_EQ(rec, a.Record);
  EXPECT_EQ(rec.Status, proposal::kApproved);
  ASSERT_TRUE(rec.Decided);
  EXPECT_EQ(rec.Message, kQANotice);
  EXPECT_EQ(rec.Notice, proposal::kSent);
  EXPECT_EQ(agent("lead").Prompts.back(), kQANotice);
  EXPECT_EQ(spawned_.size(), 1u);  // the steward was summoned

  // A second approval changes nothing.
  const std::string json = teamJSON();
  fake_->ClearCalls();
  r = approveP();
  EXPECT_FALSE(r.Approval);
  EXPECT_EQ(r.Err.Text(), "P1 已经批准");
  EXPECT_EQ(teamJSON(), json);
  EXPECT_EQ(get("P1"), rec);
  EXPECT_TRUE(fake_->CallsOf("StartAgent").empty());
  EXPECT_TRUE(fake_->CallsOf("PromptAgentWait").empty());
}

// The Base digest leaves out the project name, so renaming it after proposing still lets the
// approval through, and the saved file keeps the new name.
TEST_F(ApproveTest, AChangedProjectNameAlonePasses) {
  proposeQA();
  cfg_.Project = "网店";
  saveConfig();
  ApproveResult r = approveP();
  ASSERT_FALSE(r.Err) << r.Err.Text();
  base::Result<team::Config> now = p_.Config();
  ASSERT_TRUE(now);
  EXPECT_EQ(now->Project, "网店");  // the current name, not the one proposed against
  EXPECT_NE(now->Member("qa"), nullptr);
}

// Each row starts with no proposals and the fixture's team.json, and runs as the user. A refusal
// must leave the bytes of team.json and the record unchanged and start no agent. Clearing coder's
// Parent creates a second root, which fails validation.
TEST_F(ApproveTest, RefusalsLeaveTheRecordPendingAndTheTeamUnchanged) {
  struct Row {
    const char* label;
    std::function<void()> setup;
    std::string want;
  };
  std::vector<team::Member> two_roots = cfg_.Members;
  two_roots[1].Parent.clear();
  std::vector<team::Member> collaboration = cfg_.Members;
  collaboration[0].Skills = {"tavro-team"};
  const std::vector<Row> rows = {
      {"team.json edited by hand",
       [&] {
         proposeQA();
         team::Config edited = cfg_;
         edited.Members[2].Instructions = "测试，也写报告";
         ASSERT_FALSE(team::Save(p_.teamPath("team.json"), edited));
       },
       "Team 配置在 P1 提出后改动过，批准会覆盖这些改动；P1 仍待批准。可以拒绝它，让 Orchestrator 按当前 Team "
       "配置重新提议"},
      {"invalid member list", [&] { propose("P1", two_roots, {}); }, "P1 的 Team 配置无效，P1 仍待批准："},
      {"collaboration skill declared", [&] { propose("P1", collaboration, {}); },
       "有 Member 使用的项目 Skill 读不到，P1 仍待批准，Team 配置没有改动：\n- lead（主管） 声明了 "
       "tavro-team：它是协作 Skill，每个 Member 都在用，不需要声明"},
      {"called from the Orchestrator's pane",
       [&] {
         proposeQA();
         As("lead");
       },
       "只有用户能批准 Team 变更提议，lead（主管） 不能；在 Member 的 Named Tab 之外执行"},
      {"rejected already",
       [&] {
         proposal::Record r = proposeQA();
         r.Status = "rejected";
         ASSERT_FALSE(proposals(p_).Put(r));
       },
       "P1 已经被拒绝"},
      {"superseded",
       [&] {
         proposal::Record r = proposeQA();
         r.Status = "superseded";
         r.By = "P2";
         ASSERT_FALSE(proposals(p_).Put(r));
       },
       "P1 已被 P2 取代"},
      {"unknown status",
       [&] {
         proposal::Record r = proposeQA();
         r.Status = "odd\n";
         ASSERT_FALSE(proposals(p_).Put(r));
       },
       "P1 的状态 \"odd\\n\" 不明"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::filesystem::remove_all(p_.teamPath("proposals"));
    saveConfig();
    As("");
    row.setup();
    const std::string json = teamJSON();
    const proposal::Record before = get("P1");
    fake_->ClearCalls();
    ApproveResult r = approveP();
    EXPECT_FALSE(r.Approval);
    EXPECT_TRUE(r.Err.Text().starts_with(row.want)) << r.Err.Text();
    EXPECT_EQ(teamJSON(), json);
    EXPECT_EQ(get("P1"), before);
    EXPECT_TRUE(fake_->CallsOf("StartAgent").empty());
  }

  // Approving an id that was never proposed fails with proposal::ErrNotFound.
  As("");
  ApproveResult missing = approveP("P9");
  EXPECT_TRUE(base::Is(missing.Err, proposal::ErrNotFound)) << missing.Err.Text();
}

// Giving the other answers fails after the decision: the proposer is still
// told, and the error comes back with the Approval.
TEST_F(ApproveTest, ProposerIsToldWhenOtherAnswersCannotBeGiven) {
  // The hook breaks something at the first progress report, after the decision is recorded, so
  // only GiveNotices can fail. The proposer is still told, and the run itself still completes.
  struct Row {
    const char* label;
    std::function<void()> during_run;  // runs at the first progress report
  };
  const Row rows[] = {
      {"another proposal file does not decode",
       [&] { ASSERT_FALSE(base::WriteFile(proposals(p_).Path("P2"), "{")); }},
      {"team.json no longer loads", [&] { ASSERT_FALSE(base::WriteFile(p_.teamPath("team.json"), "{")); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::filesystem::remove_all(p_.teamPath("proposals"));
    saveConfig();
    proposeQA();
    bool broken = false;
    ApproveResult r = Approve(ctx_, p_, env_, "P1", [&](const Result&) {
      if (!broken) row.during_run();
      broken = true;
    });
    ASSERT_TRUE(r.Approval);
    EXPECT_TRUE(r.Err);
    EXPECT_FALSE(r.Approval->Unapplied);
    // The broken P2 file is removed so that get() and the next row work again.
    std::filesystem::remove(proposals(p_).Path("P2"));
    const proposal::Record rec = get("P1");
    EXPECT_EQ(rec.Status, proposal::kApproved);
    // Here writer is idle, so the notice says it was removed rather than kept.
    EXPECT_EQ(rec.Message, std::string(kQANotice.substr(0, kQANotice.find("\n- 移出"))) + "\n- 移出 writer：已移出");
    EXPECT_EQ(rec.Notice, proposal::kSent);
    EXPECT_EQ(r.Approval->Record, rec);
    // The bring-online run of this row is over; the next row starts afresh.
    cfg_ = teamtest::TestConfig();
    saveConfig();
    Online();
    runEnv();
  }
}

// After the failed write, team.json holds its old bytes and the record is still pending. The
// proposal then passing the Base check once the folder is gone shows the old team.json was
// restored exactly.
TEST_F(ApproveTest, AFailedRecordWritePutsTeamJSONBack) {
  proposeQA();
  const std::string json = teamJSON();
  // A folder where the record's temporary file goes makes its write fail.
  const std::string tmp = proposals(p_).Path("P1") + ".tmp";
  ASSERT_FALSE(base::MkdirAll(tmp));
  ApproveResult r = approveP();
  EXPECT_FALSE(r.Approval);
  EXPECT_TRUE(r.Err);
  EXPECT_EQ(teamJSON(), json);
  EXPECT_EQ(get("P1").Status, proposal::kPending);
  EXPECT_TRUE(fake_->CallsOf("StartAgent").empty());

  // Nothing is left half-decided: once the record can be written the same
  // proposal passes the base check.
  std::filesystem::remove_all(tmp);
  r = approveP();
  ASSERT_FALSE(r.Err) << r.Err.Text();
  EXPECT_EQ(get("P1").Status, proposal::kApproved);
}

// Holding the state lock makes bringUp fail with ErrUpBusy. That error lands in Unapplied, not in
// Err, and no Results come back. The steward is not summoned and P2's pending answer waits, but
// P1's proposer is still told with the "not yet" statuses.
TEST_F(ApproveTest, RunNotCompletedStillTellsTheProposer) {
  proposeQA();
  proposal::Record other = proposeQA("P2");
  other.Status = "rejected";
  other.Notice = "pending";
  other.Message = "[tavro-team] Team 变更提议 P2 未获用户批准，Team 配置不变。";
  ASSERT_FALSE(proposals(p_).Put(other));

  base::Result<base::FileLock> busy = LockState(p_);  // another run holds the state
  ASSERT_TRUE(busy);
  ApproveResult r = approveP();
  ASSERT_TRUE(r.Approval);
  EXPECT_FALSE(r.Err) << r.Err.Text();
  EXPECT_TRUE(base::Is(r.Approval->Unapplied, ErrUpBusy));
  EXPECT_TRUE(r.Approval->Results.empty());
  EXPECT_TRUE(spawned_.empty());                      // no steward
  EXPECT_EQ(get("P2").Notice, proposal::kPending);  // other answers wait
  const proposal::Record rec = get("P1");
  EXPECT_EQ(rec.Status, proposal::kApproved);
  EXPECT_EQ(rec.Notice, proposal::kSent);
  EXPECT_EQ(rec.Message,
            "[tavro-team] Team 变更提议 P1 已获用户批准，Team 配置已更新：\n"
            "\n- 新增 qa（质检）：还没有上线"
            "\n- 移出 writer：还没有移出"
            "\n\n上线没有完成（另一个 tavro-team up 正在执行），用户之后会再让调整生效。");
}

// A blocked proposer leaves the answer pending; a later Up, once the lead is idle, delivers it.
TEST_F(ApproveTest, ProposerWaitingForTheUserGetsTheAnswerLater) {
  proposeQA();
  fake_->SetStatus(agentName(p_, "lead"), "blocked");
  ApproveResult r = approveP();
  ASSERT_FALSE(r.Err) << r.Err.Text();
  proposal::Record rec = get("P1");
  EXPECT_EQ(rec.Notice, proposal::kPending);
  EXPECT_FALSE(rec.Message.empty());

  fake_->SetStatus(agentName(p_, "lead"), "idle");
  UpTeamResult up = Up();
  ASSERT_FALSE(up.Err) << up.Err.Text();
  EXPECT_EQ(get("P1").Notice, proposal::kSent);
}

// The reason is trimmed into Note, and a blank reason adds no reason paragraph. A second rejection
// is refused. A Member calling Reject is refused and the record stays pending.
TEST_F(ApproveTest, Reject) {
  struct Row {
    const char* label;
    std::string reason;
    std::string note;
    std::string message;
  };
  const Row rows[] = {
      {"with a reason", "  先不加人，\n等下个迭代  ", "先不加人，\n等下个迭代",
       "[tavro-team] Team 变更提议 P1 未获用户批准，Team 配置不变。用户的理由：\n\n先不加人，\n等下个迭代"},
      {"blank reason", " \n\t ", "", "[tavro-team] Team 变更提议 P1 未获用户批准，Team 配置不变。"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::filesystem::remove_all(p_.teamPath("proposals"));
    proposeQA();
    const std::string json = teamJSON();
    proposal::UpdateResult r = Reject(ctx_, p_, env_, "P1", row.reason);
    ASSERT_FALSE(r.Err) << r.Err.Text();
    ASSERT_TRUE(r.Record);
    EXPECT_EQ(*r.Record, get("P1"));
    EXPECT_EQ(r.Record->Status, proposal::kRejected);
    EXPECT_TRUE(r.Record->Decided);
    EXPECT_EQ(r.Record->Note, row.note);
    EXPECT_EQ(r.Record->Message, row.message);
    EXPECT_EQ(r.Record->Notice, proposal::kSent);
    EXPECT_EQ(agent("lead").Prompts.back(), row.message);
    EXPECT_EQ(teamJSON(), json);
  }

  proposal::UpdateResult again = Reject(ctx_, p_, env_, "P1", "");
  EXPECT_FALSE(again.Record);
  EXPECT_EQ(again.Err.Text(), "P1 已经被拒绝");

  std::filesystem::remove_all(p_.teamPath("proposals"));
  proposeQA();
  As("coder");
  proposal::UpdateResult refused = Reject(ctx_, p_, env_, "P1", "");
  EXPECT_EQ(refused.Err.Text(), "只有用户能拒绝 Team 变更提议，coder（码农） 不能；在 Member 的 Named Tab 之外执行");
  EXPECT_EQ(get("P1").Status, proposal::kPending);
}

// While another holder has the claim, tell records the answer as pending and makes no server calls
// at all.
TEST_F(ApproveTest, TellLeavesTheTypingToTheClaimHolder) {
  proposal::Record rec = proposeQA();
  base::Result<base::FileLock> held = claim(p_, "proposals", "P1");  // the steward, say
  ASSERT_TRUE(held);
  ASSERT_TRUE(held->held());
  fake_->ClearCalls();
  proposal::UpdateResult r = tell(ctx_, p_, env_, cfg_, "P1", "[tavro-team] 答复");
  ASSERT_FALSE(r.Err) << r.Err.Text();
  ASSERT_TRUE(r.Record);
  EXPECT_EQ(r.Record->Message, "[tavro-team] 答复");
  EXPECT_EQ(r.Record->Notice, proposal::kPending);
  EXPECT_TRUE(fake_->Calls().empty());

  held->Unlock();
  // An unlistable server leaves the answer pending, not failed.
  fake_->Fail("Agents", "server_error");
  r = tell(ctx_, p_, env_, cfg_, "P1", "[tavro-team] 答复");
  ASSERT_FALSE(r.Err) << r.Err.Text();
  EXPECT_EQ(r.Record->Notice, proposal::kPending);
  r = tell(ctx_, p_, env_, cfg_, "P1", "[tavro-team] 答复");
  ASSERT_FALSE(r.Err) << r.Err.Text();
  EXPECT_EQ(r.Record->Notice, proposal::kSent);
}

}  // namespace
}  // namespace session
