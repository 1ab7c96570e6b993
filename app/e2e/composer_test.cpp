// The composer end to end: team-view on the Linux backend over the demo team
// that fake-agents brings online, a Todo typed in Chinese through xdotool
// into the composer, and the Todo found where the team keeps it: the task
// store, and the text typed to the Orchestrator's agent in the fake server;
// and a Todo typed while an open Member's panel changes its rows, none of it
// reaching that Member's pane.
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/file.h"
#include "base/filepath.h"
#include "base/process.h"
#include "base/strings.h"
#include "internal/session/deliver.h"
#include "internal/session/desk.h"
#include "internal/session/env.h"
#include "internal/session/project.h"
#include "internal/session/state.h"
#include "internal/tavro/tavro.h"
#include "internal/tavro/tavrotest/statefile.h"
#include "internal/task/task.h"

// Last: Xlib defines macros (None, Status) that clash with the headers above.
#include <X11/Xlib.h>

namespace app::e2e {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kTodo = "修复登录页的报错";
// The middle of the coder's card in the demo team's window, 1440 × 900.
constexpr const char* kCoderX = "430";
constexpr const char* kCoderY = "400";

// Polls `pred` every 100 ms for at most `limit`: a guard against a hang,
// not a measure of speed.
bool until(const std::function<bool()>& pred, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// A program running in the background until the test ends it.
class Background {
 public:
  Background(std::vector<std::string> argv, std::vector<std::string> env) {
    auto [ctx, cancel] = base::WithCancel(base::Background());
    cancel_ = cancel;
    thread_ = std::thread([this, ctx, argv = std::move(argv), env = std::move(env)] {
      out_ = base::Run(ctx, argv, {.env = env, .group = true});
    });
  }
  ~Background() { stop(); }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  const base::RunOutput& stop() {
    if (thread_.joinable()) {
      cancel_();
      thread_.join();
    }
    return out_;
  }

 private:
  base::CancelFunc cancel_;
  std::thread thread_;
  base::RunOutput out_;
};

// Gives each character of `text` a spare keycode of its own, so that
// xdotool types it with that code instead of remapping one for the moment
// of the key (which the application reads after the mapping went back).
base::Error mapCharacters(std::string_view text) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return base::Error::New("e2e: cannot open the X display");
  int lo = 0, hi = 0;
  XDisplayKeycodes(d, &lo, &hi);
  int per = 0;
  KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(lo), hi - lo + 1, &per);
  std::vector<int> spare;
  for (int code = hi; code >= lo; --code) {
    bool empty = true;
    for (int i = 0; i < per; ++i) empty = empty && map[(code - lo) * per + i] == NoSymbol;
    if (empty) spare.push_back(code);
  }
  XFree(map);
  base::Error err;
  size_t next = 0;
  for (std::string_view rest = text; !rest.empty();) {
    const base::RuneAt at = base::DecodeRune(rest);
    rest.remove_prefix(at.width);
    const char32_t r = at.rune;
    if (next == spare.size()) {
      err = base::Error::New("e2e: no spare keycode");
      break;
    }
    KeySym both[2] = {static_cast<KeySym>(0x01000000 + r), static_cast<KeySym>(0x01000000 + r)};
    XChangeKeyboardMapping(d, spare[next++], 2, both, 1);
  }
  XSync(d, False);
  XCloseDisplay(d);
  return err;
}

base::Result<std::string> run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 30s);
  base::RunOutput out = base::Run(ctx, argv, {.env = env});
  cancel();
  if (out.err) return std::unexpected(base::Wrapf(out.err, "{}: {}: {}", argv[0], out.err, out.stderr_data));
  return out.stdout_data;
}

