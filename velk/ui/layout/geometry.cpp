// Coordinate mapping and hit geometry through the committed world transforms.
#include "velk/ui/layout/geometry.h"

#include <algorithm>

#include "velk/internal/raster/raster.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/layout/layout.h"
#include "velk/ui/core/transform.h"

namespace velk::ui::detail {

namespace {

scene::Rect toScene(ui::Rect r) { return {r.X, r.Y, r.W, r.H}; }

// A live node: it has state and its window's engine is still open.
const State* liveState(const Node& n) {
  // A node counts as live only with state, a runtime, and that runtime not closed; the element
  // queries below return zeros or none otherwise.
  if (!n.st || !n.rt || n.rt->closed()) return nullptr;
  return n.st;
}

}  // namespace

ui::Rect transformRect(const scene::Affine& a, ui::Rect r) {
  // An unset affine is the identity, so the rectangle comes back exactly rather than through
  // bounds arithmetic.
  if (!a.Set) return r;
  const scene::Rect b = a.Bounds(toScene(r));
  return {b.X, b.Y, b.W, b.H};
}

bool roundedContains(ui::Rect r, std::array<float, 4> radii, float x, float y) {
  // The plain rectangle test settles the edges before the corners are rounded: left and top
  // inside, right and bottom outside.
  if (!r.Contains(x, y)) return false;
  return raster::Contains(toScene(r), {radii[0], radii[1], radii[2], radii[3]}, true, x, y);
}

bool inFragments(const State& st, float x, float y) {
  // Elements without fragments are hit anywhere in their box.
  if (st.frags.empty()) return true;
  return std::any_of(st.frags.begin(), st.frags.end(), [&](const ui::Rect& f) { return f.Contains(x, y); });
}

bool contains(const Engine& e, const State& st, ui::Rect r, float x, float y) {
  // The point is taken into the element's untransformed layout space, where r and the fragments
  // live.
  const std::optional<scene::Affine> inv = st.world.Inverse();
  if (!inv) return false;
  const scene::Vec p = inv->Point(x, y);
  if (!r.Contains(p.X, p.Y) || !inFragments(st, p.X, p.Y)) return false;
  // Walks the ancestors through the engine's state table. Each clipping ancestor tests the same
  // window point through its own inverse, so a turned container clips in its own frame. A clipping
  // ancestor whose transform cannot be inverted rejects the point.
  for (const State* a = st.parent ? e.state(st.parent) : nullptr; a; a = a->parent ? e.state(a->parent) : nullptr) {
    if (!a->clips) continue;
    const std::optional<scene::Affine> ai = a->world.Inverse();
    if (!ai) return false;
    const scene::Vec q = ai->Point(x, y);
    if (!roundedContains(a->clipRect, a->clipRadii, q.X, q.Y)) return false;
  }
  // The window's size as the host gave it for the last frame.
  return x >= 0 && x < e.w && y >= 0 && y < e.h;
}

ui::Point local(const State& st, float x, float y) {
  const std::optional<scene::Affine> inv = st.world.Inverse();
  if (!inv) return {};
  const scene::Vec p = inv->Point(x, y);
  // Subtracting the box origin makes (0, 0) the box's top-left corner rather than the layout
  // origin.
  return {p.X - st.x, p.Y - st.y};
}

ui::Point vector(const State& st, float x, float y, float dx, float dy) {
  const std::optional<scene::Affine> inv = st.world.Inverse();
  if (!inv) return {};
  // Taken at (x, y) because under a perspective transform the same window delta maps to different
  // local lengths at different points. A vector has no origin to subtract.
  const scene::Vec v = inv->VectorAt(x, y, dx, dy);
  return {v.X, v.Y};
}

std::array<double, 4> accessBounds(const Node& n) {
  const ui::Rect r = transformRect(n.world, {n.x, n.y, n.w, n.h});
  return {static_cast<double>(r.X), static_cast<double>(r.Y), static_cast<double>(r.W), static_cast<double>(r.H)};
}

ui::Rect laidOutVisualBox(const Node& n) {
  const ui::Rect box = laidOutBox(n);
  // Without state, the laid-out box is returned untransformed. With state not marked for the
  // runtime's current frame, the state's stored box is returned, also untransformed.
  if (!n.st || n.st->seen != n.rt->frame()) return n.st ? ui::Rect{n.st->x, n.st->y, n.st->w, n.st->h} : box;
  // world(e) = world(parent) · e.transformAt(origin), from the element up to
  // the root (or the overlay root, whose world is its own).
  scene::Affine world;
  // The element's own transform is multiplied first and each ancestor's on the left, so world =
  // T(root)·…·T(parent)·T(element). Children of a text element are placed by their laid-out box
  // corner instead of laidOutOrigin.
  for (const Node* e = &n; e; e = e->parent) {
    float ox = 0, oy = 0;
    if (e->parent && e->parent->kind == kText) {
      const ui::Rect b = laidOutBox(*e);
      ox = b.X, oy = b.Y;
    } else {
      std::tie(ox, oy) = laidOutOrigin(*e);
    }
    world = transformAt(*e, ox, oy).Mul(world);
    // The overlay root's world is its own, so the walk ends there.
    if (e == e->rt->overlay()) break;
  }
  return transformRect(world, box);
}

ui::Rect layoutBounds(const Node& n) {
  const State* st = liveState(n);
  return st ? ui::Rect{st->x, st->y, st->w, st->h} : ui::Rect{};
}

ui::Point localToWindow(const Node& n, float x, float y) {
  const State* st = liveState(n);
  if (!st) return {};
  // Example: a 100 × 40 box at (20, 20), scaled by 2 about its centre (70, 40), maps local (0, 0)
  // (layout point (20, 20)) to window (−30, 0).
  const scene::Vec p = st->world.Set ? st->world.Point(x + st->x, y + st->y) : scene::Vec{x + st->x, y + st->y};
  return {p.X, p.Y};
}

std::optional<ui::Point> windowToLocal(const Node& n, float x, float y) {
  const State* st = liveState(n);
  if (!st) return std::nullopt;
  const std::optional<scene::Affine> inv = st->world.Inverse();
  if (!inv) return std::nullopt;
  const scene::Vec p = inv->Point(x, y);
  return ui::Point{p.X - st->x, p.Y - st->y};
}

}  // namespace velk::ui::detail

namespace velk::ui::detail::ops {
// Entry points taking a non-const node, forwarding to the queries above.
ui::Point LocalToWindow(Node& n, float x, float y) { return localToWindow(n, x, y); }
std::optional<ui::Point> WindowToLocal(Node& n, float x, float y) { return windowToLocal(n, x, y); }
}  // namespace velk::ui::detail::ops
