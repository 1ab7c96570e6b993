/*
 * Tracks where elements that show a native web view lie in each frame, and reports those positions
 * to the platform. The commit calls beginWebViewPlaces, then noteWebViewPlace once for each such
 * node. Each call records the node's snapped frame, its clipped part and its index in the hit
 * list. After presenting, placeWebViews folds these into one PlacedWebView per distinct view,
 * whose covers come from the hit entries that follow that index. WebViewHost then translates the
 * list to platform placements and sends it only when it differs from the last one. Presses and
 * Tab-outs reported by a page feed back into hover and focus, and Painter::hole cuts the
 * transparent hole the page shows through.
 */
#include "velk/ui/input/webview.h"

#include <algorithm>
#include <cmath>

#include "velk/ui/core/engine.h"
#include "velk/ui/layout/layout.h"
#include "velk/ui/paint/paint.h"
#include "velk/ui/core/lazy_impl.h"
#include "velk/window.h"

namespace velk::ui {

// The element is a plain Box whose node carries the view pointer; when nodeOf yields null the Box
// is returned without a view.
Element WebView(Context& c, surface::WebView* view, std::source_location at) {
  Element el = Box(c, at);
  if (detail::Node* n = detail::nodeOf(el)) n->webView = view;
  return el;
}

}  // namespace velk::ui

