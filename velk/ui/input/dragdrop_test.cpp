/*
 * Drives the value drag through a test window and checks the engine's ValueDrag and what the
 * builds report. The Fixture builds a card (0, 0, 100 × 40) offering Rows, a 20-point spacer, and
 * an outer target at y 60 that takes Rows around an inner target that takes nothing. Each test
 * presses, moves, sends keys and runs frames, then reads drag(), dragOver and the fields the build
 * writes. Those fields hold only what the latest pass saw, so a test that changes value or
 * buildCard runs Invalidate and Frame before acting on it.
 */
#include "velk/ui/input/dragdrop.h"

#include <gtest/gtest.h>

#include <any>
#include <string>

#include "velk/ui/uitest/uitest.h"

namespace velk::ui {
namespace {

using detail::Node;

// A dragged value carrying rows.
struct Rows {
  int n = 0;
  // Giving Rows an ItemCount makes dragAny store a counter, so Rows{12} draws a "12" badge and
  // Rows{1} draws none.
  std::int64_t ItemCount() const { return n; }
};

// Picks the element placed in the card's top-left corner; each kind decides whether a press on it
// passes to the card's drag, as PressHandOver checks.
enum class Inner { Label, Selectable, TextInput, Draggable, Pointer, None };

// A card (0, 0, 100 × 40) offering Rows, holding one inner element at its
// top-left (40 × 20); an outer target (0, 60, 200 × 100) that takes Rows,
// holding an inner target (0, 60, 100 × 40) that takes none.
struct Fixture {
  uitest::Window w;
  Inner inner = Inner::Label;
  Rows value{1};
  // When false, a plain box of the same size takes the card's place, so layout is unchanged but
  // nothing offers the drag.
  bool buildCard = true;
  // rejectAsks counts calls to the inner target's predicate, which shows the inner target was
  // asked before its ancestor.
  int outerDrops = 0, innerDrops = 0, rejectAsks = 0;
  Rows got;
  ui::Point dropAt;
  // The value of card.Dragging() in the latest pass; a canceled drag reads false.
  bool dragging = false;
  ui::Point draggablePos;

