// Drawing one frame of the terminal view from the row display lists: the
// background and padding, cell backgrounds and the selection, the cursor,
// text, box-drawing cells and decorations, marked text and the scroll bar.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "velk/plugins/terminal/box.h"
#include "velk/plugins/terminal/session.h"
#include "velk/plugins/terminal/view.h"
#include "velk/ui/paint/paint.h"
#include "velk/ui/paint/path.h"

namespace velk::terminal {
namespace {

using namespace std::chrono_literals;

// Turns the state that layout left in the view (row display lists, cursor, colours, scroll bar)
// into painter calls in a fixed order: the window background, the padding extension, cell
// backgrounds and the selection, a filled block cursor, then text with boxes and decorations.
// After those come any other cursor shape, the glyphs under a block cursor redrawn in the cursor's
// text colour, marked text and the scroll bar. Both row passes walk rows in groups, which are
// recorded once all their rows stayed unchanged for a frame and replayed afterwards. Positions are
// in points, snapped so the grid origin falls on a device pixel.
ui::Color opaque(vt::RGB c) { return ui::Color{c.R, c.G, c.B, 255, {}}; }

// Callers apply this to device-pixel values, so lines and edges stay on whole pixels.
float rnd(float v) { return std::round(v); }

}  // namespace

// The colours are picked first, so callers get them even when the rectangle is left unset: for a
// hidden cursor, one outside the view, while marked text is shown, or in the dark half of a blink.
// Callers skip drawing unless its width is positive. The colour is the program's cursor colour,
// else a theme cursor colour with non-zero alpha, else the foreground. The text under it takes the
// theme's cursor text colour, else the background.
view::cursorBox view::cursorRect(float X, float Y, float cw, float ch) const {
  cursorBox b;
  const ui::Color dfg = opaque(colors.Foreground), dbg = opaque(colors.Background);
  b.c = colors.HasCursor ? opaque(colors.Cursor) : (theme && theme->Cursor.A ? theme->Cursor : dfg);
  b.text = theme && theme->CursorText.A ? theme->CursorText : dbg;
  if (!cursor.InView || !cursor.Visible || !preedit.empty()) return b;
  // Blinking runs on a 1.2 second period from blinkStart: on for the first 600 ms and off for the
  // rest, and only while focused, so an unfocused cursor stays on.
  if (focused && cursor.Blinking && now.Sub(blinkStart) % 1200ms >= 600ms) return b;
  int x = cursor.X;
  // On the second column of a wide character the cursor steps back to the first column, so it
  // covers the whole character.
  if (cursor.WideTail && x > 0) --x;
  const int y = cursor.Y;
  float w = cw;
  if (y >= 0 && y < static_cast<int>(lines.size())) {
    const auto& wide = lines[static_cast<size_t>(y)].wide;
    // The row's wide list holds the first column of each double-width character, and a cursor
    // there is two cells wide.
    if (std::find(wide.begin(), wide.end(), x) != wide.end()) w = 2 * cw;
  }
  const float s = scale;
  const float left = X + static_cast<float>(x) * cw, top = Y + static_cast<float>(y) * ch;
  switch (cursor.Style) {
    case 0: {
      // A bar 1.5 points wide, rounded to whole device pixels and at least one: 2 pixels at scale
      // 1, 3 pixels (1.5 points) at scale 2. It stays this narrow even on a wide character.
      b.r = {left, top, std::max(rnd(1.5F * s), 1.0F) / s, ch};
      break;
    }
    case 2: {
      const float h = std::max(rnd(1.5F * s), 1.0F) / s;
      b.r = {left, top + ch - h, w, h};
      break;
    }
    case 1:
      b.r = {left, top, w, ch};
      // Filled only while focused; otherwise draw strokes it as an outline after the text.
      b.block = focused;
      break;
    case 3:
      // A hollow block reported by the program: drawn as the outline.
      b.r = {left, top, w, ch};
      break;
    // Any other style is a filled block, whatever the focus.
    default:
      b.r = {left, top, w, ch};
      b.block = true;
  }
  return b;
}

void view::draw(ui::Painter& p, ui::Rect R) {
  const float s = scale;
  // The element's origin is snapped to a device pixel before the padding offset (already whole
  // device pixels) is added, then converted back to points. Cell sizes are whole device pixels
  // too, so every cell edge lands on a pixel.
  const float X = (rnd(R.X * s) + static_cast<float>(ox)) / s, Y = (rnd(R.Y * s) + static_cast<float>(oy)) / s;
  const float cw = static_cast<float>(cellW) / s, ch = static_cast<float>(cellH) / s;
  const float base = static_cast<float>(baseline) / s;
  const ui::Color dfg = opaque(colors.Foreground), dbg = opaque(colors.Background);
  if (!t->opts.Transparent) p.Fill(R, 0, dbg);
  if (paddingColor != PaddingPlain) extendPadding(p, R, X, Y, cw, ch);
  // Without a theme selection colour, the selection is the foreground at alpha 77, about 30
  // percent.
  ui::Color selc = theme && theme->Selection.A ? theme->Selection : dfg;
  if (!(theme && theme->Selection.A)) selc.A = 77;
  // A zero-alpha colour here means selected text keeps its own colours, since drawText overrides
  // only with a non-zero alpha.
  const ui::Color selText = theme ? theme->SelectionText : ui::Color{};
  // Rows that did not change since the last frame draw what they drew then;
  // anything every row depends on forgets all of it.
  const drawKey key{R, X, Y, cw, ch, base, s, font.size, selc, selText};
  // One group per kRowsPerGroup rows, rounded up, so a last partial group takes the remaining
  // rows.
  const std::size_t ngroups = (lines.size() + kRowsPerGroup - 1) / kRowsPerGroup;
  if (!(key == drawn) || groups.size() != ngroups) {
    for (rowCache& row : lines) row.back.Clear(), row.text.Clear();
    groups.assign(ngroups, rowGroup{});
    drawn = key;
  }
  // A row that changed in this frame is likely to change again soon (output
  // scrolling past): it is drawn as it is, and recorded once it has stayed
  // the same for a frame. A group is recorded once all its rows are.
  auto settled = [&](const rowCache& row) { return row.changed != painted; };
  // A group holding any row that changed this frame drops both recordings and its tried flags, so
  // it may be recorded again later.
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const std::size_t a = g * kRowsPerGroup, b = std::min(a + kRowsPerGroup, lines.size());
    for (std::size_t y = a; y < b; ++y) {
      if (settled(lines[y])) continue;
      rowGroup& grp = groups[g];
      grp.back.Clear(), grp.text.Clear();
      grp.backTried = grp.textTried = false;
      break;
    }
  }
  // The painter's state is read once for all the replays, and again after
  // any drawing afresh, which may repack a glyph atlas.
  ui::Recording::Place here = ui::Recording::Here(p);
  // Draws each group of rows with draw(y) per row: replayed whole, recorded
  // whole once all its rows are settled (and live, drawing paths, for none),
  // or row by row.
  auto grouped = [&](ui::Recording rowGroup::*rec, bool rowGroup::*tried, auto&& draw) {
    for (std::size_t g = 0; g < groups.size(); ++g) {
      rowGroup& grp = groups[g];
      // When the group's recording replays, none of its rows is visited.
      if ((grp.*rec).Replay(p, here)) continue;
      const std::size_t a = g * kRowsPerGroup, b = std::min(a + kRowsPerGroup, lines.size());
      // A group is recorded only if it has not been given up on and every row is settled and not
      // live. Live rows, which have curly underlines or box shapes drawn as paths, are drawn
      // afresh each frame.
      bool keep = !(grp.*tried);
      for (std::size_t y = a; y < b && keep; ++y) keep = settled(lines[y]) && !lines[y].live;
      auto each = [&] {
        for (std::size_t y = a; y < b; ++y) draw(y);
      };
      if (!keep) {
        // Rows are drawn one by one; each may still replay or record its own row-level drawing.
        each();
        continue;
      }
      (grp.*rec).Record(p, each);
      // Drawing that wrote glyph images is tried again in the next frame;
      // drawing that cannot be kept by reference is not.
      if ((grp.*rec).Held() && !(grp.*rec).Shared()) {
        // The flag stays set until a row of the group changes, which clears it at the top of the
        // frame.
        grp.*tried = true;
        (grp.*rec).Clear();
      }
    }
  };
  grouped(&rowGroup::back, &rowGroup::backTried, [&](std::size_t y) {
    rowCache& row = lines[y];
    // Most rows have no background of their own: nothing to draw or keep.
    if (row.bgs.empty() && !row.sel) {
      row.back.Clear();
      return;
    }
    if (row.back.Replay(p, here)) return;
    const float top = Y + static_cast<float>(y) * ch;
    auto back = [&] {
      for (const bgSpan& b : row.bgs) p.Fill({X + static_cast<float>(b.x0) * cw, top, static_cast<float>(b.x1 - b.x0) * cw, ch}, 0, b.c);
      // Selection columns are inclusive: selA 3 and selB 5 fill three cells.
      if (row.sel) p.Fill({X + static_cast<float>(row.selA) * cw, top, static_cast<float>(row.selB - row.selA + 1) * cw, ch}, 0, selc);
    };
    // Only a settled row records its fills; a row that just changed is drawn directly.
    if (settled(row)) {
      row.back.Record(p, back);
    } else {
      back();
    }
    here = ui::Recording::Here(p);
  });
  const cursorBox cur = cursorRect(X, Y, cw, ch);
  // A filled block goes under the text, so the glyphs in its cell can be redrawn over it in the
  // cursor's text colour further down.
  if (cur.block && cur.r.W > 0) {
    p.Fill(cur.r, 0, cur.c);
    here = ui::Recording::Here(p);
  }
  grouped(&rowGroup::text, &rowGroup::textTried, [&](std::size_t y) {
    rowCache& row = lines[y];
    // A live row never replays its row-level recording.
    if (!row.live && row.text.Replay(p, here)) return;
    const float top = Y + static_cast<float>(y) * ch;
    auto text = [&] {
      if (row.sel && selText.A) {
        const float a = X + static_cast<float>(row.selA) * cw, b = X + static_cast<float>(row.selB + 1) * cw;
        // With a selection text colour, the row is drawn three times, clipped to the areas left
        // of, inside and right of the selection, so only the middle takes the override. b is the
        // right edge of selB's cell.
        p.Clip({R.X, R.Y, a - R.X, R.H}, 0, [&] { drawText(p, row, X, top, cw, ch, base, {}); });
        p.Clip({a, R.Y, b - a, R.H}, 0, [&] { drawText(p, row, X, top, cw, ch, base, selText); });
        p.Clip({b, R.Y, R.X + R.W - b, R.H}, 0, [&] { drawText(p, row, X, top, cw, ch, base, {}); });
      } else {
        drawText(p, row, X, top, cw, ch, base, {});
      }
    };
    // Stamps the frame in which this row's text was last drawn.
    row.drawn = painted;
    if (row.live || !settled(row)) {
      text();
    } else {
      row.text.Record(p, text);
    }
    here = ui::Recording::Here(p);
  });
  // Bars, underlines and outlines go over the text, so glyphs cannot hide them.
  if (!cur.block && cur.r.W > 0) {
    // A hollow block the program asked for stays hollow; a block is hollow
    // while the view is not focused.
    if (cursor.Style == 3 || (!focused && cursor.Style == 1)) {
      // A stroke one device pixel wide.
      p.Stroke(cur.r, 0, 1 / s, cur.c);
    } else {
      p.Fill(cur.r, 0, cur.c);
    }
  }
  // The glyphs and box cells of the cursor's column are drawn again, clipped to the cursor, in the
  // cursor text colour, so they stay readable on the block.
  if (cur.block && cur.r.W > 0) {
    const int cy = cursor.Y;
    int cx = cursor.X;
    if (cursor.WideTail && cx > 0) --cx;
    if (cy >= 0 && cy < static_cast<int>(lines.size())) {
      const rowCache& row = lines[static_cast<size_t>(cy)];
      const float top = Y + static_cast<float>(cy) * ch;
      p.Clip(cur.r, 0, [&] {
        for (size_t i = 0; i < row.nruns; ++i) {
          const glyphRun& run = row.runs[i];
          for (size_t g = 0; g < run.glyphs.size(); ++g) {
            // Each glyph's column is the first column of its cluster, as shapeRun stores it.
            if (run.cols[g] == cx) p.Glyphs(std::span(&run.glyphs[g], 1), X, top + base, cur.text);
          }
        }
        for (const boxCell& b : row.boxes) {
          if (b.x == cx) drawBox(p, b.r, X + static_cast<float>(b.x) * cw, top, cw, ch, cur.text);
        }
      });
    }
  }
  // Marked text is shown only while focused; cursorRect hides the cursor meanwhile.
  if (!preedit.empty() && focused) drawPreedit(p, X, Y, cw, ch, base);
  drawScrollbar(p, R);
}

