/*
 * Turns one box-drawing, block or Powerline character into geometry for a terminal cell. boxShape
 * snaps the cell's edges to device pixels. It then fills a boxGeometry with pixel rectangles for
 * blocks, shades and straight light, heavy or double lines, or with point-space paths for arrows,
 * rounded corners and diagonals. drawBox reuses one geometry per thread, scales the colour's alpha
 * for shades, and paints the rectangles before the paths. Line positions come from the snapped
 * cell edges, so cells of equal size put lines on the same pixel offsets and lines join across
 * cells.
 */
#include "velk/plugins/terminal/box.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "velk/ui/paint/paint.h"

namespace velk::terminal {
namespace {

// Line weights towards the top, right, bottom and left edge of U+2500 to
// U+257F, as four decimal digits (0 none, 1 light, 2 heavy, 3 double); -1
// where the character has no lines of this kind.
constexpr std::array<int, 128> kArms = {
    101,  202,  1010, 2020, -1,   -1,   -1,   -1,   -1,   -1,   -1,   -1,   110,  210,  120,  220,
    11,   12,   21,   22,   1100, 1200, 2100, 2200, 1001, 1002, 2001, 2002, 1110, 1210, 2110, 1120,
    2120, 2210, 1220, 2220, 1011, 1012, 2011, 1021, 2021, 2012, 1022, 2022, 111,  112,  211,  212,
    121,  122,  221,  222,  1101, 1102, 1201, 1202, 2101, 2102, 2201, 2202, 1111, 1112, 1211, 1212,
    2111, 1121, 2121, 2112, 2211, 1122, 1221, 2212, 1222, 2122, 2221, 2222, -1,   -1,   -1,   -1,
    303,  3030, 310,  130,  330,  13,   31,   33,   1300, 3100, 3300, 1003, 3001, 3003, 1310, 3130,
    3330, 1013, 3031, 3033, 313,  131,  333,  1303, 3101, 3303, 1313, 3131, 3333, -1,   -1,   -1,
    -1,   -1,   -1,   -1,   1,    1000, 100,  10,   2,    2000, 200,  20,   201,  1020, 102,  2010,
};

// Filled quarters of U+2596 to U+259F: upper-left 8, upper-right 4, lower-left 2, lower-right 1.
constexpr std::array<int, 10> kQuadrants = {0b0010, 0b0001, 0b1000, 0b1011, 0b1001,
                                            0b1110, 0b1101, 0b0100, 0b0110, 0b0111};

// std::round rounds halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3.
float roundHalfAway(float v) { return std::round(v); }

// Empty or inverted rectangles are dropped, so a zero-width cell yields no rectangles at all.
void rect(boxGeometry& g, float a, float b, float c, float d) {
  if (a >= c || b >= d) return;
  g.Rects.push_back({a, b, c, d});
}

// The cell's snapped pixel edges, its pixel width and height, and the scale it was snapped at.
struct cell {
  float X0, Y0, X1, Y1, W, H, s;
};

// Lower eighths U+2581..U+2588 give n = 1..8, and the top edge moves down by (8−n) eighths of H; n
// = 8 is the full block. Left blocks U+2589..U+258F give n = 7..1 eighths of W.
void drawBlock(boxGeometry& g, char32_t c, const cell& k) {
  const float X0 = k.X0, Y0 = k.Y0, X1 = k.X1, Y1 = k.Y1, W = k.W, H = k.H;
  if (c == 0x2580) return rect(g, X0, Y0, X1, Y0 + roundHalfAway(H / 2));
  if (c >= 0x2581 && c <= 0x2588) {
    const float n = static_cast<float>(c - 0x2580);
    return rect(g, X0, Y0 + roundHalfAway((1 - n / 8) * H), X1, Y1);
  }
  if (c >= 0x2589 && c <= 0x258F) {
    const float n = static_cast<float>(0x2590 - c);
    return rect(g, X0, Y0, X0 + roundHalfAway(W * n / 8), Y1);
  }
  if (c == 0x2590) return rect(g, X0 + roundHalfAway(W / 2), Y0, X1, Y1);
  if (c >= 0x2591 && c <= 0x2593) {
    // Shades fill the whole cell and set Alpha to 1, 2 or 3 quarters.
    g.Alpha = static_cast<int>(c - 0x2590);
    return rect(g, X0, Y0, X1, Y1);
  }
  if (c == 0x2594) return rect(g, X0, Y0, X1, Y0 + roundHalfAway(H / 8));
  if (c == 0x2595) return rect(g, X0 + roundHalfAway(0.875F * W), Y0, X1, Y1);
  // Only U+2596..U+259F reach here, so the index is 0..9. Both middle lines are rounded once and
  // shared, so quadrants meet without gap or overlap; for a 9 × 17 cell, mx = 5 and my = 9.
  const int q = kQuadrants[c - 0x2596];
  const float mx = X0 + roundHalfAway(W / 2), my = Y0 + roundHalfAway(H / 2);
  if (q & 8) rect(g, X0, Y0, mx, my);
  if (q & 4) rect(g, mx, Y0, X1, my);
  if (q & 2) rect(g, X0, my, mx, Y1);
  if (q & 1) rect(g, mx, my, X1, Y1);
}

// The four weights are the digits of the kArms entry; for example 1010 gives up 1, right 0, down
// 1, left 0. Light and heavy arms are rectangles centred on (CX, CY), and each runs past the
// centre by half the crossing width so that joins close. Light horizontal in a 10 × 20 cell gives
// {0,9,5,10} and {4,9,10,10}.
void drawArms(boxGeometry& g, int arms, const cell& k, float lw, float CX, float CY) {
  const int u = arms / 1000, r = arms / 100 % 10, d = arms / 10 % 10, l = arms % 10;
  // Weights 0 and 1 give lw and 2 gives 2·lw. Weight 3 gives 3·lw, the span of two double strokes
  // and their gap.
  auto T = [lw](int w) { return w <= 1 ? lw : static_cast<float>(w) * lw; };
  const float hw = std::max(T(l), T(r)), vw = std::max(T(u), T(d));
  const bool dblV = u == 3 || d == 3, dblH = l == 3 || r == 3;
  if (u == 1 || u == 2) {
    // If the crossing line is double and nothing goes down, the up arm stops at the lower edge of
    // the upper double stroke. For 0x255B this gives {4,0,5,9}.
    const float e = dblH && d == 0 ? CY - lw / 2 : CY + hw / 2;
    rect(g, CX - T(u) / 2, k.Y0, CX + T(u) / 2, e);
  }
  if (d == 1 || d == 2) {
    const float b = dblH && u == 0 ? CY + lw / 2 : CY - hw / 2;
    rect(g, CX - T(d) / 2, b, CX + T(d) / 2, k.Y1);
  }
  if (l == 1 || l == 2) {
    const float e = dblV && r == 0 ? CX - lw / 2 : CX + vw / 2;
    rect(g, k.X0, CY - T(l) / 2, e, CY + T(l) / 2);
  }
  if (r == 1 || r == 2) {
    const float b = dblV && l == 0 ? CX + lw / 2 : CX - vw / 2;
    rect(g, b, CY - T(r) / 2, k.X1, CY + T(r) / 2);
  }
  // Each double line is two strokes offset ±lw from the centre line. A stroke runs the whole cell
  // when both of its ends are double and its own side has no double arm.
  for (int side : {-1, 1}) {
    const float off = static_cast<float>(side) * lw;
    if (dblV) {
      const int a = side < 0 ? l : r;
      const float x0 = CX + off - lw / 2, x1 = CX + off + lw / 2;
      if (u == 3 && d == 3 && a != 3) {
        rect(g, x0, k.Y0, x1, k.Y1);
      } else {
        // A stroke stops short of the centre when a double arm leaves on its own side, forming the
        // inner corner. It reaches 1.5·lw past the centre when a perpendicular double line needs
        // its outer corner. In 0x2554, the left vertical stroke starts at y = 8 and the right one
        // at y = 10.
        float E = CY + lw / 2, S = CY - lw / 2;
        if (a == 3) {
          E = CY - lw / 2, S = CY + lw / 2;
        } else if (dblH) {
          E = CY + 1.5F * lw, S = CY - 1.5F * lw;
        }
        if (u == 3) rect(g, x0, k.Y0, x1, E);
        if (d == 3) rect(g, x0, S, x1, k.Y1);
      }
    }
    if (dblH) {
      const int a = side < 0 ? u : d;
      const float y0 = CY + off - lw / 2, y1 = CY + off + lw / 2;
      if (l == 3 && r == 3 && a != 3) {
        rect(g, k.X0, y0, k.X1, y1);
      } else {
        float E = CX + lw / 2, S = CX - lw / 2;
        if (a == 3) {
          E = CX - lw / 2, S = CX + lw / 2;
        } else if (dblV) {
          E = CX + 1.5F * lw, S = CX - 1.5F * lw;
        }
        if (l == 3) rect(g, k.X0, y0, E, y1);
        if (r == 3) rect(g, S, y0, k.X1, y1);
      }
    }
  }
}

// The returned reference is valid only until the next append to Paths.
ui::Path& newPath(boxGeometry& g) {
  g.Paths.emplace_back();
  return g.Paths.back();
}

}  // namespace

// Within U+2500..U+257F, characters without weights in kArms, such as U+2504, stay with the font,
// except the rounded corners and diagonals U+256D..U+2573. Beyond that, all block elements and the
// four arrows U+E0B0..U+E0B3 are shapes.
bool isBox(char32_t c) {
  if (c >= 0x2500 && c <= 0x257F) return kArms[c - 0x2500] >= 0 || (c >= 0x256D && c <= 0x2573);
  return (c >= 0x2580 && c <= 0x259F) || (c >= 0xE0B0 && c <= 0xE0B3);
}

// Resets to the defaults while the vectors keep their capacity.
void boxGeometry::clear() {
  Rects.clear();
  Alpha = 4;
  Paths.clear();
  Stroke = false;
  Width = 0;
}

void boxShape(boxGeometry& g, char32_t c, float x, float y, float w, float h, float s) {
  g.clear();
  // The !(s > 0) test also rejects a NaN scale.
  if (!isBox(c) || !(s > 0)) return;
  cell k{};
  k.s = s;
  // Each edge is snapped on its own, so neighbouring cells share pixel edges; x = 0, w = 5, s = 2
  // give X0 = 0 and X1 = 10.
  k.X0 = roundHalfAway(x * s), k.Y0 = roundHalfAway(y * s);
  k.X1 = roundHalfAway((x + w) * s), k.Y1 = roundHalfAway((y + h) * s);
  k.W = k.X1 - k.X0, k.H = k.Y1 - k.Y0;
  if (c >= 0x2580 && c <= 0x259F) return drawBlock(g, c, k);
  // Line width in pixels is the rounded scale, at least 1: 1 at scale 1, 2 at scale 2, 1 at scale
  // 0.4.
  const float lw = std::max(roundHalfAway(s), 1.0F);
  // Arrows point right for U+E0B0/E0B1 and left for U+E0B2/E0B3, in points (pixel edges divided by
  // s). The solid ones close and fill; the thin ones stroke lw/s points wide.
  if (c >= 0xE0B0) {
    ui::Path& p = newPath(g);
    if (c <= 0xE0B1) {
      p.MoveTo(k.X0 / s, k.Y0 / s).LineTo(k.X1 / s, (k.Y0 + k.H / 2) / s).LineTo(k.X0 / s, k.Y1 / s);
    } else {
      p.MoveTo(k.X1 / s, k.Y0 / s).LineTo(k.X0 / s, (k.Y0 + k.H / 2) / s).LineTo(k.X1 / s, k.Y1 / s);
    }
    if (c == 0xE0B0 || c == 0xE0B2) {
      p.Close();
    } else {
      g.Stroke = true, g.Width = lw / s;
    }
    return;
  }
  // The line's top-left pixel is floored so that the line covers whole pixels. For a 10 × 20 cell
  // with lw = 1, cx = 4 and cy = 9, so CX = 4.5 and CY = 9.5.
  const float cx = k.X0 + std::floor((k.W - lw) / 2), cy = k.Y0 + std::floor((k.H - lw) / 2);
  const float CX = cx + lw / 2, CY = cy + lw / 2;
  // Each rounded corner is a straight run to R from the centre, then a quadratic curve with its
  // control point at the centre; R is half the shorter side.
  if (c >= 0x256D && c <= 0x2573) {
    g.Stroke = true, g.Width = lw / s;
    const float R = std::min(k.W, k.H) / 2, mx = CX, my = CY;
    auto P = [s](float v) { return v / s; };
    switch (c) {
      case 0x256D:
        newPath(g).MoveTo(P(mx), P(k.Y1)).LineTo(P(mx), P(my + R)).QuadTo(P(mx), P(my), P(mx + R), P(my)).LineTo(P(k.X1), P(my));
        break;
      case 0x256E:
        newPath(g).MoveTo(P(mx), P(k.Y1)).LineTo(P(mx), P(my + R)).QuadTo(P(mx), P(my), P(mx - R), P(my)).LineTo(P(k.X0), P(my));
        break;
      case 0x256F:
        newPath(g).MoveTo(P(mx), P(k.Y0)).LineTo(P(mx), P(my - R)).QuadTo(P(mx), P(my), P(mx - R), P(my)).LineTo(P(k.X0), P(my));
        break;
      case 0x2570:
        newPath(g).MoveTo(P(mx), P(k.Y0)).LineTo(P(mx), P(my - R)).QuadTo(P(mx), P(my), P(mx + R), P(my)).LineTo(P(k.X1), P(my));
        break;
      default:
        if (c == 0x2571 || c == 0x2573) newPath(g).MoveTo(P(k.X1), P(k.Y0)).LineTo(P(k.X0), P(k.Y1));
        if (c == 0x2572 || c == 0x2573) newPath(g).MoveTo(P(k.X0), P(k.Y0)).LineTo(P(k.X1), P(k.Y1));
    }
    return;
  }
  // Every other character left here has weights in kArms, as isBox required.
  drawArms(g, kArms[c - 0x2500], k, lw, CX, CY);
}

void drawBox(ui::Painter& p, char32_t c, float x, float y, float w, float h, ui::Color col) {
  // Reused across calls so its vectors keep their capacity; each painting thread has its own.
  thread_local boxGeometry g;
  const float s = p.Scale();
  boxShape(g, c, x, y, w, h, s);
  ui::Color fill = col;
  if (g.Alpha != 4) {
    // Shade alpha is the colour's alpha times Alpha/4, rounded: A = 255 with Alpha = 1 gives
    // 63.75, which becomes 64.
    const long a = std::lround(static_cast<double>(col.A) * g.Alpha / 4.0 + 1e-9);
    fill.A = static_cast<std::uint8_t>(std::clamp(a, 0L, 255L));
  }
  // Rectangles go back to points for the painter; paths use col unscaled, because only shades
  // change Alpha.
  for (const pxRect& r : g.Rects) p.Fill({r.X0 / s, r.Y0 / s, (r.X1 - r.X0) / s, (r.Y1 - r.Y0) / s}, 0, fill);
  for (const ui::Path& path : g.Paths) {
    if (g.Stroke) {
      p.StrokePath(path, g.Width, col);
    } else {
      p.FillPath(path, col);
    }
  }
}

}  // namespace velk::terminal
