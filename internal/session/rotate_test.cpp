/*
 * Tests compaction and rotation against the fake Tavro server from teamtest::RunTest. The fixture
 * wraps env_.Sleep so that every sleep of exactly kHandoffPause counts as one look for the summary
 * and calls on_check_ with the look's number. Tests use that hook to write the summary file,
 * change the agent's status, add tasks or alter a pane at a chosen look. Table-driven tests call
 * again() between rows to get a fresh online team. They then inspect the fake's recorded calls:
 * PromptAgent carries /compact and /quit, while PromptAgentWait carries the summary request and
 * the new session's first message.
 */
#include "internal/session/rotate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "base/file.h"
#include "base/json.h"
#include "internal/session/desk.h"
#include "internal/session/run_fixture_test.h"
#include "internal/session/state.h"

namespace session {
namespace {

using tavro::tavrotest::Model;

class RotateTest : public teamtest::RunTest {
 protected:
  // The counting Sleep is installed after the base setup has prepared env_.
  void SetUp() override {
    RunTest::SetUp();
    hook();
  }
  // A fresh server with the team online, as at the start of a test.
  void again() {
    // runEnv comes before hook so the counting Sleep wraps the env it produces. checks_ then
    // restarts at zero for the new row.
    Online();
    runEnv();
    hook();
    checks_ = 0;
  }
  // Every look for the summary goes through `on_check_` with its number.
  void hook() {
    // Sleeps go on to the fake, which advances its clock. That makes step durations exact: three
    // looks give a handoff step of 3 * kHandoffPause.
    env_.Sleep = [this](base::Duration d) {
      fake_->Sleep(d);
      // Only pauses of exactly kHandoffPause count, so any other sleep during a rotation does not
      // shift the look numbers.
      if (d == kHandoffPause) {
        ++checks_;
        if (on_check_) on_check_(checks_);
      }
    };
  }

  std::string name(std::string_view member) const { return agentName(p_, member); }
  void status(std::string_view member, std::string_view s) { fake_->SetStatus(name(member), s); }
  // Writes straight to the hand-off path. The folder exists once handoff has run its MkdirAll; a
  // test writing before a rotation creates it first.
  void writeSummary(std::string_view member, std::string_view text) {
    ASSERT_FALSE(base::WriteFile(handoffPath(p_, member), text));
  }
  // A task from From to To makes To the holder and From the delegator, and engaged reports both as
  // busy.
  void putTask(std::string id, std::string from, std::string to) {
    ASSERT_FALSE(tasks(p_).Put(task::Record{
        .ID = std::move(id), .From = std::move(from), .To = std::move(to), .Task = "x", .Sent = fake_->Now()}));
  }

  // Every progress call is kept in seen_, in order, for tests that check reporting.
  RotateResult rotate(std::string_view member, bool no_handoff = false) {
    return Rotate(ctx_, p_, env_, member, no_handoff, [this](const Step& s) { seen_.push_back(s); });
  }
  static std::vector<std::string> whats(const std::vector<Step>& steps) {
    std::vector<std::string> out;
    for (const Step& s : steps) out.push_back(s.What);
    return out;
  }