// Any colour in over with non-zero alpha replaces every run, box and decoration colour; a
// zero-alpha one keeps each element's own colour.
void view::drawText(ui::Painter& p, const rowCache& row, float X, float top, float cw, float ch, float base, ui::Color over) {
  auto col = [&](ui::Color c) { return over.A ? over : c; };
  for (size_t i = 0; i < row.nruns; ++i) {
    const glyphRun& run = row.runs[i];
    p.Glyphs(run.glyphs, X, top + base, col(run.c));
  }
  // Box cells are drawn as shapes at their column; buildRow left their characters out of the runs
  // as spaces.
  for (const boxCell& b : row.boxes) drawBox(p, b.r, X + static_cast<float>(b.x) * cw, top, cw, ch, col(b.c));
  // Each decoration is copied, so its colour can be replaced without touching the row's list.
  for (deco d : row.decos) {
    d.c = col(d.c);
    drawDeco(p, X, top, cw, ch, base, d);
  }
}

// Kinds 10 and 11 are the strike and the overline that buildRow adds; the other kinds are the
// cell's underline value.
void view::drawDeco(ui::Painter& p, float X, float top, float cw, float /*ch*/, float base, const deco& d) {
  const float s = scale, size = font.size, px = 1 / s;
  // Thickness is a fourteenth of the font size and the underline offset below the baseline a
  // tenth, each rounded to whole device pixels and at least one. At 13 points and scale 2, 26/14
  // gives 2 pixels thick and 26/10 gives 3 pixels below the baseline.
  const float th = std::max(rnd(size * s / 14), 1.0F) * px;
  const float u = std::max(rnd(size * s / 10), 1.0F) * px;
  const float left = X + static_cast<float>(d.x0) * cw, right = X + static_cast<float>(d.x1) * cw, w = right - left;
  const float b = top + base, v = b + u;
  switch (d.kind) {
    // Two lines, one thickness above and one thickness below the underline position.
    case 2:
      p.Fill({left, v - th, w, th}, 0, d.c);
      p.Fill({left, v + th, w, th}, 0, d.c);
      break;
    case 3: {
      // Kept per thread and reset on each call, so the path's storage is reused.
      thread_local ui::Path path;
      path.Reset();
      path.MoveTo(left, v);
      // Eight segments per cell follow a sine with a period of one cell and an amplitude of 1.5
      // thicknesses. A four-cell span makes 32 segments.
      const int n = static_cast<int>(8 * w / cw);
      for (int i = 1; i <= n; ++i) {
        const float dx = static_cast<float>(i) * w / static_cast<float>(n);
        path.LineTo(left + dx, v + 1.5F * th * std::sin(2 * std::numbers::pi_v<float> * dx / cw));
      }
      p.StrokePath(path, th, d.c);
      break;
    }
    case 4:
      // Square dots one thickness wide with equal gaps; the last dot is cut at the span's end.
      for (float x = left; x < right; x += 2 * th) p.Fill({x, v, std::min(th, right - x), th}, 0, d.c);
      break;
    case 5:
      // Dashes a quarter cell long, one every half cell.
      for (float x = left; x < right; x += cw / 2) p.Fill({x, v, std::min(cw / 4, right - x), th}, 0, d.c);
      break;
    case 10:
      // Placed at 0.3 of the font size above the baseline.
      p.Fill({left, b - 0.3F * size, w, th}, 0, d.c);
      break;
    case 11:
      p.Fill({left, top, w, th}, 0, d.c);
      break;
    default:
      p.Fill({left, v, w, th}, 0, d.c);
  }
}

