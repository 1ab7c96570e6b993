// The whole team engine end to end over the real tool client and the
// fake-tavro program: a fresh project's team is brought online, the user gives
// the Orchestrator a Todo, the Orchestrator delegates a Task, the result comes
// back the way the `tavro-team` tool returns it, a proposal of the team is
// approved, the team is taken down, and the offline team is read once more.
// Every step is checked where it leaves its marks: the records in the team
// folder, the texts typed into the agents, the tool's command lines and the
// server's state.
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/file.h"
#include "base/json_read.h"
#include "base/strings.h"
#include "internal/proposal/proposal.h"
#include "internal/session/adjust.h"
#include "internal/session/approve.h"
#include "internal/session/brief.h"
#include "internal/session/desk.h"
#include "internal/session/down.h"
#include "internal/session/snapshot.h"
#include "internal/session/state.h"
#include "internal/session/upteam.h"
#include "internal/tavro/tavro.h"
#include "internal/tavro/tavrotest/model.h"

namespace session {
namespace {

using Command = std::vector<std::string>;

// team.json as a person writes it: not in the engine's own layout.
constexpr std::string_view kTeamJSON = R"({
  "project": "shop",
  "members": [
    {"id": "lead", "name": "主管", "instructions": "带队，拆分工作", "agent": "claude"},
    {"id": "coder", "name": "码农", "parent": "lead", "instructions": "写代码 & 单元测试", "agent": "codex"},
    {"id": "writer", "name": "写手", "parent": "lead", "instructions": "写文档", "agent": "claude"}
  ]
}
)";

// The base digest of that member list as the `tavro-team` tool computes it:
// SHA-256 of {"members": [...]} written by Go's encoding/json (MarshalIndent,
// two spaces, "&" as \u0026) with a final newline.
constexpr std::string_view kBase = "207130a448d2e5577e25a38bec90996db87158ab3eb97cbf92ec40bc3f21e2b9";

constexpr std::string_view kTaskBody = "## 要求\n补上登录测试\n## 期望交付\n测试代码\n## 验收条件\n测试通过";

