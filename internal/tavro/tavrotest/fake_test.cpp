#include "internal/tavro/tavrotest/fake.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace tavro::tavrotest {
namespace {

using namespace std::chrono_literals;

// SetUp leaves ws-1 with tab-1 and pane-1, plus tab-2 with pane-2; the tests below rely on these
// exact identifiers.
class FakeTest : public testing::Test {
 protected:
  // A workspace with its first pane, and a second tab.
  void SetUp() override {
    ws_ = fake_.AddWorkspace("/p", "shop Team");
    auto tab = fake_.AddTab(ws_.Workspace.ID, "/p", "coder");
    ASSERT_TRUE(tab);
    tab_ = *tab;
  }

  Fake fake_;
  session::CreatedWorkspace ws_;
  session::CreatedTab tab_;
  base::Context ctx_ = base::Background();
};

// Identifiers are numbered from 1 per kind in creation order, and a pane's terminal carries the
// same number as the pane (pane-2 has term-2).
TEST_F(FakeTest, AllocatesIdentifiersAndReportsRecords) {
  EXPECT_EQ(ws_.Workspace, (tavro::Workspace{"ws-1", "shop Team", 1}));
  EXPECT_EQ(ws_.Tab.ID, "tab-1");
  EXPECT_EQ(ws_.Pane.ID, "pane-1");
  EXPECT_EQ(tab_.Tab, (tavro::Tab{"tab-2", "ws-1", "coder"}));
  EXPECT_EQ(tab_.Pane.ID, "pane-2");

  auto agent = fake_.StartAgent(ctx_, "p-coder", "claude", "pane-2", {"--session-id", "u-1"});
  ASSERT_TRUE(agent);
  EXPECT_EQ(agent->Workspace, "ws-1");
  EXPECT_EQ(agent->Tab, "tab-2");
  EXPECT_EQ(agent->Terminal, "term-2");
  EXPECT_EQ(agent->Cwd, "/p");
  EXPECT_EQ(agent->Status, "idle");
  EXPECT_TRUE(agent->Ready);
  EXPECT_EQ(SessionID(agent->Session), "u-1");

  auto pane = fake_.PaneGet(ctx_, "pane-2");
  ASSERT_TRUE(pane);
  EXPECT_EQ(pane->Agent, "p-coder");
  EXPECT_EQ(pane->Status, "idle");
  EXPECT_EQ(fake_.Panes(ctx_, "ws-1")->size(), 2u);
  EXPECT_EQ(fake_.Agents(ctx_)->size(), 1u);
}

// Each row gets a fresh tab, so its pane holds no agent yet; a codex started without arguments
// gets a generated session id, and pi's --session gives a transcript path instead of an id.
TEST_F(FakeTest, SessionsFromLaunchArguments) {
  struct Row {
    const char* label;
    std::string kind;
    std::vector<std::string> args;
    std::string id, path;
  };
  const Row rows[] = {
      {"claude new", "claude", {"--session-id", "u-1", "--x"}, "u-1", ""},
      {"claude resumed", "claude", {"--resume", "u-2"}, "u-2", ""},
      {"codex new gets its own", "codex", {}, "codex-session-1", ""},
      {"codex resumed", "codex", {"resume", "c-9"}, "c-9", ""},
      {"pi transcript", "pi", {"--session", "/t.jsonl"}, "", "/t.jsonl"},
      {"pi identifier", "pi", {"--session-id", "u-3"}, "u-3", ""},
  };
  // The counter gives every row its own agent name.
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    auto tab = fake_.AddTab("ws-1", "/p", "t");
    ASSERT_TRUE(tab);
    auto a = fake_.StartAgent(ctx_, "a" + std::to_string(n++), row.kind, tab->Pane.ID, row.args);
    ASSERT_TRUE(a);
    EXPECT_EQ(SessionID(a->Session), row.id);
    EXPECT_EQ(SessionPath(a->Session), row.path);
  }
}