// Continues row backgrounds into the padding around the grid. Rows qualify if every cell has a
// non-default background, or all rows do under the extend-all option or on the alternate screen.
void view::extendPadding(ui::Painter& p, ui::Rect R, float X, float Y, float cw, float ch) {
  if (lines.empty()) return;
  const bool all = paddingColor == PaddingExtendAll || alt;
  const float L = R.X, Rt = R.X + R.W, T = R.Y, B = R.Y + R.H;
  const float GL = X, GR = X + static_cast<float>(cols) * cw, GT = Y, GB = Y + static_cast<float>(lines.size()) * ch;
  auto qualifies = [&](const rowCache& r) { return all || r.filled; };
  for (size_t y = 0; y < lines.size(); ++y) {
    const rowCache& row = lines[y];
    if (!qualifies(row) || row.bgs.empty()) continue;
    const float top = Y + static_cast<float>(y) * ch;
    const bgSpan& f = row.bgs.front();
    // A span from column 0 extends left, and one reaching the last column extends right, unless
    // its cursor flag is set. buildRow sets that flag for a span begun by an inverse cell and
    // clears it once the span grows, so a lone inverse cell stays inside the grid.
    if (f.x0 == 0 && !f.cursor && L < GL) p.Fill({L, top, GL - L, ch}, 0, f.c);
    const bgSpan& l = row.bgs.back();
    if (l.x1 >= cols && !l.cursor && GR < Rt) p.Fill({GR, top, Rt - GR, ch}, 0, l.c);
  }
  auto edge = [&](const rowCache& row, float a, float b) {
    for (const bgSpan& sp : row.bgs) {
      if (sp.cursor) continue;
      const float left = sp.x0 == 0 ? L : GL + static_cast<float>(sp.x0) * cw;
      const float right = sp.x1 >= cols ? Rt : GL + static_cast<float>(sp.x1) * cw;
      p.Fill({left, a, right - left, b - a}, 0, sp.c);
    }
  };
  // The first row's spans also fill the top padding and the last row's the bottom, with spans at
  // either edge stretched into the corners.
  if (GT > T && qualifies(lines.front())) edge(lines.front(), T, GT);
  if (B > GB && qualifies(lines.back())) edge(lines.back(), GB, B);
}

