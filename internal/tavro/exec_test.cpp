// Runs the client over the real fake-tavro program: the tool's command lines,
// envelopes and exit statuses end to end, and Exec's handling of a process.
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "base/strings.h"
#include "internal/tavro/tavro.h"
#include "internal/tavro/tavrotest/model.h"

namespace tavro {
namespace {

using namespace std::chrono_literals;
using tavrotest::State;

std::string fakeTavro() {
  const char* dir = std::getenv("VELK_TEST_BINARY_DIR");
  // Without the variable the path would start at the root; SetUp skips the test in that case.
  return std::string(dir ? dir : "") + "/internal/tavro/tavrotest/fake-tavro";
}

class ExecTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("VELK_TEST_BINARY_DIR")) GTEST_SKIP() << "run through CTest, which sets VELK_TEST_BINARY_DIR";
    // A writable array, because mkdtemp fills in the Xs in place.
    char tmpl[] = "/tmp/tavro-exec-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    state_ = dir_ + "/state.json";
    log_ = dir_ + "/calls.log";
    // The fake program reads its state and writes its call log at these paths, and overwrite is
    // set to 1 so that values left from an earlier test are replaced.
    setenv("TAVRO_FAKE_STATE", state_.c_str(), 1);
    setenv("TAVRO_FAKE_LOG", log_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TAVRO_FAKE_STATE");
    unsetenv("TAVRO_FAKE_LOG");
    // Skipped when SetUp left dir_ empty, as after GTEST_SKIP.
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  void Save(const State& s) { ASSERT_FALSE(base::WriteFile(state_, tavrotest::Marshal(s))); }
  // Unmarshal returns an error, so EXPECT_FALSE means the state parsed.
  State Load() {
    State s;
    auto text = base::ReadFile(state_);
    EXPECT_TRUE(text);
    if (text) {
      EXPECT_FALSE(tavrotest::Unmarshal(*text, s));
    }
    return s;
  }

  std::string dir_, state_, log_;
  Client client_{Exec(fakeTavro())};
  base::Context ctx_ = base::Background();
};

TEST_F(ExecTest, EveryOperationEndToEnd) {
  auto server = client_.Server(ctx_);
  ASSERT_TRUE(server) << server.error().Text();
  EXPECT_TRUE(server->Running);
  // 0.9.5 passes Check; StoppedAndOldServers shows that 0.9.4 is refused.
  EXPECT_EQ(server->Version, "0.9.5");
  EXPECT_FALSE(server->Check());

  auto ws = client_.CreateWorkspace(ctx_, "/p", "shop Team", {"PATH=/x"});
  ASSERT_TRUE(ws) << ws.error().Text();
  // The first workspace gets Number 1.
  EXPECT_EQ(ws->Workspace, (tavro::Workspace{"ws-1", "shop Team", 1}));
  EXPECT_EQ(ws->Tab.ID, "tab-1");
  EXPECT_EQ(ws->Pane.ID, "pane-1");
  EXPECT_EQ(ws->Pane.Cwd, "/p");

  auto tab = client_.CreateTab(ctx_, "ws-1", "/p", "coder", {});
  ASSERT_TRUE(tab) << tab.error().Text();
  EXPECT_EQ(tab->Tab, (tavro::Tab{"tab-2", "ws-1", "coder"}));
  EXPECT_FALSE(client_.RenameTab(ctx_, "tab-1", "lead"));
  EXPECT_EQ(client_.Tab(ctx_, "tab-1")->Label, "lead");
  EXPECT_EQ(client_.Workspace(ctx_, "ws-1")->Label, "shop Team");
  EXPECT_EQ(client_.Workspaces(ctx_)->size(), 1u);

  auto procs = client_.Processes(ctx_, "pane-2");
  ASSERT_TRUE(procs) << procs.error().Text();
  EXPECT_TRUE(procs->AtPrompt());

  // The session ID given in the arguments comes back through SessionID.
  auto agent = client_.StartAgent(ctx_, "p-coder", "claude", "pane-2", {"--session-id", "u-1", "--x"});
  ASSERT_TRUE(agent) << agent.error().Text();
  EXPECT_EQ(agent->Tab, "tab-2");
  EXPECT_EQ(SessionID(agent->Session), "u-1");
  auto bare = client_.StartAgent(ctx_, "p-lead", "codex", "pane-1", {});
  ASSERT_TRUE(bare) << bare.error().Text();
  // Started without --session-id, the agent still gets a non-empty session.
  EXPECT_FALSE(SessionID(bare->Session).empty());

  // Once an agent runs in it, the pane no longer counts as at the prompt.
  EXPECT_FALSE(client_.Processes(ctx_, "pane-2")->AtPrompt());
  EXPECT_EQ(client_.PaneGet(ctx_, "pane-2")->Agent, "p-coder");
  EXPECT_EQ(client_.Panes(ctx_, "ws-1")->size(), 2u);
  EXPECT_EQ(client_.Agents(ctx_)->size(), 2u);

  auto prompted = client_.PromptAgentWait(ctx_, "p-coder", "do -- it", 8s);
  ASSERT_TRUE(prompted) << prompted.error().Text();
  EXPECT_EQ(prompted->Status, "working");
  auto waited = client_.WaitAgent(ctx_, "p-coder", 5s, {"working", "blocked"});
  ASSERT_TRUE(waited) << waited.error().Text();
  EXPECT_FALSE(client_.SendKeys(ctx_, "p-coder", {"enter"}));
  EXPECT_TRUE(client_.PromptAgent(ctx_, "p-lead", "hi"));

  State s = Load();
  // The second pane is pane-2, where p-coder runs. Read returns the lines without trailing spaces
  // and without the blank lines at the end.
  s.Panes[1].Screen = {"one  ", "two", "", ""};
  Save(s);
  auto lines = client_.Read(ctx_, "p-coder", 200);
  ASSERT_TRUE(lines) << lines.error().Text();
  EXPECT_EQ(*lines, (std::vector<std::string>{"one", "two"}));

  EXPECT_FALSE(client_.RenameAgent(ctx_, "p-lead", "p-boss"));
  EXPECT_FALSE(client_.CloseTab(ctx_, "tab-2"));
  // Closing a closed tab fails with the code tab_not_found.
  EXPECT_TRUE(HasCode(client_.CloseTab(ctx_, "tab-2"), "tab_not_found"));
  EXPECT_FALSE(client_.CloseWorkspace(ctx_, "ws-1"));
  auto gone = client_.Panes(ctx_, "ws-1");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(HasCode(gone.error(), "workspace_not_found"));
  // The message is the tool's text with its code in full-width parentheses.
  EXPECT_EQ(gone.error().Text(), "no such workspace: ws-1（workspace_not_found）");

  s = Load();
  EXPECT_TRUE(s.Agents.empty());
  ASSERT_TRUE(s.Workspaces.empty());

  auto log = base::ReadFile(log_);
  ASSERT_TRUE(log);
  std::vector<std::string_view> entries = base::Split(base::TrimSpace(*log), "\n");
  // The fake logs each call's arguments as one JSON array per line.
  EXPECT_EQ(entries.size(), 24u);
  EXPECT_EQ(entries[0], R"(["status","server"])");
  // CreateWorkspace always adds --no-focus, and passes each environment entry as --env.
  EXPECT_EQ(entries[1], R"(["workspace","create","--cwd","/p","--label","shop Team","--no-focus","--env","PATH=/x"])");
}

TEST_F(ExecTest, ScriptedFaultIsOneOff) {
  State s;
  // Each fault names an operation, a code and a text, and fires once. The Agents fault has no
  // code, so its message is prefixed with the command instead of ending in a code.
  s.Faults = {{"StartAgent", "agent_pane_busy", "not yet"}, {"Agents", "", "plain trouble"}};
  Save(s);
  auto ws = client_.CreateWorkspace(ctx_, "/p", "x", {});
  ASSERT_TRUE(ws);
  auto first = client_.StartAgent(ctx_, "a", "pi", ws->Pane.ID, {});
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().Text(), "not yet（agent_pane_busy）");
  EXPECT_TRUE(client_.StartAgent(ctx_, "a", "pi", ws->Pane.ID, {}));
  auto agents = client_.Agents(ctx_);
  ASSERT_FALSE(agents);
  EXPECT_EQ(agents.error().Text(), "tavro agent list：plain trouble");
  EXPECT_TRUE(client_.Agents(ctx_));
}

