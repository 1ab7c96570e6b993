/*
 * Turns a list of styled spans into what layout and painting need: one joined text, per-span
 * layout styles whose End counts runes, and a packed key built only from layout-affecting fields.
 * spanCache keeps these per element or per detached text, so colour-only changes leave the key and
 * the layout as they were. spanPaint then walks each laid-out line in runs of one span to paint
 * backgrounds, decorations and colours. Detached measuring and painting go through richMemo, a
 * ring of 64 remembered layout parameters that the build-time Context and the Painter share.
 */
#include "velk/ui/paint/richtext.h"
#include "velk/ui/paint/moved_runs.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/strings.h"
#include "velk/internal/text/layout.h"
#include "velk/internal/text/text.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/core/binding.h"
#include "velk/ui/layout/measure.h"
#include "velk/ui/paint/paint.h"
#include "velk/ui/core/lazy_impl.h"

namespace velk::ui {

namespace detail {

// Explicitly instantiates the lazy holder for spanCache in this file, where spanCache's members
// are defined.
template class Lazy<spanCache>;

namespace {

// A span paints something of its own when it has a visible colour, any decoration or a visible
// background; a colour with alpha 0 means the element's colour is used instead.
bool paintsSpan(const Span& s) {
  return s.Color.A != 0 || s.Underline || s.WavyUnderline || s.Strikethrough || s.Background.A != 0;
}

// Compares only the fields that convert writes. Colours, decorations and backgrounds are not
// compared, so changing them never counts as a style change.
bool sameStyle(const text::Span& t, std::int64_t end, const Span& s) {
  return t.End == end && t.Family == s.Font && t.Size == s.Size && t.Weight == s.Weight && t.Italic == s.Italic &&
         t.LetterSpacing == s.LetterSpacing && t.Features == s.Features && t.Lang == s.Lang &&
         t.ObjectWidth == s.ObjectWidth && t.ObjectHeight == s.ObjectHeight;
}

// Fills t from s, reusing t's string storage.
void convert(text::Span& t, std::int64_t end, const Span& s) {
  t.End = end;
  t.Family.assign(s.Font);
  t.Size = s.Size, t.Weight = s.Weight, t.Italic = s.Italic, t.LetterSpacing = s.LetterSpacing;
  t.Features.assign(s.Features), t.Lang.assign(s.Lang);
  t.ObjectWidth = s.ObjectWidth, t.ObjectHeight = s.ObjectHeight;
}

// resize keeps the strings of existing elements, and assign then reuses their buffers. Only new
// elements, or texts longer than before, allocate.
void copySpans(std::vector<Span>& dst, std::span<const Span> src) {
  dst.resize(src.size());
  for (std::size_t i = 0; i < src.size(); ++i) {
    // Assigning member by member keeps each string's capacity.
    Span& d = dst[i];
    const Span& s = src[i];
    d.Text.assign(s.Text), d.Font.assign(s.Font), d.Features.assign(s.Features), d.Lang.assign(s.Lang);
    d.Size = s.Size, d.Weight = s.Weight, d.Italic = s.Italic, d.Color = s.Color, d.Underline = s.Underline;
    d.WavyUnderline = s.WavyUnderline, d.Strikethrough = s.Strikethrough, d.DecorationColor = s.DecorationColor;
    d.DecorationThickness = s.DecorationThickness, d.Background = s.Background, d.Radius = s.Radius;
    d.LetterSpacing = s.LetterSpacing, d.ObjectWidth = s.ObjectWidth, d.ObjectHeight = s.ObjectHeight;
  }
}

// Compares with Span's own equality, so colour changes count here, unlike in sameStyle.
bool sameSpans(std::span<const Span> a, std::span<const Span> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

bool sameStyleFields(const text::Style& a, const text::Style& b) { return a == b; }

}  // namespace

// Walks the spans along the cached string. If every text matches at its running offset and the
// offsets end exactly at the cached length, the cached string is returned untouched. For example,
// a cache of "abhéllo" with spans "ab" and "héllo" reaches offsets 2 and 8, which equals its byte
// length.
const std::string& spanCache::join(std::span<const Span> spans) {
  std::size_t at = 0;
  bool same = true;
  for (const Span& s : spans) {
    // The bound check comes before memcmp so that a longer list never reads past the cached text.
    if (at + s.Text.size() > text.size() || std::memcmp(text.data() + at, s.Text.data(), s.Text.size()) != 0) {
      same = false;
      break;
    }
    at += s.Text.size();
  }
  if (same && at == text.size()) return text;
  // On a miss, sizes the new string once from the summed lengths before appending, then replaces
  // the cache.
  std::size_t n = 0;
  for (const Span& s : spans) n += s.Text.size();
  std::string joined;
  joined.reserve(n);
  for (const Span& s : spans) joined += s.Text;
  text = std::move(joined);
  return text;
}

void spanCache::update(std::span<const Span> spans) {
  // A cache with an empty key has never been filled, so the first call always converts.
  bool same = spans.size() == styles.size() && !key.empty();
  bool paint = false;
  std::int64_t end = 0;
  // End is cumulative and counted in runes, not bytes: spans "ab" and "héllo" get Ends 2 and 7.
  for (std::size_t i = 0; i < spans.size(); ++i) {
    end += static_cast<std::int64_t>(base::RuneCount(spans[i].Text));
    paint = paint || paintsSpan(spans[i]);
    if (same && !sameStyle(styles[i], end, spans[i])) same = false;
  }
  // paints is refreshed even when the styles match, because a colour-only change can switch it.
  paints = paint;
  if (same) return;
  styles.resize(spans.size());
  end = 0;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    end += static_cast<std::int64_t>(base::RuneCount(spans[i].Text));
    convert(styles[i], end, spans[i]);
  }
  // The key is rebuilt only when some layout field or End changed.
  key = text::EncodeSpans(styles);
}

// Does the same conversion as update, but into a fresh vector on each call.
std::string encodeSpans(std::span<const Span> spans) {
  std::vector<text::Span> styles(spans.size());
  std::int64_t end = 0;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    end += static_cast<std::int64_t>(base::RuneCount(spans[i].Text));
    convert(styles[i], end, spans[i]);
  }
  return text::EncodeSpans(styles);
}

// upper_bound finds the first span whose End is past the rune, which relies on Ends never
// decreasing. With Ends {2,4}, rune 1 gives 0, rune 2 gives 1 and rune 4 gives -1. A span with no
// text shares its End with the span before it and is never returned.
int spanPaint::spanAt(int rune) const {
  const auto it = std::upper_bound(styles.begin(), styles.end(), static_cast<std::int64_t>(rune),
                                   [](std::int64_t r, const text::Span& s) { return r < s.End; });
  return it == styles.end() ? -1 : static_cast<int>(it - styles.begin());
}

Color spanPaint::color(int k, Color def) const {
  // Both an index out of range and a transparent span colour fall back to def.
  if (k >= 0 && static_cast<std::size_t>(k) < spans.size() && spans[static_cast<std::size_t>(k)].Color.A != 0) {
    return spans[static_cast<std::size_t>(k)].Color;
  }
  return def;
}

template <class F>
void spanPaint::runs(const text::Line& line, F&& fn) const {
  const int n = static_cast<int>(line.Glyphs.size());
  // Groups consecutive glyphs whose clusters fall in the same span. Each group passes the
  // half-open glyph range [i,j) and its horizontal extent. Since j always passes i, the loop
  // always advances.
  for (int i = 0; i < n;) {
    const int k = spanAt(line.Glyphs[static_cast<std::size_t>(i)].Cluster);
    float lo = std::numeric_limits<float>::max(), hi = -std::numeric_limits<float>::max();
    int j = i;
    while (j < n && spanAt(line.Glyphs[static_cast<std::size_t>(j)].Cluster) == k) {
      const text::Glyph& g = line.Glyphs[static_cast<std::size_t>(j)];
      lo = std::min(lo, g.X), hi = std::max(hi, g.X + g.Advance);
      ++j;
    }
    fn(k, i, j, lo, hi);
    i = j;
  }
}

void spanPaint::backgrounds(Painter& p, const text::Line& line, float ox, float oy) const {
  runs(line, [&](int k, int i, int j, float lo, float hi) {
    // Glyphs outside every span, and spans with a transparent background, paint no background.
    if (k < 0) return;
    const Span& s = spans[static_cast<std::size_t>(k)];
    if (s.Background.A == 0) return;
    auto fill = [&](int a, float x0, float x1) {
      // A rounded background is sized from the glyph size and not the line box. With size 20 and
      // radius 4: pad = min(4.4, 4) = 4, top = baseline − 19.6, height 26.4. The pad is capped by
      // the radius.
      if (s.Radius > 0) {
        const float size = line.Glyphs[static_cast<std::size_t>(a)].Size;
        const float pad = std::min(0.22f * size, s.Radius);
        p.fill({ox + x0 - pad, oy + line.Baseline - 0.98f * size, x1 - x0 + 2 * pad, 1.32f * size},
               {s.Radius, s.Radius, s.Radius, s.Radius}, s.Background, 0, {});
      } else {
        // Without a radius, the fill covers the whole line height over the run's extent.
        p.fill({ox + x0, oy + line.Y, x1 - x0, line.Height}, {}, s.Background, 0, {});
      }
    };
    // When no inline child moved, the whole run is filled at once with the extent runs already
    // measured.
    if (!p.inlineMoved) {
      fill(i, lo, hi);
      return;
    }
    // A background moves with the inline child whose runes it lies under.
    p.movedRuns(line, i, j, [&](int a, int b) {
      // Each glyph sub-range that movedRuns reports gets its own extent, so each piece is filled
      // where its glyphs are.
      float l0 = std::numeric_limits<float>::max(), h0 = -std::numeric_limits<float>::max();
      for (int g = a; g < b; ++g) {
        const text::Glyph& gl = line.Glyphs[static_cast<std::size_t>(g)];
        l0 = std::min(l0, gl.X), h0 = std::max(h0, gl.X + gl.Advance);
      }
      fill(a, l0, h0);
    });
  });
}

void spanPaint::lines(Painter& p, const text::Layout* l, int li, float ox, float oy, const TextStyle& ts,
                      Color textColor) const {
  const text::Line& line = l->Lines[static_cast<std::size_t>(li)];
  runs(line, [&](int k, int i, int j, float, float) {
    if (k < 0) return;
    const Span& s = spans[static_cast<std::size_t>(k)];
    const bool under = s.Underline || s.WavyUnderline;
    // Runs with no underline or strikethrough need no decoration pass.
    if (!under && !s.Strikethrough) return;
    TextStyle run = ts;
    run.underline = under, run.wavy = s.WavyUnderline, run.strike = s.Strikethrough;
    // Decoration colour and thickness override the element's values only when the span sets them
    // (alpha above 0, thickness above 0).
    if (s.DecorationColor.A != 0) run.decoColor = s.DecorationColor;
    if (s.DecorationThickness > 0) run.decoThick = s.DecorationThickness;
    // The decoration colour falls back to the span's text colour, then to textColor, through
    // color.
    p.movedRuns(line, i, j, [&](int a, int b) { p.decorations(l, li, a, b, ox, oy, run, color(k, textColor)); });
  });
}

// ---- Spans of an element -------------------------------------------------------

std::string_view textSpans(const Node& n) {
  // A paragraph with child elements gets its spans from the inline flow.
  if ((n.hasSpans || n.paragraph) && n.spansKey.empty() && n.st) {
    // A paragraph takes its spans from the inline flow instead of its own list. The key is
    // computed once per node, while spansKey is empty.
    const std::span<const Span> spans = n.paragraph ? inlineSpans(n) : n.spans;
    n.st->spans.get().update(spans);
    n.spansKey = n.st->spans.get().key;
  }
  return n.spansKey;
}

// Returns a pointer into the caller's storage. It stays usable only while that storage and the
// spans it views live. It is null when the node has no spans or state, or when no span paints, and
// the element's colour then paints every glyph.
const spanPaint* paintSpans(const Node& n, spanPaint& storage) {
  if ((!n.hasSpans && !n.paragraph) || !n.st) return nullptr;
  const std::span<const Span> spans = n.paragraph ? inlineSpans(n) : n.spans;
  spanCache& c = n.st->spans.get();
  // Fills the key here too, in case painting comes before any call to textSpans.
  if (n.spansKey.empty()) c.update(spans), n.spansKey = c.key;
  if (!c.paints) return nullptr;
  storage = {spans, c.styles};
  return &storage;
}

Node* coreRichText(Engine& e, std::span<const Span> spans, const std::source_location& at) {
  // RichText pairs this with detail::endBuild after the node is made.
  ++e.binds.building;
  Node* n = e.newElement(kText, at);
  // The caller's list may be a temporary: the slot keeps a copy whose
  // strings keep their capacity from pass to pass.
  copySpans(n->spanStore, spans);
  // n->spans views the node's own copy, not the caller's list.
  n->spans = n->spanStore, n->hasSpans = true;
  // Going through the cache's join means unchanged texts do not build a new joined string.
  n->text = n->st->spans.get().join(n->spans);
  return n;
}

const text::Params& richMemo::richParams(std::span<const Span> spans, float width, const text::Style& base) {
  // Linear search over all slots. A hit returns the same Params object, so the text system sees
  // unchanged parameters.
  for (measuredSpans& m : measured) {
    if (m.inUse && m.p.Width == width && sameStyleFields(m.p.Style, base) && sameSpans(m.spans, spans)) return m.p;
  }
  // On a miss, the slot at nextMeasured is overwritten in ring order. A reference returned earlier
  // for that slot now describes the new spans.
  measuredSpans& m = measured[static_cast<std::size_t>(nextMeasured)];
  nextMeasured = (nextMeasured + 1) % kMeasuredSpans;
  copySpans(m.spans, spans);
  m.inUse = true;
  m.p = {};
  m.p.Text = scratch.join(spans);
  m.p.Style = base;
  m.p.Width = width;
  // encodeSpans is used because the memo slot has no spanCache of its own.
  m.p.Spans = encodeSpans(spans);
  return m.p;
}

}  // namespace detail

