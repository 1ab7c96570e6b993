// The drawing context of a window's paint pass. The engine paints the laid
// out element tree through one Painter, and hands the same Painter to the
// application's Draw and DrawOver callbacks, positioned in the element's
// layout space with the element's opacity applied: the public operations
// below draw in that space, snapped to device pixels, on top of whatever
// was drawn before.
//
//   ui::Box(c).Size(200, 40).Draw([](ui::Painter& p, ui::Rect r) {
//     p.Fill({r.X, r.Y, r.W * 0.6f, r.H}, 4, ui::RGBA(52, 199, 89));
//     p.Line(r.X, r.Y + r.H - 1, r.X + r.W, r.Y + r.H - 1, 1, ui::RGBA(0, 0, 0, 60));
//   });
//
// Members named in lower camel case are the engine's own: the state of the
// walk and the operations that paint elements.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/time.h"
#include "velk/internal/scene/affine.h"
#include "velk/ui/paint/bitmap.h"
#include "velk/ui/paint/effect.h"
#include "velk/ui/paint/path.h"
#include "velk/ui/core/extra.h"
#include "velk/ui/ui.h"

namespace velk::scene {
struct Effect;
struct Scene;
struct Op;
struct Image;
struct Glyph;
}  // namespace velk::scene

namespace velk::text {
class System;
struct Layout;
struct Line;
struct Font;
struct GlyphImage;
struct Rect;
}  // namespace velk::text

namespace velk::ui {

struct Glyph;  // glyphs.h
struct Span;   // richtext.h
class TextLayout;  // text_layout.h

// A parsed vector picture. Drawing pictures arrives with the vector
// renderer; until then they draw nothing.
class SVG;

// What Painter::Image draws: a bitmap, a picture, or nothing.
struct ImageSource {
  const Bitmap* bitmap = nullptr;
  const SVG* svg = nullptr;
  ImageSource() = default;
  ImageSource(const Bitmap& b) : bitmap(&b) {}  // NOLINT(google-explicit-constructor)
  ImageSource(const SVG& s) : svg(&s) {}        // NOLINT(google-explicit-constructor)
};

struct ImageOptions {
  bool FlipX = false, FlipY = false;  // mirror the source
  Color Tint;                         // the zero colour: no tint
};

namespace detail {
struct Node;
struct State;
class Engine;
struct TextStyle;
struct paths;
struct svgs;
struct richMemo;
struct spanPaint;

// An opaque background under what is being painted, and the length of the
// hole list when it was recorded: holes punched later show through it.
struct OpaqueBox {
  Rect r;
  std::int64_t holes = 0;
};

LinearView viewOf(const LinearGradient& g);
ConicView viewOf(const ConicGradient& g);

// A colour per glyph cluster for TextLine.
class ClusterColor {
 public:
  template <class F>
  ClusterColor(F& f) : obj_(&f), call_([](void* o, int c) -> Color { return (*static_cast<F*>(o))(c); }) {}  // NOLINT
  Color operator()(int cluster) const { return call_(obj_, cluster); }

 private:
  void* obj_;
  Color (*call_)(void*, int);
};

// The glyphs of a text engine that draws overlapping glyphs as one image,
// collected until a glyph does not join.
struct GlyphBatch {
  std::shared_ptr<const text::Font> font;
  std::uint8_t shade = 0;
  std::vector<std::uint32_t> ids;
  std::vector<float> pens;
  std::vector<scene::Glyph> glyphs;
  // The last glyph's image: its offsets and size, and where it was drawn.
  float lastLeft = 0, lastTop = 0, lastX = 0, lastY = 0;
  std::uint16_t lastW = 0, lastH = 0;
  void clear();
};

}  // namespace detail

class Painter {
 public:
  Painter();
  ~Painter();
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;

  // ---- Drawing (all lengths in layout units of the current space) ----

