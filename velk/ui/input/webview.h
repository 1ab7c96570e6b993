// Web views inside content: an element can show a native web view, which is
// not drawn into the scene but stacked under the window's content. Each
// frame the commit notes where every such element lies; after presenting,
// the platform is told where each view lies, how it is clipped and which
// rectangles of the content lie above it (masked, their input the content's).
// The painter leaves a transparent hole over the element's content box.
#pragma once

#include <cstdint>
#include <functional>
#include <source_location>
#include <vector>

#include "velk/internal/platform/window.h"
#include "velk/internal/scene/geom.h"
#include "velk/ui/ui.h"

namespace velk::surface {
class WebView;
struct Conn;
}  // namespace velk::surface

namespace velk::ui {
// An element showing `view` (kept alive by the caller while shown).
Element WebView(Context& c, surface::WebView* view, std::source_location at = std::source_location::current());
}  // namespace velk::ui

namespace velk::ui::detail {

struct Node;
struct Hit;
class Engine;

// One web-view element found by the commit of a frame.
struct WebPlace {
  surface::WebView* v = nullptr;
  ui::Rect frame;       // content box in window points, snapped to device pixels
  ui::Rect clip;        // the part of frame inside the element's clip
  std::size_t hit = 0;  // the index its own hit entry gets
  bool inert = false;   // the element is hidden
};

// One distinct web view as the engine places it.
struct PlacedWebView {
  surface::WebView* v = nullptr;
  platform::RectF frame, clip;
  std::vector<platform::RectF> covers;
};

// The engine's web-view places of a frame and what it last sent. Storage is
// kept from frame to frame.
class WebViews {
 public:
  // Forgets the places of the previous commit.
  void Begin() { places_.clear(); }
  // The commit's note of a node showing a view: clip is the commit's clip,
  // hits the hit list before the node's own entry, scale the backing scale.
  void Note(const Node& n, ui::Rect clip, bool hidden, std::size_t hits, float scale);
  const std::vector<WebPlace>& Places() const { return places_; }
  // The content rectangles that lie over one place.
  void Covers(const WebPlace& p, const std::vector<Hit>& hits, std::vector<platform::RectF>& out) const;
  // One entry per distinct view; a view shown hidden first and visible later
  // is placed where it is visible.
  const std::vector<PlacedWebView>& Placements(const std::vector<Hit>& hits);
  // After presenting: hands the placements to send unless there are none now
  // and none were sent last (one empty list still follows the last view).
  void Place(const std::vector<Hit>& hits, const std::function<void(const std::vector<PlacedWebView>&)>& send);

 private:
  std::vector<WebPlace> places_;
  std::vector<PlacedWebView> out_;
  bool shown_ = false;
};

// The window host's side: the placement as the platform sees it, sent only
// when it changed.
class WebViewHost {
 public:
  // Translates and sends through conn (its PlaceWebViews, else the surface's);
  // answers whether anything was sent.
  bool Place(const std::vector<PlacedWebView>& list, const surface::Conn& conn);
  const std::vector<platform::WebViewPlacement>& Placed() const { return placed_; }
  const std::vector<surface::WebView*>& Views() const { return views_; }
  // The framework web view last placed with this platform view, none when
  // there is none.
  const surface::WebView* ViewOf(const platform::WebView* pv) const;

 private:
  std::vector<platform::WebViewPlacement> placed_, next_;
  std::vector<surface::WebView*> views_, nextViews_;
};

// Keyboard focus left a page by Tab (Shift: backwards): it moves on from the
// element that shows the view.
void webViewTabOut(Engine& e, const surface::WebView* view, bool backward);

// The corner radii of a web-view element's hole at a painter scale: its own
// radii fitted to its box, then reduced to the inner edge of its padding and
// border, never negative.
scene::Float4 holeRadii(const Node& n, float scale);

// Snaps a rectangle's edges to device pixels (halves away from zero).
ui::Rect snapRect(ui::Rect r, float scale);

}  // namespace velk::ui::detail
