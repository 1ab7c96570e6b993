/*
 * Tests the desk against the team fixture's fake server: labels and texts, delegation and its
 * refusals, typing that fails or stalls, caller identity, opening refusals, withdrawals, give, and
 * that no agent is prompted while the store lock is held. Two wrappers, LockWatch and AfterTyping,
 * forward every server call to the fake and add one observation or side effect around typing. Most
 * table-driven tests clear the tasks folder and bring the team online again for each row. They
 * then compare the stored records before and after, to show that a refusal left nothing behind.
 */
#include "internal/session/desk.h"

#include <functional>

#include <gtest/gtest.h>

#include "base/file.h"
#include "internal/session/fixture_test.h"
#include "internal/session/state.h"
#include "internal/task/task.h"

namespace session {
namespace {

using tavro::tavrotest::Model;

// Forwards to the fake and notes every keystroke made while some holder has
// the task store's lock.
class LockWatch final : public Tavro {
 public:
  // lock is the path of the task store's lock file, which is probed on each typing call.
  LockWatch(std::shared_ptr<Tavro> inner, std::string lock) : in_(std::move(inner)), lock_(std::move(lock)) {}
  // Number of typing calls made while another holder had the store lock; the test expects zero.
  int typed_under_lock = 0;

  base::Result<std::vector<tavro::Agent>> Agents(const base::Context& c) override { return in_->Agents(c); }
  base::Error CloseTab(const base::Context& c, std::string_view t) override { return in_->CloseTab(c, t); }
  base::Error CloseWorkspace(const base::Context& c, std::string_view w) override {
    return in_->CloseWorkspace(c, w);
  }
  base::Result<CreatedTab> CreateTab(const base::Context& c, std::string_view w, std::string_view d,
                                     std::string_view l, const std::vector<std::string>& e) override {
    return in_->CreateTab(c, w, d, l, e);
  }
  base::Result<CreatedWorkspace> CreateWorkspace(const base::Context& c, std::string_view d, std::string_view l,
                                                 const std::vector<std::string>& e) override {
    return in_->CreateWorkspace(c, d, l, e);
  }
  base::Result<tavro::Pane> PaneGet(const base::Context& c, std::string_view p) override { return in_->PaneGet(c, p); }
  base::Result<std::vector<tavro::Pane>> Panes(const base::Context& c, std::string_view w) override {
    return in_->Panes(c, w);
  }
  base::Result<tavro::Processes> Processes(const base::Context& c, std::string_view p) override {
    return in_->Processes(c, p);
  }
  // Each of the three typing calls probes the lock before the keystrokes reach the fake.
  base::Result<tavro::Agent> PromptAgent(const base::Context& c, std::string_view a, std::string_view t) override {
    watch();
    return in_->PromptAgent(c, a, t);
  }
  base::Result<tavro::Agent> PromptAgentWait(const base::Context& c, std::string_view a, std::string_view t,
                                             base::Duration d) override {
    watch();
    return in_->PromptAgentWait(c, a, t, d);
  }
  base::Result<std::vector<std::string>> Read(const base::Context& c, std::string_view a, int n) override {
    return in_->Read(c, a, n);
  }
  base::Error RenameTab(const base::Context& c, std::string_view t, std::string_view l) override {
    return in_->RenameTab(c, t, l);
  }
  base::Error SendKeys(const base::Context& c, std::string_view a, const std::vector<std::string>& k) override {
    watch();
    return in_->SendKeys(c, a, k);
  }
  base::Result<tavro::Server> Server(const base::Context& c) override { return in_->Server(c); }
  base::Result<tavro::Agent> StartAgent(const base::Context& c, std::string_view a, std::string_view k,
                                        std::string_view p, const std::vector<std::string>& args) override {
    return in_->StartAgent(c, a, k, p, args);
  }
  base::Result<tavro::Tab> Tab(const base::Context& c, std::string_view t) override { return in_->Tab(c, t); }
  base::Result<tavro::Agent> WaitAgent(const base::Context& c, std::string_view a, base::Duration d,
                                       const std::vector<std::string>& s) override {
    return in_->WaitAgent(c, a, d, s);
  }
  base::Result<tavro::Workspace> Workspace(const base::Context& c, std::string_view w) override {
    return in_->Workspace(c, w);
  }
  base::Result<std::vector<tavro::Workspace>> Workspaces(const base::Context& c) override {
    return in_->Workspaces(c);
  }

