// The online team of fixture_test.h set up for bring-online runs: inside the
// server (TAVRO_ENV=1), numbered identifiers, a recorded steward start, and
// helpers to run UpTeam and to start from a server and project that never
// saw the team.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/session/fixture_test.h"
#include "internal/session/upteam.h"

namespace session::teamtest {

class RunTest : public TeamTest {
 protected:
  void SetUp() override {
    TeamTest::SetUp();
    runEnv();
  }

  // The fixture's environment plus what runs need.
  void runEnv() {
    vars_["TAVRO_ENV"] = "1";
    env_.NewID = [this] { return "id-" + std::to_string(++ids_); };
    env_.Spawn = [this](const std::vector<std::string>& args) {
      spawned_.push_back(args);
      return spawn_err_;
    };
  }

  // A server that never saw the team and a project never brought online.
  void Fresh() {
    fake_ = std::make_shared<tavro::tavrotest::Fake>();
    UseFake(env_, fake_);
    std::filesystem::remove(p_.teamPath("state.json"));
  }

  void saveConfig() { ASSERT_FALSE(team::Save(p_.teamPath("team.json"), cfg_)); }

  // Runs UpTeam and checks that progress saw the Results in order.
  UpTeamResult Up() {
    std::vector<Result> seen;
    UpTeamResult r = UpTeam(ctx_, p_, env_, [&](const Result& one) { seen.push_back(one); });
    if (r.Upped) {
      EXPECT_EQ(seen, r.Upped->Results);
    }
    return r;
  }

  // The Result of `member` in `r`; a failed test when there is none.
  static Result of(const UpTeamResult& r, std::string_view member) {
    if (r.Upped) {
      for (const Result& one : r.Upped->Results) {
        if (one.Member == member) return one;
      }
    }
    ADD_FAILURE() << "no result for " << member;
    return {};
  }

  // The call log's entries of `op` whose first argument is `member`'s agent.
  size_t callsFor(std::string_view op, std::string_view member) {
    size_t n = 0;
    for (const tavro::tavrotest::Call& c : fake_->CallsOf(op)) {
      if (!c.Args.empty() && c.Args[0] == agentName(p_, member)) ++n;
    }
    return n;
  }

  void setPane(std::string_view member, const std::function<void(tavro::tavrotest::PaneState&)>& f) {
    const std::string pane = state().Members.at(std::string(member)).Pane;
    fake_->With([&](tavro::tavrotest::Model& m) { f(*m.FindPane(pane)); });
  }
  void setAgent(std::string_view member, const std::function<void(tavro::tavrotest::AgentState&)>& f) {
    fake_->With([&](tavro::tavrotest::Model& m) { f(*m.FindAgent(agentName(p_, member))); });
  }

  int ids_ = 0;
  std::vector<std::vector<std::string>> spawned_;
  base::Error spawn_err_;
};

}  // namespace session::teamtest
