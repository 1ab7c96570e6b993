// Delegation, withdrawal and taking the team down over the real tool client
// and the fake-tavro program: command lines, envelopes and error codes end to
// end.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "base/file.h"
#include "internal/session/desk.h"
#include "internal/session/down.h"
#include "internal/session/fixture_test.h"
#include "internal/tavro/tavro.h"
#include "internal/tavro/tavrotest/model.h"

namespace session {
namespace {

using tavro::tavrotest::Model;
using tavro::tavrotest::State;

class DeskExecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("VELK_TEST_BINARY_DIR");
    if (!bin) GTEST_SKIP() << "run through CTest, which sets VELK_TEST_BINARY_DIR";
    std::string tmpl = ::testing::TempDir() + "session_exec_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    p_ = *Open(tmpl);
    ASSERT_FALSE(base::MkdirAll(p_.teamDir()));
    cfg_ = teamtest::TestConfig();
    ASSERT_FALSE(team::Save(p_.teamPath("team.json"), cfg_));
    state_ = p_.Dir + "/tavro-state.json";
    ::setenv("TAVRO_FAKE_STATE", state_.c_str(), 1);

    // The team online in the program's server.
    Model m;
    auto ws = m.CreateWorkspace(p_.Dir, "shop Team", {});
    session::State st{.Tavro = m.Server().Socket, .Workspace = ws.Workspace.ID, .Members = {}, .Build = {}};
    for (const team::Member& member : cfg_.Members) {
      base::Result<CreatedTab> tab = m.CreateTab(ws.Workspace.ID, p_.Dir, member.ID, {});
      ASSERT_TRUE(tab);
      ASSERT_TRUE(m.AddAgent(tab->Pane.ID, agentName(p_, member.ID), member.Agent));
      st.Members[member.ID] = Binding{.Tab = tab->Tab.ID, .Pane = tab->Pane.ID, .Kind = member.Agent};
    }
    m.FindAgent(agentName(p_, "writer"))->Stalls = 2;  // takes nothing at first
    ASSERT_FALSE(base::WriteFile(state_, tavro::tavrotest::Marshal(m.state())));
    ASSERT_FALSE(SaveState(p_, st));

    env_.Tavro = std::make_shared<tavro::Client>(
        tavro::Exec(std::string(bin) + "/internal/tavro/tavrotest/fake-tavro"));
    env_.Getenv = [this](std::string_view name) { return name == "TAVRO_PANE_ID" ? pane_ : std::string(); };
    env_.Now = [] { return base::Time::FromUnix(1767225600, 0); };
  }
  void TearDown() override {
    ::unsetenv("TAVRO_FAKE_STATE");
    if (!p_.Dir.empty()) std::filesystem::remove_all(p_.Dir);
  }

  tavro::tavrotest::AgentState agent(std::string_view member) {
    State s;
    base::Result<std::string> text = base::ReadFile(state_);
    EXPECT_TRUE(text);
    EXPECT_FALSE(tavro::tavrotest::Unmarshal(*text, s));
    for (const auto& a : s.Agents) {
      if (a.Name == agentName(p_, member)) return a;
    }
    return {};
  }

  Project p_;
  team::Config cfg_;
  std::string state_;
  std::string pane_;
  Env env_;
  base::Context ctx_ = base::Background();
};

TEST_F(DeskExecTest, DelegateWithdrawAndTakeDown) {
  // The user's Todo reaches the Orchestrator.
  task::UpdateResult todo = Send(ctx_, p_, env_, "lead", "整理发布说明");
  ASSERT_FALSE(todo.Err) << todo.Err.Text();
  EXPECT_EQ(todo.Record->Delivery, "sent");
  EXPECT_EQ(agent("lead").Prompts, std::vector<std::string>{taskText(cfg_, *todo.Record)});

  // A Task the receiving agent does not take even after Enter stays typed.
  pane_ = ReadState(p_)->Members.at("lead").Pane;
  task::UpdateResult t = Send(ctx_, p_, env_, "writer", teamtest::kTaskText);
  ASSERT_FALSE(t.Err) << t.Err.Text();
  EXPECT_EQ(t.Record->From, "lead");
  EXPECT_EQ(t.Record->Delivery, "pending");
  EXPECT_EQ(t.Record->Unsubmitted, "task");
  EXPECT_EQ(agent("writer").Input, taskText(cfg_, *t.Record));
  EXPECT_TRUE(agent("writer").Prompts.empty());

  // Taking the team down is refused from inside it, and while tasks are open.
  DownResult down = Down(ctx_, p_, env_, false);
  EXPECT_EQ(down.Err.Text(),
            "只有用户能让 Team 下线，不能在 lead（主管） 的 Named Tab 中执行；在 Team 的工作空间之外执行");
  pane_.clear();
  down = Down(ctx_, p_, env_, false);
  EXPECT_TRUE(base::Is(down.Err, ErrTasksOpen)) << down.Err.Text();
  ASSERT_TRUE(down.Downed);
  EXPECT_EQ(down.Downed->Open.size(), 2u);

  // Withdrawing the Todo tells the Orchestrator.
  task::UpdateResult cancelled = Cancel(ctx_, p_, env_, todo.Record->ID);
  ASSERT_FALSE(cancelled.Err) << cancelled.Err.Text();
  EXPECT_EQ(cancelled.Record->Notice, "sent");
  EXPECT_EQ(agent("lead").Prompts.back(), notice(cfg_, *cancelled.Record).Text);

  down = Down(ctx_, p_, env_, true);
  ASSERT_FALSE(down.Err) << down.Err.Text();
  EXPECT_EQ(down.Downed->Already, "");
  EXPECT_EQ(down.Downed->Open.size(), 1u);
  down = Down(ctx_, p_, env_, true);
  ASSERT_FALSE(down.Err) << down.Err.Text();
  EXPECT_EQ(down.Downed->Already, "Team 的工作空间 " + down.Downed->Workspace + " 已不在 Tavro 中，Team 已下线");

  // With the workspace gone, a delegation finds the Orchestrator offline.
  EXPECT_EQ(Send(ctx_, p_, env_, "lead", "再来").Err.Text(), "lead（主管） 离线，在 Team 视图中点「上线」让它上线");
}

}  // namespace
}  // namespace session
