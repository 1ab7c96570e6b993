/*
 * Checks the window decisions that need no native object against fixed inputs: tables of options
 * against the style they must produce, frame and title-bar numbers traced by hand, and call
 * sequences for the functions that keep state in a bool the caller owns. SCOPED_TRACE names the
 * failing row in the table-driven checks.
 */
#include "velk/internal/darwin/windowcore.h"

#include <gtest/gtest.h>

namespace velk::darwin {
namespace {

TEST(WindowStyle, FollowsTheOptions) {
  platform::WindowOptions plain;
  // A fully enabled window, with mask 15 and collection 128; every row but the panel copies it.
  plain.Closable = plain.Minimizable = plain.Resizable = plain.Maximizable = plain.Fullscreenable = true;
  platform::WindowOptions frameless = plain;
  frameless.Frameless = true;
  frameless.TitleBarStyle = "hiddenInset";
  platform::WindowOptions inset = plain;
  inset.TitleBarStyle = "hiddenInset";
  inset.HideWindowButtons = true;
  platform::WindowOptions hidden = plain;
  hidden.TitleBarStyle = "hidden";
  platform::WindowOptions other = plain;
  other.TitleBarStyle = "unified";
  platform::WindowOptions panel;
  panel.Panel = true;
  panel.AlwaysOnTop = true;

  struct Row {
    const char* name;
    const platform::WindowOptions& opts;
    std::uint64_t mask;
    bool hidden, buttonsHidden, toolbar;
    std::string_view cls;
    std::uint64_t collection;
    std::int64_t level;
  };
  // Frameless wins over its hiddenInset style, so that row gets no toolbar. "unified" is not a
  // hidden style and changes nothing. The panel row expects only the titled and non-activating
  // bits, collection 329, and the floating level 3 from AlwaysOnTop.
  const Row rows[] = {
      {"default", plain, 15, false, false, false, "VeLkWindow", 128, 0},
      {"frameless", frameless, 15 | 0x8000, true, true, false, "VeLkWindow", 128, 0},
      {"hiddenInset without buttons", inset, 15 | 0x8000, true, true, true, "VeLkWindow", 128, 0},
      {"hidden", hidden, 15 | 0x8000, true, false, false, "VeLkWindow", 128, 0},
      {"another style word", other, 15, false, false, false, "VeLkWindow", 128, 0},
      {"panel", panel, 1 | 0x80, false, false, false, "VeLkPanel", 329, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    windowStyle s = styleFor(row.opts);
    EXPECT_EQ(s.mask, row.mask);
    EXPECT_EQ(s.hiddenTitleBar, row.hidden);
    EXPECT_EQ(s.hideButtons, row.buttonsHidden);
    EXPECT_EQ(s.toolbar, row.toolbar);
    EXPECT_EQ(s.className, row.cls);
    EXPECT_EQ(s.collection, row.collection);
    EXPECT_EQ(s.level, row.level);
  }
  // Maximizable is never set on the panel, so zoom stays disabled.
  EXPECT_TRUE(styleFor(panel).zoomDisabled);
  platform::WindowOptions still;  // no full screen: full-screen none
  EXPECT_EQ(styleFor(still).collection, kFullScreenNone);
}

TEST(WindowStyle, SizeLimits) {
  platform::WindowOptions o;
  EXPECT_FALSE(styleFor(o).minSize);
  EXPECT_FALSE(styleFor(o).maxSize);
  o.MinSize = {200, 0};
  o.MaxSize = {0, 500};
  windowStyle s = styleFor(o);
  ASSERT_TRUE(s.minSize && s.maxSize);
  EXPECT_EQ(s.minSize->Width, 200);
  EXPECT_EQ(s.maxSize->Width, kUnbounded);  // 0 leaves the width unbounded
  EXPECT_EQ(s.maxSize->Height, 500);
}

TEST(Coordinates, ConvertAroundThePrimaryDisplay) {
  // 1000 − 100 − 200 = 700; converting back gives the original y and height.
  EXPECT_EQ(rectFromMac(NSRect{{10, 100}, {300, 200}}, 1000), (platform::Rect{10, 700, 300, 200}));
  NSRect back = rectToMac(platform::Rect{10, 700, 300, 200}, 1000);
  EXPECT_EQ(back.Origin.Y, 100);
  EXPECT_EQ(back.Size.Height, 200);
  EXPECT_EQ(rectFromMac(NSRect{{0.5, -0.5}, {2.5, 1.5}}, 0), (platform::Rect{1, -1, 3, 2}));  // halves away from 0
  EXPECT_EQ(rectFromMac(NSRect{{-0.5, 0}, {0, 0}}, 0).X, -1);
}

TEST(Vibrancy, NamesTheMaterials) {
  EXPECT_EQ(vibrancyMaterial("mica"), vibrancyMaterial("under-window"));
  EXPECT_EQ(vibrancyMaterial("under-window"), 21);
  EXPECT_EQ(vibrancyMaterial("acrylic"), 13);
  EXPECT_EQ(vibrancyMaterial("titlebar"), 3);
  EXPECT_FALSE(vibrancyMaterial(""));
  EXPECT_FALSE(vibrancyMaterial("glass"));
}

TEST(TitleBar, MetricsOfACustomTitleBar) {
  titleBarInputs custom;
  custom.hidden = true;
  custom.custom = platform::Point{20, 18};
  custom.close = NSRect{{7, 3}, {14, 14}};
  custom.zoom = NSRect{{47, 3}, {14, 14}};
  custom.frameHeight = 600;
  // The height 2·18+14 = 50 centres the 14-high buttons at y 18, and the left inset
  // ceil(20+47−7+14) = 74 reaches past the zoom button.
  EXPECT_EQ(titleBarMetrics(custom), (platform::TitleBar{50, 74, 0}));

  titleBarInputs standard = custom;
  standard.custom.reset();
  standard.contentLayout = NSRect{{0, 0}, {800, 572}};
  // Without a custom position the height is 600 − 0 − 572 = 28 and the left inset is ceil(47+14) =
  // 61.
  EXPECT_EQ(titleBarMetrics(standard), (platform::TitleBar{28, 61, 0}));

  struct Row {
    const char* name;
    void (*change)(titleBarInputs&);
  };
  // Each row breaks one precondition on a copy of the custom case, and each must give an all-zero
  // TitleBar.
  const Row zeros[] = {
      {"frame shown", [](titleBarInputs& t) { t.hidden = false; }},
      {"closed", [](titleBarInputs& t) { t.closed = true; }},
      {"full screen", [](titleBarInputs& t) { t.fullScreen = true; }},
      {"buttons hidden", [](titleBarInputs& t) { t.hideButtons = true; }},
      {"no zoom button", [](titleBarInputs& t) { t.zoom.reset(); }},
  };
  for (const Row& row : zeros) {
    SCOPED_TRACE(row.name);
    titleBarInputs t = custom;
    row.change(t);
    EXPECT_EQ(titleBarMetrics(t), platform::TitleBar{});
  }
}

TEST(TitleBar, ButtonsSitCentredInTheirBar) {
  // The height is 2·18+14 = 50. The origins step 20 apart from x 20, giving 20, 40 and 60, all at
  // y 18.
  trafficLights t = layoutButtons(platform::Point{20, 18}, 14, 20);
  EXPECT_EQ(t.height, 50);
  EXPECT_EQ(t.origins[0].X, 20);
  EXPECT_EQ(t.origins[2].X, 60);
  EXPECT_EQ(t.origins[1].Y, 18);
}

TEST(Workspaces, OnThenOffRestoresFullScreenNone) {
  bool aux = false;
  // Full-screen none is swapped for auxiliary while the window is on all spaces, and the flag
  // remembers the swap.
  std::uint64_t b = workspaceBehavior(kFullScreenNone, true, aux);
  EXPECT_EQ(b, kJoinAllSpaces | kFullScreenAuxiliary);
  EXPECT_TRUE(aux);
  b = workspaceBehavior(b, false, aux);
  EXPECT_EQ(b, kFullScreenNone);
  EXPECT_FALSE(aux);
  EXPECT_EQ(workspaceBehavior(b, false, aux), kFullScreenNone);  // restored once only

  // With primary full screen there is no swap. The flag stays false, and turning off only drops
  // join-all-spaces.
  bool aux2 = false;
  EXPECT_EQ(workspaceBehavior(kFullScreenPrimary, true, aux2), kFullScreenPrimary | kJoinAllSpaces);
  EXPECT_FALSE(aux2);
  EXPECT_EQ(workspaceBehavior(kFullScreenPrimary | kJoinAllSpaces, false, aux2), kFullScreenPrimary);
}

TEST(Zoom, ReportsChangesOnlyAndFullScreenIsNotMaximised) {
  bool flag = false;
  // With flag starting false: staying unzoomed reports nothing, zooming reports true once and
  // repeating it reports nothing. Entering full screen while zoomed counts as unmaximised, and
  // unzooming in full screen changes nothing.
  EXPECT_EQ(maximizedChange(false, false, flag), std::nullopt);
  EXPECT_EQ(maximizedChange(true, false, flag), true);
  EXPECT_EQ(maximizedChange(true, false, flag), std::nullopt);
  EXPECT_EQ(maximizedChange(true, true, flag), false);
  EXPECT_EQ(maximizedChange(false, true, flag), std::nullopt);
}

TEST(FullScreen, AToolbarHidesWithTheMenuBar) {
  // The toolbar bit 2048 is added only when there is a toolbar and both auto-hide menu bar and
  // full screen are set.
  EXPECT_EQ(fullScreenPresentation(true, 4 | 1024), 4u | 1024u | 2048u);
  EXPECT_EQ(fullScreenPresentation(false, 4 | 1024), 4u | 1024u);
  EXPECT_EQ(fullScreenPresentation(true, 1024), 1024u);
}

TEST(TitleBar, DoubleClickFollowsTheUserDefault) {
  // An unset value and an unknown one such as "Maximize" both zoom.
  EXPECT_EQ(doubleClickAction(std::nullopt), titleBarAction::Zoom);
  EXPECT_EQ(doubleClickAction("None"), titleBarAction::None);
  EXPECT_EQ(doubleClickAction("Minimize"), titleBarAction::Minimize);
  EXPECT_EQ(doubleClickAction("Maximize"), titleBarAction::Zoom);
}

}  // namespace
}  // namespace velk::darwin
