// Package apptest: an online team for the application's tests. LiveTeam is a
// temporary project whose team of four (orchestrator → coder → tester,
// orchestrator → writer) the engine brings online over an in-process tavro
// stand-in whose clock is the environment's; helpers script what the server
// shows and act on the team's stores as the `tavro-team` tool would.
// TestLoop is a main-thread queue run by the test itself, ReadGate a pause
// for the live link that lets its reads through one at a time.
//
//   app::apptest::LiveTeam lt;                  // online, acting as the user
//   lt.Status("coder", "working");
//   std::string id = lt.Send("", "orchestrator", "做登录页");   // a Todo
//   lt.Return(id, "做好了");
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "internal/session/env.h"
#include "internal/session/project.h"
#include "internal/tavro/tavrotest/fake.h"
#include "internal/team/team.h"
#include "velk/mainthread.h"

namespace app::apptest {

// A main-thread queue whose main thread is the test's own: what it is
// handed runs at Drain (App::begin posts its drains there).
class TestLoop final : public velk::LoopHost {
 public:
  void Signal() override {}
  void Step() override {}
  void Wake() override {}
  bool IsMainThread() override { return true; }
  velk::MainLoop loop{*this};
};

// The live link's pause (Live::pause) for tests: each time the link would
// wait, the read it just made is counted and it waits until the test lets
// one more read through, or the link ends. Outlives the link's thread.
class ReadGate {
 public:
  std::function<void(const base::Context&, base::Duration)> Pause();
  // Lets one more read through.
  void Allow();
  // Waits until `n` reads ended; false when `limit` passed first.
  bool Reads(int n, base::Duration limit = std::chrono::seconds(10));

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int allowed_ = 0, reads_ = 0;
};

class LiveTeam {
 public:
  // Makes the project and brings its team online; a failure stops the
  // process, as nothing can be tested without it.
  LiveTeam();
  ~LiveTeam();
  LiveTeam(const LiveTeam&) = delete;
  LiveTeam& operator=(const LiveTeam&) = delete;

  // The configuration: "demo", orchestrator (claude), coder (codex), tester
  // (claude, no name), writer (claude).
  static team::Config Config();

  // The environment the application uses: acting as the user.
  session::Env UserEnv() const;

  // The server's status word of a Member's agent.
  void Status(std::string_view member, std::string_view word);
  // The lines the Member's pane shows.
  void Screen(std::string_view member, std::vector<std::string> lines);
  // Hands a task to `to` as the Member `from` (empty: the user, a Todo);
  // its ID, or the engine's error.
  base::Result<std::string> Send(std::string_view from, std::string_view to, std::string_view text);
  // Hands the task's result back, as its receiver would.
  base::Error Return(std::string_view task_id, std::string_view result);
  // Files a pending proposal from `from` adding the Member `id` under it
  // (instructions "帮忙", agent claude), as the `tavro-team` tool files one;
  // its ID.
  base::Result<std::string> Propose(std::string_view from, std::string_view id, std::string_view name);
  // Marks a pending proposal rejected, as a decision elsewhere would.
  base::Error Decide(std::string_view proposal_id, std::string_view status);
  // Moves the server's (and the environment's) clock.
  void Advance(base::Duration d);

  std::string paneOf(std::string_view member) const;

  session::Project p;
  std::shared_ptr<tavro::tavrotest::Fake> fake;

 private:
  // The environment of a caller in `pane` (empty: the user).
  session::Env envIn(std::string pane) const;

  std::shared_ptr<std::atomic<int>> ids_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace app::apptest
