// Text painting: laid-out text into the scene's glyph list (backgrounds,
// glyphs from the text system's atlases, decorations), and the glyph runs
// and text lines that components draw themselves.
#include "velk/ui/paint/glyphs.h"
#include "velk/ui/paint/richtext.h"
#include "velk/ui/paint/moved_runs.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "velk/internal/scene/scene.h"
#include "velk/internal/text/text.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/paint/paint.h"

namespace velk::ui {

namespace detail {
namespace {

// Copies the shaping fields of a font request; Thicken and Antialiased are left out and travel
// instead on each shaped glyph as thick and flat.
text::Style styleOf(const Font& f) {
  text::Style st;
  st.Family = f.Family, st.Size = f.Size, st.Weight = f.Weight, st.Italic = f.Italic;
  st.Features = f.Features, st.Lang = f.Lang;
  return st;
}

// Whether the engine joins overlapping glyphs into one image; glyph images
// then go through the engine's batch.
struct Batcher {
  Painter& p;
  GlyphBatch* b;  // none: straight to the scene
  float scale;    // device pixels a layout unit of the glyph images
  std::uint8_t shade = 0;

  // A glyph joins the pending batch only if it has the same font, colour and Wide, is not a
  // coloured image, and the text system says its image shares with the previous one; otherwise the
  // pending batch is flushed first.
  void add(const std::shared_ptr<const text::Font>& font, std::uint32_t id, const text::GlyphImage& img,
           std::uint8_t sh, float pen, const scene::Glyph& g) {
    if (!b) {
      p.s->Glyphs.push_back(g);
      return;
    }
    if (!b->glyphs.empty()) {
      const scene::Glyph& last = b->glyphs.back();
      text::GlyphImage prev;
      // The batch keeps scene glyphs rather than images, so the previous image is rebuilt from the
      // geometry stored by the last add.
      prev.OK = true, prev.W = b->lastW, prev.H = b->lastH, prev.Left = b->lastLeft, prev.Top = b->lastTop;
      const bool joins = b->font == font && last.Color == g.Color && last.Wide == g.Wide && !img.Colored &&
                         p.txt->Shares(prev, b->lastX, b->lastY, img, g.X, g.Y);
      // The previous glyph's baseline is recovered from its Y, since sceneGlyph set Y to image top
      // plus baseline: a Y of 91 with a top of -9 gives back a baseline of 100.
      if (!joins) flush(last.Y - b->lastTop);
    }
    // The first glyph of a batch fixes the font and shade that the combined image is drawn with.
    if (b->glyphs.empty()) b->font = font, b->shade = sh;
    b->ids.push_back(id);
    b->pens.push_back(pen);
    b->glyphs.push_back(g);
    // Remembered for the next glyph's Shares test.
    b->lastW = img.W, b->lastH = img.H, b->lastLeft = img.Left, b->lastTop = img.Top, b->lastX = g.X, b->lastY = g.Y;
  }

