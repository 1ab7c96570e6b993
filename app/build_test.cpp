/*
 * Exercises the App's team-building flow through its view and its engine hooks: choosing the agent
 * kind, opening a building session with progress and retry, the refusals that keep one attempt at
 * a time, and ending the session. BuildTest gives each test a temporary root holding a config
 * folder and a `shop` folder. It also gives a live App whose Engine entries the test scripts, and
 * an opener that records every App it makes. Work started on the App's thread pool reaches the App
 * only through its queue, so each action is followed by run(), or waitIdle and settle, before
 * state is checked. Gate holds an engine call open until the test supplies its answer.
 */
#include <stdlib.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/apptest/apptest.h"
#include "app/apptest/view.h"
#include "app/recent.h"
#include "app/startup.h"
#include "base/filepath.h"
#include "internal/session/state.h"

namespace app {
namespace {

namespace fs = std::filesystem;

// One call of the building entry.
struct Opened {
  // The folder and kind one building call received; defaulted equality lets a whole call log be
  // compared in one EXPECT_EQ.
  std::string dir, kind;
  friend bool operator==(const Opened&, const Opened&) = default;
};

// Answers handed to a held engine entry one at a time, and its calls.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<base::Error> answers;
  int calls = 0;

  // The call is counted before blocking, so a test can check how many calls began while one is
  // still held; answers are consumed in the order answer() queued them.
  base::Error wait() {
    std::unique_lock lock(mu);
    ++calls;
    cv.wait(lock, [this] { return !answers.empty(); });
    base::Error e = answers.front();
    answers.pop_front();
    return e;
  }
  // The lock is released before notifying; every waiter wakes, the first to see an answer takes
  // the front one, and the rest go back to waiting.
  void answer(base::Error e) {
    {
      std::lock_guard lock(mu);
      answers.push_back(std::move(e));
    }
    cv.notify_all();
  }
};

// A live state over a LiveTeam whose building entries a test scripts; the
// opener records the folders it opens and the states it made.
class BuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, which is why the string's own buffer is
    // passed; the result is then made absolute for the paths below.
    std::string tmpl = ::testing::TempDir() + "app_build_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = *base::filepath::Abs(tmpl);
    cfg_ = root_ + "/cfg";
    shop_ = root_ + "/shop";
    ASSERT_TRUE(fs::create_directories(shop_));
  }
  void TearDown() override {
    // Closing before waiting lets engine calls held on their context end, so the pool can drain
    // before the folders are removed.
    if (a_) {
      a_->close();
      a_->threads.waitIdle();
    }
    fs::remove_all(root_);
  }
  void make(Engine eng) {
    a_ = newLiveApp(lt_.p, lt_.UserEnv(), cfg_, std::move(eng));
    // Called from the worker thread that openBuilding starts, hence the lock; each App it makes
    // has project "next" and the folder asked for.
    a_->opener = [this](std::string_view d) {
      std::lock_guard lock(mu_);
      opened_.push_back(newApp(model::Team{.Project = "next", .Dir = std::string(d)}, cfg_));
      return opened_.back();
    };
  }
  // An engine whose building entry records its calls and answers with `r`
  // (its project, when set, the folder asked for), after reporting `steps`.
  Engine scripted(session::OpenedBuilding r, std::vector<session::BuildStep> steps = {}) {
    Engine eng;
    // Steps are reported synchronously before the outcome returns, so their queued updates land
    // ahead of the final one; with no error and no project folder, the built folder is the one
    // asked for.
    eng.OpenBuilding = [this, r, steps](const base::Context&, const session::Env&, std::string_view dir,
                                        std::string_view kind, const session::BuildProgress& progress) {
      {
        std::lock_guard lock(mu_);
        calls_.push_back({std::string(dir), std::string(kind)});
      }
      for (session::BuildStep s : steps) progress(s);
      session::OpenedBuilding out = r;
      if (!out.Err && out.Result.Project.Dir.empty()) out.Result.Project.Dir = std::string(dir);
      return out;
    };
    return eng;
  }
  void run() {
    // Each round waits for the pool and then applies queued jobs; three rounds cover a job that
    // starts further thread work when it is received.
    for (int i = 0; i < 3; ++i) {
      a_->threads.waitIdle();
      a_->receive();
    }
  }
  // A folder holding only a team-building binding, as opening leaves it.
  void bound(const std::string& dir) {
    // Saves a State carrying only a Build binding, so the folder has the team directory but no
    // team written in it.
    ASSERT_TRUE(fs::create_directories(dir + "/.tavro-team"));
    session::State st;
    st.Build = session::Building{.Tab = "t1", .Pane = "p1", .Kind = "claude"};
    ASSERT_FALSE(session::SaveState(*session::Open(dir), st));
  }

  apptest::LiveTeam lt_;
  std::shared_ptr<App> a_;
  std::string root_, cfg_, shop_;
  std::mutex mu_;
  std::vector<Opened> calls_;
  std::vector<std::shared_ptr<App>> opened_;
};

