/*
 * Exercises the transform values and the engine code that uses them. It checks that constructors
 * and composition give exact matrices, that neutral arguments collapse to the zero Transform, and
 * how the 4×4 form flattens, shares its matrix and tells a turned-away face. It also checks that
 * 2-D composition does no allocation and how transformAt pivots about the origin. Through a test
 * window it checks the element setters and how a hidden back face affects hits and focus, and it
 * checks the messages that bad input dies with.
 */
#include "velk/ui/core/transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "velk/internal/scene/fold.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/uitest/uitest.h"
#include "velk/ui/core/extra.h"

namespace velk::ui {
namespace {

using detail::Node;

// Goes through flat(), so a 4×4 transform is checked after its perspective division and a 2-D one
// as it is.
scene::Vec apply(const Transform& t, float x, float y) { return t.flat().Point(x, y); }

TEST(Transform, ConstructorsAndComposition) {
  // Then applies the left side first. In tr, (0, 0) moves to (10, 0), and Rotation(90), whose
  // matrix is {0, 1, -1, 0}, turns it to (0·10 − 1·0, 1·10 + 0·0) = (0, 10). In rt, the turn keeps
  // the origin and the move takes it to (10, 0).
  const Transform tr = Translation(10, 0).Then(Rotation(90)), rt = Rotation(90).Then(Translation(10, 0));
  EXPECT_EQ(apply(tr, 0, 0), (scene::Vec{0, 10})) << "moved, then turned with its offset";
  EXPECT_EQ(apply(rt, 0, 0), (scene::Vec{10, 0}));
  // Both angles must give exactly these entries, with no sin or cos rounding left in the zeros.
  for (float deg : {90.0f, -270.0f}) {
    SCOPED_TRACE(deg);
    const scene::Affine m = Rotation(deg).m;
    EXPECT_TRUE(m.Set);
    EXPECT_EQ(m, (scene::Affine{0, 1, -1, 0, 0, 0, 0, 0, true}));
  }
  struct Id {
    const char* name;
    Transform t;
  };
  // Each neutral argument must give the zero Transform itself, not just a matrix that acts as the
  // identity.
  for (const Id& k : {Id{"Translation(0, 0)", Translation(0, 0)}, Id{"Scaling(1, 1)", Scaling(1, 1)},
                      Id{"Rotation(0)", Rotation(0)}, Id{"Rotation(360)", Rotation(360)},
                      Id{"Skewing(0, 0)", Skewing(0, 0)}}) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(k.t, Transform{});
    EXPECT_TRUE(k.t.Identity());
  }
  // RotationX never tests for the identity, so d3 is built; flat() still collapses the identity to
  // the unset affine.
  const Transform x0 = RotationX(0);
  EXPECT_NE(x0.d3, nullptr) << "RotationX(0) is a 3-D identity";
  EXPECT_FALSE(x0.flat().Set);
  // Then takes the 4×4 path whenever either side has d3.
  EXPECT_NE(Translation(1, 0).Then(x0).d3, nullptr) << "3-D stays 3-D";
  const Transform sk = Skewing(45, 0);
  // Exact equality holds because trig also takes the tangent in double and rounds it to float.
  EXPECT_EQ(sk.m.C, static_cast<float>(std::tan(std::numbers::pi / 4)));
  EXPECT_TRUE(scene::TranslationFoldingEnabled()) << "the first translation switches folding on";
}

TEST(Transform, FourByFour) {
  // Perspective after a turn about y: the near edge grows.
  const Transform t = RotationY(30).Then(Perspective(500));
  const scene::Affine f = t.flat();
  ASSERT_TRUE(f.Set);
  EXPECT_NE(f.G, 0);
  const mat4 m = t.mat4();
  // A point of the plane maps as the matrix and the perspective division do.
  const float x = 40, y = 25;
  // The flattened affine drops the z column, so the point is taken at z = 0.
  const float w = m[12] * x + m[13] * y + m[15];
  const scene::Vec p = f.Point(x, y);
  EXPECT_NEAR(p.X, (m[0] * x + m[1] * y + m[3]) / w, 1e-4);
  EXPECT_NEAR(p.Y, (m[4] * x + m[5] * y + m[7]) / w, 1e-4);
  // The embedding of a 2-D affine.
  const mat4 e = Translation(3, 4).Then(Scaling(2, 5)).mat4();
  EXPECT_EQ(e, (mat4{2, 0, 0, 6, 0, 5, 0, 20, 0, 0, 1, 0, 0, 0, 0, 1}));
  // w = 0 or NaN flattens to the all-zero set affine.
  for (float w0 : {0.0f, std::nanf("")}) {
    Transform z;
    z.d3 = std::make_shared<const mat4>(mat4{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, w0});
    EXPECT_EQ(z.flat(), (scene::Affine{0, 0, 0, 0, 0, 0, 0, 0, true}));
  }
  // Copies share the built matrix; composing builds a new one.
  const Transform copy = t;
  EXPECT_EQ(copy.d3.get(), t.d3.get());
  EXPECT_NE(copy.Then(Scaling(2, 2)).d3.get(), t.d3.get());
}

TEST(Transform, FacesAway) {
  struct Case {
    const char* name;
    Transform t;
    bool away;
  };
  // For RotationY the upper 3×3 determinant is cos² + sin² = 1 and the top-left minor is cos. At
  // 100° cos < 0, so the face is away; at 80° it is not. Scaling has no d3, so it is never away.
  // Perspective changes only the last row, so RotationY(180) stays away.
  const Case cases[] = {
      {"RotateY 80", RotationY(80), false},        {"RotateY 100", RotationY(100), true},
      {"RotateY 180", RotationY(180), true},       {"RotateX 120", RotationX(120), true},
      {"Scale(-1, 1) is a 2-D mirror", Scaling(-1, 1), false},
      {"RotateY 180 under perspective", RotationY(180).Then(Perspective(300)), true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(k.t.facesAway(), k.away);
  }
}

// then2 writes the result into r.m in place and none of these constructors calls of3, so the
// counter must not move.
TEST(Transform, TwoDimensionalNeverAllocates) {
  const Transform a = Rotation(30), b = Translation(5, 7);
  Transform c;
  const std::uint64_t before = uitest::Allocations();
  for (int i = 0; i < 100; ++i) c = a.Then(b).Then(Scaling(1.01f, 1)).Then(Skewing(3, 0));
  EXPECT_EQ(uitest::Allocations() - before, 0u);
  EXPECT_TRUE(c.m.Set);
}

// With a box at (10, 20) of size 40×20, the default origin 0.5 gives the pivot (10 + 20, 20 + 10)
// = (30, 30). A 90° turn sends pivot + (1, 0) to pivot + (0, 1).
TEST(Transform, AtOrigin) {
  Node n;
  detail::PaintExtra px;
  n.px = &px;
  n.x = 10, n.y = 20, n.w = 40, n.h = 20;
  px.transform = Rotation(90);
  struct Case {
    const char* name;
    bool set;
    float ox, oy;
    scene::Vec pivot;
  };
  const Case cases[] = {
      {"default: the box centre", false, 0, 0, {30, 30}},
      {"origin (0, 0): the top-left corner", true, 0, 0, {10, 20}},
      {"origin (1, 1): the bottom-right corner", true, 1, 1, {50, 40}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    px.originSet = k.set, px.originX = k.ox, px.originY = k.oy;
    const scene::Affine m = detail::transformAt(n, n.x, n.y);
    EXPECT_EQ(m.Point(k.pivot.X, k.pivot.Y), k.pivot) << "the pivot stays";
    const scene::Vec p = m.Point(k.pivot.X + 1, k.pivot.Y);
    EXPECT_EQ(p, (scene::Vec{k.pivot.X, k.pivot.Y + 1}));
  }
  // The transform flattens to unset and there is no pose, so the result is the zero affine even
  // with px present.
  px.transform = {};
  EXPECT_FALSE(detail::transformAt(n, 0, 0).Set);
}

// build runs one frame of the given view and reads the transform the setters left in the node's
// PaintExtra.
TEST(Transform, Setters) {
  uitest::Window w;
  Transform got;
  std::function<void(Context&)> view;
  w.Attach([&](Context& c) { view(c); });
  auto build = [&](std::function<Element(Context&)> make) {
    view = [&, make](Context& c) { got = detail::extraIn(*detail::nodeOf(make(c))).transform; };
    w.Invalidate(), w.Frame();
    return got;
  };
  EXPECT_EQ(build([](Context& c) { return Box(c).Translate(0, 0).Scale(1, 1).Rotate(0).Skew(0, 0); }), Transform{});
  EXPECT_NE(build([](Context& c) { return Box(c).RotateX(0); }).d3, nullptr);
  EXPECT_EQ(build([](Context& c) { return Box(c).Translate(10, 0).Rotate(90); }), Translation(10, 0).Then(Rotation(90)));
  // Transform replaces what the earlier setters composed rather than adding to it.
  EXPECT_EQ(build([](Context& c) { return Box(c).Translate(1, 2).Transform(Scaling(3, 3)); }), Scaling(3, 3));
}

// Focus is set straight in the committed state; turns past 90° must then drop both the box's hits
// and its focus.
TEST(Transform, HiddenBackFaceTakesNoHitsAndDropsFocus) {
  uitest::Window w;
  float deg = 0;
  std::uint64_t id = 0;
  w.Attach([&](Context& c) {
    id = Box(c).Size(50, 50).Focusable().RotateY(deg).BackfaceHidden().ID();
  });
  w.Frame();
  auto hit = [&] {
    for (const detail::Hit& h : w.Peek().committed.hits)
      if (h.st->id == id) return true;
    return false;
  };
  EXPECT_TRUE(hit());
  w.Peek().committed.focused = id;
  for (float d : {80.0f, 100.0f, 180.0f}) {
    SCOPED_TRACE(d);
    deg = d;
    w.Invalidate(), w.Frame();
    EXPECT_EQ(hit(), d < 90);
    EXPECT_EQ(w.Peek().committed.focused, d < 90 ? id : 0u);
  }
}

// Each case gets NaN and +Inf as arguments. The overflow case multiplies 3e38 by 10, which is
// +Inf, and then2's x − x test turns that into NaN. Perspective(NaN) reports finiteness because
// that check runs before the sign check.
TEST(TransformDeathTest, Messages) {
  const float nan = std::nanf(""), inf = std::numeric_limits<float>::infinity();
  const std::string finite = "ui: transform values must be finite", positive = "ui: Perspective's distance must be positive";
  struct Case {
    const char* name;
    void (*f)(float, float);
    std::string message;
  };
  const Case cases[] = {
      {"Translation(NaN, 0)", [](float n, float) { (void)Translation(n, 0); }, finite},
      {"Scaling(+Inf, 1)", [](float, float i) { (void)Scaling(i, 1); }, finite},
      {"Rotation(NaN)", [](float n, float) { (void)Rotation(n); }, finite},
      {"RotationY(Inf)", [](float, float i) { (void)RotationY(i); }, finite},
      {"Skewing(0, NaN)", [](float n, float) { (void)Skewing(0, n); }, finite},
      {"an overflowing product", [](float, float) { (void)Scaling(3e38f, 1).Then(Scaling(10, 1)); }, finite},
      {"Perspective(NaN): finiteness first", [](float n, float) { (void)Perspective(n); }, finite},
      {"Perspective(0)", [](float, float) { (void)Perspective(0); }, positive},
      {"Perspective(-5)", [](float, float) { (void)Perspective(-5); }, positive},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_DEATH(k.f(nan, inf), k.message);
  }
}

}  // namespace
}  // namespace velk::ui