// ---- The element front ----------------------------------------------------------

Element RichText(Context& c, std::span<const Span> spans, std::source_location at) {
  detail::Engine* e = detail::engineOf(c);
  // Without an engine for the context, an empty Element is returned and no node is built.
  if (!e) return {};
  detail::Node* n = detail::coreRichText(*e, spans, at);
  detail::endBuild(*e);
  return e->handle(*n);
}

Element RichText(Context& c, std::initializer_list<Span> spans, std::source_location at) {
  return RichText(c, std::span<const Span>(spans.begin(), spans.size()), at);
}

// ---- Detached rich text on the painter and the context ------------------------------

namespace {
// The theme's font and size in the window's language: the style detached
// spans are laid out in, and part of the memo's key.
const text::Style& baseStyle(detail::richMemo& m, const detail::Engine& e) {
  text::Style& st = m.baseScratch;
  // Resets every field to its default while moving the two strings out and back, so their buffers
  // are reused across calls.
  st = text::Style{.Family = std::move(st.Family), .Lang = std::move(st.Lang)};
  st.Family.assign(e.passTheme.Font);
  st.Size = e.passTheme.FontSize;
  st.Lang.assign(e.lang());
  return st;
}
}  // namespace

std::pair<float, float> Context::MeasureText(float width, std::span<const Span> spans) const {
  detail::Engine* e = building();
  // building() yields no engine outside a frame, and the measurement is then zero by zero.
  if (!e) return {0, 0};
  // Uses the painter's memo, so spans measured during the build hit the same entry when painted or
  // measured later at that width.
  detail::richMemo& m = e->paintState.get().painter.richScratch();
  const text::LayoutRef l = e->textSystem().Layout(m.richParams(spans, width, baseStyle(m, *e)));
  return {l->Width, l->Height};
}

