/*
 * Tests the switcher's helpers (the recent list, describe, locate, path expansion and display,
 * listProjects) and App's switch operations. SwitchTest gives each test a fresh temporary root,
 * points HOME at its "home" folder and restores HOME afterwards. SwitchToTest adds a live App over
 * a LiveTeam whose opener records each folder it is asked for. Work started by the App runs on its
 * threads, so tests call run(), which waits for them to go idle and only then applies the
 * handed-back results through receive().
 */
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/apptest/apptest.h"
#include "app/apptest/view.h"
#include "app/recent.h"
#include "base/file.h"
#include "base/filepath.h"
#include "base/strings.h"
#include "internal/session/state.h"
#include "internal/tavro/tavrotest/fake.h"
#include "internal/team/team.h"

namespace app {
namespace {

namespace fs = std::filesystem;

// A fresh folder with helpers to make projects in it, removed with the test;
// HOME points into it while it lives.
class SwitchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "app_switch_XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so tmpl becomes the name of the folder it created.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = *base::filepath::Abs(tmpl);
    cfg_ = dir("cfg");
    // HOME is kept in an optional so TearDown can tell an unset HOME from an empty one and restore
    // it exactly.
    if (const char* h = std::getenv("HOME")) home_ = h;
    ::setenv("HOME", dir("home").c_str(), 1);
  }
  void TearDown() override {
    if (home_) ::setenv("HOME", home_->c_str(), 1);
    else ::unsetenv("HOME");
    // The root is removed only after HOME is restored, since HOME pointed inside it.
    fs::remove_all(root_);
  }
  std::string dir(std::string_view rel) const { return root_ + "/" + std::string(rel); }
  // Writes .tavro-team/team.json under rel with the given project name: one "lead" Member, plus a
  // "coder" under it when members is above one.
  void team(std::string_view rel, std::string name, int members) {
    team::Config cfg;
    cfg.Project = std::move(name);
    cfg.Members.push_back({.ID = "lead", .Agent = "claude"});
    if (members > 1) cfg.Members.push_back({.ID = "coder", .Parent = "lead", .Agent = "codex"});
    ASSERT_FALSE(base::MkdirAll(dir(rel) + "/.tavro-team"));
    ASSERT_FALSE(team::Save(dir(rel) + "/.tavro-team/team.json", cfg));
  }
  // A folder with only a runtime state recording a team-building session.
  void building(std::string_view rel) {
    ASSERT_FALSE(base::MkdirAll(dir(rel) + "/.tavro-team"));
    session::State st;
    st.Build = session::Building{.Tab = "t1", .Pane = "p1", .Kind = "claude"};
    // The Open result is dereferenced without a check; the folder was made on the line above.
    ASSERT_FALSE(session::SaveState(*session::Open(dir(rel)), st));
  }

  std::string root_, cfg_;
  std::optional<std::string> home_;
};

TEST_F(SwitchTest, RememberKeepsTenNewestFirst) {
  EXPECT_TRUE(loadRecent(cfg_).empty()) << "a missing file";
  // Remembers /p0 through /p10, eleven folders; then /p5 again moves to the front instead of being
  // added twice, and the oldest, /p0, falls off the ten kept.
  for (int i = 0; i < 11; ++i) ASSERT_FALSE(remember(cfg_, fmt::format("/p{}", i)));
  ASSERT_FALSE(remember(cfg_, "/p5"));
  std::vector<std::string> want{"/p5", "/p10", "/p9", "/p8", "/p7", "/p6", "/p4", "/p3", "/p2", "/p1"};
  EXPECT_EQ(loadRecent(cfg_), want);
  // The file is a two-space-indented JSON array of strings with a trailing newline.
  EXPECT_EQ(*base::ReadFile(cfg_ + "/recent.json"),
            "[\n  \"/p5\",\n  \"/p10\",\n  \"/p9\",\n  \"/p8\",\n  \"/p7\",\n  \"/p6\",\n  \"/p4\",\n  \"/p3\",\n  "
            "\"/p2\",\n  \"/p1\"\n]\n");
  // Broken JSON, an object and an array of numbers all load as an empty list.
  for (const char* bad : {"{", "{\"a\":1}", "[1,2]"}) {
    ASSERT_FALSE(base::WriteFile(cfg_ + "/recent.json", bad));
    EXPECT_TRUE(loadRecent(cfg_).empty()) << bad;
  }
}

