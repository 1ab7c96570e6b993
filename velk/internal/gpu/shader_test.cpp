// The instance shader's mathematics, read as C++ through the shim: the edge
// cases where it must agree with itself across paths or with exact values.
#include <gtest/gtest.h>

#include <cmath>

#include "velk/internal/gpu/gpu.h"
#include "velk/internal/gpu/shader_shim.h"
// The shared header, after its shim.
#include "velk/internal/gpu/instance_shader.h"

namespace velk::gpu {
namespace {

using shader::float2;
using shader::float4;
using shader::Inst;
using shader::texture2d;
using General = shader::Shader<0xFFu>;
using PlainOnly = shader::Shader<1u << 2>;

// Dashes of one side: the count of dashed runs along the top edge's centre line.
int dashesAlong(float len, float width) {
  int runs = 0;
  bool in = false;
  for (float x = 0.25f; x < len; x += 0.5f) {
    const bool on = General::dashAt(float2(x, width / 2), float4(0, 0, len, 100), float4(width, 0, 0, 0)) > 0.5f;
    if (on && !in) runs++;
    in = on;
  }
  return runs;
}

TEST(Shader, Dashes) {
  EXPECT_EQ(dashesAlong(60, 2), 6);
  EXPECT_EQ(dashesAlong(59, 2), 5);
}

TEST(Shader, PlainAndGeneralPathsAgree) {
  for (float y = 0.5f; y < 22; y += 1) {
    for (float x = 0.5f; x < 22; x += 1) {
      const float4 r(1, 1, 20, 20), radii(10.0f);
      EXPECT_EQ(PlainOnly::rectCoverage(float2(x, y), r, radii),
                General::localCoverage(float2(x, y), r, radii, false, Inst{}, float2(x, y), float2(1, 0), float2(0, 1)));
    }
  }
}

TEST(Shader, ContinuousCornersReachFarther) {
  const float4 r(0, 0, 100, 100);
  // Along the top edge's first row, the first pixel fully covered.
  auto firstSolid = [&](float4 radii) {
    for (int x = 0; x < 50; x++) {
      if (General::rectCoverage(float2(static_cast<float>(x) + 0.5f, 0.5f), r, radii) >= 1) return x;
    }
    return -1;
  };
  EXPECT_LE(firstSolid(float4(10.0f)), 10);
  EXPECT_GE(firstSolid(float4(-10.0f)), 14);  // 1.528665 · 10 = 15.29
  EXPECT_LE(firstSolid(float4(-10.0f)), 16);
}

TEST(Shader, PlainFillEdges) {
  const float4 r(10.5f, 0, 20, 20), radii(0.0f);
  EXPECT_FLOAT_EQ(General::rectCoverage(float2(10.5f, 5.5f), r, radii), 0.5f);
  EXPECT_FLOAT_EQ(General::rectCoverage(float2(15.5f, 5.5f), r, radii), 1);
  EXPECT_NEAR(General::rectCoverage(float2(10.5f, 5.5f), float4(10.7f, 0, 20, 20), radii), 0.3f, 1e-6f);
}

TEST(Shader, CoincidingGradientPoints) {
  texture2d<float> none{};
  const float4 c1(1, 0, 0, 1), c2(0, 0, 1, 1), g(5, 5, 5, 5);
  for (const float mode : {1.0f, 2.0f}) {
    const float4 got = General::paintAt(float2(40, 9), mode, float4(0.0f), c1, c2, g, false, none);
    EXPECT_NEAR(got.x, 1, 1e-5) << mode;
    EXPECT_NEAR(got.z, 0, 1e-5) << mode;
  }
}

TEST(Shader, BlurEdgeModes) {
  // One row of texels 1, 0, 0, … : mode 1 reads transparent beyond the edge,
  // mode 0 repeats the edge texel.
  std::vector<float> texels(8 * 4, 0.0f);
  texels[0] = texels[3] = 1;
  std::pair<const float*, std::uint32_t> view{texels.data(), 8};
  const texture2d<float> t{&view, 8, 1, [](const void* d, std::uint32_t x, std::uint32_t y) {
                             const auto* v = static_cast<const std::pair<const float*, std::uint32_t>*>(d);
                             const float* p = v->first + (y * v->second + x) * 4;
                             return float4(p[0], p[1], p[2], p[3]);
                           }};
  shader::Pass p{};
  p.limit = {7, 0};
  p.dir = {1, 0};
  p.radius = 2;
  p.mode = 1;
  EXPECT_FLOAT_EQ(General::blurMain(float2(0.5f, 0.5f), p, t).w, 0.2f);
  p.mode = 0;
  EXPECT_FLOAT_EQ(General::blurMain(float2(0.5f, 0.5f), p, t).w, 0.6f);
}

// The blurred box is a coverage: never NaN and never below 0, at any point
// of its reach, whatever its geometry.
TEST(Shader, ShadowsAreNeitherNaNNorNegative) {
  struct Row {
    const char* name;
    float4 rect, radii;
    float blur;
  };
  const Row rows[] = {
      // A flat box with continuous corners: rows past 3σ + H/2 put the
      // corner's depth a few ulps below 0.
      {"continuous corners at fractional geometry", float4(118, 192, 152.057f, 6.32784f),
       float4(-11.58f, -12.24f, -11.58f, -11.58f), 26.35f},
      // One radius as wide as the box: the blurred box takes it at every
      // corner, and the half-width goes negative.
      {"a radius past half a side", float4(40, 20, 24, 70), float4(0, 24, 0, 0), 4},
      {"continuous, a radius past half a side", float4(40, 20, 24, 70), float4(0, -24, 0, 0), 4},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const float sigma = r.blur / 2;
    const float reach = 3 * sigma + 2;
    int bad = 0;
    for (float y = std::floor(r.rect.y - reach) + 0.5f; y < r.rect.y + r.rect.w + reach; y += 1) {
      for (float x = std::floor(r.rect.x - reach) + 0.5f; x < r.rect.x + r.rect.z + reach; x += 1) {
        const float v = General::boxShadow(float2(x, y), r.rect, sigma, r.radii);
        if (!(v >= 0)) {
          if (bad++ == 0) ADD_FAILURE() << "at (" << x << ", " << y << "): " << v;
        }
      }
    }
    EXPECT_EQ(bad, 0);
  }
}

TEST(Records, SizesPassesAndStops) {
  EXPECT_TRUE((Scissor{5, 5, 5, 9}).Empty());
  EXPECT_EQ((Scissor{0, 0, 10, 10}).Intersect({5, -5, 20, 8}), (Scissor{5, 0, 10, 8}));
  scene::Backdrop b;
  b.Area = {10, 20, 110, 70};
  b.Down = 4;
  b.Radius = 6;
  b.Sigma = 2;
  const Pass p = ImageBlurPass(b, {0, 1});
  EXPECT_EQ(p.Limit, (std::array<std::int32_t, 2>{24, 12}));
  EXPECT_EQ(p.Mode, 1);
  Builder builder;
  EXPECT_EQ(builder.StopsSize(), (std::pair<std::int64_t, std::int64_t>{0, 0}));
  builder.Stops.assign(8 * 600, 0.0f);
  EXPECT_EQ(builder.StopsSize(), (std::pair<std::int64_t, std::int64_t>{1024, 2}));
  builder.Backdrops = {b};
  EXPECT_EQ(builder.BackdropSize(), (std::pair<std::int64_t, std::int64_t>{25, 13}));
  builder.Release();
  EXPECT_TRUE(builder.Stops.empty());
}

}  // namespace
}  // namespace velk::gpu
