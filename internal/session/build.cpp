#include "internal/session/build.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "base/file.h"
#include "base/filepath.h"
#include "internal/session/start.h"
#include "internal/session/up.h"
#include "internal/skill/skill.h"
#include "internal/tavro/records.h"

namespace session {

namespace {

constexpr std::string_view kFirstMessage =
    "你是这个 Project 的建 Team 会话。按 tavro-team-build Skill 分析这个 Project，和我商定后为它搭配一支 Team。";
constexpr std::string_view kRebuildPreamble = "这个 Project 已有 Team，这次是重建。";

// Acts as the user, as if inside the tavro server: building is the user's
// own step, wherever the application runs.
Env buildEnv(const Env& env) {
  Env e = env;
  e.Getenv = ViewEnv(AsUser(env.Getenv));
  return e;
}

// The label of a workspace building creates: the configured project name
// when rebuilding a team whose configuration loads, else the folder's name.
std::string workspaceLabel(const Project& p, bool rebuild) {
  if (rebuild) {
    if (base::Result<team::Config> cfg = p.Config()) return cfg->Project + " Team";
  }
  return base::filepath::Base(p.Dir) + " Team";
}

}  // namespace

std::string buildAgentName(const Project& p) { return p.ID + "_build"; }

base::Result<bool> hasConfig(const Project& p) {
  const std::string path = p.teamPath("team.json");
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return true;
  base::Error err = base::MakePathError("stat", path, errno);
  if (base::Is(err, base::ErrNotExist)) return false;
  return std::unexpected(std::move(err));
}

base::Result<bool> ownsTab(const base::Context& ctx, const Env& env, const State& st, std::string_view tab) {
  base::Result<tavro::Tab> got = env.Tavro->Tab(ctx, tab);
  if (!got) {
    if (tavro::HasCode(got.error(), "tab_not_found")) return false;
    return std::unexpected(got.error());
  }
  return got->Workspace == st.Workspace && got->Label == kBuildTabLabel;
}

base::Error atPrompt(const base::Context& ctx, const Env& env, std::string_view pane) {
  const tavro::Processes procs = BASE_TRY(promptChecks(ctx, env, pane, kStartAttempts));
  if (procs.AtPrompt()) return {};
  return base::Errorf("Tab 中正在运行 {}，没有启动建 Team 会话", procs.Command());
}

BuildingTab buildingTab(const base::Context& ctx, const Project& p, const Env& env, bool rebuild,
                        std::string_view kind) {
  auto fail = [](base::Error err) { return BuildingTab{std::nullopt, std::move(err)}; };

  base::Result<tavro::Server> srv = tavroContext(ctx, p, env, ErrOutsideTavroUp);
  if (!srv) return fail(srv.error());
  if (base::Error err = p.prepare()) return fail(err);
  base::Result<base::FileLock> lock = LockState(p);
  if (!lock) return fail(lock.error());
  // The state lock is released with `lock` on every return below.
  base::Result<State> read = ReadState(p);
  if (!read) return fail(read.error());
  State& st = *read;
  if (!st.Workspace.empty() && !st.Tavro.empty() && st.Tavro != srv->Socket) {
    return fail(base::Errorf("Team 的 Runtime Binding 属于另一个 Tavro 会话（{}），在那个会话中建 Team", st.Tavro));
  }

  if (st.Build) {
    // Only a tab the server no longer knows, or one the user relabelled or
    // moved, is given up. A check that fails says nothing about the tab:
    // making a second one would leave the first agent running unseen.
    base::Result<bool> owns = ownsTab(ctx, env, st, st.Build->Tab);
    if (!owns) return fail(owns.error());
    if (*owns) return {st.Build, {}};
    st.Build.reset();
  }

  if (!st.Workspace.empty()) {
    base::Result<tavro::Workspace> ws = env.Tavro->Workspace(ctx, st.Workspace);
    if (!ws) {
      if (!tavro::HasCode(ws.error(), "workspace_not_found")) return fail(ws.error());
      st.Workspace.clear();
    }
  }

  Building b{.Kind = std::string(kind), .Agent = buildAgentName(p)};
  if (st.Workspace.empty()) {
    base::Result<CreatedWorkspace> created =
        env.Tavro->CreateWorkspace(ctx, p.Dir, workspaceLabel(p, rebuild), tabEnv(env));
    if (!created) return fail(base::Wrapf(created.error(), "无法创建工作空间：{}", created.error()));
    st.Workspace = created->Workspace.ID;
    st.Tavro = srv->Socket;
    // Recorded at once: the workspace is the team's from now on, whatever
    // happens to the tab.
    if (base::Error err = SaveState(p, st)) return fail(err);
    if (base::Error err = env.Tavro->RenameTab(ctx, created->Tab.ID, kBuildTabLabel)) return fail(err);
    b.Tab = created->Tab.ID;
    b.Pane = created->Pane.ID;
  } else {
    base::Result<CreatedTab> created = env.Tavro->CreateTab(ctx, st.Workspace, p.Dir, kBuildTabLabel, tabEnv(env));
    if (!created) return fail(base::Wrapf(created.error(), "无法建立 Tab：{}", created.error()));
    b.Tab = created->Tab.ID;
    b.Pane = created->Pane.ID;
  }

  st.Tavro = srv->Socket;
  st.Build = b;
  return {std::move(b), SaveState(p, st)};
}

OpenedBuilding OpenBuilding(const base::Context& ctx, const Env& env, std::string_view dir, std::string_view kind,
                            const BuildProgress& progress) {
  OpenedBuilding out;
  BuildResult& r = out.Result;
  auto reach = [&](BuildStep step) {
    r.At = step;
    if (progress) progress(step);
  };

  base::Result<Project> p = Open(dir);
  if (!p) {
    out.Err = p.error();
    return out;
  }
  r.Project = *p;
  const Env e = buildEnv(env);
  // The kinds offered are a suggestion: any kind the server starts will do.
  const std::string chosen = kind.empty() ? std::string(kBuildKinds[0]) : std::string(kind);

  reach(BuildSkills);
  base::Result<bool> rebuild = hasConfig(r.Project);
  if (!rebuild) {
    out.Err = rebuild.error();
    return out;
  }
  r.Rebuild = *rebuild;
  if (skill::Installed in = skill::install(r.Project.Dir, skill::kBuilding, skill::BuildingText()); in.err) {
    out.Err = base::Wrapf(in.err, "无法写入建 Team Skill：{}", in.err);
    return out;
  }
  if (skill::Installed in = skill::install(r.Project.Dir, skill::kCollaboration, skill::CollaborationText()); in.err) {
    out.Err = base::Wrapf(in.err, "无法写入协作 Skill：{}", in.err);
    return out;
  }

  reach(BuildTab);
  BuildingTab tab = buildingTab(ctx, r.Project, e, r.Rebuild, chosen);
  r.Building = std::move(tab.Building);
  if (tab.Err) {
    out.Err = tab.Err;
    return out;
  }
  const Building& b = *r.Building;

  reach(BuildAgent);
  base::Result<std::vector<tavro::Agent>> listed = e.Tavro->Agents(ctx);
  if (!listed) {
    out.Err = listed.error();
    return out;
  }
  const std::string name = buildAgentName(r.Project);
  for (const tavro::Agent& a : *listed) {
    if (a.Name == name && a.Pane == b.Pane) {
      r.Existing = true;
      r.At = BuildReady;
      return out;
    }
  }
  if (base::Error err = atPrompt(ctx, e, b.Pane)) {
    out.Err = err;
    return out;
  }

  std::string first = r.Rebuild ? std::string(kRebuildPreamble) : std::string();
  first += kFirstMessage;
  const std::vector<std::string> argv{std::move(first)};
  base::Result<tavro::Agent> started = startAgent(ctx, e, name, chosen, b.Pane, argv);
  // An agent waiting for the user (a trust question) runs all the same.
  if (!started && !tavro::HasCode(started.error(), "agent_not_ready")) {
    out.Err = base::Wrapf(started.error(), "无法启动建 Team 会话：{}", started.error());
    return out;
  }
  r.At = BuildReady;
  return out;
}

base::Error EndBuilding(const base::Context& ctx, const Project& p, const Env& env) {
  const Env e = buildEnv(env);
  base::FileLock lock = BASE_TRY(LockState(p));
  State st = BASE_TRY(ReadState(p));
  if (!st.Build) return {};
  // As when opening, only a tab the server no longer knows is not ours: a
  // check that fails keeps the binding, so that the tab is never lost track of.
  base::Result<bool> owns = ownsTab(ctx, e, st, st.Build->Tab);
  if (!owns) return base::Wrapf(owns.error(), "无法关闭建 Team 会话的 Tab：{}", owns.error());
  if (*owns) {
    base::Error err = e.Tavro->CloseTab(ctx, st.Build->Tab);
    if (err && !tavro::HasCode(err, "tab_not_found")) {
      return base::Wrapf(err, "无法关闭建 Team 会话的 Tab：{}", err);
    }
  }
  st.Build.reset();
  return SaveState(p, st);
}

}  // namespace session
