/*
 * Checks the wide-colour helpers: how fromWide quantises components, where it draws the line
 * between ordinary and extended colours and how it treats non-finite input. Its 8-bit fallback is
 * compared against a table of reference gamut-mapped values. Further cases cover mixing with and
 * without extended components, and how the Painter fills, shares and caps the scene's wide-colour
 * records.
 */
#include "velk/ui/paint/wide.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "velk/ui/core/engine.h"
#include "velk/ui/paint/paint.h"

namespace velk::ui {
namespace {

TEST(Wide, FromWide) {
  const float nan = std::nanf(""), inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    float r, g, b;
    Color want;  // for an extended colour, its fallback is checked apart
    // q holds the expected extended components in 1/8192 units; all zero means the colour must
    // come out ordinary and equal want exactly.
    wideRGB q;
  };
  // Worked values: 1.2 × 8192 = 9830.4 keeps 9830; 5 × 8192 = 40960 is beyond the int16 range and
  // is held at 32767; −0.25 − 0.5/8192 scales to −2048.5, which rounds to −2049; 1.25 × 8192 =
  // 10240.
  const Case cases[] = {
      {"within 1/512 of 1 is ordinary", 1.0005f, 0.5f, 0.2f, Hex("#ff8033"), {}},
      {"in gamut", 0.2f, 0.4f, 0.6f, RGBA(51, 102, 153), {}},
      {"just below 0 is ordinary", -0.0019f, 0, 0, RGBA(0, 0, 0), {}},
      {"NaN is black", nan, 0.5f, 0.5f, RGBA(0, 0, 0), {}},
      {"infinity is black", 0.5f, inf, 0.5f, RGBA(0, 0, 0), {}},
      {"red 1.2 is kept", 1.2f, 0, 0, {}, {9830, 0, 0}},
      {"red 5 is limited to 32767", 5, 0, 0, {}, {32767, 0, 0}},
      {"halves round away from zero", -0.5f / 8192 - 0.25f, 1.25f, 0, {}, {-2049, 10240, 0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Color c = fromWide(k.r, k.g, k.b);
    EXPECT_EQ(c.A, 255);
    EXPECT_EQ(c.wide, k.q);
    // Only ordinary colours are compared whole; an extended colour's fallback comes from gamut
    // mapping and is checked separately, below and in the reference-table test.
    if (k.q.Zero()) {
      EXPECT_EQ(c, k.want);
    }
  }
  const Color red = fromWide(1.2f, 0, 0);
  EXPECT_EQ(red.R, 255) << "the fallback of a brighter red is a full red";
  EXPECT_LT(red.G, 128);
  // SRGB() is expected to drop the extended components and keep only the 8-bit fallback with full
  // alpha.
  EXPECT_EQ(red.SRGB(), (Color{red.R, red.G, red.B, 255, {}}));
}

TEST(Wide, MatchesCSSGamutMapping) {
  // The path is relative, so the working directory must be the package folder.
  std::ifstream in("testdata/colorjs_wide.txt");
  ASSERT_TRUE(in) << "run from the package folder";
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    int q[3];
    std::string arrow;
    double e[3];
    // Each data line holds three components in 1/8192 units, a separator token, then the three
    // expected fallback channels in 0..1.
    s >> q[0] >> q[1] >> q[2] >> arrow >> e[0] >> e[1] >> e[2];
    ASSERT_TRUE(s) << line;
    SCOPED_TRACE(line);
    const Color c = fromWide(static_cast<float>(q[0]) / 8192, static_cast<float>(q[1]) / 8192,
                             static_cast<float>(q[2]) / 8192);
    EXPECT_EQ(c.wide, (wideRGB{static_cast<std::int16_t>(q[0]), static_cast<std::int16_t>(q[1]),
                               static_cast<std::int16_t>(q[2])}));
    const std::uint8_t got[3] = {c.R, c.G, c.B};
    // Expected channels are scaled to 0..255 and rounded half up; the fallback may differ from
    // that by one step.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], std::trunc(255 * e[i] + 0.5), 1) << "channel " << i;
    ++n;
  }
  // A fixed count keeps a truncated or misparsed data file from passing with fewer checks.
  EXPECT_EQ(n, 200);
}

TEST(Wide, Mix) {
  const Color a = RGBA(10, 20, 30), b = RGBA(200, 100, 50);
  EXPECT_TRUE(mixWide(a, b, 0.3f).wide.Zero()) << "two ordinary colours mix to an ordinary one";
  // Channel by channel: (10 + 200)/2 = 105, (20 + 100)/2 = 60, (30 + 50)/2 = 40.
  EXPECT_EQ(a.Mix(b, 0.5f), RGBA(105, 60, 40));
  const Color w = fromWide(1.2f, 0, 0);
  const Color m = w.Mix(RGBA(255, 0, 0, 0), 0.5f);
  // The transparent red's 255 counts as 1.0 in extended terms: (9830 + 8192)/2 = 9011.
  EXPECT_EQ(m.wide, (wideRGB{9011, 0, 0})) << "(1.2 + 1) / 2";
  EXPECT_EQ(m.A, 128) << "Mix mixes alpha itself";
  // mixWide gives an opaque result whatever the alphas, unlike Color::Mix.
  EXPECT_EQ(mixWide(w, RGBA(255, 0, 0, 0), 0.5f).A, 255);
  // At t = 0 the first colour's extended components come through unchanged.
  EXPECT_EQ(w.Mix(RGBA(0, 0, 0), 0).wide, w.wide);
}

struct PainterFixture {
  scene::Scene s;
  Painter p;
  // The Painter writes its wide records into this fixture's scene.
  PainterFixture() { p.s = &s; }
};

TEST(Wide, PainterIndexes) {
  PainterFixture f;
  const Color w1 = fromWide(1.2f, 0, 0), w2 = fromWide(0, 1.2f, 0), plain = RGBA(1, 2, 3);
  // Index 0 means no record; the first record written is index 1, so each index is one past its
  // position in s.Wide.
  EXPECT_EQ(f.p.wide(plain, &plain, nullptr), 0);
  EXPECT_EQ(f.p.wide(w1, nullptr, nullptr), 1);
  EXPECT_EQ(f.p.wide(w1, nullptr, nullptr), 1) << "consecutive equal records share";
  EXPECT_EQ(f.p.wide(plain, nullptr, &w2), 2);
  EXPECT_EQ(f.p.wide(w1, nullptr, nullptr), 3) << "the same colour after another gets a new record";
  ASSERT_EQ(f.s.Wide.size(), 3u);
  // Wide[1] is the record returned as index 2, holding only the border slot.
  EXPECT_EQ(f.s.Wide[1].Set, scene::kWideBorder);
  EXPECT_FLOAT_EQ(f.s.Wide[0].Color[0], 9830.0f / 8192);
  // The fourth component is alpha, stored as 1 for an opaque colour.
  EXPECT_FLOAT_EQ(f.s.Wide[0].Color[3], 1);
  EXPECT_EQ(f.p.wide(w1.Alpha(0), nullptr, nullptr), 0) << "a transparent colour has nothing to draw";
  EXPECT_EQ(f.p.glyphWide(w1.Alpha(0)), 0);
  EXPECT_EQ(f.p.glyphWide(plain), 0);
  // glyphWide appends to the same table; record 3 holds w1, so w2 gets a new record, index 4.
  EXPECT_EQ(f.p.glyphWide(w2), 4);
}

TEST(Wide, TableFull) {
  PainterFixture f;
  f.s.Wide.resize(65534);
  // With 65534 records present, the next one is index 65535, the largest 16-bit index.
  EXPECT_EQ(f.p.wide(fromWide(1.2f, 0, 0), nullptr, nullptr), 65535);
  // The table is full: no record is added and the no-record index 0 comes back.
  EXPECT_EQ(f.p.wide(fromWide(0, 1.2f, 0), nullptr, nullptr), 0) << "the 65536th record";
  // Sharing the immediately previous record needs no new entry, so it still works when the table
  // is full.
  EXPECT_EQ(f.p.wide(fromWide(1.2f, 0, 0), nullptr, nullptr), 65535) << "still shares the last";
}

}  // namespace
}  // namespace velk::ui
