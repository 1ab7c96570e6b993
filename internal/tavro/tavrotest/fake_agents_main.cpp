// fake-agents: stand-in agents for a demonstration team. The `tavro` server
// they live in is fake-tavro's state file; the work they do goes through the
// real team engine, so everything the application reads (task records, the
// ledger, context reports, proposals, screens and statuses) is made the way
// real agents and the `tavro-team` tool make it.
//
//   fake-agents demo <dir>      writes a team of five and a fake server into <dir>
//   fake-agents run <dir> [--speed k] [--seed n] [--steps n]
//
// `run` brings the team online as the user after 3 s unless it is online,
// gives the Orchestrator a Todo (and another after 45 s of idleness), and lets
// each Member with an open task work a turn every few seconds: status, title,
// marked screen lines, a ledger line and a context report. Members with
// children delegate Tasks as themselves and return their Result once their
// children's Results are back; the tester stops once for 15 s waiting for the
// user; after the first Result of a Task the Orchestrator files a proposal
// (a reviewer under the coder). A withdrawn task stops its Member; "/compact"
// empties its context. With --steps the run takes n steps of one second on a
// virtual clock without sleeping, and the same seed gives the same records.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/file.h"
#include "base/filepath.h"
#include "base/json.h"
#include "base/process.h"
#include "internal/proposal/proposal.h"
#include "internal/session/approve.h"
#include "internal/session/context.h"
#include "internal/session/deliver.h"
#include "internal/session/desk.h"
#include "internal/session/state.h"
#include "internal/session/upteam.h"
#include "internal/tavro/tavro.h"
#include "internal/tavro/tavrotest/propose.h"
#include "internal/tavro/tavrotest/statefile.h"
#include "internal/task/task.h"
#include "internal/team/team.h"
#include "internal/usage/usage.h"

namespace {

using tavro::tavrotest::StateFile;

constexpr std::string_view kTeamJSON = R"({
  "project": "demo",
  "members": [
    {"id": "orchestrator", "name": "项目协调", "instructions": "接收用户的 Todo，拆分给下属并汇总结果", "agent": "claude"},
    {"id": "coder", "name": "开发", "parent": "orchestrator", "instructions": "实现功能，交给测试验证", "agent": "codex"},
    {"id": "tester", "name": "测试", "parent": "coder", "instructions": "编写并运行测试，报告问题", "agent": "pi"},
    {"id": "writer", "name": "文档整理", "parent": "orchestrator", "instructions": "整理文档与发布说明", "agent": "claude"},
    {"id": "researcher", "name": "资料调研", "parent": "orchestrator", "instructions": "调研资料，给出对比结论", "agent": "claude"}
  ]
}
)";

constexpr std::string_view kTodos[] = {
    "给商品列表加上按价格排序，并补上说明文档",
    "排查结账页偶发的超时，给出修复和回归测试",
    "整理本周的改动，准备 0.2 版的发布说明",
    "调研三种搜索方案，选一个接入商品搜索",
};

constexpr std::string_view kSteps[] = {
    "读取相关代码", "梳理需求要点", "列出改动清单", "修改实现",     "运行单元测试",
    "核对边界情况", "补充注释",     "检查构建输出", "整理交付内容", "复查改动",
};

constexpr int64_t kUpAfter = 3;        // seconds before the team is brought online
constexpr int64_t kTodoIdle = 45;      // seconds of idleness before the next Todo
constexpr int64_t kBlockedFor = 15;    // seconds the tester waits for the user
constexpr int64_t kTurnSeconds = 3;    // seconds between two turns of a Member

// Where the demo keeps its own files inside the project folder.
std::string demoPath(const std::string& dir, std::string_view name) {
  return base::filepath::Join({dir, ".demo", name});
}

std::string selfDir() { return base::filepath::Dir(base::Executable()); }

void logf(std::string_view text) { std::fprintf(stderr, "fake-agents: %.*s\n", static_cast<int>(text.size()), text.data()); }

