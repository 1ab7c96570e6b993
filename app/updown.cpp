// Bringing the team online and taking it down: the button used across the
// application, the bring-online panel that follows a run Member by Member,
// and the team line of the project switcher with its two-step take-down.
#include <fmt/format.h>

#include "app/app.h"
#include "app/steward.h"
#include "app/todo.h"
#include "app/view.h"
#include "internal/session/down.h"

namespace app {

namespace {

ui::Color warnText(const ui::Theme& t) { return t.Warning.Mix(t.Text, 0.35f); }

bool waiting(const session::Result& r) { return r.Outcome == session::kWaiting; }

// A sentence of the team line.
ui::Element lineText(ui::Context& c, std::string_view text, ui::Color col) {
  return ui::Text(c, text).FontSize(12).LineHeight(1.45f).Grow(1).Shrink(1).MinWidth(0).TextColor(col);
}

}  // namespace

// While a run is still going, a disabled button that says so is drawn in its place, so no second
// run can start from any of the spots that draw it. Otherwise the button is disabled whenever
// underway() names something in progress. adjust changes only the label and is passed on to
// bringUp.
void App::upButton(ui::Context& c, bool adjust) {
  const std::string_view label = adjust ? "让调整生效" : "上线";
  if (upping && !upping->done) {
    ui::Button(c, "正在上线…").Label(label).Disabled(true);
    return;
  }
  ui::Button(c, label).Disabled(!underway().empty()).OnClick([this, adjust] { bringUp(adjust); });
}

// Refusals go to the shared notice. Sample data is not flagged as failed, since nothing went
// wrong; a clash with work in progress is.
void App::bringUp(bool adjust) {
  if (!live) {
    notice = "示例数据：不能上线，没有运行 tavro";
    failed = false;
    return;
  }
  if (std::string w = underway(); !w.empty()) {
    notice = w + "还在进行，完成后再上线";
    failed = true;
    return;
  }
  // The run record is set before the worker starts, so upButton, upState and the panel show it as
  // running from this frame on.
  upping = Upping{.adjust = adjust};
  notice.clear();
  failed = false;
  openUp();
  // The worker captures the live link, the environment and the engine's UpTeam entry, not the App.
  // Every result reaches the App only through link->post and is applied on the UI thread when the
  // queues are drained.
  threads.Go([link = live, env = userEnv(live->env), up = engine.UpTeam] {
    session::UpTeamResult r = up(link->ctx, link->p, env, [link](const session::Result& res) {
      link->post([res](App& a) {
        // A per-Member result is kept only while a run record exists; one that arrives after the
        // record is gone is dropped.
        if (a.upping) a.upping->results.push_back(res);
      });
    });
    // The last post marks the run done and stores its error and Upped summary. It then starts a
    // refresh on another thread, so that a read of the team follows the run.
    link->post([r = std::move(r), link](App& a) {
      if (a.upping) {
        a.upping->done = true;
        a.upping->err = r.Err;
        a.upping->upped = r.Upped;
      }
      a.threads.Go([link] { link->refresh(); });
    });
  });
}

// The panel opens alone, and the canvas is re-fitted because its width changes.
void App::openUp() {
  closeSides();
  upOpen = true;
  refit = glide = true;
}

void App::closeUp() {
  upOpen = false;
  // A finished run is dropped along with the panel. A run that is still going stays, so its
  // results keep arriving and reopening the panel shows them.
  if (upping && upping->done) upping.reset();
  refit = glide = true;
}

// Checked in order: no run, running (results so far out of team.Members, e.g. 1/2), error, any
// Member waiting, then success with the workspace or a generic name.
std::string App::upState() const {
  if (!upping) return "";
  if (!upping->done) return fmt::format("正在上线 · {}/{} 个 Member", upping->results.size(), team.Members.size());
  if (upping->err) return "没有全部上线";
  if (std::ranges::any_of(upping->results, waiting)) return "有 Member 等待你处理启动界面";
  return "已上线 · " + (team.Workspace.empty() ? std::string("Team 的工作空间") : team.Workspace);
}

void App::upOutcome(ui::Context& c, const Upping& run) {
  const ui::Theme& t = win(c);
  auto line = [&](std::string_view text, ui::Color col) {
    ui::Text(c, text).FontSize(12.5f).LineHeight(1.5f).TextColor(col).Selectable();
  };
  ui::Column(c).Gap(6).Padding(8, 0, 0, 0).BorderWidth(1, 0, 0, 0).BorderColor(t.Border).Children([&] {
    // The run's error comes first, then one line for each waiting Member. Without an Upped
    // summary, nothing more is known.
    if (run.err) line(run.err.Text(), t.Danger);
    for (const session::Result& r : run.results) {
      if (waiting(r)) line(nameOf(r.Member) + " 停在启动界面：在它的面板中处理后，再点「上线」", warnText(t));
    }
    if (!run.upped) return;
    for (const std::string& k : run.upped->Kept) {
      line("保留 Project 自己的 " + k + "，协作 Skill 没有写入这里", t.TextMuted);
    }
    const model::Member* root = team.Root();
    for (const session::Given& g : run.upped->Given) {
      std::string said = "Team 变更提议 " + g.Proposal + " 的答复：";
      // told completes said from the notice, using the root Member's ID, or an empty ID when the
      // team has no root.
      told(root ? root->ID : "", g.Notice, said);
      line(said, t.TextMuted);
    }
    // The steward lines appear only for a run that ended without an error.
    if (run.err) return;
    if (run.upped->StewardErr) {
      line("值守没有启动：" + run.upped->StewardErr.Text(), warnText(t));
    } else {
      line(run.upped->Started ? "值守已启动，在后台巡查" : "值守已在运行", t.TextMuted);
    }
  });
}

void App::upPanel(ui::Context& c, float W) {
  const ui::Theme& t = win(c);
  sidePanel(c, "up", reviewWidth(W)).Label("上线面板").Children([&] {
    panelHeader(c, 10)
        .Children([&] {
          ui::Column(c).Gap(3).Shrink(1).MinWidth(0).Children([&] {
            ui::Text(c, upping && upping->adjust ? "让调整生效" : "上线").FontSize(15).FontWeight(600).NoWrap();
            ui::Text(c, upState()).FontSize(12).TextColor(t.TextMuted).SingleLine().Shrink(1).MinWidth(0);
          });
          ui::Spacer(c);
          iconButton(c, "x", "关闭").OnClick([this] { closeUp(); });
        });
    // With no run, the panel shows only its header.
    if (!upping) return;
    const Upping& run = *upping;
    ui::Scroll(c).Grow(1).Children([&] {
      ui::Column(c).Padding(16, 16, 20, 16).Gap(12).Children([&] {
        if (!run.done) {
          ui::Row(c).Gap(8).Children([&] {
            spin(c, 11, current->Work);
            ui::Text(c, "正在逐个 Member 上线…").FontSize(12.5f).FontWeight(500);
          });
        }
        for (const session::Result& r : run.results) {
          if (!waiting(r)) {
            resultRow(c, r);
            continue;
          }
          // Keying by Member keeps each waiting row's element tied to the same Member from frame
          // to frame.
          c.Key("waiting-" + r.Member);
          ui::Box(c)
              .Cursor(1)
              .Label("打开" + spaced(nameOf(r.Member)) + "的面板")
              .OnClick([this, id = r.Member] {
                // closeUp runs first; the run is done by now, so it is dropped before the Member's
                // panel opens.
                closeUp();
                open(id);
              })
              .Children([&] { resultRow(c, r); });
        }
        if (run.done) upOutcome(c, run);
      });
    });
    if (!run.done) return;
    ui::Row(c).Padding(12, 16, 14, 16).Gap(8).BorderWidth(1, 0, 0, 0).BorderColor(t.Border).Children([&] {
      ui::Spacer(c);
      // The button is offered again only when some Member waits, so the run can be repeated after
      // its start screen is dealt with.
      if (std::ranges::any_of(run.results, waiting)) upButton(c, false);
      ui::PrimaryButton(c, "完成").OnClick([this] { closeUp(); });
    });
  });
}

// Refusals and failures are written to down.why, shown under the team line, not to the shared
// notice.
void App::takeDown(bool force) {
  if (!live) {
    down = Downing{.why = "示例数据：不能下线，没有运行 tavro"};
    return;
  }
  if (std::string w = underway(); !w.empty()) {
    down.why = w + "还在进行，完成后再下线";
    return;
  }
  down.going = true;
  down.why.clear();
  threads.Go([link = live, env = userEnv(live->env), take = engine.Down, force] {
    session::DownResult r = take(link->ctx, link->p, env, force);
    link->post([r = std::move(r), link](App& a) {
      a.down.going = false;
      // An open-Tasks error that carries a Downed summary is a question, not a failure. It lists
      // each Task as its ID and holder, joined by '，'. The confirm step then gives way to the
      // open-Task step, whose button retries with force.
      if (base::Is(r.Err, session::ErrTasksOpen) && r.Downed) {
        std::string open;
        for (const task::Record& t : r.Downed->Open) {
          if (!open.empty()) open += "，";
          open += t.ID + " 由" + spaced(a.nameOf(t.To)) + "承担";
        }
        a.down.confirm = false;
        a.down.open = std::move(open);
        return;
      }
      // Any other error only sets why; confirm and the open list keep their values.
      if (r.Err) {
        a.down.why = r.Err.Text();
        return;
      }
      // Success clears every step of the take-down, closes the project switcher, re-fits the
      // canvas, and prefers the engine's Already message over the standard one.
      a.down = Downing{};
      a.projects.open = false;
      a.refit = a.glide = true;
      a.notice = r.Downed && !r.Downed->Already.empty()
                     ? r.Downed->Already
                     : "Team 已下线：工作空间已关闭，Team 配置与记录都保留，再上线时恢复";
      a.failed = false;
      a.threads.Go([link] { link->refresh(); });
    });
  });
}

void App::teamLine(ui::Context& c) {
  if (team.Members.empty()) return;
  // The line shows only while the team is online, or offline because it was never brought online
  // or was taken down. Any other reason hides it.
  if (team.Offline && team.Offline->Why != "never-online" && team.Offline->Why != "team-down") return;
  const ui::Theme& t = win(c);
  ui::Column(c).Gap(6).Padding(4, 0, 0, 15).Children([&] {
    ui::Row(c).Gap(8).Children([&] {
      // Branches go by priority: offline, take-down running, open Tasks awaiting a choice,
      // confirmation, then the plain online state.
      if (team.Offline) {
        lineText(c, "Team 不在线", t.TextMuted);
        upButton(c, false);
      } else if (down.going) {
        lineText(c, "正在下线…", t.TextMuted);
      } else if (!down.open.empty()) {
        lineText(c, down.open + "，还没有完成；仍然下线时它们仍记为未完成", warnText(t));
        ui::Button(c, "取消").OnClick([this] { down = Downing{}; });
        ui::Button(c, "仍然下线").OnClick([this] { takeDown(true); });
      } else if (down.confirm) {
        lineText(c, "关闭 Team 的工作空间，Agent 会话随之结束；Team 配置与记录都保留，再上线时恢复", t.TextMuted);
        ui::Button(c, "取消").OnClick([this] { down.confirm = false; });
        ui::PrimaryButton(c, "下线").Label("确认下线").OnClick([this] { takeDown(false); });
      } else {
        lineText(c, "Team 在线 · " + (team.Workspace.empty() ? std::string("Team 的工作空间") : team.Workspace),
                 t.TextMuted);
        ui::Button(c, "下线").Label("让 Team 下线").Disabled(!underway().empty()).OnClick([this] {
          down.confirm = true;
          down.why.clear();
        });
      }
    });
    // The reason text is drawn under whichever branch is shown.
    if (!down.why.empty()) ui::Text(c, down.why).FontSize(12).TextColor(t.Danger).LineHeight(1.45f).Selectable();
  });
}

}  // namespace app
