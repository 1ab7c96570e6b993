/*
 * Table tests for KeyForRune and UTF16ByteOffset, plus spot checks of TextSelection::Caret and of
 * the Ranged role predicate.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velk/internal/platform/access.h"
#include "velk/internal/platform/helpers.h"

namespace velk::platform {
namespace {

TEST(KeyForRuneTest, Table) {
  struct Row {
    char32_t r;
    Key want;
  };
  // The numbers show letters at 50..75 and digits at 40..49, with both cases giving the same key.
  // 0 is the value returned for anything unmapped.
  const std::vector<Row> rows = {
      {U'a', 50}, {U'z', 75}, {U'A', 50}, {U'Q', 66}, {U'0', 40}, {U'9', 49}, {U' ', 5},
      {U'-', 28}, {U'=', 29}, {U',', 30}, {U'.', 31}, {U'/', 32}, {U';', 33}, {U'\'', 34},
      {U'[', 35}, {U']', 36}, {U'\\', 37}, {U'`', 38},
      // Everything else is unknown, shifted punctuation and other scripts included.
      {U'+', 0}, {U'!', 0}, {U'\n', 0}, {U'é', 0}, {U'键', 0}, {U'\0', 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(static_cast<std::uint32_t>(r.r));
    EXPECT_EQ(KeyForRune(r.r), r.want);
  }
}

TEST(UTF16ByteOffsetTest, Table) {
  const std::string text = "a\xF0\x9F\x98\x80" "b";  // a, U+1F600 (4 bytes, 2 units), b
  struct Row {
    std::string name;
    std::string text;
    std::int64_t index;
    std::int64_t want;
  };
  // The invalid rows show that each bad byte, a cut lead byte included, advances one byte and one
  // unit. So "\xE4\xB8x" at index 1 gives 1, and "\xFF\xFEx" at index 2 gives 2.
  const std::vector<Row> rows = {
      {"start", text, 0, 0},
      {"before the pair", text, 1, 1},
      {"inside the pair: its start", text, 2, 1},
      {"after the pair", text, 3, 5},
      {"end", text, 4, 6},
      {"past the end", text, 99, 6},
      {"negative", text, -3, 0},
      {"empty text", "", 5, 0},
      {"two-byte character counts one unit", "\xC3\xA9x", 1, 2},
      {"three-byte character counts one unit", "\xE4\xB8\xAD" "x", 1, 3},
      {"each invalid byte counts one unit", "\xFF\xFEx", 2, 2},
      {"a cut sequence counts per byte", "\xE4\xB8x", 1, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(UTF16ByteOffset(r.text, r.index), r.want);
  }
}

TEST(TextSelectionTest, Caret) {
  // The caret is the range's end, or its start when Reversed.
  EXPECT_EQ((TextSelection{.Range = {2, 7}}).Caret(), 7);
  EXPECT_EQ((TextSelection{.Range = {2, 7}, .Reversed = true}).Caret(), 2);
  EXPECT_EQ((TextSelection{.Range = {4, 4}, .Reversed = true}).Caret(), 4);
}

TEST(AccessRoleTest, Ranged) {
  // Every role from 0 to 43 is checked, and only 7, 8, 34 and 35 count as ranged.
  for (int role = 0; role <= 43; ++role) {
    SCOPED_TRACE(role);
    const bool want = role == 7 || role == 8 || role == 34 || role == 35;
    EXPECT_EQ(Ranged(static_cast<AccessRole>(role)), want);
  }
}

}  // namespace
}  // namespace velk::platform
