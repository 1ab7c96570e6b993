// The list state: row keys, the public scroll and visibility operations, and
// the per-frame bookkeeping that keeps the view and the selection on the
// right rows when the row set changes (sync, find, anchorAt, remember).
#include <algorithm>
#include <cmath>
#include <functional>

#include "velk/ui/core/binding.h"
#include "velk/ui/list/list_internal.h"

namespace velk::ui {

std::uint64_t ListKey::Hash() const {
  switch (kind_) {
    case kNone: return 0;
    case kInt:
      // kInt and kOther mix in the address of type_, while Identity below mixes typeHash(type_)
      // instead.
      return static_cast<std::uint64_t>(i_) * detail::kG ^ static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(type_));
    case kString: return std::hash<std::string>{}(s_);
    case kOther: return static_cast<std::uint64_t>(i_) ^ static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(type_));
  }
  return 0;
}

detail::KeyValue ListKey::Identity() const {
  detail::KeyValue k;
  switch (kind_) {
    case kNone: break;
    case kInt:
      k.h = static_cast<std::uint64_t>(i_) * detail::kG + 1 + (detail::typeHash(type_) * detail::kG);
      k.kind = detail::KeyValue::kSigned, k.i = i_;
      break;
    case kString:
      k.h = detail::hashBytes(s_.data(), s_.size()), k.kind = detail::KeyValue::kString, k.s = s_;
      break;
    case kOther:
      k.h = static_cast<std::uint64_t>(i_) ^ (detail::typeHash(type_) * detail::kG);
      k.kind = detail::KeyValue::kOther, k.u = k.h;
      break;
  }
  return k;
}

ListState::ListState() : in_(std::make_unique<detail::listInner>()) {}
ListState::~ListState() = default;

detail::listInner& ListState::inner() { return *in_; }

void ListState::ScrollTo(int row, Align align) {
  in_->req = {};
  // Each scroll call replaces the whole pending request, so the last one made before layout wins;
  // remember clears it after layout.
  in_->req.set = true, in_->req.row = row, in_->req.align = align;
}

void ListState::ScrollIntoView(int row) {
  in_->req = {};
  in_->req.set = true, in_->req.near = true, in_->req.row = row;
}

void ListState::ScrollToEnd() {
  in_->req = {};
  in_->req.set = true, in_->req.end = true;
}

std::pair<int, int> ListState::Visible() {
  // Marking the range as read makes remember request another frame when the range or end state
  // changes. Before the first layout the range is empty: {0, -1}.
  in_->read = true;
  if (!in_->laidOut) return {0, -1};
  return {in_->first, in_->last};
}

bool ListState::AtEnd() {
  in_->read = true;
  return in_->atEnd;
}

}  // namespace velk::ui