namespace velk::ui::detail {

// Explicit instantiations of the lazy holders for both types in this translation unit.
template class Lazy<WebViews>;
template class Lazy<WebViewHost>;

void beginWebViewPlaces(Engine& e) { e.web.get().Begin(); }

void noteWebViewPlace(Engine& e, const Node& n, ui::Rect clip, bool hidden, std::size_t hits, float scale) {
  e.web.get().Note(n, clip, hidden, hits, scale);
}

bool sendWebViewPlaces(WebViewHost& host, const std::vector<PlacedWebView>& list, const surface::Conn& conn) {
  return host.Place(list, conn);
}

void webViewTabOut(Engine& e, const WebViewHost& host, const platform::WebView* view, bool backward) {
  webViewTabOut(e, host.ViewOf(view), backward);
}

namespace {

// An empty overlap keeps the clamped origin with zero size, and the negated tests also treat NaN
// edges as empty. Example: {0,0,100,40} with {0,60,200,50} gives y0=60, y1=40, so {0,60,0,0}.
ui::Rect intersect(const ui::Rect& a, const ui::Rect& b) {
  float x0 = std::max(a.X, b.X), y0 = std::max(a.Y, b.Y);
  float x1 = std::min(a.X + a.W, b.X + b.W), y1 = std::min(a.Y + a.H, b.Y + b.H);
  if (!(x1 > x0) || !(y1 > y0)) return {x0, y0, 0, 0};
  return {x0, y0, x1 - x0, y1 - y0};
}

platform::RectF wide(const ui::Rect& r) {
  return {static_cast<double>(r.X), static_cast<double>(r.Y), static_cast<double>(r.W), static_cast<double>(r.H)};
}

// Whether a lies wholly within b, edges included; Covers uses it to skip a rectangle already
// contained in a kept one.
bool inside(const platform::RectF& a, const platform::RectF& b) {
  return a.X >= b.X && a.Y >= b.Y && a.X + a.W <= b.X + b.W && a.Y + a.H <= b.Y + b.H;
}

// Covers are compared element by element in order, so the same rectangles in another order count
// as a change and are sent.
bool samePlacement(const platform::WebViewPlacement& a, const platform::WebViewPlacement& b) {
  return a.WebView == b.WebView && a.Frame == b.Frame && a.Clip == b.Clip && a.Covers == b.Covers;
}

}  // namespace

// Rounds the edges rather than the size, so rectangles that share an edge still share it after
// snapping. Example: X=10.3, W=20, s=2 gives left round(20.6)/2=10.5, right round(60.6)/2=30.5,
// width 20. A zero, negative or NaN scale returns r unchanged.
ui::Rect snapRect(ui::Rect r, float s) {
  if (!(s > 0)) return r;
  const float l = std::round(s * r.X) / s, t = std::round(s * r.Y) / s;
  const float rt = std::round(s * (r.X + r.W)) / s, b = std::round(s * (r.Y + r.H)) / s;
  return {l, t, rt - l, b - t};
}

// Invisible nodes are skipped, while hidden ones are still recorded as inert. A set transform
// replaces the content box with its transformed bounds before snapping. A place is kept only when
// both the frame and its clipped part have area, so a view scrolled wholly outside its clip is not
// placed.
void WebViews::Note(const Node& n, ui::Rect clip, bool hidden, std::size_t hits, float scale) {
  if (n.flags & kInvisible) return;
  ui::Rect r = contentBox(n);
  if (n.world.Set) {
    const scene::Rect b = n.world.Bounds(scene::Rect{r.X, r.Y, r.W, r.H});
    r = {b.X, b.Y, b.W, b.H};
  }
  r = snapRect(r, scale);
  const ui::Rect c = intersect(r, clip);
  if (r.W > 0 && r.H > 0 && c.W > 0 && c.H > 0) places_.push_back({n.webView, r, c, hits, hidden});
}

// An inert place is covered by its whole clip, so the platform masks all of it. Otherwise the
// covers are the hit entries from the place's index on, each limited to the clip. A rectangle is
// dropped when it lies inside one already kept, though an earlier one lying inside a later one
// stays.
void WebViews::Covers(const WebPlace& p, const std::vector<Hit>& hits, std::vector<platform::RectF>& out) const {
  out.clear();
  if (p.inert) {
    out.push_back(wide(p.clip));
    return;
  }
  std::size_t i = p.hit;
  // The entry at the place's own index is skipped only when its state shows this same view.
  if (i < hits.size() && hits[i].st && hits[i].st->webView == p.v) ++i;
  for (; i < hits.size(); ++i) {
    const ui::Rect r = intersect(hits[i].r, p.clip);
    if (!(r.W > 0 && r.H > 0)) continue;
    const platform::RectF w = wide(r);
    if (std::none_of(out.begin(), out.end(), [&](const platform::RectF& c) { return inside(w, c); })) out.push_back(w);
  }
}

// Each distinct view keeps the position of its first place. A later place of the same view is
// ignored unless that first place was inert and this one is not; then the old entry is moved out
// and this place appended. Example: places [A hidden, B, A visible] give [B, A visible].
const std::vector<PlacedWebView>& WebViews::Placements(const std::vector<Hit>& hits) {
  // Entries keep their covers' storage when the list is rebuilt.
  std::size_t n = 0;
  auto append = [&](const WebPlace& p) {
    if (n == out_.size()) out_.emplace_back();
    PlacedWebView& o = out_[n++];
    o.v = p.v, o.frame = wide(p.frame), o.clip = wide(p.clip);
    Covers(p, hits, o.covers);
  };
  for (std::size_t i = 0; i < places_.size(); ++i) {
    const WebPlace& p = places_[i];
    const WebPlace* first = nullptr;
    for (std::size_t j = 0; j < i && !first; ++j)
      if (places_[j].v == p.v) first = &places_[j];
    if (!first) {
      append(p);
      continue;
    }
    if (first->inert && !p.inert) {
      // Placed where it is visible: the entry of the hidden place goes.
      auto it = std::find_if(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(n),
                             [&](const PlacedWebView& o) { return o.v == p.v; });
      if (it != out_.begin() + static_cast<std::ptrdiff_t>(n)) {
        // Rotating instead of erasing moves the dropped entry, with its covers' storage, to index
        // n-1, where the following append reuses it.
        std::rotate(it, it + 1, out_.begin() + static_cast<std::ptrdiff_t>(n));
        --n;
      }
      append(p);
    }
  }
  // Shrink without freeing the entries' covers.
  while (out_.size() > n) out_.pop_back();
  return out_;
}

// shown_ records whether the last call sent a non-empty list, so exactly one empty list follows
// the last view and later empty frames send nothing.
void WebViews::Place(const std::vector<Hit>& hits,
                     const std::function<void(const std::vector<PlacedWebView>&)>& send) {
  if (places_.empty() && !shown_) return;
  shown_ = !places_.empty();
  send(Placements(hits));
}

// Null views, and views whose SurfaceWebView yields null for this connection, are left out. next_
// and nextViews_ stay index-aligned, as placed_ and views_ do after the swap, which ViewOf relies
// on. The swapped-out lists become the next call's scratch storage.
bool WebViewHost::Place(const std::vector<PlacedWebView>& list, const surface::Conn& conn) {
  std::size_t n = 0;
  nextViews_.clear();
  for (const PlacedWebView& p : list) {
    platform::WebView* pv = p.v ? p.v->SurfaceWebView(conn) : nullptr;
    if (!pv) continue;
    if (n == next_.size()) next_.emplace_back();
    platform::WebViewPlacement& w = next_[n++];
    w.WebView = pv, w.Frame = p.frame, w.Clip = p.clip;
    w.Covers.assign(p.covers.begin(), p.covers.end());
    nextViews_.push_back(p.v);
  }
  while (next_.size() > n) next_.pop_back();
  if (next_.size() == placed_.size() && std::equal(next_.begin(), next_.end(), placed_.begin(), samePlacement))
    return false;
  std::swap(placed_, next_);
  std::swap(views_, nextViews_);
  // The connection's own PlaceWebViews takes precedence over the surface's; with neither, nothing
  // is sent, yet the new list is kept and true is returned.
  if (conn.PlaceWebViews) {
    conn.PlaceWebViews(placed_);
  } else if (conn.Surface) {
    conn.Surface->PlaceWebViews(placed_);
  }
  return true;
}

// ---- The engine's side ----------------------------------------------------------

void placeWebViews(Engine& e) {
  // Covers are taken from the committed hit list, and the list is sent through the engine's host.
  e.web.get().Place(e.committed.hits, [&e](const std::vector<PlacedWebView>& list) { e.host().placeWebViews(list); });
}

// A press inside a page is handled like a pointer move to (x, y). The hit chain there becomes the
// hover, and the first hovered id, or 0, is pushed onto downs. Outside a frame the cached repaint
// is dropped and a frame requested, so the new hover and focus get painted.
void webViewPress(Engine& e, float x, float y, std::int64_t button) {
  Committed& C = e.committed;
  e.in.chain.clear();
  e.appendHitChain(x, y, e.in.chain);
  C.pointerX = x, C.pointerY = y, C.pointerIn = true;
  e.setHover(e.in.chain);
  e.in.downs.push_back(C.hover.empty() ? 0 : C.hover.front()->id);
  if (button == 0) {
    // The page has the keyboard now.
    C.focused = 0;
    e.paintState.get().focusVisible = false;
  }
  if (!e.inFrame()) e.forgetRepaint(), e.requestFrame();
}

// Focus is first set to the first element in focus order whose state shows the view, so moveFocus
// steps on from it. With a null view, or no such element, focus moves from wherever it already
// was.
void webViewTabOut(Engine& e, const surface::WebView* view, bool backward) {
  Committed& C = e.committed;
  if (view) {
    for (std::uint64_t id : C.focusOrder) {
      const State* s = e.state(id);
      if (s && s->webView == view) {
        C.focused = id;
        break;
      }
    }
  }
  e.moveFocus(backward);
  if (!e.inFrame()) e.forgetRepaint(), e.requestFrame();
}

// A linear search bounded by both lists, which Place keeps the same length.
const surface::WebView* WebViewHost::ViewOf(const platform::WebView* pv) const {
  for (std::size_t i = 0; i < placed_.size() && i < views_.size(); ++i)
    if (placed_[i].WebView == pv) return views_[i];
  return nullptr;
}

// Works in device units: the box and radii are scaled by s, the radii are fitted to the box, then
// shrunk by padding plus border through InnerRadii and clamped at zero. With the tests' numbers,
// radius 12 less padding 2 and border 3 gives 7 at scale 1 and 14 at scale 2.
scene::Float4 holeRadii(const Node& n, float s) {
  const scene::Rect box{n.x * s, n.y * s, n.w * s, n.h * s};
  const scene::Float4 fitted = scene::FitRadii(box, {n.radius[0] * s, n.radius[1] * s, n.radius[2] * s, n.radius[3] * s});
  scene::Float4 inset{};
  for (std::size_t i = 0; i < 4; ++i) inset[i] = (n.pad[i] + n.border[i]) * s;
  scene::Float4 r = scene::InnerRadii(box, fitted, inset).second;
  for (float& v : r) v = std::max(0.0f, v);
  return r;
}

}  // namespace velk::ui::detail