 private:
  // Tries the store lock without waiting. A busy result means some holder has it at the moment of
  // typing. A successful probe is dropped at once, which releases it, so the code under test is
  // not blocked.
  void watch() {
    base::Result<base::FileLock> l = base::FileLock::TryLock(lock_);
    if (!l && base::Is(l.error(), base::ErrLockBusy)) ++typed_under_lock;
  }
  std::shared_ptr<Tavro> in_;
  std::string lock_;
};

class DeskTest : public teamtest::TeamTest {
 protected:
  std::vector<task::Record> records() {
    base::Result<std::vector<task::Record>> all = Tasks(p_);
    EXPECT_TRUE(all) << all.error().Text();
    return all ? *all : std::vector<task::Record>{};
  }
  // Writes a record straight to the store, bypassing Send's checks. A zero Sent is filled from the
  // fake clock.
  task::Record put(task::Record rec) {
    if (rec.Sent == base::Time{}) rec.Sent = fake_->Now();
    EXPECT_FALSE(tasks(p_).Put(rec));
    return rec;
  }
  // Sends and expects success.
  task::Record send(std::string_view to, std::string_view text) {
    task::UpdateResult r = Send(ctx_, p_, env_, to, text);
    EXPECT_FALSE(r.Err) << r.Err.Text();
    EXPECT_TRUE(r.Record);
    return r.Record ? *r.Record : task::Record{};
  }
};

// writer's name equals its ID, tester has no name, and gone is not configured; all three come out
// as the bare ID.
TEST_F(DeskTest, Labels) {
  EXPECT_EQ(partyLabel(cfg_, ""), "用户");
  EXPECT_EQ(partyLabel(cfg_, "coder"), "coder（码农）");
  EXPECT_EQ(partyLabel(cfg_, "writer"), "writer");  // the name is the ID
  EXPECT_EQ(partyLabel(cfg_, "tester"), "tester");  // no name
  EXPECT_EQ(partyLabel(cfg_, "gone"), "gone");      // not configured
}

TEST_F(DeskTest, Texts) {
  task::Record todo{.ID = "T4", .To = "lead", .Task = "整理发布说明", .Result = "已整理"};
  EXPECT_EQ(taskText(cfg_, todo),
            "[tavro-team] Task T4，来自用户\n\n整理发布说明\n\n完成后，或确定无法完成时，交回 "
            "Result（交付物、结论和验证证据）：\ntavro-team task result T4 <<'EOF'\n……\nEOF");
  task::Record t{.ID = "T5", .From = "coder", .To = "tester", .Task = "测", .Result = "都过了"};
  EXPECT_TRUE(taskText(cfg_, t).starts_with("[tavro-team] Task T5，来自 coder（码农）\n\n测\n\n"));
  EXPECT_EQ(resendPreamble("T5"),
            "[tavro-team] 重送：你的 Agent 会话退出过，值守已恢复它。下面是你承担着的 T5 "
            "的原文；已经在做就继续，做完了就交回 Result。\n\n");

  // Results go to the delegator; a Todo's result to nobody (the user reads it in the application).
  EXPECT_EQ(notice(cfg_, t), (Addressed{"coder", "[tavro-team] Task T5 的 Result，来自 tester\n\n都过了"}));
  EXPECT_EQ(notice(cfg_, todo).To, "");
  // Withdrawals go to the receiver.
  todo.Cancelled = base::Time::FromUnix(1, 0);
  t.Cancelled = todo.Cancelled;
  EXPECT_EQ(notice(cfg_, todo),
            (Addressed{"lead", "[tavro-team] Task T4 已被用户撤回。停止这个 Task 的工作，不需要交回 Result。"}));
  EXPECT_EQ(notice(cfg_, t).Text,
            "[tavro-team] Task T5 已被 coder（码农） 撤回。停止这个 Task 的工作，不需要交回 Result。");
  EXPECT_EQ(notice(cfg_, t).To, "tester");
}

// The surrounding whitespace and newline are trimmed, the first ID is T1, and one prompt holds
// exactly the task text.
TEST_F(DeskTest, SendTodoAsUser) {
  task::Record rec = send("lead", "  整理发布说明\n ");
  EXPECT_EQ(rec.ID, "T1");
  EXPECT_EQ(rec.From, "");
  EXPECT_EQ(rec.To, "lead");
  EXPECT_EQ(rec.Task, "整理发布说明");
  EXPECT_EQ(rec.Sent, fake_->Now());
  EXPECT_EQ(rec.Delivery, "sent");
  EXPECT_EQ(rec.Unsubmitted, "");
  EXPECT_EQ(records(), std::vector<task::Record>{rec});
  EXPECT_EQ(agent("lead").Prompts, std::vector<std::string>{taskText(cfg_, rec)});
}

// As sets the pane variable, so the record's From becomes coder.
TEST_F(DeskTest, SendTaskAsMember) {
  As("coder");
  task::Record rec = send("tester", teamtest::kTaskText);
  EXPECT_EQ(rec.From, "coder");
  EXPECT_EQ(rec.To, "tester");
  EXPECT_EQ(rec.Delivery, "sent");
  ASSERT_EQ(agent("tester").Prompts.size(), 1u);
  EXPECT_TRUE(agent("tester").Prompts[0].starts_with("[tavro-team] Task T1，来自 coder（码农）\n\n## 要求"));
}

// In each row, an empty want means the expected error is whatever task::Check returns for that
// text.
TEST_F(DeskTest, SendRefusals) {
  struct Row {
    const char* label;
    std::string caller;
    std::string to;
    std::string text;
    std::function<void()> setup;
    std::string want;  // empty: the error of task::Check
  };
  const std::string todo = "做点什么";
  Row rows[] = {
      {"unknown receiver", "", "nobody", todo, [] {}, "Team 中没有 Member nobody"},
      {"user to a Member other than the root", "", "coder", todo, [] {},
       "在 Member 的 Named Tab 之外执行时委派方是用户，用户只能把 Todo 交给 Orchestrator lead（主管）"},
      {"empty Todo", "", "lead", " \n\t", [] {}, "Todo 是空的：写下要 Orchestrator 做的事"},
      {"Member to a sibling", "coder", "writer", std::string(teamtest::kTaskText), [] {},
       "writer 不是 coder（码农） 的直接子 Member；可以交给：tester"},
      {"Member to its parent", "coder", "lead", std::string(teamtest::kTaskText), [] {},
       "lead（主管） 不是 coder（码农） 的直接子 Member；可以交给：tester"},
      {"Member without children", "tester", "lead", std::string(teamtest::kTaskText), [] {},
       "lead（主管） 不是 tester 的直接子 Member；tester 没有直接子 Member，不能委派"},
      {"Task without the required sections", "coder", "tester", "## 要求\n补测试", [] {}, ""},
      {"receiver's agent not running", "", "lead", todo, [&] { removeAgent("lead"); },
       "lead（主管） 离线，在 Team 视图中点「上线」让它上线"},
      {"receiver waits for the user", "", "lead", todo,
       [&] { fake_->SetStatus(agentName(p_, "lead"), "blocked"); },
       "lead（主管） 正在等待用户（Named Tab " + tabOf("lead") + "），用户处理完后再交"},
      {"receiver holds an open Todo", "", "lead", todo, [&] { put({.ID = "T4", .To = "lead", .Task = "x"}); },
       "lead（主管） 正在承担 Todo T4，等它交回 Result 或撤回 T4 后再交"},
      {"receiver holds an open Task", "coder", "tester", std::string(teamtest::kTaskText),
       [&] { put({.ID = "T2", .From = "coder", .To = "tester", .Task = "x", .Delivery = "pending"}); },
       "tester 正在承担 Task T2，等它交回 Result 或撤回 T2 后再交"},
      {"new ID's delivery claimed by another process", "", "lead", todo, [] {}, "T1 正在由另一个进程送达"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // Clearing the folder makes each row's new ID T1 again, which the claim row relies on.
    std::filesystem::remove_all(p_.teamPath("tasks"));
    Online();
    As(row.caller);
    row.setup();
    base::Result<base::FileLock> held;
    // Takes T1's claim before Send, so record finds it not held. The lock lives until the end of
    // the iteration.
    if (row.want == "T1 正在由另一个进程送达") held = claim(p_, "tasks", "T1");
    std::vector<task::Record> before = records();

    task::UpdateResult r = Send(ctx_, p_, env_, row.to, row.text);
    EXPECT_FALSE(r.Record);
    EXPECT_EQ(r.Err.Text(), row.want.empty() ? task::Check(row.text).Text() : row.want);
    // Unchanged records and no PromptAgentWait call show that every refusal comes before writing
    // or typing.
    EXPECT_EQ(records(), before);
    EXPECT_TRUE(fake_->CallsOf("PromptAgentWait").empty());
  }
}

// An existing returned T1 for writer is not open, so the new record gets T2. When typing fails,
// the record is removed, and the following successful send getting T2 again shows the number was
// freed.
TEST_F(DeskTest, FailedTypingDeletesTheRecord) {
  struct Row {
    const char* label;
    std::string code;
    std::string want;
  };
  const std::string tab = tabOf("lead");
  Row rows[] = {
      {"agent waits for the user", "agent_blocked",
       "lead（主管） 正在等待用户（Named Tab " + tab + "），用户处理完后再交"},
      {"agent vanished", "agent_not_found", "lead（主管） 离线，在 Team 视图中点「上线」让它上线"},
      {"other tool error", "boom", "Task 没有送达 lead（主管）：scripted failure（boom）"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::filesystem::remove_all(p_.teamPath("tasks"));
    Online();
    put({.ID = "T1", .To = "writer", .Task = "old", .Returned = fake_->Now()});
    fake_->Fail("PromptAgentWait", row.code);
    task::UpdateResult r = Send(ctx_, p_, env_, "lead", "第一件事");
    EXPECT_FALSE(r.Record);
    EXPECT_EQ(r.Err.Text(), row.want);
    // The wrapped error still carries the server's code.
    if (row.code == "boom") {
      EXPECT_TRUE(tavro::HasCode(r.Err, "boom"));
    }
    ASSERT_EQ(records().size(), 1u);  // T2 is gone again

    // The number is free for the next delegation.
    EXPECT_EQ(send("lead", "第二次").ID, "T2");
  }
}

// A server that runs `after` once the text was typed into an agent.
class AfterTyping final : public Tavro {
 public:
  AfterTyping(std::shared_ptr<Tavro> inner, std::function<void()> after)
      : in_(std::move(inner)), after_(std::move(after)) {}
  base::Result<tavro::Agent> PromptAgentWait(const base::Context& ctx, std::string_view agent, std::string_view text,
                                             base::Duration timeout) override {
    // Forwards first, then runs the callback whatever the result was.
    base::Result<tavro::Agent> r = in_->PromptAgentWait(ctx, agent, text, timeout);
    after_();
    return r;
  }
  base::Result<std::vector<tavro::Agent>> Agents(const base::Context& ctx) override { return in_->Agents(ctx); }
  base::Error CloseTab(const base::Context& ctx, std::string_view tab) override { return in_->CloseTab(ctx, tab); }
  base::Error CloseWorkspace(const base::Context& ctx, std::string_view ws) override {
    return in_->CloseWorkspace(ctx, ws);
  }
  base::Result<CreatedTab> CreateTab(const base::Context& ctx, std::string_view ws, std::string_view cwd,
                                     std::string_view label, const std::vector<std::string>& env) override {
    return in_->CreateTab(ctx, ws, cwd, label, env);
  }
  base::Result<CreatedWorkspace> CreateWorkspace(const base::Context& ctx, std::string_view cwd, std::string_view label,
                                                 const std::vector<std::string>& env) override {
    return in_->CreateWorkspace(ctx, cwd, label, env);
  }
  base::Result<tavro::Pane> PaneGet(const base::Context& ctx, std::string_view pane) override {
    return in_->PaneGet(ctx, pane);
  }
  base::Result<std::vector<tavro::Pane>> Panes(const base::Context& ctx, std::string_view ws) override {
    return in_->Panes(ctx, ws);
  }
  base::Result<tavro::Processes> Processes(const base::Context& ctx, std::string_view pane) override {
    return in_->Processes(ctx, pane);
  }
  base::Result<tavro::Agent> PromptAgent(const base::Context& ctx, std::string_view agent,
                                         std::string_view text) override {
    return in_->PromptAgent(ctx, agent, text);
  }
  base::Result<std::vector<std::string>> Read(const base::Context& ctx, std::string_view agent, int lines) override {
    return in_->Read(ctx, agent, lines);
  }
  base::Error RenameTab(const base::Context& ctx, std::string_view tab, std::string_view label) override {
    return in_->RenameTab(ctx, tab, label);
  }
  base::Error SendKeys(const base::Context& ctx, std::string_view agent, const std::vector<std::string>& keys) override {
    return in_->SendKeys(ctx, agent, keys);
  }
  base::Result<tavro::Server> Server(const base::Context& ctx) override { return in_->Server(ctx); }
  base::Result<tavro::Agent> StartAgent(const base::Context& ctx, std::string_view agent, std::string_view kind,
                                        std::string_view pane, const std::vector<std::string>& args) override {
    return in_->StartAgent(ctx, agent, kind, pane, args);
  }
  base::Result<tavro::Tab> Tab(const base::Context& ctx, std::string_view tab) override { return in_->Tab(ctx, tab); }
  base::Result<tavro::Agent> WaitAgent(const base::Context& ctx, std::string_view agent, base::Duration timeout,
                                       const std::vector<std::string>& states) override {
    return in_->WaitAgent(ctx, agent, timeout, states);
  }
  base::Result<tavro::Workspace> Workspace(const base::Context& ctx, std::string_view ws) override {
    return in_->Workspace(ctx, ws);
  }
  base::Result<std::vector<tavro::Workspace>> Workspaces(const base::Context& ctx) override {
    return in_->Workspaces(ctx);
  }

 private:
  std::shared_ptr<Tavro> in_;
  std::function<void()> after_;
};

// The text reached the agent but its record could not be written again: the
// record comes back with the error, and the task is not taken back.
TEST_F(DeskTest, RecordUpdateFailsAfterTyping) {
  // A folder in the place of the record's temporary file makes the write fail.
  env_.Tavro = std::make_shared<AfterTyping>(
      fake_, [this] { ASSERT_FALSE(base::MkdirAll(p_.teamPath("tasks/T1.json.tmp/in-the-way"))); });
  task::UpdateResult r = Send(ctx_, p_, env_, "lead", "整理发布说明");
  ASSERT_TRUE(r.Err);
  ASSERT_TRUE(r.Record);
  EXPECT_EQ(r.Record->ID, "T1");
  EXPECT_EQ(r.Record->Delivery, "sent");
  EXPECT_EQ(agent("lead").Prompts.size(), 1u);
  std::vector<task::Record> stored = records();
  ASSERT_EQ(stored.size(), 1u);  // the record stays: its text reached the agent
  EXPECT_EQ(stored[0].ID, "T1");
}

// With two stalls, the fake agent keeps the text as Input without taking it as a prompt, so the
// record stays pending with the task marked unsubmitted.
TEST_F(DeskTest, StalledTypingLeavesTheTaskUnsubmitted) {
  setStalls("lead", 2);
  task::Record rec = send("lead", "整理发布说明");
  EXPECT_EQ(rec.Delivery, "pending");
  EXPECT_EQ(rec.Unsubmitted, "task");
  EXPECT_EQ(records(), std::vector<task::Record>{rec});
  EXPECT_EQ(agent("lead").Input, taskText(cfg_, rec));
}

// The last two rows move coder's binding to pane-77. With the variable at pane-77, the agent is
// elsewhere; with the variable at coder's real pane, no binding names it. Both cases give the
// user.
TEST_F(DeskTest, CallerIdentity) {
  struct Row {
    const char* label;
    std::function<std::string()> pane;
    std::function<void()> setup;
    std::string want;
  };
  Row rows[] = {
      {"unset", [] { return std::string(); }, [] {}, ""},
      {"a Member's pane", [&] { return paneOf("coder"); }, [] {}, "coder"},
      {"a pane nobody is bound to", [] { return std::string("pane-99"); }, [] {}, ""},
      {"bound, but the Member's agent runs elsewhere", [] { return std::string("pane-77"); },
       [&] {
         State st = state();
         st.Members["coder"].Pane = "pane-77";
         ASSERT_FALSE(SaveState(p_, st));
       },
       ""},
      {"the agent runs there, but no binding says so", [&] { return paneOf("coder"); },
       [&] {
         State st = state();
         st.Members["coder"].Pane = "pane-77";
         ASSERT_FALSE(SaveState(p_, st));
       },
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Online();
    vars_["TAVRO_PANE_ID"] = row.pane();
    row.setup();
    base::Result<desk> d = openDesk(ctx_, p_, env_);
    ASSERT_TRUE(d) << d.error().Text();
    EXPECT_EQ(d->caller, row.want);
  }
  vars_.erase("TAVRO_PANE_ID");
}

// Without TAVRO_ENV and with an empty state, the session check fails first. With TAVRO_ENV set,
// the empty binding refuses. A binding to another socket is refused by name. No record is written
// in any case.
TEST_F(DeskTest, OpeningRefusals) {
  // Outside any tavro session, a team that was never online.
  ASSERT_FALSE(SaveState(p_, State{}));
  task::UpdateResult r = Send(ctx_, p_, env_, "lead", "x");
  EXPECT_TRUE(base::Is(r.Err, ErrOutsideTavroTasks)) << r.Err.Text();

  // Inside a session the check passes and the binding refuses.
  vars_["TAVRO_ENV"] = "1";
  EXPECT_EQ(Send(ctx_, p_, env_, "lead", "x").Err.Text(), "Team 还没有上线，在 Team 视图中点「上线」让它上线");

  State other;
  other.Tavro = "/other.sock";
  other.Workspace = "ws-9";
  ASSERT_FALSE(SaveState(p_, other));
  EXPECT_EQ(Send(ctx_, p_, env_, "lead", "x").Err.Text(),
            "Team 在另一个 Tavro 会话（/other.sock）中上线，task 命令需要在那个会话中执行");
  EXPECT_TRUE(records().empty());
}

// The clock advances three minutes, so Cancelled is shown to take the withdrawal's time rather
// than Sent. With lead idle, the notice is submitted and becomes its second prompt.
TEST_F(DeskTest, CancelTodoTellsTheOrchestrator) {
  task::Record sent = send("lead", "整理发布说明");
  fake_->SetStatus(agentName(p_, "lead"), "idle");
  fake_->Sleep(std::chrono::minutes(3));
  task::UpdateResult r = Cancel(ctx_, p_, env_, "T1");
  ASSERT_FALSE(r.Err) << r.Err.Text();
  ASSERT_TRUE(r.Record);
  EXPECT_EQ(r.Record->Cancelled, fake_->Now());
  EXPECT_EQ(r.Record->Notice, "sent");
  EXPECT_EQ(r.Record->Unsubmitted, "");
  EXPECT_EQ(records(), std::vector<task::Record>{*r.Record});
  EXPECT_EQ(agent("lead").Prompts,
            (std::vector<std::string>{taskText(cfg_, sent), notice(cfg_, *r.Record).Text}));
}

TEST_F(DeskTest, CancelTaskAsItsDelegator) {
  As("coder");
  send("tester", teamtest::kTaskText);
  // A blocked receiver gets no prompt, so the notice stays pending, and tester has only the task's
  // prompt.
  fake_->SetStatus(agentName(p_, "tester"), "blocked");  // waits for the user: the notice stays due
  task::UpdateResult r = Cancel(ctx_, p_, env_, "T1");
  ASSERT_FALSE(r.Err) << r.Err.Text();
  EXPECT_TRUE(r.Record->Cancelled);
  EXPECT_EQ(r.Record->Notice, "pending");
  EXPECT_EQ(agent("tester").Prompts.size(), 1u);
}

TEST_F(DeskTest, CancelRefusals) {
  struct Row {
    const char* label;
    std::string caller;
    std::string id;
    task::Record rec;
    std::string want;
    const base::Error* sentinel;
  };
  // A fixed time used to mark the returned and withdrawn rows.
  const base::Time t = base::Time::FromUnix(1767225600, 0);
  Row rows[] = {
      {"not the delegator", "", "T1", {.ID = "T1", .From = "coder", .To = "tester", .Task = "x"},
       "只有委派方 coder（码农） 能撤回 T1", nullptr},
      {"a Member withdrawing the user's Todo", "coder", "T1", {.ID = "T1", .To = "lead", .Task = "x"},
       "只有委派方 用户 能撤回 T1", nullptr},
      {"after a result", "", "T1", {.ID = "T1", .To = "lead", .Task = "x", .Result = "好了", .Returned = t},
       "T1 已经交回 Result，不能撤回", nullptr},
      {"already withdrawn", "", "T1", {.ID = "T1", .To = "lead", .Task = "x", .Cancelled = t}, "T1 已经撤回",
       nullptr},
      {"unknown task", "", "T9", {.ID = "T1", .To = "lead", .Task = "x"}, "T9：没有这个 Task", &task::ErrNotFound},
      {"not a task ID", "", "../T1", {.ID = "T1", .To = "lead", .Task = "x"}, "", &task::ErrBadID},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::filesystem::remove_all(p_.teamPath("tasks"));
    Online();
    As(row.caller);
    task::Record rec = put(row.rec);
    task::UpdateResult r = Cancel(ctx_, p_, env_, row.id);
    EXPECT_FALSE(r.Record);
    if (!row.want.empty()) {
      EXPECT_EQ(r.Err.Text(), row.want);
    }
    if (row.sentinel) {
      EXPECT_TRUE(base::Is(r.Err, *row.sentinel)) << r.Err.Text();
    }
    EXPECT_EQ(records(), std::vector<task::Record>{rec});
    EXPECT_TRUE(fake_->CallsOf("PromptAgentWait").empty());
  }
  // The bad-ID row would have made this file beside the tasks folder; its absence shows CheckID
  // refused before any claim was made.
  EXPECT_FALSE(std::filesystem::exists(p_.teamPath("T1.deliver.lock")));
}

// The steward holds the record's claim: the withdrawal is recorded and its
// notice left to the steward.
TEST_F(DeskTest, CancelWhileTheClaimIsHeldElsewhere) {
  send("lead", "整理发布说明");
  base::Result<base::FileLock> steward = claim(p_, "tasks", "T1");
  ASSERT_TRUE(steward && steward->held());
  task::UpdateResult r = Cancel(ctx_, p_, env_, "T1");
  ASSERT_FALSE(r.Err) << r.Err.Text();
  EXPECT_TRUE(r.Record->Cancelled);
  EXPECT_EQ(r.Record->Notice, "pending");
  EXPECT_EQ(records(), std::vector<task::Record>{*r.Record});
  EXPECT_EQ(agent("lead").Prompts.size(), 1u);  // only the task itself
}

// Four cases: a pending result notice is sent to the delegator; a resend is delivered over two
// calls; a notice to a Member with no agent is missed; and a record that owes nothing makes no
// server call.
TEST_F(DeskTest, GiveDeliversWhatIsOwed) {
  // A result notice to the delegator.
  task::Record result = put({.ID = "T1", .From = "coder", .To = "tester", .Task = "测", .Result = "都过了",
                             .Returned = fake_->Now(), .Notice = "pending", .Delivery = "sent"});
  task::UpdateResult r = give(ctx_, p_, env_, cfg_, agents(), result);
  ASSERT_FALSE(r.Err) << r.Err.Text();
  EXPECT_EQ(r.Record->Notice, "sent");
  EXPECT_EQ(agent("coder").Prompts, std::vector<std::string>{notice(cfg_, result).Text});

  // A task to resend after its receiver's session restarted: typed once,
  // Enter only on the next attempt, then Resend is cleared.
  task::Record resend =
      put({.ID = "T2", .From = "lead", .To = "writer", .Task = "写文档", .Delivery = "pending", .Resend = true});
  // The first give types the text but it stays unsubmitted. The second call passes the
  // already-typed flag, so lead... writer gets a single prompt made of the preamble and the task
  // text.
  setStalls("writer", 2);
  r = give(ctx_, p_, env_, cfg_, agents(), resend);
  ASSERT_FALSE(r.Err) << r.Err.Text();
  EXPECT_EQ(r.Record->Delivery, "pending");
  EXPECT_EQ(r.Record->Unsubmitted, "task");
  EXPECT_TRUE(r.Record->Resend);
  r = give(ctx_, p_, env_, cfg_, agents(), *r.Record);
  ASSERT_FALSE(r.Err) << r.Err.Text();
  EXPECT_EQ(r.Record->Delivery, "sent");
  EXPECT_EQ(r.Record->Unsubmitted, "");
  EXPECT_FALSE(r.Record->Resend);
  EXPECT_EQ(agent("writer").Prompts, std::vector<std::string>{resendPreamble("T2") + taskText(cfg_, resend)});

  // A withdrawal for a Member that left the team is missed.
  task::Record left = put({.ID = "T3", .From = "lead", .To = "gone", .Task = "x", .Cancelled = fake_->Now(),
                           .Notice = "pending", .Unsubmitted = "notice"});
  // gone has no agent, so the notice is recorded as missed and the unsubmitted marker is cleared.
  r = give(ctx_, p_, env_, cfg_, agents(), left);
  EXPECT_EQ(r.Record->Notice, "missed");
  EXPECT_EQ(r.Record->Unsubmitted, "");

  // Nothing owed: nothing happens.
  AgentMap listed = agents();
  fake_->ClearCalls();
  task::Record done = put({.ID = "T4", .To = "lead", .Task = "x", .Returned = fake_->Now(), .Delivery = "sent"});
  r = give(ctx_, p_, env_, cfg_, listed, done);
  EXPECT_EQ(r.Record, done);
  EXPECT_TRUE(fake_->Calls().empty());
}

// Agents are prompted only after the task store's lock is let go, so other
// processes can read and write records meanwhile.
TEST_F(DeskTest, NothingIsTypedUnderTheStoreLock) {
  auto watch = std::make_shared<LockWatch>(fake_, p_.teamPath("tasks.lock"));
  env_.Tavro = watch;
  // One stall makes the send go through typing, Enter and waiting; each typing step is probed for
  // the lock.
  setStalls("lead", 1);  // typing, Enter and waiting
  task::Record rec = send("lead", "整理发布说明");
  EXPECT_EQ(rec.Delivery, "sent");
  fake_->SetStatus(agentName(p_, "lead"), "idle");
  task::UpdateResult r = Cancel(ctx_, p_, env_, rec.ID);
  ASSERT_FALSE(r.Err) << r.Err.Text();
  EXPECT_EQ(r.Record->Notice, "sent");
  EXPECT_EQ(agent("lead").Prompts.size(), 2u);
  EXPECT_EQ(watch->typed_under_lock, 0);
}

}  // namespace
}  // namespace session