  explicit Fixture(Inner in = Inner::Label, uitest::Options o = {}) : w(o), inner(in) {
    w.Attach([this](Context& c) {
      Column(c).Children([&] {
        if (buildCard) {
          Element card = Box(c).Size(100, 40).Background(RGBA(40, 120, 220)).Children([&] {
            switch (inner) {
              case Inner::Label: Text(c, "label").Size(40, 20); break;
              case Inner::Selectable: Text(c, "label").Size(40, 20).Selectable(); break;
              case Inner::TextInput: detail::nodeOf(Box(c).Size(40, 20))->flags |= 0x4; break;
              case Inner::Draggable: Box(c).Size(40, 20).Draggable(&draggablePos, {}); break;
              case Inner::Pointer: (void)Box(c).Size(40, 20).PointerPosition(); break;
              case Inner::None: break;
            }
          });
          card.Drag(value);
          dragging = card.Dragging();
        } else {
          Box(c).Size(100, 40);
        }
        // This spacer pushes the outer target down to y 60, which is where the tests' drop points
        // expect it.
        Box(c).Size(10, 20);
        Element outer = Box(c).Size(200, 100).Children([&] {
          Element target = Box(c).Size(100, 40);
          // The predicate always answers false, so this target never gets a drop and the value
          // falls through to outer.
          if (target.DropValue([this](const std::any&) { return ++rejectAsks, false; })) ++innerDrops;
        });
        // Takes only values holding Rows; the pointer is non-null only in the one pass after a
        // drop.
        if (const std::any* v = outer.DropValue([](const std::any& a) { return std::any_cast<Rows>(&a) != nullptr; })) {
          ++outerDrops;
          got = std::any_cast<Rows>(*v);
          dropAt = detail::dropPoint(*detail::nodeOf(outer));
        }
      });
    });
    // One committed frame, so that hit chains and registrations exist before the first press.
    w.Frame();
  }
  bool running() { return detail::dragOver(w.Peek()) != 0 || drag() != nullptr; }
  const detail::ValueDrag* drag() {
    detail::Drags* d = w.Peek().drags.peek();
    return d && d->drag ? &*d->drag : nullptr;
  }
};

// A press at (60, 30), then moves to x 63.9 and 64: the drag starts at exactly the 4-point
// threshold. offX/offY equal the press point because the card sits at the origin.
TEST(ValueDrag, StartsAtFourPoints) {
  Fixture f;
  f.w.Press(60, 30);
  f.w.Move(63.9, 30);
  EXPECT_EQ(f.drag(), nullptr) << "3.9 points";
  EXPECT_FALSE(f.dragging);
  f.w.Move(64, 30);
  ASSERT_NE(f.drag(), nullptr) << "4 points";
  EXPECT_TRUE(f.dragging);
  EXPECT_FLOAT_EQ(f.drag()->offX, 60);
  EXPECT_FLOAT_EQ(f.drag()->offY, 30);
  f.w.Release(64, 30);
  EXPECT_EQ(f.drag(), nullptr);
}

// Presses at (10, 10) land on the 40 × 20 inner element. The 2-point move is below the threshold;
// the 4-point move decides whether the press passed to the card.
TEST(ValueDrag, PressHandOver) {
  struct Case {
    const char* name;
    Inner inner;
    bool hands;
  };
  const Case cases[] = {
      {"a plain label drags the card", Inner::Label, true},
      {"selectable text keeps its press", Inner::Selectable, false},
      {"an editable text input keeps its press", Inner::TextInput, false},
      {"a draggable element keeps its press", Inner::Draggable, false},
      {"an element reading the pointer keeps its press", Inner::Pointer, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Fixture f(k.inner);
    f.w.Press(10, 10);
    f.w.Move(12, 10);
    EXPECT_EQ(f.drag(), nullptr);
    f.w.Move(14, 10);
    EXPECT_EQ(f.drag() != nullptr, k.hands);
    if (k.hands) {
      EXPECT_EQ(f.w.Peek().in.pressed->id, f.drag()->src) << "the card holds the press";
      EXPECT_FLOAT_EQ(f.drag()->offX, 10) << "grabbed where the label was pressed";
    }
    f.w.Release(14, 10);
  }
}

// Rows{3} is built before the press. The move to (50, 70) lands on the inner target, which rejects
// the value, so over names the outer target.
TEST(ValueDrag, DropGoesToTheAcceptingAncestorForOnePass) {
  Fixture f;
  f.value = Rows{3};
  f.w.Invalidate(), f.w.Frame();
  f.w.Press(50, 20);
  f.w.Move(50, 70);  // over the inner target, which rejects Rows
  ASSERT_NE(f.drag(), nullptr);
  EXPECT_GT(f.rejectAsks, 0);
  const std::uint64_t over = f.drag()->over;
  EXPECT_NE(over, 0u);
  EXPECT_EQ(detail::dragOver(f.w.Peek()), over);
  f.w.Release(50, 70);
  EXPECT_EQ(f.innerDrops, 0);
  EXPECT_EQ(f.outerDrops, 1);
  EXPECT_EQ(f.got.n, 3);
  // (50, 70) is the release point in window coordinates, not an offset from outer's origin at (0,
  // 60).
  EXPECT_EQ(f.dropAt, (ui::Point{50, 70}));
  // Another pass must not see the same drop again.
  f.w.Invalidate(), f.w.Frame();
  EXPECT_EQ(f.outerDrops, 1) << "seen by exactly one pass";
}

TEST(ValueDrag, ReleaseOutsideAnyTargetDropsNothing) {
  Fixture f;
  f.w.Press(50, 20);
  // x 250 is right of every element in the 200-wide column, so no target is tracked.
  f.w.Move(250, 20);
  ASSERT_NE(f.drag(), nullptr);
  EXPECT_EQ(f.drag()->over, 0u);
  f.w.Release(250, 20);
  EXPECT_EQ(f.outerDrops + f.innerDrops, 0);
}

TEST(ValueDrag, EscapeCancelsOnceAndTheReleaseDropsNothing) {
  Fixture f;
  EXPECT_FALSE(detail::dragCancel(f.w.Peek())) << "no drag";
  f.w.Press(50, 20);
  f.w.Move(150, 100);
  ASSERT_NE(f.drag(), nullptr);
  // KeyDown sends Escape to the drag, which reports it as handled.
  EXPECT_TRUE(f.w.KeyDown(KeyEscape));
  EXPECT_FALSE(f.dragging) << "a canceled drag is not dragging";
  EXPECT_FALSE(detail::dragCancel(f.w.Peek())) << "a second Escape is not the drag's";
  EXPECT_EQ(f.drag()->over, 0u);
  f.w.Move(160, 100);
  EXPECT_EQ(f.drag()->over, 0u) << "a canceled drag tracks no target";
  // The release after a cancel still ends the drag and frees the press, but it hands nothing over.
  f.w.Release(160, 100);
  EXPECT_EQ(f.outerDrops, 0);
  EXPECT_EQ(f.drag(), nullptr);
  EXPECT_EQ(f.w.Peek().in.pressed, nullptr);
}

// The cases pin down the edge band. At 32 points from either edge nothing scrolls; 10 below the
// top scrolls back 11, and 4 above the bottom scrolls forward 14, in a single frame.
TEST(ValueDrag, AutoScrollNearTheEdges) {
  struct Case {
    const char* name;
    float y;  // pointer, window points; the list spans 0 to 100
    float delta;
  };
  const Case cases[] = {
      {"10 below the top", 10, -11},  {"32 below the top", 32, 0},    {"in the middle", 50, 0},
      {"32 above the bottom", 68, 0}, {"4 above the bottom", 96, 14},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    uitest::Window w;
    ScrollState st;
    w.Attach([&](Context& c) {
      Scroll(c).Size(200, 100).TrackScroll(&st).Children([&] {
        for (int i = 0; i < 20; ++i) Box(c).Size(200, 30).Drag(i);
      });
    });
    w.Frame();
    // The list starts scrolled to 100 so it can move both ways; 20 rows of 30 points give 600
    // points of content.
    st.Y = 100;
    w.Invalidate(), w.Frame();
    ASSERT_EQ(st.Y, 100);
    // The press hits a row in the scrolled list, and the 10-point move passes the threshold.
    w.Press(150, 40);
    w.Move(150, 40 + 10);
    ASSERT_NE(w.Peek().drags.peek()->drag, std::nullopt);
    // One move and one frame (Move would settle: scrolling asks for more).
    platform::SurfaceEvent mv;
    mv.Kind = platform::kEventPointerMove, mv.X = 150, mv.Y = k.y;
    w.Conn().Event(mv);
    const float before = st.Y;
    w.Frame();
    EXPECT_FLOAT_EQ(st.Y - before, k.delta);
    EXPECT_EQ(w.FrameWanted(), k.delta != 0) << "scrolling keeps frames coming";
    w.Release(150, k.y);
  }
}

TEST(ValueDrag, ImageFollowsThePointerWithItsBadge) {
  struct Case {
    const char* name;
    int rows;
  };
  const Case cases[] = {{"one row shows no badge", 1}, {"twelve rows show 12", 12}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Fixture f(Inner::None);
    f.value = Rows{k.rows};
    f.w.Invalidate(), f.w.Frame();
    // The card is grabbed at (20, 20) and moved to (150, 120), so it is drawn from (130, 100) to
    // (230, 140), and (140, 110) falls inside it.
    f.w.Press(20, 20);
    f.w.Move(150, 120);
    ASSERT_NE(f.drag(), nullptr);
    f.w.Invalidate(), f.w.Frame();
    raster::Image img = f.w.Capture();
    // The translucent card: its grab point (20, 20) under the pointer.
    auto px = [&](int x, int y) { return &img.Pix[static_cast<std::size_t>(y * img.Stride + x * 4)]; };
    const std::uint8_t* card = px(140, 110);
    EXPECT_GT(card[0], 150) << "blue of the card, mixed";
    EXPECT_LT(card[2], 120);
    // The badge sits above and right of the pointer.
    bool accent = false;
    // This 30 × 28 region sits up and to the right of the pointer. An accent pixel has channel 0
    // above 200 and channel 2 below 60, and one appears only when Rows holds more than one item.
    for (int y = 90; y < 118; ++y)
      for (int x = 160; x < 190; ++x)
        if (px(x, y)[2] < 60 && px(x, y)[0] > 200) accent = true;
    EXPECT_EQ(accent, k.rows > 1);
    // Positions are back where layout put them.
    const detail::State* s = f.w.Peek().state(f.drag()->src);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->x, 0);
    EXPECT_EQ(s->y, 0);
    f.w.Release(150, 120);
  }
}

TEST(ValueDrag, NoImageWhenTheSourceIsNotBuilt) {
  Fixture f(Inner::None);
  f.w.Press(20, 20);
  f.w.Move(150, 120);
  ASSERT_NE(f.drag(), nullptr);
  // The card is gone from the next build, so the frame holds no source node. The pixel under the
  // pointer must match the background sampled at (300, 190), away from any element.
  f.buildCard = false;
  f.w.Invalidate(), f.w.Frame();
  ASSERT_NE(f.drag(), nullptr) << "the drag continues";
  raster::Image img = f.w.Capture();
  const std::uint8_t* p = &img.Pix[static_cast<std::size_t>(110 * img.Stride + 140 * 4)];
  const std::uint8_t* bg = &img.Pix[static_cast<std::size_t>(190 * img.Stride + 300 * 4)];
  EXPECT_EQ(p[0], bg[0]);
  EXPECT_EQ(p[2], bg[2]);
}

TEST(ValueDrag, CountLabels) {
  EXPECT_EQ(detail::countLabel(0), "0");
  EXPECT_EQ(detail::countLabel(7), "7");
  EXPECT_EQ(detail::countLabel(12), "12");
  // This is 2^53 + 1, which a double cannot hold exactly, so the label must keep all the digits of
  // the 64-bit value.
  EXPECT_EQ(detail::countLabel(9007199254740993), "9007199254740993");
}

}  // namespace
}  // namespace velk::ui