  void Fill(Rect r, float radius, Color c);
  void FillGradient(Rect r, float radius, const LinearGradient& g);
  void FillConicGradient(Rect r, const ConicGradient& g, float radius);
  // A ring of `width` inside r; nothing visible for a width not above 0.
  void Stroke(Rect r, float radius, float width, Color c);
  void StrokeDashed(Rect r, float radius, float width, Color c);
  void Shadow(Rect r, float radius, float x, float y, float blur, float spread, Color c);
  // A horizontal or vertical bar between two points, along the longer axis.
  void Line(float ax, float ay, float bx, float by, float width, Color c);
  // The string laid out at `size` points with its layout box's top-left at (x, y).
  void Text(std::string_view s, float x, float y, float size, Color c);
  void Image(const ImageSource& src, Rect r, Fit fit);
  // Part of a bitmap (src in its pixels; an empty src is the whole bitmap).
  void ImageRegion(const Bitmap* bm, Rect src, Rect dst, const ImageOptions& o = {});
  // The theme's focus ring, 1 unit outside r and 2 units thick.
  void FocusRing(Rect r, std::array<float, 4> radii);
  // Paths (path.h), filled or stroked with round joins and caps; widths
  // in layout units. A stroke width not above 0 draws nothing.
  void FillPath(const Path& p, Color c);
  void FillPathGradient(const Path& p, const LinearGradient& g);
  void FillPathConicGradient(const Path& p, const ConicGradient& g);
  void StrokePath(const Path& p, float width, Color c);
  void StrokePathGradient(const Path& p, float width, const LinearGradient& g);
  void StrokePathConicGradient(const Path& p, float width, const ConicGradient& g);
  // A polyline; a point that is not finite splits it.
  void StrokePolyline(std::span<const Point> pts, float width, Color c);
  // Rich text (richtext.h) laid out within `width` in the theme's font, its
  // top-left at (x, y); returns its size. MeasureText paints nothing.
  std::pair<float, float> RichText(float x, float y, float width, std::span<const Span> spans);
  std::pair<float, float> MeasureText(float width, std::span<const Span> spans);
  // Text layout handles (text_layout.h): the handle's text at (x, y), c its
  // default colour; the handle stays locked while it paints. Null paints nothing.
  void TextLayout(const ui::TextLayout* h, float x, float y, Color c);
  // An SVG document (icon.h) as an unrotated icon filling r, in one colour.
  void Icon(const SVG& icon, Rect r, Color c);
  void Glyphs(std::span<const ui::Glyph> glyphs, float x, float y, Color c);
  // The first line of l with per-cluster colours, its baseline at y.
  template <class F>
  void TextLine(const text::Layout* l, float x, float y, F&& colour) {
    textLine(l, x, y, detail::ClusterColor(colour));
  }

  // Runs fn with drawing clipped to the rounded rectangle.
  template <class F>
  void Clip(Rect r, float radius, F&& fn) {
    struct Restore {
      Painter& p;
      Rect saved;
      ~Restore() { p.popClip(saved); }
    } restore{*this, clip};
    pushClip(r, {radius, radius, radius, radius});
    std::forward<F>(fn)();
  }
  // Runs fn with t applied about (ox, oy).
  template <class F>
  void Transform(const ui::Transform& t, float ox, float oy, F&& fn) {
    struct Restore {
      Painter& p;
      scene::Affine saved;
      ~Restore() { p.transform = saved; }
    } restore{*this, transform};
    applyTransform(t, ox, oy);
    std::forward<F>(fn)();
  }

  // The frame time: the same in every callback of a frame.
  base::Time Now() const;
  // Whether the window is drawn by the GPU renderer.
  bool Accelerated() const;
  // Asks for a repaint at the next display refresh.
  void AnimationFrame();
  // Asks for a repaint at the frame time plus d (the earliest request wins).
  void After(base::Duration d);
  // The part of the current space that can be seen.
  Rect Visible() const;
  float Scale() const { return scale; }
  const ui::Theme& Theme() const;

  // ---- Custom effects (effect.cpp) ----

