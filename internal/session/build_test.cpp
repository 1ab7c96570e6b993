/*
 * Tests OpenBuilding, EndBuilding, ownsTab and hasConfig against an in-memory fake tavro server.
 * Each test gets a new temporary project folder and a new Fake, wired into env_ through
 * teamtest::UseFake. The progress callback in open() collects each reported step into steps_.
 * Helpers read state.json back and copy tabs and the building agent out of the fake's model, so
 * the tests check three things: the returned result, what was saved, and what the server was asked
 * to create or close. Table tests call fresh() for each row, so rows share no folder, calls or
 * injected failures.
 */
#include "internal/session/build.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>

#include "base/file.h"
#include "base/filepath.h"
#include "internal/session/fixture_test.h"
#include "internal/session/start.h"
#include "internal/skill/skill.h"
#include "internal/tavro/tavrotest/fake.h"

namespace session {
namespace {

using tavro::tavrotest::Fake;
using tavro::tavrotest::Model;

// The sole argument the building agent is expected to start with on a project without team.json; a
// rebuild prepends a sentence to it.
constexpr std::string_view kFirst =
    "你是这个 Project 的建 Team 会话。按 tavro-team-build Skill 分析这个 Project，和我商定后为它搭配一支 Team。";

class BuildTest : public ::testing::Test {
 protected:
  // mkdtemp rewrites the XXXXXX suffix in place, so it needs the writable buffer of tmpl; a failed
  // ASSERT here ends SetUp and the test body is skipped.
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "session_build_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    base::Result<Project> p = Open(tmpl);
    ASSERT_TRUE(p);
    p_ = *p;
    fake_ = std::make_shared<Fake>();
    teamtest::UseFake(env_, fake_);
    // Outside the server, in a Member's pane: building acts as the user inside.
    env_.Getenv = [](std::string_view name) {
      // Every other variable reads as empty, so nothing from the real environment reaches the code
      // under test.
      return name == "TAVRO_PANE_ID" ? std::string("pane-77") : std::string();
    };
  }
  // Removes the whole project folder, including `.tavro-team` and state.json.
  void TearDown() override { std::filesystem::remove_all(p_.Dir); }
  // A new folder and a new server, for the next row of a table.
  void fresh() {
    // TearDown comes first so the previous row's folder is removed; SetUp then makes a new folder
    // and a new Fake, dropping its recorded calls and any failures queued with Fail.
    TearDown();
    SetUp();
  }

  OpenedBuilding open(std::string_view kind = "") {
    // Cleared so that steps_ holds only the steps of this one call.
    steps_.clear();
    return OpenBuilding(ctx_, env_, p_.Dir, kind, [this](BuildStep s) { steps_.push_back(s); });
  }
  State state() const {
    // A failed read records a non-fatal failure and yields a default State, so the caller's
    // assertions still run.
    base::Result<State> st = ReadState(p_);
    EXPECT_TRUE(st);
    return st ? *st : State{};
  }
  std::optional<tavro::tavrotest::TabState> tab(std::string_view id) {
    // The tab is copied out inside With, so the copy stays usable after the model is released;
    // nullopt once the tab is gone.
    return fake_->With([&](Model& m) -> std::optional<tavro::tavrotest::TabState> {
      tavro::tavrotest::TabState* t = m.FindTab(id);
      return t ? std::optional(*t) : std::nullopt;
    });
  }
  std::optional<tavro::tavrotest::AgentState> buildAgent() {
    return fake_->With([&](Model& m) -> std::optional<tavro::tavrotest::AgentState> {
      // The agent is looked up by buildAgentName, i.e. "<project ID>_build".
      tavro::tavrotest::AgentState* a = m.FindAgent(buildAgentName(p_));
      return a ? std::optional(*a) : std::nullopt;
    });
  }
  // A team folder whose team is online in the fake's workspace.
  std::string teamOnline() {
    EXPECT_FALSE(base::MkdirAll(p_.teamDir()));
    EXPECT_FALSE(team::Save(p_.teamPath("team.json"), teamtest::TestConfig()));
    const std::string ws = fake_->AddWorkspace(p_.Dir, "shop Team").Workspace.ID;
    // The state binds the project to the fake's socket and workspace but has no building binding
    // yet.
    EXPECT_FALSE(SaveState(p_, State{.Tavro = fake_->Snapshot().Server.Socket, .Workspace = ws}));
    // Later CallsOf counts then hold only the calls made by the code under test.
    fake_->ClearCalls();
    return ws;
  }

