// The instance shader's mathematics, written once in the subset that C++ and
// the Metal shading language share: the vertex stage, coverage of rounded
// rectangles and continuous corners, coverage under transforms, clips,
// paints with stops and Oklab mixing, dashes, blurred boxes, glyph coverage
// correction, sampling, and the backdrop passes. Metal reads it after its
// prelude; C++ (the emulator) through shader_shim.h, where the function
// constants are template parameters.
#ifndef VELK_GPU_INSTANCE_SHADER_H
#define VELK_GPU_INSTANCE_SHADER_H

TYPES_BEGIN

struct Inst {
  // One instance's data as rows of floats. The stages read params.x as the kind (0 fill, 1 shadow,
  // 2 mask glyph, 3 colour-atlas glyph, 4 image, 5 subpixel text), params.w as the opacity applied
  // at the end, transform0.w above 0.5 as the transformed flag, transform1.w as the clip mode and
  // transform2.xy as the perspective row. uv is overloaded: border widths (top, right, bottom,
  // left) for fills, the cut-out box for shadows, and the texture rectangle for glyphs and images.
  // Rectangles are (x, y, width, height).
  float4 rect, radii, inner, color, color2, border, grad, uv, clip, clipRadii, params, transform0, transform1,
      transform2;
};

// Parameters of one backdrop pass for downMain or blurMain. Bit 1 of mode makes both passes skip
// texels past limit instead of repeating the edge texel.
struct Pass {
  int2 origin;
  int2 limit;
  int2 shift;
  int2 dir;
  int down;
  int radius;
  float sigma;
  int mode;
};

// p is the local point and world the homogeneous frame point; pos carries world's w, so the
// rasteriser divides by it.
struct VSOut {
  float4 pos ATTR(position);
  float2 p;
  float3 world;
  float2 tex;
  uint inst ATTR(flat);
  VSOUT_EXTRA
};

// Two outputs on colour attachment 0 at indices 0 and 1, for dual-source blending. alpha holds one
// alpha per channel, so subpixel text can blend red, green and blue separately.
struct PSOut {
  float4 color ATTR(color(0), index(0));
  float4 alpha ATTR(color(0), index(1));
};

// One corner of a continuous rounded rectangle. r is its radius and e is r times a fixed factor
// above 1, the distance along each edge where the curve begins. cx and cy in 0..1 show how far the
// side length cramps the curve, and eff is the reach it is left with.
struct ContCorner {
  float r, e, eff, cx, cy;
};

// Corners are ordered top-left, top-right, bottom-right, bottom-left, the same order as
// radii.x..w. radii holds absolute values, and continuous records whether any given radius was
// negative.
struct Shape {
  float4 r;
  float4 radii;
  bool continuous;
  ContCorner c[4];
};

TYPES_END

SHADER_BEGIN

SHADER_CONST(kTransformed, 0)
SHADER_CONST(kContinuous, 1)
SHADER_CONST(kPlain, 2)
SHADER_CONST(kFill, 3)
SHADER_CONST(kShadow, 4)
SHADER_CONST(kGlyph, 5)
SHADER_CONST(kSubpixel, 6)
SHADER_CONST(kImage, 7)
SHADER_DERIVED(kGeneral, kTransformed || kFill || kShadow || kGlyph || kSubpixel || kImage)

// ---- small helpers ----------------------------------------------------------

FN float4 lerp4(float4 a, float4 b, float t) { return a + (b - a) * t; }
FN float3 lerp3(float3 a, float3 b, float t) { return a + (b - a) * t; }
FN float4 premul(float4 c) { return float4(c.x * c.w, c.y * c.w, c.z * c.w, c.w); }
// Fully transparent input returns zero rather than dividing by zero.
FN float4 unpremul(float4 c) {
  if (c.w <= 0.0f) return float4(0.0f);
  return float4(c.x / c.w, c.y / c.w, c.z / c.w, c.w);
}
FN bool anyNeg(float4 v) { return v.x < 0.0f || v.y < 0.0f || v.z < 0.0f || v.w < 0.0f; }
FN float maxAbs4(float4 v) { return max(max(abs(v.x), abs(v.y)), max(abs(v.z), abs(v.w))); }
// Any k other than 0, 1 or 2 reads w.
FN float at4(float4 v, int k) {
  if (k == 0) return v.x;
  if (k == 1) return v.y;
  if (k == 2) return v.z;
  return v.w;
}

// ---- coverage ---------------------------------------------------------------

// The area of the pixel square centred at p inside the rectangle.
FN float pixelArea(float4 r, float2 p) {
  // Each factor is the overlap of the rectangle and the pixel along one axis, clamped to 0..1.
  // Example: a rect from x = 10 of width 5 and p.x = 10.2 gives min(15, 10.7) − max(10, 9.7) =
  // 0.7.
  const float ax = saturate(min(r.x + r.z, p.x + 0.5f) - max(r.x, p.x - 0.5f));
  const float ay = saturate(min(r.y + r.w, p.y + 0.5f) - max(r.y, p.y - 0.5f));
  return saturate(ax * ay);
}

FN ContCorner contCorner(float r, float rh, float rv, float w, float h) {
  ContCorner c;
  c.r = r;
  c.e = 1.528665f * r;
  // cx is 0 while the side w leaves room for the full curve, w ≥ 1.528665·(rh + r), and 1 once w ≤
  // rh + r. Example: r = rh = 10 with w = 100 gives cx = 0, and with w = 20 gives (1.528665 −
  // 1)/0.528665 = 1.
  c.cx = saturate((1.528665f - w / max(rh + r, 1e-6f)) / 0.528665f);
  c.cy = saturate((1.528665f - h / max(rv + r, 1e-6f)) / 0.528665f);
  // eff falls from e towards r as the tighter of the two sides cramps the corner.
  c.eff = 1.528665f * r + max(c.cx, c.cy) * (r - 1.528665f * r);
  return c;
}

