/*
 * End-to-end tests of real windows on the GTK backend: window geometry is saved to the state file
 * under a StateKey and restored by a later window with the same key, and focus follows pointer
 * clicks between two windows. Each test makes windows with NewWindow and waits for the backend
 * through Shown and Until. The fixture's TearDown destroys every window still listed by Windows(),
 * so one test's leftovers do not reach the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/file.h"
#include "velk/e2e/e2e_test.h"
#include "velk/window.h"

namespace velk::e2e {
namespace {

using Lines = std::vector<std::string>;

// Formats a rectangle as "X,Y WxH", e.g. "150,160 640x480"; used only in failure messages.
std::string show(const Rectangle& r) {
  return std::to_string(r.X) + "," + std::to_string(r.Y) + " " + std::to_string(r.Width) + "x" +
         std::to_string(r.Height);
}

// Content that draws nothing: the window gets a surface.
class Blank final : public Content {
 public:
  // The connection is ignored, so nothing is ever drawn.
  void AttachContent(std::shared_ptr<surface::Conn>) override {}
};

// Clicks the middle of a window's content with the pointer.
base::Error click(const std::shared_ptr<Window>& w) {
  // Coordinates are relative to the content, so a 300x200 content is clicked at (150, 100).
  Rectangle r = w->ContentBounds();
  // The tests treat an empty (false) error as a successful click.
  return ClickAt(w, r.Width / 2, r.Height / 2);
}

class WindowsE2E : public ::testing::Test {
 protected:
  void TearDown() override {
    // Windows a failed assertion left open are destroyed here.
    for (const std::shared_ptr<Window>& w : Windows()) w->Destroy();
  }
};

TEST_F(WindowsE2E, GeometryIsRememberedInTheStateFile) {
  // StateKey "main" names the entry in window-state.json that the second window reads back.
  auto w = NewWindow({.Title = "state", .Width = 500, .Height = 400, .X = 100, .Y = 120, .StateKey = "main", .Content = std::make_shared<Blank>()});
  ASSERT_TRUE(Shown(w));
  const Rectangle frame{150, 160, 640, 480};
  w->SetBounds(frame);
  ASSERT_TRUE(Until([&] { return w->Bounds() == frame; })) << show(w->Bounds());
  // The frame is captured once it rested for 300 ms.
  ASSERT_TRUE(Until([&] { return windowStates()["main"] == WindowState{150, 160, 640, 480}; }));
  // Maximising after the frame was captured keeps the saved 150,160 640x480 and adds "maximized":
  // true.
  w->Maximize();
  ASSERT_TRUE(Until([&] { return w->IsMaximized(); }));
  int closed = 0;
  w->OnClosed([&] { ++closed; });
  w->Close();
  // The handler has already run once by the time Close returns.
  EXPECT_EQ(closed, 1);

  // The file is complete by the time Close returns, as the exact text below requires.
  base::Result<std::string> file = base::ReadFile(UserData() + "/window-state.json");
  ASSERT_TRUE(file) << file.error().Text();
  EXPECT_EQ(*file,
            "{\n  \"main\": {\n    \"x\": 150,\n    \"y\": 160,\n    \"width\": 640,\n    \"height\": 480,\n"
            "    \"maximized\": true\n  }\n}");

  // The saved "main" entry decides the placement, not the 300x200 given here.
  auto again = NewWindow({.Title = "state again", .Width = 300, .Height = 200, .StateKey = "main"});
  ASSERT_TRUE(Shown(again));
  ASSERT_TRUE(Until([&] { return again->IsMaximized(); })) << "reopens maximised";
  again->Unmaximize();
  // The GTK backend takes the size of a window made maximised as its
  // content's: it comes back at the saved place with the frame's decorations
  // added to the saved size.
  ASSERT_TRUE(Until([&] {
    Rectangle b = again->Bounds();
    return !again->IsMaximized() && b.X == frame.X && b.Y == frame.Y;
  })) << "over its earlier frame: " << show(again->Bounds());
  Rectangle content = again->ContentBounds();
  // Up to 10 pixels of width and 40 of height are allowed for the frame's decorations.
  EXPECT_GE(content.Width, frame.Width - 10) << show(content);
  EXPECT_GE(content.Height, frame.Height - 40) << show(content);
  again->Close();
}

TEST_F(WindowsE2E, FocusFollowsClicks) {
  auto a = NewWindow({.Title = "a", .Width = 300, .Height = 200, .X = 40, .Y = 60});
  auto b = NewWindow({.Title = "b", .Width = 300, .Height = 200, .X = 500, .Y = 60});
  ASSERT_TRUE(Shown(a) && Shown(b));
  Lines seen;
  a->OnFocus([&] { seen.push_back("a focus"); });
  a->OnBlur([&] { seen.push_back("a blur"); });
  b->OnFocus([&] { seen.push_back("b focus"); });
  b->OnBlur([&] { seen.push_back("b blur"); });

  ASSERT_FALSE(click(a));
  ASSERT_TRUE(Until([&] { return FocusedWindow() == a; }));
  seen.clear();
  ASSERT_FALSE(click(b));
  // Focus events arrive after the focus change, so the wait also requires "b focus" to be
  // recorded.
  ASSERT_TRUE(Until([&] { return FocusedWindow() == b && !seen.empty() && seen.back() == "b focus"; }));
  EXPECT_EQ(seen, (Lines{"a blur", "b focus"}));
  EXPECT_TRUE(b->IsFocused());
  EXPECT_FALSE(a->IsFocused());

  b->Close();
  // Checked at once, without waiting.
  EXPECT_NE(FocusedWindow(), b) << "a closed window leaves the focus";
  a->Close();
  EXPECT_TRUE(Windows().empty());
}

}  // namespace
}  // namespace velk::e2e
