/*
 * Tests of the project screens: each builds an App, draws it through apptest::ViewHarness, then
 * searches the labelled dump and clicks by label. SetUp makes a temporary home with a team in
 * ~/shop, remembered as recent, and points HOME at it; TearDown closes the app, waits for its
 * threads, restores HOME and removes the folder. missing() opens ~/site with no team and swaps
 * opener and engine.OpenBuilding for recorders, so opening and building show up in opened_ and
 * built_ rather than acting. Every building attempt fails on purpose.
 */
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/apptest/view.h"
#include "app/recent.h"
#include "base/file.h"
#include "internal/tavro/tavrotest/fake.h"
#include "internal/team/team.h"

namespace app {
namespace {

namespace fs = std::filesystem;

// A plain substring test on the dump, which holds both texts and labels.
bool has(const std::string& dump, std::string_view text) { return dump.find(text) != std::string::npos; }

// A home folder of a fixed name (the pictures show its folders) with a
// project "商店" in ~/shop, remembered as opened, and three folders without
// a team, ~/site, ~/blog and ~/notes; HOME points at it while it lives. The tavro
// stand-in has a workspace in ~/site and one in ~/blog.
class ProjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A name of its own per test, so that tests may run at once.
    root_ = ::testing::TempDir() + "app_projects_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Clears anything left over from an earlier run under the same name.
    fs::remove_all(root_);
    ASSERT_TRUE(fs::create_directories(root_ + "/site"));
    ASSERT_TRUE(fs::create_directories(root_ + "/blog"));
    ASSERT_TRUE(fs::create_directories(root_ + "/notes"));
    ASSERT_TRUE(fs::create_directories(root_ + "/shop/src"));
    team::Config cfg;
    cfg.Project = "商店";
    cfg.Members.push_back({.ID = "lead", .Agent = "claude"});
    cfg.Members.push_back({.ID = "coder", .Parent = "lead", .Agent = "codex"});
    // MkdirAll, Save and remember return an error that is empty on success, hence ASSERT_FALSE.
    ASSERT_FALSE(base::MkdirAll(root_ + "/shop/.tavro-team"));
    ASSERT_FALSE(team::Save(root_ + "/shop/.tavro-team/team.json", cfg));
    cfg_ = root_ + "/.config/tavro-team";
    // Records ~/shop as recently opened, which gives the recent list its only entry.
    ASSERT_FALSE(remember(cfg_, root_ + "/shop"));
    // The previous HOME is kept so TearDown can put it back, or unset it if there was none.
    if (const char* h = std::getenv("HOME")) home_ = h;
    ::setenv("HOME", root_.c_str(), 1);
    // ~/notes gets no workspace, so only the typed folder input can reach it.
    fake_->AddWorkspace(root_ + "/site", "site");
    fake_->AddWorkspace(root_ + "/blog", "blog");
  }
  void TearDown() override {
    // The app is closed and its threads drained before root_ is removed, so no work is still
    // running when its folders go.
    if (a_) {
      a_->close();
      a_->threads.waitIdle();
    }
    if (home_) ::setenv("HOME", home_->c_str(), 1);
    else ::unsetenv("HOME");
    fs::remove_all(root_);
  }
  // The state of ~/site, which has no team, as start-up makes it.
  std::shared_ptr<App> missing() {
    a_ = newApp(model::Team{.Project = "site", .Dir = root_ + "/site"}, cfg_);
    // missing is set by hand, as start-up would for a folder with no team.
    a_->missing = true;
    a_->reach.Tavro = fake_;
    // Records the folder and returns a new App rather than opening a window.
    a_->opener = [this](std::string_view d) {
      opened_.emplace_back(d);
      return newApp(model::Team{.Project = "next", .Dir = std::string(d)}, cfg_);
    };
    a_->engine.OpenBuilding = [this](const base::Context&, const session::Env&, std::string_view dir,
                                     std::string_view kind, const session::BuildProgress&) {
      built_.push_back(std::string(dir) + " " + std::string(kind));
      // Records "dir kind" and fails, so the attempt is seen without a build session being made.
      return session::OpenedBuilding{.Err = base::Error::New("写不进")};
    };
    return a_;
  }