// About the signed distance of a point u inside the vertical edge and v
// inside the horizontal edge of a continuous corner.
FN float contDist(ContCorner c, float u, float v) {
  // ax and ay are 1 at the corner's edges' meeting point, falling to 0 at distance e, and 0 beyond
  // it. The two shape estimates f1 and f2 are blended by cx and cy, so cramped sides move the
  // curve towards the second one.
  const float ax = max(0.0f, 1.0f - u / c.e);
  const float ay = max(0.0f, 1.0f - v / c.e);
  const float l = sqrt(ax * ax + ay * ay);
  const float hi = max(ax, ay);
  const float lo = min(ax, ay);
  const float t = hi > 0.0f ? min(lo / hi, 1.0f) : 0.0f;
  const float p = (((-0.926054f * t + 3.15601f) * t - 3.64122f) * t + 1.26803f) * t + 0.268531f;
  const float f1 = l + 1.0f - 1.0f / (1.0f - t * t * min(l, 1.0f) * p);
  const float gx = max(0.0f, 1.528665f * ax - 0.528665f);
  const float gy = max(0.0f, 1.528665f * ay - 0.528665f);
  const float f2 = 0.654166f * sqrt(gx * gx + gy * gy) + 0.345834f;
  const float s = ax < ay ? 1.0f : -1.0f;
  const float w = saturate(0.5f - s + s * t);
  const float fx = f1 + (f2 - f1) * c.cx;
  const float fy = f1 + (f2 - f1) * c.cy;
  // The first term is negative only when the point lies deeper than eff past both edges. The whole
  // value is negative inside the curve.
  return min(max(c.eff - u, c.eff - v), 0.0f) + c.e * (fx + (fy - fx) * w - 1.0f);
}

// How far inside its vertical edge a continuous corner's curve lies at depth
// v below the horizontal edge.
FN float contInset(ContCorner c, float v) {
  // Returns 0 past the curve's reach or for a square corner. Otherwise it brackets the root
  // between the circle of radius r (lo) and the circle of radius e (hi), which is returned
  // directly if it already lies on the right side.
  if (v >= c.e || c.r <= 0.0f) return 0.0f;
  float lo = v < c.r ? c.r - sqrt(v * (2.0f * c.r - v)) : 0.0f;
  float hi = c.e - sqrt(v * (2.0f * c.e - v));
  float dlo = contDist(c, lo, v);
  float dhi = contDist(c, hi, v);
  if (dlo <= 0.0f) return lo;
  if (dhi >= 0.0f) return hi;
  int side = 0;
  // Five false-position steps. A kept endpoint's distance is halved when the same side is replaced
  // twice in a row, so the bracket keeps shrinking from both ends. dlo stays positive and dhi
  // non-positive, so dhi − dlo is never zero.
  for (int i = 0; i < 5; i++) {
    const float m = (lo * dhi - hi * dlo) / (dhi - dlo);
    const float dm = contDist(c, m, v);
    if (dm > 0.0f) {
      lo = m;
      dlo = dm;
      if (side == -1) dhi = dhi / 2.0f;
      side = -1;
    } else {
      hi = m;
      dhi = dm;
      if (side == 1) dlo = dlo / 2.0f;
      side = 1;
    }
  }
  return (lo * dhi - hi * dlo) / (dhi - dlo);
}

FN Shape makeShape(float4 r, float4 radii) {
  Shape s;
  s.r = r;
  s.radii = radii;
  s.continuous = false;
  // Zero-radius corners are skipped by shapeDist, so a non-continuous shape is just its rectangle.
  for (int k = 0; k < 4; k++) s.c[k] = contCorner(0.0f, 0.0f, 0.0f, 1.0f, 1.0f);
  if (!anyNeg(radii)) return s;
  s.continuous = true;
  s.radii = float4(abs(radii.x), abs(radii.y), abs(radii.z), abs(radii.w));
  // Neighbours along the horizontal and the vertical edge of each corner.
  s.c[0] = contCorner(s.radii.x, s.radii.y, s.radii.w, r.z, r.w);
  // Each corner is paired with its neighbour along the horizontal edge, then the one along the
  // vertical edge, with the full width and height.
  s.c[1] = contCorner(s.radii.y, s.radii.x, s.radii.z, r.z, r.w);
  s.c[2] = contCorner(s.radii.z, s.radii.w, s.radii.y, r.z, r.w);
  s.c[3] = contCorner(s.radii.w, s.radii.z, s.radii.x, r.z, r.w);
  return s;
}

// (about the signed distance, 1 when a corner curve reaches the point).
FN float2 shapeDist(Shape s, float2 p) {
  // value starts as the box distance: positive outside and negative inside, with the depth of the
  // nearest edge.
  const float left = p.x - s.r.x, right = s.r.x + s.r.z - p.x, top = p.y - s.r.y, bottom = s.r.y + s.r.w - p.y;
  float value = max(max(-left, -right), max(-top, -bottom));
  float curved = 0.0f;
  const float us[4] = {left, right, right, left};
  const float vs[4] = {top, top, bottom, bottom};
  // A corner's curve only raises the value, and only where the point lies within e of both of that
  // corner's edges. us and vs pair each corner with its two edges.
  for (int k = 0; k < 4; k++) {
    if (s.c[k].r > 0.0f && us[k] < s.c[k].e && vs[k] < s.c[k].e) {
      value = max(value, contDist(s.c[k], us[k], vs[k]));
      curved = 1.0f;
    }
  }
  return float2(value, curved);
}

