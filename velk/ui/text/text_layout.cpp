/*
 * TextLayout lays out rich text once and answers caret, hit-test, selection, grapheme and
 * inline-object queries in UTF-16 offsets. detail_newTextLayout shapes the spans and builds lookup
 * tables that convert between UTF-16 offsets, rune indices and grapheme caret stops. Each query
 * takes the handle's mutex, snaps its offsets to a stop, asks the shaped layout in runes and
 * converts the answer back to UTF-16. Painter::TextLayout paints under the same mutex. TextLines
 * reads the line structure of a tracked editor: from its area once that has a measured line
 * height, otherwise from a fixed line height, and only on the thread that tracked it.
 */
#include "velk/ui/text/text_layout.h"

#include <algorithm>

#include "velk/internal/text/boundaries.h"
#include "velk/internal/text/layout.h"
#include "velk/internal/text/text.h"
#include "velk/ui/text/editor.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/paint/paint.h"
#include "velk/ui/text/text_area.h"

namespace velk::ui {

struct TextLayout::impl {
  text::LayoutRef l;          // a private layout: its caret caches are ours alone
  // For example, "a😀b" gives {0, 1, 3, 4}, because the astral rune takes two UTF-16 units.
  std::vector<int> units;     // UTF-16 offset of every rune boundary, N + 1 entries
  std::vector<int> boundaries;  // grapheme boundaries in runes, 0 .. N
  std::vector<Span> spans;
  // The two conversions every call makes, answered by lookup: for every
  // UTF-16 offset 0 .. U, the index in boundaries of the last caret stop at
  // or before it; and the UTF-16 offset of every caret stop.
  std::vector<int> stopAt;
  std::vector<int> stopUnits;

