/*
 * Checks the theme parser case by case, the built-in table against the theme files it came from,
 * the order and count of the built-in names, lookup and listing in a temporary theme folder, and
 * how the folder follows the environment. Parse and Lookup are tables of rows, each either a check
 * of the result or the exact error text expected. The Folder test changes HOME and XDG_CONFIG_HOME
 * for the whole process and puts back only the values that were set before.
 */
#include "velk/plugins/terminal/ghostty_themes.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/file.h"
#include "base/strings.h"

namespace velk::terminal {
namespace {

// Includes the alpha, so each expected value also shows whether the colour is opaque.
std::string hex(ui::Color c) { return fmt::format("#{:02x}{:02x}{:02x}{:02x}", c.R, c.G, c.B, c.A); }

// A temporary theme folder, removed afterwards.
class Folder {
 public:
  Folder() {
    std::string tmpl = ::testing::TempDir() + "ghostty_XXXXXX";
    // A constructor cannot use ASSERT, so a failed mkdtemp stops the run.
    if (!::mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
  }
  ~Folder() { std::filesystem::remove_all(dir); }
  void Put(const std::string& name, std::string_view text) const {
    // WriteFile returns an error, which is false on success.
    ASSERT_FALSE(base::WriteFile(dir + "/" + name, text));
  }
  std::string dir;
};

TEST(GhosttyTheme, Parse) {
  const std::unique_ptr<Theme> light = LightTheme(), dark = DarkTheme();
  struct Row {
    const char* name;
    std::string text;
    std::string err;  // empty: parses
    std::function<void(const Theme&)> check;
  };
  const Row rows[] = {
      {"a capital key sets nothing", "Background = #ffffff\n", "",
       [&](const Theme& t) { EXPECT_EQ(t, *dark); }},
      {"palette 16 ignored, 0x0a sets 10", "palette = 16=#ff0000\npalette = 0x0a=#010203\n", "",
       [&](const Theme& t) {
         // "0x0a" is read as hex 10; the palette 16 line is accepted and ignored, so entry 0 keeps
         // the default.
         EXPECT_EQ(hex(t.Palette[10]), "#010203ff");
         EXPECT_EQ(t.Palette[0], dark->Palette[0]);
       }},
      {"palette index forms", "palette=0b11=#111\npalette = 0o5 = #555\npalette=014=#ccc\npalette=1_5=#fff\n", "",
       [&](const Theme& t) {
         // 0b11 is 3, 0o5 is 5 with spaces around both "=" trimmed, 014 is octal 12, and 1_5 is
         // 15.
         EXPECT_EQ(hex(t.Palette[3]), "#111111ff");
         EXPECT_EQ(hex(t.Palette[5]), "#555555ff");
         EXPECT_EQ(hex(t.Palette[12]), "#ccccccff");
         EXPECT_EQ(hex(t.Palette[15]), "#ffffffff");
       }},
      {"palette 256", "\n# c\npalette = 256=#000000\n", "terminal: line 3 of the theme: \"256=#000000\" is no palette entry, as 0=#000000", nullptr},
      {"palette without =", "palette = #000000\n", "terminal: line 1 of the theme: \"#000000\" is no palette entry, as 0=#000000", nullptr},
      {"palette 1__0", "palette = 1__0=#000000\n", "terminal: line 1 of the theme: \"1__0=#000000\" is no palette entry, as 0=#000000", nullptr},
      {"a comment after a colour", "background = #101010 # dark\n", "terminal: line 1 of the theme: \"#101010 # dark\" is no color in hex", nullptr},
      {"a line without =", "background\n", "terminal: line 1 of the theme sets nothing", nullptr},
      {"quoted background, CRLF", "background = \"#ffffff\"\r\n", "", [&](const Theme& t) {
         EXPECT_EQ(hex(t.Background), "#ffffffff");
         EXPECT_EQ(t.Foreground, light->Foreground) << "a white background takes the light defaults";
         EXPECT_EQ(t.Palette, light->Palette);
       }},
      {"#101010 takes the dark defaults", "background=#101010", "", [&](const Theme& t) {
         EXPECT_EQ(hex(t.Background), "#101010ff");
         EXPECT_EQ(t.Palette, dark->Palette);
       }},
      {"cell-foreground unsets the cursor", "cursor-color = #ff0000\ncursor-color = cell-foreground\n", "",
       [&](const Theme& t) { EXPECT_EQ(t.Cursor.A, 0); }},
      {"later lines replace earlier", "foreground = #111\nforeground = #222\nselection-background = #333\n", "",
       [&](const Theme& t) {
         // The second foreground line replaces the first; selection-foreground is never set, so
         // its alpha stays 0.
         EXPECT_EQ(hex(t.Foreground), "#222222ff");
         EXPECT_EQ(hex(t.Selection), "#333333ff");
         EXPECT_EQ(t.SelectionText.A, 0);
       }},
      {"9 digits", "background = #00a00a00a", "", [&](const Theme& t) { EXPECT_EQ(hex(t.Background), "#000000ff"); }},
      {"9 f digits", "background = #fffffffff", "", [&](const Theme& t) { EXPECT_EQ(hex(t.Background), "#ffffffff"); }},
      {"12 digits", "foreground = #80008000ffff", "", [&](const Theme& t) { EXPECT_EQ(hex(t.Foreground), "#7f7fffff"); }},
      {"six digits without #", "foreground = a0b0c0", "", [&](const Theme& t) { EXPECT_EQ(hex(t.Foreground), "#a0b0c0ff"); }},
      {"four digits without #", "foreground = a0b0", "terminal: line 1 of the theme: \"a0b0\" is no color in hex", nullptr},
      {"nine digits without #", "foreground = 00a00a00a", "terminal: line 1 of the theme: \"00a00a00a\" is no color in hex", nullptr},
      {"an unknown key is ignored", "font-family = x\nbackground = #fff", "", [&](const Theme& t) { EXPECT_EQ(hex(t.Background), "#ffffffff"); }},
      {"a long line", std::string(64 * 1024 + 1, 'x'), "terminal: line 1 of the theme is longer than 65536 bytes", nullptr},
      {"empty", "", "", [&](const Theme& t) { EXPECT_EQ(t, *dark); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    base::Result<Theme> t = ParseGhosttyTheme(r.text);
    if (!r.err.empty()) {
      ASSERT_FALSE(t.has_value());
      EXPECT_EQ(t.error().Text(), r.err);
      continue;
    }
    // On failure the error text is printed before the row's check.
    ASSERT_TRUE(t.has_value()) << t.error().Text();
    r.check(*t);
  }
}

// The built-in table against the theme files it was made from.
TEST(GhosttyTheme, BuiltInsMatchTheirFiles) {
  // The theme files are read relative to the working directory the test runs in.
  for (const char* name : {"Dracula", "3024 Day", "iTerm2 Solarized Light"}) {
    SCOPED_TRACE(name);
    base::Result<std::string> file = base::ReadFile(std::string("testdata/ghostty/") + name);
    ASSERT_TRUE(file.has_value());
    base::Result<Theme> parsed = ParseGhosttyTheme(*file);
    base::Result<Theme> built = ghosttyTheme(name, "");
    ASSERT_TRUE(parsed.has_value() && built.has_value());
    EXPECT_EQ(*parsed, *built);
    // A built-in row always has the cursor colour, unlike a file that leaves it out.
    EXPECT_EQ(built->Cursor.A, 255) << "a built-in theme sets all 22 colours, opaque";
  }
  base::Result<Theme> d = ghosttyTheme("Dracula", "");
  EXPECT_EQ(hex(d->Background), "#282a36ff");
  EXPECT_EQ(hex(d->Palette[4]), "#bd93f9ff");
  EXPECT_EQ(hex(d->SelectionText), "#ffffffff");
}

// The themes of the collection the program carries (ghostty/table.tsv).
constexpr size_t kCarriedThemes = 606;

TEST(GhosttyTheme, BuiltInNamesAreSortedAndUniqueIgnoringCase) {
  std::vector<std::string> names = ghosttyThemes("");
  // With an empty folder only the built-in names are listed.
  ASSERT_EQ(names.size(), ghosttyBuiltins());
  EXPECT_EQ(names.size(), kCarriedThemes);
  for (size_t i = 1; i < names.size(); ++i) {
    // Strictly less on lowered names shows both the order and that no two built-in names differ
    // only by case.
    EXPECT_LT(base::ToLower(names[i - 1]), base::ToLower(names[i])) << names[i];
  }
}

TEST(GhosttyTheme, Lookup) {
  Folder f;
  // The Dracula file shadows the built-in Dracula, Broken fails to parse, and the dot file and the
  // Sub folder must not be listed.
  f.Put("Dracula", "background = #010203\n");
  f.Put("Broken", "background\n");
  f.Put("Mine", "background = #ffffff\n");
  f.Put(".hidden", "background = #ffffff\n");
  ASSERT_EQ(::mkdir((f.dir + "/Sub").c_str(), 0755), 0);

  struct Row {
    const char* name;
    std::string lookup;
    std::string folder;
    std::string bg;   // the background found, or
    std::string err;  // the error
  };
  const Row rows[] = {
      {"a file beats the built-in theme", "Dracula", f.dir, "#010203ff", ""},
      {"built-in without a folder", "Dracula", "", "#282a36ff", ""},
      {"case differs: the built-in one", "dRACULA", "", "#282a36ff", ""},
      {"own theme", "Mine", f.dir, "#ffffffff", ""},
      {"absolute path", f.dir + "/Mine", "", "#ffffffff", ""},
      {"a broken file does not fall back", "Broken", f.dir, "",
       "terminal: line 1 of the theme sets nothing in " + f.dir + "/Broken"},
      {"a missing absolute path", f.dir + "/None", "", "",
       "terminal: open " + f.dir + "/None: no such file or directory"},
      {"unknown", "No Such Theme", f.dir, "", "terminal: Ghostty has no theme \"No Such Theme\""},
      {"empty", "", f.dir, "", "terminal: \"\" names no theme of Ghostty's"},
      {"dot dot", "..", f.dir, "", "terminal: \"..\" names no theme of Ghostty's"},
      {"slash", "a/b", f.dir, "", "terminal: \"a/b\" names no theme of Ghostty's"},
      {"backslash", "a\\b", f.dir, "", "terminal: \"a\\\\b\" names no theme of Ghostty's"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    base::Result<Theme> t = ghosttyTheme(r.lookup, r.folder);
    if (!r.err.empty()) {
      ASSERT_FALSE(t.has_value());
      EXPECT_EQ(t.error().Text(), r.err);
    } else {
      ASSERT_TRUE(t.has_value()) << t.error().Text();
      EXPECT_EQ(hex(t->Background), r.bg);
    }
  }

  std::vector<std::string> names = ghosttyThemes(f.dir);
  // Built-ins plus Mine and Broken; the Dracula file merges with the built-in name.
  EXPECT_EQ(names.size(), ghosttyBuiltins() + 2) << "Mine and Broken; Dracula once, no dot file, no folder";
  EXPECT_EQ(std::count(names.begin(), names.end(), "Dracula"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Mine"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Sub"), 0);
  // A folder that does not exist is not an error; the list is just the built-ins.
  EXPECT_EQ(ghosttyThemes(f.dir + "/missing").size(), ghosttyBuiltins()) << "an unreadable folder adds nothing";
}

TEST(GhosttyTheme, Folder) {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  const std::string saved_xdg = xdg ? xdg : "", saved_home = home ? home : "";
  ::setenv("HOME", "/home/u", 1);
  ::setenv("XDG_CONFIG_HOME", "", 1);
  // The empty XDG_CONFIG_HOME falls back to $HOME/.config.
  EXPECT_EQ(ghosttyFolder(), "/home/u/.config/ghostty/themes") << "an empty XDG_CONFIG_HOME counts as unset";
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(ghosttyFolder(), "/cfg/ghostty/themes");
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  EXPECT_EQ(ghosttyFolder(), "") << "no home folder: no theme folder";
  // With neither variable set, the listing holds only the carried themes.
  EXPECT_EQ(GhosttyThemes().size(), kCarriedThemes);
  // A variable unset before the test stays unset after it.
  if (xdg) ::setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
  if (home) ::setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
}  // namespace velk::terminal
