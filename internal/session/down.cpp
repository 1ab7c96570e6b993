/*
 * Takes the team offline by closing its workspace in the tavro server. Down checks, in order: the
 * server context, the config, the state lock, the binding in state.json, that the bound socket
 * matches this server, that the workspace still lists panes, that the caller is not in one of
 * those panes, and that no task is open unless forced. Only then does it close the workspace. A
 * missing binding or a workspace already gone comes back as `Downed::Already` with no error.
 * `where` and `Takers` build parts of the refusal messages.
 */
#include "internal/session/down.h"

#include "internal/session/desk.h"
#include "internal/session/up.h"
#include "internal/tavro/records.h"

namespace session {

namespace {

// Used for workspace_not_found from both Panes and CloseWorkspace, so a second Down reports
// exactly what a removal by hand reports.
std::string gone(std::string_view workspace) {
  return fmt::format("Team 的工作空间 {} 已不在 Tavro 中，Team 已下线", workspace);
}

}  // namespace

// The first Member whose bound Tab equals `tab` wins. A tab bound to nobody, such as the
// workspace's first tab, falls back to the workspace wording.
std::string where(const team::Config& cfg, const State& st, std::string_view tab) {
  for (const auto& [id, binding] : st.Members) {
    if (binding.Tab == tab) return " " + partyLabel(cfg, id) + " 的 Named Tab ";
  }
  return " Team 的工作空间";
}

// Separators go only between entries, so an empty list gives "". For example, T3 to coder and T5
// to an id missing from the config gives "T3 由 coder（码农） 承担，T5 由 gone 承担".
std::string Takers(const team::Config& cfg, const std::vector<task::Record>& records) {
  std::string out;
  for (const task::Record& r : records) {
    if (!out.empty()) out += "，";
    out += fmt::format("{} 由 {} 承担", r.ID, partyLabel(cfg, r.To));
  }
  return out;
}

DownResult Down(const base::Context& ctx, const Project& p, const Env& env, bool force) {
  base::Result<tavro::Server> srv = tavroContext(ctx, p, env, ErrNotOnline);
  if (!srv) {
    // Outside a tavro session there is nothing to close, so this is reported as Already with an
    // empty Workspace, and the server is never called.
    if (base::Is(srv.error(), ErrNotOnline)) return {Downed{.Already = ErrNotOnline.Text()}, {}};
    return {std::nullopt, srv.error()};
  }
  base::Result<team::Config> cfg = p.Config();
  if (!cfg) return {std::nullopt, cfg.error()};

  base::Result<base::FileLock> lock = LockState(p);
  if (!lock) {
    if (base::Is(lock.error(), ErrUpBusy)) {
      // The wrapped error keeps ErrUpBusy, so base::Is still matches it while the text adds that
      // the team is unchanged.
      return {std::nullopt, base::Wrapf(lock.error(), "{}，Team 不变；稍后再下线", lock.error())};
    }
    return {std::nullopt, lock.error()};
  }

  base::Result<State> st = ReadState(p);
  if (!st) return {std::nullopt, st.error()};
  // Built before the binding checks, so every later result carries the bound workspace, even when
  // it is empty.
  Downed d{.Workspace = st->Workspace};
  if (st->Tavro.empty() || st->Workspace.empty()) {
    d.Already = ErrNotOnline.Text();
    return {std::move(d), {}};
  }
  // Refuses rather than closing a workspace id on a server the team is not bound to.
  if (st->Tavro != srv->Socket) {
    return {std::nullopt, base::Errorf("Team 在另一个 Tavro 会话（{}）中上线，需要在那个会话中执行", st->Tavro)};
  }

  // This listing does two jobs: it tests that the workspace still exists, and it supplies the pane
  // ids for the self check.
  base::Result<std::vector<tavro::Pane>> panes = env.Tavro->Panes(ctx, st->Workspace);
  if (!panes) {
    if (tavro::HasCode(panes.error(), "workspace_not_found")) {
      d.Already = gone(st->Workspace);
      return {std::move(d), {}};
    }
    return {std::nullopt, panes.error()};
  }
  // A process inside one of the team's own panes would end itself, and an
  // agent must not end its team: only the user takes the team down. (The pane
  // is only what TAVRO_PANE_ID says; this guards against mistakes, it does
  // not stop an agent that clears the variable.)
  if (const std::string self = env.Getenv("TAVRO_PANE_ID"); !self.empty()) {
    // Only panes of the team's workspace are listed, so a caller in another workspace passes and
    // goes on to close.
    for (const tavro::Pane& pane : *panes) {
      if (pane.ID != self) continue;
      return {std::nullopt,
              base::Errorf("只有用户能让 Team 下线，不能在{}中执行；在 Team 的工作空间之外执行",
                           where(*cfg, *st, pane.Tab))};
    }
  }

  base::Result<std::vector<task::Record>> records = Tasks(p);
  // An unreadable record aborts with no Downed, before anything is closed.
  if (!records) return {std::nullopt, records.error()};
  for (task::Record& r : *records) {
    // Moves the open records out; `records` is not read again. Store order is kept.
    if (r.Open()) d.Open.push_back(std::move(r));
  }
  if (!d.Open.empty() && !force) {
    base::Error err = base::Wrapf(
        ErrTasksOpen, "{}：{}。Team 不变；等它们交回 Result 或撤回后再下线，或加 -force 强制下线（它们仍记为未完成）",
        ErrTasksOpen, Takers(*cfg, d.Open));
    // This is the one return that carries both a result and an error, so the caller can list the
    // open tasks.
    return {std::move(d), std::move(err)};
  }

  if (base::Error err = env.Tavro->CloseWorkspace(ctx, st->Workspace)) {
    // The workspace can vanish between listing and closing; this is treated like the earlier
    // not-found case.
    if (tavro::HasCode(err, "workspace_not_found")) {
      d.Already = gone(st->Workspace);
      return {std::move(d), {}};
    }
    // Wrapping keeps the server's error code, which tavro::HasCode still finds.
    return {std::nullopt, base::Wrapf(err, "无法关闭 Team 的工作空间 {}：{}", st->Workspace, err)};
  }
  return {std::move(d), {}};
}

}  // namespace session
