#include <algorithm>
#include <cstring>

#if defined(__SSE__)
#include <immintrin.h>
#endif

#include "velk/internal/raster/draw.h"
#include "velk/internal/raster/kernels.h"

namespace velk::raster {

namespace {

// Gradient colours are made this many pixels at a time.
constexpr std::int64_t kChunk = 256;

struct box {
  std::int64_t left, top, right, bottom;
};

// The op's pixel box within the band's narrowed bounds.
box pixelBox(const renderer& r, const scene::Rect& rect) {
  return {std::max(floorInt(rect.X), r.x0), std::max(floorInt(rect.Y), r.y0),
          std::min(ceilInt(rect.X + rect.W), r.x1), std::min(ceilInt(rect.Y + rect.H), r.y1)};
}

scene::Float4 fittedRadii(const scene::Op& op) {
  scene::Float4 radii = scene::FitRadii(op.Rect, op.Radii);
  if (op.Continuous) {
    for (float& v : radii) v = -v;
  }
  return radii;
}

// A blend of one colour that remembers its last pixel: a pixel whose old
// bytes and coverage repeat the last ones gets the same result without the
// arithmetic (rows along a shape's top and bottom edges over a plain background).
struct repeatBlend {
  std::uint32_t old = 0, out = 0;
  float k = -1;

  void operator()(std::uint8_t* p, const rgba& c, float cov) {
    std::uint32_t before;
    std::memcpy(&before, p, 4);
    if (cov == k && before == old) {
      std::memcpy(p, &out, 4);
      return;
    }
    blend(p, c, cov);
    old = before;
    k = cov;
    std::memcpy(&out, p, 4);
  }
};

// Every byte of the pixel times f, quantised.
void scalePixel(std::uint8_t* px, float f) {
  for (int i = 0; i < 4; i++) px[i] = toByte(f * static_cast<float>(px[i]) / 255);
}

}  // namespace

rgba borderAt(const painter* border, scene::Color bc, const rgba& flat, float x, float y) {
  if (border == nullptr) return flat;
  const rgba q = border->at(x, y);
  const float a = static_cast<float>(bc.A) / 255;
  return {q.r * static_cast<float>(bc.R) / 255 * a, q.g * static_cast<float>(bc.G) / 255 * a,
          q.b * static_cast<float>(bc.B) / 255 * a, q.a * a};
}

rgba composeBorder(const rgba& in, float ov, const rgba& border, float b) {
  // The border over the inside, as one layer: the caller applies opacity
  // and clip coverage once, so an opaque border stays opaque at any
  // opacity and the inside never shows through it.
  const float f = ov * (1 - border.a * b);
  return {border.r * b + in.r * f, border.g * b + in.g * f, border.b * b + in.b * f, border.a * b + in.a * f};
}

namespace {

// Rows of a shape whose solid span and pixel coverages do not depend on the
// row: [top, bottom), with a margin that keeps every corner and edge ramp out.
struct rows {
  std::int64_t top = 0, bottom = 0;
};

rows bodyRows(const shape& sh) {
  const scene::Rect& r = sh.r;
  float above = 0, below = 0;  // what the top and bottom corners reach down and up
  if (!sh.square) {
    above = std::max(cornerReach(sh, 0), cornerReach(sh, 1)) + 3;
    below = std::max(cornerReach(sh, 2), cornerReach(sh, 3)) + 3;
  }
  return {ceilInt(r.Y + above), floorInt(r.Y + r.H - below)};
}

// The results of blend of one colour at one coverage for every old byte,
// channel by channel.
struct blendTable {
  std::uint8_t v[4][256];

