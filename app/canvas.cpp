// The canvas: the team as a tree of cards on a grid, panned by dragging and
// scrolling, zoomed with Command and the wheel, fitted to the tree and
// centred on a card, with connectors that show where work flows.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/app.h"
#include "app/view.h"
#include "velk/ui/paint/paint.h"
#include "velk/ui/paint/path.h"

namespace app {

namespace {

// Wheel zoom is clamped to the two zoom bounds. kFitMargin is the total room left around a fitted
// tree, and kFitTop is how far down a fit may place the tree's top at least.
constexpr float kMinZoom = 0.4f, kMaxZoom = 1.6f, kGridStep = 22, kFitMargin = 112, kFitTop = 42;

// The subtree width of the Member at index i, memoised in `widths` (negative
// while unknown).
float subtreeWidth(const model::Team& t, size_t i, std::vector<float>& widths) {
  // Entries below zero mean the width is not yet known; layoutTree fills the vector with -1.
  if (widths[i] >= 0) return widths[i];
  // This provisional value is stored before recursing, so a parent cycle returns it instead of
  // recursing without end.
  widths[i] = kCardW;  // a cycle in the parents stops here
  float sum = 0;
  int n = 0;
  for (size_t j = 0; j < t.Members.size(); ++j) {
    if (t.Members[j].Parent != t.Members[i].ID || j == i) continue;
    sum += subtreeWidth(t, j, widths);
    ++n;
  }
  // For example, two leaf children give 2·kCardW + kSiblingGap. A leaf, or any subtree narrower
  // than a card, stays exactly kCardW wide.
  const float w = n == 0 ? kCardW : std::max(kCardW, sum + kSiblingGap * static_cast<float>(n - 1));
  widths[i] = w;
  return w;
}

// Places the Member's card centred over its subtree span, starting at x, then lays its children in
// one row kRowGap lower, that row centred in the span. `placed` stops a Member reached twice,
// through a cycle, from being placed again.
void place(const model::Team& t, size_t i, float x, float y, std::vector<float>& widths, std::vector<char>& placed,
           TreeLayout& out) {
  if (placed[i]) return;
  placed[i] = 1;
  const float w = subtreeWidth(t, i, widths);
  out.pos.push_back({});
  out.pos.back().ID = t.Members[i].ID;
  out.pos.back().R = {x + (w - kCardW) / 2, y, kCardW, kCardH};
  float total = 0;
  int n = 0;
  for (size_t j = 0; j < t.Members.size(); ++j) {
    if (t.Members[j].Parent != t.Members[i].ID || j == i) continue;
    total += widths[j];
    ++n;
  }
  if (n == 0) return;
  total += kSiblingGap * static_cast<float>(n - 1);
  // Starts the children's row so it sits centred inside the parent's span of width w.
  float cx = x + (w - total) / 2;
  for (size_t j = 0; j < t.Members.size(); ++j) {
    if (t.Members[j].Parent != t.Members[i].ID || j == i) continue;
    place(t, j, cx, y + kCardH + kRowGap, widths, placed, out);
    cx += widths[j] + kSiblingGap;
  }
}

// Only the right and bottom edges are taken, so the bounds always start at 0,0, the origin the
// layout uses.
void computeBounds(TreeLayout& l) {
  l.bounds = {};
  for (const TreeLayout::Placed& p : l.pos) {
    l.bounds.W = std::max(l.bounds.W, p.R.X + p.R.W);
    l.bounds.H = std::max(l.bounds.H, p.R.Y + p.R.H);
  }
}

bool finite(float v) { return std::isfinite(v); }

}  // namespace

const ui::Rect* TreeLayout::Find(std::string_view id) const noexcept {
  for (const Placed& p : pos) {
    if (p.ID == id) return &p.R;
  }
  return nullptr;
}

// Places only the first Member with no parent that is not Removed, with everything under it.
// Removed Members, then the building session, go in a row below the tree, centred under it, or at
// the top when nothing was placed.
void layoutTree(const model::Team& t, TreeLayout& out) {
  out.pos.clear();
  // Reused between frames: a steady canvas lays out without allocating.
  static thread_local std::vector<float> widths;
  static thread_local std::vector<char> placed;
  widths.assign(t.Members.size(), -1);
  placed.assign(t.Members.size(), 0);
  for (size_t i = 0; i < t.Members.size(); ++i) {
    const model::Member& m = t.Members[i];
    if (m.Parent.empty() && !m.Removed) {
      place(t, i, 0, 0, widths, placed, out);
      break;
    }
  }
  computeBounds(out);

  size_t loose = 0;
  for (const model::Member& m : t.Members) loose += m.Removed ? 1 : 0;
  if (t.Building) ++loose;
  if (loose == 0) return;
  const float n = static_cast<float>(loose);
  const float row = kCardW * n + kSiblingGap * (n - 1);
  // For example, two loose cards need a row of 2·kCardW + kSiblingGap. The row starts centred
  // under the tree, or at 0 when it is wider than the tree.
  float x = std::max(0.f, (out.bounds.W - row) / 2);
  const float y = out.pos.empty() ? 0 : out.bounds.H + kRowGap;
  auto add = [&](std::string_view id) {
    out.pos.push_back({});
    out.pos.back().ID = id;
    out.pos.back().R = {x, y, kCardW, kCardH};
    x += kCardW + kSiblingGap;
  };
  for (const model::Member& m : t.Members) {
    if (m.Removed) add(m.ID);
  }
  if (t.Building) add(model::kBuilding);
  computeBounds(out);
}

// A convenience that lays out into a fresh TreeLayout.
TreeLayout layoutTree(const model::Team& t) {
  TreeLayout l;
  layoutTree(t, l);
  return l;
}

// Builds the connector from a parent's bottom centre (ax, ay) to a child's top centre (cx, cy),
// turning at mid-height. Ends less than one unit apart sideways get a straight line, and square
// themes get right angles. Otherwise the corners are rounded with a radius capped by 14, half the
// sideways offset and a quarter of the drop. For example, a sideways offset of 100 and a drop of
// 40 gives a radius of 10.
void elbow(ui::Path& p, float ax, float ay, float cx, float cy, bool square) {
  p.Reset();
  p.MoveTo(ax, ay);
  if (std::abs(cx - ax) < 1) {
    p.LineTo(cx, cy);
    return;
  }
  const float mid = ay + (cy - ay) / 2;
  if (square) {
    p.LineTo(ax, mid).LineTo(cx, mid).LineTo(cx, cy);
    return;
  }
  const float r = std::min({14.f, std::abs(cx - ax) / 2, (cy - ay) / 4});
  const float s = cx < ax ? -1.f : 1.f;
  p.LineTo(ax, mid - r);
  p.QuadTo(ax, mid, ax + r * s, mid);
  p.LineTo(cx - r * s, mid);
  p.QuadTo(cx, mid, cx, mid + r);
  p.LineTo(cx, cy);
}

float gridFade(float zoom) noexcept {
  const float step = kGridStep * zoom;
  // Grid cells under 8 units on screen are hidden, and the fade reaches full at 16. The negated
  // test also returns 0 for NaN.
  if (!(step >= 8)) return 0;
  return std::min(1.f, (step - 8) / 8);
}

void drawGrid(ui::Painter& p, ui::Rect r, float panX, float panY, float zoom, GridCache* cache) {
  const look::Theme& th = *current;
  const float step = kGridStep * zoom;
  if (th.Pattern == look::GridNone || !(step >= 8) || !finite(panX) || !finite(panY)) return;
  const float f = gridFade(zoom);
  if (f <= 0) return;
  const ui::Color col = th.Grid.Alpha(f);
  // The fmod offset makes the grid move with the pan without drawing lines outside the area.
  const float ox = r.X + std::fmod(panX, step), oy = r.Y + std::fmod(panY, step);
  // The key holds every input the drawing depends on. A recording is replayed only when the key
  // matches and Replay succeeds; otherwise the grid is drawn again and recorded under the new key.
  const GridCache::key at{r, ox, oy, step, p.Scale(), col, static_cast<int>(th.Pattern)};
  if (cache && cache->at == at && cache->rec.Replay(p)) return;
  auto draw = [&] {
    static thread_local ui::Path path;
    path.Reset();
    if (th.Pattern == look::GridDots) {
      for (float x = ox; x < r.X + r.W; x += step) {
        for (float y = oy; y < r.Y + r.H; y += step) path.Circle(x, y, 1);
      }
      p.FillPath(path, col);
      return;
    }
    for (float x = ox; x < r.X + r.W; x += step) path.MoveTo(x, r.Y).LineTo(x, r.Y + r.H);
    for (float y = oy; y < r.Y + r.H; y += step) path.MoveTo(r.X, y).LineTo(r.X + r.W, y);
    p.StrokePath(path, 1, col);
  };
  if (!cache) {
    draw();
    return;
  }
  cache->at = at;
  cache->rec.Record(p, draw);
}

// Draws one connector for each Member whose parent and own card both have rects. A connector
// counts as delegated when the Member's task came from its parent. Working and Blocked delegations
// take the Work and Wait colours; all others take Edge. A proposal's added Member gets a dashed
// line and an end dot in Done and never animates, while a removed Member's connector is faded.
void drawEdges(ui::Painter& p, ui::Rect r, const TreeLayout& l, const model::Team& t, const model::Proposal* prop,
               const EdgeLook& look) {
  const look::Theme& th = *current;
  static thread_local ui::Path path, dot;
  for (const model::Member& m : t.Members) {
    if (m.Parent.empty()) continue;
    const ui::Rect* pr = l.Find(m.Parent);
    const ui::Rect* cr = l.Find(m.ID);
    if (!pr || !cr) continue;
    const float ax = r.X + pr->X + pr->W / 2, ay = r.Y + pr->Y + pr->H;
    const float cx = r.X + cr->X + cr->W / 2, cy = r.Y + cr->Y;
    const bool delegated = !m.Task.empty() && m.Source == m.Parent;
    const bool working = delegated && m.Status == model::Status::Working;
    const bool blocked = delegated && m.Status == model::Status::Blocked;
    ui::Color col = working ? th.Work.Alpha(0.35f) : blocked ? th.Wait : th.Edge;
    elbow(path, ax, ay, cx, cy, th.Square);
    // The length of the elbow's straight run, used to turn fixed dash sizes into trim fractions.
    const float len = std::abs(cy - ay) + std::abs(cx - ax);
    if (const model::Change* ch = prop ? prop->Change(m.ID) : nullptr) {
      if (ch->Kind == "added") {
        if (len > 0) {
          // Dashes are 5 units long every 9 units. A length of 90, for example, gives ten dashes.
          for (float s = 0; s < 1; s += 9 / len) {
            elbow(path, ax, ay, cx, cy, th.Square);
            path.Trim(s, std::min(1.f, s + 5 / len));
            p.StrokePath(path, 1.5f, th.Done);
          }
        }
        dot.Reset();
        dot.Circle(cx, cy, 3);
        p.FillPath(dot, th.Done);
        continue;
      }
      if (ch->Kind == "removed") col = col.Alpha(0.35f);
    }
    p.StrokePath(path, 1.25f, col);
    if (th.Square) {
      for (const auto& [x, y] : {std::pair{ax, ay}, std::pair{cx, cy}}) {
        dot.Reset();
        dot.Circle(x, y, 3.5f);
        p.FillPath(dot, look.surface);
        p.StrokePath(dot, 1.25f, col);
      }
    } else {
      dot.Reset();
      dot.Circle(cx, cy, 3);
      p.FillPath(dot, col);
    }
    // Only working connectors animate, and none when reduced motion is asked for or the length is
    // zero or NaN, since the trim fractions divide by it.
    if (!working || look.reduceMotion || !(len > 0)) continue;
    // A connector out of view marches in no frame: it asks for none.
    const ui::Rect box{std::min(ax, cx) - 2, ay - 2, std::abs(cx - ax) + 4, cy - ay + 4};
    const ui::Rect seen = p.Visible();
    if (box.X >= seen.X + seen.W || seen.X >= box.X + box.W || box.Y >= seen.Y + seen.H || seen.Y >= box.Y + box.H) {
      continue;
    }
    // Asks for another frame, so the march keeps moving only while it is on screen.
    p.AnimationFrame();
    if (th.March) {
      const float phase = phaseOf(p.Now(), std::chrono::milliseconds(600));
      const float dash = 6 / len, pitch = dash + 5 / len;
      // Starting one pitch before the path's beginning lets a new dash slide in from the parent as
      // the phase runs. Every 600 ms the dashes advance one pitch, and each trim is clamped to the
      // path.
      for (float s = pitch * (phase - 1); s < 1; s += pitch) {
        elbow(path, ax, ay, cx, cy, th.Square);
        path.Trim(std::max(0.f, s), std::min(1.f, s + dash));
        p.StrokePath(path, 1.75f, th.Work);
      }
    } else {
      const float phase = phaseOf(p.Now(), std::chrono::milliseconds(1600));
      elbow(path, ax, ay, cx, cy, th.Square);
      // Without marching, one pulse 0.22 of the path long sweeps from parent to child every 1600
      // ms.
      path.Trim(std::max(0.f, phase - 0.22f), phase);
      p.StrokePath(path, 2, th.Work);
    }
  }
}

void App::fit(const TreeLayout& l, float width, float height) {
  const ui::Rect& b = l.bounds;
  // Once fitted, a change of area height or tree size triggers a new fit that glides. A change of
  // width alone does not.
  if (fitted && (height != fitH || b.W != fitW || b.H != fitTreeH)) refit = glide = true;
  // An empty tree has zero width and is never fitted, which also avoids dividing by it below.
  if (!refit || !(b.W > 0)) return;
  // Picks the largest zoom that fits the tree within the margin, at most 1 and at least kMinZoom.
  // For example, width 1000 and tree width 1776 give (1000 − 112) / 1776 = 0.5.
  zoom = std::max(kMinZoom, std::min({1.f, (width - kFitMargin) / b.W, (height - kFitMargin) / b.H}));
  panX = (width - b.W * zoom) / 2;
  panY = std::max(kFitTop, (height - b.H * zoom) / 2);
  fitted = true;
  fitH = height;
  fitW = b.W, fitTreeH = b.H;
  refit = false;
}

void App::center(const TreeLayout& l, std::string_view id, float width, float height) {
  const ui::Rect* r = l.Find(id);
  if (!r) return;
  const ui::Rect& b = l.bounds;
  // Clearing fitted keeps a later resize from refitting away from the centred card.
  fitted = false;
  // Zooms between 0.85 and 1, so a centred card stays readable even when the whole tree would need
  // a smaller zoom.
  zoom = std::min(1.f, std::max(0.85f, std::min({1.f, (width - kFitMargin) / b.W, (height - kFitMargin) / b.H})));
  panX = width / 2 - zoom * (r->X + r->W / 2);
  if (b.H * zoom + kFitMargin <= height) {
    panY = std::max(kFitTop, (height - b.H * zoom) / 2);
  } else {
    // The card centred, but the tree kept over the area as far as it
    // reaches: its top no lower than a fit's, its bottom no higher than the
    // area's bottom margin, so that no card near an end stands under the
    // composer while there is room for it above (or the other way round).
    const float centred = height / 2 - zoom * (r->Y + r->H / 2);
    // For example, with height 800 and a tree 1500 tall on screen, the pan is held between 800 −
    // 56 − 1500 = −756 and kFitTop.
    panY = std::min(kFitTop, std::max(height - kFitMargin / 2 - b.H * zoom, centred));
  }
}

void App::dragged(float dx, float dy) {
  // A NaN or infinite delta would poison the pan for good (and stop the
  // program where a path is trimmed by it): such input is ignored.
  if (!finite(dx) || !finite(dy)) return;
  panX += dx;
  panY += dy;
  glide = fitted = false;
}

void App::scrolled(float x, float y, float dx, float dy, bool zoomed) {
  if (!finite(dx) || !finite(dy) || !finite(x) || !finite(y)) return;
  glide = fitted = false;
  // Without the modifier, scrolling pans against the wheel delta.
  if (!zoomed) {
    panX -= dx;
    panY -= dy;
    return;
  }
  const float z = zoom;
  // Each wheel unit scales the zoom by exp(−0.01), so dy = −100 multiplies it by about 2.7 before
  // the clamp.
  const float z2 = std::clamp(static_cast<float>(static_cast<double>(z) * std::exp(-0.01 * static_cast<double>(dy))),
                                kMinZoom, kMaxZoom);
  if (!finite(z2) || z <= 0) return;
  // Scales the distance from the pointer to the pan origin, so the point under the pointer stays
  // put while zooming.
  panX = x - (x - panX) * z2 / z;
  panY = y - (y - panY) * z2 / z;
  zoom = z2;
}

// The CanvasFrame lives across frames and holds what the draw callbacks read through fp. It holds
// the shown team, the layout, the animated pan and zoom, and the grid cache. The layout must come
// first; fit then runs, and a pending focus centres after the fit and overrides it.
void App::canvas(ui::Context& c, float width, float height) {
  if (!canvas_) canvas_ = std::make_unique<CanvasFrame>();
  CanvasFrame& f = *canvas_;
  f.shown = &team;
  f.proposal = nullptr;
  // While the current proposal is under review, the canvas shows the team as it would be after it.
  // Cards and connectors are marked with that proposal's changes.
  if (reviewing && team.Proposal && team.Proposal->ID == reviewID) {
    f.after = team.After(*team.Proposal);
    f.shown = &f.after;
    f.proposal = &*team.Proposal;
  }
  layoutTree(*f.shown, f.layout);
  fit(f.layout, width, height);
  if (!focus.empty()) {
    center(f.layout, focus, width, height);
    focus.clear();
  }

  const ui::Theme* wt = c.Theme();
  EdgeLook look{wt ? wt->Surface : ui::Color{}, c.Preferences().ReduceMotion};
  ui::Element canvas = ui::Box(c).Absolute().Top(0).Left(0).Right(0).Bottom(0).Label("画布");
  auto [dx, dy, moved] = canvas.Dragged();
  // Zero deltas are ignored, so a click without movement does not end a fit or a glide.
  if (moved && (dx != 0 || dy != 0)) dragged(dx, dy);
  canvas.HandleInput([this](const ui::InputEvent& e) {
    if (e.Kind != ui::InputScroll) return false;
    scrolled(e.X, e.Y, e.DX, e.DY, (e.Mods & ui::PrimaryModifier) != 0);
    return true;
  });
  // Gliding springs pan and zoom over 500 ms; otherwise they jump. The grid and the tree share
  // these animated values, so the two move together.
  if (glide) {
    ui::Animation a;
    a.Spring.Duration = std::chrono::milliseconds(500);
    f.panX = canvas.AnimateTo("px", panX, a);
    f.panY = canvas.AnimateTo("py", panY, a);
    f.zoom = canvas.AnimateTo("zoom", zoom, a);
  } else {
    f.panX = canvas.Jump("px", panX);
    f.panY = canvas.Jump("py", panY);
    f.zoom = canvas.Jump("zoom", zoom);
  }
  CanvasFrame* fp = &f;
  canvas.Draw([fp](ui::Painter& p, ui::Rect r) { drawGrid(p, r, fp->panX, fp->panY, fp->zoom, &fp->grid); });
  canvas.Children([&] {
    // The tree box is sized to the layout bounds, scaled from its top-left corner and moved by the
    // pan. Connectors and cards are therefore drawn in layout units.
    ui::Box(c)
        .Absolute()
        .Left(0)
        .Top(0)
        .Size(f.layout.bounds.W, f.layout.bounds.H)
        .TransformOrigin(0, 0)
        .Scale(f.zoom, f.zoom)
        .Translate(f.panX, f.panY)
        .Draw([fp, look](ui::Painter& p, ui::Rect r) {
          drawEdges(p, r, fp->layout, *fp->shown, fp->proposal, look);
        })
        .Children([&] {
          for (const model::Member& m : f.shown->Members) {
            const ui::Rect* r = f.layout.Find(m.ID);
            // Members the layout did not place, such as those under a second root, get no card.
            if (!r) continue;
            card(c, m, f.proposal ? f.proposal->Change(m.ID) : nullptr, *r);
          }
          // The building session's card is drawn last, from the shown team's session, at the rect
          // layoutTree gave kBuilding.
          if (f.shown->Building) {
            if (const ui::Rect* r = f.layout.Find(model::kBuilding)) {
              buildingCard(c, *f.shown->Building, r->X, r->Y, r->W, r->H);
            }
          }
        });
  });
}

}  // namespace app