namespace velk::ui::detail {

void State::OwnList::operator()(ui::ListState* s) const { delete s; }

ListKey rowKey(ListState& s, int i) {
  if (s.Key) return s.Key(i);
  return ListKey(i);
}

int* cursorSlot(ListState& s) {
  // A Selected pointer wins over a Selection; with only a Selection the cursor is the list's
  // internal lead.
  if (s.Selected) return s.Selected;
  if (s.Selection) return &s.inner().lead;
  return nullptr;
}

std::pair<int, bool> find(ListState& s, const ListKey& key, int near, int n) {
  if (!s.Key || !key.Set()) return {0, false};
  // Searches outward from near, trying near-d before near+d, so near 5 checks rows 5, 4, 6, 3, 7
  // in that order. It stops after 1000 steps each side, or once both ends leave 0..n-1.
  for (int d = 0; d <= 1000; ++d) {
    const std::int64_t lo = static_cast<std::int64_t>(near) - d, hi = static_cast<std::int64_t>(near) + d;
    if (lo < 0 && hi >= n) break;
    if (lo >= 0 && lo < n && s.Key(static_cast<int>(lo)) == key) return {static_cast<int>(lo), true};
    if (d > 0 && hi >= 0 && hi < n && s.Key(static_cast<int>(hi)) == key) return {static_cast<int>(hi), true};
  }
  return {0, false};
}

std::pair<int, double> anchorAt(ListState& s, double y) {
  listInner& in = s.inner();
  const double at = std::max(0.0, in.border + y - in.padTop);
  const auto row = static_cast<int>(in.heights.rowAt(at, in.gap));
  // Returns the row that holds content offset y and the offset of that row's top relative to y.
  return {row, in.padTop + in.heights.top(row, in.gap) - y};
}

void sync(ListState& s, Node& e, int n) {
  listInner& in = s.inner();
  Engine& rt = *e.rt;
  if (!in.started) {
    in.started = true;
    in.following = s.FollowEnd;
    in.selRow = in.lead = in.pivot = -1;
    in.header.row = -1;
  }
  const Theme& t = rt.passTheme;
  // Unmeasured rows default to eight spacing units, or 32 when the theme spacing is not positive.
  in.heights.setDefault(8 * static_cast<double>(t.Spacing > 0 ? t.Spacing : 4));
  if (s.Key && n > 0) {
    if (in.anchorKey.Set()) {
      auto [r, ok] = find(s, in.anchorKey, in.anchor, n);
      // When keyed rows appeared or vanished above the anchor, the stored heights shift by the
      // same amount to stay with their rows. The height array grows first so the shift has room,
      // and the header cache is dropped.
      if (ok && r != in.anchor) {
        in.heights.resize(std::max<std::int64_t>(in.heights.n(), n));
        in.heights.shift(r - in.anchor);
        in.anchor = r;
        in.header.ok = false;
      }
    }
    if (int* slot = cursorSlot(s);
        slot && *slot == in.selRow && in.selKey.Set() && (!s.Selection || s.Selection->has(in.selKey))) {
      auto [r, ok] = find(s, in.selKey, *slot, n);
      const int now = ok ? r : -1;
      if (now != *slot) {
        *slot = now;
        // The program learns of the move: its selected row changed.
        if (slot == s.Selected && e.st) changeNotice(rt, *e.st);
      }
      in.selRow = now;
    }
    // The pivot follows its key under the same rule, so Shift extensions keep working after rows
    // move.
    if (in.pivotKey.Set() && in.pivotRow == in.pivot) {
      auto [r, ok] = find(s, in.pivotKey, in.pivot, n);
      in.pivot = in.pivotRow = ok ? r : -1;
    }
  }
  if (n != in.heights.n()) {
    in.heights.resize(n);
    in.header.ok = false;
  }
  in.anchor = n > 0 ? std::clamp(in.anchor, 0, n - 1) : 0;
  State* st = e.st;
  if (!st) return;
  // The scroll offset is compared with the one last written only after a layout of this same list;
  // otherwise the node is being bound to this list.
  if (st->list == &s && st->born != rt.frame() && in.laidOut) {
    const double y = st->scrollY;
    if (y != in.wroteY) {
      if (!in.req.set && in.following && in.followLag.value > 0.5 && y > in.wroteY) {
        // The offset moved down because content grew during a glide.
      } else if (in.req.set) {
        // The program's request wins.
      } else {
        const double h = static_cast<double>(st->h);
        const double maxY = std::max(0.0, st->contentH - h);
        const double y2 = std::clamp(y, 0.0, maxY);
        const double d = y2 - in.wroteY;
        // A user scroll to within half a point of the bottom becomes an end request. A jump of
        // more than two viewports, such as 500 in a 200-point view, becomes an absolute offset. A
        // smaller move, such as 100, only adds to inset.
        if (maxY > 0 && y2 >= maxY - 0.5) {
          in.req = {};
          in.req.set = in.req.end = true;
        } else if (d < -2 * h || d > 2 * h) {
          in.req = {};
          in.req.set = in.req.offset = true, in.req.y = y2;
        } else {
          in.inset += d;
        }
        in.following = s.FollowEnd && maxY > 0 && y2 >= maxY - 0.5;
      }
    }
  } else {
    // On a fresh binding, a scroll moved this frame away from its start becomes an offset request
    // unless the program has already asked for one.
    if (st->moveFrame == rt.frame() && st->scrollY != st->startY && !in.req.set) {
      in.req = {};
      in.req.set = in.req.offset = true, in.req.y = std::max(0.0, st->scrollY);
    }
    st->list = &s;
  }
  in.wroteY = st->scrollY;
}

void remember(ListState& s, Node& e, int first, int last, bool atEnd, double y) {
  listInner& in = s.inner();
  // The program read Visible or AtEnd, so a changed range needs another frame for it to see the
  // new values.
  if (in.read && (first != in.first || last != in.last || atEnd != in.atEnd)) e.rt->setAnimating();
  in.laidOut = true;
  in.wroteY = y;
  in.req = {};
  in.read = false;
  in.first = first, in.last = last, in.atEnd = atEnd;
  in.following = s.FollowEnd && atEnd;
  // The first visible row becomes the anchor whose key sync looks up next frame; with KeepOffset
  // the anchor is kept by index only.
  in.anchor = std::max(first, 0);
  in.anchorKey = {};
  const int n = in.frame.n;
  if (n == 0) {
    in.inset = 0;
  } else if (s.Key && !s.KeepOffset) {
    in.anchorKey = s.Key(in.anchor);
  }
  in.selKey = {};
  in.pivotKey = {};
  if (int* slot = cursorSlot(s)) {
    // selRow, pivotRow and their keys are what sync compares against to tell a move by the program
    // from a change in the row set.
    in.selRow = *slot;
    if (s.Key && *slot >= 0 && *slot < n) in.selKey = s.Key(*slot);
  }
  in.pivotRow = in.pivot;
  if (s.Key && s.Selection && in.pivot >= 0 && in.pivot < n) in.pivotKey = s.Key(in.pivot);
  in.rows.clear();
  for (const listRow& r : in.frame.rows)
    if (r.e) {
      // Maps each built row element's id to its row index and key.
      listRowID& id = in.rows.put(r.e->id);
      id.row = r.i, id.key = r.key;
    }
}

int headerAbove(ListState& s, int i, int n) {
  if (!s.Header || n <= 0) return -1;
  i = std::clamp(i, 0, n - 1);
  listHeader& c = s.inner().header;
  constexpr int kWindow = 100000;
  // The cache records that c.row is a header, or that none was found when it is -1, and that no
  // header lies after it up to c.from. Rows c.stop..c.from were scanned. The cache is usable only
  // while c.row is still a header below n.
  const bool usable = c.ok && (c.row == -1 || (c.row < n && s.Header(c.row)));
  if (usable && c.from <= i && static_cast<std::int64_t>(i) <= static_cast<std::int64_t>(c.from) + kWindow) {
    // Going forward, only rows above c.from are scanned. With a header at 5 cached from 30, a call
    // for 40 scans 40..31, finds none, extends from to 40 and returns 5.
    for (int r = i; r > c.from; --r) {
      if (s.Header(r)) {
        c = {r, i, r, true};
        return r;
      }
    }
    c.from = i;
    return c.row;
  }
  if (usable && c.stop <= i && i <= c.from) {
    // Going back inside the scanned range, the cached answer holds when a header was found or the
    // scan reached row 0.
    if (c.row >= 0 || c.stop == 0) return c.row;
  }
  // Otherwise at most kWindow rows are scanned back; a miss is cached with stop at the lowest row
  // checked.
  const int lo = std::max(i - kWindow, 0);
  for (int r = i; r >= lo; --r) {
    if (s.Header(r)) {
      c = {r, i, r, true};
      return r;
    }
  }
  c = {-1, i, lo, true};
  return -1;
}

}  // namespace velk::ui::detail
