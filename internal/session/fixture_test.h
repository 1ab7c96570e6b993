// A team online in the in-process tavro fake, for the tests of delivery, the
// desk and taking the team down: a project folder with team.json, a workspace
// with one tab, pane and agent per Member, and state.json binding them.
//
//   lead（主管）            claude, the root
//   ├── coder（码农）       codex
//   │   └── tester          pi
//   └── writer              claude (its name is its ID)
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/file.h"
#include "internal/session/deliver.h"
#include "internal/session/env.h"
#include "internal/session/project.h"
#include "internal/session/state.h"
#include "internal/tavro/tavrotest/fake.h"
#include "internal/team/team.h"

namespace session::teamtest {

inline team::Config TestConfig() {
  team::Config cfg;
  cfg.Project = "shop";
  cfg.Members = {
      {.ID = "lead", .Name = "主管", .Instructions = "带队", .Agent = "claude"},
      {.ID = "coder", .Name = "码农", .Parent = "lead", .Instructions = "写代码", .Agent = "codex"},
      {.ID = "tester", .Parent = "coder", .Instructions = "测试", .Agent = "pi"},
      {.ID = "writer", .Name = "writer", .Parent = "lead", .Instructions = "写文档", .Agent = "claude"},
  };
  return cfg;
}

// Points `env` at `fake`: its client, its clock and its sleeps, which take no
// real time.
inline void UseFake(Env& env, const std::shared_ptr<tavro::tavrotest::Fake>& fake) {
  env.Tavro = fake;
  env.Now = [f = fake.get()] { return f->Now(); };
  env.Sleep = [f = fake.get()](base::Duration d) { f->Sleep(d); };
}

// A Task text with every required section.
inline constexpr std::string_view kTaskText = "## 要求\n补上登录测试\n## 期望交付\n测试代码\n## 验收条件\n测试通过";

class TeamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "session_team_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    base::Result<Project> p = Open(tmpl);
    ASSERT_TRUE(p);
    p_ = *p;
    ASSERT_FALSE(base::MkdirAll(p_.teamDir()));
    cfg_ = TestConfig();
    ASSERT_FALSE(team::Save(p_.teamPath("team.json"), cfg_));
    Online();
  }
  void TearDown() override { std::filesystem::remove_all(p_.Dir); }

  // A fresh server with the whole team online and bound in state.json.
  void Online() {
    fake_ = std::make_shared<tavro::tavrotest::Fake>();
    env_ = Env{};
    UseFake(env_, fake_);
    env_.Getenv = [this](std::string_view name) {
      auto it = vars_.find(name);
      return it == vars_.end() ? std::string() : it->second;
    };
    ws_ = fake_->AddWorkspace(p_.Dir, "shop Team").Workspace.ID;
    State st;
    st.Tavro = fake_->Snapshot().Server.Socket;
    st.Workspace = ws_;
    for (const team::Member& m : cfg_.Members) {
      base::Result<CreatedTab> tab = fake_->AddTab(ws_, p_.Dir, m.ID);
      ASSERT_TRUE(tab);
      ASSERT_TRUE(fake_->AddAgent(tab->Pane.ID, agentName(p_, m.ID), m.Agent));
      st.Members[m.ID] = Binding{.Tab = tab->Tab.ID, .Pane = tab->Pane.ID, .Kind = m.Agent};
    }
    ASSERT_FALSE(SaveState(p_, st));
    fake_->ClearCalls();
  }

  State state() const {
    base::Result<State> st = ReadState(p_);
    EXPECT_TRUE(st);
    return st ? *st : State{};
  }
  std::string paneOf(std::string_view member) const { return state().Members.at(std::string(member)).Pane; }
  std::string tabOf(std::string_view member) const { return state().Members.at(std::string(member)).Tab; }
  // Run as the Member of that pane (empty: as the user).
  void As(std::string_view member) {
    if (member.empty()) {
      vars_.erase("TAVRO_PANE_ID");
    } else {
      vars_["TAVRO_PANE_ID"] = paneOf(member);
    }
  }

  // The model's record of a Member's agent.
  tavro::tavrotest::AgentState agent(std::string_view member) {
    return fake_->With([&](tavro::tavrotest::Model& m) {
      tavro::tavrotest::AgentState* a = m.FindAgent(agentName(p_, member));
      return a ? *a : tavro::tavrotest::AgentState{};
    });
  }
  void setStalls(std::string_view member, int64_t n) {
    fake_->With([&](tavro::tavrotest::Model& m) { m.FindAgent(agentName(p_, member))->Stalls = n; });
  }
  void removeAgent(std::string_view member) {
    fake_->With([&](tavro::tavrotest::Model& m) {
      std::erase_if(m.state().Agents, [&](const auto& a) { return a.Name == agentName(p_, member); });
    });
  }
  AgentMap agents() {
    base::Result<std::vector<tavro::Agent>> list = fake_->Agents(ctx_);
    EXPECT_TRUE(list);
    return list ? agentMap(*list) : AgentMap{};
  }

  base::Context ctx_ = base::Background();
  Project p_;
  team::Config cfg_;
  std::shared_ptr<tavro::tavrotest::Fake> fake_;
  Env env_;
  std::string ws_;
  std::map<std::string, std::string, std::less<>> vars_;
};

}  // namespace session::teamtest