TEST_F(ExecTest, FaultModes) {
  struct Row {
    const char* label;
    std::string mode, text;
    std::string want;
  };
  const Row rows[] = {
      {"stderr text", "stderr-text", "", "tavro agent list：boom"},
      {"stderr text given", "stderr-text", "server busy", "tavro agent list：server busy"},
      {"empty stderr", "empty-stderr", "", "tavro agent list：exit status 1"},
      {"unreadable stdout", "bad-stdout", "", R"(tavro agent list：无法读取输出 "this is not json")"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    State s;
    s.Mode = row.mode;
    s.ModeText = row.text;
    Save(s);
    auto r = client_.Agents(ctx_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), row.want);
  }
}

TEST_F(ExecTest, StoppedAndOldServers) {
  State s;
  s.Server.Running = false;
  Save(s);
  auto stopped = client_.Server(ctx_);
  ASSERT_TRUE(stopped) << stopped.error().Text();
  EXPECT_FALSE(stopped->Running);
  EXPECT_EQ(stopped->Check().Text(), "Tavro 服务没有运行");
  // Other calls fail with the code server_not_running.
  EXPECT_TRUE(HasCode(client_.Agents(ctx_).error(), "server_not_running"));

  s.Server = {true, "0.9.4", "/tmp/old.sock"};
  Save(s);
  auto old = client_.Server(ctx_);
  ASSERT_TRUE(old) << old.error().Text();
  EXPECT_EQ(old->Socket, "/tmp/old.sock");
  EXPECT_EQ(old->Check().Text(), "Tavro 0.9.4 太旧，需要 0.9.5 或更新");

  s.Server.Version = "";
  Save(s);
  auto none = client_.Server(ctx_);
  ASSERT_FALSE(none);
  // Without a version, Server fails and quotes the start of the status output.
  EXPECT_TRUE(none.error().Text().starts_with("无法从 tavro status 读出版本：\"status: running\\n"));
}

