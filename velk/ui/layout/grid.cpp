// Grid layout: placement of the items, track sizing, alignment in cells and
// the distribution of spare space.
#include "velk/ui/layout/grid.h"

#include <cmath>

#include "velk/ui/layout/layout.h"
#include "velk/ui/layout/measure.h"

namespace velk::ui::detail {

namespace {

// Cuts the grid stacks back to where a call found them, on every exit. The
// items cut are destroyed, so that no entry keeps an element.
struct GridMark {
  // Stack sizes are recorded at construction. The destructor resizes each stack back to them,
  // dropping whatever a layout or a nested grid pushed since.
  GridScratch& s;
  std::size_t items, occ, cs, f;
  explicit GridMark(GridScratch& sc) : s(sc), items(sc.items.size()), occ(sc.occ.size()), cs(sc.cs.size()), f(sc.f.size()) {}
  // Non-copyable, so only one mark cuts a given set of stacks.
  GridMark(const GridMark&) = delete;
  GridMark& operator=(const GridMark&) = delete;
  ~GridMark() {
    s.items.resize(items);
    s.occ.resize(occ);
    s.cs.resize(cs);
    s.f.resize(f);
  }
};

std::uint8_t kindAt(std::span<const Track> tracks, int i) {
  auto k = static_cast<std::size_t>(i);
  // Tracks past the explicit list are implicit and auto; any kind other than fixed or fraction
  // also reads as auto.
  if (k >= tracks.size()) return kTrackAuto;
  std::uint8_t kind = tracks[k].Kind;
  return kind == kTrackFixed || kind == kTrackFraction ? kind : kTrackAuto;
}
// Unchecked. Every caller reaches it only after kindAt returned fixed or fraction, which implies i
// is in range.
float valueAt(std::span<const Track> tracks, int i) { return tracks[static_cast<std::size_t>(i)].Value; }

// A span as stored: 0 is 1, a negative span reaches the last explicit track.
int spanOf(std::int16_t stored, int start, int explicitTracks) {
  if (stored == 0) return 1;
  // Example: with 4 explicit tracks, a negative span starting at index 1 covers 3 tracks, and an
  // automatic start (−1) counts from 0 and covers 4. A span is never less than 1.
  if (stored < 0) return std::max(1, explicitTracks - std::max(start, 0));
  return stored;
}

// The occupancy of the cells while one grid places its items: row-major
// from offset base of the shared array, rows added as they are reached.
class Occupancy {
 public:
  // base is the shared array's size at construction, so a nested grid's cells stack above an outer
  // grid's.
  Occupancy(std::vector<bool>& occ, int cols) : occ_(occ), base_(occ.size()), cols_(static_cast<std::size_t>(cols)) {}
  bool Free(int row, int col, int rowSpan, int colSpan) const {
    for (int r = row; r < row + rowSpan; ++r) {
      std::size_t at = base_ + static_cast<std::size_t>(r) * cols_;
      // Mark always grows by whole rows, so a row whose first cell is past the end has none of its
      // cells stored.
      if (at >= occ_.size()) return true;  // rows not yet reached are free
      for (int c = col; c < col + colSpan; ++c)
        if (occ_[at + static_cast<std::size_t>(c)]) return false;
    }
    return true;
  }
  void Mark(int row, int col, int rowSpan, int colSpan) {
    // Grows the array through the last row spanned, filling the new cells with false.
    std::size_t need = base_ + static_cast<std::size_t>(row + rowSpan) * cols_;
    if (occ_.size() < need) occ_.resize(need, false);
    for (int r = row; r < row + rowSpan; ++r)
      for (int c = col; c < col + colSpan; ++c) occ_[base_ + static_cast<std::size_t>(r) * cols_ + static_cast<std::size_t>(c)] = true;
  }