bool has(const std::string& dump, std::string_view text) { return dump.find(text) != std::string::npos; }

// The engine reports BuildSkills and then fails there, so the progress shows the first step
// crossed and the later two dotted.
TEST_F(BuildTest, ChooserPreselectsTheKindAndAFailureOffersRetry) {
  make(scripted({.Result = {.At = session::BuildSkills}, .Err = base::Error::New("写不进 .claude/skills")},
                {session::BuildSkills}));
  apptest::ViewHarness h(a_);
  a_->projects.open = true;
  a_->projects.list = ProjectList{.bare = {{.ID = "w5", .Label = "shop", .Dir = shop_}}};
  h.settle();
  EXPECT_EQ(a_->kindFor(shop_), "claude");

  ASSERT_TRUE(h.ClickLabel("shop 的建 Team 选项"));
  EXPECT_EQ(a_->build.choosing, shop_);
  EXPECT_EQ(a_->build.kind, "claude");
  EXPECT_TRUE(has(h.Dump(), "建 Team 的选项"));
  a_->build.kind = "codex";  // as the selector sets it
  EXPECT_EQ(a_->kindFor(shop_), "codex");
  ASSERT_TRUE(h.ClickLabel("建 Team · shop"));
  run();
  h.settle();
  EXPECT_EQ(calls_, (std::vector<Opened>{{shop_, "codex"}}));
  EXPECT_FALSE(a_->build.running);
  EXPECT_TRUE(a_->build.choosing.empty()) << "starting closes the chooser";
  EXPECT_EQ(a_->build.at, session::BuildSkills);
  EXPECT_EQ(a_->build.why, "写不进 .claude/skills");
  // The chooser is closed, so kindFor falls back to build.used, because build.dir is still the
  // failed folder.
  EXPECT_EQ(a_->kindFor(shop_), "codex") << "the kind last used";

  const std::string d = h.Dump();
  const size_t steps = d.find("建 Team 的进度");
  ASSERT_NE(steps, std::string::npos) << d;
  const std::string after = d.substr(steps);
  // The failed step is crossed, the two after it are dotted and muted.
  const size_t cross = after.find("\"×\""), first = after.find("写入建 Team Skill 与协作 Skill");
  const size_t dot1 = after.find("\"·\""), second = after.find("准备工作空间「shop Team」");
  const size_t dot2 = after.find("\"·\"", dot1 + 1), third = after.find("启动建 Team 会话");
  for (size_t at : {cross, first, dot1, second, dot2, third}) ASSERT_NE(at, std::string::npos) << after;
  EXPECT_LT(cross, first);
  EXPECT_LT(first, dot1);
  EXPECT_LT(dot1, second);
  EXPECT_LT(second, dot2);
  EXPECT_LT(dot2, third);
  EXPECT_TRUE(has(after, "写不进 .claude/skills"));
  EXPECT_FALSE(has(d, "建 Team · shop")) << "the row's build controls wait while the attempt is kept";

  ASSERT_TRUE(h.ClickLabel("重试"));
  run();
  EXPECT_EQ(calls_, (std::vector<Opened>{{shop_, "codex"}, {shop_, "codex"}}));
  // Retry passes the kept build.typed and build.used back into openBuilding.
  EXPECT_FALSE(a_->build.typed);
  EXPECT_EQ(a_->build.used, "codex");

  // A typed attempt is retried as typed.
  a_->openBuilding(shop_, true, "claude");
  run();
  // Retries the way the 重试 button does, from the fields kept in build.
  a_->openBuilding(a_->build.dir, a_->build.typed, a_->build.used);
  run();
  EXPECT_TRUE(a_->build.typed);
  EXPECT_EQ(calls_.back(), (Opened{shop_, "claude"}));
}

