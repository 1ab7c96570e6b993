#include "velk/ui/input/drop.h"

#include <gtest/gtest.h>

#include <functional>

#include "velk/ui/core/engine.h"
#include "velk/ui/uitest/uitest.h"

namespace velk::ui {
namespace {

using Paths = std::vector<std::string>;

// A window with an outer drop target holding an inner element that does not
// accept files, a disabled target inside an enabled one, and a bare area.
struct Fixture {
  uitest::Window w;
  bool outer_asks = true;
  Paths outer_got, enabled_got, disabled_got;
  bool outer_over = false;
  int passes_with_files = 0;
  Fixture() {
    w.Attach([this](Context& c) {
      Column(c).Children([&] {
        Element outer = Box(c).Size(100, 50).Children([&] { Box(c).Size(40, 20); });
        if (outer_asks) {
          Paths got = outer.DroppedFiles();
          outer_over = outer.FileDragOver();
          if (!got.empty()) ++passes_with_files, outer_got = got;
        }
        Element enabled = Box(c).Size(100, 50).Children([&] {
          Element d = Box(c).Size(40, 20).Disabled(true);
          if (Paths got = d.DroppedFiles(); !got.empty()) disabled_got = got;
        });
        if (Paths got = enabled.DroppedFiles(); !got.empty()) enabled_got = got;
        Box(c).Size(100, 50);  // takes no files
      });
    });
    frame();
  }
  // One frame; the lists hold what its passes were handed.
  void frame() {
    outer_got.clear(), enabled_got.clear(), disabled_got.clear(), passes_with_files = 0;
    w.Invalidate();
    w.Frame();
  }
  detail::Engine& e() { return w.Peek(); }
};

TEST(FileDrop, TargetsUnderThePointer) {
  struct Case {
    const char* name;
    float x, y;
    bool taken;
  };
  const Case cases[] = {
      {"inner element of the outer target", 10, 10, true},
      {"outer target itself", 80, 40, true},
      {"disabled target yields to its enabled parent", 10, 60, true},
      {"no target", 10, 120, false},
      {"outside the window", 10, 190, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    EXPECT_EQ(detail::fileDrag(f.e(), c.x, c.y), c.taken);
    EXPECT_EQ(detail::fileDrop(f.e(), c.x, c.y, Paths{"/tmp/a"}), c.taken);
    f.frame();
    const bool someone = !f.outer_got.empty() || !f.enabled_got.empty();
    EXPECT_EQ(someone, c.taken);
    EXPECT_TRUE(f.disabled_got.empty());
  }
}

// A drop zone is where it is shown: its transform moves where it takes
// files, as it moves where it takes clicks.
TEST(FileDrop, TargetsFollowTransforms) {
  struct Case {
    const char* name;
    float x, y;
    bool taken;
  };
  const Case cases[] = {
      {"where it is shown", 150, 20, true},
      {"where its layout box is", 20, 20, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    uitest::Window w;
    Paths got;
    w.Attach([&](Context& c) {
      Element zone = Box(c).Size(80, 40).Translate(100, 0);
      if (Paths p = zone.DroppedFiles(); !p.empty()) got = p;
    });
    w.Frame();
    EXPECT_EQ(detail::fileDrag(w.Peek(), k.x, k.y), k.taken);
    EXPECT_EQ(detail::fileDrop(w.Peek(), k.x, k.y, Paths{"/tmp/a"}), k.taken);
    w.Invalidate();
    w.Frame();
    EXPECT_EQ(!got.empty(), k.taken);
  }
}

TEST(FileDrop, DragOverDropsInOrderAndEmptyLists) {
  Fixture f;
  EXPECT_TRUE(detail::fileDropEvent(f.e(), {.Kind = platform::kEventFileDragOver, .X = 10, .Y = 10}));
  EXPECT_TRUE(f.w.FrameWanted());
  f.frame();
  EXPECT_TRUE(f.outer_over);
  // Moving inside the same target asks for no frame.
  f.w.Frame();
  EXPECT_TRUE(detail::fileDrag(f.e(), 20, 10));
  EXPECT_FALSE(f.w.FrameWanted());

  EXPECT_FALSE(detail::fileDrop(f.e(), 10, 10, Paths{}));  // nothing to hand over
  f.frame();
  EXPECT_FALSE(f.outer_over);  // the drop ended the drag
  EXPECT_TRUE(f.outer_got.empty());

  EXPECT_TRUE(detail::fileDrop(f.e(), 10, 10, Paths{"/a", "/b"}));
  platform::SurfaceEvent drop{.Kind = platform::kEventFileDrop, .X = 10, .Y = 10, .Files = {"/c"}};
  EXPECT_TRUE(detail::fileDropEvent(f.e(), drop));
  f.frame();
  EXPECT_EQ(f.outer_got, (Paths{"/a", "/b", "/c"}));
  EXPECT_EQ(f.passes_with_files, 1);  // seen by exactly one pass
  f.frame();
  EXPECT_TRUE(f.outer_got.empty());

  EXPECT_FALSE(detail::fileDropEvent(f.e(), {.Kind = platform::kEventFileDragLeave}));
  EXPECT_EQ(f.e().dropOver, 0u);
}

TEST(FileDrop, NoTargetTouchesNothing) {
  Fixture f;
  EXPECT_FALSE(detail::fileDrop(f.e(), 10, 120, Paths{"/x"}));
  f.e().states().Each([](const detail::State* s) { EXPECT_TRUE(s->dropped.empty()); });
}

TEST(FileDrop, TargetKnownOnlyAfterItsCommit) {
  Fixture f;
  f.outer_asks = false;
  f.frame();
  EXPECT_FALSE(detail::fileDrag(f.e(), 80, 40));  // not a target in the committed frame
  f.outer_asks = true;
  f.frame();
  EXPECT_TRUE(detail::fileDrag(f.e(), 80, 40));  // the next drag event finds it
}

}  // namespace
}  // namespace velk::ui
