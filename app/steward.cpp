// The steward's face: the title-bar chip, the floating panel with its state,
// the summon row, the lists of what it owes, nudged, gave up on and
// recovered, the usage it collects and its thresholds; and summoning it.
#include "app/steward.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "app/app.h"
#include "app/todo.h"
#include "app/view.h"
#include "base/filepath.h"

namespace app {

namespace {

// The first word of a text, up to its first space.
std::string_view firstWord(std::string_view s) { return s.substr(0, s.find(' ')); }

// The nudge keys in the steward's order of task IDs.
std::vector<std::string> nudgeKeys(const session::Steward& s) {
  // Collects the task IDs of every nudge so that the panel's lists follow the steward's ID order
  // rather than the map's own order.
  std::vector<std::string> keys;
  keys.reserve(s.Nudges.size());
  for (const auto& [k, n] : s.Nudges) keys.push_back(k);
  // session::ByID compares like a three-way comparison, so a negative result means a sorts before
  // b.
  std::sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) { return session::ByID(a, b) < 0; });
  return keys;
}

// The warning colour is moved 35% toward the text colour so that it stays legible as text.
ui::Color warnText(const ui::Theme& t) { return t.Warning.Mix(t.Text, 0.35f); }

}  // namespace

void panelRow(ui::Context& c, std::string_view key, std::string_view tag, std::string_view text, bool warn,
              std::string_view label, std::function<void()> click) {
  const ui::Theme& t = win(c);
  // The key gives each row a stable identity across frames, which keeps hover and click tied to
  // the right row.
  c.Key(key);
  ui::Element row = ui::Row(c).Padding(8, 10, 8, 10).Gap(10).Radius(10).Border(1, t.Border);
  // Only rows with a click handler get the pointer cursor, the accessible label and the hover
  // background; the other rows are inert.
  if (click) {
    row.Cursor(1).Label(label).OnClick(std::move(click));
    if (row.Hovered()) row.Background(t.SurfaceHover);
  }
  row.Children([&] {
    ui::Text(c, tag).Font(monoFont).FontSize(11.5f).FontWeight(600).NoWrap();
    // Shrink with MinWidth(0) lets a long text wrap inside the row instead of pushing the row
    // wider than the panel.
    ui::Text(c, text).FontSize(12.5f).Shrink(1).MinWidth(0).LineHeight(1.45f).TextColor(warn ? warnText(t) : t.TextMuted);
  });
}

void empty(ui::Context& c, std::string_view text) { ui::Text(c, text).FontSize(12.5f).TextColor(win(c).TextMuted); }

// Each nudge time is rendered by clock() relative to now; an empty Times list yields an empty
// string.
std::string times(const session::Nudge& n, const base::Time& now) {
  std::string out;
  for (const base::Time& t : n.Times) {
    if (!out.empty()) out += "、";
    out += clock(t, now);
  }
  return out;
}

std::string minutes(int64_t seconds) {
  // Only whole minutes become minutes: 120 gives "2 分钟", 90 gives "90 秒", and 0 gives "0 分钟".
  if (seconds % 60 == 0) return fmt::format("{} 分钟", seconds / 60);
  return fmt::format("{} 秒", seconds);
}

std::string thresholds(const session::StewardSettings& s) {
  // Effective() fills in the defaults for unset fields, so an empty settings value still produces
  // a full sentence.
  const session::StewardSettings e = s.Effective();
  return fmt::format(
      "每 {} 秒巡查一次；Member 停下、{}没有新输出时催促，同一 Task 间隔 {}，至多 {} 次。可在 "
      ".tavro-team/steward.json 的 settings 中修改。",
      e.Every, minutes(e.Quiet), minutes(e.Apart), e.Most);
}

session::Env userEnv(session::Env env) {
  // A missing lookup is replaced by one that returns an empty string for every name, so AsUser and
  // ViewEnv always wrap a callable.
  session::Lookup get = env.Getenv ? std::move(env.Getenv) : session::Lookup([](std::string_view) { return std::string(); });
  env.Getenv = session::ViewEnv(session::AsUser(std::move(get)));
  return env;
}