// A scripted fault hits only the next call of its operation, and the call right after succeeds.
// Its text is the message followed by the code in full-width parentheses. FailPlain instead gives
// plain text prefixed by the command, with no tavro::Error inside.
TEST_F(FakeTest, ScriptedFaultsAreOneOff) {
  const char* codes[] = {"workspace_not_found", "tab_not_found",     "agent_not_ready",      "agent_not_found",
                         "agent_blocked",       "agent_pane_busy",   "pane_send_failed",     "agent_prompt_stalled",
                         "timeout"};
  for (const char* code : codes) {
    SCOPED_TRACE(code);
    fake_.Fail("Workspace", code, "scripted");
    auto r = fake_.Workspace(ctx_, "ws-1");
    ASSERT_FALSE(r);
    EXPECT_TRUE(HasCode(r.error(), code));
    EXPECT_EQ(r.error().Text(), std::string("scripted（") + code + "）");
    EXPECT_TRUE(fake_.Workspace(ctx_, "ws-1"));
  }
  fake_.FailPlain("StartAgent", "boom");
  auto r = fake_.StartAgent(ctx_, "a", "claude", "pane-1", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "tavro agent start：boom");
  EXPECT_EQ(base::As<tavro::Error>(r.error()), nullptr);
  EXPECT_TRUE(fake_.StartAgent(ctx_, "a", "claude", "pane-1", {}));
}

TEST_F(FakeTest, NotFoundCodes) {
  EXPECT_TRUE(HasCode(fake_.Workspace(ctx_, "ws-9").error(), "workspace_not_found"));
  EXPECT_TRUE(HasCode(fake_.Panes(ctx_, "ws-9").error(), "workspace_not_found"));
  EXPECT_TRUE(HasCode(fake_.CreateTab(ctx_, "ws-9", "/p", "x", {}).error(), "workspace_not_found"));
  EXPECT_TRUE(HasCode(fake_.CloseWorkspace(ctx_, "ws-9"), "workspace_not_found"));
  EXPECT_TRUE(HasCode(fake_.Tab(ctx_, "tab-9").error(), "tab_not_found"));
  EXPECT_TRUE(HasCode(fake_.CloseTab(ctx_, "tab-9"), "tab_not_found"));
  EXPECT_TRUE(HasCode(fake_.RenameTab(ctx_, "tab-9", "x"), "tab_not_found"));
  EXPECT_TRUE(HasCode(fake_.PaneGet(ctx_, "pane-9").error(), "pane_not_found"));
  EXPECT_TRUE(HasCode(fake_.PromptAgent(ctx_, "nobody", "x").error(), "agent_not_found"));
  EXPECT_TRUE(HasCode(fake_.Read(ctx_, "nobody", 5).error(), "agent_not_found"));
  EXPECT_TRUE(HasCode(fake_.SendKeys(ctx_, "nobody", {"enter"}), "agent_not_found"));
}

// BusyStarts=2 makes the first two starts fail and the third succeed; the fourth fails because the
// pane now holds an agent. CallsOf counts all four calls, failed ones included.
TEST_F(FakeTest, PaneBusyForSomeStarts) {
  fake_.With([](Model& m) { m.FindPane("pane-2")->BusyStarts = 2; });
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(HasCode(fake_.StartAgent(ctx_, "a", "claude", "pane-2", {}).error(), "agent_pane_busy"));
  }
  EXPECT_TRUE(fake_.StartAgent(ctx_, "a", "claude", "pane-2", {}));
  // A pane that already runs an agent is busy too.
  EXPECT_TRUE(HasCode(fake_.StartAgent(ctx_, "b", "claude", "pane-2", {}).error(), "agent_pane_busy"));
  EXPECT_EQ(fake_.CallsOf("StartAgent").size(), 4u);
}

