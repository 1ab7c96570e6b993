/*
 * Checks theme building against fixed expectations: each built-in against a table of design
 * values, SetAccent's shades on 轻灰's toolkit theme, and FromTerminal's light or dark choice,
 * derived surfaces and accent choice. Colours are compared as "#rrggbbaa" texts, so the table's
 * six-digit texts get "ff" appended for full opacity.
 */
#include "app/look/theme.h"

#include <gtest/gtest.h>

#include "app/look/fixture_test.h"

namespace app::look {
namespace {

// The six built-in themes as the design gives them.
TEST(Builtins, Table) {
  struct Row {
    const char* name;
    bool dark;
    const char *background, *surface, *hover, *border, *text, *muted, *accent, *work, *wait, *done, *idle, *edge,
        *inset, *grid;
    const char* fontName;
    float nameSize;
    bool idCaps;
    float radius;
    bool floats, ruled;
    GridKind pattern;
    bool square, march;
  };
  // Themes without an inset of their own repeat their background in the inset column. The grid
  // column, unlike the others, already carries its alpha.
  const Row rows[] = {
      {"轻灰", false, "#f7f7f8", "#ffffff", "#f2f2f4", "#ebebee", "#1d1d1f", "#86868b", "#1d1d1f", "#3b7cf0",
       "#f2711c", "#1aa179", "#d6d6db", "#d9d9de", "#f7f7f8", "#00000021", "", 15, false, 14, true, false, GridDots,
       false, false},
      {"轻灰·夜", true, "#161618", "#1f1f22", "#29292d", "#2c2c30", "#ececee", "#8e8e93", "#ececee", "#5b95ff",
       "#ff8a3d", "#3ccf9a", "#3a3a3f", "#38383e", "#18181a", "#ffffff12", "", 15, false, 14, true, false, GridDots,
       false, false},
      {"纸本", false, "#f3f0e8", "#fffdf7", "#f5f1e7", "#e3ddcf", "#2a2722", "#8a8276", "#2a2722", "#2b4c8c",
       "#c4502b", "#5d7a3a", "#d8d1c2", "#cdc5b4", "#f3f0e8", "#00000000", "Songti SC", 18, true, 3, false, true,
       GridNone, true, false},
      {"纸本·夜", true, "#1b1a17", "#24221e", "#2e2b26", "#38342d", "#ece6da", "#9a9284", "#ece6da", "#7e9fe0",
       "#e0734d", "#93ad6a", "#48433a", "#4a453c", "#1b1a17", "#00000000", "Songti SC", 18, true, 3, false, true,
       GridNone, true, false},
      {"蓝图", false, "#f3f6fa", "#ffffff", "#eef2f7", "#d8e0ea", "#0f1a2e", "#66758c", "#2d5bff", "#2d5bff",
       "#ff5a1f", "#0f9d7a", "#cfd8e3", "#b9c5d4", "#f3f6fa", "#e4eaf2ff", "", 15, true, 6, false, false, GridLines,
       true, true},
      {"蓝图·夜", true, "#0d1320", "#141c2c", "#1b2538", "#24304a", "#e6edf7", "#8494ad", "#5b82ff", "#5b82ff",
       "#ff7a45", "#2fc79d", "#2a3650", "#33415c", "#0f1726", "#7896c81a", "", 15, true, 6, false, false, GridLines,
       true, true},
  };
  const std::vector<Theme>& b = Builtins();
  ASSERT_EQ(b.size(), std::size(rows));
  // Two calls returning the same address shows the vector is not rebuilt per call.
  EXPECT_EQ(&Builtins(), &b) << "built once";
  auto opaque = [](const char* h) { return std::string(h) + "ff"; };
  for (size_t i = 0; i < b.size(); ++i) {
    const Row& r = rows[i];
    const Theme& t = b[i];
    SCOPED_TRACE(r.name);
    EXPECT_EQ(t.Name, r.name);
    EXPECT_EQ(t.Source, "内置");
    EXPECT_EQ(t.Dark(), r.dark);
    EXPECT_EQ(hex(t.UI.Background), opaque(r.background));
    EXPECT_EQ(hex(t.UI.Surface), opaque(r.surface));
    EXPECT_EQ(hex(t.UI.SurfaceHover), opaque(r.hover));
    // Pressed is not in the table. It is recomputed from the row's hover and text the way NewTheme
    // derives it: 6% toward the text.
    EXPECT_EQ(t.UI.SurfacePressed, ui::Hex(r.hover).Mix(ui::Hex(r.text), 0.06f));
    EXPECT_EQ(hex(t.UI.Border), opaque(r.border));
    EXPECT_EQ(hex(t.UI.Text), opaque(r.text));
    EXPECT_EQ(hex(t.UI.TextMuted), opaque(r.muted));
    EXPECT_EQ(hex(t.UI.Accent), opaque(r.accent));
    EXPECT_EQ(hex(t.UI.Warning), opaque(r.wait));
    EXPECT_EQ(hex(t.UI.Success), opaque(r.done));
    EXPECT_EQ(t.UI.Radius, 8);
    EXPECT_EQ(hex(t.Work), opaque(r.work));
    EXPECT_EQ(hex(t.Wait), opaque(r.wait));
    EXPECT_EQ(hex(t.Done), opaque(r.done));
    EXPECT_EQ(hex(t.Idle), opaque(r.idle));
    EXPECT_EQ(hex(t.Edge), opaque(r.edge));
    EXPECT_EQ(hex(t.Inset), opaque(r.inset));
    // Grid skips opaque() because the table gives its alpha, such as 0x21 for 轻灰.
    EXPECT_EQ(hex(t.Grid), r.grid);
    // Terminal: text on the surface, the rest of the base kept.
    const std::unique_ptr<terminal::Theme> base = r.dark ? terminal::DarkTheme() : terminal::LightTheme();
    EXPECT_EQ(hex(t.Term.Foreground), opaque(r.text));
    EXPECT_EQ(hex(t.Term.Background), opaque(r.surface));
    EXPECT_EQ(hex(t.Term.Cursor), opaque(r.text));
    // Palette and selection must stay the base terminal's, since only foreground, background and
    // cursor are replaced.
    EXPECT_EQ(t.Term.Palette, base->Palette);
    EXPECT_EQ(t.Term.Selection, base->Selection);
    // The toolkit tokens the themes do not set stay the base's.
    const std::unique_ptr<ui::Theme> ub = r.dark ? ui::DarkTheme() : ui::LightTheme();
    // These three sample the toolkit tokens that NewTheme never touches.
    EXPECT_EQ(t.UI.Danger, ub->Danger);
    EXPECT_EQ(t.UI.FontSize, ub->FontSize);
    EXPECT_EQ(t.UI.Scrollbar, ub->Scrollbar);
    EXPECT_EQ(t.FontName, r.fontName);
    EXPECT_EQ(t.FontUI, "");
    EXPECT_EQ(t.FontMono, "");
    EXPECT_EQ(t.NameSize, r.nameSize);
    EXPECT_EQ(t.IDCaps, r.idCaps);
    EXPECT_EQ(t.Radius, r.radius);
    EXPECT_EQ(t.Float, r.floats);
    EXPECT_EQ(t.Ruled, r.ruled);
    EXPECT_EQ(t.Pattern, r.pattern);
    EXPECT_EQ(t.Square, r.square);
    EXPECT_EQ(t.March, r.march);
  }
}

TEST(SetAccent, Shades) {
  struct Row {
    const char* name;
    const char* accent;
    const char *hover, *pressed, *text, *focus, *selection;
  };
  // On the surface #ffffff, text #1d1d1f and background #f7f7f8 of 轻灰.
  const Row rows[] = {
      {"dark accent: white text", "#1d1d1f", "#38383aff", "#1d1d1fff", "#ffffffff", "#1d1d1f73", "#1d1d1f38"},
      {"light accent: the background as text", "#ffd60a", "#ffdb27ff", "#d2b10eff", "#f7f7f8ff", "#ffd60a73",
       "#ffd60a38"},
      {"blue", "#3b7cf0", "#538cf2ff", "#3569c6ff", "#ffffffff", "#3b7cf073", "#3b7cf038"},
  };
  // For blue, hover red is 59 + 0.12·196 ≈ 83 (0x53). The focus alpha is 0.45·255 ≈ 115 (0x73) and
  // the selection alpha 0.22·255 ≈ 56 (0x38). The dark accent's pressed shade mixes toward the
  // identical text colour, so it stays #1d1d1f.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ui::Theme t = Builtins()[0].UI;
    SetAccent(t, ui::Hex(r.accent));
    EXPECT_EQ(hex(t.Accent), std::string(r.accent) + "ff");
    EXPECT_EQ(hex(t.AccentHover), r.hover);
    EXPECT_EQ(hex(t.AccentPressed), r.pressed);
    EXPECT_EQ(hex(t.AccentText), r.text);
    EXPECT_EQ(hex(t.Focus), r.focus);
    EXPECT_EQ(hex(t.Selection), r.selection);
  }
}

// Starts from the dark terminal base, so the palette is that base's. Only background and
// foreground are replaced.
terminal::Theme termOf(const char* bg, const char* fg) {
  terminal::Theme t = *terminal::DarkTheme();
  t.Background = ui::Hex(bg);
  t.Foreground = ui::Hex(fg);
  return t;
}

TEST(FromTerminal, LightOrDark) {
  struct Row {
    const char* name;
    terminal::Theme term;
    bool dark;
    const char *background, *surface, *inset;
  };
  // Grey 127 with white text is dark: the surface is 127 + 0.06·128 ≈ 135 (#87) and the inset
  // 127·0.85 ≈ 108 (#6c). The translucent row gives a surface of 16 + 0.06·208 ≈ 28 (#1c).
  const Row rows[] = {
      // Luminance 128/255 ≈ 0.502: light.
      {"grey 128 is light", termOf("#808080", "#000000"), false, "#7c7c7cff", "#d9d9d9ff", "#7c7c7cff"},
      {"grey 127 is dark", termOf("#7f7f7f", "#ffffff"), true, "#7f7f7fff", "#878787ff", "#6c6c6cff"},
      {"a translucent background is taken opaque", termOf("#10101080", "#e0e0e0"), true, "#101010ff",
       "#1c1c1cff", "#0e0e0eff"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Theme t = FromTerminal("X", "Ghostty", r.term);
    EXPECT_EQ(t.Name, "X");
    EXPECT_EQ(t.Source, "Ghostty");
    EXPECT_EQ(t.Dark(), r.dark);
    EXPECT_EQ(hex(t.UI.Background), r.background);
    EXPECT_EQ(hex(t.UI.Surface), r.surface);
    EXPECT_EQ(hex(t.Inset), r.inset);
    EXPECT_EQ(t.Term.Background, t.UI.Surface) << "terminals sit on the surface";
    EXPECT_EQ(t.Term.Foreground, r.term.Foreground) << "other terminal colours are not forced opaque";
    // The grid is the foreground at alpha 0.10, and 0.10·255 = 25.5 rounds to 26.
    EXPECT_EQ(t.Grid.A, 26);
    EXPECT_EQ(t.Done, r.term.Palette[2]);
    EXPECT_EQ(t.Wait, t.UI.Warning);
    EXPECT_EQ(t.UI.Warning, r.term.Palette[1].Mix(r.term.Palette[3], 0.45f));
    EXPECT_EQ(t.Work, t.UI.Accent);
    EXPECT_EQ(t.UI.Radius, 8);
    // 8 is the toolkit radius FromTerminal sets. 14, floating cards and dots come from the plain
    // shape every derived theme gets.
    EXPECT_EQ(t.Radius, 14);
    EXPECT_TRUE(t.Float);
    EXPECT_EQ(t.Pattern, GridDots);
  }
}

TEST(FromTerminal, Accent) {
  struct Row {
    const char* name;
    const char *p4, *p12;
    const char* want;
    const char* text;
  };
  // Dark: background #101010, foreground #e0e0e0, surface #1c1c1c (luminance 0.11).
  const Row rows[] = {
      {"p4 far from the surface", "#2472c8", "#ff0000", "#2472c8ff", "#ffffffff"},
      {"p4 near the surface: p12", "#202040", "#3b8eea", "#3b8eeaff", "#ffffffff"},
      {"a light accent gets the background as text", "#e0e0a0", "#000000", "#e0e0a0ff", "#101010ff"},
  };
  // #2472c8, at about 0.39, is 0.28 from the surface, so entry 4 stays. #202040, at about 0.14, is
  // within 0.25, so entry 12 is taken. #e0e0a0, at about 0.85, stays and is above 0.6, so its text
  // is the background #101010.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    terminal::Theme term = termOf("#101010", "#e0e0e0");
    term.Palette[4] = ui::Hex(r.p4);
    term.Palette[12] = ui::Hex(r.p12);
    Theme t = FromTerminal("X", "Ghostty", term);
    EXPECT_EQ(hex(t.UI.Accent), r.want);
    EXPECT_EQ(hex(t.Work), r.want);
    EXPECT_EQ(hex(t.UI.AccentText), r.text);
  }
}

}  // namespace
}  // namespace app::look