  std::string root_, cfg_;
  std::optional<std::string> home_;
  std::shared_ptr<tavro::tavrotest::Fake> fake_ = std::make_shared<tavro::tavrotest::Fake>();
  std::shared_ptr<App> a_;
  std::vector<std::string> opened_, built_;
};

TEST_F(ProjectsTest, WelcomePageOffersWorkspacesAndProjects) {
  apptest::ViewHarness h(missing());
  // Settling lets the project search finish, so the list is set before the dump.
  h.settle();
  ASSERT_TRUE(a_->projects.list);
  const std::string d = h.Dump();
  for (const char* text : {"给一个工作空间配一支 Team", "~/site 及其上级目录中都没有 Team 配置。", "你在 Tavro 中打开的工作空间",
                           "工作空间 site", "建 Team · site", "工作空间 blog", "已有 Team 的 Project", "打开 商店",
                           "其他目录"}) {
    EXPECT_TRUE(has(d, text)) << text << "\n" << d;
  }
  EXPECT_TRUE(has(d, "切换到 商店")) << "a welcome row is labelled as any other";
  // VELK_UPDATE_GOLDENS=1 rewrites both; look at the picture before committing it.
  base::Error err = h.GoldenText("welcome");
  EXPECT_FALSE(err) << err.Text();
  err = h.Golden("welcome");
  EXPECT_FALSE(err) << err.Text();

  // The row's open button runs the same act as a row click, so opener receives ~/shop.
  ASSERT_TRUE(h.ClickLabel("打开 商店"));
  EXPECT_EQ(opened_, std::vector<std::string>{root_ + "/shop"});
}

TEST_F(ProjectsTest, TypedFolderBuildsOrSwitchesUpward) {
  apptest::ViewHarness h(missing());
  h.settle();
  // Setting typed stands in for typing; the next settle runs the folder check.
  a_->projects.typed = "~/notes";
  h.settle();
  std::string d = h.Dump();
  EXPECT_TRUE(has(d, "建 Team · notes")) << d;
  EXPECT_TRUE(has(d, "~/notes 及其上级目录中都没有 Team 配置：可以在这里建 Team"));
  // Enter in the folder input builds, as the button does.
  ASSERT_TRUE(h.ClickLabel("Project 目录"));
  h.ui().Key(velk::ui::KeyEnter);
  h.settle();
  // Waiting and settling again lets the failed build come back before the dump is read.
  a_->threads.waitIdle();
  h.settle();
  EXPECT_EQ(built_, std::vector<std::string>{root_ + "/notes claude"});
  EXPECT_TRUE(a_->build.typed);
  EXPECT_TRUE(has(h.Dump(), "建 Team 的进度")) << "the input shows the attempt it started";
  EXPECT_TRUE(opened_.empty());

  // Resetting build makes the input show the new check rather than the earlier attempt.
  a_->build = Builder{};
  a_->projects.typed = "~/shop/src";
  h.settle();
  // The check searches upward from ~/shop/src and finds the team in ~/shop.
  EXPECT_TRUE(a_->projects.checked.team);
  EXPECT_FALSE(has(h.Dump(), "建 Team · src")) << "a folder inside a team is opened, not built";
  ASSERT_TRUE(h.ClickLabel("打开"));
  // receive delivers the opener's result; the recorded folder is the team's root, not the one
  // typed.
  a_->threads.waitIdle();
  a_->receive();
  EXPECT_EQ(opened_, std::vector<std::string>{root_ + "/shop"}) << "searched upward";
}

