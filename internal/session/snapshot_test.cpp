/*
 * Tests TakeSnapshot against the fixture's fake Tavro server. The fake is wrapped in Hooked so a
 * test can cancel the context just before a chosen operation, or edit the agent listing. The cases
 * cover a full online team, a row's JSON, the unreachable texts and their causes, deadline
 * handling, per-Member read failures, write-back with and without the state lock (including a lock
 * held by a child flock process), and the team-building row with and without a configuration.
 */
#include "internal/session/snapshot.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/json.h"
#include "internal/session/desk.h"
#include "internal/session/fixture_test.h"
#include "internal/session/proposals.h"

// posix_spawn takes this pointer to pass the test's environment on to the child.
extern char** environ;

namespace session {
namespace {

using tavro::tavrotest::Model;

// Forwards to the fake and lets a test act just before an operation runs
// (cancel the context, say) or change the agents it lists.
class Hooked final : public Tavro {
 public:
  explicit Hooked(std::shared_ptr<Tavro> next) : next_(std::move(next)) {}

  // Called with the operation's name before forwarding. A test cancels ctx here, so the forwarded
  // call runs against an ended context.
  std::function<void(std::string_view op)> before;
  // Edits a successful agent listing in place, for example clearing Terminal to force a PaneGet.
  std::function<void(std::vector<tavro::Agent>&)> listed;

  base::Result<std::vector<tavro::Agent>> Agents(const base::Context& ctx) override {
    on("Agents");
    base::Result<std::vector<tavro::Agent>> r = next_->Agents(ctx);
    // The listing hook runs only when the forwarded listing succeeded.
    if (r && listed) listed(*r);
    return r;
  }
  // This and the remaining overrides only announce the operation's name and forward unchanged.
  base::Error CloseTab(const base::Context& ctx, std::string_view tab) override {
    on("CloseTab");
    return next_->CloseTab(ctx, tab);
  }
  base::Error CloseWorkspace(const base::Context& ctx, std::string_view ws) override {
    on("CloseWorkspace");
    return next_->CloseWorkspace(ctx, ws);
  }
  base::Result<CreatedTab> CreateTab(const base::Context& ctx, std::string_view ws, std::string_view cwd,
                                     std::string_view label, const std::vector<std::string>& env) override {
    on("CreateTab");
    return next_->CreateTab(ctx, ws, cwd, label, env);
  }
  base::Result<CreatedWorkspace> CreateWorkspace(const base::Context& ctx, std::string_view cwd, std::string_view label,
                                                 const std::vector<std::string>& env) override {
    on("CreateWorkspace");
    return next_->CreateWorkspace(ctx, cwd, label, env);
  }
  base::Result<tavro::Pane> PaneGet(const base::Context& ctx, std::string_view pane) override {
    on("PaneGet");
    return next_->PaneGet(ctx, pane);
  }
  base::Result<std::vector<tavro::Pane>> Panes(const base::Context& ctx, std::string_view ws) override {
    on("Panes");
    return next_->Panes(ctx, ws);
  }
  base::Result<tavro::Processes> Processes(const base::Context& ctx, std::string_view pane) override {
    on("Processes");
    return next_->Processes(ctx, pane);
  }
  base::Result<tavro::Agent> PromptAgent(const base::Context& ctx, std::string_view agent,
                                         std::string_view text) override {
    on("PromptAgent");
    return next_->PromptAgent(ctx, agent, text);
  }
  base::Result<tavro::Agent> PromptAgentWait(const base::Context& ctx, std::string_view agent, std::string_view text,
                                             base::Duration timeout) override {
    on("PromptAgentWait");
    return next_->PromptAgentWait(ctx, agent, text, timeout);
  }
  base::Result<std::vector<std::string>> Read(const base::Context& ctx, std::string_view agent, int lines) override {
    on("Read");
    return next_->Read(ctx, agent, lines);
  }
  base::Error RenameTab(const base::Context& ctx, std::string_view tab, std::string_view label) override {
    on("RenameTab");
    return next_->RenameTab(ctx, tab, label);
  }
  base::Error SendKeys(const base::Context& ctx, std::string_view agent, const std::vector<std::string>& keys) override {
    on("SendKeys");
    return next_->SendKeys(ctx, agent, keys);
  }
  base::Result<tavro::Server> Server(const base::Context& ctx) override {
    on("Server");
    return next_->Server(ctx);
  }
  base::Result<tavro::Agent> StartAgent(const base::Context& ctx, std::string_view agent, std::string_view kind,
                                        std::string_view pane, const std::vector<std::string>& args) override {
    on("StartAgent");
    return next_->StartAgent(ctx, agent, kind, pane, args);
  }
  base::Result<tavro::Tab> Tab(const base::Context& ctx, std::string_view tab) override {
    on("Tab");
    return next_->Tab(ctx, tab);
  }
  base::Result<tavro::Agent> WaitAgent(const base::Context& ctx, std::string_view agent, base::Duration timeout,
                                       const std::vector<std::string>& states) override {
    on("WaitAgent");
    return next_->WaitAgent(ctx, agent, timeout, states);
  }
  base::Result<tavro::Workspace> Workspace(const base::Context& ctx, std::string_view ws) override {
    on("Workspace");
    return next_->Workspace(ctx, ws);
  }
  base::Result<std::vector<tavro::Workspace>> Workspaces(const base::Context& ctx) override {
    on("Workspaces");
    return next_->Workspaces(ctx);
  }

