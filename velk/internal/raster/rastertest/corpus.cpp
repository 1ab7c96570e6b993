/*
 * Builds the corpus of named scenes that the raster tests draw. A builder scales coordinates from
 * a 1440 × 900 design layout to the frame and appends fill, clip-push, clip-pop and hole ops to a
 * scene. Each fill returns its op so the caller can set paint, border and gradient fields before
 * appending anything else. Dashboard draws the sidebar, then the header, then a 3 × 3 grid of
 * cards that each show a different feature, then a toast; later ops lie over earlier ones. Corpus
 * adds the dashboard, a hand-built edges scene and the scenes from the other subject functions.
 */
#include "velk/internal/raster/rastertest/corpus.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

#include "velk/internal/raster/rastertest/palette.h"

namespace velk::raster::rastertest {

namespace {

using namespace palette;

using scene::Color;
using scene::Float4;
using scene::Kind;
using scene::Op;
using scene::Paint;
using scene::Rect;
using scene::Stop;

// Lays ops out in design pixels (1440 × 900) scaled to the frame.
struct builder {
  scene::Scene& s;
  // kx and ky scale each axis. kr scales radii; Dashboard sets it to the smaller of the two so
  // corners stay round when the frame's aspect differs from 1440 × 900.
  float kx, ky, kr;

  // For a 720 × 450 frame, kx = ky = 0.5, so at(232, 0, 1208, 64) gives {116, 0, 604, 32}.
  Rect at(float x, float y, float w, float h) const { return {x * kx, y * ky, w * kx, h * ky}; }
  Float4 radii(float r) const { return {r * kr, r * kr, r * kr, r * kr}; }
  Float4 radii(float a, float b, float c, float d) const { return {a * kr, b * kr, c * kr, d * kr}; }
  // The order is top, right, bottom, left, so the top and bottom widths scale with the vertical
  // factor and the side widths with the horizontal one.
  Float4 widths(float t, float r, float b, float l) const { return {t * ky, r * kx, b * ky, l * kx}; }
  Float4 points(float x0, float y0, float x1, float y1) const { return {x0 * kx, y0 * ky, x1 * kx, y1 * ky}; }

