// Package apptest: an online team for the application's tests. LiveTeam is a
// temporary project whose team of four (orchestrator → coder → tester,
// orchestrator → writer) the engine brings online over an in-process tavro
// stand-in whose clock is the environment's; helpers script what the server
// shows and act on the team's stores as the `tavro-team` tool would.
//
//   app::apptest::LiveTeam lt;                  // online, acting as the user
//   lt.Status("coder", "working");
//   std::string id = lt.Send("", "orchestrator", "做登录页");   // a Todo
//   lt.Return(id, "做好了");
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "internal/session/env.h"
#include "internal/session/project.h"
#include "internal/tavro/tavrotest/fake.h"
#include "internal/team/team.h"

namespace app::apptest {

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
  // Files a pending proposal from `from` adding the Member `id` under it;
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
