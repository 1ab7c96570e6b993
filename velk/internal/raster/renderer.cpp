/*
 * Draws a scene's ops into a pixel image, either whole or only where it changed since the last
 * frame. Renderer keeps a Differ across calls to get damaged rectangles, widens them for
 * backdrops, and redraws the whole image when the size changed or the damage reaches half its
 * area. Each damaged rectangle goes to a drawer, which splits the op list at each effect op whose
 * pixels are available and hands every run to drawOps, where the run is cut into row bands shared
 * among workers. Each band's renderer walks the ops, keeping a clip stack that narrows x0..x1,
 * y0..y1, skipping clips that miss the band and starting at the topmost opaque cover. Canvases are
 * redrawn first, so their pixels are current before the scene draws them.
 */
#include <algorithm>
#include <cstring>

#include "velk/internal/raster/draw.h"
#include "velk/internal/raster/raster.h"

namespace velk::raster {

namespace {

// Below this many damaged pixels per worker, one more worker does not pay.
constexpr std::int64_t kPixelsPerWorker = 131072;

scene::IRect imageRect(const Image& img) { return {0, 0, img.W, img.H}; }

// The canvas step: redraws a canvas whose pixels are out of date.
void drawCanvas(const std::shared_ptr<scene::Image>& c) {
  // Four bytes per pixel; a canvas whose buffer size no longer matches is redrawn even when its
  // version has not moved.
  const auto n = static_cast<std::size_t>(c->W * c->H * 4);
  if (c->Version() == c->PixVersion && c->Pix.size() == n) return;
  scene::Scene& s = *c->Scene;
  s.Width = c->W;
  s.Height = c->H;
  // A fresh drawer and Differ each time: the diff's result is dropped, and Diff runs only so
  // Bounds() holds the per-op bounds that draw tests against the area.
  Image tmp = NewImage(c->W, c->H);
  drawer d;
  scene::Differ diff;
  diff.Reach = 1;
  (void)diff.Diff(s);
  d.draw(tmp, s, imageRect(tmp), diff.Bounds());
  if (c->Pix.size() != n) c->Pix.assign(n, 0);
  // The raster image stores bytes as blue, green, red, alpha (see clear); the canvas gets them
  // with red and blue swapped back.
  for (std::size_t i = 0; i < n; i += 4) {
    c->Pix[i + 0] = tmp.Pix[i + 2];
    c->Pix[i + 1] = tmp.Pix[i + 1];
    c->Pix[i + 2] = tmp.Pix[i + 0];
    c->Pix[i + 3] = tmp.Pix[i + 3];
  }
  c->PixVersion = c->Version();
}

// Whether the rounded rectangle holds every pixel of a, a pixel's width
// inside its corner arcs. Continuous corners reach in further than
// circular ones of the same radius: they are taken as circles half again
// as large.
bool holds(const scene::Rect& r, const scene::Float4& radii, bool continuous, const scene::IRect& a) {
  const auto x0 = static_cast<float>(a.MinX), y0 = static_cast<float>(a.MinY);
  const auto x1 = static_cast<float>(a.MaxX), y1 = static_cast<float>(a.MaxY);
  // Any edge of a outside r fails at once, so the corner tests below only decide the rounded
  // parts.
  if (a.Empty() || x0 < r.X || y0 < r.Y || x1 > r.X + r.W || y1 > r.Y + r.H) return false;
  const scene::Float4 k = scene::FitRadii(r, radii);
  // With continuous corners, each radius is multiplied by 1.5 before the arc test.
  const float grow = continuous ? 1.5f : 1.0f;
  // The corner point (px, py) of a against the arc of radius k[i] in the
  // corner whose far sides lie at (ex, ey), dx and dy pointing inward.
  const auto inside = [&](int i, float px, float py, float ex, float ey, float dx, float dy) {
    const float rad = k[static_cast<std::size_t>(i)] * grow;
    if (rad <= 0) return true;
    // (cx, cy) is the arc's centre; ox, oy are how far a's corner lies beyond it toward the
    // rectangle's edge.
    const float cx = ex + dx * rad, cy = ey + dy * rad;
    const float ox = (cx - px) * dx, oy = (cy - py) * dy;  // how far a reaches past the centre
    // A corner point not past the centre on both axes lies where the straight sides already
    // decide, so it passes.
    if (ox <= 0 || oy <= 0) return true;
    // The point must sit a pixel inside the arc. Example: top-left corner at the origin, rad 10,
    // centre (10,10): point (4,4) gives 36+36=72 ≤ 81 and passes; point (3,3) gives 98 > 81 and
    // fails.
    const float reach = rad - 1;
    return reach > 0 && ox * ox + oy * oy <= reach * reach;
  };
  // Radii index 0 to 3 run top-left, top-right, bottom-right, bottom-left, each with its inward
  // direction.
  return inside(0, x0, y0, r.X, r.Y, 1, 1) && inside(1, x1, y0, r.X + r.W, r.Y, -1, 1) &&
         inside(2, x1, y1, r.X + r.W, r.Y + r.H, -1, -1) && inside(3, x0, y1, r.X, r.Y + r.H, 1, -1);
}

// Whether the op paints every pixel of a opaquely, so that nothing drawn
// there before it shows.
bool covers(const scene::Op& op, const scene::IRect& a) {
  // Only an untransformed plain fill counts: strokes, images and transformed fills are never taken
  // as cover.
  if (op.Kind != scene::Kind::Fill || op.Transform.Set || op.Image || op.Wide != 0) return false;
  // Only opacities strictly between 0 and 1 fail here; 0 passes this check.
  if (op.Opacity != 0 && op.Opacity < 1) return false;
  // The inside shows the plain colour unless the paint fills it.
  if (op.Color.A != 255 || (op.Paint != scene::Paint::Plain && !op.BorderPaint)) return false;
  // With any border width, the test uses the rectangle inside the border with its inner radii, so
  // the border band itself never counts as cover.
  const bool bordered = op.Border[0] > 0 || op.Border[1] > 0 || op.Border[2] > 0 || op.Border[3] > 0;
  if (!bordered) return holds(op.Rect, op.Radii, op.Continuous, a);
  const auto [in, radii] = scene::InnerRadii(op.Rect, scene::FitRadii(op.Rect, op.Radii), op.Border);
  return holds(in, radii, op.Continuous, a);
}

// The op drawn untransformed where its transform only scales evenly and
// moves: a zoomed canvas draws its fills and shadows as fast as an
// unzoomed one. False for what such a copy would draw otherwise (stripes,
// dashes, images).
bool scaledCopy(const scene::Op& op, scene::Op& out) {
  const scene::Affine& m = op.Transform;
  // A zero factor declines the copy; every other op kind, images and dashed ops also go the
  // transformed way.
  const float k = m.EvenZoom();
  if (k == 0 || op.Image || op.Dashed) return false;
  if (op.Kind != scene::Kind::Fill && op.Kind != scene::Kind::Shadow) return false;
  // Positions map as x·k + move. Example: k 2, move (5,5), rect {10,20,30,40} becomes
  // {25,45,60,80}.
  const auto rect = [&](const scene::Rect& r) { return scene::Rect{r.X * k + m.X, r.Y * k + m.Y, r.W * k, r.H * k}; };
  const auto times = [&](scene::Float4 v) {
    for (float& x : v) x *= k;
    return v;
  };
  out = op;
  out.Transform = {};
  out.Rect = rect(op.Rect);
  out.Radii = times(op.Radii);
  out.Border = times(op.Border);
  // Blur, radii and border widths are lengths, so they scale by k alone, without the move.
  out.Blur = op.Blur * k;
  out.Cast = rect(op.Cast);
  out.CastRadii = times(op.CastRadii);
  // Only plain and linear paints survive; linear gradient end points map like positions, and any
  // other paint declines the copy.
  switch (op.Paint) {
    case scene::Paint::Plain:
      break;
    case scene::Paint::Linear:
    case scene::Paint::LinearOklab:
    case scene::Paint::LinearStops:
    case scene::Paint::LinearStopsOklab:
      out.Gradient = {op.Gradient[0] * k + m.X, op.Gradient[1] * k + m.Y, op.Gradient[2] * k + m.X,
                      op.Gradient[3] * k + m.Y};
      break;
    default:
      return false;
  }
  return true;
}

// The last op in [from, to) that covers the area within every clip open
// around it, or from: what lies under it there need not be drawn.
std::size_t topCover(const scene::Scene& s, const scene::IRect& area, std::size_t from, std::size_t to) {
  // Walks from op 0, not from, so the clips already open at from are known; an op before from can
  // set clip state but is never chosen.
  std::size_t top = from;
  // Whether each open clip holds the area, and how many do not.
  std::int32_t narrow = 0;
  // thread_local because bands on several workers call this at once; each push records whether
  // that clip holds the area, and a transformed clip never does.
  thread_local std::vector<bool> holdsArea;
  holdsArea.clear();
  // An op counts as cover only while narrow is 0, that is while every open clip holds the whole
  // area; a PopClip with no open clip is ignored.
  for (std::size_t i = 0; i < to; ++i) {
    const scene::Op& op = s.Ops[i];
    if (op.Kind == scene::Kind::PushClip) {
      const bool h = !op.Transform.Set && holds(op.Rect, op.Radii, op.Continuous, area);
      holdsArea.push_back(h);
      narrow += h ? 0 : 1;
    } else if (op.Kind == scene::Kind::PopClip) {
      if (!holdsArea.empty()) {
        narrow -= holdsArea.back() ? 0 : 1;
        holdsArea.pop_back();
      }
    } else if (i >= from && narrow == 0 && covers(op, area)) {
      top = i;
    }
  }
  return top;
}

}  // namespace

// Each canvas redraws only if its version or buffer size has changed (see drawCanvas).
void drawCanvases(const scene::Scene& s) {
  s.EachCanvas([](const std::shared_ptr<scene::Image>& c) { drawCanvas(c); });
}

// ---- Renderer ---------------------------------------------------------------

Renderer::Renderer() : d_(std::make_unique<drawer>()) {}
Renderer::~Renderer() = default;

// The returned span views damage_, so it stays valid only until the next Render or Release changes
// it.
std::span<const scene::IRect> Renderer::Render(const scene::Scene& s) {
  drawCanvases(s);
  const bool all = whole(s);
  // A scene of negative size is drawn as an empty one.
  const std::int64_t w = std::max<std::int64_t>(s.Width, 0), h = std::max<std::int64_t>(s.Height, 0);
  // On a full redraw the damage list is one rectangle of the whole image, replacing what whole()
  // put there.
  if (all || w != Image.W || h != Image.H) {
    resize(w, h);
    damage_.assign(1, scene::IRect{0, 0, w, h});
  }
  // Each rectangle is drawn separately; Remember stores this scene as the base for the next Diff.
  for (const scene::IRect& r : damage_) d_->draw(Image, s, r, diff_.Bounds());
  diff_.Remember(s);
  return damage_;
}

// Diff runs every frame, even when the size change will force a full redraw anyway.
bool Renderer::whole(const scene::Scene& s) {
  diff_.Reach = 1;
  const auto changed = diff_.Diff(s);
  // No change list from Diff means the whole image is redrawn; damage_ is then left to Render.
  if (!changed) return true;
  damage_.assign(changed->begin(), changed->end());
  // AddBackdrops may widen the damage for effects that read what lies behind them.
  const auto wider = diff_.AddBackdrops(s, damage_);
  damage_.assign(wider.begin(), wider.end());
  std::int64_t area = 0;
  // Overlapping rectangles are counted once each, and negative extents count as 0.
  for (const scene::IRect& r : damage_) area += std::max<std::int64_t>(r.Dx(), 0) * std::max<std::int64_t>(r.Dy(), 0);
  // Full redraw once damage reaches half the scene. Example: 100×100 scene, damage 5000 pixels:
  // 10000 ≤ 10000, so the whole image is drawn.
  return s.Width * s.Height <= 2 * area;
}

// The pixel buffer only grows: a smaller size reuses it and Pix views just its first n bytes.
void Renderer::resize(std::int64_t w, std::int64_t h) {
  const auto n = static_cast<std::size_t>(std::max<std::int64_t>(w, 0) * std::max<std::int64_t>(h, 0) * 4);
  // The old buffer is dropped before allocating, so both are never held at once.
  if (mem_ == nullptr || mem_->b.size() < n) {
    mem_.reset();
    mem_ = allocPixels(n);
  }
  Image = raster::Image{};
  Image.W = w;
  Image.H = h;
  Image.Stride = w * 4;
  Image.mem_ = mem_->b;
  Image.Pix = mem_->b.first(n);
}

void Renderer::Invalidate() { diff_.Invalidate(); }

// Image's size drops to 0 here, so the next Render of a non-empty scene takes the full-redraw
// path.
void Renderer::Release() {
  Image = raster::Image{};
  mem_.reset();
  d_ = std::make_unique<drawer>();
  diff_ = scene::Differ{};
  damage_ = {};
}

// A one-shot render with no retained state: the whole of dst is drawn from scratch each call.
void Render(Image& dst, const scene::Scene& s) {
  drawCanvases(s);
  drawer d;
  scene::Differ diff;
  diff.Reach = 1;
  (void)diff.Diff(s);
  d.draw(dst, s, imageRect(dst), diff.Bounds());
}

// ---- drawer -----------------------------------------------------------------

scene::EffectPixels* drawer::pixelsOf(const std::shared_ptr<const scene::Effect>& e) {
  // Pixels per effect are made once and cached by the effect pointer; a factory that returns null
  // is not cached and is asked again on the next call.
  if (e == nullptr || !e->Pixels) return nullptr;
  auto it = fx.find(e);
  if (it != fx.end()) return it->second.get();
  std::unique_ptr<scene::EffectPixels> px = e->Pixels();
  if (px == nullptr) return nullptr;
  return fx.emplace(e, std::move(px)).first->second.get();
}

const scene::BackdropImage* drawer::readBackdrop(Image& image, const scene::Scene& s, const scene::Op& op,
                                                 const scene::EffectOp& eop) {
  // A transformed effect reads the backdrop under its transformed bounding box.
  const scene::Rect area = op.Transform.Set ? op.Transform.Bounds(op.Rect) : op.Rect;
  bd.read(image, s.BackdropOf(area, eop.Blur, image.W, image.H));
  bd.img.Transform = op.Transform;
  // The result points into bd, which the next readBackdrop overwrites.
  return &bd.img;
}

void drawer::draw(Image& image, const scene::Scene& scene_in, const scene::IRect& r,
                  std::span<const scene::IRect> bounds) {
  // Everything below uses the folded scene, not scene_in.
  const scene::Scene& s = fold.Fold(scene_in);
  const scene::IRect area = r.Intersect(imageRect(image));
  // blurImages fills blurred for this draw; forget_blurred's destructor empties it when draw
  // leaves.
  blurImages(s, area, bounds);
  // The copies live for this draw only.
  struct forget {
    std::vector<std::unique_ptr<blurredImage>>& list;
    ~forget() { list.clear(); }
  } forget_blurred{blurred};
  std::size_t from = 0;
  const scene::EffectPixels* px = nullptr;
  const scene::BackdropImage* b = nullptr;
  // Splits the ops at each drawable effect op. Example: fill, effect E, fill gives drawOps over
  // [0,1) with no effect, then [1,3) with E's pixels and backdrop.
  for (std::size_t i = 0; i < s.Ops.size(); i++) {
    const scene::Op& op = s.Ops[i];
    if (op.Kind != scene::Kind::Effect || op.Start < 0 || static_cast<std::size_t>(op.Start) >= s.Effects.size()) {
      continue;
    }
    if (i >= bounds.size() || bounds[i].Empty() || !bounds[i].Overlaps(area)) continue;
    const scene::EffectOp& eop = s.Effects[static_cast<std::size_t>(op.Start)];
    scene::EffectPixels* fallback = pixelsOf(eop.Effect);
    if (fallback == nullptr) continue;
    // The ops below the effect are drawn first, so a backdrop read next sees them.
    drawOps(image, s, area, bounds, from, i, px, b);
    from = i;
    b = eop.Effect->Backdrop ? readBackdrop(image, s, op, eop) : nullptr;
    scene::Rect rect = op.Rect;
    // A masked effect takes its rectangle's position from the effect's origin, keeping the op's
    // size.
    if (eop.Masked()) {
      rect.X = eop.Origin[0];
      rect.Y = eop.Origin[1];
    }
    fallback->Begin(eop, eop.Uniforms.In(s.Words), rect, scene::FitRadii(rect, op.Radii));
    px = fallback;
  }
  drawOps(image, s, area, bounds, from, s.Ops.size(), px, b);
}

void drawer::drawOps(Image& image, const scene::Scene& s, const scene::IRect& area,
                     std::span<const scene::IRect> bounds, std::size_t from, std::size_t to,
                     const scene::EffectPixels* px, const scene::BackdropImage* b) {
  // An empty run returns early, except the first: with from 0 it still clears the area.
  if (to <= from && from > 0) return;
  // Bands of 16 rows under an effect, 64 otherwise.
  const std::int64_t rows = px != nullptr ? 16 : 64;
  const std::int64_t dy = std::max<std::int64_t>(area.Dy(), 0), dx = std::max<std::int64_t>(area.Dx(), 0);
  const std::int64_t n = (dy + rows - 1) / rows;
  // Worker count is the smallest of processors, pixels per kPixelsPerWorker, bands and
  // kMaxWorkers, but at least 1. Example: a 1000×600 area with no effect has 10 bands and
  // 600000/131072 = 4, so at most 4 workers.
  std::int64_t k = std::min<std::int64_t>({processors(), dx * dy / kPixelsPerWorker, n, kMaxWorkers});
  k = std::max<std::int64_t>(k, 1);
  while (rs.size() < static_cast<std::size_t>(k)) rs.push_back(std::make_unique<renderer>());
  for (auto& r : rs) r->blurred = blurred;
  if (k == 1) {
    rs[0]->render(image, s, area, bounds, from, to, px, b);
    return;
  }
  // band reads its work from job, so job is set before run and cleared once run returns.
  job = bandJob{&image, &s, area, bounds, from, to, rows, px, b};
  if (!bands.work_fn) bands.work_fn = [this](int member, int part) { band(member, part); };
  bands.run(static_cast<int>(k), static_cast<int>(n));
  job = bandJob{};
}

void drawer::band(int member, int part) {
  // Part p covers rows MinY+rows·p up to rows more, cut at MaxY. Example: rows 64, area rows 0 to
  // 150: parts [0,64), [64,128), [128,150).
  const std::int64_t top = job.area.MinY + job.rows * part;
  const std::int64_t bottom = std::min(top + job.rows, job.area.MaxY);
  rs[static_cast<std::size_t>(member)]->render(*job.dst, *job.s, {job.area.MinX, top, job.area.MaxX, bottom},
                                               job.bounds, job.from, job.to, job.px, job.b);
}

// ---- one band ---------------------------------------------------------------

namespace {

// Whether an untransformed clip covers no pixel of the area.
bool clipMisses(const scene::Op& op, const scene::IRect& area) {
  // A transformed clip is never said to miss, so its contents are always walked.
  if (op.Transform.Set) return false;
  // A clip covers the pixels its rectangle reaches into, in part where an
  // edge crosses one; a pixel of margin keeps the test on the safe side.
  const scene::Rect& r = op.Rect;
  // A clip with zero or negative width or height misses every area.
  return !(r.W > 0 && r.H > 0) || r.X + r.W + 1 <= static_cast<float>(area.MinX) ||
         r.X - 1 >= static_cast<float>(area.MaxX) || r.Y + r.H + 1 <= static_cast<float>(area.MinY) ||
         r.Y - 1 >= static_cast<float>(area.MaxY);
}

// The index of the PopClip that ends the clip pushed at push; the op count
// when none does.
std::size_t clipEnd(std::span<const scene::Op> ops, std::size_t push) {
  // Depth starts at 0 and the push itself raises it to 1, so nested pairs are skipped. Example:
  // Push, Push, Pop, Pop at 5 to 8 returns 8.
  int depth = 0;
  for (std::size_t j = push; j < ops.size(); j++) {
    if (ops[j].Kind == scene::Kind::PushClip) {
      depth++;
    } else if (ops[j].Kind == scene::Kind::PopClip && --depth == 0) {
      return j;
    }
  }
  // Returning the op count ends the caller's loop when the clip is never closed.
  return ops.size();
}

}  // namespace

// Sets up shared state for this band; clips and the span cache start empty for every call.
void renderer::render(Image& img, const scene::Scene& scene, const scene::IRect& band,
                      std::span<const scene::IRect> bounds, std::size_t from, std::size_t to,
                      const scene::EffectPixels* px, const scene::BackdropImage* b) {
  dst = &img;
  s = &scene;
  glyphList = scene.Glyphs;
  stopList = scene.Stops;
  clips.clear();
  spanBuf.clear();
  area = band.Intersect(imageRect(img));
  if (area.Empty()) return;
  // Only the first run of a draw clears; later runs, after an effect, draw over it.
  if (from == 0) clear(scene.Clear);
  updateBounds();
  to = std::min(to, scene.Ops.size());
  // Damage under an opaque panel (a text field over a busy canvas) draws
  // from the panel up. Ops drawn into an effect's pixels keep to their order.
  if (px == nullptr && b == nullptr) from = topCover(scene, area, from, to);
  // The loop starts at op 0 even when from is later, so clips opened before from still apply.
  for (std::size_t i = 0; i < to; i++) {
    const scene::Op& op = scene.Ops[i];
    if (op.Kind == scene::Kind::PushClip) {
      // Nothing inside a clip that misses the band reaches it: a small
      // damaged area (a caret, a typed letter) skips every other panel's
      // clipped content without working out its clip.
      if (clipMisses(op, area)) {
        // The loop's increment then steps past the matching PopClip, leaving the clip stack as it
        // was.
        i = clipEnd(scene.Ops, i);
        continue;
      }
      pushClip(op);
      continue;
    }
    if (op.Kind == scene::Kind::PopClip) {
      popClip();
      continue;
    }
    // Ops before from, or whose bounds miss the band, change only clip state.
    if (i < from || i >= bounds.size() || !bounds[i].Overlaps(area)) continue;
    const bool set = op.Transform.Set;
    switch (op.Kind) {
      case scene::Kind::Fill:
        if (!set) {
          fill(op);
        } else if (scene::Op copy; scaledCopy(op, copy)) {
          fill(copy);
        } else {
          transformed(op, nullptr, nullptr);
        }
        break;
      case scene::Kind::Shadow:
        if (scene::Op copy; set && scaledCopy(op, copy)) {
          if (copy.Inset) {
            insetShadow(copy);
          } else {
            shadow(copy);
          }
        } else if (set) {
          transformed(op, nullptr, nullptr);
        } else if (op.Inset) {
          insetShadow(op);
        } else {
          shadow(op);
        }
        break;
      case scene::Kind::GlyphRun: {
        // The glyph range is clamped to the glyph list; one glyph with its own transform sends the
        // whole run the transformed way.
        const auto first = static_cast<std::size_t>(std::max(op.Start, 0));
        const auto end = std::min(static_cast<std::size_t>(std::max(op.End, 0)), scene.Glyphs.size());
        bool own = false;
        for (std::size_t g = first; g < end && !own; g++) own = scene.Glyphs[g].Transform.Set;
        if (set || own) {
          transformedGlyphs(op);
        } else {
          glyphs(op);
        }
        break;
      }
      case scene::Kind::Image: {
        const scene::Op* draw = &op;
        scene::Op copy;
        // blurred is indexed by op index; a blurred copy draws with its own source rectangle and
        // no further blur.
        if (i < blurred.size() && blurred[i] != nullptr) {
          // Drawn from its blurred copy.
          copy = op;
          copy.Image = blurred[i]->img;
          copy.Src = blurred[i]->src;
          copy.Blur = 0;
          draw = &copy;
        }
        if (set) {
          transformed(*draw, nullptr, nullptr);
        } else {
          image(*draw);
        }
        break;
      }
      case scene::Kind::Effect:
        // An effect op is drawn only as the first op of its run, where drawOps was given its
        // pixels.
        if (i != from || px == nullptr) break;
        if (op.Start >= 0 && static_cast<std::size_t>(op.Start) < scene.Effects.size() &&
            scene.Effects[static_cast<std::size_t>(op.Start)].Masked()) {
          maskedEffect(op, px);
        } else if (set) {
          transformed(op, px, b);
        } else {
          effect(op, px, b);
        }
        break;
      case scene::Kind::Hole:
        if (set) {
          transformed(op, nullptr, nullptr);
        } else {
          hole(op);
        }
        break;
      case scene::Kind::Block:
        if (op.Start >= 0 && static_cast<std::size_t>(op.Start) < scene.Blocks.size() &&
            scene.Blocks[static_cast<std::size_t>(op.Start)] != nullptr) {
          block(*scene.Blocks[static_cast<std::size_t>(op.Start)]);
        }
        break;
      default:
        break;  // kinds above 8 are not drawn
    }
  }
}

// Block ops are not tested against per-op bounds here; the clips and bounds already in force apply
// to them.
void renderer::block(const scene::Block& b) {
  // Each op keeps to the band and the clips as the scene's own do.
  glyphList = b.Glyphs;
  stopList = b.Stops;
  for (const scene::Op& op : b.Ops) {
    // Transformed ops in a block are skipped.
    if (op.Transform.Set) continue;  // a block holds none
    switch (op.Kind) {
      case scene::Kind::Fill:
        fill(op);
        break;
      case scene::Kind::Shadow:
        if (op.Inset) {
          insetShadow(op);
        } else {
          shadow(op);
        }
        break;
      case scene::Kind::GlyphRun:
        glyphs(op);
        break;
      case scene::Kind::Block:
        if (op.Start >= 0 && static_cast<std::size_t>(op.Start) < b.Blocks.size() &&
            b.Blocks[static_cast<std::size_t>(op.Start)] != nullptr) {
          block(*b.Blocks[static_cast<std::size_t>(op.Start)]);
          // A nested block switched the lists to its own, so this block's are restored.
          glyphList = b.Glyphs;
          stopList = b.Stops;
        }
        break;
      default:
        break;  // a block holds no other kind
    }
  }
  // Back to the scene's lists once the block is done.
  glyphList = s->Glyphs;
  stopList = s->Stops;
}

// Fills the whole area, ignoring clips, with the premultiplied colour at full opacity.
void renderer::clear(scene::Color c) {
  const rgba p = premul(c, 1);
  // Bytes in blue, green, red, alpha order, the layout drawCanvas swaps back.
  const std::uint8_t bytes[4] = {toByte(p.b), toByte(p.g), toByte(p.r), toByte(p.a)};
  for (std::int64_t y = area.MinY; y < area.MaxY; y++) {
    fillSpan(row(y) + area.MinX * 4, area.Dx(), bytes);
  }
}

// Narrows the area to the pixel-rounded bounding box of every clip; an invalid clip empties it.
void renderer::updateBounds() {
  x0 = area.MinX;
  y0 = area.MinY;
  x1 = area.MaxX;
  y1 = area.MaxY;
  for (const clip& c : clips) {
    if (!c.valid) {
      x1 = x0;
      y1 = y0;
      return;
    }
    const scene::Rect r = c.transform.Set ? c.transform.Bounds(c.shape.r) : c.shape.r;
    x0 = std::max(x0, floorInt(r.X));
    y0 = std::max(y0, floorInt(r.Y));
    x1 = std::min(x1, ceilInt(r.X + r.W));
    y1 = std::min(y1, ceilInt(r.Y + r.H));
  }
}

// Continuous corners are handed to newShape as negated radii.
void renderer::pushClip(const scene::Op& op) {
  scene::Float4 radii = scene::FitRadii(op.Rect, op.Radii);
  if (op.Continuous) {
    for (float& v : radii) v = -v;
  }
  clip c;
  c.shape = newShape(op.Rect, radii);
  c.transform = op.Transform;
  if (op.Transform.Set) {
    const auto inv = op.Transform.Inverse();
    c.valid = inv.has_value();
    if (inv) {
      c.inverse = *inv;
      c.quick = quickCoverage(c.shape, op.Transform, *inv);
    }
  }
  // Set for any nonzero radius, negated ones included.
  c.round = radii[0] != 0 || radii[1] != 0 || radii[2] != 0 || radii[3] != 0;
  // Untransformed continuous clips get two cached span ends per area row, all unknown at first;
  // spans records where they start.
  if (c.shape.continuous && !op.Transform.Set) {
    c.spans = static_cast<std::int64_t>(spanBuf.size());
    spanBuf.resize(spanBuf.size() + static_cast<std::size_t>(2 * area.Dy()), kSpanUnknown);
  }
  clips.push_back(c);
  updateBounds();
}

void renderer::popClip() {
  if (clips.empty()) return;
  // The span cache is a stack in step with clips, so popping cuts it back to this clip's start.
  if (clips.back().spans >= 0) spanBuf.resize(static_cast<std::size_t>(clips.back().spans));
  clips.pop_back();
  updateBounds();
}

// The product of every clip's coverage at the pixel centre, stopping early once it reaches 0.
float renderer::clipCoverage(std::int64_t x, std::int64_t y) const {
  const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
  float c = 1;
  for (const clip& k : clips) {
    if (k.transform.Set) {
      if (!k.valid) return 0;
      const float q = k.quick.at(k.inverse.Point(px, py));
      // A negative quick value means it cannot answer, so the exact transformed coverage is worked
      // out.
      c *= q >= 0 ? q : transformedCoverage(k.shape, k.transform, k.inverse, px, py);
    } else if (k.round) {
      c *= coverage(k.shape, px, py);
    } else {
      const scene::Rect& r = k.shape.r;
      // A square clip ramps linearly over one pixel. Example: r.X = 10.25, x = 10: centre 10.5,
      // 0.25 + 0.5 = 0.75.
      c *= std::clamp(std::min(px - r.X, r.X + r.W - px) + 0.5f, 0.0f, 1.0f) *
           std::clamp(std::min(py - r.Y, r.Y + r.H - py) + 0.5f, 0.0f, 1.0f);
    }
    if (c == 0) return 0;
  }
  return c;
}

// True when every clip is square and untransformed, or transformed with an affine quick test and
// an inverse that only scales positively on x, with no shear or rotation.
bool renderer::runClips() const {
  return std::all_of(clips.begin(), clips.end(), [](const clip& k) {
    if (!k.transform.Set) return !k.round;
    // An invalid transformed clip fails here.
    return k.valid && k.quick.affine && k.inverse.Set && k.inverse.B == 0 && k.inverse.C == 0 && k.inverse.A > 0;
  });
}

bool renderer::clipSolidAt(std::int64_t x, std::int64_t y) const {
  // clipCoverage's own factors, each exactly 1.
  const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
  for (const clip& k : clips) {
    if (k.transform.Set) {
      if (k.quick.at(k.inverse.Point(px, py)) != 1) return false;
      continue;
    }
    const scene::Rect& r = k.shape.r;
    if (std::clamp(std::min(px - r.X, r.X + r.W - px) + 0.5f, 0.0f, 1.0f) *
            std::clamp(std::min(py - r.Y, r.Y + r.H - py) + 0.5f, 0.0f, 1.0f) !=
        1) {
      return false;
    }
  }
  return true;
}

// The run of row y that lies fully inside every clip, starting from x0..x1; lo ≥ hi means none.
span renderer::clipSolid(std::int64_t y) {
  std::int64_t lo = x0, hi = x1;
  const float top = static_cast<float>(y);
  for (const clip& k : clips) {
    // Any transformed clip gives an empty run.
    if (k.transform.Set) return {lo, lo};
    span sp;
    // Rows outside the area bypass the cache and are worked out each time.
    if (k.spans >= 0 && y >= area.MinY && y < area.MaxY) {
      const auto i = static_cast<std::size_t>(k.spans + 2 * (y - area.MinY));
      if (spanBuf[i] == kSpanUnknown) {
        const span fresh = solidSpan(k.shape, top, top + 1);
        // Ends are clamped into the cache's 32-bit range before storing.
        spanBuf[i] = static_cast<std::int32_t>(std::clamp<std::int64_t>(fresh.x0, INT32_MIN + 1, INT32_MAX));
        spanBuf[i + 1] = static_cast<std::int32_t>(std::clamp<std::int64_t>(fresh.x1, INT32_MIN + 1, INT32_MAX));
      }
      sp = {spanBuf[i], spanBuf[i + 1]};
    } else {
      sp = solidSpan(k.shape, top, top + 1);
    }
    lo = std::max(lo, sp.x0);
    hi = std::min(hi, sp.x1);
  }
  return {lo, hi};
}

}  // namespace velk::raster
