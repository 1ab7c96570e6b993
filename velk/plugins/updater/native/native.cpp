/*
 * Builds the update window's toolkit content each frame from the session's current view. The view
 * function copies a new view only after the kept signal fires, then applies the window theme and
 * answers Escape and Enter. It then builds the icon, texts, progress bar, release notes and
 * buttons, and finally measures what it built to tell the session the content size. Release notes
 * are markdown blocks drawn by notesStyle, with their direction taken from the first letter of the
 * text. Open makes the window through the session, starts a thread that redraws it on each view
 * change until the session ends, and shows it.
 */
#include "velk/plugins/updater/native/native.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <span>
#include <string>
#include <thread>
#include <utility>

#include "base/log.h"
#include "base/strings.h"
#include "velk/internal/text/unicode_tables.h"
#include "velk/plugins/updater/updater.h"
#include "velk/ui/list/list_state.h"
#include "velk/ui/paint/bitmap.h"
#include "velk/ui/paint/paint.h"
#include "velk/window.h"

namespace velk::updater::native {

namespace {

using frontend::Button;
using frontend::View;
using markdown::Block;
using markdown::Inline;

// Sizes derived from the theme's font size, with the fixed value where the
// theme gives none.
float fontSize(const ui::Theme& t) { return t.FontSize > 0 ? t.FontSize : 13; }
// For example, the default size 13 gives 24; a size of 15 gives round(27.7) = 28.
float buttonHeight(const ui::Theme& t) { return std::round(fontSize(t) * 24 / 13); }
float smallSize(const ui::Theme& t) { return fontSize(t) * 11 / 13; }
float codeSize(const ui::Theme& t) { return fontSize(t) * 12 / 13; }
// At size 13, level 1 gives 16, level 2 gives 14, and every deeper level keeps 13.
float headingSize(const ui::Theme& t, int level) {
  const float f = fontSize(t);
  if (level == 1) return f * 16 / 13;
  if (level == 2) return f * 14 / 13;
  return f;
}

// Mixed into surface and accent colours to darken their hover and pressed states.
constexpr ui::Color kBlack = ui::RGBA(0, 0, 0);

// The release notes' builder: the window's theme and the notes' direction.
struct notesStyle {
  // Held by reference: the notes list builder points it at the window's notes_theme_, which
  // outlives each builder.
  const ui::Theme& theme;
  bool rtl = false;

  // tight gives every block a zero top margin, as inside list items.
  void blocks(ui::Context& c, const std::vector<Block>& bs, bool tight, int depth) const {
    for (size_t i = 0; i < bs.size(); ++i) block(c, bs, i, tight, depth);
  }

  // Block i of bs with the space above it.
  void block(ui::Context& c, const std::vector<Block>& bs, size_t i, bool tight, int depth) const {
    ui::Element e = block(c, bs[i], depth);
    // First blocks and tight blocks get 0, headings 12, a block right after a heading 4 and all
    // others 8. For example, a paragraph after a heading gets 4.
    float top = 8;
    if (i == 0 || tight) top = 0;
    else if (bs[i].Kind == markdown::BlockHeading) top = 12;
    else if (bs[i - 1].Kind == markdown::BlockHeading) top = 4;
    e.Margin(top, 0, 0, 0);
  }