// Building the folder already shown: rebuild is set and the name comes from team.Project; since
// the built folder equals the current one, no App is opened, build is reset and showBuilding is
// set.
TEST_F(BuildTest, BuildingTheShownFolderStaysAndOpensItsSession) {
  make(scripted({.Result = {.Project = lt_.p, .At = session::BuildReady}},
                {session::BuildSkills, session::BuildTab, session::BuildAgent}));
  a_->projects.open = true;
  a_->openBuilding(lt_.p.Dir, false, "claude");
  EXPECT_TRUE(a_->build.rebuild);
  EXPECT_EQ(a_->build.name, "demo");
  EXPECT_EQ(a_->underway(), "为 demo 建 Team ");
  run();
  EXPECT_TRUE(opened_.empty());
  EXPECT_FALSE(a_->next);
  EXPECT_FALSE(a_->build.running);
  EXPECT_TRUE(a_->build.dir.empty()) << "the attempt is over";
  EXPECT_TRUE(a_->showBuilding);
  EXPECT_FALSE(a_->projects.open);
  // The built folder was remembered in the recent list under cfg_, even though the window did not
  // switch.
  EXPECT_EQ(loadRecent(cfg_), std::vector<std::string>{lt_.p.Dir});

  // The next snapshot carrying the session opens it.
  base::Result<session::Snapshot> s = session::TakeSnapshot(base::Background(), lt_.p, lt_.UserEnv());
  ASSERT_TRUE(s) << s.error().Text();
  // A snapshot carrying a Building status makes take select the building panel and clear
  // showBuilding.
  s->Building = session::BuildingStatus{};
  s->Building->Kind = "claude";
  a_->take(&*s, {}, {});
  EXPECT_EQ(a_->selected, model::kBuilding);
  EXPECT_FALSE(a_->showBuilding);
}

// Without another operation the opened App becomes next; with sending set, underway() is non-empty
// when the outcome arrives, so the opened App is closed and build keeps its folder at BuildReady.
TEST_F(BuildTest, BuildingAnotherFolderSwitchesUnlessATodoIsUnderWay) {
  bound(shop_);
  make(scripted({.Result = {.At = session::BuildReady}}));
  struct Row {
    const char* name;
    bool sending;
  };
  for (const Row& r : {Row{"switches", false}, Row{"a Todo is being sent", true}}) {
    SCOPED_TRACE(r.name);
    opened_.clear();
    a_->next.reset();
    a_->projects.open = true;
    a_->openBuilding(shop_, false, "claude");
    EXPECT_FALSE(a_->build.rebuild);
    EXPECT_EQ(a_->build.name, "shop");
    a_->sending = r.sending;  // before the outcome is taken
    run();
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0]->team.Dir, shop_);
    EXPECT_TRUE(opened_[0]->showBuilding);
    EXPECT_FALSE(a_->build.running);
    if (!r.sending) {
      EXPECT_EQ(a_->next, opened_[0]);
      EXPECT_TRUE(a_->build.dir.empty());
      EXPECT_FALSE(a_->projects.open);
      continue;
    }
    EXPECT_FALSE(a_->next);
    EXPECT_TRUE(opened_[0]->closed());
    EXPECT_EQ(a_->build.at, session::BuildReady);
    EXPECT_EQ(a_->build.dir, shop_) << "kept for the later switch";
    EXPECT_TRUE(a_->projects.open);
  }
  EXPECT_EQ(loadRecent(cfg_), std::vector<std::string>{shop_});

  // The kept session is listed among the workspaces with its "打开".
  a_->projects.list = ProjectList{};
  apptest::ViewHarness h(a_);
  h.settle();
  const std::string d = h.Dump();
  EXPECT_TRUE(has(d, "shop 的建 Team 会话已打开；交给 Orchestrator 的 Todo还在进行，没有切换")) << d;
  a_->sending = false;
  opened_.clear();
  // The button calls switchTo on build.dir; after the pool runs, the harness is showing the App
  // the opener made.
  ASSERT_TRUE(h.ClickLabel("打开 shop"));
  a_->threads.waitIdle();
  h.settle();
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(&h.app(), opened_[0].get()) << "the window shows the built folder";
}