  base::Context ctx_ = base::Background();
  Project p_;
  std::shared_ptr<Fake> fake_;
  Env env_;
  std::vector<BuildStep> steps_;
};

// Without team.json or state, all three steps are reported in order and a workspace named after
// the folder's base name is created.
TEST_F(BuildTest, NewProject) {
  OpenedBuilding o = open();
  ASSERT_FALSE(o.Err) << o.Err.Text();
  const BuildResult& r = o.Result;
  EXPECT_EQ(r.Project, p_);
  EXPECT_EQ(r.At, BuildReady);
  EXPECT_FALSE(r.Rebuild);
  EXPECT_FALSE(r.Existing);
  EXPECT_EQ(steps_, (std::vector<BuildStep>{BuildSkills, BuildTab, BuildAgent}));

  // Both skills, in both roots.
  for (std::string_view root : skill::kRoots) {
    for (std::string_view name : {skill::kBuilding, skill::kCollaboration}) {
      EXPECT_TRUE(std::filesystem::exists(base::filepath::Join({p_.Dir, root, name, "SKILL.md"}))) << root << name;
    }
  }

  // A new workspace named after the folder; its first tab is the building tab.
  const auto made = fake_->CallsOf("CreateWorkspace");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].Args[1], base::filepath::Base(p_.Dir) + " Team");
  EXPECT_TRUE(fake_->CallsOf("CreateTab").empty());
  const State st = state();
  ASSERT_TRUE(st.Build);
  // The returned Building equals the saved binding, so a caller may use either.
  EXPECT_EQ(r.Building, st.Build);
  EXPECT_EQ(st.Tavro, fake_->Snapshot().Server.Socket);
  EXPECT_EQ(tab(st.Build->Tab)->Workspace, st.Workspace);
  EXPECT_EQ(tab(st.Build->Tab)->Label, "建 Team");
  EXPECT_EQ(st.Build->Kind, "claude");
  EXPECT_EQ(st.Build->Agent, p_.ID + "_build");
  EXPECT_TRUE(st.Members.empty());

  const auto agent = buildAgent();
  ASSERT_TRUE(agent);
  EXPECT_EQ(agent->Kind, "claude");
  EXPECT_EQ(agent->Pane, st.Build->Pane);
  // A new project's agent gets the first message as its only argument.
  EXPECT_EQ(agent->Args, std::vector<std::string>{std::string(kFirst)});
}

TEST_F(BuildTest, Rebuild) {
  ASSERT_FALSE(base::MkdirAll(p_.teamDir()));
  ASSERT_FALSE(team::Save(p_.teamPath("team.json"), teamtest::TestConfig()));
  OpenedBuilding o = open("codex");
  ASSERT_FALSE(o.Err) << o.Err.Text();
  EXPECT_TRUE(o.Result.Rebuild);
  // With team.json present, the workspace name comes from the saved config, not from the temporary
  // folder's base name.
  EXPECT_EQ(fake_->CallsOf("CreateWorkspace").at(0).Args[1], "shop Team");
  const auto agent = buildAgent();
  ASSERT_TRUE(agent);
  EXPECT_EQ(agent->Kind, "codex");
  // The rebuild sentence and the first message travel as one argument.
  EXPECT_EQ(agent->Args, std::vector<std::string>{"这个 Project 已有 Team，这次是重建。" + std::string(kFirst)});
  EXPECT_EQ(state().Build->Kind, "codex");
}

// The offered kinds are the application's choice list, not a limit: another
// kind the server knows starts the building agent with it, with every step
// reported.
TEST_F(BuildTest, AnotherAgentKind) {
  // "pi" is not in kBuildKinds, yet it is passed through to the server unchanged.
  OpenedBuilding o = open("pi");
  ASSERT_FALSE(o.Err) << o.Err.Text();
  EXPECT_EQ(o.Result.At, BuildReady);
  EXPECT_EQ(steps_, (std::vector<BuildStep>{BuildSkills, BuildTab, BuildAgent}));
  const auto agent = buildAgent();
  ASSERT_TRUE(agent);
  EXPECT_EQ(agent->Kind, "pi");
  EXPECT_EQ(state().Build->Kind, "pi");
}

TEST_F(BuildTest, OnlineTeamGetsATabBesideItsMembers) {
  const std::string ws = teamOnline();
  OpenedBuilding o = open();
  ASSERT_FALSE(o.Err) << o.Err.Text();
  EXPECT_TRUE(fake_->CallsOf("CreateWorkspace").empty());
  const auto made = fake_->CallsOf("CreateTab");
  ASSERT_EQ(made.size(), 1u);
  // The tab is made in the recorded workspace, with the project folder and the building label as
  // its arguments.
  EXPECT_EQ(made[0].Args, (std::vector<std::string>{ws, p_.Dir, "建 Team"}));
  EXPECT_EQ(state().Workspace, ws);
}

