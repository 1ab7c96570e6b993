// Rich text: one paragraph of styled runs. A Span carries its text and the
// style of that text; the layout-affecting part of a list packs into one
// key string, so that changing only colours, decorations or backgrounds
// never lays the text out again.
//
//   ui::Span parts[] = {{.Text = "Build "}, {.Text = "passed", .Color = green, .Weight = 700}};
//   // in a Draw callback:
//   auto [w, h] = p.RichText(r.X, r.Y, r.W, parts);
#pragma once

#include <array>
#include <initializer_list>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velk/internal/text/style.h"
#include "velk/ui/core/span.h"
#include "velk/ui/ui.h"

namespace velk::text {
struct Line;
struct Layout;
}  // namespace velk::text

namespace velk::ui {

class Painter;

// A text element made of the spans: its text is their texts joined, and
// each run keeps its own style. The spans are copied into the pass.
Element RichText(Context& c, std::span<const Span> spans, std::source_location at = std::source_location::current());
Element RichText(Context& c, std::initializer_list<Span> spans,
                 std::source_location at = std::source_location::current());

namespace detail {

struct TextStyle;
struct Node;

// What an element (or a detached rich text) keeps of its last spans, so
// that unchanged spans are neither joined, converted nor packed again.
struct spanCache {
  std::string text;
  std::vector<text::Span> styles;
  std::string key;
  bool paints = false;
  std::vector<Span> inlineSpans;  // storage for paragraphs with child elements

  // The concatenated span texts; the cached string when unchanged.
  const std::string& join(std::span<const Span> spans);
  // Refreshes styles, key and paints.
  void update(std::span<const Span> spans);
};

// The spans key computed without a cache.
std::string encodeSpans(std::span<const Span> spans);

// What the painter needs of a span list: colours, backgrounds, decorations.
struct spanPaint {
  std::span<const Span> spans;
  std::span<const text::Span> styles;

  // The span of the rune, -1 when none.
  int spanAt(int rune) const;
  // The run's text colour: the span's when it has one, else def.
  Color color(int k, Color def) const;
  // Splits a line's glyphs into runs of one span: fn(k, i, j, minX, maxX).
  template <class F>
  void runs(const text::Line& line, F&& fn) const;
  void backgrounds(Painter& p, const text::Line& line, float ox, float oy) const;
  void lines(Painter& p, const text::Layout* l, int li, float ox, float oy, const TextStyle& ts, Color text) const;
};

// The engine's memo of detached measurements, replaced in turn. It holds
// more than a window measures in a frame (a text that gives way measures
// itself twice): a frame measuring more than it holds would miss on every
// one, laying out and allocating anew each frame.
inline constexpr int kMeasuredSpans = 64;
struct measuredSpans {
  std::vector<Span> spans;
  bool inUse = false;
  text::Params p;
};
struct richMemo {
  std::array<measuredSpans, kMeasuredSpans> measured;
  int nextMeasured = 0;
  spanCache scratch;  // the detached rich text being painted
  text::Style baseScratch;  // the base style of the last call, its strings' storage kept
  // Layout parameters for spans at a width, under the base style.
  const text::Params& richParams(std::span<const Span> spans, float width, const text::Style& base);
};

class Engine;
// The rich text element's node: the spans copied, their texts joined.
Node* coreRichText(Engine& e, std::span<const Span> spans, const std::source_location& at);
// What the painter needs of the element's spans; none when it has none or
// none of them paints (the element's colour then paints every glyph).
const spanPaint* paintSpans(const Node& n, spanPaint& storage);

}  // namespace detail
}  // namespace velk::ui
