/*
 * Checks the screen backend against a fake AppKit desktop. It covers display order, the flip from
 * AppKit's bottom-left rectangles to top-left ones, rounding of rotation and cursor coordinates,
 * and the empty desktop.
 */
#include "velk/internal/darwin/screen.h"

#include <gtest/gtest.h>

#include "velk/internal/darwin/backend.h"
#include "velk/internal/darwin/darwintest/desktop_fake.h"
#include "velk/internal/darwin/darwintest/fake_appkit.h"
#include "velk/internal/darwin/window.h"

namespace velk::darwin {
namespace {

using darwintest::FakeAppKit;
using darwintest::FakeDesktop;

class Screens : public ::testing::Test {
 protected:
  void SetUp() override { fake.Load(b); }
  FakeAppKit fake;
  FakeDesktop desktop{fake};
  Binding b;
  screen scr{b};
};

TEST_F(Screens, ListsThePrimaryFirstInTopLeftCoordinates) {
  // The secondary's AppKit top is -180 + 1080 = 900, so its flipped y is 900 - 900 = 0. The
  // primary's visible top is 70 + 805 = 875, so its work area starts at 900 - 875 = 25.
  desktop.SetScreens({
      {.Frame = {{0, 0}, {1440, 900}}, .Visible = {{0, 70}, {1440, 805}}, .Number = 7, .Scale = 2,
       .Rotation = 0, .Builtin = true, .Name = "Built-in Retina Display"},
      {.Frame = {{-1920, -180}, {1920, 1080}}, .Visible = {{-1920, -180}, {1920, 1055}}, .Number = 9, .Scale = 1,
       .Rotation = 89.6, .Builtin = false, .Name = "DELL U2720Q"},
  });
  auto d = scr.Displays();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].ID, 7);
  EXPECT_TRUE(d[0].Primary);
  EXPECT_TRUE(d[0].Internal);
  EXPECT_EQ(d[0].Bounds, (platform::Rect{0, 0, 1440, 900}));
  EXPECT_EQ(d[0].WorkArea, (platform::Rect{0, 25, 1440, 805}));  // below the menu bar, above the dock
  EXPECT_EQ(d[0].ScaleFactor, 2);
  EXPECT_EQ(d[0].Label, "Built-in Retina Display");
  EXPECT_EQ(d[1].ID, 9);
  EXPECT_FALSE(d[1].Primary);
  EXPECT_EQ(d[1].Bounds, (platform::Rect{-1920, 0, 1920, 1080}));
  // The fake's rotation of 89.6 rounds to 90.
  EXPECT_EQ(d[1].Rotation, 90);
  EXPECT_EQ(primaryScreenHeight(b), 900);
}

TEST_F(Screens, CursorAtTheTopLeftOfThePrimaryIsTheOrigin) {
  // AppKit y 900 on a 900-point primary is the top edge, so y becomes 0.
  desktop.SetMouse({0, 900});
  EXPECT_EQ(scr.CursorPoint(), (platform::Point{0, 0}));
  desktop.SetMouse({100.5, 0.5});
  EXPECT_EQ(scr.CursorPoint(), (platform::Point{101, 900}));  // 899.5 rounds away from zero
  // With no screens, Displays returns nothing and the primary height used for flipping is 0.
  desktop.SetScreens({});
  EXPECT_TRUE(scr.Displays().empty());
  EXPECT_EQ(primaryScreenHeight(b), 0);
}

}  // namespace
}  // namespace velk::darwin