namespace velk::ui {

// Empty content boxes paint no hole. The op carries the snapped box, the radii at the painter's
// scale and the current opacity.
void Painter::hole(const detail::Node& n) {
  const Rect box = detail::contentBox(n);
  if (!(box.W > 0) || !(box.H > 0)) return;
  scene::Op op;
  op.Kind = scene::Kind::Hole;
  op.Rect = snap(box);
  op.Radii = detail::holeRadii(n, scale);
  op.Continuous = true;
  op.Opacity = opacity;
  add(op);
  // What is painted over the hole later no longer lies on an opaque
  // background: the page shows through.
  if (!holes) return;
  Rect r = box;
  // holes is kept in transformed window bounds, clipped like Note's places, so later painting can
  // test overlap against it.
  if (transform.Set) {
    const scene::Rect b = transform.Bounds(scene::Rect{box.X, box.Y, box.W, box.H});
    r = {b.X, b.Y, b.W, b.H};
  }
  const float x0 = std::max(r.X, clip.X), y0 = std::max(r.Y, clip.Y);
  const float x1 = std::min(r.X + r.W, clip.X + clip.W), y1 = std::min(r.Y + r.H, clip.Y + clip.H);
  if (x1 > x0 && y1 > y0) holes->push_back({x0, y0, x1 - x0, y1 - y0});
}

}  // namespace velk::ui
