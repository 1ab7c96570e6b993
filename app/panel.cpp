// The side panel frame every side panel shares, and the Member panel: the
// header, the context and usage bands, skills, changes waiting to take
// effect, activity, the current task, the recent tasks, and the terminal
// area.
#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/icons/icons.h"
#include "app/todo.h"
#include "app/view.h"
#include "internal/task/task.h"
#include "velk/plugins/terminal/terminal.h"
#include "velk/plugins/terminal/view.h"
#include "velk/ui/paint/icon.h"
#include "velk/ui/ui.h"

namespace app {

namespace {

// The strip under a panel's header, a bottom rule in Border.
ui::Element ruled(ui::Element e, const ui::Theme& t) { return e.BorderWidth(0, 0, 1, 0).BorderColor(t.Border); }

// The name of who gave a task.
std::string_view giver(const model::Team& t, std::string_view source) {
  // An empty source means the user gave the work.
  if (source.empty()) return "你";
  // The building-session source shows the Building member's name while one exists and falls back
  // to the constant itself otherwise.
  if (source == model::kBuilding) return t.Building ? std::string_view(t.Building->Name) : model::kBuilding;
  // A known Member ID shows that Member's name; an unknown source is shown as it stands.
  if (const model::Member* g = t.Member(source)) return g->Name;
  return source;
}

// Returned is checked first, so a record with both ends set reads as returned; with neither set it
// is still running.
std::string_view stateWord(const model::Record& r) {
  if (!r.Returned.IsZero()) return "已交回";
  if (!r.Cancelled.IsZero()) return "已撤回";
  return "进行中";
}

// Sample mode's terminal area: the Member's local shell, or why it could
// not start.
void localTerminal(ui::Context& c, App& a, const model::Member& m) {
  // Yields either a shell for this Member or an error; PreviewShellFailure shows nothing is kept
  // on error, so each frame asks again.
  base::Result<std::shared_ptr<velk::terminal::Terminal>> t = a.terminal(m);
  if (t) {
    // Keyed by Member ID so switching Members gives the view a fresh element instead of reusing
    // the previous Member's terminal.
    c.Key(m.ID);
    velk::terminal::View(c, *t).Fill().AutoFocus();
    return;
  }
  const ui::Theme& th = win(c);
  ui::Column(c).Fill().Gap(6).Center().Children([&] {
    ui::Text(c, "无法打开终端").FontSize(14).FontWeight(600);
    ui::Text(c, t.error().Text()).FontSize(12).TextColor(th.TextMuted);
  });
}

}  // namespace

// Keyed by the caller's key so the enter and exit motions, a 48-unit slide in X, stay bound to one
// element across frames. The caller fills the returned column through Children.
ui::Element sidePanel(ui::Context& c, std::string_view key, float width) {
  const ui::Theme& t = win(c);
  c.Key(key);
  ui::ElementTransition tr;
  tr.Position = tr.Size = true;
  tr.Enter = ui::Motion{.X = 48};
  tr.Exit = ui::Motion{.X = 48};
  return ui::Column(c)
      .Absolute()
      .Top(0)
      .Right(12)
      .Bottom(12)
      .Width(width)
      .Radius(14)
      .Background(t.Surface)
      .Border(1, t.Border)
      .Clip()
      .Shadow(0, 28, 56, -16, ui::RGBA(0, 0, 0, 71))
      .Shadow(0, 2, 6, 0, ui::RGBA(0, 0, 0, 13))
      .Transition(tr);
}

// A 34-high ruled row with the title on the left and the fill in a clipped, shrinking row, so long
// content is cut off instead of widening the panel. fill runs during this call, so whatever it
// captures by reference needs to live only that long.
void band(ui::Context& c, std::string_view title, const std::function<void()>& fill) {
  const ui::Theme& t = win(c);
  ruled(ui::Row(c).Height(34).Shrink(0).Padding(0, 16).Gap(12), t).Children([&] {
    ui::Text(c, title).FontSize(12).TextColor(t.TextMuted).NoWrap();
    ui::Row(c).Gap(10).Shrink(1).MinWidth(0).Clip().Children([&] { fill(); });
  });
}

namespace {

// The Member's use over its whole ledger: the four figures and the number of
// requests, or a line saying there is nothing yet.
void usageBand(ui::Context& c, const model::Member& m) {
  const ui::Theme& t = win(c);
  // Held by reference: a capture this size would be a heap copy each frame.
  auto fill = [&] {
    // Records == 0 is the only empty test: a Member with records whose four figures are all zero
    // still shows the figures.
    if (m.Usage.Records == 0) {
      ui::Text(c, "还没有用量记录").FontSize(12).TextColor(t.TextMuted).NoWrap();
      return;
    }
    tokens(c, m.Usage);
    ui::Text(c, frameText("· {} 次请求", m.Usage.Records)).FontSize(12).TextColor(t.TextMuted).NoWrap();
  };
  // std::ref hands band a reference wrapper, so the std::function refers to fill rather than
  // copying it.
  band(c, "用量", std::ref(fill));
}

}  // namespace

// Title and message, an optional action row, then up to twelve of the last screen lines pinned to
// the bottom. An empty lines vector leaves out the screen area entirely.
void unattached(ui::Context& c, std::string_view title, std::string_view message,
                const std::vector<std::string>& lines, const std::function<void()>& action) {
  const ui::Theme& t = win(c);
  ui::Column(c).Grow(1).Padding(20, 16).Gap(10).Label("Terminal Stream").Children([&] {
    ui::Text(c, title).FontSize(14).FontWeight(600);
    ui::Text(c, message).FontSize(12.5f).TextColor(t.TextMuted).Selectable();
    if (action) ui::Row(c).Gap(8).Children([&] { action(); });
    // lastLines fills the twelve slots of buf and returns how many it used; the span covers just
    // those, as views into lines, which outlives this build.
    std::array<std::string_view, 12> buf;
    const std::span<const std::string_view> last(buf.data(), lastLines(lines, buf));
    if (last.empty()) return;
    ui::Column(c)
        .Grow(1)
        .Justify(ui::AlignEnd)
        .Clip()
        .Padding(12, 0, 0, 0)
        .BorderWidth(1, 0, 0, 0)
        .BorderColor(t.Border)
        .Label("最后读到的屏幕")
        .Children([&] {
          for (std::string_view l : last) mono(c, l, 11.5f).TextColor(t.TextMuted).NoWrap();
        });
  });
}

// Drops the terminal attachment, clears the selection and the wide and focus flags, and raises
// refit and glide for the next layout, as MemberPanel.Close checks.
void App::closePanel() {
  detach();
  focusTerm = false;
  selected.clear();
  wide = false;
  refit = true;
  glide = true;
}

void App::panel(ui::Context& c, const model::Member& m, float W) {
  const ui::Theme& t = win(c);
  // The width follows the wide flag, which the maximize button toggles.
  const float width = panelWidth(W, wide);
  sidePanel(c, "panel", width).Children([&] {
    // Header.
    ruled(ui::Row(c).Height(64).Shrink(0).Padding(0, 10, 0, 16).Gap(12), t).Children([&] {
      ui::Column(c).Gap(2).Shrink(1).Children([&] {
        memberName(c, m);
        constexpr std::string_view dot = " · ";
        // A separator is written only before a non-empty part, so an ID alone reads "dev" and
        // never "dev ·  · ".
        mono(c,
             frameText("{}{}{}{}{}", m.ID, m.Agent.empty() ? "" : dot, m.Agent, m.Tab.empty() ? "" : dot, m.Tab),
             11.5f)
            .TextColor(t.TextMuted)
            .NoWrap();
      });
      ui::Box(c).Width(4);
      statusMark(c, m);
      timeline(c, m);
      ui::Spacer(c);
      if (team.Preview) tag(c, "预览 · 本地 shell");
      // Toggling wide also sets focus to the selected Member and asks for a glide.
      iconButton(c, wide ? "minimize-2" : "maximize-2", wide ? "显示 Team" : "专注终端").OnClick([this] {
        wide = !wide;
        focus = selected;
        glide = true;
      });
      iconButton(c, "x", "关闭").OnClick([this] { closePanel(); });
    });
    contextBand(c, m);
    usageBand(c, m);
    if (!m.Skills.empty()) {
      band(c, "项目 Skill", [&] {
        for (const std::string& s : m.Skills) mono(c, s, 11.5f).NoWrap();
      });
    }
    // Removal outranks a pending change: a removed Member that also has Pending shows only the
    // removal text.
    if (m.Removed) {
      band(c, "待生效", [&] {
        constexpr std::string_view text = "已从 Team 配置删去，空闲且没有未完成的 Task 时才能移出";
        ui::Text(c, text).FontSize(12.5f).SingleLine().Grow(1).Shrink(1).MinWidth(0).Tooltip(text);
        // The bring-up button is left out while the team is unreachable, that is, while Offline is
        // set.
        if (!team.Offline) upButton(c, true);
      });
    } else if (!m.Pending.empty()) {
      // Bands keep their fill by reference: a std::function holds no more
      // than two references without allocating.
      const auto fill = [&] {
        ui::Text(c, m.Pending).FontSize(12.5f).FontWeight(500).NoWrap();
        ui::Text(c, "空闲且没有未完成的 Task 时才能生效")
            .FontSize(12)
            .TextColor(t.TextMuted)
            .SingleLine()
            .Grow(1)
            .Shrink(1)
            .MinWidth(0);
        if (!team.Offline) upButton(c, true);
      };
      band(c, "待生效", std::ref(fill));
    }
    // Activity is hidden for an offline Member even when its text is still set.
    if (!m.Activity.empty() && m.Status != model::Status::Offline) {
      band(c, "活动", [&] {
        ui::Text(c, m.Activity).FontSize(12.5f).SingleLine().Shrink(1).MinWidth(0).Tooltip(m.Activity);
      });
    }
    if (!m.Task.empty()) {
      ruled(ui::Row(c).Height(40).Shrink(0).Padding(0, 16).Gap(10).Background(t.Background), t).Children([&] {
        ui::Text(c, m.Source.empty() ? "Todo" : "Task").FontSize(12).TextColor(t.TextMuted);
        mono(c, m.Task, 12.5f).FontWeight(600).NoWrap();
        ui::Text(c, m.Headline)
            .FontSize(13)
            .FontWeight(500)
            .SingleLine()
            .Grow(1)
            .Shrink(1)
            .MinWidth(0)
            .Tooltip(m.Headline);
        ui::Icon(c, icons::Get("corner-down-right")).FontSize(12).TextColor(t.TextMuted);
        ui::Text(c, giver(team, m.Source)).FontSize(12).TextColor(t.TextMuted).NoWrap();
        // taskTime gives the running time at now(); the TaskTimeCountsOn test shows it refreshes
        // every second under a minute, then every minute.
        mono(c, frameText("· {}", short_(taskTime(c, team, m, now()))), 11.5f).TextColor(t.TextMuted).NoWrap();
      });
    }
    recentTasks(c, m);
    // Keyed: the rows above come and go as the Member takes and returns
    // work, and the terminal below must keep its element (and with it the
    // keyboard focus, or the lack of it) through them.
    c.Key("terminal");
    ui::Column(c).Grow(1).MinHeight(0).Children([&] {
      // Preview mode runs a local shell in place of attaching to an agent session.
      if (team.Preview) {
        localTerminal(c, *this, m);
        return;
      }
      // Two narrower than the panel, leaving room for the panel's 1-wide border on each side.
      intervene(c, m, width - 2);
    });
  });
}

namespace {

// The text made of `from` by `make`, kept under `id` until the text changes.
template <class F>
std::string_view madeOf(std::map<std::string, App::Made, std::less<>>& kept, std::string_view id,
                        std::string_view from, F make) {
  // Recomputes only when the source text differs from the stored copy, so a stable text is made
  // once. Entries are never erased here, so kept gains one entry per distinct id it is asked for.
  auto it = kept.find(id);
  if (it == kept.end()) {
    it = kept.emplace(std::string(id), App::Made{std::string(from), make(from)}).first;
  } else if (it->second.from != from) {
    it->second.from = from;
    it->second.text = make(from);
  }
  return it->second.text;
}

}  // namespace

std::string_view App::headlineOf(const model::Record& r) {
  return madeOf(headlines, r.ID, r.Task, [](std::string_view s) { return task::Headline(s); });
}

std::string_view App::sentenceOf(const model::Proposal& p) {
  return madeOf(sentences, p.ID, p.Reason, [](std::string_view s) { return sentence(s); });
}

void App::recentTasks(ui::Context& c, const model::Member& m) {
  const ui::Theme& t = win(c);
  // Room for at most five closed records, newest in list order first.
  const model::Record* got[5];
  size_t n = 0;
  // Scanning from the back stops at five; with six closed records T1 to T6 it keeps T6 down to T2.
  for (auto it = team.Records.rbegin(); it != team.Records.rend() && n < std::size(got); ++it) {
    if (it->To == m.ID && !it->Open()) got[n++] = &*it;
  }
  if (n == 0) return;
  const base::Time at = now();
  const auto fill = [&] {
    for (size_t i = 0; i < n; i++) {
      const model::Record& r = *got[i];
      // Keyed by record ID so each chip keeps its element, and its hover, as newer records push
      // the others along.
      c.Key(r.ID);
      const std::string_view headline = headlineOf(r);
      ui::Element chip = ui::Row(c)
                             .Height(24)
                             .Padding(0, 8)
                             .Gap(6)
                             .Radius(12)
                             .Border(1, t.Border)
                             .Cursor(1)
                             .Label(frameText("打开 {} 的记录", r.ID))
                             .Tooltip(headline)
                             .OnClick([this, id = r.ID] { openRecords(id); });
      if (chip.Hovered()) chip.Background(t.SurfaceHover);
      chip.Children([&] {
        mono(c, r.ID, 11.5f).FontWeight(600).NoWrap();
        ui::Text(c, stateWord(r)).FontSize(11.5f).TextColor(t.TextMuted).NoWrap();
        mono(c, short_(r.Took(at)), 11).TextColor(t.TextMuted).NoWrap();
      });
    }
  };
  band(c, "承担过", std::ref(fill));
}

void App::intervene(ui::Context& c, const model::Member& m, float w) {
  const ui::Theme& t = win(c);
  ui::Column(c).Grow(1).MinHeight(0).Children([&] {
    ruled(ui::Row(c).Height(32).Shrink(0).Padding(0, 16).Gap(6), t).Children([&] {
      ui::Text(c, "Named Tab").FontSize(12).TextColor(t.TextMuted).NoWrap();
      mono(c, m.Tab.empty() ? std::string_view("—") : std::string_view(m.Tab), 11.5f).NoWrap();
      ui::Spacer(c);
      ui::Text(c, "在这里输入即介入 · 关闭面板即断开").FontSize(11.5f).TextColor(t.TextMuted).NoWrap();
    });
    static const std::vector<std::string> none;
    if (m.Status == model::Status::Offline) {
      // Why stays empty when the team itself is reachable, which leads to the per-Member text with
      // a bring-up button.
      const std::string_view why = team.Offline ? std::string_view(team.Offline->Why) : "";
      if (why == "tavro-down") {
        unattached(c, "没有 Agent 会话",
                   frameText("Tavro 不可用：{} · 启动 Tavro 后自动刷新", team.Offline->Detail), none, nullptr);
      } else if (why == "other-session") {
        unattached(c, "没有 Agent 会话",
                   frameText("Team 在另一个 Tavro 会话（{}）中上线：切换到那个 Tavro 会话后再打开这个面板",
                             team.Offline->Detail),
                   none, nullptr);
      } else {
        unattached(c, "没有 Agent 会话", frameText("{} 不在线：上线后它的 Agent 会话就在这里", m.Name), none,
                   [&] { upButton(c, false); });
      }
      // Every path that shows no live view detaches, so no attachment lingers behind a
      // placeholder.
      detach();
      return;
    }
    // Without a terminal name there is nothing to attach to; the last screen lines stand in the
    // placeholder instead.
    if (m.Terminal.empty()) {
      unattached(c, "连不上 Terminal Stream", frameText("Tavro 没有告知 {} 的终端", m.Name), m.Screen, nullptr);
      detach();
      return;
    }
    // Returns this Member's attachment, held by the App, which keeps it beyond this build.
    Attachment& at = attachTo(m);
    if (!at.ended && at.term) {
      // Keyed by the attachment's counter so a new attachment gets a fresh view element rather
      // than the previous one.
      c.Key(frameText("attach{}", at.n));
      ui::Element v = velk::terminal::View(c, at.term).Width(w).Grow(1).AutoFocus().Label("Terminal Stream");
      // Focus is granted once, then the flag is cleared so later frames leave focus where the user
      // put it.
      if (focusTerm) {
        v.Focus();
        focusTerm = false;
      }
      return;
    }
    // The buttons run after the build: they find the Member again by its ID
    // (a copy of the Member would be made every frame).
    const auto reconnect = [this, &m](bool takeover) {
      // The handler holds the Member ID by value and looks the Member up again when clicked; if it
      // has gone, nothing happens.
      return [this, id = m.ID, takeover] {
        if (const model::Member* x = team.Member(id)) connect(*x, takeover, false);
      };
    };
    switch (at.end) {
      case tavro::AttachEnd::Detached:
        unattached(c, "已断开", frameText("{} 的 Agent 会话照常运行", m.Name), m.Screen,
                   [&] { ui::PrimaryButton(c, "重新连接").OnClick(reconnect(false)); });
        break;
      case tavro::AttachEnd::AlreadyAttached:
        unattached(c, "另一个客户端正在控制这个终端",
                   frameText("改由这里控制后，那个客户端断开，{} 的 Agent 会话照常运行", m.Name), m.Screen,
                   [&] { ui::PrimaryButton(c, "改由这里控制").OnClick(reconnect(true)); });
        break;
      case tavro::AttachEnd::TakenOver:
        unattached(c, "已改由别处控制", frameText("另一个客户端改由它控制这个终端；{} 的 Agent 会话照常运行", m.Name),
                   m.Screen, [&] { ui::PrimaryButton(c, "重新连接").OnClick(reconnect(false)); });
        break;
      case tavro::AttachEnd::Ended:
        unattached(c, "Agent 会话已结束",
                   frameText("{} 的终端已经关闭；上线会让它重新上线，其他 Member 不受影响", m.Name), m.Screen,
                   [&] { upButton(c, false); });
        break;
      // Any other end falls here; the automatic-retry note is appended only when retried is still
      // false.
      default: {
        unattached(c, "连不上 Terminal Stream",
                   frameText("{}{}", at.detail, at.retried ? "" : " · 下一次刷新时自动重试"), m.Screen,
                   [&] { ui::Button(c, "重新连接").OnClick(reconnect(false)); });
      }
    }
  });
}

}  // namespace app
