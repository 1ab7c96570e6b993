/*
 * Builds the look's themes. NewTheme lays a built-in's colour texts over the light or dark toolkit
 * and terminal base. FromTerminal derives every colour from a terminal's foreground, background
 * and palette. Both hand the accent to SetAccent for its shades and end with plainShape. Builtins
 * builds the six built-ins once through buildBuiltins, which then overrides the shape of four of
 * them by index.
 */
#include "app/look/theme.h"

#include <cmath>
#include <utility>

namespace app::look {

namespace {

constexpr ui::Color kWhite = ui::RGBA(255, 255, 255), kBlack = ui::RGBA(0, 0, 0);

// Shape choices every theme starts with.
void plainShape(Theme& t) {
  t.NameSize = 15;
  t.Radius = 14;
  t.Float = true;
  t.Pattern = GridDots;
  t.IDCaps = t.Ruled = t.Square = t.March = false;
}

std::vector<Theme> buildBuiltins() {
  std::vector<Theme> out;
  out.push_back(NewTheme("轻灰", false,
                         {"#f7f7f8", "#ffffff", "#f2f2f4", "#ebebee", "#1d1d1f", "#86868b", "#1d1d1f", "#3b7cf0",
                          "#f2711c", "#1aa179", "#d6d6db", "#d9d9de", "", ui::RGBA(0, 0, 0, 33)}));
  out.push_back(NewTheme("轻灰·夜", true,
                         {"#161618", "#1f1f22", "#29292d", "#2c2c30", "#ececee", "#8e8e93", "#ececee", "#5b95ff",
                          "#ff8a3d", "#3ccf9a", "#3a3a3f", "#38383e", "#18181a", ui::RGBA(255, 255, 255, 18)}));
  out.push_back(NewTheme("纸本", false,
                         {"#f3f0e8", "#fffdf7", "#f5f1e7", "#e3ddcf", "#2a2722", "#8a8276", "#2a2722", "#2b4c8c",
                          "#c4502b", "#5d7a3a", "#d8d1c2", "#cdc5b4", "", ui::Color{}}));
  out.push_back(NewTheme("纸本·夜", true,
                         {"#1b1a17", "#24221e", "#2e2b26", "#38342d", "#ece6da", "#9a9284", "#ece6da", "#7e9fe0",
                          "#e0734d", "#93ad6a", "#48433a", "#4a453c", "", ui::Color{}}));
  out.push_back(NewTheme("蓝图", false,
                         {"#f3f6fa", "#ffffff", "#eef2f7", "#d8e0ea", "#0f1a2e", "#66758c", "#2d5bff", "#2d5bff",
                          "#ff5a1f", "#0f9d7a", "#cfd8e3", "#b9c5d4", "#f3f6fa", ui::Hex("#e4eaf2")}));
  out.push_back(NewTheme("蓝图·夜", true,
                         {"#0d1320", "#141c2c", "#1b2538", "#24304a", "#e6edf7", "#8494ad", "#5b82ff", "#5b82ff",
                          "#ff7a45", "#2fc79d", "#2a3650", "#33415c", "#0f1726", ui::RGBA(120, 150, 200, 26)}));
  // These indices follow the push order above: 2 and 3 are the 纸本 pair and 4 and 5 the 蓝图 pair, so
  // reordering the pushes moves these shapes to other themes.
  for (size_t i : {size_t{2}, size_t{3}}) {  // 纸本: a book page
    Theme& t = out[i];
    t.FontName = "Songti SC";
    t.NameSize = 18;
    t.IDCaps = true;
    t.Radius = 3;
    t.Float = false;
    t.Ruled = true;
    t.Pattern = GridNone;
    t.Square = true;
  }
  for (size_t i : {size_t{4}, size_t{5}}) {  // 蓝图: a drawing
    Theme& t = out[i];
    t.IDCaps = true;
    t.Radius = 6;
    t.Float = false;
    t.Pattern = GridLines;
    t.Square = true;
    t.March = true;
  }
  return out;
}

}  // namespace

// The weights sum to 1, so a grey gives its level over 255. Grey 128 gives about 0.502 and grey
// 127 about 0.498.
double luminance(ui::Color c) {
  return (0.299 * static_cast<double>(c.R) + 0.587 * static_cast<double>(c.G) + 0.114 * static_cast<double>(c.B)) /
         255;
}

void SetAccent(ui::Theme& t, ui::Color a) {
  t.Accent = a;
  // Mix moves a colour toward its argument by the factor. For example, red 59 taken 12% toward 255
  // is about 83, so #3b7cf0 on a white surface hovers as #538cf2.
  t.AccentHover = a.Mix(t.Surface, 0.12f);
  t.AccentPressed = a.Mix(t.Text, 0.20f);
  // #ffd60a has luminance about 0.80 and gets the background as text. #3b7cf0, at about 0.46, gets
  // white.
  t.AccentText = luminance(a) > 0.6 ? t.Background : kWhite;
  t.Focus = a.Alpha(0.45f);
  t.Selection = a.Alpha(0.22f);
}

Theme NewTheme(std::string name, bool dark, const ThemeColors& c) {
  Theme t;
  t.Name = std::move(name);
  t.Source = "内置";
  // The bases supply every token not set below, and the toolkit base also decides what Dark()
  // returns.
  t.UI = *(dark ? ui::DarkTheme() : ui::LightTheme());
  t.Term = *(dark ? terminal::DarkTheme() : terminal::LightTheme());
  const ui::Color background = ui::Hex(c.Background), surface = ui::Hex(c.Surface), hover = ui::Hex(c.Hover);
  const ui::Color text = ui::Hex(c.Text);
  t.UI.Background = background;
  t.UI.Surface = surface;
  t.UI.SurfaceHover = hover;
  t.UI.Border = ui::Hex(c.Border);
  t.UI.Text = text;
  t.UI.TextMuted = ui::Hex(c.Muted);
  t.UI.SurfacePressed = hover.Mix(text, 0.06f);
  t.Wait = ui::Hex(c.Wait);
  t.Done = ui::Hex(c.Done);
  t.UI.Warning = t.Wait;
  t.UI.Success = t.Done;
  t.UI.Radius = 8;
  SetAccent(t.UI, ui::Hex(c.Accent));
  t.Term.Foreground = text;
  t.Term.Background = surface;
  t.Term.Cursor = text;
  t.Work = ui::Hex(c.Work);
  t.Idle = ui::Hex(c.Idle);
  t.Edge = ui::Hex(c.Edge);
  // An empty Inset text takes the background instead of being parsed.
  t.Inset = c.Inset.empty() ? background : ui::Hex(c.Inset);
  t.Grid = c.Grid;
  plainShape(t);
  return t;
}

const std::vector<Theme>& Builtins() {
  // A function-local static is built on the first call only, so every caller shares the same
  // vector.
  static const std::vector<Theme> themes = buildBuiltins();
  return themes;
}

Theme FromTerminal(std::string name, std::string source, const terminal::Theme& term) {
  ui::Color fg = term.Foreground, bg = term.Background;
  // Only these copies are forced opaque; t.Term, copied below, keeps the given foreground's alpha.
  fg.A = bg.A = 255;
  const std::array<ui::Color, 16>& p = term.Palette;
  // Light needs a luminance of at least 0.5, so #808080 is light and #7f7f7f is dark.
  const bool light = luminance(bg) >= 0.5;
  Theme t;
  t.UI = *(light ? ui::LightTheme() : ui::DarkTheme());
  const ui::Color background = light ? bg.Mix(fg, 0.035f) : bg;
  // For grey 128 with black text, the light branch gives a background of #7c7c7c and a surface of
  // #d9d9d9.
  const ui::Color surface = light ? bg.Mix(kWhite, 0.70f) : bg.Mix(fg, 0.06f);
  ui::Theme& u = t.UI;
  u.Background = background;
  u.Surface = surface;
  u.SurfaceHover = surface.Mix(fg, 0.06f);
  u.SurfacePressed = surface.Mix(fg, 0.10f);
  u.Border = surface.Mix(fg, 0.13f);
  u.Text = fg;
  u.TextMuted = fg.Mix(bg, 0.42f);
  u.Radius = 8;
  u.Warning = p[1].Mix(p[3], 0.45f);
  u.Success = p[2];
  // Palette entry 12 replaces entry 4 when entry 4 lies within 0.25 of the surface's luminance. On
  // #1c1c1c (about 0.11), #202040 (about 0.14) gives way, while #2472c8 (about 0.39) is kept.
  const ui::Color accent = std::abs(luminance(p[4]) - luminance(surface)) < 0.25 ? p[12] : p[4];
  SetAccent(u, accent);
  t.Name = std::move(name);
  t.Source = std::move(source);
  t.Term = term;
  t.Term.Background = surface;
  t.Work = accent;
  t.Wait = u.Warning;
  t.Done = p[2];
  t.Idle = u.Border.Mix(u.TextMuted, 0.25f);
  t.Edge = u.Border.Mix(fg, 0.08f);
  // A dark background #101010 taken 15% toward black gives #0e0e0e.
  t.Inset = light ? background : bg.Mix(kBlack, 0.15f);
  t.Grid = fg.Alpha(0.10f);
  plainShape(t);
  return t;
}

}  // namespace app::look
