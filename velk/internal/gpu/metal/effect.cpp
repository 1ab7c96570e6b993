/*
 * Builds the Metal shading-language source for a custom effect by splicing the effect's code into
 * a fixed template. The template is split at its "// effect" marker line. The part before the
 * marker holds the Effect record and the backdrop-sampling helpers. The part after it holds
 * effect_ps, which fills an Effect from the instance record, calls effect() and scales the result
 * by the shape and clip coverage. EffectSource puts "#define EFFECT" and the shared instance
 * shader first, then head, the caller's code and tail, so the code can use the helpers and the
 * fragment function can call the code.
 */
#include <string>

#include "velk/internal/gpu/gpu.h"
#include "velk/internal/gpu/metal/metal.h"
#include "velk/internal/gpu/metal/renderer_state.h"

namespace velk::metal {

namespace {

// What an effect reads (head), the marker line where its code goes, and the
// fragment function that calls it (tail). The instance shader comes first
// with EFFECT defined, contributing its records, vertex function and
// coverage functions.
constexpr std::string_view kTemplate = R"msl(// The effect library: an effect's code between the shared part of the
// instance shader and the fragment function that calls it.

struct Effect {
  float4 rect;     // x, y, width, height in pixels
  float4 radii;    // top-left, top-right, bottom-right, bottom-left (circular)
  float4 p0, p1, p2, p3, p4;
  float4 area;     // the backdrop's first frame pixel and its size in texels
  float down;      // the side of the squares the backdrop averages
  bool wide;       // the target keeps extended-sRGB colours
  float4 transform0, transform1, transform2;
};

static inline float2 framePoint(float2 p, Effect e) {
  const float3 h = float3(e.transform0.x * p.x + e.transform0.y * p.y + e.transform0.z,
                          e.transform1.x * p.x + e.transform1.y * p.y + e.transform1.z,
                          e.transform2.x * p.x + e.transform2.y * p.y + 1.0f);
  if (e.transform0.w < 0.5f) return p;
  return h.xy / h.z;
}

static inline float4 backdropAt(texture2d<float> t, int2 c) {
  const int2 last = int2(int(t.get_width()) - 1, int(t.get_height()) - 1);
  return t.read(uint2(clamp(c, int2(0), max(last, int2(0)))));
}

static inline float4 sampleBackdrop(float2 p, Effect e, texture2d<float> t) {
  const float2 u = (framePoint(p, e) - e.area.xy) / e.down - 0.5f;
  const float2 f = floor(u);
  const float2 w = u - f;
  const int2 c = int2(f);
  const float4 a = mix(backdropAt(t, c), backdropAt(t, c + int2(1, 0)), w.x);
  const float4 b = mix(backdropAt(t, c + int2(0, 1)), backdropAt(t, c + int2(1, 1)), w.x);
  return mix(a, b, w.y);
}

// effect

fragment PSOut effect_ps(VSOut v [[stage_in]], device const Inst* insts [[buffer(0)]],
                         constant float4& globals [[buffer(1)]], texture2d<float> backdrop [[texture(3)]],
                         texture2d<float> clipMask [[texture(4)]], sampler smp [[sampler(0)]]) {
  const Inst i = insts[v.inst];
  Effect e;
  e.rect = i.rect;
  e.radii = abs(i.radii);
  e.p0 = i.inner;
  e.p1 = i.color;
  e.p2 = i.color2;
  e.p3 = i.border;
  e.p4 = i.grad;
  e.area = i.uv;
  e.down = i.params.z;
  e.wide = globals.z > 0.5f;
  e.transform0 = i.transform0;
  e.transform1 = i.transform1;
  e.transform2 = i.transform2;
  const float2 dx = dfdx(v.p), dy = dfdy(v.p);
  const bool transformed = i.transform0.w > 0.5f;
  const float2 s = float2(v.world.x / v.world.z, v.world.y / v.world.z);
  const float cover = localCoverage(v.p, i.rect, i.radii, transformed, i, s, dx, dy) *
                      clipCoverage(i, s, v.p, transformed, dx, dy, clipMask, smp) * i.params.w;
  const float4 c = effect(v.p, e, backdrop) * cover;
  PSOut o;
  o.color = c;
  o.alpha = float4(c.w);
  return o;
}
)msl";

}  // namespace

// The whole template, unsplit.
std::string_view effectTemplate() { return kTemplate; }

std::string EffectSource(std::string_view code) {
  // The newlines on both sides mean only a standalone marker line splits the template.
  constexpr std::string_view marker = "\n// effect\n";
  std::string_view head = kTemplate, tail;
  // Without the marker, the whole template is head and tail stays empty, so no fragment function
  // follows the code.
  if (auto at = kTemplate.find(marker); at != std::string_view::npos) {
    head = kTemplate.substr(0, at);
    tail = kTemplate.substr(at + marker.size());
  }
  const std::string_view shader = gpu::MetalSource();
  std::string out;
  // Covers the define line and the three separating newlines, so the appends below do not
  // reallocate.
  out.reserve(16 + shader.size() + head.size() + code.size() + tail.size() + 3);
  out += "#define EFFECT\n";
  // The define comes before the shared shader so that the shader's EFFECT-dependent parts are
  // compiled for this library.
  out += shader;
  out += "\n";
  out += head;
  out += "\n";
  out += code;
  out += "\n";
  out += tail;
  return out;
}

}  // namespace velk::metal