  // A lone glyph goes out as it is. Several glyphs are drawn as one image by the text system,
  // placed at the first pen and the given baseline and carrying the first glyph's colour. If that
  // image fails, the glyphs go out one by one. The batch is always left empty.
  void flush(float baseline) {
    if (!b || b->glyphs.empty()) return;
    if (b->glyphs.size() == 1) {
      p.s->Glyphs.push_back(b->glyphs[0]);
    } else {
      const text::GlyphImage img = p.txt->GlyphRun(b->font, b->ids, b->pens, scale, b->shade, p.opaque);
      if (img.OK) {
        scene::Glyph g = b->glyphs[0];
        g.X = img.Left + std::floor(b->pens[0]), g.Y = img.Top + baseline;
        g.W = img.W, g.H = img.H, g.U = img.X, g.V = img.Y, g.UW = img.W, g.VH = img.H;
        g.Subpixel = img.Subpixel, g.Thin = img.Thin;
        p.s->Glyphs.push_back(g);
      } else {
        p.s->Glyphs.insert(p.s->Glyphs.end(), b->glyphs.begin(), b->glyphs.end());
      }
    }
    b->clear();
  }
};

// Where the painter's space is only zoomed evenly and moved (a zoomed
// canvas), glyphs are drawn untransformed at the zoomed size where they
// land: sharp at the size shown, rather than images of another size
// resampled. k, x, y: the zoom and the move in device pixels.
struct landing {
  bool flat = true;  // drawn untransformed
  float k = 1, x = 0, y = 0;
};
// With no transform the landing stays flat with no zoom. EvenZoom answering 0 means the transform
// is more than an even zoom and a move, so glyphs go through the transform. A zoom of 2 with a
// move of (10, 5) gives k 2: glyphs are rasterised at twice the scale, and pens are multiplied by
// 2 and moved by 10.
landing landingOf(const Painter& p) {
  if (!p.transform.Set) return {};
  const scene::Affine m = p.transform.Pixels(p.Scale());
  const float k = m.EvenZoom();
  if (k == 0) return {.flat = false};
  return {.flat = true, .k = k, .x = m.X, .y = m.Y};
}

// The pen is floored so that a glyph's image lands on whole pixels: a pen at 12.7 with an image
// Left of -1 gives X 11. UW and VH equal W and H, so the atlas region is sampled one to one.
scene::Glyph sceneGlyph(const text::GlyphImage& img, float pen, float baseline, Color c, std::uint8_t alpha,
                        std::uint16_t wide) {
  scene::Glyph g;
  g.X = img.Left + std::floor(pen), g.Y = img.Top + baseline;
  g.W = img.W, g.H = img.H;
  g.U = img.X, g.V = img.Y, g.UW = img.W, g.VH = img.H;
  g.Color = {c.R, c.G, c.B, alpha};
  g.Wide = wide;
  g.Colored = img.Colored, g.Subpixel = img.Subpixel, g.Thin = img.Thin;
  return g;
}

// The glyphs of a run or a line, looked up together under one lock of the
// text system, with the colour and cluster each is drawn with. One per
// thread; the lists keep their storage from run to run.
struct glyphLookup {
  // asks, colours and clusters are parallel: entry i of each belongs to the same glyph. images is
  // not emptied by clear, so its storage is reused.
  std::vector<text::System::GlyphAsk> asks;
  std::vector<Color> colours;
  std::vector<int> clusters;
  std::vector<text::GlyphImage> images;