FN float contCoverage(Shape s, float2 p) {
  const float2 d = shapeDist(s, p);
  // No curve reached the point, so the exact pixel area is used.
  if (d.y < 0.5f) return pixelArea(s.r, p);
  // The curve's estimate reaches a little past the rectangle where a corner
  // is small; a pixel wholly outside the rectangle is not covered.
  if (pixelArea(s.r, p) <= 0.0f) return 0.0f;
  // Beyond 2 the pixel is wholly in or out.
  if (abs(d.x) > 2.0f) return d.x < 0.0f ? 1.0f : 0.0f;
  const float h = 1.0f / 16.0f;
  const float dx = shapeDist(s, float2(p.x + h, p.y)).x;
  const float dy = shapeDist(s, float2(p.x, p.y + h)).x;
  // The gradient is estimated by forward differences 1/16 apart, and coverage ramps linearly over
  // one pixel along it. d = 0 gives 0.5.
  return saturate(0.5f - d.x * h / max(abs(dx - d.x) + abs(dy - d.x), 0.000001f));
}

// The signed distance of a rounded rectangle, radii as given.
FN float sdRoundRect(float4 r, float2 p, float4 radii) {
  // The radius is picked by the quadrant of p around the centre, and the result is negative
  // inside.
  const float qx = p.x - r.x - r.z / 2.0f;
  const float qy = p.y - r.y - r.w / 2.0f;
  float rad = qy < 0.0f ? (qx < 0.0f ? radii.x : radii.y) : (qx < 0.0f ? radii.w : radii.z);
  const float ax = abs(qx) - r.z / 2.0f + rad;
  const float ay = abs(qy) - r.w / 2.0f + rad;
  const float ox = max(ax, 0.0f), oy = max(ay, 0.0f);
  return sqrt(ox * ox + oy * oy) + min(max(ax, ay), 0.0f) - rad;
}

// The covered fraction of the pixel centred at p.
FN float rectCoverage(float2 p, float4 r, float4 radii) {
  // Without kContinuous, negative radii reach rho ≤ 0 below and give square corners.
  if (kContinuous && anyNeg(radii)) return contCoverage(makeShape(r, radii), p);
  const float qx = p.x - (r.x + r.z / 2.0f);
  const float qy = p.y - (r.y + r.w / 2.0f);
  const float rho = qx < 0.0f ? (qy < 0.0f ? radii.x : radii.w) : (qy < 0.0f ? radii.y : radii.z);
  if (rho <= 0.0f) return pixelArea(r, p);
  const float ax = abs(qx) - r.z / 2.0f + rho;
  const float ay = abs(qy) - r.w / 2.0f + rho;
  // Exact distance in the corner's quarter-disc, the box distance elsewhere. Example: d = 0.2
  // gives coverage 0.3.
  const float d = (ax > 0.0f && ay > 0.0f) ? sqrt(ax * ax + ay * ay) - rho : max(ax, ay) - rho;
  return saturate(0.5f - d);
}

// The signed distance that localCoverage's samples test, consistent with rectCoverage's choice
// between continuous and circular corners.
FN float localValue(float2 p, float4 r, float4 radii) {
  if (kContinuous && anyNeg(radii)) return shapeDist(makeShape(r, radii), p).x;
  return sdRoundRect(r, p, radii);
}

// The frame-to-local map of a transformed instance, up to a factor.
struct InverseMap {
  // The adjugate's columns of the 3×3 transform. Dividing by q.z cancels the determinant, whatever
  // its sign.
  float3 c0, c1, c2;
};

FN InverseMap inverseOf(Inst i) {
  const float3 r0 = float3(i.transform0.x, i.transform0.y, i.transform0.z);
  const float3 r1 = float3(i.transform1.x, i.transform1.y, i.transform1.z);
  const float3 r2 = float3(i.transform2.x, i.transform2.y, 1.0f);
  InverseMap m;
  m.c0 = cross(r1, r2);
  m.c1 = cross(r2, r0);
  m.c2 = cross(r0, r1);
  return m;
}

FN float2 unmap(InverseMap m, float2 s) {
  const float3 q = m.c0 * s.x + m.c1 * s.y + m.c2;
  return float2(q.x / q.z, q.y / q.z);
}

// Only a non-zero bottom row makes the map projective.
FN bool perspectiveOf(Inst i) { return i.transform2.x != 0.0f || i.transform2.y != 0.0f; }

// Coverage of the pixel at frame point s whose local point is p; dx and dy
// are p's screen derivatives.
FN float localCoverage(float2 p, float4 r, float4 radii, bool transformed, Inst i, float2 s, float2 dx, float2 dy) {
  // a and b are half the screen pixel's diagonals in local units. Under perspective they are
  // measured by mapping the pixel's corners back, since derivatives of the interpolated p would
  // not follow the curve.
  if (!kTransformed || !transformed) return rectCoverage(p, r, radii);
  float2 a = (dx + dy) * 0.5f;
  float2 b = (dx - dy) * 0.5f;
  float2 q = p;
  const bool persp = perspectiveOf(i);
  InverseMap m = inverseOf(i);
  if (persp) {
    q = unmap(m, s);
    // A frame point whose local point has a non-positive homogeneous w lies behind the projection
    // and is not covered.
    if (i.transform2.x * q.x + i.transform2.y * q.y + 1.0f <= 0.0f) return 0.0f;
    a = unmap(m, float2(s.x + 0.5f, s.y + 0.5f)) - q;
    b = unmap(m, float2(s.x + 0.5f, s.y - 0.5f)) - q;
  }
  // Twice the larger diagonal is used as a bound on how far the pixel reaches. Points farther than
  // that from the edge skip sampling.
  const float reach = 2.0f * max(abs(a.x) + abs(a.y), abs(b.x) + abs(b.y));
  const float d = localValue(q, r, radii);
  if (d < -reach) return 1.0f;
  if (d > reach) return 0.0f;
  float count = 0.0f;
  // A 4×4 grid of sample offsets ±0.125 and ±0.375 pixel, each counting 1/16.
  for (int y = 0; y < 4; y++) {
    for (int x = 0; x < 4; x++) {
      const float fx = (float(x) + 0.5f) / 4.0f - 0.5f, fy = (float(y) + 0.5f) / 4.0f - 0.5f;
      const float2 sp = persp ? unmap(m, float2(s.x + fx, s.y + fy)) : p + dx * fx + dy * fy;
      if (localValue(sp, r, radii) <= 0.0f) count += 1.0f;
    }
  }
  return count / 16.0f;
}

