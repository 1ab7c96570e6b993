/*
 * Keeps the layout of a multi-line text area: `heights` holds paragraph heights in two binary
 * indexed trees, and `area` ties them to the editor's buffer. `sync` takes style parameters and
 * the buffer version first, and `edited` patches the index after a replacement. `paraLayout`
 * shapes a paragraph on demand, caches it in the paragraph record and swaps its estimate in the
 * index for the measured height. `place` and `revealCaret` then choose `scroll`, `first` and
 * `last` around the anchor paragraph, and `trim` drops cached layouts far from them. `version`,
 * `laid`, `held` and `anchor` are shared by all these steps.
 */
#include "velk/ui/text/text_area.h"

#include <algorithm>
#include <bit>

#include "base/strings.h"
#include "velk/internal/text/text.h"
#include "velk/ui/text/editor.h"

namespace velk::ui {
namespace {

int runeCount(std::string_view s) { return static_cast<int>(base::RuneCount(s)); }
// The lowest set bit of i, e.g. 12 gives 4: the span a tree slot covers and the step between
// slots.
int lowbit(int i) { return i & -i; }

}  // namespace

// ---- The height index ------------------------------------------------------------

void heights::reset(std::span<const paragraph> paras) {
  // The trees are 1-based, so slot 0 stays unused and slot p+1 stands for paragraph p.
  const std::size_t n = paras.size() + 1;
  // Arrays more than four times the needed size are swapped with empty ones to free their memory;
  // otherwise assign reuses them.
  if (measured.capacity() > 4 * n) {
    std::vector<double>().swap(measured);
    std::vector<std::int32_t>().swap(unknown);
  }
  measured.assign(n, 0);
  unknown.assign(n, 0);
  const int p = static_cast<int>(paras.size());
  for (int i = 0; i < p; ++i) {
    const float h = paras[static_cast<std::size_t>(i)].h;
    // Only a positive height counts as measured; zero or less counts one unknown paragraph
    // instead.
    if (h > 0) {
      measured[static_cast<std::size_t>(i) + 1] = static_cast<double>(h);
    } else {
      unknown[static_cast<std::size_t>(i) + 1] = 1;
    }
  }
  // Builds in O(P) by pushing each slot's total into its parent i+lowbit(i): slot 1 goes into 2,
  // slots 2 and 3 go into 4, so slot 4 holds paragraphs 0 to 3.
  for (int i = 1; i <= p; ++i) {
    const int j = i + lowbit(i);
    if (j <= p) {
      measured[static_cast<std::size_t>(j)] += measured[static_cast<std::size_t>(i)];
      unknown[static_cast<std::size_t>(j)] += unknown[static_cast<std::size_t>(i)];
    }
  }
}

std::pair<double, std::int32_t> heights::sums(int k) const {
  double m = 0;
  std::int32_t u = 0;
  // Walks down by removing the lowest bit, e.g. k=6 reads slot 6 (paragraphs 4–5) and slot 4
  // (paragraphs 0–3), giving the sums of paragraphs 0 to k-1; k is clamped first.
  for (k = std::clamp(k, 0, count()); k > 0; k -= lowbit(k)) {
    m += measured[static_cast<std::size_t>(k)];
    u += unknown[static_cast<std::size_t>(k)];
  }
  return {m, u};
}

double heights::top(int k) const {
  const auto [m, u] = sums(k);
  // Unmeasured paragraphs count at est, which sync sets.
  return m + static_cast<double>(u) * est;
}

void heights::add(int p, double dh, std::int32_t du) {
  const int n = static_cast<int>(measured.size());
  // Climbs from slot p+1 through every slot covering it. Callers pass du -1 when a paragraph gains
  // its first measurement and +1 when it loses it.
  for (int i = p + 1; i < n; i += lowbit(i)) {
    measured[static_cast<std::size_t>(i)] += dh;
    unknown[static_cast<std::size_t>(i)] += du;
  }
}

int heights::at(double y) const {
  const int p = count();
  if (p <= 0) return 0;
  int pos = 0;
  double acc = 0;
  // Binary lifting from the largest power of two not above p: a block is taken only when it ends
  // at or before y, so pos becomes the number of paragraphs lying wholly above y.
  for (int s = static_cast<int>(std::bit_floor(static_cast<unsigned>(p))); s > 0; s >>= 1) {
    const int q = pos + s;
    if (q > p) continue;
    const double next = acc + measured[static_cast<std::size_t>(q)] +
                        static_cast<double>(unknown[static_cast<std::size_t>(q)]) * est;
    // With heights 20, 20, 20 and y=40, the step s=2 takes slot 2 (next 40 ≤ 40) and s=1 rejects
    // 60, giving paragraph 2. A y exactly at a top therefore belongs to that paragraph.
    if (next <= y) pos = q, acc = next;
  }
  // A y past the end leaves pos at p, clamped to the last paragraph; a negative y takes no block
  // and gives 0.
  return std::min(pos, p - 1);
}

// ---- The area -----------------------------------------------------------------------

int area::paraEnd(const editor& e, int p) const {
  // start(p+1)-1 is the position just before the next paragraph's start; the last paragraph runs
  // to buf.n.
  return p + 1 < e.buf.count() ? e.buf.start(p + 1) - 1 : e.buf.n;
}

void area::rebuild(editor& e) {
  hs.reset(e.buf.paras);
  held.clear();
  const int P = e.buf.count();
  for (int p = 0; p < P; ++p) {
    // held and laid are recounted from the records that hold a cache.
    if (e.buf.paras[static_cast<std::size_t>(p)].cache) held.push_back(p);
  }
  laid = static_cast<int>(held.size());
}

void area::ensure(editor& e) {
  // A rebuild is needed when either the version or the paragraph count disagrees with the buffer.
  if (e.buf.version == version && hs.count() == e.buf.count()) return;
  rebuild(e);
  version = e.buf.version;
  // Keeps the anchor on an existing paragraph, or 0 when there are none.
  anchor = std::min(anchor, std::max(e.buf.count() - 1, 0));
}

void area::sync(editor& e, const text::Params& p) {
  text::Params q = p;
  // Text and Spans change per paragraph, so they are cleared before comparing; only style and
  // width decide whether every layout is dropped.
  q.Text.clear();
  q.Spans.clear();
  if (!synced || !(q == params)) {
    e.buf.uncacheAll();
    laid = 0;
    held.clear();
    params = std::move(q);
    // Zeroing version and clearing the index forces the rebuild below.
    version = 0;
    hs.measured.clear();
    if (sys) {
      const text::LayoutRef empty = sys->Layout(params);
      // Lays out the empty text to get one line's height as the fallback estimate.
      line = empty->Lines.empty() ? text::Line{} : empty->Lines.front();
    }
    synced = true;
  }
  if (e.buf.version != version || hs.count() != e.buf.count()) {
    rebuild(e);
    version = e.buf.version;
    anchor = std::min(anchor, std::max(e.buf.count() - 1, 0));
  }
  const auto [m, u] = hs.sums(hs.count());
  const int known = hs.count() - u;
  // The estimate is the mean measured height, e.g. 90 points over 3 measured paragraphs gives 30;
  // with none measured it is the empty line's height.
  hs.est = known > 0 ? m / known : static_cast<double>(line.Height);
}

void area::edited(editor& e, int p0, std::span<const paragraph> removed, int c) {
  for (const paragraph& r : removed) {
    if (r.cache) --laid;
  }
  // laid is only approximate, so it is kept from going negative.
  laid = std::max(laid, 0);
  const int nr = static_cast<int>(removed.size());
  // The index is patched only when this edit is the sole version step since it was synced and it
  // still has the pre-edit count (now c, before nr). Otherwise ensure rebuilds it later.
  if (e.buf.version == version + 1 && hs.count() == e.buf.count() - c + nr) {
    version = e.buf.version;
    if (c != nr) {
      rebuild(e);
    } else {
      // With equal counts each new paragraph is treated as unmeasured: a removed one's measured
      // height is subtracted and it is counted as unknown.
      for (int i = 0; i < nr; ++i) {
        const float h = removed[static_cast<std::size_t>(i)].h;
        if (h > 0) hs.add(p0 + i, -static_cast<double>(h), 1);
      }
    }
  }
  // An anchor below the replaced range shifts by the change in count. An anchor strictly inside it
  // moves to the edit's start with offset 0.
  if (anchor >= p0 + nr) {
    anchor += c - nr;
  } else if (anchor > p0) {
    anchor = p0, anchorOff = 0;
  }
  anchor = std::clamp(anchor, 0, std::max(e.buf.count() - 1, 0));
  reveal = true;
}

text::LayoutRef area::paraLayout(editor& e, int p) {
  ensure(e);
  // The composition is shown only in the caret's paragraph.
  const bool here = !e.compose.empty() && e.buf.para(e.sel.caret) == p;
  const std::string& compose = here ? e.compose : std::string();
  std::string key = e.ranges.empty() ? std::string() : e.rangeKey(e.buf.start(p), paraEnd(e, p));
  const paraCache* had = e.buf.cached(p);
  // A cached layout is reused only if it was made with the same composition and the same span key.
  if (had && had->layout && had->compose == compose && had->spans == key) return had->layout;
  text::Params q = params;
  q.Text = e.buf.text(p);
  if (here) {
    // The caret's byte offset within the paragraph, where the composition text is spliced in.
    const int at = e.buf.byteOf(e.sel.caret) - e.buf.byteOf(e.buf.start(p));
    q.Text.insert(static_cast<std::size_t>(at), compose);
  }
  q.Spans = key;
  // The paragraph's layout before an edit or with another composition
  // spares shaping the lines ahead of the change.
  text::LayoutRef l = sys->Shape(q, had && had->layout ? had->layout : e.buf.takeBefore(p));
  ++shapes;
  paragraph& rec = e.buf.paras[static_cast<std::size_t>(p)];
  // A record's first layout is counted and listed for trim.
  if (!rec.cache) ++laid, held.push_back(p);
  paraCache& c = e.buf.cache(p);
  const float h = l->Height > 0 ? l->Height : 0;
  // Previously measured: the index gets the difference (e.g. 40 to 60 adds 20), and the paragraph
  // turns unknown again if the new height is 0. Previously unmeasured: only a positive height
  // replaces the estimate.
  if (rec.h > 0) {
    hs.add(p, static_cast<double>(h) - static_cast<double>(rec.h), h > 0 ? 0 : 1);
  } else if (h > 0) {
    hs.add(p, static_cast<double>(h), -1);
  }
  c.layout = l;
  c.compose = compose;
  c.spans = std::move(key);
  rec.h = h;
  return l;
}

double area::top(editor& e, int p) {
  ensure(e);
  return hs.top(p);
}

double area::total(editor& e) {
  ensure(e);
  return hs.top(hs.count());
}

int area::local(editor& e, int p, int i) {
  int k = i - e.buf.start(p);
  // The layout's text has the composition at the caret, so indices after the caret move past its
  // runes: caret 7, start 5, "XYZ", i=8 gives 3+3=6.
  if (!e.compose.empty() && i > e.sel.caret && e.buf.para(e.sel.caret) == p) k += runeCount(e.compose);
  return k;
}

int area::global(editor& e, int p, int k) {
  const int s = e.buf.start(p);
  if (!e.compose.empty() && e.buf.para(e.sel.caret) == p) {
    const int c = e.sel.caret - s, l = runeCount(e.compose);
    // Inverse of local: indices past the composition move back by its length, and indices inside
    // it map to the caret. With c=2 and l=3, k=6 gives 8 and k=3 gives 7.
    if (k > c + l) {
      k -= l;
    } else if (k > c) {
      k = c;
    }
  }
  // Clamped so a k past the line's end, e.g. 99, stays within the paragraph.
  return std::min(s + k, paraEnd(e, p));
}

std::tuple<float, double, float> area::caretAt(editor& e, int i, int extra) {
  const int p = e.buf.para(i);
  const text::LayoutRef l = paraLayout(e, p);
  // Only the caret's own index uses its stored affinity; any other index is downstream.
  const text::Affinity a = i == e.sel.caret ? e.sel.caretAffinity : text::Downstream;
  const text::CaretBox box = l->CaretAt({local(e, p, i) + extra, a});
  return {box.X, top(e, p) + static_cast<double>(box.Top), box.Height};
}

std::pair<int, int> area::lineEdges(editor& e, int i) {
  const int p = e.buf.para(i);
  const text::LayoutRef l = paraLayout(e, p);
  const int k = local(e, p, i);
  const std::vector<text::Line>& ls = l->Lines;
  std::size_t at = ls.size() - 1;
  for (std::size_t j = 0; j < ls.size(); j++) {
    // An index at a line's End belongs to that line unless the next line already starts at or
    // before it, as at a wrap; if nothing matches, the last line is used.
    if (k < ls[j].End || (k == ls[j].End && (j + 1 == ls.size() || k < ls[j + 1].Start))) {
      at = j;
      break;
    }
  }
  return {global(e, p, ls[at].Start), global(e, p, ls[at].End)};
}

text::CaretPosition area::hitPosition(editor& e, float x, double y, bool display) {
  ensure(e);
  y = std::max(y, 0.0);
  const int count = e.buf.count();
  // at gives a first guess. Shaping each candidate measures it, which moves tops, so the loop
  // steps up or down until y falls in [top, top+height) or an end is reached, at most count steps.
  int p = hs.at(y);
  bool found = false;
  for (int step = 0; step < count; ++step) {
    const double h = static_cast<double>(paraLayout(e, p)->Height);
    const double t = hs.top(p);
    if (y < t && p > 0) {
      --p;
    } else if (t + h <= y && p < count - 1) {
      ++p;
    } else {
      found = true;
      break;
    }
  }
  // If the walk never settles, the hit goes to the end of the text.
  if (!found) return {e.buf.n, text::Upstream};
  const text::CaretPosition q = paraLayout(e, p)->PositionAt(x, static_cast<float>(y - hs.top(p)));
  // Without display the composition collapses to the caret, through global.
  if (!display) return {global(e, p, q.Index), q.Affinity};
  int k = e.buf.start(p) + q.Index;
  // In displayed text, paragraphs after the caret's paragraph come later by the composition's
  // length.
  if (!e.compose.empty() && e.buf.para(e.sel.caret) < p) k += runeCount(e.compose);
  return {k, q.Affinity};
}

void area::setScroll(double y) {
  scroll = y;
  // Storing the anchor and offset lets the view stay on the same text when measurements above move
  // tops.
  anchor = hs.at(y);
  anchorOff = y - hs.top(anchor);
}

void area::place(editor& e, float H, float T, float B) {
  ensure(e);
  const int P = e.buf.count();
  anchor = std::clamp(anchor, 0, std::max(P - 1, 0));
  // Shapes the anchor first so its own height is measured.
  paraLayout(e, anchor);
  first = anchor;
  // Measures paragraphs above until the top padding T is covered. Each measurement can move the
  // anchor's top, so the distance is re-read from hs every pass.
  while (first > 0 && hs.top(anchor) + anchorOff - hs.top(first) < static_cast<double>(T)) {
    --first;
    paraLayout(e, first);
  }
  const double off = anchorOff;
  const int a = anchor;
  // The copies are needed because setScroll rewrites anchor and anchorOff; scroll is recomputed
  // from the anchor's new top so the visible text stays still.
  setScroll(std::max(0.0, hs.top(a) + off));
  int p = first;
  double bottom = hs.top(first);
  // Shapes downward from first until the accumulated bottom passes scroll+H+B.
  while (p < P && scroll + static_cast<double>(H) + static_cast<double>(B) > bottom) {
    bottom += static_cast<double>(paraLayout(e, p)->Height);
    ++p;
  }
  last = std::clamp(p - 1, first, std::max(P - 1, 0));
}

void area::revealCaret(editor& e, float H, float T, float B) {
  const auto [x, y, h] = caretAt(e, e.sel.caret, e.composeCaret);
  (void)x;
  // A caret above the viewport gets its top at the viewport's top.
  if (y < scroll) {
    setScroll(y);
    place(e, H, T, B);
  } else if (y + static_cast<double>(h) > scroll + static_cast<double>(H)) {
    // Measure the paragraphs above the caret that decide the new scroll.
    const int p = e.buf.para(e.sel.caret);
    // Measures the paragraphs above the caret that fall within H, since their heights move the
    // caret's y. The caret is then read again and its bottom placed at the viewport's bottom: a
    // caret at 800 with height 20 and H=200 gives scroll 620.
    double reach = y + static_cast<double>(h) - hs.top(p);
    for (int q = p - 1; q >= 0 && reach < static_cast<double>(H); --q) {
      reach += static_cast<double>(paraLayout(e, q)->Height);
    }
    const auto [x2, y2, h2] = caretAt(e, e.sel.caret, e.composeCaret);
    (void)x2;
    setScroll(y2 + static_cast<double>(h2) - static_cast<double>(H));
    place(e, H, T, B);
  }
}

void area::trim(editor& e) {
  // Trims only once the kept layouts exceed the visible span by more than 512.
  if (laid <= (last - first) + 512) return;
  const int P = e.buf.count();
  // A paragraph replaced by an edit may be listed twice.
  std::sort(held.begin(), held.end());
  held.erase(std::unique(held.begin(), held.end()), held.end());
  std::size_t keep = 0;
  for (const int p : held) {
    // Entries past the current count, or whose record no longer holds a cache, are stale and
    // dropped.
    if (p >= P) continue;
    if (!e.buf.paras[static_cast<std::size_t>(p)].cache) continue;
    // Layouts within 128 paragraphs of the visible range are kept; the rest are uncached.
    if (p >= first - 128 && p <= last + 128) {
      held[keep++] = p;
    } else {
      e.buf.uncache(p);
    }
  }
  held.resize(keep);
  // After the pass, laid is exact.
  laid = static_cast<int>(keep);
}

}  // namespace velk::ui
