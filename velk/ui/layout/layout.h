// The layout pass: one top-down walk that gives every node its border box
// (layoutBox), the flexible box that decides children's sizes, absolute and
// attached placement, and the final walk that turns parent-relative
// positions into window coordinates and applies scroll offsets.
#pragma once

#include <limits>
#include <utility>

#include "velk/ui/core/engine.h"

namespace velk::ui::detail {

// An unbounded available size.
inline constexpr float kInf = std::numeric_limits<float>::infinity();

// A length against a base: points as they are, percent of a bounded base;
// false when unset, or percent of an unbounded base.
inline bool resolve(const Length& l, float base, float& out) {
  if (l.u == 1) return out = l.v, true;
  if (l.u == 2 && base < kInf) return out = l.v / 100 * base, true;
  return false;
}
// A margin side as it adds to sizes and positions: an auto margin is 0.
inline float edge(float margin) { return margin == kInf ? 0 : margin; }
inline bool isAuto(float margin) { return margin == kInf; }

inline float padBorderX(const Node& n) { return n.pad[1] + n.pad[3] + n.border[1] + n.border[3]; }
inline float padBorderY(const Node& n) { return n.pad[0] + n.pad[2] + n.border[0] + n.border[2]; }
inline float marginX(const Node& n) { return edge(n.margin[1]) + edge(n.margin[3]); }
inline float marginY(const Node& n) { return edge(n.margin[0]) + edge(n.margin[2]); }
inline bool rightToLeft(const Node& n) { return (n.dir & 1) != 0; }
inline bool scrolls(const Node& n) { return (n.flags & (kScrollX | kScrollY)) != 0; }

float clampW(const Node& n, float w, float availW);
float clampH(const Node& n, float h, float availH);
// The relative offset (dx, dy) of an item's insets.
std::pair<float, float> relative(const Node& n, float availW, float availH);

// Gives n the border box w by h and lays out its content, restoring the
// recorded layout when the cache allows.
void layoutBox(Node& n, float w, float h);
void computeBox(Node& n, float w, float h);
// Lays out (commit) or measures the in-flow children inside the available
// content box; returns the used content size.
std::pair<float, float> boxLayout(Node& n, float availW, float availH, bool commit);
std::pair<float, float> flexLayout(Node& n, float availW, float availH, bool commit);
// The width a child takes in a column.
float crossOf(Node& child, float availW, Align alignItems, bool wrap);
bool stretches(const Node& child, Align alignItems, bool row);
bool byBaseline(const Node& child, Align alignItems, const Node& container);
// The first baseline of a laid-out element from its border-box top.
std::pair<float, bool> boxBaseline(const Node& n);

// Places and lays out the absolute children of a container.
void layoutAbsolute(Node& container);
float alongTarget(float start, float length, float ft, float fs, float size, float offset, float limit);
// n's window position or box from this frame's layout, while positions are
// still parent-relative.
std::pair<float, float> laidOutOrigin(const Node& n);
ui::Rect laidOutBox(const Node& n);

// The placement walk: parent-relative positions become window coordinates.
void place(Node& n, float dx, float dy);
// Adds c as the last child of p.
void addChild(Node& p, Node& c);

// ---- Layout cache (layoutcache.cpp) --------------------------------------------

void beginLayout(Engine& e, Node& root);
bool sameLayout(Node& n, std::uint64_t parentID, std::int32_t index, bool invalidate);
void keepNoLayout(Node& n);
void keepBox(Node& n, std::uint64_t seq, float w, float h);
void reuseBox(Node& n, const LayoutRecord& rec);

// ---- Commit (commit.cpp) -------------------------------------------------------

void commit(Engine& e, Node& root, float w, float h);

}  // namespace velk::ui::detail
