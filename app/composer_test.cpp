// The composer's refusals over a live team in a window: a Todo refused
// because the root Member holds an open task is refused only while that
// task stays open.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/app.h"
#include "app/apptest/apptest.h"
#include "app/apptest/view.h"

namespace app {
namespace {

class ComposerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h_ = std::make_unique<apptest::ViewHarness>(newLiveApp(lt_.p, lt_.UserEnv(), ""));
    a_ = &h_->app();
    a_->now = [f = lt_.fake.get()] { return f->Now(); };
    read();
  }
  // One read of the link, then the frames that show it.
  void read() {
    a_->live->refresh();
    run();
  }
  // Lets the background threads finish, takes what they posted and draws.
  void run() {
    h_->ui().Invalidate();
    h_->settle();
  }
  // Sends a Todo from the composer while the orchestrator holds `held`;
  // the refusal shown.
  std::string refused(const std::string& held) {
    a_->draft = "再做注册页";
    a_->send(a_->draft);
    run();
    EXPECT_TRUE(a_->failed);
    EXPECT_EQ(a_->notice, "orchestrator（协调） 正在承担 Todo " + held + "，等它交回 Result 或撤回 " + held + " 后再交");
    EXPECT_EQ(a_->draft, "再做注册页") << "the draft is kept";
    return a_->notice;
  }

  apptest::LiveTeam lt_;
  std::unique_ptr<apptest::ViewHarness> h_;
  App* a_ = nullptr;
};

TEST_F(ComposerTest, ARefusalGoesWithItsCause) {
  base::Result<std::string> t1 = lt_.Send("", "orchestrator", "做登录页");
  ASSERT_TRUE(t1) << t1.error().Text();
  read();
  const std::string refusal = refused(*t1);

  read();
  EXPECT_EQ(a_->notice, refusal) << "the task is still open";
  EXPECT_NE(h_->Dump().find("\"" + refusal + "\""), std::string::npos) << "under the composer";

  ASSERT_TRUE(lt_.Return(*t1, "做好了").ok());
  read();
  EXPECT_TRUE(a_->notice.empty()) << a_->notice;
  EXPECT_FALSE(a_->failed);
  EXPECT_EQ(h_->Dump().find("正在承担"), std::string::npos) << h_->Dump();

  // Nothing in progress: the Todo goes.
  a_->send(a_->draft);
  run();
  EXPECT_FALSE(a_->failed) << a_->notice;
  EXPECT_TRUE(a_->notice.starts_with("已交出 Todo ")) << a_->notice;
}

TEST_F(ComposerTest, ARefusalReplacedOrOfAnotherCauseStays) {
  base::Result<std::string> t1 = lt_.Send("", "orchestrator", "做登录页");
  ASSERT_TRUE(t1) << t1.error().Text();
  read();
  (void)refused(*t1);
  // Another operation's notice took its place: the return leaves it be.
  a_->notice = "Team 变更提议 P1 已有结论，不再等待批准";
  a_->failed = false;
  ASSERT_TRUE(lt_.Return(*t1, "做好了").ok());
  read();
  EXPECT_EQ(a_->notice, "Team 变更提议 P1 已有结论，不再等待批准");

  // A failure that names no open task stays until the next operation or edit.
  base::Result<std::string> t2 = lt_.Send("", "orchestrator", "做注册页");
  ASSERT_TRUE(t2) << t2.error().Text();
  read();
  task::UpdateResult bad;
  bad.Err = base::Error::New("读取 Tavro 超时");
  a_->sent(bad, "orchestrator", "x");
  ASSERT_TRUE(lt_.Return(*t2, "做好了").ok());
  read();
  EXPECT_EQ(a_->notice, "读取 Tavro 超时");
  EXPECT_TRUE(a_->failed);
}

}  // namespace
}  // namespace app
