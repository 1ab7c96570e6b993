// The main view in a headless window: the sample team and a live team drawn
// to goldens, the title bar's hints, the cards, and input on the canvas.
// Regenerate the goldens with VELK_UPDATE_GOLDENS=1 and look at every
// picture before committing it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/apptest/apptest.h"
#include "app/apptest/view.h"
#include "app/model/model.h"
#include "app/view.h"
#include "internal/task/task.h"

namespace app {
namespace {

using std::chrono::minutes;

// The sample team at the harness clock's time.
std::shared_ptr<App> previewApp() {
  const base::Time at = base::Time::FromUnix(1'800'000'000, 0);
  model::Team t = model::PreviewTeam("/tmp/demo", at);
  return newApp(std::move(t), "");
}

TEST(MainView, PreviewGolden) {
  apptest::ViewHarness h(previewApp());
  h.settle();
  EXPECT_FALSE(h.ui().FrameWanted()) << "a settled sample team asks for no frames";
  base::Error err = h.GoldenText("main-preview");
  EXPECT_TRUE(err.ok()) << err.Text();
  err = h.Golden("main-preview");
  EXPECT_TRUE(err.ok()) << err.Text();
}

// The live team of four with the coder working on a delegated task, the
// tester waiting for the user and a pending proposal, read once.
struct LiveView {
  LiveView() {
    auto todo = lt.Send("", "orchestrator", "做登录页");
    EXPECT_TRUE(todo.has_value());
    // The orchestrator's delegation, recorded as its tool would.
    task::Record rec{.ID = "T2", .From = "orchestrator", .To = "coder", .Task = "实现登录页的表单与校验"};
    rec.Sent = lt.fake->Now();
    rec.Delivery = std::string(task::kSent);
    EXPECT_TRUE(task::Store(lt.p.teamDir()).Put(rec).ok());
    lt.Status("orchestrator", "working");
    lt.Screen("orchestrator", {"● 委派 coder：实现登录页", "", "✓ 拆分完成", ""});
    lt.Status("coder", "working");
    lt.Screen("coder", {"● Edit login.go", "✓ 测试通过", "    "});
    lt.Status("tester", "blocked");
    lt.Screen("tester", {"? 允许运行 go test ./... 吗"});
    auto prop = lt.Propose("orchestrator", "reviewer", "评审");
    EXPECT_TRUE(prop.has_value());
    std::shared_ptr<App> a = newLiveApp(lt.p, lt.UserEnv(), "");
    h = std::make_unique<apptest::ViewHarness>(a);
    // The stand-in server's clock times the tasks.
    a->now = [f = lt.fake.get()] { return f->Now(); };
    a->sampled = a->now();
    read();
  }
  void read() {
    h->app().live->refresh();
    h->settle();
  }
  apptest::LiveTeam lt;
  std::unique_ptr<apptest::ViewHarness> h;
};

TEST(MainView, LiveTeamGolden) {
  LiveView v;
  ASSERT_TRUE(v.h->app().loaded);
  base::Error err = v.h->GoldenText("main-team");
  EXPECT_TRUE(err.ok()) << err.Text();
  err = v.h->Golden("main-team");
  EXPECT_TRUE(err.ok()) << err.Text();
}

}  // namespace
}  // namespace app