int demo(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(base::filepath::Join({dir, ".tavro-team"}), ec);
  std::filesystem::create_directories(demoPath(dir, "bin"), ec);
  if (ec) {
    logf(fmt::format("cannot create {}: {}", dir, ec.message()));
    return 1;
  }
  if (base::Error e = base::WriteFile(base::filepath::Join({dir, ".tavro-team", "team.json"}), kTeamJSON)) {
    logf(e.Text());
    return 1;
  }
  if (base::Error e = base::WriteFile(demoPath(dir, "tavro.json"), tavro::tavrotest::Marshal({}))) {
    logf(e.Text());
    return 1;
  }
  for (auto [link, target] : {std::pair{"tavro", "fake-tavro"}, std::pair{"tavro-team", "fake-tavro-team"}}) {
    std::string at = demoPath(dir, std::string("bin/") + link);
    std::filesystem::remove(at, ec);
    std::filesystem::create_symlink(base::filepath::Join({selfDir(), target}), at, ec);
    if (ec) {
      logf(fmt::format("cannot link {}: {}", at, ec.message()));
      return 1;
    }
  }
  std::printf("%s\n", dir.c_str());
  return 0;
}

// One Member's stand-in agent.
struct Worker {
  std::string task;  // the open task it works on
  int turns = 0;
  int64_t nextTurn = 0;
  int need = 3;  // turns a leaf takes
  bool delegated = false;
  int64_t childrenBack = -1;  // when the last child's Result came back
  bool blockedOnce = false;
  int64_t blockedUntil = -1;
  double context = 0.1;
  size_t promptsSeen = 0;
  size_t keysSeen = 0;
  bool interrupted = false;  // stopped by the user's Ctrl+C until typed to again
  int64_t requests = 0;
  std::vector<std::string> screen;

  // What the server shows of it, written at the end of a step when `dirty`.
  std::string status = "idle";
  std::string title;
  bool dirty = false;
};

struct Options {
  std::string dir;
  double speed = 1;
  uint64_t seed = 1;
  int64_t steps = 0;
};

class Demo {
 public:
  explicit Demo(Options o) : o_(std::move(o)), rng_(o_.seed) {}

  base::Error Init() {
    base::Result<session::Project> p = session::Open(o_.dir);
    if (!p) return p.error();
    p_ = *p;
    base::Result<team::Config> cfg = p_.Config();
    if (!cfg) return cfg.error();
    cfg_ = *cfg;
    state_ = demoPath(p_.Dir, "tavro.json");
    if (const char* s = std::getenv("TAVRO_FAKE_STATE"); s && *s) state_ = s;
    ::setenv("TAVRO_FAKE_STATE", state_.c_str(), 1);

    start_ = o_.steps > 0 ? base::Time::FromUnix(1767261600, 0) : base::Time::Now();
    env_.Tavro = std::make_shared<tavro::Client>(tavro::Exec(demoPath(p_.Dir, "bin/tavro")));
    env_.Getenv = [](std::string_view) { return std::string(); };
    env_.Now = [this] { return now(); };
    env_.Sleep = [this](base::Duration d) {
      if (o_.steps == 0) std::this_thread::sleep_for(d);
    };
    env_.NewID = [this] { return fmt::format("{:016x}", rng_()); };
    env_.Bin = demoPath(p_.Dir, "bin/tavro-team");
    const bool virtualClock = o_.steps > 0;
    env_.Spawn = [bin = env_.Bin, virtualClock](const std::vector<std::string>& args) -> base::Error {
      if (virtualClock) return {};  // a stepped run starts no steward
      std::vector<std::string> argv{bin};
      argv.insert(argv.end(), args.begin(), args.end());
      return base::SpawnDetached(argv);
    };
    for (const team::Member& m : cfg_.Members) workers_[m.ID];
    return {};
  }

  int Run() {
    for (int64_t i = 0; o_.steps == 0 || i < o_.steps; ++i) {
      step();
      ++t_;
      if (o_.steps == 0) std::this_thread::sleep_for(std::chrono::duration<double>(1.0 / o_.speed));
    }
    return 0;
  }

 private:
  base::Time now() const {
    if (o_.steps > 0) return start_.Add(std::chrono::seconds(t_));
    return base::Time::Now();
  }