  int checks_ = 0;
  std::function<void(int)> on_check_;
  std::vector<Step> seen_;
};

// The table follows the configured tree: lead is the root, coder is lead's child, tester is
// coder's child and writer is coder's sibling. Four agents are online in each allowed case.
TEST_F(RotateTest, WhoMayOperate) {
  struct Row {
    const char* name;
    std::string caller;  // empty: the user
    std::string target;
    std::string verb;
    std::string err;  // empty: allowed
  };
  const Row rows[] = {
      {"the user, the root", "", "lead", "轮换", ""},
      {"the user, a grandchild", "", "tester", "轮换", ""},
      {"the parent", "lead", "coder", "轮换", ""},
      {"the parent, compacting", "coder", "tester", "压缩", ""},
      {"a grandparent", "lead", "tester", "轮换", "只有用户和 tester 的父 Member coder（码农） 能轮换它"},
      {"a sibling", "writer", "coder", "轮换", "只有用户和 coder（码农） 的父 Member lead（主管） 能轮换它"},
      {"itself", "coder", "coder", "压缩", "只有用户和 coder（码农） 的父 Member lead（主管） 能压缩它"},
      {"a child, the root", "coder", "lead", "轮换", "只有用户能轮换 lead（主管）"},
      {"the root, itself", "lead", "lead", "压缩", "只有用户能压缩 lead（主管）"},
      {"not configured", "", "ghost", "轮换", "Team 配置中没有 Member ghost"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // As sets who the caller appears to be; an empty string stands for the user.
    As(row.caller);
    base::Result<operation> op = operate(ctx_, p_, env_, row.target, row.verb);
    if (row.err.empty()) {
      ASSERT_TRUE(op) << op.error().Text();
      EXPECT_EQ(op->caller, row.caller);
      EXPECT_EQ(op->target.ID, row.target);
      EXPECT_EQ(op->agents.size(), 4u);
    } else {
      ASSERT_FALSE(op);
      EXPECT_EQ(op.error().Text(), row.err);
    }
  }
}

// The caller is found from the pane's binding. A pane no Member is bound to yields an empty
// caller, which operate treats as the user.
TEST_F(RotateTest, PaneOfAnotherAgentActsAsTheUserOnlyWhenUnbound) {
  // A pane that no Member's binding names is the user's: allowed everywhere.
  vars_["TAVRO_PANE_ID"] = "pane-999";
  base::Result<operation> op = operate(ctx_, p_, env_, "lead", "轮换");
  ASSERT_TRUE(op) << op.error().Text();
  EXPECT_EQ(op->caller, "");
}

// Each row breaks one precondition. Both Rotate and Compact must then fail with the same text,
// produce no Rotation record and type nothing.
TEST_F(RotateTest, TeamNotReachable) {
  struct Row {
    const char* name;
    std::function<void()> setup;
    std::string err;
  };
  const Row rows[] = {
      {"outside the server, never online",
       [&] {
         vars_.erase("TAVRO_ENV");
         ASSERT_FALSE(SaveState(p_, State{}));
       },
       std::string(ErrOutsideTavroAgents.Text())},
      {"inside the server, never online", [&] { ASSERT_FALSE(SaveState(p_, State{})); }, "Team 还没有上线，先让它上线"},
      {"online in another server",
       [&] {
         State st = state();
         st.Tavro = "/tmp/other.sock";
         ASSERT_FALSE(SaveState(p_, st));
       },
       "Team 在另一个 Tavro 会话（/tmp/other.sock）中上线，需要在那个会话中执行"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const State before = state();
    // TAVRO_ENV is restored before each setup, and the old state is saved back after each row, so
    // the rows stay independent.
    vars_["TAVRO_ENV"] = "1";
    row.setup();
    RotateResult r = rotate("coder");
    EXPECT_EQ(r.Err.Text(), row.err);
    EXPECT_FALSE(r.Rotation);
    base::Result<std::string> c = Compact(ctx_, p_, env_, "coder");
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().Text(), row.err);
    ASSERT_FALSE(SaveState(p_, before));
  }
  EXPECT_TRUE(fake_->CallsOf("PromptAgent").empty());
  EXPECT_TRUE(fake_->CallsOf("PromptAgentWait").empty());
}

// The three online kinds all map to /compact. Offline and listed-as-blocked agents are refused
// before any typing. The blocked-meanwhile row makes one PromptAgent call that fails with
// agent_blocked and still gives the blocked message, while other failure codes are wrapped with
// the command.
TEST_F(RotateTest, Compact) {
  struct Row {
    const char* name;
    std::string member;
    std::function<void()> setup;
    std::string want;  // the confirmation, or the error
    bool typed;
  };
  const Row rows[] = {
      {"claude", "lead", [] {},
       "已把 /compact 送入 lead（主管） 的 Agent 会话；几秒后看它的终端，上下文占用在它下一次响应后更新", true},
      {"codex", "coder", [] {},
       "已把 /compact 送入 coder（码农） 的 Agent 会话；几秒后看它的终端，上下文占用在它下一次响应后更新", true},
      {"pi", "tester", [] {},
       "已把 /compact 送入 tester 的 Agent 会话；几秒后看它的终端，上下文占用在它下一次响应后更新", true},
      {"offline", "writer", [&] { removeAgent("writer"); }, "writer 不在线，没有可压缩的 Agent 会话", false},
      {"waiting for the user", "writer", [&] { status("writer", "blocked"); },
       "writer 正在等待用户，没有向它发送任何内容；在它的 Named Tab 中处理后再压缩", false},
      {"blocked meanwhile", "writer", [&] { fake_->Fail("PromptAgent", "agent_blocked"); },
       "writer 正在等待用户，没有向它发送任何内容；在它的 Named Tab 中处理后再压缩", true},
      {"typing fails", "writer", [&] { fake_->Fail("PromptAgent", "pane_send_failed", "boom"); },
       "无法送入 /compact：boom（pane_send_failed）", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    again();
    row.setup();
    base::Result<std::string> got = Compact(ctx_, p_, env_, row.member);
    EXPECT_EQ(got ? *got : got.error().Text(), row.want);
    const auto calls = fake_->CallsOf("PromptAgent");
    ASSERT_EQ(calls.size(), row.typed ? 1u : 0u);
    if (row.typed) {
      EXPECT_EQ(calls[0].Args, (std::vector<std::string>{name(row.member), "/compact"}));
    }
  }
}

// The summary and the idle status appear at the third look. The rotation therefore accepts it
// there, and the handoff step took exactly three pauses.
TEST_F(RotateTest, WithHandoff) {
  const std::string pane = paneOf("coder");
  const std::string tab = tabOf("coder");
  const std::string summary = "正在做：登录页\n下一步：补测试\n";
  on_check_ = [&](int n) {
    if (n == 3) {
      writeSummary("coder", summary);
      status("coder", "idle");
    }
  };
  RotateResult r = rotate("coder");
  ASSERT_FALSE(r.Err) << r.Err.Text();
  ASSERT_TRUE(r.Rotation);
  const Rotation& rec = *r.Rotation;
  EXPECT_EQ(checks_, 3);
  EXPECT_EQ(rec.Member, "coder");
  EXPECT_EQ(rec.Tab, tab);
  EXPECT_EQ(rec.Handoff, handoffPath(p_, "coder"));
  EXPECT_EQ(rec.Note, "");
  EXPECT_EQ(whats(rec.Steps), (std::vector<std::string>{"等待交接摘要", "结束会话", "启动新会话", "送入交接摘要"}));
  for (const Step& s : rec.Steps) EXPECT_TRUE(s.Done) << s.What;
  EXPECT_EQ(rec.Steps[0].Took, 3 * kHandoffPause);

  // The old session was asked for the summary and ended; the new one runs in
  // the same pane and got the summary as its first message.
  const Binding b = state().Members.at("coder");
  // The new session runs in the old pane and tab, so the Member's place in the workspace is
  // unchanged.
  EXPECT_EQ(b.Pane, pane);
  EXPECT_EQ(b.Tab, tab);
  EXPECT_EQ(rec.Session, b.Session);
  const tavro::tavrotest::AgentState now = agent("coder");
  EXPECT_EQ(now.Pane, pane);
  ASSERT_EQ(now.Prompts.size(), 1u);
  EXPECT_EQ(now.Prompts[0], "[tavro-team] 你的 Agent 会话已轮换。这是你上一个会话留下的交接摘要（" + rec.Handoff +
                                "），委派记录用 tavro-team task list 查看：\n\n" + summary);
  const auto typed = fake_->CallsOf("PromptAgentWait");
  // One typed-and-waited call asks for the summary and the other is the new session's first
  // message.
  ASSERT_EQ(typed.size(), 2u);
  EXPECT_NE(typed[0].Args[1].find("把交接摘要写到 " + rec.Handoff + "，写清"), std::string::npos);
  const auto quits = fake_->CallsOf("PromptAgent");
  ASSERT_EQ(quits.size(), 1u);
  EXPECT_EQ(quits[0].Args, (std::vector<std::string>{name("coder"), "/quit"}));
  // The summary stays in the team folder.
  base::Result<std::string> kept = base::ReadFile(rec.Handoff);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, summary);
}

// Relies on the step lambda in Rotate: a start report, then a done report equal to the recorded
// Step, for each of the four steps.
TEST_F(RotateTest, ProgressOrder) {
  on_check_ = [&](int) {
    writeSummary("coder", "摘要");
    status("coder", "idle");
  };
  RotateResult r = rotate("coder");
  ASSERT_FALSE(r.Err) << r.Err.Text();
  // Two calls per step: started (no duration, not done), then done with the
  // step's duration as recorded.
  ASSERT_EQ(seen_.size(), 8u);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(r.Rotation->Steps[i].What);
    EXPECT_EQ(seen_[2 * i], (Step{r.Rotation->Steps[i].What, base::Duration{0}, false}));
    EXPECT_EQ(seen_[2 * i + 1], r.Rotation->Steps[i]);
  }

  // A failed step is reported once, when it starts.
  again();
  seen_.clear();
  // With no_handoff the only PromptAgentWait call is the delivery, so the third step fails. seen_
  // then has five entries, because that failed step is reported only once, at its start.
  fake_->Fail("PromptAgentWait", "agent_not_found", "gone");
  r = rotate("writer", /*no_handoff=*/true);
  EXPECT_EQ(r.Err.Text(), "交接摘要没有送入：gone（agent_not_found）");
  ASSERT_TRUE(r.Rotation);
  ASSERT_EQ(r.Rotation->Steps.size(), 3u);
  EXPECT_FALSE(r.Rotation->Steps[2].Done);
  EXPECT_EQ(whats(seen_),
            (std::vector<std::string>{"结束会话", "结束会话", "启动新会话", "启动新会话", "送入交接摘要"}));
}

// The fake reports the agent busy after the request until a row sets it idle or done. A wait that
// never succeeds ends after 90 looks (180 s / 2 s).
TEST_F(RotateTest, HandoffAcceptance) {
  struct Row {
    const char* name;
    std::function<void(int)> check;  // what happens before each look
    int looks;                       // looks until accepted, or all 90
    std::string err;                 // empty: accepted
  };
  const Row rows[] = {
      {"written and idle",
       [&](int n) {
         if (n == 2) {
           writeSummary("coder", "摘要");
           status("coder", "idle");
         }
       },
       2, ""},
      {"done counts as idle",
       [&](int n) {
         if (n == 1) {
           writeSummary("coder", "摘要");
           status("coder", "done");
         }
       },
       1, ""},
      {"blank until the fifth look",
       [&](int n) {
         status("coder", "idle");
         writeSummary("coder", n < 5 ? " \n\t\n" : "摘要");
       },
       5, ""},
      {"written but still working until the fourth look",
       [&](int n) {
         writeSummary("coder", "摘要");
         if (n == 4) status("coder", "idle");
       },
       4, ""},
      {"idle without a file", [&](int) { status("coder", "idle"); }, 90,
       "没有拿到交接摘要：coder（码农） 在 180 秒内没有写出交接摘要（" + handoffPath(p_, "coder") +
           "）。它的 Agent 会话保持不变；可以不带交接摘要轮换（-no-handoff），新会话不延续上下文"},
      {"blank forever",
       [&](int) {
         status("coder", "idle");
         writeSummary("coder", "\n\n");
       },
       90,
       "没有拿到交接摘要：coder（码农） 在 180 秒内没有写出交接摘要（" + handoffPath(p_, "coder") +
           "）。它的 Agent 会话保持不变；可以不带交接摘要轮换（-no-handoff），新会话不延续上下文"},
      {"waiting for the user",
       [&](int) {
         writeSummary("coder", "摘要");
         status("coder", "blocked");
       },
       90,
       "没有拿到交接摘要：coder（码农） 在 180 秒内没有写出交接摘要（" + handoffPath(p_, "coder") +
           "），它正在等待用户。它的 Agent 会话保持不变；可以不带交接摘要轮换（-no-handoff），新会话不延续上下文"},
      {"the agent left",
       [&](int n) {
         if (n == 3) removeAgent("coder");
       },
       3, "coder（码农） 的 Agent 会话在写交接摘要时退出了"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    again();
    on_check_ = row.check;
    RotateResult r = rotate("coder");
    EXPECT_EQ(checks_, row.looks);
    ASSERT_TRUE(r.Rotation);
    if (row.err.empty()) {
      EXPECT_FALSE(r.Err) << r.Err.Text();
      EXPECT_EQ(r.Rotation->Steps.size(), 4u);
      EXPECT_EQ(agent("coder").Prompts.back().rfind("[tavro-team] 你的 Agent 会话已轮换。这是", 0), 0u);
    } else {
      EXPECT_EQ(r.Err.Text(), row.err);
      // Only the timeout wraps ErrNoHandoff. An agent that leaves ends the wait early with a plain
      // error.
      EXPECT_EQ(base::Is(r.Err, ErrNoHandoff), row.looks == 90);
      ASSERT_EQ(r.Rotation->Steps.size(), 1u);
      // A failed wait leaves one undone step, and no /quit is ever typed.
      EXPECT_FALSE(r.Rotation->Steps[0].Done);
      // The old session was left alone: nothing but the request was typed.
      EXPECT_TRUE(fake_->CallsOf("PromptAgent").empty());
    }
  }
}

// If the old file survived, the first look (idle, file present) would accept it. Two looks and the
// new text show it was removed before the request.
TEST_F(RotateTest, OldSummaryIsDeletedBeforeAsking) {
  ASSERT_FALSE(base::MkdirAll(p_.teamPath("handoff")));
  writeSummary("coder", "上一次的摘要");
  on_check_ = [&](int n) {
    status("coder", "idle");
    if (n == 2) writeSummary("coder", "新的摘要");
  };
  RotateResult r = rotate("coder");
  ASSERT_FALSE(r.Err) << r.Err.Text();
  EXPECT_EQ(checks_, 2);
  EXPECT_NE(agent("coder").Prompts.back().find("新的摘要"), std::string::npos);
}

// No looks happen, no summary file is created, and the first message is the fixed no-summary text.
TEST_F(RotateTest, WithoutHandoff) {
  RotateResult r = rotate("tester", /*no_handoff=*/true);
  ASSERT_FALSE(r.Err) << r.Err.Text();
  EXPECT_EQ(whats(r.Rotation->Steps), (std::vector<std::string>{"结束会话", "启动新会话", "送入交接摘要"}));
  EXPECT_EQ(r.Rotation->Handoff, "");
  EXPECT_EQ(checks_, 0);
  EXPECT_EQ(agent("tester").Prompts,
            (std::vector<std::string>{
                "[tavro-team] 你的 Agent 会话已轮换。上一个会话没有留下交接摘要：从委派记录（tavro-team "
                "task list）、Team 配置和仓库了解进展。"}));
  EXPECT_FALSE(std::filesystem::exists(handoffPath(p_, "tester")));
}

// These are refused by the lock-free check. That is why no Rotation record exists and nothing is
// typed, not even the summary request.
TEST_F(RotateTest, BusyMemberIsRefusedBeforeAnythingIsTyped) {
  struct Row {
    const char* name;
    std::string member;
    std::function<void()> setup;
    std::string err;
  };
  const Row rows[] = {
      {"working", "writer", [&] { status("writer", "working"); },
       "writer 现在不能轮换：它正在工作；它的 Agent 会话保持不变"},
      {"waiting for the user", "writer", [&] { status("writer", "blocked"); },
       "writer 现在不能轮换：它正在等待用户；它的 Agent 会话保持不变"},
      {"holds a task", "tester", [&] { putTask("T1", "coder", "tester"); },
       "tester 现在不能轮换：它承担着 T1；它的 Agent 会话保持不变"},
      {"delegated a task", "coder", [&] { putTask("T1", "coder", "tester"); },
       "coder（码农） 现在不能轮换：它交出的 T1 还没有交回 Result；它的 Agent 会话保持不变"},
      {"offline", "writer", [&] { removeAgent("writer"); }, "writer 不在线，没有可轮换的 Agent 会话"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    again();
    // Tasks from the previous row are removed, so each row's busy reason comes only from its own
    // setup.
    std::filesystem::remove_all(p_.teamPath("tasks"));
    row.setup();
    RotateResult r = rotate(row.member);
    EXPECT_EQ(r.Err.Text(), row.err);
    EXPECT_FALSE(r.Rotation);
    EXPECT_TRUE(fake_->CallsOf("PromptAgentWait").empty());
    EXPECT_TRUE(fake_->CallsOf("PromptAgent").empty());
  }
}

// The task arrives during the summary wait, after the lock-free check passed. The claim under lock
// refuses it, leaving only the handoff step recorded and the old session untouched.
TEST_F(RotateTest, BusyAfterTheSummaryIsRefusedByTheClaim) {
  on_check_ = [&](int) {
    writeSummary("coder", "摘要");
    status("coder", "idle");
    putTask("T1", "lead", "coder");  // given meanwhile
  };
  RotateResult r = rotate("coder");
  EXPECT_EQ(r.Err.Text(), "coder（码农） 现在不能轮换：它承担着 T1；它的 Agent 会话保持不变");
  ASSERT_TRUE(r.Rotation);
  EXPECT_EQ(whats(r.Rotation->Steps), std::vector<std::string>{"等待交接摘要"});
  EXPECT_TRUE(fake_->CallsOf("PromptAgent").empty());  // never ended
  // Both locks were given back.
  EXPECT_TRUE(LockState(p_));
  EXPECT_TRUE(base::FileLock::TryLock(p_.teamPath("tasks.lock")));
}

// The test holds the state lock itself, so begin fails with ErrUpBusy. With no_handoff no step has
// run yet, so Steps is empty while the record exists.
TEST_F(RotateTest, StateLockBusy) {
  base::Result<base::FileLock> held = LockState(p_);
  ASSERT_TRUE(held);
  RotateResult r = rotate("writer", /*no_handoff=*/true);
  EXPECT_TRUE(base::Is(r.Err, ErrUpBusy));
  EXPECT_EQ(r.Err.Text(), "另一个 tavro-team up 正在执行，writer 的 Agent 会话保持不变；稍后再轮换");
  ASSERT_TRUE(r.Rotation);
  EXPECT_TRUE(r.Rotation->Steps.empty());
  EXPECT_TRUE(fake_->CallsOf("PromptAgent").empty());
}

// NotReadyStarts = 1 makes the new start stop at a screen waiting for the user. No delivery step
// runs, nothing is typed, and the binding is marked Waiting.
TEST_F(RotateTest, NewSessionWaitsForTheUser) {
  on_check_ = [&](int) {
    writeSummary("coder", "摘要");
    status("coder", "idle");
    setPane("coder", [](tavro::tavrotest::PaneState& p) { p.NotReadyStarts = 1; });
  };
  RotateResult r = rotate("coder");
  ASSERT_FALSE(r.Err) << r.Err.Text();
  EXPECT_EQ(whats(r.Rotation->Steps), (std::vector<std::string>{"等待交接摘要", "结束会话", "启动新会话"}));
  EXPECT_EQ(r.Rotation->Note, "新会话停在等待用户的启动界面，交接摘要还没有送入：在它的 Named Tab 中处理后，让它读取 " +
                                  handoffPath(p_, "coder"));
  EXPECT_TRUE(agent("coder").Prompts.empty());
  EXPECT_TRUE(state().Members.at("coder").Waiting);

  again();
  setPane("writer", [](tavro::tavrotest::PaneState& p) { p.NotReadyStarts = 1; });
  // Without a summary, the note points to the task records instead of a file path.
  r = rotate("writer", /*no_handoff=*/true);
  ASSERT_FALSE(r.Err) << r.Err.Text();
  EXPECT_EQ(r.Rotation->Note,
            "新会话停在等待用户的启动界面，交接摘要还没有送入：在它的 Named Tab 中处理后，让它读取 委派记录");
}

// A stalled prompt leaves the message unsubmitted. The delivery step still counts as done, and a
// note is set.
TEST_F(RotateTest, SummaryLeftUnsubmitted) {
  fake_->Fail("PromptAgentWait", "agent_prompt_stalled");
  RotateResult r = rotate("writer", /*no_handoff=*/true);
  ASSERT_FALSE(r.Err) << r.Err.Text();
  EXPECT_EQ(r.Rotation->Note, "交接摘要留在新会话的输入框中，没有提交：到它的 Named Tab 中按回车");
  ASSERT_EQ(r.Rotation->Steps.size(), 3u);
  EXPECT_TRUE(r.Rotation->Steps[2].Done);
}

// Start fails after quit has already ended the old agent, so no agent for the Member is left.
// Handoff stays empty, and Tab stays the old one.
TEST_F(RotateTest, StartFails) {
  on_check_ = [&](int) {
    writeSummary("coder", "摘要");
    status("coder", "idle");
  };
  const std::string tab = tabOf("coder");
  fake_->Fail("StartAgent", "boom", "no agent");
  RotateResult r = rotate("coder");
  EXPECT_EQ(r.Err.Text(), "无法启动 Agent 会话：no agent（boom）");
  ASSERT_TRUE(r.Rotation);
  EXPECT_EQ(whats(r.Rotation->Steps), (std::vector<std::string>{"等待交接摘要", "结束会话", "启动新会话"}));
  EXPECT_FALSE(r.Rotation->Steps[2].Done);
  EXPECT_EQ(r.Rotation->Tab, tab);
  EXPECT_EQ(r.Rotation->Handoff, "");
  EXPECT_FALSE(fake_->With([&](Model& m) { return m.FindAgent(name("coder")) != nullptr; }));
}

// Took is written as whole nanoseconds. Session, handoff and note are omitted when empty. steps is
// never omitted, and an empty vector comes out as null.
TEST(RotationJSON, Form) {
  const Rotation rec{.Member = "coder",
                     .Tab = "tab-2",
                     .Steps = {{"结束会话", std::chrono::seconds(2), true}, {"启动新会话", base::Duration{0}, false}}};
  EXPECT_EQ(base::json::MarshalIndent(rec),
            "{\n"
            "  \"member\": \"coder\",\n"
            "  \"tab\": \"tab-2\",\n"
            "  \"steps\": [\n"
            "    {\n"
            "      \"what\": \"结束会话\",\n"
            "      \"took\": 2000000000,\n"
            "      \"done\": true\n"
            "    },\n"
            "    {\n"
            "      \"what\": \"启动新会话\",\n"
            "      \"took\": 0,\n"
            "      \"done\": false\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(base::json::Marshal(Rotation{.Member = "m", .Tab = "t", .Session = "s", .Handoff = "h", .Note = "n"}),
            R"({"member":"m","tab":"t","session":"s","handoff":"h","steps":null,"note":"n"})");
}

}  // namespace
}  // namespace session