std::string App::patrolled() const {
  // No steward record, or a zero patrol time, means no patrol has been seen yet.
  if (!team.Steward || team.Steward->Patrolled.IsZero()) return "还没有巡查";
  const base::Time at = now();
  base::Duration d = at.Sub(team.Steward->Patrolled);
  // A steward clock ahead of ours would give a negative age; clamping it to zero shows "0 秒前".
  if (d < base::Duration::zero()) d = base::Duration::zero();
  // Ages under a minute are exact seconds; longer ages go through ago(), so that 75 seconds reads
  // "1 分钟前".
  if (d < std::chrono::seconds(60)) {
    return fmt::format("{} 秒前", std::chrono::duration_cast<std::chrono::seconds>(d).count());
  }
  std::string out;
  ago(team.Steward->Patrolled, at, out);
  return out;
}

std::string App::stewardState() const {
  if (!team.StewardPresent) {
    // An absent steward that left a record shows when it left and why; otherwise it is only "不在".
    if (team.Steward && team.Steward->Left) {
      return "不在 · " + clock(*team.Steward->Left, now()) + " 退出：" + team.Steward->Why;
    }
    return "不在";
  }
  std::string s = "在 · 上次巡查 " + patrolled();
  // Round figures are added only when the last round made calls, and the collection time only when
  // it is positive, for example 12 calls, 340 ms and 80 ms of collection.
  if (team.Steward && team.Steward->Round.Calls > 0) {
    const session::Round& r = team.Steward->Round;
    s += fmt::format(" · {} 条 tavro 命令，{} 毫秒", r.Calls, r.Took);
    if (r.Collect > 0) s += fmt::format("，其中采集用量 {} 毫秒", r.Collect);
  }
  return s;
}

void App::stewardChip(ui::Context& c) {
  // An offline live team hides the chip; the preview keeps it so the sample data shows a steward.
  if (team.Offline && !team.Preview) return;
  const ui::Theme& t = win(c);
  const bool present = team.StewardPresent;
  const ui::Color col = present ? current->Work : t.Warning;
  ui::Element chip = ui::Row(c)
                         .Gap(6)
                         .Height(28)
                         .PaddingX(12)
                         .Radius(14)
                         .Cursor(1)
                         .Label(present ? "值守" : "值守不在")
                         .OnClick([this] {
                           if (stewarding) {
                             closeSteward();
                           } else {
                             openSteward();
                           }
                         });
  // An absent steward gets a warning tint and a tooltip on every frame; a present one is
  // highlighted only when hovered or while its panel is open.
  if (!present) {
    chip.Background(t.Warning.Alpha(0.1f)).Tooltip("值守不在：在值守面板中点「启动值守」");
  } else if (chip.Hovered() || stewarding) {
    chip.Background(t.SurfaceHover);
  }
  chip.Children([&] {
    dot(c, 6, col);
    if (present) {
      ui::Text(c, "值守").FontSize(12).FontWeight(500).NoWrap();
      ui::Text(c, patrolled()).FontSize(12).TextColor(t.TextMuted).NoWrap();
      if (team.Steward && !team.Steward->Patrolled.IsZero()) clockText(c, now().Sub(team.Steward->Patrolled));
      // The stalled count appears only when at least one task is stalled.
      if (const size_t n = team.Steward ? team.Steward->Stalled().size() : 0; n > 0) {
        ui::Text(c, frameText("· {} 停滞", n)).FontSize(12).FontWeight(600).TextColor(warnText(t)).NoWrap();
      }
    } else {
      ui::Text(c, "值守不在").FontSize(12).FontWeight(600).TextColor(warnText(t));
    }
  });
}

void App::openSteward() {
  // Closing the other side panels first keeps a single side panel open at a time.
  closeSides();
  stewarding = true;
  refit = glide = true;
}

void App::closeSteward() {
  stewarding = false;
  // While a summon is in flight the note is kept, so its outcome is still shown when the panel is
  // reopened.
  if (!summoning) stewardNote.clear();
  refit = glide = true;
}

void App::summonRow(ui::Context& c) {
  // The row is needed only when the steward is absent or a note is waiting; an offline live team
  // cannot summon at all.
  if (team.StewardPresent && stewardNote.empty()) return;
  if (team.Offline && !team.Preview) return;
  const ui::Theme& t = win(c);
  ui::Column(c).Gap(8).Padding(12, 14).Radius(10).Background(t.Warning.Alpha(0.08f)).Children([&] {
    if (!team.StewardPresent) {
      ui::Row(c).Gap(10).Children([&] {
        ui::Text(c, "值守不在：委派链停下时没有人催促、续送或恢复")
            .FontSize(12.5f)
            .LineHeight(1.45f)
            .Grow(1)
            .Shrink(1)
            .MinWidth(0);
        // The button is disabled while a summon runs or while any other operation is underway, the
        // same check that summonSteward repeats.
        ui::PrimaryButton(c, summoning ? "正在启动…" : "启动值守")
            .Label("启动值守")
            .Disabled(summoning || !underway().empty())
            .OnClick([this] { summonSteward(); });
      });
    }
    if (!stewardNote.empty()) {
      ui::Text(c, stewardNote).FontSize(12).TextColor(t.TextMuted).LineHeight(1.45f).Selectable();
    }
  });
}