 private:
  void on(std::string_view op) {
    if (before) before(op);
  }
  std::shared_ptr<Tavro> next_;
};

class SnapshotTest : public teamtest::TeamTest {
 protected:
  void SetUp() override {
    TeamTest::SetUp();
    // Every Tavro call passes through Hooked, while fake_ still records the calls, so call counts
    // below come from the fake.
    hooked_ = std::make_shared<Hooked>(fake_);
    env_.Tavro = hooked_;
  }

  base::Result<Snapshot> take() { return TakeSnapshot(ctx_, p_, env_); }
  Snapshot mustTake() {
    base::Result<Snapshot> s = take();
    // Fails the test but still returns an empty Snapshot, so the test body can go on.
    EXPECT_TRUE(s) << s.error().Text();
    return s ? std::move(*s) : Snapshot{};
  }
  // Read, modify and save through the real state file, so TakeSnapshot sees the change.
  void changeState(const std::function<void(State&)>& f) {
    State st = state();
    f(st);
    ASSERT_FALSE(SaveState(p_, st));
  }
  void putTask(task::Record r) {
    // Sent is stamped from the fake's clock, and Delivery defaults to "sent" when a test leaves it
    // empty.
    r.Sent = fake_->Now();
    if (r.Delivery.empty()) r.Delivery = "sent";
    ASSERT_FALSE(tasks(p_).Put(r));
  }
  void putSteward(const Steward& rec) {
    ASSERT_FALSE(base::WriteFile(p_.teamPath("steward.json"), base::json::MarshalIndent(rec) + "\n"));
  }
  // Raw bytes, so a test can tell that no write happened at all, not merely that nothing changed.
  std::string stateBytes() { return base::ReadFile(p_.teamPath("state.json")).value_or(""); }