 private:
  std::vector<bool>& occ_;
  std::size_t base_, cols_;
};

}  // namespace

// ---- Placement -------------------------------------------------------------------

GridPlacement gridPlace(Node& g, GridScratch& s) {
  GridPlacement p;
  // Items are appended to the shared stack; first and count delimit this grid's items.
  p.first = s.items.size();
  const int explicitCols = static_cast<int>(g.cols.size()), explicitRows = static_cast<int>(g.rows.size());
  int cols = std::max(explicitCols, 1);
  for (Node* c = g.first; c; c = c->next) {
    // Absolutely positioned children take no cell.
    if (c->flags & kAbsolute) continue;
    GridItem it;
    it.e = c;
    it.col = c->cell.col - 1, it.row = c->cell.row - 1;  // −1: automatic
    it.colSpan = spanOf(c->cell.colSpan, it.col, explicitCols);
    it.rowSpan = spanOf(c->cell.rowSpan, it.row, explicitRows);
    // Columns grow to fit each item's start plus span, so every colSpan fits within cols; the
    // fully automatic search below relies on this to stop. Example: 3 explicit columns and an item
    // at column 3 spanning 2 give 4 columns.
    cols = std::max(cols, std::max(it.col, 0) + it.colSpan);
    s.items.push_back(it);
  }
  p.count = s.items.size() - p.first;
  const std::size_t occ0 = s.occ.size();
  Occupancy occ(s.occ, cols);
  int rows = 0;
  auto put = [&](GridItem& it, int row, int col) {
    it.row = row, it.col = col;
    occ.Mark(row, col, it.rowSpan, it.colSpan);
    rows = std::max(rows, row + it.rowSpan);
  };
  const std::size_t end = p.first + p.count;
  // Items pinned on both axes first, whether their cells are free or not.
  for (std::size_t i = p.first; i < end; ++i) {
    GridItem& it = s.items[i];
    if (it.row >= 0 && it.col >= 0) put(it, it.row, it.col);
  }
  // Then those with a row only: the first start whose cells are free, the
  // last possible start when none is.
  for (std::size_t i = p.first; i < end; ++i) {
    GridItem& it = s.items[i];
    if (it.row < 0 || it.col >= 0) continue;
    // Example: with 3 columns and span 2, last is 1. Start 0 is tried, and when it is taken the
    // item lands at 1 unchecked, possibly overlapping.
    int last = cols - it.colSpan, c = 0;
    while (c < last && !occ.Free(it.row, c, it.rowSpan, it.colSpan)) ++c;
    put(it, it.row, c);
  }
  // Then the rest in order, behind a cursor that never moves back.
  int r = 0, c = 0;
  for (std::size_t i = p.first; i < end; ++i) {
    GridItem& it = s.items[i];
    if (it.row >= 0) continue;
    if (it.col >= 0) {
      // A column-pinned item behind the cursor starts on the next row, keeping placement
      // forward-only.
      if (c > it.col) ++r;
      while (!occ.Free(r, it.col, it.rowSpan, it.colSpan)) ++r;
      put(it, r, it.col);
      c = it.col + it.colSpan;
      continue;
    }
    for (;;) {
      // Wraps when the item does not fit in what remains of the row, and otherwise steps right
      // past occupied cells. Rows beyond the marked ones are free, so the loop ends.
      if (c + it.colSpan > cols) {
        ++r, c = 0;
      } else if (!occ.Free(r, c, it.rowSpan, it.colSpan)) {
        ++c;
      } else {
        put(it, r, c);
        c += it.colSpan;
        break;
      }
    }
  }
  // Restores the shared occupancy to its size before this call.
  s.occ.resize(occ0);
  p.cols = cols;
  // At least the explicit rows, even if they are empty.
  p.rows = std::max(rows, explicitRows);
  return p;
}

// ---- Track sizing ------------------------------------------------------------------

void sizeTracks(std::span<const Track> tracks, int n, float A, float gap, std::span<const Contrib> cs,
                bool intrinsic, bool stretch, float* min, float* max) {
  // min and max are caller arrays of n floats. On return, min holds the final sizes and max is
  // scratch. Fixed tracks start at their value, all others at 0.
  for (int i = 0; i < n; ++i) {
    min[i] = max[i] = kindAt(tracks, i) == kTrackFixed ? valueAt(tracks, i) : 0;
  }
  for (const Contrib& c : cs) {
    // Single-track contributions raise only auto tracks; fixed and fraction tracks ignore their
    // content here.
    if (c.span != 1 || kindAt(tracks, c.start) != kTrackAuto) continue;
    min[c.start] = std::max(min[c.start], c.min);
    max[c.start] = std::max(max[c.start], c.max);
  }
  for (const Contrib& c : cs) {
    if (c.span <= 1) continue;
    int autos = 0;
    bool fraction = false;
    for (int i = c.start; i < c.start + c.span; ++i) {
      std::uint8_t k = kindAt(tracks, i);
      autos += k == kTrackAuto;
      fraction = fraction || k == kTrackFraction;
    }
    // Spanning items that cross a fraction track, or that cross no auto track, leave the sizes
    // alone.
    if (fraction || autos == 0) continue;
    const float gaps = gap * static_cast<float>(c.span - 1);
    float sumMin = gaps, sumMax = gaps;
    for (int i = c.start; i < c.start + c.span; ++i) sumMin += min[i], sumMax += std::max(max[i], min[i]);
    const auto share = static_cast<float>(autos);
    for (int i = c.start; i < c.start + c.span; ++i) {
      if (kindAt(tracks, i) != kTrackAuto) continue;
      // The shortfall against the totals taken before this item is split equally among its auto
      // tracks. Example: autos with min 10 and 20, gap 5, and an item min of 50 give a sum of 35,
      // so each auto grows by 7.5.
      if (sumMin < c.min) min[i] += (c.min - sumMin) / share;
      if (sumMax < c.max) max[i] = std::max(max[i], min[i]) + (c.max - sumMax) / share;
    }
  }
  float frTotal = 0;
  for (int i = 0; i < n; ++i) {
    // Keeps max ≥ min for every track before either is used.
    max[i] = std::max(max[i], min[i]);
    if (kindAt(tracks, i) == kTrackFraction) frTotal += valueAt(tracks, i);
  }
  // Intrinsic queries stop at content sizes; fraction tracks stay at 0.
  if (intrinsic) return;
  // Also taken for NaN, since the comparison is then false.
  if (!(A < std::numeric_limits<float>::infinity())) {
    // Unbounded: a fraction unit large enough for every item over fractions.
    float unit = 0;
    for (const Contrib& c : cs) {
      // What an item needs from its fraction tracks: its max-content, less the inner gaps and the
      // other tracks' max sizes. Example: 100 over a 1fr track and a fixed 20 track with gap 10
      // leaves 70, so the unit is at least 70.
      float rest = c.max - gap * static_cast<float>(c.span - 1), weights = 0;
      bool fraction = false;
      for (int i = c.start; i < c.start + c.span; ++i) {
        if (kindAt(tracks, i) == kTrackFraction) {
          fraction = true, weights += valueAt(tracks, i);
        } else {
          rest -= max[i];
        }
      }
      if (fraction && weights > 0) unit = std::max(unit, rest / weights);
    }
    // When unbounded, non-fraction tracks take their max-content.
    for (int i = 0; i < n; ++i) min[i] = kindAt(tracks, i) == kTrackFraction ? unit * valueAt(tracks, i) : max[i];
    return;
  }
  // Space left after the gaps and minimums. It is negative when they overflow, and then no growth
  // happens.
  float free = A - gap * static_cast<float>(std::max(n - 1, 0));
  for (int i = 0; i < n; ++i) free -= min[i];
  // Auto tracks grow toward their max-content; each round fills a track or
  // spends the space, so n + 1 rounds end it.
  for (int round = 0; round <= n && free > 0.01f; ++round) {
    int growing = 0;
    for (int i = 0; i < n; ++i) growing += kindAt(tracks, i) == kTrackAuto && min[i] < max[i];
    if (growing == 0) break;
    // Example: free 30 and two growing tracks short by 5 and 100. The first takes 5 and the second
    // 15, and the remaining 10 goes to the second in the next round.
    const float share = free / static_cast<float>(growing);
    for (int i = 0; i < n; ++i) {
      if (kindAt(tracks, i) != kTrackAuto || !(min[i] < max[i])) continue;
      float d = std::min(share, max[i] - min[i]);
      min[i] += d, free -= d;
    }
  }
  free = std::max(free, 0.0f);
  if (frTotal > 0) {
    for (int i = 0; i < n; ++i)
      if (kindAt(tracks, i) == kTrackFraction) min[i] = valueAt(tracks, i) * free / std::max(frTotal, 1.0f);
  } else if (stretch && free > 0) {
    int autos = 0;
    for (int i = 0; i < n; ++i) autos += kindAt(tracks, i) == kTrackAuto;
    if (autos > 0)
      for (int i = 0; i < n; ++i)
        if (kindAt(tracks, i) == kTrackAuto) min[i] += free / static_cast<float>(autos);
  }
}

std::size_t gridColumns(Node& g, GridScratch& s, const GridPlacement& p, float A, float B, bool intr) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  // Two arrays of p.cols floats are appended to s.f, sizes then scratch. The returned offset f0 is
  // where the column sizes start, valid until the caller's mark cuts s.f.
  const std::size_t f0 = s.f.size(), cs0 = s.cs.size();
  const auto ncols = static_cast<std::size_t>(p.cols);
  s.f.resize(f0 + 2 * ncols, 0.0f);
  const std::span<const Track> tracks = g.cols;
  for (std::size_t i = 0; i < p.count; ++i) {
    // Measuring may run nested grids that grow the scratch: read the item
    // again after each call, and append the contribution whole.
    const GridItem it = s.items[p.first + i];
    Node& e = *it.e;
    Contrib c;
    c.start = it.col, c.span = it.colSpan;
    // Units 1 and 2 are fixed and percentage widths; a percentage needs a finite basis B. Such
    // items contribute their clamped width plus horizontal margins to min and max alike, without
    // measuring.
    if (e.width.u == 1 || (e.width.u == 2 && B < inf)) {
      float w = e.width.u == 1 ? e.width.v : e.width.v / 100 * B;
      c.min = c.max = clampW(e, w, B) + marginX(e);
    } else {
      // Intrinsic measuring runs only when a spanned track is auto, when fraction tracks are sized
      // without a bound outside an intrinsic query, or when the runtime's noLayoutCache is set.
      bool measure = e.rt && e.rt->noLayoutCache;
      for (int k = it.col; k < it.col + it.colSpan; ++k) {
        std::uint8_t kind = kindAt(tracks, k);
        if (kind == kTrackAuto || (kind == kTrackFraction && !(A < inf) && !intr)) measure = true;
      }
      if (measure) {
        c.min = intrinsic(e, false) + marginX(e);
        c.max = intrinsic(e, true) + marginX(e);
      }
    }
    s.cs.push_back(c);
  }
  std::span<const Contrib> cs(s.cs.data() + cs0, p.count);
  // With justify unset, auto columns absorb the leftover width.
  sizeTracks(tracks, p.cols, A, g.gapX, cs, intr, g.justify == AlignUnset, s.f.data() + f0, s.f.data() + f0 + ncols);
  // The contributions are dropped; the sizes stay in s.f.
  s.cs.resize(cs0);
  return f0;
}

