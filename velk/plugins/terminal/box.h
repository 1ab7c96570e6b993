// Box-drawing, block and Powerline arrow characters drawn as shapes that
// fill their cell exactly, snapped to device pixels, so that lines run on
// seamlessly from cell to cell and row to row whatever the font.
//
//   if (terminal::isBox(U'─')) terminal::drawBox(p, U'─', x, y, cw, ch, fg);
#pragma once

#include <cstdint>
#include <vector>

#include "velk/ui/paint/path.h"
#include "velk/ui/ui.h"

namespace velk::ui {
class Painter;
}

namespace velk::terminal {

// Whether the character is drawn as a shape rather than by the font.
bool isBox(char32_t c);

// A rectangle in device pixels, from (X0, Y0) to (X1, Y1); edges of heavy
// lines may fall on half pixels.
struct pxRect {
  float X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
  friend bool operator==(const pxRect&, const pxRect&) = default;
};

// What a character's shape is made of in one cell: pixel rectangles filled in
// the colour (its alpha scaled by Alpha/4 for the shades), then paths in
// points, filled or stroked Width points wide.
struct boxGeometry {
  std::vector<pxRect> Rects;
  int Alpha = 4;
  std::vector<ui::Path> Paths;
  bool Stroke = false;
  float Width = 0;
  void clear();
};

// The shape of c in the cell (x, y, w, h) in points at `scale` pixels a
// point; empty for a character that is not drawn as a shape. `g` keeps its
// storage.
void boxShape(boxGeometry& g, char32_t c, float x, float y, float w, float h, float scale);

// Draws c's shape in the cell in colour `col`.
void drawBox(ui::Painter& p, char32_t c, float x, float y, float w, float h, ui::Color col);

}  // namespace velk::terminal