TEST_F(SwitchTest, RememberingAtOnceLosesNothing) {
  // Before, two writers shared one temporary name and one read-modify-write
  // could overwrite another's: entries were lost, or a half-written file was
  // renamed into place.
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i) {
    ts.emplace_back([this, i] { EXPECT_FALSE(remember(cfg_, fmt::format("/p{}", i))); });
  }
  for (std::thread& t : ts) t.join();
  std::vector<std::string> got = loadRecent(cfg_);
  // Which thread finishes last decides the order, so only the set of entries is compared; eight
  // entries stay under the cap of ten.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"/p0", "/p1", "/p2", "/p3", "/p4", "/p5", "/p6", "/p7"}));
}

TEST_F(SwitchTest, DescribeAndLocate) {
  team("shop", "商店", 2);
  building("new");
  ASSERT_FALSE(base::MkdirAll(dir("bare")));
  ASSERT_FALSE(base::MkdirAll(dir("shop/src")));
  struct Row {
    std::string rel;
    Choice want;
    std::string up, here;  // locate's error with and without the upward search; empty: found
  };
  // shop has a team; new has only a building state and still counts as found; bare has no config;
  // gone does not exist; shop/src is found only by the upward search, through shop.
  const std::vector<Row> rows = {
      {"shop", {.name = "商店", .members = 2, .online = true}, "", ""},
      {"new", {.name = "new", .building = true}, "", ""},
      {"bare", {.name = "bare", .why = "没有 Team 配置"},
       " 及其上级目录中都没有 Team 配置（.tavro-team/team.json），没有切换",
       " 中没有 Team 配置（.tavro-team/team.json），没有切换"},
      {"gone", {.name = "gone", .why = "目录已不存在"}, " 不存在，没有切换", " 不存在，没有切换"},
      {"shop/src", {.name = "src", .why = "没有 Team 配置"}, "", " 中没有 Team 配置（.tavro-team/team.json），没有切换"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.rel);
    Choice want = r.want;
    want.dir = dir(r.rel);
    // The second argument lists the folders treated as online, so only shop's row expects online.
    Choice got = describe(dir(r.rel), {dir("shop")});
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.dir, want.dir);
    EXPECT_EQ(got.members, want.members);
    EXPECT_EQ(got.online, want.online);
    EXPECT_EQ(got.why, want.why);
    EXPECT_EQ(got.building, want.building);
    for (bool upward : {true, false}) {
      const std::string& err = upward ? r.up : r.here;
      base::Result<session::Project> p = locate(dir(r.rel), upward);
      if (err.empty()) {
        EXPECT_TRUE(p) << upward << " " << p.error().Text();
      } else {
        ASSERT_FALSE(p) << upward;
        EXPECT_EQ(p.error().Text(), dir(r.rel) + err);
      }
    }
  }
  // The upward search from shop/src resolves to shop itself, not to the subfolder.
  EXPECT_EQ(locate(dir("shop/src"), true)->Dir, dir("shop"));
}