// The environment of the demo team in `dir`: its tools first on PATH, its
// fake server's state, and settings and window state kept inside the folder.
std::vector<std::string> demoEnv(const std::string& dir) {
  const char* path = std::getenv("PATH");
  std::vector<std::string> env = {"PATH=" + dir + "/.demo/bin:" + (path ? path : "/usr/bin:/bin"),
                                  "TAVRO_FAKE_STATE=" + dir + "/.demo/tavro.json",
                                  "TAVRO_TEAM_BIN=" + dir + "/.demo/bin/tavro-team",
                                  "XDG_CONFIG_HOME=" + dir + "/.config",
                                  "XDG_DATA_HOME=" + dir + "/.data",
                                  "XDG_STATE_HOME=" + dir + "/.state"};
  for (char** e = environ; *e; ++e) {
    const std::string_view v = *e;
    bool set = v.starts_with("TAVRO_");
    for (std::string_view name : {"PATH=", "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "XDG_STATE_HOME="}) {
      set = set || v.starts_with(name);
    }
    if (!set) env.emplace_back(v);
  }
  return env;
}

// The one visible window titled "demo", once there is one; empty after 60 s.
std::string demoWindow() {
  std::string window;
  const bool found = until(
      [&] {
        base::Result<std::string> got = run({"xdotool", "search", "--onlyvisible", "--name", "^demo$"});
        if (!got) return false;
        window = std::string(base::TrimSpace(*got));
        return !window.empty() && window.find('\n') == std::string::npos;
      },
      60s);
  return found ? window : std::string();
}

// Withdraws the user's open Todos, as the user: the Orchestrator takes one
// open Todo at a time, and the test's own must be accepted.
base::Error withdrawTodos(const std::string& dir, const session::Project& p) {
  ::setenv("TAVRO_FAKE_STATE", (dir + "/.demo/tavro.json").c_str(), 1);
  session::Env user = session::NewEnv(std::make_shared<tavro::Client>(tavro::Exec(dir + "/.demo/bin/tavro")));
  user.Getenv = [](std::string_view) { return std::string(); };
  base::Result<std::vector<task::Record>> open = task::Store(p.teamDir()).List();
  if (!open) return open.error();
  for (const task::Record& r : *open) {
    if (!r.From.empty() || !r.Open()) continue;
    task::UpdateResult w = session::Cancel(base::Background(), p, user, r.ID);
    if (!w.Record) return w.Err ? w.Err : base::Error::New("e2e: the Todo was not withdrawn");
  }
  return {};
}

// The prompts the Member's agent got in the fake server.
std::vector<std::string> promptsOf(const std::string& dir, const session::Project& p, std::string_view member) {
  base::Result<tavro::tavrotest::StateFile> f = tavro::tavrotest::StateFile::Open(dir + "/.demo/tavro.json");
  if (!f) return {};
  const std::string agent = session::agentName(p, member);
  for (const tavro::tavrotest::AgentState& a : f->state().Agents) {
    if (a.Name == agent) return a.Prompts;
  }
  return {};
}

// The ending of a demo run: the steward the team started runs detached, and
// goes with the run, as does the folder.
void endDemo(const std::string& dir, const session::Project& p) {
  if (base::Result<std::string> s = base::ReadFile(p.teamPath("steward.json"))) {
    const size_t at = s->find("\"pid\": ");
    if (at != std::string::npos) {
      const int pid = std::atoi(s->c_str() + at + 7);
      if (pid > 0) ::kill(pid, SIGTERM);
    }
  }
  std::filesystem::remove_all(dir);
}

// A demo team written into a fresh folder, and the built programs that run
// it: the stand-in agents and the application.
class Composer : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* b = std::getenv("VELK_TEST_BINARY_DIR");
    if (!b || !*b) GTEST_SKIP() << "run through CTest, which sets VELK_TEST_BINARY_DIR";
    if (!base::LookPath("xdotool")) GTEST_SKIP() << "xdotool is missing";
    bin = b;
    tools = base::filepath::Join({bin, "internal/tavro/tavrotest"});
    view = base::filepath::Join({bin, "app/team-view"});
    dir = (std::filesystem::temp_directory_path() / "team-view-e2e-XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    base::Result<std::string> made = run({tools + "/fake-agents", "demo", dir});
    ASSERT_TRUE(made) << made.error().Text();
  }

  std::string bin, tools, view, dir;
};

