#include "internal/session/online.h"

#include <stdlib.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "base/file.h"
#include "base/filepath.h"
#include "internal/session/deliver.h"
#include "internal/tavro/tavrotest/fake.h"

namespace session {
namespace {

// Folders under one root: projects alpha ("Zed", 2 Members), beta ("Beta",
// 1 Member), gamma (1 Member) and broken (an invalid team.json), and the
// team-less folders a, b, c.
class OnlineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "session_online_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = *base::filepath::Abs(tmpl);
    team("alpha", "Zed", 2);
    team("beta", "Beta", 1);
    team("gamma", "Gamma", 1);
    ASSERT_FALSE(base::MkdirAll(dir("broken/.tavro-team")));
    ASSERT_FALSE(base::WriteFile(dir("broken/.tavro-team/team.json"), R"({"project":"x","members":[]})"));
    for (const char* d : {"alpha/src", "alpha/docs", "a", "b", "c"}) ASSERT_FALSE(base::MkdirAll(dir(d)));
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::string dir(std::string_view rel) const { return root_ + "/" + std::string(rel); }
  std::string id(std::string_view rel) const { return ProjectID(dir(rel)); }
  void team(std::string_view rel, std::string name, int members) {
    team::Config cfg;
    cfg.Project = std::move(name);
    cfg.Members.push_back({.ID = "lead", .Agent = "claude"});
    if (members > 1) cfg.Members.push_back({.ID = "coder", .Parent = "lead", .Agent = "codex"});
    ASSERT_FALSE(base::MkdirAll(dir(std::string(rel) + "/.tavro-team")));
    ASSERT_FALSE(team::Save(dir(std::string(rel) + "/.tavro-team/team.json"), cfg));
  }
  // An agent named `name` running in a new workspace working in `cwd`.
  void agentIn(std::string_view cwd, std::string name) {
    std::string pane = fake_.AddWorkspace(cwd).Pane.ID;
    ASSERT_TRUE(fake_.AddAgent(pane, name, "claude"));
  }

  std::string root_;
  tavro::tavrotest::Fake fake_;
  base::Context ctx_ = base::Background();
};

TEST_F(OnlineTest, OnlineProjects) {
  agentIn(dir("beta"), id("beta") + "-lead");
  agentIn(dir("alpha/src"), id("alpha") + "-lead");
  agentIn(dir("alpha/docs"), id("alpha") + "-coder");  // the same project again
  agentIn(dir("gamma"), id("beta") + "-coder");        // another team's agent in gamma
  agentIn(dir("broken"), id("broken") + "-lead");      // its team.json does not validate
  agentIn(dir("a"), "stray");                           // no project at all
  base::Result<std::vector<Known>> got = OnlineProjects(ctx_, fake_);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, (std::vector<Known>{{"Zed", dir("alpha"), 2}, {"Beta", dir("beta"), 1}}));

  fake_.Fail("Agents", "boom");
  EXPECT_FALSE(OnlineProjects(ctx_, fake_));
}

TEST_F(OnlineTest, WorkspacesWithoutTeam) {
  auto workspace = [&](std::vector<std::string> folders) {
    session::CreatedWorkspace w = fake_.AddWorkspace(folders.front());
    for (size_t i = 1; i < folders.size(); ++i) EXPECT_TRUE(fake_.AddTab(w.Workspace.ID, folders[i], "t"));
    return w.Workspace.ID;
  };
  workspace({dir("alpha/src")});                      // ws-1: inside a project with a team
  workspace({dir("a"), dir("b"), dir("b")});          // ws-2: works in b
  workspace({dir("c"), dir("a"), dir("a"), dir("c")});  // ws-3: a tie, the first folder wins
  workspace({dir("b")});                              // ws-4: b again
  workspace({dir("gone")});                           // ws-5: no such folder
  workspace({""});                                    // ws-6: no working folder

  base::Result<std::vector<Workspace>> got = WorkspacesWithoutTeam(ctx_, fake_);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, (std::vector<Workspace>{{"ws-2", "Team", dir("b")}, {"ws-3", "Team", dir("c")}}));

  // Ordered by number: ws-4 asked first now, so it holds b.
  fake_.With([](tavro::tavrotest::Model& m) { m.FindWorkspace("ws-4")->Number = 0; });
  got = WorkspacesWithoutTeam(ctx_, fake_);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<Workspace>{{"ws-4", "Team", dir("b")}, {"ws-3", "Team", dir("c")}}));

  // ws-4 vanishes between the two questions: skipped, and ws-2 has b again.
  fake_.Fail("Panes", "workspace_not_found");
  got = WorkspacesWithoutTeam(ctx_, fake_);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, (std::vector<Workspace>{{"ws-2", "Team", dir("b")}, {"ws-3", "Team", dir("c")}}));

  fake_.Fail("Panes", "boom");
  EXPECT_FALSE(WorkspacesWithoutTeam(ctx_, fake_));
  fake_.Fail("Workspaces", "boom");
  EXPECT_FALSE(WorkspacesWithoutTeam(ctx_, fake_));
}

}  // namespace
}  // namespace session