void App::summonSteward() {
  // Without a live link there is nothing to run, so the preview only explains why.
  if (!live) {
    stewardNote = "示例数据：不能启动值守，没有运行 tavro";
    return;
  }
  // Only one operation runs at a time; the note names the one in progress, for example "上线还在进行…".
  if (std::string w = underway(); !w.empty()) {
    stewardNote = w + "还在进行，完成后再启动值守";
    return;
  }
  // Setting summoning before the thread starts makes underway() report the summon at once and
  // disables the button.
  summoning = true;
  stewardNote.clear();
  // The worker captures the link, a user environment and the engine entry by value, so it reads no
  // App field while it runs.
  threads.Go([link = live, env = userEnv(live->env), summon = engine.SummonSteward] {
    const session::Summoned s = summon(link->p, env);
    // The outcome is posted back to the App, so the flag and the note change on the App's own side
    // and not on the worker.
    link->post([s, link](App& a) {
      a.summoning = false;
      if (s.Err) {
        a.stewardNote = "值守没有启动：" + s.Err.Text();
      } else if (s.Started) {
        a.stewardNote = "值守已启动，下一次刷新后显示它的巡查";
      } else {
        a.stewardNote = "值守已在运行";
      }
      // A refresh follows at once, so the new steward's state shows without waiting for the next
      // periodic read.
      a.threads.Go([link] { link->refresh(); });
    });
  });
}

void App::collected(ui::Context& c) {
  const session::Steward* s = team.Steward ? &*team.Steward : nullptr;
  // Without a record or a first collection there are no per-Member lines to show.
  if (!s || !s->Collected) {
    empty(c, "还没有采集过用量；pi 由上报扩展直接记下");
    return;
  }
  const base::Time at = now();
  empty(c, "上次采集 " + clock(*s->Collected, at) + " · 每轮巡查采集 claude 和 codex；pi 由上报扩展直接记下");
  // Lines follow the Member order, and Members without a usage entry are skipped.
  for (const model::Member& m : team.Members) {
    auto it = s->Usage.find(m.ID);
    if (it == s->Usage.end()) continue;
    const session::UsageSource& src = it->second;
    std::string text = src.Problem.empty() ? m.Name + " · 已读到 " + base::filepath::Base(src.Path)
                                           : m.Name + " · " + src.Problem;
    // The last-read time is added only when the source is more than a second older than the
    // collection, for example a file read 90 s before.
    if (src.At && s->Collected->Sub(*src.At) > std::chrono::seconds(1)) text += " · 上次 " + clock(*src.At, at);
    panelRow(c, "usage-" + m.ID, m.ID, text, !src.Problem.empty(), "打开" + spaced(m.Name) + "的面板",
             [this, id = m.ID] { open(id); });
  }
}

