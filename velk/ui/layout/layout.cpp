// The layout pass and box model, the flexible box, absolute and attached
// placement, and the placement walk.
#include "velk/ui/layout/layout.h"

#include <algorithm>
#include <cmath>

#include "velk/internal/text/text.h"
#include "velk/ui/layout/form.h"
#include "velk/ui/layout/geometry.h"
#include "velk/ui/layout/grid.h"
#include "velk/ui/layout/measure.h"
#include "velk/ui/layout/toolbar.h"

namespace velk::ui::detail {

// ---- Box model -----------------------------------------------------------------

float clampW(const Node& n, float w, float availW) {
  // The maximum is applied before the minimum, so with a maximum of 50 and a minimum of 80 the
  // width is 80. A limit that does not resolve against availW is skipped. The result never drops
  // below the horizontal padding plus border.
  float v = 0;
  if (resolve(n.maxW, availW, v)) w = std::min(w, v);
  if (resolve(n.minW, availW, v)) w = std::max(w, v);  // the minimum wins
  return std::max(w, padBorderX(n));
}

// Same order as clampW: the minimum beats the maximum, and the floor is the vertical padding plus
// border.
float clampH(const Node& n, float h, float availH) {
  float v = 0;
  if (resolve(n.maxH, availH, v)) h = std::min(h, v);
  if (resolve(n.minH, availH, v)) h = std::max(h, v);
  return std::max(h, padBorderY(n));
}

// Returns the shift of a relatively offset box. Left beats right, except right to left with both
// set: left 10 and right 5 give +10 left to right but -5 right to left. Top always beats bottom,
// which counts upward.
std::pair<float, float> relative(const Node& n, float availW, float availH) {
  float t = 0, r = 0, b = 0, l = 0;
  bool ht = resolve(n.inset[0], availH, t), hr = resolve(n.inset[1], availW, r);
  bool hb = resolve(n.inset[2], availH, b), hl = resolve(n.inset[3], availW, l);
  float dx = 0, dy = 0;
  if (hl) {
    dx = rightToLeft(n) && hr ? -r : l;
  } else if (hr) {
    dx = -r;
  }
  if (ht) {
    dy = t;
  } else if (hb) {
    dy = -b;
  }
  return {dx, dy};
}

// Appends at the tail through p.last in constant time, and sets the child's depth one below its
// parent.
void addChild(Node& p, Node& c) {
  c.parent = &p, c.next = nullptr, c.depth = p.depth + 1;
  (p.last ? p.last->next : p.first) = &c;
  p.last = &c, ++p.nchild;
}

// ---- One node --------------------------------------------------------------------

void layoutBox(Node& n, float w, float h) {
  // The cached box is reused only when bit 2 of lay allows it and the stored size matches exactly.
  // The result is stored afterwards only when bit 1 allows it.
  LayoutScratch& L = n.rt->lay;
  // Every call, reused or not, takes a new sequence number.
  n.laid = ++L.laySeq;
  if ((n.lay & 2) && n.st && n.st->lay.sized && n.st->lay.w == w && n.st->lay.h == h) {
    reuseBox(n, n.st->lay);
    return;
  }
  // Counts boxes actually computed; the pass resets it to 0.
  ++L.computed;
  // Captured before computeBox, because nested layoutBox calls inside it keep raising laySeq.
  std::uint64_t seq = L.laySeq;
  computeBox(n, w, h);
  if ((n.lay & 1) && n.st) keepBox(n, seq, w, h);
}

// Sets the box's size first, then lays out the content inside the padding and border. Text,
// images, icons, inputs and lists return early. Other boxes go through the grid or flexible
// layout, then baselines and scroll extents. Absolute children come last, once the box's own size
// is final.
void computeBox(Node& n, float w, float h) {
  n.w = w, n.h = h;
  float inner_w = std::max(0.0f, w - padBorderX(n));
  float inner_h = std::max(0.0f, h - padBorderY(n));
  switch (n.kind) {
    case kText:
      if (!n.selPrepared) prepareSelectable(n);  // an element built during layout
      // A text layout always gets at least one point of width, even in a box with no room inside.
      n.tl = textLayout(n, std::max(inner_w, 1.0f));
      return;
    case kImage:
    case kIcon: return;
    case kTextInput: layoutInput(n, inner_w, inner_h); return;
    default: break;
  }
  if (n.listF) {
    layoutList(n, w, h);  // virtualised lists place their own rows
    return;
  }
  if (n.form) n.form->alignLabels();
  if (n.fitRecord) applyTableFit(*n.fitRecord);
  if (n.overflow) layoutToolbar(n, inner_w);
  bool sx = (n.flags & kScrollX) != 0, sy = (n.flags & kScrollY) != 0;
  // A scrolling axis offers unbounded space, so its content takes its natural size there.
  float avail_w = sx ? kInf : inner_w;
  float avail_h = sy ? kInf : inner_h;
  auto [used_w, used_h] = boxLayout(n, avail_w, avail_h, true);
  // With an inner width of 300 and content of 200, each in-flow child moves right by 100.
  if (sx && rightToLeft(n) && used_w < inner_w) {
    // Narrow content of a right-to-left scroller sits at the right edge.
    for (Node* c = n.first; c; c = c->next)
      if (!(c->flags & kAbsolute)) c->x += inner_w - used_w;
  }
  if (n.baselines) alignBaselines(n);
  if (sx || sy) {
    // The scroll extent is never smaller than the visible inner area, and is kept in double.
    n.contentW = static_cast<double>(padBorderX(n)) + static_cast<double>(std::max(used_w, inner_w));
    n.contentH = static_cast<double>(padBorderY(n)) + static_cast<double>(std::max(used_h, inner_h));
  }
  layoutAbsolute(n);
}

// With commit false, neither layout moves or lays out children; only the used content size comes
// back.
std::pair<float, float> boxLayout(Node& n, float availW, float availH, bool commit) {
  // Fitted tables take over here once they exist; until then they are
  // flexible boxes.
  if (n.grid) return gridLayout(n, availW, availH, commit);
  return flexLayout(n, availW, availH, commit);
}

// ---- Flexible box ---------------------------------------------------------------------

namespace {

// An item without its own alignment follows the container's.
Align selfOf(const Node& child, Align alignItems) { return child.self == AlignUnset ? alignItems : child.self; }

// Cuts the shared stacks back to where a call found them, on every exit.
struct StackMark {
  LayoutScratch& s;
  std::size_t items, lines;
  explicit StackMark(LayoutScratch& sc) : s(sc), items(sc.items.size()), lines(sc.lines.size()) {}
  StackMark(const StackMark&) = delete;
  StackMark& operator=(const StackMark&) = delete;
  ~StackMark() {
    s.items.resize(items);
    s.lines.resize(lines);
  }
};

// When shrinking, the factor is scaled by the size above padding and border: shrink 1, base 100
// and pad 20 give 80.
float flexFactor(const FlexItem& it, bool growing) {
  return growing ? it.e->grow : it.e->shrink * std::max(0.0f, it.base - it.pad);
}

// Resolves the main sizes of the items [a, b) of one line.
void resolveFlexible(std::vector<FlexItem>& items, std::size_t a, std::size_t b, bool growing, float space) {
  // Items that cannot flex in this direction are frozen at their hypothetical size. These are
  // items with a zero factor, or items whose limits already pushed the hypothetical size the other
  // way past the base.
  for (std::size_t i = a; i < b; ++i) {
    FlexItem& it = items[i];
    it.frozen = false;
    float f = flexFactor(it, growing);
    if (f == 0 || (growing && it.hyp < it.base) || (!growing && it.base < it.hyp)) it.frozen = true, it.main = it.hyp;
  }
  // Each round freezes at least one item, so as many rounds as items end it.
  for (std::size_t round = a; round < b; ++round) {
    // Free space is what is left after the frozen items' targets, the unfrozen items' bases and
    // all main margins.
    float free = space, sum = 0;
    for (std::size_t i = a; i < b; ++i) {
      const FlexItem& it = items[i];
      if (it.frozen) {
        free -= it.main + it.marginMain;
      } else {
        free -= it.base + it.marginMain;
        sum += flexFactor(it, growing);
      }
    }
    if (sum == 0) break;
    float total = 0;
    for (std::size_t i = a; i < b; ++i) {
      FlexItem& it = items[i];
      if (it.frozen) continue;
      if (growing) {
        // Free 60 with grow factors 1 and 2 adds 20 and 40.
        it.main = it.base + it.e->grow * free / sum;
      } else {
        // Here free is negative, so each item loses in proportion to its scaled factor.
        it.main = it.base + it.e->shrink * free * std::max(0.0f, it.base - it.pad) / sum;
      }
      // A positive violation means the minimum raised the item; a negative one means the maximum
      // cut it.
      float clamped = std::max(it.minMain, std::min(it.main, it.maxMain));
      it.violation = clamped - it.main;
      it.main = clamped;
      total += it.violation;
    }
    if (total == 0) break;
    for (std::size_t i = a; i < b; ++i) {
      FlexItem& it = items[i];
      // Only the violations with the same sign as the total freeze. The rest are shared again next
      // round.
      if (!it.frozen && (total > 0 ? it.violation > 0 : it.violation < 0)) it.frozen = true;
    }
  }
}

}  // namespace

// The cross margins are top and bottom in a row and left and right in a column. Either one
// automatic stops stretching, as does an icon.
bool stretches(const Node& child, Align alignItems, bool row) {
  if (selfOf(child, alignItems) != AlignStretch || child.kind == kIcon) return false;
  return row ? !isAuto(child.margin[0]) && !isAuto(child.margin[2])
             : !isAuto(child.margin[1]) && !isAuto(child.margin[3]);
}

// Grids and rows align baselines vertically and check the top and bottom margins. Columns check
// left and right.
bool byBaseline(const Node& child, Align alignItems, const Node& container) {
  if (selfOf(child, alignItems) != AlignBaseline || container.wrapReverse) return false;
  bool vertical = container.row || container.grid;
  return vertical ? !isAuto(child.margin[0]) && !isAuto(child.margin[2])
                  : !isAuto(child.margin[1]) && !isAuto(child.margin[3]);
}

// An explicit width wins. A bounded, unwrapped container stretches the item to its width less
// margins. Otherwise the item takes its fitted width.
float crossOf(Node& child, float availW, Align alignItems, bool wrap) {
  float v = 0;
  if (resolve(child.width, availW, v)) return clampW(child, v, availW);
  if (stretches(child, alignItems, false) && availW < kInf && !wrap)
    return clampW(child, availW - marginX(child), availW);
  return fitWidth(child, availW - marginX(child), availW);
}

// Text and inputs report their first line. A row uses its first baseline-aligned child. A column
// or grid stops at its first visible in-flow child, and so does a row without such a child. A
// child without a baseline counts its bottom edge.
std::pair<float, bool> boxBaseline(const Node& n) {
  switch (n.kind) {
    case kText:
      if (n.tl && !n.tl->Lines.empty()) return {n.pad[0] + n.border[0] + n.tl->Lines[0].Baseline, true};
      return {0, false};
    case kTextInput: {
      const auto [line, y] = inputFirstLine(n);
      if (!line) return {0, false};
      return {y + line->Baseline, true};
    }
    case kImage:
    case kIcon:
      return {0, false};
    default: break;
  }
  const Node* first = nullptr;
  const Node* chosen = nullptr;
  Align align = n.align == AlignUnset ? AlignStretch : n.align;
  for (const Node* c = n.first; c; c = c->next) {
    if (c->flags & (kAbsolute | kInvisible)) continue;
    if (!first) first = c;
    if (!n.row || n.grid) break;
    if (byBaseline(*c, align, n)) {
      chosen = c;
      break;
    }
  }
  if (!chosen) chosen = first;
  if (!chosen) return {0, false};
  auto [b, ok] = boxBaseline(*chosen);
  if (!ok) b = chosen->h;
  return {chosen->y + b, true};
}

std::pair<float, float> flexLayout(Node& n, float availW, float availH, bool commit) {
  LayoutScratch& S = n.rt->lay;
  // Because of the mark, every return below cuts both stacks back, including the measuring return
  // at step 9.
  StackMark mark(S);
  // Items and lines of this call start at these indices, above any left by enclosing calls.
  const std::size_t i0 = mark.items, l0 = mark.lines;
  const bool row = n.row;
  const float main_avail = row ? availW : availH, cross_avail = row ? availH : availW;
  const float gap_main = row ? n.gapX : n.gapY, gap_cross = row ? n.gapY : n.gapX;
  const Align align_items = n.align == AlignUnset ? AlignStretch : n.align;
  bool any_baseline = align_items == AlignBaseline;

  // Step 1: items. Measurements may run nested layouts that grow the stacks,
  // so an item is built aside and appended whole.
  for (Node* c = n.first; c; c = c->next) {
    if (c->flags & kAbsolute) continue;
    if (c->self == AlignBaseline) any_baseline = true;
    FlexItem it;
    it.e = c;
    it.marginMain = row ? marginX(*c) : marginY(*c);
    it.marginCr = row ? marginY(*c) : marginX(*c);
    float v = 0;
    // A basis resolves against the main axis and beats the width or height.
    if (resolve(c->basis, main_avail, v)) {
      it.base = v;
    } else if (row) {
      it.base = resolve(c->width, availW, v) ? v : contentWidth(*c, true);
    } else {
      it.base = resolve(c->height, availH, v) ? v
                                              : naturalHeight(*c, crossOf(*c, availW, align_items, n.wrap), availH);
    }
    it.maxMain = kInf;
    if (resolve(row ? c->maxW : c->maxH, main_avail, v)) it.maxMain = v;
    if (resolve(row ? c->minW : c->minH, main_avail, v)) {
      it.minMain = v;
    } else if (row) {
      // The automatic minimum: content that cannot get narrower.
      if (scrolls(*c) || (c->flags & kClipX)) {
        it.minMain = 0;
      } else {
        // The automatic minimum is the min-content width, capped by the maximum and by an explicit
        // width.
        it.minMain = std::min(intrinsic(*c, false), it.maxMain);
        if (resolve(c->width, availW, v)) it.minMain = std::min(it.minMain, v);
      }
    } else if (scrolls(*c) || (c->flags & kClipY) || c->grow != 0) {
      it.minMain = 0;
    } else {
      it.minMain = std::min(heightAt(*c, crossOf(*c, availW, align_items, n.wrap), kInf), it.maxMain);
      if (resolve(c->height, availH, v)) it.minMain = std::min(it.minMain, v);
    }
    it.pad = row ? padBorderX(*c) : padBorderY(*c);
    it.base = std::max(it.base, it.pad);
    it.minMain = std::max(it.minMain, it.pad);
    it.maxMain = std::max(it.maxMain, it.pad);
    // The hypothetical size is the base within the limits: base 30 with minimum 50 gives 50.
    it.hyp = std::max(it.minMain, std::min(it.base, it.maxMain));
    S.items.push_back(it);
  }
  const std::size_t count = S.items.size() - i0;

  // Step 2: lines. A line breaks only when the next item would make it
  // strictly longer than the available size.
  if (count > 0) {
    FlexLine cur;
    cur.start = 0;
    for (std::size_t i = 0; i < count; ++i) {
      FlexItem& it = S.items[i0 + i];
      float s = it.hyp + it.marginMain;
      auto si = static_cast<std::int64_t>(i);
      // A line breaks when the next item would make it strictly longer than the available size.
      // With 100 available, 60 used, a gap of 10 and an item of 40, the total is 110 and a new
      // line opens. The first item of a line never breaks, so an oversized item gets a line to
      // itself.
      if (n.wrap && main_avail < kInf && si != cur.start && main_avail < cur.main + gap_main + s) {
        cur.end = si;
        S.lines.push_back(cur);
        cur = FlexLine{};
        cur.start = si;
      }
      if (si != cur.start) cur.main += gap_main;
      cur.main += s;
      // Line indices are relative to this call's first line.
      it.line = static_cast<std::int64_t>(S.lines.size() - l0);
    }
    cur.end = static_cast<std::int64_t>(count);
    S.lines.push_back(cur);
  }
  const std::size_t nlines = S.lines.size() - l0;
  // Turns a line's relative item range into absolute indices in the item stack.
  auto itemsOf = [&](std::size_t l) {
    const FlexLine& ln = S.lines[l0 + l];
    return std::pair{i0 + static_cast<std::size_t>(ln.start), i0 + static_cast<std::size_t>(ln.end)};
  };

  // Step 3: flexible lengths.
  for (std::size_t l = 0; l < nlines; ++l) {
    auto [a, b] = itemsOf(l);
    for (std::size_t i = a; i < b; ++i) S.items[i].main = S.items[i].hyp;
    // With unbounded main space nothing flexes and items keep their hypothetical sizes.
    if (!(main_avail < kInf)) continue;
    // b - a is at least 1, since every line holds at least one item.
    float gaps = static_cast<float>(b - a - 1) * gap_main;
    bool growing = S.lines[l0 + l].main < main_avail;
    resolveFlexible(S.items, a, b, growing, main_avail - gaps);
    float m = gaps;
    for (std::size_t i = a; i < b; ++i) m += S.items[i].main + S.items[i].marginMain;
    // The line's length is recomputed from the flexed sizes for justification in step 10.
    S.lines[l0 + l].main = m;
  }

  // Step 4: cross sizes.
  for (std::size_t l = 0; l < nlines; ++l) {
    auto [a, b] = itemsOf(l);
    float line_cross = 0;
    for (std::size_t i = a; i < b; ++i) {
      Node& c = *S.items[i].e;
      // Row items get their height at the width just resolved; column items get their cross width.
      float cross = row ? heightAt(c, S.items[i].main, availH) : crossOf(c, availW, align_items, n.wrap);
      S.items[i].cross = cross;
      line_cross = std::max(line_cross, cross + S.items[i].marginCr);
    }
    S.lines[l0 + l].cross = line_cross;
  }

  // Step 5: baselines.
  if (any_baseline) {
    for (std::size_t l = 0; l < nlines; ++l) {
      auto [a, b] = itemsOf(l);
      bool had = false;
      float ascent = 0, descent = 0;
      for (std::size_t i = a; i < b; ++i) {
        Node& c = *S.items[i].e;
        if (!byBaseline(c, align_items, n)) continue;
        float base = 0;
        if (!row) {
          // In a column the baseline runs along the horizontal axis, from the start margin. Right
          // to left, that is the right margin plus the item's width.
          base = rightToLeft(n) ? edge(c.margin[1]) + S.items[i].cross : edge(c.margin[3]);
        } else {
          // Row items are laid out here to read their baseline. They are marked so that step 10
          // does not lay them out again.
          layoutBox(c, S.items[i].main, S.items[i].cross);
          S.items[i].laidOut = true;
          auto [bl, ok] = boxBaseline(c);
          base = (ok ? bl : S.items[i].cross) + edge(c.margin[0]);
        }
        FlexItem& it = S.items[i];
        it.baseline = base, it.byBase = true;
        float desc = it.cross + it.marginCr - base;
        ascent = had ? std::max(ascent, base) : base;
        descent = had ? std::max(descent, desc) : desc;
        had = true;
      }
      if (had) {
        FlexLine& ln = S.lines[l0 + l];
        ln.baseline = ascent;
        // The line grows to hold the deepest ascent plus the deepest descent.
        ln.cross = std::max(ln.cross, ascent + descent);
      }
    }
  }

  // Step 6: line cross sizes.
  if (nlines == 1 && cross_avail < kInf && !n.wrap) S.lines[l0].cross = cross_avail;
  float total_cross = 0;
  for (std::size_t l = 0; l < nlines; ++l) total_cross += S.lines[l0 + l].cross;
  if (nlines > 1) total_cross += static_cast<float>(nlines - 1) * gap_cross;

  // Step 7: align content.
  float line_start = 0, line_between = 0;
  // Content alignment needs bounded cross space and applies only when wrapping or when there are
  // several lines.
  if (n.alignContent != AlignUnset && cross_avail < kInf && nlines > 0 && (n.wrap || nlines > 1)) {
    float free = cross_avail - total_cross;
    auto lines_f = static_cast<float>(nlines);
    switch (n.alignContent) {
      case AlignStretch:
        if (free > 0) {
          for (std::size_t l = 0; l < nlines; ++l) S.lines[l0 + l].cross += free / lines_f;
          total_cross = cross_avail;
        }
        break;
      case AlignCenter: line_start = free / 2; break;
      case AlignEnd: line_start = free; break;
      case AlignSpaceBetween:
        if (free >= 0 && nlines > 1) line_between = free / (lines_f - 1);
        break;
      case AlignSpaceAround:
        if (free >= 0) {
          line_between = free / lines_f, line_start = line_between / 2;
        } else {
          // When there is too little room, the lines shift back by half a share of the overflow
          // and no space goes between them.
          line_start = free / lines_f / 2;
        }
        break;
      case AlignSpaceEvenly:
        if (free >= 0) {
          line_between = free / (lines_f + 1), line_start = line_between;
        } else {
          line_start = free / (lines_f + 1);
        }
        break;
      default: break;
    }
  }

  // Step 8: stretch.
  for (std::size_t l = 0; l < nlines; ++l) {
    auto [a, b] = itemsOf(l);
    float line_cross = S.lines[l0 + l].cross;
    for (std::size_t i = a; i < b; ++i) {
      FlexItem& it = S.items[i];
      const Node& c = *it.e;
      if (!stretches(c, align_items, row)) continue;
      if (row) {
        // A set or resolvable height, or an aspect ratio, stops a row item from stretching.
        bool fixed = c.height.u == 1 || (c.height.u == 2 && availH < kInf) || c.aspect != 0;
        if (!fixed) it.cross = clampH(c, line_cross - it.marginCr, availH);
      } else {
        bool fixed = c.width.u == 1 || (c.width.u == 2 && availW < kInf);
        if (!fixed) it.cross = clampW(c, line_cross - it.marginCr, availW);
      }
    }
  }

  // Step 9: used size.
  float max_main = 0;
  for (std::size_t l = 0; l < nlines; ++l) max_main = std::max(max_main, S.lines[l0 + l].main);
  std::pair<float, float> used = row ? std::pair{max_main, total_cross} : std::pair{total_cross, max_main};
  // Measuring stops here, before any child is moved or laid out.
  if (!commit) return used;

  // Step 10: placement.
  const bool rtl = rightToLeft(n);
  // A row flips its main axis when exactly one of right to left and reverse is set. A column's
  // cross axis is horizontal, so right to left flips its cross axis instead.
  const bool main_rev = row ? rtl != n.reverse : n.reverse;
  const bool cross_rev = row ? n.wrapReverse : rtl != n.wrapReverse;
  const float container_main = main_avail < kInf ? main_avail : max_main;
  const float container_cross = cross_avail < kInf ? cross_avail : total_cross;
  // Margins are indexed top, right, bottom, left. A row's main start is the left margin and a
  // column's is the top, and the two swap when the axis flips.
  std::size_t ms = row ? 3 : 0, me = row ? 1 : 2;
  if (main_rev) std::swap(ms, me);
  std::size_t cs = row ? 0 : 3, ce = row ? 2 : 1;
  if (cross_rev) std::swap(cs, ce);
  const float off_x = n.pad[3] + n.border[3], off_y = n.pad[0] + n.border[0];
  float line_pos = line_start;
  for (std::size_t l = 0; l < nlines; ++l) {
    auto [a, b] = itemsOf(l);
    const FlexLine ln = S.lines[l0 + l];
    float free = std::max(0.0f, container_main - ln.main);
    int auto_count = 0;
    for (std::size_t i = a; i < b; ++i) auto_count += isAuto(S.items[i].e->margin[ms]) + isAuto(S.items[i].e->margin[me]);
    auto k = static_cast<float>(b - a);
    float start = 0, between = 0, auto_share = 0;
    switch (n.justify) {
      case AlignCenter: start = free / 2; break;
      case AlignEnd: start = free; break;
      case AlignSpaceBetween:
        if (b - a > 1) between = free / (k - 1);
        break;
      case AlignSpaceAround:
        if (b > a) between = free / k, start = between / 2;
        break;
      case AlignSpaceEvenly: between = free / (k + 1), start = between; break;
      default: break;
    }
    // Automatic margins take all the free space and cancel justification. With 90 free and three
    // automatic margins, each gets 30.
    if (auto_count > 0) start = between = 0, auto_share = free / static_cast<float>(auto_count);
    float cursor = start;
    for (std::size_t i = a; i < b; ++i) {
      // Copied: laying the child out may move the stack's storage.
      const FlexItem it = S.items[i];
      Node& c = *it.e;
      float es = isAuto(c.margin[ms]) ? auto_share : c.margin[ms];
      float ee = isAuto(c.margin[me]) ? auto_share : c.margin[me];
      float main_pos = cursor + es;
      // Mirrors across the container: container 300, position 10 and size 50 give 240.
      if (main_rev) main_pos = container_main - main_pos - it.main;
      float cross_free = ln.cross - it.cross - it.marginCr;
      bool cs_auto = isAuto(c.margin[cs]), ce_auto = isAuto(c.margin[ce]);
      float off = 0;
      if (cs_auto && ce_auto) {
        off = std::max(cross_free, 0.0f) / 2;
      } else if (cs_auto) {
        off = std::max(cross_free, 0.0f);
      } else if (ce_auto) {
        off = 0;
      } else if (it.byBase) {
        // Moves the item so that its baseline meets the line's.
        off = ln.baseline - it.baseline;
      } else {
        Align self = selfOf(c, align_items);
        off = self == AlignCenter ? cross_free / 2 : self == AlignEnd ? cross_free : 0;
      }
      float cross_pos = line_pos + edge(c.margin[cs]) + off;
      if (cross_rev) cross_pos = container_cross - cross_pos - it.cross;
      if (row) {
        c.x = main_pos + off_x, c.y = cross_pos + off_y;
        // Only items not already laid out by the baseline step are laid out here.
        if (!it.laidOut) layoutBox(c, it.main, it.cross);
      } else {
        c.x = cross_pos + off_x, c.y = main_pos + off_y;
        if (!it.laidOut) layoutBox(c, it.cross, it.main);
      }
      // The relative offset moves only this box; the cursor below still advances by its normal
      // size.
      auto [dx, dy] = relative(c, availW, availH);
      c.x += dx, c.y += dy;
      cursor += es + it.main + ee + gap_main + between;
    }
    line_pos += ln.cross + gap_cross + line_between;
  }
  return used;
}

// ---- Absolute and attached placement ------------------------------------------------

namespace {

// An inset against a reference size: percent only when the base is not
// negative.
bool insetOf(const Length& l, float base, float& out) {
  // A percentage is used only against a finite, non-negative base; otherwise the inset counts as
  // unset.
  if (l.u == 1) return out = l.v, true;
  if (l.u == 2 && base >= 0 && base < kInf) return out = l.v / 100 * base, true;
  return false;
}

// The fractions of a box an anchor stands for; start and end follow the
// element's own direction.
std::pair<float, float> anchorAt(int a, bool rtl) {
  static constexpr float kFx[15] = {0, 0.5f, 1, 0, 0.5f, 1, 0, 0.5f, 1, -1, -1, -1, -2, -2, -2};
  static constexpr float kFy[15] = {0, 0, 0, 0.5f, 0.5f, 0.5f, 1, 1, 1, 0, 0.5f, 1, 0, 0.5f, 1};
  // Out-of-range codes are clamped into the table's range. Codes 9 to 11 take the start side and
  // codes 12 to 14 the end side, by direction.
  a = std::clamp(a, 0, 14);
  float fx = kFx[a];
  if (fx == -1) fx = rtl ? 1.0f : 0.0f;  // start
  if (fx == -2) fx = rtl ? 0.0f : 1.0f;  // end
  return {fx, kFy[a]};
}

// The reference box is the container inside its borders, or the box of placeOn. Width and height
// come from an explicit size, then from both opposite insets, then from content. Two automatic
// margins centre the box, and one pushes it away. Right to left, an over-constrained box follows
// the right inset.
void placeByInsets(float cw, float ch, Node& c, const Node& container) {
  float bx = 0, by = 0, bw = cw, bh = ch;
  if (const Node* on = c.placeOn) {
    // The borders removed here are added back at the end, so the box lands at placeOn's own x and
    // y plus its insets.
    bx = on->x - container.border[3], by = on->y - container.border[0], bw = on->w, bh = on->h;
  }
  float t = 0, r = 0, b = 0, l = 0;
  bool ht = insetOf(c.inset[0], bh, t), hr = insetOf(c.inset[1], bw, r);
  bool hb = insetOf(c.inset[2], bh, b), hl = insetOf(c.inset[3], bw, l);
  float v = 0, w = 0, h = 0;
  if (resolve(c.width, bw, v)) {
    w = clampW(c, v, bw);
  } else if (hl && hr) {
    w = clampW(c, bw - l - r - marginX(c), bw);
  } else {
    w = fitWidth(c, bw - marginX(c), bw);
  }
  if (resolve(c.height, bh, v)) {
    h = clampH(c, v, bh);
  } else if (ht && hb) {
    h = clampH(c, bh - t - b - marginY(c), bh);
  } else {
    h = heightAt(c, w, bh);
  }
  const bool ml = isAuto(c.margin[3]), mr = isAuto(c.margin[1]);
  float x = edge(c.margin[3]) + l;
  if (hl && hr) {
    float free = bw - l - r - w - marginX(c);
    if (ml) {
      // bw 200 with no insets and w 50 leaves 150 free; both margins automatic put x at 75.
      x += mr ? std::max(free, 0.0f) / 2 : std::max(free, 0.0f);
    } else if (!mr && rightToLeft(c)) {
      x += free;  // over-constrained right to left: the right inset wins
    }
  } else if (!hl && (hr || rightToLeft(c))) {
    // Anchored to the right inset, or right to left without a left inset.
    x = bw - r - w - edge(c.margin[1]);
  }
  const bool mt = isAuto(c.margin[0]), mb = isAuto(c.margin[2]);
  float y = edge(c.margin[0]) + t;
  if (ht && hb) {
    float free = bh - t - b - h - marginY(c);
    if (mt) y += mb ? std::max(free, 0.0f) / 2 : std::max(free, 0.0f);
  } else if (!ht && hb) {
    y = bh - b - h - edge(c.margin[2]);
  }
  c.x = x + container.border[3] + bx, c.y = y + container.border[0] + by;
  layoutBox(c, w, h);
}

// Sized against the container as a whole: an explicit size, or the fitted width and the height at
// that width.
std::pair<float, float> attachedSize(float cw, float ch, Node& c) {
  float v = 0;
  float w = resolve(c.width, cw, v) ? clampW(c, v, cw) : fitWidth(c, cw, cw);
  float h = resolve(c.height, ch, v) ? clampH(c, v, ch) : heightAt(c, w, ch);
  return {w, h};
}

void attach(float cw, float ch, Node& c, const Node& container) {
  auto [w, h] = attachedSize(cw, ch, c);
  // The code holds two anchors: the container's point in code / 15 and the element's own point in
  // code % 15.
  int code = c.attach - 1;
  auto [fax, fay] = anchorAt(code / 15, rightToLeft(c));
  auto [fsx, fsy] = anchorAt(code % 15, rightToLeft(c));
  auto [dx, dy] = relative(c, cw, ch);
  // The element's anchor point is placed on the container's. Centre on centre in a width of 200
  // with a width of 50 gives 100 - 25 = 75.
  c.x = dx + container.border[3] + cw * fax - w * fsx;
  c.y = dy + container.border[0] + ch * fay - h * fsy;
  layoutBox(c, w, h);
}

void attachTo(float cw, float ch, Node& c, const Node& container) {
  auto [w, h] = attachedSize(cw, ch, c);
  int code = c.attach - 1;
  auto [fax, fay] = anchorAt(code / 15, rightToLeft(c));
  auto [fsx, fsy] = anchorAt(code % 15, rightToLeft(c));
  // The target box is in window coordinates. The position is fitted within the window, then made
  // relative to the container by subtracting its origin.
  ui::Rect t = laidOutVisualBox(*c.popover);
  const Engine& e = *c.rt;
  float wx = alongTarget(t.X, t.W, fax, fsx, w, edge(c.margin[3]) - edge(c.margin[1]), e.w);
  float wy = alongTarget(t.Y, t.H, fay, fsy, h, edge(c.margin[0]) - edge(c.margin[2]), e.h);
  auto [dx, dy] = relative(c, cw, ch);
  auto [ox, oy] = laidOutOrigin(container);
  c.x = dx + wx - ox, c.y = dy + wy - oy;
  layoutBox(c, w, h);
}

}  // namespace

// Places the box against the target. If the box leaves the band 4 points inside the limit, it
// flips to the opposite side with mirrored fractions and offset, and keeps the flip if it
// overflows less. Example: limit 100, size 30, target at 80 of length 10, beside on the end: p =
// 90 overflows by 24, and the flip to 50 fits. A box not placed beside the target is finally
// clamped into the band.
float alongTarget(float start, float length, float ft, float fs, float size, float offset, float limit) {
  float p = start + length * ft - size * fs + offset;
  auto overflow = [&](float q) { return std::max(0.0f, 4 - q) + std::max(0.0f, q + size - (limit - 4)); };
  if (overflow(p) > 0) {
    float p2 = start + length * (1 - ft) - size * (1 - fs) - offset;
    if (overflow(p2) < overflow(p)) p = p2;
  }
  bool beside = (ft == 1 && fs == 0) || (ft == 0 && fs == 1);
  if (!beside && overflow(p) > 0) p = std::max(4.0f, std::min(p, limit - 4 - size));
  return p;
}

void layoutAbsolute(Node& container) {
  // Absolute children are laid out in the container's box inside its borders.
  float cw = container.w - container.border[1] - container.border[3];
  float ch = container.h - container.border[0] - container.border[2];
  for (Node* c = container.first; c; c = c->next) {
    // Leaving children are skipped here.
    if (!(c->flags & kAbsolute) || c->leaving != 0) continue;
    if (c->attach == 0) {
      placeByInsets(cw, ch, *c, container);
    } else if (c->popover) {
      attachTo(cw, ch, *c, container);
    } else {
      attach(cw, ch, *c, container);
    }
  }
}

namespace {

// The horizontal offset a node's children follow from another element.
float followOffset(const Node& n) {
  const Node* f = n.followX;
  if (!f || !f->st) return 0;
  auto s = static_cast<float>(f->st->scrollX);
  // Left to right, the children move back by the followed scroll; right to left they move forward.
  return rightToLeft(*f) ? s : -s;
}

float maxScrollX(const Node& n) {
  return (n.flags & kScrollX) ? std::max(0.0f, static_cast<float>(n.contentW) - n.w) : 0;
}

// The content offset a scrolling node's children move by (subtracted).
std::pair<float, float> scrollShift(const Node& n) {
  if (!scrolls(n) || !n.st) return {0, 0};
  auto sx = static_cast<float>(n.st->scrollX);
  // Right to left, horizontal scrolling is measured from the right end. A maximum of 200 with
  // scrollX 50 shifts the content by 150.
  float hx = rightToLeft(n) && (n.flags & kScrollX) ? maxScrollX(n) - sx : sx;
  float vy = static_cast<float>(n.st->scrollY - n.scrollBase);
  return {hx, vy};
}

}  // namespace

// Sums positions relative to each parent up to the root. It also applies each parent's scroll and
// follow shifts, except where the child is absolute and leaving is not 1; those children do not
// scroll, as in place.
std::pair<float, float> laidOutOrigin(const Node& n) {
  float x = n.x, y = n.y;
  for (const Node *c = &n, *p = n.parent; p; c = p, p = p->parent) {
    if (!((c->flags & kAbsolute) && c->leaving != 1)) {
      x += followOffset(*p);
      auto [hx, vy] = scrollShift(*p);
      x -= hx, y -= vy;
    }
    x += p->x, y += p->y;
  }
  return {x, y};
}

ui::Rect laidOutBox(const Node& n) {
  // Without a state seen this frame, or without a parent, the stored box is returned, or an empty
  // one when there is no state.
  if (!n.st || n.st->seen != n.rt->frame() || !n.parent) {
    return n.st ? ui::Rect{n.st->x, n.st->y, n.st->w, n.st->h} : ui::Rect{};
  }
  if (n.parent->kind == kText) {
    // An inline element's box bounds its runs in the paragraph: its rune
    // range, shifted by every enclosing inline text's, selected in the
    // paragraph's layout and moved to the paragraph's content origin.
    const Node* p = n.parent;
    int start = n.runes[0], end = n.runes[1];
    // Each enclosing inline text adds its own rune start, so the range ends up counted in the
    // outermost paragraph.
    for (; p->parent && p->parent->kind == kText; p = p->parent) start += p->runes[0], end += p->runes[0];
    auto [px, py] = laidOutOrigin(*p);
    if (!p->tl) return {px, py, 0, 0};
    const float ox = px + p->border[3] + p->pad[3], oy = py + p->border[0] + p->pad[0];
    // A shared vector, reused by every call, so its contents last only until the next call.
    std::vector<text::Rect>& rs = n.rt->inlineRects;
    rs.clear();
    p->tl->AppendSelection(rs, start, end, false);
    if (rs.empty()) return {ox, oy, 0, 0};
    float x0 = rs[0].X, y0 = rs[0].Y, x1 = rs[0].X + rs[0].W, y1 = rs[0].Y + rs[0].H;
    for (const text::Rect& r : rs) {
      x0 = std::min(x0, r.X), y0 = std::min(y0, r.Y);
      x1 = std::max(x1, r.X + r.W), y1 = std::max(y1, r.Y + r.H);
    }
    return {ox + x0, oy + y0, x1 - x0, y1 - y0};
  }
  auto [x, y] = laidOutOrigin(n);
  return {x, y, n.w, n.h};
}

// ---- Placement walk ---------------------------------------------------------------------

void place(Node& n, float dx, float dy) {
  n.x += dx, n.y += dy;
  float ox = n.x + followOffset(n), oy = n.y;
  if (scrolls(n) && n.st) {
    placeScroll(n);
    auto [hx, vy] = scrollShift(n);
    ox -= hx, oy -= vy;
  }
  for (Node* c = n.first; c; c = c->next) {
    if ((c->flags & kAbsolute) && c->leaving != 1) {
      place(*c, n.x, n.y);  // absolute children do not scroll with the content
    } else {
      place(*c, ox, oy);
    }
  }
}

// ---- The pass -------------------------------------------------------------------------

void Engine::layout() {
  if (!root_) return;
  LayoutScratch& L = lay;
  // Reset before layout, so that only this pass's uses show when the late branch reads it.
  consumed_ = false;
  // The overlay layer lies above the whole tree, as the root's last child.
  if (overlay_ && !overlay_->parent) addChild(*root_, *overlay_);
  L.computed = 0;
  beginLayout(*this, *root_);
  layoutBox(*root_, w, h);
  // Ids are added without duplicates before revealing, and both lists are cleared afterwards.
  for (Node* n : L.reveal)
    if (std::find(L.revealIDs.begin(), L.revealIDs.end(), n->id) == L.revealIDs.end()) L.revealIDs.push_back(n->id);
  L.reveal.clear();
  if (!L.revealIDs.empty()) {
    revealAll(*root_, L.revealIDs);
    L.revealIDs.clear();
  }
  // Clears the per-frame input of every state seen in this frame and pass: clicks, presses, drags,
  // releases and drops.
  auto clearLateInput = [&] {
    L.late = false;
    states_.Each([&](State* s) {
      if (s->seen != frame_ || s->pass != pass_) return;
      s->clicks = s->rightClicks = s->doubleClicks = 0;
      s->pressPending = false, s->dragX = s->dragY = 0, s->released = false, s->hasDropped = false;
      s->dropped.clear();
    });
  };
  if (L.late) {
    clearLateInput();
    if (consumed_) animating_ = true;
    if (overlay_ && !overlay_->parent) addChild(*root_, *overlay_);
    // A late pass places the root's absolute children again, including the overlay if it was
    // attached again.
    layoutAbsolute(*root_);
  }
  animateLayout(*this, *root_, w, h);
  if (overlay_) layoutAbsolute(*overlay_);
  if (L.late) clearLateInput();
  // Runs after all layout and animation, so every position becomes a window position exactly once.
  place(*root_, 0, 0);
  animateMatches(*this);
  commit(*this, *root_, w, h);
}

}  // namespace velk::ui::detail

