// Element transforms: the Transform value, its constructors and composition,
// the element setters that build an element's transform, and the transform
// about the element's origin that commit and painting use.
#include "velk/ui/core/transform.h"

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>

#include "base/log.h"
#include "velk/internal/scene/fold.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/core/extra.h"

namespace velk::ui {

namespace {

constexpr const char* kNotFinite = "ui: transform values must be finite";

// Finite as a double: float infinities and NaN fail.
bool finite(float v) { return std::abs(static_cast<double>(v)) <= std::numeric_limits<double>::max(); }
void needFinite(float a, float b = 0) {
  if (!finite(a) || !finite(b)) base::Misuse(kNotFinite);
}

// An angle in degrees to radians and its function in double, rounded to float.
float trig(double (*f)(double), float degrees) {
  return static_cast<float>(f(static_cast<double>(degrees) * std::numbers::pi / 180));
}

Transform of3(const mat4& m) {
  Transform t;
  t.d3 = std::make_shared<const mat4>(m);
  return t;
}

}  // namespace

Transform Translation(float x, float y) {
  needFinite(x, y);
  Transform t;
  if (x == 0 && y == 0) return t;
  // Moving elements by whole pixels is what translation folding serves.
  static const bool folding = (scene::EnableTranslationFolding(), true);
  (void)folding;
  t.m = {1, 0, 0, 1, x, y, 0, 0, true};
  return t;
}

Transform Scaling(float x, float y) {
  needFinite(x, y);
  Transform t;
  if (x == 1 && y == 1) return t;
  t.m = {x, 0, 0, y, 0, 0, 0, 0, true};
  return t;
}

Transform Rotation(float degrees) {
  needFinite(degrees);
  Transform t;
  t.m = scene::Rotation(degrees);
  return t;
}

Transform Skewing(float x, float y) {
  needFinite(x, y);
  const float tx = trig(std::tan, x), ty = trig(std::tan, y);
  needFinite(tx, ty);
  Transform t;
  if (tx == 0 && ty == 0) return t;
  t.m = {1, ty, tx, 1, 0, 0, 0, 0, true};
  return t;
}

Transform RotationX(float degrees) {
  needFinite(degrees);
  const float c = trig(std::cos, degrees), s = trig(std::sin, degrees);
  return of3({1, 0, 0, 0, 0, c, -s, 0, 0, s, c, 0, 0, 0, 0, 1});
}

Transform RotationY(float degrees) {
  needFinite(degrees);
  const float c = trig(std::cos, degrees), s = trig(std::sin, degrees);
  return of3({c, 0, s, 0, 0, 1, 0, 0, -s, 0, c, 0, 0, 0, 0, 1});
}

Transform Perspective(float d) {
  needFinite(d);
  if (!(d > 0)) base::Misuse("ui: Perspective's distance must be positive");
  return of3({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -1 / d, 1});
}

mat4 Transform::mat4() const {
  if (d3) return *d3;
  if (!m.Set) return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  return {m.A, m.C, 0, m.X, m.B, m.D, 0, m.Y, 0, 0, 1, 0, m.G, m.H, 0, 1};
}

namespace {

// t then u, both 2-D: one named result, so that it is built in place.
Transform then2(const Transform& t, const Transform& u) {
  Transform r;
  const scene::Affine& b = t.m;
  const scene::Affine& a = u.m;
  if (!b.Set) {
    r.m = a;
  } else if (!a.Set) {
    r.m = b;
  } else if (!b.Perspective() && !a.Perspective()) {
    // The common case inline: u's linear part applied to t.
    const float A = a.A * b.A + a.C * b.B, B = a.B * b.A + a.D * b.B, C = a.A * b.C + a.C * b.D,
                D = a.B * b.C + a.D * b.D, X = a.A * b.X + a.C * b.Y + a.X, Y = a.B * b.X + a.D * b.Y + a.Y;
    // x − x is 0 for every finite x and NaN otherwise: one test for all six.
    if (!((A - A) + (B - B) + (C - C) + (D - D) + (X - X) + (Y - Y) == 0)) base::Misuse(kNotFinite);
    if (!(A == 1 && B == 0 && C == 0 && D == 1 && X == 0 && Y == 0)) {
      r.m.A = A, r.m.B = B, r.m.C = C, r.m.D = D, r.m.X = X, r.m.Y = Y, r.m.Set = true;
    }
  } else {
    r.m = a.Mul(b);
    if (!r.m.Set) r.m = {};  // the identity is the zero value
    if (!(finite(r.m.A) && finite(r.m.B) && finite(r.m.C) && finite(r.m.D) && finite(r.m.X) && finite(r.m.Y) &&
          finite(r.m.G) && finite(r.m.H)))
      base::Misuse(kNotFinite);
  }
  return r;
}

// t then u in 4×4 form: R = U·T in float32.
Transform then3(const Transform& t, const Transform& u) {
  const mat4 T = t.mat4(), U = u.mat4();
  mat4 R;
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t j = 0; j < 4; ++j) {
      const float v = U[4 * i] * T[j] + U[4 * i + 1] * T[4 + j] + U[4 * i + 2] * T[8 + j] + U[4 * i + 3] * T[12 + j];
      if (!finite(v)) base::Misuse(kNotFinite);
      R[4 * i + j] = v;
    }
  }
  return of3(R);
}

}  // namespace