float gridIntrinsic(Node& g, bool max) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  GridScratch& s = g.rt->grid;
  // The mark cuts every stack back when the query returns, the sizes included.
  GridMark mark(s);
  GridPlacement p = gridPlace(g, s);
  // Both bounds are infinite. A min-content query passes intrinsic and stops at content sizes. A
  // max-content query takes the unbounded branch, which sizes fraction tracks from a common unit.
  std::size_t w0 = gridColumns(g, s, p, inf, inf, !max);
  // The width is the column sizes plus the gaps between them.
  float total = g.gapX * static_cast<float>(std::max(p.cols - 1, 0));
  for (int i = 0; i < p.cols; ++i) total += s.f[w0 + static_cast<std::size_t>(i)];
  return total;
}

// ---- Layout ------------------------------------------------------------------------

namespace {

// Spare space of one axis: the offset of the first track and the extra
// space between tracks.
std::pair<float, float> distribute(Align a, float size, float total, int n) {
  // Nothing is distributed into an unbounded axis or when alignment is unset. Overflow is clamped
  // to zero free space.
  if (!(size < std::numeric_limits<float>::infinity()) || a == AlignUnset) return {0, 0};
  const float free = std::max(size - total, 0.0f);
  const auto k = static_cast<float>(n);
  // Example: size 100, total 70, 3 tracks. Centre starts at 15 and end at 30. Space-between adds
  // 15 between tracks. Space-around starts at 5 and adds 10. Space-evenly starts at 7.5 and adds
  // 7.5.
  switch (a) {
    case AlignCenter: return {free / 2, 0};
    case AlignEnd: return {free, 0};
    case AlignSpaceBetween: return {0, n > 1 ? free / (k - 1) : 0};
    case AlignSpaceAround: {
      float extra = n > 0 ? free / k : 0;
      return {extra / 2, extra};
    }
    case AlignSpaceEvenly: {
      float extra = free / (k + 1);
      return {extra, extra};
    }
    default: return {0, 0};
  }
}

// An auto top margin adds nothing to a baseline.
float autoTop(const Node& e) { return isAuto(e.margin[0]) ? 0 : e.margin[0]; }

}  // namespace

