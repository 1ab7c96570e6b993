// Fonts, metrics and shaped glyphs for components that draw text one cell
// or one glyph at a time (a terminal grid, a code view with per-character
// colours): shape once with Shape, keep the glyphs, and draw them every
// frame with Painter::Glyphs. The result looks exactly like element text at
// the same size and colour.
//
//   ui::Font mono{.Family = "monospace", .Size = 13};
//   std::vector<ui::Glyph> row = ui::Shape("ls -la", mono);
//   // in a Draw callback:
//   p.Glyphs(row, r.X, r.Y + mono.Metrics().Ascent, ui::RGBA(220, 220, 220));
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velk::text {
class System;
struct Font;
}  // namespace velk::text

namespace velk::ui {

struct FontMetrics {
  float Ascent = 0, Descent = 0, LineGap = 0;  // points; LineGap never negative
  friend bool operator==(const FontMetrics&, const FontMetrics&) = default;
};

// A font request.
struct Font {
  std::string Family;  // empty: the default family
  float Size = 0;      // points
  int Weight = 0;      // 400 regular, 700 bold
  bool Italic = false;
  std::string Features;      // OpenType feature settings, "liga=0, tnum"
  std::string Lang;          // the language used for shaping
  bool Thicken = false;      // draw with the engine's thickened shading
  bool Antialiased = false;  // plain greyscale anti-aliasing, never subpixel

  // Ascent, descent and line gap of the font (any thread).
  FontMetrics Metrics() const;
};

// One shaped glyph.
struct Glyph {
  int Cluster = 0;    // where the glyph's character cluster begins in the shaped string
  int Runes = 0;      // code points in that cluster
  float X = 0;        // pen position from the start of its line, points
  float Advance = 0;  // points

  std::shared_ptr<const text::Font> font;
  std::uint32_t id = 0;
  bool thick = false, flat = false;
};

// The glyphs of s in f, every line's in order; only explicit line breaks
// make more lines, and each line's X restarts at 0. Spaces are kept.
std::vector<Glyph> Shape(std::string_view s, const Font& f);

namespace detail {
// Shape and Font::Metrics on a given text system.
std::vector<Glyph> shapeWith(text::System& sys, std::string_view s, const Font& f);
FontMetrics metricsWith(text::System& sys, const Font& f);
}  // namespace detail

}  // namespace velk::ui
