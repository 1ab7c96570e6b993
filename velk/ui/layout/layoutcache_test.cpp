/*
 * Tests the layout cache by counting how many nodes each frame computes rather than restores from
 * their records. A Fixture rebuilds its tree from a Tree of switches on every frame, and frame()
 * forces a layout pass and reads the engine's computed count. The steps of ReuseAndRecompute run
 * in order on one fixture, so each expected count depends on the record the previous frame left.
 * The other tests cover a large tree, a window resize that keeps text layouts, and restored
 * geometry matching computed geometry.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "velk/internal/text/texttest/breaking.h"
#include "velk/ui/layout/layout.h"
#include "velk/ui/uitest/uitest.h"

namespace velk::ui {
namespace {

// The string the tests' text inputs edit.
std::string inputText;

// What the test tree varies from frame to frame.
struct Tree {
  // Each flag adds a part of the tree that the cache treats specially or that changes a record's
  // inputs.
  bool input = false, insert = false, dropE = false, duplicate = false, paragraph = false, attached = false;
  Color color = RGBA(0, 0, 0);
  float fontSize = 14;
};

// root > A > [B row > [T1, T2], C > [D, E]] (B and C keyed), with the
// variations above.
struct Fixture {
  std::unique_ptr<text::System> sys = text::texttest::NewBreakingSystem();
  std::unique_ptr<uitest::Window> w;
  Tree t;
  Fixture() {
    detail::setEngineTextSystem(sys.get());
    w = std::make_unique<uitest::Window>();
    w->Attach([this](Context& c) { view(c); });
    detail::setEngineTextSystem(nullptr);
  }
  void view(Context& c) {
    // Colour and font size are set on A, so every descendant inherits them; a font size change
    // invalidates the whole subtree.
    Box(c).Padding(4).TextColor(t.color).FontSize(t.fontSize).Children([&] {
      // The inserted box moves B and C to a later index, and index is part of a record's inputs.
      if (t.insert) Box(c).Size(5, 5);
      c.Key("B");
      Element b = Box(c).Row().Children([&] {
        Text(c, "one two");
        Text(c, "three");
      });
      c.Key("C");
      Box(c).Children([&] {
        Box(c).Size(10, 10);
        // Leaving E out for one frame skips its record, so it cannot match when E comes back.
        if (!t.dropE) Box(c).Size(20, 10);
        if (t.input) TextInput(c, &inputText);
        if (t.paragraph) Text(c, "a ").Children([&] { Text(c, "b"); });
        if (t.attached) Box(c).AttachTo(b, 6, 0).Size(30, 10);
      });
      // Two elements with one key share a state within one pass, which disables that state's
      // record.
      if (t.duplicate) {
        c.Key("dup");
        Box(c).Size(1, 1);
        c.Key("dup");
        Box(c).Size(1, 1);
      }
    });
  }
  // Lays out a frame; the nodes computed rather than restored.
  std::uint32_t frame() {
    // Forces a layout pass even though nothing changed; restored nodes are not counted.
    w->Invalidate();
    w->Frame();
    return w->Peek().lay.computed;
  }
};

TEST(LayoutCache, ReuseAndRecompute) {
  struct Step {
    const char* name;
    std::function<void(Fixture&)> change;
    std::uint32_t computed;
  };
  const Step steps[] = {
      {"first frame", [](Fixture&) {}, 8},
      {"unchanged", [](Fixture&) {}, 0},
      {"a text input and its ancestors", [](Fixture& f) { f.t.input = true; }, 4},
      {"still computed while it stays", [](Fixture&) {}, 4},
      {"an attached element and its ancestors", [](Fixture& f) { f.t.input = false, f.t.attached = true; }, 4},
      {"an inline paragraph and its ancestors", [](Fixture& f) { f.t.attached = false, f.t.paragraph = true; }, 4},
      {"steady again", [](Fixture& f) { f.t.paragraph = false; }, 3},
      {"", [](Fixture&) {}, 0},
      {"text colour invalidates nothing", [](Fixture& f) { f.t.color = RGBA(9, 9, 9); }, 0},
      {"font size recomputes the subtree and its ancestors", [](Fixture& f) { f.t.fontSize = 16; }, 8},
      {"an insertion recomputes later siblings", [](Fixture& f) { f.t.insert = true; }, 5},
      {"a record skipped one frame", [](Fixture& f) { f.t.dropE = true; }, 3},
      {"comes back computed", [](Fixture& f) { f.t.dropE = false; }, 4},
      {"a shared state is never cached", [](Fixture& f) { f.t.duplicate = true; }, 4},
      {"nor the next frame", [](Fixture&) {}, 4},
  };
  Fixture f;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.change(f);
    EXPECT_EQ(f.frame(), s.computed);
  }
}

// 10,000 elements unchanged: only the special elements (ten text inputs)
// and their ancestors are computed again.
TEST(LayoutCache, TenThousandElementsComputeOnlySpecialsAndAncestors) {
  uitest::Window w;
  w.Attach([](Context& c) {
    Box(c).Children([&] {
      for (int r = 0; r < 100; ++r) {
        Box(c).Row().Children([&] {
          for (int i = 0; i < 98; ++i) Box(c).Size(2, 2);
          if (r % 10 == 0) {
            TextInput(c, &inputText);
          } else {
            Box(c).Size(2, 2);
          }
        });
      }
    });
  });
  w.Frame();
  // The window root, the column, and 100 rows each holding itself and 99 children.
  ASSERT_EQ(w.Peek().used(), 1 + 1 + 100 * 100);
  w.Invalidate();
  w.Frame();
  // The root, the column, ten rows and their ten inputs.
  EXPECT_EQ(w.Peek().lay.computed, 22u);
}

TEST(LayoutCache, ResizeRecomputesChangedSizesOnly) {
  Fixture f;
  f.frame();
  std::uint64_t made = f.sys->LayoutsMade();
  f.w->Surface().SetSize(400, 200, 1);
  // root, A, B and C change width; the texts, D and E keep their sizes.
  EXPECT_EQ(f.frame(), 4u);
  // The text system's counter shows that the texts' layouts were not recomputed.
  EXPECT_EQ(f.sys->LayoutsMade(), made) << "no text laid out again";
  EXPECT_EQ(f.frame(), 0u) << "the new size is recorded";
}

TEST(LayoutCache, RestoredGeometryMatchesComputed) {
  Fixture f;
  f.t.insert = true;
  f.frame();
  std::vector<Rect> first;
  detail::Engine& e = f.w->Peek();
  for (std::int64_t i = 0; i < e.used(); ++i) first.push_back({e.slot(i).x, e.slot(i).y, e.slot(i).w, e.slot(i).h});
  // Every node is restored here, so the loop below compares restored geometry with the first
  // frame's computed geometry.
  ASSERT_EQ(f.frame(), 0u);
  for (std::int64_t i = 0; i < e.used(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ((Rect{e.slot(i).x, e.slot(i).y, e.slot(i).w, e.slot(i).h}), first[static_cast<std::size_t>(i)]);
  }
}

}  // namespace
}  // namespace velk::ui