FN float clipCoverage(Inst i, float2 s, float2 p, bool transformed, float2 dx, float2 dy, texture2d<float> mask,
                      sampler smp) {
  // Clip modes, compared at half steps: 0 is an analytic rounded clip in frame space, 1 is a mask
  // sampled over the clip rect, 2 is a transformed rectangle times a mask sampled over the
  // clipRadii rect, and 3 or more is no clip.
  const float mode = i.transform1.w;
  if (mode > 2.5f) return 1.0f;
  if (mode < 0.5f) return rectCoverage(s, i.clip, i.clipRadii);
  if (mode > 1.5f) {
    const float local = localCoverage(p, i.clip, float4(0.0f), transformed, i, s, dx, dy);
    return local * mask.sample(smp, (s - XY(i.clipRadii)) / ZW(i.clipRadii)).w;
  }
  return mask.sample(smp, (s - XY(i.clip)) / ZW(i.clip)).w;
}

// ---- paint ------------------------------------------------------------------

FN float toLinear(float v) {
  // The sRGB transfer function, mirrored through zero so wide-gamut negative values keep their
  // sign.
  const float a = abs(v);
  const float l = a <= 0.04045f ? a / 12.92f : pow((a + 0.055f) / 1.055f, 2.4f);
  return v < 0.0f ? -l : l;
}
FN float fromLinear(float v) {
  const float a = abs(v);
  const float s = a <= 0.0031308f ? 12.92f * a : 1.055f * pow(a, 1.0f / 2.4f) - 0.055f;
  return v < 0.0f ? -s : s;
}
// pow is taken on the magnitude because it does not accept a negative base.
FN float signedCbrt(float v) {
  const float c = pow(abs(v), 1.0f / 3.0f);
  return v < 0.0f ? -c : c;
}

// From sRGB-encoded values to Oklab, through linear light and the cube roots of cone responses.
FN float3 oklab(float3 c) {
  const float r = toLinear(c.x), g = toLinear(c.y), b = toLinear(c.z);
  const float l = signedCbrt(0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b);
  const float m = signedCbrt(0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b);
  const float s = signedCbrt(0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b);
  return float3(0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s,
                1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s,
                0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s);
}

FN float3 fromOklab(float3 lab) {
  const float l1 = lab.x + 0.3963377774f * lab.y + 0.2158037573f * lab.z;
  const float m1 = lab.x - 0.1055613458f * lab.y - 0.0638541728f * lab.z;
  const float s1 = lab.x - 0.0894841775f * lab.y - 1.2914855480f * lab.z;
  const float l = l1 * l1 * l1, m = m1 * m1 * m1, s = s1 * s1 * s1;
  return float3(fromLinear(4.0767416621f * l - 3.3077115913f * m + 0.2309699292f * s),
                fromLinear(-1.2684380046f * l + 2.6097574011f * m - 0.3413193965f * s),
                fromLinear(-0.0041960863f * l - 0.7034186147f * m + 1.7076147010f * s));
}

// Premultiplied colour of Oklab values already weighted by alpha a.
FN float4 labColor(float3 lab, float a, bool wide) {
  // lab arrives multiplied by alpha, so it is divided back before conversion. Outside wide mode
  // the result is clamped to 0..1.
  if (a <= 0.0f) return float4(0.0f);
  float3 c = fromOklab(lab / a);
  if (!wide) c = float3(saturate(c.x), saturate(c.y), saturate(c.z));
  return float4(c * a, a);
}

// Stops live in a texture 1024 texels wide, indexed row by row.
FN float4 stopTexel(texture2d<float> stops, int j) {
  return stops.read(uint2(uint(j % 1024), uint(j / 1024)));
}

// Each stop takes two texels: 2j holds the straight colour, and 2j + 1 holds the position in x and
// the colour's Oklab in yzw. range.x is the first stop and range.y the count. With one stop, both
// end tests read the same texel, so the loop is never reached.
FN float4 stopsAt(float t, float4 range, bool lab, bool wide, texture2d<float> stops) {
  const int first = int(range.x), count = int(range.y);
  if (count <= 0) return float4(0.0f);
  const float4 p0 = stopTexel(stops, 2 * first + 1);
  if (t <= p0.x) return premul(stopTexel(stops, 2 * first));
  const float4 pn = stopTexel(stops, 2 * (first + count - 1) + 1);
  if (pn.x <= t) return premul(stopTexel(stops, 2 * (first + count - 1)));
  int k = count - 1;
  // Finds the first inner stop past t, else the last. Example: positions 0, 0.5 and 1 with t = 0.7
  // give k = 2 and f = (0.7 − 0.5)/0.5 = 0.4.
  for (int j = 1; j + 1 < count; j++) {
    if (stopTexel(stops, 2 * (first + j) + 1).x > t) {
      k = j;
      break;
    }
  }
  const float4 ca = stopTexel(stops, 2 * (first + k - 1)), pa = stopTexel(stops, 2 * (first + k - 1) + 1);
  const float4 cb = stopTexel(stops, 2 * (first + k)), pb = stopTexel(stops, 2 * (first + k) + 1);
  const float f = saturate((t - pa.x) / max(pb.x - pa.x, 1e-6f));
  if (!lab) return lerp4(premul(ca), premul(cb), f);
  const float3 la = float3(pa.y, pa.z, pa.w) * ca.w, lb = float3(pb.y, pb.z, pb.w) * cb.w;
  return labColor(lerp3(la, lb, f), mix(ca.w, cb.w, f), wide);
}

