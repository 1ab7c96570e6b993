/*
 * Tests the reminders of a live App through a fixture that fixes the opened time, gives the team
 * two Members and swaps the show, front and raise hooks for recorders, so each pass's
 * notifications, a scripted window front and the raise count can be checked. Table-driven cases
 * walk passes over changing team states, then check the notification texts, clicks before and
 * after loading, and the panel note for each error. One case runs a probe binary through the real
 * runtime and looks for its output lines; the last checks sentence().
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/apptest/apptest.h"
#include "app/view.h"
#include "base/context.h"
#include "base/process.h"
#include "velk/modules.h"

namespace app {
namespace {

// Records returned before this time give no reminder; one returned after it does.
const base::Time kOpened = base::Time::FromUnix(1792603800, 0, 8 * 3600);

// A live state over a LiveTeam whose view model the test sets by hand; the
// shown notifications are recorded, the window's front is scripted.
class RemindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = newLiveApp(lt_.p, lt_.UserEnv(), "");
    a_->opened = kOpened;
    // Loaded, so clicks open at once unless a row turns it off.
    a_->loaded = true;
    a_->team.Project = "demo";
    a_->team.Members = {{.ID = "orchestrator", .Name = "协调"}, {.ID = "coder", .Name = "开发", .Parent = "orchestrator"}};
    a_->reminders.show = [this](const velk::NotificationOptions& o) { shown_.push_back(o); };
    a_->reminders.front = [this] { return front_; };
    a_->reminders.raise = [this] { ++raised_; };
  }
  void TearDown() override {
    // Waits for the worker threads after closing, so no queued send outlives the fixture.
    a_->close();
    a_->threads.waitIdle();
  }
  model::Member& coder() { return a_->team.Members[1]; }
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    // Drops the project id and its slash, leaving the reminder key.
    for (const auto& o : shown_) out.push_back(o.ID.substr(lt_.p.ID.size() + 1));
    return out;
  }

  apptest::LiveTeam lt_;
  std::shared_ptr<App> a_;
  std::vector<velk::NotificationOptions> shown_;
  bool front_ = false;
  int raised_ = 0;
};

TEST_F(RemindTest, PassesAnnounceWhatBecameDueInTheBackground) {
  // Each step changes the view model, sets the window's front, runs one pass
  // and lists the keys announced by that pass.
  struct Step {
    const char* name;
    std::function<void(App&)> change;
    bool front;
    std::vector<std::string> announced;
  };
  // All steps share one App, so each result depends on the earlier ones: step two shows nothing
  // because step one remembered blocked:coder while in front.
  const std::vector<Step> steps = {
      {"blocked in front: remembered, not shown",
       [](App& a) { a.team.Members[1].Status = model::Status::Blocked; }, true, {}},
      {"still due in the background: never shown", [](App&) {}, false, {}},
      {"idle", [](App& a) { a.team.Members[1].Status = model::Status::Idle; }, false, {}},
      {"blocked again: announced", [](App& a) { a.team.Members[1].Status = model::Status::Blocked; }, false,
       {"blocked:coder"}},
      {"idle again", [](App& a) { a.team.Members[1].Status = model::Status::Idle; }, false, {}},
      {"and blocked a second time: announced again",
       [](App& a) { a.team.Members[1].Status = model::Status::Blocked; }, false, {"blocked:coder"}},
      {"a Todo returned before opening gives none, one after does",
       [](App& a) {
         // T1 is returned before opening and T2 has a From, so only T3 is due.
         a.team.Records = {
             {.ID = "T1", .Task = "旧的", .Returned = kOpened.Add(-std::chrono::minutes(1))},
             {.ID = "T2", .From = "orchestrator", .Task = "Member 的", .Returned = kOpened.Add(std::chrono::minutes(1))},
             {.ID = "T3", .Task = "## 要求\n做登录页\n", .Returned = kOpened.Add(std::chrono::minutes(1))},
         };
       },
       false, {"result:T3"}},
      {"stalled keys ascending, after a proposal first",
       [](App& a) {
         session::Steward s;
         // The expected T2, T9, T10 is not plain string order, where T10 comes first, so it pins
         // how Stalled() orders keys; blocked:coder and result:T3 stay remembered and are not
         // announced again.
         for (const char* k : {"T10", "T9", "T2"}) {
           s.Nudges[k] = {.Member = "coder", .Times = {kOpened, kOpened}, .Stalled = kOpened};
         }
         a.team.Steward = s;
         a.team.Proposal = model::Proposal{.ID = "P1", .Reason = "加一个测试。然后再说"};
       },
       false, {"proposal:P1", "stalled:T2", "stalled:T9", "stalled:T10"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    shown_.clear();
    s.change(*a_);
    front_ = s.front;
    a_->remind();
    EXPECT_EQ(ids(), s.announced);
  }
}

TEST_F(RemindTest, NotificationsCarryTheProjectAndTheTexts) {
  coder().Status = model::Status::Blocked;
  // The orchestrator has an activity and the coder none, so their bodies differ; both come in team
  // order after the proposal.
  a_->team.Members[0].Status = model::Status::Blocked;
  a_->team.Members[0].Activity = "允许运行 go test 吗";
  // With no sentence end the whole reason is kept.
  a_->team.Proposal = model::Proposal{.ID = "P2", .Reason = "没有句号的理由"};
  a_->team.Steward = session::Steward{};
  // Three nudge times give a count of 3 in the body.
  a_->team.Steward->Nudges["T4"] = {.Member = "coder", .Times = {kOpened, kOpened, kOpened}, .Stalled = kOpened};
  a_->remind();
  struct Want {
    std::string key, subtitle, body;
  };
  const std::vector<Want> want = {
      {"proposal:P2", "Team 变更提议待批准", "P2：没有句号的理由"},
      {"blocked:orchestrator", "等待你", "协调：允许运行 go test 吗"},
      {"blocked:coder", "等待你", "开发 停在许可或提问界面"},
      {"stalled:T4", "催促用完", "开发 对 T4 没有进展：已催促 3 次"},
  };
  ASSERT_EQ(shown_.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].key);
    EXPECT_EQ(shown_[i].ID, lt_.p.ID + "/" + want[i].key);
    EXPECT_EQ(shown_[i].Group, lt_.p.ID);
    EXPECT_EQ(shown_[i].Title, "demo");
    EXPECT_EQ(shown_[i].Subtitle, want[i].subtitle);
    EXPECT_EQ(shown_[i].Body, want[i].body);
    EXPECT_FALSE(shown_[i].Silent);
  }
}

TEST_F(RemindTest, Clicks) {
  coder().Status = model::Status::Blocked;
  // Returned equals kOpened, not later, so T3 is never due, yet a click still opens its record:
  // openFor() checks only that the record exists with no From.
  a_->team.Records = {{.ID = "T3", .Task = "做", .Returned = kOpened}};
  a_->notice = "已交出 Todo T3";
  const std::string pre = lt_.p.ID + "/";
  struct Row {
    const char* name;
    bool loaded;
    std::vector<std::string> ids;  // clicked in order
    int raised;
    std::string kept;  // reminders.clicked after them
    std::string selected;
    bool records;
  };
  const std::vector<Row> rows = {
      {"another project's prefix: ignored, not raised", true, {"other/blocked:coder"}, 0, "", "", false},
      {"an unknown kind only raises", true, {pre + "odd:x"}, 1, "", "", false},
      {"a blocked Member opens with its terminal", true, {pre + "blocked:coder"}, 1, "", "coder", false},
      {"a returned Todo opens its record", true, {pre + "result:T3"}, 1, "", "", true},
      {"before the first read the last click is kept", false,
       {pre + "result:T3", pre + "blocked:coder"}, 2, "blocked:coder", "", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row starts from no selection, no records and no terminal focus; the App itself carries
    // over.
    raised_ = 0;
    a_->loaded = r.loaded;
    a_->selected.clear();
    a_->records = false;
    a_->focusTerm = false;
    // In the last row both clicks raise, but while unloaded only the second is kept and nothing
    // opens.
    for (const std::string& id : r.ids) a_->clicked(id);
    EXPECT_EQ(raised_, r.raised);
    EXPECT_EQ(a_->reminders.clicked, r.kept);
    EXPECT_EQ(a_->selected, r.selected);
    EXPECT_EQ(a_->focusTerm, !r.selected.empty());
    EXPECT_EQ(a_->records, r.records);
  }
  EXPECT_TRUE(a_->notice.empty()) << "opening the Todo's record clears its notice";
  // The kept click opens at the next pass.
  a_->loaded = true;
  // With the window in front the pass announces nothing, yet it still opens the kept click.
  front_ = true;
  a_->remind();
  EXPECT_TRUE(a_->reminders.clicked.empty());
  EXPECT_EQ(a_->selected, "coder");
}

TEST_F(RemindTest, NoteTellsWhetherRemindersCanAppear) {
  struct Row {
    const char* name;
    base::Error err;
    std::string text;
    bool warn;
  };
  const std::vector<Row> rows = {
      {"none", {},
       "需要你时，Team 视图在后台会发桌面通知提醒你。macOS 中通知权限被拒时，提醒不会出现：在「系统设置 › 通知」中允许后生效",
       false},
      {"denied, wrapped", base::Wrapf(velk::ErrNotificationsDenied, "show: {}", velk::ErrNotificationsDenied),
       "通知权限被拒，提醒不会出现：在「系统设置 › 通知」中允许 Team 视图后生效", true},
      {"unsupported", base::ErrUnsupported,
       "这样启动的 Team 视图不能发桌面通知，提醒不会出现：用 velk dev 或 velk build 打包后启动", true},
      {"another", base::Error::New("总线断了"), "提醒没有发出：总线断了", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Sets the error directly, as a posted send result would.
    a_->reminders.err = r.err;
    const auto [text, warn] = a_->remindersNote();
    EXPECT_EQ(text, r.text);
    EXPECT_EQ(warn, r.warn);
  }
}

// Through the real runtime on the headless backend: remind-probe reads a
// LiveTeam with a blocked Member and a pending proposal, clicks the
// proposal's notification, then makes the backend refuse.
TEST(RemindProbeTest, NotificationsReachTheBackendAndClicksOpenTheReview) {
  const char* bin = std::getenv("VELK_TEST_BINARY_DIR");
  if (!bin) GTEST_SKIP() << "run through CTest, which sets VELK_TEST_BINARY_DIR";
  // A minimal PATH and the headless backend; a failed run prints both outputs.
  base::RunOutput out = base::Run(base::Background(), {std::string(bin) + "/app/apptest/remind-probe"},
                                  {.env = {"PATH=/usr/bin:/bin", "VELK_BACKEND=headless"}});
  ASSERT_FALSE(out.err) << out.stdout_data << out.stderr_data;
  const std::string& o = out.stdout_data;
  ASSERT_TRUE(o.starts_with("project ")) << o;
  // The first line is "project " and the id; 8 is that prefix's length, so "project abc\n" gives
  // "abc".
  const std::string id = o.substr(8, o.find('\n') - 8);
  for (const std::string& line : {
           "notification " + id + "/blocked:coder | " + id + " | demo | 等待你 | 开发：codex\n",
           "notification " + id + "/proposal:P1 | " + id + " | demo | Team 变更提议待批准 | P1：需要人手\n",
           std::string("clicked reviewing=true raised=1\n"),
           std::string("note true 通知权限被拒，提醒不会出现：在「系统设置 › 通知」中允许 Team 视图后生效\n"),
           std::string("note true 这样启动的 Team 视图不能发桌面通知，提醒不会出现：用 velk dev 或 velk build 打包后启动\n"),
           std::string("note true 提醒没有发出：bus gone\n"),
       }) {
    // Each line may appear anywhere in the output, so their order is not checked.
    EXPECT_NE(o.find(line), std::string::npos) << line << o;
  }
  // Fails on the word error anywhere in the output.
  EXPECT_EQ(o.find("error"), std::string::npos) << o;
}

TEST(SentenceTest, CutsAtTheFirstEnd) {
  struct Row {
    std::string in, want;
  };
  // Cuts at the earliest of three full-width stops; text without one, and the empty string, come
  // back whole.
  const Row rows[] = {{"加一个测试。再说", "加一个测试"}, {"真的吗？是", "真的吗"}, {"好！", "好"}, {"没有句号", "没有句号"}, {"", ""}};
  for (const Row& r : rows) EXPECT_EQ(sentence(r.in), r.want) << r.in;
}

}  // namespace
}  // namespace app