// NotReadyStarts=1 makes the start report agent_not_ready, yet the agent still exists, blocked and
// not ready, so prompts to it are refused.
TEST_F(FakeTest, AgentThatWaitsForTheUser) {
  fake_.With([](Model& m) { m.FindPane("pane-2")->NotReadyStarts = 1; });
  auto r = fake_.StartAgent(ctx_, "a", "claude", "pane-2", {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(HasCode(r.error(), "agent_not_ready"));
  auto agents = fake_.Agents(ctx_);
  ASSERT_EQ(agents->size(), 1u);
  EXPECT_FALSE(agents->front().Ready);
  EXPECT_EQ(agents->front().Status, "blocked");
  EXPECT_FALSE(agents->front().Worked());
  EXPECT_TRUE(HasCode(fake_.PromptAgent(ctx_, "a", "x").error(), "agent_blocked"));
}

// TurnMillis=3000 keeps the agent working for 3 s of fake time: still working after 2 s, idle with
// Completion 1 after the third second.
TEST_F(FakeTest, PromptMakesTheAgentWork) {
  ASSERT_TRUE(fake_.AddAgent("pane-2", "a", "claude"));
  fake_.With([](Model& m) { m.FindAgent("a")->TurnMillis = 3000; });
  auto r = fake_.PromptAgentWait(ctx_, "a", "task", 8s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Status, "working");
  fake_.Sleep(2s);
  EXPECT_EQ(fake_.Agents(ctx_)->front().Status, "working");
  fake_.Sleep(1s);
  tavro::Agent a = fake_.Agents(ctx_)->front();
  EXPECT_EQ(a.Status, "idle");
  EXPECT_EQ(a.Completion, 1u);
  EXPECT_TRUE(a.Worked());
  EXPECT_EQ(fake_.Snapshot().Agents[0].Prompts, (std::vector<std::string>{"task"}));
}

// Stalls=2 leaves the prompt's text in Input: the 8 s wait times out, the first Enter stalls too,
// and a 5 s wait brings fake time to 13 s. The second Enter starts the turn and clears Input.
// SendKeys returns an error, so ASSERT_FALSE means it succeeded.
TEST_F(FakeTest, StalledPromptThenEnter) {
  ASSERT_TRUE(fake_.AddAgent("pane-2", "a", "claude"));
  fake_.With([](Model& m) { m.FindAgent("a")->Stalls = 2; });
  base::Time before = fake_.Now();
  auto r = fake_.PromptAgentWait(ctx_, "a", "task", 8s);
  ASSERT_FALSE(r);
  EXPECT_TRUE(HasCode(r.error(), "agent_prompt_stalled"));
  EXPECT_EQ(fake_.Now().Sub(before), 8s) << "the wait took fake time only";
  EXPECT_EQ(fake_.Snapshot().Agents[0].Input, "task");

  // The first Enter stalls as well; waiting times out.
  ASSERT_FALSE(fake_.SendKeys(ctx_, "a", {"enter"}));
  auto w = fake_.WaitAgent(ctx_, "a", 5s, {"working", "blocked"});
  ASSERT_FALSE(w);
  EXPECT_TRUE(HasCode(w.error(), "timeout"));
  EXPECT_EQ(fake_.Now().Sub(before), 13s);

  ASSERT_FALSE(fake_.SendKeys(ctx_, "a", {"enter"}));
  auto started = fake_.WaitAgent(ctx_, "a", 5s, {"working", "blocked"});
  ASSERT_TRUE(started);
  EXPECT_EQ(started->Status, "working");
  State s = fake_.Snapshot();
  EXPECT_EQ(s.Agents[0].Input, "");
  EXPECT_EQ(s.Agents[0].Prompts, (std::vector<std::string>{"task"}));
  EXPECT_EQ(s.Agents[0].Keys, (std::vector<std::string>{"enter", "enter"}));
}

// A blocked agent refuses text, but a wait whose targets include "blocked" succeeds at once.
TEST_F(FakeTest, BlockedAgentRefusesText) {
  ASSERT_TRUE(fake_.AddAgent("pane-2", "a", "codex"));
  fake_.SetStatus("a", "blocked");
  EXPECT_TRUE(HasCode(fake_.PromptAgent(ctx_, "a", "x").error(), "agent_blocked"));
  EXPECT_TRUE(HasCode(fake_.PromptAgentWait(ctx_, "a", "x", 8s).error(), "agent_blocked"));
  EXPECT_TRUE(fake_.WaitAgent(ctx_, "a", 5s, {"working", "blocked"}));
}

// "/exit" ends agent a at once; "/quit" with QuitMillis=3000 ends b only after 3 s of fake sleep,
// and pane-2 is back at its prompt.
TEST_F(FakeTest, QuitCommandEndsTheAgent) {
  ASSERT_TRUE(fake_.AddAgent("pane-2", "a", "claude"));
  ASSERT_TRUE(fake_.AddAgent("pane-1", "b", "pi"));
  fake_.With([](Model& m) { m.FindAgent("b")->QuitMillis = 3000; });
  ASSERT_TRUE(fake_.PromptAgent(ctx_, "a", "/exit"));
  ASSERT_TRUE(fake_.PromptAgent(ctx_, "b", "/quit"));
  auto agents = fake_.Agents(ctx_);
  ASSERT_EQ(agents->size(), 1u);
  EXPECT_EQ(agents->front().Name, "b");
  EXPECT_TRUE(fake_.Processes(ctx_, "pane-2")->AtPrompt());
  fake_.Sleep(3s);
  EXPECT_TRUE(fake_.Agents(ctx_)->empty());
  EXPECT_EQ(fake_.Slept(), 3s);
}

// RunningFor=2 reports the running process on two calls, after which the pane is back at its
// prompt; an agent's command line is its kind followed by its launch arguments.
TEST_F(FakeTest, ProcessInformation) {
  auto shell = fake_.Processes(ctx_, "pane-2");
  ASSERT_TRUE(shell);
  EXPECT_TRUE(shell->AtPrompt());

  fake_.With([](Model& m) {
    PaneState* p = m.FindPane("pane-2");
    p->Running = tavro::Process{4242, "vim", {"vim", "x"}, "vim x"};
    p->RunningFor = 2;
  });
  for (int i = 0; i < 2; ++i) {
    auto busy = fake_.Processes(ctx_, "pane-2");
    ASSERT_TRUE(busy);
    EXPECT_FALSE(busy->AtPrompt());
    EXPECT_EQ(busy->Command(), "vim x");
  }
  EXPECT_TRUE(fake_.Processes(ctx_, "pane-2")->AtPrompt());

  ASSERT_TRUE(fake_.StartAgent(ctx_, "a", "claude", "pane-2", {"--session-id", "u"}));
  auto agent = fake_.Processes(ctx_, "pane-2");
  EXPECT_FALSE(agent->AtPrompt());
  EXPECT_EQ(agent->Command(), "claude --session-id u");
}

// Read drops trailing blanks on each line and trailing empty lines, then keeps the last n lines:
// n=2 gives "2" and "3".
TEST_F(FakeTest, ReadsTheScreen) {
  ASSERT_TRUE(fake_.AddAgent("pane-2", "a", "claude"));
  fake_.SetScreen("pane-2", {"1", "2 ", "3\t", "", ""});
  EXPECT_EQ(*fake_.Read(ctx_, "a", 200), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(*fake_.Read(ctx_, "a", 2), (std::vector<std::string>{"2", "3"}));
}

// Close calls return an error, so ASSERT_FALSE means success; closing tab-2 ends only agent a, and
// closing ws-1 ends b too.
TEST_F(FakeTest, ClosingEndsAgents) {
  ASSERT_TRUE(fake_.AddAgent("pane-2", "a", "claude"));
  ASSERT_TRUE(fake_.AddAgent("pane-1", "b", "claude"));
  ASSERT_FALSE(fake_.CloseTab(ctx_, "tab-2"));
  EXPECT_EQ(fake_.Agents(ctx_)->size(), 1u);
  EXPECT_TRUE(HasCode(fake_.Tab(ctx_, "tab-2").error(), "tab_not_found"));
  ASSERT_FALSE(fake_.CloseWorkspace(ctx_, "ws-1"));
  EXPECT_TRUE(fake_.Agents(ctx_)->empty());
  EXPECT_TRUE(fake_.Workspaces(ctx_)->empty());
  EXPECT_TRUE(HasCode(fake_.Panes(ctx_, "ws-1").error(), "workspace_not_found"));
}

// Server itself still answers while stopped, and Check turns a stopped server or a version below
// 0.9.5 into an error; other calls fail with server_not_running.
TEST_F(FakeTest, StoppedServer) {
  fake_.SetServer({false, "0.9.5", "/s"});
  auto s = fake_.Server(ctx_);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Check().Text(), "Tavro 服务没有运行");
  EXPECT_TRUE(HasCode(fake_.Agents(ctx_).error(), "server_not_running"));
  fake_.SetServer({true, "0.9.4", "/s"});
  EXPECT_EQ(fake_.Server(ctx_)->Check().Text(), "Tavro 0.9.4 太旧，需要 0.9.5 或更新");
}

// A canceled context fails the call with ErrCanceled, and the text starts with the command's name.
TEST_F(FakeTest, EndedContext) {
  auto [ctx, cancel] = base::WithCancel(ctx_);
  cancel();
  auto r = fake_.Agents(ctx);
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), base::ErrCanceled));
  EXPECT_TRUE(r.error().Text().starts_with("tavro agent list："));
}

