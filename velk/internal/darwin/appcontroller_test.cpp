/*
 * Exercises the macOS application controller against a fake AppKit loaded into a Binding. Each
 * test builds a Backend on it, calls the controller through the platform interface, and reads the
 * fake's recorded state (activation policy, dock tile, attention requests, views, bundle, about
 * panels) to see which messages were sent. Several tests also ask the fake runtime for violations
 * or leaks, so they check reference balance as well as results.
 */
#include "velk/internal/darwin/appcontroller.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velk/internal/darwin/darwintest/fake_appkit.h"
#include "velk/internal/darwin/darwintest/helpers.h"
#include "velk/internal/darwin/darwintest/menu_fake.h"
#include "velk/internal/headless/headless.h"

namespace velk::darwin {
namespace {

namespace dt = darwintest;
using darwintest::FakeAppKit;

// Each pair becomes an enabled, visible item with that ID and label.
platform::Menu menuOf(std::vector<std::pair<std::int64_t, std::string>> items) {
  platform::Menu m;
  for (auto& [id, label] : items) {
    platform::MenuItem i;
    i.ID = id;
    i.Label = label;
    i.Enabled = i.Visible = true;
    m.Items.push_back(i);
  }
  return m;
}

// The span aliases the string's bytes without copying, so the string must outlive it; a temporary
// lasts to the end of the full expression that holds the call.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

class Controller : public ::testing::Test {
 protected:
  // The fake must be loaded into the binding before the Backend is made, and Init must succeed or
  // the test stops.
  void SetUp() override {
    fake.Load(bd);
    be = std::make_unique<Backend>(bd);
    ASSERT_FALSE(be->Init(app, {}));
  }
  // The backend goes first, while the fake and binding it sends through are still alive.
  void TearDown() override { be.reset(); }
  platform::AppController& c() { return be->App(); }

