/*
 * Checks the pixel rectangles boxShape gives at scales 1 and 2 for lines, doubles, blocks, shades
 * and quadrants. It also checks which characters isBox claims and the paths of arrows, diagonals
 * and rounded corners. One boxGeometry is reused across rows, so each row also shows that boxShape
 * clears earlier output.
 */
#include "velk/plugins/terminal/box.h"

#include <gtest/gtest.h>

namespace velk::terminal {
namespace {

// Dashed lines such as U+2504, U+250B, U+254C and U+254F stay with the font, and U+25A0 lies past
// the block range.
TEST(Box, WhichCharactersAreShapes) {
  struct row {
    char32_t c;
    bool box;
  } rows[] = {{0x2500, true},  {0x2504, false}, {0x250B, false}, {0x254C, false}, {0x254F, false},
              {0x256D, true},  {0x2573, true},  {0x2574, true},  {0x2580, true},  {0x259F, true},
              {0xE0B0, true},  {0xE0B3, true},  {0xE0B4, false}, {U'a', false},   {0x25A0, false}};
  for (const row& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.c));
    EXPECT_EQ(isBox(r.c), r.box);
  }
}

// Pixel rectangles of a 10 × 20 cell at scale 1 (light lines 1 pixel wide
// through 4.5, 9.5).
TEST(Box, Geometry) {
  struct row {
    const char* name;
    char32_t c;
    float w, h;
    std::vector<pxRect> rects;
    int alpha = 4;
  } rows[] = {
      {"light horizontal", 0x2500, 10, 20, {{0, 9, 5, 10}, {4, 9, 10, 10}}},
      {"heavy horizontal", 0x2501, 10, 20, {{0, 8.5, 5, 10.5}, {4, 8.5, 10, 10.5}}},
      {"double vertical", 0x2551, 10, 20, {{3, 0, 4, 20}, {5, 0, 6, 20}}},
      {"double down and right", 0x2554, 10, 20, {{3, 8, 4, 20}, {3, 8, 10, 9}, {5, 10, 6, 20}, {5, 10, 10, 11}}},
      {"double cross", 0x256C, 10, 20,
       {{3, 0, 4, 9}, {3, 10, 4, 20}, {0, 8, 4, 9}, {5, 8, 10, 9}, {5, 0, 6, 9}, {5, 10, 6, 20}, {0, 10, 4, 11}, {5, 10, 10, 11}}},
      {"up single and left double", 0x255B, 10, 20, {{4, 0, 5, 9}, {0, 8, 5, 9}, {0, 10, 5, 11}}},
      {"full block", 0x2588, 10, 20, {{0, 0, 10, 20}}},
      {"light shade", 0x2591, 10, 20, {{0, 0, 10, 20}}, 1},
      {"quadrant lower left", 0x2596, 9, 17, {{0, 9, 5, 17}}},
      {"zero width", 0x2588, 0, 20, {}},
      {"font dashes", 0x2504, 10, 20, {}},
  };
  boxGeometry g;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // After the shade row, the next row expects Alpha back at 4, which proves clear ran. In the 9
    // × 17 quadrant row, 4.5 rounds to 5 and 8.5 to 9, giving {0,9,5,17}.
    boxShape(g, r.c, 0, 0, r.w, r.h, 1);
    EXPECT_EQ(g.Rects, r.rects);
    EXPECT_EQ(g.Alpha, r.alpha);
    EXPECT_TRUE(g.Paths.empty());
  }
  // The centre square of the double cross stays empty.
  boxShape(g, 0x256C, 0, 0, 10, 20, 1);
  // No rectangle may cover the pixel square from (4,9) to (5,10) between the strokes.
  for (const pxRect& r : g.Rects) EXPECT_FALSE(r.X0 < 5 && r.X1 > 4 && r.Y0 < 10 && r.Y1 > 9);
}

TEST(Box, PathsAndScale) {
  boxGeometry g;
  boxShape(g, 0xE0B0, 0, 0, 10, 20, 1);
  ASSERT_EQ(g.Paths.size(), 1U);
  EXPECT_FALSE(g.Stroke);
  // MoveTo, two LineTo calls and Close make four commands.
  EXPECT_EQ(g.Paths[0].Cmds().size(), 4U) << "three points and close";
  boxShape(g, 0xE0B1, 0, 0, 10, 20, 2);
  EXPECT_TRUE(g.Stroke);
  // lw is 2 pixels at scale 2, which is 1 point.
  EXPECT_FLOAT_EQ(g.Width, 1) << "2 pixels at scale 2";
  boxShape(g, 0x2573, 0, 0, 10, 20, 1);
  EXPECT_EQ(g.Paths.size(), 2U) << "two strokes";
  boxShape(g, 0x256D, 0, 0, 10, 20, 1);
  ASSERT_EQ(g.Paths.size(), 1U);
  // After MoveTo and LineTo, the third command is the corner's curve.
  EXPECT_EQ(g.Paths[0].Cmds()[2].op, 2) << "a quadratic corner";
  // At scale 2 light lines are 2 pixels wide, centred on the snapped cell.
  boxShape(g, 0x2502, 0, 0, 5, 10, 2);
  EXPECT_EQ(g.Rects, (std::vector<pxRect>{{4, 0, 6, 11}, {4, 9, 6, 20}}));
}

}  // namespace
}  // namespace velk::terminal