TEST_F(ProjectsTest, SwitcherRows) {
  // Workspace shows up in the teamLine text "Team 在线 · ws-1" on the current row.
  model::Team t{.Project = "demo", .Dir = root_ + "/demo", .Workspace = "ws-1"};
  t.Members = {{.ID = "lead", .Name = "协调", .Status = model::Status::Idle}};
  a_ = newApp(std::move(t), cfg_);
  a_->opener = [this](std::string_view d) {
    opened_.emplace_back(d);
    return newApp(model::Team{.Project = "next", .Dir = std::string(d)}, cfg_);
  };
  apptest::ViewHarness h(a_);
  a_->projects.open = true;
  // The list is set directly, so no search runs: old carries a why that blocks it, and 商店 has two
  // members.
  a_->projects.list = ProjectList{
      .current = Choice{.name = "demo", .dir = root_ + "/demo", .members = 1, .online = true},
      .recent = {{.name = "old", .dir = root_ + "/old", .why = "没有 Team 配置"},
                 {.name = "商店", .dir = root_ + "/shop", .members = 2}},
      .tavro = "连不上 tavro",
      .bareWhy = "连不上 tavro",
  };
  h.settle();
  std::string d = h.Dump();
  for (const char* text : {"Project 列表", "当前 Project demo", "Team 在线 · ws-1", "重建 Team · demo",
                           "Tavro 没有告知哪些 Team 在线：连不上 tavro", "Tavro 没有告知有哪些工作空间：连不上 tavro",
                           "切换到 old", "切换到 商店", "2 个 Member", "Project 目录"}) {
    EXPECT_TRUE(has(d, text)) << text << "\n" << d;
  }

  // The current row has no click, so neither opening nor note changes.
  ASSERT_TRUE(h.ClickLabel("当前 Project demo"));
  EXPECT_TRUE(a_->projects.opening.empty() && a_->projects.note.empty()) << "the current row does nothing";
  ASSERT_TRUE(h.ClickLabel("切换到 old"));
  EXPECT_EQ(a_->projects.note, root_ + "/old：没有 Team 配置，没有切换");
  EXPECT_TRUE(opened_.empty());

  // opening is set by hand to check both notices: the row's and the input's.
  a_->projects.opening = root_ + "/shop";
  h.settle();
  d = h.Dump();
  EXPECT_TRUE(has(d, "正在打开…")) << d;
  EXPECT_TRUE(has(d, "正在打开 ~/shop…"));
  a_->projects.opening.clear();

  // A Building member makes rebuildButtons offer the session instead of the rebuild buttons.
  a_->team.Building = model::Member{.ID = std::string(model::kBuilding), .Name = std::string(model::kBuilding)};
  h.settle();
  ASSERT_TRUE(h.ClickLabel("打开建 Team 会话"));
  EXPECT_EQ(a_->selected, model::kBuilding);
  EXPECT_FALSE(a_->projects.open);

  // The project button opens the switcher, and closes it.
  ASSERT_TRUE(h.ClickLabel("切换 Project"));
  EXPECT_TRUE(a_->projects.open);
  EXPECT_TRUE(a_->selected.empty());
  ASSERT_TRUE(h.ClickLabel("切换 Project"));
  EXPECT_FALSE(a_->projects.open);
}

TEST_F(ProjectsTest, SampleModePanel) {
  // A preview team with an empty config path; team.Preview takes the sample branch.
  a_ = newApp(model::PreviewTeam("/work/demo", base::Time::Now()), "");
  apptest::ViewHarness h(a_);
  a_->projects.open = true;
  h.settle();
  const std::string d = h.Dump();
  for (const char* text : {"示例数据：不能切换 Project，没有读取任何目录，也没有运行 tavro", "当前 Project ",
                           "工作空间 escape-game-framework", "~/code/cocos-app/escape-game-framework",
                           "工作空间 dotfiles", "建 Team · dotfiles"}) {
    EXPECT_TRUE(has(d, text)) << text << "\n" << d;
  }
  EXPECT_FALSE(has(d, "Project 目录")) << "no folder input";
  EXPECT_FALSE(a_->projects.finding) << "nothing is searched";
  // In sample mode the build button only leaves a note, which the panel then shows.
  ASSERT_TRUE(h.ClickLabel("建 Team · dotfiles"));
  EXPECT_EQ(a_->projects.note, "示例数据：不能建 Team，没有写入任何文件，也没有运行 tavro");
  EXPECT_TRUE(has(h.Dump(), "示例数据：不能建 Team，没有写入任何文件，也没有运行 tavro"));
}

}  // namespace
}  // namespace app
