// Desktop reminders of a live state: which are due, announcing them while
// the user looks elsewhere, a click on one, and the appearance panel's row
// that tells whether they can appear.
#include <utility>

#include <fmt/format.h>

#include "app/app.h"
#include "app/icons/icons.h"
#include "app/view.h"
#include "base/log.h"
#include "internal/task/task.h"
#include "velk/modules.h"
#include "velk/ui/paint/icon.h"

namespace app {

namespace {

// Whether the keys due now are exactly the keys of the previous pass, found
// without allocating: a pass with nothing new to announce changes nothing.
bool sameKeys(const App& a) {
  static std::string key;  // main thread only; keeps its capacity
  const std::set<std::string>& last = a.reminders.last;
  size_t n = 0;
  // Builds each key in due()'s kind:id form, counts it, and tells whether the previous pass
  // remembered it.
  auto seen = [&](std::string_view kind, std::string_view id) {
    key.assign(kind);
    key += ':';
    key += id;
    ++n;
    return last.contains(key);
  };
  const model::Team& t = a.team;
  if (t.Proposal && !seen("proposal", t.Proposal->ID)) return false;
  for (const model::Member& m : t.Members) {
    if (m.Status == model::Status::Blocked && !seen("blocked", m.ID)) return false;
  }
  for (const model::Record& r : t.Records) {
    if (r.From.empty() && !r.Returned.IsZero() && r.Returned > a.opened && !seen("result", r.ID)) return false;
  }
  if (t.Steward) {
    for (const auto& [k, nudge] : t.Steward->Nudges) {
      if (nudge.Stalled && !seen("stalled", k)) return false;
    }
  }
  // All due keys were remembered; equal counts mean none dropped out. With last {a, b} and only a
  // due, n is 1, so announce() runs and forgets b.
  return n == last.size();
}

}  // namespace

std::vector<App::Reminder> App::due() const {
  std::vector<Reminder> out;
  if (team.Proposal) {
    out.push_back({"proposal:" + team.Proposal->ID, "Team 变更提议待批准",
                   team.Proposal->ID + "：" + sentence(team.Proposal->Reason)});
  }
  for (const model::Member& m : team.Members) {
    if (m.Status != model::Status::Blocked) continue;
    out.push_back({"blocked:" + m.ID, "等待你",
                   m.Activity.empty() ? m.Name + " 停在许可或提问界面" : m.Name + "：" + m.Activity});
  }
  for (const model::Record& r : team.Records) {
    if (!r.From.empty() || r.Returned.IsZero() || !(r.Returned > opened)) continue;
    out.push_back({"result:" + r.ID, "Todo " + r.ID + " 的 Result 已交回", task::Headline(r.Task)});
  }
  if (team.Steward) {
    for (const std::string& key : team.Steward->Stalled()) {
      const session::Nudge* n = team.Steward->NudgeOf(key);
      // Without a nudge the name is looked up for an empty id and the count is 0.
      out.push_back({"stalled:" + key, "催促用完",
                     fmt::format("{} 对 {} 没有进展：已催促 {} 次", nameOf(n ? n->Member : ""), key,
                                 n ? n->Times.size() : 0)});
    }
  }
  return out;
}

// Announces only when the due set changed; std::exchange empties a click kept from before loading,
// so it opens once.
void App::remind() {
  if (!live) return;
  if (!sameKeys(*this)) announce();
  if (!reminders.clicked.empty()) {
    const std::string key = std::exchange(reminders.clicked, {});
    openFor(key);
  }
}

// Rebuilds last from everything due, shown or not, so a key skipped for lack of a show hook or a
// window in front is remembered too.
void App::announce() {
  std::set<std::string> now_due;
  for (Reminder& r : due()) {
    now_due.insert(r.key);
    // Announced once while it stays due; one seen in front counts as seen.
    if (reminders.last.contains(r.key)) continue;
    if (!reminders.show) continue;
    if (reminders.front && reminders.front()) continue;
    reminders.show({.ID = live->p.ID + "/" + r.key,
                    .Title = team.Project,
                    .Subtitle = std::move(r.subtitle),
                    .Body = std::move(r.body),
                    .Group = live->p.ID});
  }
  reminders.last = std::move(now_due);
}

// Splits at the first colon; without one the key is all kind and the id is empty. Each kind
// rechecks the team, so a stale click opens nothing, and an unknown kind does nothing.
void App::openFor(std::string_view key) {
  std::string_view kind = key;
  std::string_view id;
  if (size_t colon = key.find(':'); colon != std::string_view::npos) {
    kind = key.substr(0, colon);
    id = key.substr(colon + 1);
  }
  if (kind == "proposal") {
    if (team.Proposal && team.Proposal->ID == id && !reviewing) openReview();
  } else if (kind == "blocked") {
    const model::Member* m = team.Member(id);
    if (!m || m->Status != model::Status::Blocked) return;
    if (selected != id) open(id);
    // Set even when the Member is already selected, so the click also focuses the terminal.
    focusTerm = true;
  } else if (kind == "stalled") {
    if (!team.Steward) return;
    const session::Nudge* n = team.Steward->NudgeOf(id);
    if (!n || !n->Stalled) return;
    if (selected != n->Member) open(n->Member);
  } else if (kind == "result") {
    const model::Record* r = team.Record(id);
    if (!r || !r->From.empty()) return;
    openRecords(id);
    if (notice == "已交出 Todo " + std::string(id)) notice.clear();
  }
}

// Makes a show hook from a blocking sender: each send runs on a worker, is logged, and posts its
// error, empty on success, back through the live link captured now, for remindersNote().
std::function<void(const velk::NotificationOptions&)> App::desktop(
    std::function<base::Error(const velk::NotificationOptions&)> send) const {
  return [send = std::move(send), link = live, threads = threads](const velk::NotificationOptions& o) {
    threads.Go([send, link, o] {
      base::Error err = send(o);
      if (err) {
        base::Logf("提醒 {} 没有发出：{}", o.ID, err.Text());
      } else {
        base::Logf("提醒 {} 已发出：{} · {}", o.ID, o.Subtitle, o.Body);
      }
      if (link) link->post([err](App& a) { a.reminders.err = err; });
    });
  };
}

// An id with another project's prefix is ignored; any id of this project raises the window. Before
// the first load only the latest click is kept, for remind() to open.
void App::clicked(std::string_view id) {
  if (!live) return;
  const std::string prefix = live->p.ID + "/";
  if (!id.starts_with(prefix)) return;
  base::Logf("提醒 {} 被点击", id);
  std::string_view key = id.substr(prefix.size());
  if (reminders.raise) reminders.raise();
  if (!loaded) {
    reminders.clicked = std::string(key);
    return;
  }
  openFor(key);
}

// base::Is also matches a wrapped error, so a wrapped denial gets the denial text; other errors
// show their own text.
std::pair<std::string, bool> App::remindersNote() const {
  const base::Error& err = reminders.err;
  if (!err) {
    return {"需要你时，Team 视图在后台会发桌面通知提醒你。macOS 中通知权限被拒时，提醒不会出现：在「系统设置 › 通知」中允许后生效",
            false};
  }
  if (base::Is(err, velk::ErrNotificationsDenied)) {
    return {"通知权限被拒，提醒不会出现：在「系统设置 › 通知」中允许 Team 视图后生效", true};
  }
  if (base::Is(err, base::ErrUnsupported)) {
    return {"这样启动的 Team 视图不能发桌面通知，提醒不会出现：用 velk dev 或 velk build 打包后启动", true};
  }
  return {"提醒没有发出：" + err.Text(), true};
}

void App::remindersRow(ui::Context& c) {
  if (!live) return;
  const ui::Theme& t = win(c);
  const auto [text, warn] = remindersNote();
  const ui::Color col = warn ? t.Warning : t.TextMuted;
  ui::Row(c)
      .Padding(12, 16, 12, 16)
      .Gap(10)
      .AlignItems(ui::AlignStart)
      .BorderWidth(1, 0, 0, 0)
      .BorderColor(t.Border)
      .Label("提醒")
      .Children([&] {
        ui::Icon(c, icons::Get("bell")).FontSize(13).TextColor(col).Margin(2, 0, 0, 0);
        ui::Text(c, text).FontSize(12).LineHeight(1.5f).TextColor(col).Shrink(1).MinWidth(0).Selectable();
      });
}

}  // namespace app
