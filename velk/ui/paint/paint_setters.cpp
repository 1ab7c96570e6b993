// The element setters of paint and accessibility: what each
// builder method stores in the element's record.
#include <memory>

#include "base/log.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/core/extra.h"
#include "velk/ui/paint/paint.h"

namespace velk::ui {

namespace detail::ops {

namespace {

// The stops copied into the pass arena, which outlives the pass's painting.
std::span<const GradientStop> keep(Node& n, const std::vector<GradientStop>& stops) {
  // With no stops nothing is allocated and the view's stop list stays empty.
  if (stops.empty()) return {};
  // The arena hands back raw memory, so the stops are copy-constructed into it with
  // uninitialized_copy rather than assigned.
  void* p = n.rt->arena().Alloc(stops.size() * sizeof(GradientStop), alignof(GradientStop));
  auto* out = static_cast<GradientStop*>(p);
  std::uninitialized_copy(stops.begin(), stops.end(), out);
  return {out, stops.size()};
}

LinearView keepLinear(Node& n, const ui::LinearGradient& g) {
  // viewOf fills the view from g; its Stops are then replaced by the arena copy, since g is a
  // by-value parameter that is gone once the setter returns.
  LinearView v = viewOf(g);
  v.Stops = keep(n, g.Stops);
  return v;
}

ConicView keepConic(Node& n, const ui::ConicGradient& g) {
  ConicView v = viewOf(g);
  v.Stops = keep(n, g.Stops);
  return v;
}

}  // namespace

// A fill code of 1 selects the linear gradient and 4 the conic one; the tests show a later
// Background setting it back to 0, the solid fill.
void LinearGradient(Node& n, ui::LinearGradient g) { extraOf(n).grad = keepLinear(n, g), n.fill = 1; }
void ConicGradient(Node& n, ui::ConicGradient g) { extraOf(n).conic = keepConic(n, g), n.fill = 4; }
void BorderLinearGradient(Node& n, ui::LinearGradient g) {
  PaintExtra& px = extraOf(n);
  // borderPaint 1 makes the border use the linear gradient kept here; BorderConicGradient sets 2
  // for the conic one.
  px.borderLinear = keepLinear(n, g), px.borderPaint = 1;
}
void BorderConicGradient(Node& n, ui::ConicGradient g) {
  PaintExtra& px = extraOf(n);
  px.borderConic = keepConic(n, g), px.borderPaint = 2;
}
void Fit(Node& n, ui::Fit f) { extraOf(n).fit = f; }
void Grayscale(Node& n) { extraOf(n).gray = true; }

void Value(Node& n, std::string_view text) { extraOf(n).accValue = n.rt->copy(text); }
void Role(Node& n, ui::Role r) { extraOf(n).role = r; }
// Negative levels are stored as 0.
void Level(Node& n, int level) { extraOf(n).level = std::max(level, 0); }
void Range(Node& n, double min, double max, double now) {
  PaintExtra& px = extraOf(n);
  px.accRange = {min, max, now}, px.hasRange = true;
}
// checked holds 1 for false and 2 for true; Mixed stores 3.
void Checked(Node& n, bool b) { rareOf(n).checked = b ? 2 : 1; }
void Mixed(Node& n) { rareOf(n).checked = 3; }
void Expanded(Node& n, bool b) { extraOf(n).expanded = b; }
// Selected(false) only resets checked to 1: the accent background and text colour left by an
// earlier Selected(true) stay, as the setter tests expect.
void Selected(Node& n, bool b) {
  if (!b) {
    rareOf(n).checked = 1;
    return;
  }
  rareOf(n).checked = 2;
  // A selected element takes the pass theme's accent as background and its accent text colour as
  // text colour.
  Background(n, n.rt->passTheme.Accent);
  TextColor(n, n.rt->passTheme.AccentText);
}
void ActiveDescendant(Node& n, Node* e) { extraOf(n).activeDescendant = e; }
// The callback is moved into arena memory with placement new; its destructor is registered with
// OnReset, since the arena only hands out raw storage and the function's captures must still be
// released when the arena is reset.
void Access(Node& n, std::function<void(platform::AccessNode&)> fn) {
  using F = std::function<void(platform::AccessNode&)>;
  void* p = n.rt->arena().Alloc(sizeof(F), alignof(F));
  F* kept = ::new (p) F(std::move(fn));
  n.rt->arena().OnReset(kept, [](void* o) { static_cast<F*>(o)->~F(); });
  extraOf(n).accFill = kept;
}

}  // namespace detail::ops
}  // namespace velk::ui