detail::richMemo& Painter::richScratch() {
  // The memo is allocated on first use only.
  if (!rich) rich = std::make_unique<detail::richMemo>();
  return *rich;
}

std::pair<float, float> Painter::MeasureText(float width, std::span<const Span> spans) {
  detail::richMemo& m = richScratch();
  const text::LayoutRef l = txt->Layout(m.richParams(spans, width, baseStyle(m, *rt)));
  return {l->Width, l->Height};
}

std::pair<float, float> Painter::RichText(float x, float y, float width, std::span<const Span> spans) {
  detail::richMemo& m = richScratch();
  const text::LayoutRef l = txt->Layout(m.richParams(spans, width, baseStyle(m, *rt)));
  // The paint styles come from the scratch cache because the memo slot keeps no converted styles.
  m.scratch.update(spans);
  detail::TextStyle ts;
  ts.size = Theme().FontSize, ts.set = 0x2;
  const detail::spanPaint sp{spans, m.scratch.styles};
  // spansNow is saved and restored around textLayout, so the outer painting state is unchanged
  // afterwards. When no span paints, Theme().Text colours every glyph.
  const detail::spanPaint* saved = spansNow;
  spansNow = m.scratch.paints ? &sp : nullptr;
  textLayout(l.get(), x, y, Theme().Text, ts);
  spansNow = saved;
  return {l->Width, l->Height};
}

}  // namespace velk::ui
