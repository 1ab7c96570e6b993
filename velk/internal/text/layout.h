// Laid-out text: lines of positioned glyphs, and the records of caret and
// selection geometry asked of them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "velk/internal/text/style.h"

namespace velk::text {

// One positioned glyph.
struct Glyph {
  FontRef Font;
  uint32_t ID = 0;   // glyph id in the font; 0 for an inline object
  float Size = 0;    // the font size
  float X = 0;       // pen position in layout coordinates
  float Y = 0;       // on the baseline plus the engine's vertical offset (down is positive)
  float Advance = 0;
  int Cluster = 0;   // rune index of the cluster's first rune; the line's End for an ellipsis glyph
  int Runes = 0;     // runes of the cluster, at least 1; 0 for an ellipsis glyph
  bool RTL = false;
  bool Object = false;  // stands for one rune of an inline object
};

// Downstream (0): a position belongs to the text after it; upstream (1): to
// the text before it.
using Affinity = uint8_t;
inline constexpr Affinity Downstream = 0;
inline constexpr Affinity Upstream = 1;

struct CaretPosition {
  int Index = 0;
  text::Affinity Affinity = Downstream;
  friend bool operator==(const CaretPosition&, const CaretPosition&) = default;
};

// A half-open range of rune indexes.
struct Range {
  int Start = 0;
  int End = 0;
  friend bool operator==(const Range&, const Range&) = default;
};

struct Rect {
  float X = 0, Y = 0, W = 0, H = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Where a caret is drawn: its x, and the top and height of its line.
struct CaretBox {
  float X = 0, Top = 0, Height = 0;
  friend bool operator==(const CaretBox&, const CaretBox&) = default;
};

// A place the caret can stop on a line.
struct caretStop {
  CaretPosition position;
  float x = 0;
  int arrival = 0;  // +1 the right edge of its cluster, -1 the left, 0 neither
};

// One line of a layout.
struct Line {
  float X = 0;         // left edge, set by alignment
  float Y = 0;         // top
  float Width = 0;     // sum of the glyph advances, trailing white space left out unless kept
  float Height = 0;
  float Baseline = 0;  // Y + (Height - Ascent - Descent) / 2 + Ascent
  float Ascent = 0;
  float Descent = 0;
  int Start = 0;       // rune range [Start, End)
  int End = 0;
  bool RTL = false;    // base direction of the line's paragraph
  std::vector<Glyph> Glyphs;  // visual order, left to right

  // Caret caches, filled on first use on the main thread; not part of the
  // line's value.
  mutable std::vector<float> carets_;
  mutable std::vector<caretStop> stops_;
  mutable std::vector<float> upstream_;

  // The downstream caret x of every rune index from Start to End, built on
  // first use.
  std::span<const float> lineCarets() const;
};

// A laid-out text. Shared by every holder (std::shared_ptr<const Layout>)
// and never changed after it is made, except its caret caches.
struct Layout {
  text::Params Params;          // the request as given
  std::vector<char32_t> Runes;  // the text decoded, each invalid byte as U+FFFD
  std::vector<Line> Lines;      // top to bottom
  float Width = 0;              // the widest line
  float Height = 0;             // the sum of the line heights
  bool Truncated = false;       // text was left out for MaxLines; the last line ends with the ellipsis

  // Caret, hit-testing and selection geometry. Positions carry an affinity
  // that picks one of the two places an index can have at a wrap or a
  // direction change. The answers are cached on the layout on first use, so
  // one layout must not be asked from two threads at once.

  // Where the caret of a position is drawn; zero without lines.
  CaretBox CaretAt(CaretPosition p) const;
  // The position nearest to a point.
  CaretPosition PositionAt(float x, float y) const;
  // The position one visual step left (dir < 0) or right (dir > 0).
  CaretPosition MoveCaret(CaretPosition p, int dir) const;
  // The logical ranges, sorted and disjoint, that the visual selection
  // between anchor and focus covers.
  std::vector<Range> SelectionRanges(CaretPosition a, CaretPosition b) const;
  // The downstream caret of a rune index.
  CaretBox Caret(int index) const;
  // The rune index whose downstream caret is nearest to x on the line at y.
  int IndexAt(float x, float y) const;
  // The line holding a rune index; -1 without lines.
  int LineAt(int index) const;
  // Appends the rectangles that paint the runes [start, end) (either order);
  // `continues` selects everything from the smaller index on, the end of the
  // text marked. Rectangles already in `out` are never widened.
  std::vector<Rect>& AppendSelection(std::vector<Rect>& out, int start, int end, bool continues) const;
  std::vector<Rect> Selection(int start, int end) const;
  std::vector<Rect> SelectionOn(int start, int end, bool continues) const;
  std::vector<Rect> SelectionVisual(int start, int end, bool continues) const;

  // The caret stops of a line, sorted by x, built on first use.
  std::span<const caretStop> visualStops(int line) const;
  // The line of a position.
  int caretLine(int index, text::Affinity a) const;

  // Grapheme boundaries of Runes, filled on first use on the main thread.
  mutable std::vector<int> boundaries_;
  // The text system's generation when the layout was made: a later layout
  // keeps lines of this one only while fonts and language are the same.
  uint64_t generation_ = 0;
  // Runes [0, plainLTR_) are known to hold no right-to-left letter or
  // direction control: a later layout checks only what lies past them.
  int plainLTR_ = 0;
};
using LayoutRef = std::shared_ptr<const Layout>;

}  // namespace velk::text
