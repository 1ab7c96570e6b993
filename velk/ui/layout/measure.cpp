// Intrinsic measurement with its per-node memo, and element text: the
// inherited style, the text engine request and the held layouts.
#include "velk/ui/layout/measure.h"

#include <algorithm>

#include "velk/internal/text/text.h"
#include "velk/ui/layout/form.h"
#include "velk/ui/layout/grid.h"
#include "velk/ui/layout/layout.h"

namespace velk::ui::detail {

// ---- Held text ------------------------------------------------------------------

void HeldText::clear() {
  // Zeroing gen is not enough to mark the entry stale. heldOf stores the current generation right
  // after clearing, so every memo field must reset here.
  gen = 0;
  // Strings keep their storage: the next key assigned into them reuses it.
  leafKey.Text.clear(), leafKey.Ellipsis.clear(), leafKey.Spans.clear();
  leafKey.Style.Family.clear(), leafKey.Style.Features.clear(), leafKey.Style.Lang.clear();
  // A false leafOK forces textWidths to run the text engine again on its next call.
  leaf = {}, leafSingle = false, leafOK = false;
  // Empties both held layouts. next goes back to 0, so the next miss fills the first slot.
  at = {}, next = 0;
}

// When o holds text, its HeldText is taken over and this slot's old one is freed. When o is empty,
// this slot keeps its allocation but clears it, so later text reuses the storage.
HeldTextSlot& HeldTextSlot::operator=(HeldTextSlot&& o) noexcept {
  if (o.p_) {
    p_ = std::move(o.p_);
  } else if (p_) {
    p_->clear();
  }
  return *this;
}

HeldTextSlot::~HeldTextSlot() = default;

// Allocates on first use, so a node whose text is never laid out holds no HeldText.
HeldText& HeldTextSlot::get() {
  if (!p_) p_ = std::make_unique<HeldText>();
  return *p_;
}

// ---- Element text -------------------------------------------------------------

TextStyle resolvedText(const Node& n) {
  // Walks from n up through its parents. Each bit of have marks a field already filled by a nearer
  // node, and the walk stops once all 16 bits are set. Example: the child sets colour (0x10) and
  // its parent sets size (0x2). The first step takes 0x10, the second takes 0x2, and have ends as
  // 0x12.
  TextStyle s;
  std::uint32_t have = 0;
  for (const Node* p = &n; p && have != 0xFFFF; p = p->parent) {
    const TextStyle& t = p->ts;
    // Only fields this node sets and no nearer node has filled are taken; bits above 0xFFFF are
    // ignored.
    std::uint32_t take = t.set & ~have & 0xFFFF;
    if (!take) continue;
    if (take & 0x1) s.family = t.family;
    if (take & 0x2) s.size = t.size;
    if (take & 0x4) s.weight = t.weight;
    if (take & 0x8) s.italic = t.italic;
    if (take & 0x10) s.color = t.color;
    // Paired fields such as line height and its fixed flag move together under one bit, so they
    // always come from the same node.
    if (take & 0x20) s.lineHeight = t.lineHeight, s.fixedLine = t.fixedLine;
    if (take & 0x40) s.align = t.align;
    if (take & 0x80) s.underline = t.underline, s.wavy = t.wavy;
    if (take & 0x100) s.strike = t.strike;
    if (take & 0x200) s.spacing = t.spacing;
    if (take & 0x400) s.features = t.features;
    if (take & 0x800) s.decoColor = t.decoColor;
    if (take & 0x1000) s.decoThick = t.decoThick;
    if (take & 0x2000) s.background = t.background;
    if (take & 0x4000) s.selection = t.selection;
    if (take & 0x8000) s.lang = t.lang;
    have |= take;
  }
  // set records which fields some node supplied; the others keep TextStyle's defaults.
  s.set = have;
  return s;
}

void textParamsInto(const Node& n, float width, text::Params& p) {
  TextStyle s = resolvedText(n);
  text::Style& st = p.Style;
  st.Family.assign(s.family);
  st.Size = s.size;
  st.Weight = s.weight;
  st.Italic = s.italic;
  st.LineHeight = s.lineHeight;
  // The engine takes line height as a multiple of the size.
  if (s.fixedLine && s.lineHeight > 0) st.LineHeight = s.lineHeight / (s.size > 0 ? s.size : 14);
  st.LetterSpacing = s.spacing;
  st.Features.assign(s.features);
  st.Lang.assign(s.lang);
  p.Text.assign(n.text);
  p.Width = width;
  p.MaxLines = n.maxLines;
  p.Ellipsis.assign(n.ellipsis);
  p.NoWrap = n.noWrap;
  p.RTL = rightToLeft(n);
  // Both flags are written on every call because p may be a reused request, and textWidths sets
  // NoBreakWords on it temporarily.
  p.KeepSpaces = false;
  p.NoBreakWords = false;
  p.Spans.assign(textSpans(n));
  // Start and end follow each line's direction; a right-to-left element's
  // own start and end are physical sides (3 left, 4 right).
  if (s.align == AlignCenter) {
    p.Align = text::AlignCenter;
  } else if (rightToLeft(n)) {
    // In a right-to-left element, AlignEnd gives 3 and AlignStart gives text::AlignRight. Any
    // value other than Center or End takes the start branch.
    p.Align = s.align == AlignEnd ? 3 : text::AlignRight;
  } else {
    p.Align = s.align == AlignEnd ? text::AlignEnd : text::AlignStart;
  }
}

// Builds into a fresh Params, so nothing is shared with the engine's reused request.
text::Params textParams(const Node& n, float width) {
  text::Params p;
  textParamsInto(n, width, p);
  return p;
}

namespace {

// The node's held text, emptied when the text system's generation moved.
HeldText* heldOf(Node& n) {
  // A node without st has no held text, and its callers lay out without memoising.
  if (!n.st) return nullptr;
  HeldText& h = n.st->text.get();
  std::uint64_t gen = n.rt->textGen();
  // When the text system's generation moves, both held layouts and the width memo are dropped, so
  // results from an older generation are never returned.
  if (h.gen != gen) h.clear(), h.gen = gen;
  return &h;
}

}  // namespace

text::LayoutRef textLayout(Node& n, float width) {
  Engine& e = *n.rt;
  // The engine's shared request is overwritten on every call. A caller must not rely on its
  // contents after another call to textLayout or textWidths.
  text::Params& p = e.lay.params;
  textParamsInto(n, width, p);
  HeldText* h = heldOf(n);
  if (!h) return e.textSystem().Layout(p);
  // A held layout is reused only when its whole request equals the new one, not just its width.
  for (const text::LayoutRef& l : h->at)
    if (l && l->Params == p) return l;
  text::LayoutRef l = e.textSystem().Layout(p);
  // next alternates between 0 and 1 on each miss, so the slot filled longest ago is replaced. A
  // hit does not move next, so the replaced slot is the oldest inserted, not the least recently
  // used.
  h->at[h->next] = l;
  h->next ^= 1;
  return l;
}

std::pair<float, float> textWidths(Node& n) {
  Engine& e = *n.rt;
  text::Params& p = e.lay.params;
  textParamsInto(n, 0, p);
  HeldText* h = heldOf(n);
  // n.single is checked apart from the key because it changes the computed minimum but is not part
  // of the request.
  if (h && h->leafOK && h->leafSingle == n.single && h->leafKey == p) return {h->leaf[0], h->leaf[1]};
  // Width 0 means no wrapping, so the layout's width is the max-content width.
  float max_w = e.textSystem().Layout(p)->Width;
  float min_w = max_w;
  if (!n.noWrap) {
    if (n.single) {
      min_w = 0;  // a single line can be cut short with an ellipsis
    } else {
      // The longest unbreakable word.
      p.Width = 1, p.NoBreakWords = true;
      // At width 1 every break opportunity is taken, and NoBreakWords keeps each word whole, so
      // the result is the widest word. Example: a ten-rune word at 5 points a rune gives 50.
      min_w = e.textSystem().Layout(p)->Width;
      // Restores the width-0 request so the key stored below matches the one the memo check
      // compares.
      p.Width = 0, p.NoBreakWords = false;
    }
  }
  if (h) {
    h->leafKey = p;
    h->leaf = {max_w, min_w}, h->leafSingle = n.single, h->leafOK = true;
  }
  return {max_w, min_w};
}

// ---- Intrinsic measurement --------------------------------------------------

namespace {

// Forms align their label column and tables fit their columns before they
// are measured.
void measureHooks(Node& n) {
  // These hooks run on every call, even when the width is already memoised.
  if (n.form) n.form->alignLabels();
  if (n.fitRecord) applyTableFit(*n.fitRecord);
}

}  // namespace

float intrinsic(Node& n, bool max) {
  measureHooks(n);
  // When width.u is 1, width.v is returned for both max and min without measuring the content,
  // clamped with kInf as the base.
  if (n.width.u == 1) return clampW(n, n.width.v, kInf);
  return clampW(n, contentWidth(n, max), kInf);
}

float contentWidth(Node& n, bool max) {
  measureHooks(n);
  // Max-content uses slot 0 and bit 1; min-content uses slot 1 and bit 2. Clearing intrOK forgets
  // both.
  std::size_t i = max ? 0 : 1;
  std::uint8_t bit = max ? 1 : 2;
  if (n.measured.intrOK & bit) return n.measured.intr[i];
  float w = measureIntrinsic(n, max);
  n.measured.intr[i] = w, n.measured.intrOK |= bit;
  return w;
}

float measureIntrinsic(Node& n, bool max) {
  float w = 0;
  if (n.kind == kBox && n.grid) {
    w = gridIntrinsic(n, max);
    // A scroller's min-content drops all content, leaving only padding and border: a horizontal
    // scroller with padding 3 gives 6.
    if (!max && scrolls(n)) w = 0;
  } else if (n.kind == kBox) {
    // A row sums its children for max-content, and for min-content only when it does not wrap.
    // Otherwise, including for every column, the widest child sets the width.
    bool adds = n.row && (max || !n.wrap);
    float total = 0;
    int count = 0;
    for (Node* c = n.first; c; c = c->next) {
      // Absolutely placed children add nothing to the width.
      if (c->flags & kAbsolute) continue;
      float cw = intrinsic(*c, max);
      // With basis.u equal to 1 in a row, grow 0 caps the width at the basis but not below the
      // child's automatic minimum. Shrink 0 makes the basis a floor.
      if (n.row && c->basis.u == 1) {
        float b = clampW(*c, c->basis.v, kInf);
        if (c->grow == 0) cw = std::max(std::min(cw, b), autoMinWidth(*c));
        if (c->shrink == 0) cw = std::max(cw, b);
      }
      cw += marginX(*c);
      if (adds) {
        total += cw, ++count;
      } else {
        total = std::max(total, cw);
      }
    }
    // Gaps fall only between counted children: 3 children with gapX 4 add 8.
    if (adds && count > 1) total += n.gapX * static_cast<float>(count - 1);
    w = total;
    if (!max && scrolls(n)) w = 0;
  } else {
    auto [mx, mn] = leafWidths(n);
    w = max ? mx : mn;
  }
  return w + padBorderX(n);
}

std::pair<float, float> leafWidths(Node& n) {
  switch (n.kind) {
    case kText: {
      // Empty text answers 0 without calling the text engine.
      if (n.text.empty()) return {0, 0};
      // The node's memo answers first. textWidths keeps its own copy in the held text, which lasts
      // as long as the request stays the same.
      if (!n.measured.leafOK) {
        auto [mx, mn] = textWidths(n);
        n.measured.leaf = {mx, mn}, n.measured.leafOK = true;
      }
      return {n.measured.leaf[0], n.measured.leaf[1]};
    }
    // An image's min-content is 0, so it may shrink to nothing. A text input is always 200 at max
    // and 0 at min.
    case kImage: return {intrinsicSize(n).first, 0};
    case kTextInput: return {200, 0};
    case kIcon: {
      // An icon has one width for both, so it never shrinks below its natural width.
      float w = intrinsicSize(n).first;
      return {w, w};
    }
    default: return {0, 0};
  }
}

// An explicit minimum with minW.u equal to 1 wins, but never drops below padding plus border.
float autoMinWidth(Node& n) {
  float pb = padBorderX(n);
  if (n.minW.u == 1) return std::max(n.minW.v, pb);
  // Scrollers and items that clip horizontally may shrink to their padding and border: a clipping
  // item 100 wide shrinks to 50 in a row with 50 left over.
  if (scrolls(n) || (n.flags & kClipX)) return pb;
  float w = intrinsic(n, false);
  // A width with u equal to 1 caps the content minimum, so a set width smaller than the content
  // becomes the minimum.
  if (n.width.u == 1) w = std::min(w, n.width.v);
  return std::max(w, pb);
}

float fitWidth(Node& n, float avail, float base) {
  float v = 0;
  // A width that resolves against base wins outright.
  if (resolve(n.width, base, v)) return clampW(n, v, base);
  // With an aspect ratio and a height whose u is 1, width is height times aspect: 40 × 2 = 80.
  if (n.aspect > 0 && n.height.u == 1) return clampW(n, n.height.v * n.aspect, base);
  float max_w = intrinsic(n, true);
  float w = max_w;
  // The available width is clamped between min- and max-content. Example: min 50 and max 300 give
  // 300 at 400, 200 at 200, and 50 at 30. With infinite avail the result is max-content.
  if (avail < kInf) w = std::min(max_w, std::max(intrinsic(n, false), avail));
  return clampW(n, w, base);
}

float heightAt(Node& n, float w, float availH) { return clampH(n, naturalHeight(n, w, availH), availH); }

float naturalHeight(Node& n, float w, float availH) {
  float v = 0;
  // A resolved height or an aspect-ratio height is returned without touching the memo.
  if (resolve(n.height, availH, v)) return v;
  if (n.aspect > 0) return w / n.aspect;
  Measured& m = n.measured;
  // The memo is matched by exact width equality, so even a slightly different width is measured
  // again.
  for (int i = 0; i < m.nmeasure; ++i) {
    const Measure& r = m.measures[static_cast<std::size_t>(i)];
    if (r.availW == w) return r.h;
  }
  // Content is measured at the width less padding and border, then those are added back. Example:
  // 152 with padding 1 gives 3 lines of 10 at 150, plus 2, which is 32.
  float h = contentHeight(n, w - padBorderX(n)) + padBorderY(n);
  // Four widths are remembered; a fifth is computed every time it is asked.
  if (m.nmeasure < 4) m.measures[static_cast<std::size_t>(m.nmeasure++)] = {w, h};
  return h;
}

float contentHeight(Node& n, float cw) {
  switch (n.kind) {
    // Content width is raised to at least 1, because a width of 0 would ask the text engine for no
    // wrapping.
    case kText: return textLayout(n, std::max(cw, 1.0f))->Height;
    case kImage:
    case kIcon: {
      auto [iw, ih] = intrinsicSize(n);
      // Keeps the natural aspect at width cw; a natural width of 0 gives 0 instead of dividing by
      // zero.
      return iw > 0 ? cw * ih / iw : 0;
    }
    case kTextInput: return inputHeight(n, cw);
    default:
      // Virtualised lists answer from their row heights.
      if (n.listF) return static_cast<float>(listContentHeight(n));
      if (!n.first && !n.grid) return 0;  // a grid's explicit tracks have a size of their own
      // Lays out the box's children at cw with unbounded height; the second value returned is the
      // content height.
      return boxLayout(n, cw, kInf, false).second;
  }
}

}  // namespace velk::ui::detail