TEST_F(BuildTest, RefusalsAndOneAttemptAtATime) {
  Engine eng;
  eng.OpenBuilding = [this](const base::Context& ctx, const session::Env&, std::string_view dir, std::string_view kind,
                            const session::BuildProgress&) {
    {
      std::lock_guard lock(mu_);
      calls_.push_back({std::string(dir), std::string(kind)});
    }
    // Only cancellation of the attempt's context lets this return, so the attempt stays running
    // through the refusals below.
    ctx.Wait();  // held until the state closes
    return session::OpenedBuilding{.Err = ctx.Err()};
  };
  make(eng);
  // A preview team refuses with a note before any state changes or thread starts.
  std::shared_ptr<App> sample = newApp(model::PreviewTeam("/work/demo", base::Time::Now()), "");
  sample->opener = a_->opener;
  sample->openBuilding(shop_, false, "claude");
  EXPECT_EQ(sample->projects.note, "示例数据：不能建 Team，没有写入任何文件，也没有运行 tavro");
  EXPECT_FALSE(sample->build.running);

  // A set Upping makes underway() name the bring-up, so the attempt is refused with a note.
  a_->upping = Upping{};
  a_->openBuilding(shop_, false, "claude");
  EXPECT_EQ(a_->projects.note, "上线还在进行，完成后再建 Team");
  a_->upping.reset();
  // Without an opener the built folder could not be opened, so openBuilding returns silently.
  auto opener = std::move(a_->opener);
  a_->opener = nullptr;
  a_->openBuilding(shop_, false, "claude");
  EXPECT_FALSE(a_->build.running) << "nothing to open the built folder with";
  a_->opener = std::move(opener);

  a_->openBuilding(shop_, false, "claude");
  EXPECT_TRUE(a_->build.running);
  EXPECT_TRUE(a_->projects.note.empty());
  // A second attempt while one runs is ignored, which the single entry in calls_ confirms below.
  a_->openBuilding(root_, false, "codex");
  EXPECT_EQ(a_->build.dir, shop_) << "one attempt at a time";
  // Switching projects is refused too while the attempt runs.
  a_->switchTo(root_, false);
  EXPECT_EQ(a_->projects.note, "为 shop 建 Team 还在进行，完成后再切换 Project");
  a_->close();  // cancels the attempt: its thread ends
  a_->threads.waitIdle();
  EXPECT_EQ(calls_, (std::vector<Opened>{{shop_, "claude"}}));
}

TEST_F(BuildTest, EndingRunsOneCallAtATime) {
  // The shared pointer keeps the Gate alive for the engine lambda, which may outlive this scope on
  // the pool.
  auto gate = std::make_shared<Gate>();
  Engine eng;
  eng.EndBuilding = [gate](const base::Context&, const session::Project&, const session::Env&) { return gate->wait(); };
  make(eng);
  a_->team.Members = {{.ID = "orchestrator", .Name = "协调"}};
  a_->team.Building = model::Member{.ID = std::string(model::kBuilding), .Name = std::string(model::kBuilding)};
  a_->selected = model::kBuilding;
  a_->endingBuild = true;
  a_->endBuilding();
  EXPECT_FALSE(a_->endingBuild);
  EXPECT_TRUE(a_->ending);
  // Returns at once because ending is still set, so the gate counts one call.
  a_->endBuilding();
  // A failed end clears ending, reports through notice and failed, and keeps team.Building.
  gate->answer(base::Error::New("关不掉建 Team 的 Tab"));
  run();
  EXPECT_EQ(gate->calls, 1);
  EXPECT_FALSE(a_->ending);
  EXPECT_EQ(a_->notice, "关不掉建 Team 的 Tab");
  EXPECT_TRUE(a_->failed);
  EXPECT_TRUE(a_->team.Building) << "the session stays";

  a_->endBuilding();
  gate->answer({});
  run();
  EXPECT_EQ(gate->calls, 2);
  EXPECT_FALSE(a_->ending);
  EXPECT_FALSE(a_->team.Building);
  EXPECT_TRUE(a_->selected.empty());
  EXPECT_TRUE(a_->composing && a_->firstTodo) << "the composer opens for the team's first Todo";

  // A preview App has no live link, so endBuilding leaves ending unset.
  std::shared_ptr<App> sample = newApp(model::PreviewTeam("/work/demo", base::Time::Now()), "");
  sample->endBuilding();
  EXPECT_FALSE(sample->ending);
}

