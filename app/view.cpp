// The window's content: at the start of each frame the queues are drained
// and a newly opened project takes the old one's place; then the frame of the
// shown state is built: the title bar with its status line and hints, the
// canvas with the zoom bar, and the side panels above it.
#include <algorithm>
#include <cmath>
#include <memory>

#include "app/app.h"
#include "app/icons/icons.h"
#include "app/view.h"
#include "velk/ui/paint/icon.h"
#include "base/strings.h"
#include "velk/modules.h"
#include "velk/ui/ui.h"

namespace app {

namespace {

constexpr float kTitleH = 52;
// The gap between the title bar's items.
constexpr float kTitleGap = 10;

// A 1 × 18 rule between groups of buttons.
void divider(ui::Context& c) { ui::Box(c).Size(1, 18).Margin(0, 4).Background(win(c).Border); }

// What a hint's reason word shows while the team cannot be reached.
struct Unreached {
  std::string_view why, title, detail;
  bool detailed;  // the detail starts with the record's Detail
  bool up;        // the bring-online button follows
};
constexpr Unreached kUnreached[] = {
    {"tavro-down", "Tavro 不可用", " · 启动 Tavro 后自动刷新", true, false},
    {"other-session", "Team 在另一个 Tavro 会话中上线", " · 切换到那个 Tavro 会话后自动刷新", true, false},
    {"team-down", "Team 已下线", "工作空间已关闭，Team 配置与记录都保留", false, true},
    {"never-online", "Team 还没有上线", "Agent 会话都还没有启动", false, true},
};

// What gives way when the title bar is too narrow for its items, first to
// last: the hints (each hint's detail, then the hint itself), today's
// usage, the workspace line, the status line. Flex shrinking shares the
// shortfall by weight times width: weights 1e9 apart leave a later item a
// share below a float's precision at its width (a share of a hundredth of
// a point would already cut its text with an ellipsis), so they take it
// from one item at a time. Every other item keeps its width.
constexpr float kGiveHint = 1e27f, kGiveToday = 1e18f, kGiveWorkspace = 1e9f, kGiveStatus = 1;

// Whether the title bar's hints stand, by the widths of a frame: while
// shown, as long as they got their least width; while hidden, once the
// bar's free room holds them beside a gap.
bool hintsStand(const App::HintsFit& f) {
  const float least = f.least + (f.button ? 10 + std::max(f.buttonW, 0.f) : 0);
  return f.shown ? f.group + 0.5f >= least : f.spacer + 0.5f >= least + 10;
}

}  // namespace

float canvasWidth(float W, Panels p) noexcept {
  if (p.side) return W - std::clamp(0.36f * W, 420.f, 520.f) - 24;
  if (p.selected) {
    if (p.wide) return 0;
    const float cw = std::min(std::clamp(0.58f * W, 560.f, 940.f), W - 324);
    return W - cw - 24;
  }
  return W;
}

void Window::view(ui::Context& c) {
  a->receive();
  if (a->next) {
    std::shared_ptr<App> n = a->next;
    n->set = a->set;
    n->themes = a->themes;
    swapNext();
  }
  if (a->team.Project != titled) {
    titled = a->team.Project;
    if (title) title(titled);
  }
  a->view(c);
}

void App::view(ui::Context& c) {
  receive();
  // A refusal whose cause the reads just cleared goes with it.
  settleRefusal();
  applyTheme(c);
  const ui::Theme& t = win(c);
  const auto [W, H] = c.Size();
  viewW = W, viewH = H;
  const ui::TitleBar bar = c.TitleBar();
  const float titleH = std::max(bar.Height, kTitleH);
  const float contentH = H - titleH;
  const float canvasW =
      canvasWidth(W, {.side = reviewing || records || stewarding || projects.open || upOpen,
                      .selected = !selected.empty(),
                      .wide = wide});

  ui::Column(c).Fill().Background(t.Background).Children([&] {
    titleBar(c, bar, titleH);
    ui::Box(c).Grow(1).Clip().Children([&] {
      const float cw = canvasW > 0 ? canvasW : W;
      if (!placeholder(c)) {
        canvas(c, cw, contentH - (96 + todosH() + std::max(0.f, inputH - 54)));
        if (canvasW > 0) {
          zoomControls(c);
          composer(c, cw);
        }
      }
      if (!selected.empty()) {
        if (const model::Member* m = team.Member(selected)) {
          if (m->ID == model::kBuilding) {
            buildingPanel(c, *m, W);
          } else {
            panel(c, *m, W);
          }
        }
      }
      // The review, records, steward, bring-online, project and appearance
      // panels, in this order: later ones lie above earlier ones.
      if (reviewing) {
        if (reply) {
          review(c, reply->proposal, W);
        } else if (team.Proposal) {
          review(c, *team.Proposal, W);
        }
      }
      if (records) recordsPanel(c, W);
      if (stewarding) stewardPanel(c, W);
      if (upOpen) upPanel(c, W);
      if (projects.open) projectsPanel(c, W);
      if (appear.open) appearancePanel(c);
    });
  });
}

bool App::placeholder(ui::Context& c) {
  if (missing) {
    welcome(c);
    return true;
  }
  if (!live || loaded) return false;
  const ui::Theme& t = win(c);
  ui::Column(c).Fill().Center().Gap(8).Children([&] {
    if (refreshErr) {
      ui::Text(c, "无法读取 Team").FontSize(15).FontWeight(600);
      ui::Text(c, refreshErr.Text()).FontSize(12).TextColor(t.TextMuted).TextAlign(ui::AlignCenter).MaxWidth(560);
    } else {
      ui::Text(c, "正在读取 Team…").FontSize(13).TextColor(t.TextMuted);
    }
  });
  return true;
}

void App::titleBar(ui::Context& c, const ui::TitleBar& bar, float titleH) {
  const ui::Theme& t = win(c);
  ui::Row(c)
      .Height(titleH)
      .Shrink(0)
      .Padding(0, 14 + bar.Right, 0, 14 + bar.Left)
      .Gap(kTitleGap)
      .DragWindow()
      // Painted last: when the hints' room calls for the other choice, the
      // next frame makes it.
      .DrawOver([this, services = c.Services()](ui::Painter&, ui::Rect) {
        const HintsFit& f = hintsFit;
        // A button not laid out before is measured by the next frame.
        if (f.built && ((f.button && f.buttonW < 0) || hintsStand(f) != f.shown)) services.Invalidate();
      })
      .Children([&] {
        projectButton(c);
        if (!missing) {
          yieldingText(c,
                       frameText("Tavro · {}", team.Workspace.empty() ? std::string_view("未上线")
                                                                      : std::string_view(team.Workspace)),
                       12, kGiveWorkspace, kTitleGap)
              .TextColor(t.TextMuted);
        }
        if (team.Preview) tag(c, "示例数据");
        hints(c);
        ui::Spacer(c).Draw([this](ui::Painter&, ui::Rect r) { hintsFit.spacer = r.W; });
        if (!missing && !team.Members.empty() && (loaded || !live)) {
          today(c);
          int online = 0;
          for (const model::Member& m : team.Members) online += m.Status != model::Status::Offline ? 1 : 0;
          yieldingText(c,
                       frameText("{}/{} 在线 · {} 工作中 · {} 待查看", online, team.Members.size(),
                                 team.Count(model::Status::Working), team.Count(model::Status::Done)),
                       12, kGiveStatus, kTitleGap)
              .TextColor(t.TextMuted);
          if (team.Proposal) {
            ui::Element chip = ui::Row(c)
                                   .Gap(6)
                                   .Height(28)
                                   .PaddingX(12)
                                   .Radius(14)
                                   .Border(1, t.Accent.Alpha(0.45f))
                                   .Cursor(1)
                                   .Label("审阅 Team 变更提议");
            if (chip.Hovered() || reviewing) chip.Background(t.Accent.Alpha(0.10f));
            chip.OnClick([this] {
              if (reviewing) {
                closeReview();
              } else {
                openReview();
              }
            });
            chip.Children([&] {
              dot(c, 6, t.Accent);
              ui::Text(c, frameText("Team 变更提议 {}", team.Proposal->ID))
                  .FontSize(12)
                  .FontWeight(600)
                  .TextColor(t.Accent)
                  .NoWrap();
            });
          }
          if (const int blocked = team.Count(model::Status::Blocked); blocked > 0) {
            const ui::Color white = ui::RGBA(255, 255, 255);
            ui::Row(c)
                .Gap(6)
                .Height(28)
                .PaddingX(12)
                .Radius(14)
                .Background(t.Warning)
                .Cursor(1)
                .Label("等待你的 Member")
                .OnClick([this] { openFirst(model::Status::Blocked); })
                .Children([&] {
                  ui::Text(c, frameText("{} 等待你", blocked)).FontSize(12).FontWeight(600).TextColor(white).NoWrap();
                  ui::Icon(c, icons::Get("arrow-right")).FontSize(13).TextColor(white);
                });
          }
          stewardChip(c);
          recordsButton(c);
        }
        appearanceButtons(c);
      });
}

void App::hints(ui::Context& c) {
  const ui::Theme& t = win(c);
  HintsFit& fit = hintsFit;
  // Last frame's measures, taken anew as this frame is painted.
  const HintsFit last{.shown = fit.shown, .group = fit.group, .spacer = fit.spacer};
  fit.group = fit.spacer = 0;
  fit.built = fit.shown = fit.button = false;
  fit.least = 0;

  // Which hints there are.
  std::string unsent;
  if (!team.Unsent.empty()) {
    unsent = "Team 变更提议 ";
    for (size_t i = 0; i < team.Unsent.size(); ++i) {
      if (i > 0) unsent += "、";
      unsent += team.Unsent[i];
    }
    unsent += " 的通知待送达，上线后由值守送出";
  }
  const Unreached* away = nullptr;
  if (team.Offline) {
    for (const Unreached& row : kUnreached) {
      if (team.Offline->Why == row.why) away = &row;
    }
  }
  const model::Member* root = team.Root();
  const bool rootAway = !team.Offline && !unsent.empty() && root && root->Status == model::Status::Offline;
  const int pending = team.Offline || rootAway ? 0 : team.pending();
  if (!refreshErr && !away && !rootAway && pending <= 0) return;

  // The hints and their button, in one row that gives way first.
  fit.built = true;
  int count = 0;
  const auto add = [&](std::string_view title, std::string_view detail, std::string_view tooltip, ui::Color col) {
    float least = -1;
    for (const HintsFit::Least& known : fit.leasts) {
      if (known.title == title && known.font == t.Font) least = known.w;
    }
    if (least < 0) {
      if (fit.leasts.size() >= 8) fit.leasts.clear();
      least = hintLeast(c, title);
      fit.leasts.push_back({std::string(title), t.Font, least});
    }
    fit.least += least + (count++ > 0 ? 10 : 0);
    hint(c, title, detail, tooltip, col).MinWidth(least);
  };
  // The button's width is read from the layout: it may be clipped away
  // while the hints are too narrow, and drawn not at all while they are
  // hidden.
  if (!fit.buttonBox) fit.buttonBox = std::make_shared<ui::Handle>();
  if (const ui::Rect b = fit.buttonBox->Bounds(c); b.W > 0) fit.buttonW = b.W;
  const auto up = [&](bool adjust) {
    fit.button = true;
    ui::Row(c).Shrink(0).Bind(*fit.buttonBox).Children([&] { upButton(c, adjust); });
  };
  ui::Element group = ui::Row(c)
                          .Gap(10)
                          .Shrink(kGiveHint)
                          .MinWidth(0)
                          .Clip()
                          .Draw([this](ui::Painter&, ui::Rect r) { hintsFit.group = r.W; });
  group.Children([&] {
    if (refreshErr) {
      const std::string text = refreshErr.Text();
      add("刷新失败", frameText("{} · 显示的是上一次读到的内容，稍后自动重试", text), text, t.Danger);
    }
    if (away) {
      const session::Unreachable& u = *team.Offline;
      std::string detail = away->detailed ? u.Detail + std::string(away->detail) : std::string(away->detail);
      if (!unsent.empty()) detail += " · " + unsent;
      add(away->title, detail, u.Error(), t.TextMuted);
      if (away->up && !team.Members.empty()) up(false);
    } else if (rootAway) {
      add(frameText("{} 不在线", root->Name), unsent, unsent, t.TextMuted);
      up(false);
    } else if (pending > 0) {
      add(frameText("{} 个 Member 待生效", pending), "Member 空闲且没有未完成的 Task 时生效",
          "Member 空闲且没有未完成的 Task 时生效", t.TextMuted);
      up(true);
    }
  });
  // A hint too narrow for any of its title goes, and its button with it;
  // until the bar was painted once, they stand.
  HintsFit measured = last;
  measured.least = fit.least, measured.button = fit.button, measured.buttonW = fit.buttonW;
  fit.shown = last.spacer < 0 || hintsStand(measured);
  if (!fit.shown) group.Absolute().Invisible();
}

void App::appearanceButtons(ui::Context& c) {
  ui::Row(c).Gap(10).Children([&] {
    divider(c);
    iconButton(c, "palette", "主题与字体").OnClick([this] { toggleAppearance(); });
    const bool isDark = dark;
    iconButton(c, isDark ? "sun" : "moon", isDark ? "浅色外观" : "深色外观").OnClick([isDark] {
      velk::Theme.SetSource(isDark ? "light" : "dark");
    });
  });
}

void App::zoomControls(ui::Context& c) {
  const ui::Theme& t = win(c);
  ui::Row(c)
      .Absolute()
      .Left(16)
      .Bottom(29)
      .Height(38)
      .Padding(0, 4)
      .Gap(2)
      .Radius(11)
      .Background(t.Surface)
      .Border(1, t.Border)
      .Shadow(0, 6, 18, -8, ui::RGBA(0, 0, 0, 41))
      .Children([&] {
        iconButton(c, "minus", "缩小").OnClick([this] { zoomBy(5.f / 6.f); });
        ui::Text(c, frameText("{}%", static_cast<int>(std::lround(zoom * 100))))
            .FontSize(12)
            .FontWeight(500)
            .Width(42)
            .TextAlign(ui::AlignCenter);
        iconButton(c, "plus", "放大").OnClick([this] { zoomBy(1.2f); });
        divider(c);
        iconButton(c, "scan", "适应画布").OnClick([this] { refit = glide = true; });
      });
}

void App::zoomBy(float f) {
  fitted = false;
  const float z = zoom;
  const float z2 = std::clamp(z * f, 0.4f, 1.6f);
  panX = viewW / 2 - (viewW / 2 - panX) * z2 / z;
  panY = viewH / 2 - (viewH / 2 - panY) * z2 / z;
  zoom = z2;
  glide = true;
}

void App::openFirst(model::Status s) {
  for (const model::Member& m : team.Members) {
    if (m.Status != s) continue;
    if (m.ID != selected) open(m.ID);
    focusTerm = true;
    return;
  }
}

void App::today(ui::Context& c) {
  const ui::Theme& t = win(c);
  const usage::Sum& s = team.Today;
  const std::string in = usage::Count(s.Input), out = usage::Count(s.Output);
  ui::Element e =
      yieldingText(c, frameText("今日 input {} · output {}", in, out), 12, kGiveToday, kTitleGap).TextColor(t.TextMuted);
  e.Tooltip(frameText("Project 今日的用量（本地日界）：input {}，output {}，cache_read {}，cache_write {}，{} 次请求",
                      s.Input, s.Output, s.CacheRead, s.CacheWrite, s.Records));
}

void App::openReview() {
  detach();
  selected.clear();
  wide = false;
  stewarding = records = projects.open = upOpen = false;
  reviewing = true;
  rejecting = false;
  refit = glide = true;
  if (!team.Proposal) return;
  if (reply && reply->proposal.ID == team.Proposal->ID) return;
  reviewID = team.Proposal->ID;
  reviewNote.clear();
  if (reply && reply->done) reply.reset();
}

void App::closeReview() {
  reviewing = rejecting = false;
  refit = glide = true;
  if (reply && reply->done) reply.reset();
}

}  // namespace app