TEST_F(ExecTest, HangIsKilledWhenTheDeadlinePasses) {
  State s;
  s.Mode = "hang";
  Save(s);
  // The timeout is shorter than the hang, so the deadline ends the call.
  auto [ctx, cancel] = base::WithTimeout(ctx_, 300ms);
  auto r = client_.Agents(ctx);
  cancel();
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), base::ErrDeadlineExceeded)) << r.error().Text();
  // The error is both the deadline error and prefixed with the command.
  EXPECT_TRUE(r.error().Text().starts_with("tavro agent list：")) << r.error().Text();
  // The killed call released the state: the next one goes through.
  s.Mode.clear();
  Save(s);
  EXPECT_TRUE(client_.Agents(ctx_));
}

TEST_F(ExecTest, MissingProgram) {
  Client missing(Exec(dir_ + "/no-such-tavro"));
  auto r = missing.Agents(ctx_);
  ASSERT_FALSE(r);
  // A program that cannot be started still gives an error prefixed with the command.
  EXPECT_TRUE(r.error().Text().starts_with("tavro agent list：")) << r.error().Text();
}

TEST_F(ExecTest, ParallelCallsLoseNoUpdate) {
  constexpr int kEach = 8;
  auto work = [&](std::string label) {
    // Both threads share one client.
    for (int i = 0; i < kEach; ++i) EXPECT_TRUE(client_.CreateWorkspace(ctx_, "/p", label, {}));
  };
  std::thread a(work, "a"), b(work, "b");
  a.join();
  b.join();
  auto all = client_.Workspaces(ctx_);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u * kEach);
  // Numbers 1 to 16 without a gap show that no concurrent call lost another's update to the state.
  for (size_t i = 0; i < all->size(); ++i) EXPECT_EQ((*all)[i].Number, static_cast<int64_t>(i + 1));
}

}  // namespace
}  // namespace tavro