TEST_F(Composer, ATodoTypedInChineseReachesTheOrchestrator) {
  const std::vector<std::string> env = demoEnv(dir);

  const session::Project p = session::Open(dir).value();
  task::Store tasks(p.teamDir());
  auto todoOf = [&](std::string_view text) -> std::optional<task::Record> {
    base::Result<std::vector<task::Record>> all = tasks.List();
    if (!all) return std::nullopt;
    for (const task::Record& r : *all) {
      if (r.From.empty() && r.Task == text) return r;
    }
    return std::nullopt;
  };
  {
    Background agents({tools + "/fake-agents", "run", dir}, env);
    Background app({view, "-dir", dir}, env);

    // Online: the agents gave the Orchestrator its first Todo.
    ASSERT_TRUE(until(
        [&] {
          base::Result<std::vector<task::Record>> all = tasks.List();
          return all && !all->empty();
        },
        60s))
        << "the demo team did not come online";
    const std::string window = demoWindow();
    ASSERT_FALSE(window.empty()) << "no window titled demo";
    ASSERT_TRUE(mapCharacters(kTodo).ok());

    // The agents' own Todo goes, so that the one typed below is accepted.
    const base::Error withdrawn = withdrawTodos(dir, p);
    ASSERT_FALSE(withdrawn) << withdrawn.Text();
    std::this_thread::sleep_for(3s);  // a read of the free Orchestrator has reached the window

    // The composer row: 600 wide, centred in the 1440 × 900 window, 20 above
    // its bottom and 54 high.
    ASSERT_TRUE(run({"xdotool", "mousemove", "--sync", "--window", window, "720", "853", "click", "1"}));
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(run({"xdotool", "type", "--delay", "60", std::string(kTodo)}));
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(run({"xdotool", "key", "Return"}));

    std::optional<task::Record> todo;
    EXPECT_TRUE(until([&] { return (todo = todoOf(kTodo)).has_value(); }, 60s))
        << "no Todo " << kTodo << " in the task store";
    if (todo) {
      EXPECT_EQ(todo->To, "orchestrator");
    }
    EXPECT_TRUE(until(
        [&] {
          for (const std::string& prompt : promptsOf(dir, p, "orchestrator")) {
            if (prompt.find(kTodo) != std::string::npos) return true;
          }
          return false;
        },
        60s))
        << "the Todo was not typed to the Orchestrator";
    if (HasFailure()) (void)run({"import", "-window", "root", dir + "-failed.png"});
    app.stop();
    agents.stop();
  }
  endDemo(dir, p);
}