// The premultiplied colour of paint `mode` at p.
FN float4 paintAt(float2 p, float mode, float4 r, float4 c1, float4 c2, float4 g, bool wide,
                  texture2d<float> stops) {
  // Paint modes: 0 solid; 1 and 2 a two-colour linear ramp from g.xy to g.zw, in premultiplied
  // sRGB and in Oklab; 3 stripes; 4 and 5 a linear ramp with stops; 6 and 7 an angular ramp with
  // stops. The odd modes from 5 up mix in Oklab.
  if (mode < 0.5f) return premul(c1);
  const float2 d = ZW(g) - XY(g);
  if (mode < 2.5f) {
    const float t = saturate(dot(p - XY(g), d) / max(dot(d, d), 0.0001f));
    if (mode < 1.5f) return lerp4(premul(c1), premul(c2), t);
    const float3 lab = lerp3(oklab(XYZ(c1)) * c1.w, oklab(XYZ(c2)) * c2.w, t);
    return labColor(lab, mix(c1.w, c2.w, t), wide);
  }
  if (mode < 3.5f) {
    // Stripes: s is p's projection on g.xy from the rectangle's origin. c1 covers the band [0,
    // g.z] of each period g.w, with half-pixel ramps at its ends.
    const float s = dot(p - XY(r), XY(g));
    const float phase = s - g.w * floor(s / g.w);
    const float cov = saturate(0.5f - min(max(-phase, phase - g.z), g.w - phase));
    return premul(c1) * cov + premul(c2) * (1.0f - cov);
  }
  float t;
  if (mode < 5.5f) {
    // Left unclamped here; stopsAt holds the end colours beyond the first and last positions.
    t = dot(p - XY(g), d) / max(dot(d, d), 0.0001f);
  } else {
    const float2 q = p - XY(g);
    // The angle is zero towards negative y, grows towards positive x and is offset by g.z. Scaled
    // by 1/2π and wrapped to 0..1.
    t = (atan2(q.x, -q.y) - g.z) * 0.15915494309189535f;
    t = t - floor(t);
  }
  const bool lab = (mode > 4.5f && mode < 5.5f) || mode > 6.5f;
  return stopsAt(t, c2, lab, wide, stops);
}

// The dash mask at p of a border of widths (top, right, bottom, left).
FN float dashAt(float2 p, float4 r, float4 widths) {
  // Each side's depth is the distance from it in units of its width. A zero-width side gets 1e9
  // and is never chosen, and ties go to the earlier side.
  const float lx = p.x - r.x, ly = p.y - r.y;
  const float depths[4] = {widths.x <= 0.0f ? 1e9f : ly / widths.x, widths.y <= 0.0f ? 1e9f : (r.z - lx) / widths.y,
                           widths.z <= 0.0f ? 1e9f : (r.w - ly) / widths.z,
                           widths.w <= 0.0f ? 1e9f : lx / widths.w};
  int side = 0;
  for (int k = 1; k < 4; k++) {
    if (depths[k] < depths[side]) side = k;
  }
  const float len = (side == 0 || side == 2) ? r.z : r.w;
  const float w = at4(widths, side);
  float n = 1.0f;
  if (w > 0.0f) {
    // n is the number of dashes, settled so that (n − 1)·6w ≤ len < n·6w. Example: len = 100 and w
    // = 2 give floor(9.33) = 9, which already lies in 96 ≤ 100 < 108.
    n = max(1.0f, floor((len / (3.0f * w) + 1.0f) * 0.5f + 0.5f));
    if (n * 6.0f * w <= len) n += 1.0f;
    if ((n - 1.0f) * 6.0f * w > len) n -= 1.0f;
  }
  // Position along the chosen side, running clockwise: the top from the left, the right from the
  // top, the bottom from the right and the left from the bottom.
  const float pos = side == 0 ? lx : (side == 1 ? ly : (side == 2 ? r.z - lx : r.w - ly));
  // 2n − 1 equal segments, so both ends are dashes. Even segments are dashes and odd ones are
  // gaps, with half-pixel edges.
  const float q = len / (2.0f * n - 1.0f);
  const float k = floor(pos / q);
  const float f = pos - k * q;
  float e = min(f, q - f);
  // The parity test only works where floats hold whole numbers exactly, below 2^24; beyond that a
  // segment counts as a dash.
  const bool even = abs(k) < 16777216.0f ? (k - 2.0f * floor(k / 2.0f)) < 0.5f : true;
  if (even) e = -e;
  return saturate(0.5f - e);
}

// ---- shadows ----------------------------------------------------------------

FN float erfApprox(float x) {
  // An odd rational approximation of the error function, saturating at ±1.
  const float a = abs(x);
  const float p = 1.0f + a * (0.278393f + a * (0.230389f + 0.078108f * a * a));
  const float p2 = p * p;
  const float v = 1.0f - 1.0f / (p2 * p2);
  return x < 0.0f ? -v : v;
}

