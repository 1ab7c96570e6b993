/*
 * Tests the GTK services through the shared test backend. The theme must follow GtkSettings and
 * report their changes, the shell must state what failed, and the network status must mirror GIO's
 * monitor. Displays and the cursor must match GDK's monitors and a pointer moved by xdotool, and
 * each operation Linux lacks must answer an unsupported error. The tests change the process-wide
 * default GtkSettings and share one recording handler, so call counts are compared before and
 * after each step.
 */
#include <gtk/gtk.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velk/internal/gtk/testenv_test.h"

namespace velk::gtk {
namespace {

// Counts the "theme" reports recorded so far by the shared app handler. The count only grows
// across tests, so callers compare differences.
int themeCalls() {
  const std::vector<std::string>& calls = testApp().handler.Calls;
  return static_cast<int>(std::count(calls.begin(), calls.end(), "theme"));
}

TEST(ThemeTest, TheAppearanceFollowsGtksSettingsAndReportsTheirChanges) {
  TestApp& app = testApp();
  platform::Theme& theme = app.backend->Theme();
  GtkSettings* s = gtk_settings_get_default();
  // Starts from light, so that setting TRUE next is a real change and fires a notify signal.
  g_object_set(s, "gtk-application-prefer-dark-theme", FALSE, nullptr);
  EXPECT_FALSE(theme.IsDark());
  int before = themeCalls();
  g_object_set(s, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  // g_object_set emits notify synchronously, so the report is counted without turning the main
  // loop.
  EXPECT_GT(themeCalls(), before);
  EXPECT_TRUE(theme.IsDark());
  // A forced source wins over the setting.
  theme.SetSource("light");
  EXPECT_FALSE(theme.IsDark());
  // Any source other than "dark" or "light" falls back to the settings again.
  theme.SetSource("system");
  EXPECT_TRUE(theme.IsDark());
  g_object_set(s, "gtk-application-prefer-dark-theme", FALSE, nullptr);
  EXPECT_FALSE(theme.IsDark());

  // 96·1024·3/2 is 147456 Xft dpi units, which is a text scale of 1.5. Antialias 1 with "rgb"
  // subpixels should give subpixel rendering.
  g_object_set(s, "gtk-font-name", "DejaVu Sans Bold 13", "gtk-xft-dpi", 96 * 1024 * 3 / 2, "gtk-enable-animations",
               FALSE, "gtk-xft-antialias", 1, "gtk-xft-rgba", "rgb", "gtk-xft-hinting", 1, "gtk-xft-hintstyle",
               "hintslight", nullptr);
  EXPECT_EQ(theme.UIFont(), "DejaVu Sans");
  platform::Preferences p = theme.Preferences();
  EXPECT_DOUBLE_EQ(p.TextScale, 1.5);
  EXPECT_TRUE(p.ReduceMotion);
  EXPECT_FALSE(p.HighContrast);
  EXPECT_EQ(p.Accent.A, 255);  // the theme's selection colour
  platform::FontRendering r = theme.FontRendering();
  EXPECT_EQ(r.Antialias, "subpixel");
  EXPECT_EQ(r.Hinting, "hintslight");
  EXPECT_EQ(r.Subpixels, "rgb");
  g_object_set(s, "gtk-enable-animations", TRUE, nullptr);
  EXPECT_FALSE(theme.Preferences().ReduceMotion);
}

TEST(ShellTest, OpeningAnswersWhatWentWrong) {
  platform::Shell& shell = testApp().backend->Shell();
  // A string with no scheme is invalid. An unknown scheme passes validation but finds no
  // application.
  EXPECT_EQ(shell.OpenExternal("not a url").Text(), "velk: invalid URL \"not a url\"");
  EXPECT_EQ(shell.OpenExternal("velk-no-such-scheme:x").Text(),
            "velk: no application can open \"velk-no-such-scheme:x\"");
  base::Error gone = shell.TrashItem("/nonexistent/velk-no-such-file");
  // A truthy Error is a failure, and GIO's message follows the fixed prefix.
  EXPECT_TRUE(gone);
  EXPECT_TRUE(gone.Text().starts_with("velk: cannot move \"/nonexistent/velk-no-such-file\" to the trash: "));
}

TEST(NetworkTest, TheStatusIsGiosNetworkMonitors) {
  platform::Network& network = testApp().backend->Network();
  GNetworkMonitor* m = g_network_monitor_get_default();
  platform::NetworkStatus s = network.Status();
  EXPECT_EQ(s.Online, g_network_monitor_get_network_available(m) != FALSE);
  EXPECT_EQ(s.Metered, g_network_monitor_get_network_metered(m) != FALSE);
  // The second Watch returns early because the monitor is already stored.
  network.Watch();
  network.Watch();  // once is enough
}

TEST(ScreenTest, DisplaysAndTheCursorPointAreGdksMonitorsAndPointer) {
  platform::Screen& screen = testApp().backend->Screen();
  std::vector<platform::Display> displays = screen.Displays();
  ASSERT_FALSE(displays.empty());
  const platform::Display& d = displays.front();
  EXPECT_TRUE(d.Primary);
  // The first display must be primary and bounded by GDK's monitor 0.
  GdkMonitor* m = gdk_display_get_monitor(gdk_display_get_default(), 0);
  GdkRectangle g;
  gdk_monitor_get_geometry(m, &g);
  EXPECT_EQ(d.Bounds, (platform::Rect{g.x, g.y, g.width, g.height}));
  // The work area must lie within the bounds horizontally.
  EXPECT_GE(d.WorkArea.X, d.Bounds.X);
  EXPECT_LE(d.WorkArea.X + d.WorkArea.Width, d.Bounds.X + d.Bounds.Width);
  EXPECT_GE(d.ScaleFactor, 1);
  ASSERT_FALSE(gtktest::Xdo({"mousemove", "123", "45"}));
  // Polls because the pointer move made by xdotool reaches GDK asynchronously.
  EXPECT_TRUE(gtktest::Until(*testApp().backend, [&] { return screen.CursorPoint() == platform::Point{123, 45}; }));
}

TEST(UnsupportedTest, WhatLinuxLacksAnswersUnsupported) {
  platform::Backend& b = *testApp().backend;
  platform::AppController& app = b.App();
  struct Row {
    const char* what;
    std::function<base::Error()> call;
  };
  // Each row names the operation exactly as it appears in the message, so the loop checks both the
  // error kind and the text prefix.
  const Row rows[] = {
      {"NewTray", [&] {
         struct NoTray : platform::TrayHandler {
           void AppearanceChanged() override {}
           void Clicked() override {}
           void RightClicked() override {}
         } handler;
         auto t = b.NewTray(handler);
         // Converts each result into an Error. Success gives an empty Error, which fails the
         // base::Is check.
         return t ? base::Error{} : t.error();
       }},
      {"RegisterHotkey", [&] { return b.RegisterHotkey(1, "CmdOrCtrl+Shift+K"); }},
      {"AddRecentDocument", [&] { return app.AddRecentDocument("/tmp/x"); }},
      {"ClearRecentDocuments", [&] { return app.ClearRecentDocuments(); }},
      {"RegisterURLScheme", [&] { return app.RegisterURLScheme("velk-test", "x", "/bin/true"); }},
      {"UnregisterURLScheme", [&] { return app.UnregisterURLScheme("velk-test", "x", "/bin/true"); }},
      {"SetDockIcon", [&] { return app.SetDockIcon({}); }},
      {"SetJumpList", [&] { return app.SetJumpList({}); }},
      {"SetOpenAtLogin", [&] { return app.SetOpenAtLogin(true, "x", "/bin/true", ""); }},
      {"OpenApplication", [&] { return b.Shell().OpenApplication("/bin/true"); }},
      {"FileIcon", [&] {
         auto icon = b.Shell().FileIcon("/bin/true", 32);
         return icon ? base::Error{} : icon.error();
       }},
  };
  for (const Row& r : rows) {
    base::Error err = r.call();
    EXPECT_TRUE(base::Is(err, base::ErrUnsupported)) << r.what;
    EXPECT_TRUE(err.Text().starts_with(std::string("velk: ") + r.what + " is not supported on Linux: ")) << err.Text();
  }
  // The rest answer nothing.
  app.SetBadge("3");
  // SetBadge is ignored, so the badge stays empty.
  EXPECT_EQ(app.Badge(), "");
  EXPECT_EQ(app.Bounce(true), 0);
  EXPECT_FALSE(app.OpenAtLogin("x", "/bin/true", ""));
  EXPECT_FALSE(app.IsURLSchemeRegistered("velk-test", "x", "/bin/true"));
}

}  // namespace
}  // namespace velk::gtk
