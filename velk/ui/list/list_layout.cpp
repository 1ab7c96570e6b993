// List layout: places an anchor row at a known y, fills the viewport with
// rows forward and backward (measuring each realised row into the height
// table), closes gaps at either end, carries out the pending scroll request,
// glides appended rows into view while following the end, pins the section
// header above the first visible row, and synthesises the scroll offset and
// content height the scroll container reports. It works in viewport
// coordinates only, so a wrong estimate never moves the visible rows.
#include <algorithm>
#include <cmath>

#include "velk/ui/layout/layout.h"
#include "velk/ui/list/list_internal.h"
#include "velk/ui/layout/measure.h"

namespace velk::ui::detail {

namespace {

// One layout of one list.
struct listLayout {
  Node& e;
  listFrame& f;
  ListState& s;
  listInner& in;
  Engine& rt;
  int n = 0;
  float W = 0, H = 0, innerW = 0;
  double gap = 0, padTop = 0, borderTop = 0, padBottom = 0, viewBottom = 0;
  // Parallel to f.rows: index() resets it to one zero per built row and ensure() appends one per
  // late row, so a position k in f.rows is always a valid index here.
  std::vector<double>& ys = f.ys;  // by position in f.rows: the row's top
  int first = 0, last = 0;
  double topFirst = 0, topLast = 0;

  // Both come from the height table: h is the measured or estimated height of row i, and top is
  // row i's offset from the start of the content with a gap after each row, without padding.
  double h(int i) { return in.heights.height(i); }
  double top(int i) { return in.heights.top(i, gap); }
  Node* node(int i) {
    const std::size_t* k = f.at.find(key(i));
    return k ? f.rows[*k].e : nullptr;
  }
  // Asking for a row that was not built returns the shared spare slot, so a write to it is lost
  // rather than placed.
  double& y(int i) {
    const std::size_t* k = f.at.find(key(i));
    return k ? ys[*k] : spare;  // only realised rows are asked for
  }
  double spare = 0;
  // The row index is truncated to 32 bits and zero-extended, so it is the same key f.at was filled
  // with in index() and ensure().
  static std::uint64_t key(int i) { return static_cast<std::uint64_t>(static_cast<std::uint32_t>(i)); }
  bool realised(int i) { return f.at.contains(key(i)); }

  // Clearing kAbsolute undoes the flag run() put on the previous pinned header, so that row is
  // measured and placed as an ordinary row again. Its height is taken at innerW with unbounded
  // height.
  void measure(std::size_t k) {
    Node& row = *f.rows[k].e;
    row.flags &= ~kAbsolute;
    in.heights.set(f.rows[k].i, heightAt(row, innerW, kInf));
  }

  // Maps each built row's index to its position in f.rows, measures it into the height table, and
  // zeroes its y.
  void index() {
    f.at.clear();
    for (std::size_t k = 0; k < f.rows.size(); ++k) {
      f.at.put(key(f.rows[k].i)) = k;
      measure(k);
    }
    ys.assign(f.rows.size(), 0);
  }

  // ensure() returns false once kMaxRealised rows are built, which stops fill() and the extra-row
  // loops. It relies on buildLate appending the new row at the end of f.rows.
  bool ensure(int i) {
    if (realised(i)) return true;
    if (f.rows.size() >= static_cast<std::size_t>(kMaxRealised)) return false;
    f.buildLate(i);
    const std::size_t k = f.rows.size() - 1;
    f.at.put(key(i)) = k;
    measure(k);
    ys.push_back(0);
    return true;
  }

  // Forward: adds rows while the next row's top would still be above viewBottom. With rows of 20,
  // no gap and viewBottom 200, the loop stops at the row whose top is 180. Backward: adds rows
  // while the run's top is below borderTop.
  void fill() {
    while (last < n - 1 && topLast + h(last) + gap < viewBottom && ensure(last + 1)) {
      topLast += h(last) + gap;
      ++last;
    }
    while (first > 0 && topFirst > borderTop && ensure(first - 1)) {
      --first;
      topFirst -= h(first) + gap;
    }
  }

