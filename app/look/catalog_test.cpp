/*
 * Tests LoadCatalog's precedence, error list and folder resolution. Precedence fills two temporary
 * folders and a fake Ghostty source, then checks the order, the sources, which duplicate wins,
 * inheritance, how often Lookup is called and the reported errors. NoFoldersNoErrors shows that
 * absent folders read nothing silently. The last two tests change HOME and XDG_CONFIG_HOME, which
 * Env saves and restores.
 */
#include "app/look/catalog.h"

#include <gtest/gtest.h>

#include "app/look/fixture_test.h"
#include "app/look/settings.h"

namespace app::look {
namespace {

// A Ghostty source of three names; "Missing" cannot be had.
Ghostty fakeGhostty(int* lookups) {
  Ghostty g;
  g.List = [] { return std::vector<std::string>{"Dracula", "Fake One", "Missing"}; };
  g.Lookup = [lookups](std::string_view name) -> base::Result<terminal::Theme> {
    // The counter records each Lookup, so a test can show that hidden names are never looked up.
    ++*lookups;
    if (name == "Missing") return std::unexpected(base::Error::New("terminal: Ghostty has no theme \"Missing\""));
    terminal::Theme t = *terminal::DarkTheme();
    // Dracula gets a dark background and every other name a light one, which the Dark() checks
    // below rely on.
    t.Background = ui::Hex(name == "Dracula" ? "#282a36" : "#fafafa");
    return t;
  };
  return g;
}

TEST(Catalog, Precedence) {
  TempDir app, quib;
  app.Put("b.json", R"({"name": "Same", "colors": {"work": "#000002"}})");
  app.Put("a.json", R"({"name": "Same", "colors": {"work": "#000001"}})");
  app.Put("b2.json", R"({"name": "Inherits Same", "inherits": "Same"})");
  app.Put("z.json", R"({"name": "轻灰", "colors": {"work": "#ff0000"}})");
  app.Put("bad1.json", R"({"colors": {"idle": "#fff"}})");
  app.Put("c.quibtheme", "[meta]\nname = \"Same\"\n[terminal]\n");
  app.Put("0.quibtheme", "[meta]\nname = \"Both\"\n[terminal]\nbackground = \"#000003\"\n");
  app.Put("bad2.quibtheme", "oops\n");
  app.Put("dracula.json", R"({"name": "Dracula"})");
  app.Put("notes.txt", "not a theme");
  quib.Put("e.quibtheme", "[meta]\nname = \"Both\"\n[terminal]\nbackground = \"#000004\"\n");
  quib.Put("f.quibtheme", "[meta]\nname = \"Sibling\"\n[terminal]\n");
  quib.Put("bad3.quibtheme", "[token]\n");
  quib.Put("g.json", R"({"name": "JSON is not read from the sibling's folder"})");

  int lookups = 0;
  const Catalog c = LoadCatalog(app.dir, quib.dir, fakeGhostty(&lookups));
  std::vector<std::string> names;
  std::vector<std::string> sources;
  for (const Theme& t : c.themes) names.push_back(t.Name), sources.push_back(t.Source);
  EXPECT_EQ(names, (std::vector<std::string>{"轻灰", "轻灰·夜", "纸本", "纸本·夜", "蓝图", "蓝图·夜", "Same",
                                             "Inherits Same", "Dracula", "Both", "Sibling", "Fake One"}));
  EXPECT_EQ(sources, (std::vector<std::string>{"内置", "内置", "内置", "内置", "内置", "内置", "自定义", "自定义",
                                               "自定义", "自定义", "Quib", "Ghostty"}));
  EXPECT_EQ(hex(c.Find("Same")->Work), "#000001ff") << "the path that sorts first wins";
  EXPECT_EQ(hex(c.Find("Inherits Same")->Work), "#000001ff") << "JSON files inherit those read before them";
  EXPECT_EQ(c.Find("轻灰")->Source, "内置") << "a custom 轻灰 is dropped";
  EXPECT_EQ(hex(c.Find("Both")->UI.Background), "#000003ff");
  EXPECT_EQ(c.Find("Both")->Source, "自定义") << "the application's folder before the sibling's";
  EXPECT_EQ(c.Find("Dracula")->Source, "自定义") << "a custom name hides a Ghostty theme";
  EXPECT_EQ(c.Find("dracula"), nullptr) << "names match exactly";
  // Of the three Ghostty names, Dracula is already taken, so only "Fake One" and "Missing" are
  // looked up.
  EXPECT_EQ(lookups, 2) << "a hidden Ghostty theme is not looked up";
  // Each listed theme, found by its own name, must be the same element, which shows byName's
  // indexes match `themes`.
  for (size_t i = 0; i < c.themes.size(); ++i) EXPECT_EQ(c.Find(c.themes[i].Name), &c.themes[i]);

  // The errors appear in reading order (first folder's JSON, its .quibtheme files, then the second
  // folder), each prefixed with the file's base name.
  ASSERT_EQ(c.errs.size(), 3u);
  EXPECT_EQ(c.errs[0].Text(), "bad1.json: no color \"idle\"");
  EXPECT_EQ(c.errs[1].Text(), "bad2.quibtheme: line 1: no =");
  EXPECT_EQ(c.errs[2].Text(), "bad3.quibtheme: no terminal colors");
}

TEST(Catalog, NoFoldersNoErrors) {
  int lookups = 0;
  // An empty name and a missing folder both read nothing and add no error: six built-ins plus
  // Dracula and Fake One, at indexes 6 and 7.
  const Catalog c = LoadCatalog("", "/no/such/folder", fakeGhostty(&lookups));
  EXPECT_EQ(c.themes.size(), 8u) << "the built-ins, Dracula and Fake One";
  EXPECT_TRUE(c.errs.empty());
  EXPECT_EQ(c.themes[6].Name, "Dracula");
  EXPECT_EQ(c.themes[6].Source, "Ghostty");
  EXPECT_TRUE(c.themes[6].Dark());
  EXPECT_FALSE(c.themes[7].Dark());
}

// The environment variables a test changes, put back afterwards.
class Env {
 public:
  Env() {
    for (const char* n : {"HOME", "XDG_CONFIG_HOME"}) {
      const char* v = std::getenv(n);
      // An unset variable is saved as nullopt, so the destructor unsets it rather than setting it
      // to an empty string.
      saved_.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  ~Env() {
    for (const auto& [n, v] : saved_) v ? (void)::setenv(n, v->c_str(), 1) : (void)::unsetenv(n);
  }
  // A null value unsets the variable, which is how the rows below give "no home folder".
  void Set(const char* name, const char* value) { value ? ::setenv(name, value, 1) : ::unsetenv(name); }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// This test uses the default Ghostty source. A theme file under XDG_CONFIG_HOME/ghostty/themes
// shows up as "Mine", and the source also supplies more than 600 themes, among them Dracula.
TEST(Catalog, TheTerminalsGhosttyThemes) {
  TempDir cfg;
  Env env;
  env.Set("XDG_CONFIG_HOME", cfg.dir.c_str());
  cfg.Put("ghostty/themes/Mine", "background = #fdfdfd\n");
  const Catalog c = LoadCatalog("", "");
  EXPECT_GT(c.themes.size(), 600u);
  ASSERT_NE(c.Find("Mine"), nullptr);
  EXPECT_EQ(c.Find("Mine")->Source, "Ghostty");
  EXPECT_FALSE(c.Find("Mine")->Dark());
  ASSERT_NE(c.Find("Dracula"), nullptr);
  EXPECT_EQ(hex(c.Find("Dracula")->UI.Background), "#282a36ff");
}

TEST(Folders, FromTheEnvironment) {
  Env env;
  struct Row {
    const char* name;
    const char* home;
    const char* xdg;
    const char* config;
    const char* quib;
  };
  // An empty XDG_CONFIG_HOME falls back to HOME/.config; with no HOME, or an empty one, both
  // folders are empty strings.
  const Row rows[] = {
      {"XDG_CONFIG_HOME", "/home/u", "/cfg", "/cfg/tavro-team", "/cfg/quib/themes"},
      {"an empty XDG_CONFIG_HOME counts as unset", "/home/u", "", "/home/u/.config/tavro-team",
       "/home/u/.config/quib/themes"},
      {"no XDG_CONFIG_HOME", "/home/u", nullptr, "/home/u/.config/tavro-team", "/home/u/.config/quib/themes"},
      {"no home folder", nullptr, nullptr, "", ""},
      {"an empty home folder", "", "", "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    env.Set("HOME", r.home);
    env.Set("XDG_CONFIG_HOME", r.xdg);
    EXPECT_EQ(ConfigDir(), r.config);
    EXPECT_EQ(QuibThemesDir(), r.quib);
  }
}

}  // namespace
}  // namespace app::look
