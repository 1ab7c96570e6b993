// The C++ side of the instance shader's common subset: Metal's vector types,
// textures, samplers and built-in functions as far as the shader uses them,
// and the macros through which the shared header names address spaces,
// attributes, swizzles, derivatives and function constants. The emulator
// includes the shader through this file; Metal reads the same header after
// its own prelude.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace velk::gpu::shader {

// Plain component structs stand in for Metal's vectors; the one-float constructor broadcasts to
// every component and is explicit, so a float becomes a vector only where the operators below ask
// for it.
struct float2 {
  float x = 0, y = 0;
  float2() = default;
  constexpr float2(float a, float b) : x(a), y(b) {}
  explicit constexpr float2(float a) : x(a), y(a) {}
};
struct float3 {
  float x = 0, y = 0, z = 0;
  float3() = default;
  constexpr float3(float a, float b, float c) : x(a), y(b), z(c) {}
  constexpr float3(float2 a, float c) : x(a.x), y(a.y), z(c) {}
  explicit constexpr float3(float a) : x(a), y(a), z(a) {}
};
// Aligned to 16 bytes; the size check below holds it at four packed floats.
struct alignas(16) float4 {
  float x = 0, y = 0, z = 0, w = 0;
  float4() = default;
  constexpr float4(float a, float b, float c, float d) : x(a), y(b), z(c), w(d) {}
  constexpr float4(float3 a, float d) : x(a.x), y(a.y), z(a.z), w(d) {}
  constexpr float4(float2 a, float2 b) : x(a.x), y(a.y), z(b.x), w(b.y) {}
  constexpr float4(float2 a, float c, float d) : x(a.x), y(a.y), z(c), w(d) {}
  explicit constexpr float4(float a) : x(a), y(a), z(a), w(a) {}
};
struct int2 {
  std::int32_t x = 0, y = 0;
  int2() = default;
  constexpr int2(std::int32_t a, std::int32_t b) : x(a), y(b) {}
};
struct uint2 {
  std::uint32_t x = 0, y = 0;
  uint2() = default;
  constexpr uint2(std::uint32_t a, std::uint32_t b) : x(a), y(b) {}
};
static_assert(sizeof(float4) == 16);

// Defines componentwise arithmetic for vector type T through APPLY; each vector–float form
// broadcasts the float with T's explicit constructor, and negation is 0 − a.
#define VELK_SHADER_OPS(T, APPLY)                                                                           \
  inline T operator+(T a, T b) { return APPLY(a, b, +); }                                                  \
  inline T operator-(T a, T b) { return APPLY(a, b, -); }                                                  \
  inline T operator*(T a, T b) { return APPLY(a, b, *); }                                                  \
  inline T operator/(T a, T b) { return APPLY(a, b, /); }                                                  \
  inline T operator+(T a, float b) { return a + T(b); }                                                    \
  inline T operator-(T a, float b) { return a - T(b); }                                                    \
  inline T operator*(T a, float b) { return a * T(b); }                                                    \
  inline T operator/(T a, float b) { return a / T(b); }                                                    \
  inline T operator+(float a, T b) { return T(a) + b; }                                                    \
  inline T operator-(float a, T b) { return T(a) - b; }                                                    \
  inline T operator*(float a, T b) { return T(a) * b; }                                                    \
  inline T operator-(T a) { return T(0.0f) - a; }
// Each APPLY builds one vector from the operator applied per component, e.g. VELK_APPLY2(a, b, +)
// gives float2(a.x + b.x, a.y + b.y).
#define VELK_APPLY2(a, b, op) float2(a.x op b.x, a.y op b.y)
#define VELK_APPLY3(a, b, op) float3(a.x op b.x, a.y op b.y, a.z op b.z)
#define VELK_APPLY4(a, b, op) float4(a.x op b.x, a.y op b.y, a.z op b.z, a.w op b.w)
VELK_SHADER_OPS(float2, VELK_APPLY2)
VELK_SHADER_OPS(float3, VELK_APPLY3)
VELK_SHADER_OPS(float4, VELK_APPLY4)
#undef VELK_SHADER_OPS
#undef VELK_APPLY2
#undef VELK_APPLY3
#undef VELK_APPLY4

