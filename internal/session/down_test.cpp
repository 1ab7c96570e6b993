/*
 * Tests Down against the TeamTest fixture's fake tavro server. Each test drives Down with the
 * fixture's project, env and environment variables, then checks both the returned Downed and error
 * and whether the fake model still holds the workspace. Covered cases: a plain close and its
 * idempotent repeat, a team never online, the workspace vanishing at either server call, open
 * tasks with and without force, calls from inside the team, and refusals from the lock, the
 * socket, closing and unreadable records. The last test checks the two message helpers directly.
 */
#include "internal/session/down.h"

#include <gtest/gtest.h>

#include "internal/session/desk.h"
#include "internal/session/fixture_test.h"
#include "internal/session/up.h"

namespace session {
namespace {

class DownTest : public teamtest::TeamTest {
 protected:
  bool workspaceOpen() {
    // Reads the fake model under its own access; this is true while the workspace `ws_` still
    // exists there.
    return fake_->With([&](tavro::tavrotest::Model& m) { return m.FindWorkspace(ws_) != nullptr; });
  }
  void openTask(std::string id, std::string to) {
    // The record has Sent but no Returned, so it counts as open.
    ASSERT_FALSE(tasks(p_).Put({.ID = std::move(id), .To = std::move(to), .Task = "x", .Sent = fake_->Now()}));
  }
};

TEST_F(DownTest, ClosesTheWorkspace) {
  // A Returned time makes this record closed, so it must not block Down.
  ASSERT_FALSE(tasks(p_).Put({.ID = "T1", .To = "lead", .Task = "x", .Returned = fake_->Now()}));
  const State before = state();
  DownResult r = Down(ctx_, p_, env_, false);
  ASSERT_FALSE(r.Err) << r.Err.Text();
  ASSERT_TRUE(r.Downed);
  EXPECT_EQ(r.Downed->Workspace, ws_);
  EXPECT_EQ(r.Downed->Already, "");
  EXPECT_TRUE(r.Downed->Open.empty());  // a returned task is not open
  EXPECT_FALSE(workspaceOpen());
  EXPECT_TRUE(fake_->Snapshot().Agents.empty());
  // Down never writes state.json; the kept binding is what bringing the team online again starts
  // from.
  EXPECT_EQ(state(), before);  // the binding is kept for the next bring-online

  // Idempotent: the second time the workspace is already gone.
  r = Down(ctx_, p_, env_, false);
  ASSERT_FALSE(r.Err) << r.Err.Text();
  EXPECT_EQ(r.Downed->Already, "Team 的工作空间 " + ws_ + " 已不在 Tavro 中，Team 已下线");
}

TEST_F(DownTest, NeverOnline) {
  // An empty State has no socket and no workspace, so it reads as never bound.
  ASSERT_FALSE(SaveState(p_, State{}));
  DownResult r = Down(ctx_, p_, env_, false);
  ASSERT_FALSE(r.Err) << r.Err.Text();
  EXPECT_EQ(r.Downed->Workspace, "");
  EXPECT_EQ(r.Downed->Already, "Team 还没有上线");
  // TAVRO_ENV is unset here, so the session check fails before any server call is made.
  EXPECT_TRUE(fake_->Calls().empty());

  // Inside a tavro session the check passes and the empty binding says the same.
  vars_["TAVRO_ENV"] = "1";
  r = Down(ctx_, p_, env_, false);
  ASSERT_FALSE(r.Err) << r.Err.Text();
  EXPECT_EQ(r.Downed->Already, "Team 还没有上线");
  EXPECT_TRUE(workspaceOpen());
}

TEST_F(DownTest, WorkspaceGone) {
  struct Row {
    const char* label;
    std::string op;
  };
  // Scripts workspace_not_found once at the listing and once at the close; both must end in the
  // same "already gone" result.
  for (const Row& row : {Row{"closed by hand", "Panes"}, Row{"vanished before closing", "CloseWorkspace"}}) {
    SCOPED_TRACE(row.label);
    // Each row starts from a team brought online again, because the previous row ended with the
    // workspace gone.
    Online();
    fake_->Fail(row.op, "workspace_not_found");
    DownResult r = Down(ctx_, p_, env_, false);
    ASSERT_FALSE(r.Err) << r.Err.Text();
    EXPECT_EQ(r.Downed->Workspace, ws_);
    EXPECT_EQ(r.Downed->Already, "Team 的工作空间 " + ws_ + " 已不在 Tavro 中，Team 已下线");
  }
}

TEST_F(DownTest, OpenTasksRefuseUnlessForced) {
  openTask("T3", "coder");
  openTask("T5", "writer");
  DownResult r = Down(ctx_, p_, env_, false);
  EXPECT_TRUE(base::Is(r.Err, ErrTasksOpen));
  // The entries appear in store order (T3, then T5); coder shows its config name, and writer shows
  // none.
  EXPECT_EQ(r.Err.Text(),
            "有 Member 承担着未完成的 Task：T3 由 coder（码农） 承担，T5 由 writer 承担。Team "
            "不变；等它们交回 Result 或撤回后再下线，或加 -force 强制下线（它们仍记为未完成）");
  ASSERT_TRUE(r.Downed);
  ASSERT_EQ(r.Downed->Open.size(), 2u);
  EXPECT_EQ(r.Downed->Open[0].ID, "T3");
  EXPECT_TRUE(workspaceOpen());

  // Forcing closes the workspace but still returns both open tasks, with Already empty because
  // this call did the closing.
  r = Down(ctx_, p_, env_, true);
  ASSERT_FALSE(r.Err) << r.Err.Text();
  EXPECT_EQ(r.Downed->Open.size(), 2u);
  EXPECT_EQ(r.Downed->Already, "");
  EXPECT_FALSE(workspaceOpen());
  // The tasks stay recorded as unfinished.
  EXPECT_EQ(Tasks(p_)->size(), 2u);
}

TEST_F(DownTest, RefusedFromInsideTheTeam) {
  struct Row {
    const char* label;
    std::function<std::string()> pane;
    std::string want;  // empty: not refused
  };
  // Only the first two rows name panes inside the team's workspace. The third row's pane is never
  // listed by Panes, so Down closes.
  Row rows[] = {
      {"a Member's named tab", [&] { return paneOf("coder"); },
       "只有用户能让 Team 下线，不能在 coder（码农） 的 Named Tab 中执行；在 Team 的工作空间之外执行"},
      {"the workspace's first tab, bound to nobody",
       [&] { return fake_->Snapshot().Panes.front().ID; },
       "只有用户能让 Team 下线，不能在 Team 的工作空间中执行；在 Team 的工作空间之外执行"},
      {"a pane of another workspace", [&] { return fake_->AddWorkspace("/elsewhere").Pane.ID; }, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Online();
    // The pane is computed after Online(), so it names a pane that exists for this row.
    vars_["TAVRO_PANE_ID"] = row.pane();
    DownResult r = Down(ctx_, p_, env_, false);
    if (row.want.empty()) {
      EXPECT_FALSE(r.Err) << r.Err.Text();
      EXPECT_FALSE(workspaceOpen());
    } else {
      EXPECT_EQ(r.Err.Text(), row.want);
      EXPECT_TRUE(workspaceOpen());
    }
  }
  vars_.erase("TAVRO_PANE_ID");
}

TEST_F(DownTest, Refusals) {
  // A bring-online run holds the state lock.
  {
    // This lock stands in for a bring-online run; Down must fail with ErrUpBusy and leave the
    // workspace open.
    base::Result<base::FileLock> up = LockState(p_);
    ASSERT_TRUE(up);
    DownResult r = Down(ctx_, p_, env_, false);
    EXPECT_TRUE(base::Is(r.Err, ErrUpBusy));
    EXPECT_EQ(r.Err.Text(), "另一个 tavro-team up 正在执行，Team 不变；稍后再下线");
    EXPECT_TRUE(workspaceOpen());
  }
  // Bound to another server (seen from inside a session, where the check passes).
  {
    // Passes the session check so that the socket comparison is what refuses.
    vars_["TAVRO_ENV"] = "1";
    State st = state();
    st.Tavro = "/other.sock";
    ASSERT_FALSE(SaveState(p_, st));
    DownResult r = Down(ctx_, p_, env_, false);
    EXPECT_EQ(r.Err.Text(), "Team 在另一个 Tavro 会话（/other.sock）中上线，需要在那个会话中执行");
    vars_.erase("TAVRO_ENV");
  }
  // Closing fails.
  {
    Online();
    // The expected text wraps the scripted failure, and the "boom" code must survive the wrapping.
    fake_->Fail("CloseWorkspace", "boom");
    DownResult r = Down(ctx_, p_, env_, false);
    EXPECT_EQ(r.Err.Text(), "无法关闭 Team 的工作空间 " + ws_ + "：scripted failure（boom）");
    EXPECT_TRUE(tavro::HasCode(r.Err, "boom"));
  }
  // Unreadable task records.
  {
    Online();
    ASSERT_FALSE(base::MkdirAll(p_.teamPath("tasks")));
    // "{" is not valid JSON, so Tasks fails after the server checks but before the close.
    ASSERT_FALSE(base::WriteFile(p_.teamPath("tasks/T1.json"), "{"));
    DownResult r = Down(ctx_, p_, env_, false);
    EXPECT_TRUE(r.Err);
    EXPECT_FALSE(r.Downed);
    EXPECT_TRUE(workspaceOpen());
  }
}

TEST_F(DownTest, TakersAndWhere) {
  EXPECT_EQ(Takers(cfg_, {}), "");
  // An id missing from the config is shown as the bare id, while a known id gains its name.
  EXPECT_EQ(Takers(cfg_, {{.ID = "T3", .To = "coder"}, {.ID = "T5", .To = "gone"}}),
            "T3 由 coder（码农） 承担，T5 由 gone 承担");
  State st;
  st.Members["lead"] = Binding{.Tab = "tab-2"};
  EXPECT_EQ(where(cfg_, st, "tab-2"), " lead（主管） 的 Named Tab ");
  // No Member is bound to tab-1, so the workspace wording is used.
  EXPECT_EQ(where(cfg_, st, "tab-1"), " Team 的工作空间");
}

}  // namespace
}  // namespace session
