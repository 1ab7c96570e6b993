// The appearance panel on the view harness: one scenario table of what it
// shows and what its clicks change, the matching rule, and its picture in
// dark appearance.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/appearance.h"
#include "app/apptest/view.h"
#include "app/look/catalog.h"
#include "base/file.h"
#include "velk/internal/headless/headless.h"
#include "velk/modules.h"
#include "velk/plugins/terminal/theme.h"

namespace app {
namespace {

// The table pins the matching rule. " drac " still matches once its spaces are trimmed, and "CUL"
// matches once lowered. "dracula+" fails because the name has no "+". A query of only a tab trims
// to empty, so it matches like the empty query. A substring of a non-Latin name matches too.
TEST(Appearance, Matches) {
  struct Row {
    std::string_view name, query;
    bool want;
  };
  for (const Row& r : {Row{"Dracula", "", true}, Row{"Dracula", "  drac ", true}, Row{"Dracula", "CUL", true},
                       Row{"Dracula", "dracula+", false}, Row{"轻灰·夜", "夜", true}, Row{"Ubuntu", "\t", true}}) {
    SCOPED_TRACE(std::string(r.name) + " / " + std::string(r.query));
    EXPECT_EQ(matches(r.name, r.query), r.want);
  }
}

// The built-in themes and three more: two Ghostty themes (one dark, one
// light) and a dark one of the user's.
std::shared_ptr<const look::Catalog> catalog(std::vector<base::Error> errs = {}) {
  // The built-ins are added first, then three terminal-derived themes. The terminal theme passed
  // decides which slot lists each one: the user's theme and Dracula come from the dark terminal
  // theme, Solarized Light from the light one. The second argument becomes the heading they are
  // grouped under.
  auto c = std::make_shared<look::Catalog>();
  for (const look::Theme& t : look::Builtins()) c->add(t);
  c->add(look::FromTerminal("我的深色", "自定义", *velk::terminal::DarkTheme()));
  c->add(look::FromTerminal("Dracula", "Ghostty", *velk::terminal::DarkTheme()));
  c->add(look::FromTerminal("Solarized Light", "Ghostty", *velk::terminal::LightTheme()));
  // Load errors are carried on the catalog. FooterShowsTheFirstError passes two of them to see
  // which one the footer shows.
  c->errs = std::move(errs);
  return c;
}

// A settings folder of its own, removed afterwards.
struct Folder {
  Folder() {
    // mkdtemp replaces the trailing XXXXXX in place, so it needs the string's writable buffer.
    // Without a folder nothing can run, hence the abort.
    std::string tmpl = ::testing::TempDir() + "app_appearance_XXXXXX";
    if (!::mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
  }
  ~Folder() { std::filesystem::remove_all(dir); }
  std::string dir;
};

// The system appearance for one test, reset afterwards.
struct Appearance {
  // Forcing "dark" or "light" makes the slot the panel opens on predictable. The destructor goes
  // back to "system" so no later test inherits the choice.
  explicit Appearance(bool dark) { velk::Theme.SetSource(dark ? "dark" : "light"); }
  ~Appearance() { velk::Theme.SetSource("system"); }
};

model::Team team() {
  model::Team t;
  t.Project = "demo";
  t.Workspace = "ws-1";
  model::Member lead;
  lead.ID = "lead";
  lead.Name = "项目协调";
  lead.Status = model::Status::Idle;
  t.Members = {lead};
  return t;
}

// Most expected strings carry their quotes, so they match a whole label. For example "\"纸本\"" does
// not match inside "纸本·夜", because a quote does not follow 纸本 there.
bool has(const std::string& dump, std::string_view s) { return dump.find(s) != std::string::npos; }

// Each row gets a fresh folder, appearance, App and harness. The panel is opened, the row's act
// runs, and the dump is checked against want and never. Then check inspects the App.
TEST(Appearance, Scenarios) {
  struct Row {
    const char* name;
    bool dark;
    std::function<void(App&, apptest::ViewHarness&)> act;  // after opening the panel
    std::initializer_list<std::string_view> want;
    std::initializer_list<std::string_view> never;
    std::function<void(App&)> check;
  };
  const auto open = [](App& a, apptest::ViewHarness& h) { ASSERT_TRUE(h.ClickLabel("主题与字体")) << h.Dump(); (void)a; };
  const auto fontsTab = [](App& a, apptest::ViewHarness& h) {
    // The second field marks a family as monospaced. Only "DejaVu Sans Mono" sets it, and only
    // that one appears in the terminal slot's row. The families are set before the tab is clicked,
    // so the tab is built with them.
    a.appear.families = {{"DejaVu Sans", false, false}, {"DejaVu Sans Mono", true, false}, {"Noto Serif", false, false}};
    ASSERT_TRUE(h.ClickLabel("字体"));
  };
  const Row rows[] = {
      {"opening in dark picks the dark slot and dark themes", true, nullptr,
       {"\"深色外观：轻灰·夜\"", "\"Dracula\"", "\"我的深色\"", "\"纸本·夜\""},
       {"\"纸本\"", "\"Solarized Light\""},
       [](App& a) { EXPECT_TRUE(a.appear.open && a.appear.slot == 1 && a.appear.mode == 2 && !a.appear.fonts); }},
      {"the light slot lists light themes", true,
       [](App&, apptest::ViewHarness& h) { ASSERT_TRUE(h.ClickLabel("浅色外观：轻灰")); },
       {"\"纸本\"", "\"Solarized Light\""},
       {"\"Dracula\""},
       [](App& a) { EXPECT_TRUE(a.appear.slot == 0 && a.appear.mode == 1); }},
      {"a row click in the dark slot sets only the dark theme", true,
       [](App&, apptest::ViewHarness& h) { ASSERT_TRUE(h.ClickLabel("Dracula")); },
       {"\"深色外观：Dracula\"", "\"浅色外观：轻灰\""},
       {},
       [](App& a) {
         // A click in the dark slot leaves the light theme at 轻灰. It also writes the choice to
         // appearance.json in the App's settings folder.
         EXPECT_EQ(a.set.ThemeDark, "Dracula");
         EXPECT_EQ(a.set.Theme, "轻灰");
         const base::Result<std::string> saved = base::ReadFile(a.cfg + "/appearance.json");
         ASSERT_TRUE(saved.has_value());
         EXPECT_TRUE(has(*saved, "Dracula")) << *saved;
       }},
      {"headings count the themes left by the query", false,
       [](App& a, apptest::ViewHarness& h) {
         // Mode 0 with " SOLAR" trims and lowers to "solar", which matches only Solarized Light.
         // So the Ghostty heading counts 1 and the 内置 heading, left empty, is not shown.
         a.appear.mode = 0;
         a.appear.query = " SOLAR";
         h.settle();
       },
       {"text \"Ghostty\"", "text \"1\"", "\"Solarized Light\""},
       {"text \"内置\"", "\"Dracula\""},
       nullptr},
      {"a query without matches", false,
       [](App& a, apptest::ViewHarness& h) {
         // A query with no match replaces every heading with the empty-state sentence.
         a.appear.query = "zzz";
         h.settle();
       },
       {"\"没有符合的主题\""}, {"text \"内置\""}, nullptr},
      {"the font list keeps following the theme", false,
       [fontsTab](App& a, apptest::ViewHarness& h) {
         fontsTab(a, h);
         // On the fonts tab the query filters the families. The "跟随主题" entry and the note stay.
         a.appear.query = "zzz";
         h.settle();
       },
       {"\"跟随主题\"", "\"所选字体对所有主题生效\""}, {"\"DejaVu Sans\""}, nullptr},
      {"the interface slot lists every family", false, fontsTab,
       {"\"DejaVu Sans\"", "\"DejaVu Sans Mono\"", "\"Noto Serif\"", "\"界面：系统默认\""}, {"\"终端字号\""}, nullptr},
      {"the terminal slot lists monospaced families", false,
       [fontsTab](App& a, apptest::ViewHarness& h) {
         fontsTab(a, h);
         // Slot 2 is the terminal slot. Its size shows 13 before any change.
         a.appear.slot = 2;
       },
       {"\"DejaVu Sans Mono\"", "text \"终端字号\"", "text \"13\""}, {"\"DejaVu Sans\"", "\"Noto Serif\""}, nullptr},
      {"the name slot reads the theme's family", false,
       [fontsTab](App& a, apptest::ViewHarness& h) {
         // Settings are applied as a changed copy through setSettings. The name slot's label then
         // reads the family the 纸本 theme names.
         look::Settings s = a.set;
         s.Theme = "纸本";
         a.setSettings(s);
         fontsTab(a, h);
       },
       {"\"名称：主题：Songti SC\""}, {}, nullptr},
      {"sizes stop at 20 and show 12.5", false,
       [fontsTab](App& a, apptest::ViewHarness& h) {
         // A half size such as 12.5 is shown with its half. From 19.5, two clicks of the enlarge
         // button must end at exactly 20, so the size stops at 20 rather than passing it.
         fontsTab(a, h);
         a.appear.slot = 2;
         look::Settings s = a.set;
         s.FontSize = 12.5f;
         a.setSettings(s);
         h.settle();
         ASSERT_TRUE(has(h.Dump(), "text \"12.5\""));
         s.FontSize = 19.5f;
         a.setSettings(s);
         h.settle();
         for (int i = 0; i < 2; ++i) ASSERT_TRUE(h.ClickLabel("放大终端字号"));
       },
       {"text \"20\""}, {}, [](App& a) { EXPECT_EQ(a.set.FontSize, 20.f); }},
      {"sizes stop at 10", false,
       [fontsTab](App& a, apptest::ViewHarness& h) {
         // From 10.5, two clicks of the shrink button must end at exactly 10.
         fontsTab(a, h);
         a.appear.slot = 2;
         look::Settings s = a.set;
         s.FontSize = 10.5f;
         a.setSettings(s);
         h.settle();
         for (int i = 0; i < 2; ++i) ASSERT_TRUE(h.ClickLabel("缩小终端字号"));
       },
       {"text \"10\""}, {}, [](App& a) { EXPECT_EQ(a.set.FontSize, 10.f); }},
      {"switching tabs resets slot and query; the shown tab changes nothing", true,
       [](App& a, apptest::ViewHarness& h) {
         // Coming from the themes tab, the first click on 字体 resets the slot to 0 and empties the
         // query. The second click lands on the tab already shown and keeps slot 2 and "mono".
         a.appear.query = "dr";
         ASSERT_TRUE(h.ClickLabel("字体"));
         EXPECT_EQ(a.appear.slot, 0);
         EXPECT_EQ(a.appear.query, "");
         a.appear.slot = 2;
         a.appear.query = "mono";
         ASSERT_TRUE(h.ClickLabel("字体"));
       },
       {}, {}, [](App& a) { EXPECT_TRUE(a.appear.fonts && a.appear.slot == 2 && a.appear.query == "mono"); }},
      {"the footer counts the themes", false, nullptr, {"\"9 个主题\""}, {}, nullptr},
      {"the theme folder opens through the shell", false,
       [](App& a, apptest::ViewHarness& h) {
         // The lambda holds the backend, so it lives as long as openPath.
         std::shared_ptr<velk::headless::Backend> b = velk::headless::New();
         a.openPath = [b](const std::string& p) { return b->Shell().OpenPath(p); };
         ASSERT_TRUE(h.ClickLabel("打开主题文件夹"));
       },
       {}, {},
       [](App& a) {
         // The headless backend opens nothing: its own failure is shown.
         const std::string why = velk::headless::New()->Shell().OpenPath("/").Text();
         // An empty reason would let the notice check pass with the prefix alone. The themes
         // folder is created even though opening it fails.
         EXPECT_FALSE(why.empty());
         EXPECT_EQ(a.notice, "无法打开主题文件夹：" + why);
         EXPECT_TRUE(std::filesystem::is_directory(a.cfg + "/themes"));
       }},
      {"closing", false, [](App&, apptest::ViewHarness& h) { ASSERT_TRUE(h.ClickLabel("关闭外观")); }, {},
       {"\"关闭外观\""}, [](App& a) { EXPECT_FALSE(a.appear.open); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The folder is declared before the App, so it is destroyed after it. Anything the App writes
    // at teardown still finds its folder.
    Folder f;
    const Appearance look(r.dark);
    std::shared_ptr<App> state = newApp(team(), f.dir);
    // The catalog is replaced before the harness is built, so the panel lists these themes.
    state->themes = catalog();
    apptest::ViewHarness h(state);
    App& a = h.app();
    // The view is settled before the entry label is clicked so that the label exists.
    h.settle();
    open(a, h);
    if (r.act) r.act(a, h);
    // Settling after act draws changes a row made directly on a.appear, which no click would have
    // triggered.
    h.settle();
    const std::string dump = h.Dump();
    for (std::string_view w : r.want) EXPECT_TRUE(has(dump, w)) << "missing " << w << " in\n" << dump;
    for (std::string_view n : r.never) EXPECT_FALSE(has(dump, n)) << "unexpected " << n << " in\n" << dump;
    if (r.check) r.check(a);
  }
}

// With errors present, the footer shows the first one instead of the theme count, so no "个主题" text
// appears.
TEST(Appearance, FooterShowsTheFirstError) {
  Folder f;
  std::shared_ptr<App> state = newApp(team(), f.dir);
  state->themes = catalog({base::Error::New("坏主题.json：不是 JSON"), base::Error::New("另一个")});
  apptest::ViewHarness h(state);
  h.settle();
  ASSERT_TRUE(h.ClickLabel("主题与字体"));
  const std::string dump = h.Dump();
  EXPECT_TRUE(has(dump, "\"坏主题.json：不是 JSON\"")) << dump;
  EXPECT_FALSE(has(dump, "个主题\"")) << dump;
}

// The panel in 轻灰·夜 on its themes tab. Regenerate with
// VELK_UPDATE_GOLDENS=1 and look at the picture.
TEST(Appearance, DarkGolden) {
  // The test clicks 全部 before capturing. The element tree and the picture are then compared under
  // the same golden name, each reporting its own error.
  Folder f;
  const Appearance look(true);
  std::shared_ptr<App> state = newApp(team(), f.dir);
  state->themes = catalog();
  apptest::ViewHarness h(state);
  h.settle();
  ASSERT_TRUE(h.ClickLabel("主题与字体"));
  ASSERT_TRUE(h.ClickLabel("全部"));
  base::Error err = h.GoldenText("appearance-dark");
  EXPECT_TRUE(err.ok()) << err.Text();
  err = h.Golden("appearance-dark");
  EXPECT_TRUE(err.ok()) << err.Text();
}

}  // namespace
}  // namespace app