  ui::Element block(ui::Context& c, const Block& b, int depth) const {
    switch (b.Kind) {
      case markdown::BlockHeading:
        return paragraph(c, b.Inlines).FontSize(headingSize(theme, b.Level)).Bold();
      case markdown::BlockList:
        return ui::Column(c).Children([&] {
          for (size_t i = 0; i < b.Items.size(); ++i) {
            ui::Element row = ui::Row(c).AlignItems(ui::AlignStart);
            if (rtl) row.Reverse();
            row.Children([&] {
              // Ordered items number from 1 (index 2 gives "3."); bullets change with depth, and
              // depth 2 and deeper all use the square.
              std::string marker = b.Ordered ? fmt_number(i + 1) : depth == 0 ? "•" : depth == 1 ? "◦" : "▪";
              // The marker column is 20 wide and never shrinks; the 6-point gap always faces the
              // item text, whichever side the row puts it on.
              ui::Element m = ui::Text(c, marker).Width(20).Shrink(0);
              if (rtl) m.Padding(0, 0, 0, 6);
              else m.TextAlign(ui::AlignEnd).Padding(0, 6, 0, 0);
              // Item blocks are tight and one level deeper, so nested lists change bullet.
              ui::Column(c).Grow(1).Children([&] { blocks(c, b.Items[i], true, depth + 1); });
            });
          }
        });
      case markdown::BlockQuote: {
        ui::Element q = ui::Column(c).BorderColor(theme.Border).TextColor(theme.TextMuted);
        // The quote bar sits on the side the text starts from: right in right-to-left notes, left
        // otherwise.
        if (rtl) q.BorderWidth(0, 3, 0, 0).Padding(0, 10, 0, 0);
        else q.BorderWidth(0, 0, 0, 3).Padding(0, 0, 0, 10);
        return q.Children([&] { blocks(c, b.Blocks, false, depth); });
      }
      case markdown::BlockCode:
        // Code keeps its lines unwrapped and scrolls sideways instead.
        return ui::ScrollHorizontal(c).Background(codeBackground(theme.Dark)).Radius(3).Children([&] {
          ui::Text(c, b.Text).Font("monospace").FontSize(codeSize(theme)).NoWrap().Padding(6, 8).Selectable();
        });
      case markdown::BlockRule:
        return ui::Divider(c);
      case markdown::BlockParagraph:
      default:
        return paragraph(c, b.Inlines);
    }
  }

  static std::string fmt_number(size_t n) { return std::to_string(n) + "."; }

  ui::Element paragraph(ui::Context& c, const std::vector<Inline>& ins) const {
    // An empty parent text with inline children keeps the paragraph one selectable run.
    return ui::Text(c, "").Selectable().Children([&] { buildInlines(c, ins); });
  }