  // Shifts the whole run and keeps its spacing. Callers run fill() afterwards to cover what the
  // shift uncovered.
  void move(double d) { topFirst += d, topLast += d; }

  // This is the offset that puts content of height c where the justification wants it in a
  // viewport of height hh. Content that overflows, or any content under AlignEnd, gets hh - c. For
  // example, hh 200, c 60 and AlignCenter give 70.
  double endOffset(double hh, double c) const {
    if (hh < c || e.justify == AlignEnd) return hh - c;
    if (e.justify == AlignCenter) return (hh - c) / 2;
    return 0;
  }

  double glideToEnd(double content);
  Node* pinHeader(int vf);
  void run();
};

double listLayout::glideToEnd(double content) {
  const base::Time now = rt.now;
  // Whenever gliding does not apply, the lag and the end mark are dropped, so a later glide starts
  // fresh.
  if (!s.FollowAnimation || !in.following || in.req.set || last != n - 1 || rt.reduceMotion() || rt.instantFrame()) {
    in.followLag = {};
    in.follow = {};
    in.followFrame = 0;
    return 0;
  }
  // The channel advances only once per frame. A second layout in the same frame restores
  // followBase and compares against followWas, the mark the previous frame left.
  if (in.followFrame != rt.frame()) {
    if (in.followLag.at.IsZero()) in.followLag.at = now;
    in.followLag.advance(now);
    in.followWas = in.follow;
    in.followBase = in.followLag;
    in.followFrame = rt.frame();
  } else {
    in.followLag = in.followBase;
  }
  const double Hd = static_cast<double>(H);
  const bool hugsNow = std::abs(Hd - content) < 0.5;
  bool hugs = hugsNow;
  const followMark& was = in.followWas;
  // The old mark is used only at the same width, since a width change clears the height table. The
  // old last row is found by key within 1000 rows, else by index. If it is gone, the lag restarts
  // at zero from now.
  if (was.seen && was.width == in.width) {
    int r = was.row;
    bool ok = false;
    if (s.Key && was.key.Set()) {
      std::tie(r, ok) = find(s, was.key, was.row, n);
    } else {
      ok = n > was.row;
    }
    if (!ok) {
      in.followLag = {};
      in.followLag.at = now;
    } else {
      // Growth is how much the content below the old last row's top changed. For example, with
      // rows of 20, if rows 20 to 22 are appended after row 19, then top(23) - top(19) = 80 and
      // was.below = 20, so growth is 60.
      double growth = (top(n) - top(r)) - was.below;
      if (std::abs(growth) <= 0.5) growth = 0;
      const double grew = Hd - was.height;
      // A height change counts as a resize when the list hugged its content last frame and either
      // grew by no more than the content did, or shrank while still holding all of the content.
      // The old height is then the reference.
      const bool resized = was.hugs && ((grew > 0.5 && grew <= content - was.height + 0.5) ||
                                        (-grew > 0.5 && content - 0.5 <= Hd));
      const double refH = resized ? was.height : Hd;
      // With Hd 200 and content going from 400 to 460, delta is -200 - (-260) = 60. The rows are
      // displaced down by 60 (clamped to one viewport), and the channel eases that back to 0.
      const double delta = endOffset(refH, content - growth) - endOffset(Hd, content);
      if (std::abs(delta) > 0.5) {
        in.followLag.value = std::clamp(in.followLag.value + delta, -Hd, Hd);
        in.followLag.retarget(0, *s.FollowAnimation);
      }
      hugs = hugsNow || (was.hugs && (growth != 0 || resized));
    }
  }
  // Records this frame's end: the last row, its key, the space below its top, the content, height
  // and width, and whether the list hugs its content.
  in.follow = {true, n - 1, s.Key ? s.Key(n - 1) : ListKey{}, top(n) - top(n - 1), content, Hd, in.width, hugs};
  if (in.followLag.active()) rt.setAnimating();
  const double v = in.followLag.value;
  if (std::abs(v) > 0.01) {
    move(v);
    fill();
  }
  return v;
}

// The header at or above vf is placed at its own spot, pushed down to borderTop, then pushed up so
// its bottom meets the next header in the run. For example, hh 20 with the next header at 10 gives
// py -10. If the header was not built, it is placed from vf by table offsets.
Node* listLayout::pinHeader(int vf) {
  const int hr = headerAbove(s, vf, n);
  if (hr < 0) return nullptr;
  if (!realised(hr)) {
    if (!ensure(hr)) return nullptr;
    y(hr) = y(vf) - (top(vf) - top(hr));
  }
  const double hh = h(hr);
  double py = std::max(y(hr), borderTop);
  for (int r = std::max(hr, vf) + 1; r <= last; ++r) {
    if (s.Header(r)) {
      if (realised(r)) py = std::min(py, y(r) - hh);
      break;
    }
  }
  // When the header already sits at its own spot it stays an ordinary row and nothing is pinned.
  if (py == y(hr)) return nullptr;
  y(hr) = py;
  return node(hr);
}

void listLayout::run() {
  n = f.n;
  innerW = std::max(0.0f, W - padBorderX(e));
  if (e.flags & kScrollX) innerW = std::max(innerW, e.rowMinW);
  // Heights were measured at the old width, so they are forgotten.
  if (innerW != in.width) {
    in.heights.clear();
    in.width = innerW;
  }
  gap = std::max(0.0, static_cast<double>(e.gapY));
  padTop = static_cast<double>(e.border[0] + e.pad[0]);
  borderTop = static_cast<double>(e.border[0]);
  padBottom = static_cast<double>(e.pad[2] + e.border[2]);
  viewBottom = static_cast<double>(H - e.border[2]);
  const double Hd = static_cast<double>(H);
  in.gap = gap, in.padTop = padTop, in.border = borderTop;
  State* st = e.st;
  if (st) st->list = &s;
  // With no rows, the list lays out as a plain box: its content is at least the viewport, the
  // scroll base is 0, and it records an empty visible range.
  if (n == 0) {
    auto [uw, uh] = boxLayout(e, innerW, kInf, true);
    (void)uw;
    const float insetsY = padBorderY(e);
    e.contentW = static_cast<double>(innerW + padBorderX(e));
    e.contentH = static_cast<double>(insetsY) + static_cast<double>(std::max(uh, H - insetsY));
    layoutAbsolute(e);
    e.scrollBase = 0;
    remember(s, e, 0, -1, true, st ? st->scrollY : 0);
    return;
  }
  index();
  // The anchor row and its top.
  const listRequest req = in.req;
  int a = 0;
  double ay = 0;
  // Following the end, or an end request, puts the last row flush against the bottom padding.
  if ((req.set && req.end) || (!req.set && in.following)) {
    a = n - 1;
    ensure(a);
    ay = Hd - padBottom - h(a);
  } else if (req.set && req.offset) {
    // An offset from the scroll container: with a hint row, that row keeps its table position. For
    // example, a top of 560 with padTop 0 and y 550 gives ay 10. Without a hint, anchorAt maps the
    // offset to a row.
    if (req.hint) {
      a = std::clamp(req.row, 0, n - 1);
      ay = top(a) + padTop - req.y;
    } else {
      std::tie(a, ay) = anchorAt(s, req.y);
    }
    ensure(a);
  } else if (!req.set) {
    // With no request, the previous anchor keeps its inset, so measured heights above it never
    // move the visible rows.
    a = std::clamp(in.anchor, 0, n - 1);
    ay = padTop - in.inset;
    ensure(a);
  } else {
    a = std::clamp(req.row, 0, n - 1);
    ensure(a);
    const double ha = h(a);
    double topLimit = borderTop, startY = padTop;
    // A row below a section header must sit beneath that header's pinned copy, so the usable top
    // becomes borderTop plus the header's height.
    if (s.Header && !s.Header(a)) {
      const int hr = headerAbove(s, a, n);
      if (hr >= 0 && ensure(hr)) {
        topLimit = borderTop + h(hr);
        startY = std::max(padTop, topLimit);
      }
    }
    // The row's current place, taken relative to the last anchor, is kept if it is fully visible.
    // A row that is below the view or too low goes to the end. A row above the usable top, or
    // taller than the view, goes to the start.
    if (req.near) {
      const double cur = top(a) + padTop - (top(std::clamp(in.anchor, 0, n - 1)) + in.inset);
      if (cur >= topLimit && ha <= viewBottom - topLimit) {
        ay = cur + ha <= viewBottom ? cur : Hd - padBottom - ha;
      } else {
        ay = startY;
      }
    } else if (req.align == AlignCenter) {
      // This centres the row between the usable top and viewBottom. For example, (200 + 20 - 20) /
      // 2 = 100.
      ay = (viewBottom + topLimit - ha) / 2;
    } else if (req.align == AlignEnd) {
      ay = Hd - padBottom - ha;
    } else {
      ay = startY;
    }
  }
  first = last = a;
  topFirst = topLast = ay;
  fill();
  // At most four rounds close an empty space below the last row or above the first, refilling
  // after each shift. The loop stops once every row is built or neither end has a gap.
  for (int k = 0; k < 4 && !(first == 0 && last == n - 1); ++k) {
    if (last == n - 1 && topLast + h(last) + padBottom < Hd) {
      move(Hd - (topLast + h(last) + padBottom));
    } else if (first == 0 && topFirst > padTop) {
      move(-(topFirst - padTop));
    } else {
      break;
    }
    fill();
  }
  // When every row is built and the content fits, the justification places it. For example, three
  // rows of 20 in 200 with AlignCenter move by 70. Content that overflows only closes an end gap.
  if (first == 0 && last == n - 1) {
    const double off = topFirst - padTop, bottom = topLast + h(last) + padBottom;
    if (bottom - off <= Hd) {
      if (e.justify == AlignCenter) {
        move((Hd - bottom - off) / 2);
      } else if (e.justify == AlignEnd) {
        move(Hd - bottom);
      } else {
        move(-off);
      }
    } else if (off > 0) {
      move(-off);
    } else if (bottom < Hd) {
      move(Hd - bottom);
    }
  }
  // top(n) includes a gap after the last row, so that gap is subtracted.
  const double content = top(n) + padTop + padBottom - gap;
  const double glide = glideToEnd(content);
  // Up to two rows past each end of the run are built as well, contiguous with it, still within
  // the cap.
  for (int k = 0; k < 2 && last < n - 1 && ensure(last + 1); ++k) {
    topLast += h(last) + gap;
    ++last;
  }
  for (int k = 0; k < 2 && first > 0 && ensure(first - 1); ++k) {
    --first;
    topFirst -= h(first) + gap;
  }
  const double contentH = std::max(content, Hd);
  // The scroll offset is derived from the first run row's table top and its viewport top, clamped
  // to the scroll range. For example, row 50 at viewport top 0 with rows of 20 gives 1000.
  const double scrollY = std::clamp(top(first) + padTop - topFirst, 0.0, contentH - Hd);
  // Positions: the run first..last from topFirst, other realised rows
  // where they truly are.
  for (std::size_t k = 0; k < f.rows.size(); ++k) {
    const int i = f.rows[k].i;
    // Built rows outside the run sit at their table position relative to scrollY.
    if (i < first || i > last) ys[k] = top(i) + padTop - scrollY;
  }
  {
    double yy = topFirst;
    for (int i = first; i <= last; ++i) {
      y(i) = yy;
      yy += h(i) + gap;
    }
  }
  // vl starting below vf makes the visible range empty when no run row meets the viewport.
  int vf = a, vl = a - 1;
  {
    bool any = false;
    for (int i = first; i <= last; ++i) {
      const double yi = y(i);
      if (yi + h(i) > borderTop && yi < viewBottom) {
        if (!any) vf = i, any = true;
        vl = i;
      }
    }
  }
  // Kept so that a later frame without a request places the anchor at padTop - inset.
  in.inset = padTop - (realised(vf) ? y(vf) : ay);
  Node* pinned = nullptr;
  if (s.Header && vl >= vf) pinned = pinHeader(vf);
  // Children: the realised rows by index, then the other absolute children.
  std::vector<Node*>& kids = rt.lay.listKids;
  kids.clear();
  for (Node* c = e.first; c; c = c->next)
    if (!c->listRow && (c->flags & kAbsolute)) kids.push_back(c);
  std::vector<std::size_t>& order = rt.lay.listOrder;
  order.resize(f.rows.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t z) { return f.rows[x].i < f.rows[z].i; });
  e.first = e.last = nullptr;
  e.nchild = 0;
  const float left = e.pad[3] + e.border[3];
  for (std::size_t k : order) {
    listRow& r = f.rows[k];
    if (r.e == pinned) continue;
    addChild(e, *r.e);
    layoutBox(*r.e, innerW, static_cast<float>(h(r.i)));
    r.y = ys[k];
    r.e->x = left, r.e->y = static_cast<float>(ys[k]);
  }
  if (pinned) {
    addChild(e, *pinned);
    const double py = y(pinned->rowIndex);
    layoutBox(*pinned, innerW, static_cast<float>(h(pinned->rowIndex)));
    if (const std::size_t* k = f.at.find(key(pinned->rowIndex))) f.rows[*k].y = py;
    pinned->x = left, pinned->y = static_cast<float>(py);
  }
  for (Node* c : kids) addChild(e, *c);
  layoutAbsolute(e);
  // The flag is set after layoutAbsolute so that call does not lay the header out again. measure()
  // clears it in the next layout.
  if (pinned) pinned->flags |= kAbsolute;
  e.contentW = static_cast<double>(innerW + padBorderX(e));
  e.contentH = contentH;
  e.scrollBase = scrollY;
  if (st) {
    st->scrollY = scrollY;
    if (e.track) e.track->X = static_cast<float>(st->scrollX), e.track->Y = static_cast<float>(scrollY);
  }
  // The glide displacement is subtracted, so a list that is still sliding appended rows in stays
  // at the end.
  const bool atEnd = last == n - 1 && topLast + h(last) + padBottom - glide <= Hd + 0.5;
  remember(s, e, vf, vl, atEnd, scrollY);
}

}  // namespace

