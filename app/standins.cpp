// Stand-ins, to be replaced (see standins.h).
#include "app/standins.h"

#include <chrono>

#include <fmt/format.h>

#include "app/app.h"
#include "app/view.h"
#include "internal/task/task.h"

namespace app {

void openRecords(App& a, std::string_view id) {
  // Clears every other panel, the selection and the focus, so that the records panel is the only
  // one open.
  a.focusTerm = false;
  a.selected.clear();
  a.wide = false;
  a.reviewing = a.rejecting = false;
  a.stewarding = false;
  a.projects.open = false;
  a.upOpen = false;
  a.records = true;
  a.record = std::string(id);
  // A record counts as viewed only once it has a return time; a record still out stays unviewed.
  if (const model::Record* r = a.team.Record(id); r && !r->Returned.IsZero()) a.viewed[a.record] = true;
  a.refit = a.glide = true;
}

void resultRow(ui::Context& c, const App& a, const session::Result& r) {
  const ui::Theme& t = win(c);
  std::string label(r.Outcome.Label());
  // Appended when the Member's context was not carried over.
  if (r.Lost) label += "，上下文未延续";
  ui::Color col = t.Text;
  // Failed reads in the danger colour; kept, waiting and deferred read in the warning colour;
  // every other outcome uses plain text.
  if (r.Outcome == session::kFailed) col = t.Danger;
  if (r.Outcome == session::kKept || r.Outcome == session::kWaiting || r.Outcome == session::kDeferred) col = t.Warning;
  // Keys the row by Member ID.
  c.Key(r.Member);
  ui::Row(c).Gap(10).AlignItems(ui::AlignStart).Children([&] {
    ui::Text(c, a.nameOf(r.Member)).FontSize(12.5f).FontWeight(500).Width(84).NoWrap();
    ui::Column(c).Gap(2).Grow(1).Shrink(1).MinWidth(0).Children([&] {
      ui::Row(c).Gap(8).Children([&] {
        ui::Text(c, label).FontSize(12.5f).TextColor(col).NoWrap();
        if (!r.Tab.empty()) mono(c, r.Tab, 11).TextColor(t.TextMuted).NoWrap();
      });
      if (!r.Reason.empty()) ui::Text(c, r.Reason).FontSize(12).TextColor(t.TextMuted).LineHeight(1.45f);
    });
  });
}

std::string told(const App& a, std::string_view from, std::string_view notice) {
  const std::string name = a.nameOf(from);
  // Any notice other than "sent" or "pending", the empty one included, reads as the proposer
  // having left the Team configuration.
  if (notice == "sent") return "已通知 " + name;
  if (notice == "pending") {
    const model::Member* m = a.team.Member(from);
    // A proposer missing from the team falls to the offline wording below.
    if (m && m->Status != model::Status::Offline) return "通知已记为待送达，值守在" + spaced(name) + "能接收时续送";
    return name + " 不在线，通知已记为待送达，它上线后由值守送达";
  }
  return name + " 已不在 Team 配置中，通知送不到";
}

std::string ago(const base::Time& t, const base::Time& now) {
  using namespace std::chrono;
  const base::Duration d = now.Sub(t);
  // A time in the future also reads as just now. Minutes and hours are truncated, so 59 min 59 s
  // gives 59 minutes and 90 minutes gives 1 hour.
  if (d < minutes(1)) return "刚刚";
  if (d < hours(1)) return fmt::format("{} 分钟前", duration_cast<minutes>(d).count());
  if (d < hours(24)) return fmt::format("{} 小时前", duration_cast<hours>(d).count());
  // Shifting by t's offset before flooring to days gives the date in t's own zone; no year is
  // shown.
  const year_month_day ymd{floor<days>(sys_seconds(seconds(t.Unix() + t.Offset())))};
  return fmt::format("{} 月 {} 日", static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

void section(ui::Context& c, std::string_view title, const std::function<void()>& body) {
  const ui::Theme& t = win(c);
  ui::Column(c).Gap(10).Children([&] {
    ui::Text(c, title).FontSize(12).FontWeight(600).TextColor(t.TextMuted);
    body();
  });
}

std::string sentence(std::string_view text) {
  std::string h = task::Headline(text);
  size_t cut = std::string::npos;
  // npos is the largest size_t, so min keeps the earliest mark found. The marks are matched as
  // UTF-8 byte sequences.
  for (std::string_view mark : {"。", "！", "？"}) cut = std::min(cut, h.find(mark));
  if (cut != std::string::npos) h.resize(cut);
  return h;
}

}  // namespace app
