// The Todo box above the composer: the Todo in progress with the chains of
// Members it went down, or the last Todo that ended; the withdraw link; the
// list of every Todo; and the pill announcing a result that came back.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/icons/icons.h"
#include "app/todo.h"
#include "app/view.h"
#include "internal/task/task.h"
#include "velk/ui/paint/icon.h"
#include "velk/ui/ui.h"

namespace app {

namespace {

std::string_view stateOf(const model::Record& r) {
  if (!r.Returned.IsZero()) return "已完成";
  if (!r.Cancelled.IsZero()) return "已撤回";
  return "进行中";
}

// A rounded chip that lights up while hovered.
ui::Element chip(ui::Context& c, std::string_view label, float gap) {
  const ui::Theme& t = win(c);
  ui::Element e = ui::Row(c).Gap(gap).Height(26).Padding(0, 8).Radius(13).Cursor(1).Label(label);
  if (e.Hovered()) e.Background(t.SurfaceHover);
  return e;
}

void openTodo(App& a, const std::string& id) { a.openTodoRecord(id); }

// What gives way in the header of a running Todo, first to last: the
// headline, the time it has taken, its ID (weights 1e9 apart take the
// shortfall from one text at a time, as the title bar's do).
constexpr float kGiveHeadline = 1e18f, kGiveTook = 1e9f, kGiveID = 1;

}  // namespace

bool App::news(const model::Record& r) const {
  return !r.Returned.IsZero() && r.Returned > opened && !viewed.contains(r.ID);
}

float App::todosH() const {
  if (!rootOf(team)) return 0;
  float h = 48;
  if (const model::Record* r = openTodo(team)) {
    static thread_local std::vector<Chain> chains;  // kept: the height is asked every frame
    const float n = float(progress(team, *r, chains));
    h += 10 + 20 * n + 4 * (n - 1);
  }
  if (const model::Record* r = lastTodo(team); r && news(*r)) h += 36;
  return h;
}

void App::todos(ui::Context& c) {
  const ui::Theme& t = win(c);
  const model::Record* open = openTodo(team);
  const model::Record* last = lastTodo(team);
  const bool fresh = last && news(*last);
  const base::Time at = now();
  if (fresh) {
    ui::Element pill = ui::Row(c)
                           .Gap(6)
                           .Height(28)
                           .Padding(0, 12)
                           .Radius(14)
                           .AlignSelf(ui::AlignCenter)
                           .MaxWidthPercent(100)  // a narrow column cuts the announcement, not the pill
                           .Border(1, t.Accent.Alpha(0.45f))
                           .Cursor(1)
                           .Label(frameText("查看 Todo {} 的 Result", last->ID));
    pill.Background(t.Accent.Alpha(pill.Hovered() ? 0.18f : 0.10f));
    pill.OnClick([this, id = last->ID] { openTodo(*this, id); });
    pill.Children([&] {
      dot(c, 6, t.Accent);
      ui::Text(c, frameText("Todo {} 的 Result 已交回", last->ID))
          .FontSize(12)
          .FontWeight(600)
          .TextColor(t.Accent)
          .SingleLine()
          .Shrink(1)
          .MinWidth(0);
      ui::Text(c, "· 查看").FontSize(12).TextColor(t.Accent).NoWrap();
    });
  }
  // Only the open list needs the Todos themselves; a steady frame counts them.
  const size_t mine = static_cast<size_t>(std::ranges::count_if(team.Records, [](const model::Record& r) { return r.From.empty(); }));
  ui::Column(c)
      .Radius(14)
      .Background(t.Surface)
      .Border(1, t.Border)
      .Clip()
      .Shadow(0, 10, 28, -16, ui::RGBA(0, 0, 0, 46))
      .Children([&] {
        if (todosOpen && mine > 0) todoList(c, team.FromUser());
        ui::Row(c).Height(38).Padding(0, 6, 0, 14).Gap(8).Children([&] {
          if (open) {
            // The withdraw link and the list chip are what a narrow column
            // keeps: the headline gives way first, then the time, then the
            // ID, each with the gap before it.
            arc(c, false, 10, current->Work).Shrink(0);
            yieldingText(c, frameText("Todo {}", open->ID), 11.5f, kGiveID, 8, 600, monoFont);
            yieldingText(c, headlineOf(*open), 13, kGiveHeadline, 8, 500);
            // The room left over, after the headline and without a gap of
            // its own, so that the headline gone leaves one gap.
            ui::Spacer(c).MarginStart(-8);
            yieldingText(c, frameText("进行中 · {}", short_(open->Took(at))), 12, kGiveTook, 8).TextColor(t.TextMuted);
            clockText(c, open->Took(at));
            withdrawLink(c, *open);
          } else {
            // The chips are what the row is for: in a narrow column the
            // words give way to them.
            yieldingText(c, "没有进行中的 Todo", 12.5f, kGiveHeadline, 0).TextColor(t.TextMuted);
            ui::Spacer(c);
            if (last && !fresh) {
              // Narrower still, the chip keeps its icon.
              chip(c, "上一个 Todo", 6).OnClick([this, id = last->ID] { openTodo(*this, id); }).Children([&] {
                ui::Icon(c, icons::Get("history")).FontSize(12).TextColor(t.TextMuted);
                yieldingText(c, frameText("上一个 · {} {}", last->ID, stateOf(*last)), 12, 1, 6).TextColor(t.TextMuted);
              });
            }
          }
          if (mine > 0) {
            ui::Element all = chip(c, "全部 Todo", 4).Shrink(0).OnClick([this] { todosOpen = !todosOpen; });
            if (todosOpen) all.Background(t.SurfaceHover);
            all.Children([&] {
              ui::Text(c, frameText("全部 {}", mine)).FontSize(12).TextColor(t.TextMuted).NoWrap();
              ui::Icon(c, icons::Get("chevron-down")).FontSize(12).TextColor(t.TextMuted).Rotate(todosOpen ? 0.f : 180.f);
            });
          }
        });
        if (open) chain(c, *open);
      });
}

void App::chain(ui::Context& c, const model::Record& r) {
  const ui::Theme& t = win(c);
  const base::Time at = now();
  ui::Column(c).Padding(0, 14, 10, 32).Gap(4).Children([&] {
    static thread_local std::vector<Chain> chains;  // kept from frame to frame
    const size_t n = progress(team, r, chains);
    for (size_t i = 0; i < n; ++i) {
      const Chain& ch = chains[i];
      ui::Row(c).Height(20).Gap(8).AlignItems(ui::AlignCenter).Children([&] {
        static thread_local std::string names;  // elements copy their texts
        names.clear();
        for (const Step& s : ch) {
          if (!names.empty()) names += " → ";
          names += nameOf(s.member);
        }
        // Where the Todo is now stays longest; the names give way first.
        yieldingText(c, names, 12, kGiveHeadline, 0).TextColor(t.TextMuted);
        ui::Spacer(c).MarginStart(-8);
        const Step& end = ch.back();
        const base::Duration held = std::max(base::Duration{0}, at.Sub(end.since));
        clockText(c, held);
        const model::Member* m = team.Member(end.member);
        const bool waiting = m && m->Status == model::Status::Blocked;
        yieldingText(c,
                     waiting ? frameText("此刻在{}等你 · {}", who(end.member), short_(held))
                             : frameText("此刻在{}· {}", who(end.member), short_(held)),
                     12, 1, 8, 500)
            .TextColor(waiting ? current->Wait : t.Text);
      });
    }
  });
}

void App::withdrawLink(ui::Context& c, const model::Record& r) {
  const ui::Theme& t = win(c);
  if (cancelling == r.ID) {
    ui::Text(c, "正在撤回…").FontSize(12).TextColor(t.TextMuted).Padding(0, 8).NoWrap();
    return;
  }
  ui::Element b =
      ui::Box(c).Height(26).Padding(0, 8).Radius(13).Center().Shrink(0).Cursor(1).Label(frameText("撤回 Todo {}", r.ID));
  if (b.Hovered()) b.Background(t.SurfaceHover);
  b.OnClick([this, id = r.ID] { withdraw(id); });
  b.Children([&] { ui::Text(c, "撤回").FontSize(12).FontWeight(500).TextColor(t.Danger).NoWrap(); });
}

void App::todoList(ui::Context& c, const std::vector<model::Record>& mine) {
  const ui::Theme& t = win(c);
  const base::Time at = now();
  ui::Scroll(c).MaxHeight(220).BorderWidth(0, 0, 1, 0).BorderColor(t.Border).Children([&] {
    ui::Column(c).Padding(6).Children([&] {
      for (auto it = mine.rbegin(); it != mine.rend(); ++it) {
        const model::Record& r = *it;
        c.Key(r.ID);
        ui::Element row = ui::Row(c)
                              .Height(30)
                              .Padding(0, 8)
                              .Gap(8)
                              .Radius(8)
                              .Cursor(1)
                              .Label(frameText("打开 Todo {} 的记录", r.ID));
        if (row.Hovered()) row.Background(t.SurfaceHover);
        row.OnClick([this, id = r.ID] { openTodo(*this, id); });
        row.Children([&] {
          ui::Text(c, r.ID).Font(monoFont).FontSize(11.5f).FontWeight(600).Width(30).NoWrap();
          ui::Text(c, headlineOf(r)).FontSize(12.5f).SingleLine().Grow(1).Shrink(1).MinWidth(0);
          std::string_view state = "进行中";
          if (!r.Returned.IsZero()) {
            state = frameText("已完成 · 交回于 {}", clock(r.Returned, at));
          } else if (!r.Cancelled.IsZero()) {
            state = frameText("已撤回 · {}", clock(r.Cancelled, at));
          }
          ui::Text(c, state).FontSize(12).TextColor(t.TextMuted).NoWrap();
        });
      }
    });
  });
}

}  // namespace app
