// The element setters of paint, transforms and accessibility: what each
// builder method stores in the element's record.
#include <cmath>
#include <memory>
#include <numbers>

#include "base/log.h"
#include "velk/internal/scene/affine.h"
#include "velk/ui/engine.h"

namespace velk::ui {

// A pure translation: identity linear part, offset (x, y), G and H zero, marked set and not
// showing the back.
Transform Translation(float x, float y) { return {1, 0, 0, 1, x, y, 0, 0, true, false}; }

// Composes this transform followed by b. An unset side yields the other unchanged; otherwise the
// product mb·ma is taken, so b applies after this one.
Transform Transform::Then(const Transform& b) const {
  if (!Set) return b;
  if (!b.Set) return *this;
  const scene::Affine ma{A, B, C, D, X, Y, G, H, true}, mb{b.A, b.B, b.C, b.D, b.X, b.Y, b.G, b.H, true};
  const scene::Affine m = mb.Mul(ma);
  Transform t;
  // If the product comes back unset, t keeps its default values but is still marked set. Back is
  // the XOR of both sides, so two back-facing turns face front again.
  if (m.Set) t = {m.A, m.B, m.C, m.D, m.X, m.Y, m.G, m.H, true, false};
  t.Set = true;
  t.Back = Back != b.Back;
  return t;
}

namespace detail::ops {

namespace {

// Reports misuse when either value is NaN or infinite; single-value callers pass only a, with b
// defaulting to 0.
void finite(float a, float b = 0) {
  if (!std::isfinite(a) || !std::isfinite(b)) base::Misuse("ui: transform values must be finite");
}

// The stops copied into the pass arena, which outlives the pass's painting.
std::span<const GradientStop> keep(Node& n, const std::vector<GradientStop>& stops) {
  // An empty stop list yields an empty span without touching the arena.
  if (stops.empty()) return {};
  void* p = n.rt->arena().Alloc(stops.size() * sizeof(GradientStop), alignof(GradientStop));
  auto* out = static_cast<GradientStop*>(p);
  std::uninitialized_copy(stops.begin(), stops.end(), out);
  return {out, stops.size()};
}

// The gradient's view with its stops replaced by the arena copy, so the view does not refer into
// g, which the by-value setters destroy when they return.
LinearView keepLinear(Node& n, const ui::LinearGradient& g) {
  LinearView v = viewOf(g);
  v.Stops = keep(n, g.Stops);
  return v;
}

ConicView keepConic(Node& n, const ui::ConicGradient& g) {
  ConicView v = viewOf(g);
  v.Stops = keep(n, g.Stops);
  return v;
}

// Appends t after the element's current transform, so successive Translate, Scale, Rotate and Skew
// calls accumulate in call order.
void compose(Node& n, const ui::Transform& t) {
  PaintExtra& px = extraOf(n);
  px.transform = px.transform.Then(t);
}

// A linear-only transform with no translation and G, H zero.
ui::Transform matrix(float a, float b, float c, float d) { return {a, b, c, d, 0, 0, 0, 0, true, false}; }

}  // namespace

// Each fill setter writes its own code into n.fill (1 here, 4 for conic), so the last fill setter
// called decides which stored gradient is marked.
void LinearGradient(Node& n, ui::LinearGradient g) { extraOf(n).grad = keepLinear(n, g), n.fill = 1; }
void ConicGradient(Node& n, ui::ConicGradient g) { extraOf(n).conic = keepConic(n, g), n.fill = 4; }
// Border gradients mark borderPaint the same way, 1 for linear and 2 for conic, and the last call
// wins.
void BorderLinearGradient(Node& n, ui::LinearGradient g) {
  PaintExtra& px = extraOf(n);
  px.borderLinear = keepLinear(n, g), px.borderPaint = 1;
}
void BorderConicGradient(Node& n, ui::ConicGradient g) {
  PaintExtra& px = extraOf(n);
  px.borderConic = keepConic(n, g), px.borderPaint = 2;
}
void Fit(Node& n, ui::Fit f) { extraOf(n).fit = f; }
void Grayscale(Node& n) { extraOf(n).gray = true; }

void Translate(Node& n, float x, float y) {
  finite(x, y);
  compose(n, Translation(x, y));
}
void Scale(Node& n, float sx, float sy) {
  finite(sx, sy);
  compose(n, matrix(sx, 0, 0, sy));
}
void Rotate(Node& n, float degrees) {
  finite(degrees);
  // Icons keep the angle in their own field rather than composing it into the transform.
  if (n.kind == kIcon) {
    extraOf(n).rotate = degrees;
    return;
  }
  const scene::Affine r = scene::Rotation(degrees);
  // If Rotation yields an unset affine, an identity matrix is composed instead, which still marks
  // the transform set.
  compose(n, r.Set ? matrix(r.A, r.B, r.C, r.D) : matrix(1, 0, 0, 1));
}
// 3-D rotations are drawn flat: the element is foreshortened along the
// rotated axis, and past a quarter turn it shows its back.
void RotateX(Node& n, float degrees) {
  finite(degrees);
  // The cosine is taken in double. For example, 60 degrees gives c = 0.5, halving the height, and
  // 120 degrees gives c = −0.5, which mirrors it and marks the back shown.
  const auto c = static_cast<float>(std::cos(static_cast<double>(degrees) * std::numbers::pi / 180));
  ui::Transform t = matrix(1, 0, 0, c);
  // Back combines through Then's XOR, so two rotations that each show the back cancel out.
  t.Back = c < 0;
  compose(n, t);
}
void RotateY(Node& n, float degrees) {
  finite(degrees);
  const auto c = static_cast<float>(std::cos(static_cast<double>(degrees) * std::numbers::pi / 180));
  ui::Transform t = matrix(c, 0, 0, 1);
  t.Back = c < 0;
  compose(n, t);
}
void Skew(Node& n, float x, float y) {
  finite(x, y);
  auto tan = [](float d) { return static_cast<float>(std::tan(static_cast<double>(d) * std::numbers::pi / 180)); };
  // tan(y) goes to B and tan(x) to C; a 45-degree skew gives a shear factor of 1.
  compose(n, matrix(1, tan(y), tan(x), 1));
}
void Perspective(Node& n, float distance) {
  // Writing the test as !(distance > 0) also rejects NaN, which fails every comparison.
  if (!(distance > 0)) base::Misuse("ui: Perspective's distance must be positive");
  // Drawn flat: a perspective alone changes nothing on screen.
  (void)n;
}
// Replaces rather than composes, discarding any earlier Translate, Scale or Rotate on this
// element; later ones compose after it.
void Transform(Node& n, ui::Transform t) { extraOf(n).transform = t; }
void TransformOrigin(Node& n, float x, float y) {
  finite(x, y);
  PaintExtra& px = extraOf(n);
  px.originX = x, px.originY = y, px.originSet = true;
}
void BackfaceHidden(Node& n) { extraOf(n).backface = true; }

void Value(Node& n, std::string_view text) { extraOf(n).accValue = n.rt->copy(text); }
void Role(Node& n, ui::Role r) { extraOf(n).role = r; }
// Negative levels are stored as 0.
void Level(Node& n, int level) { extraOf(n).level = std::max(level, 0); }
void Range(Node& n, double min, double max, double now) {
  PaintExtra& px = extraOf(n);
  px.accRange = {min, max, now}, px.hasRange = true;
}
// Checked stores 2 for true and 1 for false, and Mixed stores 3, all in one field.
void Checked(Node& n, bool b) { rareOf(n).checked = b ? 2 : 1; }
void Mixed(Node& n) { rareOf(n).checked = 3; }
void Expanded(Node& n, bool b) { extraOf(n).expanded = b; }
// Selection shares the checked field. Selecting also applies the pass theme's accent background
// and text colour, while deselecting only records the state.
void Selected(Node& n, bool b) {
  if (!b) {
    rareOf(n).checked = 1;
    return;
  }
  rareOf(n).checked = 2;
  Background(n, n.rt->passTheme.Accent);
  TextColor(n, n.rt->passTheme.AccentText);
}
void ActiveDescendant(Node& n, Node* e) { extraOf(n).activeDescendant = e; }
void Access(Node& n, std::function<void(platform::AccessNode&)> fn) {
  using F = std::function<void(platform::AccessNode&)>;
  // The callback is placement-constructed in the arena, and OnReset registers its destructor, so
  // the std::function and its captures are destroyed when the arena resets.
  void* p = n.rt->arena().Alloc(sizeof(F), alignof(F));
  F* kept = ::new (p) F(std::move(fn));
  n.rt->arena().OnReset(kept, [](void* o) { static_cast<F*>(o)->~F(); });
  extraOf(n).accFill = kept;
}

// Form-field texts and control settings belong to the widgets; until they
// arrive the calls are only noted.
void Description(Node& n, std::string_view) { extraOf(n).hooks |= 0x1; }
void Error(Node& n, std::string_view) { extraOf(n).hooks |= 0x2; }
void Tooltip(Node& n, std::string_view) { extraOf(n).hooks |= 0x4; }
void Step(Node& n, double) { extraOf(n).hooks |= 0x8; }
void Vertical(Node& n) { extraOf(n).hooks |= 0x10; }

}  // namespace detail::ops
}  // namespace velk::ui
