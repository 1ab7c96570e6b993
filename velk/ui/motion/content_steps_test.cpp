/*
 * Checks painted output by scanning the ops of the scene a uitest::Window records. It checks the
 * clip bands a rolling number draws halfway through a linear 100 ms transition. It counts
 * debug-outline fills by colour. It also checks that an effect layer under transforms leaves each
 * node's world transform identical, bit for bit, to its state's copy.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "velk/internal/scene/scene.h"
#include "velk/internal/text/texttest/boxglyphs.h"
#include "velk/ui/motion/motion.h"
#include "velk/ui/uitest/uitest.h"

namespace velk::ui {
namespace {

using namespace std::chrono_literals;
using scene::Kind;

// A text element rolling its number with a linear 100 ms content transition,
// drawn with box glyphs of fixed advance.
struct Counter {
  text::texttest::BoxGlyphs* eng = nullptr;
  std::unique_ptr<text::System> sys = text::texttest::NewBoxGlyphSystem(&eng);
  std::unique_ptr<uitest::Window> w;
  std::string text;
  std::uint64_t id = 0;
  explicit Counter(std::string from) : text(std::move(from)) {
    detail::setEngineTextSystem(sys.get());
    w = std::make_unique<uitest::Window>(uitest::Options{.Width = 300, .Height = 100});
    w->Attach([this](Context& c) {
      id = Text(c, text)
               .ContentTransition({.Numeric = true, .Animation = ui::Animation{.Duration = 100ms, .Ease = Linear}})
               .ID();
    });
    detail::setEngineTextSystem(nullptr);
    // The second frame, 16 ms later, makes the text painted in the previous pass; otherwise the
    // change would restart without a transition.
    w->Frame();
    step(16ms);
  }
  void step(base::Duration d) {
    w->Clock().Advance(d);
    w->Peek().forgetRepaint();
    w->Peek().changed();
    w->Frame();
  }
  // The bands drawn (push-clip rectangles) and the clips popped.
  struct Band {
    scene::Rect clip;
  };
  // Each PushClip op is one band. pops counts the PopClip ops.
  std::vector<Band> bands(int* pops) {
    std::vector<Band> out;
    *pops = 0;
    for (const scene::Op& op : w->Peek().scene().Ops) {
      if (op.Kind == Kind::PushClip) out.push_back({op.Rect});
      if (op.Kind == Kind::PopClip) ++*pops;
    }
    return out;
  }
};

TEST(ContentSteps, ANumberRollsInBands) {
  Counter f("1299");
  f.text = "1300";
  f.step(16ms);
  f.w->Clock().Advance(50ms);
  // Fifty milliseconds into the linear 100 ms transition, so t is about 0.5.
  f.w->Frame();  // a paint-only frame half way
  int pops = 0;
  const std::vector<Counter::Band> b = f.bands(&pops);
  // For 1299 to 1300 the prefix is "1" and no suffix is common, so there is a prefix band plus the
  // outgoing and incoming middles.
  ASSERT_EQ(b.size(), 3u) << "prefix, outgoing and incoming middles; no suffix";
  EXPECT_EQ(pops, 3) << "every band pops its clip";
  // The outgoing band starts at a0, the prefix band ends at b0, and the incoming band starts at
  // b0. With fixed advances all three meet at one x.
  const float x0 = b[1].clip.X;  // the end of the common prefix "1"
  EXPECT_EQ(b[0].clip.X + b[0].clip.W, x0);
  EXPECT_EQ(b[2].clip.X, x0);
  // "299" and "300" have three characters each, so a1 equals b1 and the suffix offset (1-t)(a1-b1)
  // is 0.
  EXPECT_EQ(b[1].clip.W, b[2].clip.W) << "equal advances: the suffix shift is 0";
}

TEST(ContentSteps, AnAppendOnlyChangeDrawsNoSuffix) {
  Counter f("12");
  f.text = "123";
  f.step(16ms);
  f.w->Clock().Advance(50ms);
  f.w->Frame();
  int pops = 0;
  const std::vector<Counter::Band> b = f.bands(&pops);
  // For 12 to 123 the prefix is "12" and the outgoing middle spans a0 to a1 with a0 equal to a1,
  // so band returns before pushing a clip.
  ASSERT_EQ(b.size(), 2u) << "the prefix and the incoming middle; the empty outgoing middle draws nothing";
  EXPECT_EQ(pops, 2);
}

// The debug outlines of a subtree, by colour.
int outlines(const scene::Scene& s, Color c) {
  int n = 0;
  for (const scene::Op& op : s.Ops) {
    if (op.Kind == Kind::Fill && op.BorderColor.R == c.R && op.BorderColor.G == c.G && op.BorderColor.B == c.B &&
        op.BorderColor.A == c.A) {
      ++n;
    }
  }
  return n;
}

TEST(ContentSteps, DebugOutlines) {
  // The row names tie orange to the margin box, green to the content box and blue to the border
  // box.
  const Color orange = RGBA(249, 115, 22, 204), green = RGBA(34, 197, 94, 204), blue = RGBA(59, 130, 246, 230);
  struct Row {
    const char* name;
    std::function<void(Context&)> view;
    int orange, green, blue;
  };
  const Row rows[] = {
      {"margin 8 without padding: margin and border boxes",
       [](Context& c) { Column(c).Children([&] { Box(c).Size(40, 40).Margin(8).Debug(); }); }, 1, 0, 1},
      {"padding adds the content box",
       [](Context& c) { Column(c).Children([&] { Box(c).Size(40, 40).Padding(4).Debug(); }); }, 0, 1, 1},
      {"an invisible child draws none, nor its children",
       [](Context& c) {
         Column(c).Children([&] {
           Box(c).Size(80, 80).Debug().Children([&] {
             // The invisible box and its padded child get no outlines, leaving only the outer
             // box's border.
             Box(c).Size(20, 20).Margin(2).Invisible().Children([&] { Box(c).Size(5, 5).Padding(1); });
           });
         });
       },
       0, 0, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    uitest::Window w;
    w.Attach(r.view);
    w.Frame();
    const scene::Scene& s = w.Peek().scene();
    EXPECT_EQ(outlines(s, orange), r.orange);
    EXPECT_EQ(outlines(s, green), r.green);
    EXPECT_EQ(outlines(s, blue), r.blue);
  }
}

TEST(ContentSteps, AnEffectLayerUnderATransformRestoresTheWorldBitForBit) {
  uitest::Window w;
  const detail::Node* outer = nullptr;
  const detail::Node* inner = nullptr;
  w.Attach([&](Context& c) {
    Element o = Box(c).Size(60, 40).Rotate(13).Scale(1.1f, 0.9f).Blur(2).Background(RGBA(10, 120, 200));
    outer = detail::nodeOf(o);
    o.Children([&] { inner = detail::nodeOf(Box(c).Size(20, 10).Rotate(7).Background(RGBA(200, 20, 20))); });
  });
  w.Frame();
  ASSERT_TRUE(outer && inner);
  ASSERT_TRUE(outer->world.Set);
  for (const detail::Node* n : {outer, inner}) {
    // memcmp compares the node's world transform with its state's copy byte for byte, so even a
    // last-bit difference in one float fails.
    EXPECT_EQ(std::memcmp(&n->world, &n->st->world, sizeof n->world), 0);
  }
  // Painting the tree again leaves it unchanged too.
  const scene::Affine before = inner->world;
  // A paint-only pass must not disturb the world transforms the layout stored.
  w.Peek().paintOnly(1);
  EXPECT_EQ(std::memcmp(&before, &inner->world, sizeof before), 0);
}

}  // namespace
}  // namespace velk::ui
