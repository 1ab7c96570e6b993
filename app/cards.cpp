// The Member cards of the canvas, and the card pieces the side panels share.
#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "app/app.h"
#include "app/icons/icons.h"
#include "app/view.h"
#include "velk/ui/paint/icon.h"
#include "velk/ui/paint/paint.h"
#include "base/strings.h"
#include "velk/internal/text/unicode_tables.h"

namespace app {

namespace {

// The root of the application's team: the first Member without a parent
// that is not removed.
bool isRoot(const model::Team& t, const model::Member& m) {
  // The check compares IDs, so an equal copy of the root also counts. It is false when the Team
  // has no root.
  const model::Member* r = t.Root();
  return r && r->ID == m.ID;
}

// The name of who gave a task.
std::string_view giver(const model::Team& t, std::string_view source) {
  // An empty source marks a task the user gave, which is shown with a fixed label.
  if (source.empty()) return "你";
  // For a Building source, the Building's name is used when one is set; otherwise the identifier
  // itself is shown.
  if (source == model::kBuilding) return t.Building ? std::string_view(t.Building->Name) : model::kBuilding;
  if (const model::Member* g = t.Member(source)) return g->Name;
  // A source that names no Member is shown as it stands.
  return source;
}

// Identifiers are ASCII words; other bytes stay as they are.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    // Only a to z are mapped, so UTF-8 bytes of other characters pass through unchanged.
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return out;
}

}  // namespace

// The loop walks from the last line backwards and keeps up to out.size() lines that are not blank
// once trimmed. It then reverses them, so they come oldest first, and returns how many it kept.
// For example, {"one", "two", "  ", "three", "", "\t"} with two slots collects "three" and then
// "two", and returns "two", "three". The views point into lines and are left untrimmed.
size_t lastLines(const std::vector<std::string>& lines, std::span<std::string_view> out) {
  size_t k = 0;
  for (size_t i = lines.size(); i > 0 && k < out.size(); --i) {
    if (!base::TrimSpace(lines[i - 1]).empty()) out[k++] = lines[i - 1];
  }
  std::reverse(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(k));
  return k;
}

// The vector is sized for n slots and then shrunk to the count actually found. A request for 0
// lines, or all-blank input, yields an empty vector.
std::vector<std::string_view> lastLines(const std::vector<std::string>& lines, size_t n) {
  std::vector<std::string_view> out(n);
  out.resize(lastLines(lines, out));
  return out;
}

std::string cardLine(std::string_view text) {
  std::string out;
  cardLine(text, out);
  return out;
}

// Runs of spaces are capped at two, so "a   b" becomes "a  b". Only the ' ' character counts, so
// tabs are kept. out is cleared first so one buffer can be reused frame after frame.
void cardLine(std::string_view text, std::string& out) {
  out.clear();
  int spaces = 0;
  for (char ch : text) {
    if (ch == ' ') {
      if (++spaces > 2) continue;
    } else {
      spaces = 0;
    }
    out.push_back(ch);
  }
}

// A single non-letter, non-digit character before the first space is split off as a mark, and only
// that one space is dropped: "⎿  Done" gives " Done". With no space there is no mark. A leading
// space gives an empty mark and drops the space.
std::pair<std::string_view, std::string_view> splitMark(std::string_view text) {
  const size_t sp = text.find(' ');
  if (sp == std::string_view::npos) return {{}, text};
  const std::string_view mark = text.substr(0, sp);
  if (!mark.empty()) {
    const base::RuneAt r = base::DecodeRune(mark);
    // DecodeRune's width is compared with the mark's byte count, so a mark longer than one
    // character is refused. An invalid byte decodes with width 1 and is accepted as a mark.
    if (r.width != mark.size()) return {{}, text};  // more than one character
    const uint32_t props = velk::text::unicode::Props(r.rune);
    // Letters and digits are refused as marks, so "7 items" and "中 文" stay whole.
    if (props & (velk::text::unicode::kLetter | velk::text::unicode::kDigit)) return {{}, text};
  }
  return {mark, text.substr(sp + 1)};
}