inline float min(float a, float b) { return std::fmin(a, b); }
inline float max(float a, float b) { return std::fmax(a, b); }
// Built on fmin and fmax, which return the other argument when one is NaN, so clamp(NaN, 0, 1)
// gives 0 and saturate turns NaN into 0.
inline float clamp(float v, float lo, float hi) { return min(max(v, lo), hi); }
inline float saturate(float v) { return clamp(v, 0.0f, 1.0f); }
inline float abs(float v) { return std::fabs(v); }
inline float floor(float v) { return std::floor(v); }
inline float ceil(float v) { return std::ceil(v); }
inline float sqrt(float v) { return std::sqrt(v); }
inline float exp(float v) { return std::exp(v); }
inline float pow(float a, float b) { return std::pow(a, b); }
inline float atan2(float a, float b) { return std::atan2(a, b); }
// Yields 0 for zero and also for NaN, since both comparisons are then false.
inline float sign(float v) { return v > 0 ? 1.0f : (v < 0 ? -1.0f : 0.0f); }
// Linear interpolation with t unclamped: t = 0 gives a, t = 1 gives b, and t outside [0, 1]
// extrapolates.
inline float mix(float a, float b, float t) { return a + (b - a) * t; }
inline float4 mix(float4 a, float4 b, float t) { return a + (b - a) * t; }
inline float3 mix(float3 a, float3 b, float t) { return a + (b - a) * t; }
inline float2 abs(float2 v) { return {std::fabs(v.x), std::fabs(v.y)}; }
inline float2 floor(float2 v) { return {std::floor(v.x), std::floor(v.y)}; }
inline float2 min(float2 a, float2 b) { return {min(a.x, b.x), min(a.y, b.y)}; }
inline float2 max(float2 a, float2 b) { return {max(a.x, b.x), max(a.y, b.y)}; }
inline float2 clamp(float2 v, float2 lo, float2 hi) { return min(max(v, lo), hi); }
inline float dot(float2 a, float2 b) { return a.x * b.x + a.y * b.y; }
inline float3 cross(float3 a, float3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// An empty tag: sample ignores it and always filters bilinearly, clamped to the edge.
struct sampler {};

// A texture of the emulator: w × h texels of four floats, or a reader of
// texels (atlas bytes, image bytes) that the emulator supplies.
template <class T>
struct texture2d {
  // Opaque pointer handed back unchanged to texel; the texture does not own it.
  const void* data = nullptr;
  std::uint32_t w = 0, h = 0;
  // read and sample call it only with x below w and y below h.
  float4 (*texel)(const void* data, std::uint32_t x, std::uint32_t y) = nullptr;

  std::uint32_t get_width() const { return w; }
  std::uint32_t get_height() const { return h; }
  // Returns transparent zero when there is no reader or the coordinate is past either edge.
  float4 read(uint2 c) const {
    if (texel == nullptr || c.x >= w || c.y >= h) return float4(0.0f);
    return texel(data, c.x, c.y);
  }
  // Bilinear, clamped to the edge, at a normalised coordinate.
  float4 sample(sampler, float2 uv) const {
    if (texel == nullptr || w == 0 || h == 0) return float4(0.0f);
    // Moves to texel space with centres at whole numbers: with w = 2, u = 0.75 gives fx = 1,
    // exactly texel 1, and u = 0.5 gives 0.5, an even mix of texels 0 and 1.
    const float fx = uv.x * static_cast<float>(w) - 0.5f, fy = uv.y * static_cast<float>(h) - 0.5f;
    const float x0 = std::floor(fx), y0 = std::floor(fy);
    const float tx = fx - x0, ty = fy - y0;
    auto at = [&](float x, float y) {
      // Clamping each neighbour repeats the edge texel past the border: near u = 0, x0 = −1 and
      // both columns read texel 0.
      const auto cx = static_cast<std::uint32_t>(std::clamp(x, 0.0f, static_cast<float>(w - 1)));
      const auto cy = static_cast<std::uint32_t>(std::clamp(y, 0.0f, static_cast<float>(h - 1)));
      return texel(data, cx, cy);
    };
    // Blends the two columns of each row by tx, then the two rows by ty.
    const float4 a = mix(at(x0, y0), at(x0 + 1, y0), tx);
    const float4 b = mix(at(x0, y0 + 1), at(x0 + 1, y0 + 1), tx);
    return mix(a, b, ty);
  }
};

}  // namespace velk::gpu::shader

// Address spaces and attributes have no meaning here.
#define DEVICE
#define CONSTANT const
#define THREAD
// ATTR swallows any argument list, so attribute annotations in the shared header compile to
// nothing.
#define ATTR(...)
// Swizzles.
#define XY(v) float2((v).x, (v).y)
// These yield new values built from copies, so a swizzle cannot be assigned to.
#define ZW(v) float2((v).z, (v).w)
#define XYZ(v) float3((v).x, (v).y, (v).z)
// Derivatives of an interpolated field, computed by the emulator.
#define DFDX(in, field) (in).field##_dx
#define DFDY(in, field) (in).field##_dy
#define VSOUT_EXTRA float2 p_dx, p_dy, tex_dx, tex_dy;
// Casts.
#define AS_FLOAT(v) static_cast<float>(v)
#define AS_INT(v) static_cast<int>(v)
#define AS_UINT(v) static_cast<unsigned>(v)
// Functions of the shader: static members of a struct specialised by the
// function constants, bit i for constant i (set when undefined).
#define SHADER_BEGIN                       \
  namespace velk::gpu::shader {            \
  template <unsigned kConstants>           \
  struct Shader {
// Closes the struct and namespace SHADER_BEGIN opened, so the two must pair around the shader's
// functions.
#define SHADER_END \
  };               \
  }
// Bit index of the template argument sets each constant: Shader<1u << 2> turns on constant 2
// alone, and Shader<0xFF> the first eight.
#define SHADER_CONST(name, index) static constexpr bool name = ((kConstants >> (index)) & 1u) != 0;
#define FN static inline
#define TYPES_BEGIN namespace velk::gpu::shader {
#define TYPES_END }

namespace velk::gpu::shader {
using uint = std::uint32_t;
// Integer overloads so int arguments match exactly instead of converting to the float versions.
inline int min(int a, int b) { return a < b ? a : b; }
inline int max(int a, int b) { return a > b ? a : b; }
}  // namespace velk::gpu::shader
// A compile-time flag from an expression, such as one over constants declared by SHADER_CONST,
// fixed per specialisation.
#define SHADER_DERIVED(name, expr) static constexpr bool name = (expr);