  void clear() { asks.clear(), colours.clear(), clusters.clear(); }
  void ask(const text::FontRef& font, std::uint32_t id, float pen, std::uint8_t shade, Color c, int cluster) {
    asks.push_back({&font, id, pen, shade});
    colours.push_back(c);
    clusters.push_back(cluster);
  }
  // The images, asks[i] answered by the i-th.
  std::span<const text::GlyphImage> look(text::System& txt, float scale, bool opaque) {
    // The image list only grows. The returned span is cut to the asks of this run, so images left
    // over from a longer run are never seen.
    if (images.size() < asks.size()) images.resize(asks.size());
    txt.Glyphs(asks, scale, opaque, images);
    return std::span<const text::GlyphImage>(images).first(asks.size());
  }
  static glyphLookup& scratch() {
    thread_local glyphLookup l;
    return l;
  }
};

}  // namespace

// With NoWrap only explicit breaks make new lines, and spaces are kept as glyphs. A failed shaping
// gives an empty list. Each glyph takes the request's Thicken and Antialiased as its thick and
// flat flags.
std::vector<Glyph> shapeWith(text::System& sys, std::string_view s, const Font& f) {
  text::Params p;
  p.Text = std::string(s);
  p.Style = styleOf(f);
  p.NoWrap = true;
  p.KeepSpaces = true;
  const text::LayoutRef l = sys.Shape(p);
  std::vector<Glyph> out;
  if (!l) return out;
  for (const text::Line& line : l->Lines) {
    for (const text::Glyph& g : line.Glyphs) {
      // Glyph positions already carry the line's offset.
      out.push_back({g.Cluster, g.Runes, g.X, g.Advance, g.Font, g.ID, f.Thicken, f.Antialiased});
    }
  }
  return out;
}

FontMetrics metricsWith(text::System& sys, const Font& f) {
  const text::FontMetrics m = sys.Metrics(styleOf(f));
  // The line gap is whatever line height is left over after ascent and descent, never below zero:
  // a height of 15 with 11 and 3 gives 1, and a height of 13 gives 0, not -1.
  return {m.Ascent, m.Descent, std::max(m.LineHeight - m.Ascent - m.Descent, 0.0f)};
}

}  // namespace detail

// Both fronts use the shared text system.
std::vector<Glyph> Shape(std::string_view s, const Font& f) { return detail::shapeWith(text::Shared(), s, f); }
FontMetrics Font::Metrics() const { return detail::metricsWith(text::Shared(), *this); }

// ---- Text painting ---------------------------------------------------------------

bool Painter::lineShown(float top, float height) const {
  // Under a transform, or with inline children moved on their own, the clip cannot be compared in
  // layout units, so every line counts as shown. Otherwise the line must overlap the clip
  // vertically, and touching counts: with a clip from 0 to 100, a line starting at 100 is still
  // shown.
  if (transform.Set || inlineMoved) return true;
  return !(clip.Y + clip.H < top || top + height < clip.Y);
}

// Backgrounds come first, then the selection, then the glyphs, so that text draws over its
// highlights.
void Painter::textLayout(const text::Layout* l, float x, float y, Color c, const detail::TextStyle& ts) {
  textBackgrounds(l, x, y, ts);
  // The selection of selectable text, kept by the element's read-only editor.
  if (inlineNode && inlineNode->tl.get() == l) {
    const auto [start, end] = detail::shownSelection(*rt, *inlineNode);
    if (start != end) selection(l, x, y, start, end, ts);
  }
  textForeground(l, x, y, c, ts);
}

void Painter::selection(const text::Layout* l, float x, float y, int start, int end, const detail::TextStyle& ts) {
  if (!l || start == end) return;
  // The rectangles list lives in the engine's paint state and is reused from call to call.
  std::vector<text::Rect>& rects = rt->paintState.get().selRects;
  rects.clear();
  l->AppendSelection(rects, start, end, false);
  // When that bit of ts.set is on, the style's own selection colour is used; otherwise the
  // theme's.
  const Color c = (ts.set & 0x4000) ? ts.selection : Theme().Selection;
  for (const text::Rect& r : rects) fill({x + r.X, y + r.Y, r.W, r.H}, {}, c, 0, {});
}

void Painter::textBackgrounds(const text::Layout* l, float x, float y, const detail::TextStyle& ts) {
  // Nothing is drawn when the background is transparent and there are no spans.
  if (!l || (ts.background.A == 0 && !spansNow)) return;
  for (const text::Line& line : l->Lines) {
    if (!lineShown(y + line.Y, line.Height)) continue;
    // Empty lines get no background fill, but span backgrounds are still drawn for them.
    if (line.Width > 0 && ts.background.A != 0) {
      fill({x + line.X, y + line.Y, line.Width, line.Height}, {}, ts.background, 0, {});
    }
    if (spansNow) spansNow->backgrounds(*this, line, x, y);
  }
}

void Painter::textForeground(const text::Layout* l, float x, float y, Color c, const detail::TextStyle& ts) {
  if (!l) return;
  // Index of the first glyph not yet covered by a glyph-run op; emit turns the glyphs from here to
  // the end of the list into one op.
  auto start = static_cast<std::int32_t>(s->Glyphs.size());
  const std::uint8_t shade = detail::shadeOf(c);
  // Inline children moved on their own keep the painter's space.
  const detail::landing at = inlineMoved ? detail::landing{.flat = !transform.Set} : detail::landingOf(*this);
  // Device pixels per layout unit for glyph images, including the landing's zoom.
  const float gs = scale * at.k;
  detail::GlyphBatch& batch = rt->paintState.get().batch;
  detail::Batcher out{*this, txt->JoinsGlyphs() ? &batch : nullptr, gs};
  if (out.b) batch.clear();
  const std::uint8_t alpha = detail::alphaTimes(c.A, opacity);
  const std::uint16_t gw = glyphWide(c);
  // The horizontal clip in device pixels, used to drop glyphs that lie wholly outside it.
  const float lo = clip.X * scale, hi = (clip.X + clip.W) * scale;
  // Glyphs of an inline child with a transform go into runs of their own,
  // each added under its child's transform.
  const scene::Affine own = transform;
  scene::Affine moved;
  // Glyphs that land flat with no moved child go straight in as an untransformed run. Otherwise
  // the painter's transform is set for this one add, combined with the child's transform if there
  // is one, and then restored. start moves on even when no op is made.
  auto emit = [&] {
    const auto end = static_cast<std::int32_t>(s->Glyphs.size());
    if (end > start) {
      scene::Op op;
      op.Kind = scene::Kind::GlyphRun;
      op.Start = start, op.End = end;
      if (at.flat && !moved.Set) {
        addGlyphRun(op, true);
      } else {
        transform = moved.Set ? own.Mul(moved) : own;
        add(op);
        transform = own;
      }
    }
    start = end;
  };
  detail::glyphLookup& run = detail::glyphLookup::scratch();
  for (std::size_t li = 0; li < l->Lines.size(); ++li) {
    const text::Line& line = l->Lines[li];
    if (!lineShown(y + line.Y, line.Height)) continue;
    const float baseline = txt->Baseline((y + line.Baseline) * gs + at.y);
    run.clear();
    for (const text::Glyph& g : line.Glyphs) {
      // Glyphs marked Object get no image; the pen is still computed first.
      const float pen = (x + g.X) * gs + at.x;
      if (g.Object) continue;
      // Culling applies only with no transform and no moved children. A glyph is dropped when its
      // pen is past the right edge (a pen at 201 with hi at 200), or when its pen plus advance and
      // size ends before the left edge.
      if (!inlineMoved && !transform.Set && (hi < pen || pen + (g.Advance + g.Size) * scale < lo)) continue;
      // A span's own colour, else the element's.
      const Color sc = spansNow ? spansNow->color(spansNow->spanAt(g.Cluster), c) : c;
      run.ask(g.Font, g.ID, pen, spansNow ? detail::shadeOf(sc) : shade, sc, g.Cluster);
    }
    // The whole line's images are looked up at once.
    const std::span<const text::GlyphImage> images = run.look(*txt, gs, opaque);
    for (std::size_t i = 0; i < images.size(); ++i) {
      // When the inline transform changes at glyph i, the glyphs so far are flushed and emitted
      // under the old transform before the new one is recorded, so each op holds glyphs of one
      // transform. This runs before the OK test, so a failed image still splits the run.
      if (inlineMoved) {
        const scene::Affine t = inlineTransform(run.clusters[i]);
        if (!(t == moved)) {
          out.flush(baseline);
          emit();
          moved = t;
        }
      }
      const text::GlyphImage& img = images[i];
      if (!img.OK) continue;
      const text::System::GlyphAsk& a = run.asks[i];
      const Color sc = run.colours[i];
      // Under spans, the alpha comes from the span's own colour.
      const std::uint8_t ga = spansNow ? detail::alphaTimes(sc.A, opacity) : alpha;
      out.add(*a.font, a.id, img, a.shade, a.x,
              detail::sceneGlyph(img, a.x, baseline, sc, ga, spansNow ? glyphWide(sc) : gw));
    }
    // Batches never cross lines, because the next line has another baseline.
    out.flush(baseline);
    if (runPerLine) emit();
    if (spansNow) spansNow->lines(*this, l, static_cast<int>(li), x, y, ts, c);
    if (ts.underline || ts.strike) {
      // Decorations are drawn for each piece of the line that movedRuns gives, rather than once
      // for the whole line.
      movedRuns(line, 0, static_cast<int>(line.Glyphs.size()), [&](int a, int b) {
        decorations(l, static_cast<int>(li), a, b, x, y, ts, c);
      });
    }
  }
  // Emits whatever glyphs are left after the last line.
  emit();
}

void Painter::decorations(const text::Layout* l, int line, int i, int j, float x, float y, const detail::TextStyle& ts,
                          Color c) {
  // A decoration colour with zero alpha falls back to the text colour.
  const Color colour = ts.decoColor.A > 0 ? ts.decoColor : c;
  for (int pass = 0; pass < 2; ++pass) {
    const bool underline = pass == 0;
    if (underline ? !ts.underline : !ts.strike) continue;
    const std::vector<text::Stroke> lines =
        txt->Decorate(l, line, i, j, x, y, scale, underline ? text::DecorationUnderline : text::DecorationStrikethrough,
                      ts.decoThick);
    for (const text::Stroke& st : lines) {
      // Strokes with no width or no height are skipped; the negated test also drops NaN bounds.
      if (!(st.X1 > st.X0) || !(st.Bottom > st.Top)) continue;
      // Only underlines can be wavy; strike-throughs are always filled rectangles.
      if (underline && ts.wavy) {
        wave(st.X0, st.X1, (st.Top + st.Bottom) / 2, std::max(st.Bottom - st.Top, 1.0f), colour);
        continue;
      }
      scene::Op op;
      op.Kind = scene::Kind::Fill;
      op.Rect = {st.X0, st.Top, st.X1 - st.X0, st.Bottom - st.Top};
      op.Color = {colour.R, colour.G, colour.B, colour.A};
      op.Wide = wide(colour, nullptr, nullptr);
      op.Opacity = opacity;
      add(op);
    }
  }
}

void Painter::wave(float a, float b, float yc, float t, Color c) {
  // The period is six thicknesses, and each segment covers at most an eighth of a period: from 0
  // to 48 with a thickness of 2, the period is 12 and n is 32.
  const float period = 6 * t;
  const int n = std::max(1, static_cast<int>(std::ceil((b - a) / (period / 8))));
  wavePath.Reset();
  for (int i = 0; i <= n; ++i) {
    const float xi = a + static_cast<float>(i) * (b - a) / static_cast<float>(n);
    // The curve swings between yc and yc plus 1.5 thicknesses, so the wave hangs at or below the
    // stroke's centre.
    const float yi = yc + 0.75f * t -
                     0.75f * t *
                         static_cast<float>(std::sin(2 * std::numbers::pi * static_cast<double>(xi - a) /
                                                     static_cast<double>(period)));
    if (i == 0) {
      // Points are divided by scale to turn device pixels back into painter units, as is the
      // stroke width.
      wavePath.MoveTo(xi / scale, yi / scale);
    } else {
      wavePath.LineTo(xi / scale, yi / scale);
    }
  }
  StrokePath(wavePath, t / scale, c);
}

// ---- Glyph runs and text lines --------------------------------------------------

void Painter::Glyphs(std::span<const ui::Glyph> glyphs, float x, float y, Color c) {
  const std::uint8_t lum = detail::shadeOf(c);
  const std::uint8_t alpha = detail::alphaTimes(c.A, opacity);
  const std::uint16_t gw = glyphWide(c);
  const detail::landing at = detail::landingOf(*this);
  const float gs = scale * at.k;
  const float baseline = txt->Baseline(y * gs + at.y);
  const float lo = clip.X * scale, hi = (clip.X + clip.W) * scale;
  const auto start = static_cast<std::int32_t>(s->Glyphs.size());
  detail::GlyphBatch& batch = rt->paintState.get().batch;
  detail::Batcher out{*this, txt->JoinsGlyphs() ? &batch : nullptr, gs};
  if (out.b) batch.clear();
  detail::glyphLookup& run = detail::glyphLookup::scratch();
  run.clear();
  for (const ui::Glyph& g : glyphs) {
    if (!g.font) continue;
    const float gx = (x + g.X) * gs + at.x;
    if (!transform.Set && (gx > hi || gx + scale * (g.font->Size + g.Advance) < lo)) continue;
    // Shade 4 is used for thickened glyphs and 5 for flat ones; otherwise the shade comes from the
    // colour. The cluster is 0, since no spans apply here.
    run.ask(g.font, g.id, gx, g.thick ? 4 : g.flat ? 5 : lum, c, 0);
  }
  const std::span<const text::GlyphImage> images = run.look(*txt, gs, opaque);
  for (std::size_t i = 0; i < images.size(); ++i) {
    const text::System::GlyphAsk& a = run.asks[i];
    const text::GlyphImage& img = images[i];
    if (!img.OK) continue;
    out.add(*a.font, a.id, img, a.shade, a.x, detail::sceneGlyph(img, a.x, baseline, c, alpha, gw));
  }
  out.flush(baseline);
  const auto end = static_cast<std::int32_t>(s->Glyphs.size());
  if (end > start) {
    scene::Op op;
    op.Kind = scene::Kind::GlyphRun;
    op.Start = start, op.End = end;
    addGlyphRun(op, at.flat);
  }
}

// Untransformed runs go straight onto the scene's op list; all others go through add.
void Painter::addGlyphRun(scene::Op& op, bool untransformed) {
  if (untransformed) {
    s->Ops.push_back(op);
  } else {
    add(op);
  }
}

// Draws only the layout's first line, each glyph coloured by its cluster.
void Painter::textLine(const text::Layout* l, float x, float y, detail::ClusterColor colour) {
  if (!l || l->Lines.empty()) return;
  const text::Line& line = l->Lines[0];
  const detail::landing at = detail::landingOf(*this);
  const float gs = scale * at.k;
  const float baseline = txt->Baseline(y * gs + at.y);
  const float lo = clip.X * scale, hi = (clip.X + clip.W) * scale;
  const auto start = static_cast<std::int32_t>(s->Glyphs.size());
  detail::GlyphBatch& batch = rt->paintState.get().batch;
  detail::Batcher out{*this, txt->JoinsGlyphs() ? &batch : nullptr, gs};
  if (out.b) batch.clear();
  detail::glyphLookup& run = detail::glyphLookup::scratch();
  run.clear();
  for (const text::Glyph& g : line.Glyphs) {
    if (!g.Font || g.Object) continue;
    // From x, whatever the line's own indent.
    const float gx = (x + g.X - line.X) * gs + at.x;
    if (!transform.Set && (gx > hi || gx + scale * (g.Size + g.Advance) < lo)) continue;
    const Color c = colour(g.Cluster);
    run.ask(g.Font, g.ID, gx, detail::shadeOf(c), c, g.Cluster);
  }
  const std::span<const text::GlyphImage> images = run.look(*txt, gs, opaque);
  for (std::size_t i = 0; i < images.size(); ++i) {
    const text::System::GlyphAsk& a = run.asks[i];
    const text::GlyphImage& img = images[i];
    if (!img.OK) continue;
    const Color c = run.colours[i];
    out.add(*a.font, a.id, img, a.shade, a.x,
            detail::sceneGlyph(img, a.x, baseline, c, detail::alphaTimes(c.A, opacity), glyphWide(c)));
  }
  out.flush(baseline);
  const auto end = static_cast<std::int32_t>(s->Glyphs.size());
  if (end > start) {
    scene::Op op;
    op.Kind = scene::Kind::GlyphRun;
    op.Start = start, op.End = end;
    addGlyphRun(op, at.flat);
  }
}

// Lays the string out in the default family at the given size and paints it through textLayout, so
// backgrounds and the glyph pass apply as for element text.
void Painter::Text(std::string_view str, float x, float y, float size, Color c) {
  text::Params p;
  p.Text = std::string(str);
  p.Style.Size = size;
  const text::LayoutRef l = txt->Layout(p);
  detail::TextStyle ts;
  ts.size = size, ts.set = 0x2;
  textLayout(l.get(), x, y, c, ts);
}

}  // namespace velk::ui
