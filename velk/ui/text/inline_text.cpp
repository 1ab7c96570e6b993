// Inline flow of child elements in text: a text element with children is a
// paragraph whose text joins its own and its children's, each child's text
// style becoming span styling over its runes; after layout every child gets
// the rectangles its runes occupy, which are its box, its focus rings and
// its place in the accessibility tree.

#include <algorithm>
#include <cmath>

#include "base/strings.h"
#include "velk/internal/text/layout.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/layout/measure.h"
#include "velk/ui/paint/paint.h"
#include "velk/ui/paint/richtext.h"
#include "velk/ui/core/transform.h"
#include "velk/ui/layout/geometry.h"

namespace velk::ui::detail {

// Joins the paragraph's own text with each child's in order, giving each child its rune range in
// the joined text: own text "ab" with children "cd" and "e" gives [2, 4) and [4, 5). The join is
// built in the engine's reused string, and n.text takes the engine's copy of it. Clearing merged
// and spansKey makes the spans rebuild.
void inlineText(Engine& e, Node& n) {
  // A second call in the same pass starts again from the saved own text.
  if (!n.paragraph) n.paragraph = true, n.ownText = n.text;
  std::string& joined = e.inlineJoin;
  joined.assign(n.ownText);
  auto offset = static_cast<std::int32_t>(base::RuneCount(n.ownText));
  for (Node* c = n.first; c; c = c->next) {
    const auto count = static_cast<std::int32_t>(base::RuneCount(c->text));
    c->runes = {offset, offset + count};
    joined.append(c->text);
    offset += count;
  }
  n.text = e.copy(joined);
  n.merged = false, n.spansKey = {};
}

// Fills each field of s left empty, zero or transparent from t, and ORs the flags, so an inner
// style wins and the outer one only fills gaps. Text and any fields not named here stay as s had
// them.
Span over(Span s, const Span& t) {
  if (s.Font.empty()) s.Font = t.Font;
  if (s.Features.empty()) s.Features = t.Features;
  if (s.Lang.empty()) s.Lang = t.Lang;
  if (s.Size == 0) s.Size = t.Size;
  if (s.DecorationThickness == 0) s.DecorationThickness = t.DecorationThickness;
  if (s.LetterSpacing == 0) s.LetterSpacing = t.LetterSpacing;
  if (s.Weight == 0) s.Weight = t.Weight;
  if (s.Color.A == 0) s.Color = t.Color;
  if (s.DecorationColor.A == 0) s.DecorationColor = t.DecorationColor;
  if (s.Background.A == 0) s.Background = t.Background;
  s.Italic = s.Italic || t.Italic;
  s.Underline = s.Underline || t.Underline;
  s.WavyUnderline = s.WavyUnderline || t.WavyUnderline;
  s.Strikethrough = s.Strikethrough || t.Strikethrough;
  return s;
}

// Each bit of ts.set copies one style field into the span; bits 0x20, 0x40 and 0x4000 have no span
// counterpart.
Span spanStyle(const Node& c) {
  const TextStyle& ts = c.ts;
  const std::uint32_t set = ts.set;
  Span s;
  if (set & 0x1) s.Font.assign(ts.family);
  if (set & 0x2) s.Size = ts.size;
  if (set & 0x4) s.Weight = ts.weight;
  if (set & 0x8) s.Italic = ts.italic;
  if (set & 0x10) s.Color = ts.color;
  if (set & 0x80) s.Underline = ts.underline && !ts.wavy, s.WavyUnderline = ts.underline && ts.wavy;
  if (set & 0x100) s.Strikethrough = ts.strike;
  if (set & 0x200) s.LetterSpacing = ts.spacing;
  if (set & 0x400) s.Features.assign(ts.features);
  if (set & 0x8000) s.Lang.assign(ts.lang);
  if (set & 0x800) s.DecorationColor = ts.decoColor;
  if (set & 0x1000) s.DecorationThickness = ts.decoThick;
  if (set & 0x2000) {
    s.Background = ts.background;
  } else if (c.fill == 0 && c.bg.A != 0) {
    s.Background = c.bg;
  }
  // A disabled child halves, and an opacity multiplies, the alpha of the resolved text colour,
  // rounded to nearest: full alpha at 0.5 gives 127.5 + 0.5, stored as 128.
  float f = (c.flags & kDisabled) ? 0.5f : 1.0f;
  if (c.opacitySet) f *= c.opacity;
  if (f < 1) {
    Color col = resolvedText(c).color;
    const float a = static_cast<float>(col.A) / 255 * f;
    col.A = a <= 0 ? 0 : a >= 1 ? 255 : static_cast<std::uint8_t>(a * 255 + 0.5f);
    s.Color = col;
  }
  return s;
}

namespace {
// Writes spans over the reused storage: assigning over a kept span keeps
// its strings' capacity, so a steady paragraph allocates nothing.
struct spanWriter {
  std::vector<Span>& out;
  std::size_t k = 0;
  void put(const Span& s) {
    if (k < out.size()) {
      out[k] = s;
    } else {
      out.push_back(s);
    }
    ++k;
  }
  // The span is written first, then the child's style is laid under it with over, so the span's
  // own fields win.
  void put(const Span& s, const Span& style) {
    put(s);
    out[k - 1] = over(std::move(out[k - 1]), style);
  }
};
}  // namespace

// Builds the paragraph's spans once per join into its state's reused vector. Its own spans or own
// text come first, then each child's spans with the child's style laid under them. A child that is
// itself a paragraph contributes its merged spans recursively. The vector is cut to what was
// written, and later calls return it until inlineText clears merged.
std::span<const Span> inlineSpans(const Node& n) {
  // Without a state there is no storage, so there are no spans.
  if (!n.st) return {};
  std::vector<Span>& out = n.st->spans.get().inlineSpans;
  if (n.merged) return out;
  spanWriter w{out};
  if (n.hasSpans) {
    for (const Span& s : n.spans) w.put(s);
  } else if (!n.ownText.empty()) {
    // Assigning over a kept span reuses its string's capacity.
    if (w.k < out.size()) {
      out[w.k] = Span{};
      out[w.k].Text.assign(n.ownText);
      ++w.k;
    } else {
      out.push_back(Span{.Text = std::string(n.ownText)});
      ++w.k;
    }
  }
  for (const Node* c = n.first; c; c = c->next) {
    const Span style = spanStyle(*c);
    if (c->first && c->paragraph) {
      for (const Span& s : inlineSpans(*c)) w.put(s, style);
    } else if (c->hasSpans) {
      for (const Span& s : c->spans) w.put(s, style);
    } else {
      w.put(Span{}, style);
      out[w.k - 1].Text.assign(c->text);
    }
  }
  out.resize(w.k);
  n.merged = true;
  return out;
}

// Gives each child its fragments: the selection rectangles of its runes in the paragraph layout,
// shifted by the paragraph's border and padding, plus a box bounding them. A child with no runes,
// or a paragraph with no layout, gets no fragments and a zero box.
void placeInline(Engine& e, Node& p, Node& n, int base) {
  const float ox = p.x + p.border[3] + p.pad[3], oy = p.y + p.border[0] + p.pad[0];
  for (Node* c = n.first; c; c = c->next) {
    c->frags.clear();
    const int start = base + c->runes[0], end = base + c->runes[1];
    c->x = c->y = c->w = c->h = 0;
    if (p.tl && end > start) {
      std::vector<text::Rect>& rs = e.inlineRects;
      rs.clear();
      p.tl->AppendSelection(rs, start, end, false);
      bool first = true;
      float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
      for (const text::Rect& r : rs) {
        const ui::Rect f{r.X + ox, r.Y + oy, r.W, r.H};
        c->frags.push_back(f);
        if (first) {
          x0 = f.X, y0 = f.Y, x1 = f.X + f.W, y1 = f.Y + f.H, first = false;
        } else {
          x0 = std::min(x0, f.X), y0 = std::min(y0, f.Y);
          x1 = std::max(x1, f.X + f.W), y1 = std::max(y1, f.Y + f.H);
        }
      }
      c->x = x0, c->y = y0, c->w = x1 - x0, c->h = y1 - y0;
    }
    // Grandchildren's rune ranges are relative to their parent's text, so the child's start
    // becomes their base.
    placeInline(e, p, *c, start);
  }
}

}  // namespace velk::ui::detail

