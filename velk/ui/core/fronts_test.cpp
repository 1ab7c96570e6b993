/*
 * Table-driven checks of the Element and Context query fronts across two frames, plus a check that
 * input fronts called on an element kept from an earlier pass do nothing. Each row gets a fresh
 * uitest::Window whose view builds one 20 by 20 box at the window origin. The view calls the row's
 * first step in frame 0 and its second step in frame 1, and an optional between step injects input
 * before the second frame. The second frame is always forced with Invalidate, so rows with no
 * input still rebuild.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "velk/ui/core/engine.h"
#include "velk/ui/uitest/uitest.h"

namespace velk::ui {
namespace {

// The query and Context fronts: what they answer and whether they make
// the frame build again.
TEST(Fronts, EdgeCases) {
  // Any of the three steps may be null; the loop below skips a null step.
  struct Row {
    const char* name;
    std::function<void(uitest::Window&, Context&, Element)> first;  // in the first frame
    std::function<void(uitest::Window&)> between;                   // between the frames
    std::function<void(uitest::Window&, Context&, Element)> second;  // in the second frame
  };
  const Row rows[] = {
      {"Dragged while held still: (0, 0, true), the pass unconsumed",
       [](uitest::Window&, Context&, Element e) { e.Dragged(); },
       [](uitest::Window& w) { w.Move(5, 5), w.Press(5, 5); },
       [](uitest::Window& w, Context&, Element e) {
         // Dragged was already called in frame 0, and the press at (5, 5) came between the frames,
         // so this frame sees the button held with no movement since the press.
         auto [dx, dy, ok] = e.Dragged();
         // Only the first pass of the frame is checked. Asserting passes() == 1 there shows that
         // reading Dragged did not ask for the frame to be built again.
         if (w.Peek().passNow() > 0) return;
         EXPECT_TRUE(ok);
         EXPECT_EQ(dx, 0);
         EXPECT_EQ(dy, 0);
         EXPECT_EQ(w.Peek().passes(), 1);
       }},
      {"DragEnded without a release: (0, 0, false)", nullptr, nullptr,
       [](uitest::Window&, Context&, Element e) {
         auto [vx, vy, ok] = e.DragEnded();
         EXPECT_FALSE(ok);
         EXPECT_EQ(vx, 0);
       }},
      {"DroppedFiles on an element nobody dropped on: none, and the element is a drop target", nullptr, nullptr,
       [](uitest::Window&, Context&, Element e) {
         EXPECT_TRUE(e.DroppedFiles().empty());
         // The test also expects DroppedFiles to leave this flag bit set on the element's node,
         // even when nothing was dropped.
         EXPECT_NE(detail::nodeOf(e)->flags & 0x8000, 0u);
       }},
      {"InView is false on the first build and true once laid out",
       [](uitest::Window&, Context&, Element e) { EXPECT_FALSE(e.InView()); }, nullptr,
       [](uitest::Window&, Context&, Element e) { EXPECT_TRUE(e.InView()); }},
      {"SetChanged twice in one pass queues the state once", nullptr, nullptr,
       [](uitest::Window& w, Context&, Element e) {
         e.SetChanged();
         // The second call in the same pass must not queue a second notice.
         e.SetChanged();
         EXPECT_EQ(w.Peek().in.notices.size(), 1u);
         EXPECT_TRUE(e.Changed());
       }},
      {"an empty Announce adds nothing", nullptr, nullptr,
       [](uitest::Window& w, Context& c, Element) {
         // The empty announcement is dropped, and the later non-empty one is the only entry
         // queued.
         c.Announce("");
         EXPECT_TRUE(w.Peek().announcements().empty());
         c.Announce("saved");
         EXPECT_EQ(w.Peek().announcements().size(), 1u);
       }},
      {"DisableAnimations lasts one frame",
       [](uitest::Window& w, Context& c, Element) {
         // This row checks the flag in frame 0 and again in frame 1, where it must be clear once
         // more.
         c.DisableAnimations();
         EXPECT_TRUE(w.Peek().disableAnimations);
       },
       nullptr, [](uitest::Window& w, Context&, Element) { EXPECT_FALSE(w.Peek().disableAnimations); }},
      {"Modifiers reads the held modifiers", nullptr,
       [](uitest::Window& w) {
         platform::SurfaceEvent e;
         // PrimaryModifier equals ModSuper in events.h, so the expected value is written with
         // ModSuper.
         e.Kind = platform::kEventModifiers, e.Mods = ModShift | PrimaryModifier;
         w.Event(e);
       },
       [](uitest::Window&, Context& c, Element) { EXPECT_EQ(c.Modifiers(), ModShift | ModSuper); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    uitest::Window w;
    int frame = 0;
    // frame is captured by reference, so the step picked inside the view follows the counter
    // changed between the two Frame calls.
    w.Attach([&](Context& c) {
      Element e = Box(c).Absolute().Left(0).Top(0).Size(20, 20);
      const auto& step = frame == 0 ? r.first : r.second;
      if (step) step(w, c, e);
    });
    w.Frame();
    frame = 1;
    if (r.between) r.between(w);
    // This forces the second build even when the row's between step queued no event.
    w.Invalidate();
    w.Frame();
  }
}

// Fronts of the input work on a handle from an earlier pass do nothing.
TEST(Fronts, StaleHandlesDoNothing) {
  // The Box kept from pass 0 is used in pass 1. Every input front on it must return an invalid
  // Element, and every query on it must answer false.
  uitest::Window w;
  Element kept;
  Handle h;
  int x = 0, runs = 0;
  int pass = 0;
  w.Attach([&](Context& c) {
    // The first pass only stores the element and builds nothing else.
    if (pass++ == 0) {
      kept = Box(c);
      return;
    }
    EXPECT_FALSE(kept.OnClick([&] { ++runs; }).Valid());
    EXPECT_FALSE(kept.OnShortcut(ModSuper, KeyA, [&] { ++runs; }).Valid());
    EXPECT_FALSE(kept.HandleInput([](const InputEvent&) { return true; }).Valid());
    EXPECT_FALSE(kept.FocusBind(&x, 1).Valid());
    EXPECT_FALSE(kept.Bind(h).Valid());
    EXPECT_FALSE(kept.Clicked());
    EXPECT_FALSE(kept.Focused());
  });
  w.Frame();
  w.Invalidate();
  w.Frame();
  EXPECT_EQ(runs, 0);
  // FocusBind on the stale element must leave no focus field registered in the engine.
  EXPECT_TRUE(w.Peek().in.focusFields.empty());
}

}  // namespace
}  // namespace velk::ui