  // The environment of a Member acting from its own pane.
  session::Env as(const std::string& member, const session::State& st) const {
    session::Env e = env_;
    auto b = st.Members.find(member);
    std::string pane = b == st.Members.end() ? std::string() : b->second.Pane;
    e.Getenv = [pane](std::string_view name) -> std::string {
      if (name == "TAVRO_PANE_ID") return pane;
      if (name == "TAVRO_ENV") return "1";
      return {};
    };
    return e;
  }

  bool online(const session::State& st, const tavro::tavrotest::State& srv) const {
    if (st.Workspace.empty()) return false;
    for (const auto& w : srv.Workspaces) {
      if (w.ID == st.Workspace) return true;
    }
    return false;
  }

  void step() {
    base::Result<tavro::tavrotest::StateFile> file = StateFile::Open(state_);
    if (!file) return logf(file.error().Text());
    tavro::tavrotest::State srv = file->state();
    file->Unlock();
    base::Result<session::State> st = session::ReadState(p_);
    session::State state = st ? *st : session::State{};

    if (!online(state, srv)) {
      if (t_ >= kUpAfter && t_ >= upRetry_) bringUp();
      return;
    }
    base::Result<std::vector<task::Record>> list = session::Tasks(p_);
    if (!list) return logf(list.error().Text());
    std::map<std::string, task::Record, std::less<>> records;
    for (const task::Record& r : *list) records[r.ID] = r;

    giveTodo(*list);
    for (const team::Member& m : cfg_.Members) work(m, state, srv, records);
    propose(*list);
    publish();
  }

  void bringUp() {
    logf("bringing the team online");
    // As the application does it: the user, as if inside the server's terminal.
    session::Env user = env_;
    user.Getenv = session::ViewEnv(session::AsUser(env_.Getenv));
    session::UpTeamResult up = session::UpTeam(base::Background(), p_, user, [](const session::Result&) {});
    if (up.Err) {
      logf(up.Err.Text());
      upRetry_ = t_ + 10;
    }
  }

  void giveTodo(const std::vector<task::Record>& list) {
    const team::Member* root = cfg_.Root();
    if (!root) return;
    std::optional<base::Time> lastBack;
    for (const task::Record& r : list) {
      if (!r.From.empty()) continue;
      if (r.Open()) return;  // one Todo at a time
      base::Time back = r.Returned ? *r.Returned : r.Cancelled ? *r.Cancelled : r.Sent;
      if (!lastBack || lastBack->Sub(back).count() < 0) lastBack = back;
    }
    if (lastBack && now().Sub(*lastBack) < std::chrono::seconds(kTodoIdle)) return;
    if (!lastBack && t_ < todoAt_) return;
    std::string_view text = kTodos[todos_++ % std::size(kTodos)];
    session::Env user = env_;
    user.Getenv = session::ViewEnv(session::AsUser(env_.Getenv));
    task::UpdateResult sent = session::Send(base::Background(), p_, user, root->ID, text);
    if (sent.Err) {
      logf(fmt::format("Todo: {}", sent.Err.Text()));
      todoAt_ = t_ + 5;
      --todos_;
    } else if (sent.Record) {
      logf(fmt::format("Todo {} to {}", sent.Record->ID, root->ID));
    }
  }

  // The newest open task the Member has received.
  static const task::Record* current(const std::string& member,
                                     const std::map<std::string, task::Record, std::less<>>& records) {
    const task::Record* found = nullptr;
    for (const auto& [id, r] : records) {
      if (r.To == member && r.Open() && r.Delivery == task::kSent) {
        if (!found || task::number(r.ID) > task::number(found->ID)) found = &r;
      }
    }
    return found;
  }

  void say(Worker& w, std::string line, std::string_view mark = "⏺") { show(w, fmt::format("{} {}", mark, line)); }

  void show(Worker& w, std::string line) {
    w.screen.push_back(std::move(line));
    if (w.screen.size() > 12) w.screen.erase(w.screen.begin());
    w.dirty = true;
  }

  void setStatus(Worker& w, std::string status, std::string title) {
    if (w.status == status && w.title == title) return;
    w.status = std::move(status);
    w.title = std::move(title);
    w.dirty = true;
  }