namespace velk::ui {

void Painter::paintInline(detail::Node& n) {
  detail::PaintState& ps = rt->paintState.get();
  if ((n.flags & detail::kFocusable) && !(n.flags & detail::kNoRing) && rt->committed.focused == n.id && n.id != 0 &&
      ps.focusVisible) {
    // The ring depends on focus visibility, which is noted here even when the window is unfocused
    // and nothing is drawn.
    ps.focusRead = true;
    if (ps.windowFocused) {
      // One ring per fragment, so a wrapped link gets a ring on each line rather than one around
      // its box.
      for (const Rect& r : n.frags) FocusRing(r, {2, 2, 2, 2});
    }
  }
  for (detail::Node* c = n.first; c; c = c->next) {
    if (!(c->flags & detail::kInvisible)) element(*c);
  }
}

}  // namespace velk::ui

namespace velk::ui {

namespace {

bool anyTransformed(const detail::Node& n) {
  for (const detail::Node* c = n.first; c; c = c->next) {
    // Any child at any depth with a transform set counts.
    if (detail::transformAt(*c, c->x, c->y).Set || anyTransformed(*c)) return true;
  }
  return false;
}

}  // namespace

bool Painter::inlineTransforms() const { return inlineNode && anyTransformed(*inlineNode); }

scene::Affine Painter::inlineTransform(int r) const {
  if (!inlineNode) return {};
  const detail::Node* at = inlineNode;
  int base = 0;
  // Walks down to the deepest child whose rune range, offset by its ancestors' starts, holds rune
  // r.
  for (bool deeper = true; deeper;) {
    deeper = false;
    for (const detail::Node* c = at->first; c; c = c->next) {
      if (base + c->runes[0] <= r && r < base + c->runes[1]) {
        base += c->runes[0], at = c, deeper = true;
        break;
      }
    }
  }
  // Ordinary text, and children that move with their text, stay in the
  // text's own runs.
  if (at->world == inlineNode->world) return {};
  const std::optional<scene::Affine> inv = inlineNode->world.Inverse();
  if (!inv) return scene::Affine{.Set = true};  // collapses to a point
  // The child's transform relative to the paragraph: the paragraph's inverse world times the
  // child's world.
  return inv->Mul(at->world);
}

bool Painter::inlineVisible(const detail::Node& n) const {
  for (const detail::Node* c = n.first; c; c = c->next) {
    for (const Rect& f : c->frags) {
      // Each fragment is taken to window coordinates and tested for a non-empty intersection with
      // the clip.
      const Rect r = detail::transformRect(c->world, f);
      const float x0 = std::max(r.X, clip.X), y0 = std::max(r.Y, clip.Y);
      const float x1 = std::min(r.X + r.W, clip.X + clip.W), y1 = std::min(r.Y + r.H, clip.Y + clip.H);
      if (x1 > x0 && y1 > y0) return true;
    }
    if (inlineVisible(*c)) return true;
  }
  return false;
}

}  // namespace velk::ui