  // The index of the final stop, which is the end of the text. The builder always ends boundaries
  // with the rune count, so this is 0 for empty text and never -1.
  int last() const { return static_cast<int>(boundaries.size()) - 1; }
  // The caret stop (an index into boundaries) of a UTF-16 offset: the stop
  // at or before it, or, when after is set, the one at or after it. Offsets
  // inside a surrogate pair or a cluster thus snap to a stop.
  int stopOf(int u, bool after) const {
    // Clamping to 0 .. U keeps the stopAt lookup in range, so Caret(99) on "a😀b" answers as
    // Caret(4).
    u = std::clamp(u, 0, units.back());
    const int k = stopAt[static_cast<std::size_t>(u)];
    // For "a😀b", stopAt is {0, 1, 1, 2, 3} and stopUnits is {0, 1, 3, 4}. Offset 2 gives k = 1,
    // and stopUnits[1] = 1 ≠ 2, so with after set the answer is stop 2 (offset 3); without it,
    // stop 1.
    return after && stopUnits[static_cast<std::size_t>(k)] != u ? std::min(k + 1, last()) : k;
  }
  // The rune index of a UTF-16 offset, snapped to a caret stop.
  int runeAt(int u, bool after) const { return boundaries[static_cast<std::size_t>(stopOf(u, after))]; }
  // Rune indices from the layout are clamped to 0 .. N, so an out-of-range index maps to offset 0
  // or to the text's end.
  int unit(int rune) const { return units[static_cast<std::size_t>(std::clamp(rune, 0, static_cast<int>(units.size()) - 1))]; }
};

namespace {
// The caret is one point wide, positioned at the box's X and spanning its top and height.
Rect caretRect(text::CaretBox b) { return {b.X, b.Top, 1, b.Height}; }
}  // namespace

TextLayout::TextLayout(std::unique_ptr<impl> p) : p_(std::move(p)) {}
TextLayout::~TextLayout() = default;

Rect TextLayout::CaretAt(TextCaretPosition pos) const {
  std::lock_guard lock(mu_);
  // The offset snaps down to its stop; the affinity passes through unchanged.
  return caretRect(p_->l->CaretAt({p_->runeAt(pos.Index, false), pos.Affinity}));
}

Rect TextLayout::Caret(int index) const {
  std::lock_guard lock(mu_);
  return caretRect(p_->l->Caret(p_->runeAt(index, false)));
}

TextCaretPosition TextLayout::PositionAt(Point pt) const {
  std::lock_guard lock(mu_);
  const text::CaretPosition c = p_->l->PositionAt(pt.X, pt.Y);
  // The layout answers in runes; the result is converted back to a UTF-16 offset for the caller.
  return {p_->unit(c.Index), c.Affinity};
}

int TextLayout::IndexAt(Point pt) const { return PositionAt(pt).Index; }

TextCaretPosition TextLayout::MoveCaret(TextCaretPosition pos, int dir) const {
  std::lock_guard lock(mu_);
  const text::CaretPosition c = p_->l->MoveCaret({p_->runeAt(pos.Index, false), pos.Affinity}, dir);
  return {p_->unit(c.Index), c.Affinity};
}

std::vector<platform::TextRange> TextLayout::SelectionRanges(TextCaretPosition a, TextCaretPosition b) const {
  std::lock_guard lock(mu_);
  const std::vector<text::Range> rs =
      p_->l->SelectionRanges({p_->runeAt(a.Index, false), a.Affinity}, {p_->runeAt(b.Index, false), b.Affinity});
  std::vector<platform::TextRange> out;
  out.reserve(rs.size());
  // Each range end is converted from runes to UTF-16 offsets separately.
  for (const text::Range& r : rs) out.push_back({p_->unit(r.Start), p_->unit(r.End)});
  return out;
}

std::vector<Rect> TextLayout::SelectionRects(std::span<const platform::TextRange> ranges) const {
  std::lock_guard lock(mu_);
  std::vector<text::Rect> rs;
  for (const platform::TextRange& r : ranges) {
    // Reversed ranges are normalised, and clamping in 64 bits before narrowing keeps an offset
    // beyond int from wrapping.
    const auto lo = std::min(r.Start, r.End), hi = std::max(r.Start, r.End);
    const auto clampUnit = [&](std::int64_t u) {
      return static_cast<int>(std::clamp<std::int64_t>(u, 0, p_->units.back()));
    };
    // The start snaps down and the end snaps up, so a partial cluster is covered whole. In "a😀b",
    // {2, 3} and {1, 3} both become runes 1 .. 2.
    p_->l->AppendSelection(rs, p_->runeAt(clampUnit(lo), false), p_->runeAt(clampUnit(hi), true), false);
  }
  std::vector<Rect> out;
  out.reserve(rs.size());
  for (const text::Rect& r : rs) out.push_back({r.X, r.Y, r.W, r.H});
  return out;
}

int TextLayout::PreviousBoundary(int index) const {
  std::lock_guard lock(mu_);
  const int i = p_->stopOf(index, false);
  // An offset inside a cluster counts as that cluster's starting stop, so the answer is the stop
  // before it. At the first stop, the answer stays 0.
  return p_->stopUnits[static_cast<std::size_t>(std::max(i - 1, 0))];
}

int TextLayout::NextBoundary(int index) const {
  std::lock_guard lock(mu_);
  const int i = p_->stopOf(index, false);
  // At the last stop the answer stays at the end. In "abc", NextBoundary(-5) clamps to stop 0 and
  // returns 1.
  return p_->stopUnits[static_cast<std::size_t>(std::min(i + 1, p_->last()))];
}

std::vector<TextObject> TextLayout::Objects() const {
  std::lock_guard lock(mu_);
  std::vector<TextObject> out;
  std::vector<text::Span> spans;
  // Spans are decoded only when the first object glyph appears, so a text without objects never
  // decodes them.
  bool decoded = false;
  for (const text::Line& line : p_->l->Lines) {
    for (const text::Glyph& g : line.Glyphs) {
      if (!g.Object) continue;
      if (!decoded) spans = text::DecodeSpans(p_->l->Params.Spans), decoded = true;
      float h = 0;
      for (const text::Span& s : spans) {
        // The first span whose End lies past the glyph's cluster gives the height. If no span
        // matches, the height stays 0.
        if (s.End > g.Cluster) {
          h = s.ObjectHeight;
          break;
        }
      }
      // The box's top is the baseline minus the object's height, so the object stands on the
      // baseline; X and width come from the glyph.
      out.push_back({p_->unit(g.Cluster), {g.X, line.Baseline - h, g.Advance, h}});
    }
  }
  return out;
}

std::pair<float, float> TextLayout::Size() const {
  std::lock_guard lock(mu_);
  return {p_->l->Width, p_->l->Height};
}

std::shared_ptr<TextLayout> detail_newTextLayout(text::System& sys, std::span<const Span> spans,
                                                 const TextLayoutParams& params) {
  auto p = std::make_unique<TextLayout::impl>();
  p->spans.assign(spans.begin(), spans.end());
  detail::spanCache cache;
  text::Params q;
  // The cache joins the span texts first; update then fills the key that becomes Params.Spans,
  // which Objects later decodes again.
  q.Text = cache.join(spans);
  cache.update(spans);
  q.Spans = cache.key;
  q.Style.Family = params.Font;
  q.Style.Size = params.Size;
  q.Style.Weight = params.Weight;
  q.Style.LineHeight = params.LineHeight;
  q.Style.Lang = params.Lang;
  q.Width = params.Width;
  q.MaxLines = params.MaxLines;
  q.Align = params.Align;
  q.RTL = params.RTL;
  // Shaped afresh, not taken from the shared cache: the layout's caret
  // caches are then touched only under this handle's lock.
  p->l = sys.Shape(q);
  const std::vector<char32_t>& runes = p->l->Runes;
  // There is one entry per rune plus one for the end, which holds the total UTF-16 length U.
  p->units.resize(runes.size() + 1);
  int u = 0;
  for (std::size_t i = 0; i < runes.size(); ++i) {
    p->units[i] = u;
    u += runes[i] > 0xFFFF ? 2 : 1;
  }
  p->units.back() = u;
  text::Boundaries b;
  b.Reset(runes);
  p->boundaries = b.GraphemeOffsets();
  // The end of the text is made a stop whether or not the boundary scan reports it, so empty text
  // gets the single stop 0.
  if (p->boundaries.empty() || p->boundaries.back() != static_cast<int>(runes.size())) {
    p->boundaries.push_back(static_cast<int>(runes.size()));
  }
  p->stopUnits.resize(p->boundaries.size());
  p->stopAt.resize(static_cast<std::size_t>(u) + 1);
  for (std::size_t k = 0; k < p->boundaries.size(); ++k) {
    const int from = p->units[static_cast<std::size_t>(p->boundaries[k])];
    // Each stop fills stopAt from its own offset up to the next stop's offset. The last stop runs
    // to U + 1, so stopAt[U] is filled; for "a😀b", stop 1 fills offsets 1 and 2.
    const int to = k + 1 < p->boundaries.size() ? p->units[static_cast<std::size_t>(p->boundaries[k + 1])] : u + 1;
    p->stopUnits[k] = from;
    std::fill(p->stopAt.begin() + from, p->stopAt.begin() + to, static_cast<int>(k));
  }
  // The constructor is private, so the handle is built with new rather than make_shared.
  return std::shared_ptr<TextLayout>(new TextLayout(std::move(p)));
}

std::shared_ptr<TextLayout> NewTextLayout(std::span<const Span> spans, const TextLayoutParams& params) {
  return detail_newTextLayout(text::Shared(), spans, params);
}

void Painter::TextLayout(const ui::TextLayout* h, float x, float y, Color c) {
  if (!h) return;
  std::lock_guard lock(h->mu_);
  const ui::TextLayout::impl& p = *h->p_;
  // A size of 0 or less in the shaped params falls back to 14.
  const float size = p.l->Params.Style.Size > 0 ? p.l->Params.Style.Size : 14;
  detail::spanCache cache;
  cache.join(p.spans);
  cache.update(p.spans);
  detail::TextStyle ts;
  ts.size = size, ts.set = 0x2;
  const detail::spanPaint sp{p.spans, cache.styles};
  const detail::spanPaint* saved = spansNow;
  // Span paints are installed only when the cache reports any; the previous pointer is restored
  // afterwards, so an outer painting keeps its own.
  spansNow = cache.paints ? &sp : nullptr;
  textLayout(p.l.get(), x, y, c, ts);
  spansNow = saved;
}

// ---- Line handles ----------------------------------------------------------------

void TextLines::onUIThread(const char* op) const {
  // An untracked handle has the default thread id and can be read from any thread.
  if (ui_ != std::thread::id{} && ui_ != std::this_thread::get_id()) {
    base::Misusef(
        "ui: TextLines.{} called off the UI thread; read the lines while building, or post the read to the UI "
        "thread",
        op);
  }
}

area* TextLines::usableArea() const {
  // The area answers only once a line has been measured with a positive height.
  if (!ed_ || !ed_->area || !(ed_->area->line.Height > 0)) return nullptr;
  area& a = *ed_->area;
  // The area resyncs when the buffer's version or line count has moved on. Its params are copied
  // first so that sync receives a value that does not alias the area's own.
  if (a.version != ed_->buf.version || a.hs.count() != ed_->buf.count()) {
    const text::Params p = a.params;
    a.sync(*ed_, p);
  }
  return &a;
}

float TextLines::lineHeight() const {
  // The first laid-out line's height is used, or 18 before any layout exists.
  if (ed_ && ed_->layout && !ed_->layout->Lines.empty()) return ed_->layout->Lines.front().Height;
  return 18;
}

int TextLines::Count() const {
  onUIThread("Count");
  return ed_ ? ed_->buf.count() : 0;
}

float TextLines::Top(int line) const {
  onUIThread("Top");
  if (area* a = usableArea()) {
    // Clamping to the smaller of the two counts lets Top(Count()) give the bottom edge, even while
    // the area lags.
    const int i = std::clamp(line, 0, std::min(Count(), a->hs.count()));
    return static_cast<float>(a->hs.top(i));
  }
  // Without an area, lines are evenly spaced: Top(3) at 18 a line is 54.
  return static_cast<float>(line) * lineHeight();
}

float TextLines::Height() const {
  onUIThread("Height");
  // The height is the top of the line after the last one.
  return Top(Count());
}

int TextLines::At(float y) const {
  onUIThread("At");
  // A negative y counts as 0.
  if (area* a = usableArea()) return a->hs.at(std::max(static_cast<double>(y), 0.0));
  const int n = Count();
  if (n == 0) return 0;
  return std::clamp(static_cast<int>(y / lineHeight()), 0, n - 1);
}

std::vector<int>& TextLines::AppendRows(std::vector<int>& out, int line) const {
  onUIThread("AppendRows");
  area* a = usableArea();
  // With no area or an out-of-range line, the result is a single row starting at 0.
  if (!a || line < 0 || line >= Count()) {
    out.push_back(0);
    return out;
  }
  const text::LayoutRef l = a->paraLayout(*ed_, line);
  if (!l || l->Lines.empty()) {
    out.push_back(0);
    return out;
  }
  const int start = ed_->buf.start(line);
  // Row starts are made relative to the line's start, so "aaaa bbbb cccc" wrapped at 60 gives {0,
  // 5, 10}.
  for (const text::Line& row : l->Lines) out.push_back(a->global(*ed_, line, row.Start) - start);
  return out;
}

std::vector<int> TextLines::Rows(int line) const {
  onUIThread("Rows");
  std::vector<int> out;
  return AppendRows(out, line);
}

}  // namespace velk::ui

namespace velk::ui::detail::ops {

void TrackLines(Node& n, ui::TextLines* t) {
  // Renewed every build in which the setter is called: the editor is the
  // element's at that moment.
  if (t) t->track(n.st ? n.st->edit.get() : nullptr);
}

}  // namespace velk::ui::detail::ops
