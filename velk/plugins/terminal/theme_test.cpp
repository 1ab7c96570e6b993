/*
 * Checks the theme and font records against fixed tables. It covers the exact colours of both
 * built-in themes, that each built-in call yields its own record while each shared default stays
 * one unchanged record, and sample entries of the 256-colour palette. It also checks the defaults
 * and clamps Font::key applies and how featureList normalises switches. Each table-driven loop
 * runs its rows under SCOPED_TRACE so a failure names its row.
 */
#include "velk/plugins/terminal/theme.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

namespace velk::terminal {
namespace {

// Prints all four channels, so each expected six-digit colour gets "ff" appended: every built-in
// foreground, background and palette entry must be opaque.
std::string hex(ui::Color c) { return fmt::format("#{:02x}{:02x}{:02x}{:02x}", c.R, c.G, c.B, c.A); }

TEST(Theme, BuiltInColors) {
  struct Row {
    const char* name;
    std::unique_ptr<Theme> (*make)();
    const char* fg;
    const char* bg;
    std::array<const char*, 16> palette;
  };
  const Row rows[] = {
      {"dark", DarkTheme, "#f4f4f5", "#18181b",
       {"#000000", "#cd3131", "#0dbc79", "#e5e510", "#2472c8", "#bc3fbc", "#11a8cd", "#e5e5e5", "#666666",
        "#f14c4c", "#23d18b", "#f5f543", "#3b8eea", "#d670d6", "#29b8db", "#ffffff"}},
      {"light", LightTheme, "#18181b", "#ffffff",
       {"#000000", "#cd3131", "#00bc00", "#949800", "#0451a5", "#bc05bc", "#0598bc", "#555555", "#666666",
        "#cd3131", "#14ce14", "#b5ba00", "#0451a5", "#bc05bc", "#0598bc", "#a5a5a5"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::unique_ptr<Theme> t = r.make();
    EXPECT_EQ(hex(t->Foreground), std::string(r.fg) + "ff");
    EXPECT_EQ(hex(t->Background), std::string(r.bg) + "ff");
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(hex(t->Palette[i]), std::string(r.palette[i]) + "ff") << i;
    // Cursor and selection colours are not given.
    EXPECT_EQ(t->Cursor.A, 0);
    EXPECT_EQ(t->CursorText.A, 0);
    EXPECT_EQ(t->Selection.A, 0);
    EXPECT_EQ(t->SelectionText.A, 0);
  }
}

TEST(Theme, EachCallMakesItsOwnRecord) {
  std::unique_ptr<Theme> a = DarkTheme(), b = DarkTheme();
  ASSERT_NE(a.get(), b.get());
  // Fresh records compare equal field by field; changing one must leave the other, a third fresh
  // one and the shared default as they were.
  EXPECT_EQ(*a, *b);
  a->Palette[1] = ui::Hex("#123456");
  a->Foreground = ui::Hex("#000000");
  EXPECT_NE(*a, *b);
  EXPECT_EQ(*b, *DarkTheme());
  EXPECT_EQ(defaultDarkTheme(), *DarkTheme()) << "the shared default is untouched";
  EXPECT_EQ(defaultLightTheme(), *LightTheme());
  EXPECT_EQ(&defaultDarkTheme(), &defaultDarkTheme()) << "one record for the life of the process";
}

// Indices 0 to 15 come from Palette, then the cube at 16 + 36r + 6g + b, so 21 is full blue, 196
// full red and 59 step one of each. The grey ramp here is 8 plus 10 per step: 244 is 8 + 10 × 12 =
// 128.
TEST(Theme, Palette256) {
  const std::array<RGB, 256> p = DarkTheme()->palette();
  const struct {
    size_t i;
    RGB want;
  } rows[] = {
      {0, {0, 0, 0}},         {1, {0xcd, 0x31, 0x31}}, {15, {255, 255, 255}}, {16, {0, 0, 0}},
      {21, {0, 0, 255}},      {196, {255, 0, 0}},      {231, {255, 255, 255}}, {232, {8, 8, 8}},
      {255, {238, 238, 238}}, {17, {0, 0, 0x5f}},      {59, {0x5f, 0x5f, 0x5f}}, {244, {128, 128, 128}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.i);
    EXPECT_EQ(p[r.i], r.want);
  }
  // Only entry 3 is set, with alpha 0, to show palette() copies red, green and blue whatever the
  // alpha.
  Theme t;
  t.Palette[3] = ui::RGBA(1, 2, 3, 0);
  EXPECT_EQ(t.palette()[3], (RGB{1, 2, 3})) << "alpha does not reach the emulator";
}

TEST(Font, Key) {
  struct Row {
    const char* name;
    Font font;
    fontKey want;
  };
  // Weights above 0 are clamped to 100..900 (50 gives 100, 1000 gives 900), but one not above 0
  // takes 400. A blank family becomes monospace, while one with text keeps its leading space. The
  // scale passed to key lands in the key unchanged.
  const Row rows[] = {
      {"zero", {}, {"monospace", 13, 400, "", 1, false, 2}},
      {"weight 50", {.Weight = 50}, {"monospace", 13, 100, "", 1, false, 2}},
      {"weight 1000", {.Weight = 1000}, {"monospace", 13, 900, "", 1, false, 2}},
      {"weight -5", {.Weight = -5}, {"monospace", 13, 400, "", 1, false, 2}},
      {"blank family", {.Family = "  "}, {"monospace", 13, 400, "", 1, false, 2}},
      {"leading space kept", {.Family = " Menlo"}, {" Menlo", 13, 400, "", 1, false, 2}},
      {"everything", {"Menlo", 15.5f, 700, {"-liga", "ss01"}, 1.2f, true}, {"Menlo", 15.5f, 700, "liga=0,ss01", 1.2f, true, 2}},
      {"negative size and height", {.Size = -1, .LineHeight = -2}, {"monospace", 13, 400, "", 1, false, 2}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.font.key(2), r.want);
  }
  EXPECT_NE(Font{}.key(1), Font{}.key(2)) << "a move to another scale recomputes the metrics";
}

TEST(Font, FeatureList) {
  struct Row {
    std::vector<std::string> in;
    const char* want;
  };
  // Entries are trimmed, then a sign is read off and the rest trimmed again, so " - liga " gives
  // liga=0; an entry empty after trimming, or a bare sign, is dropped.
  const Row rows[] = {
      {{" - liga ", "+calt", "ss01"}, "liga=0,calt,ss01"},
      {{"", "  ", "+", "+ "}, ""},
      {{}, ""},
      {{"kern", "-dlig"}, "kern,dlig=0"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.want);
    EXPECT_EQ(featureList(r.in), r.want);
  }
}

}  // namespace
}  // namespace velk::terminal
