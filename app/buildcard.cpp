// The team-building session as the canvas and the side panel show it: a
// dashed card among the Member cards while the session is open, and, when
// it is selected, a panel in which the user talks to the building agent in
// its terminal and ends the session.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/todo.h"
#include "app/view.h"
#include "velk/plugins/terminal/view.h"
#include "velk/ui/ui.h"

namespace app {

namespace {

constexpr std::string_view kTask =
    "分析这个 Project，和你商定 Team，你同意后写入 Team 配置并让它上线；Team 上线后点「结束」";

}  // namespace

// Draws the session card at the rect the canvas took from layoutTree under kBuilding. Keying on
// kBuilding keeps the card's element state, such as hover and the colour transition, tied to the
// session from frame to frame.
void App::buildingCard(ui::Context& c, const model::Member& m, float x, float y, float w, float h) {
  const ui::Theme& t = win(c);
  const look::Theme& th = *current;
  // Three border looks, in priority order: a selected card gets a solid Work border, an unselected
  // Blocked session gets the Wait colour, and any other card keeps the dashed accent border set
  // below.
  const bool isSelected = selected == model::kBuilding;
  c.Key(model::kBuilding);
  // Only colours transition, so moving between the three border looks fades instead of jumping.
  ui::ElementTransition tr;
  tr.Colors = true;
  ui::Element e = ui::Column(c)
                      .Absolute()
                      .Left(x)
                      .Top(y)
                      .Size(w, h)
                      .Padding(14, 16, 12, 16)
                      .Gap(10)
                      .Radius(th.Radius)
                      .Background(t.Surface)
                      .Border(1, t.Accent.Alpha(0.5f))
                      .BorderStyle(ui::BorderDashed)
                      .Cursor(1)
                      .Label("建 Team 会话")
                      .Transition(tr);
  if (isSelected) {
    e.Border(1.5f, th.Work).BorderStyle(ui::BorderSolid);
  } else if (m.Status == model::Status::Blocked) {
    e.Border(1, th.Wait);
  }
  if (e.Hovered() || isSelected) e.Shadow(0, 6, 16, -8, ui::RGBA(0, 0, 0, 26));
  // A click selects the session under kBuilding, and that selection is what makes buildingCard
  // drop its own end button.
  e.OnClick([this] { open(model::kBuilding); });
  e.Children([&] {
    ui::Row(c).Gap(8).Children([&] {
      memberName(c, m);
      tag(c, "临时");
      ui::Spacer(c);
      statusMark(c, m);
    });
    // With no Member yet, the card shows a hint. Once the team has Members, it shows the activity
    // unless the activity only repeats the agent name, and falls back to the default line if
    // nothing is left. In the test, activity "读 README 和 docs" with agent "claude" is shown as it
    // stands.
    std::string_view line = "Team 配置写入后，Member 会出现在这里";
    if (!team.Members.empty()) {
      line = m.Activity != m.Agent ? std::string_view(m.Activity) : std::string_view();
      if (line.empty()) line = "分析这个 Project，和你商定 Team";
    }
    ui::Text(c, line).FontSize(13).TextColor(t.TextMuted).SingleLine().Shrink(1).MinWidth(0);
    // The screen takes whatever height the name row, the line and the footer leave.
    screen(c, m).Grow(1);
    ui::Row(c).Gap(8).Children([&] {
      // While an end confirmation is pending on an unselected card, a spacer replaces the agent
      // line so the footer has room for endButton's question and its two buttons. The test checks
      // that the agent line disappears.
      if (endingBuild && !isSelected) {
        ui::Spacer(c);
      } else {
        mono(c, frameText("建 Team 会话 · {}", m.Agent), 11)
            .TextColor(t.TextMuted)
            .SingleLine()
            .Grow(1)
            .Shrink(1)
            .MinWidth(0);
      }
      // A selected card shows no end control because the panel header has one. The test expects
      // exactly one end label while selected.
      if (!isSelected) endButton(c, m);
    });
  });
}

// Has two states, switched by endingBuild. The pending state shows a question, a cancel button
// that clears the flag and a confirm button that calls endBuilding. The idle state shows one
// button, disabled while `ending` is set.
void App::endButton(ui::Context& c, const model::Member& m) {
  const ui::Theme& t = win(c);
  if (endingBuild) {
    ui::Text(c, "它还在工作，仍然结束？").FontSize(12).TextColor(t.Warning).NoWrap();
    ui::Button(c, "取消").OnClick([this] { endingBuild = false; });
    ui::PrimaryButton(c, "结束").Label("确认结束建 Team 会话").OnClick([this] { endBuilding(); });
    return;
  }
  ui::Button(c, "结束")
      .Label("结束建 Team 会话")
      .Disabled(ending)
      .OnClick([this, working = m.Status == model::Status::Working] {
        if (working) {
          endingBuild = true;
        } else {
          endBuilding();
        }
      });
}

// Builds the panel from three parts: a header with the end, width and close controls, optional
// bands, and the terminal filling what remains.
void App::buildingPanel(ui::Context& c, const model::Member& m, float W) {
  const ui::Theme& t = win(c);
  const float width = panelWidth(W, wide);
  sidePanel(c, "panel", width).Label("建 Team 会话").Children([&] {
    panelHeader(c, 12)
        .Children([&] {
          ui::Column(c).Gap(2).Shrink(1).Children([&] {
            memberName(c, m);
            mono(c, frameText("建 Team 会话 · {}", m.Agent), 11.5f).TextColor(t.TextMuted).NoWrap();
          });
          ui::Box(c).Width(4);
          statusMark(c, m);
          ui::Spacer(c);
          endButton(c, m);
          // Toggles the wide panel. Setting focus to the selection makes the next canvas frame
          // centre that card, and glide animates the move instead of jumping.
          iconButton(c, wide ? "minimize-2" : "maximize-2", wide ? "显示 Team" : "专注终端").OnClick([this] {
            wide = !wide;
            focus = selected;
            glide = true;
          });
          iconButton(c, "x", "关闭").OnClick([this] { closePanel(); });
        });
    band(c, "做什么", [&] {
      ui::Text(c, kTask).FontSize(12.5f).SingleLine().Shrink(1).MinWidth(0).Tooltip(kTask);
    });
    // The activity band appears only when the activity says more than the agent name and the
    // session is not Offline.
    if (!m.Activity.empty() && m.Activity != m.Agent && m.Status != model::Status::Offline) {
      band(c, "活动", [&] {
        ui::Text(c, m.Activity).FontSize(12.5f).SingleLine().Shrink(1).MinWidth(0).Tooltip(m.Activity);
      });
    }
    // The failure band needs both a notice and the failed flag; the test sets both before looking
    // for it.
    if (!notice.empty() && failed) {
      band(c, "没有结束", [&] {
        ui::Text(c, notice)
            .FontSize(12.5f)
            .TextColor(t.Danger)
            .SingleLine()
            .Shrink(1)
            .MinWidth(0)
            .Tooltip(notice);
      });
    }
    // Keyed, as the Member panel's: the bands above come and go.
    c.Key("terminal");
    // MinHeight(0) lets the box shrink below its content, so the terminal cannot push the panel
    // past its height.
    ui::Box(c).Grow(1).MinHeight(0).Children([&] { talk(c, m, width - 2); });
  });
}

// Draws a header row showing the Tab ("—" when it has none), then one of three bodies. With no
// terminal reported, it detaches and shows a message with no reconnect. With a live attachment, it
// shows the terminal view. With an ended attachment, it shows the reason and, unless the tab
// closed, a reconnect button.
void App::talk(ui::Context& c, const model::Member& m, float w) {
  const ui::Theme& t = win(c);
  ui::Column(c).Fill().Children([&] {
    ui::Row(c)
        .Height(32)
        .Shrink(0)
        .Padding(0, 16)
        .Gap(6)
        .BorderWidth(0, 0, 1, 0)
        .BorderColor(t.Border)
        .Children([&] {
          ui::Text(c, "Tab").FontSize(12).TextColor(t.TextMuted).NoWrap();
          mono(c, m.Tab.empty() ? std::string_view("—") : std::string_view(m.Tab), 11.5f).NoWrap();
          ui::Spacer(c);
          ui::Text(c, "在这里和它对话 · 关闭面板即断开").FontSize(11.5f).TextColor(t.TextMuted).NoWrap();
        });
    if (m.Terminal.empty()) {
      // Any attachment of the panel ends with the terminal it showed.
      detach();
      unattached(c, "连不上建 Team 会话", "Tavro 没有告知它的终端", m.Screen, nullptr);
      return;
    }
    Attachment& at = attachTo(m);
    if (!at.ended) {
      // The key carries the attachment's counter, so each new attachment gets a fresh terminal
      // view instead of the previous one's element state.
      c.Key(frameText("attach{}", at.n));
      ui::Element v =
          velk::terminal::View(c, at.term).Width(w).Grow(1).AutoFocus().Label("建 Team 会话的终端");
      // focusTerm is one-shot: the terminal is focused once, then the flag is cleared so later
      // frames do not pull focus back.
      if (focusTerm) {
        v.Focus();
        focusTerm = false;
      }
      return;
    }
    // Unlisted end kinds keep the attachment's own detail text; the four known kinds are replaced
    // with fixed wording.
    std::string_view why = at.detail;
    switch (at.end) {
      case tavro::AttachEnd::Detached:
        why = "已断开";
        break;
      case tavro::AttachEnd::AlreadyAttached:
        why = "另一个客户端正在控制这个终端";
        break;
      case tavro::AttachEnd::TakenOver:
        why = "另一个客户端改由它控制这个终端";
        break;
      case tavro::AttachEnd::Ended:
        why = "它的 Tab 已经关闭";
        break;
      default:
        break;
    }
    // A closed tab leaves nothing to connect to. Held elsewhere, the
    // terminal is taken over: the user asked for this session here.
    std::function<void()> again;
    // When the tab has Ended, `again` stays empty, so unattached gets no reconnect action.
    // Takeover is requested only when another client already held the terminal.
    if (at.end != tavro::AttachEnd::Ended) {
      again = [&c, this, takeover = at.end == tavro::AttachEnd::AlreadyAttached] {
        ui::PrimaryButton(c, "重新连接").OnClick([this, takeover] {
          // The session is looked up again at click time, so a click after the session is gone
          // does nothing.
          if (team.Building) connect(*team.Building, takeover, false);
        });
      };
    }
    unattached(c, "没有连接建 Team 会话", why, m.Screen, again);
  });
}

}  // namespace app
