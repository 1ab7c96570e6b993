// The Member panel, the context band's reasons and sample-mode notes, and the
// composer's keys and outcome notices, on the view harness.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <utility>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/app.h"
#include "app/apptest/apptest.h"
#include "app/apptest/view.h"
#include "app/model/model.h"
#include "app/view.h"
#include "base/file.h"
#include "internal/task/task.h"
#include "velk/plugins/terminal/internal/vt/vttest/vttest.h"
#include "velk/plugins/terminal/terminal.h"
#include "velk/ui/ui.h"

namespace app {
namespace {

using namespace std::chrono_literals;

// Only "lead" gets a distinct display name; any other ID doubles as its name, which is why
// expected texts read "dev ...".
model::Member member(std::string id, std::string parent, model::Status s) {
  model::Member m;
  m.ID = id;
  m.Name = id == "lead" ? "项目协调" : id;
  m.Parent = std::move(parent);
  m.Status = s;
  return m;
}

// Two Members, lead idle and dev working under it, with no Records, Agent, Tab or Terminal, so
// each case starts from the barest panel.
model::Team smallTeam() {
  model::Team t;
  t.Project = "demo";
  t.Workspace = "ws-1";
  t.Members = {member("lead", "", model::Status::Idle), member("dev", "lead", model::Status::Working)};
  return t;
}

// A record from lead sent at a fixed instant and ended 90 seconds later, by return when returned
// is true, by cancellation otherwise. Tests reopen it by clearing the end they need.
model::Record closed(std::string id, std::string to, bool returned) {
  model::Record r;
  r.ID = std::move(id);
  r.From = "lead";
  r.To = std::move(to);
  r.Task = "任务 " + r.ID;
  r.Sent = base::Time::FromUnix(1'800'000'000, 0);
  (returned ? r.Returned : r.Cancelled) = r.Sent.Add(90s);
  return r;
}

// Environment variables set for a test, put back after it.
class ScopedEnv {
 public:
  // Each variable's prior value, or the fact that it had none, is saved before it is overwritten.
  explicit ScopedEnv(std::vector<std::pair<std::string, std::string>> set) {
    for (auto& [k, v] : set) {
      const char* had = ::getenv(k.c_str());
      saved_.push_back({k, had ? std::optional<std::string>(had) : std::nullopt});
      ::setenv(k.c_str(), v.c_str(), 1);
    }
  }
  // A variable that had no value before is unset rather than set to an empty string.
  ~ScopedEnv() {
    for (auto& [k, v] : saved_) {
      if (v) {
        ::setenv(k.c_str(), v->c_str(), 1);
      } else {
        ::unsetenv(k.c_str());
      }
    }
  }
  // Copying is deleted so the restoring destructor runs exactly once for a given set of saved
  // values.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Each wanted text must occur somewhere in the dump and each never text nowhere; a failure prints
// the whole dump beside the text.
void expectDump(const std::string& dump, std::initializer_list<std::string_view> want,
                std::initializer_list<std::string_view> never) {
  for (std::string_view w : want) EXPECT_NE(dump.find(w), std::string::npos) << "missing " << w << " in\n" << dump;
  for (std::string_view n : never) EXPECT_EQ(dump.find(n), std::string::npos) << "unexpected " << n << " in\n" << dump;
}

// Each row edits a fresh smallTeam, opens dev's panel in a harness without a terminal library,
// settles and checks the dump.
TEST(MemberPanel, Shows) {
  struct Row {
    const char* name;
    std::function<void(model::Team&)> set;
    std::initializer_list<std::string_view> want;
    std::initializer_list<std::string_view> never;
  };
  const Row rows[] = {
      {"no Agent nor Tab: the ID alone", [](model::Team&) {}, {"text \"dev\" @"}, {"\"dev · —", "dev ·  · "}},
      {"Agent and Tab",
       [](model::Team& t) {
         // With both parts set, the header joins three parts with dots and the Tab row shows the
         // Tab instead of a dash.
         t.Members[1].Agent = "codex";
         t.Members[1].Tab = "dev-tab";
       },
       {"\"dev · codex · dev-tab\"", "\"dev-tab\""},
       {"\"—\""}},
      {"no Tab shows a dash", [](model::Team&) {}, {"\"—\"", "\"Tavro 没有告知 dev 的终端\""}, {}},
      {"removed with a pending change shows the removal",
       [](model::Team& t) {
         // Removed outranks Pending, so the pending text must not appear.
         t.Members[1].Removed = true;
         t.Members[1].Pending = "改名";
       },
       {"已从 Team 配置删去，空闲且没有未完成的 Task 时才能移出", "button \"让调整生效\""},
       {"\"改名\""}},
      {"removed while unreachable: no bring-up button",
       [](model::Team& t) {
         t.Members[1].Removed = true;
         t.Members[1].Status = model::Status::Offline;
         // An unreachable team hides the bring-up button both in the removal band and in the
         // terminal area.
         t.Offline = session::Unreachable{"tavro-down", "连接被拒绝"};
       },
       {"已从 Team 配置删去"},
       {"让调整生效", "button \"上线\""}},
      {"pending",
       [](model::Team& t) { t.Members[1].Pending = "改名"; },
       {"\"改名\"", "空闲且没有未完成的 Task 时才能生效", "button \"让调整生效\""},
       {}},
      {"no usage records yet", [](model::Team&) {}, {"text \"还没有用量记录\""}, {"group \"input ", "次请求"}},
      {"usage: the four figures, then the requests",
       [](model::Team& t) { t.Members[1].Usage = {.Input = 1200, .Output = 30, .CacheRead = 0, .CacheWrite = 5, .Records = 3}; },
       {"group \"input 1.2k\"", "group \"cache_write 5\"", "text \"· 3 次请求\""},
       {"还没有用量记录"}},
      {"activity while online",
       [](model::Team& t) { t.Members[1].Activity = "Edit login.go"; },
       {"\"活动\"", "\"Edit login.go\""},
       {}},
      {"activity hidden offline",
       [](model::Team& t) {
         t.Members[1].Activity = "Edit login.go";
         t.Members[1].Status = model::Status::Offline;
       },
       {"\"dev 不在线：上线后它的 Agent 会话就在这里\"", "button \"上线\""},
       {"\"活动\""}},
      {"tavro down",
       [](model::Team& t) {
         t.Members[1].Status = model::Status::Offline;
         t.Offline = session::Unreachable{"tavro-down", "连接被拒绝"};
       },
       {"\"Tavro 不可用：连接被拒绝 · 启动 Tavro 后自动刷新\""},
       {"button \"上线\""}},
      {"another session",
       [](model::Team& t) {
         t.Members[1].Status = model::Status::Offline;
         t.Offline = session::Unreachable{"other-session", "/tmp/s"};
       },
       {"\"Team 在另一个 Tavro 会话（/tmp/s）中上线：切换到那个 Tavro 会话后再打开这个面板\""},
       {}},
      {"six closed tasks give five chips, the last first",
       [](model::Team& t) {
         // Even numbers are returned, odd ones cancelled. Reading from the back gives T6 to T2, so
         // T1 is left out, and T5 brings in the cancelled word.
         for (int i = 1; i <= 6; i++) t.Records.push_back(closed("T" + std::to_string(i), "dev", i % 2 == 0));
       },
       {"\"承担过\"", "group \"打开 T6 的记录\"", "group \"打开 T2 的记录\"", "\"已撤回\""},
       {"打开 T1 的记录"}},
      {"open tasks only: no band",
       [](model::Team& t) {
         model::Record r = closed("T1", "dev", true);
         // Clearing Returned leaves neither end set, so the record is open and no recent-tasks
         // band appears.
         r.Returned = {};
         t.Records.push_back(r);
       },
       {},
       {"承担过"}},
      {"a task from the building session",
       [](model::Team& t) {
         t.Members[1].Task = "T3";
         t.Members[1].Source = std::string(model::kBuilding);
         // With Building present the giver shows its name.
         t.Building = model::Member{.ID = std::string(model::kBuilding), .Name = "建队助手"};
       },
       {"\"Task\"", "\"T3\"", "\"建队助手\""},
       {}},
      {"a task from the building session, gone",
       [](model::Team& t) {
         // Without Building the giver falls back to the constant itself.
         t.Members[1].Task = "T3";
         t.Members[1].Source = std::string(model::kBuilding);
       },
       {"\"建 Team\""},
       {}},
      {"a Todo from the user", [](model::Team& t) { t.Members[1].Task = "T3"; }, {"\"Todo\"", "\"你\""}, {}},
      {"the terminal placeholder with the last screen lines when no terminal can start",
       [](model::Team& t) {
         // A Terminal name makes the panel try to attach; with no terminal library that fails, and
         // the placeholder shows the screen lines.
         t.Members[1].Terminal = "term-1";
         t.Members[1].Screen = {"$ go test ./...", "ok  demo 0.1s", ""};
       },
       {"group \"最后读到的屏幕\"", "\"ok  demo 0.1s\"", "apptest: no terminal library in this test"},
       {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    model::Team t = smallTeam();
    r.set(t);
    // Library::Absent makes every attach fail with the harness's own error text, which the last
    // row expects.
    apptest::ViewHarness h(newApp(t, ""), {.Terminals = apptest::Library::Absent});
    h.app().selected = "dev";
    h.settle();
    expectDump(h.Dump(), r.want, r.never);
  }
}

// An open task's time counts on with the clock on a window left alone, in
// the panel and on the card alike: each asks for a build when its text next
// changes, every second under a minute, then every minute.
TEST(MemberPanel, TaskTimeCountsOn) {
  model::Team t = smallTeam();
  const base::Time at = base::Time::FromUnix(1'800'000'000, 0);  // the harness's clock
  model::Record r = closed("T3", "dev", true);
  // Sent five seconds before the harness clock and reopened, so both the panel row and dev's card
  // read 5s.
  r.Sent = at.Add(-5s);
  r.Returned = {};
  t.Records.push_back(r);
  t.Members[1].Task = "T3";
  t.Members[1].Source = "lead";
  t.Members[1].Elapsed = 5s;
  apptest::ViewHarness h(newApp(t, ""));
  h.app().selected = "dev";
  h.settle();
  const auto shown = [&h](std::string_view text) {
    const std::string dump = h.Dump(), quoted = fmt::format("\"{}\"", text);
    int n = 0;
    // Counts quoted occurrences, so the same text shown in two places counts twice.
    for (size_t i = dump.find(quoted); i != std::string::npos; i = dump.find(quoted, i + 1)) ++n;
    return n;
  };
  // Two matches: the panel's task row and dev's card.
  ASSERT_EQ(shown("· 5s"), 2) << h.Dump();
  struct Step {
    base::Duration run;
    std::string_view want;
  };
  // A tenth of a second past each change: the display ticks at 60 a second.
  const Step steps[] = {{1100ms, "· 6s"}, {20s, "· 26s"}, {34s, "· 1m"}, {60s, "· 2m"}};
  // Running totals from 5s are 6.1, 26.1, 60.1 and 120.1 seconds, hence 6s, 26s, 1m and 2m.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.want);
    h.ui().Run(s.run);
    EXPECT_EQ(shown(s.want), 2) << "the panel's task row and the card\n" << h.Dump();
  }
}

// The working coder of the sample team, read as a live team whose pane
// reports no terminal: the area shows the placeholder with the last screen
// lines. Regenerate with VELK_UPDATE_GOLDENS=1.
TEST(MemberPanel, Golden) {
  model::Team t = model::PreviewTeam("/tmp/demo", base::Time::FromUnix(1'800'000'000, 0));
  // Preview is turned off so the panel takes the live path instead of a local shell; with Terminal
  // names cleared, every Member reaches the placeholder.
  t.Preview = false;
  for (model::Member& m : t.Members) m.Terminal.clear();
  apptest::ViewHarness h(newApp(std::move(t), ""));
  h.app().selected = "coder";
  h.settle();
  // The text golden is checked before the image golden, and a failure in either is reported on its
  // own.
  base::Error err = h.GoldenText("member-panel");
  EXPECT_TRUE(err.ok()) << err.Text();
  err = h.Golden("member-panel");
  EXPECT_TRUE(err.ok()) << err.Text();
}

// Sample mode's panel runs the user's login shell in the project folder:
// bash with a home of its own whose profile sets a plain prompt, on the
// emulator stand-in. Regenerate with VELK_UPDATE_GOLDENS=1.
TEST(MemberPanel, PreviewShellGolden) {
  const std::string standin = velk::vt::vttest::StandinPath();
  // The terminal emulator this test needs is located only when run under CTest.
  if (standin.empty()) GTEST_SKIP() << "run through CTest, which sets VELK_TEST_BINARY_DIR";
  if (!std::filesystem::exists("/bin/bash")) GTEST_SKIP() << "no /bin/bash";
  std::string home = ::testing::TempDir() + "panel_shell_XXXXXX";
  // mkdtemp replaces the trailing XXXXXX in place, so home then names the created folder.
  ASSERT_NE(::mkdtemp(home.data()), nullptr);
  // A fixed prompt keeps the golden independent of the user's own shell setup.
  ASSERT_TRUE(base::WriteFile(home + "/.bash_profile", "PS1='$ '\n").ok());
  // Declared before the harness, so the harness is destroyed first and the variables are restored
  // after it.
  const ScopedEnv env({{"SHELL", "/bin/bash"}, {"HOME", home}});

  apptest::ViewHarness h(newApp(model::PreviewTeam(home, base::Time::FromUnix(1'800'000'000, 0)), ""),
                         {.Terminals = apptest::Library::Standin});
  App& a = h.app();
  a.selected = "coder";
  h.settle();
  // One shell for the selected Member, kept both in shells by Member ID and in terms.
  ASSERT_TRUE(a.shells.contains("coder"));
  const std::shared_ptr<velk::terminal::Terminal> term = a.shells.at("coder");
  ASSERT_EQ(a.terms.size(), 1u);
  // The prompt comes from another process: wait for it, then draw.
  for (int i = 0; i < 2000 && term->Text().find('$') == std::string::npos; ++i) {
    // Polls for up to 2000 × 5 ms, ten seconds, for the prompt character.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_NE(term->Text().find('$'), std::string::npos) << term->Text();
  h.settle();
  // A second settle must reuse the same terminal rather than open another.
  EXPECT_TRUE(a.terms.size() == 1 && a.terms[0] == term) << "kept once, across frames";
  const base::Error err = h.Golden("member-panel-preview");
  EXPECT_TRUE(err.ok()) << err.Text();

  // Closing empties both collections and must end the shell process; Done is polled for up to ten
  // seconds.
  a.close();
  EXPECT_TRUE(a.terms.empty() && a.shells.empty());
  for (int i = 0; i < 2000 && !term->Done().Raised(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(term->Done().Raised()) << "closing the state ends its shells";
  // Removes the temporary home once the shell has ended.
  std::filesystem::remove_all(home);
}

// A shell that cannot start shows why; nothing is kept, so the next frame
// tries again.
TEST(MemberPanel, PreviewShellFailure) {
  model::Team t = smallTeam();
  t.Preview = true;
  apptest::ViewHarness h(newApp(t, ""));
  App& a = h.app();
  int made = 0;
  // Replaces the terminal factory with one that always fails and counts its calls.
  a.newTerminal = [&](const model::Member& m) -> base::Result<std::shared_ptr<velk::terminal::Terminal>> {
    ++made;
    EXPECT_EQ(m.ID, "dev");
    return std::unexpected(base::Error::New("terminal: no libghostty-vt"));
  };
  a.selected = "dev";
  h.settle();
  expectDump(h.Dump(), {"\"无法打开终端\"", "\"terminal: no libghostty-vt\"", "\"预览 · 本地 shell\""},
             {"Terminal Stream"});
  EXPECT_GE(made, 1);
  // A failed start leaves nothing kept, which is what lets the next frame try again.
  EXPECT_TRUE(a.shells.empty() && a.terms.empty());
  const int before = made;
  // Invalidating forces a frame, and the factory must be called again.
  h.ui().Invalidate();
  h.ui().Frame();
  EXPECT_GT(made, before);
}

// Bringing the team up: refused in sample mode and while another long
// operation runs; otherwise a run through the real engine that opens its
// panel and collects every Member's outcome.
TEST(BringUp, Runs) {
  std::shared_ptr<App> sample = newApp(smallTeam(), "");
  // The sample app refuses with a note and raises none of the run flags.
  sample->bringUp(false);
  EXPECT_EQ(sample->notice, "示例数据：不能上线，没有运行 tavro");
  EXPECT_FALSE(sample->failed || sample->upping || sample->upOpen);

  apptest::LiveTeam lt;
  std::shared_ptr<App> a = newLiveApp(lt.p, lt.UserEnv(), "");
  a->sending = true;
  a->bringUp(false);
  EXPECT_EQ(a->notice, "交给 Orchestrator 的 Todo还在进行，完成后再上线");
  EXPECT_TRUE(a->failed);
  EXPECT_FALSE(a->upping);

  a->sending = false;
  a->selected = "coder";
  a->records = true;
  // The true argument shows up as upping->adjust.
  a->bringUp(true);
  ASSERT_TRUE(a->upping);
  EXPECT_TRUE(a->upping->adjust);
  EXPECT_TRUE(a->upOpen && a->refit && a->glide);
  // Starting a bring-up closes the Member panel and the records panel and clears any earlier
  // failure and notice.
  EXPECT_TRUE(a->selected.empty());
  EXPECT_FALSE(a->records || a->failed);
  EXPECT_TRUE(a->notice.empty());
  EXPECT_EQ(a->underway(), "上线");
  // Waiting for the workers, then receive, applies their outcome on this thread.
  a->threads.waitIdle();
  a->receive();
  ASSERT_TRUE(a->upping);
  EXPECT_TRUE(a->upping->done);
  EXPECT_TRUE(a->upping->err.ok()) << a->upping->err.Text();
  // One outcome per Member in the live team's configuration.
  EXPECT_EQ(a->upping->results.size(), apptest::LiveTeam::Config().Members.size());
  EXPECT_TRUE(a->upping->upped);
  // The read follows once the outcome is in.
  a->threads.waitIdle();
  a->receive();
  EXPECT_TRUE(a->loaded) << "the run ends with a read";
  // The app is closed and its workers drained before the live team goes out of scope.
  a->close();
  a->threads.waitIdle();
}

TEST(MemberPanel, Close) {
  apptest::ViewHarness h(newApp(smallTeam(), ""));
  App& a = h.app();
  a.selected = "dev";
  a.wide = true;
  a.focusTerm = true;
  // Every flag is set beforehand so the test sees closePanel clear each one.
  a.closePanel();
  EXPECT_TRUE(a.selected.empty());
  EXPECT_FALSE(a.wide || a.focusTerm);
  EXPECT_TRUE(a.refit && a.glide);
}

TEST(ContextBand, Reasons) {
  struct Row {
    const char* name;
    std::function<void(App&, model::Member&)> set;
    const char* compact;
    const char* rotate;
  };
  // An empty string means the action is allowed; otherwise it is the reason shown. Each row checks
  // compacting and rotating side by side.
  const Row rows[] = {
      {"idle", [](App&, model::Member& m) { m.Status = model::Status::Idle; }, "", ""},
      {"removed first", [](App&, model::Member& m) { m.Removed = true; m.Status = model::Status::Offline; },
       "dev 已从 Team 配置删去", "dev 已从 Team 配置删去"},
      {"offline", [](App&, model::Member& m) { m.Status = model::Status::Offline; }, "dev 不在线", "dev 不在线"},
      {"blocked", [](App&, model::Member& m) { m.Status = model::Status::Blocked; }, "dev 正在等待你", "dev 正在等待你"},
      {"rotating",
       [](App& a, model::Member& m) {
         m.Status = model::Status::Idle;
         // An entry in rotations for dev blocks both actions whatever its status.
         a.rotations["dev"] = Rotation{};
       },
       "正在轮换", "正在轮换"},
      {"working compacts, not rotates", [](App&, model::Member&) {}, "", "dev 正在工作"},
      {"holds a task",
       [](App&, model::Member& m) {
         m.Status = model::Status::Idle;
         // Holding a task blocks rotation only; compacting stays allowed.
         m.Task = "T4";
       },
       "", "T4 未完成"},
      {"delegated an open task",
       [](App& a, model::Member& m) {
         m.Status = model::Status::Idle;
         model::Record r = closed("T9", "lead", true);
         r.From = "dev";
         // dev delegated T9 to lead and it is still open, which blocks rotation.
         r.Returned = {};
         a.team.Records.push_back(r);
       },
       "", "它交出的 T9 还没有交回 Result"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A fresh app per row so no row's edits leak into the next.
    std::shared_ptr<App> a = newApp(smallTeam(), "");
    model::Member& m = a->team.Members[1];
    r.set(*a, m);
    EXPECT_EQ(a->cannotCompact(m), r.compact);
    EXPECT_EQ(a->cannotRotate(m), r.rotate);
  }
}

TEST(ContextBand, SampleModeNotes) {
  std::shared_ptr<App> a = newApp(smallTeam(), "");
  const model::Member& m = a->team.Members[1];
  // In the sample app compacting only records a note; nothing is sent.
  a->compact(m);
  ASSERT_TRUE(a->compacted);
  EXPECT_EQ(a->compacted->text, "示例数据：没有向 dev 送入压缩命令");
  a->confirming = "dev";
  // Rotating clears the pending confirmation, leaves a note and starts no rotation.
  a->rotate(m, false);
  EXPECT_TRUE(a->confirming.empty());
  EXPECT_EQ(a->compacted->text, "示例数据：没有轮换 dev 的 Agent 会话");
  EXPECT_TRUE(a->rotations.empty());
}

TEST(ContextBand, RotationViews) {
  struct Row {
    const char* name;
    Rotation r;
    std::initializer_list<std::string_view> want;
    std::initializer_list<std::string_view> never;
  };
  const Row rows[] = {
      {"running",
       Rotation{.steps = {{.What = "等待交接摘要", .Took = 2500ms, .Done = true}, {.What = "结束会话"}}},
       {"\"正在轮换 dev 的 Agent 会话\"", "\"✓\"", "\"3 秒\"", "\"·\""},
       {"\"×\"", "完成"}},
      {"no hand-off",
       Rotation{.steps = {{.What = "等待交接摘要"}},
                .done = true,
                .err = base::Wrapf(session::ErrNoHandoff, "轮换 dev：{}", session::ErrNoHandoff)},
       {"\"没有轮换\"", "\"×\"", "\"·\"", "不带交接摘要轮换", "完成"},
       {"\"✓\""}},
      {"without hand-off, done",
       Rotation{.noHandoff = true,
                .steps = {{.What = "结束会话", .Took = 400ms, .Done = true},
                          {.What = "启动新会话", .Took = 1s, .Done = true},
                          {.What = "送入交接摘要", .Done = true}},
                .done = true,
                .result = session::Rotation{}},
       {"\"已轮换 dev 的 Agent 会话\"", "\"不到 1 秒\"", "\"1 秒\"",
        "新会话在线；上下文没有延续：上一个会话没有留下交接摘要"},
       {"等待交接摘要", "不带交接摘要轮换"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    model::Team t = smallTeam();
    t.Members[1].Status = model::Status::Idle;
    apptest::ViewHarness h(newApp(t, ""));
    h.app().selected = "dev";
    // The rotation is set before settling so the first frame already shows it; 2500ms reads as "3
    // 秒" and 400ms as "不到 1 秒".
    h.app().rotations["dev"] = r.r;
    h.settle();
    expectDump(h.Dump(), r.want, r.never);
  }
}

TEST(TodoBox, Header) {
  auto todo = [](bool returned) {
    model::Record r = closed("T4", "lead", returned);
    r.From.clear();
    return r;
  };
  struct Row {
    const char* name;
    std::vector<model::Record> records;
    std::initializer_list<std::string_view> want;
    std::initializer_list<std::string_view> never;
  };
  const Row rows[] = {
      {"no Todo", {}, {"\"没有进行中的 Todo\""}, {"全部", "上一个"}},
      {"the last Todo withdrawn", {todo(false)}, {"\"上一个 · T4 已撤回\"", "\"全部 1\""}, {"的 Result 已交回"}},
      {"a fresh result", {todo(true)}, {"\"Todo T4 的 Result 已交回\"", "group \"查看 Todo T4 的 Result\""}, {"上一个 · "}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    model::Team t = smallTeam();
    t.Records = r.records;
    apptest::ViewHarness h(newApp(t, ""));
    // opened is set well before the records' fixed send time, so every record falls after the app
    // was opened.
    h.app().opened = base::Time::FromUnix(1'700'000'000, 0);
    h.settle();
    expectDump(h.Dump(), r.want, r.never);
  }
}

TEST(Composer, Keys) {
  struct Row {
    const char* name;
    velk::ui::Key key;
    velk::ui::Modifiers mods;
    // Only plain Enter and primary-modifier Enter send; any Shift or Alt passes the key on; only
    // an unmodified Escape closes.
    ComposerKey want;
  } rows[] = {
      {"Enter", velk::ui::KeyEnter, 0, ComposerKey::Send},
      {"Command+Enter", velk::ui::KeyEnter, velk::ui::PrimaryModifier, ComposerKey::Send},
      {"Shift+Enter", velk::ui::KeyEnter, velk::ui::ModShift, ComposerKey::Pass},
      {"Command+Shift+Enter", velk::ui::KeyEnter, velk::ui::PrimaryModifier | velk::ui::ModShift, ComposerKey::Pass},
      {"Option+Enter", velk::ui::KeyEnter, velk::ui::ModAlt, ComposerKey::Pass},
      {"Escape", velk::ui::KeyEscape, 0, ComposerKey::Close},
      {"Shift+Escape", velk::ui::KeyEscape, velk::ui::ModShift, ComposerKey::Pass},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(composerKey(r.key, r.mods), r.want);
  }
}

TEST(Composer, Outcomes) {
  std::shared_ptr<App> a = newApp(smallTeam(), "");
  // Blanks and new lines are inert.
  a->send(" \n\t ");
  // A whitespace-only draft starts no send.
  EXPECT_FALSE(a->sending);
  // Without a live link nothing starts, so nothing waits for an outcome.
  a->send("修复登录页的报错");
  a->withdraw("T1");
  // The app has no live link, so neither the send nor the withdrawal starts anything that waits.
  EXPECT_FALSE(a->sending);
  EXPECT_TRUE(a->cancelling.empty());

  // Text typed during a send survives; the sent text alone is cleared.
  task::UpdateResult ok;
  ok.Record = task::Record{.ID = "T7", .Delivery = "sent"};
  a->sending = true;
  a->draft = "修复登录页的报错 再补一句";
  a->firstTodo = true;
  // The draft holds more than the sent text, so only that sent part is removed and the rest stays.
  a->sent(ok, "lead", "修复登录页的报错");
  EXPECT_EQ(a->draft, "修复登录页的报错 再补一句");
  EXPECT_EQ(a->notice, "已交出 Todo T7");
  EXPECT_FALSE(a->sending || a->firstTodo || a->failed);
  a->draft = "修复登录页的报错";
  // A draft equal to the sent text is cleared entirely.
  a->sent(ok, "lead", "修复登录页的报错");
  EXPECT_TRUE(a->draft.empty());

  ok.Record->Delivery = std::string(task::kPending);
  // A pending delivery keeps the hand-over notice and adds that delivery is still to be retried.
  a->sent(ok, "lead", "x");
  EXPECT_EQ(a->notice, "已交出 Todo T7；还没看到 项目协调 开始处理，值守会续送");

  task::UpdateResult bad;
  bad.Err = base::Error::New("超时");
  a->draft = "留着";
  // A failure shows the error text as the notice, sets failed and keeps the draft for another try.
  a->sent(bad, "lead", "留着");
  EXPECT_EQ(a->notice, "超时");
  EXPECT_TRUE(a->failed);
  EXPECT_EQ(a->draft, "留着");

  struct Row {
    const char* how;
    const char* want;
  } rows[] = {
      {"sent", "已撤回 Todo T7，已通知 项目协调 "},
      {"pending", "已撤回 Todo T7；撤回通知还没有送进 项目协调 的会话，值守会续送"},
      {"", "已撤回 Todo T7；没能通知 项目协调 ，它已不在 Team 配置中"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.how);
    a->cancelling = "T7";
    task::UpdateResult w;
    w.Record = task::Record{.ID = "T7", .Notice = r.how};
    // Each Notice value picks its own message; an empty Notice means the Member is no longer in
    // the Team configuration.
    a->withdrawn(w, "T7", "lead");
    EXPECT_EQ(a->notice, r.want);
    EXPECT_TRUE(a->cancelling.empty());
    EXPECT_FALSE(a->failed);
  }

  // Opening a Todo's record clears only its own hand-over notice.
  a->notice = "已交出 Todo T7";
  a->openTodoRecord("T8");
  EXPECT_EQ(a->notice, "已交出 Todo T7");
  a->openTodoRecord("T7");
  EXPECT_TRUE(a->notice.empty());
  EXPECT_TRUE(a->records);
  EXPECT_EQ(a->record, "T7") << "the records panel opens on the Todo";
}

TEST(Composer, PreviewSendIsANote) {
  model::Team t = smallTeam();
  t.Preview = true;
  std::shared_ptr<App> a = newApp(t, "");
  a->composing = true;
  a->draft = "试一下";
  // In preview mode sending clears the draft and closes the composer, but only leaves a note.
  a->send(a->draft);
  EXPECT_TRUE(a->draft.empty());
  EXPECT_FALSE(a->composing || a->sending);
  EXPECT_EQ(a->notice, "示例数据：Team 尚未上线，Todo 没有发出");
}

}  // namespace
}  // namespace app