  // A colour as an effect reads it: straight sRGB components over 255, and
  // the extended-range ones (the same when the colour has none).
  std::pair<std::array<float, 4>, std::array<float, 4>> EffectColor(Color c);
  // n zeroed words appended to the frame's shared word list, for data that
  // shaders read by offset. Valid until the next call that adds words.
  std::span<std::uint32_t> EffectWords(int n);
  // An effect item over the rounded rectangle r.
  void Effect(const std::shared_ptr<const scene::Effect>& e, Rect r, std::array<float, 4> radii, float blur,
              const std::array<std::array<float, 4>, 5>& params);
  // Where the renderer puts the blurred backdrop of r for an effect with this blur.
  ui::EffectBackdrop EffectBackdrop(Rect r, float blur, Point offset) const;
  // A shader item over r with the inputs' words and bitmaps.
  void ShaderEffect(const std::shared_ptr<const scene::Effect>& e, Rect r, float radius, const ShaderInput& in);
  // Draws what draw paints, its text filled through the shader (colour
  // glyphs stay as they are, on top).
  void ShaderFill(const std::shared_ptr<const scene::Effect>& e, Rect r, const ShaderInput& in,
                  const std::function<void()>& draw);

  // ---- The engine's own ----

  detail::Engine* rt = nullptr;
  scene::Scene* s = nullptr;
  text::System* txt = nullptr;
  float scale = 1;
  float opacity = 1;
  Rect clip;                                 // visible rectangle, window layout units
  scene::Affine transform;                   // current layout space to window, layout units
  const detail::Node* inlineNode = nullptr;  // the text element whose text is painted
  bool inlineMoved = false;                  // an inline child of that text has a transform
  bool opaque = false;                       // what is painted now lies on an opaque background
  bool runPerLine = false;                   // text lines become runs of their own (edited text: a
                                             // changed line then damages only itself)
  std::vector<detail::OpaqueBox>* under = nullptr;
  std::vector<Rect>* holes = nullptr;
  bool cull = false;
  Path wavePath;
  std::unique_ptr<detail::paths> pathsScratch;  // pathpaint.h, made on first use
  std::unique_ptr<detail::svgs> svgsScratch;    // icon.h, made on first use
  std::unique_ptr<detail::richMemo> rich;       // richtext.h, made on first use
  const detail::spanPaint* spansNow = nullptr;  // the spans of the text being painted

  void element(detail::Node& n);
  // An inline child's focus rings and its own children (inline_text.cpp).
  void paintInline(detail::Node& n);
  bool paintEffect(detail::Node& n);
  std::vector<scene::Affine> savedWorlds;  // paintEffect's saved subtree transforms
  void add(scene::Op& op);
  // Adds a glyph run; one drawn where it lands (untransformed) goes in as it is.
  void addGlyphRun(scene::Op& op, bool untransformed);
  scene::Rect snap(float x, float y, float w, float h) const;
  scene::Rect snap(Rect r) const { return snap(r.X, r.Y, r.W, r.H); }
  bool visible(Rect r, float margin) const;
  bool covered(Rect r) const;
  void pushClip(Rect r, std::array<float, 4> radii);
  void popClip(Rect saved);
  void applyTransform(const ui::Transform& t, float ox, float oy);
  std::uint16_t wide(Color a, const Color* b, const Color* border);
  std::uint16_t glyphWide(Color c);

  void fill(Rect r, std::array<float, 4> radii, Color c, float bw, Color border, bool dashed = false);
  void background(const detail::Node& n, Rect box, bool withBorder);
  void border(const detail::Node& n, Rect box);
  void shadow(Rect box, std::array<float, 4> radii, float x, float y, float blur, float spread, Color c);
  void insetShadow(Rect box, std::array<float, 4> radii, std::array<float, 4> bw, float x, float y, float blur,
                   float spread, Color c);
  void gradient(scene::Op& op, const detail::LinearView& g);
  void conic(scene::Op& op, std::span<const GradientStop> stops, Point center, float angle, bool oklab);
  std::array<std::int32_t, 2> stops(std::span<const GradientStop> list);
  void dividers(const detail::Node& n);
  void divider(bool vertical, float pos, float from, float to, float width, Color c);
  void debug(const detail::Node& n);

  void image(const detail::Node& n);
  void drawBitmap(const Bitmap& bm, Rect box, Fit fit, bool gray, std::array<float, 4> radii);
  void drawSVG(const SVG* svg, Rect box, std::array<float, 4> radii, Fit fit, bool gray, Color current);
  void drawIcon(const SVG* svg, Rect box, Color c, float degrees);
  void scrollbars(const detail::Node& n);
  // A web-view element's transparent hole over its content box (webview.cpp).
  void hole(const detail::Node& n);
  // Vector painting (pathpaint.cpp): the shared fill and stroke step, a
  // device width of 0 filling.
  detail::paths& pathScratch();
  detail::svgs& svgScratch();
  detail::richMemo& richScratch();
  void drawPathPaint(detail::flatPath& f, float width, Color c, const detail::LinearView* lg,
                     const detail::ConicView* cg);