ui::Element memberName(ui::Context& c, const model::Member& m) {
  const ui::Theme& t = win(c);
  const look::Theme& th = *current;
  return ui::Row(c).Gap(8).Shrink(1).MinWidth(0).Children([&] {
    // The theme's name size is used when it is positive, and 15 otherwise. A custom name font
    // raises the weight to 700.
    ui::Element name = ui::Text(c, m.Name).FontSize(th.NameSize > 0 ? th.NameSize : 15).FontWeight(600).NoWrap();
    if (!nameFont.empty()) name.Font(nameFont).FontWeight(700);
    // The Building's card shows its name with no ID beside it.
    if (m.ID == model::kBuilding) return;
    if (th.IDCaps) {
      ui::Text(c, upper(m.ID))
          .Font(monoFont)
          .FontSize(9.5f)
          .LetterSpacing(1.2f)
          .TextColor(t.TextMuted)
          .SingleLine()
          .Shrink(1)
          .MinWidth(0);
    } else {
      mono(c, m.ID, 11).TextColor(t.TextMuted).SingleLine().Shrink(1).MinWidth(0);
    }
  });
}

void nudgedTag(ui::Context& c, const model::Member& m) {
  const ui::Theme& t = win(c);
  // The stalled tag takes precedence over the nudge count and is the only tag shown. The count tag
  // appears only when there has been at least one nudge.
  if (m.Stalled) {
    ui::Row(c)
        .Height(20)
        .PaddingX(8)
        .Radius(10)
        .Background(t.Warning.Alpha(0.12f))
        .Tooltip(frameText("已催促 {} 次仍没有进展，已通知委派方", m.Nudged))
        .Children([&] {
          ui::Text(c, "停滞").FontSize(11).FontWeight(600).NoWrap().TextColor(t.Warning.Mix(t.Text, 0.35f));
        });
    return;
  }
  if (m.Nudged > 0) {
    tag(c, frameText("已催促 {} 次", m.Nudged)).Tooltip("Member 停下后，值守催促过它继续");
  }
}

ui::Element screenLine(ui::Context& c, std::string_view line) {
  const ui::Theme& t = win(c);
  // mark and rest are views into this shared buffer, so they hold only until the next screenLine
  // call.
  static std::string shrunk;  // kept: a steady frame allocates nothing
  cardLine(line, shrunk);
  const auto [mark, rest] = splitMark(shrunk);
  return ui::Row(c).Gap(7).Children([&] {
    if (!mark.empty()) {
      // A check mark takes the theme's Done colour; any other mark is muted.
      mono(c, mark, 11.5f).NoWrap().TextColor(mark == "✓" ? current->Done : t.TextMuted.Alpha(0.7f));
    }
    mono(c, rest, 11.5f).TextColor(t.TextMuted).SingleLine().Shrink(1).MinWidth(0);
  });
}

ui::Element screen(ui::Context& c, const model::Member& m) {
  const ui::Theme& t = win(c);
  const look::Theme& th = *current;
  // The box is justified to its end, so the last lines sit at its bottom edge, and clipping hides
  // anything that overflows.
  ui::Element box = ui::Column(c).Gap(2).Justify(ui::AlignEnd).Clip();
  if (th.Ruled) {
    box.PaddingY(8).BorderWidth(1, 0, 1, 0).BorderColor(t.Border);
  } else {
    // In the inset look the radius is the theme's radius less 6, but never below 4.
    box.Padding(9, 12).Radius(std::max(4.f, th.Radius - 6)).Background(th.Inset);
    if (!th.Float) box.Border(1, t.Border.Alpha(0.7f));
  }
  box.Children([&] {
    // An offline Member shows one fixed line and no screen lines or status row.
    if (m.Status == model::Status::Offline) {
      mono(c, "未上线", 11.5f).TextColor(t.TextMuted);
      return;
    }
    std::array<std::string_view, 2> last;
    const size_t n = lastLines(m.Screen, last);
    for (size_t i = 0; i < n; ++i) screenLine(c, last[i]);
    ui::Row(c).Gap(7).Children([&] {
      std::optional<ui::Color> textCol;
      // textCol stays unset for Working and Done, so in those states the activity keeps the
      // default text colour.
      switch (m.Status) {
        case model::Status::Working:
          arc(c, false, 10, th.Work);
          break;
        case model::Status::Blocked:
          mono(c, "?", 11.5f).FontWeight(700).TextColor(th.Wait);
          textCol = th.Wait;
          break;
        case model::Status::Done:
          mono(c, "✓", 11.5f).TextColor(th.Done);
          break;
        case model::Status::Unknown:
          mono(c, "·", 11.5f).TextColor(t.TextMuted);
          textCol = t.TextMuted;
          break;
        default:
          mono(c, "›", 11.5f).TextColor(t.TextMuted);
          textCol = t.TextMuted;
          break;
      }
      ui::Element act = mono(c, m.Activity, 11.5f).SingleLine().Shrink(1).MinWidth(0);
      if (textCol) act.TextColor(*textCol);
    });
  });
  return box;
}

