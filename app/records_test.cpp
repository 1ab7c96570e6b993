// The records panel and a record's detail: the Member filters, the rows
// under each filter and tab, the subtitle, the detail's sentences, and the
// list and a task detail drawn on the view harness. Regenerate the goldens
// with VELK_UPDATE_GOLDENS=1 and look at every picture before committing it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/app.h"
#include "app/apptest/view.h"
#include "app/model/model.h"
#include "app/view.h"

namespace app {
namespace {

using namespace std::chrono_literals;

// Every expected time and relative phrase in these tests is measured from this instant.
const base::Time kNow = base::Time::FromUnix(1'800'000'000, 0);  // 2027-01-15 08:00 UTC

// Whole seconds as text, so agoChanges results compare as strings in the Sentences table.
std::string secondsOf(base::Duration d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

model::Member member(std::string id, std::string name, model::Status s = model::Status::Idle) {
  model::Member m;
  m.ID = std::move(id);
  m.Name = std::move(name);
  m.Status = s;
  return m;
}

// sent is an offset from kNow, negative for the past. The task text is derived from the id.
model::Record task(std::string id, std::string from, std::string to, base::Duration sent) {
  model::Record r;
  r.ID = std::move(id);
  r.From = std::move(from);
  r.To = std::move(to);
  r.Task = "任务 " + r.ID;
  r.Sent = kNow.Add(sent);
  return r;
}

// The fixed Reason has two sentences, so it can show the cut to the first; every proposal starts
// pending.
model::Proposal proposal(std::string id, std::string from, base::Duration submitted) {
  model::Proposal p;
  p.ID = std::move(id);
  p.From = std::move(from);
  p.Reason = "需要人手。再说一句";
  p.Submitted = kNow.Add(submitted);
  p.Status = "pending";
  return p;
}

std::shared_ptr<App> appOf(model::Team t) {
  std::shared_ptr<App> a = newApp(std::move(t), "");
  // Pins the app's clock so durations and times in the expected texts hold.
  a->now = [] { return kNow; };
  return a;
}

std::vector<std::string> ids(const std::vector<App::ListRow>& rows) {
  std::vector<std::string> out;
  for (const App::ListRow& r : rows) out.push_back(r.task ? r.task->ID : r.proposal->ID);
  return out;
}

// Two coders, a writer, and Members named like the first two filters.
model::Team filterTeam() {
  model::Team t;
  t.Members = {member("c1", "coder"), member("c2", "coder"), member("w", "writer"), member("u1", "你"),
               member("all1", "全部 Member")};
  model::Record t1 = task("T1", "", "c1", -50min);
  t1.Returned = kNow.Add(-40min);
  model::Record t3 = task("T3", "c2", "w", -20min);
  t3.Cancelled = kNow.Add(-10min);
  t.Records = {t1, task("T2", "c1", "c2", -40min), t3};
  t.Proposals = {proposal("P1", "c1", -40min), proposal("P2", "w", -30min)};
  return t;
}

TEST(Records, FiltersAndRows) {
  std::shared_ptr<App> a = appOf(filterTeam());
  std::vector<std::string> labels;
  for (const App::WhoFilter& f : a->whoFilters()) labels.push_back(f.label);
  // Only Member slots get suffixes. The two coders and the Members named like the fixed slots all
  // collide, while "writer" is unique and stays bare.
  EXPECT_EQ(labels, (std::vector<std::string>{"全部 Member", "你", "coder · c1", "coder · c2", "writer", "你 · u1",
                                              "全部 Member · all1"}));

  struct Row {
    const char* name;
    const char* who;
    int tab;
    std::vector<std::string> want;
  };
  // Times before kNow: T3 at 20 min, P2 at 30, P1 and T2 both at 40, T1 at 50. So the full list
  // reads T3, P2, P1, T2, T1, with the tied P1 ahead of T2. u1 gives and receives nothing, and
  // "coder" is no longer any label after the suffixing.
  const Row rows[] = {
      {"everything, a proposal before a task sent at its instant", "全部 Member", 0, {"T3", "P2", "P1", "T2", "T1"}},
      {"进行中 hides proposals", "全部 Member", 1, {"T2"}},
      {"已交回", "全部 Member", 2, {"T1"}},
      {"已撤回", "全部 Member", 3, {"T3"}},
      {"你: the Todos, no proposals", "你", 0, {"T1"}},
      {"a Member: tasks given and received, its proposals", "coder · c1", 0, {"P1", "T2", "T1"}},
      {"a Member under a state tab", "coder · c2", 1, {"T2"}},
      {"a Member named like the user's filter is a Member", "你 · u1", 0, {}},
      {"a vanished label filters nothing", "coder", 0, {"T3", "P2", "P1", "T2", "T1"}},
      {"a tab index out of range reads as the first", "全部 Member", 7, {"T3", "P2", "P1", "T2", "T1"}},
  };
  // One app serves every row; rows() reads recordsOf and recordsIn afresh on each call.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    a->recordsOf = r.who;
    a->recordsIn = r.tab;
    EXPECT_EQ(ids(a->rows()), r.want);
  }

  struct Count {
    const char* name;
    std::function<void(model::Team&)> set;
    const char* want;
  };
  const Count counts[] = {
      {"Todos first", [](model::Team&) {}, "1 个 Todo · 2 个 Task · 2 份 Team 变更提议"},
      {"no Todo, no Todo part", [](model::Team& t) { t.Records.erase(t.Records.begin()); },
       "2 个 Task · 2 份 Team 变更提议"},
      {"nothing", [](model::Team& t) { t.Records.clear(), t.Proposals.clear(); }, "0 个 Task · 0 份 Team 变更提议"},
  };
  for (const Count& r : counts) {
    SCOPED_TRACE(r.name);
    model::Team t = filterTeam();
    r.set(t);
    std::string out;
    appOf(t)->counted(out);
    EXPECT_EQ(out, r.want);
  }
}

TEST(Records, OpeningAndClosing) {
  model::Team t = filterTeam();
  // Makes P2 the team's current proposal, so opening it goes to the review instead of the records
  // panel.
  t.Proposal = t.Proposals[1];
  std::shared_ptr<App> a = appOf(t);
  a->selected = "c1";
  // Every flag here should be cleared by openRecords through closeSides.
  a->reviewing = a->rejecting = a->stewarding = a->upOpen = a->projects.open = true;
  a->openRecords("T1");
  EXPECT_TRUE(a->records);
  EXPECT_EQ(a->record, "T1");
  EXPECT_TRUE(a->selected.empty());
  EXPECT_FALSE(a->reviewing || a->rejecting || a->stewarding || a->upOpen || a->projects.open);
  EXPECT_TRUE(a->viewed.contains("T1")) << "a returned record is seen once opened";
  a->openRecord("T2");
  EXPECT_FALSE(a->viewed.contains("T2")) << "an open one is not";
  a->openRecord("P2");
  EXPECT_TRUE(a->reviewing) << "the pending proposal opens the review";
  EXPECT_FALSE(a->records);
  a->openRecords("");
  a->closeRecords();
  EXPECT_FALSE(a->records);
  EXPECT_TRUE(a->record.empty());
}

// The team the sentences speak of: 项目协调 online, 开发 offline.
model::Team sentenceTeam() {
  model::Team t;
  // The online Member and the offline one drive the two wordings of told for a pending notice.
  t.Members = {member("orch", "项目协调", model::Status::Working), member("dev", "开发", model::Status::Offline)};
  return t;
}

TEST(Records, Sentences) {
  std::shared_ptr<App> a = appOf(sentenceTeam());
  // Each record is T1 sent 30 min before kNow. Returned 10 min before kNow gives a time taken of
  // 20m; withdrawn is 20 min before kNow.
  auto rec = [](std::string from, std::string to, std::function<void(model::Record&)> set) {
    model::Record r = task("T1", std::move(from), std::move(to), -30min);
    set(r);
    return r;
  };
  auto returned = [](model::Record& r) { r.Returned = kNow.Add(-10min); };
  auto withdrawn = [](model::Record& r) { r.Cancelled = kNow.Add(-20min); };
  auto prop = [](std::string status, std::function<void(model::Proposal&)> set) {
    model::Proposal p = proposal("P3", "orch", -1h);
    p.Status = std::move(status);
    set(p);
    return p;
  };
  auto fill = [](std::function<void(std::string&)> f) {
    // The seed proves every builder appends. "前" is three bytes in UTF-8, so substr(3) removes
    // exactly the seed.
    std::string s = "前";  // sentences append
    f(s);
    return s.substr(3);
  };
  struct Row {
    const char* name;
    std::function<void(std::string&)> make;
    const char* want;
  };
  // Each row runs one builder into a seeded string and compares the rest. The ago rows probe the
  // 60 s and 24 h boundaries, a time in another zone, and the future. agoChanges gives the seconds
  // until the text changes by itself: 2 h 10 min ago gives 3000, the time left to 3 h; 23 h 30 min
  // gives 1800, the time left to 24 h; and 0 once a date is shown.
  const Row rows[] = {
      // course
      {"course returned", [&](std::string& s) { a->course(rec("orch", "dev", returned), s); },
       "项目协调 交给 开发 · 送出于 07:30 · 开发 交回于 07:50 · 用时 20m"},
      {"course withdrawn Todo", [&](std::string& s) { a->course(rec("", "orch", withdrawn), s); },
       "你 交给 项目协调 · 送出于 07:30 · 你 撤回于 07:40"},
      {"course open", [&](std::string& s) { a->course(rec("orch", "dev", [](model::Record&) {}), s); },
       "项目协调 交给 开发 · 送出于 07:30 · 开发 处理中 · 已用 30m"},
      {"course returned and withdrawn reads returned",
       [&](std::string& s) {
         // With both times set, course reads the record as returned.
         a->course(rec("orch", "dev",
                       [&](model::Record& r) {
                         returned(r);
                         withdrawn(r);
                       }),
                   s);
       },
       "项目协调 交给 开发 · 送出于 07:30 · 开发 交回于 07:50 · 用时 20m"},
      {"course of a day before", [&](std::string& s) { a->course(rec("orch", "dev", [](model::Record& r) { r.Sent = kNow.Add(-25h); }), s); },
       "项目协调 交给 开发 · 送出于 1 月 14 日 07:00 · 开发 处理中 · 已用 25h00m"},
      // taskNotice, open
      {"open Todo typed in", [&](std::string& s) { a->taskNotice(rec("", "orch", [](model::Record& r) { r.Delivery = "sent"; }), s); },
       "交回 Result 后通知 你 "},
      {"pending resend",
       [&](std::string& s) {
         // Resend set with an unsubmitted task selects the resend wording, not the unsubmitted
         // one.
         a->taskNotice(rec("orch", "dev",
                           [](model::Record& r) {
                             r.Delivery = "pending";
                             r.Resend = true;
                             r.Unsubmitted = "task";
                           }),
                       s);
       },
       "Task 待重送：开发 的会话退出过，值守已恢复它，开发 能接收时重送"},
      {"pending unsubmitted",
       [&](std::string& s) {
         a->taskNotice(rec("orch", "dev",
                           [](model::Record& r) {
                             r.Delivery = "pending";
                             r.Unsubmitted = "task";
                           }),
                       s);
       },
       "Task 在 开发 的输入框中，没有提交，等待值守补回车"},
      {"pending", [&](std::string& s) { a->taskNotice(rec("", "orch", [](model::Record& r) { r.Delivery = "pending"; }), s); },
       "Todo 待送达：值守在 项目协调 能接收时续送"},
      // taskNotice, closed
      {"returned, notice unsubmitted",
       [&](std::string& s) {
         // For a returned record the notice concerns the sender, so "orch" is named.
         a->taskNotice(rec("orch", "dev",
                           [&](model::Record& r) {
                             returned(r);
                             r.Notice = "pending";
                             r.Unsubmitted = "notice";
                           }),
                       s);
       },
       "Result 的通知在 项目协调 的输入框中，没有提交，等待值守补回车"},
      {"returned, sent",
       [&](std::string& s) {
         a->taskNotice(rec("orch", "dev",
                           [&](model::Record& r) {
                             returned(r);
                             r.Notice = "sent";
                           }),
                       s);
       },
       "Result 的通知已送达 项目协调 "},
      {"returned, pending",
       [&](std::string& s) {
         a->taskNotice(rec("orch", "dev",
                           [&](model::Record& r) {
                             returned(r);
                             r.Notice = "pending";
                           }),
                       s);
       },
       "Result 的通知待送达：值守在 项目协调 能接收时续送"},
      {"withdrawn, missed",
       [&](std::string& s) {
         a->taskNotice(rec("orch", "dev",
                           [&](model::Record& r) {
                             withdrawn(r);
                             r.Notice = "missed";
                           }),
                       s);
       },
       "撤回通知没有送达 开发 "},
      {"returned Todo without notice", [&](std::string& s) { a->taskNotice(rec("", "orch", returned), s); },
       "不需要通知：委派方是你"},
      {"returned and withdrawn reads withdrawn",
       [&](std::string& s) {
         // With both times set, taskNotice reads withdrawn, the opposite of course above. The two
         // builders rank the states differently.
         a->taskNotice(rec("orch", "dev",
                           [&](model::Record& r) {
                             returned(r);
                             withdrawn(r);
                             r.Notice = "sent";
                           }),
                       s);
       },
       "撤回通知已送达 开发 "},
      // outcome
      {"approved", [&](std::string& s) { a->outcome(prop("approved", [](model::Proposal& p) { p.Decided = kNow.Add(-5min); }), s); },
       "批准于 07:55，Team 配置已按它更新"},
      {"rejected", [&](std::string& s) { a->outcome(prop("rejected", [](model::Proposal& p) { p.Decided = kNow.Add(-5min); }), s); },
       "拒绝于 07:55，Team 配置不变"},
      {"superseded undecided", [&](std::string& s) { a->outcome(prop("superseded", [](model::Proposal& p) { p.By = "P4"; }), s); },
       "被 P4 取代，不再等待批准"},
      {"superseded decided",
       [&](std::string& s) {
         // With a decision time, the superseded text adds when it was superseded.
         a->outcome(prop("superseded",
                         [](model::Proposal& p) {
                           p.By = "P4";
                           p.Decided = kNow.Add(-5min);
                         }),
                    s);
       },
       "被 P4 取代于 07:55，不再等待批准"},
      {"pending", [&](std::string& s) { a->outcome(prop("pending", [](model::Proposal&) {}), s); }, "等待你批准"},
      // proposalNotice
      {"answer sent", [&](std::string& s) { a->proposalNotice(prop("approved", [](model::Proposal& p) { p.Notice = "sent"; }), s); },
       "答复的通知已送达 项目协调 "},
      {"answer missed", [&](std::string& s) { a->proposalNotice(prop("rejected", [](model::Proposal& p) { p.Notice = "missed"; }), s); },
       "答复的通知没有送达 项目协调 "},
      {"answer unsubmitted",
       [&](std::string& s) {
         // An unsubmitted flag on a pending notice selects the input-box wording.
         a->proposalNotice(prop("rejected",
                                [](model::Proposal& p) {
                                  p.Notice = "pending";
                                  p.Unsubmitted = true;
                                }),
                           s);
       },
       "答复的通知在 项目协调 的输入框中，没有提交，等待值守补回车"},
      {"answer pending", [&](std::string& s) { a->proposalNotice(prop("approved", [](model::Proposal& p) { p.Notice = "pending"; }), s); },
       "答复的通知待送达：值守在 项目协调 能接收时续送"},
      {"no answer while pending", [&](std::string& s) { a->proposalNotice(prop("pending", [](model::Proposal&) {}), s); }, ""},
      // told
      {"told sent", [&](std::string& s) { a->told("orch", "sent", s); }, "已通知 项目协调"},
      {"told pending, online", [&](std::string& s) { a->told("orch", "pending", s); },
       "通知已记为待送达，值守在 项目协调 能接收时续送"},
      {"told pending, offline", [&](std::string& s) { a->told("dev", "pending", s); },
       "开发 不在线，通知已记为待送达，它上线后由值守送达"},
      {"told pending, gone", [&](std::string& s) { a->told("ghost", "pending", s); },
       "ghost 不在线，通知已记为待送达，它上线后由值守送达"},
      {"told other", [&](std::string& s) { a->told("orch", "missed", s); }, "项目协调 已不在 Team 配置中，通知送不到"},
      // ago
      {"ago 59 s", [&](std::string& s) { ago(kNow.Add(-59s), kNow, s); }, "刚刚"},
      {"ago 60 s", [&](std::string& s) { ago(kNow.Add(-60s), kNow, s); }, "1 分钟前"},
      {"ago 23 h 59 min", [&](std::string& s) { ago(kNow.Add(-(23h + 59min)), kNow, s); }, "23 小时前"},
      {"ago 24 h", [&](std::string& s) { ago(kNow.Add(-24h), kNow, s); }, "1 月 14 日"},
      {"ago in its own zone", [&](std::string& s) { ago(kNow.Add(-24h).In(-9 * 3600), kNow, s); }, "1 月 13 日"},
      {"ago in the future", [&](std::string& s) { ago(kNow.Add(5min), kNow, s); }, "刚刚"},
      // when the text ago gives next changes by itself
      {"ago changes, 59 s", [&](std::string& s) { s += secondsOf(agoChanges(kNow.Add(-59s), kNow)); }, "1"},
      {"ago changes, 90 s", [&](std::string& s) { s += secondsOf(agoChanges(kNow.Add(-90s), kNow)); }, "30"},
      {"ago changes, 2 h 10 min",
       [&](std::string& s) { s += secondsOf(agoChanges(kNow.Add(-(2h + 10min)), kNow)); }, "3000"},
      {"ago changes, 23 h 30 min",
       [&](std::string& s) { s += secondsOf(agoChanges(kNow.Add(-(23h + 30min)), kNow)); }, "1800"},
      {"ago changes, a date stays", [&](std::string& s) { s += secondsOf(agoChanges(kNow.Add(-25h), kNow)); },
       "0"},
      {"ago changes, in the future", [&](std::string& s) { s += secondsOf(agoChanges(kNow.Add(5min), kNow)); },
       "60"},
      // window
      {"window, the user as receiver",
       [&](std::string& s) {
         // Tasks holding only the record's own id means no chain. An empty To prints as the user,
         // and a returned record's window ends at its return.
         usage::TaskUsage u;
         u.Records = 3;
         u.Tasks = {"T1"};
         a->window(rec("orch", "", returned), u, s);
       },
       "你 从送出到交回之间的用量记录之和，共 3 次请求。接收方同时做的其他事也会算进来。"},
      {"window, a chain of two further tasks",
       [&](std::string& s) {
         // Ids after the record's own are named as the chain. With no end time the window runs up
         // to now.
         usage::TaskUsage u;
         u.Records = 12;
         u.Tasks = {"T1", "T6", "T7"};
         a->window(rec("", "orch", [](model::Record&) {}), u, s);
       },
       "项目协调 从送出到现在之间的用量记录之和，加上委派链上 T6、T7 各自接收方在其间的用量记录，共 12 "
       "次请求。接收方同时做的其他事也会算进来。"},
      {"window, a single withdrawn task",
       [&](std::string& s) {
         // Records left at its default shows as 0 requests, and a withdrawn record's window ends
         // at its withdrawal.
         usage::TaskUsage u;
         u.Tasks = {"T1"};
         a->window(rec("orch", "dev", withdrawn), u, s);
       },
       "开发 从送出到撤回之间的用量记录之和，共 0 次请求。接收方同时做的其他事也会算进来。"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(fill(r.make), r.want);
  }
  // The cut keeps the text up to the first sentence-ending mark, which is dropped. A leading "## "
  // heading line is skipped, and empty input stays empty.
  struct Cut {
    const char* text;
    const char* want;
  } cuts[] = {
      {"需要人手。再说一句", "需要人手"}, {"真的吗？是的", "真的吗"}, {"好！", "好"}, {"没有句号", "没有句号"},
      {"## 要求\n做登录页。然后\n", "做登录页"}, {"", ""},
  };
  for (const Cut& c : cuts) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(sentence(c.text), c.want);
  }
}

// The sample team at the harness clock's time.
std::shared_ptr<App> previewApp() {
  // Unlike appOf, this app's clock is not pinned here; the harness supplies the time.
  std::shared_ptr<App> a = newApp(model::PreviewTeam("/tmp/demo", kNow), "");
  return a;
}

// Plain substring checks on the dump: each entry in want must appear, and each entry in never must
// not.
void expectDump(const std::string& dump, std::initializer_list<std::string_view> want,
                std::initializer_list<std::string_view> never = {}) {
  for (std::string_view w : want) EXPECT_NE(dump.find(w), std::string::npos) << "missing " << w << " in\n" << dump;
  for (std::string_view n : never) EXPECT_EQ(dump.find(n), std::string::npos) << "unexpected " << n << " in\n" << dump;
}

TEST(Records, PreviewGolden) {
  apptest::ViewHarness h(previewApp());
  h.app().openRecords("");
  h.settle();
  // Compares both the text dump and the picture against the stored goldens.
  base::Error err = h.GoldenText("records-preview");
  EXPECT_TRUE(err.ok()) << err.Text();
  err = h.Golden("records-preview");
  EXPECT_TRUE(err.ok()) << err.Text();
}

TEST(Records, TaskDetailGolden) {
  apptest::ViewHarness h(previewApp());
  h.app().openRecords("T9");
  h.settle();
  base::Error err = h.GoldenText("record-task");
  EXPECT_TRUE(err.ok()) << err.Text();
}

// A task's detail in the panel at the narrowest window up: its usage
// figures and time stay inside the panel, the time on a line of its own
// where the figures leave it no room.
TEST(Records, TaskUsageStaysInsideThePanel) {
  // Each width gets a fresh harness, and the task detail is laid out and settled before the dump
  // is read.
  for (const double width : {960.0, 1050.0, 1440.0}) {
    SCOPED_TRACE(fmt::format("{} wide", width));
    apptest::ViewHarness h(previewApp(), {.Width = width, .Height = 900});
    h.app().openRecords("T9");
    h.settle();
    const std::string dump = h.Dump();
    // The panel's right edge, 12 from the window's, less its body's padding.
    const double inner = width - 12 - 16;
    // For each item, the first match in the dump is located and the geometry after its " @" is
    // parsed as x,y wxh. Its right edge may pass inner by at most half a unit.
    for (std::string_view what : {"text \"用时 ", "group \"input ", "group \"cache_write "}) {
      const size_t at = dump.find(what);
      ASSERT_NE(at, std::string::npos) << what << " in\n" << dump;
      double x = 0, y = 0, w = 0, hh = 0;
      ASSERT_EQ(std::sscanf(dump.c_str() + dump.find(" @", at), " @%lf,%lf %lfx%lf", &x, &y, &w, &hh), 4);
      EXPECT_LE(x + w, inner + 0.5) << what << " is cut by the panel's edge\n" << dump;
    }
  }
}

TEST(Records, ListTexts) {
  struct Row {
    const char* name;
    std::function<void(App&)> set;
    std::initializer_list<std::string_view> want;
    std::initializer_list<std::string_view> never;
  };
  // Each row gets a fresh harness, opens the list, and changes state before settle, so the first
  // frame drawn already sees the change.
  const Row rows[] = {
      {"no records at all",
       [](App& a) {
         a.team.Records.clear();
         a.team.Proposals.clear();
       },
       {"\"还没有委派记录：交出的 Task 和 Team 变更提议会列在这里\""},
       {"没有符合筛选的记录"}},
      {"none matching", [](App& a) { a.recordsIn = 3, a.recordsOf = "测试"; }, {"\"没有符合筛选的记录\""}, {"还没有委派记录"}},
      {"a vanished filter falls back", [](App& a) { a.recordsOf = "离开的人"; }, {"打开 P3 的记录", "打开 T1 的记录"}, {}},
      {"a rejected proposal's detail", [](App& a) { a.record = "P1"; },
       {"\"拒绝的理由：测试需要补测试代码", "\"答复的通知已送达 项目协调 \"", "\"拒绝于 1 月 14 日 07:00，Team 配置不变\""},
       {}},
      {"a superseded proposal's detail", [](App& a) { a.record = "P2"; }, {"\"被 P3 取代于 07:48，不再等待批准\""}, {"答复的通知"}},
      {"a record gone falls back to the list", [](App& a) { a.record = "T99"; }, {"\"委派记录\""}, {"返回列表"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    apptest::ViewHarness h(previewApp());
    h.app().openRecords("");
    r.set(h.app());
    h.settle();
    expectDump(h.Dump(), r.want, r.never);
    // Beyond the rendered rows, the vanished filter must also be written back as the all filter.
    if (std::string_view(r.name) == "a vanished filter falls back") {
      EXPECT_EQ(h.app().recordsOf, "全部 Member");
    }
  }
}

// Clicks the middle of the first element whose dump line starts with `head`.
bool click(apptest::ViewHarness& h, std::string_view head) {
  const std::string dump = h.Dump();
  // Lines are scanned in dump order and matched after their leading spaces. The geometry is read
  // after the last '@' in the line. Returns false if no line matches or the geometry doesn't
  // parse.
  for (size_t at = 0; at < dump.size();) {
    size_t end = dump.find('\n', at);
    if (end == std::string::npos) end = dump.size();
    std::string_view line = std::string_view(dump).substr(at, end - at);
    at = end + 1;
    const size_t lead = line.find_first_not_of(' ');
    if (lead == std::string_view::npos || !line.substr(lead).starts_with(head)) continue;
    double x = 0, y = 0, w = 0, hh = 0;
    const std::string tail(line.substr(line.rfind('@') + 1));
    if (std::sscanf(tail.c_str(), "%lf,%lf %lfx%lf", &x, &y, &w, &hh) != 4) return false;
    // Clicks the centre of the element, then settles so the state reflects the click.
    h.ui().Click(x + w / 2, y + hh / 2);
    h.settle();
    return true;
  }
  return false;
}

TEST(Records, ButtonToggles) {
  apptest::ViewHarness h(previewApp());
  h.settle();
  // The chip opens the panel on the list; a row opens its detail; the back arrow returns to the
  // list; the pending proposal hands over to the review; and the chip then toggles the panel open
  // and shut.
  ASSERT_TRUE(click(h, "group \"委派记录\""));
  EXPECT_TRUE(h.app().records);
  EXPECT_TRUE(h.app().record.empty());
  ASSERT_TRUE(click(h, "group \"打开 T9 的记录\""));
  EXPECT_EQ(h.app().record, "T9");
  EXPECT_TRUE(h.app().viewed.contains("T9"));
  ASSERT_TRUE(click(h, "group \"返回列表\""));
  EXPECT_TRUE(h.app().record.empty());
  ASSERT_TRUE(click(h, "group \"打开 P3 的记录\""));
  EXPECT_TRUE(h.app().reviewing) << "the pending proposal opens the review";
  EXPECT_FALSE(h.app().records);
  ASSERT_TRUE(click(h, "group \"委派记录\""));
  EXPECT_TRUE(h.app().records);
  ASSERT_TRUE(click(h, "group \"委派记录\""));
  EXPECT_FALSE(h.app().records) << "a second click closes the panel";
}

// A list scrolled down to its older records and closed opens again on the
// newest ones.
TEST(Records, ReopenedListShowsTheNewest) {
  model::Team t;
  t.Members = {member("c1", "coder"), member("w", "writer")};
  // Forty records sent one minute apart, T40 the newest and so first in the list.
  for (int i = 1; i <= 40; ++i) t.Records.push_back(task(fmt::format("T{}", i), "c1", "w", -std::chrono::minutes(100 - i)));
  apptest::ViewHarness h(appOf(t));
  h.settle();
  ASSERT_TRUE(click(h, "group \"委派记录\""));
  ASSERT_TRUE(h.app().recordsList);
  EXPECT_EQ(h.app().recordsList->Visible().first, 0);
  // Twenty scroll steps of 200 over the panel area move the list well past its first rows.
  for (int i = 0; i < 20; ++i) h.ui().Scroll(1200, 600, 0, 200);
  h.settle();
  ASSERT_GT(h.app().recordsList->Visible().first, 10) << "scrolled to older records";
  ASSERT_TRUE(click(h, "group \"委派记录\""));
  ASSERT_FALSE(h.app().records);
  ASSERT_TRUE(click(h, "group \"委派记录\""));
  ASSERT_TRUE(h.app().records);
  // Reopening through the chip resets the kept ListState to its first row.
  EXPECT_EQ(h.app().recordsList->Visible().first, 0);
  EXPECT_NE(h.Dump().find("打开 T40 的记录"), std::string::npos) << "the newest record is shown";
}

}  // namespace
}  // namespace app
