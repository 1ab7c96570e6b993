/*
 * Scenario tests for pointer routing through a uitest window. Each row builds a fresh Scene of two
 * side-by-side boxes, sets switches, rebuilds, and drives moves, presses and releases. It then
 * checks the counts the build closure gathered, plus the engine's committed hover and press.
 * Further tests check the cursor after each step, that a hover-tracked frame asks for a frame only
 * when a held press crosses its edge, and that hit testing follows transforms and rounded clips.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

#include "velk/ui/core/engine.h"
#include "velk/ui/uitest/uitest.h"

namespace velk::ui {
namespace {

using namespace std::chrono_literals;

// Two boxes side by side, A at (0..100, 0..50) and B at (100..200, 0..50),
// inside a hover-tracked frame F (0..200, 0..60); A may have a handler, a
// drag query and a disabled wrapper.
struct Scene {
  uitest::Window w;
  // Switches read during the build. They take effect once the row's setup is followed by
  // Invalidate and Settle.
  bool handlerA = false, dragA = false, disableA = false, takeDown = false;
  // These add up the Clicks result of every pass, so a click that was read once shows as 1.
  std::int64_t clicksA = 0, clicksB = 0, doubleB = 0;
  std::vector<InputEvent> events;
  std::uint64_t idA = 0, idB = 0;
  bool endedA = false;
  // These start at 1 so that a reading of 0 proves DragEnded wrote them.
  float endVX = 1, endVY = 1;
  Scene() {
    w.Attach([this](Context& c) {
      Box(c).Absolute().Left(0).Top(0).Size(200, 60).Children([&] {
        // A wrapper is disabled instead of A itself, so A's click is hidden only through the
        // ancestor walk.
        Box(c).Absolute().Left(0).Top(0).Size(100, 50).Disabled(disableA).Children([&] {
          Element a = Box(c).Fill();
          idA = a.ID();
          clicksA += a.Clicks();
          if (dragA) {
            // Called only to mark A as drag-tracked; the result is unused.
            a.Dragged();
            if (auto [vx, vy, ok] = a.DragEnded(); ok) endedA = true, endVX = vx, endVY = vy;
          }
          if (handlerA) a.HandleInput([this](const InputEvent& e) {
            events.push_back(e);
            // The handler claims the down only when takeDown is set, and never claims any other
            // event.
            return takeDown && e.Kind == InputPointerDown;
          });
        });
        Element b = Box(c).Absolute().Left(100).Top(0).Size(100, 50);
        idB = b.ID();
        clicksB += b.Clicks();
        if (b.DoubleClicked()) ++doubleB;
      });
    });
    w.Frame();
  }
  detail::State* st(std::uint64_t id) { return w.Peek().state(id); }
  // Returns the id of the innermost hovered element, or 0 when nothing is hovered.
  std::uint64_t hoverFront() { return w.Peek().committed.hover.empty() ? 0 : w.Peek().committed.hover.front()->id; }
  bool sawUp() {
    for (const InputEvent& e : events)
      if (e.Kind == InputPointerUp) return true;
    return false;
  }
};

TEST(PointerRouting, Scenarios) {
  struct Row {
    const char* name;
    std::function<void(Scene&)> setup, act, check;
  };
  const Row rows[] = {
      {"press on A, release over B: no click, hover B", nullptr,
       [](Scene& s) {
         // The release lands outside A, so A counts no click, and B was never pressed. The rehover
         // on release puts B in front.
         s.w.Move(10, 10), s.w.Press(10, 10), s.w.Move(150, 10), s.w.Release(150, 10);
       },
       [](Scene& s) {
         EXPECT_EQ(s.clicksA, 0); EXPECT_EQ(s.clicksB, 0);
         EXPECT_FALSE(s.st(s.idA)->pressed);
         EXPECT_EQ(s.hoverFront(), s.idB);
       }},
      {"a double click begun on A counts single on B, the third press double", nullptr,
       [](Scene& s) {
         // The host counts 1 on A, 2 on B, then 3 on B. The count of 2 arrives on a new element
         // and so counts single. Only the third press counts double.
         s.w.Move(10, 10), s.w.Press(10, 10, 0, 1), s.w.Release(10, 10, 0, 1);
         s.w.Move(150, 10), s.w.Press(150, 10, 0, 2), s.w.Release(150, 10, 0, 2);
         EXPECT_EQ(s.doubleB, 0);
         s.w.Press(150, 10, 0, 3), s.w.Release(150, 10, 0, 3);
       },
       [](Scene& s) {
         EXPECT_EQ(s.clicksA, 1); EXPECT_EQ(s.clicksB, 2);
         EXPECT_EQ(s.doubleB, 1);
       }},
      {"a 3-point move on a drag-tracked element still clicks", [](Scene& s) { s.dragA = true; },
       [](Scene& s) { s.w.Move(10, 10), s.w.Press(10, 10), s.w.Move(13, 10), s.w.Release(13, 10); },
       [](Scene& s) { EXPECT_EQ(s.clicksA, 1); }},
      {"a release 60 ms after the last move: zero velocities, released set", [](Scene& s) { s.dragA = true; },
       [](Scene& s) {
         s.w.Move(10, 10), s.w.Press(10, 10);
         s.w.Clock().Advance(10ms), s.w.Move(20, 10);
         s.w.Clock().Advance(10ms), s.w.Move(30, 10);
         // The release comes 60 ms after the last move. The check expects DragEnded to report zero
         // velocities and released to be set.
         s.w.Clock().Advance(60ms), s.w.Release(30, 10);
       },
       [](Scene& s) {
         EXPECT_TRUE(s.endedA);
         EXPECT_EQ(s.endVX, 0); EXPECT_EQ(s.endVY, 0);
       }},
      {"a secondary press then a primary release: the press stays, the handler hears the release",
       [](Scene& s) { s.handlerA = true; },
       [](Scene& s) { s.w.Move(10, 10), s.w.Press(10, 10, 1, 1), s.w.Release(10, 10, 0, 1); },
       [](Scene& s) {
         EXPECT_TRUE(s.st(s.idA)->pressed);
         ASSERT_TRUE(s.sawUp());
         EXPECT_EQ(s.events.back().Button, 0);
       }},
      {"a click count of 0 is read as 1", [](Scene& s) { s.handlerA = true; },
       [](Scene& s) { s.w.Move(10, 10), s.w.Press(10, 10, 0, 0); },
       [](Scene& s) {
         ASSERT_FALSE(s.events.empty());
         EXPECT_EQ(s.events.back().Kind, InputPointerDown);
         // A reported count of 0 reaches the handler as 1.
         EXPECT_EQ(s.events.back().Clicks, 1);
         EXPECT_EQ(s.events.back().X, 10); EXPECT_EQ(s.events.back().Y, 10);
       }},
      {"a disabled ancestor hides the click and the count is still cleared", nullptr,
       [](Scene& s) {
         s.w.Move(10, 10), s.w.Press(10, 10);
         s.disableA = true;  // disabled in the pass that reads the click
         s.w.Release(10, 10);
       },
       [](Scene& s) {
         EXPECT_EQ(s.clicksA, 0);
         // The state's own count is 0 too, not merely hidden from the query.
         EXPECT_EQ(s.st(s.idA)->clicks, 0);
       }},
      {"window blur during a press delivers the release and counts no click", [](Scene& s) { s.handlerA = true; },
       [](Scene& s) {
         s.w.Move(10, 10), s.w.Press(10, 10);
         // Losing window focus mid-press still lets the release reach the handler, counts no click
         // and leaves A unpressed.
         s.w.WindowFocus(false);
         s.w.Release(10, 10);
       },
       [](Scene& s) {
         EXPECT_TRUE(s.sawUp());
         EXPECT_EQ(s.clicksA, 0);
         EXPECT_FALSE(s.st(s.idA)->pressed);
       }},
      {"a handler that takes the press holds it", [](Scene& s) { s.handlerA = true, s.takeDown = true; },
       [](Scene& s) { s.w.Move(10, 10), s.w.Press(10, 10), s.w.Move(20, 30); },
       [](Scene& s) {
         // A handler that claimed the down holds the press, and a later move reaches it tagged
         // with the press button 0.
         EXPECT_EQ(s.w.Peek().in.pressed, s.st(s.idA));
         ASSERT_FALSE(s.events.empty());
         EXPECT_EQ(s.events.back().Kind, InputPointerMove);
         EXPECT_EQ(s.events.back().Button, 0);
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Scene s;
    // The comma operator runs setup, Invalidate and Settle together, and only in rows that have a
    // setup.
    if (r.setup) r.setup(s), s.w.Invalidate(), s.w.Settle();
    r.act(s);
    r.check(s);
  }
}

// A hover-tracked frame around a pressed box asks for a frame only when a
// move during the press crosses its edge.
// The cursor comes from the elements under the pointer at every hover
// change and every frame: the innermost that sets one, the arrow over a
// clickable element that sets none, the I-beam over selectable text.
TEST(PointerRouting, CursorFollowsTheTreeEveryFrame) {
  uitest::Window w;
  Cursor inner = 0;
  w.Attach([&](Context& c) {
    Column(c).Children([&] {
      // The container sets the text cursor. Its child sets a cursor only once inner is nonzero,
      // and reading Clicked makes the child clickable.
      Box(c).Size(200, 100).Cursor(platform::kCursorText).Children([&] {
        Element b = Box(c).Size(50, 50);
        if (inner) b.Cursor(inner);
        (void)b.Clicked();
      });
      Text(c, "some words to select").Selectable();
    });
  });
  w.Frame();
  const platform::Cursor& shown = w.Surface().LastCursor;
  struct Step {
    const char* name;
    std::function<void()> act;
    platform::Cursor want;
  };
  const Step steps[] = {
      {"over the container", [&] { w.Move(150, 80); }, platform::kCursorText},
      {"over its clickable child without a cursor", [&] { w.Move(10, 10); }, platform::kCursorArrow},
      {"a rebuild gives the resting child a cursor",
       [&] {
         inner = platform::kCursorPointingHand;
         w.Invalidate();
         w.Settle();
       },
       platform::kCursorPointingHand},
      {"over selectable text", [&] { w.Move(5, 105); }, platform::kCursorText},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.act();
    // Settle after every step lets the frame run that re-reads the tree's cursor.
    w.Settle();
    EXPECT_EQ(shown, s.want);
  }
}

TEST(PointerRouting, HoverTrackedNeighbourAsksOnlyWhenCrossed) {
  uitest::Window w;
  w.Attach([&](Context& c) {
    Element f = Box(c).Absolute().Left(0).Top(0).Size(100, 100);
    // Hovered marks the frame press-tracked. The child reads Clicked, which makes it the press
    // target at (10,10).
    f.Hovered();
    f.Children([&] { Box(c).Absolute().Left(0).Top(0).Size(50, 50).Clicked(); });
  });
  w.Frame();
  w.Move(10, 10), w.Press(10, 10);
  // Sends a raw move and reads FrameWanted before Settle, so the answer reflects this one move
  // only.
  auto move = [&](double x, double y) {
    platform::SurfaceEvent e;
    e.Kind = platform::kEventPointerMove, e.X = x, e.Y = y;
    w.Conn().Event(e);
    bool asked = w.FrameWanted();
    w.Settle();
    return asked;
  };
  // (10,10) to (60,60) stays inside the 100x100 frame, (60,60) to (150,60) crosses its edge, and
  // (150,60) to (160,70) is outside both times.
  EXPECT_FALSE(move(60, 60)) << "still inside the frame";
  EXPECT_TRUE(move(150, 60)) << "crossed its edge";
  EXPECT_FALSE(move(160, 70)) << "outside both times";
}

// Hit testing honours transforms, clips with rounded corners and the order
// of the hit list.
TEST(PointerRouting, HitTestingFollowsTransformsAndRoundedClips) {
  uitest::Window w;
  std::uint64_t moved = 0, clipped = 0, inner = 0, clipper = 0;
  w.Attach([&](Context& c) {
    // A 40x40 box at the origin translated by (100,100), so it covers 100..140 on both axes.
    moved = Box(c).Absolute().Left(0).Top(0).Size(40, 40).Translate(100, 100).ID();
    // A radius of 50 on a 100x100 box makes the clip a circle centred at (250,50).
    clipper = Box(c).Absolute().Left(200).Top(0).Size(100, 100).Radius(50).Clip().Children([&] {
      inner = Box(c).Fill().ID();
    }).ID();
    clipped = inner;
  });
  w.Frame();
  struct Case {
    const char* name;
    double x, y;
    std::uint64_t* want;
  };
  // The root's id, expected where no other element is hit.
  std::uint64_t none = 1;  // the root
  // Point (203,3) is about 66 px from the circle's centre at (250,50), beyond the radius of 50, so
  // the child is not hit. (250,50) is the centre itself.
  const Case cases[] = {
      {"inside the translated box", 110, 110, &moved},
      {"where the box was before its transform", 10, 10, &none},
      {"inside the round clip", 250, 50, &clipped},
      {"in the clipped corner: the clipping box itself, not its child", 203, 3, &clipper},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    w.Move(k.x, k.y);
    ASSERT_FALSE(w.Peek().committed.hover.empty());
    EXPECT_EQ(w.Peek().committed.hover.front()->id, *k.want);
  }
}

}  // namespace
}  // namespace velk::ui