void layoutList(Node& e, float w, float h) {
  if (!e.listF) return;
  listFrame& f = *e.listF;
  listLayout L{e, f, *f.s, f.s->inner(), *e.rt};
  L.W = w, L.H = h;
  L.run();
}

// Turns the scroll container's offset into an offset request that replaces any pending one. It
// hints the row when child is one of this list's rows. An empty list only stores the offset.
void relayoutList(Node& e, Node& child, double y) {
  if (!e.listF) return;
  listFrame& f = *e.listF;
  listInner& in = f.s->inner();
  if (f.n == 0) {
    if (e.st) {
      e.st->scrollY = y;
      if (e.track) e.track->Y = static_cast<float>(y);
    }
    return;
  }
  in.req = {};
  in.req.set = in.req.offset = true, in.req.y = y;
  if (child.listRow && child.parent == &e) in.req.hint = true, in.req.row = child.rowIndex;
  layoutList(e, e.w, e.h);
}

// The rows' height alone, without padding and without the trailing gap. It is 0 with no rows.
double listContentHeight(Node& e) {
  if (!e.listF || e.listF->n == 0) return 0;
  listInner& in = e.listF->s->inner();
  const double gap = std::max(0.0, static_cast<double>(e.gapY));
  return std::max(0.0, in.heights.top(e.listF->n, gap) - gap);
}

}  // namespace velk::ui::detail