class EngineE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("VELK_TEST_BINARY_DIR");
    if (!bin) GTEST_SKIP() << "run through CTest, which sets VELK_TEST_BINARY_DIR";
    std::string tmpl = ::testing::TempDir() + "session_e2e_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    tmp_ = tmpl;
    // The project is a folder of its own; the fake server's files stay outside it.
    base::Result<Project> p = Open(tmp_ + "/shop");
    ASSERT_TRUE(p);
    p_ = *p;
    ASSERT_FALSE(base::MkdirAll(p_.teamDir()));
    ASSERT_FALSE(base::WriteFile(p_.teamPath("team.json"), kTeamJSON));
    state_ = tmp_ + "/tavro-state.json";
    log_ = tmp_ + "/tavro-calls.log";
    ::setenv("TAVRO_FAKE_STATE", state_.c_str(), 1);
    ::setenv("TAVRO_FAKE_LOG", log_.c_str(), 1);

    env_.Tavro = std::make_shared<tavro::Client>(
        tavro::Exec(std::string(bin) + "/internal/tavro/tavrotest/fake-tavro"));
    // Inside a terminal of the server; TAVRO_PANE_ID says whose pane the caller runs in.
    env_.Getenv = [this](std::string_view name) -> std::string {
      if (name == "TAVRO_ENV") return "1";
      if (name == "TAVRO_PANE_ID") return pane_;
      return {};
    };
    env_.Sleep = [this](base::Duration) { ++pauses_; };
    env_.Now = [] { return base::Time::FromUnix(1767225600, 0); };
    env_.NewID = [this] { return "id-" + std::to_string(++ids_); };
    env_.Spawn = [this](const std::vector<std::string>& args) {
      spawned_.push_back(args);
      return base::Error{};
    };
  }
  void TearDown() override {
    ::unsetenv("TAVRO_FAKE_STATE");
    ::unsetenv("TAVRO_FAKE_LOG");
    if (!tmp_.empty()) std::filesystem::remove_all(tmp_);
  }

  // The fake server's state.
  tavro::tavrotest::State server() {
    tavro::tavrotest::State s;
    base::Result<std::string> text = base::ReadFile(state_);
    EXPECT_TRUE(text);
    if (text) {
      EXPECT_FALSE(tavro::tavrotest::Unmarshal(*text, s));
    }
    return s;
  }
  tavro::tavrotest::AgentState agent(std::string_view member) {
    for (const auto& a : server().Agents) {
      if (a.Name == agentName(p_, member)) return a;
    }
    ADD_FAILURE() << "no agent for " << member;
    return {};
  }
  // The agent of `member` ends its turn, as a real one does after a while.
  void idle(std::string_view member) {
    base::Result<base::FileLock> lock = base::FileLock::Lock(state_ + ".lock");
    ASSERT_TRUE(lock);
    tavro::tavrotest::State s = server();
    for (auto& a : s.Agents) {
      if (a.Name != agentName(p_, member)) continue;
      a.Status = "idle";
      a.Completion = a.Completion.value_or(0) + 1;
    }
    ASSERT_FALSE(base::ReplaceFile(state_, tavro::tavrotest::Marshal(s)));
  }

  // The tool's command lines since the last call, and the log emptied.
  std::vector<Command> commands() {
    std::vector<Command> out;
    base::Result<std::string> text = base::ReadFile(log_);
    if (!text) return out;
    for (std::string_view line : base::Split(base::TrimSpace(*text), "\n")) {
      if (line.empty()) continue;
      Command c;
      EXPECT_FALSE(base::json::Unmarshal(line, c)) << line;
      out.push_back(std::move(c));
    }
    EXPECT_FALSE(base::WriteFile(log_, ""));
    return out;
  }
  static std::vector<Command> of(const std::vector<Command>& cmds, std::string_view noun, std::string_view verb) {
    std::vector<Command> out;
    for (const Command& c : cmds) {
      if (c.size() >= 2 && c[0] == noun && c[1] == verb) out.push_back(c);
    }
    return out;
  }
  // The command words ("agent read") of each command line.
  static std::vector<std::string> verbs(const std::vector<Command>& cmds) {
    std::vector<std::string> out;
    for (const Command& c : cmds) out.push_back(c.size() >= 2 ? c[0] + " " + c[1] : base::Join(c, " "));
    return out;
  }
  static bool has(const Command& c, std::string_view arg) { return std::find(c.begin(), c.end(), arg) != c.end(); }

  State state() {
    base::Result<State> st = ReadState(p_);
    EXPECT_TRUE(st) << st.error().Text();
    return st ? *st : State{};
  }
  std::string file(const std::string& path) {
    base::Result<std::string> text = base::ReadFile(path);
    EXPECT_TRUE(text) << path;
    return text ? *text : std::string();
  }

  // Returns a result the way the `tavro-team` tool does: under the record's
  // delivery claim and the store lock it writes Result and Returned (and marks
  // a Task's result notice due), then the engine hands the notice over.
  task::UpdateResult returnResult(std::string_view id, std::string_view result) {
    base::Result<base::FileLock> claimed = claim(p_, "tasks", id);
    EXPECT_TRUE(claimed && claimed->held());
    const task::Store store = tasks(p_);
    task::Record rec;
    {
      base::Result<base::FileLock> lock = store.Lock();
      EXPECT_TRUE(lock);
      base::Result<task::Record> got = store.Get(id);
      EXPECT_TRUE(got);
      if (!got) return {};
      rec = *got;
      rec.Result = std::string(result);
      rec.Returned = env_.Now();
      if (!rec.From.empty()) {
        rec.Notice = std::string(task::kPending);
        rec.Unsubmitted.clear();
      }
      EXPECT_FALSE(store.Put(rec));
    }
    base::Result<team::Config> cfg = p_.Config();
    base::Result<std::vector<tavro::Agent>> agents = env_.Tavro->Agents(ctx_);
    EXPECT_TRUE(cfg && agents);
    if (!cfg || !agents) return {};
    return give(ctx_, p_, env_, *cfg, agentMap(*agents), rec);
  }

  std::string tmp_, state_, log_;
  Project p_;
  Env env_;
  std::string pane_;
  int ids_ = 0;
  int pauses_ = 0;
  std::vector<std::vector<std::string>> spawned_;
  base::Context ctx_ = base::Background();
};

