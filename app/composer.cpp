// The composer at the bottom of the canvas, where the user writes a Todo for
// the root Member, with the Todo box above its input row. Sending and
// withdrawing run the engine on threads of their own and post their
// outcome through the live link.
#include <algorithm>
#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/icons/icons.h"
#include "app/todo.h"
#include "app/view.h"
#include "base/context.h"
#include "base/strings.h"
#include "internal/task/task.h"
#include "velk/ui/paint/icon.h"
#include "velk/ui/text/editor.h"
#include "velk/ui/ui.h"

namespace app {

namespace {

using namespace std::chrono_literals;

constexpr base::Duration kEngineCall = 60s;

bool blank(std::string_view s) { return base::TrimSpace(s).empty(); }

}  // namespace

ComposerKey composerKey(ui::Key k, ui::Modifiers mods) noexcept {
  if (k == ui::KeyEnter && (mods == 0 || mods == ui::PrimaryModifier)) return ComposerKey::Send;
  if (k == ui::KeyEscape && mods == 0) return ComposerKey::Close;
  return ComposerKey::Pass;
}

std::string App::who(std::string_view id) const { return spaced(nameOf(id)); }

void App::send(std::string text) {
  if (sending || blank(text)) return;
  if (team.Preview) {
    draft.clear();
    composing = false;
    notice = "示例数据：Team 尚未上线，Todo 没有发出";
    failed = false;
    return;
  }
  // Without a link nothing could report the outcome: nothing starts.
  if (!live) return;
  const model::Member* root = rootOf(team);
  std::string to = root ? root->ID : "";
  sending = true;
  notice.clear();
  failed = false;
  threads.Go([l = live, to = std::move(to), text = std::move(text)] {
    auto [ctx, cancel] = base::WithTimeout(l->ctx, kEngineCall);
    task::UpdateResult r = l->engine.Send(ctx, l->p, l->env, to, text);
    cancel();
    (void)l->post([r = std::move(r), to, text](App& a) { a.sent(r, to, text); });
    l->refresh();
  });
}

void App::sent(const task::UpdateResult& r, std::string_view to, std::string_view text) {
  sending = false;
  refusal = {};
  if (!r.Record) {
    notice = r.Err ? errorText(r.Err) : "没有交出 Todo";
    failed = true;
    // The engine refuses a second task for a receiver that holds one, and
    // names it: the refusal lasts as long as that task stays open.
    for (const model::Record& held : team.Records) {
      if (held.To != to || !held.Open()) continue;
      if (notice.ends_with(fmt::format("，等它交回 Result 或撤回 {} 后再交", held.ID))) {
        refusal = {.task = held.ID, .to = std::string(to), .text = notice};
        break;
      }
    }
    return;
  }
  if (draft == text) draft.clear();
  firstTodo = false;
  failed = false;
  const task::Record& rec = *r.Record;
  notice = "已交出 Todo " + rec.ID;
  if (rec.Undelivered()) {
    notice += "；还没看到" + who(to) + "开始处理，值守会续送";
  }
}

void App::settleRefusal() {
  if (refusal.task.empty()) return;
  // Replaced or cleared meanwhile (an edit of the draft clears it).
  if (!failed || notice != refusal.text) {
    refusal = {};
    return;
  }
  if (const model::Record* r = team.Record(refusal.task); r && r->Open() && r->To == refusal.to) return;
  notice.clear();
  failed = false;
  refusal = {};
}

void App::withdraw(std::string_view id) {
  if (!cancelling.empty() || team.Preview || !live) return;
  const model::Member* root = rootOf(team);
  std::string to = root ? root->ID : "";
  cancelling = id;
  threads.Go([l = live, id = std::string(id), to = std::move(to)] {
    auto [ctx, cancel] = base::WithTimeout(l->ctx, kEngineCall);
    task::UpdateResult r = l->engine.Cancel(ctx, l->p, l->env, id);
    cancel();
    (void)l->post([r = std::move(r), id, to](App& a) { a.withdrawn(r, id, to); });
    l->refresh();
  });
}

void App::withdrawn(const task::UpdateResult& r, std::string_view id, std::string_view to) {
  cancelling.clear();
  if (!r.Record) {
    notice = r.Err ? errorText(r.Err) : "没有撤回 Todo";
    failed = true;
    return;
  }
  failed = false;
  const std::string& how = r.Record->Notice;
  if (how == "sent") {
    notice = fmt::format("已撤回 Todo {}，已通知{}", id, who(to));
  } else if (how == "pending") {
    notice = fmt::format("已撤回 Todo {}；撤回通知还没有送进{}的会话，值守会续送", id, who(to));
  } else {
    notice = fmt::format("已撤回 Todo {}；没能通知{}，它已不在 Team 配置中", id, who(to));
  }
}

void App::openTodoRecord(std::string_view id) {
  // The hand-over notice no longer needs saying once its record is open.
  openRecords(id);
  if (notice == "已交出 Todo " + std::string(id)) notice.clear();
}

void App::composer(ui::Context& c, float W) {
  const ui::Theme& t = win(c);
  const ComposerPlace at = placeComposer(W);
  const model::Member* root = rootOf(team);
  ui::Element col = ui::Column(c).Absolute().Left(at.left).Bottom(20).Width(at.width);
  if (!root) {
    if (!team.Building) return;
    col.Children([&] {
      ui::Row(c)
          .MinHeight(54)
          .Padding(8, 8, 8, 15)  // 9, 9, 9, 16 with the 1-point border inside
          .Gap(12)
          .Radius(16)
          .Background(t.Surface)
          .Border(1, t.Border)
          .Opacity(0.7f)
          .Label("给 Orchestrator 的 Todo（不可用）")
          .Children([&] {
            ui::Box(c).Height(36).Center().Children(
                [&] { ui::Icon(c, icons::Get("corner-down-right")).FontSize(16).TextColor(t.TextMuted); });
            ui::Text(c, "Team 建好后，在这里把 Todo 交给协调者")
                .FontSize(14)
                .TextColor(t.TextMuted)
                .SingleLine()
                .Grow(1)
                .Shrink(1)
                .MinWidth(0);
          });
    });
    return;
  }
  col.Gap(8).Children([&] {
    todos(c);
    ui::Element row = ui::Row(c)
                          .MinHeight(54)
                          .Padding(8, 8, 8, 15)  // 9, 9, 9, 16 with the 1-point border inside
                          .Gap(12)
                          .Radius(16)
                          .AlignItems(ui::AlignEnd)
                          .Background(t.Surface)
                          .Border(1, t.Border)
                          .Shadow(0, 14, 36, -14, ui::RGBA(0, 0, 0, 56))
                          .Shadow(0, 1, 2, 0, ui::RGBA(0, 0, 0, 10));
    if (composing) {
      row.Border(1, t.Accent.Alpha(0.60f));
    } else {
      row.Cursor(2).Label("给 Orchestrator 的 Todo").OnClick([this] { composing = true; });
      if (row.Hovered()) row.Border(1, t.Accent.Alpha(0.45f));
    }
    row.Children([&] {
      ui::Box(c).Height(36).Center().Children(
          [&] { ui::Icon(c, icons::Get("corner-down-right")).FontSize(16).TextColor(t.TextMuted); });
      ui::Column(c).Grow(1).Shrink(1).MinWidth(0).MinHeight(36).Justify(ui::AlignCenter).Children([&] {
        if (composing) {
          // The row's width less its border, padding, icon, send button and gaps.
          input(c, at.width - 2 - 8 - 15 - 36 - 12 - 36 - 12);
        } else if (!blank(draft)) {
          ui::Text(c, draft).FontSize(14).SingleLine();
        } else {
          ui::Text(c, placeholderText()).FontSize(14).SingleLine().TextColor(t.TextMuted);
        }
      });
      const bool live_send = !blank(draft) && !sending;
      ui::Element b = ui::Box(c).Size(36, 36).Radius(10).Center().Background(t.SurfaceHover).Label("发送 Todo");
      ui::Color icon = t.TextMuted;
      if (live_send) {
        b.Background(t.Accent).Cursor(1).OnClick([this] { send(draft); });
        icon = t.AccentText;
      }
      b.Children([&] { ui::Icon(c, icons::Get("arrow-up")).FontSize(17).TextColor(icon); });
    });
    const float h = row.Bounds().H;
    if (h != inputH) {
      inputH = h;
      c.Invalidate();  // the canvas makes room for the taller row
    }
    std::string_view line;
    ui::Color col_line = t.TextMuted;
    if (sending) {
      line = frameText("正在交给 {} …", root->Name);
    } else if (!notice.empty()) {
      line = notice;
      if (failed) col_line = t.Danger;
    } else if (composing) {
      line = "Enter 发送 · Shift+Enter 换行 · Esc 收起";
    }
    if (!line.empty()) {
      ui::Text(c, line).FontSize(12).LineHeight(1.5f).TextAlign(ui::AlignCenter).Selectable().TextColor(col_line);
    }
  });
}

std::string_view App::placeholderText() const {
  return firstTodo ? std::string_view("告诉协调者第一件要做的事") : std::string_view("Anything todo");
}

void App::input(ui::Context& c, float room) {
  const std::string before = draft;
  // The text area cuts its placeholder without an ellipsis: one too wide for
  // a narrow column is left out rather than shown cut.
  static thread_local ui::Span hint{.Size = 14};  // reused: a steady frame does not allocate
  hint.Text.assign(placeholderText());
  const bool fits = c.MeasureText(1e6f, std::span<const ui::Span>(&hint, 1)).first <= room;
  ui::TextAreaBase(c, &draft)
      .Lines(1, 6)
      .FontSize(14)
      .LineHeight(1.45f)
      .AutoFocus()
      .Placeholder(fits ? placeholderText() : std::string_view())
      .Label("给 Orchestrator 的 Todo")
      .OnTextKey([this](const ui::TextKey& k) {
        switch (composerKey(k.Key, k.Mods)) {
          case ComposerKey::Send:
            send(k.Text());
            return true;
          case ComposerKey::Close:
            composing = false;
            return true;
          case ComposerKey::Pass:
            break;
        }
        return false;
      });
  if (draft != before) {
    notice.clear();
    failed = false;
  }
}

}  // namespace app
