// The layout and painting of single-line text inputs and text areas.
#include "velk/ui/text/input_layout.h"

#include <algorithm>
#include <cmath>

#include "base/strings.h"
#include "velk/internal/scene/scene.h"
#include "velk/internal/text/text.h"
#include "velk/ui/text/editor.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/layout/layout.h"
#include "velk/ui/layout/measure.h"
#include "velk/ui/paint/paint.h"

namespace velk::ui::detail {
namespace {

// One blink phase: the caret is shown for 530 ms, hidden for 530 ms, and so on, counted from the
// engine's blink start.
constexpr auto kBlink = std::chrono::milliseconds(530);
// Once this long has passed since the blink start, blinkAt stops asking for further frames, so the
// caret stays in whatever phase it last painted.
constexpr auto kBlinkFor = std::chrono::seconds(30);

// Caret and selection positions here are counted in runes, so the compose text's length is taken
// in runes rather than bytes.
int runeCount(std::string_view s) { return static_cast<int>(base::RuneCount(s)); }

// Null when the node has no state or its state holds no editor; every caller returns early or
// takes a fallback path on null.
editor* editorOf(const Node& n) { return n.st ? n.st->edit.get() : nullptr; }

bool focusedNow(Node& n) {
  Engine& rt = *n.rt;
  PaintState& ps = rt.paintState.get();
  // Records in the paint state that this paint read focus, before answering; id 0 never counts as
  // focused, nor does anything while the window is unfocused or the engine is closed.
  ps.focusRead = true;
  return rt.committed.focused == n.id && n.id != 0 && ps.windowFocused && !rt.closed();
}

// The caret: a fill snapped to device pixels, one point rounded to whole
// device pixels wide.
void paintCaret(Painter& p, float x, float y, float h) {
  const ui::Theme& t = p.Theme();
  scene::Op op;
  op.Kind = scene::Kind::Fill;
  op.Continuous = true;
  op.Rect = p.snap(x, y, 0, h);
  // The snapped rect has zero width, then takes the device scale rounded, at least 1: scale 1.5
  // gives 2, scale 0.4 gives 1.
  op.Rect.W = std::max(std::round(p.scale), 1.0f);
  op.Color = {t.Accent.R, t.Accent.G, t.Accent.B, t.Accent.A};
  op.Wide = p.wide(t.Accent, nullptr, nullptr);
  op.Opacity = p.opacity;
  p.add(op);
}

// The blink: paints or not by the phase, and asks for the frame of the next
// phase change while the blink runs.
bool blinkNow(Engine& rt, base::Time now) {
  const blink b = blinkAt(rt.in.blinkStart, now);
  // Schedules a frame exactly at the next phase change, so the caret flips without continuous
  // repainting.
  if (b.again) rt.scheduleAt(now.Add(b.after));
  return b.on;
}

float selectionAlpha(const TextStyle& ts, const Painter& p, Color& c) {
  // Uses the style's own selection color when that bit of ts.set is set, otherwise the theme's.
  c = (ts.set & 0x4000) ? ts.selection : p.Theme().Selection;
  return 0;
}

}  // namespace

blink blinkAt(base::Time start, base::Time now) {
  blink b;
  base::Duration d = now.Sub(start);
  // A start later than now counts as zero elapsed, so the caret shows.
  if (d < base::Duration{}) d = {};
  const auto phase = d / kBlink;
  b.on = phase % 2 == 0;
  // Example: 1200 ms elapsed gives phase 2 (on), and 530 - 1200 % 530 = 390 ms until the change at
  // 1590 ms; after 30 s, again stays false.
  if (d < kBlinkFor) b.again = true, b.after = kBlink - d % kBlink;
  return b;
}

// ---- Single-line inputs --------------------------------------------------------------

text::Params inputParams(const Node& n, editor& ed, float w) {
  text::Params p = textParams(n, w);
  p.Text = ed.displayText();
  // Password inputs carry no spans.
  if (!ed.password) p.Spans = ed.rangeKey(0, ed.buf.n);
  p.KeepSpaces = true;
  p.MaxLines = 0;
  // Single-line text gets width 0 and so never wraps; only multiline layouts keep the width from
  // textParams.
  if (!ed.multiline) p.Width = 0;
  return p;
}

text::LayoutRef shapeInput(editor& ed, text::System& sys, const text::Params& p) {
  const std::uint64_t gen = sys.Generation();
  // The cached layout is reused only while both the params and the text system's generation are
  // unchanged.
  if (ed.layout && ed.layout->Params == p && ed.layoutGeneration == gen) return ed.layout;
  ed.layout = sys.Shape(p);
  ed.layoutGeneration = gen;
  // Records the buffer version, compose text and password flag the layout was made from, for
  // comparison elsewhere.
  ed.layoutVersion = ed.buf.version;
  ed.layoutCompose = ed.compose;
  ed.layoutPassword = ed.password;
  return ed.layout;
}

float inputHeight(Node& n, float w) {
  editor* ed = editorOf(n);
  text::System& sys = n.rt->textSystem();
  if (!ed) {
    // Without an editor, the height is that of one empty line in the node's text style.
    text::Params p = textParams(n, 0);
    p.Text.clear();
    const text::LayoutRef l = sys.Layout(p);
    return l->Lines.empty() ? 0 : l->Lines.front().Height;
  }
  if (ed->area) {
    text::Params p = textParams(n, 0);
    p.Text.clear();
    const text::LayoutRef l = sys.Layout(p);
    const float lh = l->Lines.empty() ? 0 : l->Lines.front().Height;
    if (ed->lines[1] > 0) {
      const float h = areaWrappedHeight(n, *ed, w);
      // Example: lh 20, lines {2, 5}, wrapped height 130: max(130, 40) = 130, then min(130, 100) =
      // 100.
      return std::min(std::max(h, static_cast<float>(ed->lines[0]) * lh), static_cast<float>(ed->lines[1]) * lh);
    }
    // Without a maximum, the area is one line per paragraph, at least three: one paragraph with lh
    // 20 gives 60.
    return static_cast<float>(std::max(ed->buf.count(), 3)) * lh;
  }
  const text::LayoutRef l = shapeInput(*ed, sys, inputParams(n, *ed, 0));
  return l->Lines.empty() ? 0 : l->Lines.front().Height;
}

std::pair<const text::Line*, float> inputFirstLine(const Node& n) {
  editor* ed = editorOf(n);
  if (!ed) return {nullptr, 0};
  const text::Line* line = nullptr;
  if (ed->area) {
    const paraCache* c = ed->buf.count() > 0 ? ed->buf.cached(0) : nullptr;
    // Prefers the first line of paragraph 0's cached layout, falling back to the area's own line
    // when nothing is cached.
    line = c && c->layout && !c->layout->Lines.empty() ? &c->layout->Lines.front() : &ed->area->line;
  } else if (ed->layout && !ed->layout->Lines.empty()) {
    line = &ed->layout->Lines.front();
  }
  return {line, ed->originY};
}

void layoutInput(Node& n, float w, float h) {
  editor* ed = editorOf(n);
  if (!ed) return;
  ed->contentW = w;
  ed->originX = n.border[3] + n.pad[3];
  // The origin starts inside the left and top border and padding; alignment, centering and
  // scrolling are added to it below.
  ed->originY = n.pad[0] + n.border[0];
  if (ed->area) {
    areaLayout(n, *ed, w, h);
    return;
  }
  const text::LayoutRef l = shapeInput(*ed, n.rt->textSystem(), inputParams(n, *ed, w));
  const float lh = l->Lines.empty() ? 0 : l->Lines.front().Height;
  // Centers the line vertically: h 30, lh 20 adds 5; a line taller than h adds nothing.
  ed->originY += std::max(0.0f, (h - lh) / 2);
  const float slack = w - l->Width;
  const bool rtl = rightToLeft(n);
  if (slack > 0) {
    const Align a = resolvedText(n).align;
    if (a == AlignCenter) {
      ed->originX += slack / 2;
    } else if ((a == AlignEnd && !rtl) || (a != AlignEnd && rtl)) {
      ed->originX += slack;
    }
  }
  // One extra point of scroll room keeps a caret at the very end visible: a layout 250 wide in w
  // 200 allows up to 51.
  const float max = std::max(l->Width - w + 1, 0.0f);
  if (n.rt->committed.focused != n.id) {
    // Unfocused inputs show their start: scroll 0 for left-to-right text and the far end for
    // right-to-left.
    ed->scrollX = rtl ? max : 0;
  } else {
    // The caret includes its offset inside the compose text. It is then kept within [scrollX,
    // scrollX + w - 1]: a caret at 230 with scroll 0 and w 200 gives scroll 31.
    const float x = l->Caret(ed->sel.caret + ed->composeCaret).X;
    if (x - ed->scrollX < 0) {
      ed->scrollX = x;
    } else if (x - ed->scrollX > w - 1) {
      ed->scrollX = x - w + 1;
    }
  }
  ed->scrollX = std::clamp(ed->scrollX, 0.0f, max);
}

text::Params placeholderParams(const Node& n, const editor& ed, float w) {
  text::Params p = textParams(n, w);
  p.Text = ed.placeholder;
  p.Spans.clear();
  p.MaxLines = 0;
  p.Ellipsis.clear();
  // Only single-line placeholders are kept from wrapping; none is truncated with an ellipsis.
  if (!ed.multiline) p.NoWrap = true;
  return p;
}

ui::Rect caretRect(editor& ed, const State& st) {
  if (ed.area && ed.area->synced) {
    const auto [x, y, h] = ed.area->caretAt(ed, ed.sel.caret, ed.composeCaret);
    // Area caret y is in document coordinates and has the area's scroll taken off; the rectangle
    // is always 1 point wide.
    return {st.x + ed.originX + x, st.y + ed.originY + static_cast<float>(y - ed.area->scroll), 1, h};
  }
  if (!ed.area && ed.layout) {
    const text::CaretBox b = ed.layout->CaretAt({ed.sel.caret + ed.composeCaret, ed.sel.caretAffinity});
    return {st.x + ed.originX + b.X - ed.scrollX, st.y + ed.originY + b.Top, 1, b.Height};
  }
  // Before any layout or area sync, the caret box is the whole element.
  return {st.x, st.y, 1, st.h};
}

void paintInput(Node& n, Painter& p) {
  editor* ed = editorOf(n);
  // Nothing is painted until the input has been shaped or the area synced.
  if (!ed || (!ed->layout && !(ed->area && ed->area->synced))) return;
  Engine& rt = *n.rt;
  const Rect saved = p.clip;
  p.pushClip({n.x + n.border[3], n.y + n.border[0], n.w - n.border[1] - n.border[3], n.h - n.border[0] - n.border[2]},
             {});
  // Only single-line inputs shift by scrollX here; areas subtract their vertical scroll per
  // paragraph in areaPaint.
  const float tx = n.x + ed->originX - (ed->area ? 0 : ed->scrollX), ty = n.y + ed->originY;
  const bool focused = focusedNow(n);
  const TextStyle ts = resolvedText(n);
  if (ed->buf.n == 0 && ed->compose.empty() && !ed->placeholder.empty()) {
    const text::LayoutRef l = rt.textSystem().Layout(placeholderParams(n, *ed, ed->contentW));
    // The placeholder is placed at the padding edge, not at originX, so alignment and centering
    // offsets do not move it.
    p.textForeground(l.get(), n.x + n.border[3] + n.pad[3], ty, p.Theme().TextMuted, ts);
  }
  if (ed->area) {
    areaPaint(n, *ed, p, n.x + ed->originX, n.y + ed->originY);
  } else {
    const text::Layout* l = ed->layout.get();
    const detail::spanPaint* spans = ed->password ? nullptr : ed->rangeSpans(0, ed->buf.n);
    const detail::spanPaint* savedSpans = p.spansNow;
    // Spans are swapped in for this text only and restored after the foreground, so later painting
    // keeps the painter's previous spans.
    p.spansNow = spans;
    p.textBackgrounds(l, tx, ty, ts);
    if (focused) {
      Color c;
      selectionAlpha(ts, p, c);
      std::vector<text::Rect>& rects = rt.paintState.get().selRects;
      for (const text::Range& r : ed->selectedRanges()) {
        rects.clear();
        // The rects buffer in the paint state is reused and cleared per range; range ends are
        // mapped through toDisplay before the layout sees them.
        l->AppendSelection(rects, ed->toDisplay(r.Start), ed->toDisplay(r.End), false);
        for (const text::Rect& q : rects) p.fill({tx + q.X, ty + q.Y, q.W, q.H}, {}, c, 0, {});
      }
    }
    p.textForeground(l, tx, ty, ts.color, ts);
    p.spansNow = savedSpans;
    if (!ed->compose.empty()) {
      std::vector<text::Rect>& rects = rt.paintState.get().selRects;
      rects.clear();
      l->AppendSelection(rects, ed->sel.caret, ed->sel.caret + runeCount(ed->compose), false);
      // Each compose rect gets a 1-point underline 2 points above its bottom: a rect at Y 0, H 20
      // is underlined at 18.
      for (const text::Rect& q : rects) p.fill({tx + q.X, ty + q.Y + q.H - 2, q.W, 1}, {}, ts.color, 0, {});
    }
    // The caret shows only when focused, editable and in an on phase; blinkNow also schedules the
    // next flip.
    if (focused && !ed->readOnly && blinkNow(rt, rt.now)) {
      const text::CaretBox b = l->CaretAt({ed->sel.caret + ed->composeCaret, ed->sel.caretAffinity});
      paintCaret(p, tx + b.X, ty + b.Top, b.Height);
    }
  }
  p.popClip(saved);
}

// ---- Text areas --------------------------------------------------------------------------

void areaLayout(Node& n, editor& ed, float w, float H) {
  area& a = *ed.area;
  // The area takes the engine's text system on first use.
  if (!a.sys) a.sys = &n.rt->textSystem();
  text::Params p = textParams(n, w);
  p.KeepSpaces = true;
  p.MaxLines = 0;
  a.sync(ed, p);
  State* st = n.st;
  // A scroll offset that changed in the node state since the last layout is adopted before placing
  // paragraphs.
  if (st && st->scrollY != a.lastScroll) a.setScroll(st->scrollY);
  const float T = n.pad[0], B = n.pad[2];
  a.place(ed, H, T, B);
  if (a.reveal) {
    a.reveal = false;
    // The reveal request is one-shot: cleared before the caret is scrolled into view.
    a.revealCaret(ed, H, T, B);
  }
  const double total = a.total(ed);
  // Example: a total of 500 and H 200 keep the scroll within [0, 300]; a changed value needs
  // placing again, because placement depends on the scroll.
  const double clamped = std::clamp(a.scroll, 0.0, std::max(0.0, total - static_cast<double>(H)));
  if (clamped != a.scroll) {
    a.setScroll(clamped);
    a.place(ed, H, T, B);
  }
  if (st) {
    st->scrollY = a.scroll;
    if (st->track) st->track->X = static_cast<float>(st->scrollX), st->track->Y = static_cast<float>(a.scroll);
  }
  // Remembered so the next layout can tell an outside scroll change from its own.
  a.lastScroll = a.scroll;
  n.contentW = static_cast<double>(n.w);
  n.contentH = a.total(ed) + static_cast<double>(n.pad[0] + n.pad[2] + n.border[0] + n.border[2]);
  a.trim(ed);
}

float areaWrappedHeight(Node& n, editor& ed, float w) {
  area& a = *ed.area;
  if (!a.sys) a.sys = &n.rt->textSystem();
  // Width is at least 1, so a zero width still lays out.
  text::Params p = textParams(n, std::max(w, 1.0f));
  p.KeepSpaces = true;
  p.MaxLines = 0;
  if (ed.buf.indexed) {
    // The indexed result is cached by params, buffer version and compose text together.
    if (a.wrappedOK && p == a.wrappedParams && ed.buf.version == a.wrappedVersion && ed.compose == a.wrappedCompose) {
      return a.wrapped;
    }
    text::Params e = p;
    e.Text.clear();
    const text::LayoutRef empty = a.sys->Layout(e);
    const float h = empty->Lines.empty() ? 0 : empty->Lines.front().Height;
    // Summing stops once the maximum line count is reached, since inputHeight caps the height
    // there: h 20 and lines[1] 5 stop at 100 or more.
    const float limit = static_cast<float>(ed.lines[1]) * h;
    float sum = 0;
    const int caretPara = ed.buf.para(ed.sel.caret);
    for (int q = 0; q < ed.buf.count() && sum < limit; ++q) {
      text::Params pp = p;
      pp.Text = ed.buf.text(q);
      if (!ed.compose.empty() && q == caretPara) {
        // The compose text goes in at the caret's byte offset within its own paragraph.
        const int at = ed.buf.byteOf(ed.sel.caret) - ed.buf.byteOf(ed.buf.start(q));
        pp.Text.insert(static_cast<std::size_t>(at), ed.compose);
      }
      pp.Spans = ed.rangeKey(ed.buf.start(q), a.paraEnd(ed, q));
      sum += a.sys->Shape(pp)->Height;
    }
    a.wrapped = sum, a.wrappedParams = std::move(p), a.wrappedVersion = ed.buf.version, a.wrappedCompose = ed.compose;
    a.wrappedOK = true;
    return sum;
  }
  if (ed.buf.count() == 1 && !ed.password && a.synced) {
    // One paragraph measured at the width the area lays it out at: its
    // height is that of the paragraph's own layout, which the area keeps
    // (and makes after an edit from the one before).
    text::Params q = p;
    q.Text.clear(), q.Spans.clear();
    // The text and spans are cleared so the style and width can be compared with the area's own
    // params.
    if (q == a.params) return a.paraLayout(ed, 0)->Height;
  }
  p.Text = ed.displayText();
  p.Spans = ed.rangeKey(0, ed.buf.n);
  // Here the params carry the whole display text and spans, so they alone decide the cache hit.
  if (a.wrappedOK && p == a.wrappedParams) return a.wrapped;
  // Made from the last one, whose lines ahead of an edit it takes over, and
  // kept out of the shared cache: each edit makes a text not seen before.
  a.wrappedLayout = a.sys->Shape(p, std::move(a.wrappedLayout));
  a.wrapped = a.wrappedLayout->Height;
  a.wrappedParams = std::move(p);
  a.wrappedOK = true;
  return a.wrapped;
}

void areaPaint(Node& n, editor& ed, Painter& p, float ox, float oy) {
  Engine& rt = *n.rt;
  area& a = *ed.area;
  const bool focused = focusedNow(n);
  const TextStyle ts = resolvedText(n);
  const int P = ed.buf.count();
  const int caretPara = ed.buf.para(ed.sel.caret);
  const int L = runeCount(ed.compose);
  std::vector<text::Range> selected;
  if (focused) selected = ed.selectedRanges();
  Color selColor;
  selectionAlpha(ts, p, selColor);
  // Only paragraphs placed by areaLayout, first through last, are painted, bounded by the
  // paragraph count.
  for (int q = a.first; q <= a.last && q < P; ++q) {
    const text::LayoutRef l = a.paraLayout(ed, q);
    const float y = static_cast<float>(a.top(ed, q) - a.scroll) + oy;
    const int ps = ed.buf.start(q), pe = a.paraEnd(ed, q);
    const detail::spanPaint* spans = ed.rangeSpans(ps, pe);
    const detail::spanPaint* savedSpans = p.spansNow;
    p.spansNow = spans;
    p.textBackgrounds(l.get(), ox, y, ts);
    for (const text::Range& r : selected) {
      // Empty ranges and ranges that do not touch this paragraph are skipped; a range ending
      // exactly at its start belongs to the paragraph before.
      if (r.Start == r.End || r.End < ps || r.Start > pe) continue;
      if (r.End == ps && q > 0) continue;
      const int s = a.local(ed, q, std::max(r.Start, ps)), e = a.local(ed, q, std::min(r.End, pe));
      // Tells AppendSelection when the range carries on into a following paragraph.
      const bool continues = r.End > pe && q < P - 1;
      std::vector<text::Rect>& rects = rt.paintState.get().selRects;
      rects.clear();
      l->AppendSelection(rects, s, e, continues);
      for (const text::Rect& b : rects) p.fill({ox + b.X, y + b.Y, b.W, b.H}, {}, selColor, 0, {});
    }
    const bool perLine = p.runPerLine;
    // Forced on for this foreground only, then restored.
    p.runPerLine = true;
    p.textForeground(l.get(), ox, y, ts.color, ts);
    p.runPerLine = perLine;
    p.spansNow = savedSpans;
    if (L > 0 && q == caretPara) {
      // The compose underline starts at the caret's offset within its paragraph and spans L runes.
      const int c = ed.sel.caret - ps;
      std::vector<text::Rect>& rects = rt.paintState.get().selRects;
      rects.clear();
      l->AppendSelection(rects, c, c + L, false);
      for (const text::Rect& b : rects) p.fill({ox + b.X, y + b.Y + b.H - 2, b.W, 1}, {}, ts.color, 0, {});
    }
  }
  // The caret is painted once, after all paragraphs, so no paragraph's text covers it.
  if (focused && !ed.readOnly && blinkNow(rt, rt.now)) {
    const auto [x, cy, h] = a.caretAt(ed, ed.sel.caret, ed.composeCaret);
    paintCaret(p, ox + x, oy + static_cast<float>(cy - a.scroll), h);
  }
}

}  // namespace velk::ui::detail