  void textLayout(const text::Layout* l, float x, float y, Color c, const detail::TextStyle& ts);
  // The selection highlight of the runes [start, end) (either order);
  // nothing for an empty range.
  void selection(const text::Layout* l, float x, float y, int start, int end, const detail::TextStyle& ts);
  void textBackgrounds(const text::Layout* l, float x, float y, const detail::TextStyle& ts);
  void textForeground(const text::Layout* l, float x, float y, Color c, const detail::TextStyle& ts);
  void decorations(const text::Layout* l, int line, int i, int j, float x, float y, const detail::TextStyle& ts,
                   Color c);
  void wave(float a, float b, float yc, float t, Color c);
  void textLine(const text::Layout* l, float x, float y, detail::ClusterColor colour);
  bool lineShown(float top, float height) const;

  // Transforms inside a text with inline children (inline_text.cpp).
  // Whether any element nested in the text being painted has a transform.
  bool inlineTransforms() const;
  // What is painted for rune r of that text is moved by: the transform of
  // the deepest nested element holding r relative to the text; unset for
  // ordinary text.
  scene::Affine inlineTransform(int r) const;
  // Whether a transformed fragment of an element nested in n meets the clip.
  bool inlineVisible(const detail::Node& n) const;
  // Calls fn(a, b) for the runs of glyphs [a, b) of glyphs i..j of the line
  // that share one inline transform, with the painter's transform moved by
  // it (defined in moved_runs.h for the text painters).
  template <class F>
  void movedRuns(const text::Line& line, int i, int j, F&& fn);
};

namespace detail {

// What the paint pass keeps in the engine from frame to frame.
struct ScrollDrag {
  State* st = nullptr;                // the container whose bar is dragged
  double contentW = 0, contentH = 0;  // its content size when the drag began
  bool horizontal = false;
  float start = 0;  // the pointer along the bar's axis at the press
  double from = 0;  // the offset at the press
};

struct PaintState {
  Painter painter;
  std::vector<OpaqueBox> under;
  std::vector<Rect> holes;
  GlyphBatch batch;
  std::vector<text::Rect> selRects;  // the selection's rectangles, storage kept
  std::uint64_t paints = 0;          // paint passes
  std::uint64_t culled = 0;          // subtrees skipped by their ink
  bool inkStale = false;             // an element moved after the last commit
  std::uint64_t inkFrame = 0;
  // Focus facts the painter reads; keyboard routing keeps them.
  bool focusVisible = false;  // focus came from the keyboard
  bool windowFocused = true;  // the window has keyboard focus
  bool focusRead = false;     // painting looked at the focus state
  ScrollDrag scrollDrag;
  bool accelerated = false;
};

// The scroll thumbs and tracks of a container, layout units.
struct Bars {
  bool v = false, h = false;
  Rect vThumb, hThumb, vTrack, hTrack;
};
Bars scrollBars(std::uint32_t flags, float x, float y, float w, float h, double contentW, double contentH,
                double scrollX, double scrollY, float t, bool rtl, std::array<float, 4> inset);

// Where an image of iw × ih goes in box, and which part of it (fractions).
struct Fitted {
  Rect dest, src;
};
Fitted fitIn(Fit fit, Rect box, float iw, float ih);

// The luminance shade of a colour: 0 (dark) to 3 (light).
std::uint8_t shadeOf(Color c);
// A colour's alpha byte times an opacity.
std::uint8_t alphaTimes(std::uint8_t a, float opacity);

// The element's padding box and corner radii for clipping its children.
std::pair<Rect, std::array<float, 4>> clipRect(const Node& n);
// The box less border and padding.
Rect contentBox(const Node& n);
// Sets the element's ink from its box in window units after its transform,
// widened by its children's (which must be set before).
void setInk(Node& n, Rect box);
// The element's own transform about its origin at its laid-out box.
scene::Affine transformAt(const Node& n);

}  // namespace detail
}  // namespace velk::ui
