/*
 * Test helpers for the application. LiveTeam makes a temporary project, saves the four-member
 * config as team.json and brings the team up through session::UpTeam over a fake tavro. Afterwards
 * it scripts the fake's statuses, screens and clock, and edits the task and proposal stores
 * directly. Every engine call it makes uses an environment from envIn, which routes time, sleep
 * and new IDs to the fake and one shared counter. ReadGate holds a live link's reads until the
 * test lets each through, using one mutex and condition variable. Set-up failures end the process
 * through Misusef.
 */
#include "app/apptest/apptest.h"

#include <stdlib.h>

#include <filesystem>

#include "base/context.h"
#include "base/file.h"
#include "internal/proposal/proposal.h"
#include "internal/session/approve.h"
#include "internal/session/deliver.h"
#include "internal/session/desk.h"
#include "internal/session/state.h"
#include "internal/session/upteam.h"
#include "internal/tavro/tavrotest/propose.h"
#include "internal/task/task.h"

namespace app::apptest {

namespace {

[[noreturn]] void fail(std::string_view what, const base::Error& err) {
  base::Misusef("apptest: {}: {}", what, err.Text());
}

}  // namespace

// The AfterDone hook takes the mutex before notifying. Without it, a context ending between the
// predicate check and the wait would go unseen and the link would hang. The read is counted and
// announced before waiting so Reads can see it. An allowance is used up only when one was given; a
// finished context returns without one.
std::function<void(const base::Context&, base::Duration)> ReadGate::Pause() {
  return [this](const base::Context& ctx, base::Duration) {
    base::Context::Registration ended = ctx.AfterDone([this] {
      std::lock_guard lock(mu_);
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    ++reads_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return allowed_ > 0 || ctx.Done(); });
    if (allowed_ > 0) --allowed_;
  };
}

void ReadGate::Allow() {
  {
    std::lock_guard lock(mu_);
    ++allowed_;
  }
  cv_.notify_all();
}

// The count is cumulative since the gate was made. For example, Reads(2) returns true at once
// after a third read.
bool ReadGate::Reads(int n, base::Duration limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return reads_ >= n; });
}

team::Config LiveTeam::Config() {
  team::Config cfg;
  cfg.Project = "demo";
  cfg.Members = {
      {.ID = "orchestrator", .Name = "协调", .Instructions = "拆分并委派", .Agent = "claude"},
      {.ID = "coder", .Name = "开发", .Parent = "orchestrator", .Instructions = "写代码", .Agent = "codex"},
      {.ID = "tester", .Parent = "coder", .Instructions = "测试", .Agent = "claude"},
      {.ID = "writer", .Name = "文档", .Parent = "orchestrator", .Instructions = "写文档", .Agent = "claude"},
  };
  return cfg;
}

LiveTeam::LiveTeam() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "apptest_XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) base::Misusef("apptest: cannot make a temporary folder");
  // The team folder must exist before team.json is saved into it.
  base::Result<session::Project> opened = session::Open(tmpl);
  if (!opened) fail("open", opened.error());
  p = *opened;
  if (base::Error err = base::MkdirAll(p.teamDir())) fail("team folder", err);
  if (base::Error err = team::Save(p.teamPath("team.json"), Config())) fail("team.json", err);
  // The fake is made before UpTeam because envIn reads it into every environment.
  fake = std::make_shared<tavro::tavrotest::Fake>();
  session::UpTeamResult up = session::UpTeam(base::Background(), p, envIn(""), nullptr);
  if (up.Err) fail("up", up.Err);
}

LiveTeam::~LiveTeam() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing.
  std::filesystem::remove_all(p.Dir, ec);
}

session::Env LiveTeam::envIn(std::string pane) const {
  session::Env env;
  env.Tavro = fake;
  env.Now = [f = fake.get()] { return f->Now(); };
  env.Sleep = [f = fake.get()](base::Duration d) { f->Sleep(d); };
  // Every environment copies the same shared counter, so IDs run id-1, id-2, … across all calls.
  env.NewID = [ids = ids_] { return "id-" + std::to_string(++*ids); };
  // The steward is not run: its start is recorded as done.
  env.Spawn = [](const std::vector<std::string>&) { return base::Error(); };
  // An empty pane stands for the user; a Member's pane makes the engine see that Member as the
  // caller.
  env.Getenv = [pane = std::move(pane)](std::string_view name) -> std::string {
    if (name == "TAVRO_ENV") return "1";
    if (name == "TAVRO_PANE_ID") return pane;
    return "";
  };
  return env;
}

session::Env LiveTeam::UserEnv() const {
  session::Env env = envIn("");
  env.Getenv = session::AsUser(env.Getenv);
  return env;
}

// The state is read afresh on each call. A Member absent from it stops the process.
std::string LiveTeam::paneOf(std::string_view member) const {
  base::Result<session::State> st = session::ReadState(p);
  if (!st) fail("state", st.error());
  auto it = st->Members.find(member);
  if (it == st->Members.end()) base::Misusef("apptest: {} is not online", member);
  return it->second.Pane;
}

void LiveTeam::Status(std::string_view member, std::string_view word) {
  fake->SetStatus(session::agentName(p, member), word);
}

void LiveTeam::Screen(std::string_view member, std::vector<std::string> lines) {
  fake->SetScreen(paneOf(member), std::move(lines));
}

base::Result<std::string> LiveTeam::Send(std::string_view from, std::string_view to, std::string_view text) {
  const std::string pane = from.empty() ? std::string() : paneOf(from);
  task::UpdateResult r = session::Send(base::Background(), p, envIn(pane), to, text);
  // Without a record the engine's error is returned.
  if (!r.Record) return std::unexpected(r.Err);
  return r.Record->ID;
}

base::Error LiveTeam::Return(std::string_view task_id, std::string_view result) {
  // The return time comes from the fake's clock, and the notice is left pending.
  const base::Time at = fake->Now();
  task::UpdateResult r = task::Store(p.teamDir()).Update(task_id, [&](task::Record& rec) {
    rec.Result = result;
    rec.Returned = at;
    rec.Notice = std::string(task::kPending);
  });
  return r.Err;
}

base::Result<std::string> LiveTeam::Propose(std::string_view from, std::string_view id, std::string_view name) {
  base::Result<team::Config> cfg = p.Config();
  if (!cfg) return std::unexpected(cfg.error());
  std::vector<team::Member> members = cfg->Members;
  // The new Member is appended to a copy of the current members, under `from`.
  members.push_back({.ID = std::string(id), .Name = std::string(name), .Parent = std::string(from),
                     .Instructions = "帮忙", .Agent = "claude"});
  base::Result<proposal::Record> rec = tavro::tavrotest::Propose(
      p, *cfg, {.From = std::string(from), .Reason = "需要人手", .Members = std::move(members), .Submitted = fake->Now()});
  if (!rec) return std::unexpected(rec.error());
  return rec->ID;
}

base::Error LiveTeam::Decide(std::string_view proposal_id, std::string_view status) {
  const base::Time at = fake->Now();
  // The decision time comes from the fake's clock.
  proposal::UpdateResult r = proposal::Store(p.teamDir()).Update(proposal_id, [&](proposal::Record& rec) {
    rec.Status = status;
    rec.Decided = at;
  });
  return r.Err;
}

void LiveTeam::Advance(base::Duration d) { fake->Sleep(d); }

}  // namespace app::apptest