TEST_F(BuildTest, OpeningAgainReusesTheTab) {
  ASSERT_FALSE(open().Err);
  const Building first = *state().Build;
  fake_->ClearCalls();

  // The agent still runs: nothing is started or typed.
  OpenedBuilding o = open();
  ASSERT_FALSE(o.Err) << o.Err.Text();
  EXPECT_TRUE(o.Result.Existing);
  EXPECT_EQ(o.Result.At, BuildReady);
  // Every step is still reported even though nothing is started.
  EXPECT_EQ(steps_, (std::vector<BuildStep>{BuildSkills, BuildTab, BuildAgent}));
  EXPECT_EQ(o.Result.Building, first);
  EXPECT_TRUE(fake_->CallsOf("StartAgent").empty());
  EXPECT_TRUE(fake_->CallsOf("CreateTab").empty());

  // The agent exited: a new one starts in the same tab.
  fake_->With([&](Model& m) { std::erase_if(m.state().Agents, [](const auto&) { return true; }); });
  o = open();
  ASSERT_FALSE(o.Err) << o.Err.Text();
  EXPECT_FALSE(o.Result.Existing);
  EXPECT_EQ(o.Result.Building, first);
  EXPECT_EQ(fake_->CallsOf("StartAgent").size(), 1u);
  EXPECT_TRUE(fake_->CallsOf("CreateTab").empty());
  // The new agent runs in the recorded pane, not in a new one.
  EXPECT_EQ(buildAgent()->Pane, first.Pane);
}

TEST_F(BuildTest, RelabelledTabIsLeftAlone) {
  ASSERT_FALSE(open().Err);
  const Building first = *state().Build;
  // The user took the tab over for something else once the agent had ended.
  fake_->With([&](Model& m) {
    std::erase_if(m.state().Agents, [](const auto&) { return true; });
    m.FindTab(first.Tab)->Label = "我的 shell";
  });

  OpenedBuilding o = open();
  ASSERT_FALSE(o.Err) << o.Err.Text();
  const Building second = *state().Build;
  // The relabelled tab no longer counts as the building tab, so a new one is made; the old tab is
  // neither closed nor changed.
  EXPECT_NE(second.Tab, first.Tab);
  EXPECT_EQ(tab(second.Tab)->Label, "建 Team");
  EXPECT_EQ(tab(second.Tab)->Workspace, state().Workspace);
  EXPECT_EQ(tab(first.Tab)->Label, "我的 shell");
  EXPECT_TRUE(fake_->CallsOf("CloseTab").empty());
  EXPECT_EQ(buildAgent()->Pane, second.Pane);
}

TEST_F(BuildTest, RecordedWorkspaceGone) {
  ASSERT_FALSE(base::MkdirAll(p_.teamDir()));
  // ws-99 is unknown to the fake, so the recorded workspace no longer exists.
  ASSERT_FALSE(SaveState(p_, State{.Tavro = fake_->Snapshot().Server.Socket, .Workspace = "ws-99"}));
  OpenedBuilding o = open();
  ASSERT_FALSE(o.Err) << o.Err.Text();
  EXPECT_EQ(fake_->CallsOf("CreateWorkspace").size(), 1u);
  const State st = state();
  // A new workspace replaces the dead one in state.json.
  EXPECT_NE(st.Workspace, "ws-99");
  EXPECT_EQ(tab(st.Build->Tab)->Workspace, st.Workspace);
}