Transform Transform::Then(const Transform& u) const { return !d3 && !u.d3 ? then2(*this, u) : then3(*this, u); }

scene::Affine Transform::flat() const {
  if (!d3) return m;
  const ui::mat4& q = *d3;
  const float w = q[15];
  if (w == 0 || std::isnan(w)) return {0, 0, 0, 0, 0, 0, 0, 0, true};
  const scene::Affine a{q[0] / w, q[4] / w, q[1] / w, q[5] / w, q[3] / w, q[7] / w, q[12] / w, q[13] / w, true};
  if (a.A == 1 && a.D == 1 && a.B == 0 && a.C == 0 && a.X == 0 && a.Y == 0 && a.G == 0 && a.H == 0) return {};
  return a;
}

bool Transform::facesAway() const {
  if (!d3) return false;
  const ui::mat4& q = *d3;
  const float det = q[0] * (q[5] * q[10] - q[6] * q[9]) - q[1] * (q[4] * q[10] - q[6] * q[8]) +
                    q[2] * (q[4] * q[9] - q[5] * q[8]);
  if (det == 0) return false;
  return (q[0] * q[5] - q[1] * q[4]) / det < 0;
}

namespace detail {

scene::Affine transformAt(const Node& n, float x, float y) {
  const bool posed = n.pose && n.pose->m.Set;
  if (!n.px && !posed) return {};
  const PaintExtra& px = extraIn(n);
  scene::Affine m = px.transform.flat();
  if (posed) m = m.Set ? n.pose->m.Mul(m) : n.pose->m;  // the pose acts after the own transform
  if (!m.Set) return {};
  const float ox = px.originSet ? px.originX : 0.5f, oy = px.originSet ? px.originY : 0.5f;
  const float cx = x + ox * n.w, cy = y + oy * n.h;
  return scene::Affine::Translate(cx, cy).Mul(m).Mul(scene::Affine::Translate(-cx, -cy));
}

bool backHidden(const Node& n) { return n.px && n.px->backface && n.px->transform.facesAway(); }

namespace ops {

namespace {
void compose(Node& n, const ui::Transform& t) {
  PaintExtra& px = extraOf(n);
  px.transform = px.transform.Then(t);
}
}  // namespace

void Translate(Node& n, float x, float y) { compose(n, Translation(x, y)); }
void Scale(Node& n, float sx, float sy) { compose(n, Scaling(sx, sy)); }
void Rotate(Node& n, float degrees) {
  needFinite(degrees);
  if (n.kind == kIcon) {
    extraOf(n).rotate = degrees;
    return;
  }
  compose(n, Rotation(degrees));
}
void RotateX(Node& n, float degrees) { compose(n, RotationX(degrees)); }
void RotateY(Node& n, float degrees) { compose(n, RotationY(degrees)); }
void Skew(Node& n, float x, float y) { compose(n, Skewing(x, y)); }
void Perspective(Node& n, float distance) { compose(n, ui::Perspective(distance)); }
void Transform(Node& n, ui::Transform t) { extraOf(n).transform = std::move(t); }
void TransformOrigin(Node& n, float x, float y) {
  needFinite(x, y);
  PaintExtra& px = extraOf(n);
  px.originX = x, px.originY = y, px.originSet = true;
}
void BackfaceHidden(Node& n) { extraOf(n).backface = true; }

}  // namespace ops
}  // namespace detail
}  // namespace velk::ui