std::pair<float, float> gridLayout(Node& g, float W, float H, bool place) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  GridScratch& s = g.rt->grid;
  GridMark mark(s);
  const GridPlacement p = gridPlace(g, s);
  // Columns are sized against W, which also serves as the percentage basis.
  const std::size_t colW = gridColumns(g, s, p, W, W, false);
  const auto ncols = static_cast<std::size_t>(p.cols), nrows = static_cast<std::size_t>(p.rows);
  // Cells stretch on both axes unless the grid sets otherwise.
  const Align alignDefault = g.align == AlignUnset ? AlignStretch : g.align;
  const bool rtl = rightToLeft(g);
  const Align justifyDefault = g.justifyItems == AlignUnset ? AlignStretch : g.justifyItems;

  // Per item: x offset and width; per row: its baseline.
  const std::size_t itemF = s.f.size();
  // From here the scratch holds an (x offset, width) pair per item, then one zeroed baseline per
  // row.
  s.f.resize(itemF + 2 * p.count, 0.0f);
  const std::size_t rowBase = s.f.size();
  s.f.resize(rowBase + nrows, 0.0f);
  const std::size_t cs0 = s.cs.size();
  for (std::size_t i = 0; i < p.count; ++i) {
    GridItem it = s.items[p.first + i];
    Node& e = *it.e;
    float cellW = g.gapX * static_cast<float>(it.colSpan - 1);
    for (int k = it.col; k < it.col + it.colSpan; ++k) cellW += s.f[colW + static_cast<std::size_t>(k)];
    CellAxis ax;
    ax.cell = cellW, ax.length = e.width, ax.basis = W;
    // Right-to-left swaps the horizontal margins so start and end follow the reading direction.
    ax.marginStart = rtl ? e.margin[1] : e.margin[3];
    ax.marginEnd = rtl ? e.margin[3] : e.margin[1];
    ax.align = e.justifySelf != AlignUnset ? e.justifySelf : justifyDefault;
    // Icons and elements with an aspect ratio keep their own width rather than stretching.
    ax.stretchable = e.kind != kIcon && e.aspect == 0;
    auto [xoff, width] = gridPlaceIn(
        ax, [&](float avail) { return fitWidth(e, avail, W); }, [&](float v, float b) { return clampW(e, v, b); });
    // Row contributions come from the height at the chosen width, plus the vertical margins.
    const float h = heightAt(e, width, H);
    Contrib c;
    c.start = it.row, c.span = it.rowSpan;
    c.min = c.max = h + marginY(e);
    // Baseline alignment needs the item laid out now to read its baseline. Without a baseline, the
    // box's height stands in, and the top margin is added. Each row keeps its largest baseline.
    if (it.rowSpan == 1 && byBaseline(e, alignDefault, g)) {
      layoutBox(e, width, h);
      auto [b, ok] = boxBaseline(e);
      it.laidOut = true;
      it.baseline = (ok ? b : h) + autoTop(e);
      float& rb = s.f[rowBase + static_cast<std::size_t>(it.row)];
      rb = std::max(rb, it.baseline);
    }
    // The item was copied, so the flag and baseline are written back.
    s.items[p.first + i] = it;
    s.f[itemF + 2 * i] = xoff, s.f[itemF + 2 * i + 1] = width;
    s.cs.push_back(c);
  }
  for (std::size_t i = 0; i < p.count; ++i) {
    const GridItem& it = s.items[p.first + i];
    if (it.laidOut) {
      // Items with a lower baseline than their row's are pushed down by the difference, and their
      // contribution grows by it. Example: row baseline 20, item baseline 12 and height 30 give a
      // contribution of 38 plus margins.
      float shift = s.f[rowBase + static_cast<std::size_t>(it.row)] - it.baseline;
      s.cs[cs0 + i].min += shift, s.cs[cs0 + i].max += shift;
    }
  }
  const std::size_t rowH = s.f.size();
  s.f.resize(rowH + 2 * nrows, 0.0f);
  // Rows are sized against H; with alignContent unset, auto rows absorb the leftover height.
  sizeTracks(g.rows, p.rows, H, g.gapY, std::span<const Contrib>(s.cs.data() + cs0, p.count), false,
             g.alignContent == AlignUnset, s.f.data() + rowH, s.f.data() + rowH + nrows);

  float totalW = g.gapX * static_cast<float>(std::max(p.cols - 1, 0));
  for (std::size_t k = 0; k < ncols; ++k) totalW += s.f[colW + k];
  float totalH = g.gapY * static_cast<float>(std::max(p.rows - 1, 0));
  for (std::size_t k = 0; k < nrows; ++k) totalH += s.f[rowH + k];
  // A measuring pass returns the content size before any position is assigned.
  if (!place) return {totalW, totalH};

  // Track positions, the spare space distributed; the max halves of the
  // sizing arrays are free again and hold them.
  auto [x0, extraX] = distribute(g.justify, W, totalW, p.cols);
  auto [y0, extraY] = distribute(g.alignContent, H, totalH, p.rows);
  const std::size_t colX = colW + ncols, rowY = rowH + nrows;
  for (std::size_t k = 0; k < ncols; ++k)
    s.f[colX + k] = k == 0 ? x0 : s.f[colX + k - 1] + s.f[colW + k - 1] + g.gapX + extraX;
  for (std::size_t k = 0; k < nrows; ++k)
    s.f[rowY + k] = k == 0 ? y0 : s.f[rowY + k - 1] + s.f[rowH + k - 1] + g.gapY + extraY;

  // Mirroring spans W when it is bounded, otherwise the grid's own width.
  const float R = W < inf ? W : totalW;
  // Children are offset past the grid's padding and border at index 3 and index 0, the indices
  // used above for the horizontal-start and top margins.
  const float offX = g.pad[3] + g.border[3], offY = g.pad[0] + g.border[0];
  for (std::size_t i = 0; i < p.count; ++i) {
    const GridItem it = s.items[p.first + i];
    Node& e = *it.e;
    const float width = s.f[itemF + 2 * i + 1];
    float x = s.f[colX + static_cast<std::size_t>(it.col)] + s.f[itemF + 2 * i];
    // A row-spanning cell includes both the gaps and the distributed extra between its rows.
    float cellH = (g.gapY + extraY) * static_cast<float>(it.rowSpan - 1);
    for (int k = it.row; k < it.row + it.rowSpan; ++k) cellH += s.f[rowH + static_cast<std::size_t>(k)];
    CellAxis ax;
    ax.cell = cellH, ax.length = e.height, ax.basis = H;
    ax.marginStart = e.margin[0], ax.marginEnd = e.margin[2];
    ax.align = e.self != AlignUnset ? e.self : alignDefault;
    ax.stretchable = e.kind != kIcon;
    auto [yoff, height] = gridPlaceIn(
        ax,
        [&](float) { return e.aspect > 0 ? clampH(e, width / e.aspect, H) : heightAt(e, width, H); },
        [&](float v, float b) { return clampH(e, v, b); });
    // Baseline items ignore cell alignment and sit so their baseline meets the row's. Example: a
    // row baseline of 20 and an own baseline of 12 (top margin included) give an offset of 8 plus
    // the top margin.
    if (it.laidOut) yoff = autoTop(e) + s.f[rowBase + static_cast<std::size_t>(it.row)] - it.baseline;
    float y = s.f[rowY + static_cast<std::size_t>(it.row)] + yoff;
    // Example: with R 300, x 10 and width 50, the box moves to 240, mirrored within the grid.
    if (rtl) x = R - x - width;
    e.x = x + offX, e.y = y + offY;
    // Baseline items were already laid out at their width; they are laid out again only if their
    // height changed.
    if (!it.laidOut || e.h != height) layoutBox(e, width, height);
    // Relative offsets apply after placement and do not affect the tracks.
    auto [dx, dy] = relative(e, W, H);
    e.x += dx, e.y += dy;
  }
  return {totalW, totalH};
}

}  // namespace velk::ui::detail
