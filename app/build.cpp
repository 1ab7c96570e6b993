// Giving a folder a team: the build controls offered next to a folder, the
// chooser of the building agent's kind, the progress of opening a
// team-building session, the window's switch to the project being built,
// and ending the session once the team is online. Opening and ending run on
// threads of their own and report through the job queue; their final
// reports are completions, so `build.running` and `ending` always clear.
#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/recent.h"
#include "app/view.h"
#include "base/filepath.h"
#include "base/log.h"

namespace app {

namespace {

constexpr base::Duration kOpenLimit = std::chrono::seconds(120);
constexpr base::Duration kEndLimit = std::chrono::seconds(60);

// The kinds offered by the chooser, as the selector takes them.
const std::vector<std::string>& buildKinds() {
  static const std::vector<std::string> kinds(session::kBuildKinds.begin(), session::kBuildKinds.end());
  return kinds;
}

}  // namespace

std::string App::kindFor(std::string_view dir) const {
  if (!build.choosing.empty() && build.choosing == dir) return build.kind;
  if (build.dir == dir && !build.used.empty()) return build.used;
  return std::string(session::kBuildKinds.front());
}

void App::buildButtons(ui::Context& c, std::string_view dir, std::string_view name, std::string_view text,
                       bool typed) {
  const ui::Theme& t = win(c);
  ui::Row(c).Gap(4).Disabled(build.running).Children([&] {
    ui::Button(c, text)
        .Label(frameText("{} · {}", text, name))
        .OnClick([this, d = std::string(dir), typed] { openBuilding(d, typed, kindFor(d)); });
    const bool open = !build.choosing.empty() && build.choosing == dir;
    ui::Element toggle = ui::Box(c)
                             .Size(30, 30)
                             .Radius(8)
                             .Center()
                             .Cursor(1)
                             .Label(frameText("{} 的建 Team 选项", name))
                             .Tooltip("选建 Team 会话的 Agent 类型");
    if (toggle.Hovered() || open) toggle.Background(t.SurfaceHover);
    toggle.OnClick([this, d = std::string(dir)] {
      if (build.choosing == d) {
        build.choosing.clear();
        return;
      }
      build.kind = kindFor(d);
      build.choosing = d;
    });
    toggle.Children([&] { ui::Text(c, "…").FontSize(15).FontWeight(600).TextColor(t.TextMuted); });
  });
}

void App::building(ui::Context& c, std::string_view dir) {
  if (dir.empty()) return;
  if (build.choosing == dir) {
    buildChoices(c);
  } else if (build.dir == dir) {
    buildSteps(c);
  }
}

void App::buildChoices(ui::Context& c) {
  const ui::Theme& t = win(c);
  ui::Row(c).Gap(8).Padding(4, 0, 2, 2).Label("建 Team 的选项").Children([&] {
    ui::Text(c, "建 Team 会话用").FontSize(12.5f).TextColor(t.TextMuted).NoWrap();
    ui::Select(c, &build.kind, buildKinds()).Label("建 Team 会话的 Agent 类型").Width(120);
  });
}

void App::buildSteps(ui::Context& c) {
  const ui::Theme& t = win(c);
  const std::array<std::string, 3> steps = {
      "写入建 Team Skill 与协作 Skill",
      "准备工作空间「" + build.name + " Team」",
      "启动建 Team 会话",
  };
  ui::Column(c).Gap(6).Padding(4, 0, 2, 2).Label("建 Team 的进度").Children([&] {
    for (int i = 0; i < static_cast<int>(steps.size()); ++i) {
      const int at = static_cast<int>(build.at);
      ui::Row(c).Height(20).Gap(8).Children([&] {
        ui::Color col = t.Text;
        std::string text = steps[static_cast<size_t>(i)];
        if (i < at) {
          mono(c, "✓", 11.5f).Width(11).TextColor(current->Done);
        } else if (i == at && build.running) {
          ui::Box(c).Width(11).Center().Children([&] { spin(c, 11, current->Work); });
          text += "…";
        } else if (i == at) {
          mono(c, "×", 11.5f).Width(11).TextColor(t.Danger);
        } else {
          mono(c, "·", 11.5f).Width(11).TextColor(t.TextMuted);
          col = t.TextMuted;
        }
        ui::Text(c, text).FontSize(12.5f).SingleLine().Shrink(1).MinWidth(0).TextColor(col);
      });
    }
    if (build.at == session::BuildReady) {
      ui::Row(c).Gap(8).Children([&] {
        ui::Text(c, build.name + " 的建 Team 会话已打开；" + underway() + "还在进行，没有切换")
            .FontSize(12)
            .TextColor(t.TextMuted)
            .Shrink(1);
        ui::Spacer(c);
        ui::Button(c, "打开").Label("打开 " + build.name).OnClick([this] { switchTo(build.dir, false); });
      });
      return;
    }
    if (build.running || build.why.empty()) return;
    ui::Text(c, build.why).FontSize(12).TextColor(t.Danger).LineHeight(1.5f).Selectable();
    ui::Row(c).Children([&] {
      ui::Spacer(c);
      ui::Button(c, "重试").OnClick([this] { openBuilding(build.dir, build.typed, build.used); });
    });
  });
}

void App::openBuilding(std::string_view dir, bool typed, std::string_view kind) {
  if (team.Preview) {
    projects.note = "示例数据：不能建 Team，没有写入任何文件，也没有运行 tavro";
    return;
  }
  if (build.running || !opener) return;
  if (std::string w = underway(); !w.empty()) {
    projects.note = w + "还在进行，完成后再建 Team";
    return;
  }
  std::string cur = missing ? std::string() : team.Dir;
  const bool rebuild = dir == cur;
  // The arguments may point into `build`, which is replaced below.
  std::string d(dir), k(kind);
  base::WithCancelResult limit = base::WithTimeout(base::Background(), kOpenLimit);
  build = Builder{.dir = d,
                  .name = rebuild ? team.Project : base::filepath::Base(d),
                  .used = k,
                  .typed = typed,
                  .rebuild = rebuild,
                  .at = session::BuildSkills,
                  .running = true,
                  .cancel = limit.cancel};
  projects.note.clear();
  threads.Go([hand = handing(), env = reach, d = std::move(d), k = std::move(k), cur = std::move(cur),
              open = opener, cfg = cfg, run = engine.OpenBuilding, ctx = limit.ctx, cancel = limit.cancel] {
    session::OpenedBuilding r = run(ctx, env, d, k, [&hand](session::BuildStep s) {
      hand.Progress([s](App& a) {
        if (a.build.running) a.build.at = s;
      });
    });
    if (r.Err) {
      hand([at = r.Result.At, why = r.Err.Text()](App& a) {
        a.build.at = at;
        a.build.why = why;
        a.build.running = false;
      });
      cancel();
      return;
    }
    const std::string& built = r.Result.Project.Dir.empty() ? d : r.Result.Project.Dir;
    if (base::Error err = remember(cfg, built)) base::Logf("没有记下打开过 {}：{}", built, err.Text());
    std::shared_ptr<App> n;
    if (built != cur) {
      n = open(built);
      if (!n) {
        hand([why = "没有打开 " + built](App& a) {
          a.build.at = session::BuildReady;
          a.build.why = why;
          a.build.running = false;
        });
        cancel();
        return;
      }
      // Not yet shown by any window: this thread is its only user.
      n->showBuilding = true;
    }
    hand([n = std::move(n)](App& a) {
      a.build.at = session::BuildReady;
      a.build.running = false;
      if (!n) {
        a.build = Builder{};
        a.showBuilding = true;
      } else if (!a.underway().empty()) {
        // Another operation runs in this window: the switch is dropped, and
        // the progress offers to open the session later.
        n->close();
        return;
      } else {
        a.build = Builder{};
        a.next = n;
      }
      a.projects.open = false;
      a.refit = a.glide = true;
    });
    cancel();
  });
}

void App::endBuilding() {
  endingBuild = false;
  if (!live || ending) return;
  ending = true;
  // The link's own environment: the session was opened as the user, and is
  // ended as the same user.
  threads.Go([hand = handing(), link = live, env = live->env, end = engine.EndBuilding, open = opener] {
    auto [ctx, cancel] = base::WithTimeout(link->ctx, kEndLimit);
    base::Error err = end(ctx, link->p, env);
    cancel();
    // A session that wrote no team leaves a folder without one: the window
    // goes back to what it showed before the session, the folder opened
    // anew (the welcome page), instead of reading a team that is not there.
    std::shared_ptr<App> before;
    if (!err && open) {
      if (base::Result<bool> has = session::hasConfig(link->p); has && !*has) before = open(link->p.Dir);
    }
    hand([err = std::move(err), before = std::move(before)](App& a) {
      a.ending = false;
      if (err) {
        a.notice = err.Text();
        a.failed = true;
        return;
      }
      if (a.selected == model::kBuilding) {
        // The panel goes, and with it the attachment of its terminal.
        a.detach();
        a.focusTerm = false;
        a.selected.clear();
        a.wide = false;
        a.refit = a.glide = true;
      }
      a.team.Building.reset();
      if (before) {
        if (a.underway().empty()) {
          a.next = before;
          a.projects.open = false;
          a.refit = a.glide = true;
        } else {
          before->close();
        }
        return;
      }
      if (const model::Member* root = a.team.Root(); root && !root->ID.empty()) {
        a.composing = true;
        a.firstTodo = true;
      }
    });
  });
}

}  // namespace app
