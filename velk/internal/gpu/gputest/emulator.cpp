/*
 * Draws a built GPU frame on the CPU by calling the shared shader code's C++ form directly. Render
 * gives the builder the emulator's image-upload and blur callbacks, runs Build, then calls Draw,
 * which clears the target and walks the batches. Each plain batch becomes an InstancedDraw for
 * DrawInstances, which runs the vertex stage, rasterQuad, the chosen fragment function and
 * blendPixel. Effect batches go to drawEffect instead, which uses the effect's CPU fallback over a
 * backdrop that runPasses blurs. Textures live in textures_ under 1-based handles (0 means none),
 * so Build must fill them before Draw resolves a batch's handles.
 */
#include "velk/internal/gpu/gputest/emulator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#include "velk/internal/gpu/shader_shim.h"
// The shared shader header, read here as C++.
#include "velk/internal/gpu/instance_shader.h"

namespace velk::gpu::gputest {

namespace sh = velk::gpu::shader;

// Instances and passes are memcpy'd into the shader's structs, so these checks require the two
// sides to have the same size.
static_assert(sizeof(sh::Inst) == sizeof(Instance));
static_assert(sizeof(sh::Pass) == sizeof(Pass));

namespace {

// Texel readers over a Texels record.
sh::float4 byteTexel(const void* d, std::uint32_t x, std::uint32_t y) {
  // Texel (x, y) sits at row y times W plus x, so rows are W texels apart. R8 is one byte read as
  // red with alpha 1; RGBA8 and any other layout take the default branch. For BGRA8 the bytes are
  // swapped, so {10, 20, 30, 255} reads as red 30/255, green 20/255, blue 10/255.
  const auto* t = static_cast<const Texels*>(d);
  const auto* base = static_cast<const std::uint8_t*>(t->Data);
  switch (t->Format) {
    case Texels::Layout::R8:
      return {static_cast<float>(base[static_cast<std::size_t>(y) * t->W + x]) / 255, 0, 0, 1};
    case Texels::Layout::BGRA8: {
      const std::uint8_t* p = base + (static_cast<std::size_t>(y) * t->W + x) * 4;
      return {static_cast<float>(p[2]) / 255, static_cast<float>(p[1]) / 255, static_cast<float>(p[0]) / 255,
              static_cast<float>(p[3]) / 255};
    }
    default: {
      const std::uint8_t* p = base + (static_cast<std::size_t>(y) * t->W + x) * 4;
      return {static_cast<float>(p[0]) / 255, static_cast<float>(p[1]) / 255, static_cast<float>(p[2]) / 255,
              static_cast<float>(p[3]) / 255};
    }
  }
}
// Four floats per texel, returned unscaled.
sh::float4 floatTexel(const void* d, std::uint32_t x, std::uint32_t y) {
  const auto* t = static_cast<const Texels*>(d);
  const float* p = static_cast<const float*>(t->Data) + (static_cast<std::size_t>(y) * t->W + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// The shader's view of texels; `t` must outlive it.
sh::texture2d<float> viewOf(const Texels& t) {
  // A record with no data or no layout gives a default-constructed view.
  if (t.Data == nullptr || t.Format == Texels::Layout::None) return {};
  // The view keeps the record's address, which is why the record must outlive it. RGBA32F selects
  // the float reader and every other layout the byte reader.
  return {&t, t.W, t.H, t.Format == Texels::Layout::RGBA32F ? &floatTexel : &byteTexel};
}

using FragmentFn = sh::PSOut (*)(sh::VSOut, sh::Inst, sh::float4, sh::texture2d<float>, sh::texture2d<float>,
                                 sh::texture2d<float>, sh::texture2d<float>, sh::texture2d<float>, sh::sampler);

// The fragment functions, one per set of function constants: the general
// one (every constant) and each set of the untransformed constants.
template <std::size_t... I>
constexpr std::array<FragmentFn, sizeof...(I)> fragmentTable(std::index_sequence<I...>) {
  return {&sh::Shader<static_cast<unsigned>(I << 1)>::psMain...};
}
constexpr auto kFragments = fragmentTable(std::make_index_sequence<128>{});

// For example, constants 0x16 have bit 0 clear and give index 0x0B, whose entry is Shader<0x16>.
FragmentFn fragmentOf(unsigned constants) {
  // Bit 0 set means the general function, which has all constants on.
  if ((constants & 1u) != 0) return &sh::Shader<0xFFu>::psMain;
  return kFragments[(constants >> 1) & 127u];
}


// One corner of the quad after the vertex stage: its frame position, its clip w for perspective
// weighting, and its outputs.
struct screenVertex {
  float x = 0, y = 0, w = 0;
  std::int64_t fx = 0, fy = 0;  // the position snapped to 1/256 pixel, as rasterisers do
  sh::VSOut v;
};

// Edge functions on snapped positions are exact, so that a pixel centre on
// an edge two triangles share is tested the same way by both.
std::int64_t edgeFixed(const screenVertex& a, const screenVertex& b, std::int64_t x, std::int64_t y) {
  // Twice the signed area of (a, b, p) in 1/256-pixel units. Coordinates are bounded to 1e6
  // pixels, so each difference is at most about 5.1e8 and the sum of products about 5.2e17, which
  // stays within int64.
  return (b.fx - a.fx) * (y - a.fy) - (b.fy - a.fy) * (x - a.fx);
}

// The float form, used only to reject degenerate or non-finite triangles.
float edge(const screenVertex& a, const screenVertex& b, float x, float y) {
  return (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
}

// A top or left edge of a triangle in screen space (y down), which owns the
// pixel centres lying exactly on it.
bool topLeft(const screenVertex& a, const screenVertex& b, bool ccw) {
  // Ownership depends on winding. For a clockwise-tested triangle, a horizontal edge running right
  // or any edge running up (dy < 0) owns its centres; for ccw the signs flip.
  const std::int64_t dx = b.fx - a.fx, dy = b.fy - a.fy;
  if (!ccw) return (dy == 0 && dx > 0) || dy < 0;
  return (dy == 0 && dx < 0) || dy > 0;
}

// A half-open pixel rectangle: x0 and y0 are inclusive, x1 and y1 exclusive.
struct pixelBox {
  std::int64_t x0, y0, x1, y1;
};

// Runs the vertex stage over an instance's quad and calls pixel(x, y, in)
// for every pixel centre of the scissor the quad covers, with the
// fragment's interpolated inputs and their screen derivatives.
template <class Pixel>
void rasterQuad(const sh::Inst& inst, std::uint32_t n, sh::float4 globals, const pixelBox& sc, Pixel&& pixel) {
  std::array<screenVertex, 4> v;
  for (std::uint32_t k = 0; k < 4; k++) {
    // Vertex k of the four corners of instance n.
    v[k].v = sh::Shader<0xFFu>::vsMain(inst, k, n, globals);
    const sh::float4 pos = v[k].v.pos;
    // A quad reaching behind the eye is left out (the GPU would clip it).
    if (!(pos.w > 0)) return;
    // Kept for the perspective divide in interp.
    v[k].w = pos.w;
    // The viewport maps the clip position back to frame pixels; taken
    // from the homogeneous frame point it equals, it stays exact.
    const sh::float3 h = v[k].v.world;
    // Here world is a homogeneous point, so the frame position is x/z and y/z, divided in double.
    v[k].x = static_cast<float>(static_cast<double>(h.x) / static_cast<double>(h.z));
    v[k].y = static_cast<float>(static_cast<double>(h.y) / static_cast<double>(h.z));
    // Any corner that is non-finite or beyond 1e6 pixels drops the whole quad; NaN fails the test
    // too. This keeps the fixed-point products in edgeFixed from overflowing.
    if (!(std::fabs(v[k].x) < 1e6f && std::fabs(v[k].y) < 1e6f)) return;
    // Snapping to 1/256 pixel: x = 10.3 gives 2636.8, which rounds to 2637.
    v[k].fx = static_cast<std::int64_t>(std::llround(v[k].x * 256));
    v[k].fy = static_cast<std::int64_t>(std::llround(v[k].y * 256));
  }
  // The quad splits along its 1–2 diagonal, so both triangles share that edge and the top-left
  // rule covers it once.
  const std::array<std::array<int, 3>, 2> tris{{{0, 1, 2}, {2, 1, 3}}};
  for (const auto& tri : tris) {
    const screenVertex& a = v[static_cast<std::size_t>(tri[0])];
    const screenVertex& bb = v[static_cast<std::size_t>(tri[1])];
    const screenVertex& c = v[static_cast<std::size_t>(tri[2])];
    const float area = edge(a, bb, c.x, c.y);
    const std::int64_t area_fixed = edgeFixed(a, bb, c.fx, c.fy);
    // Triangles with zero area are skipped.
    if (area_fixed == 0 || area == 0 || !std::isfinite(area)) continue;
    const bool ccw = area_fixed < 0;
    // The triangle's bounding box, clamped to the scissor and half-open. Corners with x from 3.2
    // to 7.8 give x0 = 3 and x1 = min(sc.x1, 9).
    const std::int64_t x0 = std::max(sc.x0, static_cast<std::int64_t>(std::floor(std::min({a.x, bb.x, c.x})))),
                       x1 = std::min(sc.x1, static_cast<std::int64_t>(std::ceil(std::max({a.x, bb.x, c.x}))) + 1),
                       y0 = std::max(sc.y0, static_cast<std::int64_t>(std::floor(std::min({a.y, bb.y, c.y})))),
                       y1 = std::min(sc.y1, static_cast<std::int64_t>(std::ceil(std::max({a.y, bb.y, c.y}))) + 1);
    // Edge i is the one opposite vertex i, matching e0, e1 and e2 below.
    const bool tl0 = topLeft(bb, c, ccw), tl1 = topLeft(c, a, ccw), tl2 = topLeft(a, bb, ccw);
    // Perspective-correct attributes at a screen point, extrapolated
    // beyond the triangle; weighed in double precision, as interpolators
    // keep attributes at pixel centres exact to the last bit or so.
    const double ax = static_cast<double>(a.v.world.x) / static_cast<double>(a.v.world.z),
                 ay = static_cast<double>(a.v.world.y) / static_cast<double>(a.v.world.z),
                 bx = static_cast<double>(bb.v.world.x) / static_cast<double>(bb.v.world.z),
                 by = static_cast<double>(bb.v.world.y) / static_cast<double>(bb.v.world.z),
                 cxx = static_cast<double>(c.v.world.x) / static_cast<double>(c.v.world.z),
                 cyy = static_cast<double>(c.v.world.y) / static_cast<double>(c.v.world.z);
    // Twice the triangle's area, recomputed in double from the same homogeneous positions.
    const double darea = (bx - ax) * (cyy - ay) - (by - ay) * (cxx - ax);
    auto mixd = [](float u, float w2, float w3, double k0, double k1, double k2) {
      return static_cast<float>(static_cast<double>(u) * k0 + static_cast<double>(w2) * k1 +
                                static_cast<double>(w3) * k2);
    };
    // The screen barycentrics l0..l2 (which sum to 1) are divided by each vertex's w and
    // renormalised. For example, l = (0.5, 0.5, 0) with w = (1, 3) gives q = (0.5, 0.167) and k =
    // (0.75, 0.25).
    auto interp = [&](float fpx, float fpy) {
      const double px = static_cast<double>(fpx), py = static_cast<double>(fpy);
      const double l0 = ((cxx - bx) * (py - by) - (cyy - by) * (px - bx)) / darea;
      const double l1 = ((ax - cxx) * (py - cyy) - (ay - cyy) * (px - cxx)) / darea;
      const double l2 = ((bx - ax) * (py - ay) - (by - ay) * (px - ax)) / darea;
      const double q0 = l0 / static_cast<double>(a.w), q1 = l1 / static_cast<double>(bb.w),
                   q2 = l2 / static_cast<double>(c.w);
      const double qs = q0 + q1 + q2;
      const double k0 = q0 / qs, k1 = q1 / qs, k2 = q2 / qs;
      sh::VSOut o;
      o.p = {mixd(a.v.p.x, bb.v.p.x, c.v.p.x, k0, k1, k2), mixd(a.v.p.y, bb.v.p.y, c.v.p.y, k0, k1, k2)};
      o.world = {mixd(a.v.world.x, bb.v.world.x, c.v.world.x, k0, k1, k2),
                 mixd(a.v.world.y, bb.v.world.y, c.v.world.y, k0, k1, k2),
                 mixd(a.v.world.z, bb.v.world.z, c.v.world.z, k0, k1, k2)};
      o.tex = {mixd(a.v.tex.x, bb.v.tex.x, c.v.tex.x, k0, k1, k2), mixd(a.v.tex.y, bb.v.tex.y, c.v.tex.y, k0, k1, k2)};
      return o;
    };
    for (std::int64_t y = y0; y < y1; y++) {
      const float py = static_cast<float>(y) + 0.5f;
      for (std::int64_t x = x0; x < x1; x++) {
        const float px = static_cast<float>(x) + 0.5f;
        // The pixel centre in 1/256 units: x = 5 gives 1408, which is 5.5 × 256.
        const std::int64_t cx = x * 256 + 128, cy = y * 256 + 128;
        std::int64_t e0 = edgeFixed(bb, c, cx, cy), e1 = edgeFixed(c, a, cx, cy), e2 = edgeFixed(a, bb, cx, cy);
        if (ccw) e0 = -e0, e1 = -e1, e2 = -e2;
        // A pixel centre strictly outside any edge is rejected.
        if (e0 < 0 || e1 < 0 || e2 < 0) continue;
        // A centre exactly on an edge is drawn only if that edge is top or left.
        if ((e0 == 0 && !tl0) || (e1 == 0 && !tl1) || (e2 == 0 && !tl2)) continue;
        sh::VSOut f = interp(px, py);
        // Values one pixel to the right and one pixel below give forward differences, which serve
        // as the fragment's screen derivatives.
        const sh::VSOut fx = interp(px + 1, py), fy = interp(px, py + 1);
        f.p_dx = fx.p - f.p;
        f.p_dy = fy.p - f.p;
        f.tex_dx = fx.tex - f.tex;
        f.tex_dy = fy.tex - f.tex;
        // The fragment position is the pixel centre, with z 0 and w 1.
        f.pos = {px, py, 0, 1};
        f.inst = n;
        pixel(x, y, f);
      }
    }
  }
}

// The three blends: 0 source-over per channel with the second output, 1 the
// hole's scaling, 2 the opaque copy.
void blendPixel(std::uint8_t* p, const sh::PSOut& out, int blend) {
  // Bytes are blue, green, red, alpha; the shader's colours red, green, blue, alpha.
  const float d[4] = {static_cast<float>(p[2]) / 255, static_cast<float>(p[1]) / 255,
                      static_cast<float>(p[0]) / 255, static_cast<float>(p[3]) / 255};
  // The colour is premultiplied, and the second output gives the per-channel alpha.
  const float col[4] = {out.color.x, out.color.y, out.color.z, out.color.w};
  const float al[4] = {out.alpha.x, out.alpha.y, out.alpha.z, out.alpha.w};
  float r[4];
  for (int ch = 0; ch < 4; ch++) {
    if (blend == 1) {
      // Erase: the destination shrinks by coverage and the colour is unused.
      r[ch] = d[ch] * (1 - al[ch]);
    } else if (blend == 2) {
      r[ch] = col[ch];
    } else {
      // Source-over: colour 0.5 with alpha 0.5 over destination 1.0 gives 0.5 + 0.5 = 1.0.
      r[ch] = col[ch] + d[ch] * (1 - al[ch]);
    }
  }
  // The result is written back as blue, green, red, alpha.
  p[0] = scene::ToByte(r[2]);
  p[1] = scene::ToByte(r[1]);
  p[2] = scene::ToByte(r[0]);
  p[3] = scene::ToByte(r[3]);
}

// The down pass into a w × h float texture, then the blur along rows and
// along columns: transparent beyond the edges for blurred images, repeated
// edges for backdrops.
void runPasses(const sh::Pass& down, sh::texture2d<float> source, const scene::Backdrop& b, bool transparent,
               std::uint32_t w, std::uint32_t h, std::vector<float>& out) {
  // Two w × h RGBA float buffers used in turn.
  std::vector<float> a(static_cast<std::size_t>(w) * h * 4), c(a.size());
  auto put = [](std::vector<float>& v, std::uint32_t x, std::uint32_t y, std::uint32_t stride, sh::float4 f) {
    float* p = v.data() + (static_cast<std::size_t>(y) * stride + x) * 4;
    p[0] = f.x, p[1] = f.y, p[2] = f.z, p[3] = f.w;
  };
  for (std::uint32_t y = 0; y < h; y++) {
    for (std::uint32_t x = 0; x < w; x++) {
      // The down pass samples the source at each output pixel centre.
      put(a, x, y, w,
          sh::Shader<0xFFu>::downMain({static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f}, down, source));
    }
  }
  const Texels va{Texels::Layout::RGBA32F, a.data(), w, h}, vc{Texels::Layout::RGBA32F, c.data(), w, h};
  const sh::texture2d<float> ta = viewOf(va), tc = viewOf(vc);
  for (int pass = 0; pass < 2; pass++) {
    // Pass 0 blurs along rows ({1, 0}) from a into c; pass 1 blurs along columns ({0, 1}) from c
    // back into a.
    Pass p = ImageBlurPass(b, pass == 0 ? std::array<std::int32_t, 2>{1, 0} : std::array<std::int32_t, 2>{0, 1});
    // Mode 0 gives the repeated-edge reading used for backdrops.
    if (!transparent) p.Mode = 0;
    sh::Pass sp;
    std::memcpy(static_cast<void*>(&sp), &p, sizeof sp);
    for (std::uint32_t y = 0; y < h; y++) {
      for (std::uint32_t x = 0; x < w; x++) {
        const sh::float2 pos{static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f};
        if (pass == 0) {
          put(c, x, y, w, sh::Shader<0xFFu>::blurMain(pos, sp, ta));
        } else {
          put(a, x, y, w, sh::Shader<0xFFu>::blurMain(pos, sp, tc));
        }
      }
    }
  }
  // The result of the column pass is in a.
  out = std::move(a);
}

using Fallbacks = std::map<const scene::Effect*, std::unique_ptr<scene::EffectPixels>>;
// Defined further below, after the public functions that use them.
void drawEffect(const Builder& b, const Batch& batch, const scene::Scene& s, const InstancedDraw& d, const Target& dst,
                Fallbacks& fallbacks);
void readBackdrop(const Target& frame, const scene::Backdrop& bd, scene::BackdropImage& out);

}  // namespace

// Bit 0 of the set selects the general function with all constants. Otherwise bit 1 of the result
// is continuity, and set bits 1–6 move up to bits 2–7; higher bits are dropped. For example, set
// 0b110 with continuous gives 2 | 4 | 8 = 0x0E.
unsigned ConstantsOf(std::uint32_t set, bool continuous) {
  if ((set & 1u) != 0) return 0xFFu;
  unsigned k = continuous ? 2u : 0u;
  for (unsigned c = 1; c <= 6; c++) {
    if ((set >> c) & 1u) k |= 1u << (c + 1);
  }
  return k;
}

// Texels points into bytes (uploaded images) or floats (blurred results), which own the data; id
// and version identify the image it came from.
struct Emulator::texture {
  Texels texels;
  std::uint64_t id = 0, version = 0;
  std::vector<std::uint8_t> bytes;
  std::vector<float> floats;
};

Emulator::Emulator() {
  // The callback captures this, so it holds only while this emulator exists.
  image_texture_ = [this](const scene::Image& img) { return upload(img); };
}
Emulator::~Emulator() = default;

std::uintptr_t Emulator::upload(const scene::Image& img) {
  // Images without a positive size, or with fewer than W × H × 4 bytes, get handle 0.
  if (img.W <= 0 || img.H <= 0 || img.Pix.size() < static_cast<std::size_t>(img.W * img.H * 4)) return 0;
  // An image is found by linear search on its ID. Its bytes are copied again only when its version
  // differs, and its handle is its index plus one either way.
  for (std::size_t i = 0; i < textures_.size(); i++) {
    texture& t = *textures_[i];
    if (t.id != img.ID()) continue;
    if (t.version != img.Version()) {
      t.bytes.assign(img.Pix.begin(), img.Pix.begin() + img.W * img.H * 4);
      t.version = img.Version();
      t.texels = {Texels::Layout::RGBA8, t.bytes.data(), static_cast<std::uint32_t>(img.W),
                  static_cast<std::uint32_t>(img.H)};
      uploads_++;
    }
    return i + 1;
  }
  auto t = std::make_unique<texture>();
  t->id = img.ID();
  t->version = img.Version();
  t->bytes.assign(img.Pix.begin(), img.Pix.begin() + img.W * img.H * 4);
  t->texels = {Texels::Layout::RGBA8, t->bytes.data(), static_cast<std::uint32_t>(img.W),
               static_cast<std::uint32_t>(img.H)};
  textures_.push_back(std::move(t));
  uploads_++;
  // A new entry's handle is the vector's new size, which is its index plus one.
  return textures_.size();
}

BlurredImageFn Emulator::BlurredImage() {
  // Each call uploads the source and appends a new float texture, whose handle it returns.
  return [this](const scene::Image& img, const scene::Backdrop& b) -> std::uintptr_t {
    const std::uintptr_t src = upload(img);
    if (src == 0) return 0;
    const sh::texture2d<float> source = viewOf(textures_[src - 1]->texels);
    // Down is at least 1. The size rounds up, so an area 100 pixels wide with Down 3 gives 34.
    const std::int64_t d = std::max<std::int64_t>(b.Down, 1);
    const auto w = static_cast<std::uint32_t>((b.Area.Dx() + d - 1) / d);
    const auto h = static_cast<std::uint32_t>((b.Area.Dy() + d - 1) / d);
    if (w == 0 || h == 0) return 0;
    auto t = std::make_unique<texture>();
    sh::Pass down{};
    down.origin = {static_cast<std::int32_t>(b.Area.MinX), static_cast<std::int32_t>(b.Area.MinY)};
    // The limit is the last pixel inside the area, since Max is exclusive.
    down.limit = {static_cast<std::int32_t>(b.Area.MaxX - 1), static_cast<std::int32_t>(b.Area.MaxY - 1)};
    down.down = static_cast<std::int32_t>(d);
    down.mode = 1;
    // Outside the area is transparent for blurred images.
    runPasses(down, source, b, true, w, h, t->floats);
    t->texels = {Texels::Layout::RGBA32F, t->floats.data(), w, h};
    textures_.push_back(std::move(t));
    return textures_.size();
  };
}

void Emulator::Draw(const Builder& b, const scene::Scene& s, raster::Image& dst, bool wide) {
  const std::int64_t W = dst.W, H = dst.H;
  {
    // The clear colour is premultiplied and written in blue, green, red, alpha order to every
    // pixel.
    const scene::Float4 c = s.Clear.Premul();
    const std::uint8_t px[4] = {scene::ToByte(c[2]), scene::ToByte(c[1]), scene::ToByte(c[0]), scene::ToByte(c[3])};
    for (std::int64_t y = 0; y < H; y++) {
      for (std::int64_t x = 0; x < W; x++) std::memcpy(dst.Pix.data() + y * dst.Stride + x * 4, px, 4);
    }
  }
  InstancedDraw d;
  d.Instances = b.Instances;
  // The globals are the frame size, then the wide flag as 1 or 0.
  d.Globals = {static_cast<float>(W), static_cast<float>(H), wide ? 1.0f : 0.0f, 0};
  // Atlases and the stops texture.
  if (s.MaskAtlas != nullptr && s.MaskAtlas->W > 0) {
    d.Mask = {Texels::Layout::R8, s.MaskAtlas->Pix.data(), static_cast<std::uint32_t>(s.MaskAtlas->W),
              static_cast<std::uint32_t>(s.MaskAtlas->H)};
  }
  if (s.ColorAtlas != nullptr && s.ColorAtlas->W > 0) {
    d.Colour = {Texels::Layout::RGBA8, s.ColorAtlas->Pix.data(), static_cast<std::uint32_t>(s.ColorAtlas->W),
                static_cast<std::uint32_t>(s.ColorAtlas->H)};
  }
  std::vector<float> stop_texels;
  if (const auto [sw, shh] = b.StopsSize(); sw > 0) {
    // A zero-filled buffer of sw × shh RGBA texels receives the stops.
    stop_texels.assign(static_cast<std::size_t>(sw * shh * 4), 0.0f);
    std::copy(b.Stops.begin(), b.Stops.end(), stop_texels.begin());
    d.Stops = {Texels::Layout::RGBA32F, stop_texels.data(), 1024, static_cast<std::uint32_t>(shh)};
  }
  // Handle 0 or any unknown handle binds no texture.
  auto texelsOf = [&](std::uintptr_t h) {
    if (h == 0 || h > textures_.size()) return Texels{};
    return textures_[h - 1]->texels;
  };
  const Target t{dst.Pix.data(), W, H, dst.Stride};
  for (const Batch& batch : b.Batches) {
    d.Start = batch.Start;
    d.Count = batch.Count;
    d.Constants = ConstantsOf(batch.Classes(), batch.Continuous);
    // Hole takes precedence over Opaque.
    d.Blend = batch.Hole ? 1 : batch.Opaque ? 2 : 0;
    d.Scissor = batch.Scissor;
    d.Image = texelsOf(batch.Image);
    d.Clip = texelsOf(batch.ClipMask);
    // The draw's scissor, clip and globals are set before this, so drawEffect uses them too.
    if (batch.Effect != nullptr) {
      drawEffect(b, batch, s, d, t, fallbacks_);
      continue;
    }
    DrawInstances(d, t);
  }
}

void DrawInstances(const InstancedDraw& d, const Target& dst) {
  // One fragment function serves the whole draw, chosen from its constants.
  const FragmentFn ps = fragmentOf(d.Constants);
  const sh::float4 globals{d.Globals[0], d.Globals[1], d.Globals[2], d.Globals[3]};
  const sh::texture2d<float> mask = viewOf(d.Mask), colour = viewOf(d.Colour), image = viewOf(d.Image),
                             clip = viewOf(d.Clip), stops = viewOf(d.Stops);
  // The scissor is clamped to the target; an empty result draws nothing.
  const pixelBox sc{std::max<std::int64_t>(d.Scissor.Left, 0), std::max<std::int64_t>(d.Scissor.Top, 0),
                    std::min<std::int64_t>(d.Scissor.Right, dst.W), std::min<std::int64_t>(d.Scissor.Bottom, dst.H)};
  if (sc.x1 <= sc.x0 || sc.y1 <= sc.y0) return;
  for (std::int64_t n = d.Start; n < d.Start + d.Count; n++) {
    // An index out of range ends the draw, so later instances are not drawn either.
    if (n < 0 || static_cast<std::size_t>(n) >= d.Instances.size()) break;
    sh::Inst inst;
    std::memcpy(static_cast<void*>(&inst), &d.Instances[static_cast<std::size_t>(n)], sizeof inst);
    rasterQuad(inst, static_cast<std::uint32_t>(n), globals, sc,
               [&](std::int64_t x, std::int64_t y, const sh::VSOut& f) {
                 // The fragment runs once per covered pixel centre, then blends into that pixel's
                 // bytes.
                 const sh::PSOut out = ps(f, inst, globals, mask, colour, image, clip, stops, sh::sampler{});
                 blendPixel(dst.Pix + y * dst.Stride + x * 4, out, d.Blend);
               });
  }
}

// The shader output replaces each pixel's bytes directly, swapped to BGRA, without blending.
void DrawPass(bool blur, const Pass& p, const Texels& src, const Scissor& sc, const Target& dst) {
  sh::Pass sp;
  std::memcpy(static_cast<void*>(&sp), &p, sizeof sp);
  const sh::texture2d<float> source = viewOf(src);
  const std::int64_t x0 = std::max<std::int64_t>(sc.Left, 0), y0 = std::max<std::int64_t>(sc.Top, 0),
                     x1 = std::min<std::int64_t>(sc.Right, dst.W), y1 = std::min<std::int64_t>(sc.Bottom, dst.H);
  for (std::int64_t y = y0; y < y1; y++) {
    for (std::int64_t x = x0; x < x1; x++) {
      const sh::float2 pos{static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f};
      const sh::float4 c = blur ? sh::Shader<0xFFu>::blurMain(pos, sp, source)
                                : sh::Shader<0xFFu>::downMain(pos, sp, source);
      std::uint8_t* q = dst.Pix + y * dst.Stride + x * 4;
      q[0] = scene::ToByte(c.z);
      q[1] = scene::ToByte(c.y);
      q[2] = scene::ToByte(c.x);
      q[3] = scene::ToByte(c.w);
    }
  }
}

namespace {

// Each instance's coverage comes from the shader code's coverage helpers, but its colour comes
// from the fallback, and the two are blended source-over.
void drawEffect(const Builder& b, const Batch& batch, const scene::Scene& s, const InstancedDraw& d, const Target& dst,
                Fallbacks& fallbacks) {
  // The effect's fragment code is its own, in Metal; its CPU fallback
  // stands in for it, asked as the CPU renderer asks it.
  const scene::EffectOp* eop = batch.EffectOp;
  const sh::float4 globals{d.Globals[0], d.Globals[1], d.Globals[2], d.Globals[3]};
  const sh::texture2d<float> clip = viewOf(d.Clip), mask = viewOf(d.Mask);
  const pixelBox scissor{std::max<std::int64_t>(d.Scissor.Left, 0), std::max<std::int64_t>(d.Scissor.Top, 0),
                         std::min<std::int64_t>(d.Scissor.Right, dst.W),
                         std::min<std::int64_t>(d.Scissor.Bottom, dst.H)};
  // Nothing is drawn when the scissor is empty or the effect has no fallback factory.
  if (scissor.x1 <= scissor.x0 || scissor.y1 <= scissor.y0) return;
  if (eop == nullptr || eop->Effect == nullptr || !eop->Effect->Pixels) return;
  // Fallbacks are kept per effect in the map across frames and made on first use. A factory that
  // returns null leaves the entry null, so it is asked again on a later draw.
  auto& fallback = fallbacks[eop->Effect.get()];
  if (fallback == nullptr) fallback = eop->Effect->Pixels();
  if (fallback == nullptr) return;
  // The backdrop is read from the frame drawn so far, by the down and blur
  // passes with repeated edges.
  scene::BackdropImage backdrop;
  // Backdrop is a 1-based index into the builder's backdrops; 0 or an out-of-range value means no
  // backdrop.
  const bool reads = batch.Backdrop > 0 && static_cast<std::size_t>(batch.Backdrop) <= b.Backdrops.size();
  if (reads) readBackdrop(dst, b.Backdrops[static_cast<std::size_t>(batch.Backdrop - 1)], backdrop);
  for (std::int64_t n = batch.Start; n < batch.Start + batch.Count; n++) {
    sh::Inst inst;
    std::memcpy(static_cast<void*>(&inst), &b.Instances[static_cast<std::size_t>(n)], sizeof inst);
    // The instance marks itself transformed when transform0.w is above 0.5, and masked (effect
    // text) when params.y is.
    const bool transformed = inst.transform0.w > 0.5f;
    const scene::Affine t{inst.transform0.x, inst.transform1.x, inst.transform0.y, inst.transform1.y,
                          inst.transform0.z, inst.transform1.z, inst.transform2.x, inst.transform2.y,
                          transformed};
    const bool masked = inst.params.y > 0.5f;
    scene::Rect rect{inst.rect.x, inst.rect.y, inst.rect.z, inst.rect.w};
    const scene::Float4 radii{std::fabs(inst.radii.x), std::fabs(inst.radii.y), std::fabs(inst.radii.z),
                              std::fabs(inst.radii.w)};
    // For text, the rect's origin comes from grad.
    if (masked) rect.X = inst.grad.x, rect.Y = inst.grad.y;
    // The fallback is begun at the batch's first instance and again for each masked one; other
    // instances reuse the earlier state.
    if (n == batch.Start || masked) fallback->Begin(*eop, eop->Uniforms.In(s.Words), rect, radii);
    // Each instance gives the backdrop its own transform.
    backdrop.Transform = t;
    rasterQuad(inst, static_cast<std::uint32_t>(n), globals, scissor,
               [&](std::int64_t x, std::int64_t y, const sh::VSOut& f) {
                 using Gen = sh::Shader<0xFFu>;
                 const sh::float2 sp{static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f};
                 sh::float2 p = f.p;
                 // Under perspective, the local point comes from inverse-mapping the pixel centre
                 // instead of from the interpolated p.
                 if (transformed && Gen::perspectiveOf(inst)) p = Gen::unmap(Gen::inverseOf(inst), sp);
                 // Clip coverage is scaled by params.w.
                 float cov = inst.params.w * Gen::clipCoverage(inst, sp, p, transformed, f.p_dx, f.p_dy, clip, {});
                 scene::Float4 k;
                 if (masked) {
                   // Effect text: the glyph's mask, corrected as text is, over the effect's colour.
                   k = fallback->Color(sp.x, sp.y, nullptr);
                   const float a = Gen::sampleLocal(mask, {}, f.tex, inst.uv, transformed).x;
                   // The colour is un-premultiplied for text correction, and is zero when alpha is
                   // 0.
                   const sh::float3 c = k[3] > 0 ? sh::float3{k[0] / k[3], k[1] / k[3], k[2] / k[3]} : sh::float3{};
                   cov *= Gen::textCoverage(a, inst.inner.x, inst.inner.y, c, inst.radii);
                 } else {
                   cov *= Gen::localCoverage(p, inst.rect, sh::float4{radii[0], radii[1], radii[2], radii[3]},
                                             transformed, inst, sp, f.p_dx, f.p_dy);
                   // Transformed instances are coloured at the local point, others at the screen
                   // point.
                   k = fallback->Color(transformed ? p.x : sp.x, transformed ? p.y : sp.y, reads ? &backdrop : nullptr);
                 }
                 // Zero or NaN coverage leaves the pixel untouched.
                 if (!(cov > 0)) return;
                 sh::PSOut out;
                 // Premultiplied colour times coverage, with its alpha in every channel for
                 // source-over.
                 out.color = {k[0] * cov, k[1] * cov, k[2] * cov, k[3] * cov};
                 out.alpha = {out.color.w, out.color.w, out.color.w, out.color.w};
                 blendPixel(dst.Pix + y * dst.Stride + x * 4, out, 0);
               });
  }
}

// The result is w × h RGBA floats, zero-filled, and left that way when the area is empty.
void readBackdrop(const Target& frame, const scene::Backdrop& bd, scene::BackdropImage& out) {
  out.Backdrop = bd;
  const std::int64_t d = std::max<std::int64_t>(bd.Down, 1);
  const auto w = static_cast<std::uint32_t>((bd.Area.Dx() + d - 1) / d);
  const auto h = static_cast<std::uint32_t>((bd.Area.Dy() + d - 1) / d);
  out.W = w, out.H = h;
  out.Pix.assign(static_cast<std::size_t>(w) * h * 4, 0.0f);
  if (w == 0 || h == 0) return;
  // The frame's rows are read as texels of its stride.
  const Texels view{Texels::Layout::BGRA8, frame.Pix, static_cast<std::uint32_t>(frame.Stride / 4),
                    static_cast<std::uint32_t>(frame.H)};
  // Reading the frame as BGRA texels Stride/4 wide makes each texel row land on a frame row.
  const sh::texture2d<float> source = viewOf(view);
  sh::Pass down{};
  down.origin = {static_cast<std::int32_t>(bd.Area.MinX), static_cast<std::int32_t>(bd.Area.MinY)};
  down.limit = {static_cast<std::int32_t>(bd.Area.MaxX - 1), static_cast<std::int32_t>(bd.Area.MaxY - 1)};
  down.down = static_cast<std::int32_t>(d);
  // Non-transparent passes repeat the edges; down.mode stays 0 here.
  runPasses(down, source, bd, false, w, h, out.Pix);
}

}  // namespace

// The blur callback is installed only for Build and cleared afterwards. Draw then uses the scene
// Build returns, into an image of the input scene's size.
raster::Image Render(Builder& b, Emulator& e, const scene::Scene& s) {
  BlurredImageFn blurred = e.BlurredImage();
  b.BlurredImage = blurred;
  const scene::Scene& drawn = b.Build(s, e.ImageTexture());
  b.BlurredImage = nullptr;
  raster::Image img = raster::NewImage(s.Width, s.Height);
  e.Draw(b, drawn, img, b.Wide);
  return img;
}

}  // namespace velk::gpu::gputest
