/*
 * Tests inputBorder through real frames on a 320 by 200 window. The view builds a bordered box
 * holding a focusable input, and installs a style function on the box that calls inputBorder and
 * records the colour it leaves. Each row sets some input states and checks the recorded colour
 * against the colour expected from the theme.
 */
#include "velk/ui/controls.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "velk/ui/uitest/uitest.h"

namespace velk::ui {
namespace {

using detail::Node;

struct Fixture {
  uitest::Window w{{320, 200, 1}};
  std::function<void(Context&)> view = [](Context&) {};
  Fixture() {
    w.Attach([this](Context& c) { view(c); });
  }
  detail::Engine& e() { return w.Peek(); }
  void frame() { w.Invalidate(), w.Frame(); }
};

// A text input's box as the text input element lays it out: the box holds
// the input, and the box's style function asks inputBorder for its border.
TEST(InputBorder, FollowsErrorFocusAndHover) {
  // Each row sets the input's invalid flag, focus, pointer hover over the box and window focus.
  // The expected border is a function of the theme, because the colours come from the theme in
  // effect.
  struct Row {
    const char* name;
    bool invalid, focus, hover, windowFocused;
    Color (*want)(const Theme&);
  };
  const Row rows[] = {
      {"idle keeps its border", false, false, false, true, [](const Theme& t) { return t.Border; }},
      {"hovered", false, false, true, true, [](const Theme& t) { return t.Border.Mix(t.Text, 0.25f); }},
      {"focused", false, true, false, true, [](const Theme& t) { return t.Accent; }},
      {"focused and hovered", false, true, true, true, [](const Theme& t) { return t.Accent; }},
      {"focused in a window without focus", false, true, false, false, [](const Theme& t) { return t.Border; }},
      {"invalid", true, false, false, true, [](const Theme& t) { return t.Danger; }},
      {"invalid and focused", true, true, true, true, [](const Theme& t) { return t.Danger; }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A fresh fixture per row, so focus, hover and validity do not carry over from the row before.
    Fixture f;
    Color painted;
    Theme theme;
    f.view = [&](Context& c) {
      theme = *c.Theme();
      Element box = Box(c).Size(200, 30).Border(1, c.Theme()->Border);
      box.Children([&] {
        Element input = Box(c).Size(180, 20).Focusable();
        if (r.focus) input.Focus();
        Node* in = detail::nodeOf(input);
        if (r.invalid) detail::extraOf(*in).invalid = true;
        Node* bx = detail::nodeOf(box);
        // The style function captures the input's node and a copy of the theme. It runs at paint
        // time, so painted holds the colour of the last frame painted.
        detail::setStyle(*bx, [in, &painted, t = *c.Theme()](Node& n) {
          detail::inputBorder(t, n, *in);
          painted = n.borderC;
        });
      });
    };
    // The colour is checked after the second frame, which follows the window-focus change and the
    // move to (100, 15), a point inside the 200 by 30 box.
    f.frame();
    if (!r.windowFocused) f.w.WindowFocus(false);
    if (r.hover) f.w.Move(100, 15);
    f.frame();
    EXPECT_EQ(painted, r.want(theme));
  }
}

}  // namespace
}  // namespace velk::ui