// The blurred rounded box of r at local point p.
FN float boxShadow(float2 p, float4 r, float sigma, float4 radii) {
  // All corners use the largest absolute radius. The Gaussian is integrated vertically by a
  // four-point midpoint rule over the part of the box within 3σ of p. Each row's horizontal extent
  // c is integrated in closed form through erf.
  const float corner = maxAbs4(radii);
  const bool cont = kContinuous && anyNeg(radii) && corner > 0.0f;
  const float hw = r.z / 2.0f, hh = r.w / 2.0f;
  const float2 q = p - (XY(r) + ZW(r) / 2.0f);
  const float low = q.y - hh, high = q.y + hh;
  const float from = min(max(-3.0f * sigma, low), high);
  const float to = min(max(3.0f * sigma, low), high);
  const float step = (to - from) * 0.25f;
  const float k = 0.70710678f / sigma;
  ContCorner cc = contCorner(corner, corner, corner, r.z, r.w);
  float sum = 0.0f;
  float y = from + step * 0.5f;
  for (int i = 0; i < 4; i++) {
    // The normal density 1/(σ√2π) at offset y; k = 1/(σ√2) scales distances for erf.
    const float g = exp(-(y * y) / (2.0f * sigma * sigma)) / (sigma * 2.50662827463f);
    const float off = q.y - y;
    float c = hw;
    if (cont) {
      // Past the box's edge the depth is 0, not a few ulps below it, whose
      // square root would be NaN.
      const float v = max(hh - abs(off), 0.0f);
      if (v < cc.e) c = hw - contInset(cc, v);
    } else {
      // delta < 0 only for rows inside the corner band; c then follows the circle.
      const float delta = min(hh - corner - abs(off), 0.0f);
      if (delta < 0.0f) c = sqrt(max(0.0f, corner * corner - delta * delta)) + (hw - corner);
    }
    sum += 0.5f * g * step * (erfApprox((q.x + c) * k) - erfApprox((q.x - c) * k));
    y += step;
  }
  // A corner radius past half a side gives a negative half-width, and a
  // negative sum would lighten what lies below.
  return max(sum, 0.0f);
}

// ---- text -------------------------------------------------------------------

FN float textCorrect(float a, float k, float f, float4 g) {
  // a1 raises middling coverage for k > 0 and keeps 0 and 1 fixed. Example: a = 0.5 with k = 1
  // gives 0.667. The second term is a correction from the four coefficients in g, scaled by f,
  // that vanishes at a1 = 0 and 1.
  const float a1 = a * (k + 1.0f) / (a * k + 1.0f);
  return saturate(a1 + a1 * (1.0f - a1) * ((g.x * f + g.y) * a1 + (g.z * f + g.w)));
}
// 1 for a weighted luma up to 0.5, falling to 0 at 0.75.
FN float darkness(float3 c) { return saturate(3.0f - 4.0f * (0.30f * c.x + 0.59f * c.y + 0.11f * c.z)); }
FN float textCoverage(float a, float contrast, float boost, float3 c, float4 g) {
  const float k = boost + contrast * darkness(c);
  return textCorrect(a, k, 0.25f * c.x + 0.5f * c.y + 0.25f * c.z, g);
}
FN float3 subpixelCoverage(float3 a, float contrast, float boost, float3 c, float4 g) {
  const float k = boost + contrast * darkness(c);
  // Each channel is corrected with its own colour component, where textCoverage uses a 1:2:1 blend
  // of them.
  return float3(textCorrect(a.x, k, c.x, g), textCorrect(a.y, k, c.y, g), textCorrect(a.z, k, c.z, g));
}

// ---- sampling ---------------------------------------------------------------

FN float4 sampleLocal(texture2d<float> t, sampler smp, float2 tex, float4 uv, bool transformed) {
  // Transformed samples are clamped half a texel inside the instance's uv rectangle, so filtering
  // does not reach the neighbouring atlas entries.
  if (!transformed) return t.sample(smp, tex);
  const float2 half_texel = float2(0.5f / float(t.get_width()), 0.5f / float(t.get_height()));
  return t.sample(smp, clamp(tex, XY(uv) + half_texel, ZW(uv) - half_texel));
}

// Snaps to texel centres with a switch one screen pixel wide. Example: size 10 with uv 0.52 and a
// footprint of 0.25 texels gives tc = 4.7, f = 1, and the centre of texel 5 at 0.55.
FN float pixelAxis(float uv, float size, float dtex) {
  const float tc = uv * size - 0.5f;
  const float i = floor(tc);
  const float f = saturate((tc - i - 0.5f) / clamp(dtex * size, 1e-5f, 1.0f) + 0.5f);
  return (i + f + 0.5f) / size;
}

FN float4 sampleImage(texture2d<float> t, sampler smp, float2 uv, float4 src, bool pixelated, float2 dtex) {
  const float2 size = float2(float(t.get_width()), float(t.get_height()));
  // The source rectangle may be flipped, so its corners are ordered first.
  const float2 lo = min(XY(src), ZW(src)), hi = max(XY(src), ZW(src));
  if (pixelated) uv = float2(pixelAxis(uv.x, size.x, dtex.x), pixelAxis(uv.y, size.y, dtex.y));
  // The texels the source rectangle touches, each whole: a source edge inside
  // a texel (a blurred copy of a source not a multiple of its downsampling)
  // still reads that texel alone up to the edge, as the CPU renderer does.
  // The slack keeps whole edges from reaching a neighbour through rounding.
  const float2 first = float2(floor(max(lo.x * size.x, 0.0f) + 1e-3f), floor(max(lo.y * size.y, 0.0f) + 1e-3f));
  const float2 last = float2(min(ceil(hi.x * size.x - 1e-3f), size.x), min(ceil(hi.y * size.y - 1e-3f), size.y));
  return t.sample(smp, clamp(uv, (first + 0.5f) / size, (last - 0.5f) / size));
}

// ---- vertex stage -----------------------------------------------------------