// The call log flattens arguments: env entries follow the label, launch arguments follow the pane,
// and a 1999 µs timeout is logged as "1", whole milliseconds with the rest dropped.
TEST_F(FakeTest, CallLog) {
  ASSERT_TRUE(fake_.CreateTab(ctx_, "ws-1", "/p", "x", {"A=1"}));
  ASSERT_TRUE(fake_.StartAgent(ctx_, "a", "pi", "pane-3", {"--x"}));
  (void)fake_.WaitAgent(ctx_, "a", 1999us, {"idle"});
  EXPECT_EQ(fake_.Calls(), (std::vector<Call>{{"CreateTab", {"ws-1", "/p", "x", "A=1"}},
                                               {"StartAgent", {"a", "pi", "pane-3", "--x"}},
                                               {"WaitAgent", {"a", "1", "idle"}}}));
  fake_.ClearCalls();
  EXPECT_TRUE(fake_.Calls().empty());
}

// Four threads each create 25 tabs; with SetUp's two tabs, 102 distinct identifiers prove none was
// handed out twice, and the 100 sleeps of 1 ms add up exactly.
TEST_F(FakeTest, ConcurrentCallsAllocateDistinctIdentifiers) {
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        EXPECT_TRUE(fake_.CreateTab(ctx_, "ws-1", "/p", "x", {}));
        fake_.Sleep(1ms);
      }
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> ids;
  for (const TabState& t : fake_.Snapshot().Tabs) ids.insert(t.ID);
  EXPECT_EQ(ids.size(), 2u + kThreads * kEach);
  EXPECT_EQ(fake_.Slept(), std::chrono::milliseconds(kThreads * kEach));
}

// Markup characters and U+2028 in a screen line, scripted faults and a detected session must come
// back unchanged, byte for byte, after Marshal and Unmarshal.
TEST(StateTest, JSONRoundTrip) {
  Fake fake;
  auto ws = fake.AddWorkspace("/p");
  ASSERT_TRUE(fake.AddAgent(ws.Pane.ID, "a", "claude"));
  fake.SetScreen(ws.Pane.ID, {"hello <world> & \u2028"});
  fake.Fail("Agents", "timeout");
  State s = fake.Snapshot();
  s.Agents[0].Session = tavro::Session{"detected", "claude", "id", "u"};
  s.Agents[0].Completion = 3;
  std::string text = Marshal(s);
  State back;
  ASSERT_FALSE(Unmarshal(text, back));
  EXPECT_EQ(Marshal(back), text);
  EXPECT_EQ(back.Panes[0].Screen, s.Panes[0].Screen);

  State empty;
  ASSERT_FALSE(Unmarshal("{}", empty));
  EXPECT_TRUE(empty.Server.Running);
  EXPECT_EQ(empty.Server.Version, "0.9.5");
}

}  // namespace
}  // namespace tavro::tavrotest
