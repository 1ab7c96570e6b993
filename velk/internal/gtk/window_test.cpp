#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velk/internal/gtk/testenv_test.h"

namespace velk::gtk {
namespace {

using gtktest::RecordingWindow;
using gtktest::Until;

struct OpenWindow {
  RecordingWindow handler;
  std::unique_ptr<platform::Window> window;
  GtkWidget* widget() { return GTK_WIDGET(NativeWindow(*window)); }
};

// Handles the window system's replies to everything sent so far.
void settle() {
  gdk_display_sync(gdk_display_get_default());
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

// A window for `options`, shown and mapped.
std::unique_ptr<OpenWindow> open(platform::WindowOptions options) {
  TestApp& app = testApp();
  auto w = std::make_unique<OpenWindow>();
  auto made = app.backend->NewWindow(options, w->handler);
  EXPECT_TRUE(made.has_value());
  if (!made) return nullptr;
  w->window = std::move(*made);
  w->window->Show();
  EXPECT_TRUE(Until(*app.backend, [&] { return gtktest::Managed(*w->window); }));
  // The window manager places the window after mapping it.
  if (!options.Center && !options.Maximized && !options.FullScreen) {
    Until(*app.backend, [&] {
      platform::Rect b = w->window->Bounds();
      return b.X == options.X && b.Y == options.Y;
    }, std::chrono::seconds(5));
  }
  settle();
  return w;
}

platform::WindowOptions base(std::int64_t width = 400, std::int64_t height = 300) {
  platform::WindowOptions o;
  o.Title = "velk";
  o.X = 100;
  o.Y = 80;
  o.Width = width;
  o.Height = height;
  o.Resizable = o.Closable = o.Minimizable = o.Maximizable = o.Movable = true;
  return o;
}

TEST(WindowTest, OptionsGiveTheGeometryAndTitleBar) {
  struct Row {
    const char* name;
    platform::WindowOptions options;
    platform::Size frame;    // expected Bounds size (0: not checked)
    platform::Size content;  // expected ContentBounds size (0: not checked)
    bool content_at_top;     // the content reaches the frame's top edge
    std::int64_t bar_height;
    bool bar_buttons;        // TitleBar().Left lies right of the buttons' start
  };
  auto with = [](auto change) {
    platform::WindowOptions o = base();
    change(o);
    return o;
  };
  std::vector<Row> rows{
      {"frame size", base(), {400, 300}, {}, false, 0, false},
      {"content size", with([](auto& o) { o.UseContentSize = true; }), {}, {400, 300}, false, 0, false},
      {"frameless", with([](auto& o) { o.Frameless = true; o.TitleBarStyle = "hidden"; }), {400, 300}, {400, 300},
       true, 0, false},
      {"hidden title bar", with([](auto& o) { o.TitleBarStyle = "hidden"; }), {}, {400, 300}, true, 52, true},
      {"hidden inset, own height and button place", with([](auto& o) {
         o.TitleBarStyle = "hiddenInset";
         o.TitleBarHeight = 40;
         o.TrafficLightPosition = platform::Point{20, 10};
       }),
       {}, {400, 300}, true, 40, true},
      {"hidden without buttons", with([](auto& o) {
         o.TitleBarStyle = "hidden";
         o.HideWindowButtons = true;
       }),
       {}, {400, 300}, true, 0, false},
  };
  TestApp& app = testApp();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto w = open(r.options);
    ASSERT_TRUE(w);
    platform::Window& win = *w->window;
    auto fits = [&] {
      platform::Rect b = win.Bounds(), c = win.ContentBounds();
      return (r.frame.Width == 0 || (b.Width == r.frame.Width && b.Height == r.frame.Height)) &&
             (r.content.Width == 0 || (c.Width == r.content.Width && c.Height == r.content.Height));
    };
    Until(*app.backend, fits, std::chrono::seconds(5));
    platform::Rect b = win.Bounds(), c = win.ContentBounds();
    if (r.frame.Width) {
      EXPECT_EQ((platform::Size{b.Width, b.Height}), r.frame);
    }
    if (r.content.Width) {
      EXPECT_EQ((platform::Size{c.Width, c.Height}), r.content);
    }
    EXPECT_EQ(b.X, 100);
    EXPECT_EQ(b.Y, 80);
    if (r.content_at_top) {
      EXPECT_EQ(c.Y, b.Y);
    } else {
      EXPECT_GT(c.Y, b.Y) << "a title bar above the content";
    }
    platform::TitleBar bar = win.TitleBar();
    EXPECT_EQ(bar.Height, r.bar_height);
    EXPECT_EQ(bar.Right, 0);
    if (r.bar_buttons) {
      std::int64_t start = r.options.TrafficLightPosition ? r.options.TrafficLightPosition->X : 0;
      EXPECT_GT(bar.Left, start + 48) << "three buttons wide";
      EXPECT_LT(bar.Left, 200);
    } else {
      EXPECT_EQ(bar.Left, 0);
    }
    EXPECT_EQ(win.Title(), "velk");
    EXPECT_NE(win.Handle(), 0u);
    w->window->Close();
    EXPECT_EQ(w->handler.Count("closed"), 1);
  }
}

TEST(WindowTest, SizeLimitsHold) {
  TestApp& app = testApp();
  platform::WindowOptions o = base();
  o.UseContentSize = true;
  o.MinSize = {300, 200};
  o.MaxSize = {500, 0};  // the height unbounded
  auto w = open(o);
  ASSERT_TRUE(w);
  platform::Rect c = w->window->ContentBounds();
  w->window->SetContentBounds({c.X, c.Y, 900, 700});
  Until(*app.backend, [&] { return w->window->ContentBounds().Height == 700; }, std::chrono::seconds(5));
  c = w->window->ContentBounds();
  EXPECT_EQ(c.Width, 500);
  EXPECT_EQ(c.Height, 700);
  w->window->SetContentBounds({c.X, c.Y, 100, 100});
  Until(*app.backend, [&] { return w->window->ContentBounds().Height == 200; }, std::chrono::seconds(5));
  c = w->window->ContentBounds();
  EXPECT_EQ(c.Width, 300);
  EXPECT_EQ(c.Height, 200);
  EXPECT_GE(w->handler.Count("resized"), 1);
}

// A move asked for right after a resize, before the window system answered
// it, reads the old size back (as SetPosition does) and must not undo the
// resize on its way.
TEST(WindowTest, AMoveRightAfterAResizeKeepsTheNewSize) {
  TestApp& app = testApp();
  for (bool resizable : {true, false}) {
    SCOPED_TRACE(resizable ? "resizable" : "fixed size");
    platform::WindowOptions o = base();
    o.UseContentSize = true;
    o.Resizable = resizable;
    auto w = open(o);
    ASSERT_TRUE(w);
    platform::Window& win = *w->window;
    const platform::Rect c = win.ContentBounds();
    win.SetContentBounds({c.X, c.Y, 480, 200});
    const platform::Rect b = win.Bounds();
    win.SetBounds({b.X + 30, b.Y + 20, b.Width, b.Height});
    auto landed = [&] {
      const platform::Rect now = win.ContentBounds();
      return now.Width == 480 && now.Height == 200 && now.X == c.X + 30;
    };
    Until(*app.backend, landed, std::chrono::seconds(5));
    settle();
    // The size is what matters here; where the window lands is the window
    // manager's, which on a loaded machine may still be placing it.
    const platform::Rect now = win.ContentBounds();
    EXPECT_EQ((platform::Size{now.Width, now.Height}), (platform::Size{480, 200}));
    win.Close();
  }
}

// Resizes the toplevel behind GTK's back, as the window manager may: a
// fixed-size window's size hints go with it.
void giveBack(GtkWidget* widget, std::int64_t width, std::int64_t height) {
  GdkWindow* g = gtk_widget_get_window(widget);
  GdkGeometry fixed{};
  fixed.min_width = fixed.max_width = static_cast<gint>(width);
  fixed.min_height = fixed.max_height = static_cast<gint>(height);
  if (!gtk_window_get_resizable(GTK_WINDOW(widget))) {
    gdk_window_set_geometry_hints(g, &fixed, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }
  gdk_window_resize(g, static_cast<gint>(width), static_cast<gint>(height));
}

// The window system brought the old size back right after a resize landed
// (what a move racing GTK's resize does under openbox: GTK keeps the old
// size hints of a fixed-size window), or later, once the resize had been
// checked. The window asks again and ends at the size asked for; a size the
// user gives a resizable window stands.
TEST(WindowTest, ALostResizeIsAskedForAgain) {
  TestApp& app = testApp();
  struct Case {
    const char* name;
    bool resizable;
    std::int64_t comeback;  // the height the window system gives back
    std::int64_t want;      // the height the window ends at
    bool late = false;      // given back a second after the new size landed
  };
  for (const Case& c : {Case{"fixed size, old size back", false, 260, 200},
                        Case{"resizable, old size back", true, 260, 200},
                        Case{"resizable, another size", true, 320, 320},
                        Case{"fixed size, old size back later", false, 260, 200, true},
                        Case{"resizable, old size given later", true, 260, 260, true}}) {
    SCOPED_TRACE(c.name);
    platform::WindowOptions o = base(480, 260);
    o.UseContentSize = true;
    o.Resizable = c.resizable;
    auto w = open(o);
    ASSERT_TRUE(w);
    platform::Window& win = *w->window;
    struct Back {
      std::int64_t height;
      bool done = false;
    } back{c.comeback};
    // On the first answer of the new size, the window system takes it back.
    const gulong id = g_signal_connect(
        w->widget(), "configure-event", G_CALLBACK(+[](GtkWidget* widget, GdkEventConfigure* e, gpointer data) {
          auto* b = static_cast<Back*>(data);
          if (b->done || e->height != 200) return FALSE;
          b->done = true;
          giveBack(widget, e->width, b->height);
          return FALSE;
        }),
        &back);
    back.done = c.late;
    const platform::Rect c0 = win.ContentBounds();
    win.SetContentBounds({c0.X, c0.Y, 480, 200});
    if (c.late) {
      EXPECT_TRUE(Until(*app.backend, [&] { return win.ContentBounds().Height == 200; }, std::chrono::seconds(5)));
      Until(*app.backend, [] { return false; }, std::chrono::seconds(1));
      settle();
      GtkAllocation outer;
      gtk_widget_get_allocation(w->widget(), &outer);
      giveBack(w->widget(), outer.width, c.comeback + outer.height - 200);
    }
    EXPECT_TRUE(Until(*app.backend, [&] { return back.done; }, std::chrono::seconds(5)));
    g_signal_handler_disconnect(w->widget(), id);
    // Asked again after a quiet moment; and then it stays, as a size that
    // is not the old one does.
    EXPECT_TRUE(Until(*app.backend, [&] { return win.ContentBounds().Height == c.want; }, std::chrono::seconds(5)));
    Until(*app.backend, [] { return false; }, std::chrono::seconds(1));
    settle();
    EXPECT_EQ(win.ContentBounds().Height, c.want);
    win.Close();
  }
}

// A centring move the window system loses is asked for again; a window the
// window system puts elsewhere stays there.
TEST(WindowTest, ALostCentringIsAskedForAgain) {
  TestApp& app = testApp();
  struct Case {
    const char* name;
    bool lost;  // the window system puts the window back where it was, else at 300, 300
  };
  for (const Case& c : {Case{"put back", true}, Case{"put elsewhere", false}}) {
    SCOPED_TRACE(c.name);
    platform::WindowOptions o = base(480, 260);
    o.UseContentSize = true;
    o.Resizable = false;
    auto w = open(o);
    ASSERT_TRUE(w);
    platform::Window& win = *w->window;
    const platform::Rect b0 = win.Bounds();
    win.SetBounds({40, 40, b0.Width, b0.Height});
    // Settled there: openbox may still be placing the new window and put it
    // back once (the window then asks again), so it must stay a while.
    auto at40 = [&] { return win.Bounds().X == 40 && win.Bounds().Y == 40; };
    bool stays = false;
    for (int tries = 0; tries < 10 && !stays; ++tries) {
      Until(*app.backend, at40, std::chrono::seconds(2));
      stays = at40() && !Until(*app.backend, [&] { return !at40(); }, std::chrono::milliseconds(600));
    }
    ASSERT_TRUE(stays) << win.Bounds().X << ", " << win.Bounds().Y;
    settle();
    struct Back {
      gint x;
      gint y;
      bool done = false;
    } back{c.lost ? 40 : 300, c.lost ? 40 : 300};
    // On the first answer away from 40, 40, the window system moves it.
    const gulong id = g_signal_connect(
        w->widget(), "configure-event", G_CALLBACK(+[](GtkWidget* widget, GdkEventConfigure*, gpointer data) {
          auto* b = static_cast<Back*>(data);
          gint at[2] = {};
          gtk_window_get_position(GTK_WINDOW(widget), &at[0], &at[1]);
          if (b->done || (at[0] == 40 && at[1] == 40)) return FALSE;
          b->done = true;
          gtk_window_move(GTK_WINDOW(widget), b->x, b->y);
          return FALSE;
        }),
        &back);
    win.Center();
    EXPECT_TRUE(Until(*app.backend, [&] { return back.done; }, std::chrono::seconds(5)));
    g_signal_handler_disconnect(w->widget(), id);
    // Centred on the 1920 × 1200 screen of the test display within the
    // frame's decorations; or left where the window system put it.
    auto centred = [&] {
      const platform::Rect b = win.Bounds();
      return std::abs(b.X + b.Width / 2 - 960) <= 40 && std::abs(b.Y + b.Height / 2 - 600) <= 40;
    };
    if (c.lost) {
      EXPECT_TRUE(Until(*app.backend, centred, std::chrono::seconds(5)))
          << win.Bounds().X << ", " << win.Bounds().Y;
    } else {
      Until(*app.backend, [] { return false; }, std::chrono::seconds(1));
      settle();
      EXPECT_FALSE(centred()) << win.Bounds().X << ", " << win.Bounds().Y;
    }
    win.Close();
  }
}

TEST(WindowTest, MaximiseMinimiseRestoreAndFullScreenReportInOrder) {
  TestApp& app = testApp();
  platform::WindowOptions o = base();
  o.TitleBarStyle = "hidden";
  auto w = open(o);
  ASSERT_TRUE(w);
  platform::Window& win = *w->window;
  RecordingWindow& h = w->handler;
  auto step = [&](const char* what, auto act, auto done) {
    SCOPED_TRACE(what);
    act();
    EXPECT_TRUE(Until(*app.backend, done, std::chrono::seconds(5)));
    settle();
  };
  step("maximise", [&] { win.Maximize(); }, [&] { return win.IsMaximized(); });
  win.Maximize();  // already: nothing
  step("unmaximise", [&] { win.Unmaximize(); }, [&] { return !win.IsMaximized(); });
  step("minimise", [&] { win.Minimize(); }, [&] { return win.IsMinimized(); });
  EXPECT_TRUE(win.Surface() == nullptr);
  step("restore", [&] { win.Restore(); }, [&] { return !win.IsMinimized(); });
  step("full screen", [&] { win.SetFullScreen(true); }, [&] { return win.IsFullScreen(); });
  EXPECT_FALSE(win.IsMaximized());
  EXPECT_EQ(win.TitleBar(), platform::TitleBar{}) << "no title bar in full screen";
  step("leave full screen", [&] { win.SetFullScreen(false); }, [&] { return !win.IsFullScreen(); });
  EXPECT_EQ(win.TitleBar().Height, 52);
  EXPECT_EQ(h.StateCalls(),
            (std::vector<std::string>{"maximized", "unmaximized", "minimized", "restored", "entered full screen",
                                      "title bar changed", "left full screen", "title bar changed"}));
  win.Close();
}

TEST(WindowTest, ARefusedCloseKeepsTheWindowAndAnAcceptedOneClosesOnce) {
  TestApp& app = testApp();
  auto w = open(base());
  ASSERT_TRUE(w);
  w->handler.AllowClose = false;
  gtk_window_close(GTK_WINDOW(w->widget()));  // as the window manager's close button
  settle();
  EXPECT_EQ(w->handler.Count("should close"), 1);
  EXPECT_EQ(w->handler.Count("closed"), 0);
  EXPECT_TRUE(w->window->IsVisible());
  w->handler.AllowClose = true;
  gtk_window_close(GTK_WINDOW(w->widget()));
  EXPECT_TRUE(Until(*app.backend, [&] { return w->handler.Count("closed") == 1; }));
  settle();
  // Everything after the close does nothing and calls nothing.
  w->window->Close();
  w->window->Show();
  w->window->SetTitle("x");
  EXPECT_EQ(w->window->Title(), "");
  EXPECT_EQ(w->window->Bounds(), platform::Rect{});
  EXPECT_EQ(w->handler.Count("closed"), 1);
  EXPECT_FALSE(w->handler.CalledAfterClosed);
}

TEST(WindowTest, AWindowDestroyedByItsOwnerCallsNothing) {
  auto w = open(base());
  ASSERT_TRUE(w);
  std::size_t before = w->handler.Calls.size();
  w->window.reset();
  settle();
  EXPECT_EQ(w->handler.Calls.size(), before);
}

TEST(WindowTest, AnOwnerDestroyingTheWindowInsideACallbackGetsNoMoreCalls) {
  TestApp& app = testApp();
  platform::WindowOptions o = base();
  o.TitleBarStyle = "hidden";  // full screen also reports the title bar's change
  auto w = open(o);
  ASSERT_TRUE(w);
  bool gone = false;
  w->handler.OnCall = [&](const std::string& call) {
    if (call == "entered full screen") {
      w->window.reset();
      gone = true;
    }
  };
  w->window->SetFullScreen(true);
  EXPECT_TRUE(Until(*app.backend, [&] { return gone; }, std::chrono::seconds(5)));
  settle();
  EXPECT_EQ(w->handler.Calls.back(), "entered full screen");
  EXPECT_EQ(w->handler.Count("title bar changed"), 0);
}

TEST(WindowTest, StartDragMovesTheWindowByThePointersTravel) {
  TestApp& app = testApp();
  platform::WindowOptions o = base();
  o.TitleBarStyle = "hidden";
  o.Surface = true;
  auto w = open(o);
  ASSERT_TRUE(w);
  platform::Window& win = *w->window;
  w->window->StartDrag();  // before any press: nothing
  settle();
  platform::Rect start = win.Bounds();
  std::string x = std::to_string(start.X + 200), y = std::to_string(start.Y + 20);
  ASSERT_FALSE(gtktest::Xdo({"mousemove", x, y}));
  auto pressed = [&] {
    return std::any_of(w->handler.Events.begin(), w->handler.Events.end(),
                       [](const platform::SurfaceEvent& e) { return e.Kind == platform::kEventPointerDown; });
  };
  ASSERT_FALSE(gtktest::Xdo({"mousedown", "1"}));
  // The window manager sees the press first (a click focuses the window)
  // and lets it through when it is done: the drag starts from the press the
  // window got, as a program starts it from its press handler.
  ASSERT_TRUE(Until(*app.backend, pressed)) << "the press reached the window";
  ASSERT_TRUE(Until(*app.backend, [&] { return win.IsFocused(); }));
  // The window manager moves the window once it has read the request and
  // taken the pointer and the keyboard, which blurs the window: the pointer
  // travels after that, or a busy window manager would start the move after
  // the travel ended.
  const int blurred = w->handler.Count("blurred");
  win.StartDrag();
  ASSERT_TRUE(Until(*app.backend, [&] { return w->handler.Count("blurred") > blurred; }))
      << "the window manager took the pointer and the keyboard";
  ASSERT_FALSE(gtktest::Xdo({"mousemove", std::to_string(start.X + 260), std::to_string(start.Y + 60)}));
  ASSERT_FALSE(gtktest::Xdo({"mousemove", std::to_string(start.X + 320), std::to_string(start.Y + 100)}));
  ASSERT_FALSE(gtktest::Xdo({"mouseup", "1"}));
  Until(*app.backend, [&] { return win.Bounds().X == start.X + 120; }, std::chrono::seconds(5));
  platform::Rect end = win.Bounds();
  EXPECT_EQ(end.X - start.X, 120);
  EXPECT_EQ(end.Y - start.Y, 80);
  Until(*app.backend, [&] { return w->handler.Count("moved") >= 1; }, std::chrono::seconds(5));
  EXPECT_GE(w->handler.Count("moved"), 1);
  win.Close();
}

TEST(WindowTest, HiddenTitleBarButtonsAndDoubleClick) {
  TestApp& app = testApp();
  platform::WindowOptions o = base();
  o.TitleBarStyle = "hidden";
  o.Surface = true;
  auto w = open(o);
  ASSERT_TRUE(w);
  platform::Window& win = *w->window;
  // The maximise button, last in the bar, centred in its 52 points.
  platform::Rect c = win.ContentBounds();
  platform::TitleBar bar = win.TitleBar();
  ASSERT_FALSE(gtktest::Xdo({"mousemove", std::to_string(c.X + bar.Left - 10), std::to_string(c.Y + 26)}));
  ASSERT_FALSE(gtktest::Xdo({"click", "1"}));
  EXPECT_TRUE(Until(*app.backend, [&] { return win.IsMaximized(); }, std::chrono::seconds(5)));
  win.Unmaximize();
  EXPECT_TRUE(Until(*app.backend, [&] { return !win.IsMaximized(); }, std::chrono::seconds(5)));

  struct Row {
    const char* setting;
    bool maximized, minimized;
  };
  GtkSettings* settings = gtk_widget_get_settings(w->widget());
  for (const Row& r : {Row{"none", false, false}, Row{"toggle-maximize", true, false}, Row{"minimize", false, true}}) {
    SCOPED_TRACE(r.setting);
    g_object_set(settings, "gtk-titlebar-double-click", r.setting, nullptr);
    win.TitleBarDoubleClicked();
    Until(*app.backend, [&] { return win.IsMaximized() == r.maximized && win.IsMinimized() == r.minimized; },
          std::chrono::seconds(5));
    EXPECT_EQ(win.IsMaximized(), r.maximized);
    EXPECT_EQ(win.IsMinimized(), r.minimized);
    win.Restore();
    win.Unmaximize();
    Until(*app.backend, [&] { return !win.IsMaximized() && !win.IsMinimized(); }, std::chrono::seconds(5));
  }
  g_object_set(settings, "gtk-titlebar-double-click", "toggle-maximize", nullptr);
  win.Close();
}

TEST(WindowTest, OperationsAnswerBack) {
  auto w = open(base());
  ASSERT_TRUE(w);
  platform::Window& win = *w->window;
  win.SetTitle("标题");
  EXPECT_EQ(win.Title(), "标题");
  win.SetOpacity(0.5);
  EXPECT_NEAR(win.Opacity(), 0.5, 1.0 / 255);  // kept in 8 bits
  win.SetAlwaysOnTop(true);
  EXPECT_TRUE(win.IsAlwaysOnTop());
  win.SetResizable(false);
  EXPECT_FALSE(win.IsResizable());
  win.SetClosable(false);
  EXPECT_FALSE(win.IsClosable());
  win.SetMovable(false);
  EXPECT_FALSE(win.IsMovable());
  EXPECT_TRUE(win.IsMaximizable());
  std::vector<std::uint8_t> junk{1, 2, 3};
  base::Error err = win.SetIcon(junk);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "velk: invalid image data");
  // A child window belongs to its parent; a modal one blocks it.
  platform::WindowOptions child_options = base(200, 100);
  child_options.Parent = &win;
  child_options.Modal = true;
  auto child = open(child_options);
  ASSERT_TRUE(child);
  GtkWindow* native_child = GTK_WINDOW(child->widget());
  EXPECT_EQ(gtk_window_get_transient_for(native_child), GTK_WINDOW(w->widget()));
  EXPECT_TRUE(gtk_window_get_modal(native_child));
  child->window->Close();
  win.Hide();
  EXPECT_FALSE(win.IsVisible());
  win.Close();
}

}  // namespace
}  // namespace velk::gtk