  void buildInlines(ui::Context& c, const std::vector<Inline>& ins) const {
    for (const Inline& in : ins) {
      switch (in.Kind) {
        case markdown::InlineCode:
          ui::Text(c, in.Text).Font("monospace").FontSize(codeSize(theme)).TextBackground(codeBackground(theme.Dark));
          break;
        case markdown::InlineEmphasis:
          // Emphasis and strong recurse, so nested styles stack.
          ui::Text(c, "").Italic().Children([&] { buildInlines(c, in.Children); });
          break;
        case markdown::InlineStrong:
          ui::Text(c, "").Bold().Children([&] { buildInlines(c, in.Children); });
          break;
        case markdown::InlineLink:
          // The link's words come from its children; its address is not shown as text.
          ui::Link(c, "", in.URL).Children([&] { buildInlines(c, in.Children); });
          break;
        case markdown::InlineText:
        default:
          ui::Text(c, in.Text);
          break;
      }
    }
  }
};

// The direction walk: 1 right to left, 0 left to right, -1 undecided.
int direction(std::string_view s) {
  // Digits, spaces and punctuation are skipped. The first right-to-left rune gives 1, and any
  // other letter first gives 0. For example, "1. Hello" gives 0 at H.
  while (!s.empty()) {
    const base::RuneAt r = base::DecodeRune(s);
    s.remove_prefix(r.width);
    const std::uint32_t p = velk::text::unicode::Props(r.rune);
    if (velk::text::unicode::Script(p) == velk::text::unicode::scriptRTL) return 1;
    if (p & velk::text::unicode::kLetter) return 0;
  }
  return -1;
}

// Each inline's own text is read before its children, in document order.
int direction(const std::vector<Inline>& ins) {
  for (const Inline& in : ins) {
    if (int d = direction(in.Text); d >= 0) return d;
    if (int d = direction(in.Children); d >= 0) return d;
  }
  return -1;
}

// Per block it reads inlines, code text, list items, then quoted blocks, and stops at the first
// decided result.
int direction(const std::vector<Block>& bs) {
  for (const Block& b : bs) {
    if (int d = direction(b.Inlines); d >= 0) return d;
    if (int d = direction(b.Text); d >= 0) return d;
    for (const auto& item : b.Items)
      if (int d = direction(item); d >= 0) return d;
    if (int d = direction(b.Blocks); d >= 0) return d;
  }
  return -1;
}

// The default go: a new detached thread for every call.
void detached(std::function<void()> fn) { std::thread(std::move(fn)).detach(); }

}  // namespace

ui::Color notesPanel(bool dark) { return dark ? ui::Hex("#141414") : ui::Hex("#ffffff"); }
ui::Color codeBackground(bool dark) { return dark ? ui::RGBA(255, 255, 255, 31) : ui::RGBA(0, 0, 0, 26); }

ui::Theme windowTheme(const ui::Theme& base) {
  ui::Theme t = base;
  if (base.Dark) {
    t.Background = ui::Hex("#1e1e1e");
    t.Surface = ui::Hex("#5b5b5f");
    t.Border = ui::RGBA(255, 255, 255, 38);
    t.Text = ui::Hex("#f5f5f7");
    t.TextMuted = ui::Hex("#98989d");
    t.Accent = ui::Hex("#0a84ff");
  } else {
    t.Background = ui::Hex("#ececec");
    t.Surface = ui::Hex("#ffffff");
    t.Border = ui::RGBA(0, 0, 0, 38);
    t.Text = ui::Hex("#1d1d1f");
    t.TextMuted = ui::Hex("#6e6e73");
    t.Accent = ui::Hex("#007aff");
  }
  // Set after the light or dark slots so both sets get hover and pressed shades: surface 5% and
  // 10% toward black, accent 8% and 16%.
  t.SurfaceHover = t.Surface.Mix(kBlack, 0.05f);
  t.SurfacePressed = t.Surface.Mix(kBlack, 0.10f);
  t.AccentHover = t.Accent.Mix(kBlack, 0.08f);
  t.AccentPressed = t.Accent.Mix(kBlack, 0.16f);
  t.Selection = t.Accent.Alpha(0.25f);
  t.Focus = t.Accent.Alpha(0.55f);
  return t;
}

// Notes with no letters (-1) count as left to right.
bool rightToLeft(const std::vector<Block>& notes) { return direction(notes) == 1; }

struct window::frame {
  ui::Element body, aside, other;
};

window::window(std::shared_ptr<frontend::Session> s, std::function<void(std::function<void()>)> go)
    : s_(std::move(s)), texts_(s_->Texts()), go_(go ? std::move(go) : detached) {
  // The icon is decoded once; a PNG that fails to decode leaves icon_ empty, so no icon box is
  // built.
  if (std::optional<std::string> png = s_->Icon()) {
    const auto bytes = std::as_bytes(std::span(png->data(), png->size()));
    if (auto bmp = ui::DecodeBitmap(bytes)) icon_ = std::move(*bmp);
  }
}

window::~window() = default;

void window::view(ui::Context& c) {
  // A view is fetched on the first frame or after its signal fired; otherwise the kept copy is
  // reused without copying the notes again.
  if (!current_ || current_->second.Fired()) {
    current_ = s_->Current();
    notes_rtl_ = rightToLeft(current_->first.Notes);  // a walk of the whole notes, once per view
  }
  const View& v = current_->first;
  // The checkbox takes the view's value only when the prompt changes, so the user's toggle
  // survives rebuilds of the same prompt.
  if (v.Prompt != prompt_) {
    prompt_ = v.Prompt;
    checked_ = v.Checked;
  }
  // The theme is derived each frame from the context's own and then set, so every element built
  // below uses it.
  const ui::Theme t = windowTheme(*c.Theme());
  c.SetTheme(t);
  keys(c, v);
  frame f;
  build(c, v, t, f);
  fit(c, v, f);
}

void window::keys(ui::Context& c, const View& v) {
  // Escape answers the Cancel buttons and Enter the Default ones. respond lets only the first
  // answer per prompt through.
  const bool escape = c.Shortcut(0, ui::KeyEscape);
  const bool enter = c.Shortcut(0, ui::KeyEnter);
  for (const Button& b : v.Buttons) {
    if (b.Cancel && escape) respond(v, b);
    else if (b.Default && enter) respond(v, b);
  }
}

void window::build(ui::Context& c, const View& v, const ui::Theme& t, frame& f) {
  // The layout direction follows the texts' language, not the notes.
  const bool rtl = texts_.RTL;
  const auto dir = [rtl](ui::Element e) { return rtl ? e.Reverse() : e; };
  const float bh = buttonHeight(t);
  ui::Column(c).Fill().Padding(18, 20, 20, 20).Gap(12).Children([&] {
    // A release view stretches the row so the notes can take the height; other views align to the
    // top.
    dir(ui::Row(c).Grow(1).Gap(18).AlignItems(v.Release ? ui::AlignStretch : ui::AlignStart)).Children([&] {
      if (icon_) {
        ui::Box(c).Size(64, 64).Shrink(0).AlignSelf(ui::AlignStart).Draw(
            [icon = icon_](ui::Painter& p, ui::Rect r) { p.Image(*icon, r, ui::FitContain); });
      }
      f.body = ui::Column(c).Grow(1).Children([&] {
        // Keys keep each element's identity across frames as optional parts come and go.
        c.Key("title");
        ui::Text(c, v.Title).Bold().Margin(0, 0, 4, 0);
        if (!v.Message.empty()) {
          c.Key("message");
          ui::Text(c, v.Message).Margin(0, 0, 6, 0);
        }
        if (v.Bar) {
          c.Key("bar");
          ui::Element bar = ui::Progress(c, v.Progress).Margin(6, 0, 4, 0);
          if (rtl) bar.Reverse();
        }
        if (!v.Detail.empty()) {
          c.Key("detail");
          ui::Text(c, v.Detail).FontSize(smallSize(t)).TextColor(t.TextMuted).MaxLines(2).Tooltip(v.Detail).Selectable();
        }
        if (!v.Notes.empty()) {
          c.Key("notes");
          ui::Column(c).Grow(1).Margin(6, 0, 0, 0).Children([&] {
            ui::Text(c, texts_.ReleaseNotes).FontSize(smallSize(t)).Bold().Margin(0, 0, 4, 0);
            // Long notes run to hundreds of blocks of which a few show: they
            // scroll as a list of their top-level blocks, so a frame builds
            // and lays out only the blocks in view. The list also builds rows
            // during layout, after this function has returned, so the builder
            // reads the window's own copies (theme, direction, the kept
            // view's notes); two pointers keep it within std::function's own
            // storage.
            notes_theme_ = t;
            ui::List(c, nullptr, static_cast<int>(v.Notes.size()), [this, &c](int i) {
              const notesStyle ns{notes_theme_, notes_rtl_};
              // current_ is read when the list builds the row, which may be after build returns;
              // it only changes at the next fetch in view.
              ns.block(c, current_->first.Notes, static_cast<size_t>(i), false, 0);
            }).Grow(1).Background(notesPanel(t.Dark)).Border(1, t.Border).Padding(8, 12);
          });
        }
        if (v.Checkbox) {
          c.Key("checkbox");
          dir(ui::Row(c).Margin(10, 0, 0, 0)).Children([&] {
            dir(ui::Checkbox(c, &checked_, texts_.AutomaticDownloads));
          });
        }
      });
    });
    dir(ui::Row(c).Gap(10).Shrink(0)).Children([&] {
      // Aside buttons sit at the start; the spacer pushes the others to the far end.
      f.aside = dir(ui::Row(c).Gap(10).Shrink(0)).Children([&] { buttons(c, v, true, bh); });
      ui::Spacer(c);
      f.other = dir(ui::Row(c).Gap(10).Shrink(0)).Children([&] { buttons(c, v, false, bh); });
    });
  });
}

void window::buttons(ui::Context& c, const View& v, bool aside, float height) {
  for (const Button& b : v.Buttons) {
    if (b.Aside != aside) continue;
    c.Key(b.Action);
    // The default button is the primary style; the others are plain with a faint shadow.
    ui::Element e = b.Default ? ui::PrimaryButton(c, "") : ui::Button(c, "").Shadow(0, 1, 1, 0, ui::RGBA(0, 0, 0, 20));
    // Once the prompt is answered, every button stays disabled until the session shows a new
    // prompt.
    e.Padding(0, 14).Height(height).MinWidth(84).Disabled(b.Disabled || v.Prompt == answered_).Children([&] {
      ui::Text(c, b.Label).SingleLine();
    });
    // Redraws so the disabled state shows on the next frame.
    if (e.Clicked()) {
      respond(v, b);
      c.Invalidate();
    }
  }
}

void window::respond(const View& v, const Button& b) {
  // answered_ holds the last answered prompt, so a second click, key or button for the same prompt
  // does nothing.
  if (b.Disabled || v.Prompt == answered_) return;
  answered_ = v.Prompt;
  // The checkbox state goes with every answer.
  s_->Respond(v.Prompt, b.Action, checked_);
}

void window::fit(ui::Context& c, const View& v, const frame& f) {
  const auto [ww, wh] = c.Size();
  // Compared field by field: a layout made to compare would copy the texts
  // on every frame.
  const layout& b = built_;
  // A frame whose inputs differ from the recorded ones only records them and asks for another
  // frame. Sizes are then measured on a later frame whose inputs match, from a layout built for
  // them.
  const bool same = measured_ && b.prompt == v.Prompt && b.title == v.Title && b.message == v.Message &&
                    b.detail == v.Detail && b.bar == v.Bar && b.checkbox == v.Checkbox && b.release == v.Release &&
                    b.windowWidth == ww && b.windowHeight == wh;
  if (!same) {
    built_ = layout{v.Prompt, v.Title, v.Message, v.Detail, v.Bar, v.Checkbox, v.Release, ww, wh};
    measured_ = true;
    c.Invalidate();
    return;
  }
  const ui::Rect aside = f.aside.Bounds(), other = f.other.Bounds(), body = f.body.Bounds();
  // Side padding is 20 + 20, plus 40 between the groups when aside buttons exist. For example,
  // aside 100 and other 180 give 360.
  double width = 20 + static_cast<double>(aside.W) + static_cast<double>(other.W) + 20;
  if (aside.W > 0) width += 40;
  const double row = static_cast<double>(std::max(aside.H, other.H));
  // Top padding 18, body, gap 12, the taller button row, bottom padding 20. For example, body 60
  // and row 24 give 134.
  double height = 18 + static_cast<double>(body.H) + 12 + row + 20;
  // With an icon, the body area is at least the icon's 64 high.
  if (icon_) height = std::max(height, 18 + 64 + 12 + row + 20);
  const std::pair<long long, long long> size{static_cast<long long>(std::ceil(width)),
                                             static_cast<long long>(std::ceil(height))};
  // An unchanged size sends nothing, so Fit runs once per new size.
  if (size == fitted_) return;
  fitted_ = size;
  // Runs through go_ off the UI thread; the closure keeps its own copy of the session pointer.
  go_([s = s_, size] { s->Fit(static_cast<double>(size.first), static_cast<double>(size.second)); });
}

void Open(std::shared_ptr<frontend::Session> s) {
  // The window is owned by the view closure and lives as long as the content does.
  auto w = std::make_shared<window>(s);
  auto content = ui::View([w](ui::Context& c) { w->view(c); });
  base::Result<std::shared_ptr<velk::Window>> made = s->NewWindow(content);
  // When the window cannot be made, the failure is logged and no refresher starts.
  if (!made) {
    base::Logf("updater: the update window could not be made: {}", made.error().Text());
    return;
  }
  std::shared_ptr<velk::Window> win = *made;
  // Redraws the window at each change of the view until the session ends.
  std::thread([s, weak = std::weak_ptr<velk::Window>(win)] {
    const frontend::Signal done = s->Done();
    frontend::Signal changed = s->Current().second;
    while (!done.Fired()) {
      // The 100 ms wait rechecks Done even when the view never changes.
      if (!changed.WaitFor(std::chrono::milliseconds(100))) continue;
      // The next signal is taken before redrawing, so a change during the redraw still fires it.
      changed = s->Current().second;
      if (auto shown = weak.lock()) shown->Invalidate();
    }
  }).detach();
  frontend::Show(win, s->User());
}

// Empty options: the plugin's defaults apply.
velk::Plugin Plugin() { return NewPlugin({}, Open); }

}  // namespace velk::updater::native
