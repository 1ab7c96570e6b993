// The screens through which the user changes the project a window shows or
// gives a folder a team: the title bar's project button, the floating
// project switcher and the welcome page shown when the opened folder and its
// parents hold no team. All are built every frame from the switcher state;
// the team-building controls inside them come from build.cpp.
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/app.h"
#include "app/icons/icons.h"
#include "app/recent.h"
#include "app/todo.h"
#include "app/view.h"
#include "base/filepath.h"
#include "velk/ui/paint/icon.h"
#include "velk/ui/ui.h"

namespace app {

namespace {

constexpr std::string_view kSampleNote = "示例数据：不能切换 Project，没有读取任何目录，也没有运行 tavro";

// The two workspaces the sample team's switcher lists.
const std::vector<session::Workspace>& sampleWorkspaces() {
  static const std::vector<session::Workspace> ws = {
      {.ID = "w7", .Label = "escape-game-framework", .Dir = "~/code/cocos-app/escape-game-framework"},
      {.ID = "w9", .Label = "dotfiles", .Dir = "~/dotfiles"},
  };
  return ws;
}

// A line of a list that shows no rows.
ui::Element listLine(ui::Context& c, std::string_view text) {
  return ui::Text(c, text).FontSize(12.5f).TextColor(win(c).TextMuted);
}

// A folder under a name: its shortened form, the whole as tooltip.
void folderLine(ui::Context& c, std::string_view dir) {
  mono(c, shownDir(dir), 11.5f).TextColor(win(c).TextMuted).SingleLine().Tooltip(dir);
}

}  // namespace

void App::projectButton(ui::Context& c) {
  const ui::Theme& t = win(c);
  ui::Element b = ui::Row(c)
                      .Gap(8)
                      .Height(32)
                      .Padding(0, 8, 0, 8)
                      .Radius(9)
                      .Cursor(1)
                      .Label("切换 Project")
                      .Tooltip(team.Dir);
  if (b.Hovered() || projects.open) b.Background(t.SurfaceHover);
  b.OnClick([this] {
    if (projects.open) {
      closeProjects();
    } else {
      openProjects();
    }
  });
  b.Children([&] {
    ui::Box(c).Size(24, 24).Radius(7).Background(t.Surface).Border(1, t.Border).Center().Children([&] {
      ui::Icon(c, icons::Get("network")).FontSize(13).TextColor(t.Text);
    });
    ui::Text(c, team.Project).FontSize(14).FontWeight(600).NoWrap();
    ui::Icon(c, icons::Get("chevron-down")).FontSize(13).TextColor(t.TextMuted);
  });
}

void App::projectsPanel(ui::Context& c, float W) {
  const ui::Theme& t = win(c);
  sidePanel(c, "projects", reviewWidth(W)).Label("Project 列表").Children([&] {
    panelHeader(c, 10)
        .Children([&] {
          ui::Column(c).Gap(3).Shrink(1).MinWidth(0).Children([&] {
            ui::Text(c, "切换 Project").FontSize(15).FontWeight(600).NoWrap();
            ui::Text(c, "在这个窗口中改看本机的另一个 Project，或给一个工作空间建 Team")
                .FontSize(12)
                .TextColor(t.TextMuted)
                .SingleLine()
                .Shrink(1)
                .MinWidth(0);
          });
          ui::Spacer(c);
          iconButton(c, "x", "关闭").OnClick([this] { closeProjects(); });
        });
    // With sample data the panel lists the current team, built from team itself, and the fixed
    // sample workspaces, then returns early, so projectChoices and the folder input below are
    // never drawn.
    if (team.Preview) {
      ui::Scroll(c).Grow(1).Children([&] {
        ui::Column(c).Padding(14, 8, 14, 8).Gap(18).Children([&] {
          listLine(c, kSampleNote).Padding(0, 10);
          // A one-element list lets projectGroup draw the sample team as it draws any current row;
          // online is always true here.
          const std::vector<Choice> here = {{.name = team.Project,
                                             .dir = team.Dir,
                                             .members = static_cast<int>(team.Members.size()),
                                             .online = true}};
          // here is true and actions false, so this row has no click of its own and, unless
          // missing is set, carries the rebuild controls.
          projectGroup(c, "当前", here, "", true, false);
          workspaceGroup(c, "Tavro 中的工作空间", sampleWorkspaces(), "");
          // The note carries messages left by row clicks; a click that changes nothing still
          // leaves its reason visible here.
          if (!projects.note.empty()) {
            ui::Text(c, projects.note).FontSize(12).TextColor(t.Danger).Padding(0, 10).Selectable();
          }
        });
      });
      return;
    }
    ui::Scroll(c).Grow(1).Children([&] {
      ui::Column(c).Padding(14, 8, 14, 8).Gap(18).Children([&] { projectChoices(c); });
    });
    // Shrink(0) keeps the input strip at full height however long the scrolled list grows; the
    // empty label draws no text in front of the field.
    ui::Box(c).Shrink(0).BorderWidth(1, 0, 0, 0).BorderColor(t.Border).Children([&] { projectInput(c, ""); });
  });
}

void App::projectChoices(ui::Context& c) {
  // No list yet means the search has not delivered, so a placeholder line stands in for every
  // group.
  if (!projects.list) {
    listLine(c, "正在查找 Project…").Padding(0, 10);
    return;
  }
  const ProjectList& l = *projects.list;
  if (l.current) projectGroup(c, "当前", {*l.current}, "", true, false);
  // An empty l.tavro means tavro answered and none of the other teams is online; otherwise its
  // reason is shown, e.g. "连不上 tavro" gives "Tavro 没有告知哪些 Team 在线：连不上 tavro".
  projectGroup(c, "这个 Tavro 会话中在线", l.online,
               l.tavro.empty() ? std::string("没有其他 Team 在线") : "Tavro 没有告知哪些 Team 在线：" + l.tavro,
               false, false);
  workspaceGroup(c, "Tavro 中的工作空间", l.bare, l.bareWhy);
  projectGroup(c, "最近打开过", l.recent, "还没有打开过其他 Project", false, false);
}

void App::projectGroup(ui::Context& c, std::string_view title, const std::vector<Choice>& choices,
                       std::string_view empty, bool here, bool actions) {
  const ui::Theme& t = win(c);
  ui::Column(c).Gap(4).Children([&] {
    ui::Text(c, title).FontSize(12).FontWeight(600).TextColor(t.TextMuted).Padding(0, 10);
    // The empty text is drawn only when there are no rows, and the title is always drawn.
    if (choices.empty()) {
      listLine(c, empty).Padding(6, 10);
      return;
    }
    for (const Choice& ch : choices) projectRow(c, ch, here, actions);
  });
}

void App::projectRow(ui::Context& c, const Choice& ch, bool here, bool actions) {
  const ui::Theme& t = win(c);
  // The key is built from the folder, so two rows with the same name in different folders get
  // different keys.
  c.Key("project:" + ch.dir);
  ui::Element row = ui::Column(c)
                        .Padding(10, 10)
                        .Gap(4)
                        .Radius(10)
                        .Label(here ? "当前 Project " + ch.name : "切换到 " + ch.name);
  // dir and why are captured by value, so the callback does not depend on the Choice it was built
  // from. A non-empty why blocks the switch: for /x/old with why "没有 Team 配置" the note becomes
  // "/x/old：没有 Team 配置，没有切换".
  const auto act = [this, dir = ch.dir, why = ch.why] {
    if (!why.empty()) {
      projects.note = fmt::format("{}：{}，没有切换", dir, why);
      return;
    }
    switchTo(dir, false);
  };
  // Only other projects in the switcher are clickable as a whole; the current row takes no click,
  // and rows with actions get their own open button instead.
  if (!here && !actions) {
    row.Cursor(1);
    if (row.Hovered()) row.Background(t.SurfaceHover);
    row.OnClick(act);
  }
  row.Children([&] {
    ui::Row(c).Gap(8).Children([&] {
      if (ch.online) {
        dot(c, 7, current->Done);
      } else {
        ui::Box(c).Size(7, 7).Radius(3.5f).Border(1.5f, t.TextMuted);
      }
      ui::Text(c, ch.name).FontSize(13).FontWeight(600).SingleLine().Shrink(1).MinWidth(0);
      if (here) tag(c, "当前");
      // The label shown is chosen in this order: a non-empty why first, then building, then online
      // or offline.
      std::string_view state = ch.online ? "在线" : "离线";
      if (!ch.why.empty()) {
        state = ch.why;
      } else if (ch.building) {
        state = "建 Team 中";
      }
      ui::Text(c, state).FontSize(12).TextColor(t.TextMuted).NoWrap();
      ui::Spacer(c);
      // While this folder is being opened, that notice takes the place of the member count.
      if (!projects.opening.empty() && projects.opening == ch.dir) {
        ui::Text(c, "正在打开…").FontSize(12).TextColor(t.TextMuted).NoWrap();
      } else if (ch.members > 0) {
        ui::Text(c, frameText("{} 个 Member", ch.members)).FontSize(12).TextColor(t.TextMuted).NoWrap();
      }
      if (actions) ui::Button(c, "打开").Label("打开 " + ch.name).OnClick(act);
      // Rebuild controls appear only on the current row, and only when the window's folder has a
      // team.
      if (here && !missing) rebuildButtons(c, ch);
    });
    mono(c, shownDir(ch.dir), 11.5f)
        .TextColor(t.TextMuted)
        .SingleLine()
        .Padding(0, 0, 0, 15)
        .Tooltip(ch.dir);
    if (here) {
      if (!missing) teamLine(c);
      building(c, ch.dir);
    }
  });
}

void App::rebuildButtons(ui::Context& c, const Choice& ch) {
  // While a build session exists, the only control is one that closes the switcher, sets refit and
  // glide, and opens that session.
  if (team.Building) {
    ui::Button(c, "打开建 Team 会话").OnClick([this] {
      projects.open = false;
      refit = glide = true;
      open(model::kBuilding);
    });
    return;
  }
  // When build already targets this folder, no buttons are drawn for it.
  if (!build.dir.empty() && build.dir == ch.dir) return;
  buildButtons(c, ch.dir, ch.name, "重建 Team", false);
}

void App::workspaceGroup(ui::Context& c, std::string_view title, const std::vector<session::Workspace>& ws,
                         std::string_view err) {
  const ui::Theme& t = win(c);
  // When the window's folder has a team, its own workspace is left out, since the current row
  // shows it; when missing is set, cur is empty and no real folder is filtered.
  const std::string_view cur = missing ? std::string_view() : std::string_view(team.Dir);
  std::vector<session::Workspace> shown;
  // The one extra slot is for the build entry that may be inserted below.
  shown.reserve(ws.size() + 1);
  for (const session::Workspace& w : ws) {
    if (w.Dir != cur) shown.push_back(w);
  }
  // A build started from a workspace row, neither typed nor a rebuild, whose folder is no longer
  // listed is put first with an empty ID, so its row stays on screen.
  if (!build.dir.empty() && !build.typed && !build.rebuild) {
    bool listed = false;
    for (const session::Workspace& w : shown) listed = listed || w.Dir == build.dir;
    if (!listed) shown.insert(shown.begin(), session::Workspace{.ID = "", .Label = build.name, .Dir = build.dir});
  }
  ui::Column(c).Gap(4).Children([&] {
    ui::Text(c, title).FontSize(12).FontWeight(600).TextColor(t.TextMuted).Padding(0, 10);
    if (shown.empty()) {
      // An empty err means the list is truly empty; otherwise the reason tavro gave is appended
      // after the prefix.
      listLine(c, err.empty() ? std::string("这个 Tavro 会话中的工作空间都已有 Team")
                              : "Tavro 没有告知有哪些工作空间：" + std::string(err))
          .Padding(6, 10);
      return;
    }
    for (const session::Workspace& w : shown) workspaceRow(c, w);
  });
}

void App::workspaceRow(ui::Context& c, const session::Workspace& w) {
  c.Key("workspace:" + w.ID);
  ui::Column(c).Padding(10, 10).Gap(6).Radius(10).Label("工作空间 " + w.Label).Children([&] {
    ui::Row(c).Gap(10).Children([&] {
      ui::Column(c).Gap(4).Grow(1).Shrink(1).MinWidth(0).Children([&] {
        ui::Text(c, w.Label).FontSize(13).FontWeight(600).SingleLine();
        folderLine(c, w.Dir);
      });
      // A folder that build is already working on gets no second set of buttons.
      if (build.dir.empty() || build.dir != w.Dir) buildButtons(c, w.Dir, w.Label, "建 Team", false);
    });
    building(c, w.Dir);
  });
}

void App::welcome(ui::Context& c) {
  const ui::Theme& t = win(c);
  // The welcome page starts the search itself, as its whole content comes from the list.
  if (!projects.list) findProjects();
  ui::Column(c).Fill().Center().Gap(10).Padding(24, 48).Children([&] {
    ui::Text(c, "给一个工作空间配一支 Team").FontSize(20).FontWeight(600);
    // homed shortens the folder, so for the test's ~/site the sentence begins "~/site 及其上级目录中".
    ui::Text(c, homed(team.Dir) +
                    " 及其上级目录中都没有 Team 配置。建 Team 会先开一个建 Team 会话分析这个项目，和你商定 Team 再建。")
        .FontSize(13)
        .TextColor(t.TextMuted)
        .TextAlign(ui::AlignCenter)
        .MaxWidth(600)
        .LineHeight(1.5f);
    c.Key("welcome");
    ui::Column(c)
        .Width(600)
        .Margin(10, 0, 0, 0)
        .Radius(14)
        .Background(t.Surface)
        .Border(1, t.Border)
        .Clip()
        .Shadow(0, 14, 36, -18, ui::RGBA(0, 0, 0, 46))
        .Label("欢迎页")
        .Children([&] {
          // The capped height keeps the folder input below visible however many rows there are.
          ui::Scroll(c).MaxHeight(440).Children([&] {
            ui::Column(c).Padding(14, 8, 14, 8).Gap(18).Children([&] {
              if (!projects.list) {
                listLine(c, "正在查找工作空间与 Project…").Padding(0, 10);
                return;
              }
              const ProjectList& l = *projects.list;
              workspaceGroup(c, "你在 Tavro 中打开的工作空间", l.bare, l.bareWhy);
              // Online and recent projects form one group with actions set, so each row gets its
              // own open button; no current row exists, since the folder has no team.
              std::vector<Choice> teams = l.online;
              teams.insert(teams.end(), l.recent.begin(), l.recent.end());
              projectGroup(c, "已有 Team 的 Project", teams, "还没有打开过有 Team 的 Project", false, true);
            });
          });
          ui::Box(c).Shrink(0).BorderWidth(1, 0, 0, 0).BorderColor(t.Border).Children([&] {
            projectInput(c, "其他目录");
          });
        });
  });
}

void App::projectInput(ui::Context& c, std::string_view label) {
  const ui::Theme& t = win(c);
  // checkTyped brings projects.checked up to date before it is read below.
  checkTyped();
  const TypedDir& d = projects.checked;
  // fresh needs the check to match the text as it stands now, an existing folder and no team
  // found: ~/notes is fresh, while ~/shop/src lies under a team and is not, so Enter opens it
  // instead.
  const bool fresh = d.text == projects.typed && d.exists && !d.team;
  ui::Column(c).Padding(12, 16, 14, 16).Gap(8).Children([&] {
    // The whole row is disabled while an open is in progress.
    ui::Row(c).Gap(8).Disabled(!projects.opening.empty()).Children([&] {
      if (!label.empty()) ui::Text(c, label).FontSize(12.5f).TextColor(t.TextMuted).NoWrap();
      ui::Element in = ui::TextInput(c, &projects.typed)
                           .Placeholder("输入目录：有 Team 配置的打开，没有的建 Team")
                           .Label("Project 目录")
                           .Grow(1);
      if (fresh) {
        // Enter starts the same build as the button, with the kind kindFor picks; the test sees
        // "notes claude".
        in.OnSubmit([this, dir = d.dir] { openBuilding(dir, true, kindFor(dir)); });
        buildButtons(c, d.dir, base::filepath::Base(d.dir), "建 Team", true);
      } else {
        in.OnSubmit([this] { switchTo(projects.typed, true); });
        ui::Button(c, "打开").OnClick([this] { switchTo(projects.typed, true); });
      }
    });
    // The progress of a typed build comes first, unless a choice is still pending.
    if (build.typed && !build.dir.empty() && build.choosing.empty()) {
      buildSteps(c);
    } else if (fresh) {
      if (build.choosing == d.dir) {
        buildChoices(c);
      } else {
        ui::Text(c, homed(d.dir) + " 及其上级目录中都没有 Team 配置：可以在这里建 Team")
            .FontSize(12)
            .TextColor(t.TextMuted);
      }
    }
    // The opening notice takes the place of any note.
    if (!projects.opening.empty()) {
      ui::Text(c, "正在打开 " + homed(projects.opening) + "…").FontSize(12).TextColor(t.TextMuted);
    } else if (!projects.note.empty()) {
      ui::Text(c, projects.note).FontSize(12).TextColor(t.Danger).Selectable();
    }
  });
}

}  // namespace app