  void work(const team::Member& m, const session::State& st, const tavro::tavrotest::State& srv,
            const std::map<std::string, task::Record, std::less<>>& records) {
    Worker& w = workers_[m.ID];
    const std::string name = session::agentName(p_, m.ID);
    for (const auto& a : srv.Agents) {
      if (a.Name != name) continue;
      for (size_t i = w.keysSeen; i < a.Keys.size(); ++i) {
        if (a.Keys[i] != "C-c") continue;
        w.interrupted = true;
        w.blockedUntil = -1;
        show(w, std::string(tavro::tavrotest::kInterrupted));
      }
      w.keysSeen = a.Keys.size();
      if (a.Prompts.size() > w.promptsSeen) w.interrupted = false;
      for (size_t i = w.promptsSeen; i < a.Prompts.size(); ++i) {
        if (a.Prompts[i] == "/compact") {
          w.context = 0.08;
          say(w, "上下文已压缩", "✻");
          report(m, w);
        }
      }
      w.promptsSeen = a.Prompts.size();
    }

    if (!w.task.empty()) {
      auto it = records.find(w.task);
      if (it != records.end() && it->second.Cancelled) {
        say(w, fmt::format("{} 已撤回，停止工作", w.task), "✗");
        logf(fmt::format("{} stops: {} withdrawn", m.ID, w.task));
        w.task.clear();
      } else if (it == records.end() || !it->second.Open()) {
        w.task.clear();
      }
    }
    const task::Record* rec = current(m.ID, records);
    if (!rec) {
      if (w.blockedUntil <= t_) setStatus(w, "idle", "");
      return;
    }
    if (w.task != rec->ID) {
      Worker fresh;
      fresh.context = w.context;
      fresh.promptsSeen = w.promptsSeen;
      fresh.keysSeen = w.keysSeen;
      fresh.requests = w.requests;
      fresh.blockedOnce = w.blockedOnce;
      fresh.screen = std::move(w.screen);
      w = std::move(fresh);
      w.task = rec->ID;
      w.nextTurn = t_ + 1;
      w.need = 3 + static_cast<int>(rng_() % 3);
      say(w, fmt::format("收到 {}：{}", rec->ID, task::Headline(rec->Task)), "›");
    }
    if (w.interrupted) {
      setStatus(w, "idle", "");
      return;
    }
    if (w.blockedUntil > t_) return;
    if (w.blockedUntil >= 0 && w.blockedUntil <= t_) {
      w.blockedUntil = -1;
      say(w, "用户已确认，继续");
    }
    if (t_ < w.nextTurn) return;
    ++w.turns;
    w.nextTurn = t_ + kTurnSeconds + static_cast<int64_t>(rng_() % 2);

    if (m.ID == "tester" && !w.blockedOnce && w.turns == 2) {
      w.blockedOnce = true;
      w.blockedUntil = t_ + kBlockedFor;
      setStatus(w, "blocked", "等待确认");
      say(w, "需要确认：测试要连真实数据库吗？(y/n)", "?");
      logf("tester blocked");
      return;
    }
    std::vector<team::Member> children = cfg_.Children(m.ID);
    const std::string headline = task::Headline(rec->Task);
    if (!children.empty()) {
      if (!w.delegated && w.turns >= 2) {
        w.delegated = true;
        delegate(m, children, *rec, st, w);
      }
      if (w.delegated) {
        bool waiting = false;
        for (const auto& [id, r] : records) {
          if (r.From == m.ID && r.Open() && r.Sent.Sub(rec->Sent).count() >= 0) waiting = true;
        }
        if (waiting) {
          setStatus(w, "idle", headline);
          return;
        }
        if (w.childrenBack < 0) {
          w.childrenBack = t_;
          say(w, "下属的 Result 都已交回，开始汇总");
        } else {
          finish(m, *rec, st, w);
          return;
        }
      }
    } else if (w.turns >= w.need) {
      finish(m, *rec, st, w);
      return;
    }
    turn(m, w, headline);
  }