TEST_F(SwitchTest, PathsAsTypedAndShown) {
  const std::string h = dir("home");
  struct Row {
    std::string in, expanded, homed;
  };
  // expand trims the outer spaces and replaces a leading ~ but keeps spaces inside; ~user is left
  // alone; homed shortens a HOME prefix only at a path boundary (h + "x" stays whole) and returns
  // typed ~ text unchanged.
  const std::vector<Row> rows = {
      {"  ~/ x  ", h + "/ x", "  ~/ x  "},
      {"~", h, "~"},
      {"~user/x", "~user/x", "~user/x"},
      {h + "/proj", h + "/proj", "~/proj"},
      {h + "x", h + "x", h + "x"},
      {"/etc", "/etc", "/etc"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(expand(r.in), r.expanded);
    EXPECT_EQ(homed(r.in), r.homed);
  }
  // 52 code points after "~" are shown whole, 53 as 17 + "…" + 34.
  const std::string tail51 = "/" + std::string(20, 'a') + std::string(30 * 3 / 3, 'b');  // 51 ASCII
  // With "~", tail51 gives 52 code points, the most that are shown whole.
  ASSERT_EQ(tail51.size(), 51u);
  EXPECT_EQ(shownDir(h + tail51), "~" + tail51);
  const std::string tail52 = "/项" + tail51.substr(1);  // 52 code points, one of them wide
  const std::string shown = shownDir(h + tail52);
  // "~/项" is 3 code points, so 14 more ASCII make the 17 kept in front of "…", followed by the
  // last 34 bytes, which here are all ASCII.
  EXPECT_EQ(shown, "~/项" + tail51.substr(1, 14) + "…" + tail52.substr(tail52.size() - 34));
  // 17 + 1 + 34 = 52 code points, one of them the ellipsis.
  EXPECT_EQ(base::RuneCount(shown), 52u);
  ::unsetenv("HOME");
  // With HOME unset, homed leaves the path as it is and expand replaces ~ with nothing, giving
  // "/x".
  EXPECT_EQ(homed("/x"), "/x");
  EXPECT_EQ(expand("~/x"), "/x");
}

TEST_F(SwitchTest, ListProjects) {
  team("alpha", "Alpha", 2);
  team("cur", "Cur", 1);
  team("old", "Old", 1);
  ASSERT_FALSE(base::MkdirAll(dir("b")));
  auto fake = std::make_shared<tavro::tavrotest::Fake>();
  // alpha gets a workspace with a running lead agent, so it is listed as online; b gets a
  // workspace but has no team config.
  std::string pane = fake->AddWorkspace(dir("alpha")).Pane.ID;
  ASSERT_TRUE(fake->AddAgent(pane, session::ProjectID(dir("alpha")) + "-lead", "claude"));
  fake->AddWorkspace(dir("b"));
  // Remembered oldest first, so the recent list reads old, cur, alpha, b, gone.
  for (const char* d : {"gone", "b", "alpha", "cur", "old"}) ASSERT_FALSE(remember(cfg_, dir(d)));
  session::Env env;
  env.Tavro = fake;

  ProjectList l = listProjects(base::Background(), env, cfg_, dir("cur"));
  ASSERT_TRUE(l.current);
  EXPECT_EQ(l.current->name, "Cur");
  ASSERT_EQ(l.online.size(), 1u);
  EXPECT_EQ(l.online[0].name, "Alpha");
  EXPECT_TRUE(l.online[0].online);
  EXPECT_EQ(l.online[0].members, 2);
  std::vector<std::string> recent;
  for (const Choice& ch : l.recent) recent.push_back(ch.name + "|" + ch.why);
  // cur is the current project and alpha is online, so neither is repeated in recent, which keeps
  // Old, b and gone in that order.
  EXPECT_EQ(recent, (std::vector<std::string>{"Old|", "b|没有 Team 配置", "gone|目录已不存在"}));
  ASSERT_EQ(l.bare.size(), 1u);
  // bare holds the workspaces with no team config.
  EXPECT_EQ(l.bare[0].Dir, dir("b"));
  EXPECT_TRUE(l.tavro.empty() && l.bareWhy.empty());

  fake->Fail("Agents", "boom", "agents failed");
  fake->Fail("Workspaces", "boom", "workspaces failed");
  // With both tavro calls failing, each error lands in its own field. Nothing is online and there
  // is no current project, so all five remembered folders come back as recent.
  l = listProjects(base::Background(), env, cfg_, "");
  EXPECT_FALSE(l.current);
  EXPECT_FALSE(l.tavro.empty());
  EXPECT_FALSE(l.bareWhy.empty());
  EXPECT_TRUE(l.online.empty() && l.bare.empty());
  EXPECT_EQ(l.recent.size(), 5u) << "the recent list is built all the same";

  l = listProjects(base::Background(), session::Env{}, cfg_, "");
  // An Env with no tavro client asks nothing, so no errors are reported.
  EXPECT_TRUE(l.tavro.empty() && l.bareWhy.empty()) << "without a client nothing is asked";
}

// Switching a live state over a LiveTeam.
class SwitchToTest : public SwitchTest {
 protected:
  void SetUp() override {
    SwitchTest::SetUp();
    a_ = newLiveApp(lt_.p, lt_.UserEnv(), cfg_);
    // The opener records every folder asked for and returns a plain App named "next", so no second
    // live team is started.
    a_->opener = [this](std::string_view d) {
      opened_.emplace_back(d);
      return newApp(model::Team{.Project = "next", .Dir = std::string(d)}, cfg_);
    };
  }
  void TearDown() override {
    // Closing and then waiting for the threads keeps any worker from outliving the App and the
    // temporary folder.
    a_->close();
    a_->threads.waitIdle();
    SwitchTest::TearDown();
  }
  void run() {
    // Handed-back results are applied only in receive, so the threads must be idle first or
    // results could be missed.
    a_->threads.waitIdle();
    a_->receive();
  }
  apptest::LiveTeam lt_;
  std::shared_ptr<App> a_;
  std::vector<std::string> opened_;
};

TEST_F(SwitchToTest, Switches) {
  team("shop", "商店", 1);
  a_->projects.open = true;
  // The folder already shown: the switcher closes, recent.json untouched.
  a_->switchTo(lt_.p.Dir, true);
  // opening is set synchronously, before run applies anything.
  EXPECT_EQ(a_->projects.opening, lt_.p.Dir);
  run();
  EXPECT_FALSE(a_->projects.open);
  EXPECT_TRUE(a_->projects.opening.empty());
  EXPECT_FALSE(a_->next);
  EXPECT_FALSE(fs::exists(cfg_ + "/recent.json"));

  struct Row {
    const char* name;
    std::function<void(App&)> set;
    std::string text;
    std::string note;
  };
  const std::vector<Row> refusals = {
      {"bringing up", [](App& a) { a.upping = Upping{}; }, dir("shop"), "上线还在进行，完成后再切换 Project"},
      {"empty", [](App&) {}, "  ", "输入一个目录：它或它的上级目录中有 Team 配置"},
      {"preview", [](App& a) { a.team.Preview = true; }, dir("shop"),
       "示例数据：不能切换 Project，没有读取任何目录，也没有运行 tavro"},
  };
  // Each refusal is decided on the calling thread, so the note is checked without run.
  for (const Row& r : refusals) {
    SCOPED_TRACE(r.name);
    // Every row's setup persists on the shared App, so both flags are reset first.
    a_->upping.reset();
    a_->team.Preview = false;
    r.set(*a_);
    a_->switchTo(r.text, true);
    EXPECT_EQ(a_->projects.note, r.note);
    EXPECT_TRUE(a_->projects.opening.empty());
  }
  a_->upping.reset();
  a_->team.Preview = false;

  // A missing folder fails in locate, and its error text becomes the note.
  a_->switchTo(dir("nowhere"), true);
  run();
  EXPECT_EQ(a_->projects.note, dir("nowhere") + " 不存在，没有切换");

  a_->projects.open = true;
  // Without the upward search, shop is still found, because it holds its own config.
  a_->switchTo(dir("shop"), false);
  run();
  EXPECT_TRUE(a_->projects.note.empty());
  EXPECT_EQ(opened_, std::vector<std::string>{dir("shop")});
  ASSERT_TRUE(a_->next);
  EXPECT_EQ(a_->next->team.Dir, dir("shop"));
  EXPECT_FALSE(a_->projects.open);
  EXPECT_EQ(loadRecent(cfg_), std::vector<std::string>{dir("shop")});

  // The window puts the new state in place, keeping the settings and catalog.
  a_->set.FontSize = 15;
  std::shared_ptr<App> next = a_->next;
  // Settling the view makes the window adopt next in place of a_.
  apptest::ViewHarness h(a_);
  h.settle();
  EXPECT_EQ(&h.app(), next.get());
  EXPECT_EQ(h.app().set.FontSize, 15);
  EXPECT_EQ(h.app().themes, a_->themes);
  EXPECT_TRUE(a_->closed());
}

TEST_F(SwitchToTest, ChecksTypedFoldersAndFinds) {
  team("home/shop", "商店", 1);
  // HOME points at root/home, so the padded " ~/shop " expands to the shop made under it.
  a_->projects.typed = " ~/shop ";
  a_->checkTyped();
  EXPECT_EQ(a_->projects.checking, " ~/shop ");
  // A second call with the same text is ignored while the first check is still in flight.
  a_->checkTyped();  // the same text is not checked twice
  run();
  EXPECT_TRUE(a_->projects.checking.empty());
  EXPECT_EQ(a_->projects.checked.dir, dir("home/shop"));
  EXPECT_TRUE(a_->projects.checked.exists);
  EXPECT_TRUE(a_->projects.checked.team);

  a_->openProjects();
  EXPECT_TRUE(a_->projects.open && a_->projects.finding);
  run();
  EXPECT_FALSE(a_->projects.finding);
  ASSERT_TRUE(a_->projects.list);
  ASSERT_TRUE(a_->projects.list->current);
  EXPECT_EQ(a_->projects.list->current->name, "demo");
}

}  // namespace
}  // namespace app