FN VSOut vsMain(Inst i, uint vid, uint iid, float4 globals) {
  float4 r = i.rect;
  const float kind = i.params.x;
  float grow = 0.0f;
  // Fills and kinds above 5 grow by a pixel and shadows by 3σ + 1 for their anti-aliased or
  // blurred edges; kinds 2 to 4 keep their rectangle.
  if (kind < 0.5f || kind > 5.5f) grow = 1.0f;
  else if (kind < 1.5f) grow = 3.0f * i.params.z + 1.0f;
  r = float4(r.x - grow, r.y - grow, r.z + 2.0f * grow, r.w + 2.0f * grow);
  // Vertices 0 to 3 pick the corners (0,0), (1,0), (0,1) and (1,1).
  const float2 k = float2(float(vid & 1u), float(vid >> 1u));
  const bool transformed = i.transform0.w > 0.5f;
  const float3 row0 = float3(i.transform0.x, i.transform0.y, i.transform0.z);
  const float3 row1 = float3(i.transform1.x, i.transform1.y, i.transform1.z);
  const float2 gh = XY(i.transform2);
  if (transformed) {
    const float2 c = XY(r) + k * ZW(r);
    const float3 h = float3(row0.x * c.x + row0.y * c.y + row0.z, row1.x * c.x + row1.y * c.y + row1.z,
                            gh.x * c.x + gh.y * c.y + 1.0f);
    if (h.z > 0.0f) {
      const float2 s = float2(h.x / h.z, h.y / h.z);
      // a, cc, b and d are the derivatives of the screen point by the local point at this corner.
      // e is the local size of one screen pixel along each axis, taken from the inverse's rows.
      // Corners behind the projection are left ungrown.
      const float a = (row0.x - s.x * gh.x) / h.z, cc = (row0.y - s.x * gh.y) / h.z;
      const float b = (row1.x - s.y * gh.x) / h.z, d = (row1.y - s.y * gh.y) / h.z;
      const float det = abs(a * d - b * cc);
      const float2 e = float2((abs(d) + abs(cc)) / det, (abs(b) + abs(a)) / det);
      r = float4(r.x - e.x, r.y - e.y, r.z + 2.0f * e.x, r.w + 2.0f * e.y);
    }
  }
  const float2 p = XY(r) + k * ZW(r);
  float3 h = float3(p, 1.0f);
  if (transformed) {
    h = float3(row0.x * p.x + row0.y * p.y + row0.z, row1.x * p.x + row1.y * p.y + row1.z,
               gh.x * p.x + gh.y * p.y + 1.0f);
  }
  VSOut o;
  // Clip space with w = h.z, so after the divide x runs from −1 to 1 across globals.x pixels and y
  // is flipped.
  o.pos = float4(2.0f * h.x / globals.x - h.z, h.z - 2.0f * h.y / globals.y, 0.0f, h.z);
  o.p = p;
  o.world = h;
  // Texture coordinates map the unexpanded rect onto uv linearly, so the grown margin extends past
  // uv.
  o.tex = XY(i.uv) + (p - XY(i.rect)) / ZW(i.rect) * (ZW(i.uv) - XY(i.uv));
  o.inst = iid;
  return o;
}

// ---- fragment stage ---------------------------------------------------------

FN PSOut psMain(VSOut v, Inst i, float4 globals, texture2d<float> maskAtlas, texture2d<float> colorAtlas,
                texture2d<float> image, texture2d<float> clipMask, texture2d<float> stops, sampler smp) {
  // dtex is the texture footprint of one pixel, used by pixelated sampling.
  const float2 dtex = abs(DFDX(v, tex)) + abs(DFDY(v, tex));
  const float2 dx = DFDX(v, p), dy = DFDY(v, p);
  const float kind = i.params.x;
  const bool transformed = kTransformed && i.transform0.w > 0.5f;
  const bool border = i.uv.x > 0.0f || i.uv.y > 0.0f || i.uv.z > 0.0f || i.uv.w > 0.0f;
  float2 s = float2(v.world.x / v.world.z, v.world.y / v.world.z);
  // Under perspective the frame point is the fragment position, and the local point is recomputed
  // from it through the inverse map.
  if (transformed && perspectiveOf(i)) s = XY(v.pos);
  float2 p = v.p;
  if (transformed && perspectiveOf(i)) p = unmap(inverseOf(i), s);
  const bool wide = globals.z > 0.5f;
  float4 result = float4(0.0f);
  PSOut res;
  // Solid, untransformed, borderless fills take the analytic path. Pipelines without kGeneral take
  // it for every instance.
  if (kPlain && (!kGeneral || (kind < 0.5f && !transformed && i.params.z < 0.5f && !border))) {
    result = premul(i.color) * rectCoverage(p, i.rect, i.radii);
  } else if (kGeneral) {
    // gc keeps transformed glyphs and images inside their rectangle rather than the grown quad.
    const float gc = transformed ? localCoverage(p, i.rect, float4(0.0f), true, i, s, dx, dy) : 1.0f;
    if (kFill && kind < 0.5f) {
      const float outer = localCoverage(p, i.rect, i.radii, transformed, i, s, dx, dy);
      // params.y is 1 for dashes plus 2 for a border painted with the fill's paint. In that case
      // the inside takes the solid colour instead.
      const bool borderPaint = i.params.y > 1.5f;
      const float4 pc = paintAt(p, i.params.z, i.rect, i.color, i.color2, i.grad, wide, stops);
      result = (borderPaint ? premul(i.color) : pc) * outer;
      if (border) {
        // The inner rect is inset by the widths in uv (left from w, top from x); an empty inner
        // rect gives no inner coverage.
        const float4 ir = float4(i.rect.x + i.uv.w, i.rect.y + i.uv.x, i.rect.z - i.uv.w - i.uv.y,
                                 i.rect.w - i.uv.x - i.uv.z);
        const float ic = (ir.z > 0.0f && ir.w > 0.0f) ? localCoverage(p, ir, i.inner, transformed, i, s, dx, dy)
                                                      : 0.0f;
        float bc = saturate(outer - ic);
        if (i.params.y - (borderPaint ? 2.0f : 0.0f) > 0.5f) bc *= dashAt(p, i.rect, i.uv);
        const float4 b =
            (borderPaint ? pc * float4(XYZ(i.border) * i.border.w, i.border.w) : premul(i.border)) * bc;
        // The border is composed source-over on the inside.
        result = b + result * (1.0f - b.w);
      }
    } else if (kShadow && kind < 1.5f && i.params.y > 0.5f) {
      float hole = 0.0f;
      if (i.uv.z > 0.0f && i.uv.w > 0.0f) {
        // The instance rect less a box at uv, blurred with σ = params.z, or sharp when it is 0.
        hole = i.params.z > 0.0f ? boxShadow(p, i.uv, i.params.z, i.inner)
                                 : localCoverage(p, i.uv, i.inner, transformed, i, s, dx, dy);
      }
      result = premul(i.color) * localCoverage(p, i.rect, i.radii, transformed, i, s, dx, dy) * (1.0f - hole);
    } else if (kShadow && kind < 1.5f) {
      // The blurred (or sharp) rect less a sharp box at uv.
      float sh = i.params.z > 0.0f ? boxShadow(p, i.rect, i.params.z, i.radii)
                                   : localCoverage(p, i.rect, i.radii, transformed, i, s, dx, dy);
      if (i.uv.z > 0.0f && i.uv.w > 0.0f) sh *= 1.0f - localCoverage(p, i.uv, i.inner, transformed, i, s, dx, dy);
      result = premul(i.color) * sh;
    } else if (kGlyph && kind < 2.5f) {
      const float4 c = paintAt(p, i.params.z, i.rect, i.color, i.color2, i.grad, wide, stops);
      const float a = sampleLocal(maskAtlas, smp, v.tex, i.uv, transformed).x;
      // inner.x and inner.y are the contrast and boost, and radii holds the four correction
      // coefficients.
      result = c * textCoverage(a, i.inner.x, i.inner.y, XYZ(unpremul(c)), i.radii) * gc;
    } else if (kImage && kind < 3.5f) {
      result = sampleLocal(colorAtlas, smp, v.tex, i.uv, transformed) * i.color.w * gc;
    } else if (kImage && kind < 4.5f) {
      float4 c = sampleImage(image, smp, v.tex, i.uv, i.params.z > 0.5f, dtex);
      if (i.params.y > 0.5f) {
        // Rec. 709 luma weights turn the image grey when params.y is set.
        const float l = 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z;
        c = float4(l, l, l, c.w);
      }
      c = c * float4(XYZ(i.color) * i.color.w, i.color.w);
      result = c * localCoverage(p, i.rect, i.radii, transformed, i, s, dx, dy);
    } else if (kSubpixel && kind < 5.5f) {
      const float4 c = paintAt(p, i.params.z, i.rect, i.color, i.color2, i.grad, wide, stops);
      const float4 st = unpremul(c);
      const float4 smpl = sampleLocal(colorAtlas, smp, v.tex, i.uv, transformed);
      // Subpixel text returns early, so the clip and opacity are applied here and not below.
      // Transformed runs use the channels' mean as ordinary grey coverage.
      const float clip = clipCoverage(i, s, p, transformed, dx, dy, clipMask, smp);
      if (transformed) {
        const float mean = (smpl.x + smpl.y + smpl.z) / 3.0f;
        result = c * textCoverage(mean, i.inner.x, i.inner.y, XYZ(st), i.radii) * gc * clip * i.params.w;
        res.color = result;
        res.alpha = float4(result.w);
        return res;
      }
      const float3 a = subpixelCoverage(XYZ(smpl), i.inner.x, i.inner.y, XYZ(st), i.radii);
      const float3 w = a * (c.w * clip * i.params.w);
      const float m = (w.x + w.y + w.z) / 3.0f;
      // Per-channel weights go to the second output, so each channel blends by its own coverage.
      res.color = float4(XYZ(st).x * w.x, XYZ(st).y * w.y, XYZ(st).z * w.z, m);
      res.alpha = float4(w, m);
      return res;
    }
  }
  // Clip coverage and params.w scale every other kind once here.
  result = result * (clipCoverage(i, s, p, transformed, dx, dy, clipMask, smp) * i.params.w);
  res.color = result;
  res.alpha = float4(result.w);
  return res;
}

