// The composer end to end: team-view on the Linux backend over the demo team
// that fake-agents brings online, a Todo typed in Chinese through xdotool
// into the composer, and the Todo found where the team keeps it: the task
// store, and the text typed to the Orchestrator's agent in the fake server.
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
#include "internal/tavro/tavro.h"
#include "internal/tavro/tavrotest/statefile.h"
#include "internal/task/task.h"

// Last: Xlib defines macros (None, Status) that clash with the headers above.
#include <X11/Xlib.h>

namespace app::e2e {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kTodo = "修复登录页的报错";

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

TEST(Composer, ATodoTypedInChineseReachesTheOrchestrator) {
  const char* bin = std::getenv("VELK_TEST_BINARY_DIR");
  if (!bin || !*bin) GTEST_SKIP() << "run through CTest, which sets VELK_TEST_BINARY_DIR";
  if (!base::LookPath("xdotool")) GTEST_SKIP() << "xdotool is missing";
  const std::string tools = base::filepath::Join({bin, "internal/tavro/tavrotest"});
  const std::string view = base::filepath::Join({bin, "app/team-view"});

  std::string dir = (std::filesystem::temp_directory_path() / "team-view-e2e-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  base::Result<std::string> made = run({tools + "/fake-agents", "demo", dir});
  ASSERT_TRUE(made) << made.error().Text();

  // The demo's tools first on PATH, its fake server's state, and settings
  // and window state kept inside the run's folder.
  const std::string state = dir + "/.demo/tavro.json";
  const char* path = std::getenv("PATH");
  std::vector<std::string> env = {"PATH=" + dir + "/.demo/bin:" + (path ? path : "/usr/bin:/bin"),
                                  "TAVRO_FAKE_STATE=" + state,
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
    std::string window;
    ASSERT_TRUE(until(
        [&] {
          base::Result<std::string> found = run({"xdotool", "search", "--onlyvisible", "--name", "^demo$"});
          if (!found) return false;
          window = std::string(base::TrimSpace(*found));
          return !window.empty() && window.find('\n') == std::string::npos;
        },
        60s))
        << "no window titled demo";
    ASSERT_TRUE(mapCharacters(kTodo).ok());

    // The Orchestrator takes one open Todo at a time: withdraw the agents'
    // own, as the user, so that the one typed below is accepted.
    ::setenv("TAVRO_FAKE_STATE", state.c_str(), 1);
    session::Env user = session::NewEnv(std::make_shared<tavro::Client>(tavro::Exec(dir + "/.demo/bin/tavro")));
    user.Getenv = [](std::string_view) { return std::string(); };
    base::Result<std::vector<task::Record>> open = tasks.List();
    ASSERT_TRUE(open) << open.error().Text();
    for (const task::Record& r : *open) {
      if (!r.From.empty() || !r.Open()) continue;
      task::UpdateResult w = session::Cancel(base::Background(), p, user, r.ID);
      ASSERT_TRUE(w.Record) << w.Err.Text();
    }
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
    const std::string agent = session::agentName(p, "orchestrator");
    EXPECT_TRUE(until(
        [&] {
          base::Result<tavro::tavrotest::StateFile> f = tavro::tavrotest::StateFile::Open(state);
          if (!f) return false;
          for (const tavro::tavrotest::AgentState& a : f->state().Agents) {
            if (a.Name != agent) continue;
            for (const std::string& prompt : a.Prompts) {
              if (prompt.find(kTodo) != std::string::npos) return true;
            }
          }
          return false;
        },
        60s))
        << "the Todo was not typed to " << agent;
    if (HasFailure()) (void)run({"import", "-window", "root", dir + "-failed.png"});
    app.stop();
    agents.stop();
  }

  // The steward the team started runs detached: end it with the run.
  if (base::Result<std::string> s = base::ReadFile(p.teamPath("steward.json"))) {
    const size_t at = s->find("\"pid\": ");
    if (at != std::string::npos) {
      const int pid = std::atoi(s->c_str() + at + 7);
      if (pid > 0) ::kill(pid, SIGTERM);
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace app::e2e