TEST_F(BuildTest, AgentStart) {
  struct Row {
    const char* name;
    std::function<void()> setup;
    std::string err;  // empty: At is BuildReady
    int starts;
  };
  const Row rows[] = {
      {"waits for the user", [&] { fake_->Fail("StartAgent", "agent_not_ready"); }, "", 1},
      {"pane busy twice",
       [&] {
         fake_->Fail("StartAgent", "agent_pane_busy");
         fake_->Fail("StartAgent", "pane_send_failed");
       },
       "", 3},
      {"fails", [&] { fake_->Fail("StartAgent", "boom", "no"); }, "无法启动建 Team 会话：no（boom）", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fresh();
    row.setup();
    OpenedBuilding o = open();
    EXPECT_EQ(o.Err.Text(), row.err);
    EXPECT_EQ(o.Result.At, row.err.empty() ? BuildReady : BuildAgent);
    EXPECT_EQ(fake_->CallsOf("StartAgent").size(), static_cast<size_t>(row.starts));
    // Pauses come only between attempts: three starts give 2 * kStartPause, and one start gives
    // none.
    EXPECT_EQ(fake_->Slept(), (row.starts - 1) * kStartPause);
  }
}

TEST_F(BuildTest, ProgramInTheTab) {
  ASSERT_FALSE(open().Err);
  const Building b = *state().Build;
  fake_->With([&](Model& m) {
    std::erase_if(m.state().Agents, [](const auto&) { return true; });
    // A program other than the shell is left running in the building pane after the agent is gone.
    m.FindPane(b.Pane)->Running = tavro::Process{4242, "vim", {"vim", "notes.md"}, "vim notes.md"};
  });
  fake_->ClearCalls();
  OpenedBuilding o = open();
  EXPECT_EQ(o.Err.Text(), "Tab 中正在运行 vim notes.md，没有启动建 Team 会话");
  EXPECT_EQ(o.Result.At, BuildAgent);
  // atPrompt checks the pane's processes kStartAttempts times before naming the command line in
  // its error, and never starts the agent.
  EXPECT_EQ(fake_->CallsOf("Processes").size(), static_cast<size_t>(kStartAttempts));
  EXPECT_TRUE(fake_->CallsOf("StartAgent").empty());
}

TEST_F(BuildTest, Refusals) {
  struct Row {
    const char* name;
    std::function<void()> setup;
    std::string kind;
    std::string err;
    BuildStep at;
  };
  const Row rows[] = {
      {"bound to another server",
       [&] {
         ASSERT_FALSE(base::MkdirAll(p_.teamDir()));
         // A failed ASSERT in the lambda returns only from the lambda; the row still runs.
         ASSERT_FALSE(SaveState(p_, State{.Tavro = "/tmp/other.sock", .Workspace = "ws-1"}));
       },
       "", "Team 的 Runtime Binding 属于另一个 Tavro 会话（/tmp/other.sock），在那个会话中建 Team", BuildTab},
      {"server stopped", [&] { fake_->SetServer({.Running = false}); }, "", "Tavro 服务没有运行", BuildTab},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fresh();
    row.setup();
    OpenedBuilding o = open(row.kind);
    EXPECT_EQ(o.Err.Text(), row.err);
    EXPECT_EQ(o.Result.At, row.at);
    // Both refusals come at BuildTab, before any tab exists, so no Building is returned and
    // nothing is created.
    EXPECT_FALSE(o.Result.Building);
    EXPECT_TRUE(fake_->CallsOf("CreateWorkspace").empty());
    EXPECT_TRUE(fake_->CallsOf("CreateTab").empty());
  }
}

TEST_F(BuildTest, StateLockBusy) {
  ASSERT_FALSE(base::MkdirAll(p_.teamDir()));
  // The test holds the state lock, so opening fails busy at BuildTab and ending fails busy as
  // well, since each must take the lock.
  base::Result<base::FileLock> held = LockState(p_);
  ASSERT_TRUE(held);
  OpenedBuilding o = open();
  EXPECT_TRUE(base::Is(o.Err, ErrUpBusy));
  EXPECT_EQ(o.Result.At, BuildTab);
  EXPECT_TRUE(base::Is(EndBuilding(ctx_, p_, env_), ErrUpBusy));
}

// A tool error that is not "tab_not_found" says nothing about the tab: the
// binding stays and no second tab (with a second agent) is made.
TEST_F(BuildTest, TimeoutIsNotAnotherTab) {
  ASSERT_FALSE(open().Err);
  const Building first = *state().Build;
  fake_->ClearCalls();

  // The next tab lookup fails with a code other than tab_not_found.
  fake_->Fail("Tab", "timeout", "no answer");
  OpenedBuilding o = open();
  EXPECT_TRUE(tavro::HasCode(o.Err, "timeout"));
  EXPECT_EQ(o.Result.At, BuildTab);
  EXPECT_TRUE(fake_->CallsOf("CreateTab").empty());
  EXPECT_TRUE(fake_->CallsOf("CreateWorkspace").empty());
  EXPECT_TRUE(fake_->CallsOf("StartAgent").empty());
  EXPECT_EQ(state().Build, first);

  // The earlier failure was used by the first lookup, so it is injected again for EndBuilding.
  fake_->Fail("Tab", "timeout", "no answer");
  base::Error err = EndBuilding(ctx_, p_, env_);
  EXPECT_EQ(err.Text(), "无法关闭建 Team 会话的 Tab：no answer（timeout）");
  EXPECT_TRUE(fake_->CallsOf("CloseTab").empty());
  EXPECT_EQ(state().Build, first);
  ASSERT_TRUE(buildAgent());

  // Once the server answers, opening finds the running agent again.
  o = open();
  ASSERT_FALSE(o.Err) << o.Err.Text();
  EXPECT_TRUE(o.Result.Existing);
}

TEST_F(BuildTest, OwnsTab) {
  const std::string ws = teamOnline();
  const std::string building = fake_->AddTab(ws, p_.Dir, "建 Team")->Tab.ID;
  const std::string relabelled = fake_->AddTab(ws, p_.Dir, "建 Team 2")->Tab.ID;
  // The third tab has the right label but lies in another workspace.
  const std::string elsewhere = fake_->AddTab(fake_->AddWorkspace(p_.Dir).Workspace.ID, p_.Dir, "建 Team")->Tab.ID;
  const State st = state();
  struct Row {
    const char* name;
    std::string tab;
    std::string fault;  // the code the tab lookup fails with
    bool owns;
    bool err;
  };
  // Only tab_not_found turns a failed lookup into false; timeout and server_not_running come back
  // as errors.
  const Row rows[] = {
      {"the building tab", building, "", true, false},
      {"relabelled", relabelled, "", false, false},
      {"in another workspace", elsewhere, "", false, false},
      {"closed", "tab-404", "", false, false},
      {"not found, as reported", building, "tab_not_found", false, false},
      {"timeout", building, "timeout", false, true},
      {"server gone", building, "server_not_running", false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (!row.fault.empty()) fake_->Fail("Tab", row.fault);
    base::Result<bool> owns = ownsTab(ctx_, env_, st, row.tab);
    // A falsy Result means ownsTab returned an error.
    ASSERT_EQ(!owns, row.err);
    if (owns) {
      EXPECT_EQ(*owns, row.owns);
    }
  }
}

TEST_F(BuildTest, End) {
  struct Row {
    const char* name;
    std::function<void(const Building&)> setup;
    std::string err;
    size_t closes;  // CloseTab calls
    bool kept;      // the binding is still there
  };
  const Row rows[] = {
      {"running", nullptr, "", 1, false},
      {"tab closed by the user",
       [&](const Building& b) { ASSERT_FALSE(fake_->With([&](Model& m) { return m.CloseTab(b.Tab); })); }, "", 0,
       false},
      {"tab relabelled", [&](const Building& b) { fake_->With([&](Model& m) { m.FindTab(b.Tab)->Label = "x"; }); }, "",
       0, false},
      {"closed meanwhile", [&](const Building&) { fake_->Fail("CloseTab", "tab_not_found"); }, "", 1, false},
      {"closing fails", [&](const Building&) { fake_->Fail("CloseTab", "boom", "no"); },
       "无法关闭建 Team 会话的 Tab：no（boom）", 1, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fresh();
    ASSERT_FALSE(open().Err);
    const Building b = *state().Build;
    if (row.setup) row.setup(b);
    // Cleared after opening so closes counts only EndBuilding's calls.
    fake_->ClearCalls();
    EXPECT_EQ(EndBuilding(ctx_, p_, env_).Text(), row.err);
    EXPECT_EQ(state().Build.has_value(), row.kept);
    EXPECT_EQ(fake_->CallsOf("CloseTab").size(), row.closes);
    if (row.setup == nullptr) {
      // Closing the tab ended the building agent with it.
      EXPECT_FALSE(tab(b.Tab));
      EXPECT_FALSE(buildAgent());
    }
    // The workspace stays the team's.
    EXPECT_FALSE(state().Workspace.empty());
  }
}

TEST_F(BuildTest, EndWithoutBinding) {
  teamOnline();
  // With no building binding, nothing is asked of the server and no error is returned.
  EXPECT_FALSE(EndBuilding(ctx_, p_, env_));
  EXPECT_TRUE(fake_->Calls().empty());
}

TEST_F(BuildTest, HasConfig) {
  EXPECT_EQ(hasConfig(p_), false);
  ASSERT_FALSE(base::MkdirAll(p_.teamDir()));
  // The content is never parsed: a file that is not even JSON counts as present.
  ASSERT_FALSE(base::WriteFile(p_.teamPath("team.json"), "not even JSON"));
  EXPECT_EQ(hasConfig(p_), true);
  // A team folder that is a file: the check fails rather than answer.
  std::filesystem::remove_all(p_.teamDir());
  ASSERT_FALSE(base::WriteFile(p_.teamDir(), ""));
  // A regular file where the team folder should be makes the check fail instead of answering
  // false.
  EXPECT_FALSE(hasConfig(p_));
}

}  // namespace
}  // namespace session
