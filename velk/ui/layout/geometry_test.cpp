/*
 * Tests the geometry queries against real frames: a fixture window runs a view closure, and states
 * are looked up by element ID afterwards. Hit testing is checked case by case through a rounded
 * clip, a turned button, a singular scale and the window edge. Element queries, wheel deltas under
 * rotation, the painter's transform composition, and the rounded and bounds helpers are checked
 * with computed numbers. A golden picture ties what is hit to what is drawn.
 */
#include "velk/ui/layout/geometry.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "velk/internal/raster/rastertest/png.h"
#include "velk/internal/scene/scene.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/uitest/uitest.h"
#include "velk/ui/paint/paint.h"

namespace velk::ui {
namespace {

using detail::State;

// A 320 × 200 window of placed elements, looked up by id after a frame.
struct Fixture {
  uitest::Window w;
  // Each test replaces this before its first frame; the no-op keeps an unset view harmless.
  std::function<void(Context&)> view = [](Context&) {};
  Fixture() {
    // The attached closure calls view through this, so a view assigned later is the one each frame
    // runs.
    w.Attach([this](Context& c) { view(c); });
  }
  // Invalidating first makes every call rebuild the view rather than reuse the last frame.
  void frame() { w.Invalidate(), w.Frame(); }
  State& st(std::uint64_t id) {
    State* s = w.Peek().state(id);
    EXPECT_NE(s, nullptr);
    return *s;
  }
  bool contains(std::uint64_t id, float x, float y) {
    State& s = st(id);
    // The state's own box, in untransformed layout space, serves as r.
    return detail::contains(w.Peek(), s, {s.x, s.y, s.w, s.h}, x, y);
  }
};

Element at(Element e, float x, float y, float wd, float ht) { return e.Absolute().Left(x).Top(y).Size(wd, ht); }

TEST(Geometry, Contains) {
  Fixture f;
  std::uint64_t plain = 0, button = 0, clipped = 0, singular = 0, past = 0;
  f.view = [&](Context& c) {
    plain = at(Box(c), 20, 20, 100, 40).ID();
    // A rounded scroll container at (150, 100) holding a 45° button over its
    // top-left corner and a child filling it.
    at(Scroll(c), 150, 100, 120, 90).Radius(30).Children([&] {
      clipped = Box(c).Size(120, 200).ID();
      button = at(Button(c, ""), -10, -10, 60, 60).Rotate(45).ID();
    });
    singular = at(Box(c), 20, 150, 50, 30).Scale(0, 1).ID();
    past = at(Box(c), 280, 20, 100, 40).ID();
  };
  f.frame();
  struct Case {
    const char* name;
    std::uint64_t* id;
    float x, y;
    bool hit;
  };
  // Worked numbers: the button sits at window (140, 90), 60 × 60, centre (170, 120). Turned 45°
  // about that centre, its diamond reaches about 42.4 from it, so (205, 120) is hit though it is
  // past the box's right edge at 200, while (142, 92) is in the box but off the diamond. (152,
  // 102) is on the diamond (18 + 18 < 42.4) but about 39.6 from the clip corner's centre (180,
  // 130), beyond radius 30. The 120 × 200 child overflows the container's bottom at 190, and the
  // last box spans 280 to 380 in a 320-wide window.
  const Case cases[] = {
      {"top-left corner is in", &plain, 20, 20, true},
      {"just inside the bottom-right", &plain, 119.9f, 59.9f, true},
      {"the right edge is out", &plain, 120, 30, false},
      {"the bottom edge is out", &plain, 50, 60, false},
      {"the rotated button's centre", &button, 170, 120, true},
      {"outside its layout box, inside its turned shape", &button, 205, 120, true},
      {"inside its layout box, outside its turned shape (and the container)", &button, 142, 92, false},
      {"inside its turned shape, in the clip's cut-off corner", &button, 152, 102, false},
      {"a child in the rounded container's corner", &clipped, 152, 102, false},
      {"the same child inside the clip", &clipped, 200, 150, true},
      {"a child beyond the container's bottom", &clipped, 200, 195, false},
      {"a singular transform is never hit", &singular, 45, 165, false},
      {"inside the box, outside the window", &past, 330, 30, false},
      {"inside the box and the window", &past, 300, 30, true},
      {"a negative point", &plain, -1, 30, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(f.contains(*k.id, k.x, k.y), k.hit);
  }
  // A transform that cannot be inverted yields (0, 0) for points and vectors alike.
  EXPECT_EQ(detail::local(f.st(singular), 45, 165), (Point{0, 0}));
  EXPECT_EQ(detail::vector(f.st(singular), 45, 165, 1, 1), (Point{0, 0}));
}

TEST(Geometry, ElementQueries) {
  Fixture f;
  Element scaled, singular, plain;
  ui::Rect bounds;
  Point corner, plainCorner;
  std::optional<Point> back, none;
  f.view = [&](Context& c) {
    scaled = at(Box(c), 20, 20, 100, 40).Scale(2, 2);
    plain = at(Box(c), 150, 20, 10, 10);
    singular = at(Box(c), 20, 100, 10, 10).Scale(0, 0);
    bounds = scaled.LayoutBounds();
    corner = scaled.LocalToWindow(0, 0);
    plainCorner = plain.LocalToWindow(0, 0);
    back = scaled.WindowToLocal(-30, 0);
    none = singular.WindowToLocal(25, 105);
  };
  f.frame();
  f.frame();  // the queries read the committed frame
  // LayoutBounds ignores the scale and reports the laid-out box.
  EXPECT_EQ(bounds, (ui::Rect{20, 20, 100, 40}));
  // For a scale of 2 about the centre (70, 40): (20 − 70)·2 + 70 = −30 and (20 − 40)·2 + 40 = 0.
  EXPECT_EQ(corner, (Point{-30, 0})) << "the doubled box's corner, half a box further up and left";
  EXPECT_EQ(plainCorner, (Point{150, 20}));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, (Point{0, 0}));
  EXPECT_FALSE(none.has_value());
  // A default Element has no node state, so the queries fall back to zeros and none.
  EXPECT_EQ(Element{}.LocalToWindow(1, 1), (Point{0, 0}));
  EXPECT_FALSE(Element{}.WindowToLocal(1, 1).has_value());
}

TEST(Geometry, WheelDeltaUnderRotation) {
  Fixture f;
  std::uint64_t id = 0;
  // The box spans 20 to 120 and is turned 90° about its centre (70, 70).
  f.view = [&](Context& c) { id = at(Box(c), 20, 20, 100, 100).Rotate(90).ID(); };
  f.frame();
  // A window delta straight down becomes a local delta along +x under the quarter turn. The window
  // centre (70, 70) maps to the local centre (50, 50).
  const Point v = detail::vector(f.st(id), 70, 70, 0, 10);
  EXPECT_FLOAT_EQ(v.X, 10);
  EXPECT_NEAR(v.Y, 0, 1e-6);
  const Point p = detail::local(f.st(id), 70, 70);
  EXPECT_NEAR(p.X, 50, 1e-4);
  EXPECT_NEAR(p.Y, 50, 1e-4);
}

TEST(Geometry, PainterAddUnderProjectiveTransform) {
  scene::Scene s;
  Painter p;
  p.s = &s, p.scale = 2;
  p.transform = {1.1f, 0.2f, -0.1f, 0.9f, 15, -4, 0.001f, 0.0005f, true};
  // A fixed seed keeps the sampled points reproducible.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> d(0, 200);
  for (int i = 0; i < 50; ++i) {
    const float x = d(rng), y = d(rng);
    scene::Op op;
    op.Rect = {0, 0, 4, 4};
    p.add(op);
    // Sampling device point (2x, 2y) against twice the painter transform at (x, y) checks that the
    // op's transform is the logical transform conjugated by the scale, projective terms included,
    // to within 1% relative.
    const scene::Vec got = s.Ops.back().Transform.Point(2 * x, 2 * y);
    const scene::Vec want = p.transform.Point(x, y);
    EXPECT_NEAR(got.X, 2 * want.X, 0.01f * std::max(1.0f, std::abs(want.X)));
    EXPECT_NEAR(got.Y, 2 * want.Y, 0.01f * std::max(1.0f, std::abs(want.Y)));
  }
  // The item's own transform applies first.
  scene::Op op;
  op.Rect = {0, 0, 4, 4};
  op.Transform = scene::Affine::Translate(10, 0);
  p.transform = scene::Affine::Translate(0, 5);
  p.add(op);
  // With scale 2, the item's 10 across is not doubled while the painter's 5 down is, giving (10,
  // 10).
  EXPECT_EQ(s.Ops.back().Transform.Point(0, 0), (scene::Vec{10, 10}));
}

TEST(Geometry, RoundedContainsAndTransformRect) {
  // (50, 0) on the top edge is in. (1, 1) falls in a 20-radius corner's cut. A square top-left
  // corner keeps (0, 0). The right edge x = 100 is out.
  EXPECT_TRUE(detail::roundedContains({0, 0, 100, 100}, {20, 20, 20, 20}, 50, 0));
  EXPECT_FALSE(detail::roundedContains({0, 0, 100, 100}, {20, 20, 20, 20}, 1, 1));
  EXPECT_TRUE(detail::roundedContains({0, 0, 100, 100}, {0, 20, 20, 20}, 0, 0));
  EXPECT_FALSE(detail::roundedContains({0, 0, 100, 100}, {}, 100, 50));
  EXPECT_EQ(detail::transformRect({}, {1, 2, 3, 4}), (ui::Rect{1, 2, 3, 4}));
  // Rotation(90) about the origin sends (x, y) to (−y, x), so the 10 × 20 rectangle's corners land
  // at (0, 0), (0, 10), (−20, 0) and (−20, 10), giving bounds (−20, 0, 20, 10).
  EXPECT_EQ(detail::transformRect(scene::Rotation(90), {0, 0, 10, 20}), (ui::Rect{-20, 0, 20, 10}));
}

// What is hit is what is drawn: the turned button inside the rounded scroll
// container, its corner cut by the clip, a 3-D turned card under perspective
// and a skewed box. Compared with testdata/golden/turned.png (±2 per
// channel); regenerate with VELK_UPDATE_GOLDENS=1 and look at the picture.
TEST(Geometry, TurnedElementsPicture) {
  uitest::Window w({320, 200, 2});
  w.Attach([](Context& c) {
    c.Root().Background(RGBA(236, 237, 241));
    at(Scroll(c), 150, 100, 120, 90).Radius(30).Background(RGBA(255, 255, 255)).Children([&] {
      at(PrimaryButton(c, ""), -10, -10, 60, 60).Rotate(45);
    });
    at(Box(c), 20, 20, 100, 60).Radius(8).Background(RGBA(52, 199, 89)).RotateY(50).Perspective(200);
    at(Box(c), 180, 20, 80, 40).Background(RGBA(220, 38, 38)).Skew(20, 0);
  });
  w.Frame();
  const raster::Image img = w.Capture();
  const base::Error err = uitest::Golden(img, "turned");
  EXPECT_TRUE(err.ok()) << err.Text();
}

}  // namespace
}  // namespace velk::ui
