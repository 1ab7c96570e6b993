/*
 * Tests the darwin theme in two layers: the pure accent helpers are checked against a table of
 * components, and the backend's Theme is driven through a fake AppKit and fake desktop. The
 * fixture loads the fake into the binding before the backend is built. The tests then check how a
 * theme source forces or releases the application's appearance, how IsDark follows it, and how
 * Preferences reports the accent and the accessibility options.
 */
#include "velk/internal/darwin/theme.h"

#include <memory>

#include <gtest/gtest.h>

#include "velk/internal/darwin/backend.h"
#include "velk/internal/darwin/darwintest/desktop_fake.h"
#include "velk/internal/darwin/darwintest/fake_appkit.h"
#include "velk/internal/headless/headless.h"

namespace velk::darwin {
namespace {

using darwintest::FakeAppKit;
using darwintest::FakeDesktop;

TEST(ThemeCore, AccentComponents) {
  struct Row {
    double c;
    std::uint8_t want;
  };
  // Worked rows: 0.5 × 255 = 127.5, plus a half is 128.0, which gives 128. 0.498 × 255 = 126.99,
  // plus a half is 127.49, which truncates to 127. -0.2 and 1.3 are clamped to 0 and 1 first,
  // giving 0 and 255.
  for (const Row& r : {Row{-0.2, 0}, Row{0, 0}, Row{0.5, 128}, Row{0.498, 127}, Row{1, 255}, Row{1.3, 255}}) {
    SCOPED_TRACE(r.c);
    EXPECT_EQ(accentComponent(r.c), r.want);
  }
  EXPECT_EQ(accentColor(0.5, 0.5, 0.5), (platform::Color{128, 128, 128, 255}));
}

class Themes : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.Load(b);
    be = std::make_unique<Backend>(b);
    // Init returns an error value, so false means the backend started.
    ASSERT_FALSE(be->Init(h, {}));
  }
  FakeAppKit fake;
  // Declared after fake because it is built from it; members are constructed in declaration order.
  FakeDesktop desktop{fake};
  Binding b;
  headless::QuietHandler h;
  std::unique_ptr<Backend> be;
};

TEST_F(Themes, ASourceForcesTheAppearanceOthersFollowTheSystem) {
  platform::Theme& t = be->Theme();
  EXPECT_FALSE(t.IsDark());
  t.SetSource("dark");
  EXPECT_TRUE(t.IsDark());
  EXPECT_EQ(desktop.ForcedAppearance(), kAppearanceDark);
  t.SetSource("system");
  EXPECT_EQ(desktop.ForcedAppearance(), "");
  EXPECT_FALSE(t.IsDark());
  // With the source on "system", nothing is forced, so IsDark now follows the appearance the fake
  // desktop reports.
  desktop.SetSystemAppearance(std::string(kAppearanceDark));
  EXPECT_TRUE(t.IsDark());
  t.SetSource("light");
  EXPECT_FALSE(t.IsDark());
  EXPECT_EQ(t.UIFont(), "");
}

TEST_F(Themes, TheAccentResolvesForTheApplicationsAppearance) {
  platform::Theme& t = be->Theme();
  // The first triple is the accent for the light appearance, the second for dark: 0.478 × 255 +
  // 0.5 = 122.39 gives 122, and 0.55 × 255 + 0.5 = 140.75 gives 140.
  desktop.SetAccent(std::array<double, 3>{0.0, 0.478, 1.0}, std::array<double, 3>{0.55, 0.55, 0.55});
  desktop.SetAccessibility(true, false, true);
  auto p = t.Preferences();
  EXPECT_EQ(p.Accent, (platform::Color{0, 122, 255, 255}));
  EXPECT_TRUE(p.ReduceMotion);
  EXPECT_FALSE(p.ReduceTransparency);
  EXPECT_TRUE(p.HighContrast);
  // Zero is the text scale this backend reports for every call shown here.
  EXPECT_EQ(p.TextScale, 0);
  t.SetSource("dark");
  EXPECT_EQ(t.Preferences().Accent, (platform::Color{140, 140, 140, 255}));
  EXPECT_EQ(desktop.CurrentAppearance(), "");  // the drawing appearance is put back
  desktop.SetAccent(std::nullopt, std::nullopt);
  // With no accent from the desktop, Preferences reports a default-constructed colour.
  EXPECT_EQ(t.Preferences().Accent, platform::Color{});
}

}  // namespace
}  // namespace velk::darwin
