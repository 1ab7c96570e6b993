// Grid layout: a box whose children sit in the cells of column and row
// tracks (auto, fixed points or fractions of the free space), pinned to
// lines and spans or flowing into free cells, aligned in their cells and
// mirrored right to left. All working memory lives in the engine's grid
// scratch, shared by nested grids: each call appends its data and cuts the
// arrays back on return.
#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>
#include <span>
#include <utility>

#include "velk/ui/core/engine.h"

namespace velk::ui::detail {

// The track kinds of Track::Kind.
inline constexpr std::uint8_t kTrackAuto = 0, kTrackFixed = 1, kTrackFraction = 2;

// The grid's content size (width, height) for content box W by H (+Inf when
// unbounded); with place set the items are positioned and laid out too.
std::pair<float, float> gridLayout(Node& g, float W, float H, bool place);
// The grid's min-content (max false) or max-content content width.
float gridIntrinsic(Node& g, bool max);

// Where the placed items of one grid are: items [first, first + count) of
// the scratch, in cols columns and rows rows.
struct GridPlacement {
  std::size_t first = 0, count = 0;
  int cols = 1, rows = 0;
};
// Places the in-flow children of g; the items stay in s.items until the
// caller cuts the scratch back.
GridPlacement gridPlace(Node& g, GridScratch& s);
// Sizes the columns of a placed grid for available width A and percentage
// basis B; returns the index in s.f of the cols widths.
std::size_t gridColumns(Node& g, GridScratch& s, const GridPlacement& p, float A, float B, bool intrinsic);
// Sizes n tracks of the list (missing entries are auto) in available size
// A with gap between them; the sizes end in min, max is working space.
void sizeTracks(std::span<const Track> tracks, int n, float A, float gap, std::span<const Contrib> cs,
                bool intrinsic, bool stretch, float* min, float* max);

// One axis of an item in its cell: the cell size, the item's length on the
// axis, its margins at the start and end sides (+Inf automatic), its
// alignment and the percentage basis. Returns (offset in the cell, size).
struct CellAxis {
  float cell = 0;
  Length length;
  float marginStart = 0, marginEnd = 0;
  Align align = AlignStretch;
  float basis = 0;
  bool stretchable = true;  // not an icon, and no aspect ratio on the horizontal axis
};
// autoSize(available) sizes an item that neither has a length nor
// stretches; clamp(size, basis) applies its limits.
template <class AutoSize, class Clamp>
std::pair<float, float> gridPlaceIn(const CellAxis& a, AutoSize&& autoSize, Clamp&& clamp) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  const bool autoStart = a.marginStart == inf, autoEnd = a.marginEnd == inf;
  const float ms = autoStart ? 0 : a.marginStart, me = autoEnd ? 0 : a.marginEnd;
  const float margins = ms + me;
  float size = 0;
  if (a.length.u == 1) {
    size = clamp(a.length.v, a.basis);
  } else if (a.length.u == 2 && a.basis < inf) {
    size = clamp(a.length.v / 100 * a.basis, a.basis);
  } else if (a.align == AlignStretch && !autoStart && !autoEnd && a.stretchable) {
    size = clamp(a.cell - margins, a.basis);
  } else {
    size = autoSize(a.cell - margins);
  }
  const float free = a.cell - size - margins;
  float off = ms;
  if (autoStart && autoEnd) {
    off = std::max(free, 0.0f) / 2;
  } else if (autoStart) {
    off = std::max(free, 0.0f);
  } else if (autoEnd) {
    off = ms;
  } else if (a.align == AlignCenter) {
    off = ms + free / 2;  // a larger item overflows on both sides
  } else if (a.align == AlignEnd) {
    off = ms + free;
  }
  return {off, size};
}

}  // namespace velk::ui::detail
