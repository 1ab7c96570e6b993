#include "velk/internal/gamut/gamut.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace velk::gamut {
namespace {

TEST(TransferTest, OddAndInverse) {
  for (double v : {0.0, 0.002, 0.0031308, 0.01, 0.04045, 0.2, 0.5, 0.9, 1.0, 1.2, 2.5, 7.0}) {
    SCOPED_TRACE(v);
    EXPECT_EQ(Decode(-v), -Decode(v));
    EXPECT_EQ(Encode(-v), -Encode(v));
    // The two pieces of the curve meet only to about 3e-8 at the joint.
    EXPECT_NEAR(Encode(Decode(v)), v, 1e-7);
    EXPECT_NEAR(Decode(Encode(v)), v, 1e-7);
  }
  EXPECT_DOUBLE_EQ(Decode(0.04045), 0.04045 / 12.92);
  EXPECT_DOUBLE_EQ(Encode(1), 1);
  EXPECT_GT(Decode(1.2), 1);
}

TEST(OklabTest, WhiteGreyAndRoundTrip) {
  const Triple white = Oklab(1, 1, 1);
  EXPECT_NEAR(white[0], 0.99999999, 5e-9);
  EXPECT_LT(std::abs(white[1]), 1e-7);
  EXPECT_LT(std::abs(white[2]), 1e-7);
  EXPECT_EQ(Oklch(0.5, 0, 0), (Triple{0.5, 0, 0}));

  const Triple lch = Oklch(0.6, -0.1, -0.1);
  EXPECT_NEAR(lch[1], std::hypot(0.1, 0.1), 1e-15);
  EXPECT_NEAR(lch[2], 225, 1e-12);

  // Both directions, also outside the gamut and for negative components.
  for (const Triple& rgb : {Triple{0.2, 0.5, 0.9}, Triple{1.3, -0.2, 0.1}, Triple{-0.5, 2, 0.5}}) {
    for (int space : {kSRGB, kDisplayP3}) {
      SCOPED_TRACE(space);
      const Triple lab = fromSpace(space, rgb[0], rgb[1], rgb[2]);
      const Triple back = toSpace(space, lab[0], lab[1], lab[2]);
      for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(back[i], rgb[i], 2e-6);
    }
  }
  EXPECT_EQ(toSpace(7, 0.5, 0.1, 0.1), toSpace(kSRGB, 0.5, 0.1, 0.1));
}

TEST(MapTest, Limits) {
  struct Row {
    const char* name;
    double L, C, H;
    Triple want;
  };
  const double nan = std::nan("");
  const std::vector<Row> rows = {
      {"white", 1, 0.4, 30, {1, 1, 1}},
      {"above white", 1.5, 0.2, 100, {1, 1, 1}},
      {"black", 0, 0.3, 200, {0, 0, 0}},
      {"below black", -0.1, 0.3, 200, {0, 0, 0}},
      {"not a number", nan, 0.3, 200, {0, 0, 0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    for (int space : {kSRGB, kDisplayP3}) EXPECT_EQ(Map(space, r.L, r.C, r.H), r.want);
  }
  // A chroma that is not a number is 0, a hue that is not finite 0: grey.
  const Triple grey = Map(kSRGB, 0.5, nan, std::numeric_limits<double>::infinity());
  EXPECT_NEAR(grey[0], grey[1], 1e-6);
  EXPECT_NEAR(grey[1], grey[2], 1e-6);
  for (const Triple& c : {Map(kSRGB, 0.7, 5, 140), Map(kDisplayP3, 0.3, 0.9, 300)}) {
    for (double v : c) {
      EXPECT_GE(v, 0);
      EXPECT_LE(v, 1);
    }
  }
}

TEST(MapTest, ToleranceAndClipWithoutSearch) {
  // Just outside [0, 1] within the tolerance: clipped as it is.
  const Triple lab = Oklab(1.000009, 0.5, 0.2);
  const Triple lch = Oklch(lab[0], lab[1], lab[2]);
  const Triple got = Map(kSRGB, lch[0], lch[1], lch[2]);
  EXPECT_EQ(got[0], 1);
  EXPECT_NEAR(got[1], 0.5, 1e-6);
  EXPECT_NEAR(got[2], 0.2, 1e-6);

  // Slightly outside: its clipped form is within the JND, at full chroma.
  const Triple lab2 = Oklab(1.01, 0.5, 0.2);
  const Triple lch2 = Oklch(lab2[0], lab2[1], lab2[2]);
  const Triple got2 = Map(kSRGB, lch2[0], lch2[1], lch2[2]);
  EXPECT_EQ(got2[0], 1);
  EXPECT_NEAR(got2[1], 0.5, 1e-6);

  // Far outside: a reduced chroma, its clipped colour within the JND of the
  // colour of that chroma, so lightness and hue stay close.
  const Triple got3 = Map(kSRGB, 0.6, 0.4, 145);
  const Triple back = fromSpace(kSRGB, got3[0], got3[1], got3[2]);
  const Triple lch3 = Oklch(back[0], back[1], back[2]);
  EXPECT_NEAR(lch3[0], 0.6, 0.02);
  EXPECT_LT(lch3[1], 0.4);
  EXPECT_NEAR(lch3[2], 145, 3);
}

struct Vector {
  int line = 0;
  std::string space;
  Triple in{};
  Triple want{};
};

std::vector<Vector> readVectors() {
  std::ifstream f("testdata/colorjs_css.txt");
  std::vector<Vector> out;
  std::string text;
  for (int line = 1; std::getline(f, text); ++line) {
    if (text.empty() || text[0] == '#') continue;
    std::istringstream in(text);
    Vector v;
    v.line = line;
    std::string arrow;
    in >> v.space >> v.in[0] >> v.in[1] >> v.in[2] >> arrow >> v.want[0] >> v.want[1] >> v.want[2];
    if (!in || arrow != ">") ADD_FAILURE() << "testdata/colorjs_css.txt:" << line << ": unreadable";
    out.push_back(v);
  }
  return out;
}

// The mapped colours of colorjs.io's CSS gamut mapping, made by
// tools/colorjs/generate.js (regenerate with `npm ci && npm run generate`
// there). The painter's path: decode, Oklab, Oklch, Map, encode.
TEST(MapTest, MatchesColorJS) {
  const std::vector<Vector> vectors = readVectors();
  ASSERT_GE(vectors.size(), 1000u) << "run from the package folder";
  int differing = 0;
  double max_off = 0;
  for (const Vector& v : vectors) {
    SCOPED_TRACE("testdata/colorjs_css.txt:" + std::to_string(v.line));
    Triple got;
    if (v.space == "srgb") {
      const Triple lab = Oklab(Decode(v.in[0]), Decode(v.in[1]), Decode(v.in[2]));
      const Triple lch = Oklch(lab[0], lab[1], lab[2]);
      got = Map(kSRGB, lch[0], lch[1], lch[2]);
    } else {
      got = Map(kDisplayP3, v.in[0], v.in[1], v.in[2]);
    }
    double worst = 0;
    for (std::size_t i = 0; i < 3; ++i) worst = std::max(worst, std::abs(Encode(got[i]) - v.want[i]));
    max_off = std::max(max_off, worst);
    if (worst > 1e-4) {
      ++differing;
      ADD_FAILURE() << v.space << " " << v.in[0] << " " << v.in[1] << " " << v.in[2] << ": got "
                    << Encode(got[0]) << " " << Encode(got[1]) << " " << Encode(got[2]) << " off by "
                    << worst;
    }
  }
  EXPECT_EQ(differing, 0);
  std::printf("largest difference from colorjs.io: %.3g\n", max_off);
}

}  // namespace
}  // namespace velk::gamut
