// One record in the records panel: a task with its course, the delivery of
// the task and of its result or withdrawal notice, its token usage, Result
// and text; a proposal with its conclusion and the delivery of the answer.
#include <iterator>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "app/app.h"
#include "app/todo.h"
#include "app/view.h"
#include "base/strings.h"
#include "internal/task/task.h"
#include "velk/ui/ui.h"

namespace app {

namespace {

// Every call clears and returns the same static buffer, so text from an earlier call is lost at
// the next; each caller here fills it and passes it on before calling again.
std::string& scratch() {
  static std::string buf;
  buf.clear();
  return buf;
}

std::string_view kindOf(const model::Record& r) { return r.From.empty() ? "Todo" : "Task"; }

// The body of a detail: a scrolling column under the header.
void body(ui::Context& c, const std::function<void()>& fill) {
  ui::Scroll(c).Grow(1).Children([&] { ui::Column(c).Padding(16, 16, 20, 16).Gap(20).Children([&] { fill(); }); });
}

}  // namespace

void App::course(const model::Record& r, std::string& out) const {
  // An empty From or To stands for the user and is shown with the second-person word; other ids go
  // through nameView.
  const std::string_view giver = r.From.empty() ? "你" : nameView(r.From);
  const std::string_view receiver = r.To.empty() ? "你" : nameView(r.To);
  // now is read once, so all the times in the line are measured from the same instant.
  const base::Time at = now();
  auto to = std::back_inserter(out);
  fmt::format_to(to, "{} 交给 {} · 送出于 {}", giver, receiver, clock(r.Sent, at));
  // A returned time takes precedence over a cancelled one; with neither, the record is open and
  // the time used so far is shown.
  if (!r.Returned.IsZero()) {
    fmt::format_to(to, " · {} 交回于 {} · 用时 {}", receiver, clock(r.Returned, at), short_(r.Took(at)));
  } else if (!r.Cancelled.IsZero()) {
    fmt::format_to(to, " · {} 撤回于 {}", giver, clock(r.Cancelled, at));
  } else {
    fmt::format_to(to, " · {} 处理中 · 已用 {}", receiver, short_(r.Took(at)));
  }
}

void App::taskNotice(const model::Record& r, std::string& out) const {
  const std::string_view giver = r.From.empty() ? "你" : nameView(r.From);
  const std::string_view receiver = r.To.empty() ? "你" : nameView(r.To);
  auto to = std::back_inserter(out);
  std::string_view label, name;
  // Here a cancelled time is checked before a returned one, so a record with both gets the
  // withdrawal notice, addressed to the receiver; a returned record's notice goes to the giver.
  if (!r.Cancelled.IsZero()) {
    label = "撤回通知", name = receiver;
  } else if (!r.Returned.IsZero()) {
    label = "Result 的通知", name = giver;
  } else {
    const std::string_view kind = kindOf(r);
    // For an open record, a Delivery other than "pending" means the task arrived, and the line
    // only says the giver is told once the Result returns; a pending delivery splits into resend,
    // unsubmitted in the input box, and waiting.
    if (r.Delivery != "pending") {
      fmt::format_to(to, "交回 Result 后通知 {} ", giver);
    } else if (r.Resend) {
      fmt::format_to(to, "{} 待重送：{} 的会话退出过，值守已恢复它，{} 能接收时重送", kind, receiver, receiver);
    } else if (r.Unsubmitted == "task") {
      fmt::format_to(to, "{} 在 {} 的输入框中，没有提交，等待值守补回车", kind, receiver);
    } else {
      fmt::format_to(to, "{} 待送达：值守在 {} 能接收时续送", kind, receiver);
    }
    // The Notice states below concern only the notice of a finished record.
    return;
  }
  // Unsubmitted is tested before plain pending because both cases share Notice "pending".
  if (r.Notice == "pending" && r.Unsubmitted == "notice") {
    fmt::format_to(to, "{}在 {} 的输入框中，没有提交，等待值守补回车", label, name);
  } else if (r.Notice == "sent") {
    fmt::format_to(to, "{}已送达 {} ", label, name);
  } else if (r.Notice == "pending") {
    fmt::format_to(to, "{}待送达：值守在 {} 能接收时续送", label, name);
  } else if (r.Notice == "missed") {
    fmt::format_to(to, "{}没有送达 {} ", label, name);
  } else {
    // Any other Notice, an empty one included, means no notice is needed because the delegator is
    // the user.
    out += "不需要通知：委派方是你";
  }
}

void App::outcome(const model::Proposal& p, std::string& out) const {
  auto to = std::back_inserter(out);
  if (p.Status == "approved") {
    fmt::format_to(to, "批准于 {}，Team 配置已按它更新", clock(p.Decided, now()));
  } else if (p.Status == "rejected") {
    fmt::format_to(to, "拒绝于 {}，Team 配置不变", clock(p.Decided, now()));
  } else if (p.Status == "superseded") {
    // A superseded proposal with no decision time is described without one.
    if (p.Decided.IsZero()) {
      fmt::format_to(to, "被 {} 取代，不再等待批准", p.By);
    } else {
      fmt::format_to(to, "被 {} 取代于 {}，不再等待批准", p.By, clock(p.Decided, now()));
    }
  } else {
    out += "等待你批准";
  }
}

void App::proposalNotice(const model::Proposal& p, std::string& out) const {
  const std::string_view name = nameView(p.From);
  auto to = std::back_inserter(out);
  // Any other Notice writes nothing, so proposalRecord finds the buffer empty and draws no line.
  if (p.Notice == "sent") {
    fmt::format_to(to, "答复的通知已送达 {} ", name);
  } else if (p.Notice == "missed") {
    fmt::format_to(to, "答复的通知没有送达 {} ", name);
  } else if (p.Notice == "pending") {
    if (p.Unsubmitted) {
      fmt::format_to(to, "答复的通知在 {} 的输入框中，没有提交，等待值守补回车", name);
    } else {
      fmt::format_to(to, "答复的通知待送达：值守在 {} 能接收时续送", name);
    }
  }
}

void App::window(const model::Record& r, const usage::TaskUsage& u, std::string& out) const {
  const std::string_view who = r.To.empty() ? "你" : nameView(r.To);
  // The window ends at the withdrawal, else at the return, else now.
  const std::string_view end = !r.Cancelled.IsZero() ? "撤回" : !r.Returned.IsZero() ? "交回" : "现在";
  // " who " opens the sentence; its leading blank is trimmed away.
  fmt::format_to(std::back_inserter(out), "{} 从送出到{}之间的用量记录之和", who, end);
  // Entries from index 1 on are joined with the enumeration comma, so Tasks {T1, T2, T3} names T2
  // and T3.
  if (u.Tasks.size() > 1) {
    out += "，加上委派链上 ";
    for (size_t i = 1; i < u.Tasks.size(); ++i) {
      if (i > 1) out += "、";
      out += u.Tasks[i];
    }
    out += " 各自接收方在其间的用量记录";
  }
  fmt::format_to(std::back_inserter(out), "，共 {} 次请求。接收方同时做的其他事也会算进来。", u.Records);
}

void App::taskUsage(ui::Context& c, const model::Record& r) {
  const ui::Theme& t = win(c);
  // A task with no usage entry binds to this empty one, whose zero Records shows the no-usage
  // text.
  static const usage::TaskUsage none;
  auto it = team.Tasks.find(r.ID);
  const usage::TaskUsage& u = it == team.Tasks.end() ? none : it->second;
  section(c, "用量 · 按时间窗近似", [&] {
    // In a narrow panel the time goes to a line of its own rather than past
    // the panel's edge.
    ui::Row(c).Gap(14).GapY(6).Wrap().Children([&] {
      if (u.Records == 0) {
        ui::Text(c, "这段时间没有用量记录").FontSize(12.5f).TextColor(t.TextMuted).NoWrap();
      } else {
        tokens(c, u);
      }
      // The label reads as time used so far for an open record and as time taken for a closed one.
      std::string& time = scratch();
      time += r.Open() ? "已用 " : "用时 ";
      time += short_(r.Took(now()));
      if (r.Open()) clockText(c, r.Took(now()));
      mono(c, time, 12).TextColor(t.TextMuted).NoWrap();
    });
    std::string& line = scratch();
    window(r, u, line);
    ui::Text(c, line).FontSize(12).LineHeight(1.5f).TextColor(t.TextMuted);
  });
}

void App::taskRecord(ui::Context& c, const model::Record& r) {
  const ui::Theme& t = win(c);
  const std::string_view kind = kindOf(r);
  std::string& sub = scratch();
  course(r, sub);
  if (r.Open()) clockText(c, r.Took(now()));
  recordsHeader(
      c, true,
      [&] {
        if (r.From.empty()) ui::Text(c, "Todo").FontSize(15).FontWeight(600).NoWrap();
        mono(c, r.ID, 13).FontWeight(600).NoWrap();
        ui::Text(c, task::Headline(r.Task)).FontSize(15).FontWeight(600).SingleLine().Shrink(1).MinWidth(0);
      },
      sub);
  body(c, [&] {
    ui::Row(c).Gap(8).Children([&] {
      // The state tag sits beside the delivery line, which keeps to one line and shrinks in a
      // narrow panel.
      stateTag(c, recordWord(r));
      std::string& line = scratch();
      taskNotice(r, line);
      ui::Text(c, line).FontSize(12).TextColor(t.TextMuted).SingleLine().Shrink(1).MinWidth(0);
    });
    taskUsage(c, r);
    section(c, "Result", [&] {
      const std::string_view giver = r.From.empty() ? "你" : nameView(r.From);
      const std::string_view receiver = r.To.empty() ? "你" : nameView(r.To);
      std::string& text = scratch();
      // A returned record shows its Result, selectable; one not cancelled is still in progress;
      // otherwise the giver withdrew it and there is no Result.
      if (!r.Returned.IsZero()) {
        ui::Text(c, r.Result).FontSize(13.5f).LineHeight(1.6f).Selectable();
      } else if (r.Cancelled.IsZero()) {
        fmt::format_to(std::back_inserter(text), "{} 还在处理，交回后显示在这里。", receiver);
        ui::Text(c, text).FontSize(13).TextColor(t.TextMuted);
      } else {
        fmt::format_to(std::back_inserter(text), "{} 撤回了这个 {}，没有 Result。", giver, kind);
        ui::Text(c, text).FontSize(13).TextColor(t.TextMuted);
      }
    });
    section(c, kind, [&] {
      // The task text is trimmed of surrounding space before it is shown.
      ui::Text(c, base::TrimSpace(r.Task)).FontSize(13).LineHeight(1.6f).TextColor(t.TextMuted).Selectable();
    });
  });
}

void App::proposalRecord(ui::Context& c, const model::Proposal& p) {
  const ui::Theme& t = win(c);
  std::string& sub = scratch();
  // The header's second line names the proposer and the submission time.
  fmt::format_to(std::back_inserter(sub), "来自 {} · 提出于 {}", nameView(p.From), clock(p.Submitted, now()));
  recordsHeader(
      c, true,
      [&] {
        ui::Text(c, "Team 变更提议").FontSize(15).FontWeight(600).NoWrap();
        mono(c, p.ID, 11.5f).TextColor(t.TextMuted);
      },
      sub);
  body(c, [&] {
    section(c, "结论", [&] {
      ui::Row(c).Gap(8).Children([&] {
        stateTag(c, proposalWord(p));
        std::string& line = scratch();
        outcome(p, line);
        ui::Text(c, line).FontSize(12.5f).SingleLine().Shrink(1).MinWidth(0);
      });
      // Only a rejection shows its reason, with a placeholder sentence when Note is empty.
      if (p.Status == "rejected") {
        std::string& why = scratch();
        why += "拒绝的理由：";
        why += p.Note.empty() ? std::string_view("用户没有写理由。") : std::string_view(p.Note);
        ui::Text(c, why).FontSize(13).LineHeight(1.6f).Selectable();
      }
      std::string& note = scratch();
      proposalNotice(p, note);
      // A Notice outside sent, missed and pending leaves the note empty, and no line is drawn.
      if (!note.empty()) ui::Text(c, note).FontSize(12).TextColor(t.TextMuted).LineHeight(1.5f);
    });
    proposalBody(c, p);
  });
}

}  // namespace app