// The strip is one drawn element, not a box per minute: a card costs the
// same elements whether its Member has been watched for one minute or thirty.
ui::Element timeline(ui::Context& c, const model::Member& m) {
  constexpr size_t kMinutes = 30;
  constexpr float kBar = 2.5f, kGap = 1, kHeight = 12;
  struct bar {
    float h = 2;
    ui::Color col;
  };
  struct strip {
    std::array<bar, kMinutes> bars;
    size_t n = 0;
  };
  const look::Theme& th = *current;
  strip st;
  // The last 30 minutes, oldest first.
  const size_t skip = m.History.size() > kMinutes ? m.History.size() - kMinutes : 0;
  for (size_t i = skip; i < m.History.size(); ++i) {
    bar& b = st.bars[st.n++];
    // The default bar is 2 points high in faded idle colour. Each case overwrites height and
    // colour together, while Idle changes only the colour.
    b.col = th.Idle.Alpha(0.5f);
    switch (m.History[i]) {
      case model::Status::Working:
        b = {12, th.Work.Alpha(0.8f)};
        break;
      case model::Status::Blocked:
        b = {12, th.Wait};
        break;
      case model::Status::Done:
        b = {6, th.Done.Alpha(0.6f)};
        break;
      case model::Status::Idle:
        b.col = th.Idle;
        break;
      default:
        break;
    }
  }
  // n bars of 2.5 points with 1-point gaps between them, so 30 bars span 30 * 3.5 - 1 = 104. An
  // empty history gives width 0.
  const float w = st.n == 0 ? 0 : static_cast<float>(st.n) * (kBar + kGap) - kGap;
  // The strip is captured by value, so the draw callback keeps its own bars after this function
  // returns.
  return ui::Box(c).Size(w, kHeight).Tooltip("近 30 分钟的状态").Draw([st](ui::Painter& p, ui::Rect r) {
    // Bars stand on the strip's bottom edge, one per minute, left to right.
    for (size_t i = 0; i < st.n; ++i) {
      const bar& b = st.bars[i];
      p.Fill({r.X + static_cast<float>(i) * (kBar + kGap), r.Y + r.H - b.h, kBar, b.h}, 0.75f, b.col);
    }
  });
}

