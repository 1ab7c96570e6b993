/*
 * Tests drive bringing the team online and taking it down on an App over a live test team, some
 * with engine entries replaced by scripted ones. Each test builds the App with make, calls bringUp
 * or takeDown, and then calls run so the worker threads finish and their posts are applied. Checks
 * read the App's fields and upState's text. One test also reads the drawn view and clicks in it.
 */
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/apptest/apptest.h"
#include "app/apptest/view.h"
#include "internal/session/down.h"

namespace app {
namespace {

// A live state over a LiveTeam with the real engine but for the entries a
// test replaces; `run` lets its threads finish and takes what they posted.
class UpDownTest : public ::testing::Test {
 protected:
  // The App is kept in a_ so that TearDown can close it.
  std::shared_ptr<App> make(Engine eng = {}) {
    a_ = newLiveApp(lt_.p, lt_.UserEnv(), "", std::move(eng));
    return a_;
  }
  // Closing and waiting for idle means no worker thread outlives the test's team.
  void TearDown() override {
    if (!a_) return;
    a_->close();
    a_->threads.waitIdle();
  }
  // Three rounds, because an applied post can start more work, such as the refresh after a run,
  // whose own post needs another round.
  void run() {
    for (int i = 0; i < 3; ++i) {
      a_->threads.waitIdle();
      a_->receive();
    }
  }
  apptest::LiveTeam lt_;
  std::shared_ptr<App> a_;
};

TEST_F(UpDownTest, BringUpReportsEachMemberThenReads) {
  make();
  a_->bringUp(false);
  EXPECT_TRUE(a_->upOpen);
  // While the run is in flight, underway reports it, which blocks any other run or take-down.
  EXPECT_EQ(a_->underway(), "上线");
  run();
  ASSERT_TRUE(a_->upping);
  EXPECT_TRUE(a_->upping->done);
  EXPECT_FALSE(a_->upping->err) << a_->upping->err.Text();
  std::vector<std::string> members;
  for (const session::Result& r : a_->upping->results) members.push_back(r.Member);
  // Results arrive in the order the engine reports each Member.
  EXPECT_EQ(members, (std::vector<std::string>{"orchestrator", "coder", "tester", "writer"}));
  EXPECT_TRUE(a_->loaded) << "one read follows the run";
  EXPECT_EQ(a_->upState(), "已上线 · " + a_->team.Workspace);
  a_->closeUp();
  EXPECT_FALSE(a_->upping) << "a finished run is dropped with the panel";
}

TEST_F(UpDownTest, UpStateAndRefusals) {
  make();
  struct Row {
    const char* name;
    std::optional<Upping> run;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"no run", std::nullopt, ""},
      {"running without results", Upping{}, "正在上线 · 0/2 个 Member"},
      {"running", Upping{.results = {{.Member = "a"}}}, "正在上线 · 1/2 个 Member"},
      {"failed", Upping{.done = true, .err = base::Error::New("x")}, "没有全部上线"},
      {"waiting", Upping{.results = {{.Member = "a", .Outcome = session::kWaiting}}, .done = true},
       "有 Member 等待你处理启动界面"},
      {"done", Upping{.done = true}, "已上线 · ws-9"},
  };
  // With two Members the progress counts are out of 2, and the workspace name fills in the success
  // text.
  a_->team.Members = {{.ID = "a"}, {.ID = "b"}};
  a_->team.Workspace = "ws-9";
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    a_->upping = r.run;
    EXPECT_EQ(a_->upState(), r.want);
  }
  a_->team.Workspace.clear();
  EXPECT_EQ(a_->upState(), "已上线 · Team 的工作空间");

  a_->upping.reset();
  // A reply in progress makes underway non-empty, and both refusals start their text with it.
  a_->reply = Reply{.proposal = {.ID = "P1"}};
  a_->bringUp(false);
  EXPECT_EQ(a_->notice, "对 Team 变更提议 P1 的答复还在进行，完成后再上线");
  EXPECT_TRUE(a_->failed);
  EXPECT_FALSE(a_->upping);
  a_->takeDown(false);
  EXPECT_EQ(a_->down.why, "对 Team 变更提议 P1 的答复还在进行，完成后再下线");
  EXPECT_FALSE(a_->down.going);

