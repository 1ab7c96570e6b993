/*
 * Tests the steward's texts, its panel and summoning. stewardApp builds a two-Member team with the
 * clock pinned to kNow. The text rows call the App methods directly; the panel tests render
 * through ViewHarness, read its dump and click by accessible label; the summon rows replace the
 * engine entry with a stub over a LiveTeam and drain the worker threads before checking the note.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/apptest/apptest.h"
#include "app/apptest/view.h"
#include "app/steward.h"

namespace app {
namespace {

using std::chrono::seconds;

// A fixed instant, so the clock texts expected below stay the same on every run.
const base::Time kNow = base::Time::FromUnix(1792603800, 0, 8 * 3600);

// coder reports to lead, and T1 is a record addressed to coder, so a row naming T1 can link to its
// record.
std::shared_ptr<App> stewardApp(std::optional<session::Steward> s, bool present) {
  model::Team t{.Project = "demo", .Dir = "/work/demo", .Workspace = "ws-1"};
  t.Members = {{.ID = "lead", .Name = "协调"}, {.ID = "coder", .Name = "开发", .Parent = "lead"}};
  t.Records = {{.ID = "T1", .To = "coder", .Task = "做"}};
  t.Steward = std::move(s);
  t.StewardPresent = present;
  std::shared_ptr<App> a = newApp(std::move(t), "");
  a->now = [] { return kNow; };
  return a;
}

TEST(StewardTexts, Table) {
  session::Steward busy;
  busy.PID = 1;
  // 75 seconds ago falls past the one-minute cut, so patrolled() goes through ago().
  busy.Patrolled = kNow.Add(-seconds(75));
  busy.Round = {.Calls = 12, .Took = 340, .Collect = 80};
  // Quiet and Apart are set while Every and Most stay unset, so one sentence shows both the custom
  // values and the filled-in defaults.
  busy.Settings = {.Quiet = 90, .Apart = 120};
  session::Steward left;
  left.Left = kNow.Add(-seconds(3600));
  left.Why = "收到 SIGTERM";
  // A patrol 30 seconds in the future exercises the clamp to zero.
  left.Patrolled = kNow.Add(seconds(30));  // a clock ahead of ours
  left.Round = {.Calls = 3, .Took = 20};
  struct Row {
    const char* name;
    std::optional<session::Steward> s;
    bool present;
    std::string patrolled, state, thresholds;
  };
  const std::string defaults = "每 20 秒巡查一次；Member 停下、5 分钟没有新输出时催促，同一 Task 间隔 10 分钟，至多 3 次。可在 "
                               ".tavro-team/steward.json 的 settings 中修改。";
  const std::vector<Row> rows = {
      {"no record", std::nullopt, false, "还没有巡查", "不在", defaults},
      {"present, with the collection clause", busy, true, "1 分钟前",
       "在 · 上次巡查 1 分钟前 · 12 条 tavro 命令，340 毫秒，其中采集用量 80 毫秒",
       "每 20 秒巡查一次；Member 停下、90 秒没有新输出时催促，同一 Task 间隔 2 分钟，至多 3 次。可在 "
       ".tavro-team/steward.json 的 settings 中修改。"},
      {"left; a future patrol counts as 0 s", left, false, "0 秒前", "不在 · 00:30 退出：收到 SIGTERM", defaults},
      {"present without calls", left, true, "0 秒前", "在 · 上次巡查 0 秒前 · 3 条 tavro 命令，20 毫秒", defaults},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::shared_ptr<App> a = stewardApp(r.s, r.present);
    EXPECT_EQ(a->patrolled(), r.patrolled);
    EXPECT_EQ(a->stewardState(), r.state);
    EXPECT_EQ(thresholds(r.s ? r.s->Settings : session::StewardSettings{}), r.thresholds);
  }
  EXPECT_EQ(minutes(90), "90 秒");
  EXPECT_EQ(minutes(120), "2 分钟");
}

TEST(StewardPanel, WithoutARecordEveryListIsEmpty) {
  apptest::ViewHarness h(stewardApp(std::nullopt, false));
  // Undelivered is cleared so that every list is empty.
  h.app().team.Undelivered = {};
  h.settle();
  // The absent chip is found by its "值守不在" label; clicking it opens the panel.
  ASSERT_TRUE(h.ClickLabel("值守不在"));
  ASSERT_TRUE(h.app().stewarding);
  const std::string d = h.Dump();
  for (const char* text : {"值守面板", "还没有采集过用量；pi 由上报扩展直接记下", "没有待送达的内容", "没有被催促的 Task",
                           "没有停滞的 Task", "没有恢复过会话", "值守不在：委派链停下时没有人催促、续送或恢复",
                           "每 20 秒巡查一次"}) {
    EXPECT_NE(d.find(text), std::string::npos) << text;
  }
  ASSERT_TRUE(h.ClickLabel("值守不在"));
  EXPECT_FALSE(h.app().stewarding) << "the chip closes its panel";
}

TEST(StewardPanel, ListsAndClicks) {
  session::Steward s;
  s.PID = 1;
  s.Patrolled = kNow.Add(-seconds(5));
  s.Nudges["T2"] = {.Member = "coder", .Times = {kNow}, .Stalled = kNow, .Notice = {.To = "lead", .Fared = "sent"}};
  // T3 is nudged twice with the last nudge left unsubmitted, while T2 above is stalled with a
  // notice already sent.
  s.Nudges["T3"] = {.Member = "coder", .Times = {kNow, kNow}, .Unsubmitted = true};
  s.Collected = kNow;
  // The file was read 90 seconds before collection, more than the one-second margin, so the "上次"
  // clause appears.
  s.Usage["coder"] = {.Path = "/x/sessions/a.jsonl", .At = kNow.Add(-seconds(90))};
  std::shared_ptr<App> a = stewardApp(s, true);
  a->team.Undelivered = {{.What = "T1 的 Result", .To = "lead"}, {.What = "Team 变更提议 P1 的答复", .To = "coder", .Unsubmitted = true}};
  apptest::ViewHarness h(a);
  // The clock is pinned again on the harness's App so that the rendered texts use kNow.
  h.app().now = [] { return kNow; };
  h.app().openSteward();
  h.settle();
  const std::string d = h.Dump();
  for (const char* text : {"→ 协调 · 待送达", "→ 开发 · 在输入框中，等待补回车", "开发 · 已催促 2 次：01:30、01:30 · 最后一次在输入框中，等待补回车",
                           "开发 没有进展 · 已催促 1 次：01:30 · 已通知 协调 ", "开发 · 已读到 a.jsonl · 上次 01:28",
                           "在 · 上次巡查 5 秒前"}) {
    EXPECT_NE(d.find(text), std::string::npos) << text << "\n" << d;
  }
  EXPECT_NE(d.find("\"打开 T1 的记录\""), std::string::npos) << "its first word is a record";
  EXPECT_EQ(d.find("打开 Team 的记录"), std::string::npos) << "its first word is no record";
  // The stalled T2 is listed once, under 停滞.
  EXPECT_EQ(d.find("T2\""), d.rfind("T2\""));
  // Opening a record switches to the records panel, which also closes the steward panel.
  ASSERT_TRUE(h.ClickLabel("打开 T1 的记录"));
  EXPECT_TRUE(h.app().records);
  EXPECT_EQ(h.app().record, "T1");
  EXPECT_FALSE(h.app().stewarding);
}

TEST(StewardPanel, PreviewGolden) {
  // Regenerate with VELK_UPDATE_GOLDENS=1 and look at the picture.
  apptest::ViewHarness h(newApp(model::PreviewTeam("/work/demo", kNow), ""));
  h.app().now = [] { return kNow; };
  h.app().openSteward();
  h.settle();
  EXPECT_FALSE(h.GoldenText("steward-preview")) << "the element tree";
  EXPECT_FALSE(h.Golden("steward-preview"));
}

// Summoning through the engine entry, over a LiveTeam.
TEST(Summon, Outcomes) {
  apptest::LiveTeam lt;
  struct Row {
    const char* name;
    session::Summoned result;
    bool busy;
    std::string note;
    bool called;
  };
  const std::vector<Row> rows = {
      {"started", {.Started = true}, false, "值守已启动，下一次刷新后显示它的巡查", true},
      {"already running", {}, false, "值守已在运行", true},
      {"an error", {.Err = base::Error::New("起不来")}, false, "值守没有启动：起不来", true},
      {"another operation", {}, true, "上线还在进行，完成后再启动值守", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Engine eng;
    bool called = false;
    std::string pane = "x", view_env;
    // The stub records whether it ran and what the user environment reports for the two variables.
    eng.SummonSteward = [&](const session::Project&, const session::Env& env) {
      called = true;
      pane = env.Getenv("TAVRO_PANE_ID");
      view_env = env.Getenv("TAVRO_ENV");
      return r.result;
    };
    std::shared_ptr<App> a = newLiveApp(lt.p, lt.UserEnv(), "", eng);
    // A pending bring-up makes another operation underway, so the summon must be refused before
    // the engine is called.
    if (r.busy) a->upping = Upping{};
    a->summonSteward();
    EXPECT_EQ(a->summoning, !r.busy);
    EXPECT_EQ(a->underway(), r.busy ? "上线" : "启动值守");
    // The worker is drained first and its posted result is received second; the flag and the note
    // change only on receive().
    a->threads.waitIdle();
    a->receive();
    EXPECT_FALSE(a->summoning);
    EXPECT_EQ(a->stewardNote, r.note);
    EXPECT_EQ(called, r.called);
    if (r.called) {
      // The user environment runs with no pane ID and with TAVRO_ENV set to "1".
      EXPECT_EQ(pane, "");
      EXPECT_EQ(view_env, "1");
      // The refresh started by the received outcome runs on another thread, so a second drain and
      // receive are needed before loaded turns true.
      a->threads.waitIdle();
      a->receive();
      EXPECT_TRUE(a->loaded) << "one read follows at once";
    }
    // Closing and draining before the next row keeps each row's threads from running into the next
    // row.
    a->close();
    a->threads.waitIdle();
  }
  // A preview App has no live link, so summoning only sets the explanatory note.
  std::shared_ptr<App> sample = newApp(model::PreviewTeam("/work/demo", kNow), "");
  sample->summonSteward();
  EXPECT_EQ(sample->stewardNote, "示例数据：不能启动值守，没有运行 tavro");
}

}  // namespace
}  // namespace app
