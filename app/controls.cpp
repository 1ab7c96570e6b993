// The small controls shared by every screen.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <span>
#include <string>
#include <utility>

#include "app/app.h"
#include "app/icons/icons.h"
#include "app/view.h"
#include "velk/ui/core/span.h"
#include "velk/ui/paint/icon.h"
#include "velk/ui/paint/paint.h"
#include "velk/ui/paint/path.h"

namespace app {

const ui::Theme& win(ui::Context& c) {
  static const ui::Theme fallback = *ui::LightTheme();
  const ui::Theme* t = c.Theme();
  return t ? *t : fallback;
}

ui::Element mono(ui::Context& c, std::string_view s, float size) {
  return ui::Text(c, s).Font(monoFont).FontSize(size);
}

namespace {

using std::chrono::duration_cast;

// A ring 9 × 9 with a 1.5-point border.
void ring(ui::Context& c, ui::Color col, bool dashed) {
  ui::Element e = ui::Box(c).Size(9, 9).Radius(4.5f).Border(1.5f, col);
  if (dashed) e.BorderStyle(ui::BorderDashed);
}

}  // namespace

float phaseOf(const base::Time& now, base::Duration period) noexcept {
  const std::int64_t n = period.count();
  if (n <= 0) return 0;
  std::int64_t r = now.UnixNano() % n;
  if (r < 0) r += n;
  return static_cast<float>(static_cast<double>(r) / static_cast<double>(n));
}

std::string short_(base::Duration d) {
  using std::chrono::hours;
  using std::chrono::minutes;
  using std::chrono::seconds;
  if (d < minutes(1)) return fmt::format("{}s", duration_cast<seconds>(d).count());
  if (d < hours(1)) return fmt::format("{}m", duration_cast<minutes>(d).count());
  const auto h = duration_cast<hours>(d);
  return fmt::format("{}h{:02}m", h.count(), duration_cast<minutes>(d - h).count());
}

void clockText(ui::Context& c, base::Duration d) {
  using std::chrono::minutes;
  using std::chrono::seconds;
  d = std::max(d, base::Duration{0});
  const base::Duration unit = d < minutes(1) ? base::Duration(seconds(1)) : base::Duration(minutes(1));
  // Texts started at different moments change at different moments: the
  // build waits for the next whole second of the clock after the change, so
  // that all of them together cost at most one frame a second.
  const base::Duration due = unit - d % unit;
  const base::Duration sec = seconds(1);
  std::int64_t at = c.Now().Add(due).UnixNano() % sec.count();
  if (at < 0) at += sec.count();
  c.After(due + (at == 0 ? base::Duration{0} : sec - base::Duration(at)));
}

base::Duration taskTime(ui::Context& c, const model::Team& t, const model::Member& m, const base::Time& now) {
  const model::Record* r = t.Record(m.Task);
  if (!r) return m.Elapsed;
  const base::Duration d = r->Took(now);
  if (r->Open()) clockText(c, d);
  return d;
}

ui::Element panelHeader(ui::Context& c, float gap) {
  return ui::Row(c).Height(64).Shrink(0).Padding(0, 10, 0, 16).Gap(gap).BorderWidth(0, 0, 1, 0).BorderColor(win(c).Border);
}

ui::Element dot(ui::Context& c, float size, ui::Color col) {
  return ui::Box(c).Size(size, size).Radius(size / 2).Background(col);
}

ui::Element arc(ui::Context& c, bool turning, float size, ui::Color col) {
  return ui::Box(c).Size(size, size).Draw([turning, col](ui::Painter& p, ui::Rect r) {
    const float cx = r.X + r.W / 2, cy = r.Y + r.H / 2, rad = r.W / 2 - 1.5f;
    if (rad <= 0) return;
    // Reused from paint to paint: a steady frame draws without allocating.
    static thread_local ui::Path track, head, wrap;
    track.Reset();
    track.Circle(cx, cy, rad);
    p.StrokePath(track, 1.5f, col.Alpha(0.22f));
    float phase = 0.3f;
    if (turning) {
      phase = phaseOf(p.Now(), std::chrono::milliseconds(900));
      p.AnimationFrame();
    }
    head.Reset();
    head.Circle(cx, cy, rad).Trim(std::max(0.f, phase - 0.3f), phase);
    p.StrokePath(head, 1.5f, col);
    if (phase < 0.3f) {
      wrap.Reset();
      wrap.Circle(cx, cy, rad).Trim(1 - (0.3f - phase), 1);
      p.StrokePath(wrap, 1.5f, col);
    }
  });
}

ui::Element spin(ui::Context& c, float size, ui::Color col) {
  return arc(c, !c.Preferences().ReduceMotion, size, col);
}

ui::Element tag(ui::Context& c, std::string_view text) {
  const ui::Theme& t = win(c);
  return ui::Row(c).Height(20).PaddingX(8).Radius(10).Border(1, t.Border).Children([&] {
    ui::Text(c, text).FontSize(11).FontWeight(500).TextColor(t.TextMuted).NoWrap();
  });
}

ui::Element iconButton(ui::Context& c, std::string_view icon, std::string_view label) {
  const ui::Theme& t = win(c);
  ui::Element b = ui::Box(c).Size(30, 30).Radius(8).Center().Cursor(1).Label(label).Tooltip(label);
  if (b.Hovered()) b.Background(t.SurfaceHover);
  b.Children([&] { ui::Icon(c, icons::Get(icon)).FontSize(16).TextColor(t.TextMuted); });
  return b;
}

ui::Element statusMark(ui::Context& c, const model::Member& m) {
  const ui::Theme& t = win(c);
  const look::Theme& th = *current;
  return ui::Row(c).Height(22).Gap(6).Children([&] {
    ui::Element word;
    std::optional<ui::Color> time;  // the colour of the time in status; none: no time
    const std::string_view label = model::Label(m.Status);
    switch (m.Status) {
      case model::Status::Working:
        arc(c, false, 11, th.Work);
        word = ui::Text(c, label).FontSize(12).NoWrap().FontWeight(500);
        time = t.TextMuted;
        break;
      case model::Status::Idle:
        ring(c, th.Idle.Mix(t.TextMuted, 0.3f), false);
        word = ui::Text(c, label).FontSize(12).NoWrap().TextColor(t.TextMuted);
        time = t.TextMuted.Alpha(0.75f);
        break;
      case model::Status::Blocked:
        dot(c, 7, th.Wait);
        word = ui::Text(c, label).FontSize(12).NoWrap().FontWeight(600).TextColor(th.Wait);
        time = th.Wait.Alpha(0.75f);
        break;
      case model::Status::Done:
        dot(c, 7, th.Done);
        word = ui::Text(c, label).FontSize(12).NoWrap().FontWeight(500);
        break;
      case model::Status::Unknown:
        ring(c, t.TextMuted, true);
        word = ui::Text(c, label).FontSize(12).NoWrap().TextColor(t.TextMuted);
        time = t.TextMuted.Alpha(0.75f);
        break;
      case model::Status::Offline:
      default:
        word = ui::Text(c, label).FontSize(12).NoWrap().TextColor(t.TextMuted);
        break;
    }
    if (!time) return;
    const base::Duration since = m.Since();
    if (since <= base::Duration{0}) return;
    ui::Text(c, short_(since)).Font(monoFont).FontSize(11.5f).NoWrap().TextColor(*time);
  });
}

ui::Element usageMeter(ui::Context& c, const session::ContextUsage& u) {
  const ui::Theme& t = win(c);
  const look::Theme& th = *current;
  const bool known = u.Used.has_value();
  const double used = known ? *u.Used : 0;
  const ui::Color bar = known && used >= 0.8 ? t.Warning : th.Work;
  std::string pct = known ? fmt::format("{:.0f}%", used * 100) : std::string("未知");
  ui::Element row = ui::Row(c).Gap(5);
  if (u.Source.empty()) {
    row.Tooltip("上下文占用");
  } else {
    row.Tooltip(frameText("上下文占用 · {}", u.Source));
  }
  row.Label(frameText("上下文占用 {}", pct));
  row.Children([&] {
    ui::Box(c).Size(22, 4).Radius(2).Background(th.Idle.Alpha(0.5f)).Children([&] {
      if (known) {
        const float w = std::max(1.f, 22 * static_cast<float>(std::min(1.0, used)));
        ui::Box(c).Size(w, 4).Radius(2).Background(bar);
      }
    });
    ui::Element text = ui::Text(c, pct).Font(monoFont).FontSize(11).NoWrap();
    if (!known) text.TextColor(t.TextMuted);
  });
  return row;
}

void tokens(ui::Context& c, const usage::Sum& s) {
  const ui::Theme& t = win(c);
  const std::pair<std::string_view, int64_t> figures[] = {
      {"input", s.Input}, {"output", s.Output}, {"cache_read", s.CacheRead}, {"cache_write", s.CacheWrite}};
  for (const auto& [name, n] : figures) {
    const std::string count = usage::Count(n);
    ui::Element row = ui::Row(c).Gap(4);
    row.Tooltip(frameText("{} {}", name, n));
    row.Label(frameText("{} {}", name, count));
    row.Children([&] {
      ui::Text(c, name).FontSize(11.5f).TextColor(t.TextMuted).NoWrap();
      ui::Text(c, count).Font(monoFont).FontSize(12).FontWeight(600).NoWrap();
    });
  }
}

ui::Element changeTag(ui::Context& c, std::string_view kind) {
  const ui::Theme& t = win(c);
  ui::Color col = current->Work;
  std::string_view word = "调整";
  if (kind == "added") {
    col = current->Done, word = "新增";
  } else if (kind == "removed") {
    col = t.Danger, word = "移出";
  }
  return ui::Row(c).Height(20).PaddingX(8).Radius(10).Background(col.Alpha(0.12f)).Children([&] {
    ui::Text(c, word).FontSize(11).FontWeight(600).TextColor(col).NoWrap();
  });
}

ui::Element hint(ui::Context& c, std::string_view title, std::string_view detail, std::string_view tooltip,
                 ui::Color col) {
  const ui::Theme& t = win(c);
  return ui::Row(c)
      .Height(28)
      .PaddingX(12)
      .Gap(8)
      .Radius(14)
      .Background(col.Alpha(0.10f))
      .Shrink(1)
      .MinWidth(0)
      .Label(title)
      .Tooltip(tooltip)
      .Children([&] {
        dot(c, 6, col);
        // The detail gives way first, then the title, each cut with "…".
        ui::Text(c, title)
            .FontSize(12)
            .FontWeight(600)
            .TextColor(col.Mix(t.Text, 0.35f))
            .SingleLine()
            .Shrink(1)
            .MinWidth(0);
        yieldingText(c, detail, 12, 1e9f, 8).TextColor(t.TextMuted);
      });
}

namespace {

// The size of a text's first character followed by "…": the least of it
// that can still be read.
std::pair<float, float> leastOf(ui::Context& c, std::string_view text, float size, int weight,
                                std::string_view font = {}) {
  size_t n = text.empty() ? 0 : 1;
  while (n < text.size() && (static_cast<unsigned char>(text[n]) & 0xc0) == 0x80) ++n;
  static thread_local ui::Span shown;  // reused: a steady frame does not allocate
  shown.Text.assign(text.substr(0, n));
  shown.Text += "…";
  shown.Font.assign(font);
  shown.Size = size;
  shown.Weight = weight;
  return c.MeasureText(1e6f, std::span<const ui::Span>(&shown, 1));
}

}  // namespace

ui::Element yieldingText(ui::Context& c, std::string_view text, float size, float shrink, float gap, int weight,
                         std::string_view font) {
  const auto [least, leastH] = leastOf(c, text, size, weight, font);
  // One line of the whole text: a later character may stand higher than the
  // first (another script, from a fallback font).
  static thread_local ui::Span whole;  // reused: a steady frame does not allocate
  whole.Text.assign(text);
  whole.Font.assign(font);
  whole.Size = size;
  whole.Weight = weight;
  const float h = std::ceil(std::max(leastH, c.MeasureText(1e6f, std::span<const ui::Span>(&whole, 1)).second));
  ui::Element made;
  // A wrapping row one line high, cut at its edges: the text keeps to that
  // line while the row holds the gap and its least width, and wraps onto
  // the next, cut away, once it does not. The row starts over the gap
  // before it, a box holding the gap's place, so that the row shrunk to
  // nothing leaves its neighbours as if the text were not there.
  ui::Row(c)
      .Wrap()
      .AlignItems(ui::AlignCenter)
      .Height(h)
      .Shrink(shrink)
      .MinWidth(0)
      .MarginStart(-gap)
      .Clip()
      .Children([&] {
        ui::Box(c).Size(gap, h).Shrink(0);
        made = ui::Text(c, text).FontSize(size).SingleLine().Basis(std::ceil(least) + 1).Grow(1).Shrink(1).MinWidth(0);
        if (weight != 400) made.FontWeight(weight);
        if (!font.empty()) made.Font(font);
      });
  return made;
}

float hintLeast(ui::Context& c, std::string_view title) {
  // The title's first character and the ellipsis.
  const float w = leastOf(c, title, 12, 600).first;
  // The padding, the dot and the gaps to the title and the (empty) detail;
  // a point to spare for rounding.
  return 12 + 6 + 8 + std::ceil(w) + 8 + 12 + 1;
}

}  // namespace app