  // Appends a Fill op with one radius on all four corners. Callers finish setting fields on the
  // returned op before they append another op.
  Op& fill(float x, float y, float w, float h, Color c, float r = 0, bool continuous = false) {
    Op op;
    op.Kind = Kind::Fill;
    op.Rect = at(x, y, w, h);
    op.Radii = radii(r);
    op.Continuous = continuous;
    op.Color = c;
    s.Ops.push_back(op);
    return s.Ops.back();
  }
  // Each push must be matched by a later pop, and clips nest; the cards pair every push with a pop
  // in the same case.
  void push(float x, float y, float w, float h, float r, bool continuous = false) {
    Op op;
    op.Kind = Kind::PushClip;
    op.Rect = at(x, y, w, h);
    op.Radii = radii(r);
    op.Continuous = continuous;
    s.Ops.push_back(op);
  }
  void pop() {
    Op op;
    op.Kind = Kind::PopClip;
    s.Ops.push_back(op);
  }
  void hole(float x, float y, float w, float h, float r, float opacity) {
    Op op;
    op.Kind = Kind::Hole;
    op.Rect = at(x, y, w, h);
    op.Radii = radii(r);
    op.Opacity = opacity;
    s.Ops.push_back(op);
  }
  // Appends the stops to the scene's shared stop list and returns the half-open index range they
  // occupy. If s.Stops already holds 4 entries, adding 3 returns {4, 7}.
  std::array<std::int32_t, 2> stops(std::initializer_list<Stop> list) {
    const auto first = static_cast<std::int32_t>(s.Stops.size());
    s.Stops.insert(s.Stops.end(), list.begin(), list.end());
    return {first, static_cast<std::int32_t>(s.Stops.size())};
  }
  // A rounded bar standing for a line of text.
  void text(float x, float y, float w, float h, Color c) { fill(x, y, w, h, c, h / 3); }
};

// Shared text, secondary-text and divider colours used by the sidebar, header and cards.
constexpr Color kInk{40, 44, 56, 255};
constexpr Color kMuted{150, 155, 170, 255};
constexpr Color kLine{228, 230, 236, 255};

void sidebar(builder& b) {
  Op& bg = b.fill(0, 0, 232, 900, {24, 28, 38, 255});
  bg.Paint = Paint::LinearOklab;
  bg.Color2 = {38, 44, 72, 255};
  bg.Gradient = b.points(0, 0, 0, 900);

  Op& logo = b.fill(24, 24, 40, 40, kIndigo, 11, true);
  logo.Paint = Paint::ConicOklab;
  logo.Stops = b.stops({{kIndigo, 0}, {kSky, 0.33f}, {kViolet, 0.66f}, {kIndigo, 1}});
  logo.Gradient = {44 * b.kx, 44 * b.ky, 0.5f, 0};
  b.text(76, 38, 104, 14, {236, 238, 245, 255});

  const Color icons[] = {kIndigo, kSky, kEmerald, kAmber, kRose, kViolet, kSky, kEmerald, kAmber};
  // Nine navigation rows sit 42 apart, starting at 96, so the last row starts at 432. Row 2 gets
  // the translucent, bordered selection.
  for (int i = 0; i < 9; i++) {
    const float y = 96 + static_cast<float>(i) * 42;
    if (i == 2) {
      Op& sel = b.fill(12, y, 208, 36, {255, 255, 255, 30}, 9);
      sel.Border = b.widths(1, 1, 1, 1);
      sel.BorderColor = {255, 255, 255, 40};
    }
    b.fill(28, y + 10, 16, 16, icons[i], 5);
    if (i % 2 == 0) b.fill(184, y + 10, 24, 16, {255, 255, 255, 24}, 8);
    // Even rows carry a pill from x 184 to 208. On those rows the dot moves 28 left to x 172 so it
    // sits beside the pill rather than on it.
    b.fill(200 - (i % 2 == 0 ? 28.0f : 0.0f), y + 16, 4, 4, {120, 126, 146, 255}, 1);
    // Text widths vary between 70 and 139: row 1 gives 70 + 37 = 107, row 2 gives 70 + 74 % 70 =
    // 74.
    b.text(56, y + 12, 70 + static_cast<float>((i * 37) % 70), 12, {196, 201, 214, 255});
  }
  // The divider lies just below the last navigation row, which ends at 432 + 36 = 468.
  b.fill(24, 492, 184, 1, {255, 255, 255, 36});
  for (int i = 0; i < 6; i++) {
    const float y = 512 + static_cast<float>(i) * 48;
    // Avatar colours step through the icon list: contact 0 runs from icons[3] (kAmber) to icons[5]
    // (kViolet). The status dot at (46, y + 22) overlaps the avatar's lower right corner, which
    // spans 24 to 56.
    Op& avatar = b.fill(24, y, 32, 32, icons[(i + 3) % 9], 16);
    avatar.Paint = Paint::Linear;
    avatar.Color2 = icons[(i + 5) % 9];
    avatar.Gradient = b.points(24, y, 56, y + 32);
    avatar.Border = b.widths(2, 2, 2, 2);
    avatar.BorderColor = {255, 255, 255, 200};
    // Status colours cycle emerald, amber, grey with i % 3.
    const Color status = i % 3 == 0 ? kEmerald : (i % 3 == 1 ? kAmber : Color{120, 124, 138, 255});
    Op& dot = b.fill(46, y + 22, 11, 11, status, 5.5f);
    dot.Border = b.widths(2, 2, 2, 2);
    dot.BorderColor = {28, 32, 46, 255};
    b.text(68, y + 5, 90 + static_cast<float>((i * 29) % 40), 11, {222, 226, 236, 255});
    b.text(68, y + 21, 60, 8, {130, 136, 156, 255});
  }
  Op& me = b.fill(16, 816, 200, 64, {255, 255, 255, 14}, 12, true);
  me.Border = b.widths(1, 1, 1, 1);
  me.BorderColor = {255, 255, 255, 90};
  me.Dashed = true;
}

void header(builder& b) {
  Op& bar = b.fill(232, 0, 1208, 64, kWhite);
  // Only the bottom edge is bordered, which separates the header from the grid.
  bar.Border = b.widths(0, 0, 1, 0);
  bar.BorderColor = kLine;
  Op& search = b.fill(264, 14, 360, 36, {243, 244, 247, 255}, 18);
  search.Border = b.widths(1, 1, 1, 1);
  search.BorderColor = {220, 222, 228, 255};
  b.fill(280, 26, 12, 12, kMuted, 6);
  b.text(302, 27, 120, 10, {170, 174, 186, 255});
  Op& primary = b.fill(1276, 14, 140, 36, kIndigo, 10);
  primary.Paint = Paint::Linear;
  primary.Color2 = kViolet;
  primary.Gradient = b.points(1276, 14, 1416, 50);
  b.text(1306, 27, 80, 10, kWhite);
  Op& second = b.fill(1160, 14, 104, 36, kWhite, 10);
  second.Border = b.widths(1, 1, 1, 1);
  second.BorderColor = {210, 213, 222, 255};
  b.text(1184, 27, 56, 10, kInk);
  // Three tabs start at x 656, 726 and 796; only the third is drawn in ink.
  for (int i = 0; i < 3; i++) b.text(256 + 400 + static_cast<float>(i) * 70, 27, 56, 10, i == 2 ? kInk : kMuted);
  for (int i = 0; i < 2; i++) b.fill(1064 + static_cast<float>(i) * 44, 16, 32, 32, {243, 244, 247, 255}, 16);
}

// Draws the shared card frame: title, subtitle, three-dot menu, badge and three overlapping faces.
// The switch then fills the inner area with the feature picked by i; every i from 8 up takes the
// table.
void card(builder& b, int i, float x, float y, float w, float h) {
  Op& c = b.fill(x, y, w, h, kWhite, 16, true);
  c.Border = b.widths(1, 1, 1, 1);
  c.BorderColor = kLine;
  b.text(x + 20, y + 20, 120, 14, kInk);
  b.text(x + 20, y + 42, 80, 10, kMuted);
  for (int k = 0; k < 3; k++) b.fill(x + w - 44 + static_cast<float>(k) * 8, y + 24, 4, 4, kMuted, 2);
  Op& badge = b.fill(x + w - 110, y + 18, 52, 18, {238, 242, 255, 255}, 9);
  badge.Border = b.widths(1, 1, 1, 1);
  badge.BorderColor = {199, 210, 254, 255};
  b.text(x + w - 100, y + 24, 32, 6, kIndigo);
  const Color faces[] = {kSky, kAmber, kEmerald, kRose, kViolet};
  for (int k = 0; k < 3; k++) {
    Op& face = b.fill(x + w - 176 + static_cast<float>(k) * 16, y + 16, 22, 22, faces[(i + k) % 5], 11);
    face.Border = b.widths(2, 2, 2, 2);
    face.BorderColor = kWhite;
  }
  // The inner area leaves 68 above for the title row and 20 below. At the dashboard's card size of
  // about 370.7 × 249.3, this gives iw ≈ 330.7 and ih ≈ 161.3.
  const float ix = x + 20, iy = y + 68, iw = w - 40, ih = h - 88;
  switch (i) {
    case 0: {  // bar chart, multi-stop sRGB bars with rounded tops
      const auto grad = b.stops({{kSky, 0}, {kIndigo, 0.6f}, {kViolet, 1}});
      for (int k = 0; k < 12; k++) {
        // Bar height runs from 0.25 to 0.95 of ih. For k = 0, |sin 0.4| ≈ 0.389, so the bar is
        // about 0.52 of ih.
        const float bh = ih * (0.25f + 0.7f * std::fabs(std::sin(static_cast<float>(k) * 0.9f + 0.4f)));
        // The width is cut into 12 equal slots, and each bar is inset 3 on each side.
        const float bx = ix + static_cast<float>(k) * iw / 12 + 3;
        Op& bar = b.fill(bx, iy + ih - bh, iw / 12 - 6, bh, kIndigo);
        // Only the first two corners get radius 4; the others stay square.
        bar.Radii = b.radii(4, 4, 0, 0);
        bar.Paint = Paint::LinearStops;
        bar.Stops = grad;
        // The gradient spans the whole inner height rather than the bar's own height, so short
        // bars show only the part of the ramp nearest the bottom.
        bar.Gradient = b.points(bx, iy, bx, iy + ih);
      }
      b.fill(ix, iy + ih, iw, 1, kLine);
      // Four faint grid lines sit ih / 4.5 apart above the baseline.
      for (int k = 1; k < 5; k++) b.fill(ix, iy + ih - static_cast<float>(k) * ih / 4.5f, iw, 0.5f, {236, 238, 242, 200});
      break;
    }
    case 1: {  // conic gauges: rings of the paint through BorderPaint, Oklab and sRGB
      for (int k = 0; k < 2; k++) {
        // The diameter fits both half the width less 20 and the full height, less 4. With the
        // dashboard sizes this is min(145.3, 161.3) − 4 ≈ 141.3, centred in each half.
        const float d = std::min(iw / 2 - 20, ih) - 4;
        const float gx = ix + static_cast<float>(k) * iw / 2 + (iw / 2 - d) / 2, gy = iy + (ih - d) / 2;
        // A transparent fill with radius d / 2 is a circle with an empty inside, so only the
        // 14-wide border shows the conic paint.
        Op& ring = b.fill(gx, gy, d, d, {0, 0, 0, 0}, d / 2);
        ring.BorderPaint = true;
        ring.Border = b.widths(14, 14, 14, 14);
        ring.BorderColor = kWhite;
        ring.Paint = k == 0 ? Paint::ConicOklab : Paint::Conic;
        // The stops at 0.85 and 0.86 make a nearly hard step from rose to the grey track.
        ring.Stops = b.stops({{kEmerald, 0}, {kAmber, 0.5f}, {kRose, 0.85f}, {{236, 238, 242, 255}, 0.86f},
                              {{236, 238, 242, 255}, 1}});
        // The conic centre is computed in design pixels, then scaled to the frame.
        ring.Gradient = {(gx + d / 2) * b.kx, (gy + d / 2) * b.ky, 0, 0};
        b.text(gx + d / 2 - 24, gy + d / 2 - 8, 48, 16, kInk);
      }
      const Color legend[] = {kEmerald, kAmber, kRose};
      for (int k = 0; k < 3; k++) {
        b.fill(ix + static_cast<float>(k) * 90, iy + ih - 2, 8, 8, legend[k], 4);
        b.text(ix + 14 + static_cast<float>(k) * 90, iy + ih - 1, 50, 6, kMuted);
      }
      break;
    }
    case 2: {  // progress bars: clipped stripes
      const Color colors[] = {kIndigo, kEmerald, kAmber, kRose};
      for (int k = 0; k < 4; k++) {
        const float py = iy + static_cast<float>(k) * 38 + 8;
        b.text(ix, py, 70, 10, kMuted);
        b.text(ix + iw - 28, py, 28, 10, kInk);
        b.fill(ix, py + 16, iw, 12, {236, 238, 242, 255}, 6);
        // The clip matches the track's rounded shape, so the square-cornered bar gets a rounded
        // left end and is cut at the track's edges.
        b.push(ix, py + 16, iw, 12, 6);
        // Bars fill 0.30, 0.48, 0.66 and 0.84 of the track's width.
        Op& bar = b.fill(ix, py + 16, iw * (0.3f + 0.18f * static_cast<float>(k)), 12, colors[k]);
        bar.Paint = Paint::Stripes;
        bar.Color2 = {255, 255, 255, 255};
        // The second stripe colour is the bar colour halfway toward white; a channel of 40 becomes
        // (40 + 255) / 2 = 147.
        bar.Color2 = {static_cast<std::uint8_t>((colors[k].R + 255) / 2), static_cast<std::uint8_t>((colors[k].G + 255) / 2),
                      static_cast<std::uint8_t>((colors[k].B + 255) / 2), 255};
        // The first two values form a unit vector at 45 degrees (1/√2 each). None of the four
        // values is scaled to the frame.
        bar.Gradient = {0.70710677f, 0.70710677f, 6, 14};
        b.pop();
      }
      break;
    }
    case 3: {  // the same two gradients mixed in sRGB and in Oklab
      const std::pair<Color, Color> pairs[] = {{{0, 0, 0, 255}, kWhite}, {{30, 64, 255, 255}, {255, 220, 0, 255}}};
      // k / 2 picks the colour pair and k % 2 picks sRGB or Oklab mixing, so rows 0 and 1 run
      // black to white and rows 2 and 3 run blue to yellow.
      for (int k = 0; k < 4; k++) {
        const float gy = iy + static_cast<float>(k) * (ih / 4);
        Op& g = b.fill(ix, gy, iw, ih / 4 - 6, pairs[k / 2].first, 6);
        g.Paint = k % 2 == 0 ? Paint::Linear : Paint::LinearOklab;
        g.Color2 = pairs[k / 2].second;
        g.Gradient = b.points(ix, 0, ix + iw, 0);
      }
      break;
    }
    case 4: {  // nested rounded and continuous clips over overflowing content
      // The fills below extend 20 to 40 past the clip on every side, so their visible edges come
      // only from the clips.
      b.push(ix, iy, iw, ih, 28, true);
      b.fill(ix - 20, iy - 20, iw / 2 + 20, ih + 40, {224, 231, 255, 255});
      // The inner clip covers the middle half of the width, inside the outer continuous clip.
      b.push(ix + iw / 4, iy + 10, iw / 2, ih - 20, 40);
      Op& big = b.fill(ix - 40, iy - 40, iw + 80, ih + 80, kSky);
      big.Paint = Paint::LinearOklab;
      big.Color2 = kViolet;
      big.Gradient = b.points(ix, iy, ix + iw, iy + ih);
      b.fill(ix + iw / 2 - 10, iy - 30, 20, ih + 60, {255, 255, 255, 120});
      b.pop();
      // Drawn after the inner clip is popped, this panel reaches 1.2 iw and 1.5 ih, so only the
      // outer clip cuts it.
      b.fill(ix + iw * 0.7f, iy + ih * 0.5f, iw * 0.5f, ih, {244, 63, 94, 160}, 30, true);
      b.pop();
      break;
    }
    case 5: {  // dashed borders
      struct D {
        float x, w, r;
        Float4 widths;
        Color c;
      };
      // Each entry gives x offset and width as fractions of iw, a corner radius,
      // top/right/bottom/left border widths and a colour. The third column has borders of 1 at top
      // and bottom and 4 at the sides.
      const D ds[] = {{0, 0.3f, 0, {2, 2, 2, 2}, kIndigo},
                      {0.35f, 0.3f, 12, {3, 3, 3, 3}, kRose},
                      {0.7f, 0.3f, 6, {1, 4, 1, 4}, kEmerald}};
      for (const D& d : ds) {
        Op& o = b.fill(ix + d.x * iw, iy + 4, d.w * iw, ih - 8, {0, 0, 0, 0}, d.r);
        o.Border = b.widths(d.widths[0], d.widths[1], d.widths[2], d.widths[3]);
        o.BorderColor = d.c;
        o.Dashed = true;
        for (int k = 0; k < 3; k++) {
          // Lines shrink to 0.70, 0.55 and 0.40 of the column width.
          b.text(ix + d.x * iw + 12, iy + 18 + static_cast<float>(k) * 18, d.w * iw * (0.7f - 0.15f * static_cast<float>(k)), 8, kMuted);
        }
      }
      break;
    }
    case 6: {  // holes: a web view's place, and a half-erased panel
      Op& web = b.fill(ix, iy, iw / 2 - 8, ih, {250, 250, 252, 255}, 10);
      web.Border = b.widths(1, 1, 1, 1);
      web.BorderColor = kLine;
      b.hole(ix + 6, iy + 6, iw / 2 - 20, ih - 12, 6, 0);
      Op& panel = b.fill(ix + iw / 2 + 8, iy, iw / 2 - 8, ih, kAmber, 10);
      panel.Paint = Paint::Linear;
      panel.Color2 = kRose;
      panel.Gradient = b.points(ix + iw / 2, iy, ix + iw, iy + ih);
      b.hole(ix + iw / 2 + 24, iy + 16, iw / 2 - 40, ih - 32, 20, 0.5f);
      // The text is appended after the hole, so it lies over the hole.
      for (int k = 0; k < 3; k++) b.text(ix + iw / 2 + 36, iy + 28 + static_cast<float>(k) * 16, 80 - static_cast<float>(k) * 18, 8, kWhite);
      break;
    }
    case 7: {  // multi-stop rainbows in sRGB and Oklab; 40 stops of which 32 count
      for (int k = 0; k < 2; k++) {
        Op& r = b.fill(ix, iy + static_cast<float>(k) * (ih / 3), iw, ih / 3 - 8, kRose, 8);
        r.Paint = k == 0 ? Paint::LinearStops : Paint::LinearStopsOklab;
        // Each rainbow appends its own stop range, even though both ranges hold the same five
        // stops.
        r.Stops = b.stops({{kRose, 0}, {kAmber, 0.25f}, {kEmerald, 0.5f}, {kSky, 0.75f}, {kViolet, 1}});
        r.Gradient = b.points(ix, 0, ix + iw, 0);
      }
      Op& many = b.fill(ix, iy + 2 * (ih / 3), iw, ih / 3 - 8, kInk, 8);
      many.Paint = Paint::LinearStops;
      // The 40 stops are appended by hand in a loop. Their positions k / 39 run from 0 at k = 0 to
      // exactly 1 at k = 39.
      const auto first = static_cast<std::int32_t>(b.s.Stops.size());
      for (int k = 0; k < 40; k++) {
        // Stops alternate between red 40 / green 215 and red 220 / green 35.
        const auto v = static_cast<std::uint8_t>(k % 2 == 0 ? 40 : 220);
        b.s.Stops.push_back({{v, static_cast<std::uint8_t>(255 - v), 200, 255}, static_cast<float>(k) / 39});
      }
      many.Stops = {first, static_cast<std::int32_t>(b.s.Stops.size())};
      many.Gradient = b.points(ix, 0, ix + iw, 0);
      break;
    }
    default: {  // a table with a translucent selection and outlined pills
      for (int k = 0; k < 5; k++) {
        const float ry = iy + static_cast<float>(k) * (ih / 5);
        // Even rows get a light tint; odd rows are white.
        Op& row = b.fill(ix, ry, iw, ih / 5, k % 2 == 0 ? Color{248, 249, 251, 255} : kWhite);
        row.Border = b.widths(0, 0, 1, 0);
        row.BorderColor = kLine;
        // The translucent selection is laid over row 2 after its background.
        if (k == 2) b.fill(ix, ry, iw, ih / 5, {99, 102, 241, 36});
        b.text(ix + 10, ry + ih / 10 - 5, 90, 10, kInk);
        b.fill(ix + 110, ry + ih / 10 - 4, 60, 8, kMuted, 4);
        // The pill's fill is fully transparent. With BorderPaint, its linear gradient from Color
        // (emerald or amber) to kSky shows in the 1.5-wide border.
        Op& pill = b.fill(ix + iw - 90, ry + ih / 10 - 9, 76, 18, {255, 255, 255, 0}, 9);
        pill.BorderPaint = true;
        pill.Paint = Paint::Linear;
        pill.Color = k % 2 == 0 ? kEmerald : kAmber;
        pill.Color2 = kSky;
        pill.Gradient = b.points(ix + iw - 90, 0, ix + iw - 14, 0);
        pill.Border = b.widths(1.5f, 1.5f, 1.5f, 1.5f);
        pill.BorderColor = kWhite;
      }
      break;
    }
  }
}

}  // namespace

// Builds the dashboard for a w × h frame, with each axis scaled separately from the 1440 × 900
// design.
scene::Scene Dashboard(std::int64_t w, std::int64_t h) {
  scene::Scene s;
  s.Reset(w, h, {243, 244, 247, 255});
  s.Scale = static_cast<float>(w) / 1440;
  const float kx = static_cast<float>(w) / 1440, ky = static_cast<float>(h) / 900;
  builder b{s, kx, ky, std::min(kx, ky)};
  sidebar(b);
  header(b);
  const float gx = 256, gy = 88, gap = 24;
  // Three columns and rows with two 24 gaps: cw = (1160 − 48) / 3 ≈ 370.7 and ch = (796 − 48) / 3
  // ≈ 249.3. The grid spans x 256 to 1416 and y 88 to 884.
  const float cw = (1160 - 2 * gap) / 3, ch = (796 - 2 * gap) / 3;
  for (int i = 0; i < 9; i++) {
    // i % 3 picks the column and i / 3 the row; card 4 starts at about (650.7, 361.3).
    card(b, i, gx + static_cast<float>(i % 3) * (cw + gap), gy + static_cast<float>(i / 3) * (ch + gap), cw, ch);
  }
  // A translucent toast floating over the grid.
  Op& toast = b.fill(1096, 820, 320, 56, {20, 22, 30, 220}, 14, true);
  toast.Border = b.widths(1, 1, 1, 1);
  toast.BorderColor = {255, 255, 255, 50};
  b.fill(1112, 838, 20, 20, kEmerald, 10);
  b.text(1144, 836, 160, 10, {236, 238, 245, 255});
  b.text(1144, 852, 100, 8, {150, 156, 172, 255});
  return s;
}

std::vector<NamedScene> Corpus() {
  std::vector<NamedScene> out;
  out.push_back({"dashboard", Dashboard(1440, 900)});

  // Edges: fractional rectangles, every corner style, opaque and translucent.
  scene::Scene e;
  // The edges scene is 320 × 200 on white, built at scale 1 so coordinates are frame pixels.
  e.Reset(320, 200, {255, 255, 255, 255});
  builder b{e, 1, 1, 1};
  for (int k = 0; k < 6; k++) {
    // Six columns sit 51.5 apart from 10.25, with radii 0, 4, …, 20. The continuous flag
    // alternates and is opposite between the first two rows. The last column ends at 267.75 + 40.4
    // = 308.15.
    const float x = 10.25f + static_cast<float>(k) * 51.5f;
    b.fill(x, 10.5f, 40.4f, 40.3f, kIndigo, static_cast<float>(k) * 4, k % 2 == 1);
    b.fill(x, 60.75f, 40.4f, 40.3f, {244, 63, 94, 128}, static_cast<float>(k) * 4, k % 2 == 0);
    Op& ring = b.fill(x, 110.1f, 40.4f, 40.3f, {0, 0, 0, 0}, static_cast<float>(k) * 4, k % 2 == 0);
    // Set directly because the scale is 1: 1.5 at the top and bottom and 3 at the sides.
    ring.Border = {1.5f, 3, 1.5f, 3};
    ring.BorderColor = kInk;
  }
  // Hairlines 0.4 tall and 0.3 wide, starting off the pixel grid.
  b.fill(0.3f, 160.6f, 319.4f, 0.4f, kInk);
  b.fill(0.3f, 170, 0.3f, 30, kInk);
  out.push_back({"edges", std::move(e)});
  out.push_back({"shadows", Shadows()});
  out.push_back({"text", Text()});
  out.push_back({"images", Images()});
  out.push_back({"transforms", Transforms()});
  out.push_back({"frosted", Frosted()});
  out.push_back({"faults", Faults()});
  out.push_back({"everything", Everything(1440, 900)});
  return out;
}

}  // namespace velk::raster::rastertest