  void build(const rgba& c, float k) {
    using f16 = float __attribute__((vector_size(64)));
    using i16 = std::int32_t __attribute__((vector_size(64)));
    const bool draws = c.a * k > 0;
    const float f = (1 - k * c.a) * kInv255;
    const float src[4] = {k * c.b, k * c.g, k * c.r, k * c.a};
    f16 ramp;
    for (int i = 0; i < 16; i++) ramp[i] = static_cast<float>(i);
    for (int ch = 0; ch < 4; ch++) {
      for (int old = 0; old < 256; old += 16) {
        const f16 olds = ramp + static_cast<float>(old);
        if (!draws) {
          const i16 same = __builtin_convertvector(olds, i16);
          for (int i = 0; i < 16; i++) v[ch][old + i] = static_cast<std::uint8_t>(same[i]);
          continue;
        }
        // blend's operations, sixteen old values at a time.
        f16 x = src[ch] + f * olds;
        x = x > 0 ? x : 0.0f;
        x = x < 1 ? x : 1.0f;
        const i16 out = __builtin_convertvector(255 * x + 0.5f, i16);
        for (int i = 0; i < 16; i++) v[ch][old + i] = static_cast<std::uint8_t>(out[i]);
      }
    }
  }
  void apply(std::uint8_t* p) const {
    for (int ch = 0; ch < 4; ch++) p[ch] = v[ch][p[ch]];
  }
};

constexpr std::size_t kMaxEdgeTables = 4;
thread_local blendTable edgeTables[kMaxEdgeTables];

// One edge column of a body: its last blend, and its table once the old
// pixels under it have changed often enough to pay for one.
struct edgeColumn {
  std::uint32_t old = 0, res = 0;
  bool seen = false, built = false;
  int misses = 0;
};
constexpr int kTableMisses = 16;

// v > 0 ? v : 0, then v < 1 ? v : 1, lane by lane (NaN becomes 0). SSE's
// max(x, y) is x > y ? x : y and min(x, y) is x < y ? x : y: exactly the
// choice of those comparisons, on ties and NaN too.
inline detail::f4 clamp4(detail::f4 v) {
#if defined(__SSE__)
  const __m128 lo = _mm_max_ps(reinterpret_cast<__m128>(v), _mm_setzero_ps());
  return reinterpret_cast<detail::f4>(_mm_min_ps(lo, _mm_set1_ps(1.0f)));
#else
  v = v > 0 ? v : 0.0f;
  return v < 1 ? v : 1.0f;
#endif
}

// A two-colour linear sRGB gradient's run at full coverage, four pixels
// side by side: the parameter, the mix and the bytes of painter::span and
// the run loop of fillInside, operation for operation, so that every pixel
// gets the bytes they give. Opaque colours are written; a pixel whose mixed
// alpha falls short of 1 is blended as there.
// Kept out of line: inlined into the fill loop it is compiled worse.
[[gnu::noinline]] void linearRun(const painter& pt, std::uint8_t* line, std::int64_t r0, std::int64_t r1, float py) {
  using f4 = detail::f4;
  using i4 = detail::i4;
  const float l = std::max(pt.len2, 0.0001f);
  const float ty = (py - pt.g[1]) * pt.dir_y;
  const bool along = pt.len2 > 0;
  auto param = [&](float px) {
    float t = ((px - pt.g[0]) * pt.dir_x + ty) / l;
    t = t > 0 ? t : 0.0f;
    return t < 1 ? t : 1.0f;
  };
  auto one = [&](std::uint8_t* p, float t) {
    const float u = 1 - t;
    const rgba c{pt.c1.r * u + pt.c2.r * t, pt.c1.g * u + pt.c2.g * t, pt.c1.b * u + pt.c2.b * t,
                 pt.c1.a * u + pt.c2.a * t};
    if (c.a == 1.0f) {
      p[0] = toByte(c.b);
      p[1] = toByte(c.g);
      p[2] = toByte(c.r);
      p[3] = 255;
    } else {
      blend(p, c, 1);
    }
  };
  auto bytes = [](f4 v) { return __builtin_convertvector(255 * clamp4(v) + 0.5f, i4); };
  // The colours are made a chunk at a time from the chunk's first centre.
  for (std::int64_t xc = r0; xc < r1; xc += kChunk) {
    const std::int64_t n = std::min<std::int64_t>(r1 - xc, kChunk);
    const float x = static_cast<float>(xc) + 0.5f;
    std::uint8_t* p = line + xc * 4;
    std::int64_t i = 0;
    for (; i + 4 <= n; i += 4, p += 16) {
      f4 t{};
      if (along) {
        const auto fi = static_cast<float>(i);
        const f4 px = x + (fi + f4{0, 1, 2, 3});
        t = clamp4(((px - pt.g[0]) * pt.dir_x + ty) / l);
      }
      const f4 u = 1 - t;
      const f4 a = pt.c1.a * u + pt.c2.a * t;
      const i4 opaque = a == 1.0f;
      const i4 b = bytes(pt.c1.b * u + pt.c2.b * t), g = bytes(pt.c1.g * u + pt.c2.g * t),
               r = bytes(pt.c1.r * u + pt.c2.r * t);
      // The four words packed side by side; written whole when all four
      // colours are opaque.
      using u4 = std::uint32_t __attribute__((vector_size(16)));
      const u4 words = __builtin_convertvector(b, u4) | __builtin_convertvector(g, u4) << 8 |
                       __builtin_convertvector(r, u4) << 16 | 0xff000000u;
      if ((opaque[0] & opaque[1] & opaque[2] & opaque[3]) != 0) {
        std::memcpy(p, &words, 16);
        continue;
      }
      for (int j = 0; j < 4; j++) {
        if (opaque[j] != 0) {
          const std::uint32_t w = words[j];
          std::memcpy(p + j * 4, &w, 4);
        } else {
          one(p + j * 4, t[j]);
        }
      }
    }
    for (; i < n; i++, p += 4) one(p, along ? param(x + static_cast<float>(i)) : 0.0f);
  }
}

// Circular corners take their radius from the quadrant of the pixel centre:
// the row's side of the shape's middle, one bit per shape.
bool upperHalf(const shape& sh, float py) { return py - (sh.r.Y + sh.r.H / 2) < 0; }

}  // namespace

namespace {

// The dash masks of a body row's ring: its pixels left of the run (the
// first `split`) and right of it, each side's one mask when every one of
// its pixels lies nearest that side.
struct fillRow {
  std::size_t split = 0;
  bool left_one = false, right_one = false;
  float left = 0, right = 0;
};

fillRow sideMasks(const dasher& d, const std::vector<renderer::ringPixel>& ring, std::int64_t r0, std::int64_t r1,
                  float py) {
  fillRow f;
  while (f.split < ring.size() && ring[f.split].x < r0) f.split++;
  if (r1 <= r0) {
    // No run between them: every pixel on its own.
    f.split = ring.size();
    return f;
  }
  if (f.split > 0) {
    const dasher::sample s = d.eval(static_cast<float>(ring[f.split - 1].x) + 0.5f, py);
    f.left_one = s.side == 3;
    f.left = s.m;
  }
  if (f.split < ring.size()) {
    const dasher::sample s = d.eval(static_cast<float>(ring[f.split].x) + 0.5f, py);
    f.right_one = s.side == 1;
    f.right = s.m;
  }
  return f;
}

// The op's area in whole pixels, for painters' tables.
std::int64_t opPixels(const scene::Op& op) {
  const double size = static_cast<double>(op.Rect.W) * static_cast<double>(op.Rect.H);
  return size < 1e15 ? static_cast<std::int64_t>(size) : std::int64_t{1} << 50;
}

}  // namespace

void renderer::fill(const scene::Op& op) {
  if (op.Rect.Empty()) return;
  const float opacity = opacityOf(op);
  const scene::Float4 radii = fittedRadii(op);
  const shape outer = newShape(op.Rect, radii);
  const scene::Float4 widths = op.BorderColor.A == 0 ? scene::Float4{} : op.Border;
  const bool has_border = widths[0] > 0 || widths[1] > 0 || widths[2] > 0 || widths[3] > 0;
  if (!has_border) {
    fillInside(op, outer, opacity);
    return;
  }
  // A fill with a border is one element drawn at its opacity: its painters
  // are opaque and the opacity scales the composed pixel. Without a border
  // the opacity goes into the paint.
  const float paint_opacity = has_border ? 1.0f : opacity;
  const float group = has_border ? opacity : 1.0f;
  borderPainter(inside, border, op, paint_opacity, stopList);
  inside.prepare(opPixels(op));
  if (border) border->prepare(opPixels(op));
  const painter* bp = border ? &*border : nullptr;
  const rgba flat = premul(op.BorderColor, paint_opacity);

  shape inner;
  bool inner_exists = false;
  if (has_border) {
    const auto [rect, inner_radii] = scene::InnerRadii(op.Rect, radii, widths);
    inner = newShape(rect, inner_radii);
    inner_exists = !rect.Empty();
  }
  const dasher dashes = newDasher(op.Rect, widths);
  const bool visible = inside.visible();
  const bool plain = inside.paint == scene::Paint::Plain;
  const box bx = pixelBox(*this, op.Rect);
  if (visible && !plain) colours.resize(kChunk);

  // A border in one colour around a plain inside gives every pixel of a
  // body row (away from the corners and the clips' edges) the same colours
  // and coverage as the row above: the ring's pixels are worked out once,
  // and a dashed ring takes each side's mask of the row.
  bool memo = bp == nullptr && (plain || !visible);
  rows body = bodyRows(outer);
  if (inner_exists) {
    const rows b = bodyRows(inner);
    body.top = std::max(body.top, b.top);
    body.bottom = std::min(body.bottom, b.bottom);
  } else {
    memo = false;
  }
  for (const clip& c : clips) {
    if (c.transform.Set || !c.valid) memo = false;
    const rows b = bodyRows(c.shape);
    body.top = std::max(body.top, b.top);
    body.bottom = std::min(body.bottom, b.bottom);
  }
  if (clips.size() >= 30) memo = false;
  auto halves = [&](float py) {
    std::uint32_t key = 0;
    if (!outer.square && !outer.continuous && upperHalf(outer, py)) key |= 1;
    if (!inner.square && !inner.continuous && upperHalf(inner, py)) key |= 2;
    for (std::size_t i = 0; i < clips.size() && i < 30; i++) {
      const shape& sh = clips[i].shape;
      if (!sh.square && !sh.continuous && upperHalf(sh, py)) key |= 4u << i;
    }
    return key;
  };
  bool have = false;
  std::uint32_t have_key = 0;
  std::int64_t m0 = 0, m1 = 0;
  const rgba ring_fill = visible ? inside.c1 : rgba{};

  for (std::int64_t y = bx.top; y < bx.bottom; y++) {
    const float fy = static_cast<float>(y);
    const float py = fy + 0.5f;
    std::uint8_t* line = row(y);
    const bool in_body = memo && y >= body.top && y < body.bottom;
    const std::uint32_t key = in_body ? halves(py) : 0;
    if (in_body && have && key == have_key) {
      if (m1 > m0 && visible) blendSpan(line, m0, m1, inside.c1, group);
      if (!op.Dashed) {
        for (ringPixel& e : ring) e.draw(line, e.out, 1);
        continue;
      }
      // Along a body row the left side's mask is one value wherever the
      // left side is nearest, and the pixels left of one where it is are
      // nearer still; the same holds rightwards for the right side.
      const fillRow masks = sideMasks(dashes, ring, m0, m1, py);
      for (std::size_t i = 0; i < ring.size(); i++) {
        ringPixel& e = ring[i];
        const float m = i < masks.split ? (masks.left_one ? masks.left : dashes.at(static_cast<float>(e.x) + 0.5f, py))
                                        : (masks.right_one ? masks.right : dashes.at(static_cast<float>(e.x) + 0.5f, py));
        if (m == 1) {
          e.draw(line, e.out, 1);
        } else if (m == 0 || !(e.b > 0)) {
          e.draw(line, e.gap, 0);
        } else {
          const float b = e.b * m;
          blend(line + e.x * 4, b > 0 ? composeBorder(ring_fill, e.ov, flat, b) : e.gap, e.k);
        }
      }
      continue;
    }
    if (in_body) ring.clear();
    const span c = clipSolid(y);
    const span o = solidSpanWithin(outer, fy, fy + 1, bx.left, bx.right);
    span in = o;
    if (has_border) in = inner_exists ? solidSpanWithin(inner, fy, fy + 1, bx.left, bx.right) : span{};
    const std::int64_t r0 = std::max({c.x0, in.x0, bx.left});
    const std::int64_t r1 = std::min({c.x1, in.x1, bx.right});
    have = in_body;
    have_key = key;
    m0 = r0;
    m1 = r1;
    if (r1 > r0 && visible && plain) blendSpan(line, r0, r1, inside.c1, group);
    // The dash mask of the row's pixels outside the run, in pieces.
    dashes_row.clear();
    if (op.Dashed) {
      if (r1 > r0) {
        dashes.row(py, bx.left, r0, dashes_row);
        dashes.row(py, r1, bx.right, dashes_row);
      } else {
        dashes.row(py, bx.left, bx.right, dashes_row);
      }
    }
    std::size_t piece = 0;
    // A row along the top or bottom of the ring covers the columns between
    // the corners, inside the clips, by one outer and one inner fraction:
    // with one inside and one border colour those pixels differ only by the
    // dash mask, and each piece of one mask is one run.
    std::int64_t f0 = 0, f1 = 0;
    float flat_ov = 0, flat_iv = 0;
    if (r1 <= r0 && !in_body && (plain || !visible) && bp == nullptr) {
      span st = straightColumns(outer, py);
      if (inner_exists) {
        const span si = straightColumns(inner, py);
        st = {std::max(st.x0, si.x0), std::min(st.x1, si.x1)};
      }
      f0 = std::max({st.x0, c.x0, bx.left});
      f1 = std::min({st.x1, c.x1, bx.right});
      if (f1 > f0) {
        flat_ov = coverage(outer, static_cast<float>(f0) + 0.5f, py);
        flat_iv = inner_exists ? coverage(inner, static_cast<float>(f0) + 0.5f, py) : 0.0f;
      }
    }
    for (std::int64_t x = bx.left; x < bx.right; x++) {
      const float px = static_cast<float>(x) + 0.5f;
      // The piece holding x, for the pixels outside the run.
      auto mask = [&]() -> const dashPiece& {
        while (dashes_row[piece].x1 <= x) piece++;
        return dashes_row[piece];
      };
      if (x >= f0 && x < f1) {
        // Up to the end of the dash piece, the flat columns and the outer
        // solid span's side of x.
        std::int64_t end = f1;
        if (op.Dashed) end = std::min(end, mask().x1);
        if (x < o.x0) {
          end = std::min(end, o.x0);
        } else if (x < o.x1) {
          end = std::min(end, o.x1);
        }
        const float ov = (x >= o.x0 && x < o.x1) ? 1.0f : flat_ov;
        if (ov != 0) {
          const rgba fill_colour = !visible ? rgba{} : inside.c1;
          float b = ov - flat_iv;
          if (b > 0 && op.Dashed) b *= mask().m;
          const rgba out = b > 0 ? composeBorder(fill_colour, ov, flat, b)
                                 : rgba{fill_colour.r * ov, fill_colour.g * ov, fill_colour.b * ov, fill_colour.a * ov};
          if (end - x >= 8) {
            blendRun(line + x * 4, end - x, out, 1.0f * opacity);
          } else {
            repeatBlend once;
            for (std::int64_t i = x; i < end; i++) once(line + i * 4, out, 1.0f * opacity);
          }
        }
        x = end - 1;
        continue;
      }
      if (x >= r0 && x < r1) {
        if (visible && !plain) {
          // The paint's colours a chunk at a time, then blended.
          while (x < r1) {
            const std::int64_t n = std::min<std::int64_t>(r1 - x, kChunk);
            inside.span(static_cast<float>(x) + 0.5f, py, n, colours.data());
            for (std::int64_t i = 0; i < n; i++) {
              blend(line + (x + i) * 4, colours[static_cast<std::size_t>(i)], group);
            }
            x += n;
          }
        } else {
          x = r1;
        }
        x--;  // the loop's increment
        continue;
      }
      const float k = (x >= c.x0 && x < c.x1) ? 1.0f : clipCoverage(x, y);
      if (k == 0) continue;
      const float ov = (x >= o.x0 && x < o.x1) ? 1.0f : coverage(outer, px, py);
      if (ov == 0) continue;
      std::uint8_t* p = line + x * 4;
      const rgba fill_colour = !visible ? rgba{} : (plain ? inside.c1 : inside.at(px, py));
      const float iv = inner_exists ? coverage(inner, px, py) : 0.0f;
      const float whole = ov - iv;
      float b = whole;
      if (b > 0 && op.Dashed) b *= mask().m;
      const rgba gap{fill_colour.r * ov, fill_colour.g * ov, fill_colour.b * ov, fill_colour.a * ov};
      const rgba out = b > 0 ? composeBorder(fill_colour, ov, borderAt(bp, op.BorderColor, flat, px, py), b) : gap;
      if (in_body) {
        // Undashed, for the rows below, which take their own masks.
        const rgba undashed = whole > 0 ? composeBorder(fill_colour, ov, flat, whole) : gap;
        ring.push_back({x, undashed, k * opacity, gap, ov, whole, {}});
      }
      blend(p, out, k * opacity);
    }
  }
}

void renderer::fillInside(const scene::Op& op, const shape& outer, float opacity) {
  borderPainter(inside, border, op, opacity, stopList);
  if (!inside.visible()) return;
  inside.prepare(opPixels(op));
  const bool plain = inside.paint == scene::Paint::Plain;
  const box bx = pixelBox(*this, op.Rect);
  if (!plain) colours.resize(kChunk);
  const kernels::Kernels& kern = kernels::Active();
  const spanSource q = quantise(inside.c1, 1);
  const std::uint32_t solid = packPixel(q);

  // The rows where neither the shape nor any clip changes from row to row:
  // their solid run and edge pixels are worked out once and reused.
  rows body = bodyRows(outer);
  bool memo = true;
  for (const clip& c : clips) {
    if (c.transform.Set || !c.valid) {
      memo = false;
      break;
    }
    const rows b = bodyRows(c.shape);
    body.top = std::max(body.top, b.top);
    body.bottom = std::min(body.bottom, b.bottom);
  }
  // One bit per circular-cornered shape: the side of its middle the row is on.
  const bool many = clips.size() >= 31;
  auto halves = [&](float py) {
    std::uint32_t key = 0;
    if (!outer.square && !outer.continuous && upperHalf(outer, py)) key |= 1;
    for (std::size_t i = 0; i < clips.size() && i < 31; i++) {
      const shape& sh = clips[i].shape;
      if (!sh.square && !sh.continuous && upperHalf(sh, py)) key |= 2u << i;
    }
    return key;
  };
  if (many) memo = false;

  std::size_t tables = 0;  // edge pixels of one column each, in edges' order
  edgeColumn columns[kMaxEdgeTables];
  bool have = false;  // edges and the run below hold a body row's plan
  std::uint32_t have_key = 0;
  std::int64_t r0 = 0, r1 = 0;
  repeatBlend plain_blend;
  for (std::int64_t y = bx.top; y < bx.bottom; y++) {
    const float fy = static_cast<float>(y);
    const float py = fy + 0.5f;
    const bool in_body = memo && y >= body.top && y < body.bottom;
    const std::uint32_t key = in_body ? halves(py) : 0;
    if (!(in_body && have && key == have_key)) {
      const span c = clipSolid(y);
      const span o = solidSpanWithin(outer, fy, fy + 1, bx.left, bx.right);
      r0 = std::max({c.x0, o.x0, bx.left});
      r1 = std::min({c.x1, o.x1, bx.right});
      edges.clear();
      // A row along the top or bottom edge covers the columns between the
      // corners by one fraction: one run.
      std::int64_t mid_lo = 0, mid_hi = 0;
      float mid = 0;
      if (r1 <= r0) {
        const span st = straightColumns(outer, py);
        mid_lo = std::max({st.x0, c.x0, bx.left});
        mid_hi = std::min({st.x1, c.x1, bx.right});
        if (mid_hi > mid_lo) mid = coverage(outer, static_cast<float>(mid_lo) + 0.5f, py);
      }
      for (std::int64_t x = bx.left; x < bx.right; x++) {
        if (x >= r0 && x < r1) {
          x = r1 - 1;
          continue;
        }
        if (x == mid_lo && mid_hi > mid_lo) {
          if (mid > 0) edges.push_back({x, mid_hi - x, mid});
          x = mid_hi - 1;
          continue;
        }
        const float k = (x >= c.x0 && x < c.x1) ? 1.0f : clipCoverage(x, y);
        if (k == 0) continue;
        const float ov = (x >= o.x0 && x < o.x1) ? 1.0f : coverage(outer, static_cast<float>(x) + 0.5f, py);
        if (ov == 0) continue;
        const float cov = ov * k;
        if (!edges.empty() && edges.back().k == cov && edges.back().x + edges.back().n == x &&
            edges.back().n < (std::int64_t{1} << 40)) {
          edges.back().n++;
        } else {
          edges.push_back({x, 1, cov});
        }
      }
      have = in_body;
      have_key = key;
      // A body row's few edge pixels repeat down many rows over varying
      // pixels: each gets a table of its blend's results.
      // A table is built only for a column whose old pixels keep changing:
      // over a plain background the column repeats its last blend.
      tables = 0;
      if (plain && in_body && body.bottom - y >= 64 && edges.size() <= kMaxEdgeTables) {
        for (const edgePixel& e : edges) {
          if (e.n != 1) {
            tables = 0;
            break;
          }
          columns[tables++] = {};
        }
      }
    }
    std::uint8_t* line = row(y);
    if (plain && tables > 0) {
      if (r1 > r0) {
        if (q.a == 255) {
          kern.fill(line + r0 * 4, r1 - r0, solid);
        } else {
          kern.blend(line + r0 * 4, r1 - r0, solid);
        }
      }
      for (std::size_t i = 0; i < tables; i++) {
        edgeColumn& col = columns[i];
        std::uint8_t* p = line + edges[i].x * 4;
        std::uint32_t before;
        std::memcpy(&before, p, 4);
        if (col.seen && before == col.old) {
          std::memcpy(p, &col.res, 4);
          continue;
        }
        if (col.built) {
          edgeTables[i].apply(p);
        } else {
          blend(p, inside.c1, edges[i].k);
          if (++col.misses >= kTableMisses) {
            edgeTables[i].build(inside.c1, edges[i].k);
            col.built = true;
          }
        }
        col.seen = true;
        col.old = before;
        std::memcpy(&col.res, p, 4);
      }
      continue;
    }
    if (plain) {
      if (r1 > r0) {
        if (q.a == 255) {
          kern.fill(line + r0 * 4, r1 - r0, solid);
        } else {
          kern.blend(line + r0 * 4, r1 - r0, solid);
        }
      }
      for (const edgePixel& e : edges) {
        if (e.n >= 8) {
          blendRun(line + e.x * 4, e.n, inside.c1, e.k);
          continue;
        }
        for (std::int64_t x = e.x; x < e.x + e.n; x++) plain_blend(line + x * 4, inside.c1, e.k);
      }
      continue;
    }
    // The paint's colours a chunk at a time. An opaque colour at full
    // coverage replaces the pixel (blend would give the same bytes without
    // the old ones), so only translucent colours read the row.
    if (inside.paint == scene::Paint::Linear) linearRun(inside, line, r0, r1, py);
    for (std::int64_t x = inside.paint == scene::Paint::Linear ? r1 : r0; x < r1;) {
      const std::int64_t n = std::min<std::int64_t>(r1 - x, kChunk);
      inside.span(static_cast<float>(x) + 0.5f, py, n, colours.data());
      std::uint8_t* p = line + x * 4;
      for (std::int64_t i = 0; i < n; i++, p += 4) {
        const rgba& c = colours[static_cast<std::size_t>(i)];
        if (c.a == 1.0f) {
          const std::uint32_t px = opaquePixel(c);
          std::memcpy(p, &px, 4);
        } else {
          blend(p, c, 1);
        }
      }
      x += n;
    }
    // Edge pixels take the colour computed at the pixel.
    for (const edgePixel& e : edges) {
      for (std::int64_t x = e.x; x < e.x + e.n; x++) blend(line + x * 4, inside.at(static_cast<float>(x) + 0.5f, py), e.k);
    }
  }
}

void renderer::hole(const scene::Op& op) {
  if (op.Rect.Empty()) return;
  const float opacity = opacityOf(op);
  const shape sh = newShape(op.Rect, fittedRadii(op));
  const box bx = pixelBox(*this, op.Rect);
  for (std::int64_t y = bx.top; y < bx.bottom; y++) {
    const float fy = static_cast<float>(y);
    const span c = clipSolid(y);
    const span sp = solidSpan(sh, fy, fy + 1);
    const std::int64_t r0 = std::max({c.x0, sp.x0, bx.left});
    const std::int64_t r1 = std::min({c.x1, sp.x1, bx.right});
    std::uint8_t* line = row(y);
    for (std::int64_t x = bx.left; x < bx.right; x++) {
      std::uint8_t* p = line + x * 4;
      if (x >= r0 && x < r1) {
        if (opacity >= 1) {
          std::fill(p, line + r1 * 4, std::uint8_t{0});
        } else {
          for (std::uint8_t* q = p; q < line + r1 * 4; q += 4) scalePixel(q, 1 - opacity);
        }
        x = r1 - 1;
        continue;
      }
      const float k = clipCoverage(x, y);
      if (k == 0) continue;
      const float v = (x >= sp.x0 && x < sp.x1) ? k : coverage(sh, static_cast<float>(x) + 0.5f, fy + 0.5f) * k;
      if (v <= 0) continue;
      scalePixel(p, 1 - v * opacity);
    }
  }
}

}  // namespace velk::raster