// Typing in the composer while the open Member takes a task and returns
// it: the Member's panel adds and removes rows above its terminal, and every
// key stays in the composer. The Todo reaches the Orchestrator whole, and
// the Member's pane, whose attach client turns a typed line into its agent's
// prompt, gets none of it.
TEST_F(Composer, KeysStayInTheComposerWhileTheOpenMembersRowsChange) {
  // The demo's work done at once on the agents' own clock: the team is
  // online and idle, and only the test changes it.
  base::Result<std::string> ran = run({tools + "/fake-agents", "run", dir, "--steps", "200"}, demoEnv(dir));
  ASSERT_TRUE(ran) << ran.error().Text();
  std::vector<std::string> env = demoEnv(dir);
  // The emulator stand-in, for the attached Member's terminal.
  env.push_back("VELK_GHOSTTY_VT=" + base::filepath::Join({bin, "lib/libghostty-vt.so"}));
  const session::Project p = session::Open(dir).value();
  const base::Error withdrawn = withdrawTodos(dir, p);
  ASSERT_FALSE(withdrawn) << withdrawn.Text();
  const std::string state = dir + "/.demo/tavro.json";
  auto coderHeld = [&] {
    base::Result<tavro::tavrotest::StateFile> f = tavro::tavrotest::StateFile::Open(state);
    if (!f) return false;
    const std::string agent = session::agentName(p, "coder");
    for (const tavro::tavrotest::AgentState& a : f->state().Agents) {
      if (a.Name != agent) continue;
      for (const tavro::tavrotest::PaneState& pane : f->state().Panes) {
        if (pane.ID == a.Pane) return pane.Attached != 0;
      }
    }
    return false;
  };
  {
    Background app({view, "-dir", dir}, env);
    const std::string window = demoWindow();
    ASSERT_FALSE(window.empty()) << "no window titled demo";
    std::this_thread::sleep_for(3s);  // the team read and the canvas fitted

    // The coder's card (开发), the first of the Orchestrator's three children
    // in the 1440 × 900 window: its panel opens and attaches.
    ASSERT_TRUE(run({"xdotool", "mousemove", "--sync", "--window", window, kCoderX, kCoderY, "click", "1"}));
    ASSERT_TRUE(until(coderHeld, 30s)) << "the coder's terminal was not attached";
    std::this_thread::sleep_for(1s);

    // The composer row, centred in the canvas column the panel leaves.
    ASSERT_TRUE(run({"xdotool", "mousemove", "--sync", "--window", window, "290", "853", "click", "1"}));
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(run({"xdotool", "type", "--delay", "60", "alpha "}));

    // The Orchestrator gives the coder a task: the panel shows its task row.
    session::Env lead = session::NewEnv(std::make_shared<tavro::Client>(tavro::Exec(dir + "/.demo/bin/tavro")));
    const base::Result<session::State> st = session::ReadState(p);
    ASSERT_TRUE(st) << st.error().Text();
    const std::string pane = st->Members.at("orchestrator").Pane;
    lead.Getenv = [pane](std::string_view name) -> std::string {
      if (name == "TAVRO_PANE_ID") return pane;
      if (name == "TAVRO_ENV") return "1";
      return {};
    };
    task::UpdateResult sent = session::Send(base::Background(), p, lead, "coder",
                                            "## 要求\n核对购物车合计\n## 期望交付\n核对结果\n## 验收条件\n合计无误\n");
    ASSERT_TRUE(sent.Record) << sent.Err.Text();
    std::this_thread::sleep_for(4s);  // read by the window, the row shown
    ASSERT_TRUE(run({"xdotool", "type", "--delay", "60", "bravo "}));

    // The coder returns it: the task row goes, a returned-task chip comes.
    {
      task::Store store(p.teamDir());
      base::Result<base::FileLock> lock = store.Lock();
      ASSERT_TRUE(lock) << lock.error().Text();
      base::Result<task::Record> r = store.Get(sent.Record->ID);
      ASSERT_TRUE(r) << r.error().Text();
      r->Result = "## 交付物\n合计已核对\n";
      r->Returned = base::Time::Now();
      ASSERT_FALSE(store.Put(*r));
    }
    std::this_thread::sleep_for(4s);
    ASSERT_TRUE(run({"xdotool", "type", "--delay", "60", "charlie"}));
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(run({"xdotool", "key", "Return"}));

    EXPECT_TRUE(until(
        [&] {
          for (const std::string& prompt : promptsOf(dir, p, "orchestrator")) {
            if (prompt.find("alpha bravo charlie") != std::string::npos) return true;
          }
          return false;
        },
        60s))
        << "the Todo did not reach the Orchestrator whole";
    for (const std::string& prompt : promptsOf(dir, p, "coder")) {
      EXPECT_EQ(prompt.find("bravo"), std::string::npos) << "the coder's pane got " << base::Quote(prompt);
      EXPECT_EQ(prompt.find("charlie"), std::string::npos) << "the coder's pane got " << base::Quote(prompt);
    }
    if (HasFailure()) (void)run({"import", "-window", "root", dir + "-failed.png"});
    app.stop();
  }
  endDemo(dir, p);
}

}  // namespace
}  // namespace app::e2e