  void turn(const team::Member& m, Worker& w, const std::string& headline) {
    setStatus(w, "working", headline);
    say(w, std::string(kSteps[rng_() % std::size(kSteps)]));
    usage::Record line{.At = now(),
                       .Kind = m.Agent,
                       .Session = fmt::format("demo-{}", m.ID),
                       .Request = fmt::format("req-{}", ++w.requests),
                       .Turn = w.task,
                       .Model = m.Agent == "codex" ? "gpt-5-codex" : m.Agent == "pi" ? "pi-large" : "claude-sonnet-4-5",
                       .Provider = m.Agent == "codex" ? "openai" : m.Agent == "pi" ? "inflection" : "anthropic",
                       .Input = 2000 + static_cast<int64_t>(rng_() % 6000),
                       .Output = 300 + static_cast<int64_t>(rng_() % 1500),
                       .CacheRead = 10000 + static_cast<int64_t>(rng_() % 30000),
                       .CacheWrite = static_cast<int64_t>(rng_() % 2000),
                       .Source = ""};
    if (base::Error e = usage::Ledger{p_.teamPath("usage")}.Append(m.ID, {line})) logf(e.Text());
    w.context = std::min(0.95, w.context + 0.02 + static_cast<double>(rng_() % 50) / 1000.0);
    report(m, w);
  }

  // The context report claude's and pi's reporters write; codex has none.
  void report(const team::Member& m, const Worker& w) {
    if (m.Agent != "claude" && m.Agent != "pi") return;
    session::contextFile f{.Kind = m.Agent, .Used = w.context, .Transcript = "", .Session = fmt::format("demo-{}", m.ID), .At = now()};
    std::string path = session::contextPath(p_, m.ID);
    if (base::Error e = base::MkdirAll(base::filepath::Dir(path))) return logf(e.Text());
    if (base::Error e = base::ReplaceFile(path, base::json::MarshalIndent(f) + "\n")) logf(e.Text());
  }

  void delegate(const team::Member& m, const std::vector<team::Member>& children, const task::Record& rec,
                const session::State& st, Worker& w) {
    const std::string headline = task::Headline(rec.Task);
    for (const team::Member& child : children) {
      std::string text = fmt::format(
          "## 要求\n{}：{}部分\n## 期望交付\n{}的结果与说明\n## 验收条件\n交回的 Result 写明交付物、结论和验证证据\n## 背景\n来自 {}",
          headline, child.Name, child.Name, rec.ID);
      task::UpdateResult sent = session::Send(base::Background(), p_, as(m.ID, st), child.ID, text);
      if (sent.Err) {
        logf(fmt::format("{} → {}: {}", m.ID, child.ID, sent.Err.Text()));
      } else if (sent.Record) {
        say(w, fmt::format("交给 {}：{}", child.Name, sent.Record->ID), "→");
        logf(fmt::format("{} delegated {} to {}", m.ID, sent.Record->ID, child.ID));
      }
    }
  }

  // Returns the Result the way the tool does: under the record's delivery
  // claim and the store lock, then hands the notice to the delegator.
  void finish(const team::Member& m, const task::Record& rec, const session::State& st, Worker& w) {
    std::string result = fmt::format("## 交付物\n{}：已完成\n## 结论\n{}按要求完成\n## 验证证据\n共 {} 轮工作，检查通过",
                                     task::Headline(rec.Task), m.Name, w.turns);
    base::Result<base::FileLock> claimed = session::claim(p_, "tasks", rec.ID);
    if (!claimed || !claimed->held()) return;  // another process answers it
    const task::Store store = session::tasks(p_);
    task::Record done;
    {
      base::Result<base::FileLock> lock = store.Lock();
      if (!lock) return logf(lock.error().Text());
      base::Result<task::Record> got = store.Get(rec.ID);
      if (!got || !got->Open()) return;
      done = *got;
      done.Result = result;
      done.Returned = now();
      if (!done.From.empty()) {
        done.Notice = std::string(task::kPending);
        done.Unsubmitted.clear();
      }
      if (base::Error e = store.Put(done)) return logf(e.Text());
    }
    say(w, fmt::format("已交回 {} 的 Result", rec.ID), "✓");
    setStatus(w, "idle", "");
    logf(fmt::format("{} returned {}", m.ID, rec.ID));
    w.task.clear();
    if (done.From.empty()) return;
    session::Env env = as(m.ID, st);
    base::Result<std::vector<tavro::Agent>> agents = env.Tavro->Agents(base::Background());
    if (!agents) return logf(agents.error().Text());
    task::UpdateResult given = session::give(base::Background(), p_, env, cfg_, session::agentMap(*agents), done);
    if (given.Err) logf(given.Err.Text());
  }

