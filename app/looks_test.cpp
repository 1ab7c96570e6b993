/*
 * Tests theme choice, fonts, accessibility preferences, terminal restyling and the saving of
 * settings, through a test window whose every frame calls applyTheme. Frame feeds its own `dark`
 * flag and preferences to the window's connection. Appearance flips the flag, signals the change
 * and draws a frame. `seen` keeps the context's theme as applyTheme left it. Folder gives a test
 * its own temporary settings directory and removes it afterwards. `current`, `monoFont` and
 * `nameFont` are globals, so each check reads them right after the frame that set them.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "app/app.h"
#include "base/file.h"
#include "velk/ui/uitest/uitest.h"

namespace app {
namespace {

namespace ui = velk::ui;

// Colours are compared as "#rrggbbaa" strings so that a failure prints readable values.
std::string hex(ui::Color c) { return fmt::format("#{:02x}{:02x}{:02x}{:02x}", c.R, c.G, c.B, c.A); }

// A settings folder of its own, removed afterwards.
struct Folder {
  Folder() {
    std::string tmpl = ::testing::TempDir() + "app_looks_XXXXXX";
    // mkdtemp fills in the trailing XXXXXX in place. Without the folder no test can run, so a
    // failure aborts.
    if (!::mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
  }
  ~Folder() { std::filesystem::remove_all(dir); }
  std::string dir;
};

// A window whose view applies the state's theme and keeps what it saw.
struct Frame {
  explicit Frame(std::shared_ptr<App> state) : a(std::move(state)) {
    // These closures capture `this`, so a Frame has to stay where it was built.
    w.Conn().IsDark = [this] { return dark; };
    w.Conn().Preferences = [this] { return prefs; };
    w.Attach([this](ui::Context& c) {
      a->applyTheme(c);
      seen = *c.Theme();
    });
  }
  // Each call draws one frame, so applyTheme runs once.
  void Next() { w.Invalidate(), w.Frame(); }
  void Appearance(bool d) {
    dark = d;
    w.Conn().ThemeChanged();
    Next();
  }

  std::shared_ptr<App> a;
  bool dark = false;
  velk::platform::Preferences prefs;
  ui::Theme seen;
  // `w` is the last member, so it is destroyed first, before the `a` and the fields that its
  // closures use.
  ui::uitest::Window w;
};

// An empty config folder gives a state whose saves fail, as SavesOrSaysWhy checks.
std::shared_ptr<App> stateIn(const std::string& cfg) { return newApp(model::Team{}, cfg); }

TEST(ApplyTheme, ChoosesByAppearance) {
  Folder f;
  // Only the light theme is named. In dark appearance the default ThemeDark picks "轻灰·夜".
  ASSERT_FALSE(base::WriteFile(f.dir + "/appearance.json", R"({"theme": "纸本"})"));
  Frame fr(stateIn(f.dir));
  fr.Next();
  EXPECT_EQ(current->Name, "纸本");
  EXPECT_FALSE(fr.a->dark);
  EXPECT_EQ(fr.seen.Background, current->UI.Background);
  // The settings name no font, so nameFont comes from the "纸本" theme.
  EXPECT_EQ(nameFont, "Songti SC");
  EXPECT_EQ(monoFont, "monospace");
  fr.Appearance(true);
  EXPECT_TRUE(fr.a->dark);
  EXPECT_EQ(current->Name, "轻灰·夜");
  EXPECT_EQ(nameFont, "");
  EXPECT_TRUE(fr.seen.Dark);
}

TEST(ApplyTheme, UnknownNamesFallBack) {
  Frame fr(stateIn(""));
  struct Row {
    const char* name;
    const char* set;
    bool dark;
    const char* want;
  };
  // The lookup is exact, so case and a trailing blank both miss. A miss falls back to the built-in
  // for the appearance.
  const Row rows[] = {
      {"letter case differs", "dracula", false, "轻灰"},
      {"letter case differs, dark", "DRACULA", true, "轻灰·夜"},
      {"a Ghostty theme", "Dracula", true, "Dracula"},
      {"a trailing blank", "纸本 ", false, "轻灰"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    fr.a->set.Theme = fr.a->set.ThemeDark = r.set;
    fr.Appearance(r.dark);
    EXPECT_EQ(current->Name, r.want);
    EXPECT_EQ(fr.a->set.Theme, r.set) << "the unknown name stays in the settings";
  }
}

TEST(ApplyTheme, FontsAndPreferences) {
  Frame fr(stateIn(""));
  struct Row {
    const char* name;
    velk::platform::Preferences prefs;
    look::Settings set;
    float fontSize;
    bool contrast;
    const char *font, *mono, *nameFont;
  };
  look::Settings fonts = look::DefaultSettings();
  fonts.FontUI = "Avenir", fonts.FontMono = "Menlo", fonts.FontName = "Kaiti SC";
  velk::platform::Preferences high, big, one;
  high.HighContrast = true;
  big.TextScale = 1.25;
  one.TextScale = 1;
  // 16.25 is 13 × 1.25. The "plain" row's scale of 1 is skipped by applyTheme, and the size stays
  // 13.
  const Row rows[] = {
      {"plain", one, look::DefaultSettings(), 13, false, "", "monospace", ""},
      {"a text scale of 1.25", big, look::DefaultSettings(), 16.25f, false, "", "monospace", ""},
      {"high contrast", high, look::DefaultSettings(), 13, true, "", "monospace", ""},
      {"the settings' fonts", one, fonts, 13, false, "Avenir", "Menlo", "Kaiti SC"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    fr.prefs = r.prefs;
    fr.a->set = r.set;
    fr.w.Conn().ThemeChanged();
    fr.Next();
    // Every row is light and names no catalog theme, so the expected colours come from the first
    // built-in.
    const ui::Theme& base = look::Builtins()[0].UI;
    EXPECT_EQ(fr.seen.FontSize, r.fontSize);
    EXPECT_EQ(fr.seen.Font, r.font);
    EXPECT_EQ(monoFont, r.mono);
    EXPECT_EQ(nameFont, r.nameFont);
    EXPECT_EQ(hex(fr.seen.Border), hex(r.contrast ? base.Border.Mix(base.Text, 0.45f) : base.Border));
    EXPECT_EQ(hex(fr.seen.TextMuted), hex(r.contrast ? base.TextMuted.Mix(base.Text, 0.40f) : base.TextMuted));
    EXPECT_EQ(fr.seen.Accent, base.Accent) << "every theme keeps its own accent";
  }
  // After the contrast and scale rows, the built-in still has its size, because only frameTheme_
  // was changed.
  EXPECT_EQ(look::Builtins()[0].UI.FontSize, 13) << "the theme itself is never changed";
}

TEST(ApplyTheme, RestylesTerminalsOncePerChange) {
  Frame fr(stateIn(""));
  struct Call {
    velk::terminal::Terminal* t;
    velk::terminal::Theme theme;
    velk::terminal::Font font;
  };
  std::vector<Call> calls;
  // Two null terminals: terminals() passes the pointers through unchanged and the hook only
  // records them, so one call per entry can be counted.
  fr.a->terms = {nullptr, nullptr};
  fr.a->restyle = [&](velk::terminal::Terminal* t, const velk::terminal::Theme& th, const velk::terminal::Font& f) {
    calls.push_back({t, th, f});
  };
  // termLook starts empty, so the first frame differs and restyles both terminals.
  fr.Next();
  ASSERT_EQ(calls.size(), 2u) << "the first frame gives every terminal its look";
  EXPECT_EQ(calls[0].theme, look::Builtins()[0].Term);
  EXPECT_EQ(calls[0].font.Family, "monospace");
  EXPECT_EQ(calls[0].font.Size, 13);
  EXPECT_EQ(calls[0].font.Weight, 0);
  fr.Next();
  fr.Next();
  EXPECT_EQ(calls.size(), 2u) << "an unchanged look touches no terminal";
  fr.Appearance(true);
  ASSERT_EQ(calls.size(), 4u) << "a change of appearance restyles once";
  EXPECT_EQ(calls[3].theme, look::Builtins()[1].Term);
  fr.Next();
  EXPECT_EQ(calls.size(), 4u);
  look::Settings s = fr.a->set;
  s.FontSize = 15;
  fr.a->setSettings(s);
  // setSettings only stores the settings. The restyle happens on the next frame.
  fr.Next();
  ASSERT_EQ(calls.size(), 6u) << "a new font size";
  EXPECT_EQ(calls[5].font.Size, 15);
  s.FontMono = "Menlo";
  fr.a->setSettings(s);
  fr.Next();
  // The second frame finds termLook unchanged, so the count stays at 8.
  fr.Next();
  ASSERT_EQ(calls.size(), 8u) << "a new monospaced family";
  EXPECT_EQ(calls[7].font.Family, "Menlo");
  s.FontUI = "Avenir";
  fr.a->setSettings(s);
  fr.Next();
  // FontUI is not part of termLook, so there is no restyle.
  EXPECT_EQ(calls.size(), 8u) << "the interface font is nothing a terminal shows";
}

TEST(SetSettings, SavesOrSaysWhy) {
  Folder f;
  // The test does not create the "tavro-team" folder. The save puts the settings there, and
  // LoadSettings reads them back equal.
  std::shared_ptr<App> a = stateIn(f.dir + "/tavro-team");
  look::Settings s = look::DefaultSettings();
  s.ThemeDark = "纸本·夜";
  a->setSettings(s);
  EXPECT_EQ(a->set, s);
  EXPECT_EQ(a->notice, "");
  EXPECT_EQ(look::LoadSettings(f.dir + "/tavro-team"), s);

  std::shared_ptr<App> homeless = stateIn("");
  homeless->setSettings(s);
  EXPECT_EQ(homeless->set, s) << "in force whatever the save gives";
  // The empty config folder makes the save fail with a home-directory message, while the settings
  // still take effect.
  EXPECT_EQ(homeless->notice, "无法保存外观设置：找不到用户的主目录");
  EXPECT_TRUE(homeless->failed);
}

TEST(NewApp, ReadsTheCustomThemes) {
  Folder f;
  ASSERT_FALSE(base::MkdirAll(f.dir + "/themes"));
  ASSERT_FALSE(base::WriteFile(f.dir + "/themes/mine.json", R"({"name": "Mine", "inherits": "蓝图"})"));
  // An unparsable file is recorded in `errs` without stopping the valid file from loading.
  ASSERT_FALSE(base::WriteFile(f.dir + "/themes/bad.json", "{"));
  std::shared_ptr<App> a = stateIn(f.dir);
  ASSERT_NE(a->themes->Find("Mine"), nullptr);
  EXPECT_EQ(a->themes->errs.size(), 1u);
  EXPECT_EQ(a->set, look::DefaultSettings());
}

}  // namespace
}  // namespace app
