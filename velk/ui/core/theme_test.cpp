/*
 * Tests for follow, preferencesOf, Space and Rem, and the engine's cached default theme. hex
 * prints colours as #rrggbbaa, so each token compares as text. The with helper copies a base token
 * set and edits it, so each case lists only the tokens that should change. The engine-level tests
 * run a uitest::Window and count the host's dark and preference queries to check caching.
 */
#include "velk/ui/core/theme.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "velk/ui/uitest/uitest.h"

namespace velk::ui {
namespace {

std::string hex(Color c) {
  char b[16];
  // Nine characters plus the terminator fit the 16-byte buffer.
  std::snprintf(b, sizeof b, "#%02x%02x%02x%02x", c.R, c.G, c.B, c.A);
  return b;
}

// Every token follow may change, as #rrggbbaa, and the font size.
struct Tokens {
  std::string Accent, AccentHover, AccentPressed, AccentText, Selection, Focus, Border, TextMuted, Scrollbar;
  float FontSize = 0;
};

Tokens tokensOf(const Theme& t) {
  return {hex(t.Accent), hex(t.AccentHover), hex(t.AccentPressed), hex(t.AccentText), hex(t.Selection),
          hex(t.Focus),  hex(t.Border),      hex(t.TextMuted),     hex(t.Scrollbar),  t.FontSize};
}

void expectTokens(const Tokens& got, const Tokens& want) {
  EXPECT_EQ(got.Accent, want.Accent);
  EXPECT_EQ(got.AccentHover, want.AccentHover);
  EXPECT_EQ(got.AccentPressed, want.AccentPressed);
  EXPECT_EQ(got.AccentText, want.AccentText);
  EXPECT_EQ(got.Selection, want.Selection);
  EXPECT_EQ(got.Focus, want.Focus);
  EXPECT_EQ(got.Border, want.Border);
  EXPECT_EQ(got.TextMuted, want.TextMuted);
  EXPECT_EQ(got.Scrollbar, want.Scrollbar);
  EXPECT_EQ(got.FontSize, want.FontSize);
}

TEST(Theme, FollowTable) {
  const Tokens light = tokensOf(*LightTheme()), dark = tokensOf(*DarkTheme());
  auto with = [](Tokens t, auto f) {
    f(t);
    return t;
  };
  struct Case {
    const char* name;
    bool dark;
    Preferences p;
    Tokens want;
  };
  const Case cases[] = {
      {"no accent leaves the light tokens", false, {.Accent = RGBA(255, 0, 0, 0)}, light},
      {"no accent leaves the dark tokens", true, {.Accent = RGBA(255, 0, 0, 0)}, dark},
      {"a translucent accent is used opaque (light)", false, {.Accent = RGBA(0x25, 0x63, 0xeb, 128)},
       with(light, [](Tokens& t) {
         // Light shades mix toward black. For hover at 12%: 0x25 × 0.88 ≈ 33 (0x21), 0x63 × 0.88 ≈
         // 87 (0x57), 0xeb × 0.88 ≈ 207 (0xcf). Selection alpha is 255 × 0.25 ≈ 64 (0x40), and
         // focus alpha 255 × 0.55 ≈ 140 (0x8c).
         t.Accent = "#2563ebff", t.AccentHover = "#2157cfff", t.AccentPressed = "#1c4ab0ff";
         t.Selection = "#2563eb40", t.Focus = "#2563eb8c";
       })},
      {"#2563eb on the light theme", false, {.Accent = Hex("#2563eb")},
       with(light, [](Tokens& t) {
         t.Accent = "#2563ebff", t.AccentHover = "#2157cfff", t.AccentPressed = "#1c4ab0ff";
         t.Selection = "#2563eb40", t.Focus = "#2563eb8c";
       })},
      {"#2563eb on the dark theme, alpha 128", true, {.Accent = RGBA(0x25, 0x63, 0xeb, 128)},
       with(dark, [](Tokens& t) {
         // Dark hover mixes 20% toward white: 37 + 0.2 × 218 ≈ 81 (0x51). Pressed mixes 15% toward
         // black: 235 × 0.85 ≈ 200 (0xc8). Selection alpha is 255 × 0.4 = 102 (0x66).
         t.Accent = "#2563ebff", t.AccentHover = "#5182efff", t.AccentPressed = "#1f54c8ff";
         t.Selection = "#2563eb66", t.Focus = "#5182ef99";
       })},
      {"a light accent (luma 208) gets dark text", false, {.Accent = Hex("#ffd60a")},
       with(light, [](Tokens& t) {
         t.Accent = "#ffd60aff", t.AccentHover = "#e0bc09ff", t.AccentPressed = "#bfa108ff";
         t.AccentText = "#18181bff", t.Selection = "#ffd60a40", t.Focus = "#ffd60a8c";
       })},
      {"high contrast, light", false, {.HighContrast = true},
       with(light, [](Tokens& t) {
         // The border #d9d9de mixed 45% toward the text colour #18181b gives 217 − 0.45 × 193 ≈
         // 130 (0x82). The scrollbar's alpha goes from 82 to 131 (0x83).
         t.Border = "#828286ff", t.TextMuted = "#4d4d54ff", t.Focus = "#2563ebff", t.Scrollbar = "#00000083";
       })},
      {"high contrast, dark", true, {.HighContrast = true},
       with(dark, [](Tokens& t) {
         t.Border = "#909095ff", t.TextMuted = "#c2c2c8ff", t.Focus = "#60a5faff", t.Scrollbar = "#ffffff8e";
       })},
      {"text scale 1.25", false, {.TextScale = 1.25f}, with(light, [](Tokens& t) { t.FontSize = 16.25f; })},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::unique_ptr<Theme> t = k.dark ? DarkTheme() : LightTheme();
    detail::follow(*t, k.p);
    expectTokens(tokensOf(*t), k.want);
  }
}

// ReduceMotion has no effect in follow. A scale of 2 doubles 13 to 26, while the untouched fields
// stay as the light theme set them.
TEST(Theme, FollowChangesOnlyItsTokens) {
  std::unique_ptr<Theme> t = LightTheme(), base = LightTheme();
  detail::follow(*t, {.Accent = Hex("#ff0000"), .ReduceMotion = true, .HighContrast = true, .TextScale = 2});
  EXPECT_EQ(t->Surface, base->Surface);
  EXPECT_EQ(t->SurfaceHover, base->SurfaceHover);
  EXPECT_EQ(t->Danger, base->Danger);
  EXPECT_EQ(t->Warning, base->Warning);
  EXPECT_EQ(t->Success, base->Success);
  EXPECT_EQ(t->Radius, 6);
  EXPECT_EQ(t->Spacing, 4);
  EXPECT_EQ(t->ScrollbarWidth, 0);
  EXPECT_EQ(t->FontSize, 26);
}

// The default-constructed Theme uses the fallbacks 4 and 13: 2 × 4 = 8 and 1.5 × 13 = 19.5.
TEST(Theme, SpaceAndRemDefaults) {
  Theme t;
  EXPECT_EQ(t.Space(2), 8);
  EXPECT_EQ(t.Rem(1.5f), 19.5f);
  t.Spacing = 5, t.FontSize = 10;
  EXPECT_EQ(t.Space(2), 10);
  EXPECT_EQ(t.Rem(1.5f), 15);
}

// Zero, negative, NaN, infinite, and doubles that become infinite as a float all end as scale 1.
// After follow, the font size stays finite in every case.
TEST(Theme, TextScaleFromHost) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    double scale;
    float want;
  };
  const Case cases[] = {
      {"1.25", 1.25, 1.25f},       {"0", 0, 1},       {"-2", -2, 1},
      {"NaN", std::nan(""), 1},    {"+Inf", inf, 1},  {"beyond float range", 1e300, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    platform::Preferences p;
    p.TextScale = k.scale;
    const Preferences got = detail::preferencesOf(p);
    EXPECT_EQ(got.TextScale, k.want);
    std::unique_ptr<Theme> t = LightTheme();
    detail::follow(*t, got);
    EXPECT_TRUE(std::isfinite(t->FontSize));
  }
  // A finite scale whose product overflows leaves the size alone.
  std::unique_ptr<Theme> t = LightTheme();
  // 13 × 3e38 overflows to infinity, so the isfinite check keeps 13.
  detail::follow(*t, {.TextScale = 3e38f});
  EXPECT_EQ(t->FontSize, 13);
}

// The first frame asks each host query once; a second frame without a system change asks neither.
// After ThemeChanged, both are asked again and the dark shades appear.
TEST(Theme, DefaultThemeFollowsHostAndAsksOnce) {
  uitest::Window w;
  int darkAsks = 0, prefAsks = 0;
  bool dark = false;
  w.Conn().IsDark = [&] { return ++darkAsks, dark; };
  w.Conn().Preferences = [&] {
    ++prefAsks;
    platform::Preferences p;
    p.Accent = {0x25, 0x63, 0xeb, 255};
    return p;
  };
  Color hover;
  Preferences seen, seen2;
  w.Attach([&](Context& c) {
    hover = c.Theme()->AccentHover;
    seen = c.Preferences(), seen2 = c.Preferences();
  });
  w.Frame();
  EXPECT_EQ(hex(hover), "#2157cfff");
  EXPECT_EQ(seen.Accent, Hex("#2563eb"));
  EXPECT_EQ(seen2, seen);
  w.Invalidate();
  w.Frame();
  EXPECT_EQ(prefAsks, 1) << "kept between frames without a system change";
  EXPECT_EQ(darkAsks, 1);
  dark = true;
  w.Conn().ThemeChanged();
  w.Settle();
  EXPECT_EQ(hex(hover), "#5182efff") << "the dark theme with the system accent";
  EXPECT_EQ(prefAsks, 2);
  EXPECT_EQ(darkAsks, 2);
}

// SetTheme replaces the pass theme. follow only runs inside defaultTheme, so the program's theme
// keeps its own accent and size of 13.
TEST(Theme, ProgramThemeIsNotAdapted) {
  uitest::Window w;
  w.Conn().Preferences = [] {
    platform::Preferences p;
    p.Accent = {255, 0, 0, 255};
    p.TextScale = 2;
    return p;
  };
  Color accent;
  float size = 0;
  w.Attach([&](Context& c) {
    c.SetTheme(*DarkTheme());
    accent = c.Theme()->Accent, size = c.Theme()->FontSize;
  });
  w.Frame();
  EXPECT_EQ(accent, Hex("#3b82f6"));
  EXPECT_EQ(size, 13);
}

// Locale comes from the lang_ value that reset copies from the host each pass. Region goes to the
// host on every call. A default Context has no engine and returns empty values.
TEST(Context, LocaleAndRegionFromTheWindow) {
  uitest::Window w;
  int regionAsks = 0;
  w.Conn().Locale = [] { return std::string("de-CH"); };
  w.Conn().Region = [&] {
    ++regionAsks;
    return i18n::Region{.Locale = "fr-CH", .FirstWeekday = 1, .HourCycle = 24};
  };
  std::string locale;
  i18n::Region region;
  w.Attach([&](Context& c) {
    locale = c.Locale();
    region = c.Region();
    region = c.Region();
  });
  w.Frame();
  EXPECT_EQ(locale, "de-CH");
  EXPECT_EQ(region.Locale, "fr-CH");
  EXPECT_EQ(region.FirstWeekday, 1);
  EXPECT_EQ(region.HourCycle, 24);
  EXPECT_GE(regionAsks, 2) << "the region is asked on every call";
  const Context outside;
  EXPECT_EQ(outside.Locale(), "") << "outside a frame";
  EXPECT_EQ(outside.Region().Locale, "");
}

}  // namespace
}  // namespace velk::ui