  // An App over the preview team has no live link, so both actions stop at the sample-data
  // refusal.
  std::shared_ptr<App> sample = newApp(model::PreviewTeam("/work/demo", base::Time::Now()), "");
  sample->bringUp(false);
  EXPECT_EQ(sample->notice, "示例数据：不能上线，没有运行 tavro");
  EXPECT_FALSE(sample->failed);
  sample->takeDown(false);
  EXPECT_EQ(sample->down.why, "示例数据：不能下线，没有运行 tavro");
}

TEST_F(UpDownTest, AWaitingRowOpensItsMember) {
  Engine eng;
  // The scripted run reports one waiting coder and one proposal notice that was given.
  eng.UpTeam = [](const base::Context&, const session::Project&, const session::Env&, const session::Progress& p) {
    session::Result r{.Member = "coder", .Outcome = session::kWaiting};
    p(r);
    return session::UpTeamResult{.Upped = session::Upped{.Results = {r}, .Given = {{.Proposal = "P1", .Notice = "sent"}}}};
  };
  make(eng);
  apptest::ViewHarness h(a_);
  h.settle();
  // adjust is true, so the panel title uses the adjust label.
  a_->bringUp(true);
  run();
  h.settle();
  const std::string d = h.Dump();
  for (const char* text : {"让调整生效", "开发 停在启动界面：在它的面板中处理后，再点「上线」",
                           "Team 变更提议 P1 的答复：已通知 协调", "值守已在运行", "完成"}) {
    EXPECT_NE(d.find(text), std::string::npos) << text << "\n" << d;
  }
  std::smatch m;
  // The dump gives the labelled box as x,y and then width x height; the click lands at its centre.
  const std::regex re("\"打开 开发 的面板\" @([0-9.]+),([0-9.]+) ([0-9.]+)x([0-9.]+)");
  ASSERT_TRUE(std::regex_search(d, m, re)) << d;
  h.ui().Click(std::stod(m[1]) + std::stod(m[3]) / 2, std::stod(m[2]) + std::stod(m[4]) / 2);
  h.settle();
  EXPECT_EQ(a_->selected, "coder");
  EXPECT_FALSE(a_->upOpen);
}

TEST_F(UpDownTest, TakeDownListsOpenTasksThenForces) {
  // Sending first leaves one open Task, T1, held by the orchestrator.
  ASSERT_TRUE(lt_.Send("", "orchestrator", "做登录页"));
  make();
  run();  // nothing yet; the first read comes with the state's link
  a_->live->refresh();
  run();
  a_->down.confirm = true;
  // Without force the take-down stops at the open Task and clears the confirm step.
  a_->takeDown(false);
  EXPECT_EQ(a_->underway(), "下线");
  run();
  EXPECT_FALSE(a_->down.going);
  EXPECT_FALSE(a_->down.confirm);
  EXPECT_EQ(a_->down.open, "T1 由 协调 承担") << a_->down.why;
  a_->takeDown(true);
  run();
  EXPECT_TRUE(a_->down.open.empty());
  EXPECT_EQ(a_->notice, "Team 已下线：工作空间已关闭，Team 配置与记录都保留，再上线时恢复");
  // Taking down a team that is already down reports the engine's Already message.
  a_->takeDown(false);
  run();
  EXPECT_TRUE(a_->notice.starts_with("Team 的工作空间 ")) << a_->notice;
  EXPECT_TRUE(a_->notice.ends_with(" 已不在 Tavro 中，Team 已下线")) << a_->notice;
}

TEST_F(UpDownTest, TakeDownWrappedSentinelAndOtherErrors) {
  Engine eng;
  base::Error next;
  eng.Down = [&next](const base::Context&, const session::Project&, const session::Env&, bool) {
    session::DownResult r{.Err = next};
    if (base::Is(next, session::ErrTasksOpen)) r.Downed = session::Downed{.Open = {{.ID = "T4", .To = "writer"}}};
    return r;
  };
  make(eng);  // not read yet: the receiver shows by its ID
  // The wrapped sentinel is still recognised as the open-Tasks case.
  next = base::Wrapf(session::ErrTasksOpen, "{}：T4 由 writer 承担", session::ErrTasksOpen);
  a_->takeDown(false);
  run();
  EXPECT_EQ(a_->down.open, "T4 由 writer 承担");
  // A plain error fills why and leaves the earlier open list as it was.
  next = base::Error::New("无法关闭 Team 的工作空间 ws-1：断了");
  a_->takeDown(true);
  run();
  EXPECT_EQ(a_->down.why, "无法关闭 Team 的工作空间 ws-1：断了");
  EXPECT_EQ(a_->down.open, "T4 由 writer 承担") << "the other fields stay";
}

}  // namespace
}  // namespace app
