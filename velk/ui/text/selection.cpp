/*
 * Implements the editor's selection queries and caret motion on its editorSelection record. A
 * logical selection is the span between anchor and caret. A visual selection keeps logical ranges
 * in `selected`, which `movePosition` recomputes through `visualRanges` whenever it extends. In a
 * text area each paragraph has its own layout, so `visualRanges`, `visualNext`, `hitPosition` and
 * `collapseVisual` convert buffer offsets to paragraph-local ones and back. They also cross
 * between paragraphs by text order or by paragraph direction.
 */
#include "velk/ui/text/selection.h"

#include <algorithm>

#include "velk/ui/text/editor.h"

namespace velk::ui {

// A logical selection is returned ordered whatever the drag direction: anchor 5 and caret 2 give
// {{2, 5}}, and equal ends give no range.
std::vector<text::Range> editor::selectedRanges() const {
  if (sel.visualSelection) return sel.selected;
  const auto [lo, hi] = std::minmax(sel.anchor, sel.caret);
  if (lo == hi) return {};
  return {{lo, hi}};
}

std::string editor::selectedText() const {
  std::string out;
  // Pieces are joined with no separator; visual ranges are sorted, so the text reads in logical
  // order.
  for (const text::Range& r : selectedRanges()) out += buf.slice(r.Start, r.End);
  return out;
}

void editor::moveTo(int p, bool extend) {
  // Clamped to [0, buf.n]. Any move through here drops a visual selection back to a logical one.
  sel.caret = std::clamp(p, 0, buf.n);
  sel.caretAffinity = text::Downstream;
  sel.visualSelection = false;
  sel.selected.clear();
  if (!extend) {
    sel.anchor = sel.caret;
    sel.anchorAffinity = text::Downstream;
  }
  coalesce = false;
  revealCaret();
}

void editor::movePosition(int p, text::Affinity a, bool extend) {
  if (!extend) {
    moveTo(p, false);
    // moveTo forces Downstream affinity, so the requested affinity is written back to both ends
    // afterwards.
    sel.caretAffinity = sel.anchorAffinity = a;
    return;
  }
  // Hit tests and visual steps only give positions inside the text.
  sel.caret = p;
  sel.caretAffinity = a;
  coalesce = false;
  sel.visualSelection = true;
  // The ranges are rebuilt from anchor and caret on each extending move, so `selected` never
  // drifts from the two ends.
  sel.selected = visualRanges();
  revealCaret();
}

void editor::selectAll() {
  sel.anchor = 0;
  sel.caret = buf.n;
  sel.caretAffinity = sel.anchorAffinity = text::Downstream;
  sel.visualSelection = false;
  sel.selected.clear();
}

std::vector<text::Range> editor::visualRanges() {
  if (!area) {
    if (!layout) return {};
    return layout->SelectionRanges({sel.anchor, sel.anchorAffinity}, {sel.caret, sel.caretAffinity});
  }
  // The two ends in text order of their paragraphs.
  text::CaretPosition first{sel.anchor, sel.anchorAffinity}, last{sel.caret, sel.caretAffinity};
  int pf = buf.para(first.Index), pl = buf.para(last.Index);
  if (pf > pl) std::swap(first, last), std::swap(pf, pl);
  std::vector<text::Range> out;
  for (int p = pf; p <= pl; p++) {
    const text::LayoutRef l = area->paraLayout(*this, p);
    const int s = buf.start(p);
    const int runes = static_cast<int>(l->Runes.size());
    // Middle paragraphs are selected whole, from offset 0 Downstream to their rune count Upstream.
    const text::CaretPosition a = p == pf ? text::CaretPosition{first.Index - s, first.Affinity}
                                          : text::CaretPosition{0, text::Downstream};
    const text::CaretPosition b =
        p == pl ? text::CaretPosition{last.Index - s, last.Affinity} : text::CaretPosition{runes, text::Upstream};
    for (const text::Range& r : l->SelectionRanges(a, b)) out.push_back({r.Start + s, r.End + s});
    if (p < pl) {
      // The newline ending paragraph p lies just before the next paragraph's start. In
      // "abcd\nefgh" paragraph 1 starts at 5, so {4, 5} is added.
      const int e = p + 1 < buf.count() ? buf.start(p + 1) - 1 : buf.n;
      out.push_back({e, e + 1});
    }
  }
  // Sorting then merging touching or overlapping ranges turns {2,4},{4,5},{5,7} into the single
  // {2,7}.
  std::sort(out.begin(), out.end(), [](const text::Range& x, const text::Range& y) { return x.Start < y.Start; });
  std::size_t n = 0;
  for (const text::Range& r : out) {
    if (n > 0 && r.Start <= out[n - 1].End) {
      out[n - 1].End = std::max(out[n - 1].End, r.End);
    } else {
      out[n++] = r;
    }
  }
  out.resize(n);
  return out;
}

text::CaretPosition editor::visualNext(int d) {
  const text::CaretPosition at{sel.caret, sel.caretAffinity};
  if (!area) {
    // Without any layout, the caret steps one grapheme by buffer order and keeps its affinity.
    if (!layout) return {d >= 0 ? graphemes.next(buf, sel.caret) : graphemes.prev(buf, sel.caret), sel.caretAffinity};
    return layout->MoveCaret(at, d);
  }
  const int p = buf.para(sel.caret);
  const int s = buf.start(p);
  const text::LayoutRef l = area->paraLayout(*this, p);
  const text::CaretPosition from{sel.caret - s, sel.caretAffinity};
  const text::CaretPosition to = l->MoveCaret(from, d);
  if (to != from) return {s + to.Index, to.Affinity};
  // At the paragraph's visual edge: on to the neighbour in text order.
  const int e = !l->Lines.empty() && l->Lines.front().RTL ? -d : d;
  const int np = p + (e > 0 ? 1 : -1);
  if (e == 0 || np < 0 || np >= buf.count()) return at;
  if (e > 0) return {buf.start(np), text::Downstream};
  // Stepping back lands on the previous paragraph's newline, Upstream. From 6 in "ab\ncd\nef" with
  // d = -1 this gives 5.
  return {np + 1 < buf.count() ? buf.start(np + 1) - 1 : buf.n, text::Upstream};
}

bool editor::caretParagraphRTL() {
  const text::LayoutRef l = caretLayout().first;
  // False when there is no layout or it has no lines.
  return l && !l->Lines.empty() && l->Lines.front().RTL;
}

text::CaretPosition editor::hitPosition(float x, float y) {
  if (area) return area->hitPosition(*this, x - originX, static_cast<double>(y - originY) + area->scroll, false);
  if (!layout) return {0, text::Downstream};
  const text::CaretPosition q = layout->PositionAt(x - originX + scrollX, y - originY);
  // The layout index is mapped back through fromDisplay, so a hit after a shown composition lands
  // on the buffer position past it.
  return {fromDisplay(q.Index), q.Affinity};
}

text::CaretPosition editor::collapseVisual(int d) {
  const text::CaretPosition a{sel.anchor, sel.anchorAffinity}, c{sel.caret, sel.caretAffinity};
  if (area && buf.para(sel.anchor) != buf.para(sel.caret)) {
    const bool anchorLater = sel.anchor > sel.caret;
    // Across paragraphs, collapsing is logical: d > 0 picks the later end, d < 0 the earlier.
    return (d > 0) == anchorLater ? a : c;
  }
  const auto [l, s] = caretLayout();
  if (!l) return c;
  const float xa = l->CaretAt({a.Index - s, a.Affinity}).X;
  const float xc = l->CaretAt({c.Index - s, c.Affinity}).X;
  // Equal x counts the anchor as the right end. In "אבגד" anchor 1 lies right of caret 3, so d =
  // -1 returns the caret.
  const bool anchorRight = !(xa < xc);
  return (d > 0) == anchorRight ? a : c;
}

}  // namespace velk::ui