  std::shared_ptr<Hooked> hooked_;
};

TEST_F(SnapshotTest, OnlineTeam) {
  // T1 has been returned, so it is not open. Of coder's open tasks, T2 comes before T3 and becomes
  // coder's task.
  putTask({.ID = "T1", .From = "", .To = "coder", .Task = "旧的", .Returned = fake_->Now()});
  putTask({.ID = "T2", .From = "", .To = "coder", .Task = "第一个"});
  putTask({.ID = "T3", .From = "lead", .To = "coder", .Task = "第二个"});
  putTask({.ID = "T4", .From = "coder", .To = "tester", .Task = "测"});
  Steward st;
  // The steward record names this test's own process, and StewardPresent comes out true.
  st.PID = ::getpid();
  // Two nudge times and a stall on T2 give coder's row Nudged 2 and Stalled true.
  st.Nudges["T2"] = Nudge{.Member = "coder", .Times = {fake_->Now(), fake_->Now()}, .Stalled = fake_->Now()};
  putSteward(st);
  for (std::string_view id : {"P1", "P2", "P3"}) {
    // P1 is rejected but its notice is still pending, so it lands in Unsent while P2 becomes the
    // first pending Proposal.
    proposal::Record r{.ID = std::string(id), .From = "lead", .Base = std::string(64, '0'), .Status = "pending"};
    if (id == "P1") {
      r.Status = "rejected";
      r.Notice = "pending";
    }
    ASSERT_FALSE(proposals(p_).Put(r));
  }
  fake_->SetScreen(paneOf("lead"), {"第一行", "第二行"});
  fake_->SetStatus(agentName(p_, "coder"), "working");
  // writer runs another kind than configured; a removed Member stays bound.
  removeAgent("writer");
  // writer now runs codex, which differs from its configuration, so its row gets a Pending reason
  // and its kind reads codex.
  ASSERT_TRUE(fake_->AddAgent(paneOf("writer"), agentName(p_, "writer"), "codex"));
  // A binding with no configured Member produces the "old" row, offline, with its bound tab.
  changeState([](State& s) { s.Members["old"] = Binding{.Tab = "tab-old", .Pane = "pane-old", .Kind = "pi"}; });

  const Snapshot s = mustTake();
  EXPECT_FALSE(s.Unreachable);
  EXPECT_EQ(s.Config, cfg_);
  EXPECT_EQ(s.Workspace, ws_);
  EXPECT_EQ(s.Socket, fake_->Snapshot().Server.Socket);
  EXPECT_TRUE(s.StewardPresent);
  ASSERT_TRUE(s.Steward);

  std::vector<std::string> rows;
  for (const MemberStatus& m : s.Members) {
    rows.push_back(fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", m.ID, m.Name, m.Kind, m.Status, m.Task, m.InConfig,
                               m.Nudged, m.Stalled, m.Pending, m.Context.Source));
  }
  // The rows come in tree order with old last. Live rows read context from the agent; old, being
  // offline, carries only its kind's source name.
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "lead|主管|claude|idle||true|0|false||claude 的状态行",
                      "coder|码农|codex|working|T2|true|2|true||codex 不提供按 Member 的来源",
                      "tester||pi|idle|T4|true|0|false||pi 的上下文统计",
                      "writer|writer|codex|idle||true|0|false|Agent 类型由 codex 改为 claude|codex 不提供按 Member 的来源",
                      "old||pi|offline||false|0|false||pi 的上下文统计",
                  }));
  EXPECT_EQ(s.Members[0].Agent, agentName(p_, "lead"));
  EXPECT_EQ(s.Members[0].Tab, tabOf("lead"));
  EXPECT_EQ(s.Members[4].Tab, "tab-old");

  // Only coder and tester have open tasks, so Tasks has two entries.
  ASSERT_EQ(s.Tasks.size(), 2u);
  EXPECT_EQ(s.Tasks.at("coder").ID, "T2");
  EXPECT_EQ(s.Tasks.at("tester").ID, "T4");
  std::vector<std::string> from_user;
  for (const task::Record& r : s.FromUser) from_user.push_back(r.ID);
  // FromUser includes the returned T1 as well as the open T2; T3 and T4 have a sender.
  EXPECT_EQ(from_user, (std::vector<std::string>{"T1", "T2"}));
  EXPECT_EQ(s.Records.size(), 4u);
  ASSERT_TRUE(s.Proposal);
  EXPECT_EQ(s.Proposal->ID, "P2");
  ASSERT_EQ(s.Unsent.size(), 1u);
  EXPECT_EQ(s.Unsent[0].ID, "P1");
  EXPECT_EQ(s.Proposals.size(), 3u);

  // Four live agents give four Seen entries; old, with no agent, has none.
  ASSERT_EQ(s.Sessions.size(), 4u);
  const Seen& lead = s.Sessions.at("lead");
  EXPECT_EQ(lead.Screen, (std::vector<std::string>{"第一行", "第二行"}));
  EXPECT_EQ(lead.Pane, paneOf("lead"));
  EXPECT_FALSE(lead.Terminal.empty());
  EXPECT_EQ(lead.Activity, "claude");
  EXPECT_TRUE(lead.Unread.empty());
  EXPECT_FALSE(s.Building);

  // One status question, one listing, one screen per live Member; nothing else.
  EXPECT_EQ(fake_->Calls().size(), 6u);
  EXPECT_EQ(fake_->CallsOf("Read").size(), 4u);
}