// ---- Grid setters --------------------------------------------------------------------

namespace velk::ui::detail::ops {

namespace {

// Replaces the list with count tracks of weight 1; a count of 0 or less leaves it empty.
void fractions(std::vector<Track>& v, int count) {
  v.clear();
  for (int i = 0; i < count; ++i) v.push_back({TrackFraction, 1});
}

std::int16_t cellStart(int v) { return static_cast<std::int16_t>(v <= 0 ? 1 : v); }

}  // namespace

void Columns(Node& n, int count) { fractions(n.cols, count); }
void GridRows(Node& n, int count) { fractions(n.rows, count); }
// The tracks are copied into the node, so the caller's span need not outlive the call.
void ColumnTracks(Node& n, std::span<const Track> tracks) { n.cols.assign(tracks.begin(), tracks.end()); }
void RowTracks(Node& n, std::span<const Track> tracks) { n.rows.assign(tracks.begin(), tracks.end()); }
void ColumnStart(Node& n, int v) { n.cell.col = cellStart(v); }
void RowStart(Node& n, int v) { n.cell.row = cellStart(v); }
// Spans are stored as given (0 stays 0): the grid reads a span below 1 as 1
// and must never index its tracks with it.
void ColumnSpan(Node& n, int v) { n.cell.colSpan = static_cast<std::int16_t>(v); }
// Stored as given, like the column span.
void RowSpan(Node& n, int v) { n.cell.rowSpan = static_cast<std::int16_t>(v); }

}  // namespace velk::ui::detail::ops
