// The frame of the terminal view before drawing: cell metrics from the font,
// the grid that fits the element, the emulator's snapshot, and the display
// list of each changed row (background spans, fitted glyph runs,
// decorations, shape-drawn cells), with shaped text cached across frames.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "base/strings.h"
#include "velk/plugins/terminal/box.h"
#include "velk/plugins/terminal/session.h"
#include "velk/plugins/terminal/view.h"
#include "velk/ui/paint/paint.h"

namespace velk::terminal {
namespace {

// Prepares each frame's data before draw runs. Four font variants, the cell size and the baseline
// in device pixels, and the grid that fits the element after padding all come from the font and
// padding options. paint then copies the emulator's render state under the session locks and
// rebuilds each row that changed. For each row, buildRow resolves styles to colours, merges
// background spans and decorations, collects box cells, and splits text into runs by variant and
// colour, which shapeRun shapes through an LRU cache and fits to their cells. Rows are rewritten
// in place and stamped with the frame only when something differs.
ui::Color opaque(vt::RGB c) { return ui::Color{c.R, c.G, c.B, 255, {}}; }

// Compares the four channels only.
bool sameColor(const ui::Color& a, const ui::Color& b) { return a.R == b.R && a.G == b.G && a.B == b.B && a.A == b.A; }

}  // namespace

// Mixes the text hash with the variant and the size factor, so runs that differ only in weight,
// slant or refit size get distinct keys.
std::size_t shapeKeyHash::operator()(const shapeKeyView& k) const noexcept {
  std::size_t h = std::hash<std::string_view>{}(k.text);
  h ^= static_cast<std::size_t>(k.variant) * std::size_t{0x9E3779B9};
  h ^= std::hash<float>{}(k.scale) + std::size_t{0x7F4A7C15} + (h << 6) + (h >> 2);
  return h;
}

// A hit moves the entry to the front of the recency list; splice moves the node without
// invalidating the map's iterator to it. The pointer lasts until the entry is evicted or the cache
// is cleared.
const std::vector<ui::Glyph>* lru::get(const shapeKeyView& k) {
  auto it = m_.find(k);
  if (it == m_.end()) return nullptr;
  order_.splice(order_.begin(), order_, it->second);
  return &it->second->g;
}

// shape puts only after a miss, so there is no duplicate check here. At capacity the least
// recently used entry, at the list's back, is evicted first. The returned reference lasts until
// this entry is evicted in turn.
const std::vector<ui::Glyph>& lru::put(shapeKey k, std::vector<ui::Glyph> g) {
  if (m_.size() >= cap_ && !order_.empty()) {
    m_.erase(order_.back().k);
    order_.pop_back();
  }
  order_.push_front({std::move(k), std::move(g)});
  m_.emplace(order_.front().k, order_.begin());
  return order_.front().g;
}

void lru::clear() {
  m_.clear();
  order_.clear();
}

void view::layout(ui::Rect r, float s) {
  // The key is made only when the font option, the zoom or the scale moved
  // since it was last made, so that a steady frame copies no names.
  std::optional<fontKey> changed;
  {
    std::lock_guard lock(t->mu);
    const Font& o = t->opts.Font;
    const Font& m = fontMade;
    if (!(scale == s && fontSizeMade == t->fontSize && o.Family == m.Family && o.Size == m.Size &&
          o.Weight == m.Weight && o.Features == m.Features && o.LineHeight == m.LineHeight && o.Thicken == m.Thicken)) {
      fontMade = o, fontSizeMade = t->fontSize;
      Font f = o;
      // The session's font size, when positive, overrides the option's size.
      if (t->fontSize > 0) f.Size = t->fontSize;
      changed = f.key(s);
    }
  }
  // Fonts and metrics are rebuilt only when the key or the scale really differs, not whenever the
  // options were touched.
  if (changed && (!(*changed == font) || scale != s)) {
    font = std::move(*changed);
    scale = s;
    for (int i = 0; i < 4; ++i) {
      ui::Font& u = fonts[i];
      u.Family = font.family;
      u.Size = font.size;
      u.Features = font.features;
      u.Thicken = font.thicken;
      // Variants 1 and 3 are bold and 2 and 3 italic, matching resolve's variant of bold plus
      // twice italic. Bold adds 300 to the weight and is kept between 700 and 900: 400 becomes
      // 700, 500 becomes 800, and 700 becomes 900.
      u.Weight = (i == 1 || i == 3) ? std::min(std::max(font.weight + 300, 700), 900) : font.weight;
      u.Italic = i >= 2;
      u.Lang.clear();
      u.Antialiased = false;
    }
    const ui::FontMetrics m = fonts[0].Metrics();
    std::string probe;
    // The cell width is the widest advance among printable ASCII, so each of those characters fits
    // in one cell.
    for (char c = 0x20; c <= 0x7E; ++c) probe += c;
    float adv = 0;
    for (const ui::Glyph& g : ui::Shape(probe, fonts[0])) adv = std::max(adv, g.Advance);
    const double lh = font.lineHeight > 0 ? static_cast<double>(font.lineHeight) : 1.0;
    const double sd = static_cast<double>(s);
    // Sizes are rounded up to whole device pixels with 0.05 of slack, so 16.04 pixels gives 16
    // rather than 17. They never drop below one.
    cellW = std::max(static_cast<int>(std::ceil(static_cast<double>(adv) * sd - 0.05)), 1);
    const double asc = static_cast<double>(m.Ascent), desc = static_cast<double>(m.Descent);
    cellH = std::max(static_cast<int>(std::ceil(lh * (asc + desc + static_cast<double>(m.LineGap)) * sd - 0.05)), 1);
    // The baseline splits any spare cell height, from the line gap or the line height, evenly
    // above and below the ascent and descent.
    baseline = static_cast<int>(std::round(asc * sd + (cellH - (asc + desc) * sd) / 2));
    // Cached shapes and row display lists were made with the old font.
    shaped.clear();
    lines.clear();
  }
  Padding pad;
  {
    std::lock_guard lock(t->mu);
    pad = t->opts.Padding;
    paddingColor = t->opts.PaddingColor;
  }
  float px = 6, py = 4;
  // The default padding is 6 by 4 points; any explicit value replaces both, and negative values
  // count as zero.
  if (pad.X != 0 || pad.Y != 0) px = std::max(pad.X, 0.0F), py = std::max(pad.Y, 0.0F);
  ox = static_cast<int>(std::round(px * s));
  oy = static_cast<int>(std::round(py * s));
  // Columns and rows fill the element's device size less padding on both sides, at least one of
  // each. 480 points at scale 1 with 6 points of padding leaves 468 pixels, which is 52 columns of
  // 9 pixels.
  cols = std::max((static_cast<int>(std::round(r.W * s)) - 2 * ox) / cellW, 1);
  rows = std::max((static_cast<int>(std::round(r.H * s)) - 2 * oy) / cellH, 1);
}

void view::paint(ui::Painter& p, ui::Rect r) {
  // Rows stamp this frame number when they change, and draw compares against it.
  ++painted;
  layout(r, p.Scale());
  std::unique_lock mu(t->mu);
  // Without an emulator or a render state, only the theme background is filled.
  if (!t->term || !t->rs) {
    const bool transparent = t->opts.Transparent;
    mu.unlock();
    if (!transparent && theme) p.Fill(r, 0, theme->Background);
    return;
  }
  t->viewResize(cols, rows, cellW, cellH);
  if (ticking && gesture) autoscroll();
  // A program that began synchronized output and never ended it is shown
  // again after a second. Turning the mode off reports the hold's end
  // through the emulator's callback, which takes rmu itself: rmu must not be
  // held here.
  bool expired = false;
  {
    std::lock_guard rlock(t->rmu);
    expired = t->held && sessionClock()->Now() - t->heldSince > std::chrono::seconds(1);
  }
  if (expired) t->term->SetMode(2026, false);
  // rmu is taken after mu, and it stays held through building and drawing.
  std::unique_lock rmu(t->rmu);
  if (expired) t->held = false;
  const bool hold = t->held;
  vt::RenderState& rs = *t->rs;
  // While held, the render state is not updated, so the rows keep showing the screen from before
  // the hold.
  if (!hold) (void)rs.BeginUpdate(*t->term);
  scrollbar = t->term->Scrollbar();
  alt = t->term->AltScreen();
  const std::uint64_t selections = t->term->SelectionChanges();
  // mu is released before EndUpdate; what follows reads only the render state, under rmu.
  mu.unlock();
  if (!hold) rs.EndUpdate();
  const vt::Colors c = rs.Colors();
  // Resolved colours are baked into the display lists, so a Dirty() of 2 or any differing byte of
  // the colours rebuilds every row.
  bool full = rs.Dirty() == 2 || std::memcmp(&c, &colors, sizeof c) != 0;
  colors = c;
  cursor = rs.Cursor();
  const auto [ncols, nrows] = rs.Size();
  // A changed row count marks every row for rebuilding.
  if (static_cast<int>(lines.size()) != nrows) {
    lines.resize(static_cast<size_t>(std::max(nrows, 0)));
    for (rowCache& l : lines) l.ok = false;
    full = true;
  }
  // Nothing to read when no row is marked and no selection was set since
  // the last frame: an idle frame does not walk the rows.
  bool look = full || hold || rs.Dirty() != 0 || selections != selectionsSeen;
  for (std::size_t y = 0; y < lines.size() && !look; ++y) look = !lines[y].ok;
  selectionsSeen = selections;
  if (look && !rs.Rows()) {
    for (int y = 0; y < nrows && rs.NextRow(); ++y) {
      rowCache& row = lines[static_cast<size_t>(y)];
      // A selection change leaves the row's cells (and its dirty mark) as
      // they were, so the selected span is compared too.
      const auto [sa, sb, sel] = rs.RowSelection();
      const bool moved = sel != row.sel || (sel && (sa != row.selA || sb != row.selB));
      // Only rows that are new, marked dirty or whose selection moved are rebuilt, or every row on
      // a full rebuild.
      if (full || !row.ok || moved || rs.RowDirty()) buildRow(row, rs, ncols);
    }
  }
  rs.Clean();
  draw(p, r);
}

// Kind 1 takes a palette entry, kind 2 a direct colour, and anything else the default; hasBg and
// hasUl record only explicit colours. Inverse swaps foreground and background and always counts as
// a background, so an inverse default cell is painted in the foreground colour.
resolved view::resolve(const vt::Style& st) const {
  const ui::Color dfg = opaque(colors.Foreground), dbg = opaque(colors.Background);
  auto pick = [&](const vt::Color& k, ui::Color def) {
    if (k.Kind == 1) return opaque(colors.Palette[k.Index]);
    if (k.Kind == 2) return opaque(k.RGB);
    return def;
  };
  resolved r;
  r.fg = pick(st.FG, dfg);
  r.bg = pick(st.BG, dbg);
  r.hasBg = st.BG.Kind == 1 || st.BG.Kind == 2;
  r.ul = pick(st.UnderlineColor, dfg);
  r.hasUl = st.UnderlineColor.Kind == 1 || st.UnderlineColor.Kind == 2;
  if (st.Inverse) {
    std::swap(r.fg, r.bg);
    r.hasBg = true;
    r.inverse = true;
  }
  // Faint halves the foreground alpha, rounding half up: 255 becomes 128.
  if (st.Faint) r.fg.A = static_cast<std::uint8_t>(std::clamp(std::lround(r.fg.A * 0.5 + 1e-9), 0L, 255L));
  r.variant = (st.Bold ? 1 : 0) + (st.Italic ? 2 : 0);
  r.invisible = st.Invisible;
  r.underline = st.Underline;
  r.strike = st.Strikethrough;
  r.overline = st.Overline;
  return r;
}

void view::buildRow(rowCache& row, vt::RenderState& rs, int n) {
  // The row is built over its last display list, so that a row the emulator
  // rewrote with what it showed already keeps its recorded drawing (and its
  // glyphs their fonts' references).
  row.built = painted;
  rowChanged = false;
  row.ok = true;
  bool filled = true, live = false;
  // The row is built into the view's scratch vectors and swapped in only where they differ, so the
  // row's old vectors become scratch for the next build.
  std::vector<bgSpan>& bgs = newBgs;
  std::vector<deco>& decos = newDecos;
  std::vector<boxCell>& boxes = newBoxes;
  bgs.clear(), decos.clear(), boxes.clear(), newWide.clear();
  newRuns = 0;
  const std::vector<vt::Cell>& cells = rs.RowCells();
  const auto [sa, sb, sel] = rs.RowSelection();
  // A selection change alone counts as a change.
  if (sel != row.sel || sa != row.selA || sb != row.selB) rowChanged = true;
  row.selA = sa, row.selB = sb, row.sel = sel;
  const ui::Color dfg = opaque(colors.Foreground), dbg = opaque(colors.Background);
  resolved def;
  def.fg = dfg, def.bg = dbg;
  styles.clear();
  runRunes.clear(), runCols.clear(), runWidths.clear();
  ui::Color runColor;
  int runVariant = 0;
  const int count = std::min(static_cast<int>(cells.size()), n);
  resolved last = def;
  std::uint16_t lastId = 0;
  for (int x = 0; x < count; ++x) {
    const vt::Cell& cell = cells[static_cast<size_t>(x)];
    // Continuation cells of wide characters are skipped. The leading cell spans two columns and
    // goes into the row's wide list, which cursorRect reads.
    if (cell.Wide == 2 || cell.Wide == 3) continue;
    int span = 1;
    if (cell.Wide == 1) {
      span = 2;
      newWide.push_back(static_cast<std::uint16_t>(x));
    }
    // Neighbouring cells mostly share their style: the last one is kept at hand.
    if (cell.Style != lastId) {
      lastId = cell.Style;
      if (cell.Style == 0) {
        last = def;
      } else {
        // Styles resolved in this row are kept in a short list searched by id; style 0 is the
        // default.
        auto it = std::find_if(styles.begin(), styles.end(), [&](const auto& e) { return e.first == cell.Style; });
        if (it != styles.end()) {
          last = it->second;
        } else {
          last = resolve(rs.CellStyle(x));
          styles.emplace_back(cell.Style, last);
        }
      }
    }
    resolved st = last;
    if (cell.HasBackground) {
      // A per-cell background overrides the style's; with Palette set, the palette index is
      // carried in Background.R.
      st.bg = cell.Palette ? opaque(colors.Palette[cell.Background.R]) : opaque(cell.Background);
      st.hasBg = true;
    }
    // A row stays filled only if every cell has a non-default background, and adjacent cells of
    // one colour merge into one span. A new span's cursor flag comes from inverse and is cleared
    // once the span grows, so only a single inverse cell keeps it.
    if (!st.hasBg || sameColor(st.bg, dbg)) {
      filled = false;
    } else if (!bgs.empty() && bgs.back().x1 == x && sameColor(bgs.back().c, st.bg)) {
      bgs.back().x1 = x + span;
      bgs.back().cursor = false;
    } else {
      bgs.push_back({x, x + span, st.bg, st.inverse});
    }
    // Decorations merge like spans: the same kind and colour over adjacent cells.
    auto addDeco = [&](int kind, ui::Color c) {
      if (!decos.empty() && decos.back().x1 == x && decos.back().kind == kind && sameColor(decos.back().c, c)) {
        decos.back().x1 = x + span;
      } else {
        decos.push_back({x, x + span, kind, c});
      }
    };
    // The underline value is used as the decoration kind, in the underline's own colour if set,
    // else the text colour.
    if (st.underline) addDeco(st.underline, st.hasUl ? st.ul : st.fg);
    if (st.underline == 3) live = true;  // the curly line is a path
    if (st.strike) addDeco(10, st.fg);
    if (st.overline) addDeco(11, st.fg);
    char32_t c = static_cast<char32_t>(cell.Codepoint);
    // Empty and invisible cells become spaces, so they keep their column in the run.
    if (c == 0 || st.invisible) c = U' ';
    // Box characters are drawn as shapes instead of text. Shaping one into a unit cell shows
    // whether it needs paths, and if so the row becomes live.
    if (c >= 0x2500 && isBox(c)) {
      boxes.push_back({x, c, st.fg});
      if (!live) {
        boxShape(boxScratch, c, 0, 0, 1, 2, 1);
        live = !boxScratch.Paths.empty();
      }
      c = U' ';
    }
    // A change of variant or colour ends the run only at a visible character. Spaces join the
    // current run whatever their style, and shapeRun trims trailing ones.
    if (!runRunes.empty() && (st.variant != runVariant || !sameColor(st.fg, runColor))) {
      if (c != U' ') {
        shapeRun(row, runVariant, runColor);
        runRunes.clear(), runCols.clear(), runWidths.clear();
      }
    }
    if (runRunes.empty()) runColor = st.fg, runVariant = st.variant;
    graphemes.clear();
    // A cell with several codepoints adds each one at its column; only the first carries the
    // cell's width, the rest carry zero.
    if (cell.Grapheme && c != U' ') rs.CellGraphemes(x, graphemes);
    if (graphemes.empty()) {
      runRunes.push_back(c);
      runCols.push_back(static_cast<std::uint16_t>(x));
      runWidths.push_back(static_cast<std::uint8_t>(span));
    } else {
      for (size_t i = 0; i < graphemes.size(); ++i) {
        runRunes.push_back(static_cast<char32_t>(graphemes[i]));
        runCols.push_back(static_cast<std::uint16_t>(x));
        runWidths.push_back(static_cast<std::uint8_t>(i == 0 ? span : 0));
      }
    }
  }
  shapeRun(row, runVariant, runColor);
  runRunes.clear(), runCols.clear(), runWidths.clear();
  // Entries beyond nruns are kept for reuse but not drawn.
  if (newRuns != row.nruns) rowChanged = true, row.nruns = newRuns;
  auto take = [&](auto& mine, auto& built) {
    // Swapping leaves the old contents in the scratch vector, which the next build clears.
    if (mine != built) mine.swap(built), rowChanged = true;
  };
  take(row.bgs, bgs);
  take(row.decos, decos);
  take(row.boxes, boxes);
  take(row.wide, newWide);
  if (filled != row.filled || live != row.live) rowChanged = true;
  row.filled = filled, row.live = live;
  // A changed row is stamped with this frame, so draw records it only after it has stayed the same
  // for a frame; its recordings are dropped now.
  if (rowChanged) {
    row.changed = painted;
    row.back.Clear(), row.text.Clear();
  }
}

// The returned reference may be invalidated by the next call: with noCache it is the shared
// scratch list, otherwise a cache entry that a later put can evict. f scales the font size for
// refits and is part of the cache key.
const std::vector<ui::Glyph>& view::shape(const std::string& text, int variant, float f) {
  // The font is copied (its names with it) only to shape.
  auto shapeNow = [&] {
    ui::Font font_v = fonts[variant % 4];
    font_v.Size *= f;
    return ui::Shape(text, font_v);
  };
  if (noCache) {
    scratch = shapeNow();
    return scratch;
  }
  if (const std::vector<ui::Glyph>* g = shaped.get({text, variant, f})) {
    ++shaped.hits;
    return *g;
  }
  ++shaped.misses;
  return shaped.put({text, variant, f}, shapeNow());
}

void view::shapeRun(rowCache& row, int variant, ui::Color c) {
  while (!runRunes.empty() && runRunes.back() == U' ') runRunes.pop_back(), runCols.pop_back(), runWidths.pop_back();
  if (runRunes.empty()) return;
  runText.clear();
  for (char32_t r : runRunes) base::AppendRune(runText, r);
  // A cached run stays put while its groups are refitted (the refit entries
  // are newer); without the cache the scratch list is reused, so copy it.
  std::vector<ui::Glyph> own;
  const std::vector<ui::Glyph>& glyphs = noCache ? (own = shape(runText, variant, 1)) : shape(runText, variant, 1);
  const float unit = static_cast<float>(cellW) / scale;
  // Runs are reused by index, so a row may keep more entries than it currently uses.
  if (row.runs.size() <= newRuns) row.runs.emplace_back();
  glyphRun& out = row.runs[newRuns++];
  if (!(out.c == c)) out.c = c, rowChanged = true;
  // Glyphs are written over the run's last ones only where they differ.
  std::size_t at = 0;
  auto put = [&](const ui::Glyph& g, float X, std::uint16_t col) {
    if (at < out.glyphs.size()) {
      ui::Glyph& o = out.glyphs[at];
      if (o.font != g.font || o.id != g.id || o.X != X || o.Advance != g.Advance || o.Cluster != g.Cluster ||
          o.Runes != g.Runes || o.thick != g.thick || o.flat != g.flat) {
        o = g, o.X = X;
        rowChanged = true;
      }
      if (out.cols[at] != col) out.cols[at] = col, rowChanged = true;
    } else {
      out.glyphs.push_back(g), out.glyphs.back().X = X;
      out.cols.push_back(col);
      rowChanged = true;
    }
    ++at;
  };
  const int len = static_cast<int>(runRunes.size());
  // A glyph's Cluster, clamped into the run, indexes the run's runes and so gives its column.
  auto colOf = [&](int cluster) { return runCols[static_cast<size_t>(std::clamp(cluster, 0, len - 1))]; };
  size_t i = 0;
  while (i < glyphs.size()) {
    // Consecutive glyphs that start on the same column form one group, which is fitted to the
    // cells its runes cover.
    const std::uint16_t c0 = colOf(glyphs[i].Cluster);
    size_t j = i + 1;
    while (j < glyphs.size() && colOf(glyphs[j].Cluster) == c0) ++j;
    const int first = std::clamp(glyphs[i].Cluster, 0, len - 1);
    int last = first;
    for (size_t k = i; k < j; ++k) {
      last = std::max(last, std::min(glyphs[k].Cluster + std::max(glyphs[k].Runes, 1), len) - 1);
    }
    int cells = 0;
    // Cells are summed from the runes' widths, so a wide character counts two; the total is at
    // least one.
    for (int k = first; k <= last; ++k) cells += runWidths[static_cast<size_t>(k)];
    cells = std::max(cells, 1);
    const float target = static_cast<float>(cells) * unit;
    auto measure = [](const ui::Glyph* b, const ui::Glyph* e, float& lo, float& hi) {
      lo = b->X, hi = b->X + b->Advance;
      for (const ui::Glyph* g = b; g != e; ++g) lo = std::min(lo, g->X), hi = std::max(hi, g->X + g->Advance);
    };
    float minX = 0, maxX = 0;
    measure(&glyphs[i], glyphs.data() + j, minX, maxX);
    float extent = maxX - minX;
    const ui::Glyph* gb = &glyphs[i];
    const ui::Glyph* ge = glyphs.data() + j;
    // A group wider than its cells by more than about 5 percent (target/extent below 0.95) is
    // shaped again on its own, at a size scaled by target/extent but no smaller than half. 12
    // points over one 8-point cell is shaped at 0.667 of the size.
    if (minX < maxX && target / extent < 0.95F) {
      refitText.clear();
      for (int r = first; r <= last; ++r) base::AppendRune(refitText, runRunes[static_cast<size_t>(r)]);
      // Used before the next shaping, which may evict it or reuse the scratch.
      const std::vector<ui::Glyph>& refit = shape(refitText, variant, std::max(target / extent, 0.5F));
      if (!refit.empty()) {
        gb = refit.data(), ge = refit.data() + refit.size();
        measure(gb, ge, minX, maxX);
        extent = maxX - minX;
      }
    }
    // The group is centred in its cells; an offset under half a device pixel is dropped, so nearly
    // fitting glyphs stay at the cell edge.
    float offset = (target - extent) / 2;
    if (std::fabs(offset) < 0.5F / scale) offset = 0;
    // Each glyph keeps its place within the group, measured from the group's leftmost edge.
    for (const ui::Glyph* g = gb; g != ge; ++g) put(*g, static_cast<float>(c0) * unit + offset + (g->X - minX), c0);
    i = j;
  }
  // Glyphs left over from a longer previous run are cut off.
  if (at != out.glyphs.size()) {
    out.glyphs.resize(at), out.cols.resize(at);
    rowChanged = true;
  }
}

}  // namespace velk::terminal