void App::stewardPanel(ui::Context& c, float W) {
  const ui::Theme& t = win(c);
  const session::Steward* s = team.Steward ? &*team.Steward : nullptr;
  const base::Time at = now();
  // The panel takes the same width as the review panel, derived from the window width W.
  sidePanel(c, "steward", reviewWidth(W)).Label("值守面板").Children([&] {
    panelHeader(c, 10)
        .Children([&] {
          ui::Column(c).Gap(3).Shrink(1).MinWidth(0).Children([&] {
            ui::Text(c, "值守").FontSize(15).FontWeight(600).NoWrap();
            ui::Text(c, stewardState()).FontSize(12).TextColor(t.TextMuted).SingleLine().Shrink(1).MinWidth(0);
            // The running clock is shown only for a present steward that has patrolled.
            if (team.StewardPresent && team.Steward && !team.Steward->Patrolled.IsZero()) {
              clockText(c, now().Sub(team.Steward->Patrolled));
            }
          });
          ui::Spacer(c);
          iconButton(c, "x", "关闭").OnClick([this] { closeSteward(); });
        });
    ui::Scroll(c).Grow(1).Children([&] {
      ui::Column(c).Padding(16, 16, 20, 16).Gap(20).Children([&] {
        summonRow(c);
        section(c, "待送达", [&] {
          if (team.Undelivered.empty()) empty(c, "没有待送达的内容");
          for (size_t i = 0; i < team.Undelivered.size(); ++i) {
            const session::Undelivered& u = team.Undelivered[i];
            std::string text = "→ " + nameOf(u.To) + (u.Unsubmitted ? " · 在输入框中，等待补回车" : " · 待送达");
            // The first word of the item is taken as a record ID: "T1 的 Result" gives T1, which is
            // a record and so becomes clickable, while "Team 变更提议…" gives "Team", which is not.
            const std::string id(firstWord(u.What));
            std::function<void()> click;
            if (team.Record(id)) click = [this, id] { openRecords(id); };
            panelRow(c, fmt::format("undelivered-{}", i), u.What, text, false, "打开 " + id + " 的记录",
                     std::move(click));
          }
        });
        // The keys are sorted once and shared by the nudge list; the stalled list comes from
        // Stalled() instead.
        std::vector<std::string> keys = s ? nudgeKeys(*s) : std::vector<std::string>{};
        section(c, "催促", [&] {
          bool any = false;
          for (const std::string& k : keys) {
            const session::Nudge& n = s->Nudges.at(k);
            // Stalled nudges are left out here, so each task appears under only one of the two
            // headings.
            if (n.Stalled) continue;
            any = true;
            const std::string name = nameOf(n.Member);
            std::string text = fmt::format("{} · 已催促 {} 次：{}", name, n.Times.size(), times(n, at));
            if (n.Unsubmitted) text += " · 最后一次在输入框中，等待补回车";
            panelRow(c, "nudge-" + k, k, text, false, "打开" + spaced(name) + "的面板",
                     [this, id = n.Member] { open(id); });
          }
          if (!any) empty(c, "没有被催促的 Task");
        });
        section(c, "停滞", [&] {
          const std::vector<std::string> stalled = s ? s->Stalled() : std::vector<std::string>{};
          if (stalled.empty()) empty(c, "没有停滞的 Task");
          for (const std::string& k : stalled) {
            const session::Nudge& n = s->Nudges.at(k);
            const std::string name = nameOf(n.Member);
            std::string text = fmt::format("{} 没有进展 · 已催促 {} 次：{}", name, n.Times.size(), times(n, at));
            // Only the "sent" and "pending" notice states add a clause; any other value adds
            // nothing.
            if (n.Notice.Fared == "sent") {
              text += " · 已通知" + spaced(nameOf(n.Notice.To));
            } else if (n.Notice.Fared == "pending") {
              text += " · 给" + spaced(nameOf(n.Notice.To)) + "的通知待送达";
            }
            panelRow(c, "stalled-" + k, k, text, true, "打开" + spaced(name) + "的面板",
                     [this, id = n.Member] { open(id); });
          }
        });
        section(c, "最近恢复的会话", [&] {
          if (!s || s->Recoveries.empty()) {
            empty(c, "没有恢复过会话");
            return;
          }
          // Walks from the last entry to the first; the i-- > 0 form stops at zero without
          // wrapping the unsigned index.
          for (size_t i = s->Recoveries.size(); i-- > 0;) {
            const session::Recovery& r = s->Recoveries[i];
            const std::string name = nameOf(r.Member);
            std::string text = clock(r.At, at) + " · " + name + " · " + std::string(r.Outcome.Label());
            if (!r.Reason.empty()) text += "：" + r.Reason;
            if (r.Notice.Fared == "sent") text += " · 已通知" + spaced(nameOf(r.Notice.To));
            // Only failed recoveries are drawn in the warning colour.
            panelRow(c, fmt::format("recovery-{}", i), r.Task, text, r.Outcome == session::kFailed,
                     "打开" + spaced(name) + "的面板", [this, id = r.Member] { open(id); });
          }
        });
        section(c, "用量采集", [&] { collected(c); });
        section(c, "阈值", [&] {
          // Without a steward record the default settings are described, so the section is never
          // empty.
          ui::Text(c, thresholds(s ? s->Settings : session::StewardSettings{}))
              .FontSize(12)
              .LineHeight(1.5f)
              .TextColor(t.TextMuted);
        });
      });
    });
  });
}

}  // namespace app