// ---- backdrop passes --------------------------------------------------------

FN float4 downMain(float2 pos, Pass ps, texture2d<float> src) {
  // Averages a down×down block of source texels. limit clamps the reads and shift moves them into
  // the source texture's coordinates. With mode bit 1 the skipped texels still count in the
  // divisor, so they act as transparent.
  const int ox = ps.origin.x + int(floor(pos.x)) * ps.down, oy = ps.origin.y + int(floor(pos.y)) * ps.down;
  float4 sum = float4(0.0f);
  for (int y = 0; y < ps.down; y++) {
    for (int x = 0; x < ps.down; x++) {
      const int tx = ox + x, ty = oy + y;
      if ((ps.mode & 1) != 0 && (tx > ps.limit.x || ty > ps.limit.y)) continue;
      sum = sum + src.read(uint2(uint(min(tx, ps.limit.x) - ps.shift.x), uint(min(ty, ps.limit.y) - ps.shift.y)));
    }
  }
  return sum / float(ps.down * ps.down);
}

// A one-dimensional Gaussian along dir with 2·radius + 1 taps, or a box when sigma is 0. Every
// tap's weight joins the divisor, so with mode bit 1 the skipped outside taps act as transparent;
// otherwise they repeat the edge texel.
FN float4 blurMain(float2 pos, Pass ps, texture2d<float> src) {
  const int tx = int(floor(pos.x)), ty = int(floor(pos.y));
  float4 sum = float4(0.0f);
  float weights = 0.0f;
  for (int o = -ps.radius; o <= ps.radius; o++) {
    const float fo = float(o);
    const float w = ps.sigma > 0.0f ? exp(-(fo * fo) / (2.0f * ps.sigma * ps.sigma)) : 1.0f;
    weights += w;
    const int x = tx + ps.dir.x * o, y = ty + ps.dir.y * o;
    const bool outside = x < 0 || y < 0 || x > ps.limit.x || y > ps.limit.y;
    if ((ps.mode & 1) != 0 && outside) continue;
    const int cx = min(max(x, 0), ps.limit.x), cy = min(max(y, 0), ps.limit.y);
    sum = sum + src.read(uint2(uint(cx), uint(cy))) * w;
  }
  return sum / weights;
}

SHADER_END

#endif  // VELK_GPU_INSTANCE_SHADER_H