// Shows the marked text at the cursor's cell in the regular font, on the background colour, with a
// one-device-pixel line along the cell's bottom. Its width is the furthest glyph edge, not a whole
// number of cells.
void view::drawPreedit(ui::Painter& p, float X, float Y, float cw, float ch, float base) {
  const std::vector<ui::Glyph> g = ui::Shape(preedit, fonts[0]);
  float w = 0;
  for (const ui::Glyph& x : g) w = std::max(w, x.X + x.Advance);
  const float left = X + static_cast<float>(cursor.X) * cw, top = Y + static_cast<float>(cursor.Y) * ch;
  const ui::Color dfg = opaque(colors.Foreground), dbg = opaque(colors.Background);
  p.Fill({left, top, w, ch}, 0, dbg);
  p.Glyphs(g, left, top + base, dfg);
  p.Fill({left, top + ch - 1 / scale, w, 1 / scale}, 0, dfg);
}

// The thumb is hidden when everything fits or the view is at the bottom. Its height is the visible
// share of the element, at least 24 points, and its top moves over the remaining height in
// proportion to Offset. With 1000 rows, 24 shown, Offset 488 and a 480-point element, h is 24 and
// the top is 488·456/976 = 228.
void view::drawScrollbar(ui::Painter& p, ui::Rect R) {
  const auto& sb = scrollbar;
  if (sb.Total <= sb.Len || sb.Offset + sb.Len >= sb.Total) return;
  const float total = static_cast<float>(sb.Total), len = static_cast<float>(sb.Len);
  const float h = std::max(R.H * len / total, 24.0F);
  const float top = R.Y + static_cast<float>(sb.Offset) * (R.H - h) / (total - len);
  ui::Color c = opaque(colors.Foreground);
  c.A = 89;
  // Inset 2 points at top and bottom, 4 points wide and 3 points from the right edge.
  p.Fill({R.X + R.W - 7, top + 2, 4, h - 4}, 2, c);
}

}  // namespace velk::terminal