TEST_F(SnapshotTest, MemberRowJSON) {
  MemberStatus m{.ID = "lead", .Kind = "claude", .Agent = "p-lead", .Status = "offline",
                 .Context = {.Source = "claude 的状态行"}};
  // Empty or zero fields marked kOmitEmpty disappear. in_config has no such flag, so false is
  // still written.
  EXPECT_EQ(base::json::Marshal(m),
            R"({"id":"lead","kind":"claude","agent":"p-lead","status":"offline","context":{"used":null,)"
            R"("source":"claude 的状态行"},"in_config":false})");
}

TEST_F(SnapshotTest, UnreachableText) {
  struct Row {
    Unreachable u;
    std::string want;
  };
  // The "mystery" row checks that an unknown Why reads as the other-session text, Detail included.
  const Row rows[] = {
      {{"never-online", ""}, "Team 还没有上线"},
      {{"other-session", "/tmp/a.sock"}, "Team 在另一个 Tavro 会话（/tmp/a.sock）中上线"},
      {{"tavro-down", "没有找到 tavro"}, "Tavro 不可用：没有找到 tavro"},
      {{"team-down", ""}, "Team 已下线：它的工作空间已不在 Tavro 中"},
      {{"mystery", "/tmp/b.sock"}, "Team 在另一个 Tavro 会话（/tmp/b.sock）中上线"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.u.Why);
    EXPECT_EQ(row.u.Error(), row.want);
  }
}