// Ending a session: once the folder has a team the window stays on it and
// the composer opens for its first Todo; a session that wrote no team
// leaves the folder as it was, and the window goes back to its welcome page
// with the build button, instead of reading a team that is not there.
TEST_F(BuildTest, EndingASessionThatWroteNoTeamGoesBackToTheWelcomePage) {
  bound(shop_);
  struct Row {
    const char* name;
    std::string dir;
    bool welcome;
  };
  for (const Row& r : {Row{"no team written", shop_, true}, Row{"a team written", lt_.p.Dir, false}}) {
    SCOPED_TRACE(r.name);
    // The real end of the session: its tab is gone from the stand-in, so
    // only the binding is dropped.
    a_ = newLiveApp(*session::Open(r.dir), lt_.UserEnv(), cfg_, Engine{});
    // This opener reads the folder as it is on disk, so a folder without a team comes back marked
    // missing.
    a_->opener = [this](std::string_view d) { return openProject(std::string(d), cfg_); };
    a_->team.Building = model::Member{.ID = std::string(model::kBuilding), .Name = std::string(model::kBuilding)};
    if (!r.welcome) a_->team.Members = {{.ID = "orchestrator", .Name = "协调"}};
    a_->selected = model::kBuilding;
    apptest::ViewHarness h(a_);
    h.settle();
    a_->endBuilding();
    a_->threads.waitIdle();
    h.settle();
    EXPECT_FALSE(a_->ending);
    EXPECT_FALSE(h.app().team.Building);
    if (!r.welcome) {
      EXPECT_EQ(&h.app(), a_.get()) << "the window stays on the team";
      EXPECT_TRUE(a_->composing && a_->firstTodo);
      continue;
    }
    // The harness now shows the App opened on the folder without a team, not the original one.
    ASSERT_NE(&h.app(), a_.get()) << "the window left the folder's missing team";
    EXPECT_TRUE(h.app().missing);
    EXPECT_EQ(h.app().team.Dir, shop_);
    const std::string d = h.Dump();
    EXPECT_TRUE(has(d, "给一个工作空间配一支 Team")) << d;
    EXPECT_FALSE(has(d, "刷新失败")) << d;
  }
}

// Ending runs in the live link's own environment, the user's as the window
// was opened, not as if from a terminal of the tavro server.
TEST_F(BuildTest, EndingRunsInTheLinksEnvironment) {
  // The initial text stays if EndBuilding is never reached.
  auto seen = std::make_shared<std::string>("not called");
  Engine eng;
  eng.EndBuilding = [seen](const base::Context&, const session::Project&, const session::Env& env) {
    *seen = env.Getenv ? env.Getenv("TAVRO_ENV") : "no lookup";
    return base::Error();
  };
  session::Env env = lt_.UserEnv();
  // Only this lookup answers "0" for TAVRO_ENV; seeing "0" in EndBuilding shows it got the link's
  // env, not one rebuilt as bringUp does with ViewEnv.
  env.Getenv = session::AsUser([](std::string_view name) { return std::string(name == "TAVRO_ENV" ? "0" : ""); });
  a_ = newLiveApp(lt_.p, env, cfg_, std::move(eng));
  a_->team.Building = model::Member{.ID = std::string(model::kBuilding), .Name = std::string(model::kBuilding)};
  a_->endBuilding();
  run();
  EXPECT_EQ(*seen, "0");
  EXPECT_FALSE(a_->team.Building);
}

}  // namespace
}  // namespace app
