// Drawing under a transform: every pixel centre is mapped back into the op's
// local space, where its shape, shadow, paint, image or glyph is evaluated.
// Pixels that map from behind the eye are not drawn.
#include <algorithm>
#include <cmath>

#include "velk/internal/raster/draw.h"

namespace velk::raster {

namespace {

scene::Float4 fitted(const scene::Rect& r, const scene::Float4& radii, bool continuous) {
  scene::Float4 f = scene::FitRadii(r, radii);
  if (continuous) {
    for (float& v : f) v = -v;
  }
  return f;
}

std::array<float, 3> straight(const rgba& c) {
  if (!(c.a > 0)) return {0, 0, 0};
  return {c.r / c.a, c.g / c.a, c.b / c.a};
}

// The frame pixels of a local rectangle under m, within the drawing bounds.
scene::IRect frameBox(const scene::Affine& m, const scene::Rect& local, const renderer& r) {
  const scene::Rect b = m.Bounds(local);
  return scene::IRect{floorInt(b.X), floorInt(b.Y), ceilInt(b.X + b.W), ceilInt(b.Y + b.H)}.Intersect(
      {r.x0, r.y0, r.x1, r.y1});
}

// Behind the eye under a projective transform.
inline bool behind(const scene::Affine& m, const scene::Vec& p) {
  return m.Perspective() && m.G * p.X + m.H * p.Y + 1 <= 0;
}

}  // namespace

std::array<float, 4> atlasSample(const scene::Atlas& atlas, float u, float v, std::int64_t x, std::int64_t y,
                                 std::int64_t w, std::int64_t h) {
  std::array<float, 4> out{};
  // Only the glyph's own texels, and only those inside the atlas.
  const std::int64_t lo_x = std::max<std::int64_t>(x, 0), hi_x = std::min(x + w, atlas.W) - 1;
  const std::int64_t lo_y = std::max<std::int64_t>(y, 0), hi_y = std::min(y + h, atlas.H) - 1;
  if (hi_x < lo_x || hi_y < lo_y) return out;
  const float tu = u - 0.5f, tv = v - 0.5f;
  const float fl_u = std::floor(tu), fl_v = std::floor(tv);
  const std::int64_t i0 = saturateInt(fl_u), j0 = saturateInt(fl_v);
  const float fu = tu - fl_u, fv = tv - fl_v;
  const std::int64_t bpp = std::min<std::int64_t>(atlas.BPP, 4);
  for (int dj = 0; dj < 2; dj++) {
    const std::int64_t row = std::clamp(j0 + dj, lo_y, hi_y);
    const float wy = dj == 1 ? fv : 1 - fv;
    for (int di = 0; di < 2; di++) {
      const std::int64_t col = std::clamp(i0 + di, lo_x, hi_x);
      const float weight = (di == 1 ? fu : 1 - fu) * wy;
      const std::uint8_t* t = atlas.Pix.data() + (col + atlas.W * row) * atlas.BPP;
      for (std::int64_t c = 0; c < bpp; c++) {
        out[static_cast<std::size_t>(c)] += weight * static_cast<float>(t[c]) / 255;
      }
    }
  }
  return out;
}

void renderer::transformed(const scene::Op& op, const scene::EffectPixels* px, const scene::BackdropImage* b) {
  const auto inv = op.Transform.Inverse();
  if (!inv) return;
  const scene::Affine& m = op.Transform;
  const bool is_shadow = op.Kind == scene::Kind::Shadow;
  const bool inset_shadow = is_shadow && op.Inset;
  if (inset_shadow ? (!(op.Cast.W > 0) || !(op.Cast.H > 0)) : op.Rect.Empty()) return;
  if (op.Kind == scene::Kind::Image && !drawableImage(op)) return;
  if (op.Kind == scene::Kind::Effect && px == nullptr) return;
  const float opacity = opacityOf(op);
  const scene::Float4 radii = fitted(op.Rect, op.Radii, op.Continuous);
  const shape sh = newShape(op.Rect, radii);

  // What a fill needs, prepared as the untransformed fill prepares it.
  const scene::Float4 widths = op.BorderColor.A == 0 ? scene::Float4{} : op.Border;
  const bool has_border = widths[0] > 0 || widths[1] > 0 || widths[2] > 0 || widths[3] > 0;
  shape inner;
  bool inner_exists = false;
  const painter* bp = nullptr;
  rgba flat;
  bool visible = false;
  if (op.Kind == scene::Kind::Fill) {
    // A bordered fill composes its border over its inside at full strength
    // and then takes its opacity, as the untransformed drawer does.
    const float paint_opacity = has_border ? 1.0f : opacity;
    borderPainter(inside, border, op, paint_opacity, s->Stops);
    bp = border ? &*border : nullptr;
    flat = premul(op.BorderColor, paint_opacity);
    visible = inside.visible();
    if (has_border) {
      const auto [rect, inner_radii] = scene::InnerRadii(op.Rect, radii, widths);
      inner = newShape(rect, inner_radii);
      inner_exists = !rect.Empty();
    }
  }
  const rgba shadow_colour = premul(op.Color, opacity);
  shape cast;
  const bool has_cast = op.Cast.W > 0 && op.Cast.H > 0;
  if (is_shadow && has_cast) cast = newShape(op.Cast, fitted(op.Cast, op.CastRadii, op.Continuous));

  scene::Rect local = op.Rect;
  if (inset_shadow) {
    local = op.Cast;
  } else if (is_shadow) {
    const float e = 1.5f * op.Blur + 1;
    local = {op.Rect.X - e, op.Rect.Y - e, op.Rect.W + 2 * e, op.Rect.H + 2 * e};
  }
  const scene::IRect bx = frameBox(m, local, *this);
  const float fx = op.Src.W / op.Rect.W, fy = op.Src.H / op.Rect.H;
  const quickCoverage quick(sh, m, *inv);
  // The border's inner edge and a shadow's caster are evaluated at every
  // pixel of the op: their coverage too is decided quickly away from edges.
  const quickCoverage quick_inner(inner, m, *inv), quick_cast(cast, m, *inv);
  const auto coverageOf = [&](const quickCoverage& q, const shape& sh_of, const scene::Vec& p, float cx, float cy) {
    const float c = q.at(p);
    return c >= 0 ? c : transformedCoverage(sh_of, m, *inv, cx, cy);
  };
  imageSampler sampler;
  if (op.Kind == scene::Kind::Image) sampler = newSampler(op);
  const scene::Vec step_x = inv->VectorAt(0, 0, 1, 0), step_y = inv->VectorAt(0, 0, 0, 1);
  shadowSampler shadow_at(op, sh);
  // A plain fill under a scale and a translation: along a row the pixels
  // that lie far inside the shape (and inside the border's inner edge) and
  // wholly inside the clips take one colour at one coverage, blended as a
  // run, byte for byte what each pixel's blend gives.
  const bool runs = op.Kind == scene::Kind::Fill && quick.affine && inv->Set && inv->B == 0 && inv->C == 0 &&
                    inv->A > 0 && visible && inside.paint == scene::Paint::Plain && (!has_border || inner_exists) &&
                    runClips();
  const rgba run_colour = inside.c1;
  const float run_k = has_border ? opacity : 1.0f;
  const scene::Vec middle = m.Point(op.Rect.X + op.Rect.W / 2, op.Rect.Y + op.Rect.H / 2);

  for (std::int64_t y = bx.MinY; y < bx.MaxY; y++) {
    const float cy = static_cast<float>(y) + 0.5f;
    std::uint8_t* line = row(y);
    std::int64_t xa = bx.MinX, xb = bx.MaxX;
    // Under an affine map the pixels whose local point lies outside the
    // shape's reach form the two ends of the row: they are passed over.
    if (!is_shadow) quick.columns(*inv, cy, xa, xb);
    std::int64_t ra = xb, rb = xb;  // the row's run, none by default
    if (runs) {
      const auto solid = [&](std::int64_t x) {
        const float cx = static_cast<float>(x) + 0.5f;
        const scene::Vec p{inv->A * cx + inv->C * cy + inv->X, inv->B * cx + inv->D * cy + inv->Y};
        return quick.at(p) == 1 && (!has_border || quick_inner.at(p) == 1) && clipSolidAt(x, y);
      };
      // Each condition holds over one stretch of the row (the inside of an
      // axis-aligned cross, a rectangle), so the run is found from the
      // shape's middle by bisection.
      const std::int64_t mid = floorInt(middle.X);
      if (mid >= xa && mid < xb && solid(mid)) {
        std::int64_t lo = xa, hi = mid;  // the first solid pixel is in (lo, hi]
        if (solid(lo)) {
          hi = lo;
        } else {
          while (hi - lo > 1) {
            const std::int64_t c = lo + (hi - lo) / 2;
            (solid(c) ? hi : lo) = c;
          }
        }
        ra = hi;
        lo = mid;
        hi = xb;  // the last solid pixel is in [lo, hi)
        while (hi - lo > 1) {
          const std::int64_t c = lo + (hi - lo) / 2;
          (solid(c) ? lo : hi) = c;
        }
        rb = lo + 1;
        blendRun(line + ra * 4, rb - ra, run_colour, run_k);
      }
    }
    for (std::int64_t x = xa; x < xb; x++) {
      if (x == ra) {
        x = rb - 1;
        continue;
      }
      const float cx = static_cast<float>(x) + 0.5f;
      // Affine::Point's own arithmetic, inline where no divisor is needed.
      const scene::Vec p = quick.affine && inv->Set
                               ? scene::Vec{inv->A * cx + inv->C * cy + inv->X, inv->B * cx + inv->D * cy + inv->Y}
                               : inv->Point(cx, cy);
      if (behind(m, p)) continue;
      std::uint8_t* pix = line + x * 4;
      if (is_shadow && !op.Inset) {
        // Under its caster a shadow adds nothing (the blend of nothing
        // leaves the pixel): the blur there is not worked out.
        const float under = has_cast ? coverageOf(quick_cast, cast, p, cx, cy) : 0.0f;
        if (under >= 1) continue;
        const float k = clips.empty() ? 1.0f : clipCoverage(x, y);
        if (k <= 0) continue;
        float v = op.Blur >= 1 ? shadow_at.at(p.X, p.Y) : transformedCoverage(sh, m, *inv, cx, cy);
        if (has_cast) v *= 1 - under;
        blend(pix, shadow_colour, v * k);
        continue;
      }
      const float k = clips.empty() ? 1.0f : clipCoverage(x, y);
      if (k <= 0) continue;
      if (inset_shadow) {
        float v = coverageOf(quick_cast, cast, p, cx, cy);
        if (op.Rect.W > 0 && op.Rect.H > 0) {
          const float h = op.Blur >= 1 ? shadow_at.at(p.X, p.Y) : transformedCoverage(sh, m, *inv, cx, cy);
          v = (1 - h) * v;
        }
        blend(pix, shadow_colour, v * k);
        continue;
      }
      float c = quick.at(p);
      if (c < 0) c = transformedCoverage(sh, m, *inv, cx, cy);
      if (c <= 0) continue;
      switch (op.Kind) {
        case scene::Kind::Fill: {
          if (!has_border) {
            if (visible) blend(pix, inside.at(p.X, p.Y), c * k);
            break;
          }
          const rgba fill_colour = visible ? inside.at(p.X, p.Y) : rgba{};
          const float i = inner_exists ? coverageOf(quick_inner, inner, p, cx, cy) : 0.0f;
          float bc = std::max(c - i, 0.0f);
          if (op.Dashed) bc *= dash(op.Rect, widths, p.X, p.Y);
          const rgba out = bc > 0 ? composeBorder(fill_colour, c, borderAt(bp, op.BorderColor, flat, p.X, p.Y), bc)
                                  : rgba{fill_colour.r * c, fill_colour.g * c, fill_colour.b * c, fill_colour.a * c};
          blend(pix, out, k * opacity);
          break;
        }
        case scene::Kind::Image: {
          // The source pixels per target pixel: the same everywhere under an affine map.
          const scene::Vec a = quick.affine ? step_x : inv->VectorAt(cx, cy, 1, 0);
          const scene::Vec bv = quick.affine ? step_y : inv->VectorAt(cx, cy, 0, 1);
          const rgba colour = sampler.at(op.Src.X + (p.X - op.Rect.X) * fx, op.Src.Y + (p.Y - op.Rect.Y) * fy,
                                         (std::fabs(a.X) + std::fabs(bv.X)) * std::fabs(fx),
                                         (std::fabs(a.Y) + std::fabs(bv.Y)) * std::fabs(fy));
          const float cov = opacity * c * k;
          if (cov >= 1 && colour.a >= 1) {
            // What the blend gives at full coverage: the colour itself.
            pix[0] = toByte(colour.b);
            pix[1] = toByte(colour.g);
            pix[2] = toByte(colour.r);
            pix[3] = toByte(colour.a);
          } else {
            blend(pix, colour, cov);
          }
          break;
        }
        case scene::Kind::Effect: {
          const scene::Float4 e = px->Color(p.X, p.Y, b);
          blend(pix, {e[0], e[1], e[2], e[3]}, opacity * c * k);
          break;
        }
        case scene::Kind::Hole: {
          const float f = 1 - opacity * c * k;
          for (int i = 0; i < 4; i++) pix[i] = toByte(f * static_cast<float>(pix[i]) / 255);
          break;
        }
        default:
          break;
      }
    }
  }
}

void renderer::transformedGlyphs(const scene::Op& op) {
  const scene::Scene& sc = *s;
  const bool painted = op.Paint != scene::Paint::Plain && op.Paint != scene::Paint::Stripes;
  if (painted) newPainter(inside, op, opacityOf(op), sc.Stops);
  const scene::TextParams& tp = sc.Text;
  const auto first = static_cast<std::size_t>(std::max(op.Start, 0));
  const auto end = std::min(static_cast<std::size_t>(std::max(op.End, 0)), sc.Glyphs.size());
  for (std::size_t gi = first; gi < end; gi++) {
    const scene::Glyph& g = sc.Glyphs[gi];
    const scene::Affine m = op.Transform.Mul(g.Transform);
    const auto inv = m.Inverse();
    if (!inv) continue;
    const scene::Atlas* atlas = (g.Colored || g.Subpixel) ? sc.ColorAtlas : sc.MaskAtlas;
    if (atlas == nullptr) continue;
    const float gx = std::round(g.X), gy = std::round(g.Y);
    const scene::Rect quad{gx, gy, static_cast<float>(g.UW), static_cast<float>(g.VH)};
    const shape qs = newShape(quad, {});
    const quickCoverage quick(qs, m, *inv);
    const scene::IRect bx = frameBox(m, quad, *this);
    const float contrast = g.Subpixel ? tp.SubpixelContrast : tp.Contrast;
    const float boost = g.Thin ? 0.5f : 0.0f;
    const rgba own = premul(g.Color, 1);
    const float glyph_alpha = static_cast<float>(g.Color.A) / 255;
    for (std::int64_t y = bx.MinY; y < bx.MaxY; y++) {
      const float cy = static_cast<float>(y) + 0.5f;
      std::uint8_t* line = row(y);
      for (std::int64_t x = bx.MinX; x < bx.MaxX; x++) {
        const float cx = static_cast<float>(x) + 0.5f;
        const scene::Vec p = inv->Point(cx, cy);
        float c = quick.at(p);
        if (c == 0) continue;
        const auto t = atlasSample(*atlas, p.X + static_cast<float>(g.U) - gx, p.Y + static_cast<float>(g.V) - gy,
                                   g.U, g.V, g.UW, g.VH);
        // Where the glyph has no ink the blend adds nothing: most of a
        // quad's edge, whose coverage is the costly part, is passed over.
        const bool ink = g.Colored ? t[3] > 0 : (g.Subpixel ? t[0] + t[1] + t[2] > 0 : t[0] > 0);
        if (!ink) continue;
        const float k = clipCoverage(x, y);
        if (k <= 0) continue;
        if (c < 0) c = transformedCoverage(qs, m, *inv, cx, cy);
        if (!(c * k > 0)) continue;
        std::uint8_t* pix = line + x * 4;
        if (g.Colored) {
          blend(pix, {t[0] * glyph_alpha, t[1] * glyph_alpha, t[2] * glyph_alpha, t[3] * glyph_alpha}, c * k);
          continue;
        }
        const rgba colour = painted ? inside.at(p.X, p.Y) : own;
        const float a = g.Subpixel ? (t[0] + t[1] + t[2]) / 3 : t[0];
        const float cov = scene::TextCoverage(a, contrast, boost, straight(colour), tp.GammaRatios);
        blend(pix, colour, cov * c * k);
      }
    }
  }
}

}  // namespace velk::raster