void App::card(ui::Context& c, const model::Member& m, const model::Change* ch, const ui::Rect& r) {
  // A Member added by a change gets the placeholder card in place of this one.
  if (ch && ch->Kind == "added") {
    newCard(c, m, r);
    return;
  }
  const ui::Theme& t = win(c);
  const look::Theme& th = *current;
  c.Key(m.ID);
  ui::ElementTransition tr;
  tr.Colors = true;
  ui::Element e = ui::Column(c)
                      .Absolute()
                      .Left(r.X)
                      .Top(r.Y)
                      .Size(r.W, r.H)
                      .Padding(14, 16, 12, 16)
                      .Gap(10)
                      .Radius(th.Radius)
                      .Background(t.Surface)
                      .Border(1, t.Border)
                      .Cursor(1)
                      .Label(m.Name)
                      .Transition(tr);
  const bool isSelected = selected == m.ID;
  // Hovering and selection both raise the shadow.
  const bool hot = e.Hovered() || isSelected;
  if (th.Float) {
    e.Border(1, t.Border.Alpha(0.6f));
    if (hot) {
      e.Shadow(0, 16, 40, -12, ui::RGBA(0, 0, 0, 36)).Shadow(0, 1, 3, 0, ui::RGBA(0, 0, 0, 13));
    } else {
      e.Shadow(0, 10, 30, -14, ui::RGBA(0, 0, 0, 26)).Shadow(0, 1, 2, 0, ui::RGBA(0, 0, 0, 10));
    }
  } else if (hot) {
    e.Shadow(0, 6, 16, -8, ui::RGBA(0, 0, 0, 26));
  }
  // The border follows a fixed priority: selected, then blocked, then offline.
  if (isSelected) {
    e.Border(1.5f, th.Work);
  } else if (m.Status == model::Status::Blocked) {
    e.Border(1, th.Wait);
    if (th.Float) e.Shadow(0, 10, 30, -12, th.Wait.Alpha(0.28f));
  } else if (m.Status == model::Status::Offline) {
    e.Opacity(0.55f).BorderStyle(ui::BorderDashed);
  }
  if (ch && ch->Kind == "removed") e.Opacity(0.45f);
  e.OnClick([this, id = std::string_view(m.ID)] { open(id); });

  e.Children([&] {
    // Header.
    ui::Row(c).Gap(8).Children([&] {
      memberName(c, m);
      ui::Spacer(c);
      if (ch) changeTag(c, ch->Kind);
      // The removal tag takes precedence over a pending change.
      if (m.Removed) {
        tag(c, "待移出").Tooltip("已从 Team 配置删去，空闲且没有未完成的 Task 时才能移出");
      } else if (!m.Pending.empty()) {
        tag(c, "待生效").Tooltip(frameText("{}，空闲且没有未完成的 Task 时才能生效", m.Pending));
      }
      statusMark(c, m);
    });
    // Task line.
    ui::Row(c).Gap(8).Children([&] {
      if (m.Task.empty()) {
        const std::string_view none = isRoot(team, m) ? "暂无 Todo" : "暂无 Task";
        const std::string_view text =
            m.Instructions.empty() ? none : frameText("{} · {}", none, m.Instructions);
        ui::Text(c, text).FontSize(13).TextColor(t.TextMuted).SingleLine().Shrink(1).MinWidth(0);
        return;
      }
      const std::string_view text = m.Source.empty() ? frameText("你的 Todo {}", m.Task) : std::string_view(m.Task);
      ui::Text(c, text).FontSize(13.5f).FontWeight(500).SingleLine().Shrink(1).MinWidth(0);
      nudgedTag(c, m);
      ui::Spacer(c);
      const base::Duration took = taskTime(c, team, m, now());
      if (m.Source.empty()) {
        mono(c, short_(took), 11.5f).TextColor(t.TextMuted).NoWrap();
        return;
      }
      ui::Row(c).Gap(4).Children([&] {
        ui::Icon(c, icons::Get("corner-down-right")).FontSize(12).TextColor(t.TextMuted);
        ui::Text(c, giver(team, m.Source)).FontSize(12).TextColor(t.TextMuted).NoWrap();
        mono(c, frameText("· {}", short_(took)), 11.5f).TextColor(t.TextMuted).NoWrap();
      });
    });
    screen(c, m).Grow(1);
    // Footer.
    ui::Row(c).Gap(12).Children([&] {
      mono(c, frameText("{} · {}", m.ID, m.Agent), 11)
          .TextColor(t.TextMuted)
          .SingleLine()
          .Grow(1)
          .Shrink(1)
          .MinWidth(0);
      // The usage meter is hidden for an offline Member.
      if (m.Status != model::Status::Offline) usageMeter(c, m.Context);
      timeline(c, m);
    });
  });
}

// Unlike card, this attaches no click handler. A spacer that grows pushes the status line and the
// ID line to the bottom.
void App::newCard(ui::Context& c, const model::Member& m, const ui::Rect& r) {
  const ui::Theme& t = win(c);
  const look::Theme& th = *current;
  c.Key(m.ID);
  ui::Column(c)
      .Absolute()
      .Left(r.X)
      .Top(r.Y)
      .Size(r.W, r.H)
      .Padding(14, 16, 12, 16)
      .Gap(10)
      .Radius(th.Radius)
      .Background(t.Surface.Alpha(0.6f))
      .Border(1.5f, th.Done)
      .BorderStyle(ui::BorderDashed)
      .Label(m.Name)
      .Children([&] {
        ui::Row(c).Gap(8).Children([&] {
          memberName(c, m);
          ui::Spacer(c);
          changeTag(c, "added");
        });
        ui::Text(c, m.Instructions).FontSize(13).TextColor(t.TextMuted).MaxLines(2).LineHeight(1.4f);
        ui::Box(c).Grow(1);
        ui::Row(c).Gap(7).Children([&] {
          mono(c, "›", 11.5f).TextColor(t.TextMuted);
          mono(c, "批准后上线", 11.5f).TextColor(t.TextMuted);
        });
        mono(c, frameText("{} · {}", m.ID, m.Agent), 11).TextColor(t.TextMuted).SingleLine();
      });
}

}  // namespace app