  // After the first Result of a Task the Orchestrator proposes a reviewer.
  void propose(const std::vector<task::Record>& list) {
    if (proposed_) return;
    bool back = false;
    for (const task::Record& r : list) back = back || (!r.From.empty() && r.Returned);
    if (!back) return;
    const team::Member* root = cfg_.Root();
    if (!root) return;
    proposed_ = true;
    base::Result<std::vector<proposal::Record>> existing = proposal::Store(p_.teamDir()).List();
    if (!existing) return logf(existing.error().Text());
    if (!existing->empty()) return;
    std::vector<team::Member> members = cfg_.Members;
    members.push_back({.ID = "reviewer",
                       .Name = "代码审查",
                       .Parent = "coder",
                       .Instructions = "审查开发交来的改动，指出风险",
                       .Agent = "claude",
                       .Args = {},
                       .Skills = {}});
    // Filed as the `tavro-team` tool files it: the review shows every field
    // of the added Member and the canvas its card.
    base::Result<proposal::Record> rec =
        tavro::tavrotest::Propose(p_, cfg_,
                                  {.From = root->ID,
                                   .Reason = "开发的改动越来越多，需要有人在交付前审查",
                                   .Members = std::move(members),
                                   .Submitted = now()});
    if (!rec) return logf(rec.error().Text());
    logf(fmt::format("orchestrator proposed {}", rec->ID));
  }

  // Writes what the agents show into the server's state.
  void publish() {
    bool any = false;
    for (const auto& [id, w] : workers_) any = any || w.dirty;
    if (!any) return;
    base::Result<StateFile> file = StateFile::Open(state_);
    if (!file) return logf(file.error().Text());
    tavro::tavrotest::State& s = file->state();
    for (auto& [id, w] : workers_) {
      if (!w.dirty) continue;
      w.dirty = false;
      const std::string name = session::agentName(p_, id);
      for (auto& a : s.Agents) {
        if (a.Name != name) continue;
        if (a.Status == "working" && w.status != "working") a.Completion = a.Completion.value_or(0) + 1;
        a.Status = w.status;
        a.Title = w.title;
        for (auto& pane : s.Panes) {
          if (pane.ID == a.Pane) pane.Screen = w.screen;
        }
      }
    }
    if (base::Error e = file->Save()) logf(e.Text());
  }

  Options o_;
  std::mt19937_64 rng_;
  session::Project p_;
  team::Config cfg_;
  session::Env env_;
  std::string state_;
  base::Time start_;
  int64_t t_ = 0;
  int64_t upRetry_ = 0;
  int64_t todoAt_ = kUpAfter + 2;
  size_t todos_ = 0;
  bool proposed_ = false;
  std::map<std::string, Worker, std::less<>> workers_;
};

int usageExit() {
  std::fputs("usage: fake-agents demo <dir>\n       fake-agents run <dir> [--speed k] [--seed n] [--steps n]\n", stderr);
  return 2;
}

int run(const std::vector<std::string>& args) {
  if (args.size() < 2) return usageExit();
  Options o{.dir = args[1]};
  for (size_t i = 2; i < args.size(); ++i) {
    if (i + 1 >= args.size()) return usageExit();
    const std::string& flag = args[i];
    const std::string& value = args[++i];
    char* end = nullptr;
    if (flag == "--speed") {
      o.speed = std::strtod(value.c_str(), &end);
      if (*end || !(o.speed > 0) || o.speed > 1000) return usageExit();
    } else if (flag == "--seed") {
      o.seed = std::strtoull(value.c_str(), &end, 10);
      if (*end) return usageExit();
    } else if (flag == "--steps") {
      o.steps = std::strtoll(value.c_str(), &end, 10);
      if (*end || o.steps <= 0) return usageExit();
    } else {
      return usageExit();
    }
  }
  Demo d(o);
  if (base::Error e = d.Init()) {
    logf(e.Text());
    return 1;
  }
  return d.Run();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "demo") return demo(args[1]);
  if (!args.empty() && args[0] == "run") return run(args);
  return usageExit();
}