TEST_F(EngineE2ETest, TeamLifecycle) {
  const std::string lead = agentName(p_, "lead"), coder = agentName(p_, "coder"), writer = agentName(p_, "writer"),
                    tester = agentName(p_, "tester");

  // --- Online: one workspace, the Orchestrator in its first tab, a tab for each other Member.
  std::vector<Result> progressed;
  UpTeamResult up = UpTeam(ctx_, p_, env_, [&](const Result& r) { progressed.push_back(r); });
  ASSERT_FALSE(up.Err) << up.Err.Text();
  ASSERT_TRUE(up.Upped);
  std::vector<std::string> words;
  for (const Result& r : up.Upped->Results) words.push_back(r.Member + ":" + r.Outcome.Word());
  EXPECT_EQ(words, (std::vector<std::string>{"lead:started", "coder:started", "writer:started"}));
  EXPECT_EQ(progressed, up.Upped->Results);
  EXPECT_TRUE(up.Upped->Started);
  EXPECT_FALSE(up.Upped->StewardErr);
  EXPECT_TRUE(up.Upped->Given.empty());
  ASSERT_EQ(spawned_.size(), 1u);
  EXPECT_EQ(spawned_[0], (std::vector<std::string>{"steward", "run", "-dir", p_.Dir}));

  tavro::tavrotest::State srv = server();
  ASSERT_EQ(srv.Workspaces.size(), 1u);
  EXPECT_EQ(srv.Workspaces[0].Label, "shop Team");
  EXPECT_EQ(srv.Workspaces[0].Cwd, p_.Dir);
  std::vector<std::string> labels;
  for (const auto& t : srv.Tabs) labels.push_back(t.Label);
  EXPECT_EQ(labels, (std::vector<std::string>{"lead", "coder", "writer"}));
  ASSERT_EQ(srv.Agents.size(), 3u);

  State st = state();
  EXPECT_EQ(st.Tavro, srv.Server.Socket);
  EXPECT_EQ(st.Workspace, srv.Workspaces[0].ID);
  ASSERT_EQ(st.Members.size(), 3u);
  for (const auto& a : srv.Agents) {
    SCOPED_TRACE(a.Name);
    std::string id = a.Name.substr(p_.ID.size() + 1);
    ASSERT_TRUE(st.Members.contains(id));
    const Binding& b = st.Members.at(id);
    EXPECT_EQ(b.Pane, a.Pane);
    EXPECT_EQ(b.Kind, a.Kind);
    EXPECT_FALSE(b.Brief.empty());
    EXPECT_TRUE(a.Prompts.empty());  // a brief goes in at launch, nothing is typed
    EXPECT_TRUE(std::filesystem::exists(p_.teamPath("members/" + id + ".md")));
  }
  EXPECT_EQ(agent("lead").Kind, "claude");
  EXPECT_EQ(agent("coder").Kind, "codex");
  EXPECT_EQ(st.Members.at("lead").Session, "id-1");
  EXPECT_EQ(st.Members.at("coder").Session, "codex-session-1");  // codex names its own
  EXPECT_EQ(st.Members.at("writer").Session, "id-2");
  EXPECT_TRUE(std::filesystem::exists(p_.Dir + "/.claude/skills/tavro-team/SKILL.md"));

  std::vector<Command> cmds = commands();
  ASSERT_FALSE(cmds.empty());
  EXPECT_EQ(cmds[0], (Command{"status", "server"}));
  ASSERT_EQ(of(cmds, "workspace", "create").size(), 1u);
  EXPECT_TRUE(has(of(cmds, "workspace", "create")[0], "shop Team"));
  EXPECT_EQ(of(cmds, "tab", "rename").size(), 1u);  // the workspace's first tab becomes the Orchestrator's
  EXPECT_EQ(of(cmds, "tab", "create").size(), 2u);
  std::vector<Command> starts = of(cmds, "agent", "start");
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts[0][2], lead);
  EXPECT_TRUE(has(starts[0], "id-1"));                               // the new session's identifier
  EXPECT_TRUE(has(starts[0], p_.teamPath("members/lead.md")));       // and its brief
  EXPECT_EQ(starts[1][2], coder);
  EXPECT_EQ(starts[2][2], writer);
  EXPECT_TRUE(of(cmds, "agent", "prompt").empty());

  // Bringing it online again changes nothing.
  up = UpTeam(ctx_, p_, env_, nullptr);
  ASSERT_FALSE(up.Err) << up.Err.Text();
  words.clear();
  for (const Result& r : up.Upped->Results) words.push_back(r.Member + ":" + r.Outcome.Word());
  EXPECT_EQ(words, (std::vector<std::string>{"lead:online", "coder:online", "writer:online"}));
  cmds = commands();
  for (auto [noun, verb] : {std::pair{"agent", "start"}, {"agent", "prompt"}, {"tab", "create"},
                            {"workspace", "create"}, {"tab", "rename"}}) {
    SCOPED_TRACE(std::string(noun) + " " + verb);
    EXPECT_TRUE(of(cmds, noun, verb).empty());
  }

  // --- The user's Todo reaches the Orchestrator.
  task::UpdateResult todo = Send(ctx_, p_, env_, "lead", "整理发布说明");
  ASSERT_FALSE(todo.Err) << todo.Err.Text();
  ASSERT_TRUE(todo.Record);
  EXPECT_EQ(todo.Record->ID, "T1");
  EXPECT_EQ(todo.Record->From, "");
  EXPECT_EQ(todo.Record->Delivery, "sent");
  const std::string todo_text =
      "[tavro-team] Task T1，来自用户\n\n整理发布说明\n\n完成后，或确定无法完成时，交回 Result（交付物、结论和验证证据）：\n"
      "tavro-team task result T1 <<'EOF'\n……\nEOF";
  EXPECT_EQ(agent("lead").Prompts, std::vector<std::string>{todo_text});
  EXPECT_EQ(agent("lead").Status, "working");
  EXPECT_EQ(file(p_.teamPath("tasks/T1.json")),
            "{\n  \"id\": \"T1\",\n  \"to\": \"lead\",\n  \"task\": \"整理发布说明\",\n"
            "  \"sent\": \"2026-01-01T00:00:00Z\",\n  \"delivery\": \"sent\"\n}\n");
  cmds = commands();
  std::vector<Command> prompts = of(cmds, "agent", "prompt");
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0][2], lead);
  EXPECT_EQ(prompts[0][3], todo_text);
  EXPECT_TRUE(has(prompts[0], "--wait"));

  // --- The Orchestrator, in its own pane, delegates a Task to a child.
  pane_ = state().Members.at("lead").Pane;
  task::UpdateResult delegated = Send(ctx_, p_, env_, "coder", kTaskBody);
  ASSERT_FALSE(delegated.Err) << delegated.Err.Text();
  ASSERT_TRUE(delegated.Record);
  EXPECT_EQ(delegated.Record->ID, "T2");
  EXPECT_EQ(delegated.Record->From, "lead");
  EXPECT_EQ(delegated.Record->To, "coder");
  EXPECT_EQ(delegated.Record->Delivery, "sent");
  EXPECT_EQ(agent("coder").Prompts,
            std::vector<std::string>{"[tavro-team] Task T2，来自 lead（主管）\n\n" + std::string(kTaskBody) +
                                     "\n\n完成后，或确定无法完成时，交回 Result（交付物、结论和验证证据）：\n"
                                     "tavro-team task result T2 <<'EOF'\n……\nEOF"});
  // A second Task to the busy child is refused and leaves no record.
  task::UpdateResult busy = Send(ctx_, p_, env_, "coder", kTaskBody);
  EXPECT_EQ(busy.Err.Text(), "coder（码农） 正在承担 Task T2，等它交回 Result 或撤回 T2 后再交");
  EXPECT_FALSE(std::filesystem::exists(p_.teamPath("tasks/T3.json")));
  EXPECT_EQ(agent("coder").Prompts.size(), 1u);
  pane_.clear();

  // The application's view while the team works: both tasks open, nothing written to the server.
  (void)commands();
  base::Result<Snapshot> snap = TakeSnapshot(ctx_, p_, env_);
  ASSERT_TRUE(snap) << snap.error().Text();
  EXPECT_FALSE(snap->Unreachable);
  EXPECT_EQ(snap->Workspace, st.Workspace);
  ASSERT_EQ(snap->Members.size(), 3u);
  std::vector<std::string> rows;
  for (const MemberStatus& m : snap->Members) rows.push_back(m.ID + ":" + m.Status + ":" + m.Task);
  EXPECT_EQ(rows, (std::vector<std::string>{"lead:working:T1", "coder:working:T2", "writer:idle:"}));
  EXPECT_EQ(snap->Tasks.size(), 2u);
  EXPECT_EQ(snap->FromUser.size(), 1u);
  ASSERT_EQ(snap->Sessions.size(), 3u);
  EXPECT_EQ(snap->Sessions.at("coder").Pane, st.Members.at("coder").Pane);
  EXPECT_FALSE(snap->Sessions.at("coder").Terminal.empty());
  // Only questions: the status, the agents, and one screen per live Member.
  EXPECT_EQ(verbs(commands()), (std::vector<std::string>{"status server", "agent list", "agent read", "agent read",
                                                         "agent read"}));

  // --- The child returns its result; the Orchestrator is told.
  task::UpdateResult returned = returnResult("T2", "登录测试已补上，12 个用例全部通过");
  ASSERT_FALSE(returned.Err) << returned.Err.Text();
  ASSERT_TRUE(returned.Record);
  EXPECT_EQ(returned.Record->Notice, "sent");
  EXPECT_EQ(returned.Record->Unsubmitted, "");
  base::Result<task::Record> t2 = tasks(p_).Get("T2");
  ASSERT_TRUE(t2);
  EXPECT_EQ(*t2, *returned.Record);
  EXPECT_FALSE(t2->Open());
  EXPECT_EQ(agent("lead").Prompts.back(),
            "[tavro-team] Task T2 的 Result，来自 coder（码农）\n\n登录测试已补上，12 个用例全部通过");
  EXPECT_EQ(agent("lead").Prompts.size(), 2u);
  idle("coder");  // its turn is over

  // --- The Orchestrator proposes a tester under the coder; the user approves.
  const proposal::Store proposals(p_.teamDir());
  proposal::Record proposed{
      .ID = "P1",
      .From = "lead",
      .Reason = "需要专人跑集成测试",
      .Members = {},
      .Base = std::string(kBase),
      .Changes = {{.Kind = "added", .Member = "tester", .Name = "测试员", .Fields = {}}},
      .Submitted = env_.Now(),
      .Status = "pending"};
  {
    base::Result<team::Config> cfg = p_.Config();
    ASSERT_TRUE(cfg);
    proposed.Members = cfg->Members;
    proposed.Members.push_back({.ID = "tester",
                                .Name = "测试员",
                                .Parent = "coder",
                                .Instructions = "跑集成测试 <全量>",
                                .Agent = "pi"});
    base::Result<base::FileLock> lock = proposals.Lock();
    ASSERT_TRUE(lock);
    ASSERT_FALSE(proposals.Put(proposed));
  }
  // Not the Orchestrator's to decide.
  pane_ = state().Members.at("lead").Pane;
  ApproveResult refused = Approve(ctx_, p_, env_, "P1", nullptr);
  EXPECT_EQ(refused.Err.Text(), "只有用户能批准 Team 变更提议，lead（主管） 不能；在 Member 的 Named Tab 之外执行");
  EXPECT_EQ(proposals.Get("P1")->Status, "pending");
  pane_.clear();

  (void)commands();
  progressed.clear();
  ApproveResult approved = Approve(ctx_, p_, env_, "P1", [&](const Result& r) { progressed.push_back(r); });
  ASSERT_FALSE(approved.Err) << approved.Err.Text();
  ASSERT_TRUE(approved.Approval);
  const Approval& a = *approved.Approval;
  EXPECT_FALSE(a.Unapplied) << a.Unapplied.Text();
  words.clear();
  for (const Result& r : a.Results) words.push_back(r.Member + ":" + r.Outcome.Word());
  // The coder's brief now names its new child: typed into its idle session.
  EXPECT_EQ(words, (std::vector<std::string>{"lead:online", "coder:adjusted", "tester:started", "writer:online"}));
  EXPECT_EQ(progressed, a.Results);
  const std::string answer =
      "[tavro-team] Team 变更提议 P1 已获用户批准，Team 配置已更新：\n\n- 新增 tester（测试员）：已上线，可以交 Task";
  EXPECT_EQ(a.Record.Status, "approved");
  EXPECT_EQ(a.Record.Message, answer);
  EXPECT_EQ(a.Record.Notice, "sent");
  EXPECT_EQ(a.Record.Decided, env_.Now());
  EXPECT_EQ(*proposals.Get("P1"), a.Record);
  EXPECT_EQ(agent("lead").Prompts.back(), answer);
  EXPECT_EQ(agent("lead").Prompts.size(), 3u);
  const std::vector<std::string> coder_prompts = agent("coder").Prompts;
  ASSERT_EQ(coder_prompts.size(), 2u);
  EXPECT_TRUE(coder_prompts[1].starts_with(kRebriefPreamble));
  EXPECT_NE(coder_prompts[1].find("- tester（测试员）：跑集成测试 <全量>\n"), std::string::npos);
  EXPECT_EQ(coder_prompts[1].substr(kRebriefPreamble.size()), file(p_.teamPath("members/coder.md")));
  EXPECT_TRUE(agent("tester").Prompts.empty());
  EXPECT_EQ(agent("tester").Kind, "pi");
  EXPECT_EQ(spawned_.size(), 3u);  // every run summons the steward: none is running

  base::Result<team::Config> now_cfg = p_.Config();
  ASSERT_TRUE(now_cfg);
  EXPECT_EQ(now_cfg->Project, "shop");
  EXPECT_EQ(now_cfg->Members, proposed.Members);
  st = state();
  ASSERT_EQ(st.Members.size(), 4u);
  EXPECT_EQ(st.Members.at("tester").Kind, "pi");
  EXPECT_EQ(st.Members.at("tester").Pane, agent("tester").Pane);
  EXPECT_EQ(st.Members.at("coder").Brief, digest(file(p_.teamPath("members/coder.md"))));  // no longer drifted

  cmds = commands();
  starts = of(cmds, "agent", "start");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0][2], tester);
  ASSERT_EQ(of(cmds, "tab", "create").size(), 1u);
  EXPECT_TRUE(has(of(cmds, "tab", "create")[0], "tester"));
  prompts = of(cmds, "agent", "prompt");
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[0][2], coder);  // the new brief
  EXPECT_EQ(prompts[1][2], lead);   // the answer
  EXPECT_EQ(prompts[1][3], answer);

  // Approving twice changes nothing.
  ApproveResult again = Approve(ctx_, p_, env_, "P1", nullptr);
  EXPECT_EQ(again.Err.Text(), "P1 已经批准");
  EXPECT_FALSE(again.Approval);
  EXPECT_EQ(agent("lead").Prompts.size(), 3u);

  // --- Down: refused while the Todo is open.
  (void)commands();
  DownResult down = Down(ctx_, p_, env_, false);
  EXPECT_TRUE(base::Is(down.Err, ErrTasksOpen)) << down.Err.Text();
  EXPECT_EQ(down.Err.Text(),
            "有 Member 承担着未完成的 Task：T1 由 lead（主管） 承担。Team 不变；等它们交回 Result 或撤回后再下线，"
            "或加 -force 强制下线（它们仍记为未完成）");
  ASSERT_TRUE(down.Downed);
  ASSERT_EQ(down.Downed->Open.size(), 1u);
  EXPECT_EQ(down.Downed->Open[0].ID, "T1");
  EXPECT_EQ(server().Workspaces.size(), 1u);
  EXPECT_TRUE(of(commands(), "workspace", "close").empty());

  // The Orchestrator returns the Todo's result: the user reads it in the
  // application, nobody is typed to.
  returned = returnResult("T1", "发布说明已整理好");
  ASSERT_FALSE(returned.Err) << returned.Err.Text();
  ASSERT_TRUE(returned.Record);
  EXPECT_EQ(returned.Record->Notice, "");
  EXPECT_EQ(agent("lead").Prompts.size(), 3u);
  EXPECT_TRUE(of(commands(), "agent", "prompt").empty());

  const std::string state_before = file(p_.teamPath("state.json"));
  down = Down(ctx_, p_, env_, false);
  ASSERT_FALSE(down.Err) << down.Err.Text();
  ASSERT_TRUE(down.Downed);
  EXPECT_EQ(down.Downed->Already, "");
  EXPECT_EQ(down.Downed->Workspace, st.Workspace);
  EXPECT_TRUE(down.Downed->Open.empty());
  srv = server();
  EXPECT_TRUE(srv.Workspaces.empty());
  EXPECT_TRUE(srv.Tabs.empty());
  EXPECT_TRUE(srv.Agents.empty());
  std::vector<Command> closes = of(commands(), "workspace", "close");
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0], (Command{"workspace", "close", st.Workspace}));
  // The binding stays, so that the team comes back from it.
  EXPECT_EQ(file(p_.teamPath("state.json")), state_before);

  down = Down(ctx_, p_, env_, false);
  ASSERT_FALSE(down.Err) << down.Err.Text();
  EXPECT_EQ(down.Downed->Already, "Team 的工作空间 " + st.Workspace + " 已不在 Tavro 中，Team 已下线");

  // --- The offline team as the application reads it.
  (void)commands();
  snap = TakeSnapshot(ctx_, p_, env_);
  ASSERT_TRUE(snap) << snap.error().Text();
  ASSERT_TRUE(snap->Unreachable);
  EXPECT_EQ(snap->Unreachable->Why, kTeamDown);
  EXPECT_EQ(snap->Unreachable->Error(), "Team 已下线：它的工作空间已不在 Tavro 中");
  EXPECT_EQ(snap->Workspace, "");
  EXPECT_EQ(snap->Socket, srv.Server.Socket);
  rows.clear();
  for (const MemberStatus& m : snap->Members) {
    rows.push_back(m.ID + ":" + m.Kind + ":" + m.Status + ":" + m.Tab + ":" + m.Task + (m.InConfig ? ":in" : ":out"));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"lead:claude:offline:::in", "coder:codex:offline:::in",
                                            "tester:pi:offline:::in", "writer:claude:offline:::in"}));
  EXPECT_TRUE(snap->Tasks.empty());
  EXPECT_TRUE(snap->Sessions.empty());
  ASSERT_EQ(snap->Records.size(), 2u);
  EXPECT_EQ(snap->Records[0].Result, "发布说明已整理好");
  EXPECT_EQ(snap->Records[1].Notice, "sent");
  ASSERT_EQ(snap->FromUser.size(), 1u);
  EXPECT_EQ(snap->FromUser[0].ID, "T1");
  ASSERT_EQ(snap->Proposals.size(), 1u);
  EXPECT_EQ(snap->Proposals[0], a.Record);
  EXPECT_FALSE(snap->Proposal);
  EXPECT_TRUE(snap->Unsent.empty());
  EXPECT_FALSE(snap->Building);
  EXPECT_FALSE(snap->StewardPresent);
  EXPECT_EQ(snap->Config, *now_cfg);
  EXPECT_EQ(file(p_.teamPath("state.json")), state_before);  // reading writes nothing back
  EXPECT_EQ(verbs(commands()), (std::vector<std::string>{"status server", "agent list", "workspace get"}));

  // Every pane and agent was ready at the first try: nothing paused to retry.
  EXPECT_EQ(pauses_, 0);
}

}  // namespace
}  // namespace session