  FakeAppKit fake;
  Binding bd;
  darwintest::MenuClicks app;
  std::unique_ptr<Backend> be;
};

TEST_F(Controller, ActivationPolicies) {
  struct Row {
    const char* policy;
    std::uint64_t value;
    bool activates;
  };
  // The rows pin down the mapping: case matters, empty or unknown text falls to 0, and only
  // "regular" activates.
  const Row rows[] = {
      {"", 0, false}, {"Regular", 0, false}, {"regular", 0, true}, {"accessory", 1, false}, {"prohibited", 2, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.policy);
    const int before = fake.Activations();
    c().SetActivationPolicy(row.policy);
    EXPECT_EQ(fake.ActivationPolicy(), row.value);
    // Counted as a difference, so activations from earlier rows do not count.
    EXPECT_EQ(fake.Activations() - before, row.activates ? 1 : 0);
  }
}

TEST_F(Controller, BadgeBounceAndVisibility) {
  c().SetBadge("3");
  EXPECT_EQ(c().Badge(), "3");
  c().SetBadge("");
  // Clearing removes the badge from the tile instead of leaving an empty label.
  EXPECT_FALSE(dt::Dock().Badge.has_value());
  EXPECT_EQ(c().Badge(), "");

  const std::int64_t id = c().Bounce(true);
  // The identifier Bounce answers is the one the fake holds, and cancelling it empties the list.
  EXPECT_EQ(fake.AttentionRequests(), std::vector<std::int64_t>{id});
  c().CancelBounce(id);
  EXPECT_TRUE(fake.AttentionRequests().empty());

  c().Hide();
  EXPECT_TRUE(c().IsHidden());
  c().Unhide();
  EXPECT_FALSE(c().IsHidden());
}

TEST_F(Controller, TheDockMenuKeepsOneOwnerAndReleasesReplacedMenus) {
  c().SetDockMenu(menuOf({{1, "New Window"}}));
  const Handle first = fake.DockMenu();
  ASSERT_NE(first, 0u);
  const Handle first_item = dt::Menu(first).Items[0];
  const std::int64_t owner = be->dockMenuOwner();
  EXPECT_NE(owner, 0);

  c().SetDockMenu(menuOf({{2, "Quiet"}, {3, "Quit"}}));
  // Replacing the menu must free the old menu and its item, while the owner number stays the same.
  EXPECT_FALSE(dt::Alive(first));
  EXPECT_FALSE(dt::Alive(first_item));
  EXPECT_EQ(be->dockMenuOwner(), owner);
  const Handle second = fake.DockMenu();
  dt::ClickItem(dt::Menu(second).Items[1]);
  // Index 1 is "Quit" with ID 3; its click reaches the handler under that ID, so the new menu
  // works under the kept owner.
  EXPECT_EQ(app.Clicked, std::vector<std::int64_t>{3});

  c().SetDockMenu(platform::Menu{});
  EXPECT_EQ(fake.DockMenu(), 0u);
  EXPECT_FALSE(dt::Alive(second));
  // The fake runtime must have recorded no violations across the replacements and the clear.
  EXPECT_TRUE(fake.Runtime.Violations().empty());
}

TEST_F(Controller, DockIcons) {
  // Tracks objects from here on, so the final check catches an image that was never released.
  fake.Runtime.MarkLeaks();
  base::Error err = c().SetDockIcon(bytes("64x64"));
  EXPECT_FALSE(err);
  const Handle icon = dt::Dock().Icon;
  EXPECT_NE(icon, 0u);
  // The fake accepts "64x64" as image data and rejects "bad"; the failed load must keep the
  // earlier icon.
  err = c().SetDockIcon(bytes("bad"));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "velk: invalid image data");
  EXPECT_TRUE(base::Is(err, ErrInvalidImage));  // the one value the clipboard answers too
  EXPECT_EQ(dt::Dock().Icon, icon);
  EXPECT_FALSE(c().SetDockIcon({}));  // back to the bundle's icon
  EXPECT_EQ(dt::Dock().Icon, 0u);
  EXPECT_TRUE(fake.Runtime.Leaks().empty());
}

TEST_F(Controller, PackageRecords) {
  struct Row {
    const char* name;
    std::string path;
    std::map<std::string, std::string> info;
    std::optional<platform::PackageInfo> want;
  };
  const std::map<std::string, std::string> full = {{"CFBundleDisplayName", "Team Desk"},
                                                   {"CFBundleName", "Team"},
                                                   {"CFBundleShortVersionString", "1.4"},
                                                   {"CFBundleIdentifier", "dev.team.desk"}};
  // A record needs a path ending exactly in ".app"; the last row shows the name falling back to
  // CFBundleName and the missing keys giving empty text.
  const Row rows[] = {
      {"bare executable", "/usr/local/bin/team", full, std::nullopt},
      {"upper-case suffix", "/Applications/Team.APP", full, std::nullopt},
      {"short path", "app", full, std::nullopt},
      {"bundle", "/Applications/Team.app", full, platform::PackageInfo{"Team Desk", "1.4", "dev.team.desk"}},
      {"no display name", "/Applications/Team.app", {{"CFBundleName", "Team"}}, platform::PackageInfo{"Team", "", ""}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fake.SetBundle(row.path, row.info);
    auto got = c().Package();
    ASSERT_EQ(got.has_value(), row.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->Name, row.want->Name);
    EXPECT_EQ(got->Version, row.want->Version);
    EXPECT_EQ(got->Identifier, row.want->Identifier);
  }
}

TEST_F(Controller, TheDockProgressBar) {
  be->setDockProgress("", 0);  // no bar: nothing, not even a redraw
  EXPECT_EQ(dt::Dock().ContentView, 0u);
  EXPECT_EQ(dt::Dock().Displays, 0);

  be->setDockProgress("normal", 0.5);
  const Handle view = dt::Dock().ContentView;
  ASSERT_NE(view, 0u);
  const auto subviews = fake.View(view).Subviews;
  ASSERT_EQ(subviews.size(), 3u);  // icon, track, fill
  const Handle icon = subviews[0], track = subviews[1], fill = subviews[2];
  // On the fake's tile, normal at 0.5 gives a track 116 wide and a fill of half that, 58.
  EXPECT_EQ(fake.View(track).Frame.Size.Width, 116);
  EXPECT_EQ(fake.View(fill).Frame.Size.Width, 58);
  EXPECT_FALSE(fake.View(fill).Hidden);

  struct Row {
    const char* mode;
    double fraction;
    double fill_width;
    bool shown;
  };
  // Indeterminate fills the whole track; a zero fraction or NaN hides the fill at width 14, while
  // 0.01 shows it at that same width.
  const Row rows[] = {
      {"indeterminate", 0, 116, true},
      {"normal", 0, 14, false},
      {"normal", 0.01, 14, true},
      {"error", std::numeric_limits<double>::quiet_NaN(), 14, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.mode << " " << row.fraction);
    be->setDockProgress(row.mode, row.fraction);
    EXPECT_EQ(dt::Dock().ContentView, view);  // the bar is reused
    EXPECT_EQ(fake.View(fill).Frame.Size.Width, row.fill_width);
    EXPECT_EQ(fake.View(fill).Hidden, !row.shown);
  }

  // An icon set while the bar shows is drawn from the next update on.
  ASSERT_FALSE(c().SetDockIcon(bytes("64x64")));
  be->setDockProgress("normal", 0.2);
  // The icon view must show the icon set before this update.
  EXPECT_EQ(dt::ImageOf(icon), dt::Dock().Icon);

  const int displays = dt::Dock().Displays;
  be->setDockProgress("", 0);
  EXPECT_EQ(dt::Dock().ContentView, 0u);
  // Removing a bar that exists redraws exactly once, and all four views must be dead afterwards.
  EXPECT_EQ(dt::Dock().Displays, displays + 1);
  for (Handle v : {view, icon, track, fill}) EXPECT_FALSE(dt::Alive(v));
  EXPECT_TRUE(fake.Runtime.Violations().empty());
}

TEST_F(Controller, AboutPanelRecentDocumentsAndWebViews) {
  const int before = fake.Activations();
  c().ShowAboutPanel({});
  c().ShowAboutPanel({"Team", "", "7", "", "Made by the team"});
  const auto panels = dt::Dock().AboutPanels;
  ASSERT_EQ(panels.size(), 2u);
  EXPECT_TRUE(panels[0].empty());  // AppKit fills in the bundle's values
  EXPECT_EQ(panels[1], (std::map<std::string, std::string>{
                           {"ApplicationName", "Team"}, {"Version", "7"}, {"Credits", "attributed:Made by the team"}}));
  // Each ShowAboutPanel call activates once, the empty one included.
  EXPECT_EQ(fake.Activations() - before, 2);

  EXPECT_FALSE(c().AddRecentDocument("/tmp/notes.txt"));
  EXPECT_EQ(dt::Dock().RecentDocuments.size(), 1u);
  EXPECT_FALSE(c().ClearRecentDocuments());
  EXPECT_TRUE(dt::Dock().RecentDocuments.empty());

  EXPECT_FALSE(be->WebViewAvailable());
  // The class is added with NSObject as its superclass; WebViewAvailable only looks the class up
  // by name.
  fake.Runtime.AddClass("WKWebView", fake.Runtime.AddClass("NSObject"));
  EXPECT_TRUE(be->WebViewAvailable());
}

}  // namespace
}  // namespace velk::darwin