TEST_F(SnapshotTest, UnreachableMatrix) {
  struct Row {
    const char* label;
    std::function<void()> setup;
    std::optional<Unreachable> want;
  };
  const std::string socket = fake_->Snapshot().Server.Socket;
  const std::vector<Row> rows = {
      {"no socket in the state", [&] { changeState([](State& s) { s.Tavro.clear(); }); },
       Unreachable{"never-online", ""}},
      {"no workspace in the state", [&] { changeState([](State& s) { s.Workspace.clear(); }); },
       Unreachable{"never-online", ""}},
      {"status question fails", [&] { fake_->FailPlain("Server", "没有找到 tavro"); },
       Unreachable{"tavro-down", "tavro status server：没有找到 tavro"}},
      {"server not running",
       [&] {
         tavro::tavrotest::ServerState srv = fake_->Snapshot().Server;
         srv.Running = false;
         fake_->SetServer(srv);
       },
       std::nullopt},
      {"server too old",
       [&] {
         tavro::tavrotest::ServerState srv = fake_->Snapshot().Server;
         srv.Version = "0.9.4";
         fake_->SetServer(srv);
       },
       std::nullopt},
      {"bound to another server", [&] { changeState([](State& s) { s.Tavro = "/tmp/other.sock"; }); },
       Unreachable{"other-session", "/tmp/other.sock"}},
      {"workspace gone",
       [&] {
         fake_->With([](Model& m) {
           m.state().Agents.clear();
           m.state().Workspaces.clear();
         });
       },
       Unreachable{"team-down", ""}},
      {"no agents, workspace still there", [&] { fake_->With([](Model& m) { m.state().Agents.clear(); }); },
       std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // Each row starts over from Online(), and Hooked is rebuilt around the current fake_, so one
    // row's changes cannot leak into the next.
    Online();
    hooked_ = std::make_shared<Hooked>(fake_);
    env_.Tavro = hooked_;
    // A team-building binding is never shown while the team cannot be reached.
    changeState([](State& s) { s.Build = Building{.Tab = "tab-x", .Pane = "pane-x", .Kind = "claude", .Agent = "b"}; });
    row.setup();
    const Snapshot s = mustTake();
    // The two "server" rows give tavro-down with a failure text not fixed here, so they are
    // checked by prefix instead of by an exact value.
    const bool down = std::string_view(row.label).starts_with("server");
    if (down) {
      ASSERT_TRUE(s.Unreachable);
      EXPECT_EQ(s.Unreachable->Why, "tavro-down");
      EXPECT_TRUE(s.Unreachable->Error().starts_with("Tavro 不可用：")) << s.Unreachable->Error();
    } else {
      EXPECT_EQ(s.Unreachable, row.want);
    }
    EXPECT_FALSE(s.Building);
    // An unreachable team lists no agents. In the last row the listing is empty, so no Member is
    // live either way.
    EXPECT_TRUE(s.Sessions.empty());
    ASSERT_EQ(s.Members.size(), 4u);
    for (const MemberStatus& m : s.Members) {
      SCOPED_TRACE(m.ID);
      EXPECT_EQ(m.Status, "offline");
      EXPECT_TRUE(m.Pending.empty());
      // Tabs are cleared only for team-down. In every other row the binding's tab stays visible.
      EXPECT_EQ(m.Tab.empty(), s.Unreachable && s.Unreachable->Why == "team-down");
    }
    if (s.Unreachable && s.Unreachable->Why == "team-down") {
      EXPECT_TRUE(s.Workspace.empty());
    } else {
      // The workspace is cleared only for team-down; otherwise it matches the state's.
      EXPECT_EQ(s.Workspace, state().Workspace);
    }
  }
}

TEST_F(SnapshotTest, DeadlineEndsTheSnapshot) {
  struct Row {
    const char* label;
    std::function<void()> setup;
    std::string cancel_at;
    bool late;  // the deadline error, not the question's own failure
  };
  const std::vector<Row> rows = {
      {"during the status question", [] {}, "Server", false},
      {"during the workspace question", [&] { fake_->With([](Model& m) { m.state().Agents.clear(); }); },
       "Workspace", true},
      {"during a screen read", [] {}, "Read", true},
      {"during a pane question",
       [&] {
         // Clearing every Terminal forces a PaneGet for the first live Member.
         hooked_->listed = [](std::vector<tavro::Agent>& list) {
           for (tavro::Agent& a : list) a.Terminal.clear();
         };
       },
       "PaneGet", true},
      {"during the building tab question",
       [&] {
         // A build binding whose agent b is not listed leads to a Tab question, which is where the
         // cancel lands.
         changeState([](State& s) { s.Build = Building{.Tab = "tab-x", .Pane = "pane-x", .Kind = "claude", .Agent = "b"}; });
       },
       "Tab", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Online();
    hooked_ = std::make_shared<Hooked>(fake_);
    env_.Tavro = hooked_;
    row.setup();
    auto [ctx, cancel] = base::WithCancel(base::Background());
    // Cancelling inside the hook ends ctx just before the named call is forwarded.
    hooked_->before = [&, op = row.cancel_at](std::string_view at) {
      if (at == op) cancel();
    };
    base::Result<Snapshot> s = TakeSnapshot(ctx, p_, env_);
    ASSERT_FALSE(s);
    // With or without the prefix, the error still matches ErrCanceled.
    EXPECT_TRUE(base::Is(s.error(), base::ErrCanceled)) << s.error().Text();
    EXPECT_EQ(s.error().Text().starts_with("读取 Tavro 超时："), row.late) << s.error().Text();
    cancel();
  }

  // A deadline already passed: the status question's own failure.
  auto [ctx, cancel] = base::WithDeadline(base::Background(), base::Context::Clock::now() - std::chrono::seconds(1));
  // With the deadline already past, the Server question fails and reach returns that failure as it
  // is, so it matches ErrDeadlineExceeded with no prefix.
  base::Result<Snapshot> s = TakeSnapshot(ctx, p_, env_);
  cancel();
  ASSERT_FALSE(s);
  EXPECT_TRUE(base::Is(s.error(), base::ErrDeadlineExceeded)) << s.error().Text();
}

TEST_F(SnapshotTest, PerMemberFailuresOnlyLeaveFieldsEmpty) {
  // Only coder's Terminal is cleared, so exactly one PaneGet happens.
  hooked_->listed = [this](std::vector<tavro::Agent>& list) {
    for (tavro::Agent& a : list) {
      if (a.Name == agentName(p_, "coder")) a.Terminal.clear();
    }
  };
  // Only one Read is failed, so coder's later read succeeds and its Unread stays empty.
  fake_->Fail("Read", "agent_not_found", "gone");
  const Snapshot s = mustTake();
  const Seen& lead = s.Sessions.at("lead");  // the first screen read failed
  EXPECT_TRUE(lead.Screen.empty());
  // The fake's failure text, with its code in brackets, is stored as it is instead of failing the
  // snapshot.
  EXPECT_EQ(lead.Unread, "gone（agent_not_found）");
  const Seen& coder = s.Sessions.at("coder");
  EXPECT_FALSE(coder.Terminal.empty());  // from its pane
  EXPECT_TRUE(coder.Unread.empty());
  EXPECT_EQ(fake_->CallsOf("PaneGet").size(), 1u);
}

TEST_F(SnapshotTest, WritesBackWhatTheAgentsReport) {
  fake_->With([&](Model& m) {
    // The write-back runs inside TakeSnapshot itself; the state file is read afterwards to see
    // what was recorded.
    m.FindAgent(agentName(p_, "lead"))->Session = tavro::Session{.Source = "x", .Agent = "claude", .Kind = "id",
                                                                  .Value = "sess-9"};
    m.FindAgent(agentName(p_, "lead"))->Completion = 3;
  });
  ASSERT_TRUE(mustTake().Unreachable == std::nullopt);
  EXPECT_EQ(state().Members.at("lead").Session, "sess-9");
  EXPECT_TRUE(state().Members.at("lead").Talked);

  // An agent of another kind than bound is not its binding's session.
  removeAgent("writer");
  // The new codex agent no longer matches writer's bound kind, so its session is left out of the
  // write-back.
  ASSERT_TRUE(fake_->AddAgent(paneOf("writer"), agentName(p_, "writer"), "codex"));
  fake_->With([&](Model& m) {
    m.FindAgent(agentName(p_, "writer"))->Session = tavro::Session{.Kind = "id", .Value = "w-1"};
  });
  (void)mustTake();
  EXPECT_TRUE(state().Members.at("writer").Session.empty());
}

TEST_F(SnapshotTest, NoWriteBackWhileTheStateIsLocked) {
  fake_->With([&](Model& m) {
    m.FindAgent(agentName(p_, "lead"))->Session = tavro::Session{.Kind = "id", .Value = "sess-9"};
  });
  const std::string before = stateBytes();
  {
    base::Result<base::FileLock> held = LockState(p_);  // another holder in this process
    ASSERT_TRUE(held);
    // The snapshot still succeeds and shows live statuses; only the write-back is skipped.
    const Snapshot s = mustTake();
    EXPECT_EQ(s.Members[0].Status, "idle");
    EXPECT_EQ(stateBytes(), before);
  }

  // Another process holds it (util-linux flock, where there is one).
  if (::access("/usr/bin/flock", X_OK) != 0) GTEST_SKIP() << "no flock program";
  // One pipe feeds the child's stdin and keeps it waiting on read. The other carries its stdout,
  // so the test learns when the lock is held.
  int to_child[2];
  int from_child[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(from_child), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  // The child closes the ends it does not use, so closing to_child[1] in the parent later gives it
  // end of input.
  posix_spawn_file_actions_addclose(&actions, to_child[1]);
  posix_spawn_file_actions_addclose(&actions, from_child[0]);
  const std::string lock = p_.teamPath("state.lock");
  // flock -x holds state.lock while sh runs; sh prints "held" and then waits on stdin.
  std::vector<std::string> args = {"flock", "-x", lock, "sh", "-c", "echo held; read x"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, "/usr/bin/flock", &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  char buf[5] = {};
  // The five bytes arrive only after flock has taken the lock, so the snapshot below runs against
  // a lock held elsewhere.
  ASSERT_EQ(::read(from_child[0], buf, 5), 5);  // "held\n": the lock is taken

  const Snapshot s = mustTake();
  EXPECT_EQ(s.Members.size(), 4u);
  EXPECT_EQ(stateBytes(), before);

  ::close(to_child[1]);  // ends the holder
  // Waiting for the child makes sure the lock is released before the next snapshot.
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(from_child[0]);
  (void)mustTake();
  // With the lock free again, the next snapshot writes lead's session back.
  EXPECT_EQ(state().Members.at("lead").Session, "sess-9");
}

TEST_F(SnapshotTest, TeamBuildingRow) {
  // A building agent in a tab of the team's workspace.
  base::Result<CreatedTab> tab = fake_->AddTab(ws_, p_.Dir, "建 Team");
  ASSERT_TRUE(tab);
  // The building agent's name follows the "<project ID>-" form of the Members' agents.
  const std::string name = p_.ID + "-build";
  const Building b{.Tab = tab->Tab.ID, .Pane = tab->Pane.ID, .Kind = "claude", .Agent = name};
  changeState([&](State& s) { s.Build = b; });

  // The agent runs codex under a claude binding; the row shows the running kind.
  ASSERT_TRUE(fake_->AddAgent(tab->Pane.ID, name, "codex", "working"));
  fake_->SetScreen(tab->Pane.ID, {"在问问题"});
  Snapshot s = mustTake();
  ASSERT_TRUE(s.Building);
  EXPECT_EQ(s.Building->Status, "working");
  EXPECT_EQ(s.Building->Kind, "codex");
  EXPECT_EQ(s.Building->Tab, b.Tab);
  EXPECT_FALSE(s.Building->Terminal.empty());
  EXPECT_EQ(s.Building->Screen, (std::vector<std::string>{"在问问题"}));

  // The agent gone, the tab still ours: offline, terminal from the pane, no screen.
  fake_->With([&](Model& m) { std::erase_if(m.state().Agents, [&](const auto& a) { return a.Name == name; }); });
  // Calls are cleared so that the Read count below covers only this snapshot.
  fake_->ClearCalls();
  s = mustTake();
  ASSERT_TRUE(s.Building);
  EXPECT_EQ(s.Building->Status, "offline");
  // With no matching agent, the row keeps the binding's kind, and its Terminal comes from a pane
  // question.
  EXPECT_EQ(s.Building->Kind, "claude");
  EXPECT_FALSE(s.Building->Terminal.empty());
  EXPECT_TRUE(s.Building->Screen.empty());
  EXPECT_EQ(fake_->CallsOf("Read").size(), 4u);  // the Members only

  // The tab relabelled by the user: no longer ours, no row, no error.
  ASSERT_FALSE(fake_->RenameTab(ctx_, tab->Tab.ID, "别的"));
  // The relabelled tab is no longer taken as ours, so the row is dropped and the snapshot still
  // succeeds.
  s = mustTake();
  EXPECT_FALSE(s.Building);
}

TEST_F(SnapshotTest, TeamBuildingWithoutConfiguration) {
  std::filesystem::remove(p_.teamPath("team.json"));
  base::Result<Snapshot> none = take();
  ASSERT_FALSE(none);  // no building session: a missing configuration is an error

  // A build binding makes a missing team.json acceptable.
  changeState([](State& s) { s.Build = Building{.Tab = "tab-x", .Pane = "pane-x", .Kind = "claude", .Agent = "b"}; });
  const Snapshot s = mustTake();
  // The placeholder configuration names the project after its folder.
  EXPECT_EQ(s.Config.Project, std::filesystem::path(p_.Dir).filename().string());
  EXPECT_TRUE(s.Config.Members.empty());
  // The bound Members show as no longer configured.
  ASSERT_EQ(s.Members.size(), 4u);
  EXPECT_FALSE(s.Members[0].InConfig);

  // A configuration that exists but does not load is an error all the same.
  ASSERT_FALSE(base::WriteFile(p_.teamPath("team.json"), "{"));
  // The file now exists, so its failure to load is returned as an error.
  EXPECT_FALSE(take());
}

}  // namespace
}  // namespace session
