// The frame's calls into later chapters. The frame cycle (runtime.cpp) and
// the layout and paint passes run work that later chapters own: lists lay
// out their own rows, text inputs measure and paint themselves, transitions
// follow layout, drags and toasts take part in every frame. Each such entry
// point is declared here and defined by the chapter named beside it, so
// that an earlier chapter calls it without including a later chapter's
// header. The input routing's own calls of this kind are routing.h's hooks.
//
// Reading this file top to bottom follows a frame: layout, paint, then what
// the frame cycle runs around the passes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/time.h"
#include "velk/ui/ui.h"

namespace velk::platform {
struct SurfaceEvent;
class WebView;
}  // namespace velk::platform

namespace velk::surface {
struct Conn;
}  // namespace velk::surface

namespace velk::ui {
class Painter;
}  // namespace velk::ui

namespace velk::text {
struct Line;
}  // namespace velk::text

namespace velk::ui::detail {

struct Node;
struct State;
class Engine;
struct TextStyle;
struct DragState;
struct tableFit;
struct PlacedWebView;
class WebViewHost;

// ---- Layout --------------------------------------------------------------

// Virtualised lists (list/list_layout.cpp, list/list_cells.cpp) place their
// own rows; a table's column fit is applied before its rows are measured.
void layoutList(Node& e, float w, float h);
void relayoutList(Node& e, Node& child, double y);
// A list's content height from its row heights (for measuring).
double listContentHeight(Node& e);
void applyTableFit(tableFit& f);

// Text inputs (text/input_layout.cpp).
float inputHeight(Node& n, float w);
void layoutInput(Node& n, float w, float h);
// The first line of a laid-out text input (its editor's line, or the first
// paragraph's in an area) and the y of its text origin in the element:
// the line's baseline plus that y is the input's baseline. No line without
// an editor.
std::pair<const text::Line*, float> inputFirstLine(const Node& n);

// Image and icon elements (paint/icon.cpp): the picture's own size, an
// icon's from its text size and its picture's aspect.
std::pair<float, float> intrinsicSize(const Node& n);

// Layout transitions and poses (motion/transition.cpp, motion/match_color.cpp,
// motion/pose.cpp). The layout step: records, enter motions and layout
// glides, then the exits; the matched step, after placement.
void animateLayout(Engine& e, Node& root, float w, float h);
void animateMatches(Engine& e);
void samplePose(Engine& e, Node& n);

// Scroll containers (motion/scroll.cpp). The layout's placement of a scroll
// container: adopts the scroll state, clamps the offsets to their maxima and
// publishes both.
void placeScroll(Node& n);
// Reveals the elements of ids (each the first found in tree order).
void revealAll(Node& root, std::span<const std::uint64_t> ids);
// A state being released ends the scrollbar drag it is the container of
// (motion/wheel.cpp), so that no drag outlives its container.
void forgetScrollDrag(Engine& e, const State& st);

// Static text selection (text/static_selection.cpp). After each build pass:
// gives every text element its scope and, when selectable, its read-only
// editor with the current text.
void prepareSelectable(Engine& e, Node& root);
// The same for one text element (also for elements built during layout).
void prepareSelectable(Node& n);

// Accessibility (input/access.cpp). The element's visible text: its text
// elements' texts, depth first, joined by single spaces; invisible subtrees
// are skipped.
std::string innerText(const Node& n);

// Web views inside content (input/webview.cpp): the commit starts the
// frame's places, then notes each element that shows a view.
void beginWebViewPlaces(Engine& e);
void noteWebViewPlace(Engine& e, const Node& n, ui::Rect clip, bool hidden, std::size_t hits, float scale);

// ---- Paint ---------------------------------------------------------------

// Text inputs (text/text_input.cpp, text/input_layout.cpp). The input's style rule, run by the
// painter before it paints the element.
void inputStyleFn(Node& n);
void paintInput(Node& n, Painter& p);

// Content transitions at paint time (motion/content.cpp): true when the
// element's content was painted, blended from the old one; false to paint
// as usual.
bool contentText(Painter& p, Node& n, float x, float y, const TextStyle& ts);
bool contentIcon(Painter& p, Node& n, Rect box, Color colour);
bool contentImage(Painter& p, Node& n);

// Colour transitions (motion/match_color.cpp): the element's animated
// colours for this paint, when it declared a transition.
void animateColorsOf(Engine& e, Node& n);

// Static text selection (text/static_selection.cpp): the painter's
// question, the range [start, end) of the laid-out text of n that shows as
// selected now (empty when none).
std::pair<int, int> shownSelection(Engine& e, const Node& n);

// After the tree is painted: the drag image over everything
// (input/dragdrop.cpp).
void paintDrag(Engine& e, Painter& p, float w, float h);

// ---- The frame around the passes -------------------------------------------

// Value and data drags (input/dragdrop.cpp, input/data_drag.cpp).
// Once a frame before building: the frame's drag bookkeeping, then the
// scrolling of a container under a drag near its edges.
void beginDragFrame(Engine& e);
// Clears what a pass has seen: the value and data drops.
void clearDrops(State& s);
// Before pruning: a platform drag whose source was not built is cancelled.
void dragPrune(Engine& e);
// The engine closes: a platform drag is cancelled, drags forgotten.
void dragClose(Engine& e);
// Empties a drag record that a state record kept for reuse.
void clearDrag(DragState& d);
// After a frame: sends the formats the content takes when they changed.
void syncDropFormats(Engine& e);

// Accessibility (input/access.cpp).
// Carries out what assistive technology asked of an element (the access
// action event: ID, Action, Text, From and To); actions for elements that
// are gone or disabled are ignored. True when one was carried out.
bool accessAction(Engine& e, const platform::SurfaceEvent& ev);
// The platform's first request for the tree: switches the window's
// accessibility on and hands the host a tree at once.
void accessibilityOn(Engine& e);
// After every full frame: the tree to the host while on; the announcements
// are cleared either way.
void accessAfterFrame(Engine& e);

// Web views inside content (input/webview.cpp).
// After presenting a full frame: the placement to the host, when it has
// changed or the last web view went.
void placeWebViews(Engine& e);
// A press the platform saw go into an embedded page: the pointer and hover
// follow it, and a primary press takes the keyboard focus off the content.
void webViewPress(Engine& e, float x, float y, std::int64_t button);
// The window host's side: translates the places and sends them through conn
// (true when anything was sent); keyboard focus left the page of a platform
// view by Tab (Shift: backwards).
bool sendWebViewPlaces(WebViewHost& host, const std::vector<PlacedWebView>& list, const surface::Conn& conn);
void webViewTabOut(Engine& e, const WebViewHost& host, const platform::WebView* view, bool backward);

// Scrolling (motion/wheel.cpp).
// Moves the offsets by a physical delta; true when anything moved.
bool scrollBy(State& st, double dx, double dy);
// Runs the live wheel glides at frame time t (start of every frame).
void glideWheels(Engine& e, base::Time t);

// Poses (motion/pose.cpp): re-samples moving poses in a paint-only frame
// and refreshes world transforms.
void repose(Engine& e);

// The text input's adapter toward the platform
// (text/text_input_adapter.cpp): made at the commit of an element with a
// client, released when it goes.
void commitTextClient(Engine& e, Node& n, State& st);
void releaseTextClient(Engine& e, State& st);

// Static text selection (text/static_selection.cpp).
// After commit: the selectable texts in tree order, with the index map.
void collectSelectable(Engine& e, Node& root);
// After collection: drops a selection whose ends are gone, follows a drag
// and hands each text its part of the selection.
void syncTextSelection(Engine& e);
// Once per frame before the build: scrolls the container under a drag that
// reaches its edge.
void scrollTextSelection(Engine& e);

// Toasts (widgets/toast.cpp): builds the stack; the frame calls it in every
// build pass after the view.
void buildToasts(Engine& e);

}  // namespace velk::ui::detail
