/*
 * Drives one window frame by frame on a virtual clock and checks what the transition engine shows:
 * layout glides, enters, exits and their ghosts, reduced motion, matched motion, colour mixing and
 * a captured picture. Each test's view reads captured flags and values, so changing one of them
 * and calling Step rebuilds the next frame with the new tree at a chosen time. Expected positions
 * are worked out by hand as a start plus the distance times eased at the elapsed fraction of the
 * duration. Boxes are read from element states, and nodes from the last build, ghosts included.
 */
#include "velk/ui/motion/transition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <string_view>

#include "velk/ui/list/list_state.h"
#include "velk/ui/uitest/uitest.h"
#include "velk/ui/paint/wide.h"

namespace velk::ui {
namespace {

using namespace std::chrono_literals;
using detail::Node;

// The engine's ghost flag, so Find can tell ghost copies from live nodes.
constexpr std::uint32_t kExitGhost = 0x8000000;

// One window whose view the test swaps, driven by a virtual clock: every
// step is a full frame at a known time.
struct Fixture {
  uitest::Window w;
  std::function<void(Context&)> view;
  // With reduce set, the connection reports reduced motion; the view runs only once set.
  explicit Fixture(bool reduce = false, double width = 320, double height = 200) : w({.Width = width, .Height = height}) {
    if (reduce) w.Conn().Preferences = [] { return platform::Preferences{.ReduceMotion = true}; };
    w.Attach([this](Context& c) {
      if (view) view(c);
    });
  }
  // The first frame of a window snaps everything, enters included.
  void Start(std::function<void(Context&)> v) {
    view = std::move(v);
    w.Frame();
  }
  // A full frame after d.
  void Step(base::Duration d = {}) {
    w.Clock().Advance(d);
    w.Peek().changed();
    w.Frame();
  }
  // Null when the last build has no state for the id.
  const detail::State* st(std::uint64_t id) { return w.Peek().state(id); }
  // The state's box, or an empty rect when there is none.
  Rect Box(std::uint64_t id) {
    const detail::State* s = w.Peek().state(id);
    return s ? Rect{s->x, s->y, s->w, s->h} : Rect{};
  }
  // The node of id in the last build, a ghost included.
  const Node* Find(std::uint64_t id, bool ghost = false) {
    // The first match in depth-first order, live or ghost as asked.
    const Node* found = nullptr;
    auto walk = [&](auto& self, const Node& n) -> void {
      if (n.id == id && ((n.flags & kExitGhost) != 0) == ghost && !found) found = &n;
      for (const Node* c = n.first; c; c = c->next) self(self, *c);
    };
    if (w.Peek().root()) walk(walk, *w.Peek().root());
    return found;
  }
};

// The cubic ease-out the expectations assume for the default ease: eased(0.5) is 0.875 and
// eased(0.05) about 0.1426.
float eased(float p) { return 1 - (1 - p) * (1 - p) * (1 - p); }

// ---- When motion snaps ---------------------------------------------------------------

TEST(Transition, WhenMotionSnaps) {
  // Each row: whether the surface is resized, whether animations are disabled, and whether the
  // glide snaps and the ghost shows.
  struct Row {
    const char* name;
    bool resize, disable;
    bool snaps, ghost;
  };
  for (const Row& r : {Row{"a plain change glides and exits play", false, false, false, true},
                       Row{"a resize snaps, exits still play", true, false, true, true},
                       Row{"DisableAnimations snaps and drops exits", false, true, true, false}}) {
    SCOPED_TRACE(r.name);
    Fixture f;
    float top = 20;
    bool leaving = true, disable = false;
    std::uint64_t moved = 0, gone = 0;
    // The same transition on both boxes; the Exit fades out.
    ElementTransition t{.Duration = 100ms, .Exit = Motion{.Opacity = 0}};
    f.Start([&](Context& c) {
      if (disable) c.DisableAnimations();
      Column(c).Children([&] {
        // The spacer's height moves the box below it, from 20 to 60.
        Box(c).Height(top).Shrink(0);
        moved = Box(c).Size(50, 30).Transition(t).ID();
        if (leaving) gone = Box(c).Size(50, 30).Transition(t).ID();
      });
    });
    // The first frame of a window snaps, an enter included.
    EXPECT_EQ(f.Box(moved).Y, 20);
    f.Step(16ms);
    // The next frame moves the box and drops the second one.
    top = 60, leaving = false, disable = r.disable;
    // A new surface size makes the frame instant, which snaps the glide but, unlike
    // DisableAnimations, not the exit.
    if (r.resize) f.w.Surface().SetSize(330, 200, 1);
    f.Step(16ms);
    // Half of the 100 ms duration: 20 + 40 × 0.875 = 55 for a glide.
    f.Step(50ms);
    if (r.snaps) {
      EXPECT_EQ(f.Box(moved).Y, 60);
    } else {
      EXPECT_NEAR(f.Box(moved).Y, 20 + 40 * eased(0.5f), 0.01);
    }
    EXPECT_EQ(f.Find(gone, true) != nullptr, r.ghost);
  }
}

// ---- Reduced motion --------------------------------------------------------------------

TEST(Transition, ReducedMotion) {
  // Each row gives the motion used for both enter and exit, and whether it plays under reduced
  // motion.
  struct Row {
    const char* name;
    Motion m;
    bool plays;
  };
  for (const Row& r : {Row{"an opacity-only enter fades", Motion{.Opacity = 0}, true},
                       Row{"a collapse does not play", Motion{.Opacity = 0, .Collapse = true}, false},
                       Row{"opacity 1 does not play", Motion{.X = 40, .Opacity = 1}, false}}) {
    SCOPED_TRACE(r.name);
    Fixture f(true);
    bool shown = false;
    std::uint64_t id = 0;
    f.Start([&](Context& c) {
      Column(c).Children([&] {
        if (shown) id = Box(c).Size(50, 30).Transition({.Duration = 100ms, .Enter = r.m, .Exit = r.m}).ID();
      });
    });
    // The element appears one frame after the first, so it enters.
    shown = true;
    f.Step(16ms);
    f.Step(50ms);
    const Node* n = f.Find(id);
    ASSERT_NE(n, nullptr);
    // opacitySet is set only by a played fade below full alpha.
    EXPECT_EQ(n->opacitySet, r.plays);
    if (r.plays) {
      // Half way, 0.875 of the way from 0 to 1.
      EXPECT_NEAR(n->opacity, eased(0.5f), 0.01);
    }
    // Under reduced motion only the opacity of a motion applies.
    EXPECT_EQ(f.Box(id).X, 0) << "no movement under reduced motion";
    EXPECT_EQ(f.Box(id).H, 30);
    // The exit under the same rule.
    f.Step(100ms);
    shown = false;
    f.Step(16ms);
    // The exit plays under the same rule as the enter.
    EXPECT_EQ(f.Find(id, true) != nullptr, r.plays);
  }
}

TEST(Transition, ReducedMotionSnapsAMotionInFlightButKeepsColourFades) {
  Fixture f;
  bool reduce = false;
  // The preference is read through the captured flag, so the test can turn it on between frames.
  f.w.Conn().Preferences = [&] { return platform::Preferences{.ReduceMotion = reduce}; };
  float top = 20;
  Color bg = RGBA(255, 0, 0);
  std::uint64_t id = 0;
  f.Start([&](Context& c) {
    Column(c).Children([&] {
      Box(c).Height(top).Shrink(0);
      id = Box(c).Size(50, 30).Background(bg).Transition({.Duration = 100ms}).ID();
    });
  });
  f.Step(16ms);
  top = 60;
  f.Step(16ms);
  // 30 ms into the 100 ms glide, short of 60.
  f.Step(30ms);
  EXPECT_LT(f.Box(id).Y, 60);
  reduce = true;
  // Marks the preferences changed, so the next frame reads reduced motion.
  f.w.Peek().themeChanged();
  bg = RGBA(0, 0, 255);
  f.Step(16ms);
  // Reduced motion with a glide in flight snaps position and size.
  EXPECT_EQ(f.Box(id).Y, 60) << "the glide snapped";
  f.Step(50ms);
  const Node* n = f.Find(id);
  ASSERT_NE(n, nullptr);
  // Both channels are non-zero: the colour is between red and blue, still fading.
  EXPECT_GT(n->bg.B, 0);
  EXPECT_GT(n->bg.R, 0) << "the colour still fades";
}

// ---- Enter -------------------------------------------------------------------------------

TEST(Transition, CollapseGrowsAlongTheParentsMainAxis) {
  // Each row: the parent is a row, a list, and whether the width collapses rather than the height.
  struct Row {
    const char* name;
    bool row, list;
    bool width;
  };
  for (const Row& r : {Row{"column", false, false, false}, Row{"row", true, false, true},
                       Row{"list row", true, true, false}}) {
    SCOPED_TRACE(r.name);
    Fixture f;
    bool shown = false;
    std::uint64_t id = 0;
    f.Start([&](Context& c) {
      Element p = r.row ? ui::Row(c) : Column(c);
      // A list row collapses its height, like a column.
      if (r.list) detail::nodeOf(p)->list = true;
      p.AlignItems(AlignStart).Children([&] {
        if (shown) {
          // Opacity 1, so only the collapse changes the box.
          id = Box(c).Size(40, 40).Shrink(0).Transition({.Duration = 100ms, .Enter = Motion{.Opacity = 1, .Collapse = true}}).ID();
        }
      });
    });
    shown = true;
    f.Step(16ms);
    // On the enter frame the collapsed side is 0 and the other keeps its 40.
    EXPECT_EQ(r.width ? f.Box(id).W : f.Box(id).H, 0);
    EXPECT_EQ(r.width ? f.Box(id).H : f.Box(id).W, 40);
    const Node* n = f.Find(id);
    ASSERT_NE(n, nullptr);
    // applyBox clips while the collapse runs.
    EXPECT_EQ(n->flags & (detail::kClipX | detail::kClipY), detail::kClipX | detail::kClipY) << "the content is cut";
    f.Step(50ms);
    // Half of 100 ms: 40 × 0.875 = 35.
    EXPECT_NEAR(r.width ? f.Box(id).W : f.Box(id).H, 40 * eased(0.5f), 0.01);
    // 110 ms in all, past the duration: the full size.
    f.Step(60ms);
    EXPECT_EQ(f.Box(id).W, 40);
    EXPECT_EQ(f.Box(id).H, 40);
  }
}

TEST(Transition, OnlyTheTopmostNewElementEnters) {
  Fixture f;
  bool shown = false;
  std::uint64_t outer = 0, inner = 0;
  // The enter starts 100 to the right.
  const ElementTransition t{.Duration = 100ms, .Enter = Motion{.X = 100, .Opacity = 1}};
  f.Start([&](Context& c) {
    Column(c).Children([&] {
      if (!shown) return;
      Element o = Box(c).Size(100, 100).Transition(t);
      outer = o.ID();
      o.Children([&] { inner = Box(c).Size(20, 20).Transition(t).ID(); });
    });
  });
  shown = true;
  f.Step(16ms);
  EXPECT_EQ(f.Box(outer).X, 100);
  // The inner element's parent is born in the same frame, so it does not enter on its own.
  EXPECT_EQ(f.Box(inner).X, f.Box(outer).X) << "the child appears in place inside its entering parent";
}

TEST(Transition, TheSecondTransitionWins) {
  Fixture f;
  float top = 0;
  std::uint64_t id = 0;
  f.Start([&](Context& c) {
    Column(c).Children([&] {
      Box(c).Height(top).Shrink(0);
      // Two transitions on one element: the later one's options apply.
      id = Box(c).Size(10, 10).Transition({.Duration = 100ms}).Transition({.Duration = 1000ms}).ID();
    });
  });
  f.Step(16ms);
  top = 100;
  f.Step(16ms);
  f.Step(50ms);
  // The later 1000 ms duration: 50 ms is 0.05 of it, 100 × eased(0.05), about 14.3.
  EXPECT_NEAR(f.Box(id).Y, 100 * eased(0.05f), 0.01);
}

// A record at rest keeps its options until the build gives other ones:
// each change of options must reach the exit, the groups and the colours.
TEST(Transition, OptionsChangedAtRestTakeEffect) {
  // Each row: options before and after, and what the next change must show.
  struct Row {
    const char* name;
    ElementTransition before, after;
    bool ghost;        // the element leaves after the change
    bool sizeGlides;   // its width changes after the change
    bool colourFades;  // its background changes after the change
  };
  const Motion fade{.Opacity = 0};
  // Position only turns off the size and colour groups; the last row repeats equal options.
  for (const Row& r : {Row{"an exit added", {.Duration = 100ms}, {.Duration = 100ms, .Exit = fade}, true, true, true},
                       Row{"an exit dropped", {.Duration = 100ms, .Exit = fade}, {.Duration = 100ms}, false, true, true},
                       Row{"position only", {.Duration = 100ms}, {.Duration = 100ms, .Position = true}, false, false, false},
                       Row{"all groups again", {.Duration = 100ms, .Size = true}, {.Duration = 100ms}, false, true, true},
                       Row{"the same options", {.Duration = 100ms, .Exit = fade}, {.Duration = 100ms, .Exit = fade}, true, true, true}}) {
    for (const char* change : {"leave", "resize", "recolour"}) {
      SCOPED_TRACE(std::string(r.name) + ", " + change);
      Fixture f;
      bool after = false, present = true;
      float width = 40;
      Color bg = RGBA(255, 0, 0);
      std::uint64_t id = 0;
      f.Start([&](Context& c) {
        Column(c).AlignItems(AlignStart).Children([&] {
          if (present) id = Box(c).Size(width, 10).Background(bg).Transition(after ? r.after : r.before).ID();
        });
      });
      f.Step(16ms);
      after = true;
      // A frame at rest in which only the options change.
      f.Step(16ms);  // at rest, with the new options
      const std::string_view what = change;
      if (what == "leave") present = false;
      if (what == "resize") width = 140;
      if (what == "recolour") bg = RGBA(0, 0, 255);
      // The change is made, then 50 ms of the 100 ms pass.
      f.Step(16ms);
      f.Step(50ms);
      if (what == "leave") {
        EXPECT_EQ(f.Find(id, true) != nullptr, r.ghost);
      }
      if (what == "resize") {
        if (r.sizeGlides) {
          // 40 + 100 × 0.875 = 127.5.
          EXPECT_NEAR(f.Box(id).W, 40 + 100 * eased(0.5f), 0.01);
        } else {
          EXPECT_EQ(f.Box(id).W, 140);
        }
      }
      if (what == "recolour") {
        const Node* n = f.Find(id);
        ASSERT_NE(n, nullptr);
        // A fade is half way, 0.875; otherwise the new colour at once.
        EXPECT_EQ(n->bg, r.colourFades ? detail::mixPremultiplied(RGBA(255, 0, 0), RGBA(0, 0, 255), eased(0.5f))
                                       : RGBA(0, 0, 255));
      }
    }
  }
}

TEST(Transition, DurationAloneAnimatesPositionSizeAndColours) {
  Fixture f;
  float top = 0, width = 40;
  Color bg = RGBA(255, 0, 0);
  std::uint64_t id = 0;
  f.Start([&](Context& c) {
    Column(c).AlignItems(AlignStart).Children([&] {
      Box(c).Height(top).Shrink(0);
      id = Box(c).Size(width, 10).Background(bg).Transition({.Duration = 200ms}).ID();
    });
  });
  f.Step(16ms);
  top = 80, width = 120, bg = RGBA(0, 0, 255);
  f.Step(16ms);
  f.Step(100ms);
  // 100 ms of 200 ms is half way: 80 × 0.875 = 70, and the width 40 + 70 = 110.
  EXPECT_NEAR(f.Box(id).Y, 80 * 0.875f, 0.01);
  EXPECT_NEAR(f.Box(id).W, 40 + 80 * 0.875f, 0.01);
  const Node* n = f.Find(id);
  ASSERT_NE(n, nullptr);
  const Color want = detail::mixPremultiplied(RGBA(255, 0, 0), RGBA(0, 0, 255), 0.875f);
  EXPECT_EQ(n->bg, want);
}

TEST(Transition, FollowKeepsAnEnterAttachedToTheLayout) {
  // Only colours are animated, so layout changes mid-enter move the channels.
  Fixture f;
  bool shown = false;
  float top = 20, width = 100;
  std::uint64_t shifted = 0, scaled = 0;
  f.Start([&](Context& c) {
    Column(c).AlignItems(AlignStart).Children([&] {
      Box(c).Height(top).Shrink(0);
      if (shown) {
        c.Key("shifted");
        // Enters from 100 below: at y 120 toward 20, so half way it shows 120 − 87.5 = 32.5.
        shifted = Box(c).Size(10, 10).Shrink(0).Transition({.Duration = 100ms, .Colors = true, .Enter = Motion{.Y = 100, .Opacity = 1}}).ID();
      }
      c.Key("row");
      ui::Row(c).AlignItems(AlignStart).Children([&] {
        if (!shown) return;
        // Enters collapsed in a row, so its width grows from 0.
        scaled = Box(c).Size(width, 10).Shrink(0)
                     .Transition({.Duration = 100ms, .Colors = true, .Enter = Motion{.Opacity = 1, .Collapse = true}})
                     .ID();
      });
    });
  });
  shown = true;
  f.Step(16ms);
  f.Step(50ms);
  EXPECT_NEAR(f.Box(shifted).Y, 120 - 100 * eased(0.5f), 0.01);
  EXPECT_NEAR(f.Box(scaled).W, 100 * eased(0.5f), 0.01);
  // The layout moves and widens the elements mid-enter.
  top = 60, width = 200;
  // A frame at the same time: the channels follow the layout, y by +40 to 72.5 and width by × 2 to
  // 175.
  f.Step();
  EXPECT_NEAR(f.Box(shifted).Y, 160 - 100 * eased(0.5f), 0.01) << "shifted by the layout's move";
  EXPECT_NEAR(f.Box(scaled).W, 200 * eased(0.5f), 0.01) << "scaled by the layout's resize";
  // Past the end, both rest at the laid box.
  f.Step(60ms);
  EXPECT_EQ(f.Box(shifted).Y, 60);
  EXPECT_EQ(f.Box(scaled).W, 200);
}

// ---- Ghosts ---------------------------------------------------------------------------------

// The index of the first fill of colour c in the scene, or -1.
int opOf(const scene::Scene& s, Color c) {
  // Matches red, green and blue only, ignoring alpha.
  for (std::size_t i = 0; i < s.Ops.size(); ++i) {
    const scene::Op& op = s.Ops[i];
    if (op.Kind == scene::Kind::Fill && op.Color.R == c.R && op.Color.G == c.G && op.Color.B == c.B) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

TEST(Transition, LeavingSiblingsAreDrawnBeneathTheSurvivorsInTheirFormerOrder) {
  Fixture f;
  bool all = true;
  const Color colors[4] = {RGBA(250, 0, 0), RGBA(0, 250, 0), RGBA(0, 0, 250), RGBA(250, 250, 0)};
  // The exit slides 30 right and fades out.
  const ElementTransition t{.Duration = 100ms, .Exit = Motion{.X = 30, .Opacity = 0}};
  f.Start([&](Context& c) {
    Column(c).Children([&] {
      for (int i = 0; i < 4; ++i) {
        // Rows 1 and 2 leave in the second frame.
        if (!all && (i == 1 || i == 2)) continue;
        c.Key(i);
        Box(c).Size(50, 20).Background(colors[i]).Transition(t);
      }
    });
  });
  f.Step(16ms);
  all = false;
  f.Step(16ms);
  f.Step(20ms);
  const scene::Scene& s = f.w.Peek().scene();
  // Op indices give paint order: an earlier op is drawn beneath a later one.
  const int a = opOf(s, colors[0]), b = opOf(s, colors[1]), c = opOf(s, colors[2]), d = opOf(s, colors[3]);
  ASSERT_TRUE(a >= 0 && b >= 0 && c >= 0 && d >= 0);
  EXPECT_LT(b, c) << "ghosts in their former order";
  EXPECT_LT(c, a) << "ghosts beneath the survivors";
  EXPECT_LT(a, d);
  // The exit ends: the ghosts are gone.
  f.Step(100ms);
  f.Step(16ms);
  EXPECT_EQ(opOf(f.w.Peek().scene(), colors[1]), -1);
  // After the exits end, only the two survivors keep records.
  EXPECT_TRUE(f.w.Peek().tx.get().trans.size() == 2);
}

// A ghost keeps drawing its custom painting while it plays, from its own
// copies of the callables: the passes that stored them are long gone.
TEST(Transition, AGhostKeepsItsDrawCallbacks) {
  Fixture f;
  bool shown = true;
  std::vector<std::string> drawn;
  f.Start([&](Context& c) {
    Column(c).Children([&] {
      if (!shown) return;
      // Strings of this length are captured inside the callables, so a callable left reading freed
      // memory would show.
      const std::string under(64, 'u'), over(64, 'o');  // on the heap, captured by value
      Box(c)
          .Size(50, 20)
          .Transition({.Duration = 200ms, .Exit = Motion{.Opacity = 0}})
          .Draw([&drawn, under](Painter&, Rect) { drawn.push_back(under); })
          .DrawOver([&drawn, over](Painter&, Rect) { drawn.push_back(over); });
    });
  });
  f.Step(16ms);
  shown = false;
  // Four frames, 64 ms, of the 200 ms exit.
  for (int i = 0; i < 4; ++i) f.Step(16ms);  // the passes' storage is reused meanwhile
  drawn.clear();
  f.Step(16ms);
  // Both callbacks ran from the ghost, in draw then draw-over order.
  EXPECT_EQ(drawn, (std::vector<std::string>{std::string(64, 'u'), std::string(64, 'o')}));
  // Past the end of the exit, then one frame more.
  f.Step(300ms);
  f.Step(16ms);
  drawn.clear();
  f.Step(16ms);
  EXPECT_TRUE(drawn.empty()) << "gone with the ghost";
}

// A leaving panel holding a scrolled virtualised list: its ghost is laid out
// while the pass that built the list has been reused, and shows the rows
// that were in view.
TEST(Transition, AGhostOfAScrolledListKeepsWhatWasInView) {
  Fixture f;
  ListState s;
  bool shown = true;
  std::uint64_t panel = 0;
  f.Start([&](Context& c) {
    Column(c).Children([&] {
      if (!shown) return;
      panel = Column(c).Size(200, 120).Transition({.Duration = 200ms, .Exit = Motion{.Opacity = 0}}).Children([&] {
        // 500 rows of height 20, more than the 120 high panel shows.
        List(c, &s, 500, [&](int) { Box(c).Height(20); }).Grow(1);
      }).ID();
    });
  });
  // The list is scrolled before the frame that builds it.
  s.ScrollTo(10);
  f.Step(16ms);
  shown = false;
  for (int i = 0; i < 4; ++i) f.Step(16ms);  // the passes' storage is reused meanwhile
  const Node* g = f.Find(panel, true);
  ASSERT_NE(g, nullptr) << "the panel still fades out";
  const Node* list = g->first;
  ASSERT_TRUE(list && list->first && list->st);
  // The scroll offset less the ghost list's kept base.
  const double shift = list->st->scrollY - list->scrollBase;
  // With that taken out, the first kept row sits at the top of the view.
  EXPECT_EQ(static_cast<double>(list->first->y) - shift, 0.0) << "the first row in view heads the ghost";
  f.Step(300ms);
  f.Step(16ms);
  // The ghost is gone once its exit ends.
  EXPECT_EQ(f.Find(panel, true), nullptr);
}

TEST(Transition, NoGhostWhenTheParentLeavesToo) {
  Fixture f;
  bool shown = true;
  std::uint64_t child = 0;
  const ElementTransition t{.Duration = 100ms, .Exit = Motion{.Opacity = 0}};
  f.Start([&](Context& c) {
    Column(c).Children([&] {
      if (!shown) return;
      Box(c).Size(100, 100).Transition(t).Children([&] { child = Box(c).Size(20, 20).Transition(t).ID(); });
    });
  });
  f.Step(16ms);
  shown = false;
  f.Step(16ms);
  // The child's record is dropped because its parent is a ghost.
  EXPECT_EQ(f.w.Peek().tx.get().find(child), nullptr) << "the child's own exit does not play";
  const Node* copy = f.Find(child, true);
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy->parent, nullptr);
  // The parent's ghost holds one child: the child is not copied twice.
  EXPECT_EQ(copy->parent->first, copy->parent->last) << "only inside its parent's ghost, once";
}

TEST(Transition, AReturningElementMovesOnFromItsGhost) {
  Fixture f;
  bool shown = true;
  std::uint64_t id = 0;
  f.Start([&](Context& c) {
    Column(c).Children([&] {
      if (shown) {
        // The exit moves 100 right, fades out, doubles the scale and turns 90 degrees.
        id = Box(c).Size(40, 40).Transition({.Duration = 100ms, .Exit = Motion{.X = 100, .Opacity = 0, .Scale = 2, .Rotate = 90}}).ID();
      }
    });
  });
  f.Step(16ms);
  shown = false;
  f.Step(16ms);
  f.Step(50ms);
  const Node* g = f.Find(id, true);
  ASSERT_NE(g, nullptr);
  const float gx = g->x, go = g->opacity;
  // Half way: x at 87.5 and opacity at 1 − 0.875.
  EXPECT_NEAR(gx, 100 * eased(0.5f), 0.01);
  EXPECT_NEAR(go, 1 - eased(0.5f), 0.01);
  shown = true;
  // A frame at the same time brings the element back.
  f.Step();
  EXPECT_EQ(f.Find(id, true), nullptr);
  const Node* n = f.Find(id);
  ASSERT_NE(n, nullptr);
  EXPECT_NEAR(n->x, gx, 0.01) << "moves on from the ghost's place";
  EXPECT_NEAR(n->opacity, go, 0.01);
  const detail::transition& r = *f.st(id)->trec;
  // The scale heads back from 1.875 to 1, and the rotation from 78.75 to 0.
  EXPECT_NEAR(r.shown.scale, 1 + eased(0.5f), 0.01);
  EXPECT_NEAR(r.shown.rot, 90 * eased(0.5f), 0.01);
  f.Step(100ms);
  // After the full duration it rests at 0.
  EXPECT_EQ(f.Box(id).X, 0);
}

TEST(Transition, AGhostTakesNoHitFocusOrAccessibility) {
  Fixture f;
  bool shown = true;
  int clicks = 0;
  std::uint64_t id = 0;
  f.Start([&](Context& c) {
    Column(c).Children([&] {
      if (shown) {
        // A long exit, so the ghost is still there when hits and focus are checked.
        id = Button(c, "Go").Size(80, 40).OnClick([&] { ++clicks; }).Transition({.Duration = 1000ms, .Exit = Motion{.Opacity = 0}}).ID();
      }
    });
  });
  f.Step(16ms);
  shown = false;
  f.Step(16ms);
  ASSERT_NE(f.Find(id, true), nullptr);
  // No hit region and no focus entry come from the ghost.
  for (const detail::Hit& h : f.w.Peek().committed.hits) EXPECT_NE(h.st->id, id);
  EXPECT_TRUE(f.w.Peek().committed.focusOrder.empty());
  // A click where the ghost shows reaches no handler.
  f.w.Click(20, 20);
  EXPECT_EQ(clicks, 0);
}

// ---- Matched motion ------------------------------------------------------------------------

TEST(Transition, AMatchedElementGlidesFromTheOldHoldersBox) {
  Fixture f(false, 400, 300);
  bool detail_view = false;
  std::uint64_t card = 0, view = 0, inner = 0;
  // Both holders share the Match key.
  const ElementTransition t{.Duration = 100ms, .Match = "item-7"};
  f.Start([&](Context& c) {
    Column(c).Children([&] {
      if (!detail_view) {
        Box(c).Height(40).Shrink(0);
        card = Box(c).Size(60, 20).Transition(t).ID();
      } else {
        ui::Row(c).Children([&] {
          Box(c).Width(100).Shrink(0);
          view = Box(c).Size(200, 160).Transition(t).Children([&] { inner = Box(c).Grow(1).Height(10).ID(); }).ID();
        });
      }
    });
  });
  f.Step(16ms);
  // The card sits below the 40 high spacer.
  EXPECT_EQ(f.Box(card), (Rect{0, 40, 60, 20}));
  detail_view = true;
  f.Step(16ms);
  // The first frame of the new holder shows the old holder's window box.
  EXPECT_EQ(f.Box(view), (Rect{0, 40, 60, 20})) << "starts at the card's window box";
  f.Step(50ms);
  const float k = eased(0.5f);
  // Half way: x 0 → 100 is 87.5 and width 60 → 200 is 60 + 140 × 0.875 = 182.5.
  EXPECT_NEAR(f.Box(view).X, 100 * k, 0.01);
  EXPECT_NEAR(f.Box(view).W, 60 + 140 * k, 0.01);
  // The child is laid out at the shown width, not at 200.
  EXPECT_NEAR(f.Box(inner).W, f.Box(view).W, 0.01) << "the content is laid out at the shown size";
  f.Step(60ms);
  EXPECT_EQ(f.Box(view), (Rect{100, 0, 200, 160}));
}

TEST(Transition, WhenNoMatchedMotionPlays) {
  struct Row {
    const char* name;
    // A gap of 1 leaves a frame without any holder between the two.
    int gap;  // frames between the old holder and the new one
    bool same, reduce, disable;
  };
  for (const Row& r : {Row{"the old holder left two frames earlier", 1, false, false, false},
                       Row{"the same element keeps its key", 0, true, false, false},
                       Row{"reduced motion", 0, false, true, false},
                       Row{"DisableAnimations", 0, false, false, true}}) {
    SCOPED_TRACE(r.name);
    Fixture f(r.reduce);
    int phase = 0;
    bool disable = false;
    std::uint64_t id = 0;
    const ElementTransition t{.Duration = 100ms, .Match = 7};
    f.Start([&](Context& c) {
      if (disable) c.DisableAnimations();
      Column(c).Children([&] {
        if (phase == 0 || r.same) {
          Box(c).Height(r.same && phase > 0 ? 80 : 40).Shrink(0);
          // In the same-element row the spacer grows to 80 and only the size animates.
          id = Box(c).Size(60, 20).Transition(r.same ? ElementTransition{.Size = true, .Match = 7} : t).ID();
        } else if (phase == 2) {
          c.Key("other");
          id = Box(c).Size(200, 100).Transition(t).ID();
        }
      });
    });
    f.Step(16ms);
    phase = r.gap == 1 ? 1 : 2;
    disable = r.disable;
    f.Step(16ms);
    if (r.gap == 1) phase = 2, f.Step(16ms);
    // Every row ends at the laid box with no matched motion.
    EXPECT_EQ(f.Box(id).W, r.same ? 60 : 200);
    EXPECT_EQ(f.Box(id).Y, r.same ? 80 : 0);
    EXPECT_FALSE(f.st(id)->trec->matching);
  }
}

// ---- Colour mixing ---------------------------------------------------------------------------

// The premultiplied mix in double precision, independently of the engine.
Color oracle(Color a, Color b, double t) {
  // Alpha interpolates linearly; each channel mixes premultiplied, is divided by the mixed alpha
  // and rounded.
  const double aa = a.A / 255.0, ba = b.A / 255.0, al = aa + t * (ba - aa);
  // Both ends transparent give the zero colour.
  if (al <= 0) return {};
  auto ch = [&](double x, double y) {
    return static_cast<std::uint8_t>(std::clamp((aa * x + t * (ba * y - aa * x)) / al + 0.5, 0.0, 255.0));
  };
  const auto alpha = static_cast<std::uint8_t>(al >= 1 ? 255 : std::floor(255 * al + 0.5));
  return {ch(a.R, b.R), ch(a.G, b.G), ch(a.B, b.B), alpha, {}};
}

TEST(Transition, PremultipliedMixingMatchesADoublePrecisionOracle) {
  struct Row {
    const char* name;
    Color a, b;
  };
  for (const Row& r : {Row{"transparent to opaque red", Color{}, RGBA(255, 0, 0)},
                       Row{"translucent blue to green", RGBA(0, 0, 255, 60), RGBA(0, 200, 0, 255)},
                       Row{"two transparent colours", Color{}, RGBA(255, 255, 255, 0)},
                       Row{"grey to white", RGBA(128, 128, 128, 200), RGBA(255, 255, 255, 100)}}) {
    SCOPED_TRACE(r.name);
    // 21 steps from t 0 to 1.
    for (int i = 0; i <= 20; ++i) {
      const float t = static_cast<float>(i) / 20;
      const Color got = detail::mixPremultiplied(r.a, r.b, t), want = oracle(r.a, r.b, t);
      // Within one of the oracle for each byte.
      EXPECT_NEAR(got.R, want.R, 1) << t;
      EXPECT_NEAR(got.G, want.G, 1) << t;
      EXPECT_NEAR(got.B, want.B, 1) << t;
      EXPECT_NEAR(got.A, want.A, 1) << t;
    }
  }
  // Never grey: the hue of the opaque end holds at every step.
  for (int i = 1; i <= 20; ++i) {
    // A transparent end adds nothing premultiplied, so red stays 255 and green 0 at every step.
    const Color c = detail::mixPremultiplied(Color{}, RGBA(255, 0, 0), static_cast<float>(i) / 20);
    EXPECT_EQ(c.R, 255);
    EXPECT_EQ(c.G, 0);
  }
  EXPECT_EQ(detail::mixPremultiplied(Color{}, RGBA(9, 9, 9, 0), 0.5f), Color{});
  // Wide components go through the wide mix, the alpha byte from the premultiplied rule.
  const Color p3 = fromWide(1.1f, -0.05f, 0.0f);
  const Color got = detail::mixPremultiplied(RGBA(0, 0, 255), p3, 0.5f);
  Color want = mixWide(RGBA(0, 0, 255), p3, 0.5f);
  want.A = 255;
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace velk::ui

namespace velk::ui {
namespace {

// A list whose new row enters collapsed while a removed row leaves as a
// ghost beneath the others and another row is matched into a detail view,
// captured mid-way at a fixed time. Regenerate with VELK_UPDATE_GOLDENS=1.
TEST(TransitionPicture, ListEnterExitAndMatch) {
  // The same scene at two pixel scales.
  for (double scale : {1.0, 2.0}) {
    SCOPED_TRACE(scale);
    uitest::Window w({.Width = 240, .Height = 160, .Scale = scale});
    int phase = 0;
    const Color colors[5] = {RGBA(239, 68, 68), RGBA(34, 197, 94), RGBA(59, 130, 246), RGBA(234, 179, 8),
                             RGBA(168, 85, 247)};
    w.Attach([&](Context& c) {
      ui::Row(c).Fill().AlignItems(AlignStart).Padding(8).Gap(8).Background(RGBA(248, 250, 252)).Children([&] {
        Column(c).Width(100).Shrink(0).Gap(4).Children([&] {
          for (int i = 0; i < 5; ++i) {
            // Phase 0 lacks row 4; phase 1 adds it, entering collapsed, and drops rows 1 and 2.
            if (phase == 0 && i == 4) continue;
            if (phase == 1 && (i == 1 || i == 2)) continue;
            c.Key(i);
            Box(c)
                .Height(24)
                .Shrink(0)
                .Radius(4)
                .Padding(6)
                .Background(colors[i])
                .Transition({.Duration = 200ms,
                             .Enter = Motion{.Opacity = 0, .Collapse = true},
                             .Exit = i == 2 ? std::nullopt : std::optional<Motion>(Motion{.X = -40, .Opacity = 0}),
                             .Match = i})
                .Children([&] { Box(c).Size(30, 12).Radius(2).Background(RGBA(255, 255, 255, 200)); });
          }
        });
        if (phase == 1) {
          c.Key("detail");
          Box(c).Grow(1).Radius(8).Padding(10).Background(colors[2]).Transition({.Duration = 200ms, .Match = 2}).Children([&] {
            Box(c).Height(20).Radius(3).Background(RGBA(255, 255, 255, 200));
          });
        }
      });
    });
    // The first frame, a settled one, the change, then 80 ms of the 200 ms.
    w.Frame();
    w.Clock().Advance(16ms);
    w.Peek().changed();
    w.Frame();
    phase = 1;
    w.Clock().Advance(16ms);
    w.Peek().changed();
    w.Frame();
    w.Clock().Advance(80ms);
    w.Peek().changed();
    w.Frame();
    const std::string name = scale == 1 ? "transition-list@1x" : "transition-list@2x";
    // Compares the capture with the stored picture of that name.
    const base::Error err = uitest::Golden(w.Capture(), name);
    EXPECT_TRUE(err.ok()) << err.Text() << " (VELK_UPDATE_GOLDENS=1 rewrites it)";
  }
}

}  // namespace
}  // namespace velk::ui
