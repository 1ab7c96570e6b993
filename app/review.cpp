// The review of a team change proposal: the panel with the reason and every
// changed field, the answer in its footer, and the two engine calls that
// approve or reject it on threads of their own, reporting through the live
// link's event queue.
#include <chrono>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "app/app.h"
#include "app/todo.h"
#include "app/view.h"
#include "internal/task/task.h"
#include "velk/ui/ui.h"

namespace app {

namespace {

// Every call clears and returns the same static string, so a later call wipes text an earlier
// caller still holds; each caller fills it and hands it on right away.
std::string& scratch() {
  static std::string buf;
  buf.clear();
  return buf;
}

struct FieldLabel {
  std::string_view key, label;
};
// The Member fields a change shows, in the order shown.
constexpr FieldLabel kFieldLabels[] = {
    {"parent", "父 Member"},       {"name", "名称"},           {"agent", "Agent 类型"},
    {"instructions", "职责说明"}, {"args", "附加启动参数"}, {"skills", "项目 Skill"},
};

// The header's state word of the answer.
std::string_view answerWord(const std::optional<Reply>& r) {
  // Checked in this order: no reply is waiting, a rejection in flight, an approval in flight, then
  // a finished approval with an error or unapplied part, else plain approved.
  if (!r) return "等待你批准";
  if (!r->approving) return "正在拒绝";
  if (!r->done) return "正在批准并上线";
  if (r->err || r->unapplied) return "已批准，没有全部生效";
  return "已批准";
}

}  // namespace

// Puts a muted title above whatever body draws, in one column.
void section(ui::Context& c, std::string_view title, const std::function<void()>& body) {
  const ui::Theme& t = win(c);
  ui::Column(c).Gap(10).Children([&] {
    ui::Text(c, title).FontSize(12).FontWeight(600).TextColor(t.TextMuted);
    body();
  });
}

// Appends a relative time: under a minute, whole minutes, whole hours, else the month and day in
// t's own offset. A time in the future falls in the first case. Example: 150 s ago gives 2
// minutes.
void ago(const base::Time& t, const base::Time& now, std::string& out) {
  using namespace std::chrono;
  const base::Duration d = now.Sub(t);
  if (d < 60s) {
    out += "刚刚";
  } else if (d < 1h) {
    fmt::format_to(std::back_inserter(out), "{} 分钟前", duration_cast<minutes>(d).count());
  } else if (d < 24h) {
    fmt::format_to(std::back_inserter(out), "{} 小时前", duration_cast<hours>(d).count());
  } else {
    const sys_days day = floor<days>(sys_seconds{seconds{t.Unix() + t.Offset()}});
    const year_month_day ymd{day};
    fmt::format_to(std::back_inserter(out), "{} 月 {} 日", unsigned(ymd.month()), unsigned(ymd.day()));
  }
}

// How long until ago()'s text changes, with a negative age taken as zero. At 150 s it is 1 min
// minus 30 s, so 30 s, when the text turns to 3 minutes; past a day it returns zero and the caller
// schedules nothing.
base::Duration agoChanges(const base::Time& t, const base::Time& now) {
  using namespace std::chrono;
  const base::Duration d = std::max(now.Sub(t), base::Duration{0});
  if (d < 60s) return 60s - d;
  if (d < 1h) return 1min - d % 1min;
  if (d < 24h) {
    const base::Duration next = 1h - d % 1h;
    return d + next < 24h ? next : 24h - d;
  }
  return {};
}

// Takes task::Headline() of the text and cuts at the earliest full-width stop; find()'s npos never
// wins the min because cut starts at the size.
std::string sentence(std::string_view text) {
  std::string h = task::Headline(text);
  size_t cut = h.size();
  for (std::string_view stop : {"。", "！", "？"}) cut = std::min(cut, h.find(stop));
  h.resize(cut);
  return h;
}

// Appends how the proposer was told: "sent", "pending" (worded by whether the Member is still in
// the team and not Offline), and any other value as a proposer gone from the Team configuration.
void App::told(std::string_view proposer, std::string_view how, std::string& out) const {
  const std::string_view name = nameView(proposer);
  auto to = std::back_inserter(out);
  if (how == "sent") {
    fmt::format_to(to, "已通知 {}", name);
  } else if (how == "pending") {
    const model::Member* m = team.Member(proposer);
    if (m && m->Status != model::Status::Offline) {
      fmt::format_to(to, "通知已记为待送达，值守在 {} 能接收时续送", name);
    } else {
      fmt::format_to(to, "{} 不在线，通知已记为待送达，它上线后由值守送达", name);
    }
  } else {
    fmt::format_to(to, "{} 已不在 Team 配置中，通知送不到", name);
  }
}

// Draws the review side panel: a header with the id, proposer, age and answer word, a scrolling
// body of the proposal and a note, then the answer footer.
void App::review(ui::Context& c, const model::Proposal& p, float W) {
  const ui::Theme& t = win(c);
  sidePanel(c, "review", reviewWidth(W)).Children([&] {
    panelHeader(c, 12)
        .Children([&] {
          ui::Column(c).Gap(3).Shrink(1).MinWidth(0).Children([&] {
            ui::Row(c).Gap(8).Children([&] {
              ui::Text(c, "Team 变更提议").FontSize(15).FontWeight(600).NoWrap();
              mono(c, p.ID, 11.5f).TextColor(t.TextMuted);
            });
            std::string& line = scratch();
            // The padded name and the format's own blank before "·".
            line += "来自 ";
            line += nameView(p.From);
            line += "  · ";
            ago(p.Submitted, now(), line);
            // "N 分钟前" moves on with the clock, not with the team.
            if (base::Duration moves = agoChanges(p.Submitted, now()); moves > base::Duration{}) c.After(moves);
            line += "提出 · ";
            line += answerWord(reply);
            ui::Text(c, line).FontSize(12).TextColor(t.TextMuted).SingleLine().Shrink(1).MinWidth(0);
          });
          ui::Spacer(c);
          iconButton(c, "x", "关闭").OnClick([this] { closeReview(); });
        });
    ui::Scroll(c).Grow(1).Children([&] {
      ui::Column(c).Padding(16, 16, 20, 16).Gap(20).Children([&] {
        proposalBody(c, p);
        ui::Text(c,
                 "批准后，Team 配置随即更新，新增的 Member 立即上线；调整和移出在 Member 空闲且没有未完成的 Task "
                 "时才能生效，到时点「让调整生效」。")
            .FontSize(12)
            .TextColor(t.TextMuted)
            .LineHeight(1.5f);
      });
    });
    answer(c, p);
  });
}

void App::proposalBody(ui::Context& c, const model::Proposal& p) {
  section(c, "理由", [&] { ui::Text(c, p.Reason).FontSize(13.5f).LineHeight(1.6f).Selectable(); });
  // The section title counts the changed Members.
  section(c, frameText("改动 · {} 个 Member", p.Changes.size()), [&] {
    for (const model::Change& ch : p.Changes) changeCard(c, ch);
  });
}

void App::changeCard(ui::Context& c, const model::Change& ch) {
  const ui::Theme& t = win(c);
  c.Key(ch.Member);
  ui::Column(c).Padding(12, 14).Gap(10).Radius(10).Border(1, t.Border).Children([&] {
    ui::Row(c).Gap(8).Children([&] {
      changeTag(c, ch.Kind);
      ui::Text(c, ch.Name).FontSize(13.5f).FontWeight(600).NoWrap();
      mono(c, ch.Member, 11).TextColor(t.TextMuted).SingleLine().Shrink(1).MinWidth(0);
    });
    // A removed Member gets only the fixed note, no field rows.
    if (ch.Kind == "removed") {
      ui::Text(c, "它的 Agent 会话结束，Named Tab 关闭；委派记录保留。")
          .FontSize(12.5f)
          .TextColor(t.TextMuted)
          .LineHeight(1.5f);
      return;
    }
    // Rows follow kFieldLabels' order, not ch.Fields'; fields not listed there are not shown, and
    // an added Member skips name, already in the card's header.
    for (const FieldLabel& fl : kFieldLabels) {
      if (fl.key == "name" && ch.Kind == "added") continue;
      for (const model::Field& f : ch.Fields) {
        if (f.Field == fl.key) fieldRow(c, fl.label, f, ch.Kind == "adjusted");
      }
    }
  });
}

// An adjusted field shows its old value struck through above the new one; others show only the new
// value.
void App::fieldRow(ui::Context& c, std::string_view label, const model::Field& f, bool adjusted) {
  const ui::Theme& t = win(c);
  auto value = [&](const std::string& v) -> ui::Element {
    if (v.empty()) return ui::Text(c, "无").FontSize(12.5f).TextColor(t.TextMuted);
    if (f.Field == "args" || f.Field == "agent" || f.Field == "skills") return mono(c, v, 12);
    // The parent shows its name, then its id.
    if (f.Field == "parent") {
      std::string& s = scratch();
      s += nameView(v);
      s += " · ";
      s += v;
      return ui::Text(c, s).FontSize(12.5f);
    }
    return ui::Text(c, v).FontSize(12.5f).LineHeight(1.5f);
  };
  ui::Row(c).Gap(12).AlignItems(ui::AlignStart).Children([&] {
    ui::Text(c, label).FontSize(12).TextColor(t.TextMuted).Width(76).NoWrap();
    ui::Column(c).Gap(4).Grow(1).Shrink(1).MinWidth(0).Children([&] {
      if (adjusted) value(f.Before).Strikethrough().TextColor(t.TextMuted);
      value(f.After);
    });
  });
}

// The footer has three states: the approval's progress once approving, the rejection form while
// rejecting, else the two buttons. busy disables the rejection form while a reply is unfinished;
// reviewNote shows below any of them.
void App::answer(ui::Context& c, const model::Proposal& p) {
  const ui::Theme& t = win(c);
  const bool busy = reply && !reply->done;
  ui::Column(c)
      .Shrink(0)
      .Padding(12, 16, 14, 16)
      .Gap(10)
      .BorderWidth(1, 0, 0, 0)
      .BorderColor(t.Border)
      .Children([&] {
        if (reply && reply->approving) {
          approval(c, *reply);
        } else if (rejecting) {
          std::string& hint = scratch();
          hint += "拒绝的理由（可选），会转告 ";
          hint += nameView(p.From);
          hint += " ";
          c.Key("reject-note");
          ui::TextInput(c, &rejectNote).Placeholder(hint).Label("拒绝的理由").Disabled(busy);
          ui::Row(c).Gap(8).Disabled(busy).Children([&] {
            ui::Spacer(c);
            ui::Button(c, "取消").OnClick([this] { rejecting = false; });
            // p is captured by value, so the handler keeps its own copy of the proposal after the
            // frame's reference is gone.
            ui::Button(c, busy ? "正在拒绝…" : "确认拒绝").Label("确认拒绝").OnClick([this, p] {
              if (!live) rejecting = false;
              reject(p, rejectNote);
            });
          });
        } else {
          ui::Row(c).Gap(8).Children([&] {
            ui::Spacer(c);
            ui::Button(c, "拒绝").OnClick([this] {
              rejecting = true;
              // Entering the form clears the last note, such as one from a failed approval.
              reviewNote.clear();
            });
            ui::PrimaryButton(c, "批准并上线").OnClick([this, p] { approve(p); });
          });
        }
        if (!reviewNote.empty()) {
          ui::Text(c, reviewNote).FontSize(12).TextColor(t.TextMuted).LineHeight(1.5f).Selectable();
        }
      });
}

void App::approval(ui::Context& c, const Reply& r) {
  const ui::Theme& t = win(c);
  ui::Column(c).Gap(6).Children([&] {
    // Results are listed as they arrive during the approval; the error, unapplied part, told line
    // and buttons appear only once it is done.
    if (!r.done) {
      ui::Row(c).Gap(8).Children([&] {
        spin(c, 11, current->Work);
        ui::Text(c, "已写入 Team 配置，正在让它生效…").FontSize(12.5f).FontWeight(500);
      });
    }
    for (const session::Result& one : r.results) resultRow(c, one);
    if (!r.done) return;
    if (r.err) ui::Text(c, r.err.Text()).FontSize(12).TextColor(t.Danger).LineHeight(1.5f).Selectable();
    if (r.unapplied) {
      std::string& s = scratch();
      s += "没有全部生效：";
      s += r.unapplied.Text();
      s += "；稍后点「让调整生效」";
      ui::Text(c, s).FontSize(12).TextColor(t.Danger).LineHeight(1.5f).Selectable();
    }
    ui::Row(c).Gap(8).Children([&] {
      std::string& s = scratch();
      told(r.proposal.From, r.notice, s);
      ui::Text(c, s).FontSize(12).TextColor(t.TextMuted).Grow(1).Shrink(1).MinWidth(0);
      // The up button appears only when some change has not applied yet.
      if (r.unapplied) upButton(c, true);
      ui::Button(c, "完成").OnClick([this] { closeReview(); });
    });
  });
}

void App::resultRow(ui::Context& c, const session::Result& r) {
  const ui::Theme& t = win(c);
  c.Key(r.Member);
  const std::string& word = r.Outcome.Word();
  ui::Color col = t.Text;
  // failed is a danger; kept, waiting and deferred are warnings; any other outcome keeps the plain
  // text colour.
  if (word == "failed") {
    col = t.Danger;
  } else if (word == "kept" || word == "waiting" || word == "deferred") {
    col = t.Warning;
  }
  ui::Row(c).Gap(10).AlignItems(ui::AlignStart).Children([&] {
    ui::Text(c, nameView(r.Member)).FontSize(12.5f).FontWeight(500).Width(84).SingleLine();
    ui::Column(c).Gap(2).Grow(1).Shrink(1).MinWidth(0).Children([&] {
      ui::Row(c).Gap(8).Children([&] {
        std::string& label = scratch();
        label += r.Outcome.Label();
        if (r.Lost) label += "，上下文未延续";
        ui::Text(c, label).FontSize(12.5f).TextColor(col).NoWrap();
        if (!r.Tab.empty()) mono(c, r.Tab, 11).TextColor(t.TextMuted).NoWrap();
      });
      if (!r.Reason.empty()) ui::Text(c, r.Reason).FontSize(12).TextColor(t.TextMuted).LineHeight(1.45f);
    });
  });
}

// With no live link only a note is set, and a second approve while one is unfinished is ignored.
// The worker's Approve blocks; each progress result and the final answer are posted back and
// dropped unless the current reply still has this proposal's id.
void App::approve(const model::Proposal& p) {
  if (!live) {
    reviewNote = "示例数据：没有写入 Team 配置";
    return;
  }
  if (reply && !reply->done) return;
  reply = Reply{.proposal = p, .approving = true};
  reviewNote.clear();
  threads.Go([l = live, id = p.ID] {
    const session::Progress progress = [l, id](const session::Result& one) {
      (void)l->post([id, one](App& a) {
        if (a.reply && a.reply->proposal.ID == id) a.reply->results.push_back(one);
      });
    };
    session::ApproveResult r = l->engine.Approve(l->ctx, l->p, l->env, id, progress);
    (void)l->post([id, r = std::move(r)](App& a) {
      if (!a.reply || a.reply->proposal.ID != id) return;
      Reply& rep = *a.reply;
      rep.done = true;
      rep.err = r.Err;
      // No approval: show the error or a plain note and drop the reply, so the footer returns to
      // its buttons.
      if (!r.Approval) {
        a.reviewNote = r.Err ? r.Err.Text() : "没有批准 " + id;
        a.reply.reset();
        return;
      }
      rep.unapplied = r.Approval->Unapplied;
      rep.notice = r.Approval->Record.Notice;
      // If the review was closed meanwhile, the outcome moves to the main notice and the reply is
      // dropped; otherwise it stays for approval() to show.
      if (!a.reviewing) {
        std::string note = "已批准 " + id + "，Team 配置已更新；";
        a.told(rep.proposal.From, rep.notice, note);
        a.notice = std::move(note);
        a.failed = false;
        a.reply.reset();
      }
    });
    // Called on the worker after the final post, whatever the outcome.
    l->refresh();
  });
}

// Like approve() without progress: the reply marks a rejection in flight, and the worker's answer
// arrives as one post carrying the proposer captured now.
void App::reject(const model::Proposal& p, std::string note) {
  if (!live) {
    reviewNote = "示例数据：没有拒绝 " + p.ID + "，Orchestrator 不会收到通知";
    return;
  }
  if (reply && !reply->done) return;
  reply = Reply{.proposal = p, .approving = false};
  reviewNote.clear();
  threads.Go([l = live, id = p.ID, from = p.From, note = std::move(note)] {
    proposal::UpdateResult r = l->engine.Reject(l->ctx, l->p, l->env, id, note);
    (void)l->post([id, from, r = std::move(r)](App& a) {
      // The reply is dropped on success and failure alike, so the form's buttons come back
      // enabled.
      if (a.reply && a.reply->proposal.ID == id) a.reply.reset();
      if (!r.Record || r.Err) {
        a.reviewNote = r.Err ? r.Err.Text() : "没有拒绝 " + id;
        return;
      }
      a.rejectNote.clear();
      // Success clears the note and closes both the form and the review.
      a.reviewing = a.rejecting = false;
      a.refit = a.glide = true;
      std::string text = "已拒绝 " + id + "，Team 配置不变；";
      a.told(from, r.Record->Notice, text);
      a.notice = std::move(text);
      a.failed = false;
    });
    l->refresh();
  });
}

}  // namespace app
